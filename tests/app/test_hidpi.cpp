// A stretched picture on a high-density screen is shrunk from the source to
// device pixels, so 1-pixel detail survives. ctest runs this at the toolkit's
// scale factors 1, 1.5 and 2 (QT_SCALE_FACTOR).
#include "app_fixture.h"
#include "image_control.h"

#include <QImage>
#include <QPixmap>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kWidth = 1800, kHeight = 1200;

// Black and white columns one pixel wide.
std::shared_ptr<TBitmap> stripes()
{
    auto bitmap = std::make_shared<TBitmap>();
    bitmap->SetPixelFormat(pf24bit);
    bitmap->SetSize(kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y) {
        uint8_t* row = bitmap->ScanLine(y);
        for (int x = 0; x < kWidth; ++x)
            std::memset(row + 3 * x, x % 2 ? 255 : 0, 3);
    }
    return bitmap;
}

// The stripes averaged over the area each of `width` columns covers: the
// picture a shrink to that width must give (every row is the same).
std::vector<double> averagedRow(int width)
{
    std::vector<double> row(static_cast<size_t>(width));
    const double f = double(kWidth) / width;
    for (int x = 0; x < width; ++x) {
        const double x0 = x * f, x1 = (x + 1) * f;
        double sum = 0;
        for (int s = int(std::floor(x0)); s < int(std::ceil(x1)) && s < kWidth; ++s)
            sum += (std::min(x1, s + 1.0) - std::max(x0, double(s))) * (s % 2 ? 255 : 0);
        row[static_cast<size_t>(x)] = sum / f;
    }
    return row;
}

// How much neighbouring pixels of a row differ, 0 (flat) to 1 (every pixel
// flips between black and white).
double contrast(const std::vector<double>& row)
{
    double sum = 0;
    for (size_t x = 1; x < row.size(); ++x)
        sum += std::abs(row[x] - row[x - 1]);
    return sum / (255.0 * static_cast<double>(row.size() - 1));
}

double scaleFactor()
{
    const char* factor = std::getenv("QT_SCALE_FACTOR");
    return factor && *factor ? std::atof(factor) : 1.0;
}

TEST(HighDensity, StripesShrunkAtDevicePixels)
{
    testapp::EnsureApplication();
    TImage image(nullptr);
    image.Picture().SetGraphic(stripes());
    image.SetStretch(true);
    ASSERT_DOUBLE_EQ(image.devicePixelRatioF(), scaleFactor()) << "the platform did not take the scale factor";
    const double ratio = image.devicePixelRatioF();

    // The window's size for this picture on a 1024 x 740 screen, and smaller.
    for (const QSize logical : {QSize(1024, 683), QSize(900, 600), QSize(700, 467), QSize(500, 333)}) {
        SCOPED_TRACE(testing::Message() << logical.width() << "x" << logical.height() << " at " << ratio);
        image.resize(logical);
        const QImage shown = image.grab().toImage().convertToFormat(QImage::Format_RGB32);
        const int deviceWidth = shown.width();
        ASSERT_EQ(deviceWidth, qRound(logical.width() * ratio));
        std::vector<double> row(static_cast<size_t>(deviceWidth));
        const int middle = shown.height() / 2;
        for (int x = 0; x < deviceWidth; ++x)
            row[static_cast<size_t>(x)] = qGreen(shown.pixel(x, middle));

        if (deviceWidth >= kWidth) {
            // As many device pixels as the picture has or more: every stripe is
            // still pure black or white.
            for (int x = 0; x < deviceWidth; ++x)
                ASSERT_TRUE(row[static_cast<size_t>(x)] == 0 || row[static_cast<size_t>(x)] == 255) << x;
            EXPECT_GT(contrast(row), 0.4);
        } else {
            // A copy made at logical size and enlarged would repeat pixels
            // instead.
            const std::vector<double> expected = averagedRow(deviceWidth);
            for (int x = 0; x < deviceWidth; ++x)
                ASSERT_NEAR(row[static_cast<size_t>(x)], expected[static_cast<size_t>(x)], 1.0) << x;
        }
    }
}

}  // namespace
