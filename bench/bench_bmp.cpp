// Reading 6000 x 4000 Windows bitmaps of 24 and 8 bits from memory: our
// reader beside stb_image's four-channel load.
#include "graphics.h"
#include "harness.h"

#include <stb/stb_image.h>

namespace {

constexpr int kWidth = 6000, kHeight = 4000;

// Bottom-up info-header files; the 8-bit one has a full colour table.
const std::vector<uint8_t>& file(int bits)
{
    // Each depth is built on its first use and kept, 8 bits in slot 0 and 24 bits in slot 1, so
    // both readers are given the very same bytes and the returned reference stays good.
    static std::vector<uint8_t> files[2];
    std::vector<uint8_t>& f = files[bits == 24];
    if (f.empty()) {
        // Bitmap rows are padded to a multiple of four bytes. At this width the rows come to 18000
        // and 6000 bytes, which are multiples already.
        const uint32_t stride = (kWidth * bits / 8 + 3) & ~3u;
        const uint32_t table = bits == 8 ? 1024 : 0;
        // The file header takes 14 bytes and the info header 40, so the pixels start at 54 for 24
        // bits and at 1078 for 8 bits, after 256 table entries of four bytes.
        const uint32_t offset = 14 + 40 + table;
        f = {'B', 'M'};
        bench::Put32(f, offset + stride * kHeight);
        bench::Put32(f, 0);
        bench::Put32(f, offset);
        for (const uint32_t v : {40u, uint32_t(kWidth), uint32_t(kHeight)})
            bench::Put32(f, v);
        bench::Put16(f, 1);
        bench::Put16(f, bits);
        // In order: no compression, the size of the pixel data, the two resolutions, then the
        // colours used and the important ones. Zero colours used means the full table of 256 for 8
        // bits.
        for (const uint32_t v : {0u, stride * kHeight, 2835u, 2835u, 0u, 0u})
            bench::Put32(f, v);
        // The mask clears the top byte of each entry, which the format reserves.
        for (uint32_t i = 0; i < table / 4; ++i)
            bench::Put32(f, bench::Mix(i, 7) & 0xFFFFFF);
        f.reserve(f.size() + static_cast<size_t>(stride) * kHeight);
        for (int r = 0; r < kHeight; ++r) {
            const size_t start = f.size();
            for (int x = 0; x < kWidth; ++x) {
                const uint32_t noise = bench::Mix(x, r);
                if (bits == 8) {
                    // A ramp of 0 to 199 across the row plus noise of 0 to 63 can reach 262, which
                    // the mask wraps to index 6, so every index stays inside the table.
                    f.push_back(static_cast<uint8_t>((x * 200 / kWidth + (noise & 63)) & 0xFF));
                } else {
                    // The bytes go in as blue, green, red: noise, a ramp down the picture and a
                    // ramp across it, both ramps ending at 254.
                    f.push_back(static_cast<uint8_t>(noise));
                    f.push_back(static_cast<uint8_t>(r * 255 / kHeight));
                    f.push_back(static_cast<uint8_t>(x * 255 / kWidth));
                }
            }
            // Fills the row up to its stride with zeros, should a changed width leave it short.
            f.resize(start + stride);
        }
    }
    return f;
}

std::unique_ptr<TBitmap> ours(int bits)
{
    const auto& bytes = file(bits);
    auto bitmap = std::make_unique<TBitmap>();
    TMemoryStream stream(bytes.data(), bytes.size());
    bitmap->LoadFromStream(stream);
    return bitmap;
}

// The last argument asks for four channels whatever the file holds. The result is null on failure,
// and the caller releases it with stbi_image_free.
stbi_uc* stb(int bits, int& w, int& h)
{
    const auto& bytes = file(bits);
    int comp = 0;
    return stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &comp, 4);
}

// Returns an empty text when both readers agree, otherwise the first difference found; a problem
// already noted ends both loops.
std::string same(int bits)
{
    auto bitmap = ours(bits);
    int w = 0, h = 0;
    stbi_uc* peer = stb(bits, w, h);
    if (!peer)
        return std::string("stb_image: ") + stbi_failure_reason();
    std::string problem;
    // Must come before the pixels, because the loops use the peer's width and height to index our
    // rows as well.
    if (w != bitmap->Width() || h != bitmap->Height())
        problem = "sizes differ";
    const auto& palette = PaletteEntries(bitmap->Palette());
    for (int y = 0; y < h && problem.empty(); ++y) {
        const uint8_t* row = bitmap->ScanLine(y);
        const stbi_uc* theirs = peer + static_cast<size_t>(y) * w * 4;
        for (int x = 0; x < w && problem.empty(); ++x) {
            uint8_t r, g, b;
            if (bits == 8) {
                const TPaletteEntry& e = palette.at(row[x]);
                r = e.peRed, g = e.peGreen, b = e.peBlue;
            } else {
                // Our rows hold blue, green, red and the peer's red, green, blue, alpha; the alpha
                // is not compared.
                b = row[3 * x], g = row[3 * x + 1], r = row[3 * x + 2];
            }
            if (r != theirs[4 * x] || g != theirs[4 * x + 1] || b != theirs[4 * x + 2])
                problem = "pixel " + std::to_string(x) + "," + std::to_string(y) + " differs";
        }
    }
    stbi_image_free(peer);
    return problem;
}

// Initialising this constant runs the lambda, which registers the cases without a call from
// elsewhere. The inner lambdas copy the depth, since the loop variable does not outlive its round.
const bool registered = [] {
    for (const int bits : {24, 8}) {
        const std::string name = "BMP " + std::to_string(bits) + "-bit 6000x4000";
        bench::Check(name, [bits] { return same(bits); });
        bench::Case(name, "ours", [bits] { benchmark::DoNotOptimize(ours(bits)->ScanLine(0)); });
        bench::Case(name, "stb_image rgba", [bits] {
            int w, h;
            stbi_uc* data = stb(bits, w, h);
            benchmark::DoNotOptimize(data);
            stbi_image_free(data);
        });
    }
    return true;
}();

}  // namespace
