// Decoding a 24-megapixel photo-like JPEG: TJPEGImage at each scale against
// plain libjpeg-turbo and stb_image at full size.
#include "jpeg.h"

#include <benchmark/benchmark.h>
#include <stb/stb_image.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <jpeglib.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 6000, kHeight = 4000;

// Waves of several lengths plus noise, compressed by cjpeg at quality 90.
const std::vector<uint8_t>& PhotoJpeg()
{
    static const std::vector<uint8_t> bytes = [] {
        std::string dir = (std::filesystem::temp_directory_path() / "vantrel-bench-XXXXXX").string();
        if (!mkdtemp(dir.data()))
            throw std::runtime_error("no scratch folder");
        const std::string ppm = dir + "/photo.ppm", jpg = dir + "/photo.jpg";
        {
            std::ofstream out(ppm, std::ios::binary);
            out << "P6\n" << kWidth << " " << kHeight << "\n255\n";
            std::vector<char> row(static_cast<size_t>(kWidth) * 3);
            uint32_t noise = 1;
            for (int y = 0; y < kHeight; ++y) {
                for (int x = 0; x < kWidth; ++x) {
                    noise = noise * 1103515245u + 12345u;
                    const int n = static_cast<int>((noise >> 16) % 17) - 8;
                    const double a = std::sin(x * 0.004 + y * 0.002), b = std::sin(x * 0.05) * std::cos(y * 0.03);
                    const int v[3] = {static_cast<int>(128 + 90 * a + 20 * b) + n,
                                      static_cast<int>(120 + 70 * std::cos(y * 0.003) + 30 * b) + n,
                                      static_cast<int>(110 + 60 * a * b + 40 * std::sin(y * 0.011)) + n};
                    for (int c = 0; c < 3; ++c)
                        row[static_cast<size_t>(x) * 3 + c] = static_cast<char>(std::clamp(v[c], 0, 255));
                }
                out.write(row.data(), static_cast<std::streamsize>(row.size()));
            }
        }
        if (std::system(("/usr/bin/cjpeg -quality 90 -outfile " + jpg + " " + ppm).c_str()) != 0)
            throw std::runtime_error("cjpeg failed");
        std::ifstream in(jpg, std::ios::binary);
        std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::filesystem::remove_all(dir);
        return data;
    }();
    return bytes;
}

void BM_TJPEGImage(benchmark::State& state)
{
    const auto& jpeg = PhotoJpeg();
    const auto scale = static_cast<TJPEGScale>(state.range(0));
    int64_t bitmapBytes = 0;
    for (auto _ : state) {
        TJPEGImage image;
        TMemoryStream stream(jpeg.data(), jpeg.size());
        image.LoadFromStream(stream);
        image.SetScale(scale);
        TBitmap& bitmap = image.Bitmap();
        bitmapBytes = static_cast<int64_t>(bitmap.RowStride()) * bitmap.Height();
        benchmark::DoNotOptimize(bitmap.ScanLine(0));
    }
    state.counters["bitmap_bytes"] = static_cast<double>(bitmapBytes);
    state.counters["file_bytes"] = static_cast<double>(jpeg.size());
}
BENCHMARK(BM_TJPEGImage)->Arg(jsFullSize)->Arg(jsHalf)->Arg(jsQuarter)->Arg(jsEighth)->Unit(benchmark::kMillisecond);

void BM_LibjpegTurboFull(benchmark::State& state)
{
    const auto& jpeg = PhotoJpeg();
    size_t bytes = 0;
    for (auto _ : state) {
        jpeg_decompress_struct cinfo;
        jpeg_error_mgr err;
        cinfo.err = jpeg_std_error(&err);
        jpeg_create_decompress(&cinfo);
        jpeg_mem_src(&cinfo, jpeg.data(), jpeg.size());
        jpeg_read_header(&cinfo, TRUE);
        cinfo.out_color_space = JCS_EXT_BGR;
        jpeg_start_decompress(&cinfo);
        const size_t stride = static_cast<size_t>(cinfo.output_width) * 3;
        bytes = stride * cinfo.output_height;
        // A fresh picture each time, as a viewer opening files makes.
        auto* pixels = static_cast<uint8_t*>(std::calloc(bytes, 1));
        while (cinfo.output_scanline < cinfo.output_height) {
            JSAMPROW row = pixels + stride * cinfo.output_scanline;
            jpeg_read_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
        benchmark::DoNotOptimize(pixels);
        std::free(pixels);
    }
    state.counters["bitmap_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_LibjpegTurboFull)->Unit(benchmark::kMillisecond);

void BM_StbImageFull(benchmark::State& state)
{
    const auto& jpeg = PhotoJpeg();
    int64_t bytes = 0;
    for (auto _ : state) {
        int w = 0, h = 0, n = 0;
        stbi_uc* pixels = stbi_load_from_memory(jpeg.data(), static_cast<int>(jpeg.size()), &w, &h, &n, 3);
        if (!pixels) {
            state.SkipWithError("stb_image failed");
            break;
        }
        bytes = static_cast<int64_t>(w) * h * 3;
        benchmark::DoNotOptimize(pixels);
        stbi_image_free(pixels);
    }
    state.counters["bitmap_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_StbImageFull)->Unit(benchmark::kMillisecond);

} // namespace
