// The command-line picture read ahead while the window comes up: the load
// that the timer starts must show, report and refuse exactly what it shows,
// reports and refuses without it.
#include "GIFimage.h"
#include "app_fixture.h"
#include "application.h"
#include "bmp_writer.h"
#include "gif_writer.h"
#include "image_rd.h"
#include "img_form.h"
#include "jpeg_writer.h"
#include "pictures.h"
#include "platform.h"
#include "readahead.h"
#include "test_paths.h"
#include "tga_writer.h"
#include "units.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

namespace {

std::string gDir;

// Only joins the path and creates nothing. gDir is empty until SetUpTestSuite fills it, so call
// this from a running test, not from a static initialiser.
std::string fixture(const std::string& name) { return gDir + "/" + name; }

// Until the worker started last has made what the load takes, or given up,
// and ended.
void waitForWorker()
{
    for (int i = 0; i < 20000 && read_ahead::WorkerRunning(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_FALSE(read_ahead::WorkerRunning()) << "the read-ahead worker never ended";
}

// The main window as the timer's load finds it. It is never shown here, so
// the measure its first paint would give the read-ahead is given for it.
std::unique_ptr<TMainForm> mainForm()
{
    auto form = std::make_unique<TMainForm>();
    MainForm = form.get();
    read_ahead::WindowMeasured(FullScreenClientSize());
    return form;
}

std::string write(const std::string& name, const std::string& bytes)
{
    const std::string path = fixture(name);
    testpaths::WriteFile(path, bytes);
    return path;
}

using testpictures::Gradient;
using testpictures::Noise;

std::string bitmap(const std::string& name, int w, int h, uint32_t top, uint32_t bottom)
{
    return write(name, testpictures::Bmp24(Gradient(w, h, top, bottom)));
}

std::string jpeg(const std::string& name, const testpictures::Picture& picture,
                 const testpictures::JpegOptions& options = {})
{
    return write(name, testpictures::Jpeg(picture, options));
}

// 8 bits a pixel, 200 colours in the table.
std::string paletteBitmap(const std::string& name) { return write(name, testpictures::Bmp8(Noise(90, 60, 3), 200)); }

// A red disc on a transparent ground.
std::string holesGif(const std::string& name)
{
    gifwriter::Image image;
    image.Width = 60;
    image.Height = 40;
    image.CodeSize = 2;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 60; ++x)
            image.Pixels.push_back((x - 30) * (x - 30) + (y - 20) * (y - 20) <= 15 * 15 ? 1 : 0);
    gifwriter::Builder gif;
    gif.Screen(60, 40, {{0, 0, 0}, {255, 0, 0}}).GraphicControl(0x01, 0).Add(image).Trailer();
    return write(name, std::string(gif.bytes().begin(), gif.bytes().end()));
}

// The image type goes into the header field alone; the pixels handed to the writer are the same
// for any value.
std::string targa(const std::string& name, uint8_t imageType)
{
    tgawriter::TgaFields fields;
    fields.ImageType = imageType;
    fields.Width = 70;
    fields.Height = 50;
    std::vector<uint32_t> rgb(70 * 50);
    // The factor is odd, so its products stay distinct in the low 24 bits and all 3500 pixels get
    // different colours, the same on every run. Pixel 0 is 0, pixel 1 is 0x3779B1.
    for (size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = static_cast<uint32_t>(i * 2654435761u) & 0xFFFFFF;
    const std::string path = fixture(name);
    testpaths::WriteFile(path, tgawriter::TgaFile(fields, tgawriter::TgaPixels24(rgb, 70, 50, false)));
    return path;
}

// A 24-bit bitmap of the project's own writer; `seed` tells one picture
// from another of the same size.
std::string writerBitmap(const std::string& name, int width, int height, uint32_t seed)
{
    bmpwriter::BmpFields fields;
    fields.Width = width;
    fields.Height = height;
    fields.Pixels = bmpwriter::StoredRows(width, height, 24, [seed](int x, int y) {
        return (static_cast<uint32_t>(x * 7 + y * 13) * 2654435761u + seed) & 0xFFFFFF;
    });
    const std::string path = fixture(name);
    testpaths::WriteFile(path, bmpwriter::BmpFile(fields));
    return path;
}

// A baseline JPEG of libjpeg's own compressor; `seed` tells one picture
// from another of the same size and, at these settings, the same length.
std::string writerJpeg(const std::string& name, int width, int height, int seed)
{
    const std::string bytes = jpegwriter::Compress(
        width, height, 3, JCS_RGB, [](jpeg_compress_struct& c) { jpeg_set_quality(&c, 90, TRUE); },
        [&](int y, uint8_t* row) {
            for (int x = 0; x < width; ++x) {
                row[3 * x] = static_cast<uint8_t>(x + seed * 40);
                row[3 * x + 1] = static_cast<uint8_t>(y);
                row[3 * x + 2] = static_cast<uint8_t>((x ^ y) * seed);
            }
        });
    const std::string path = fixture(name);
    testpaths::WriteFile(path, bytes);
    return path;
}

// Every row of a bitmap, with its size and format, as one string.
std::string pixelsOf(TBitmap* bitmap)
{
    // Two loads that both end without a bitmap compare equal, and neither can equal a real
    // picture, whose string starts with its width.
    if (!bitmap)
        return "no bitmap";
    std::ostringstream out;
    out << bitmap->Width() << "x" << bitmap->Height() << " format " << int(bitmap->PixelFormat()) << "\n";
    const int bytes = TBitmap::BytesPerRow(bitmap->PixelFormat(), bitmap->Width());
    for (int y = 0; y < bitmap->Height(); ++y)
        out.write(reinterpret_cast<const char*>(bitmap->ScanLine(y)), bytes);
    return out.str();
}

// What the user and the handlers see of one command-line load.
struct Observed {
    // Progress calls come first, in order, then the boxes, then one caption line. A box raised
    // between two progress calls is still listed after both, so their relative order is not
    // compared.
    std::vector<std::string> Events;
    std::string Pixels;
    bool operator==(const Observed&) const = default;
};

// googletest prints this when a comparison fails. Pixels appear only as a byte count because the
// larger pictures run to millions of bytes, so two prints that look alike can still differ in
// their pixels.
std::ostream& operator<<(std::ostream& out, const Observed& o)
{
    for (const std::string& e : o.Events)
        out << e << "\n";
    return out << "pixels: " << o.Pixels.size() << " bytes";
}

class ReadAheadTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        testapp::EnsureApplication();
        units::initialization();
        gDir = testpaths::ScratchDir();
    }

    void SetUp() override
    {
        SetFullScreenClientSizeProvider([] { return TSize {1024, 740}; });
    }
    // Also covers tests that call Start themselves or leave early on a failed ASSERT. After load()
    // this is a further call, with nothing left running.
    void TearDown() override { read_ahead::Stop(); }

    // The program's command-line load of the file, with or without reading
    // ahead; `meanwhile` runs after the worker is done and before the timer.
    Observed load(const std::string& file, bool ahead, const std::function<void()>& meanwhile = {})
    {
        testapp::ClearBoxes();
        Observed seen;
        if (ahead) {
            std::string program = "vantrel", argument = file;
            char* argv[] = {program.data(), argument.data(), nullptr};
            read_ahead::Start(2, argv);
        }
        auto form = mainForm();
        if (ahead)
            waitForWorker();
        if (meanwhile)
            meanwhile();
        const TProgressEvent handler = form->Image1->OnProgress;
        form->Image1->OnProgress = [&](TObject* sender, TProgressStage stage, uint8_t percent, bool redraw,
                                       const TRect& r, const std::string& msg) {
            std::ostringstream e;
            e << "progress " << int(stage) << " " << int(percent) << " " << redraw << " " << r.Left << "," << r.Top
              << "," << r.Right << "," << r.Bottom << " " << msg;
            seen.Events.push_back(e.str());
            handler(sender, stage, percent, redraw, r, msg);
        };
        Application->SetParams({"vantrel", file});
        GuardedCall([&] { form->Timer1Timer(); });
        TGraphic* graphic = form->Image1->Picture().Graphic();
        TBitmap* bitmap = form->Image1->Picture().Bitmap();
        if (auto* jpeg = dynamic_cast<TKXRJPEGImage*>(graphic))
            GuardedCall([&] { bitmap = &jpeg->Bitmap(); });
        else if (auto* tga = dynamic_cast<TKXRImage*>(graphic))
            bitmap = tga->Bitmap();
        else if (auto* gif = dynamic_cast<TGIF*>(graphic))
            bitmap = gif->Bitmap();
        for (const auto& box : testapp::Boxes())
            seen.Events.push_back("box " + box.Caption + " | " + box.Text);
        seen.Events.push_back("caption " + form->Caption() + " client " + std::to_string(form->ClientWidth()) + "x" +
                              std::to_string(form->ClientHeight()) + " stretch " +
                              std::to_string(form->Image1->Stretch()));
        seen.Pixels = pixelsOf(bitmap);
        form->Image1->OnProgress = handler;
        MainForm = nullptr;
        form.reset();
        read_ahead::Stop();
        return seen;
    }
};

TEST_F(ReadAheadTest, EveryKindLoadsReportsAndFailsAsWithoutIt)
{
    const std::vector<std::string> files = {
        bitmap("wide24.bmp", 2100, 300, 0xFF0000, 0x0000FF),
        paletteBitmap("palette8.bmp"),
        jpeg("baseline.jpg", Noise(2400, 1800, 5), {.Quality = 90}),
        jpeg("small.jpg", Noise(300, 200, 6), {.Quality = 80}),
        // Cut at its restart markers into strips, ahead as on the timer.
        jpeg("restart.jpg", Noise(2400, 1800, 9), {.Quality = 90, .RestartRows = 1}),
        jpeg("progressive.jpg", Noise(1500, 1000, 7), {.Progressive = true}),
        jpeg("grey.jpg", Noise(900, 2000, 8), {.Grey = true}),
        holesGif("holes.gif"),
        targa("good.tga", 2),
        targa("runlength.tga", 10),
        fixture("garbage.jpg"),
        fixture("cut.jpg"),
        fixture("notgif.gif"),
        fixture("empty.bmp"),
    };
    testpaths::WriteFile(fixture("garbage.jpg"), "this is no JPEG header at all");
    {
        std::FILE* f = std::fopen(fixture("baseline.jpg").c_str(), "rb");
        ASSERT_NE(f, nullptr);
        std::string half(std::filesystem::file_size(fixture("baseline.jpg")) / 2, '\0');
        ASSERT_EQ(std::fread(half.data(), 1, half.size(), f), half.size());
        std::fclose(f);
        testpaths::WriteFile(fixture("cut.jpg"), half);
    }
    testpaths::WriteFile(fixture("notgif.gif"), "GIF? not at all");
    testpaths::WriteFile(fixture("empty.bmp"), "");
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        const Observed without = load(file, false);
        const Observed with = load(file, true);
        EXPECT_EQ(with, without);
        EXPECT_FALSE(without.Events.empty());
    }
}

// Whatever happens to the file between the worker's read and the load, the
// load shows the file as it opens it: a rewrite in place of the same size
// with its times put back (which changes only the change time), another
// file renamed over it, the file cut short or grown.
TEST_F(ReadAheadTest, TheLoadShowsTheFileAsItOpensIt)
{
    const auto copyInPlace = [](const std::string& from, const std::string& to) {
        struct stat before { };
        ASSERT_EQ(stat(to.c_str(), &before), 0);
        const std::string bytes = testpaths::ReadFile(from);
        std::FILE* out = std::fopen(to.c_str(), "r+b");
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), out), bytes.size());
        std::fclose(out);
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(utimensat(AT_FDCWD, to.c_str(), times, 0), 0);
    };
    const auto resize = [](const std::string& file, int64_t delta) {
        ASSERT_EQ(truncate(file.c_str(), static_cast<off_t>(std::filesystem::file_size(file)) + delta), 0);
    };
    struct Kind {
        std::string Original, Other, File;
    };
    const std::vector<Kind> kinds = {
        {writerBitmap("identity-a.bmp", 64, 48, 3), writerBitmap("identity-b.bmp", 64, 48, 4), fixture("identity.bmp")},
        {writerJpeg("identity-a.jpg", 640, 480, 5), writerJpeg("identity-b.jpg", 640, 480, 6), fixture("identity.jpg")},
    };
    for (const Kind& kind : kinds) {
        // The shorter file is padded after its end of image, which readers ignore.
        std::string a = testpaths::ReadFile(kind.Original), b = testpaths::ReadFile(kind.Other);
        const size_t size = std::max(a.size(), b.size());
        a.resize(size, '\0');
        b.resize(size, '\0');
        testpaths::WriteFile(kind.Original, a);
        testpaths::WriteFile(kind.Other, b);
        const std::string original = load(kind.Original, false).Pixels;
        struct Case {
            const char* Name;
            std::function<void()> Meanwhile;
        };
        const std::vector<Case> cases = {
            {"rewritten in place, same size, times put back", [&] { copyInPlace(kind.Other, kind.File); }},
            {"another file renamed over it",
             [&] {
                 std::filesystem::copy_file(kind.Other, kind.File + ".tmp",
                                            std::filesystem::copy_options::overwrite_existing);
                 std::filesystem::rename(kind.File + ".tmp", kind.File);
             }},
            {"cut short", [&] { resize(kind.File, -int64_t(std::filesystem::file_size(kind.File) / 3)); }},
            {"grown", [&] { resize(kind.File, 4096); }},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(kind.File + ": " + c.Name);
            std::filesystem::copy_file(kind.Original, kind.File, std::filesystem::copy_options::overwrite_existing);
            const Observed with = load(kind.File, true, c.Meanwhile);
            const Observed without = load(kind.File, false);
            EXPECT_EQ(with, without);
            if (std::string(c.Name) != "grown") {
                EXPECT_NE(with.Pixels, original);
            }
        }
    }
}

TEST_F(ReadAheadTest, AFileChangedOrGoneMeanwhileIsLoadedAsWithoutIt)
{
    const std::string red = jpeg("change-a.jpg", Gradient(800, 600, 0xFF0000, 0x0000FF));
    const std::string green = jpeg("change-b.jpg", Gradient(700, 900, 0x008000, 0xFFFF00));
    const std::string bmp = bitmap("change-c.bmp", 30, 20, 0xFF0000, 0x0000FF);
    const std::string file = fixture("change.jpg");
    struct Case {
        const char* name;
        std::function<void()> meanwhile;
        std::string expectedFrom;
    };
    const std::vector<Case> cases = {
        {"replaced by another file",
         [&] {
             std::filesystem::copy_file(green, fixture("change.tmp"),
                                        std::filesystem::copy_options::overwrite_existing);
             std::filesystem::rename(fixture("change.tmp"), file);
         },
         green},
        {"rewritten with other bytes",
         [&] { std::filesystem::copy_file(green, file, std::filesystem::copy_options::overwrite_existing); }, green},
        {"a bitmap under the JPEG's name",
         [&] { std::filesystem::copy_file(bmp, file, std::filesystem::copy_options::overwrite_existing); }, bmp},
        {"deleted", [&] { std::filesystem::remove(file); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::copy_file(red, file, std::filesystem::copy_options::overwrite_existing);
        const Observed with = load(file, true, c.meanwhile);
        if (c.expectedFrom.empty()) {
            const Observed without = load(file, false);
            EXPECT_EQ(with, without);
            ASSERT_FALSE(without.Events.empty());
            EXPECT_EQ(without.Events[0].rfind("box Cannot find file", 0), 0u) << without.Events[0];
        } else {
            std::filesystem::copy_file(c.expectedFrom, file, std::filesystem::copy_options::overwrite_existing);
            EXPECT_EQ(with, load(file, false));
        }
    }
}

// A file opened with File > Open... is read as always, also when it is the
// file named on the command line.
TEST_F(ReadAheadTest, OnlyTheCommandLineFileIsTaken)
{
    const std::string named = bitmap("named.bmp", 40, 30, 0xFF0000, 0x0000FF);
    const std::string other = bitmap("other.bmp", 50, 20, 0x008000, 0x0000FF);
    std::string program = "vantrel", argument = named;
    char* argv[] = {program.data(), argument.data(), nullptr};
    read_ahead::Start(2, argv);
    auto form = mainForm();
    waitForWorker();
    ASSERT_TRUE(form->LoadImageFile(other));
    EXPECT_EQ(form->ClientWidth(), 50);
    ASSERT_TRUE(form->LoadImageFile(named));
    EXPECT_EQ(form->ClientWidth(), 40);
    MainForm = nullptr;
    form.reset();
}

}  // namespace

namespace {

std::string writerGif(const std::string& name, int width, int height)
{
    gifwriter::Image image;
    image.Width = width;
    image.Height = height;
    for (int i = 0; i < width * height; ++i)
        image.Pixels.push_back(static_cast<uint8_t>(i % 5));
    image.CodeSize = 3;
    const std::vector<gifwriter::Rgb> table = {{0, 0, 0},       {255, 0, 0}, {0, 255, 0}, {0, 0, 255},
                                               {255, 255, 255}, {9, 9, 9},   {1, 2, 3},   {4, 5, 6}};
    gifwriter::Builder gif;
    gif.Screen(width, height, table).Add(image).Trailer();
    const std::string path = fixture(name);
    testpaths::WriteFile(path, std::string(gif.bytes().begin(), gif.bytes().end()));
    return path;
}

// A gate the worker waits at until the test opens it; a gate never opened
// lets it through after a while, so that a fault ends in a failed check
// rather than a hung test.
class Gate {
public:
    void Open()
    {
        const std::lock_guard lock(FMutex);
        FOpen = true;
        FChanged.notify_all();
    }
    bool WaitOpen(std::chrono::milliseconds most = std::chrono::seconds(10))
    {
        std::unique_lock lock(FMutex);
        return FChanged.wait_for(lock, most, [&] { return FOpen; });
    }

private:
    std::mutex FMutex;
    std::condition_variable FChanged;
    bool FOpen = false;
};

class ReadAheadThreadsTest : public ReadAheadTest {
protected:
    void TearDown() override
    {
        SetProcessMessagesHook(nullptr);
        SetProgramEndingProvider([] { return Application && Application->Terminated(); });
        ReadAheadTest::TearDown();
        read_ahead::SetHook(nullptr);
    }
    void start(const std::string& file)
    {
        std::string program = "vantrel", argument = file;
        char* argv[] = {program.data(), argument.data(), nullptr};
        read_ahead::Start(2, argv);
    }
};

// The load that waits for the worker keeps the window answering, and takes
// what the worker read once it is done.
TEST_F(ReadAheadThreadsTest, TheLoadServesTheQueueWhileTheWorkerReads)
{
    const std::string file = writerBitmap("held.bmp", 300, 200, 1);
    const Observed without = load(file, false);
    auto opened = std::make_shared<Gate>();
    read_ahead::SetHook([opened](read_ahead::Point point) {
        if (point == read_ahead::Point::Opened)
            opened->WaitOpen();
    });
    int serves = 0;
    SetProcessMessagesHook([&] {
        if (++serves == 3)
            opened->Open();
    });
    start(file);
    auto form = mainForm();
    Application->SetParams({"vantrel", file});
    testapp::ClearBoxes();
    GuardedCall([&] { form->Timer1Timer(); });
    EXPECT_GE(serves, 3) << "the load waited for the worker without serving the queue";
    EXPECT_TRUE(testapp::Boxes().empty());
    EXPECT_EQ(pixelsOf(form->Image1->Picture().Bitmap()), without.Pixels);
    MainForm = nullptr;
    form.reset();
}

// A close served while the load waits ends the load there, whatever the
// worker is doing; the worker, let go later, ends on its own.
TEST_F(ReadAheadThreadsTest, AClosedWindowEndsTheWaitAtOnce)
{
    const std::string file = writerBitmap("closed.bmp", 300, 200, 2);
    auto opened = std::make_shared<Gate>();
    auto ended = std::make_shared<Gate>();
    read_ahead::SetHook([opened, ended](read_ahead::Point point) {
        if (point == read_ahead::Point::Opened)
            opened->WaitOpen();
        if (point == read_ahead::Point::Ending)
            ended->Open();
    });
    bool ending = false;
    int serves = 0;
    SetProcessMessagesHook([&] { ending = ++serves == 1; });
    SetProgramEndingProvider([&] { return ending; });
    start(file);
    auto form = mainForm();
    Application->SetParams({"vantrel", file});
    testapp::ClearBoxes();
    GuardedCall([&] { form->Timer1Timer(); });
    EXPECT_EQ(serves, 1);
    EXPECT_TRUE(testapp::Boxes().empty());
    EXPECT_EQ(form->Image1->Picture().Graphic(), nullptr);
    MainForm = nullptr;
    form.reset();
    opened->Open();
    EXPECT_TRUE(ended->WaitOpen()) << "the worker did not end once cancelled";
}

// A load that finds the screen unknown cancels the worker just as the
// worker looks at its flags before it waits: the worker must still wake and
// end.
TEST_F(ReadAheadThreadsTest, ACancelMadeAsTheWorkerLooksIsNotLost)
{
    const std::string file = writerGif("lost.gif", 40, 30);
    auto opened = std::make_shared<Gate>();
    auto looking = std::make_shared<Gate>();
    auto cancelled = std::make_shared<Gate>();
    auto ended = std::make_shared<Gate>();
    read_ahead::SetHook([=](read_ahead::Point point) {
        switch (point) {
        case read_ahead::Point::Opened: opened->WaitOpen(); break;
        case read_ahead::Point::Cancelling:
            // The worker goes on to look at its flags; a cancel under the
            // lock waits for it here, and only for a moment.
            opened->Open();
            looking->WaitOpen(std::chrono::milliseconds(300));
            break;
        case read_ahead::Point::ScreenWait:
            looking->Open();
            cancelled->WaitOpen(std::chrono::milliseconds(300));
            break;
        case read_ahead::Point::Ending: ended->Open(); break;
        }
    });
    start(file);
    TPicture picture;
    picture.LoadFromFile(file);
    cancelled->Open();
    EXPECT_EQ(picture.Width(), 40);
    EXPECT_TRUE(ended->WaitOpen()) << "the worker missed the cancel and waits for ever";
}

}  // namespace
