// Window fitting: the worked examples and the boundaries of the ratio.
#include "img_form_fit.h"

#include "classes.h"
#include "image_rd.h"
#include "jpeg_writer.h"
#include "picture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include <span>
#include <string>

struct BitmapFitCase {
    int w, h;
    float r;
    bool stretch;
    int cw, ch;
};

void ExpectFitsOnA1024x740Screen(std::span<const BitmapFitCase> cases)
{
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        const TFit fit = FitBitmap(c.w, c.h, 1024, 740);
        EXPECT_FLOAT_EQ(fit.R, c.r);
        EXPECT_EQ(fit.Stretch, c.stretch);
        EXPECT_EQ(fit.ClientWidth, c.cw);
        EXPECT_EQ(fit.ClientHeight, c.ch);
    }
}

TEST(FitBitmap, WorkedExamplesOnA1024x740Screen)
{
    const BitmapFitCase cases[] = {
        {800, 600, 1.0f, false, 800, 600},
        {1024, 500, 1.0f, true, 1024, 500},  // exactly the screen's width: stretched, same size
        {2048, 1000, 2.0f, true, 1024, 500},
        {3200, 2400, 3.2432432f, true, 987, 740},
        {1024, 740, 1.0f, true, 1024, 740},
        {1, 1, 1.0f, false, 1, 1},
    };
    ExpectFitsOnA1024x740Screen(cases);
}

TEST(FitBitmap, RatioIsRoundedToSinglePrecisionOnlyAtTheEnd)
{
    // 2400 / 740 in double, then one rounding to float.
    EXPECT_EQ(ReductionRatio(3200, 2400, 1024, 740), static_cast<float>(2400.0 / 740.0));
    EXPECT_EQ(ReductionRatio(10, 10, 0, 0), 0.0f);
}

TEST(FitBitmap, ExactHalvesGoToTheEvenNeighbour)
{
    // 2050 / 2 = 1025 exactly; 1025 / 2.0 = 512.5 goes to 512; 1027 / 2.0 = 513.5 goes to 514.
    EXPECT_EQ(ScaledClientSize(1025, 2.0f), 512);
    EXPECT_EQ(ScaledClientSize(1027, 2.0f), 514);
    const TFit fit = FitBitmap(2048, 1025, 1024, 740);
    EXPECT_FLOAT_EQ(fit.R, 2.0f);
    EXPECT_EQ(fit.ClientWidth, 1024);
    EXPECT_EQ(fit.ClientHeight, 512);
}

TEST(JPEGScale, LargestDivisorNotAboveTheWholePartOfR)
{
    const std::pair<float, TJPEGScale> cases[] = {
        {1.0f, jsFullSize}, {1.99f, jsFullSize}, {2.0f, jsHalf},    {2.5f, jsHalf},
        {3.99f, jsHalf},    {4.0f, jsQuarter},   {7.9f, jsQuarter}, {8.0f, jsEighth},
        {9.0f, jsEighth},   {20.0f, jsEighth},   {1e30f, jsEighth},
    };
    for (const auto& [r, scale] : cases)
        EXPECT_EQ(ScaleForRatio(r), scale) << r;
}

TEST(JPEGScale, ShrinkLeftAfterTheScale)
{
    // r of 2.5 decodes at half and shrinks by 1.25; 9 at an eighth by 1.125; 20 by 2.5.
    const std::pair<float, float> cases[] = {{2.5f, 1.25f}, {9.0f, 1.125f}, {20.0f, 2.5f}, {4.1513514f, 1.0378379f}};
    for (const auto& [r, left] : cases)
        EXPECT_FLOAT_EQ(r * ScaleFactor(ScaleForRatio(r)), left) << r;
}

TEST(FitBitmap, AThinPictureKeepsAtLeastOnePixel)
{
    // Widths or heights that round to 0 after the shrink; 0 itself stays 0
    // (nothing to round), the window's minimum size covers that.
    const BitmapFitCase cases[] = {
        {32, 16711700, 22583.379f, true, 1, 740},
        {127, 8388544, 11335.87f, true, 1, 740},
        {16711700, 32, 16320.02f, true, 1024, 1},
        {2, 3000, 4.0540543f, true, 1, 740},  // 0.49 rounds to 0
        {0, 10, 1.0f, false, 0, 10},
    };
    ExpectFitsOnA1024x740Screen(cases);
}

// A JPEG fitted again to a smaller screen (its window's frame measured larger
// than guessed) keeps the scale it was decoded at and shrinks the rest.
TEST(RefitPicture, KeepsTheJPEGScaleAndFitsTheSmallerScreen)
{
    const std::string bytes = jpegwriter::Compress(
        1600, 1420, 3, JCS_RGB, [](jpeg_compress_struct&) {},
        [](int, uint8_t* row) { std::fill(row, row + 1600 * 3, uint8_t {128}); });
    TMemoryStream stream(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    auto jpeg = std::make_shared<TKXRJPEGImage>();
    jpeg->LoadFromStream(stream);
    TPicture picture;
    picture.SetGraphic(jpeg);

    // 1420 / 693: half scale, the rest shrunk to 693 rows.
    const TFit first = FitPicture(picture, 1024, 693);
    ASSERT_EQ(jpeg->Scale(), jsHalf);
    EXPECT_EQ(first.ClientHeight, 693);
    // 1420 / 684 is still within half scale; 1420 / 350 would ask a quarter.
    const std::pair<int, int> cases[] = {{684, 684}, {350, 350}};
    for (const auto& [sh, rows] : cases) {
        const TFit again = RefitPicture(picture, 1024, sh);
        EXPECT_EQ(jpeg->Scale(), jsHalf) << sh;
        EXPECT_TRUE(again.Stretch) << sh;
        EXPECT_EQ(again.ClientHeight, rows) << sh;
        EXPECT_EQ(again.ClientWidth, ScaledClientSize(1600, ReductionRatio(1600, 1420, 1024, sh))) << sh;
    }
}
