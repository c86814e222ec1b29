// The system's JPEG class: its registration over the framework's, and the
// display colour adaptation of its decoded bitmap.
#include "image_rd.h"
#include "platform.h"
#include "test_paths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <typeindex>

namespace {

std::string Path(const std::string& name) { return testpaths::ScratchDir() + "/" + name; }

// Waves whose channel values are rarely multiples of 4 or 8, so a 16-bit
// display's adaptation has something to change.
std::string WavesPpm(int width, int height)
{
    // The header ends in exactly one newline after the maximum value 255. The bytes that follow
    // are raw samples, three per pixel with the top row first.
    std::string ppm = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            ppm.push_back(static_cast<char>(128 + 100 * std::sin(x * 0.05 + y * 0.02)));
            ppm.push_back(static_cast<char>(128 + 90 * std::cos(y * 0.04)));
            // The third channel is a diagonal ramp that wraps at 256. At the last pixel of a 203 x
            // 150 image the sum is 202 + 149 = 351, which is stored as 95.
            ppm.push_back(static_cast<char>((x + y) % 256));
        }
    return ppm;
}

// Gives a bitmap with pixels of its own, so adapting the source in place later leaves the copy as
// it was. Format and size are set before any row is written, and each row is copied at the
// source's full stride, so both bitmaps must lay out their rows alike.
std::shared_ptr<TBitmap> Copy(TBitmap& source)
{
    auto copy = std::make_shared<TBitmap>();
    copy->SetPixelFormat(source.PixelFormat());
    copy->SetSize(source.Width(), source.Height());
    for (int y = 0; y < source.Height(); ++y)
        std::memcpy(copy->ScanLine(y), source.ScanLine(y), static_cast<size_t>(source.RowStride()));
    return copy;
}

// Compares width * 3 bytes of each row and so ignores padding at the row's end. It expects three
// bytes per pixel.
bool SamePixels(TBitmap& a, TBitmap& b)
{
    if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat())
        return false;
    for (int y = 0; y < a.Height(); ++y)
        if (std::memcmp(a.ScanLine(y), b.ScanLine(y), static_cast<size_t>(a.Width()) * 3) != 0)
            return false;
    return true;
}

class KXRJPEGTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // A row of 203 pixels takes 609 bytes, which is not a multiple of four.
        testpaths::WriteFile(Path("waves.ppm"), WavesPpm(203, 150));
        ASSERT_EQ(testpaths::Run("/usr/bin/cjpeg -outfile " + Path("waves.jpg") + " " + Path("waves.ppm")), 0);
    }
    void SetUp() override
    {
        // The program's unit order: the framework's jpeg unit, then image_rd.
        jpeg::initialization();
        image_rd::initialization();
        // The tests overwrite this global, so TearDown puts it back for whatever runs next in the
        // same process.
        savedBits = DisplayBitsPerPixel;
    }
    void TearDown() override
    {
        DisplayBitsPerPixel = savedBits;
        // Withdrawn in the reverse order of SetUp.
        image_rd::finalization();
        jpeg::finalization();
    }
    int32_t savedBits = 0;
};

TEST_F(KXRJPEGTest, LaterRegistrationWinsAndWithdrawalRestoresTheFrameworkClass)
{
    // The spellings differ in case and in the leading dot, and each must find the same entry.
    for (const char* ext : {"jpg", "JPEG", "jpeg", ".JPG"}) {
        const TFileFormat* format = TPicture::FindFileFormat(ext);
        ASSERT_NE(format, nullptr) << ext;
        EXPECT_EQ(format->Class.Type, std::type_index(typeid(TKXRJPEGImage))) << ext;
        EXPECT_EQ(format->Description, "JPEG Image File");
    }
    TPicture picture;
    picture.LoadFromFile(Path("waves.jpg"));
    EXPECT_NE(dynamic_cast<TKXRJPEGImage*>(picture.Graphic()), nullptr);

    image_rd::finalization();
    for (const char* ext : {"jpg", "JPEG"}) {
        const TFileFormat* format = TPicture::FindFileFormat(ext);
        ASSERT_NE(format, nullptr) << ext;
        EXPECT_EQ(format->Class.Type, std::type_index(typeid(TJPEGImage))) << ext;
    }
    // Registers the class again so that TearDown's finalization has a registration to withdraw.
    image_rd::initialization();
}

TEST_F(KXRJPEGTest, DitherForDisplayAdaptsTheDecodedBitmapInPlace)
{
    for (const int bits : {16, 15, 24}) {
        SCOPED_TRACE(bits);
        DisplayBitsPerPixel = bits;
        TKXRJPEGImage image;
        image.LoadFromFile(Path("waves.jpg"));
        // Holding the pointer lets the later comparison show that the adaptation kept the same
        // bitmap object.
        const std::shared_ptr<TBitmap> decoded = image.BitmapPtr();
        const std::shared_ptr<TBitmap> original = Copy(*decoded);
        const std::shared_ptr<TBitmap> expected = Copy(*decoded);
        DitherBitmapForDisplay(*expected);
        int changes = 0;
        // Attached after loading, so only a notification from DitherForDisplay itself would be
        // counted.
        image.OnChange = [&](TObject*) { ++changes; };
        image.DitherForDisplay();
        EXPECT_EQ(image.BitmapPtr(), decoded);
        EXPECT_TRUE(SamePixels(*decoded, *expected));
        // At 15 and 16 bits the pixels must really differ from the decoded ones, or the comparison
        // above could pass with nothing done. At 24 bits they must stay the same.
        EXPECT_EQ(SamePixels(*decoded, *original), bits == 24);
        EXPECT_EQ(changes, 0);
    }
}

TEST_F(KXRJPEGTest, DitherFromTheEndOfDecodeUsesTheBitmapBeingDecoded)
{
    DisplayBitsPerPixel = 16;
    TKXRJPEGImage reference;
    reference.LoadFromFile(Path("waves.jpg"));
    const std::shared_ptr<TBitmap> expected = Copy(reference.Bitmap());
    DitherBitmapForDisplay(*expected);

    TPicture picture;
    picture.LoadFromFile(Path("waves.jpg"));
    int starts = 0, ends = 0;
    // As the main window's handler: at psEnding adapt the picture's JPEG graphic.
    picture.OnProgress = [&](TObject*, TProgressStage stage, uint8_t, bool, const TRect&, const std::string&) {
        starts += stage == psStarting;
        if (stage != psEnding)
            return;
        ++ends;
        if (auto* jpeg = dynamic_cast<TKXRJPEGImage*>(picture.Graphic()))
            jpeg->DitherForDisplay();
    };
    auto* jpeg = dynamic_cast<TKXRJPEGImage*>(picture.Graphic());
    ASSERT_NE(jpeg, nullptr);
    // The handler was attached after LoadFromFile, so the single start and end counted below come
    // from a decode that this call sets off. DitherForDisplay runs inside it, at psEnding. If it
    // began another decode, the start count would pass 1, and a second adaptation or a lost one
    // could show in the pixels.
    TBitmap& bitmap = jpeg->Bitmap();
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(ends, 1);
    EXPECT_TRUE(SamePixels(bitmap, *expected));
}

}  // namespace
