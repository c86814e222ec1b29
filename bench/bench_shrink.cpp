// Shrinking a 6000 x 4000 24-bit bitmap to 1024 x 683: our area filter from
// the bitmap's rows beside QImage::scaled with smooth transformation, after
// checking that the two pictures agree.
#include "graphics.h"
#include "image_rd.h"
#include "platform.h"
#include "shrink.h"

#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr int Width = 6000, Height = 4000, TargetWidth = 1024, TargetHeight = 683;

// Smooth colour waves with fine detail on top, the same on every run.
TBitmap& picture()
{
    static std::unique_ptr<TBitmap> bitmap;
    if (!bitmap) {
        bitmap = std::make_unique<TBitmap>();
        bitmap->SetPixelFormat(pf24bit);
        bitmap->SetSize(Width, Height);
        uint32_t state = 12345;
        for (int y = 0; y < Height; ++y) {
            uint8_t* row = bitmap->ScanLine(y);
            for (int x = 0; x < Width; ++x) {
                state = state * 1664525u + 1013904223u;
                const int noise = static_cast<int>(state >> 28) - 8;
                row[3 * x] = static_cast<uint8_t>(std::clamp(128 + int(100 * std::sin(x * 0.003)) + noise, 0, 255));
                row[3 * x + 1] = static_cast<uint8_t>(std::clamp(128 + int(100 * std::cos(y * 0.004)) + noise, 0, 255));
                row[3 * x + 2] = static_cast<uint8_t>(((x / 7) ^ (y / 5)) & 255);
            }
        }
    }
    return *bitmap;
}

TShrinkSource sourceOf(const TBitmap& bitmap)
{
    TShrinkSource s;
    s.Pixels = bitmap.ScanLine(0);
    s.Width = Width;
    s.Height = Height;
    s.Stride = bitmap.RowStride();
    s.Format = pf24bit;
    s.WrittenTop = 0;
    s.WrittenBottom = Height;
    return s;
}

void ours(QImage& out)
{
    ShrinkRows(sourceOf(picture()),
        { reinterpret_cast<uint32_t*>(out.bits()), out.width(), out.height(), static_cast<size_t>(out.bytesPerLine()) },
        0, out.height());
}

QImage peer()
{
    return picture().ToQImage().scaled(TargetWidth, TargetHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// Both filters average areas; they differ only in rounding.
bool compare()
{
    QImage mine(TargetWidth, TargetHeight, QImage::Format_RGB32);
    ours(mine);
    const QImage theirs = peer().convertToFormat(QImage::Format_RGB32);
    double total = 0;
    int most = 0;
    for (int y = 0; y < TargetHeight; ++y)
        for (int x = 0; x < TargetWidth; ++x) {
            const QRgb a = mine.pixel(x, y), b = theirs.pixel(x, y);
            for (int d : { qRed(a) - qRed(b), qGreen(a) - qGreen(b), qBlue(a) - qBlue(b) }) {
                total += std::abs(d);
                most = std::max(most, std::abs(d));
            }
        }
    const double mean = total / (3.0 * TargetWidth * TargetHeight);
    if (std::getenv("BENCH_SHRINK_VERBOSE"))
        std::fprintf(stderr, "shrink against QImage::scaled: mean %.3f, largest %d\n", mean, most);
    if (mean > 0.75 || most > 2) {
        std::fprintf(stderr, "shrink differs from QImage::scaled: mean %.3f, largest %d\n", mean, most);
        return false;
    }
    return true;
}

bool agree()
{
    static const bool same = compare();
    return same;
}

void BM_Shrink6000x4000To1024x683(benchmark::State& state)
{
    if (!agree()) {
        state.SkipWithError("our shrink and QImage::scaled disagree");
        return;
    }
    QImage out(TargetWidth, TargetHeight, QImage::Format_RGB32);
    for (auto _ : state) {
        ours(out);
        benchmark::DoNotOptimize(out.constBits());
    }
}
BENCHMARK(BM_Shrink6000x4000To1024x683)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

void BM_QImageScaledSmooth6000x4000To1024x683(benchmark::State& state)
{
    if (!agree()) {
        state.SkipWithError("our shrink and QImage::scaled disagree");
        return;
    }
    for (auto _ : state) {
        QImage out = peer();
        benchmark::DoNotOptimize(out.constBits());
    }
}
BENCHMARK(BM_QImageScaledSmooth6000x4000To1024x683)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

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
BENCHMARK(BM_PassQueueGap16384Wide)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace
