// The timer's load of a picture the read-ahead has already made: the scaled
// copy of the fitted picture comes from the worker, and every paint after the
// tick shows the picture, the same pixels as a load without the read-ahead.
#include "app_fixture.h"
#include "application.h"
#include "image_rd.h"
#include "img_form.h"
#include "pictures.h"
#include "platform.h"
#include "readahead.h"
#include "test_paths.h"
#include "units.h"

#include <QCoreApplication>
#include <QEvent>
#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace {

std::string gDir;

std::string write(const std::string& name, const std::string& bytes)
{
    const std::string path = gDir + "/" + name;
    testpaths::WriteFile(path, bytes);
    return path;
}

bool waitFor(const std::function<bool()>& condition)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

TBitmap* shownBitmap(TMainForm& form)
{
    if (auto* jpeg = dynamic_cast<TKXRJPEGImage*>(form.Image1->Picture().Graphic()))
        return jpeg->HasDecodedBitmap() ? &jpeg->Bitmap() : nullptr;
    return form.Image1->Picture().Bitmap();
}

// Paints of the picture control that show none of the picture: before its
// graphic has pixels, or while it is prepared without rows to show, also
// those the colour pass serves from the end of a decode. Also whether the
// scaled copy was there at the first paint.
class BackgroundPaints : public QObject {
public:
    explicit BackgroundPaints(TMainForm& form) : FForm(form) { form.Image1->installEventFilter(this); }

    int Count = 0;
    bool FirstPaintSeen = false;
    qint64 CopyAtFirstPaint = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            if (!FirstPaintSeen) {
                FirstPaintSeen = true;
                TBitmap* bitmap = shownBitmap(FForm);
                const QImage* copy = bitmap ? bitmap->ScaledCopy() : nullptr;
                CopyAtFirstPaint = copy ? copy->cacheKey() : 0;
            }
            if (!FForm.Image1->Picture().Graphic() || FForm.Image1->ShownPicture().isEmpty())
                ++Count;
        }
        return false;
    }

private:
    TMainForm& FForm;
};

struct Shown {
    bool CopyBeforeAnyPaint = false;  // the scaled copy was there when the first paint came
    bool CopyKeptByThePaints = false;
    int BackgroundPaints = 0;
    QImage Copy;
};

class PaintAtTickTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        testapp::EnsureApplication();
        units::initialization();
        gDir = testpaths::ScratchDir();
    }
    void SetUp() override { SetRoom(false); }
    // The room for the client as the main window measures it once shown:
    // the same as before, or less, as when the frame guessed before the map
    // was smaller than the one the window manager puts around it. Not so
    // much less that a JPEG here would be decoded at another scale.
    static void SetRoom(bool lessOnceShown)
    {
        SetFullScreenClientSizeProvider([lessOnceShown] {
            return lessOnceShown && MainForm && MainForm->isVisible() ? TSize {600, 380} : TSize {600, 400};
        });
    }
    void TearDown() override { read_ahead::Stop(); }

    // The shown window's command-line load at the timer's tick, with the
    // read-ahead done before it or without it.
    Shown load(const std::string& file, bool ahead)
    {
        Shown shown;
        if (ahead) {
            std::string program = "vantrel", argument = file;
            char* argv[] = {program.data(), argument.data(), nullptr};
            read_ahead::Start(2, argv);
        }
        auto form = std::make_unique<TMainForm>();
        MainForm = form.get();
        form->Timer1->SetEnabled(false);
        form->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        // The decode made ahead has ended too.
        EXPECT_TRUE(waitFor([] { return !read_ahead::WorkerRunning(); }));
        // Gone before the form it watches.
        std::optional<BackgroundPaints> watched;
        BackgroundPaints& paints = watched.emplace(*form);
        Application->SetParams({"vantrel", file});
        GuardedCall([&] { form->Timer1Timer(); });
        // Until the window shows the picture at the size the load gave it.
        EXPECT_TRUE(waitFor([&] {
            TBitmap* b = shownBitmap(*form);
            const QImage* c = b ? b->ScaledCopy() : nullptr;
            return c && form->Image1->size() == QSize(form->ClientWidth(), form->ClientHeight()) &&
                   c->size() == form->Image1->size();
        }));
        QTest::qWait(50);
        TBitmap* bitmap = shownBitmap(*form);
        const QImage* copy = bitmap ? bitmap->ScaledCopy() : nullptr;
        shown.CopyBeforeAnyPaint = paints.FirstPaintSeen && paints.CopyAtFirstPaint != 0;
        shown.CopyKeptByThePaints = copy && copy->cacheKey() == paints.CopyAtFirstPaint;
        if (copy)
            shown.Copy = copy->copy();
        shown.BackgroundPaints = paints.Count;
        watched.reset();
        MainForm = nullptr;
        form.reset();
        read_ahead::Stop();
        return shown;
    }
};

TEST_F(PaintAtTickTest, TheFittedCopyIsMadeAheadAndEveryPaintShowsThePicture)
{
    using testpictures::Noise;
    struct Case {
        const char* Name;
        std::string File;
    };
    const Case cases[] = {
        {"24-bit bitmap", write("tick24.bmp", testpictures::Bmp24(Noise(1500, 1000, 1)))},
        {"8-bit bitmap", write("tick8.bmp", testpictures::Bmp8(Noise(1300, 900, 4), 256))},
        {"JPEG at 1/2", write("tick.jpg", testpictures::Jpeg(Noise(2000, 1500, 2), {.Quality = 90}))},
        {"grey JPEG at 1/4", write("tickgrey.jpg", testpictures::Jpeg(Noise(1700, 2600, 3), {.Grey = true}))},
        {"JPEG in strips",
         write("tickstrips.jpg", testpictures::Jpeg(Noise(2000, 1500, 5), {.Quality = 90, .RestartRows = 1}))},
    };
    for (const Case& c : cases)
        for (const bool frameTakesRoom : {false, true}) {
            SCOPED_TRACE(std::string(c.Name) + (frameTakesRoom ? ", the measured frame leaves less room" : ""));
            SetRoom(frameTakesRoom);
            const Shown without = load(c.File, false);
            const Shown with = load(c.File, true);
            ASSERT_FALSE(without.Copy.isNull());
            EXPECT_FALSE(without.CopyBeforeAnyPaint);
            EXPECT_TRUE(with.CopyBeforeAnyPaint) << "the scaled copy was left to the user-interface thread";
            EXPECT_TRUE(with.CopyKeptByThePaints) << "a paint made the scaled copy again";
            EXPECT_EQ(with.BackgroundPaints, 0);
            EXPECT_EQ(with.Copy, without.Copy);
        }
}

}  // namespace
