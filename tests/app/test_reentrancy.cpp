// What may run while a JPEG decode serves the message queue: a modal dialog
// with its own event loop inside the library's progress callback, and a
// second load whose paint starts a decode of its own inside the first one;
// and what may not run inside a paint.
#include "AboutFrm.h"
#include "app_fixture.h"
#include "image_control.h"
#include "image_rd.h"
#include "img_form.h"
#include "img_prop.h"
#include "pictures.h"
#include "platform.h"
#include "program_forms.h"
#include "test_paths.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>

namespace {

std::string gDir;

// A JPEG tall enough that its decode serves the queue many times.
std::string MadeJpeg(const std::string& name, int width, int height)
{
    const std::string path = gDir + "/" + name;
    testpaths::WriteFile(
        path, testpictures::Jpeg(testpictures::Gradient(width, height, 0xFF0000, 0x0000FF), {.Quality = 80}));
    return path;
}

// The same file decoded alone, nothing served meanwhile.
std::shared_ptr<TKXRJPEGImage> DecodedAlone(const std::string& path)
{
    auto image = std::make_shared<TKXRJPEGImage>();
    TFileStream stream(path);
    image->LoadFromStream(stream);
    image->Bitmap();
    return image;
}

bool SamePixels(TBitmap& a, TBitmap& b)
{
    if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat())
        return false;
    const size_t bytes = static_cast<size_t>(TBitmap::BytesPerRow(a.PixelFormat(), a.Width()));
    for (int y = 0; y < a.Height(); ++y)
        if (std::memcmp(std::as_const(a).ScanLine(y), std::as_const(b).ScanLine(y), bytes) != 0)
            return false;
    return true;
}

class Reentrancy : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        gDir = testpaths::ScratchDir();
        forms.Create();
        form = forms.Main;
        properties = forms.Properties;
    }

    static void TearDownTestSuite() { forms.Destroy(); }

    void SetUp() override { testapp::ClearBoxes(); }

    void TearDown() override
    {
        SetProcessMessagesHook(nullptr);
        TJPEGImage::ProgressClock = formerClock;
        testapp::ClearBoxes();
    }

    // Every call a step later than the serving interval: each progress call
    // of the library serves the queue.
    void ServeAtEveryStep()
    {
        static int64_t now = 0;
        TJPEGImage::ProgressClock = [] { return now += TJPEGImage::ServeInterval; };
    }

    const decltype(TJPEGImage::ProgressClock) formerClock = TJPEGImage::ProgressClock;
    static inline testapp::ProgramForms forms;
    static inline TMainForm* form = nullptr;
    static inline TfrmProperties* properties = nullptr;
};

// File > Properties... chosen while the picture decodes: the dialog's event
// loop runs inside the library's callback, reads the picture being decoded,
// and the decode goes on to the same pixels as alone once it closes.
TEST_F(Reentrancy, ModalDialogDuringADecode)
{
    const std::string path = MadeJpeg("modal.jpg", 64, 900);
    ServeAtEveryStep();
    ASSERT_TRUE(form->LoadImageFile(path));
    const auto jpeg = std::dynamic_pointer_cast<TKXRJPEGImage>(form->Image1->Picture().GraphicPtr());
    ASSERT_NE(jpeg, nullptr);
    int served = 0;
    bool shown = false;
    SetProcessMessagesHook([&] {
        if (++served != 3)
            return;
        QTimer::singleShot(0, properties, [&] {
            shown = properties->isVisible();
            properties->Close();
        });
        form->Properties1->Click();
    });
    TBitmap& bitmap = jpeg->Bitmap();
    SetProcessMessagesHook(nullptr);
    EXPECT_TRUE(shown);
    EXPECT_GT(served, 3);
    EXPECT_EQ(properties->ImageFileName, path);
    EXPECT_TRUE(testapp::Boxes().empty());
    EXPECT_TRUE(SamePixels(bitmap, DecodedAlone(path)->Bitmap()));
}

// A second file opened while the first decodes, and an event loop run from
// the same serving (as a modal box's would): the second picture's paint
// schedules its own decode, which runs there, inside the first one. The inner
// decode completes, the outer one is cancelled by the load, and the window
// shows the second picture decoded whole.
TEST_F(Reentrancy, DecodeInsideADecodeStartedByAnotherLoad)
{
    const std::string first = MadeJpeg("outer.jpg", 64, 900);
    const std::string second = MadeJpeg("inner.jpg", 48, 600);
    ServeAtEveryStep();
    form->show();
    ASSERT_TRUE(form->LoadImageFile(first));
    const auto outer = std::dynamic_pointer_cast<TKXRJPEGImage>(form->Image1->Picture().GraphicPtr());
    ASSERT_NE(outer, nullptr);
    std::shared_ptr<TKXRJPEGImage> inner;
    bool innerEnded = false, innerEndedInsideOuter = false;
    const TProgressEvent formerProgress = form->Image1->OnProgress;
    form->Image1->OnProgress = [&](TObject* sender, TProgressStage stage, uint8_t percent, bool redraw, const TRect& r,
                                   const std::string& msg) {
        if (stage == psEnding && inner && sender == inner.get()) {
            innerEnded = true;
            // A cancel stays requested until the outer decode has ended.
            innerEndedInsideOuter = outer->CancelRequested();
        }
        formerProgress(sender, stage, percent, redraw, r, msg);
    };
    int served = 0;
    SetProcessMessagesHook([&] {
        if (++served == 3) {
            ASSERT_TRUE(form->LoadImageFile(second));
            inner = std::dynamic_pointer_cast<TKXRJPEGImage>(form->Image1->Picture().GraphicPtr());
            ASSERT_NE(inner, nullptr);
            while (!innerEnded)
                QCoreApplication::processEvents();
        } else {
            QCoreApplication::processEvents();
        }
    });
    form->Image1->repaint();
    // The outer decode runs from the paint's timer, like every decode.
    while (!innerEnded)
        QCoreApplication::processEvents();
    SetProcessMessagesHook(nullptr);
    form->Image1->OnProgress = formerProgress;
    EXPECT_TRUE(innerEndedInsideOuter);
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(form->Image1->Picture().Graphic(), inner.get());
    EXPECT_EQ(form->CurrentFileName, second);
    EXPECT_TRUE(SamePixels(inner->Bitmap(), DecodedAlone(second)->Bitmap()));
    // The first decode stopped where the load cancelled it: its last rows
    // were never written.
    ASSERT_TRUE(outer->HasDecodedBitmap());
    TBitmap& cut = *outer->BitmapPtr();
    EXPECT_FALSE(cut.RowWritten(cut.Height() - 1));
    EXPECT_TRUE(testapp::Boxes().empty());
    form->hide();
}

// A graphic whose drawing fails.
class FailingGraphic : public TGraphic {
public:
    void Draw(TCanvas&, const TRect&) override
    {
        ++Draws;
        throw Exception("drawing failed");
    }
    void LoadFromStream(TStream&) override { }
    int Draws = 0;

protected:
    int GetWidth() override { return 10; }
    int GetHeight() override { return 10; }
};

// An error raised while painting is reported after the paint, from the
// queue, never from inside it (a box's event loop inside a paint would paint
// again).
TEST(PaintErrors, ReportedAfterThePaint)
{
    testapp::EnsureApplication();
    testapp::ClearBoxes();
    TImage image(nullptr);
    auto graphic = std::make_shared<FailingGraphic>();
    image.Picture().SetGraphic(graphic);
    image.resize(20, 20);
    image.grab();
    ASSERT_GT(graphic->Draws, 0);
    EXPECT_TRUE(testapp::Boxes().empty()) << "reported from inside the paint";
    while (testapp::Boxes().empty())
        QCoreApplication::processEvents();
    EXPECT_EQ(testapp::Boxes()[0].Text, "drawing failed");
    image.Picture().SetGraphic(nullptr);
    testapp::ClearBoxes();
}

}  // namespace
