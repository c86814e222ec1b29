// The properties dialog on the offscreen platform: its layout, what each
// showing shows for each kind of image, and the ways a showing ends.
#include "GIFimage.h"
#include "app_fixture.h"
#include "bmp_writer.h"
#include "controls.h"
#include "form_description.h"
#include "gif_writer.h"
#include "image_rd.h"
#include "img_prop.h"
#include "pictures.h"
#include "test_paths.h"
#include "tga_writer.h"

#include <QAccessible>
#include <QTabBar>
#include <QTest>
#include <QTextDocument>
#include <QTimer>

#include <gtest/gtest.h>

#include <map>

namespace {

using Tabs = std::vector<std::string>;

// Puts the bytes under this name in the scratch directory and returns the full path. Tests later
// expect that directory, with a slash at its end, in lblFolder and the bare name in lblFilename.
std::string writeFile(const std::string& name, const std::string& bytes)
{
    const std::string path = testpaths::ScratchDir() + "/" + name;
    testpaths::WriteFile(path, bytes);
    return path;
}

// Makes a 24-bit bitmap of 3 by 2 pixels. The value x * 40 + y differs for each pixel: 0, 40 and
// 80 in one row, 1, 41 and 81 in the other.
std::string bitmapFile(const std::string& name)
{
    bmpwriter::BmpFields fields;
    fields.Width = 3;
    fields.Height = 2;
    fields.Pixels = bmpwriter::StoredRows(3, 2, 24, [](int x, int y) { return uint32_t(x * 40 + y); });
    return writeFile(name, bmpwriter::BmpFile(fields));
}

// Makes a 2 by 2 GIF with a table of two colours whose graphic control marks index 1 as
// transparent. The tests read that back as "Yes" and "1". A code size of 2 is the smallest GIF
// allows, even where one bit per pixel would do.
std::string gifFile(const std::string& name)
{
    gifwriter::Image image;
    image.Width = 2;
    image.Height = 2;
    image.Pixels = {0, 1, 1, 0};
    image.CodeSize = 2;
    const auto bytes =
        gifwriter::Builder().Screen(2, 2, {{0, 0, 0}, {9, 9, 9}}).GraphicControl(1, 1).Add(image).Trailer().bytes();
    return writeFile(name, std::string(bytes.begin(), bytes.end()));
}

// Makes a 24-bit Targa of two pixels side by side, stored from the top down, so its origin reads
// "upper left". The 18-byte header and 2 * 3 pixel bytes make the 24 bytes that a later test
// expects as the file size.
std::string targaFile(const std::string& name)
{
    return writeFile(name, tgawriter::Tga24({0x102030, 0x405060}, 2, 1, true));
}

std::string jpegFile(const std::string& name)
{
    return writeFile(name, testpictures::Jpeg(testpictures::Gradient(16, 8, 0xFF0000, 0x0000FF)));
}

// Returns the base class pointer whatever T is, so that each instantiation has the same function
// type and fits the Load column of the tests' tables.
template <class T> std::shared_ptr<TGraphic> loadAs(const std::string& path)
{
    auto graphic = std::make_shared<T>();
    TFileStream stream(path);
    graphic->LoadFromStream(stream);
    return graphic;
}

// The text a tooltip shows on screen.
std::string shownToolTip(const QWidget* widget)
{
    // The tooltip is read as HTML and turned back into plain text, so an escaped name compares
    // equal to the name itself: "&lt;b&gt;" comes back as "<b>". Comparing toolTip() directly
    // would compare the escapes.
    QTextDocument document;
    document.setHtml(widget->toolTip());
    return document.toPlainText().toStdString();
}

// Gives each test a new dialog and one picture that the dialog reaches through a pointer. A test
// puts a graphic into the picture, shows the dialog with showFor or showAndConfirm, and reads the
// labels during the showing or after it.
class PropertiesDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Qt needs its application object before the first widget is made, so this comes ahead of
        // the dialog. The display depth is fixed here because the tests expect "24" in
        // lblDisplayBits.
        testapp::EnsureApplication();
        DisplayBitsPerPixel = 24;
        dialog = std::make_unique<TfrmProperties>();
    }

    // The dialog goes first, while the picture that its ImagePicture points to still exists.
    void TearDown() override { dialog.reset(); }

    // Shows the dialog modally as the main window does; `during` runs inside
    // the showing and must end it.
    int showFor(const std::string& fileName, const std::function<void()>& during)
    {
        // Both have to be in place before ShowModal, as the showing works its texts out from them.
        // The pointer is to the fixture's own picture, so a later SetGraphic reaches the dialog at
        // its next showing.
        dialog->ImageFileName = fileName;
        dialog->ImagePicture = &picture;
        bool ran = false;
        // The number is copied into the timers so that a late one can tell its own showing from a
        // newer one.
        const int showing = ++showings;
        // A zero timer fires once an event loop runs, here the one inside ShowModal. So `during`
        // starts with the dialog already open, although it is queued before the call.
        QTimer::singleShot(0, dialog.get(), [&, showing] {
            ran = true;
            during();
            // A showing that `during` failed to end ends with a result of its
            // own instead of hanging the test.
            QTimer::singleShot(0, dialog.get(), [this, showing] {
                // This timer can fire after its showFor has returned, so it captures the number by
                // value and none of the call's locals. If showing 1 leaves it queued until showing
                // 2 runs, 1 no longer equals showings and it does nothing. The check for mrNone
                // keeps it from replacing a result that `during` has set.
                if (showing == showings && dialog->Modal() && dialog->ModalResult() == mrNone)
                    dialog->SetModalResult(kNotEnded);
            });
        });
        // Blocks until the showing has a result, with both timers served in the meantime. The
        // check of `ran` that follows keeps a showing that returned at once from passing with its
        // checks never run.
        const int result = dialog->ShowModal();
        EXPECT_TRUE(ran);
        EXPECT_FALSE(dialog->isVisible());
        return result;
    }
    // The labels and tabs keep their state after the showing has ended, which lets tests click OK
    // at once and look at the dialog afterwards.
    int showAndConfirm(const std::string& fileName)
    {
        return showFor(fileName, [this] { dialog->btnOK->click(); });
    }

    // The tabs Qt itself offers, to check against the sheets' own record.
    Tabs qtTabs() const
    {
        // count() includes hidden tabs, so each index is asked whether its tab is visible. The
        // texts come out in tab order.
        Tabs tabs;
        for (int i = 0; i < dialog->PageControl1->count(); ++i)
            if (dialog->PageControl1->isTabVisible(i))
                tabs.push_back(dialog->PageControl1->tabText(i).toStdString());
        return tabs;
    }

    // Differs from the mrOk and mrCancel that the tests expect, so a showing that had to be
    // stopped fails the comparison of results.
    static constexpr int kNotEnded = 99;
    TPicture picture;
    std::unique_ptr<TfrmProperties> dialog;
    int showings = 0;
};

// Nothing is shown in this test. It looks at the dialog as its constructor leaves it, which is why
// the value labels still hold their design-time texts.
TEST_F(PropertiesDialog, LayoutAndDesignTimeTexts)
{
    EXPECT_EQ(dialog->ClientWidth(), 345);
    EXPECT_EQ(dialog->ClientHeight(), 385);
    EXPECT_TRUE(dialog->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(dialog->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    EXPECT_FALSE(dialog->windowIcon().isNull());
    EXPECT_EQ(dialog->btnOK->geometry(), QRect(120, 352, 81, 25));
    EXPECT_EQ(dialog->btnOK->Caption(), "OK");
    EXPECT_TRUE(dialog->btnOK->Default());
    EXPECT_EQ(dialog->btnOK->ModalResult, mrOk);
    EXPECT_EQ(dialog->PageControl1->geometry(), QRect(8, 8, 329, 329));
    // btnOK comes first in the tab order, the page control next.
    EXPECT_EQ(dialog->focusWidget(), dialog->btnOK);
    // The focus chain is a ring through the child widgets, including those that Tab skips, so it
    // is filtered by focus policy. The walk stops after two stops, or on coming back to the dialog
    // itself.
    std::vector<QWidget*> tabStops;
    for (QWidget* w = dialog->nextInFocusChain(); w != dialog.get() && tabStops.size() < 2; w = w->nextInFocusChain())
        if (w->focusPolicy() & Qt::TabFocus)
            tabStops.push_back(w);
    ASSERT_EQ(tabStops.size(), 2u);
    EXPECT_EQ(tabStops[0], dialog->btnOK);
    // The stop may be the page control or a direct child of it such as its tab bar, and either
    // counts as the page control.
    EXPECT_TRUE(tabStops[1] == dialog->PageControl1 || tabStops[1]->parentWidget() == dialog->PageControl1);

    const auto* sheets = &dialog->PageControl1->Sheets();
    // An assertion rather than an expectation, because the indexes up to 3 below would otherwise
    // run past the end of a shorter list.
    ASSERT_EQ(sheets->size(), 4u);
    const Tabs order = {"File properties", "JPEG Properties", "TGA properties", "GIF Properties"};
    for (size_t i = 0; i < order.size(); ++i)
        EXPECT_EQ((*sheets)[i]->Caption(), order[i]);
    EXPECT_EQ((*sheets)[0], dialog->FilePropsSheet);
    EXPECT_EQ((*sheets)[3], dialog->GIFPropertiesSheet);

    // The parent is checked along with the bounds because the bounds are relative to it: a box on
    // the wrong page could still have the right numbers.
    struct Box {
        TGroupBox* Group;
        QWidget* Page;
        const char* Caption;
        QRect Bounds;
    };
    const std::vector<Box> boxes = {
        {dialog->grpFileProperties, dialog->FilePropsSheet->Page(), " File Properties ", {8, 8, 305, 97}},
        {dialog->grpImageProperties,
         dialog->FilePropsSheet->Page(),
         " General Image and Display Properties ",
         {8, 128, 305, 161}},
        {dialog->grpTGAInfo,
         dialog->TGAPropertiesSheet->Page(),
         " Image details in TGA file header ",
         {8, 8, 305, 281}},
        {dialog->GroupBox1, dialog->GIFPropertiesSheet->Page(), " Image details in GIF file header ", {8, 8, 305, 281}},
    };
    for (const auto& b : boxes) {
        EXPECT_EQ(b.Group->parentWidget(), b.Page) << b.Caption;
        EXPECT_EQ(b.Group->Caption(), b.Caption);
        EXPECT_EQ(b.Group->geometry(), b.Bounds) << b.Caption;
    }
    // The JPEG sheet's boxes are looked up among the page's children and told apart by their order
    // there.
    const auto jpegBoxes = dialog->JPEGPropertySheet->Page()->findChildren<TGroupBox*>();
    ASSERT_EQ(jpegBoxes.size(), 2);
    EXPECT_EQ(jpegBoxes[0]->Caption(), " Image details in JPEG file header ");
    EXPECT_EQ(jpegBoxes[1]->Caption(), " Output Decompression Processing Parameters ");

    // Value labels show their own names until filled; the caption label sits
    // on the same row.
    struct Row {
        TLabel* Value;
        QWidget* Box;
        QPoint At;
        const char* Caption;
        int CaptionX;
    };
    // A sample of rows from three sheets. The two captions at 32 are indented below "Attributes:",
    // whose parts they show; the others start at 16.
    const std::vector<Row> rows = {
        {dialog->lblFilename, dialog->grpFileProperties, {72, 24}, "Filename:  ", 16},
        {dialog->lblFileSize, dialog->grpFileProperties, {72, 56}, "File bytes:", 16},
        {dialog->lblImgWidth, dialog->grpImageProperties, {96, 24}, "Width:", 16},
        {dialog->lblDisplayBits, dialog->grpImageProperties, {96, 120}, "Display bits:", 16},
        {dialog->lblWidth, dialog->grpTGAInfo, {112, 24}, "Width:  ", 16},
        {dialog->lblIDLength, dialog->grpTGAInfo, {112, 64}, "ID length:", 16},
        {dialog->lblBits, dialog->grpTGAInfo, {112, 200}, "Attributes:", 16},
        {dialog->lblPixelAttributes, dialog->grpTGAInfo, {136, 216}, "pixel attributes:", 32},
        {dialog->lblInterlace, dialog->grpTGAInfo, {136, 248}, "interlace:", 32},
        {dialog->lblTransparent, dialog->GroupBox1, {128, 40}, "Transparent: ", 16},
        {dialog->lblTransparentIndex, dialog->GroupBox1, {128, 72}, "Transparent index: ", 16},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(r.Value->parentWidget(), r.Box) << r.Caption;
        EXPECT_EQ(r.Value->pos(), r.At) << r.Caption;
        EXPECT_EQ(r.Value->Caption(), r.Value->objectName().toStdString());
        // The caption is found by its place, at CaptionX and the value's own y. If no label sits
        // there the string stays empty and the comparison fails.
        std::string captionAt;
        for (auto* label : r.Box->findChildren<TLabel*>())
            if (label->pos() == QPoint(r.CaptionX, r.At.y()))
                captionAt = label->Caption();
        EXPECT_EQ(captionAt, r.Caption);
    }
    // Whatever the desktop's font, no caption runs into its value.
    for (auto* box : dialog->findChildren<TGroupBox*>())
        for (auto* caption : box->findChildren<TLabel*>()) {
            // Value labels have object names that start with "lbl", which is how the two kinds are
            // told apart. They are skipped here as captions and picked below as values.
            if (caption->objectName().startsWith("lbl"))
                continue;
            // Captions such as "Filename:  " end in blanks. These are trimmed off first, since
            // blanks that reach under the value hide nothing.
            const int right = caption->x() + caption->fontMetrics().horizontalAdvance(caption->text().trimmed());
            for (auto* value : box->findChildren<TLabel*>()) {
                if (value->objectName().startsWith("lbl") && value->y() == caption->y()) {
                    EXPECT_LE(right, value->x()) << caption->Caption();
                }
            }
        }
    // A long folder breaks at a word and stays above the next row.
    dialog->lblFolder->SetCaption("/a folder/with many words in its name/and more of them/");
    // lblFileSize starts at y 56, so the wrapped text has to end by there for the two rows not to
    // overlap.
    EXPECT_LE(dialog->lblFolder->geometry().bottom(), dialog->lblFileSize->y());
    EXPECT_TRUE(dialog->lblFolder->WordWrap());
    EXPECT_TRUE(dialog->lblFilename->ShowHint());
    EXPECT_EQ(shownToolTip(dialog->lblCompression), "Ratio of display bytes to original file size");
}

TEST_F(PropertiesDialog, TabsAndCaptionForEachKindOfImage)
{
    // Load holds an instantiation of loadAs, which picks the graphic class for the row. Shown
    // lists the tabs that class should bring up.
    struct Row {
        const char* Name;
        std::string Path;
        std::shared_ptr<TGraphic> (*Load)(const std::string&);
        Tabs Shown;
    };
    // A JPEG gets no tab of its own, although the page control has a JPEG sheet.
    const std::vector<Row> rows = {
        {"x.bmp", bitmapFile("x.bmp"), loadAs<TBitmap>, {"File properties"}},
        {"x.gif", gifFile("x.gif"), loadAs<TGIF>, {"File properties", "GIF Properties"}},
        {"x.tga", targaFile("x.tga"), loadAs<TKXRImage>, {"File properties", "TGA properties"}},
        {"x.jpg", jpegFile("x.jpg"), loadAs<TKXRJPEGImage>, {"File properties"}},
    };
    // The four rows share one dialog, so each showing also has to undo the one before: the Targa
    // row passes only if the GIF tab has gone again.
    for (const auto& r : rows) {
        picture.SetGraphic(r.Load(r.Path));
        EXPECT_EQ(showAndConfirm(r.Path), mrOk) << r.Name;
        EXPECT_EQ(dialog->Caption(), std::string("Properties for ") + r.Name);
        EXPECT_EQ(dialog->PageControl1->VisibleTabs(), r.Shown) << r.Name;
        EXPECT_EQ(qtTabs(), r.Shown) << r.Name;
        EXPECT_EQ(dialog->PageControl1->ActivePage(), dialog->FilePropsSheet) << r.Name;
        EXPECT_TRUE(dialog->FilePropsSheet->PageVisible());
        EXPECT_EQ(dialog->lblFilename->Caption(), r.Name);
        EXPECT_EQ(dialog->lblFolder->Caption(), testpaths::ScratchDir() + "/");
        EXPECT_EQ(dialog->lblFolder->Hint(), dialog->lblFolder->Caption());
        EXPECT_EQ(dialog->lblDisplayBits->Caption(), "24");
    }
    // These texts outlive the last showing. The GIF labels were filled by the second row and the
    // Targa labels by the third, and the JPEG showing left both alone.
    EXPECT_EQ(dialog->lblTransparent->Caption(), "Yes");
    EXPECT_EQ(dialog->lblTransparentIndex->Caption(), "1");
    EXPECT_EQ(dialog->lblImageType->Caption(), "2  (Raw RGB)");
    EXPECT_EQ(dialog->lblOrigin->Caption(), "upper left");
}

TEST_F(PropertiesDialog, NoFileShowsOneEmptyTab)
{
    // A GIF is shown first so that the showings below have a second tab and a full page to take
    // away.
    picture.SetGraphic(loadAs<TGIF>(gifFile("before.gif")));
    EXPECT_EQ(showAndConfirm(testpaths::ScratchDir() + "/before.gif"), mrOk);
    // No name and the name of a file that does not exist give the same dialog. The picture still
    // holds the GIF, so a loaded graphic alone brings up no GIF tab.
    for (const std::string& name : {std::string(), testpaths::ScratchDir() + "/gone.bmp"}) {
        EXPECT_EQ(showAndConfirm(name), mrOk);
        EXPECT_EQ(dialog->Caption(), "(no file currently selected)");
        EXPECT_EQ(qtTabs(), Tabs {"File properties"});
        // The tab itself stays while its page is hidden: the dialog keeps one tab, with nothing on
        // it.
        EXPECT_FALSE(dialog->FilePropsSheet->PageVisible());
        EXPECT_TRUE(dialog->FilePropsSheet->Page()->isHidden());
    }
}

TEST_F(PropertiesDialog, EveryShowingWorksItOutAnew)
{
    const std::string gif = gifFile("first.gif");
    const std::string tga = targaFile("second.tga");
    picture.SetGraphic(loadAs<TGIF>(gif));
    showFor(gif, [this] {
        // Moving the focus off the OK button before the showing ends gives the next showing
        // something to put right.
        dialog->PageControl1->tabBar()->setFocus();
        dialog->btnOK->click();
    });
    EXPECT_EQ(qtTabs(), (Tabs {"File properties", "GIF Properties"}));
    EXPECT_EQ(dialog->lblInputBits->Caption(), "8");

    picture.SetGraphic(loadAs<TKXRImage>(tga));
    QWidget* focused = nullptr;
    showFor(tga, [&] {
        // The focus is read inside the showing, before the click can change anything.
        focused = dialog->focusWidget();
        dialog->btnOK->click();
    });
    EXPECT_EQ(focused, dialog->btnOK);
    EXPECT_EQ(dialog->Caption(), "Properties for second.tga");
    EXPECT_EQ(qtTabs(), (Tabs {"File properties", "TGA properties"}));
    EXPECT_EQ(dialog->lblInputBits->Caption(), "24");
    EXPECT_EQ(dialog->lblFileSize->Caption(), "24 bytes");
    // The GIF labels keep the earlier showing's texts behind their hidden tab.
    EXPECT_EQ(dialog->lblTransparent->Caption(), "Yes");
    // The Targa is two pixels wide, and its width stands in the sheet's own label.
    EXPECT_EQ(dialog->lblWidth->Caption(), "2");
}

TEST_F(PropertiesDialog, MarkupInANameShowsAsItself)
{
    // The name holds tags and an entity that a label guessing its format could take for rich text.
    // There is no closing tag, because its slash would split the path into a folder and a file.
    const std::string name = "<b>bold<i> &amp;.bmp";
    const std::string path = bitmapFile(name);
    picture.SetGraphic(loadAs<TBitmap>(path));
    showAndConfirm(path);
    EXPECT_EQ(dialog->Caption(), "Properties for " + name);
    EXPECT_EQ(dialog->lblFilename->text().toStdString(), name);
    EXPECT_EQ(dialog->lblFilename->textFormat(), Qt::PlainText);
    EXPECT_EQ(shownToolTip(dialog->lblFilename), name);
}

TEST_F(PropertiesDialog, ALongNameShowsItsEndsInsideTheGroupWithTheWholeNameInItsHint)
{
    // The name has 6 + 200 + 8 = 214 characters: far too wide for the group box, yet within the
    // 255 bytes that common file systems allow for one name.
    const std::string name = "start-" + std::string(200, 'm') + "-end.bmp";
    const std::string path = bitmapFile(name);
    picture.SetGraphic(loadAs<TBitmap>(path));
    showAndConfirm(path);
    const QString shown = dialog->lblFilename->text();
    EXPECT_TRUE(shown.startsWith("start-")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith("-end.bmp")) << shown.toStdString();
    // 0x2026 is the single ellipsis character, which stands for the part cut out of the middle.
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    EXPECT_LE(dialog->lblFilename->geometry().right(), dialog->grpFileProperties->width() - 8);
    // Caption() still gives the whole name while text() gives the shortened one, so code that
    // needs the name has to ask for the caption.
    EXPECT_EQ(dialog->lblFilename->Caption(), name);
    EXPECT_EQ(shownToolTip(dialog->lblFilename), name);
    EXPECT_EQ(dialog->Caption(), "Properties for " + name);
    // A short name again shows whole.
    const std::string shortPath = bitmapFile("short.bmp");
    picture.SetGraphic(loadAs<TBitmap>(shortPath));
    showAndConfirm(shortPath);
    EXPECT_EQ(dialog->lblFilename->text().toStdString(), "short.bmp");
}

TEST_F(PropertiesDialog, WaysAShowingEnds)
{
    const std::string path = bitmapFile("keys.bmp");
    picture.SetGraphic(loadAs<TBitmap>(path));
    struct Row {
        const char* How;
        // Takes the dialog as a parameter, so that most rows need no capture. Rows that send keys
        // to the tab bar capture its pointer by value.
        std::function<void(TfrmProperties&)> Do;
        int Result;
    };
    QTabBar* tabs = dialog->PageControl1->tabBar();
    // The ways that press the default button give mrOk, also when Enter is typed on the page
    // control. Esc on the button or the form and the close box give mrCancel. KeyPress(27) hands
    // the Esc character straight to the form.
    const std::vector<Row> rows = {
        {"OK clicked", [](TfrmProperties& d) { d.btnOK->click(); }, mrOk},
        {"Enter on the button", [](TfrmProperties& d) { QTest::keyClick(d.btnOK, Qt::Key_Return); }, mrOk},
        {"Space on the button", [](TfrmProperties& d) { QTest::keyClick(d.btnOK, Qt::Key_Space); }, mrOk},
        {"Enter on the page control", [tabs](TfrmProperties&) { QTest::keyClick(tabs, Qt::Key_Return); }, mrOk},
        {"Esc on the button", [](TfrmProperties& d) { QTest::keyClick(d.btnOK, Qt::Key_Escape); }, mrCancel},
        {"Esc on the form", [](TfrmProperties& d) { QTest::keyClick(&d, Qt::Key_Escape); }, mrCancel},
        {"Esc typed", [](TfrmProperties& d) { d.KeyPress(27); }, mrCancel},
        {"close box", [](TfrmProperties& d) { d.close(); }, mrCancel},
    };
    // One dialog goes through the whole table, so each row also shows that it opens again after
    // the ending before it.
    for (const auto& r : rows)
        EXPECT_EQ(showFor(path, [&] { r.Do(*dialog); }), r.Result) << r.How;
}

TEST_F(PropertiesDialog, OtherKeysLeaveItOpen)
{
    const std::string path = bitmapFile("open.bmp");
    picture.SetGraphic(loadAs<TBitmap>(path));
    QTabBar* tabs = dialog->PageControl1->tabBar();
    struct Row {
        const char* How;
        std::function<void(TfrmProperties&)> Do;
    };
    const std::vector<Row> rows = {
        {"a typed", [](TfrmProperties& d) { d.KeyPress('a'); }},
        {"a on the button", [](TfrmProperties& d) { QTest::keyClick(d.btnOK, Qt::Key_A); }},
        // The form sees no keys while the page control has the focus.
        {"Esc on the page control", [tabs](TfrmProperties&) { QTest::keyClick(tabs, Qt::Key_Escape); }},
    };
    for (const auto& r : rows) {
        // Starts as false, so a row whose action never ran fails too.
        bool open = false;
        const int result = showFor(path, [&] {
            r.Do(*dialog);
            // Has to be read between the key and the click, since the click ends the showing
            // whatever the key did.
            open = dialog->ModalResult() == mrNone && dialog->isVisible();
            dialog->btnOK->click();
        });
        EXPECT_TRUE(open) << r.How;
        EXPECT_EQ(result, mrOk) << r.How;
    }
}

// Ctrl+Tab and Ctrl+Shift+Tab (which X11 sends as Shift+Backtab) go round
// the tabs that show, from the OK button as from the tabs, and leave the
// focus where it is.
TEST_F(PropertiesDialog, SheetKeysChangeSheetsWhereverTheFocusIs)
{
    const std::string gif = gifFile("keys.gif");
    picture.SetGraphic(loadAs<TGIF>(gif));
    QTabBar* tabs = dialog->PageControl1->tabBar();
    // The same keys are sent first with the focus on the OK button and then on the tab bar. Each
    // showing starts at the first sheet again, so both rounds expect the same sequence.
    for (QWidget* focus : {static_cast<QWidget*>(dialog->btnOK), static_cast<QWidget*>(tabs)}) {
        std::vector<TTabSheet*> seen;
        showFor(gif, [&] {
            // Focus can be relied on only in an active window. If the wait fails, the assertion
            // returns from this lambda alone, and the timer set by showFor then ends the showing.
            ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
            focus->setFocus();
            // With two tabs showing, forward goes from the file sheet to the GIF sheet, forward
            // again wraps round to the file sheet, and back wraps the other way to the GIF sheet.
            // The hidden JPEG and TGA sheets are passed over.
            for (const bool forward : {true, true, false}) {
                if (forward)
                    QTest::keyClick(dialog->focusWidget(), Qt::Key_Tab, Qt::ControlModifier);
                else
                    QTest::keyClick(dialog->focusWidget(), Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
                seen.push_back(dialog->PageControl1->ActivePage());
            }
            EXPECT_EQ(dialog->focusWidget(), focus);
            dialog->btnOK->click();
        });
        EXPECT_EQ(seen, (std::vector<TTabSheet*> {dialog->GIFPropertiesSheet, dialog->FilePropsSheet,
                                                  dialog->GIFPropertiesSheet}))
            << focus->metaObject()->className();
    }
}

// A screen reader finds a dialog named by its caption, group boxes and
// labels named by their words without the layout's blanks, and each value
// labelled by its caption, which labels it back; hints are plain text.
TEST_F(PropertiesDialog, AScreenReaderReadsEachValueWithItsCaption)
{
    const std::string tga = targaFile("read.tga");
    picture.SetGraphic(loadAs<TKXRImage>(tga));
    // The showing fills the labels, and the accessible interfaces are then read from the closed
    // dialog, which keeps its texts.
    showAndConfirm(tga);
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(dialog.get());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->role(), QAccessible::Dialog);
    EXPECT_EQ(window->text(QAccessible::Name).toStdString(), "Properties for read.tga");
    for (QGroupBox* box : dialog->findChildren<QGroupBox*>()) {
        QAccessibleInterface* group = QAccessible::queryAccessibleInterface(box);
        EXPECT_EQ(group->text(QAccessible::Name), box->title().trimmed()) << box->objectName().toStdString();
    }
    auto name = [](QWidget* w) { return QAccessible::queryAccessibleInterface(w)->text(QAccessible::Name); };
    // Keyed by caption, so a repeated caption keeps its last value: "Width:" stands on two sheets.
    // The lookups below use other captions.
    std::map<std::string, std::string> read;
    // Counts the captions that point at a value. The 25 are nine rows on the file sheet, fourteen
    // on the TGA sheet and two on the GIF sheet; the 12 are the JPEG sheet's.
    int pairs = 0;
    for (TLabel* caption : dialog->findChildren<TLabel*>()) {
        QAccessibleInterface* label = QAccessible::queryAccessibleInterface(caption);
        EXPECT_EQ(label->text(QAccessible::Name), QString::fromStdString(caption->Caption()).trimmed());
        // The link from a caption to its value is its FocusControl. A label without one has no
        // partner to check.
        if (!caption->FocusControl())
            continue;
        ++pairs;
        QAccessibleInterface* value = QAccessible::queryAccessibleInterface(caption->FocusControl());
        // The relation is checked from both ends. Label asks the value which object labels it, and
        // Labelled asks the caption which object it labels; each must name the other and nothing
        // more.
        const auto labelledBy = value->relations(QAccessible::Label);
        ASSERT_EQ(labelledBy.size(), 1) << caption->Caption();
        EXPECT_EQ(labelledBy[0].first->object(), caption);
        const auto labelFor = label->relations(QAccessible::Labelled);
        ASSERT_EQ(labelFor.size(), 1) << caption->Caption();
        EXPECT_EQ(labelFor[0].first->object(), caption->FocusControl());
        read[name(caption).toStdString()] = name(caption->FocusControl()).toStdString();
    }
    // Every row of every sheet, the JPEG sheet's too.
    EXPECT_EQ(pairs, 25 + 12);
    EXPECT_EQ(read["Filename:"], "read.tga");
    EXPECT_EQ(read["Image type:"], "2  (Raw RGB)");
    EXPECT_EQ(read["origin:"], "upper left");
    QAccessibleInterface* ratio = QAccessible::queryAccessibleInterface(dialog->lblCompression);
    EXPECT_EQ(ratio->text(QAccessible::Description).toStdString(), "Ratio of display bytes to original file size");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(dialog->lblFilename)->text(QAccessible::Description).toStdString(),
              "read.tga");
}

// The sheets' tabs: a page tab list of the tabs that show, the current one
// selected, focused only while the tabs have the focus, and each pressed
// through its action.
TEST_F(PropertiesDialog, AScreenReaderReadsAndPressesTheTabs)
{
    const std::string tga = targaFile("tabs.tga");
    picture.SetGraphic(loadAs<TKXRImage>(tga));
    showFor(tga, [this] {
        ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(dialog->PageControl1->tabBar());
        ASSERT_EQ(list->role(), QAccessible::PageTabList);
        // The list has two children although the page control has four sheets, as hidden tabs are
        // left out. Child 1 is therefore the TGA tab, which is the third sheet.
        ASSERT_EQ(list->childCount(), 2);
        QAccessibleInterface* file = list->child(0);
        QAccessibleInterface* targa = list->child(1);
        EXPECT_EQ(file->role(), QAccessible::PageTab);
        EXPECT_EQ(targa->text(QAccessible::Name).toStdString(), "TGA properties");
        EXPECT_EQ(list->indexOfChild(targa), 1);
        EXPECT_EQ(targa->parent(), list);
        EXPECT_TRUE(file->state().selected);
        EXPECT_FALSE(targa->state().selected);
        EXPECT_FALSE(file->state().focused) << "the OK button has the focus";
        // Presses the tab as assistive software would, through its action and without a mouse or
        // key event. The page has to change as it does for a click.
        targa->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        EXPECT_EQ(dialog->PageControl1->ActivePage(), dialog->TGAPropertiesSheet);
        EXPECT_TRUE(targa->state().selected);
        EXPECT_EQ(list->text(QAccessible::Name).toStdString(), "TGA properties");
        // The focus moves only now, so the state is checked both without the focus, above, and
        // with it, below.
        dialog->PageControl1->tabBar()->setFocus();
        EXPECT_TRUE(targa->state().focused);
        EXPECT_EQ(list->focusChild(), targa);
        dialog->btnOK->click();
    });
}

// Runs two dialogs side by side: the fixture's, built in its constructor, and one that puts off
// its components until it is first shown. Given the same file and picture, their descriptions must
// be the same text.
TEST_F(PropertiesDialog, BuiltOnFirstShowingMatchesBuiltAtOnce)
{
    struct Row {
        const char* Name;
        std::string Path;
        std::shared_ptr<TGraphic> (*Load)(const std::string&);
    };
    const std::vector<Row> rows = {
        {"late.bmp", bitmapFile("late.bmp"), loadAs<TBitmap>},
        {"late.gif", gifFile("late.gif"), loadAs<TGIF>},
        {"late.tga", targaFile("late.tga"), loadAs<TKXRImage>},
    };
    std::unique_ptr<TfrmProperties> late = std::make_unique<TfrmProperties>(TfrmProperties::OnFirstShowing);
    // Before its first showing the late dialog has no components, yet its size and caption can
    // already be asked for.
    EXPECT_FALSE(late->ComponentsCreated());
    EXPECT_EQ(late->ClientWidth(), 345);
    EXPECT_EQ(late->Caption(), "Image properties");
    // The first row alone meets the late dialog unbuilt. The other two check that it goes on
    // matching once it exists.
    for (const auto& r : rows) {
        picture.SetGraphic(r.Load(r.Path));
        std::string atOnce, onShowing;
        EXPECT_EQ(showFor(r.Path,
                          [&] {
                              atOnce = testforms::Describe(dialog.get());
                              dialog->btnOK->click();
                          }),
                  mrOk);
        // showFor works on the member `dialog`, so the late one takes its place for a single
        // showing. The swap after it puts the fixture's dialog back for the next row.
        std::swap(dialog, late);
        QWidget* focused = nullptr;
        EXPECT_EQ(showFor(r.Path,
                          [&] {
                              onShowing = testforms::Describe(dialog.get());
                              focused = dialog->focusWidget();
                              dialog->btnOK->click();
                          }),
                  mrOk);
        EXPECT_EQ(focused, dialog->btnOK) << r.Name;
        std::swap(dialog, late);
        EXPECT_EQ(onShowing, atOnce) << r.Name;
        // Two empty descriptions would be equal as well, so the text must also contain the file's
        // name in quotes.
        EXPECT_NE(atOnce.find(std::string("'").append(r.Name).append("'")), std::string::npos) << atOnce;
    }
}

}  // namespace
