// Reading 6000 x 4000 Targa files from memory: our reader beside stb_image's
// four-channel load, and the floor under both, a fresh 32-bit bitmap touched
// once a page.
#include "harness.h"
#include "image_rd.h"

#include <stb/stb_image.h>

namespace {

// Registers a pixel check and timed cases for 24-bit and 16-bit Targa pictures built in memory.
// file() makes each picture once, ours() and stb() decode the same bytes, and same() compares the
// colours. One more case only touches the pages of a bitmap of the same size, showing how much of
// a decode's time is the cost of memory.
constexpr int kWidth = 6000, kHeight = 4000;

// A bottom-up file, the common layout, of a gradient with noise.
const std::vector<uint8_t>& file(int bits)
{
    static std::vector<uint8_t> files[2];
    std::vector<uint8_t>& f = files[bits == 24];
    if (f.empty()) {
        // These 12 bytes, then width, height, depth and descriptor, make the 18-byte header; the 2
        // marks uncompressed true colour.
        f = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        bench::Put16(f, kWidth);
        bench::Put16(f, kHeight);
        f.push_back(static_cast<uint8_t>(bits));
        f.push_back(0);
        f.reserve(f.size() + static_cast<size_t>(kWidth) * kHeight * (bits / 8));
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const uint32_t noise = bench::Mix(x, y);
                if (bits == 16) {
                    // Five bits a channel below a noisy top bit. At x = 3000 the field shifted by
                    // 10 is 3000 * 31 / 6000 = 15.
                    bench::Put16(f, (noise & 0x8000) | ((x * 31 / kWidth) << 10) | ((y * 31 / kHeight) << 5) |
                                        (noise & 31));
                } else {
                    // Targa stores blue, green, red: noise, then a vertical and a horizontal ramp.
                    f.push_back(static_cast<uint8_t>(noise));
                    f.push_back(static_cast<uint8_t>(y * 255 / kHeight));
                    f.push_back(static_cast<uint8_t>(x * 255 / kWidth));
                }
            }
    }
    return f;
}

std::shared_ptr<TKXRImage> ours(int bits)
{
    static const bool tables = (image_rd::initialization(), true);
    (void)tables;
    // Any depth the reader accepts; the colour passes set others.
    DisplayBitsPerPixel = 24;
    const auto& bytes = file(bits);
    auto image = std::make_shared<TKXRImage>();
    TMemoryStream stream(bytes.data(), bytes.size());
    image->LoadFromStream(stream);
    return image;
}

stbi_uc* stb(int bits, int& w, int& h)
{
    const auto& bytes = file(bits);
    int comp = 0;
    // The final 4 asks for four channels whatever the file holds, so same() can step 4 bytes a
    // pixel.
    return stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &comp, 4);
}

std::string same(int bits)
{
    auto image = ours(bits);
    int w = 0, h = 0;
    stbi_uc* peer = stb(bits, w, h);
    if (!peer)
        return std::string("stb_image: ") + stbi_failure_reason();
    std::string problem;
    if (w != image->Width() || h != image->Height())
        problem = "sizes differ";
    for (int y = 0; y < h && problem.empty(); ++y) {
        const uint8_t* row = image->Bitmap()->ScanLine(y);
        const stbi_uc* theirs = peer + static_cast<size_t>(y) * w * 4;
        // Our rows start with blue and stb_image's with red, so bytes 0 and 2 are compared
        // crosswise. The fourth byte is not compared.
        for (int x = 0; x < w && problem.empty(); ++x)
            if (row[4 * x] != theirs[4 * x + 2] || row[4 * x + 1] != theirs[4 * x + 1] ||
                row[4 * x + 2] != theirs[4 * x])
                problem = "pixel " + std::to_string(x) + "," + std::to_string(y) + " differs";
    }
    // Mismatches end the loops through problem instead of returning, so that this release is
    // reached.
    stbi_image_free(peer);
    return problem;
}

const bool registered = [] {
    for (const int bits : {24, 16}) {
        const std::string name = "Targa " + std::to_string(bits) + "-bit 6000x4000";
        bench::Check(name, [bits] { return same(bits); });
        bench::Case(name, "ours", [bits] { benchmark::DoNotOptimize(ours(bits)->Bitmap()->ScanLine(0)); });
        bench::Case(name, "stb_image rgba", [bits] {
            int w, h;
            stbi_uc* data = stb(bits, w, h);
            benchmark::DoNotOptimize(data);
            stbi_image_free(data);
        });
    }
    // The name must equal the 24-bit case's name, since the table groups entries by it. A
    // 24000-byte row gets six writes, at offsets 0 to 20480.
    bench::Case("Targa 24-bit 6000x4000", "bitmap pages only", [] {
        TBitmap bitmap;
        bitmap.SetPixelFormat(pf32bit);
        bitmap.SetSize(kWidth, kHeight);
        for (int y = 0; y < kHeight; ++y)
            for (int i = 0; i < bitmap.RowStride(); i += 4096)
                bitmap.ScanLine(y)[i] = 1;
        benchmark::DoNotOptimize(bitmap.ScanLine(0));
    });
    return true;
}();

}  // namespace
