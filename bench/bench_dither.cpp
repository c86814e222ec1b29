// The display colour pass on a 12-megapixel picture, beside a plain copy of
// the same bytes.
#include "image_rd.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr int Width = 4000, Height = 3000;

TBitmap& picture(TPixelFormat format)
{
    static std::unique_ptr<TBitmap> bitmaps[2];
    auto& slot = bitmaps[format == pf32bit];
    if (!slot) {
        image_rd::initialization();
        slot = std::make_unique<TBitmap>();
        slot->SetPixelFormat(format);
        slot->SetSize(Width, Height);
        std::mt19937 rng(1);
        for (int y = 0; y < Height; ++y) {
            uint8_t* row = slot->ScanLine(y);
            for (int i = 0; i < slot->RowStride(); ++i)
                row[i] = static_cast<uint8_t>(rng());
        }
    }
    return *slot;
}

void setPixels(benchmark::State& state)
{
    state.SetItemsProcessed(state.iterations() * Width * Height);
    state.counters["ns/pixel"] = benchmark::Counter(static_cast<double>(state.iterations()) * Width * Height,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Dither(benchmark::State& state)
{
    const TPixelFormat format = static_cast<TPixelFormat>(state.range(0));
    TBitmap& bitmap = picture(format);
    DisplayBitsPerPixel = static_cast<int32_t>(state.range(1));
    for (auto _ : state) {
        DitherBitmapForDisplay(bitmap);
        benchmark::DoNotOptimize(bitmap.ScanLine(Height - 1)[0]);
    }
    setPixels(state);
}

void BM_Memcpy(benchmark::State& state)
{
    const TPixelFormat format = static_cast<TPixelFormat>(state.range(0));
    TBitmap& bitmap = picture(format);
    const size_t bytes = static_cast<size_t>(bitmap.RowStride()) * Height;
    std::vector<uint8_t> copy(bytes);
    for (auto _ : state) {
        std::memcpy(copy.data(), bitmap.ScanLine(0), bytes);
        benchmark::ClobberMemory();
    }
    setPixels(state);
}

} // namespace

BENCHMARK(BM_Dither)->ArgNames({"format", "display"})->Args({pf24bit, 15})->Args({pf24bit, 16})
    ->Args({pf32bit, 15})->Args({pf32bit, 16})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy)->ArgNames({"format"})->Arg(pf24bit)->Arg(pf32bit)->Unit(benchmark::kMillisecond);
