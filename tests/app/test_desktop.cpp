// The main window on a desktop (offscreen platform): the full-screen client
// size it fits pictures to, its minimum size with the whole menu, where its
// frame goes, and the modal dialogs it owns.
#include "AboutFrm.h"
#include "app_fixture.h"
#include "application.h"
#include "bmp_writer.h"
#include "image_rd.h"
#include "img_form.h"
#include "img_prop.h"
#include "pictures.h"
#include "platform.h"
#include "test_paths.h"
#include "tga_writer.h"
#include "units.h"

#include <QApplication>
#include <QLabel>
#include <QMenuBar>
#include <QPaintEvent>
#include <QResizeEvent>
#include <QScreen>
#include <QStyle>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

namespace {

// Empty until SetUpTestSuite fills it, so fixture() gives a usable path only inside the
// DesktopTest tests.
std::string gDir;

std::string fixture(const std::string& name) { return gDir + "/" + name; }

// Serves the queue until the condition holds; false after a generous guard.
bool waitFor(const std::function<bool()>& condition)
{
    // The condition is tested before the clock, so one that already holds passes without serving
    // any event, and one that comes true in the last round still counts. The 20 passed to
    // processEvents is the most milliseconds a round may spend on pending events, not a sleep.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

std::string writeBitmap(const std::string& name, int w, int h)
{
    bmpwriter::BmpFields f;
    f.Width = w;
    f.Height = h;
    f.Pixels = bmpwriter::StoredRows(w, h, 24, [](int x, int y) { return static_cast<uint32_t>(x * 7 + y * 3); });
    const std::string path = fixture(name);
    testpaths::WriteFile(path, bmpwriter::BmpFile(f));
    return path;
}

std::string writeTarga(const std::string& name, int w, int h)
{
    tgawriter::TgaFields f;
    f.Width = static_cast<uint16_t>(w);
    f.Height = static_cast<uint16_t>(h);
    const std::string path = fixture(name);
    // Three bytes a pixel, all of one value. The cast to size_t comes before the multiplication,
    // so a large picture cannot overflow int, and a width or height of 0 gives a header with no
    // pixel bytes.
    testpaths::WriteFile(path, tgawriter::TgaFile(f, std::string(static_cast<size_t>(w) * h * 3, '\x40')));
    return path;
}

QRect workArea() { return QGuiApplication::primaryScreen()->availableGeometry(); }

// Gives each test a freshly built main window and its two dialogs. The application, the unit setup
// and the scratch directory are made once for the suite and shared, so files written by one test
// can be overwritten by the next.
class DesktopTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        testapp::EnsureApplication();
        units::initialization();
        gDir = testpaths::ScratchDir();
    }

    void SetUp() override
    {
        testapp::ClearBoxes();
        // The platform's own answer, as the viewer has it.
        InstallFormsPlatformProviders();
        // Application outlives the single test, and one test below adds a second parameter, so the
        // list is set back to the bare program name each time.
        Application->SetParams({"vantrel"});
        form = std::make_unique<TMainForm>();
        MainForm = form.get();
        properties = std::make_unique<TfrmProperties>();
        frmProperties = properties.get();
        about = std::make_unique<TAboutBox1>();
        AboutBox1 = about.get();
        form->show();
        // The tests use the native window handle and real paints, which need a window that is on
        // the screen. A fatal failure here makes gtest skip the test body, while TearDown still
        // runs.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }

    void TearDown() override
    {
        // The globals only borrow what the unique_ptrs own. They are cleared first, so nothing
        // that runs during destruction can reach a half-destroyed form through them, and the
        // objects then go in reverse order of creation.
        AboutBox1 = nullptr;
        frmProperties = nullptr;
        MainForm = nullptr;
        about.reset();
        properties.reset();
        form.reset();
    }

    // Loads and waits until the window has taken the size the load gave it.
    void load(const std::string& path)
    {
        // A failed ASSERT leaves only this helper, not the test that called it; the test goes on
        // and its own expectations then run against an unsettled window.
        ASSERT_TRUE(form->LoadImageFile(path));
        // The layouts inside the window follow on their own requests.
        ASSERT_TRUE(waitFor([&] {
            // Read anew on every poll, because the client size can still change while events are
            // served. The second half of the condition holds once the client's top edge is at or
            // below the bar's height, so callers do not measure an old layout.
            const QSize client(form->ClientWidth(), form->ClientHeight());
            return form->Image1->size() == client &&
                   form->Client()->mapTo(form.get(), QPoint(0, 0)).y() >= form->MainMenu1->Bar()->height();
        }));
    }

    std::unique_ptr<TMainForm> form;
    std::unique_ptr<TfrmProperties> properties;
    std::unique_ptr<TAboutBox1> about;
};

}  // namespace

TEST(FullScreenClientArea, FrameAndMenuBarComeOff)
{
    struct Case {
        TSize available;
        TFrameExtents frame;
        int menuBar;
        TSize client;
    };
    // The frame takes its left and right from the width, its top and bottom from the height, and
    // the menu bar comes off the height as well. In the first case 1024 - 1 - 1 = 1022 and 768 -
    // 20 - 1 - 19 = 728. In the last, 30 - 40 and 20 - 59 are both below zero and become 0.
    const Case cases[] = {
        {{1024, 768}, {1, 20, 1, 1}, 19, {1022, 728}},
        {{1024, 768}, {0, 0, 0, 0}, 0, {1024, 768}},  // no window manager, no menu
        {{1024, 768}, {4, 24, 4, 4}, 0, {1016, 740}},  // a thick frame
        {{1920, 1050}, {0, 28, 0, 0}, 22, {1920, 1000}},
        {{30, 20}, {20, 20, 20, 20}, 19, {0, 0}},  // never negative
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.available.Width) + "x" + std::to_string(c.available.Height));
        const TSize got = FullScreenClientArea(c.available, c.frame, c.menuBar);
        EXPECT_EQ(got.Width, c.client.Width);
        EXPECT_EQ(got.Height, c.client.Height);
    }
}

TEST_F(DesktopTest, TheScreenSizeLeavesRoomForTheMenuBar)
{
    const TSize screen = FullScreenClientSize();
    const QRect area = workArea();
    // A bar of height 0 would let the next check pass even if the menu bar were never subtracted.
    EXPECT_GT(form->MenuBarHeight(), 0);
    EXPECT_EQ(screen.Height,
              area.height() - form->MenuBarHeight() - form->FrameExtents().Top - form->FrameExtents().Bottom);
    EXPECT_EQ(screen.Width, area.width() - form->FrameExtents().Left - form->FrameExtents().Right);
}

TEST_F(DesktopTest, AFittedPictureKeepsItsFrameOnTheScreen)
{
    const QRect area = workArea();
    // Larger than the work area one way or both: the frame meets the work
    // area's edges in the limiting direction and stays inside it.
    const QSize cases[] = {{area.width() * 4, area.height() * 3},
                           {area.width() * 3, area.height() * 4},
                           {area.width() * 5, area.height()},
                           {area.width(), area.height() * 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width()) + "x" + std::to_string(c.height()));
        // Every round overwrites the same file, so the picture has to be read again from disk
        // under an unchanged name.
        load(writeBitmap("big.bmp", c.width(), c.height()));
        EXPECT_TRUE(form->Image1->Stretch());
        const QRect frame = form->frameGeometry();
        EXPECT_TRUE(area.contains(frame))
            << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
        // Containment alone would accept a picture shrunk far too much, so the frame must also
        // fill the work area in one direction. One pixel is allowed because the scaled size is
        // rounded to whole pixels.
        EXPECT_TRUE(frame.height() >= area.height() - 1 || frame.width() >= area.width() - 1)
            << frame.width() << "x" << frame.height();
    }
}

TEST_F(DesktopTest, AFrameLargerThanTheScreenStartsAtTheWorkAreasTopLeft)
{
    const QRect area = workArea();
    // Unlike the bitmaps in the test before, a Targa is shown here at its own size without
    // stretching, which is what makes a frame larger than the work area possible.
    load(writeTarga("huge.tga", area.width() + 300, area.height() + 200));
    EXPECT_FALSE(form->Image1->Stretch());
    EXPECT_EQ(form->ClientWidth(), area.width() + 300);
    EXPECT_EQ(form->frameGeometry().topLeft(), area.topLeft());

    // Larger in one direction only: that direction starts at the edge, the
    // other is centred.
    load(writeTarga("long.tga", area.width() + 300, 40));
    EXPECT_EQ(form->frameGeometry().left(), area.left());
    // Both centres come from integer halving, so an odd height can put them one pixel apart.
    const int centreY = form->frameGeometry().top() + form->frameGeometry().height() / 2;
    EXPECT_NEAR(centreY, area.top() + area.height() / 2, 1);
}

TEST_F(DesktopTest, SmallPicturesGetTheMinimumWindowWithTheWholeMenuAndAreCentred)
{
    const QRect area = workArea();
    // All five files are written while the array is built, before the first load. The two Targas
    // have a zero dimension and still must load. For the thin bitmap the ratio is at least 5, so
    // its width of 2 becomes at most 0.4, which rounds to 0 and has to be raised to 1.
    const std::string cases[] = {
        writeBitmap("tiny.bmp", 64, 48),
        writeTarga("no-width.tga", 0, 10),
        writeTarga("no-height.tga", 10, 0),
        writeBitmap("thin.bmp", 2, area.height() * 5),  // fitted width rounds to 0
        writeBitmap("flat.bmp", area.width() * 5, 2),
    };
    for (const auto& path : cases) {
        SCOPED_TRACE(path);
        load(path);
        // A window the window system can show.
        EXPECT_GE(form->ClientWidth(), 1);
        EXPECT_GE(form->ClientHeight(), 1);
        const TSize minimum = form->MinimumClientSize();
        EXPECT_GE(form->width(), minimum.Width);
        // The form's height includes the menu bar while the minimum client size does not, so the
        // bar is added here but has no part in the width.
        EXPECT_GE(form->height(), minimum.Height + form->MenuBarHeight());

        // Every menu title is on the bar, none behind the extension button.
        QMenuBar* bar = form->MainMenu1->Bar();
        for (const auto& top : form->MainMenu1->Items()) {
            const QRect item = bar->actionGeometry(top->Action());
            EXPECT_TRUE(bar->rect().contains(item)) << top->Caption();
        }
        // The bar may own such a button even when every title fits, so what counts is whether it
        // is visible, not whether it exists.
        for (auto* button : bar->findChildren<QToolButton*>())
            EXPECT_FALSE(button->isVisible()) << "an extension button is shown";

        // The client, and with it the picture, sits in the middle of the room
        // below the menu bar.
        const QRect client(form->Image1->mapTo(form.get(), QPoint(0, 0)), form->Image1->size());
        // Both rectangles are in the form's coordinates, which is why the picture's corner was
        // mapped first. An odd remainder cannot be split evenly, hence the tolerance of one pixel.
        const QRect below(0, bar->height(), form->width(), form->height() - bar->height());
        EXPECT_NEAR(client.center().x(), below.center().x(), 1);
        EXPECT_NEAR(client.center().y(), below.center().y(), 1);
    }
}

TEST_F(DesktopTest, MinimumWidthHoldsForEveryMenuTitleAndAPartOfTheCaption)
{
    const TSize minimum = form->MinimumClientSize();
    QMenuBar* bar = form->MainMenu1->Bar();
    int titles = 0;
    // QRect::right() is the last column inside the rectangle, so one is added to get the width
    // needed from the bar's left edge. The largest value is the end of the rightmost title.
    for (const auto& top : form->MainMenu1->Items())
        titles = std::max(titles, bar->actionGeometry(top->Action()).right() + 1);
    EXPECT_GE(minimum.Width, titles);
    EXPECT_GE(minimum.Width, 12 * QFontMetrics(form->font()).averageCharWidth());
    EXPECT_GE(minimum.Height, 1);
    // A form without a menu has no such minimum: the dialogs keep their size.
    EXPECT_EQ(about->MinimumClientSize().Width, 0);
    EXPECT_EQ(about->ClientWidth(), 298);
}

TEST_F(DesktopTest, WhereTheToolkitCentresTheCaptionThereIsRoomForAllOfIt)
{
    // The offscreen platform answers false, so the loop passes the answer to CaptionRoom itself
    // and covers both cases.
    EXPECT_FALSE(TitleCentredByToolkit());  // offscreen
    QFont bold = form->font();
    bold.setBold(true);
    const int titleBar = form->style()->pixelMetric(QStyle::PM_TitleBarHeight);
    // The room kept when the caption is not centred, independent of its text: with a title bar of
    // 20 and an average character of 7 it is 4 * 20 + 16 * 7 = 192. With centring this stays the
    // lower bound, and nine tenths of the work area caps what a long caption may ask for.
    const int part = 4 * titleBar + 16 * QFontMetrics(form->font()).averageCharWidth();
    const int widest = workArea().width() * 9 / 10;
    for (const QString& caption :
         {QString("testcard.bmp - Vantrel Image Viewer - Version 2.0.4.11"), QString("x"), QString(400, 'w')}) {
        const std::string name = caption.left(20).toStdString();
        EXPECT_EQ(CaptionRoom(*form, caption, false), part) << name;
        const int whole = CaptionRoom(*form, caption, true);
        EXPECT_GE(whole, part) << name;
        // The text centred between the icon and the buttons on both sides.
        EXPECT_GE(whole, std::min(widest, QFontMetrics(bold).horizontalAdvance(caption) + 6 * titleBar)) << name;
        EXPECT_LE(whole, std::max(part, widest)) << name;
    }
}

TEST_F(DesktopTest, ModalDialogsAreTransientFixedDialogsWithACloseBoxOnly)
{
    TForm* dialogs[] = {about.get(), properties.get()};
    for (TForm* dialog : dialogs) {
        SCOPED_TRACE(dialog->Caption());
        bool checked = false;
        // ShowModal blocks in its own event loop, so the checks are queued beforehand and run from
        // inside that loop. Closing the dialog at their end is what lets ShowModal return; the
        // flag then shows that the checks got that far.
        QTimer::singleShot(0, dialog, [&] {
            ASSERT_TRUE(waitFor([&] { return dialog->isVisible() && dialog->windowHandle(); }));
            EXPECT_EQ(dialog->windowHandle()->transientParent(), form->windowHandle());
            const Qt::WindowFlags flags = dialog->windowFlags();
            // Compared as a whole under the mask, since Qt::Dialog contains the bit of Qt::Window
            // and a plain bit test would also accept an ordinary window.
            EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Dialog);
            EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
            EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
            EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
            EXPECT_EQ(dialog->minimumSize(), dialog->maximumSize());
            checked = true;
            dialog->Close();
        });
        dialog->ShowModal();
        EXPECT_TRUE(checked);
        // Closed from the keyboard or not, the keys belong to the main window again.
        EXPECT_TRUE(waitFor([&] { return QApplication::focusWidget() == form.get(); }));
    }
    // The main window asks for minimise, never for maximise.
    EXPECT_TRUE(form->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(form->windowFlags() & Qt::WindowMaximizeButtonHint);
}

namespace {

// Records, in order, the window system's reports of the window's size
// ('R' when it reports the form's own size), paints that have covered the
// whole form at that size since ('P') and the start of a decode ('S').
class PaintOrder : public QObject {
public:
    // The native window must already exist. The form is added by hand because findChildren leaves
    // it out, and only children present now are watched. The progress handler is wrapped rather
    // than replaced, so loading and decoding go on as usual.
    explicit PaintOrder(TMainForm& form) : FForm(form)
    {
        form.windowHandle()->installEventFilter(this);
        form.installEventFilter(this);
        for (QWidget* widget : form.findChildren<QWidget*>())
            widget->installEventFilter(this);
        FFormerProgress = form.Image1->OnProgress;
        form.Image1->OnProgress = [this](TObject* sender, TProgressStage stage, uint8_t percent, bool redraw,
                                         const TRect& r, const std::string& msg) {
            if (stage == psStarting)
                Events += 'S';
            FFormerProgress(sender, stage, percent, redraw, r, msg);
        };
    }
    // The installed handler holds a pointer to this object, so it must be taken off before the
    // object goes; Qt drops the event filters by itself.
    ~PaintOrder() override { FForm.Image1->OnProgress = FFormerProgress; }

    std::string Events;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == FForm.windowHandle() && event->type() == QEvent::Resize) {
            FReported = static_cast<QResizeEvent*>(event)->size();
            Events += FReported == FForm.size() ? 'R' : 'r';
            // Paint gathered before this report belongs to an earlier size and must not count
            // towards the new one.
            FPainted = QRegion();
        }
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget && event->type() == QEvent::Paint && FReported == FForm.size()) {
            // Each widget paints in its own coordinates, so its region is moved into the form's
            // and added to the rest. In a form of 600 x 420, a bar of 600 x 20 and a client of 600
            // x 400 together leave nothing uncovered and give one 'P'; the sum then starts again
            // from nothing.
            FPainted += static_cast<QPaintEvent*>(event)->region().translated(widget->mapTo(&FForm, QPoint(0, 0)));
            if ((QRegion(FForm.rect()) - FPainted).isEmpty()) {
                Events += 'P';
                FPainted = QRegion();
            }
        }
        // Watching only: returning true would swallow the event, and the widget would neither
        // paint nor resize.
        return false;
    }

private:
    TMainForm& FForm;
    TProgressEvent FFormerProgress;
    QSize FReported;
    QRegion FPainted;
};

std::string makeJPEG(const std::string& name, int w, int h)
{
    const std::string path = fixture(name);
    testpaths::WriteFile(path, testpictures::Jpeg(testpictures::Gradient(w, h, 0xFF0000, 0x0000FF), {.Quality = 90}));
    return path;
}

}  // namespace

TEST_F(DesktopTest, ADecodeStartsOnlyOnceTheWindowIsShownWholeAtItsNewSize)
{
    // Larger and smaller than the window before, from the empty window on.
    const QSize cases[] = {{600, 400}, {200, 150}, {800, 500}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width()) + "x" + std::to_string(c.height()));
        // Made before the load so that it hears the resize the load causes, and made anew each
        // round so that the record starts empty.
        PaintOrder order(*form);
        ASSERT_TRUE(form->LoadImageFile(makeJPEG("order.jpg", c.width(), c.height())));
        auto* jpeg = dynamic_cast<TKXRJPEGImage*>(form->Image1->Picture().Graphic());
        ASSERT_NE(jpeg, nullptr);
        ASSERT_TRUE(waitFor([&] { return jpeg->HasDecodedBitmap(); }));
        // The report of the new size, then a whole paint at it, then the decode.
        const size_t start = order.Events.find('S');
        ASSERT_NE(start, std::string::npos) << order.Events;
        // Looks back from the decode to the last matching size report, then forward to the first
        // whole paint after it. "rRPS" passes, with the paint at 2 before the start at 3. "RPRS"
        // fails: no paint follows the second report, and npos is larger than any position.
        const size_t reported = order.Events.rfind('R', start);
        ASSERT_NE(reported, std::string::npos) << order.Events;
        EXPECT_LT(order.Events.find('P', reported), start) << order.Events;
    }
}

TEST_F(DesktopTest, ErrorBoxesAreTransientDialogsWideEnoughForTheirWholeTitle)
{
    // The default error box after a failed File > Open...: its title is the
    // application title, which a load made long.
    load(writeBitmap("a-picture-with-a-rather-long-name.bmp", 120, 90));
    const std::string fake = fixture("fake.gif");
    testpaths::WriteFile(fake, "not a picture");
    // A moved-from function is in an unspecified state, so the hook is also set to null; without a
    // hook the real box is shown. It is put back after the click.
    const auto hook = std::move(Application->MessageBoxHook);
    Application->MessageBoxHook = nullptr;
    // Stands in for the user choosing a file and accepting the dialog. The hook is static and
    // captures a local, so it has to be cleared before the test ends.
    TOpenDialog::ExecuteHook = [&](TOpenDialog& d) {
        d.FileName = fake;
        return true;
    };
    std::string title;
    bool checked = false;
    // Queued before the click, because Click does not return until the box is closed. The checks
    // run in the box's own event loop and close it themselves.
    QTimer::singleShot(0, form.get(), [&] {
        QWidget* box = nullptr;
        ASSERT_TRUE(waitFor([&] {
            box = QApplication::activeModalWidget();
            return box && box->isVisible() && box->windowHandle();
        }));
        title = box->windowTitle().toStdString();
        EXPECT_EQ(box->windowHandle()->transientParent(), form->windowHandle());
        const Qt::WindowFlags flags = box->windowFlags();
        EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Dialog);
        EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
        EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
        // The title in a window manager's bold font, beside the frame's icon
        // and buttons, fits in the box.
        QFont bold = box->font();
        bold.setBold(true);
        const int titleBar = box->style()->pixelMetric(QStyle::PM_TitleBarHeight);
        EXPECT_GE(box->width(), QFontMetrics(bold).horizontalAdvance(box->windowTitle()) + 3 * titleBar)
            << box->width();
        EXPECT_LE(box->frameGeometry().width(), workArea().width());
        checked = true;
        box->close();
    });
    form->Open1->Click();
    TOpenDialog::ExecuteHook = nullptr;
    Application->MessageBoxHook = hook;
    EXPECT_TRUE(checked);
    EXPECT_EQ(title, form->Caption());
    EXPECT_TRUE(waitFor([&] { return QApplication::focusWidget() == form.get(); }));
}

TEST_F(DesktopTest, ABoxForAVeryLongNameStaysInsideTheWorkAreaWithTheWholeName)
{
    // A name of 254 characters without a space, which ordinary word wrapping could not break to
    // keep the box narrow.
    const std::string missing = fixture(std::string(250, 'n') + ".jpg");
    const auto hook = std::move(Application->MessageBoxHook);
    Application->MessageBoxHook = nullptr;
    Application->SetParams({"vantrel", missing});
    bool checked = false;
    QTimer::singleShot(0, form.get(), [&] {
        QWidget* box = nullptr;
        ASSERT_TRUE(waitFor([&] {
            box = QApplication::activeModalWidget();
            return box && box->isVisible() && box->windowHandle();
        }));
        // QMessageBox gives its text label this object name, which is the way to reach the label
        // from outside.
        const auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        ASSERT_NE(label, nullptr);
        // What shows is the whole text; only breaks that take no room are added.
        QString shown = label->text();
        shown.remove(QChar(0x200B));
        EXPECT_NE(shown.toStdString().find(missing), std::string::npos);
        EXPECT_LE(box->frameGeometry().width(), workArea().width());
        // Room for at least two lines shows that the text was wrapped, not cut off at the edge of
        // the box.
        EXPECT_GE(label->height(), 2 * label->fontMetrics().height());
        checked = true;
        box->close();
    });
    EXPECT_FALSE(form->LoadImageFile(missing));
    Application->MessageBoxHook = hook;
    EXPECT_TRUE(checked);
}

TEST(BreakableAnywhere, LongRunsGetZeroWidthBreaksAndShowTheSame)
{
    // A run of up to 24 characters without a space is left alone; a longer one gets a break
    // between each two neighbours, so 25 characters give 24 breaks. The fourth case shows that
    // runs are judged separately: the short words around the long one get none.
    const struct {
        const char* Text;
        int Breaks;
    } cases[] = {
        {"short words stay as they are", 0},
        {"exactly-twenty-four-char", 0},
        {"twenty-five-characters-xx", 24},
        {"a /twenty-five-characters-x and more", 24},
        {"", 0},
    };
    for (const auto& c : cases) {
        const QString broken = BreakableAnywhere(QString::fromUtf8(c.Text));
        EXPECT_EQ(broken.count(QChar(0x200B)), c.Breaks) << c.Text;
        QString plain = broken;
        EXPECT_EQ(plain.remove(QChar(0x200B)).toStdString(), c.Text);
    }
}

TEST_F(DesktopTest, APictureLoadedWhileTheWindowTakesItsSizeIsTheOneDecoded)
{
    // The second picture of another size, and of the first one's size (no
    // new size to wait for).
    const QSize seconds[] = {{300, 220}, {640, 400}};
    for (const auto& size : seconds) {
        SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
        // Starts each round from a small window, so the first JPEG always brings a change of size
        // and its decode has something to wait for.
        load(writeBitmap("between.bmp", 100, 80));
        const std::string first = makeJPEG("first.jpg", 640, 400);
        const std::string second = makeJPEG("second.jpg", size.width(), size.height());
        ASSERT_TRUE(form->LoadImageFile(first));
        // Sharing ownership keeps the first picture alive after it is replaced. Its state can then
        // still be read at the end, and the second picture cannot be given the same address, which
        // the comparison of pointers relies on.
        const std::shared_ptr<TGraphic> dropped = form->Image1->Picture().GraphicPtr();
        // The first picture's paint asks for its decode.
        QCoreApplication::processEvents();
        ASSERT_TRUE(form->LoadImageFile(second));
        auto* shown = dynamic_cast<TKXRJPEGImage*>(form->Image1->Picture().Graphic());
        ASSERT_NE(shown, nullptr);
        ASSERT_NE(shown, dropped.get());
        EXPECT_TRUE(waitFor([&] { return shown->HasDecodedBitmap(); }));
        EXPECT_EQ(form->ClientWidth(), size.width());
        EXPECT_FALSE(dynamic_cast<TKXRJPEGImage*>(dropped.get())->HasDecodedBitmap());
    }
}

TEST_F(DesktopTest, RowsADecodeHasNotReportedShowTheWindowColourNotBlack)
{
    const std::string path = fixture("red.jpg");
    testpaths::WriteFile(path, testpictures::Jpeg(testpictures::Gradient(400, 300, 0xFF0000, 0xFF0000)));
    // Every call a second later: each row group of the decode reports.
    static int64_t clock = 0;
    const auto formerClock = TJPEGImage::ProgressClock;
    TJPEGImage::ProgressClock = [] { return clock += 1000; };
    const TProgressEvent formerProgress = form->Image1->OnProgress;
    const QColor window = form->Image1->palette().color(QPalette::Window);
    int checked = 0;
    form->Image1->OnProgress = [&](TObject* sender, TProgressStage stage, uint8_t percent, bool redraw, const TRect& r,
                                   const std::string& msg) {
        const int height = form->Image1->height();
        // Leaves room for both samples: the finished one lies 4 rows above the reported bottom,
        // the pending one at row 292. At a bottom of 16 they are rows 12 and 292; at 275, the last
        // accepted, they are still 21 rows apart. Three grabs are enough.
        if (stage == psRunning && r.Bottom > 8 && r.Bottom < 300 - 24 && checked < 3) {
            const QImage shot = form->Image1->grab().toImage();
            // The picture is centred in an image area that may be taller than its 300 rows, so
            // rows are counted from this offset.
            const int top = (height - 300) / 2;
            SCOPED_TRACE("rows up to " + std::to_string(r.Bottom));
            const QColor done = shot.pixelColor(200, top + r.Bottom - 4);
            // JPEG is lossy, so the red is checked within bounds, while the window colour below
            // must match exactly.
            EXPECT_GT(done.red(), 200);
            EXPECT_LT(done.green(), 60);
            const QColor pending = shot.pixelColor(200, top + 300 - 8);
            EXPECT_EQ(pending.rgb(), window.rgb()) << pending.name().toStdString();
            ++checked;
        }
        formerProgress(sender, stage, percent, redraw, r, msg);
    };
    ASSERT_TRUE(form->LoadImageFile(path));
    auto* jpeg = dynamic_cast<TKXRJPEGImage*>(form->Image1->Picture().Graphic());
    ASSERT_NE(jpeg, nullptr);
    EXPECT_TRUE(waitFor([&] { return jpeg->HasDecodedBitmap() && form->Image1->Picture().Graphic() == jpeg; }));
    EXPECT_TRUE(waitFor([&] { return checked > 0; }));
    // The handler refers to locals of this test and the clock is shared by all JPEG images, so
    // both are put back before the test ends.
    form->Image1->OnProgress = formerProgress;
    TJPEGImage::ProgressClock = formerClock;
    // Once done, the whole picture shows.
    const QImage shot = form->Image1->grab().toImage();
    EXPECT_GT(shot.pixelColor(200, (form->Image1->height() - 300) / 2 + 300 - 8).red(), 200);
}
