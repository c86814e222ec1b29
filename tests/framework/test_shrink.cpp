// The area-averaging shrink from a bitmap's own rows: every pixel format
// against a plain area-average reference, rows never written left unread,
// single rows redone, and the bitmap's scaled copy kept or made again.
#include "graphics.h"
#include "shrink.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <sys/mman.h>
#include <unistd.h>

// The largest block any allocation here asked for: what a shrink costs in
// memory beyond its output image.
static std::atomic<size_t> gLargestAllocation {0};

void* operator new(size_t bytes)
{
    size_t seen = gLargestAllocation.load();
    while (bytes > seen && !gLargestAllocation.compare_exchange_weak(seen, bytes)) { }
    if (void* p = std::malloc(bytes ? bytes : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

struct Colour {
    double B = 0, G = 0, R = 0;
};

uint8_t expand5(uint32_t v) { return static_cast<uint8_t>((v << 3) | (v >> 2)); }
uint8_t expand6(uint32_t v) { return static_cast<uint8_t>((v << 2) | (v >> 4)); }

// One source pixel as colour, the way the bitmap is drawn unscaled.
Colour sourcePixel(const TShrinkSource& s, int x, int y)
{
    const uint8_t* row = s.Pixels + static_cast<size_t>(y) * s.Stride;
    auto indexed = [&](int i) {
        const uint32_t c = s.Colours[i];
        return Colour {double(c & 255), double((c >> 8) & 255), double((c >> 16) & 255)};
    };
    // Only the 16-bit formats have two bytes a pixel to read.
    auto word = [&] { return uint32_t(row[2 * x] | (row[2 * x + 1] << 8)); };
    switch (s.Format) {
    case pf1bit: return indexed((row[x >> 3] >> (7 - (x & 7))) & 1);
    case pf4bit: return indexed((x & 1) ? row[x >> 1] & 15 : row[x >> 1] >> 4);
    case pf8bit: return indexed(row[x]);
    case pf15bit: {
        const uint32_t w = word();
        return {double(expand5(w & 31)), double(expand5((w >> 5) & 31)), double(expand5((w >> 10) & 31))};
    }
    case pf16bit: {
        const uint32_t w = word();
        return {double(expand5(w & 31)), double(expand6((w >> 5) & 63)), double(expand5(w >> 11))};
    }
    case pf32bit: return {double(row[4 * x]), double(row[4 * x + 1]), double(row[4 * x + 2])};
    default: return {double(row[3 * x]), double(row[3 * x + 1]), double(row[3 * x + 2])};
    }
}

// The plain definition: each output pixel is the mean over the source area
// [x * sw / dw, (x + 1) * sw / dw) x [y * sh / dh, (y + 1) * sh / dh).
QImage reference(const TShrinkSource& s, int dw, int dh)
{
    QImage out(dw, dh, QImage::Format_RGB32);
    const double fx = double(s.Width) / dw, fy = double(s.Height) / dh;
    for (int y = 0; y < dh; ++y)
        for (int x = 0; x < dw; ++x) {
            const double x0 = x * fx, x1 = (x + 1) * fx, y0 = y * fy, y1 = (y + 1) * fy;
            Colour sum;
            for (int sy = int(std::floor(y0)); sy < int(std::ceil(y1)) && sy < s.Height; ++sy) {
                const double wy = std::min(y1, sy + 1.0) - std::max(y0, double(sy));
                for (int sx = int(std::floor(x0)); sx < int(std::ceil(x1)) && sx < s.Width; ++sx) {
                    const double wx = std::min(x1, sx + 1.0) - std::max(x0, double(sx));
                    const Colour c = sourcePixel(s, sx, sy);
                    sum.B += wx * wy * c.B, sum.G += wx * wy * c.G, sum.R += wx * wy * c.R;
                }
            }
            const double area = fx * fy;
            out.setPixel(
                x, y,
                qRgb(int(std::lround(sum.R / area)), int(std::lround(sum.G / area)), int(std::lround(sum.B / area))));
        }
    return out;
}

// Largest difference of any channel; -1 when the sizes differ.
int maxDifference(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return -1;
    int most = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            most = std::max(
                {most, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))});
        }
    return most;
}

QImage shrink(const TShrinkSource& s, int dw, int dh, unsigned threads = 0)
{
    QImage out(dw, dh, QImage::Format_RGB32);
    out.fill(Qt::magenta);
    ShrinkRows(s, {reinterpret_cast<uint32_t*>(out.bits()), dw, dh, static_cast<size_t>(out.bytesPerLine())}, 0, dh,
               threads);
    return out;
}

// A bitmap of random bytes with a random palette of `colours` entries.
std::unique_ptr<TBitmap> randomBitmap(TPixelFormat format, int width, int height, int colours, unsigned seed)
{
    std::mt19937 rng(seed);
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->SetPixelFormat(format);
    bitmap->SetSize(width, height);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = bitmap->ScanLine(y);
        for (int i = 0; i < bitmap->RowStride(); ++i)
            row[i] = static_cast<uint8_t>(rng());
    }
    if (colours) {
        TLogPalette palette;
        palette.palNumEntries = static_cast<uint16_t>(colours);
        for (int i = 0; i < colours; ++i)
            palette.palPalEntry[i] = {uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), 0};
        bitmap->SetPalette(CreatePalette(palette));
    }
    return bitmap;
}

// The bitmap's own colour table, as its unscaled drawing shows the indices.
std::vector<uint32_t> coloursOf(TBitmap& bitmap)
{
    const int count = bitmap.PixelFormat() == pf1bit ? 2 : bitmap.PixelFormat() == pf4bit ? 16 : 256;
    const QImage unscaled = bitmap.ToQImage();
    std::vector<uint32_t> colours(256, 0xFF000000u);
    if (unscaled.colorCount())
        for (int i = 0; i < count && i < unscaled.colorCount(); ++i)
            colours[static_cast<size_t>(i)] = unscaled.color(i);
    return colours;
}

TShrinkSource sourceOf(TBitmap& bitmap, const std::vector<uint32_t>& colours)
{
    TShrinkSource s;
    s.Pixels = static_cast<const TBitmap&>(bitmap).ScanLine(0);
    s.Width = bitmap.Width();
    s.Height = bitmap.Height();
    s.Stride = bitmap.RowStride();
    s.Format = bitmap.PixelFormat();
    s.Colours = colours.data();
    s.WrittenTop = 0;
    s.WrittenBottom = bitmap.Height();
    return s;
}

// The bitmap stretch-drawn into a device of the target size; returns what the
// device shows.
QImage drawn(TBitmap& bitmap, int width, int height, qreal ratio = 1.0)
{
    QImage device(qRound(width * ratio), qRound(height * ratio), QImage::Format_RGB32);
    device.setDevicePixelRatio(ratio);
    device.fill(Qt::magenta);
    QPainter painter(&device);
    TCanvas canvas(painter);
    canvas.StretchDraw(Rect(0, 0, width, height), bitmap);
    painter.end();
    device.setDevicePixelRatio(1.0);
    return device;
}

struct FormatCase {
    TPixelFormat Format;
    int Colours;  // palette entries given; the rest of the table is black
};

const FormatCase kFormats[] = {
    {pf1bit, 2}, {pf4bit, 16}, {pf4bit, 5},  {pf8bit, 256}, {pf8bit, 0},
    {pf8bit, 7}, {pf15bit, 0}, {pf16bit, 0}, {pf24bit, 0},  {pf32bit, 0},
};

struct SizeCase {
    int SourceWidth, SourceHeight, TargetWidth, TargetHeight;
};

const SizeCase kSizes[] = {
    {37, 23, 10, 7},  // odd ratios both ways
    {101, 67, 33, 21},  // rows of a 24-bit bitmap that need padding
    {1, 50, 1, 9},  // one pixel wide
    {50, 1, 7, 1},  // one pixel high
    {64, 48, 64, 12},  // one axis kept
    {13, 40, 20, 9},  // wider, shorter
    {9, 9, 9, 9},  // same size: an exact copy
    {300, 200, 3, 2},  // a hundred source pixels to each
};

TEST(Shrink, MatchesTheAreaAverageForEveryFormatAndSize)
{
    unsigned seed = 1;
    for (const FormatCase& f : kFormats)
        for (const SizeCase& z : kSizes) {
            SCOPED_TRACE(testing::Message()
                         << "format " << int(f.Format) << " colours " << f.Colours << ", " << z.SourceWidth << "x"
                         << z.SourceHeight << " to " << z.TargetWidth << "x" << z.TargetHeight);
            auto bitmap = randomBitmap(f.Format, z.SourceWidth, z.SourceHeight, f.Colours, seed++);
            const std::vector<uint32_t> colours = coloursOf(*bitmap);
            const TShrinkSource s = sourceOf(*bitmap, colours);
            const QImage expected = reference(s, z.TargetWidth, z.TargetHeight);
            EXPECT_LE(maxDifference(shrink(s, z.TargetWidth, z.TargetHeight), expected), 1);
            if (z.SourceWidth == z.TargetWidth && z.SourceHeight == z.TargetHeight) {
                EXPECT_EQ(maxDifference(shrink(s, z.TargetWidth, z.TargetHeight), expected), 0);
            }
            // What the bitmap's own stretched drawing shows is that shrink.
            if (z.TargetWidth < z.SourceWidth || z.TargetHeight < z.SourceHeight) {
                EXPECT_LE(maxDifference(drawn(*bitmap, z.TargetWidth, z.TargetHeight), expected), 1);
            }
        }
}

TEST(Shrink, ThreadsSplitRowsWithoutChangingThem)
{
    auto bitmap = randomBitmap(pf24bit, 1501, 997, 0, 7);
    const std::vector<uint32_t> colours = coloursOf(*bitmap);
    const TShrinkSource s = sourceOf(*bitmap, colours);
    const QImage one = shrink(s, 333, 211, 1);
    for (unsigned threads : {2u, 3u, 8u, 64u})
        EXPECT_EQ(shrink(s, 333, 211, threads), one) << threads << " threads";
    EXPECT_LE(maxDifference(one, reference(s, 333, 211)), 1);
}

TEST(Shrink, SomeRowsRedoneMatchAWholeShrink)
{
    auto bitmap = randomBitmap(pf32bit, 240, 170, 0, 3);
    const std::vector<uint32_t> colours = coloursOf(*bitmap);
    const TShrinkSource s = sourceOf(*bitmap, colours);
    QImage partial = shrink(s, 70, 50);
    // Change a band of source rows, then redo just the output rows it meets.
    for (int y = 60; y < 83; ++y)
        std::memset(bitmap->ScanLine(y), 0xC3, bitmap->RowStride());
    int first = -1, last = -1;
    TargetRowsOf(170, 50, 60, 83, first, last);
    EXPECT_EQ(first, 17);  // output 17 covers source 57.8 to 61.2
    EXPECT_EQ(last, 25);  // output 24 covers source 81.6 to 85
    ShrinkRows(s, {reinterpret_cast<uint32_t*>(partial.bits()), 70, 50, static_cast<size_t>(partial.bytesPerLine())},
               first, last);
    EXPECT_EQ(partial, shrink(s, 70, 50));
}

TEST(Shrink, TargetRowsOfABand)
{
    struct Case {
        int SourceHeight, TargetHeight, Top, Bottom, First, Last;
    };
    const Case cases[] = {
        {4000, 683, 0, 1, 0, 1},
        {4000, 683, 0, 101, 0, 18},
        {4000, 683, 3900, 4000, 665, 683},
        {4000, 683, 3999, 4000, 682, 683},
        {10, 10, 3, 5, 3, 5},
        {10, 20, 3, 4, 6, 8},
        {10, 3, -5, 50, 0, 3},
        {10, 3, 6, 6, 0, 0},
    };
    for (const Case& c : cases) {
        int first = -1, last = -1;
        TargetRowsOf(c.SourceHeight, c.TargetHeight, c.Top, c.Bottom, first, last);
        EXPECT_EQ(first, c.First) << c.SourceHeight << " to " << c.TargetHeight << " rows " << c.Top << "-" << c.Bottom;
        EXPECT_EQ(last, c.Last) << c.SourceHeight << " to " << c.TargetHeight << " rows " << c.Top << "-" << c.Bottom;
    }
}

// Very wide or very tall sources (a header of a few bytes can claim 2^28 x 1)
// cost what the output and the rows present cost: no table or sum per source
// column or row, and rows never written are not even visited.
TEST(Shrink, DegenerateShapesCostTheOutputNotTheClaim)
{
    // Wide rows are reduced columns first; the pixels are the same average.
    unsigned seed = 40;
    for (const FormatCase& f : kFormats)
        for (const SizeCase& z :
             {SizeCase {70001, 3, 29, 2}, SizeCase {65537, 1, 1024, 1}, SizeCase {70000, 2, 35, 2}}) {
            SCOPED_TRACE(testing::Message() << "format " << int(f.Format) << " colours " << f.Colours << ", "
                                            << z.SourceWidth << "x" << z.SourceHeight << " to " << z.TargetWidth);
            auto bitmap = randomBitmap(f.Format, z.SourceWidth, z.SourceHeight, f.Colours, seed++);
            const std::vector<uint32_t> colours = coloursOf(*bitmap);
            const TShrinkSource s = sourceOf(*bitmap, colours);
            EXPECT_LE(
                maxDifference(shrink(s, z.TargetWidth, z.TargetHeight), reference(s, z.TargetWidth, z.TargetHeight)),
                1);
        }

    struct Case {
        const char* Name;
        int Width, Height, TargetWidth, TargetHeight;
        int WrittenTop, WrittenBottom;
    };
    const Case cases[] = {
        {"2^26 x 1, its row written", 1 << 26, 1, 1024, 1, 0, 1},
        {"2^28 x 1, nothing written", 1 << 28, 1, 1024, 1, 0, 0},
        {"1 x 2^28, nothing written", 1, 1 << 28, 1, 740, 0, 0},
        {"1 x 2^28, a band written", 1, 1 << 28, 1, 740, 5000000, 5000100},
    };
    const long page = sysconf(_SC_PAGESIZE);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const int stride = TBitmap::BytesPerRow(pf8bit, c.Width);
        const size_t bytes = static_cast<size_t>(stride) * static_cast<size_t>(c.Height);
        // Only the written rows can be read; reading any other faults.
        auto* memory =
            static_cast<uint8_t*>(mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0));
        ASSERT_NE(memory, MAP_FAILED);
        const size_t from = static_cast<size_t>(c.WrittenTop) * stride / page * page;
        const size_t to = static_cast<size_t>(c.WrittenBottom) * stride;
        if (to > from) {
            ASSERT_EQ(mprotect(memory + from, to - from, PROT_READ | PROT_WRITE), 0);
            std::memset(memory + static_cast<size_t>(c.WrittenTop) * stride, 200,
                        to - static_cast<size_t>(c.WrittenTop) * stride);
        }
        std::vector<uint32_t> colours(256);
        for (int i = 0; i < 256; ++i)
            colours[static_cast<size_t>(i)] = 0xFF000000u | (i == 200 ? 0x406080u : 0x102030u);
        TShrinkSource s;
        s.Pixels = memory;
        s.Width = c.Width;
        s.Height = c.Height;
        s.Stride = stride;
        s.Format = pf8bit;
        s.Colours = colours.data();
        s.WrittenTop = c.WrittenTop;
        s.WrittenBottom = c.WrittenBottom;
        gLargestAllocation = 0;
        const QImage out = shrink(s, c.TargetWidth, c.TargetHeight);
        EXPECT_LE(gLargestAllocation.load(), 64u * static_cast<size_t>(c.TargetWidth + c.TargetHeight));
        // Zero bytes show colour 0, the written rows colour 200.
        const int written = c.WrittenBottom - c.WrittenTop;
        for (int y = 0; y < out.height(); ++y)
            for (int x = 0; x < out.width(); ++x) {
                const bool inside = written == c.Height || (c.Width > 1 && written > 0);
                const bool partly =
                    written > 0 && !inside && y == int(int64_t(c.WrittenTop) * c.TargetHeight / c.Height);
                if (!partly) {
                    ASSERT_EQ(out.pixel(x, y), inside ? 0xFF406080u : 0xFF102030u) << x << "," << y;
                }
            }
        munmap(memory, bytes);
    }
}

// Rows never written are not read at all: here they cannot be, their pages
// being inaccessible, and the result is what zero bytes would give.
TEST(Shrink, NeverWrittenRowsAreNotRead)
{
    const long page = sysconf(_SC_PAGESIZE);
    const int width = static_cast<int>(page) / 4, height = 40;  // one page a 32-bit row
    for (const TPixelFormat format : {pf32bit, pf8bit}) {
        SCOPED_TRACE(int(format));
        const int stride = TBitmap::BytesPerRow(format, width) <= page ? static_cast<int>(page) : 0;
        ASSERT_GT(stride, 0);
        auto* memory = static_cast<uint8_t*>(mmap(nullptr, static_cast<size_t>(stride) * height, PROT_READ | PROT_WRITE,
                                                  MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        ASSERT_NE(memory, MAP_FAILED);
        std::mt19937 rng(5);
        for (int y = 10; y < 25; ++y)
            for (int i = 0; i < stride; ++i)
                memory[static_cast<size_t>(y) * stride + i] = static_cast<uint8_t>(rng());
        std::vector<uint32_t> colours(256);
        for (auto& c : colours)
            c = 0xFF000000u | (rng() & 0xFFFFFF);
        TShrinkSource s;
        s.Pixels = memory;
        s.Width = width;
        s.Height = height;
        s.Stride = stride;
        s.Format = format;
        s.Colours = colours.data();
        s.WrittenTop = 10;
        s.WrittenBottom = 25;
        const QImage expected = reference(s, 37, 13);  // reads the zero rows
        ASSERT_EQ(mprotect(memory, static_cast<size_t>(stride) * 10, PROT_NONE), 0);
        ASSERT_EQ(mprotect(memory + static_cast<size_t>(stride) * 25, static_cast<size_t>(stride) * 15, PROT_NONE), 0);
        EXPECT_LE(maxDifference(shrink(s, 37, 13), expected), 1);
        munmap(memory, static_cast<size_t>(stride) * height);
    }
}

TEST(BitmapRows, WrittenRowsAreThoseScanLineHandedOut)
{
    TBitmap bitmap;
    bitmap.SetPixelFormat(pf24bit);
    bitmap.SetSize(5, 10);
    for (int y = 0; y < 10; ++y)
        EXPECT_FALSE(bitmap.RowWritten(y)) << y;
    bitmap.ScanLine(6);
    bitmap.ScanLine(3);
    const TBitmap& view = bitmap;
    view.ScanLine(9);  // reading marks nothing
    for (int y = 0; y < 10; ++y)
        EXPECT_EQ(bitmap.RowWritten(y), y >= 3 && y <= 6) << y;
    bitmap.SetSize(5, 10);
    EXPECT_FALSE(bitmap.RowWritten(3));
}

// Changes pixels behind the bitmap's back, through its read-only rows: a copy
// made again afterwards shows them, a copy kept does not.
void fillUnnoticed(TBitmap& bitmap, uint8_t value)
{
    const TBitmap& view = bitmap;
    for (int y = 0; y < bitmap.Height(); ++y)
        std::memset(const_cast<uint8_t*>(view.ScanLine(y)), value, bitmap.RowStride());
}

// Stretched drawing keeps its copy for repaints until pixels change, and then
// redoes only the rows that changed.
TEST(BitmapScaledCopy, KeptUntilPixelsOrSizeChange)
{
    auto bitmap = randomBitmap(pf24bit, 200, 100, 0, 11);
    const QImage first = drawn(*bitmap, 50, 25);
    ASSERT_NE(bitmap->ScaledCopy(), nullptr);
    EXPECT_EQ(*bitmap->ScaledCopy(), first);

    fillUnnoticed(*bitmap, 0x40);
    EXPECT_EQ(drawn(*bitmap, 50, 25), first) << "a repaint made the copy again";
    bitmap->RowsChanged();  // a change that wrote no row
    EXPECT_EQ(drawn(*bitmap, 50, 25), first);
    EXPECT_TRUE(bitmap->Modified());

    // Source rows 40 and 41 written: output row 10 (source 40 to 44) is redone
    // from what the rows hold now, every other row stays.
    bitmap->ScanLine(40);
    bitmap->ScanLine(41);
    const QImage after = drawn(*bitmap, 50, 25);
    for (int y = 0; y < 25; ++y)
        for (int x = 0; x < 50; ++x)
            ASSERT_EQ(after.pixel(x, y), y == 10 ? qRgb(0x40, 0x40, 0x40) : first.pixel(x, y)) << x << "," << y;

    // Another size, or a change reported for the whole bitmap: a new copy.
    EXPECT_EQ(drawn(*bitmap, 40, 20).pixel(3, 3), qRgb(0x40, 0x40, 0x40));
    fillUnnoticed(*bitmap, 0x80);
    EXPECT_EQ(drawn(*bitmap, 40, 20).pixel(3, 3), qRgb(0x40, 0x40, 0x40));
    bitmap->Changed(bitmap.get());
    EXPECT_EQ(drawn(*bitmap, 40, 20).pixel(3, 3), qRgb(0x80, 0x80, 0x80));
}

// A decoder hands out row pointers, may be drawn while it works, and fills
// the rows afterwards: reporting them written brings them into the copy.
TEST(BitmapScaledCopy, RowsFilledAfterADrawAreRedoneWhenReported)
{
    auto bitmap = randomBitmap(pf24bit, 200, 100, 0, 17);
    drawn(*bitmap, 50, 25);
    uint8_t* rows[8];
    for (int i = 0; i < 8; ++i)
        rows[i] = bitmap->ScanLine(20 + i);
    drawn(*bitmap, 50, 25);  // a progress report's paint before the rows are filled
    for (uint8_t* row : rows)
        std::memset(row, 0xEE, bitmap->RowStride());
    EXPECT_NE(drawn(*bitmap, 50, 25).pixel(9, 5), qRgb(0xEE, 0xEE, 0xEE));
    bitmap->RowsWritten(20, 28);
    const QImage shown = drawn(*bitmap, 50, 25);
    EXPECT_EQ(shown.pixel(9, 5), qRgb(0xEE, 0xEE, 0xEE));  // source rows 20 to 23
    EXPECT_EQ(shown.pixel(9, 6), qRgb(0xEE, 0xEE, 0xEE));  // source rows 24 to 27
    const std::vector<uint32_t> colours = coloursOf(*bitmap);
    EXPECT_EQ(shown, shrink(sourceOf(*bitmap, colours), 50, 25));

    // Rows reported written count as written, clamped to the picture.
    TBitmap fresh;
    fresh.SetSize(4, 10);
    fresh.RowsWritten(-5, 3);
    for (int y = 0; y < 10; ++y)
        EXPECT_EQ(fresh.RowWritten(y), y < 3) << y;
    fresh.RowsWritten(9, 40);
    EXPECT_TRUE(fresh.RowWritten(9));
    EXPECT_TRUE(fresh.RowWritten(5));  // one span from the first written row to the last
}

TEST(BitmapScaledCopy, PaletteChangeRedrawsIndexedPictures)
{
    auto bitmap = randomBitmap(pf8bit, 60, 60, 256, 13);
    const QImage before = drawn(*bitmap, 20, 20);
    TLogPalette grey;
    grey.palNumEntries = 256;
    for (int i = 0; i < 256; ++i)
        grey.palPalEntry[i] = {uint8_t(i), uint8_t(i), uint8_t(i), 0};
    bitmap->SetPalette(CreatePalette(grey));
    const QImage after = drawn(*bitmap, 20, 20);
    EXPECT_NE(after, before);
    const std::vector<uint32_t> colours = coloursOf(*bitmap);
    EXPECT_LE(maxDifference(after, reference(sourceOf(*bitmap, colours), 20, 20)), 1);
}

// On a device of two or one and a half pixels to the unit the copy is made at
// device pixels: 1-pixel stripes shown at half their size on a 2x device stay
// as sharp as the source.
TEST(BitmapScaledCopy, MadeAtDevicePixels)
{
    TBitmap stripes;
    stripes.SetPixelFormat(pf24bit);
    stripes.SetSize(180, 120);
    for (int y = 0; y < 120; ++y) {
        uint8_t* row = stripes.ScanLine(y);
        for (int x = 0; x < 180; ++x)
            std::memset(row + 3 * x, x % 2 ? 255 : 0, 3);
    }
    const std::vector<uint32_t> colours = coloursOf(stripes);
    const TShrinkSource s = sourceOf(stripes, colours);
    struct Case {
        qreal Ratio;
        int Width, Height;
    };
    for (const Case& c : {Case {2.0, 90, 60}, Case {1.5, 100, 66}, Case {1.0, 100, 66}, Case {2.0, 60, 40}}) {
        SCOPED_TRACE(testing::Message() << c.Ratio << " at " << c.Width << "x" << c.Height);
        const QImage shown = drawn(stripes, c.Width, c.Height, c.Ratio);
        const QImage expected = c.Ratio * c.Width == 180 ? stripes.ToQImage().convertToFormat(QImage::Format_RGB32)
                                                         : reference(s, shown.width(), shown.height());
        EXPECT_LE(maxDifference(shown, expected), 1);
    }
}

}  // namespace
