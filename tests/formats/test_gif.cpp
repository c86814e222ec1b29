// TGIF against hand-built streams and random pictures, each checked against
// what it was built from, and on files ImageMagick and Pillow wrote, committed
// with their expected colours (tests/fixtures/make_gif.sh).
#include "GIFimage.h"
#include "gif_writer.h"
#include "platform.h"
#include "serving.h"
#include "test_paths.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>

using namespace gifwriter;

namespace {

struct Decoded {
    bool HasBitmap = false;
    int Width = 0;
    int Height = 0;
    Bytes Pixels;  // row-major, top row first
    std::vector<TPaletteEntry> Palette;
    bool TransparentFound = false;
    int TransparentIndex = 0;
};

Decoded Snapshot(TGIF& gif)
{
    Decoded d;
    d.Width = gif.Width();
    d.Height = gif.Height();
    d.TransparentFound = gif.TransparentFound;
    d.TransparentIndex = gif.TransparentIndex;
    TBitmap* bitmap = gif.Bitmap();
    if (!bitmap)
        return d;
    d.HasBitmap = true;
    EXPECT_EQ(bitmap->PixelFormat(), pf8bit);
    EXPECT_EQ(bitmap->Width(), d.Width);
    EXPECT_EQ(bitmap->Height(), d.Height);
    if (d.Width > 0)
        for (int y = 0; y < d.Height; ++y) {
            const uint8_t* row = bitmap->ScanLine(y);
            d.Pixels.insert(d.Pixels.end(), row, row + d.Width);
        }
    if (bitmap->Palette())
        d.Palette = PaletteEntries(bitmap->Palette());
    return d;
}

Decoded Decode(const Bytes& file, TColor background = clBtnFace)
{
    TGIF gif(background);
    TMemoryStream stream(file);
    gif.LoadFromStream(stream);
    return Snapshot(gif);
}

// "ok", or the exception's class and message.
std::string Outcome(TGIF& gif, const Bytes& file)
{
    TMemoryStream stream(file);
    try {
        gif.LoadFromStream(stream);
        return "ok";
    } catch (const ENotGIF& e) {
        return "ENotGIF: " + e.Message();
    } catch (const EReadError& e) {
        return "EReadError: " + e.Message();
    } catch (const EOutOfMemory& e) {
        return "EOutOfMemory: " + e.Message();
    }
}

std::vector<Rgb> Ramp(int n, int seed = 0)
{
    std::vector<Rgb> table;
    for (int i = 0; i < n; ++i)
        table.push_back({uint8_t(i * 7 + seed), uint8_t(255 - i + seed * 3), uint8_t(i * 31 + 5)});
    return table;
}

TPaletteEntry Entry(Rgb c) { return {c.R, c.G, c.B, PC_NOCOLLAPSE}; }
TPaletteEntry Entry(uint32_t bgr) { return {uint8_t(bgr), uint8_t(bgr >> 8), uint8_t(bgr >> 16), PC_NOCOLLAPSE}; }
bool operator==(const TPaletteEntry& a, const TPaletteEntry& b)
{
    return a.peRed == b.peRed && a.peGreen == b.peGreen && a.peBlue == b.peBlue && a.peFlags == b.peFlags;
}

Image Picture(int width, int height, Bytes pixels, int codeSize = 8)
{
    Image image;
    image.Width = width;
    image.Height = height;
    image.Pixels = std::move(pixels);
    image.CodeSize = codeSize;
    return image;
}

// A one-image file over a global table of 2^codeSize entries.
Bytes OneImage(const Image& image, const std::string& signature = "GIF89a")
{
    return Builder(signature)
        .Screen(image.Width, image.Height, Ramp(1 << std::min(image.CodeSize, 8)))
        .Add(image)
        .Trailer()
        .bytes();
}

Bytes Random(std::mt19937& rng, size_t n, int values)
{
    Bytes v(n);
    std::uniform_int_distribution<int> d(0, values - 1);
    for (auto& x : v)
        x = uint8_t(d(rng));
    return v;
}

// Photo-like: smooth gradients with noise, so strings of every length occur.
Bytes Smooth(std::mt19937& rng, int width, int height, int values)
{
    Bytes v(size_t(width) * height);
    std::uniform_int_distribution<int> noise(0, 2);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            v[size_t(y) * width + x] = uint8_t(((x / 3 + y / 5) + noise(rng)) % values);
    return v;
}

// ---- Expected results ----

// The palette of a file built over these tables: each table as stored, padded
// with black to a power of two, the local one over the global one, and the
// window colour at the transparent index (-1 for none).
std::vector<TPaletteEntry> BuiltPalette(const std::vector<Rgb>& global, const std::vector<Rgb>& local,
                                        int transparentIndex, TColor window = clBtnFace)
{
    std::vector<TPaletteEntry> palette(256, Entry(Rgb {}));
    for (const std::vector<Rgb>* table : {&global, &local})
        if (!table->empty())
            for (size_t i = 0; i < (size_t(2) << TableBits(table->size())); ++i)
                palette[i] = Entry(i < table->size() ? (*table)[i] : Rgb {});
    if (transparentIndex >= 0)
        palette[size_t(transparentIndex)] = Entry(ColorToRGB(window));
    return palette;
}

void ExpectPalette(const std::vector<TPaletteEntry>& got, const std::vector<TPaletteEntry>& expected)
{
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i)
        if (!(got[i] == expected[i])) {
            ADD_FAILURE() << "palette entry " << i << " is " << int(got[i].peRed) << "," << int(got[i].peGreen) << ","
                          << int(got[i].peBlue);
            return;
        }
}

// The colours the picture shows: R, G, B of each pixel, top row first.
Bytes Colours(const Decoded& d)
{
    Bytes rgb;
    for (uint8_t index : d.Pixels) {
        const TPaletteEntry& e = d.Palette.at(index);
        rgb.insert(rgb.end(), {e.peRed, e.peGreen, e.peBlue});
    }
    return rgb;
}

struct Ppm {
    int Width = 0, Height = 0;
    Bytes Pixels;
};

// A binary PPM of 8-bit samples, as the fixture script writes it.
Ppm ReadPpm(const std::string& path)
{
    const std::string text = testpaths::ReadFile(path);
    Ppm ppm;
    int maxval = 0, consumed = 0;
    if (std::sscanf(text.c_str(), "P6 %d %d %d%n", &ppm.Width, &ppm.Height, &maxval, &consumed) != 3 || maxval != 255) {
        ADD_FAILURE() << path << " is not an 8-bit binary PPM";
        return {};
    }
    ppm.Pixels.assign(text.begin() + consumed + 1, text.end());
    EXPECT_EQ(ppm.Pixels.size(), size_t(ppm.Width) * ppm.Height * 3) << path;
    return ppm;
}

// Pixels whose colour differs from the expected picture's.
size_t ColourDifferences(const Decoded& d, const Ppm& expected)
{
    EXPECT_EQ(d.Width, expected.Width);
    EXPECT_EQ(d.Height, expected.Height);
    const Bytes got = Colours(d);
    if (got.size() != expected.Pixels.size())
        return got.size() / 3 + 1;
    size_t differ = 0;
    for (size_t i = 0; i < got.size(); i += 3)
        differ += !std::equal(got.begin() + long(i), got.begin() + long(i) + 3, expected.Pixels.begin() + long(i));
    return differ;
}

Bytes Fixture(const std::string& name)
{
    const std::string text = testpaths::ReadFile(testpaths::SourceDir() + "/tests/fixtures/gif/" + name);
    EXPECT_FALSE(text.empty()) << name;
    return Bytes(text.begin(), text.end());
}

Ppm FixtureColours(const std::string& name) { return ReadPpm(testpaths::SourceDir() + "/tests/fixtures/gif/" + name); }

// The colour the fixtures' expected pictures give a transparent pixel.
const TColor FixtureWindow = TColor(0x00563412);

// ---- Header scan ----

TEST(GifHeader, SignatureVersionsAndBlocks)
{
    const Image image = Picture(3, 2, {1, 2, 3, 4, 5, 6}, 4);
    const Bytes good = OneImage(image);
    // Everything before the image descriptor, to cut and splice.
    const Bytes start = Builder().Screen(3, 2, Ramp(16)).bytes();
    auto withCodeSize = [&](int size) {
        return Builder().Screen(3, 2).Raw({0x2C, 0, 0, 0, 0, 3, 0, 2, 0, 0, uint8_t(size), 2, 0x80, 0x80, 0}).bytes();
    };
    auto replace = [](Bytes b, size_t at, const std::string& text) {
        std::memcpy(b.data() + at, text.data(), text.size());
        return b;
    };
    struct Row {
        const char* Name;
        Bytes File;
        std::string Expected;
        int Width, Height;
    };
    const std::vector<Row> rows = {
        {"87a", replace(good, 0, "GIF87a"), "ok", 3, 2},
        {"89a", good, "ok", 3, 2},
        {"88a", replace(good, 0, "GIF88a"), "ENotGIF: Not a GIF file (bad version in header)", 0, 0},
        {"89A", replace(good, 0, "GIF89A"), "ENotGIF: Not a GIF file (bad version in header)", 0, 0},
        {"lower-case signature", replace(good, 0, "gif89a"),
         "ENotGIF: Not a .GIF file (\"GIF\" not first three characters", 0, 0},
        {"empty file", {}, "ENotGIF: Not a .GIF file", 0, 0},
        {"5 bytes", Bytes(good.begin(), good.begin() + 5), "ENotGIF: Not a .GIF file", 0, 0},
        {"6 bytes", Bytes(good.begin(), good.begin() + 6), "ok", 0, 0},
        {"12 bytes", Bytes(good.begin(), good.begin() + 12), "ok", 0, 0},
        {"trailer after the screen", Builder().Screen(3, 2).Trailer().bytes(), "ENotGIF: Not a .GIF file", 0, 0},
        {"nothing after the screen", Builder().Screen(3, 2).bytes(), "EReadError: Stream read error", 0, 0},
        {"global table cut", Bytes(start.begin(), start.end() - 1), "EReadError: Stream read error", 0, 0},
        {"descriptor cut", Builder().Screen(3, 2).Raw({0x2C, 0, 0, 0, 0, 3, 0, 2, 0}).bytes(),
         "ENotGIF: Unexpected end of file", 0, 0},
        {"code size missing", Builder().Screen(3, 2).Raw({0x2C, 0, 0, 0, 0, 3, 0, 2, 0, 0}).bytes(),
         "EReadError: Stream read error", 0, 0},
        {"extension label missing", Builder().Screen(3, 2).Raw({0x21}).bytes(), "EReadError: Stream read error", 0, 0},
        {"code size 0", withCodeSize(0), "ENotGIF: Invalid code size: 0", 0, 0},
        {"code size 1", withCodeSize(1), "ENotGIF: Invalid code size: 1", 0, 0},
        {"code size 12", withCodeSize(12), "ENotGIF: Invalid code size: 12", 0, 0},
        {"code size 255", withCodeSize(255), "ENotGIF: Invalid code size: 255", 0, 0},
        {"code size 2", OneImage(Picture(3, 2, {1, 2, 3, 3, 2, 1}, 2)), "ok", 3, 2},
        {"code size 11", OneImage(Picture(3, 2, {1, 2, 3, 200, 255, 0}, 11)), "ok", 3, 2},
        {"stray bytes between blocks",
         Builder().Screen(3, 2, Ramp(16)).Raw({0, 0, 0x3A, 0xFF}).GraphicControl(0, 1).Raw({0}).Add(image).bytes(),
         "ok", 3, 2},
        {"zero-width image", Builder().Screen(0, 5).Add(Picture(0, 5, {}, 2)).bytes(), "ok", 0, 5},
        {"zero-height image", Builder().Screen(4, 0).Add(Picture(4, 0, {}, 2)).bytes(), "ok", 4, 0},
    };
    const Bytes* stray = nullptr;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        if (std::string(row.Name) == "stray bytes between blocks")
            stray = &row.File;
        TGIF gif;
        EXPECT_EQ(Outcome(gif, row.File), row.Expected);
        EXPECT_EQ(gif.Width(), row.Width);
        EXPECT_EQ(gif.Height(), row.Height);
    }
    EXPECT_EQ(std::string("Not a .GIF file (\"GIF\" not first three characters").size(), 49u);

    // The stray bytes do not disturb the picture.
    ASSERT_NE(stray, nullptr);
    EXPECT_EQ(Decode(*stray).Pixels, image.Pixels);
}

// An empty load or a refused header leaves the previous picture in place.
TEST(GifHeader, FailedOrEmptyLoadKeepsThePicture)
{
    const Bytes good = OneImage(Picture(3, 2, {1, 2, 3, 4, 5, 6}, 4));
    Bytes badVersion = good;
    badVersion[4] = '8';
    for (const Bytes& second :
         {Bytes(good.begin(), good.begin() + 10), badVersion, Builder().Screen(3, 2).Trailer().bytes()}) {
        TGIF gif;
        ASSERT_EQ(Outcome(gif, good), "ok");
        const TBitmap* before = gif.Bitmap();
        Outcome(gif, second);
        EXPECT_EQ(gif.Bitmap(), before);
        EXPECT_EQ(gif.Width(), 3);
        EXPECT_EQ(gif.Height(), 2);
    }
}

// ---- Pixels ----

TEST(GifPixels, InterlacedRowsFillInPassOrder)
{
    struct Row {
        int Height;
        std::vector<int> Order;
    };
    for (const Row& row : std::vector<Row> {
             {10, {0, 8, 4, 2, 6, 1, 3, 5, 7, 9}}, {3, {0, 2, 1}}, {1, {0}}, {2, {0, 1}}, {5, {0, 4, 2, 1, 3}}}) {
        SCOPED_TRACE(row.Height);
        // Each stored row holds its place in the stream, so the picture shows
        // where each stored row landed.
        const int width = 3;
        Bytes stored;
        for (int i = 0; i < row.Height; ++i)
            stored.insert(stored.end(), width, uint8_t(i + 1));
        Image image = Picture(width, row.Height, {}, 4);
        image.Interlaced = true;
        image.CodeStream = LzwEncode(stored, 4);
        Bytes expected(stored.size());
        for (int i = 0; i < row.Height; ++i)
            std::fill_n(expected.begin() + long(row.Order[i]) * width, width, uint8_t(i + 1));
        EXPECT_EQ(Decode(OneImage(image)).Pixels, expected);
    }
}

// Hand-built code streams, code size 2: clear 4, end 5, first entry 6;
// codes 3 bits wide until the table reaches 8 entries.
TEST(GifPixels, CodeStreamCases)
{
    struct Row {
        const char* Name;
        std::vector<Code> Codes;
        int Width, Height;
        Bytes Expected;
        std::vector<int> BlockSizes = {255};
        bool Interlaced = false;
    };
    const std::vector<Row> rows = {
        {"literals", {{4, 3}, {1, 3}, {2, 3}, {3, 3}, {5, 4}}, 3, 1, {1, 2, 3}},
        {"no clear code first", {{1, 3}, {2, 3}, {6, 3}, {5, 3}}, 4, 1, {1, 2, 1, 2}},
        {"code equal to the next free code", {{4, 3}, {1, 3}, {6, 3}, {5, 3}}, 3, 1, {1, 1, 1}},
        // 7 is read as 6 (1 1); the previous code then counts as 0, so the
        // entry made after the next code 2 is "0 2".
        {"code above the next free code", {{4, 3}, {1, 3}, {7, 3}, {2, 3}, {7, 4}, {5, 4}}, 6, 1, {1, 1, 1, 2, 0, 2}},
        {"table code right after a clear", {{4, 3}, {6, 3}, {1, 3}, {5, 3}}, 2, 1, {0, 1}},
        {"end code right after a clear reads as 0", {{4, 3}, {5, 3}, {2, 3}, {3, 3}}, 3, 1, {0, 2, 3}},
        {"repeated clear codes", {{4, 3}, {4, 3}, {4, 3}, {3, 3}, {4, 3}, {4, 3}, {2, 3}, {5, 3}}, 2, 1, {3, 2}},
        {"clear code mid-stream resets the table",
         {{4, 3}, {1, 3}, {2, 3}, {6, 3}, {4, 4}, {3, 3}, {3, 3}, {6, 3}, {5, 4}},
         8,
         1,
         {1, 2, 1, 2, 3, 3, 3, 3}},
        // Data runs out after one row: the remaining rows are 0.
        {"early end of data", {{4, 3}, {1, 3}, {1, 3}, {1, 3}}, 3, 3, {1, 1, 1, 0, 0, 0, 0, 0, 0}},
        // Interlaced, height 5: the data covers rows 0 and 4 (the first two
        // passes); rows 2, 1 and 3 stay 0.
        {"early end of interlaced data",
         {{4, 3}, {1, 3}, {2, 3}, {3, 3}, {3, 4}},
         2,
         5,
         {1, 2, 0, 0, 0, 0, 0, 0, 3, 3},
         {255},
         true},
        // The end code gives 0 and skips the later sub-blocks; codes left in
        // its own sub-block still count.
        {"early end code",
         {{4, 3}, {1, 3}, {2, 3}, {5, 3}, {3, 3}, {3, 4}, {0, 4}, {0, 1}, {3, 4}, {3, 4}},
         4,
         2,
         {1, 2, 0, 3, 3, 0, 0, 0},
         {3, 255}},
        // Code sizes above 8 keep the low 8 bits of a literal.
        {"literal above 255", {{2048, 12}, {300, 12}, {2049, 12}}, 1, 1, {44}},
        // One-byte sub-blocks: every code straddles, some need two refills.
        {"one-byte sub-blocks",
         {{4, 3}, {1, 3}, {2, 3}, {6, 3}, {7, 4}, {3, 4}, {5, 4}},
         10,
         1,
         {1, 2, 1, 2, 2, 1, 3, 0, 0, 0},
         {1}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        const bool big = row.Codes[0].Width == 12;
        Image image = Picture(row.Width, row.Height, {}, big ? 11 : 2);
        image.CodeStream = PackCodes(row.Codes);
        image.BlockSizes = row.BlockSizes;
        image.Interlaced = row.Interlaced;
        const Bytes file = OneImage(image);
        TGIF gif;
        TMemoryStream stream(file);
        gif.LoadFromStream(stream);
        EXPECT_EQ(Snapshot(gif).Pixels, row.Expected);
        // The end code skips the later sub-blocks up to the empty one; the
        // trailer after it is never read.
        if (std::string(row.Name) == "early end code") {
            EXPECT_EQ(stream.Position(), int64_t(file.size()) - 1);
        }
    }
}

TEST(GifPixels, EncoderOptionsRoundTrip)
{
    std::mt19937 rng(11);
    struct Row {
        const char* Name;
        int CodeSize;
        LzwOptions Lzw;
        std::vector<int> BlockSizes;
    };
    const std::vector<Row> rows = {
        {"plain", 8, {}, {255}},
        // The table fills and stays full: 12-bit codes, no entries added.
        {"full table, no clear code", 8, {.ResetWhenFull = false}, {255}},
        {"full table, code size 2", 2, {.ResetWhenFull = false}, {254}},
        {"clear after every code", 5, {.ClearEvery = 1}, {255}},
        {"clear every 100 codes", 8, {.ClearEvery = 100}, {17}},
        {"no initial clear, no end code", 3, {.InitialClear = false, .EndCode = false}, {255}},
        {"code size 11", 11, {}, {1, 2, 255}},
        {"code size 9, short blocks", 9, {.ResetWhenFull = false}, {1, 1, 2, 3}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        const int width = 301, height = 207;
        const Bytes pixels = Smooth(rng, width, height, std::min(1 << row.CodeSize, 256));
        Image image = Picture(width, height, pixels, row.CodeSize);
        image.Lzw = row.Lzw;
        image.BlockSizes = row.BlockSizes;
        if (!row.Lzw.ResetWhenFull) {
            // The stream really does go on past a full table without a clear.
            const auto codes = LzwCodes(pixels, row.CodeSize, row.Lzw);
            const int clear = 1 << row.CodeSize;
            EXPECT_GT(codes.size(), 6000u);
            for (size_t i = 1; i < codes.size(); ++i)
                ASSERT_NE(codes[i].Value, clear);
        }
        EXPECT_EQ(Decode(OneImage(image)).Pixels, pixels);
    }
}

// Longest strings: a single colour fills the table with ever longer runs, so
// the stack holds strings of thousands of pixels.
TEST(GifPixels, LongStrings)
{
    for (int codeSize : {2, 8}) {
        const Bytes pixels(size_t(3000) * 3000, 1);
        for (bool reset : {true, false}) {
            Image image = Picture(3000, 3000, pixels, codeSize);
            image.Lzw.ResetWhenFull = reset;
            EXPECT_EQ(Decode(OneImage(image)).Pixels, pixels);
        }
    }
}

// Whatever the codes say, decoding stays inside its buffers (checked under
// the sanitizers) and a code stream alone never raises an error.
TEST(GifPixels, GarbageStaysInBounds)
{
    std::mt19937 rng(77);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int n = 0; n < 1500; ++n) {
        Image image = Picture(pick(1, 200), pick(1, 200), {}, pick(2, 11));
        image.CodeStream = Random(rng, size_t(pick(0, 4000)), 256);
        image.BlockSizes = {pick(1, 255), pick(1, 255)};
        image.Interlaced = pick(0, 1);
        const Bytes file = OneImage(image);
        ASSERT_EQ(Outcome(*std::make_unique<TGIF>(), file), "ok") << n;

        // Damaged bytes anywhere: one of the reader's own errors at worst.
        Bytes damaged = file;
        for (int k = pick(1, 8); k > 0; --k)
            damaged[size_t(pick(0, int(damaged.size()) - 1))] = uint8_t(pick(0, 255));
        TGIF gif;
        const std::string outcome = Outcome(gif, damaged);
        EXPECT_TRUE(outcome == "ok" || outcome.rfind("ENotGIF: ", 0) == 0 ||
                    outcome == "EReadError: Stream read error" || outcome.rfind("EOutOfMemory: ", 0) == 0)
            << outcome;
    }
}

TEST(GifPixels, OnlyTheFirstImage)
{
    const Image first = Picture(4, 2, {1, 2, 3, 4, 5, 6, 7, 8}, 4);
    const Image second = Picture(5, 3, Bytes(15, 9), 4);
    const Bytes file = Builder()
                           .Screen(5, 3, Ramp(16))
                           .Add(first)
                           .GraphicControl(1, 3)
                           .Add(second)
                           .Raw({0x21})  // a damaged tail is never read
                           .bytes();
    TGIF gif;
    ASSERT_EQ(Outcome(gif, file), "ok");
    EXPECT_FALSE(gif.TransparentFound);
    EXPECT_EQ(Snapshot(gif).Pixels, first.Pixels);
}

// Cuts a file at every byte: each cut fails where the reader needs that
// byte, or yields the pixels that arrived and index 0 after them.
TEST(GifPixels, CutAtEveryByte)
{
    std::mt19937 rng(5);
    const int width = 13, height = 9;
    Image image = Picture(width, height, Smooth(rng, width, height, 16), 4);
    image.LocalTable = Ramp(8, 3);
    image.BlockSizes = {7};
    const Bytes head = Builder().Screen(width, height, Ramp(4)).GraphicControl(1, 2).bytes();
    const Bytes file = Builder().Screen(width, height, Ramp(4)).GraphicControl(1, 2).Add(image).Trailer().bytes();
    const size_t descriptor = head.size();  // the 0x2C
    const size_t codeSizeAt = descriptor + 10 + 24;  // after the 8-entry local table
    const size_t dataStart = codeSizeAt + 1;
    const Decoded full = Decode(file);
    ASSERT_EQ(full.Pixels, image.Pixels);

    // Sub-block length bytes of the image data, and for each cut how many
    // code bytes it keeps.
    std::vector<bool> lengthByte(file.size(), false);
    std::vector<size_t> codeBytesKept(file.size() + 1, 0);
    size_t end = dataStart;
    for (; file[end] != 0; end += file[end] + 1)
        lengthByte[end] = true;
    for (size_t p = dataStart; p < file.size(); ++p)
        codeBytesKept[p + 1] = codeBytesKept[p] + (p < end && !lengthByte[p] ? 1 : 0);
    // The encoder's codes up to the one that gives the last pixel, without
    // the end code: once those bytes are in, no pixel is missing.
    const std::vector<Code> codes = LzwCodes(image.Pixels, image.CodeSize, image.Lzw);
    size_t pixelBits = 0;
    for (size_t i = 0; i + 1 < codes.size(); ++i)
        pixelBits += static_cast<size_t>(codes[i].Width);
    const size_t pixelBytes = (pixelBits + 7) / 8;

    bool complete = false;
    for (size_t cut = 0; cut < file.size(); ++cut) {
        SCOPED_TRACE(cut);
        TGIF gif;
        const std::string outcome = Outcome(gif, Bytes(file.begin(), file.begin() + long(cut)));
        if (cut < 6) {
            EXPECT_EQ(outcome, "ENotGIF: Not a .GIF file");
        } else if (cut < 13) {
            EXPECT_EQ(outcome, "ok");
            EXPECT_EQ(gif.Bitmap(), nullptr);
        } else if (cut > descriptor && cut < descriptor + 10) {
            EXPECT_EQ(outcome, "ENotGIF: Unexpected end of file");
        } else if (cut <= codeSizeAt) {
            EXPECT_EQ(outcome, "EReadError: Stream read error");
        } else {
            // A sub-block that delivers nothing ends the data quietly; one
            // cut short fails when the reader needs the next block, which it
            // does unless every pixel has arrived.
            const Decoded d = Snapshot(gif);
            const bool delivered = codeBytesKept[cut] >= pixelBytes;
            if (lengthByte[cut - 1] || delivered) {
                ASSERT_EQ(outcome, "ok");
            } else {
                EXPECT_EQ(outcome, "EReadError: Stream read error");
                continue;
            }
            if (delivered) {
                EXPECT_EQ(d.Pixels, full.Pixels);
            }
            size_t same = 0;
            while (same < d.Pixels.size() && d.Pixels[same] == full.Pixels[same])
                ++same;
            for (size_t i = same; i < d.Pixels.size(); ++i)
                ASSERT_EQ(d.Pixels[i], 0) << "pixel " << i;
            if (same == d.Pixels.size())
                complete = true;
            else
                EXPECT_FALSE(complete);
            EXPECT_EQ(d.Width, width);
        }
    }
    EXPECT_TRUE(complete);
}

// ---- Palette and transparency ----

TEST(GifPalette, ColourTables)
{
    const std::vector<Rgb> global = Ramp(256, 1);
    const std::vector<Rgb> local = Ramp(4, 9);
    Image image = Picture(2, 2, {0, 1, 2, 3}, 2);

    // A local table over the global one replaces its first entries only.
    image.LocalTable = local;
    Decoded d = Decode(Builder().Screen(2, 2, global).Add(image).bytes());
    ASSERT_EQ(d.Palette.size(), 256u);
    for (int i = 0; i < 256; ++i)
        EXPECT_TRUE(d.Palette[i] == Entry(i < 4 ? local[i] : global[i])) << i;

    // No table at all: every entry black, all with flags 4.
    image.LocalTable.clear();
    d = Decode(Builder().Screen(2, 2).Add(image).bytes());
    for (int i = 0; i < 256; ++i)
        EXPECT_TRUE(d.Palette[i] == Entry(Rgb {})) << i;

    // The colour table is the object's own: a smaller table in a later load
    // leaves the later entries as the earlier load set them.
    TGIF gif;
    ASSERT_EQ(Outcome(gif, Builder().Screen(2, 2, global).Add(image).bytes()), "ok");
    ASSERT_EQ(Outcome(gif, Builder().Screen(2, 2, Ramp(2, 5)).Add(image).bytes()), "ok");
    d = Snapshot(gif);
    for (int i = 0; i < 256; ++i)
        EXPECT_TRUE(d.Palette[i] == Entry(i < 2 ? Ramp(2, 5)[i] : global[i])) << i;
}

TEST(GifPalette, PaletteBelongsToTheBitmap)
{
    const int before = LivePaletteCount();
    {
        TGIF gif;
        const Bytes file = OneImage(Picture(2, 1, {1, 0}, 2));
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(Outcome(gif, file), "ok");
            EXPECT_EQ(LivePaletteCount(), before + 1);
        }
        EXPECT_TRUE(gif.PaletteModified());
        EXPECT_EQ(gif.Palette(), nullptr);  // the graphic itself reports none
    }
    EXPECT_EQ(LivePaletteCount(), before);
}

TEST(GifPalette, Transparency)
{
    const uint32_t window = 0x00563412;
    const Image image = Picture(2, 2, {0, 1, 2, 3}, 3);
    const std::vector<Rgb> table = Ramp(8);
    auto file = [&](std::function<void(Builder&)> before) {
        Builder b;
        b.Screen(2, 2, table);
        before(b);
        return b.Add(image).Trailer().bytes();
    };
    struct Row {
        const char* Name;
        Bytes File;
        bool Found;
        uint8_t Index;
    };
    const std::vector<Row> rows = {
        {"transparency flag set", file([](Builder& b) { b.GraphicControl(1, 5); }), true, 5},
        // Encoders write the extension for delays too: a clear flag names no colour.
        {"transparency flag clear", file([](Builder& b) { b.GraphicControl(0, 6); }), false, 0},
        {"flag set, then a later extension clears it",
         file([](Builder& b) { b.GraphicControl(1, 5).GraphicControl(0, 6); }), false, 0},
        {"flag clear, then a later extension sets it",
         file([](Builder& b) { b.GraphicControl(0, 6).GraphicControl(1, 3); }), true, 3},
        {"later extension wins", file([](Builder& b) {
             b.GraphicControl(1, 5).Extension(0xFE, {{'h', 'i', '!', 7}}).GraphicControl(1, 2);
         }),
         true, 2},
        {"other labels do not count", file([](Builder& b) {
             b.Extension(0xFF, {{1, 2, 3, 4, 5}});
         }),
         false, 0},
        // Flag and index both come from the last sub-block that delivered data.
        {"last non-empty sub-block", file([](Builder& b) {
             b.Extension(0xF9, {{0, 0, 0, 7}, {1, 2}});
         }),
         true, 0},
        {"last sub-block's flag clear", file([](Builder& b) {
             b.Extension(0xF9, {{1, 0, 0, 7}, {2, 2}});
         }),
         false, 0},
        {"longer last sub-block", file([](Builder& b) {
             b.Extension(0xF9, {{1, 2}, {9, 9, 9, 4, 9}});
         }),
         true, 4},
        {"no data sub-block", file([](Builder& b) { b.Extension(0xF9, {}); }), false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        TGIF gif(window);
        ASSERT_EQ(Outcome(gif, row.File), "ok");
        EXPECT_EQ(gif.TransparentFound, row.Found);
        const Decoded d = Snapshot(gif);
        if (row.Found) {
            EXPECT_EQ(gif.TransparentIndex, row.Index);
        }
        for (int i = 0; i < 8; ++i)
            EXPECT_TRUE(d.Palette[i] == Entry(row.Found && i == row.Index ? Rgb {0x12, 0x34, 0x56} : table[i])) << i;
        EXPECT_EQ(d.Pixels, image.Pixels);
    }

    // By default a system colour, resolved through GetSysColor; the index
    // outlives a load without an extension.
    TGIF gif;
    ASSERT_EQ(Outcome(gif, rows[0].File), "ok");
    EXPECT_TRUE(Snapshot(gif).Palette[5] == Entry(GetSysColor(COLOR_BTNFACE)));
    const auto noExtension = std::find_if(
        rows.begin(), rows.end(), [](const Row& r) { return std::string(r.Name) == "other labels do not count"; });
    ASSERT_NE(noExtension, rows.end());
    ASSERT_EQ(Outcome(gif, noExtension->File), "ok");
    EXPECT_FALSE(gif.TransparentFound);
    EXPECT_EQ(gif.TransparentIndex, 5);
}

// ---- Size limits ----

TEST(GifSize, HugeDescriptor)
{
    Image image = Picture(65535, 65535, {}, 2);
    image.CodeStream = PackCodes({{4, 3}, {1, 3}, {2, 3}, {3, 3}, {5, 4}});
    const Bytes tiny = Builder().Screen(1, 1, Ramp(4)).Add(image).Trailer().bytes();

    // Too large for the allowance, though within the fixed limit: refused
    // before any row is decoded, and the earlier picture is gone.
    image.Width = image.Height = 4096;
    const Bytes overAllowance = Builder().Screen(1, 1, Ramp(4)).Add(image).Trailer().bytes();
    SetPictureMemoryLimit(1 << 20);
    TGIF gif;
    ASSERT_EQ(Outcome(gif, OneImage(Picture(2, 1, {1, 0}, 2))), "ok");
    EXPECT_EQ(Outcome(gif, overAllowance), "EOutOfMemory: Not enough memory for a picture of 4096 x 4096 pixels");
    EXPECT_EQ(gif.Bitmap(), nullptr);
    EXPECT_EQ(gif.Width(), 0);
    // Both limits exceeded: the fixed one is named, as no machine would do.
    EXPECT_EQ(Outcome(gif, tiny),
              "EOutOfMemory: Picture too large to show: 65535 x 65535 pixels; the limit is 268,435,456 pixels");
    SetPictureMemoryLimit(0);

    // More pixels than the fixed limit: refused whatever the machine has.
    EXPECT_EQ(Outcome(gif, tiny),
              "EOutOfMemory: Picture too large to show: 65535 x 65535 pixels; the limit is 268,435,456 pixels");

    // At the pixel limit and within the machine's allowance the few pixels
    // are decoded and the untouched rest stays 0 without being visited.
    image.Width = image.Height = 16384;
    const Bytes atLimit = Builder().Screen(1, 1, Ramp(4)).Add(image).Trailer().bytes();
    const uint64_t needed = uint64_t(TBitmap::BytesPerRow(pf8bit, 16384)) * 16384;
    const std::string outcome = Outcome(gif, atLimit);
    if (needed > PictureMemoryLimit()) {
        EXPECT_EQ(outcome, "EOutOfMemory: Not enough memory for a picture of 16384 x 16384 pixels");
        return;
    }
    ASSERT_EQ(outcome, "ok");
    EXPECT_EQ(gif.Width(), 16384);
    EXPECT_EQ(gif.Height(), 16384);
    const uint8_t* row = gif.Bitmap()->ScanLine(0);
    EXPECT_EQ((Bytes(row, row + 5)), (Bytes {1, 2, 3, 0, 0}));
    EXPECT_EQ(gif.Bitmap()->ScanLine(16383)[16383], 0);
}

// ---- Registration and drawing ----

TEST(GifUnit, RegistersAndDraws)
{
    GIFimage::initialization();
    const TFileFormat* format = TPicture::FindFileFormat("GIF");
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(format->Description, "GIF format");

    const std::vector<Rgb> table = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {10, 20, 30}};
    const Bytes file = Builder().Screen(2, 2, table).Add(Picture(2, 2, {0, 1, 2, 3}, 2)).Trailer().bytes();
    const std::string path = testpaths::ScratchDir() + "/Two by two.GIF";
    testpaths::WriteFile(path, std::string(file.begin(), file.end()));
    TPicture picture;
    picture.LoadFromFile(path);
    auto* gif = dynamic_cast<TGIF*>(picture.Graphic());
    ASSERT_NE(gif, nullptr);
    EXPECT_EQ(picture.Width(), 2);

    QImage canvasImage(4, 4, QImage::Format_RGB32);
    canvasImage.fill(Qt::white);
    {
        QPainter painter(&canvasImage);
        TCanvas canvas(painter);
        gif->Draw(canvas, Rect(0, 0, 2, 2));
        TGIF empty;
        empty.Draw(canvas, Rect(2, 2, 4, 4));
    }
    EXPECT_EQ(canvasImage.pixel(0, 0), qRgb(255, 0, 0));
    EXPECT_EQ(canvasImage.pixel(1, 0), qRgb(0, 255, 0));
    EXPECT_EQ(canvasImage.pixel(0, 1), qRgb(0, 0, 255));
    EXPECT_EQ(canvasImage.pixel(1, 1), qRgb(10, 20, 30));
    EXPECT_EQ(canvasImage.pixel(3, 3), qRgb(255, 255, 255));

    GIFimage::finalization();
    EXPECT_EQ(TPicture::FindFileFormat("gif"), nullptr);
}

// The registered class shows the main window's colour as it is when the
// picture loads, so a later colour change reaches the next load.
TEST(GifUnit, RegisteredClassTakesTheMainWindowColour)
{
    GIFimage::initialization();
    const std::vector<Rgb> table = Ramp(4);
    const Bytes file =
        Builder().Screen(2, 2, table).GraphicControl(1, 2).Add(Picture(2, 2, {0, 1, 2, 3}, 2)).Trailer().bytes();
    const std::string path = testpaths::ScratchDir() + "/transparent.gif";
    testpaths::WriteFile(path, std::string(file.begin(), file.end()));
    struct Row {
        TColor Window;
        Rgb Shown;
    };
    const Row rows[] = {{0x00563412, {0x12, 0x34, 0x56}}, {clWhite, {255, 255, 255}}, {0x00000080, {0x80, 0, 0}}};
    for (const Row& row : rows) {
        SetMainFormColorProvider([&] { return int(row.Window); });
        TPicture picture;
        picture.LoadFromFile(path);
        auto* gif = dynamic_cast<TGIF*>(picture.Graphic());
        ASSERT_NE(gif, nullptr);
        const Decoded d = Snapshot(*gif);
        EXPECT_TRUE(d.Palette[2] == Entry(row.Shown)) << row.Window;
        EXPECT_TRUE(d.Palette[1] == Entry(table[1])) << row.Window;
    }
    SetMainFormColorProvider(nullptr);
    GIFimage::finalization();
}

// ---- Random pictures and files from real encoders ----

TEST(GifPixels, RandomPicturesDecodeAsBuilt)
{
    std::mt19937 rng(2024);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int n = 0; n < 300; ++n) {
        SCOPED_TRACE("random picture " + std::to_string(n));
        const int width = pick(1, n % 10 == 0 ? 700 : 90);
        const int height = pick(1, n % 10 == 0 ? 300 : 70);
        const int codeSize = pick(2, 8);
        const int colours = 1 << codeSize;
        Image image =
            Picture(width, height,
                    n % 2 ? Random(rng, size_t(width) * height, pick(1, colours)) : Smooth(rng, width, height, colours),
                    codeSize);
        image.Interlaced = pick(0, 1);
        if (pick(0, 2) == 0)
            image.LocalTable = Ramp(pick(2, colours), n);
        image.BlockSizes = {pick(1, 255)};
        if (pick(0, 3) == 0)
            image.Lzw.ClearEvery = pick(1, 500);
        const std::vector<Rgb> global = pick(0, 4) ? Ramp(pick(2, 256), n + 1) : std::vector<Rgb> {};
        Builder b;
        b.Screen(width, height, global);
        const int transparent = pick(0, 5) == 0 ? pick(0, 255) : -1;
        if (transparent >= 0)
            b.GraphicControl(1, uint8_t(transparent));
        const Decoded d = Decode(b.Add(image).Trailer().bytes());
        EXPECT_EQ(d.Width, width);
        EXPECT_EQ(d.Height, height);
        EXPECT_EQ(d.Pixels, image.Pixels);
        EXPECT_EQ(d.TransparentFound, transparent >= 0);
        if (transparent >= 0) {
            EXPECT_EQ(d.TransparentIndex, transparent);
        }
        ExpectPalette(d.Palette, BuiltPalette(global, image.LocalTable, transparent));
        if (HasFailure())
            return;
    }
}

TEST(GifFixtures, FilesFromRealEncoders)
{
    const struct {
        const char* Name;
        int Width, Height;
    } rows[] = {
        {"im-200-colours", 181, 97},
        {"im-60-colours-interlaced", 97, 181},
        {"im-4-colours", 64, 48},
        {"im-checkerboard", 33, 17},
        {"im-frames", 40, 30},
        {"pil-palette", 123, 77},
        {"pil-grey-interlaced", 301, 203},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        const Decoded d = Decode(Fixture(std::string(row.Name) + ".gif"), FixtureWindow);
        ASSERT_EQ(d.Width, row.Width);
        ASSERT_EQ(d.Height, row.Height);
        // None of them names a transparent colour.
        EXPECT_FALSE(d.TransparentFound);
        EXPECT_EQ(ColourDifferences(d, FixtureColours(std::string(row.Name) + ".ppm")), 0u);
    }
}

// ImageMagick writes a graphic control extension into every GIF, with the
// transparency flag set only for a picture with a transparent colour: one
// file of each, and the two with both extensions, where the later decides.
TEST(GifFixtures, TransparencyFlagOfRealFiles)
{
    const Bytes clear = Fixture("im-flag-clear.gif");
    const Bytes set = Fixture("im-flag-set.gif");

    // The extension in each file, found by its introducer and label.
    auto extensionAt = [](const Bytes& file) {
        for (size_t i = 0; i + 8 <= file.size(); ++i)
            if (file[i] == 0x21 && file[i + 1] == 0xF9 && file[i + 2] == 4 && file[i + 7] == 0)
                return i;
        return file.size();
    };
    const size_t clearAt = extensionAt(clear);
    const size_t setAt = extensionAt(set);
    ASSERT_LT(clearAt, clear.size()) << "no graphic control extension";
    ASSERT_LT(setAt, set.size()) << "no graphic control extension";
    ASSERT_EQ(clear[clearAt + 3] & 1, 0);
    ASSERT_EQ(set[setAt + 3] & 1, 1);
    const int transparentIndex = set[setAt + 6];

    // A copy of the other file's extension in front of the file's own.
    auto withExtensionBefore = [](Bytes file, size_t at, const Bytes& donor, size_t donorAt) {
        file.insert(file.begin() + ptrdiff_t(at), donor.begin() + ptrdiff_t(donorAt),
                    donor.begin() + ptrdiff_t(donorAt + 8));
        return file;
    };
    const struct {
        const char* Name;
        Bytes File;
        bool Found;
        const char* Colours;
    } rows[] = {
        {"flag clear", clear, false, "im-flag-clear.ppm"},
        {"flag set", set, true, "im-flag-set.ppm"},
        {"set, then clear", withExtensionBefore(clear, clearAt, set, setAt), false, "im-flag-clear.ppm"},
        {"clear, then set", withExtensionBefore(set, setAt, clear, clearAt), true, "im-flag-set.ppm"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        const Decoded d = Decode(row.File, FixtureWindow);
        ASSERT_EQ(d.TransparentFound, row.Found);
        if (row.Found) {
            EXPECT_EQ(d.TransparentIndex, transparentIndex);
            // The transparent rectangle, 8,8 to 30,20.
            EXPECT_EQ(std::count(d.Pixels.begin(), d.Pixels.end(), transparentIndex), 23 * 13);
        }
        EXPECT_EQ(ColourDifferences(d, FixtureColours(row.Colours)), 0u);
    }
}

}  // namespace

namespace {

// Counts what the reader asks of the bytes.
class CountingStream : public TMemoryStream {
public:
    using TMemoryStream::TMemoryStream;
    int64_t Read(void* buffer, int64_t count) override
    {
        const int64_t n = TMemoryStream::Read(buffer, count);
        BytesRead += n;
        return n;
    }
    int64_t BytesRead = 0;
};

}  // namespace

// Blocks one after the other are read once each: what is read grows with
// the file, not with the square of its blocks.
TEST(GifHeader, ManyBlocksAreReadOnce)
{
    gifwriter::Image image;
    image.Width = 4;
    image.Height = 2;
    image.Pixels = {1, 2, 3, 0, 0, 3, 2, 1};
    image.CodeSize = 2;
    for (const int blocks : {1, 2000, 20000}) {
        SCOPED_TRACE(blocks);
        gifwriter::Builder gif;
        gif.Screen(4, 2, {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}});
        for (int i = 0; i < blocks; ++i)
            gif.GraphicControl(0, 0);
        gif.Add(image).Trailer();
        CountingStream stream(gif.bytes().data(), gif.size());
        TGIF graphic;
        graphic.LoadFromStream(stream);
        ASSERT_EQ(graphic.Width(), 4);
        EXPECT_EQ(graphic.Bitmap()->ScanLine(1)[3], 1);
        EXPECT_LE(stream.BytesRead, 2 * static_cast<int64_t>(gif.size()) + 64);
    }
}

// A few bytes of codes stand for millions of pixels: the decode serves the
// queue by rows and by pixels, and stops once the program is ending.
TEST(GifPixels, LongDecodesServeTheQueueByRowsAndPixels)
{
    struct Row {
        const char* Name;
        int Width;
        int Height;
        bool Interlaced;
    };
    const Row rows[] = {
        {"wide", 65535, 96, false},
        {"tall", 8, 5000, false},
        {"interlaced", 4096, 1024, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        gifwriter::Image image;
        image.Width = row.Width;
        image.Height = row.Height;
        image.Interlaced = row.Interlaced;
        image.Pixels.assign(static_cast<size_t>(row.Width) * row.Height, 1);
        image.CodeSize = 2;
        gifwriter::Builder gif;
        gif.Screen(row.Width, row.Height, {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}}).Add(image).Trailer();
        const int64_t pixels = int64_t(row.Width) * row.Height;
        const int64_t leastServes = std::max<int64_t>(pixels >> 20, row.Height / 100) - 1;
        for (const bool ending : {false, true}) {
            int serves = 0;
            TMemoryStream stream(gif.bytes().data(), gif.size());
            TGIF graphic;
            const bool aborted = serving::AbortedUnder([&] { graphic.LoadFromStream(stream); }, [&] { ++serves; },
                                                       [&] { return ending; });
            EXPECT_EQ(aborted, ending);
            if (ending) {
                EXPECT_EQ(serves, 1);
            } else {
                EXPECT_GE(serves, leastServes);
                EXPECT_EQ(graphic.Bitmap()->ScanLine(row.Height - 1)[row.Width - 1], 1);
            }
        }
    }
}
