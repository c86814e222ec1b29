// Drawing a bitmap: what reaches the surface for each way it is drawn.
#include "bmp_writer.h"
#include "graphics.h"
#include "pictures.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <vector>

using namespace bmpwriter;

namespace {

constexpr int kW = 13;  // odd, and no multiple of the scales below
constexpr int kH = 5;

using testpictures::Mix;

std::unique_ptr<TBitmap> Load(const std::string& bytes)
{
    auto bmp = std::make_unique<TBitmap>();
    TMemoryStream stream(bytes.data(), bytes.size());
    bmp->LoadFromStream(stream);
    return bmp;
}

}  // namespace

// A 32-bit bitmap's fourth byte is not alpha: every way of drawing one onto
// a surface with an alpha channel (a Wayland window's) gives opaque pixels of
// the picture's own colours, whatever the byte holds.
TEST(BitmapDraw, ThirtyTwoBitPicturesAreDrawnOpaque)
{
    const std::vector<uint32_t> masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
    struct File {
        const char* Name;
        Header Kind;
        uint32_t Compression;
        std::vector<uint32_t> Masks;
        bool FourthByteZero;
    };
    const std::vector<File> files = {
        {"no masks, fourth byte 0", Header::Info40, kRgb, {}, true},
        {"no masks, fourth byte mixed", Header::Info40, kRgb, {}, false},
        {"V4 alpha field 0", Header::V4_108, kBitFields, masks, true},
        {"V5 alpha field mixed", Header::V5_124, kBitFields, masks, false},
        {"alpha bit fields after an info header, alpha 0", Header::Info40, kAlphaBitFields, masks, true},
    };
    struct Way {
        const char* Name;
        QSize Canvas;  // logical pixels
        qreal Ratio;
        TRect Rect;
        TRect Clip;
        bool OwnColours;  // a shrunk copy averages them
    };
    const std::vector<Way> ways = {
        {"at its own size", {kW, kH}, 1, {0, 0, kW, kH}, {}, true},
        {"a part of it", {kW, kH}, 1, {0, 0, kW, kH}, {3, 1, 9, 4}, true},
        {"enlarged", {2 * kW, 2 * kH}, 1, {0, 0, 2 * kW, 2 * kH}, {}, true},
        {"shrunk", {kW, kH}, 1, {0, 0, 6, 2}, {}, false},
        {"as many device pixels as its own on a denser screen", {10, 4}, 1.3, {0, 0, 10, 4}, {}, true},
    };
    for (const File& f : files) {
        BmpFields fields;
        fields.Kind = f.Kind;
        fields.Width = kW;
        fields.Height = -kH;  // top-down: the stored row is the picture's row
        fields.Bits = 32;
        fields.Compression = f.Compression;
        std::copy(f.Masks.begin(), f.Masks.end(), fields.Masks);
        std::set<QRgb> colours;
        fields.Pixels = StoredRows(kW, kH, 32, [&](int x, int y) {
            const uint32_t value = f.FourthByteZero ? Mix(x, y) & 0xFFFFFF : Mix(x, y);
            colours.insert(0xFF000000u | (value & 0xFFFFFF));
            return value;
        });
        const auto bmp = Load(BmpFile(fields));
        ASSERT_EQ(bmp->PixelFormat(), pf32bit) << f.Name;
        for (const Way& way : ways) {
            QImage surface(way.Canvas * way.Ratio, QImage::Format_ARGB32_Premultiplied);
            surface.setDevicePixelRatio(way.Ratio);
            surface.fill(Qt::transparent);
            {
                QPainter painter(&surface);
                TCanvas canvas(painter);
                canvas.ClipRect = way.Clip;
                bmp->Draw(canvas, way.Rect);
            }
            const TRect shown = way.Clip.IsEmpty() ? way.Rect : way.Clip;
            const bool exact = way.Ratio == 1 && way.Rect.Width() == kW && way.Rect.Height() == kH;
            for (int y = 0; y < surface.height(); ++y)
                for (int x = 0; x < surface.width(); ++x) {
                    const QRgb got = surface.pixel(x, y);
                    const int lx = static_cast<int>(x / way.Ratio), ly = static_cast<int>(y / way.Ratio);
                    if (lx < shown.Left || lx >= shown.Right || ly < shown.Top || ly >= shown.Bottom) {
                        ASSERT_EQ(got, 0u) << f.Name << ", " << way.Name << ": drawn outside at " << x << "," << y;
                        continue;
                    }
                    ASSERT_EQ(qAlpha(got), 255) << f.Name << ", " << way.Name << ": at " << x << "," << y;
                    if (exact) {
                        ASSERT_EQ(got, 0xFF000000u | (Mix(lx, ly) & 0xFFFFFF))
                            << f.Name << ", " << way.Name << ": at " << x << "," << y;
                    } else if (way.OwnColours) {
                        ASSERT_TRUE(colours.count(got)) << f.Name << ", " << way.Name << ": at " << x << "," << y;
                    }
                }
        }
    }
}

// Where the surface shown drops the fourth byte (an X11 window without
// alpha, painted by the toolkit in a format with one), the rows seen are drawn
// as they are, not through a copy that sets the byte: the drawn words keep
// the file's own fourth byte.
TEST(BitmapDraw, ASurfaceThatDropsTheFourthByteGetsTheRowsAsTheyAre)
{
    BmpFields fields;
    fields.Width = kW;
    fields.Height = -kH;
    fields.Bits = 32;
    fields.Pixels = StoredRows(kW, kH, 32, [](int x, int y) { return Mix(x, y) & 0xFFFFFF; });
    const auto bmp = Load(BmpFile(fields));
    for (const TRect clip : {TRect {}, TRect {3, 1, 9, 4}}) {
        QImage surface(kW, kH, QImage::Format_ARGB32_Premultiplied);
        surface.fill(Qt::transparent);
        {
            QPainter painter(&surface);
            TCanvas canvas(painter);
            canvas.ClipRect = clip;
            canvas.SurfaceKeepsAlpha = false;
            bmp->Draw(canvas, {0, 0, kW, kH});
        }
        const TRect shown = clip.IsEmpty() ? TRect {0, 0, kW, kH} : clip;
        for (int y = shown.Top; y < shown.Bottom; ++y)
            for (int x = shown.Left; x < shown.Right; ++x)
                ASSERT_EQ(reinterpret_cast<const uint32_t*>(surface.constScanLine(y))[x], Mix(x, y) & 0xFFFFFF)
                    << "at " << x << "," << y;
    }
}
