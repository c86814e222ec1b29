// Loading a 12-megapixel Targa file from memory: our reader beside stb_image.
#include "image_rd.h"

#include <benchmark/benchmark.h>
#include <stb/stb_image.h>

#include <random>
#include <string>

namespace {

constexpr int Width = 4000, Height = 3000;

void put16(std::string& s, int v)
{
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8);
}

// A bottom-up file of random pixels, the common layout.
const std::string& file(int pixelSize)
{
    static std::string files[2];
    std::string& f = files[pixelSize == 24];
    if (f.empty()) {
        f.append({0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0});
        put16(f, Width);
        put16(f, Height);
        f += static_cast<char>(pixelSize);
        f += '\0';
        std::mt19937 rng(3);
        const size_t bytes = static_cast<size_t>(Width) * Height * (pixelSize / 8);
        for (size_t i = 0; i < bytes; ++i)
            f += static_cast<char>(rng());
    }
    return f;
}

void setPixels(benchmark::State& state)
{
    state.counters["ns/pixel"] = benchmark::Counter(static_cast<double>(state.iterations()) * Width * Height,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_TKXRImage(benchmark::State& state)
{
    image_rd::initialization();
    DisplayBitsPerPixel = 24;
    const std::string& bytes = file(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        TKXRImage image;
        TMemoryStream stream(bytes.data(), bytes.size());
        image.LoadFromStream(stream);
        benchmark::DoNotOptimize(image.Bitmap()->ScanLine(0)[0]);
    }
    setPixels(state);
}

void BM_stbi(benchmark::State& state)
{
    const std::string& bytes = file(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        int w, h, comp;
        stbi_uc* data = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()),
                                              static_cast<int>(bytes.size()), &w, &h, &comp, 0);
        benchmark::DoNotOptimize(data[0]);
        stbi_image_free(data);
    }
    setPixels(state);
}

// The floor under every load: a fresh 32-bit bitmap whose pages the
// conversion must fault in, without any conversion.
void BM_FreshBitmapOnly(benchmark::State& state)
{
    for (auto _ : state) {
        TBitmap bitmap;
        bitmap.SetPixelFormat(pf32bit);
        bitmap.SetSize(Width, Height);
        for (int y = 0; y < Height; ++y)
            for (int i = 0; i < bitmap.RowStride(); i += 4096)
                bitmap.ScanLine(y)[i] = 1;
        benchmark::DoNotOptimize(bitmap.ScanLine(0)[0]);
    }
    setPixels(state);
}

} // namespace

BENCHMARK(BM_FreshBitmapOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TKXRImage)->ArgName("bits")->Arg(24)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_stbi)->ArgName("bits")->Arg(24)->Arg(16)->Unit(benchmark::kMillisecond);
