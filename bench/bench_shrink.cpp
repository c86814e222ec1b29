// Shrinking 6000 x 4000 bitmaps to 1024 x 683: our area filter straight from
// the bitmap's rows beside QImage::scaled with smooth transformation, alone
// and as a stretched draw into a window-sized device, after checking that the
// two pictures agree. Then the colour pass at 16 bits over a wide picture
// shown shrunk, timing the longest wait between two servings of the queue.
#include "harness.h"
#include "image_rd.h"
#include "platform.h"
#include "shrink.h"

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>

namespace {

constexpr int kWidth = 6000, kHeight = 4000, kTargetWidth = 1024, kTargetHeight = 683;

// Smooth colour waves with fine detail on top, the same on every run; the
// 8-bit picture holds the same through a palette of 256 greys and colours.
TBitmap& picture(TPixelFormat format)
{
    static std::unique_ptr<TBitmap> bitmaps[2];
    std::unique_ptr<TBitmap>& bitmap = bitmaps[format == pf8bit];
    if (!bitmap) {
        bitmap = std::make_unique<TBitmap>();
        bitmap->SetPixelFormat(format);
        bitmap->SetSize(kWidth, kHeight);
        if (format == pf8bit) {
            TLogPalette palette;
            palette.palVersion = 0x300;
            palette.palNumEntries = 256;
            for (int i = 0; i < 256; ++i)
                palette.palPalEntry[i] = {static_cast<uint8_t>(i), static_cast<uint8_t>((i * 7) & 255),
                                          static_cast<uint8_t>(255 - i), 0};
            bitmap->SetPalette(CreatePalette(palette));
        }
        for (int y = 0; y < kHeight; ++y) {
            uint8_t* row = bitmap->ScanLine(y);
            for (int x = 0; x < kWidth; ++x) {
                const int noise = static_cast<int>(bench::Mix(x, y) >> 28) - 8;
                const int wave = std::clamp(128 + int(100 * std::sin(x * 0.003)) + noise, 0, 255);
                if (format == pf8bit) {
                    row[x] = static_cast<uint8_t>(wave ^ ((x / 7) & 1));
                    continue;
                }
                row[3 * x] = static_cast<uint8_t>(wave);
                row[3 * x + 1] = static_cast<uint8_t>(std::clamp(128 + int(100 * std::cos(y * 0.004)) + noise, 0, 255));
                row[3 * x + 2] = static_cast<uint8_t>(((x / 7) ^ (y / 5)) & 255);
            }
        }
    }
    return *bitmap;
}

// The picture stretch-drawn into a window-sized device, as the viewer paints
// it; Changed makes the bitmap shrink again as after a new load.
QImage drawn(TPixelFormat format)
{
    TBitmap& bitmap = picture(format);
    bitmap.Changed(&bitmap);
    QImage device(kTargetWidth, kTargetHeight, QImage::Format_RGB32);
    QPainter painter(&device);
    TCanvas canvas(painter);
    canvas.StretchDraw(Rect(0, 0, kTargetWidth, kTargetHeight), bitmap);
    return device;
}

// What the viewer did before: Qt's smooth scaling of the whole bitmap, then
// the scaled picture drawn. An indexed picture is widened to 32 bits first:
// Qt scales Indexed8 into a 216-colour cube.
QImage drawnByQt(TPixelFormat format)
{
    QImage source = picture(format).ToQImage();
    if (source.format() == QImage::Format_Indexed8)
        source = source.convertToFormat(QImage::Format_RGB32);
    const QImage scaled = source.scaled(kTargetWidth, kTargetHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QImage device(kTargetWidth, kTargetHeight, QImage::Format_RGB32);
    QPainter painter(&device);
    painter.drawImage(0, 0, scaled);
    return device;
}

QImage shrunk()
{
    const TBitmap& bitmap = picture(pf24bit);
    TShrinkSource source;
    source.Pixels = bitmap.ScanLine(0);
    source.Width = kWidth;
    source.Height = kHeight;
    source.Stride = bitmap.RowStride();
    source.Format = pf24bit;
    source.WrittenTop = 0;
    source.WrittenBottom = kHeight;
    QImage out(kTargetWidth, kTargetHeight, QImage::Format_RGB32);
    ShrinkRows(
        source,
        {reinterpret_cast<uint32_t*>(out.bits()), out.width(), out.height(), static_cast<size_t>(out.bytesPerLine())},
        0, out.height());
    return out;
}

// Both filters average areas and differ only in rounding: at most 2 in any
// channel, under 0.75 on average.
std::string agree(const QImage& ours, const QImage& theirs)
{
    const QImage a = ours.convertToFormat(QImage::Format_RGB32), b = theirs.convertToFormat(QImage::Format_RGB32);
    if (a.size() != b.size())
        return "the two pictures differ in size";
    double total = 0;
    int most = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            for (int d : {qRed(p) - qRed(q), qGreen(p) - qGreen(q), qBlue(p) - qBlue(q)}) {
                total += std::abs(d);
                most = std::max(most, std::abs(d));
            }
        }
    const double mean = total / (3.0 * a.width() * a.height());
    if (mean > 0.75 || most > 2)
        return "differs from QImage::scaled: mean " + std::to_string(mean) + ", largest " + std::to_string(most);
    return {};
}

const bool registered = [] {
    bench::Check("shrink 24-bit 6000x4000 to 1024x683, QImage::scaled +-2",
                 [] { return agree(shrunk(), drawnByQt(pf24bit)); });
    for (const TPixelFormat format : {pf24bit, pf8bit}) {
        const std::string bits = format == pf8bit ? "8" : "24";
        bench::Check("stretched draw " + bits + "-bit 6000x4000, QImage::scaled +-2",
                     [format] { return agree(drawn(format), drawnByQt(format)); });
    }

    bench::Case("Shrink 24-bit 6000x4000 to 1024x683", "ours", [] { benchmark::DoNotOptimize(shrunk().constBits()); });
    bench::Case("Shrink 24-bit 6000x4000 to 1024x683", "QImage::scaled smooth", [] {
        const QImage out = picture(pf24bit).ToQImage().scaled(kTargetWidth, kTargetHeight, Qt::IgnoreAspectRatio,
                                                              Qt::SmoothTransformation);
        benchmark::DoNotOptimize(out.constBits());
    });
    for (const TPixelFormat format : {pf24bit, pf8bit}) {
        const std::string name = std::string("Stretched draw ") + (format == pf8bit ? "8" : "24") + "-bit 6000x4000";
        bench::Case(name, "ours", [format] { benchmark::DoNotOptimize(drawn(format).constBits()); });
        bench::Case(name, "QImage::scaled + draw",
                    [format] { benchmark::DoNotOptimize(drawnByQt(format).constBits()); });
    }
    return true;
}();

// The colour pass at 16 bits on a 16384-wide picture shown shrunk, each band
// also redone in the scaled copy: the longest time between two servings of
// the message queue must stay under 100 ms.
void BM_PassQueueGap16384Wide(benchmark::State& state)
{
    constexpr int wide = 16384, high = 3000;
    static std::unique_ptr<TBitmap> bitmap;
    if (!bitmap) {
        bitmap = std::make_unique<TBitmap>();
        bitmap->SetPixelFormat(pf24bit);
        bitmap->SetSize(wide, high);
        for (int y = 0; y < high; ++y)
            std::memset(bitmap->ScanLine(y), (y * 7) & 255, bitmap->RowStride());
    }
    SetScreenBitsPerPixelOverride(16);
    image_rd::initialization();
    QImage window(1024, 188, QImage::Format_RGB32);
    double longest = 0;
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        {
            QPainter painter(&window);
            TCanvas canvas(painter);
            canvas.StretchDraw(Rect(0, 0, window.width(), window.height()), *bitmap);
        }
        Clock::time_point last = Clock::now();
        const auto previous = SetProcessMessagesHook([&] {
            const Clock::time_point now = Clock::now();
            longest = std::max(longest, std::chrono::duration<double, std::milli>(now - last).count());
            last = now;
        });
        DitherBitmapForDisplay(*bitmap);
        SetProcessMessagesHook(previous);
    }
    image_rd::finalization();
    SetScreenBitsPerPixelOverride(-1);
    state.counters["longest_gap_ms"] = longest;
    if (longest >= 100)
        state.SkipWithError("the queue waited 100 ms or more");
}
BENCHMARK(BM_PassQueueGap16384Wide)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
