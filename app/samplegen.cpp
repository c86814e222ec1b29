// Build-time writer of the sample pictures: one test card in each format the
// viewer reads, so a newcomer can try it with no pictures at hand.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
// jpeglib.h needs size_t and FILE declared before it.
#include <filesystem>
#include <jpeglib.h>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 320, kHeight = 240;

struct TColour {
    uint8_t R, G, B;
};

// Few enough colours for one GIF colour table of 64 entries.
enum : uint8_t { kBlack, kWhite, kGray, kRed, kGreen, kBlue, kYellow, kBars, kRamp = kBars + 8 };
std::vector<TColour> cardPalette()
{
    std::vector<TColour> p = {{0, 0, 0},   {255, 255, 255}, {128, 128, 128}, {255, 0, 0},
                              {0, 255, 0}, {0, 0, 255},     {255, 255, 0}};
    // Colour bars at 75 %: white, yellow, cyan, green, magenta, red, blue, black.
    const TColour bars[8] = {{191, 191, 191}, {191, 191, 0}, {0, 191, 191}, {0, 191, 0},
                             {191, 0, 191},   {191, 0, 0},   {0, 0, 191},   {0, 0, 0}};
    p.insert(p.end(), bars, bars + 8);
    for (int step = 0; step < 16; ++step)
        p.push_back({uint8_t(step * 17), uint8_t(step * 17), uint8_t(step * 17)});
    p.resize(64, {0, 0, 0});
    return p;
}

// The card as palette indices, row 0 at the top: a grid, a ring, colour bars,
// a grey ramp, a patch of single-pixel checks and a coloured square in each
// corner (red top left, green top right, blue bottom left, yellow bottom
// right) that shows at once whether rows or columns came out reversed.
uint8_t cardAt(int x, int y)
{
    if (x < 2 || y < 2 || x >= kWidth - 2 || y >= kHeight - 2)
        return kWhite;
    const bool left = x < 22, right = x >= kWidth - 22, top = y < 22, bottom = y >= kHeight - 22;
    if (top && left)
        return kRed;
    if (top && right)
        return kGreen;
    if (bottom && left)
        return kBlue;
    if (bottom && right)
        return kYellow;
    if (x >= 40 && x < 280 && y >= 60 && y < 140)
        return uint8_t(kBars + (x - 40) / 30);
    if (x >= 40 && x < 280 && y >= 150 && y < 180)
        return uint8_t(kRamp + (x - 40) / 15);
    if (x >= 140 && x < 180 && y >= 190 && y < 210)
        return (x + y) % 2 ? kWhite : kBlack;
    const double dx = x + 0.5 - kWidth / 2.0, dy = y + 0.5 - kHeight / 2.0;
    if (std::fabs(std::sqrt(dx * dx + dy * dy) - 100) < 1.2)
        return kWhite;
    if (x % 20 == 0 || y % 20 == 0)
        return kBlack;
    return kGray;
}

using TBytes = std::vector<uint8_t>;

void put16(TBytes& out, unsigned v)
{
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
void put32(TBytes& out, uint32_t v)
{
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// Blue, green, red per pixel; bottom row first, as both BMP and Targa store it.
void putBottomUpBGR(TBytes& out, const std::vector<TColour>& palette)
{
    for (int y = kHeight - 1; y >= 0; --y)
        for (int x = 0; x < kWidth; ++x) {
            const TColour c = palette[cardAt(x, y)];
            out.insert(out.end(), {c.B, c.G, c.R});
        }
}

TBytes bmpFile(const std::vector<TColour>& palette)
{
    // 960-byte rows need no padding.
    static_assert(kWidth * 3 % 4 == 0);
    const uint32_t pixels = kWidth * kHeight * 3;
    TBytes out = {'B', 'M'};
    put32(out, 54 + pixels);
    put32(out, 0);
    put32(out, 54);
    put32(out, 40);  // BITMAPINFOHEADER
    put32(out, kWidth);
    put32(out, kHeight);
    put16(out, 1);
    put16(out, 24);
    put32(out, 0);  // BI_RGB
    put32(out, pixels);
    put32(out, 2835);  // 72 dpi
    put32(out, 2835);
    put32(out, 0);
    put32(out, 0);
    putBottomUpBGR(out, palette);
    return out;
}

TBytes tgaFile(const std::vector<TColour>& palette)
{
    TBytes out = {0, 0, 2};  // no ID, no colour map, uncompressed true colour
    out.insert(out.end(), 5, 0);
    put16(out, 0);
    put16(out, 0);
    put16(out, kWidth);
    put16(out, kHeight);
    out.push_back(24);
    out.push_back(0);  // bottom-left origin
    putBottomUpBGR(out, palette);
    return out;
}

// LZW without compression: a clear code before the table could grow to
// the next code width, so every code is a literal of the same width.
TBytes gifFile(const std::vector<TColour>& palette)
{
    constexpr int minCodeSize = 6, codeBits = minCodeSize + 1;
    constexpr unsigned clear = 1u << minCodeSize, end = clear + 1;
    constexpr int run = (1 << minCodeSize) - 4;
    TBytes out = {'G', 'I', 'F', '8', '9', 'a'};
    put16(out, kWidth);
    put16(out, kHeight);
    out.push_back(0xF0 | (minCodeSize - 1));  // global table of 64 entries, 8 bits a channel
    out.push_back(0);
    out.push_back(0);
    for (int i = 0; i < 64; ++i)
        out.insert(out.end(), {palette[size_t(i)].R, palette[size_t(i)].G, palette[size_t(i)].B});
    out.push_back(0x2C);
    put16(out, 0);
    put16(out, 0);
    put16(out, kWidth);
    put16(out, kHeight);
    out.push_back(0);
    out.push_back(minCodeSize);

    TBytes data;
    uint32_t bits = 0;
    int count = 0;
    auto emit = [&](unsigned code) {
        bits |= code << count;
        count += codeBits;
        while (count >= 8) {
            data.push_back(uint8_t(bits));
            bits >>= 8;
            count -= 8;
        }
    };
    int sinceClear = run;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            if (sinceClear == run) {
                emit(clear);
                sinceClear = 0;
            }
            emit(cardAt(x, y));
            ++sinceClear;
        }
    emit(end);
    if (count > 0)
        data.push_back(uint8_t(bits));
    for (size_t at = 0; at < data.size(); at += 255) {
        const size_t n = std::min<size_t>(255, data.size() - at);
        out.push_back(uint8_t(n));
        out.insert(out.end(), data.begin() + long(at), data.begin() + long(at + n));
    }
    out.push_back(0);
    out.push_back(0x3B);
    return out;
}

TBytes jpegFile(const std::vector<TColour>& palette)
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);  // its error exit ends this build tool, which is what we want
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = kWidth;
    cinfo.image_height = kHeight;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    TBytes row(kWidth * 3);
    while (cinfo.next_scanline < cinfo.image_height) {
        for (int x = 0; x < kWidth; ++x) {
            const TColour c = palette[cardAt(x, int(cinfo.next_scanline))];
            const auto at = static_cast<size_t>(x) * 3;
            row[at] = c.R;
            row[at + 1] = c.G;
            row[at + 2] = c.B;
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    TBytes out(buffer, buffer + size);
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return out;
}

bool writeFile(const std::filesystem::path& file, const TBytes& bytes)
{
    std::FILE* out = std::fopen(file.c_str(), "wb");
    if (!out)
        return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    return std::fclose(out) == 0 && written;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: vantrel-samplegen OUT-DIR\n");
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    const std::vector<TColour> palette = cardPalette();
    const std::pair<const char*, TBytes> files[] = {
        {"testcard.bmp", bmpFile(palette)},
        {"testcard.gif", gifFile(palette)},
        {"testcard.jpg", jpegFile(palette)},
        {"testcard.tga", tgaFile(palette)},
    };
    for (const auto& [name, bytes] : files)
        if (error || !writeFile(dir / name, bytes)) {
            std::fprintf(stderr, "vantrel-samplegen: cannot write %s\n", (dir / name).c_str());
            std::filesystem::remove(dir / name, error);
            return 1;
        }
    return 0;
}
