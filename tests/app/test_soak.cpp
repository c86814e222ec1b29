// Many loads of good and bad files through the main window must leave no
// memory, palette or file behind; a second load started from the message
// queue in the middle of an adaptation pass or a JPEG decode must not crash.
#include "AboutFrm.h"
#include "GIFimage.h"
#include "app_fixture.h"
#include "application.h"
#include "image_rd.h"
#include "img_form.h"
#include "img_prop.h"
#include "pictures.h"
#include "platform.h"
#include "program_forms.h"
#include "test_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <malloc.h>
#include <string>
#include <vector>

// The sanitizer run-time's count of bytes handed out and not yet freed;
// absent (null) when no sanitizer run-time is linked in.
extern "C" [[gnu::weak]] size_t __sanitizer_get_current_allocated_bytes();

namespace fs = std::filesystem;

namespace {

std::string gDir;

std::string Seed(const std::string& format, const std::string& name)
{
    return testpaths::SourceDir() + "/tests/fuzz/corpus/" + format + "/" + name;
}

std::string Write(const std::string& name, const std::string& bytes)
{
    const std::string path = gDir + "/" + name;
    testpaths::WriteFile(path, bytes);
    return path;
}

// A picture tall enough that an adaptation pass serves the queue more than
// once.
const testpictures::Picture kTall = testpictures::Gradient(16, 700, 0xFF0000, 0x0000FF);

// Bytes handed out by the allocator and not yet freed: the sanitizer's count
// under the address sanitizer, whose quarantine holds freed blocks back, else
// the C library's. A count of what the program holds, unlike the resident
// set, which follows the machine's paging.
long MemoryInUseKiB()
{
    if (&__sanitizer_get_current_allocated_bytes != nullptr)
        return static_cast<long>(__sanitizer_get_current_allocated_bytes() / 1024);
    const struct mallinfo2 info = mallinfo2();
    return static_cast<long>((info.uordblks + info.hblkhd) / 1024);
}

int OpenDescriptors()
{
    int n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

// The forms live for the whole suite, as in the program: the application
// keeps its first form as the main one.
class Soak : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        gDir = testpaths::ScratchDir();
        forms.Create();
        form = forms.Main;
        properties = forms.Properties;
    }

    static void TearDownTestSuite() { forms.Destroy(); }

    void SetUp() override
    {
        testapp::ClearBoxes();
        // 16 bits runs the colour adaptation on every bitmap, Targa and JPEG.
        DisplayBitsPerPixel = 16;
        // A huge header must refuse, not make the adaptation walk gigabytes.
        SetPictureMemoryLimit(64u << 20);
    }

    void TearDown() override
    {
        SetProcessMessagesHook(nullptr);
        SetPictureMemoryLimit(0);
        testapp::ClearBoxes();
    }

    // A load as File > Open makes it, with what the first paint does to a
    // JPEG; an error goes to the default error reporting as from the menu.
    void OpenAndShow(const std::string& path)
    {
        try {
            if (!form->LoadImageFile(path)) {
                ++missing;
            } else {
                if (const auto jpeg = std::dynamic_pointer_cast<TJPEGImage>(form->Image1->Picture().GraphicPtr()))
                    jpeg->Bitmap();
                ++shown;
            }
        } catch (const std::exception& e) {
            Application->HandleException(e);
            ++refused;
        }
        testapp::ClearBoxes();
    }

    int shown = 0, refused = 0, missing = 0;

    static inline testapp::ProgramForms forms;
    static inline TMainForm* form = nullptr;
    static inline TfrmProperties* properties = nullptr;
};

TEST_F(Soak, TwoThousandMixedLoadsLeaveNothingBehind)
{
    std::vector<std::string> files;
    for (const char* format : {"bmp", "tga", "gif", "jpeg"})
        for (const auto& entry : fs::directory_iterator(testpaths::SourceDir() + "/tests/fuzz/corpus/" + format)) {
            const std::string bytes = testpaths::ReadFile(entry.path());
            const std::string name = entry.path().filename();
            files.push_back(Write(name, bytes));
            // The same file cut in half, and its first bytes under every other
            // format's extension.
            files.push_back(Write("half-" + name, bytes.substr(0, bytes.size() / 2)));
        }
    for (const char* ext : {".bmp", ".tga", ".gif", ".jpg", ".jpeg"}) {
        files.push_back(Write(std::string("garbage") + ext, std::string(300, '\x5A')));
        files.push_back(Write(std::string("empty") + ext, ""));
        files.push_back(gDir + "/missing" + ext);
    }
    // A Targa header far larger than the limit, and a GIF with a bad code size.
    files.push_back(Write("huge.tga", std::string("\0\0\2\0\0\0\0\0\0\0\0\0\xFF\xFF\xFF\xFF\x18\0", 18)));
    files.push_back(Write("codesize.gif", std::string("GIF89a\2\0\2\0\0\0\0,\0\0\0\0\2\0\2\0\0\1\2\0;", 27)));
    ASSERT_GT(files.size(), 60u);

    const int kLoads = 2000;
    const int kWarmUp = static_cast<int>(files.size()) * 2;
    const int palettes = LivePaletteCount();
    const int descriptors = OpenDescriptors();
    long memoryAfterWarmUp = 0;
    for (int i = 0; i < kLoads; ++i) {
        if (i == kWarmUp)
            memoryAfterWarmUp = MemoryInUseKiB();
        OpenAndShow(files[i % files.size()]);
    }
    // What the last load left is the picture on show; drop it to compare.
    form->Image1->Picture().SetGraphic(nullptr);
    const long growth = MemoryInUseKiB() - memoryAfterWarmUp;
    // Counted, not measured: 128 bytes kept by every load would show.
    const int counted = kLoads - kWarmUp;
    EXPECT_LT(growth * 1024, 128L * counted) << "KiB grown over " << counted << " loads";
    EXPECT_EQ(LivePaletteCount(), palettes);
    EXPECT_EQ(OpenDescriptors(), descriptors);
    // Every kind of outcome was exercised many times over.
    EXPECT_GT(shown, kLoads / 3);
    EXPECT_GT(refused, kLoads / 5);
    EXPECT_GT(missing, kLoads / 50);
}

// The second load is started from the queue that the first one serves; when
// everything returns, the window shows the second file.
TEST_F(Soak, LoadStartedFromTheQueueDuringAdaptationOrDecode)
{
    const std::string tallBmp = Write("tall.bmp", testpictures::Bmp24(kTall));
    const std::string tallTga = Write("tall.tga", testpictures::Tga24(kTall));
    const std::string tallJpg = Write("tall.jpg", testpictures::Jpeg(kTall, {.Quality = 80}));
    const std::string gif = Seed("gif", "im-64.gif");
    const std::string smallJpg = Seed("jpeg", "cjpeg-baseline.jpg");

    struct Row {
        const char* Name;
        std::string Outer;
        std::string Nested;
        bool DecodeOuter;  // the pass runs inside the JPEG's decode
    };
    const std::vector<Row> rows = {
        {"bitmap pass, then a Targa", tallBmp, tallTga, false}, {"Targa pass, then a bitmap", tallTga, tallBmp, false},
        {"bitmap pass, then a GIF", tallBmp, gif, false},       {"JPEG decode, then a JPEG", tallJpg, smallJpg, true},
        {"JPEG decode, then a bitmap", tallJpg, tallBmp, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        int served = 0;
        bool nestedDone = false;
        // The picture the first load replaces: the queue served while it
        // still shows serves the first file's read, not its pass.
        const TGraphic* before = form->Image1->Picture().Graphic();
        SetProcessMessagesHook([&] {
            // The second load once, at the queue's second service after the
            // read, so the first pass is already under way.
            if (form->Image1->Picture().Graphic() != before && ++served == 2 && !nestedDone) {
                EXPECT_EQ(form->CurrentFileName, row.Outer) << "the first load is not under way";
                nestedDone = true;
                EXPECT_TRUE(form->LoadImageFile(row.Nested));
            }
        });
        ASSERT_TRUE(form->LoadImageFile(row.Outer));
        if (row.DecodeOuter) {
            // Held as a paint holds it: the nested load replaces the picture.
            const auto jpeg = std::dynamic_pointer_cast<TKXRJPEGImage>(form->Image1->Picture().GraphicPtr());
            ASSERT_NE(jpeg, nullptr);
            EXPECT_EQ(jpeg->Bitmap().Height(), 700);
        }
        SetProcessMessagesHook(nullptr);
        EXPECT_TRUE(nestedDone);

        EXPECT_EQ(form->CurrentFileName, row.Nested);
        EXPECT_EQ(form->Caption().rfind(fs::path(row.Nested).filename().string() + " - ", 0), 0u) << form->Caption();
        TGraphic* shown = form->Image1->Picture().Graphic();
        ASSERT_NE(shown, nullptr);
        TGraphic* fresh = nullptr;
        const std::string ext = fs::path(row.Nested).extension();
        if (ext == ".tga")
            fresh = dynamic_cast<TKXRImage*>(shown);
        else if (ext == ".bmp")
            fresh = dynamic_cast<TBitmap*>(shown);
        else if (ext == ".gif")
            fresh = dynamic_cast<TGIF*>(shown);
        else
            fresh = dynamic_cast<TKXRJPEGImage*>(shown);
        EXPECT_NE(fresh, nullptr) << "the picture is not the second file's";
        if (ext == ".jpg") {
            EXPECT_EQ(shown->Width(), 40);
        } else if (ext != ".gif") {
            EXPECT_EQ(shown->Height(), 700);
        }
    }
}

}  // namespace
