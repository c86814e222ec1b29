// Decoding 6000 x 4000 photo-like JPEG files, baseline (with standard and
// optimised tables, 4:2:0 and 4:4:4), progressive and with a restart marker
// every row of MCUs (baseline and restart markers also at 12000 x 9000):
// TJPEGImage at each scale beside plain libjpeg-turbo at the same scale and
// settings, each giving a fresh picture of blue, green, red rows. Baseline
// files are decoded in strips on every core, and also by the single decoder.
#include "harness.h"
#include "jpeg.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <jpeglib.h>
#include <map>
#include <stdexcept>
#include <tuple>

namespace {

// The order matters: the value indexes kOptions and kNames and numbers the JPEG files, so a new
// kind needs its entry at the same place in both tables.
enum class Kind { Baseline, Progressive, Restart, Optimized, Full };

struct File {
    Kind Type;
    int Width, Height;
    bool operator<(const File& o) const { return std::tie(Type, Width, Height) < std::tie(o.Type, o.Width, o.Height); }
};

// Each option ends in a space because "-outfile" is appended directly after it.
const char* const kOptions[] = {"", "-progressive ", "-restart 1 ", "-optimize ", "-sample 1x1 "};
const char* const kNames[] = {"JPEG q90", "JPEG progressive", "JPEG restart", "JPEG optimised", "JPEG 4:4:4"};

// Waves of several lengths plus noise, compressed by cjpeg at quality 90.
const std::vector<uint8_t>& photo(const File& file)
{
    // Each file is compressed once a run and then kept in memory. A std::map does not move its
    // entries, so references handed out earlier stay valid as files are added. After a failure the
    // entry is still empty, and the next call tries again.
    static std::map<File, std::vector<uint8_t>> files;
    std::vector<uint8_t>& f = files[file];
    if (!f.empty())
        return f;
    const std::string size = std::to_string(file.Width) + "x" + std::to_string(file.Height);
    const std::string ppm = bench::ScratchDir() + "/photo-" + size + ".ppm";
    // All kinds of one size share this source picture. One that already exists is used as it is,
    // so a change to the formula below takes effect only once the old file is gone.
    if (!std::ifstream(ppm)) {
        std::ofstream out(ppm, std::ios::binary);
        out << "P6\n" << file.Width << " " << file.Height << "\n255\n";
        std::vector<char> row(static_cast<size_t>(file.Width) * 3);
        for (int y = 0; y < file.Height; ++y) {
            for (int x = 0; x < file.Width; ++x) {
                const int n = static_cast<int>(bench::Mix(x, y) % 17) - 8;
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
    const auto type = static_cast<size_t>(file.Type);
    const std::string jpg = bench::ScratchDir() + "/photo-" + size + "-" + std::to_string(type) + ".jpg";
    if (!bench::Run(std::string("/usr/bin/cjpeg -quality 90 ") + kOptions[type] + "-outfile " + jpg + " " + ppm))
        throw std::runtime_error("cjpeg failed");
    f = bench::ReadFile(jpg);
    return f;
}

// threads 1: the single decoder; 0: strips where the file allows.
std::unique_ptr<TJPEGImage> ours(const File& file, TJPEGScale scale, unsigned threads = 0)
{
    // The first call for a file also makes it, a cost that later calls do not have.
    const auto& bytes = photo(file);
    // The thread setting is shared by the whole class, so it is put back for the cases that
    // follow.
    const unsigned saved = TJPEGImage::StripThreads;
    TJPEGImage::StripThreads = threads;
    auto image = std::make_unique<TJPEGImage>();
    TMemoryStream stream(bytes.data(), bytes.size());
    image->LoadFromStream(stream);
    image->SetScale(scale);
    // Asking for the bitmap keeps the decoding inside the timed call, and ahead of the line that
    // restores the thread setting.
    image->Bitmap();
    TJPEGImage::StripThreads = saved;
    return image;
}

// The pixels come from calloc, hence std::free as the deleter.
struct Decoded {
    std::unique_ptr<uint8_t, decltype(&std::free)> Pixels {nullptr, &std::free};
    size_t Stride = 0;
    int Width = 0, Height = 0;
};

// The library's usual order of calls. Scale and colour space have to be set between reading the
// header, which fills in defaults, and starting the decompression, which fixes the output size.
// The standard error handler ends the process on a fatal error, so there is no failure to return.
Decoded libjpeg(const File& file, TJPEGScale scale)
{
    const auto& bytes = photo(file);
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes.data(), bytes.size());
    jpeg_read_header(&cinfo, TRUE);
    cinfo.scale_num = 1;
    // The scale serves as a power of two: 3 gives a denominator of 8, and 6000 x 4000 comes out as
    // 750 x 500.
    cinfo.scale_denom = 1u << scale;
    cinfo.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&cinfo);
    Decoded d;
    d.Width = static_cast<int>(cinfo.output_width);
    d.Height = static_cast<int>(cinfo.output_height);
    // Rows are rounded up to a multiple of 4 bytes: 750 pixels take 2250 bytes and get a stride of
    // 2252.
    d.Stride = (static_cast<size_t>(d.Width) * 3 + 3) & ~size_t(3);
    d.Pixels.reset(static_cast<uint8_t*>(std::calloc(d.Stride * d.Height, 1)));
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW rows[16];
        // The last batch may be smaller, so that no row pointer leaves the buffer: 500 rows end
        // with a batch of 4.
        const JDIMENSION count = std::min<JDIMENSION>(16, cinfo.output_height - cinfo.output_scanline);
        for (JDIMENSION i = 0; i < count; ++i)
            rows[i] = d.Pixels.get() + d.Stride * (cinfo.output_scanline + i);
        // May deliver fewer rows than asked for. The loop goes by output_scanline, which the
        // library advances, and so picks up at the right row.
        jpeg_read_scanlines(&cinfo, rows, count);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return d;
}

// Returns an empty text when both decoders agree, otherwise the first difference. It leaves the
// thread count at 0, so the strips are what gets checked where the file allows them.
std::string same(const File& file, TJPEGScale scale)
{
    auto image = ours(file, scale);
    TBitmap& bitmap = image->Bitmap();
    const Decoded peer = libjpeg(file, scale);
    // Comes before the rows are compared, since the loop takes its bounds from the peer and reads
    // both pictures as three bytes a pixel.
    if (bitmap.Width() != peer.Width || bitmap.Height() != peer.Height || bitmap.PixelFormat() != pf24bit)
        return "sizes or formats differ";
    for (int y = 0; y < peer.Height; ++y) {
        // Only the pixel bytes are compared, not the padding at the end of a row.
        const std::string problem =
            bench::Compare(("row " + std::to_string(y)).c_str(), bitmap.ScanLine(y),
                           peer.Pixels.get() + peer.Stride * y, static_cast<size_t>(peer.Width) * 3);
        if (!problem.empty())
            return problem;
    }
    return {};
}

// The initializer runs during static initialisation, which is what registers the benchmarks. Seven
// files at four scales make 28 checks and 80 cases: three for each pair, less the four that
// progressive goes without. The lambdas hold copies of file and scale, so they do not depend on
// the loop variables.
const bool registered = [] {
    const File files[] = {{Kind::Baseline, 6000, 4000},  {Kind::Optimized, 6000, 4000},   {Kind::Full, 6000, 4000},
                          {Kind::Baseline, 12000, 9000}, {Kind::Progressive, 6000, 4000}, {Kind::Restart, 6000, 4000},
                          {Kind::Restart, 12000, 9000}};
    for (const File& file : files)
        for (const TJPEGScale scale : {jsFullSize, jsHalf, jsQuarter, jsEighth}) {
            const std::string name = std::string(kNames[static_cast<size_t>(file.Type)]) + " " +
                                     std::to_string(file.Width) + "x" + std::to_string(file.Height) + " at 1/" +
                                     std::to_string(1 << scale);
            bench::Check(name, [=] { return same(file, scale); });
            bench::Case(name, "ours", [=] { benchmark::DoNotOptimize(ours(file, scale)); });
            // A progressive file gets no such case: each of its scans can run over the whole
            // picture, unlike the single pass of a baseline file.
            if (file.Type != Kind::Progressive)
                bench::Case(name, "ours, single decoder", [=] { benchmark::DoNotOptimize(ours(file, scale, 1)); });
            bench::Case(name, "libjpeg-turbo", [=] { benchmark::DoNotOptimize(libjpeg(file, scale)); });
        }
    return true;
}();

}  // namespace
