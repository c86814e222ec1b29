// The Windows bitmap reader, checked pixel by pixel against the values each
// file was built from: files built here field by field, files that real
// encoders made once (tests/fixtures/bmp, each with its expected colours),
// and damaged files one fault at a time.
#include "bmp_writer.h"
#include "graphics.h"
#include "pictures.h"
#include "piece_stream.h"
#include "platform.h"
#include "serving.h"
#include "sysutils.h"
#include "test_paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <unistd.h>

using namespace bmpwriter;

namespace {

// A picture as 8-bit red, green, blue, top row first.
struct Rgb {
    int Width = 0;
    int Height = 0;
    std::vector<uint8_t> Px;
};

// The colour rules of these tests, in one place. A field of `from` bits that
// the pixel format keeps at `to` bits is scaled to the nearest level; a 5- or
// 6-bit channel is seen as 8 bits by repeating its high bits.
uint32_t NearestLevel(uint32_t v, int from, int to)
{
    if (from == to)
        return v;
    return static_cast<uint32_t>(std::lround(v * double((1u << to) - 1) / double((1u << from) - 1)));
}
uint8_t Widen(uint32_t v, int bits)
{
    return static_cast<uint8_t>(bits == 8 ? v : (v << (8 - bits)) | (v >> (2 * bits - 8)));
}

// Our bitmap seen as colours, palette applied.
Rgb OursAsRgb(const TBitmap& bmp)
{
    Rgb out;
    out.Width = const_cast<TBitmap&>(bmp).Width();
    out.Height = const_cast<TBitmap&>(bmp).Height();
    const auto& pal = PaletteEntries(const_cast<TBitmap&>(bmp).Palette());
    for (int y = 0; y < out.Height; ++y) {
        const uint8_t* row = bmp.ScanLine(y);
        for (int x = 0; x < out.Width; ++x) {
            uint8_t r = 0, g = 0, b = 0;
            int index = -1;
            const bool word = bmp.PixelFormat() == pf15bit || bmp.PixelFormat() == pf16bit;
            const uint32_t w = word ? row[2 * x] | (row[2 * x + 1] << 8) : 0;
            switch (bmp.PixelFormat()) {
            case pf1bit: index = (row[x >> 3] >> (7 - (x & 7))) & 1; break;
            case pf4bit: index = (x & 1) ? row[x >> 1] & 15 : row[x >> 1] >> 4; break;
            case pf8bit: index = row[x]; break;
            case pf15bit: r = Widen((w >> 10) & 31, 5), g = Widen((w >> 5) & 31, 5), b = Widen(w & 31, 5); break;
            case pf16bit: r = Widen(w >> 11, 5), g = Widen((w >> 5) & 63, 6), b = Widen(w & 31, 5); break;
            case pf24bit: b = row[3 * x], g = row[3 * x + 1], r = row[3 * x + 2]; break;
            case pf32bit: b = row[4 * x], g = row[4 * x + 1], r = row[4 * x + 2]; break;
            default: break;
            }
            if (index >= 0 && index < static_cast<int>(pal.size()))
                r = pal[index].peRed, g = pal[index].peGreen, b = pal[index].peBlue;
            out.Px.insert(out.Px.end(), {r, g, b});
        }
    }
    return out;
}

::testing::AssertionResult SamePixels(const Rgb& ours, const Rgb& expected)
{
    if (ours.Width != expected.Width || ours.Height != expected.Height)
        return ::testing::AssertionFailure() << "size " << ours.Width << "x" << ours.Height << ", expected "
                                             << expected.Width << "x" << expected.Height;
    if (ours.Px.size() != expected.Px.size())
        return ::testing::AssertionFailure() << "expected " << expected.Px.size() << " bytes";
    for (size_t i = 0; i < ours.Px.size(); ++i)
        if (ours.Px[i] != expected.Px[i]) {
            const size_t p = i / 3;
            return ::testing::AssertionFailure()
                   << "pixel (" << p % ours.Width << "," << p / ours.Width << ") channel " << i % 3 << ": "
                   << int(ours.Px[i]) << ", expected " << int(expected.Px[i]);
        }
    return ::testing::AssertionSuccess();
}

// Nothing is caught here: an exception from the reader passes to the test, and the unique_ptr
// releases the bitmap on the way.
std::unique_ptr<TBitmap> Load(const std::string& bytes)
{
    auto bmp = std::make_unique<TBitmap>();
    TMemoryStream stream(bytes.data(), bytes.size());
    bmp->LoadFromStream(stream);
    return bmp;
}

using testpictures::Mix;

// Entry i depends on i alone, so a short palette is the beginning of a longer one.
// PaletteLongerThanTheDepthIsCut relies on this: the first 16 of 300 entries equal
// TestPalette(16). The mask keeps the 24 colour bits.
std::vector<uint32_t> TestPalette(int count)
{
    std::vector<uint32_t> pal;
    for (int i = 0; i < count; ++i)
        pal.push_back(Mix(i, 1000) & 0xFFFFFF);
    return pal;
}

constexpr int kW = 13;  // odd: row padding and a half-used last nibble
constexpr int kH = 5;

// The value stored at (x, storedRow) of an uncompressed test file: an index
// into its palette, or a pixel word of which the file keeps the low bits.
uint32_t SourceValue(int bits, size_t colours, int x, int storedRow)
{
    return bits <= 8 ? Mix(x, storedRow) % static_cast<uint32_t>(colours) : Mix(x, storedRow);
}

BmpFields Indexed(Header kind, int bits, int colours, int height = kH)
{
    BmpFields s;
    s.Kind = kind;
    s.Width = kW;
    s.Height = height;
    s.Bits = static_cast<uint16_t>(bits);
    s.Palette = TestPalette(colours);
    s.ColorsUsed = colours == (1 << bits) ? 0 : static_cast<uint32_t>(colours);
    s.Pixels =
        StoredRows(kW, std::abs(height), bits, [&](int x, int r) { return SourceValue(bits, s.Palette.size(), x, r); });
    return s;
}

BmpFields Direct(Header kind, int bits, uint32_t compression, std::vector<uint32_t> masks = {}, int height = kH)
{
    BmpFields s;
    s.Kind = kind;
    s.Width = kW;
    s.Height = height;
    s.Bits = static_cast<uint16_t>(bits);
    s.Compression = compression;
    for (size_t i = 0; i < masks.size() && i < 4; ++i)
        s.Masks[i] = masks[i];
    s.Pixels = StoredRows(kW, std::abs(height), bits, [&](int x, int r) { return SourceValue(bits, 0, x, r); });
    return s;
}

// The colours a test file must give in `format`. An uncompressed file is
// worked out from its source values; a compressed one from `grid`, its
// indices as hex digits, top row first.
Rgb Expected(const BmpFields& f, TPixelFormat format, const std::vector<std::string>& grid = {})
{
    const bool fields = f.Compression == kBitFields || f.Compression == kAlphaBitFields;
    uint32_t masks[3] = {0xFF0000, 0xFF00, 0xFF};
    if (fields)
        masks[0] = f.Masks[0], masks[1] = f.Masks[1], masks[2] = f.Masks[2];
    else if (f.Bits == 16)
        masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
    const bool words = format == pf15bit || format == pf16bit;
    const int keep[3] = {words ? 5 : 8, format == pf16bit ? 6 : words ? 5 : 8, words ? 5 : 8};
    Rgb out;
    out.Width = f.Width;
    out.Height = std::abs(f.Height);
    for (int y = 0; y < out.Height; ++y)
        for (int x = 0; x < out.Width; ++x) {
            const int storedRow = f.Height < 0 ? y : out.Height - 1 - y;
            if (f.Bits <= 8) {
                const uint32_t index = grid.empty() ? SourceValue(f.Bits, f.Palette.size(), x, storedRow)
                                                    : std::stoul(grid[y].substr(x, 1), nullptr, 16);
                const uint32_t c = f.Palette.at(index);
                out.Px.insert(out.Px.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
                continue;
            }
            const uint32_t word = SourceValue(f.Bits, 0, x, storedRow) & (f.Bits == 32 ? ~0u : (1u << f.Bits) - 1);
            for (int c = 0; c < 3; ++c) {
                const uint32_t v = (word & masks[c]) >> std::countr_zero(masks[c]);
                out.Px.push_back(Widen(NearestLevel(v, std::popcount(masks[c]), keep[c]), keep[c]));
            }
        }
    return out;
}

// RLE8 touching every code: runs, odd and even absolute runs, a delta over a
// row end, end of line and an early end of bitmap.
BmpFields Rle8()
{
    // Indexed supplies the header and a 20-colour palette; its plain rows are replaced by the
    // codes below. The highest index in the codes is 15, so the palette covers them all.
    BmpFields s = Indexed(Header::Info40, 8, 20);
    s.Compression = kRle8;
    // A first byte above 0 is a run length. After a 0, the second byte is 0 for end of line, 1 for
    // end of bitmap, 2 for a delta, and from 3 up a count of literals, which is why literal runs
    // start at three. Literals are padded to an even number of bytes. The height is positive, so
    // row 0 is the bottom row.
    const uint8_t data[] = {
        5, 3,  // row 0: five of index 3
        0, 3,  1,  2,  4,  0,  // three literal indices and the pad byte
        5, 7,  // five of index 7: the row is full
        0, 0,  // end of line
        3, 9,  // row 1: three of index 9
        0, 2,  4,  1,  // delta: four right, one up, to (7, 2)
        2, 11,  // two of index 11
        0, 4,  12, 13, 14, 15,  // four literal indices, no pad
        0, 0,  // end of line
        0, 13, 1,  2,  3,  4,  5, 6, 7, 8, 9, 10, 11, 12, 13, 0,  // row 3: thirteen literals and a pad
        0, 0,  // end of line
        2, 5,  // row 4: two of index 5
        0, 1,  // end of bitmap: the rest stays index 0
    };
    // The length is passed explicitly because the codes contain zero bytes, which would end a C
    // string.
    s.Pixels.assign(reinterpret_cast<const char*>(data), sizeof data);
    return s;
}

// Rle8() as a picture, top row first.
const std::vector<std::string> kRle8Grid = {
    "5500000000000", "123456789ABCD", "0000000BBCDEF", "9990000000000", "3333312477777",
};

BmpFields Rle4()
{
    BmpFields s = Indexed(Header::Info40, 4, 16);
    s.Compression = kRle4;
    // Counts are pixels here, not bytes, and a run alternates between the two nibbles of its byte.
    // Literals take half a byte each and are then padded to an even number of bytes: three need
    // two bytes and no pad, thirteen need seven bytes and one pad.
    const uint8_t data[] = {
        5, 0x3A,  // row 0: 3, A, 3, A, 3
        0, 3,    0x12, 0x40,  // three literal indices 1, 2, 4 in two bytes, no pad
        5, 0x7C,  // 7, C, 7, C, 7: the row is full
        0, 0,  // end of line
        3, 0x99,  // row 1: three of index 9
        0, 2,    4,    1,  // delta to (7, 2)
        2, 0xBE,  // B, E
        0, 5,    0x12, 0x34, 0x50, 0,  // five literal indices in three bytes and a pad
        0, 0,  // end of line
        0, 13,   0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xD0, 0,  // row 3: thirteen literals, seven bytes, pad
        0, 0,  // end of line
        2, 0x55,  // row 4: two of index 5
        0, 1,  // end of bitmap
    };
    s.Pixels.assign(reinterpret_cast<const char*>(data), sizeof data);
    return s;
}

// Rle4() as a picture: the fifth literal of row 2 falls past the row end.
const std::vector<std::string> kRle4Grid = {
    "5500000000000", "123456789ABCD", "0000000BE1234", "9990000000000", "3A3A31247C7C7",
};

struct VariantRow {
    const char* Name;
    BmpFields Fields;
    TPixelFormat Format;
    std::vector<std::string> Grid = {};  // compressed files only
};

TEST(BmpReader, VariantsGiveThePixelsTheyWereBuiltFrom)
{
    const std::vector<uint32_t> m555 = {0x7C00, 0x03E0, 0x001F};
    const std::vector<uint32_t> m565 = {0xF800, 0x07E0, 0x001F};
    const std::vector<uint32_t> m444 = {0x0F00, 0x00F0, 0x000F};
    const std::vector<uint32_t> m655 = {0xFC00, 0x03E0, 0x001F};
    const std::vector<uint32_t> m888 = {0xFF0000, 0x00FF00, 0x0000FF, 0xFF000000};
    const std::vector<uint32_t> mBgr = {0x0000FF, 0x00FF00, 0xFF0000};
    const std::vector<uint32_t> m101010 = {0x3FF00000, 0x000FFC00, 0x000003FF};
    // V5 masks that a BI_RGB picture must ignore.
    const std::vector<uint32_t> mIgnored = {0x000000FF, 0x0000FF00, 0x00FF0000, 0};

    BmpFields v5Rle8 = Rle8();
    v5Rle8.Kind = Header::V5_124;
    const std::vector<VariantRow> rows = {
        {"info 1-bit", Indexed(Header::Info40, 1, 2), pf1bit},
        {"info 4-bit, 11 colours", Indexed(Header::Info40, 4, 11), pf4bit},
        {"info 8-bit, 20 colours", Indexed(Header::Info40, 8, 20), pf8bit},
        {"info 8-bit top-down", Indexed(Header::Info40, 8, 256, -kH), pf8bit},
        {"info 16-bit RGB is 5-5-5", Direct(Header::Info40, 16, kRgb), pf15bit},
        {"info 16-bit fields 5-5-5", Direct(Header::Info40, 16, kBitFields, m555), pf15bit},
        {"info 16-bit fields 5-6-5", Direct(Header::Info40, 16, kBitFields, m565), pf16bit},
        {"info 16-bit fields 5-6-5 top-down", Direct(Header::Info40, 16, kBitFields, m565, -kH), pf16bit},
        {"info 16-bit fields 4-4-4", Direct(Header::Info40, 16, kBitFields, m444), pf15bit},
        {"info 16-bit fields 6-5-5", Direct(Header::Info40, 16, kBitFields, m655), pf16bit},
        {"info 24-bit", Direct(Header::Info40, 24, kRgb), pf24bit},
        {"info 24-bit top-down", Direct(Header::Info40, 24, kRgb, {}, -kH), pf24bit},
        {"info 32-bit RGB", Direct(Header::Info40, 32, kRgb), pf32bit},
        {"info 32-bit fields 8-8-8", Direct(Header::Info40, 32, kBitFields, m888), pf32bit},
        {"info 32-bit fields B-G-R", Direct(Header::Info40, 32, kBitFields, mBgr), pf32bit},
        {"info 32-bit fields 10-10-10 top-down", Direct(Header::Info40, 32, kBitFields, m101010, -kH), pf32bit},
        {"info 32-bit alpha bit fields",
         Direct(Header::Info40, 32, kAlphaBitFields, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}), pf32bit},
        {"info RLE8", Rle8(), pf8bit, kRle8Grid},
        {"info RLE4", Rle4(), pf4bit, kRle4Grid},
        {"core 1-bit", Indexed(Header::Core12, 1, 2), pf1bit},
        {"core 4-bit", Indexed(Header::Core12, 4, 16), pf4bit},
        {"core 8-bit", Indexed(Header::Core12, 8, 256), pf8bit},
        {"core 24-bit", Direct(Header::Core12, 24, kRgb), pf24bit},
        {"OS/2 short header 8-bit", Indexed(Header::Os2_16, 8, 256), pf8bit},
        {"OS/2 full header 8-bit", Indexed(Header::Os2_64, 8, 256), pf8bit},
        {"OS/2 full header 24-bit", Direct(Header::Os2_64, 24, kRgb), pf24bit},
        {"V2 16-bit fields 5-6-5", Direct(Header::V2_52, 16, kBitFields, m565), pf16bit},
        {"V3 32-bit fields B-G-R", Direct(Header::V3_56, 32, kBitFields, mBgr), pf32bit},
        {"V4 16-bit fields 5-6-5", Direct(Header::V4_108, 16, kBitFields, m565), pf16bit},
        {"V4 8-bit", Indexed(Header::V4_108, 8, 100), pf8bit},
        {"V5 32-bit fields 10-10-10", Direct(Header::V5_124, 32, kBitFields, m101010), pf32bit},
        {"V5 32-bit RGB ignores its masks", Direct(Header::V5_124, 32, kRgb, mIgnored), pf32bit},
        {"V5 RLE8", v5Rle8, pf8bit, kRle8Grid},
    };
    for (const VariantRow& row : rows) {
        SCOPED_TRACE(row.Name);
        auto bmp = Load(BmpFile(row.Fields));
        EXPECT_EQ(bmp->PixelFormat(), row.Format);
        if (row.Fields.Bits <= 8) {
            EXPECT_EQ(PaletteEntries(bmp->Palette()).size(), row.Fields.Palette.size());
        }
        EXPECT_TRUE(SamePixels(OursAsRgb(*bmp), Expected(row.Fields, row.Format, row.Grid)));
    }
}

// A 4 x 4 RLE8 or RLE4 file of the 16-colour test palette.
std::string Rle4x4(uint16_t bits, const std::vector<uint8_t>& data)
{
    // The height is positive, so the codes fill the picture from the bottom up and the first coded
    // row is ScanLine(3).
    BmpFields s;
    s.Width = 4;
    s.Height = 4;
    s.Bits = bits;
    s.Compression = bits == 8 ? kRle8 : kRle4;
    // Sixteen entries serve both depths, so the tests' small indices fit in a nibble as well as in
    // a byte.
    s.Palette = TestPalette(16);
    s.ColorsUsed = 16;
    s.Pixels.assign(data.begin(), data.end());
    return BmpFile(s);
}

// Pixels that runs, deltas and literals would put past the row or the
// picture are dropped; pixels nothing reaches are index 0.
TEST(BmpReader, RleClampsToRowAndPicture)
{
    struct Row {
        const char* Name;
        uint16_t Bits;
        std::vector<uint8_t> Data;
        std::vector<std::string> Expected;  // index digits, top row first
    };
    // In the first row, nine pixels of index 1 start at the bottom left: four are kept and five
    // dropped, with none wrapping upwards, so after the end of line the next row is "2200". In the
    // first delta row, the jump of 200 puts the run of index 4 out of reach, and the end of line
    // brings the column back to 0, where index 5 lands.
    const std::vector<Row> rows = {
        {"RLE8 run past the row end", 8, {9, 1, 0, 0, 2, 2, 0, 1}, {"0000", "0000", "2200", "1111"}},
        {"RLE8 literal past the row end",
         8,
         {0, 5, 1, 2, 3, 4, 5, 0, 0, 0, 1, 3, 0, 1},
         {"0000", "0000", "3000", "1234"}},
        {"RLE8 delta past the row end", 8, {0, 2, 200, 0, 2, 4, 0, 0, 1, 5, 0, 1}, {"0000", "0000", "5000", "0000"}},
        {"RLE8 delta past the picture", 8, {1, 6, 0, 2, 0, 200, 3, 7, 0, 1}, {"0000", "0000", "0000", "6000"}},
        {"RLE8 end of line past the picture",
         8,
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 8},
         {"0000", "0000", "0000", "0000"}},
        {"RLE4 run past the row end", 4, {7, 0x12, 0, 0, 1, 0x30, 0, 1}, {"0000", "0000", "3000", "1212"}},
        {"RLE4 literal past the row end", 4, {0, 6, 0x12, 0x34, 0x56, 0, 0, 1}, {"0000", "0000", "0000", "1234"}},
        {"RLE without end of bitmap after the last pixel",
         8,
         {4, 1, 0, 0, 4, 2, 0, 0, 4, 3, 0, 0, 4, 4},
         {"4444", "3333", "2222", "1111"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        auto bmp = Load(Rle4x4(row.Bits, row.Data));
        for (int y = 0; y < 4; ++y) {
            const uint8_t* line = bmp->ScanLine(y);
            std::string got;
            for (int x = 0; x < 4; ++x) {
                const int index = row.Bits == 8 ? line[x] : ((x & 1) ? line[x >> 1] & 15 : line[x >> 1] >> 4);
                // The indices in this table are all below 10, so each one gives a single digit.
                got += static_cast<char>('0' + index);
            }
            EXPECT_EQ(got, row.Expected[y]) << "row " << y;
        }
    }
}

// A compressed file may stop or jump before it reaches every row: the rows
// between the lowest and the highest that got a pixel count as written, the
// rest are left for drawing and the colour pass to skip.
TEST(BmpReader, RleReportsTheRowsItReached)
{
    struct Row {
        const char* Name;
        uint16_t Bits;
        std::vector<uint8_t> Data;
        const char* Written;  // top row first: x written, - never
    };
    // In "delta between two rows" one pixel lands on the bottom row and one two rows higher. The
    // row between them got nothing but counts as written, giving "-xxx". In "delta over the bottom
    // rows" the first pixel is already in the third row from the bottom, so the two rows below it
    // stay unwritten.
    const std::vector<Row> rows = {
        {"bottom row only", 8, {4, 1, 0, 1}, "---x"},
        {"two rows from the bottom", 8, {4, 1, 0, 0, 1, 2, 0, 1}, "--xx"},
        {"end of bitmap at once", 8, {0, 1}, "----"},
        {"only ends of line", 8, {0, 0, 0, 0, 0, 1}, "----"},
        {"delta over the bottom rows", 8, {0, 2, 1, 2, 2, 3, 0, 1}, "-x--"},
        {"delta between two rows", 8, {1, 1, 0, 2, 0, 2, 1, 2, 0, 1}, "-xxx"},
        {"pixels past the row end reach nothing", 8, {0, 2, 200, 0, 0, 1}, "----"},
        {"RLE4 literal in the second row", 4, {0, 0, 0, 4, 0x12, 0x34, 0, 1}, "--x-"},
        {"every row", 8, {4, 1, 0, 0, 4, 2, 0, 0, 4, 3, 0, 0, 4, 4}, "xxxx"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        auto bmp = Load(Rle4x4(row.Bits, row.Data));
        std::string written;
        for (int y = 0; y < 4; ++y)
            written += bmp->RowWritten(y) ? 'x' : '-';
        EXPECT_EQ(written, row.Written);
    }
}

// The kind of exception a damaged file must cause: Invalid stands for EInvalidGraphic, OutOfMemory
// for EOutOfMemory.
enum class Raises { Invalid, OutOfMemory };

struct HostileRow {
    const char* Name;
    std::string Bytes;
    Raises Class;
    // Compared as a whole, so rewording a message in the reader means changing it here too.
    std::string Message;
};

// Overwrites a little-endian header field. The file is passed by value and returned, so the sound
// original can serve many rows and calls can be nested to change two fields.
std::string WithHeaderField(std::string file, size_t offset, uint32_t value, int bytes = 4)
{
    // The colour depth at offset 28 is written with bytes = 2; four bytes would run on into the
    // compression field at offset 30.
    for (int i = 0; i < bytes; ++i)
        file[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return file;
}

TEST(BmpReader, DamagedFilesRaiseTheirOwnMessage)
{
    // The starting point for most rows: each cuts it short or changes a header field, leaving the
    // rest as it was.
    const std::string good24 = BmpFile(Direct(Header::Info40, 24, kRgb));
    const std::string good8 = BmpFile(Indexed(Header::Info40, 8, 256));
    const std::string fields = BmpFile(Direct(Header::Info40, 16, kBitFields, {0xF800, 0x07E0, 0x001F}));
    // Claims 65535 x 65535 = 4,294,836,225 pixels, far above the limit in the expected message,
    // with four bytes of pixel data. The size must be refused as too large, not reported as
    // truncated data.
    BmpFields huge;
    huge.Width = 65535;
    huge.Height = 65535;
    huge.Bits = 32;
    huge.Pixels = "tiny";

    // Some cuts are placed by arithmetic. Masks start at 14 + 40 = 54 and need 12 bytes, so 60
    // falls inside the second one. The RLE cut keeps the 20 palette entries (80 bytes) and 12
    // bytes of codes, ending just after the first end of line. The overlapping masks 0xF800 and
    // 0x0FE0 share bit 11. The JPEG and PNG rows also have depth 0, so the compression must be
    // reported ahead of the depth.
    const std::vector<HostileRow> rows = {
        {"not BM", "BA" + good24.substr(2), Raises::Invalid, "Bitmap file header is not \"BM\""},
        {"one byte", "B", Raises::Invalid, "Bitmap file header is not \"BM\""},
        {"file header cut short", good24.substr(0, 9), Raises::Invalid, "Bitmap header is truncated"},
        {"no info header size", good24.substr(0, 16), Raises::Invalid, "Bitmap header is truncated"},
        {"info header cut short", good24.substr(0, 30), Raises::Invalid, "Bitmap header is truncated"},
        {"masks cut short", fields.substr(0, 60), Raises::Invalid, "Bitmap header is truncated"},
        {"unknown header size", WithHeaderField(good24, 14, 20), Raises::Invalid,
         "Bitmap header kind is not supported"},
        {"width 0", WithHeaderField(good24, 18, 0), Raises::Invalid, "Bitmap size is not valid"},
        {"negative width", WithHeaderField(good24, 18, static_cast<uint32_t>(-5)), Raises::Invalid,
         "Bitmap size is not valid"},
        {"height 0", WithHeaderField(good24, 22, 0), Raises::Invalid, "Bitmap size is not valid"},
        {"height INT_MIN", WithHeaderField(good24, 22, 0x80000000u), Raises::Invalid, "Bitmap size is not valid"},
        {"bpp 0", WithHeaderField(good24, 28, 0, 2), Raises::Invalid, "Bitmap colour depth is not supported"},
        {"bpp 7", WithHeaderField(good24, 28, 7, 2), Raises::Invalid, "Bitmap colour depth is not supported"},
        {"bpp 64", WithHeaderField(good24, 28, 64, 2), Raises::Invalid, "Bitmap colour depth is not supported"},
        {"core 32-bit", BmpFile(Direct(Header::Core12, 32, kRgb)), Raises::Invalid,
         "Bitmap colour depth is not supported"},
        {"embedded JPEG", WithHeaderField(WithHeaderField(good24, 30, kJpeg), 28, 0, 2), Raises::Invalid,
         "Bitmap with embedded JPEG data is not supported"},
        {"embedded PNG", WithHeaderField(WithHeaderField(good24, 30, kPng), 28, 0, 2), Raises::Invalid,
         "Bitmap with embedded PNG data is not supported"},
        {"unknown compression", WithHeaderField(good24, 30, 11), Raises::Invalid,
         "Bitmap compression is not supported"},
        {"OS/2 Huffman", BmpFile([] {
             // The value 3 depends on the header: Huffman coding in an OS/2 header, bit fields in
             // a Windows one. The reader must not take it for bit fields here.
             BmpFields s = Direct(Header::Os2_64, 24, 3);
             return s;
         }()),
         Raises::Invalid, "Bitmap compression is not supported"},
        {"RLE8 at 4 bits", WithHeaderField(BmpFile(Rle4()), 30, kRle8), Raises::Invalid,
         "Bitmap compression does not fit its colour depth"},
        {"bit fields at 24 bits", WithHeaderField(WithHeaderField(fields, 28, 24, 2), 30, kBitFields), Raises::Invalid,
         "Bitmap compression does not fit its colour depth"},
        {"top-down RLE", WithHeaderField(BmpFile(Rle8()), 22, static_cast<uint32_t>(-kH)), Raises::Invalid,
         "Top-down bitmap cannot be compressed"},
        {"red mask zero", BmpFile(Direct(Header::Info40, 16, kBitFields, {0, 0x07E0, 0x001F})), Raises::Invalid,
         "Bitmap colour masks are not valid"},
        {"all masks zero", BmpFile(Direct(Header::V5_124, 32, kBitFields, {0, 0, 0, 0})), Raises::Invalid,
         "Bitmap colour masks are not valid"},
        {"masks overlap", BmpFile(Direct(Header::Info40, 16, kBitFields, {0xF800, 0x0FE0, 0x001F})), Raises::Invalid,
         "Bitmap colour masks are not valid"},
        {"mask not contiguous", BmpFile(Direct(Header::Info40, 32, kBitFields, {0xFF00FF, 0xFF00, 0xFF000000})),
         Raises::Invalid, "Bitmap colour masks are not valid"},
        {"mask past the depth", BmpFile(Direct(Header::Info40, 16, kBitFields, {0x1F0000, 0x07E0, 0x001F})),
         Raises::Invalid, "Bitmap colour masks are not valid"},
        {"palette cut short", good8.substr(0, 14 + 40 + 100), Raises::Invalid, "Bitmap palette is truncated"},
        {"offset inside the header", WithHeaderField(good24, 10, 20), Raises::Invalid,
         "Bitmap pixel data offset is not valid"},
        {"offset past the end", WithHeaderField(good24, 10, 100000), Raises::Invalid,
         "Bitmap pixel data offset is past the end of the file"},
        {"pixels cut short", good24.substr(0, good24.size() - 1), Raises::Invalid, "Bitmap pixel data is truncated"},
        {"RLE cut short", BmpFile(Rle8()).substr(0, 14 + 40 + 80 + 12), Raises::Invalid,
         "Bitmap pixel data is truncated"},
        {"huge picture from a tiny file", BmpFile(huge), Raises::OutOfMemory,
         "Picture too large to show: 65535 x 65535 pixels; the limit is 268,435,456 pixels"},
    };
    // Taken before the loop and compared after it, to show that a load that fails after making a
    // palette releases it again.
    const int palettesBefore = LivePaletteCount();
    // The limit outlives this block, so it is put back to 0 after the loop; otherwise tests that
    // run later in the same process would load under it.
    SetPictureMemoryLimit(64u << 20);
    for (const HostileRow& row : rows) {
        SCOPED_TRACE(row.Name);
        // A new bitmap for each row, gone at the end of the pass, so none is left holding a
        // palette when the count is compared.
        TBitmap bmp;
        TMemoryStream stream(row.Bytes.data(), row.Bytes.size());
        try {
            bmp.LoadFromStream(stream);
            // Reached only if the load returned normally. The check is not fatal, so the remaining
            // rows still run.
            ADD_FAILURE() << "no exception";
        } catch (const EInvalidGraphic& e) {
            // The handler that runs tells which class was thrown; the row must have asked for that
            // one. An exception of another type is not caught here.
            EXPECT_EQ(row.Class, Raises::Invalid);
            EXPECT_EQ(e.Message(), row.Message);
        } catch (const EOutOfMemory& e) {
            EXPECT_EQ(row.Class, Raises::OutOfMemory);
            EXPECT_EQ(e.Message(), row.Message);
        }
    }
    SetPictureMemoryLimit(0);
    EXPECT_EQ(LivePaletteCount(), palettesBefore);
}

// A colour table longer than the depth allows is cut to the depth, as Windows
// does, and the pixels are still found at the pixel offset.
TEST(BmpReader, PaletteLongerThanTheDepthIsCut)
{
    BmpFields s = Indexed(Header::Info40, 4, 16);
    s.Palette = TestPalette(300);
    s.ColorsUsed = 300;
    const std::string bytes = BmpFile(s);
    auto bmp = Load(bytes);
    EXPECT_EQ(bmp->PixelFormat(), pf4bit);
    EXPECT_EQ(PaletteEntries(bmp->Palette()).size(), 16u);
    EXPECT_TRUE(SamePixels(OursAsRgb(*bmp), Expected(Indexed(Header::Info40, 4, 16), pf4bit)));
}

// A failed load leaves the bitmap as it was; a good one reports the change.
TEST(BmpReader, FailureKeepsThePreviousPicture)
{
    TBitmap bmp;
    int changes = 0;
    bmp.OnChange = [&](TObject*) { ++changes; };
    const BmpFields fields = Indexed(Header::Info40, 8, 256);
    const std::string good = BmpFile(fields);
    TMemoryStream first(good.data(), good.size());
    bmp.LoadFromStream(first);
    EXPECT_EQ(changes, 1);
    const std::string bad = good.substr(0, good.size() - 3);
    TMemoryStream second(bad.data(), bad.size());
    EXPECT_THROW(bmp.LoadFromStream(second), EInvalidGraphic);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(bmp.Width(), kW);
    EXPECT_EQ(bmp.Height(), kH);
    EXPECT_EQ(bmp.PixelFormat(), pf8bit);
    EXPECT_TRUE(SamePixels(OursAsRgb(bmp), Expected(fields, pf8bit)));
}

// The pixel offset counts from the file header, wherever the stream starts.
TEST(BmpReader, OffsetCountsFromTheFileHeader)
{
    const BmpFields fields = Direct(Header::Info40, 24, kRgb);
    const std::string bytes = "prefix!" + BmpFile(fields);
    TMemoryStream stream(bytes.data(), bytes.size());
    stream.SetPosition(7);
    TBitmap bmp;
    bmp.LoadFromStream(stream);
    EXPECT_TRUE(SamePixels(OursAsRgb(bmp), Expected(fields, pf24bit)));
}

namespace {

// Joins the raw rows, each RowStride() bytes long. Padding is included, so a comparison of two
// results also notices differences outside the visible pixels.
std::string RowBytes(const TBitmap& bmp)
{
    std::string out;
    for (int y = 0; y < const_cast<TBitmap&>(bmp).Height(); ++y)
        out.append(reinterpret_cast<const char*>(bmp.ScanLine(y)), static_cast<size_t>(bmp.RowStride()));
    return out;
}

// The second number in statm is the count of resident pages, so it is multiplied by the page size.
// Memory that was reserved but never touched is not part of it.
long ResidentBytes()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

}  // namespace

// Reads that deliver a few bytes at a time, headers and rows split anywhere,
// give the same bitmap as whole reads.
TEST(BmpReader, ReadsInOddPiecesGiveTheSamePixels)
{
    BmpFields rle = Indexed(Header::Info40, 8, 16);
    rle.Compression = kRle8;
    // A run, an absolute run with its pad byte, end of line, a run, end of bitmap.
    rle.Pixels = std::string("\x05\x03\x00\x03\x01\x02\x03\x00\x00\x00\x02\x02\x00\x01", 14);
    const struct {
        const char* Name;
        BmpFields Fields;
    } cases[] = {
        {"1-bit", Indexed(Header::Info40, 1, 2)},
        {"4-bit core", Indexed(Header::Core12, 4, 16)},
        {"8-bit top-down", Indexed(Header::Info40, 8, 256, -kH)},
        {"RLE8", rle},
        {"16-bit bit fields", Direct(Header::Info40, 16, kBitFields, {0xF800, 0x07E0, 0x001F})},
        {"24-bit bottom-up", Direct(Header::Info40, 24, kRgb)},
        {"24-bit top-down", Direct(Header::V5_124, 24, kRgb, {}, -kH)},
        {"32-bit", Direct(Header::V4_108, 32, kRgb)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string bytes = BmpFile(c.Fields);
        auto whole = Load(bytes);
        for (const std::vector<int64_t>& pieces : {std::vector<int64_t> {1}, {3, 7, 2}, {13, 1, 64, 5}}) {
            piecestream::PieceStream stream(bytes, pieces);
            TBitmap bmp;
            bmp.LoadFromStream(stream);
            EXPECT_GT(stream.Reads, 1);
            EXPECT_EQ(bmp.PixelFormat(), whole->PixelFormat());
            EXPECT_EQ(bmp.Width(), whole->Width());
            EXPECT_EQ(bmp.Height(), whole->Height());
            EXPECT_EQ(RowBytes(bmp), RowBytes(*whole)) << "pieces of " << pieces[0];
            EXPECT_TRUE(SamePixels(OursAsRgb(bmp), OursAsRgb(*whole)));
        }
    }
}

// Rows that a short RLE file never reaches cost no memory: a 256 MB picture
// of a few codes keeps the process about as small as it was.
TEST(BmpReader, ShortFileClaimingAHugePictureStaysSmall)
{
    BmpFields s;
    // At 8 bits per pixel, 16000 x 16000 comes to 256,000,000 bytes of rows, claimed by a file
    // with ten bytes of codes.
    s.Width = 16000;
    s.Height = 16000;
    s.Bits = 8;
    s.Compression = kRle8;
    s.Palette = TestPalette(256);
    // One run on the bottom row, a delta far up, a run there, end of bitmap.
    s.Pixels = std::string("\x10\x07\x00\x02\x00\xFF\x04\x09\x00\x01", 10);
    const long before = ResidentBytes();
    auto bmp = Load(BmpFile(s));
    // Measured before the ScanLine calls below, so that looking at rows cannot add to the figure.
    // The allowed growth of 48 MiB is less than a fifth of the full picture.
    EXPECT_LT(ResidentBytes() - before, 48l << 20);
    // The first run covers columns 0 to 15 of the bottom row, so column 15 is the last with index
    // 7 and column 16 is still 0.
    EXPECT_EQ(bmp->ScanLine(15999)[15], 7);
    EXPECT_EQ(bmp->ScanLine(15999)[16], 0);
    // The delta moves up 255 rows and 0 columns, so the second run starts at column 16, where the
    // first one stopped.
    EXPECT_EQ(bmp->ScanLine(15999 - 255)[16], 9);
    // A row that no code reached must still read as index 0.
    EXPECT_EQ(bmp->ScanLine(0)[0], 0);
}

// A binary PPM of 8-bit samples.
Rgb ReadPpm(const std::string& path)
{
    const std::string data = testpaths::ReadFile(path);
    std::istringstream in(data);
    std::string magic;
    int maxval = 0;
    Rgb out;
    in >> magic >> out.Width >> out.Height >> maxval;
    if (magic != "P6" || maxval != 255 || !in)
        return {};
    const size_t start = static_cast<size_t>(in.tellg()) + 1;  // one whitespace byte ends the header
    out.Px.assign(data.begin() + static_cast<std::ptrdiff_t>(start), data.end());
    return out;
}

// Files no one here wrote, read from disk through the file stream: made once
// by ImageMagick and Pillow (tests/fixtures/make_bmp.sh) and committed with
// the colours they must give.
TEST(BmpReader, FilesFromRealEncodersGiveTheirCommittedPixels)
{
    const struct {
        const char* Name;
        TPixelFormat Format;
    } rows[] = {
        {"im-bmp2-24", pf24bit},
        {"im-bmp2-palette", pf8bit},
        {"im-bmp3-24", pf24bit},
        {"im-bmp3-palette", pf8bit},
        {"im-bmp3-16-colours", pf4bit},
        {"im-bmp3-bilevel", pf1bit},
        {"im-rle8", pf8bit},
        {"im-v5-24", pf24bit},
        {"im-rgb565", pf16bit},
        {"im-rgb555", pf15bit},
        {"im-argb1555", pf15bit},
        {"im-argb4444", pf15bit},
        {"im-argb8888", pf32bit},
        {"pil-1", pf1bit},
        {"pil-grey", pf8bit},
        {"pil-palette", pf8bit},
        {"pil-rgb", pf24bit},
        {"pil-rgba", pf32bit},
    };
    const std::string dir = testpaths::SourceDir() + "/tests/fixtures/bmp/";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        const Rgb expected = ReadPpm(dir + row.Name + ".ppm");
        ASSERT_GT(expected.Width, 0) << "no expected pixels";
        ASSERT_EQ(expected.Px.size(), 3u * expected.Width * expected.Height);
        TBitmap bmp;
        bmp.LoadFromFile(dir + row.Name + ".bmp");
        EXPECT_EQ(bmp.PixelFormat(), row.Format);
        EXPECT_TRUE(SamePixels(OursAsRgb(bmp), expected));
    }
}

}  // namespace

// A few bytes of runs stand for a whole picture: the decode serves the queue
// by the rows it reaches and by the pixels inside a long row, and stops once
// the program is ending.
TEST(BmpReader, RunLengthDecodesServeTheQueueByRowsAndPixels)
{
    struct Row {
        const char* Name;
        uint16_t Bits;
        uint32_t Compression;
        int Width;
        int Height;
    };
    const Row rows[] = {
        {"RLE8, long rows", 8, bmpwriter::kRle8, 16384, 256},
        {"RLE4, long rows", 4, bmpwriter::kRle4, 16384, 256},
        {"RLE8, narrow rows", 8, bmpwriter::kRle8, 16, 2000},
        {"RLE4, wide runs without pixels", 4, bmpwriter::kRle4, 255, 8},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        std::string runs;
        for (int y = 0; y < row.Height; ++y) {
            for (int x = 0; x < row.Width; x += 255)
                runs += {char(std::min(255, row.Width - x)), char(0x35)};
            // Runs past the row's end write nothing, yet they are work.
            if (row.Height == 8)
                for (int i = 0; i < 1 << 18; ++i)
                    runs += {char(255), char(0x35)};
            runs += {0, 0};
        }
        runs += {0, 1};
        bmpwriter::BmpFields fields;
        fields.Width = row.Width;
        fields.Height = row.Height;
        fields.Bits = row.Bits;
        fields.Compression = row.Compression;
        fields.Pixels = runs;
        const std::string file = bmpwriter::BmpFile(fields);
        const int64_t work = int64_t(row.Width) * row.Height + int64_t(runs.size() / 2);
        const int64_t leastServes = std::max<int64_t>(work / (int64_t(1) << 20), row.Height / 100) - 1;
        for (const bool ending : {false, true}) {
            int serves = 0;
            TMemoryStream stream(file.data(), file.size());
            TBitmap bitmap;
            const bool aborted = serving::AbortedUnder([&] { bitmap.LoadFromStream(stream); }, [&] { ++serves; },
                                                       [&] { return ending; });
            EXPECT_EQ(aborted, ending);
            if (ending) {
                EXPECT_EQ(serves, 1);
                EXPECT_EQ(bitmap.Width(), 0);
            } else {
                EXPECT_GE(serves, leastServes);
                ASSERT_EQ(bitmap.Width(), row.Width);
                // Index 0x35 at 8 bits, indices 3 and 5 at 4.
                EXPECT_EQ(bitmap.ScanLine(row.Height - 1)[0], 0x35);
            }
        }
    }
}
