// TGIF beside giflib (DGifSlurp) and stb_image on the same 2000 x 1500 files
// written by ImageMagick: a dithered photo-like picture of 256 colours, the
// same stored interlaced, and a flat-colour drawing.
#include "GIFimage.h"

#include <benchmark/benchmark.h>
#include <gif_lib.h>
#include <stb/stb_image.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int Width = 2000, Height = 1500;

const char* const Recipes[] = {
    "-seed 1 -size 2000x1500 plasma:fractal -colors 256",
    "-seed 1 -size 2000x1500 plasma:fractal -colors 256 -interlace GIF",
    "-size 2000x1500 xc:white -fill red -draw 'rectangle 100,100 900,700' -fill navy "
    "-draw 'circle 1400,900 1400,1300' -fill green -draw 'polygon 200,1400 1000,800 1900,1450' +dither -colors 8",
};
const char* const Names[] = {"photo", "photo-interlaced", "flat"};

// Made once per run; empty when ImageMagick is missing.
const std::vector<uint8_t>& file(int which)
{
    static std::map<int, std::vector<uint8_t>> files;
    auto it = files.find(which);
    if (it != files.end())
        return it->second;
    char dir[] = "/tmp/bench_gif_XXXXXX";
    std::vector<uint8_t> bytes;
    if (mkdtemp(dir)) {
        const std::string path = std::string(dir) + "/picture.gif";
        const std::string command = std::string("/usr/bin/convert ") + Recipes[which] + " '" + path + "'";
        if (std::system(command.c_str()) == 0) {
            std::ifstream in(path, std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        std::remove(path.c_str());
        std::remove(dir);
    }
    return files[which] = std::move(bytes);
}

void finish(benchmark::State& state, const std::vector<uint8_t>& bytes)
{
    state.SetLabel(std::string(Names[state.range(0)]) + ", " + std::to_string(bytes.size() / 1024) + " KiB");
    state.SetItemsProcessed(state.iterations() * Width * Height);
    state.counters["ns/pixel"] = benchmark::Counter(static_cast<double>(state.iterations()) * Width * Height,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_TGIF(benchmark::State& state)
{
    const auto& bytes = file(int(state.range(0)));
    if (bytes.empty()) {
        state.SkipWithError("ImageMagick could not write the picture");
        return;
    }
    for (auto _ : state) {
        TMemoryStream stream(bytes.data(), bytes.size());
        TGIF gif;
        gif.LoadFromStream(stream);
        benchmark::DoNotOptimize(gif.Bitmap()->ScanLine(Height - 1)[Width - 1]);
    }
    finish(state, bytes);
}

struct Input {
    const std::vector<uint8_t>* Bytes;
    size_t Pos;
};

int readMemory(GifFileType* gif, GifByteType* buffer, int count)
{
    auto* in = static_cast<Input*>(gif->UserData);
    const size_t n = std::min<size_t>(size_t(count), in->Bytes->size() - in->Pos);
    std::memcpy(buffer, in->Bytes->data() + in->Pos, n);
    in->Pos += n;
    return int(n);
}

void BM_Giflib(benchmark::State& state)
{
    const auto& bytes = file(int(state.range(0)));
    if (bytes.empty()) {
        state.SkipWithError("ImageMagick could not write the picture");
        return;
    }
    for (auto _ : state) {
        Input in {&bytes, 0};
        int error = 0;
        GifFileType* gif = DGifOpen(&in, readMemory, &error);
        if (!gif || DGifSlurp(gif) != GIF_OK) {
            state.SkipWithError("giflib failed");
            break;
        }
        benchmark::DoNotOptimize(gif->SavedImages[0].RasterBits[Width * Height - 1]);
        DGifCloseFile(gif, &error);
    }
    finish(state, bytes);
}

// stb_image gives 4 bytes of RGBA a pixel rather than an index.
void BM_Stb(benchmark::State& state)
{
    const auto& bytes = file(int(state.range(0)));
    if (bytes.empty()) {
        state.SkipWithError("ImageMagick could not write the picture");
        return;
    }
    for (auto _ : state) {
        int w = 0, h = 0, channels = 0;
        uint8_t* pixels = stbi_load_from_memory(bytes.data(), int(bytes.size()), &w, &h, &channels, 0);
        if (!pixels) {
            state.SkipWithError("stb_image failed");
            break;
        }
        benchmark::DoNotOptimize(pixels[0]);
        stbi_image_free(pixels);
    }
    finish(state, bytes);
}

BENCHMARK(BM_TGIF)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Giflib)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Stb)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

} // namespace
