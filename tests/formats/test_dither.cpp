// The display colour pass: scaling tables, carried remainders, which bytes it
// touches, the depth mapping at start-up and serving the queue.
#include "image_rd.h"
#include "platform.h"
#include "tga_writer.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

namespace {

class Dither : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetScreenBitsPerPixelOverride(24);
        image_rd::initialization();
        previousHook = SetProcessMessagesHook([this] {
            ++served;
            if (onServe)
                onServe();
        });
    }
    void TearDown() override
    {
        SetProcessMessagesHook(previousHook);
        image_rd::finalization();
        SetScreenBitsPerPixelOverride(-1);
    }

    std::function<void()> previousHook;
    std::function<void()> onServe;
    int served = 0;
};

std::shared_ptr<TBitmap> makeBitmap(TPixelFormat format, int width, int height, uint8_t fill)
{
    auto bitmap = std::make_shared<TBitmap>();
    bitmap->SetPixelFormat(format);
    bitmap->SetSize(width, height);
    for (int y = 0; y < height; ++y)
        std::memset(bitmap->ScanLine(y), fill, bitmap->RowStride());
    return bitmap;
}

// One channel of every pixel of a row, left to right.
std::vector<int> channel(TBitmap& bitmap, int row, int byte)
{
    const int step = bitmap.PixelFormat() == pf32bit ? 4 : 3;
    std::vector<int> out;
    for (int x = 0; x < bitmap.Width(); ++x)
        out.push_back(bitmap.ScanLine(row)[x * step + byte]);
    return out;
}

std::vector<uint8_t> allBytes(TBitmap& bitmap)
{
    std::vector<uint8_t> out;
    for (int y = 0; y < bitmap.Height(); ++y)
        out.insert(out.end(), bitmap.ScanLine(y), bitmap.ScanLine(y) + bitmap.RowStride());
    return out;
}

}  // namespace

TEST_F(Dither, ScalingTablesTellingValues)
{
    const std::vector<std::pair<int, int>> five = {{0, 0}, {17, 16}, {128, 124}, {254, 247}, {255, 248}};
    const std::vector<std::pair<int, int>> six = {{0, 0}, {17, 16}, {128, 126}, {255, 252}};
    for (auto [i, v] : five)
        EXPECT_EQ(Scale5Bit[i], v) << i;
    for (auto [i, v] : six)
        EXPECT_EQ(Scale6Bit[i], v) << i;
}

TEST_F(Dither, DisplayDepthMapping)
{
    const std::vector<std::pair<int, int>> cases = {{0, 0},   {1, 0},  {4, 0},   {8, 8},  {15, 15}, {16, 16},
                                                    {24, 24}, {30, 0}, {32, 32}, {48, 0}, {-1, 0}};
    for (auto [reported, kept] : cases) {
        EXPECT_EQ(MapDisplayBits(reported), kept) << reported;
        SetScreenBitsPerPixelOverride(reported < 0 ? 64 : reported);
        image_rd::initialization();
        EXPECT_EQ(DisplayBitsPerPixel, kept) << "start-up with a screen of " << reported;
    }
}

TEST_F(Dither, CarriedRemaindersAlongARow)
{
    struct Case {
        TPixelFormat Format;
        int32_t Display;
        uint8_t Fill;
        int Byte;  // 0 blue, 1 green, 2 red
        std::vector<int> Row;
    };
    const std::vector<Case> cases = {
        {pf24bit, 15, 128, 0, {124, 128, 124, 128, 124, 128, 124, 128, 124}},
        {pf24bit, 15, 128, 1, {124, 128, 124, 128, 124, 128, 124, 128, 124}},
        {pf32bit, 15, 128, 2, {124, 128, 124, 128, 124, 128, 124, 128, 124}},
        {pf24bit, 16, 128, 1, {126, 128, 126, 128, 126, 128, 126, 128, 126}},
        {pf32bit, 16, 128, 0, {124, 128, 124, 128, 124, 128, 124, 128, 124}},
        {pf24bit, 16, 128, 2, {124, 128, 124, 128, 124, 128, 124, 128, 124}},
        // The carry is the whole value's low bits, not the scaling's loss.
        {pf24bit, 15, 254, 0, {247, 254, 253, 252, 251, 250, 249, 248, 247}},
        {pf32bit, 16, 254, 1, {251, 254, 253, 252, 251, 254, 253, 252, 251}},
        {pf24bit, 15, 255, 1, {248, 248, 248, 248, 248, 248, 248, 248, 248}},
        {pf24bit, 16, 255, 1, {252, 252, 252, 252, 252, 252, 252, 252, 252}},
        {pf32bit, 16, 0, 1, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {pf24bit, 8, 128, 0, {124, 128, 124, 128, 124, 128, 124, 128, 124}},
        {pf24bit, 15, 17, 0, {16, 16, 16, 16, 16, 16, 16, 16, 16}},
    };
    for (const Case& c : cases) {
        DisplayBitsPerPixel = c.Display;
        auto bitmap = makeBitmap(c.Format, 9, 1, c.Fill);
        DitherBitmapForDisplay(*bitmap);
        EXPECT_EQ(channel(*bitmap, 0, c.Byte), c.Row)
            << "format " << int(c.Format) << " display " << c.Display << " fill " << int(c.Fill) << " byte " << c.Byte;
    }
}

TEST_F(Dither, CarryCrossesRowEnds)
{
    DisplayBitsPerPixel = 15;
    auto bitmap = makeBitmap(pf24bit, 1, 6, 128);
    DitherBitmapForDisplay(*bitmap);
    std::vector<int> column;
    for (int y = 0; y < 6; ++y)
        column.push_back(bitmap->ScanLine(y)[0]);
    EXPECT_EQ(column, (std::vector<int> {124, 128, 124, 128, 124, 128}));
}

TEST_F(Dither, TouchesOnlyPixelBytes)
{
    struct Case {
        TPixelFormat Format;
        int Width;
    };
    for (const Case& c : std::vector<Case> {{pf32bit, 3}, {pf24bit, 1}, {pf24bit, 2}, {pf24bit, 5}, {pf24bit, 4}}) {
        DisplayBitsPerPixel = 16;
        auto bitmap = makeBitmap(c.Format, c.Width, 3, 0x81);
        const int step = c.Format == pf32bit ? 4 : 3;
        const auto before = allBytes(*bitmap);
        DitherBitmapForDisplay(*bitmap);
        const auto after = allBytes(*bitmap);
        const int stride = bitmap->RowStride();
        for (int i = 0; i < static_cast<int>(after.size()); ++i) {
            const int inRow = i % stride;
            const bool pixelByte = inRow < c.Width * step && inRow % step < 3;
            if (!pixelByte) {
                EXPECT_EQ(after[i], before[i]) << "format " << int(c.Format) << " width " << c.Width << " byte " << i;
            }
        }
        // 0x81 = 129 scales to 125 in a 5-bit channel: the first blue shows it.
        EXPECT_EQ(after[0], 125);
    }
}

TEST_F(Dither, DepthsThatChangeNothing)
{
    std::mt19937 rng(5);
    struct Case {
        TPixelFormat Format;
        int32_t Display;
    };
    const std::vector<Case> cases = {{pf24bit, 24}, {pf32bit, 32}, {pf24bit, 0},  {pf32bit, 24}, {pf8bit, 15},
                                     {pf8bit, 16},  {pf8bit, 8},   {pf16bit, 16}, {pf15bit, 15}, {pf1bit, 16}};
    for (const Case& c : cases) {
        DisplayBitsPerPixel = c.Display;
        auto bitmap = makeBitmap(c.Format, 7, 3, 0);
        for (int y = 0; y < 3; ++y)
            for (int i = 0; i < bitmap->RowStride(); ++i)
                bitmap->ScanLine(y)[i] = static_cast<uint8_t>(rng());
        const auto before = allBytes(*bitmap);
        bitmap->SetModified(false);
        int changes = 0;
        bitmap->OnChange = [&](TObject* sender) { changes += sender == bitmap.get(); };
        served = 0;
        DitherBitmapForDisplay(*bitmap);
        EXPECT_EQ(allBytes(*bitmap), before) << "format " << int(c.Format) << " display " << c.Display;
        EXPECT_TRUE(bitmap->Modified());
        EXPECT_EQ(changes, 1);
        EXPECT_EQ(served, 1);
    }
}

TEST_F(Dither, EightBitDisplayAsFifteen)
{
    std::mt19937 rng(9);
    for (TPixelFormat format : {pf24bit, pf32bit}) {
        auto eight = makeBitmap(format, 13, 5, 0);
        for (int y = 0; y < 5; ++y)
            for (int i = 0; i < eight->RowStride(); ++i)
                eight->ScanLine(y)[i] = static_cast<uint8_t>(rng());
        auto fifteen = makeBitmap(format, 13, 5, 0);
        for (int y = 0; y < 5; ++y)
            std::memcpy(fifteen->ScanLine(y), eight->ScanLine(y), eight->RowStride());
        DisplayBitsPerPixel = 8;
        DitherBitmapForDisplay(*eight);
        DisplayBitsPerPixel = 15;
        DitherBitmapForDisplay(*fifteen);
        EXPECT_EQ(allBytes(*eight), allBytes(*fifteen));
    }
}

TEST_F(Dither, QueueServedEveryHundredRows)
{
    const std::vector<std::pair<int, int>> cases = {{0, 0}, {1, 1}, {100, 1}, {101, 2}, {250, 3}, {301, 4}};
    for (int32_t display : {15, 24}) {
        DisplayBitsPerPixel = display;
        for (auto [rows, times] : cases) {
            auto bitmap = makeBitmap(pf24bit, 2, rows, 50);
            served = 0;
            DitherBitmapForDisplay(*bitmap);
            EXPECT_EQ(served, times) << rows << " rows on " << display;
        }
    }
}

// Pixels of a bitmap filled with 0xFF that the pass has reached: 255 becomes
// 248 in a 5-bit channel, and nothing is carried.
int64_t adaptedPixels(TBitmap& bitmap)
{
    const int step = bitmap.PixelFormat() == pf32bit ? 4 : 3;
    int64_t n = 0;
    for (int y = 0; y < bitmap.Height(); ++y)
        for (int x = 0; x < bitmap.Width(); ++x)
            n += bitmap.ScanLine(y)[x * step] != 255;
    return n;
}

// However few rows a picture has for its pixels, no more than kPixelsPerServe
// pixels go by without the queue being served, and splitting rows into pieces
// changes no result.
TEST_F(Dither, WidePicturesServeTheQueueInsideRows)
{
    struct Case {
        TPixelFormat Format;
        int Width, Height;
    };
    const std::vector<Case> cases = {
        {pf24bit, (3 << 20) + 5, 2},
        {pf32bit, (1 << 20) - 1, 5},
        {pf24bit, 1 << 20, 1},
        {pf32bit, 1, 150},
    };
    DisplayBitsPerPixel = 16;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.Width) + " x " + std::to_string(c.Height));
        auto bitmap = makeBitmap(c.Format, c.Width, c.Height, 255);
        int64_t before = 0;
        int64_t widestGap = 0;
        onServe = [&] {
            const int64_t now = adaptedPixels(*bitmap);
            widestGap = std::max(widestGap, now - before);
            before = now;
        };
        DitherBitmapForDisplay(*bitmap);
        onServe = nullptr;
        widestGap = std::max(widestGap, adaptedPixels(*bitmap) - before);
        EXPECT_EQ(adaptedPixels(*bitmap), int64_t(c.Width) * c.Height);
        EXPECT_LE(widestGap, kPixelsPerServe);
    }

    // The carries run on across the pieces as they do along a whole row.
    const int w = (1 << 20) + 77, h = 2;
    auto bitmap = makeBitmap(pf24bit, w, h, 0);
    std::mt19937 random(7);
    for (int y = 0; y < h; ++y)
        for (int i = 0; i < w * 3; ++i)
            bitmap->ScanLine(y)[i] = static_cast<uint8_t>(random());
    std::vector<uint8_t> expected = allBytes(*bitmap);
    int32_t carry[3] = {0, 0, 0};
    for (int y = 0; y < h; ++y) {
        uint8_t* p = expected.data() + static_cast<size_t>(y) * bitmap->RowStride();
        for (int i = 0; i < w * 3; ++i) {
            const int c = i % 3;
            const int32_t v = (c == 1 ? Scale6Bit : Scale5Bit)[p[i]] + carry[c];
            carry[c] = v & (c == 1 ? 3 : 7);
            p[i] = static_cast<uint8_t>(v);
        }
    }
    DitherBitmapForDisplay(*bitmap);
    EXPECT_TRUE(allBytes(*bitmap) == expected);
}

// Once the program is ending the pass stops at its next serving of the
// queue, inside a row or between rows: no one will see the rest.
TEST_F(Dither, AnEndingProgramStopsThePass)
{
    DisplayBitsPerPixel = 15;
    struct Case {
        int Width, Height;
        int64_t Adapted;
    };
    const std::vector<Case> cases = {
        {(2 << 20) + 1, 2, 1 << 20},  // in the middle of row 0
        {4, 300, 4},  // after row 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.Width) + " x " + std::to_string(c.Height));
        auto bitmap = makeBitmap(pf24bit, c.Width, c.Height, 255);
        bool ending = false;
        SetProgramEndingProvider([&] { return ending; });
        served = 0;
        onServe = [&] { ending = true; };
        DitherBitmapForDisplay(*bitmap);
        onServe = nullptr;
        SetProgramEndingProvider(nullptr);
        EXPECT_EQ(served, 1);
        EXPECT_EQ(adaptedPixels(*bitmap), c.Adapted);
        EXPECT_TRUE(bitmap->Modified());
    }
}

// What the queue serves in the middle of a pass may drop or reload the image
// being adapted, or give its bitmap new pixels.
TEST_F(Dither, LoadsServedFromTheQueueDuringAPass)
{
    DisplayBitsPerPixel = 15;
    const int w = 3, h = 250;
    const std::string file = tgawriter::Tga24(std::vector<uint32_t>(w * h, 0x808080), w, h, true);
    auto load = [&](TKXRImage& image) {
        TMemoryStream stream(file.data(), file.size());
        image.LoadFromStream(stream);
    };

    // The last owner lets go.
    {
        auto image = std::make_shared<TKXRImage>();
        load(*image);
        std::weak_ptr<TKXRImage> watch = image;
        TKXRImage* raw = image.get();
        onServe = [&] { image.reset(); };
        raw->DitherForDisplay();
        onServe = nullptr;
        EXPECT_TRUE(watch.expired());
    }

    // The image is loaded again: the pass finishes on the bitmap it started.
    {
        auto image = std::make_shared<TKXRImage>();
        load(*image);
        std::shared_ptr<TBitmap> first = image->BitmapPtr();
        int changes = 0;
        image->OnChange = [&](TObject* sender) { changes += sender == image.get(); };
        served = 0;
        onServe = [&] {
            if (served == 2)
                load(*image);
        };
        image->DitherForDisplay();
        onServe = nullptr;
        EXPECT_NE(image->Bitmap(), first.get());
        EXPECT_EQ(first->ScanLine(h - 1)[2], 128);  // the old bitmap was adapted to its end
        EXPECT_EQ(first->ScanLine(h - 1)[5], 124);
        EXPECT_EQ(image->Bitmap()->ScanLine(0)[0], 128);  // the new one was not touched
        EXPECT_EQ(changes, 1);
    }

    // The bitmap is given a new size: the pass stops rather than run past rows.
    {
        auto bitmap = makeBitmap(pf32bit, 64, 250, 128);
        served = 0;
        onServe = [&] {
            if (served == 2)
                bitmap->SetSize(1, 150);
        };
        DitherBitmapForDisplay(*bitmap);
        onServe = nullptr;
        EXPECT_EQ(served, 2);
        EXPECT_TRUE(bitmap->Modified());
    }
}

TEST_F(Dither, TargaImagePassSignalsItsChange)
{
    DisplayBitsPerPixel = 16;
    const std::string file = tgawriter::Tga24({0x808080, 0x808080}, 2, 1, true);
    TKXRImage image;
    TMemoryStream stream(file.data(), file.size());
    image.LoadFromStream(stream);
    std::vector<TObject*> senders;
    image.OnChange = [&](TObject* sender) { senders.push_back(sender); };
    image.DitherForDisplay();  // also without shared ownership
    EXPECT_EQ(senders, std::vector<TObject*> {&image});
    EXPECT_TRUE(image.Modified());
    EXPECT_EQ(channel(*image.Bitmap(), 0, 1), (std::vector<int> {126, 128}));
    EXPECT_EQ(channel(*image.Bitmap(), 0, 0), (std::vector<int> {124, 128}));
    EXPECT_EQ(image.Bitmap()->ScanLine(0)[3], 0);
}

namespace {

// The bitmap stretch-drawn at a quarter of its size, as a window shows it.
QImage drawQuarter(TBitmap& bitmap)
{
    QImage device(bitmap.Width() / 4, bitmap.Height() / 4, QImage::Format_RGB32);
    QPainter painter(&device);
    TCanvas canvas(painter);
    canvas.StretchDraw(Rect(0, 0, device.width(), device.height()), bitmap);
    return device;
}

// Pixels changed behind the bitmap's back: a scaled copy made again shows them.
void fillUnnoticed(TBitmap& bitmap, uint8_t value)
{
    const TBitmap& view = bitmap;
    for (int y = 0; y < bitmap.Height(); ++y)
        std::memset(const_cast<uint8_t*>(view.ScanLine(y)), value, bitmap.RowStride());
}

std::shared_ptr<TBitmap> noiseBitmap(TPixelFormat format, int width, int height, unsigned seed)
{
    auto bitmap = makeBitmap(format, width, height, 0);
    std::mt19937 rng(seed);
    for (int y = 0; y < height; ++y)
        for (int i = 0; i < bitmap->RowStride(); ++i)
            bitmap->ScanLine(y)[i] = static_cast<uint8_t>(rng());
    return bitmap;
}

}  // namespace

// Where the pass changes no pixel, the scaled copy the window shows stays as
// it is: the owner is told, and nothing is shrunk again.
TEST_F(Dither, PassThatChangesNothingKeepsTheScaledCopy)
{
    for (const auto& [format, display] :
         std::vector<std::pair<TPixelFormat, int32_t>> {{pf24bit, 24}, {pf32bit, 32}, {pf24bit, 0}, {pf8bit, 15}}) {
        SCOPED_TRACE(testing::Message() << "format " << int(format) << " display " << display);
        DisplayBitsPerPixel = display;
        auto bitmap = noiseBitmap(format, 400, 240, 3);
        const QImage before = drawQuarter(*bitmap);
        fillUnnoticed(*bitmap, 0x55);
        int changes = 0;
        bitmap->OnChange = [&](TObject*) { ++changes; };
        DitherBitmapForDisplay(*bitmap);
        EXPECT_EQ(changes, 1);
        EXPECT_TRUE(bitmap->Modified());
        EXPECT_EQ(drawQuarter(*bitmap), before) << "the picture was shrunk again";
    }
}

// At 15 and 16 bits each band the pass finishes replaces its rows in the
// scaled copy before the queue runs; rows below it still show the picture as
// loaded, and at the end the copy is the adapted picture's.
TEST_F(Dither, PassUpdatesTheScaledCopyBandByBand)
{
    for (int32_t display : {15, 16}) {
        SCOPED_TRACE(display);
        DisplayBitsPerPixel = display;
        auto bitmap = noiseBitmap(pf24bit, 160, 1000, 9);
        const QImage loaded = drawQuarter(*bitmap);
        // The same picture adapted, to shrink for the expected rows.
        auto adapted = noiseBitmap(pf24bit, 160, 1000, 9);
        onServe = nullptr;
        DitherBitmapForDisplay(*adapted);
        const QImage final = drawQuarter(*adapted);
        ASSERT_NE(final, loaded);

        int bands = 0;
        onServe = [&] {
            const int done = 100 * bands + 1;  // rows adapted so far
            ++bands;
            const QImage* copy = bitmap->ScaledCopy();
            ASSERT_NE(copy, nullptr);
            for (int y = 0; y < 250; ++y) {
                // Output row y covers source rows 4y to 4y + 3.
                const QImage& expected = 4 * y + 4 <= done ? final : loaded;
                if (4 * y + 4 <= done || 4 * y >= done) {
                    ASSERT_EQ(std::memcmp(copy->constScanLine(y), expected.constScanLine(y), 160), 0)
                        << "output row " << y << " after " << done << " rows";
                }
            }
        };
        DitherBitmapForDisplay(*bitmap);
        onServe = nullptr;
        EXPECT_EQ(bands, 10);
        ASSERT_NE(bitmap->ScaledCopy(), nullptr);
        EXPECT_EQ(*bitmap->ScaledCopy(), final);
        fillUnnoticed(*bitmap, 0x55);
        EXPECT_EQ(drawQuarter(*bitmap), final) << "the picture was shrunk again after the pass";
    }
}

// Rows a short file never filled are left alone, a carry passing through them
// unchanged: they stay zero where a pass over every row would leave only the
// carried low bits, which the display drops, and every row written comes out
// exactly as when every row is adapted.
TEST_F(Dither, NeverWrittenRowsLeftAloneWhileNoCarry)
{
    struct Case {
        const char* Name;
        int Top, Bottom;  // the rows the reader wrote
        uint8_t Fill;
        int Untouched;  // rows the pass must not have written
    };
    const Case cases[] = {
        {"bottom rows of a bottom-up file", 180, 250, 128, 180},     {"nothing at all", 0, 0, 128, 250},
        {"top rows, white: no carry left", 0, 40, 255, 210},         {"top rows, carry runs on", 0, 42, 200, 208},
        {"a band in the middle, carry runs on", 100, 122, 130, 228}, {"rows left alone on both sides", 3, 240, 201, 13},
    };
    for (int32_t display : {15, 16}) {
        DisplayBitsPerPixel = display;
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.Name << " at " << display);
            const int width = 37, height = 250;
            auto partial = makeBitmap(pf24bit, width, height, 0);  // writes every row: start again
            partial->SetSize(width, height);
            auto whole = makeBitmap(pf24bit, width, height, 0);
            for (int y = c.Top; y < c.Bottom; ++y) {
                std::memset(partial->ScanLine(y), c.Fill, 3 * width);
                std::memset(whole->ScanLine(y), c.Fill, 3 * width);
            }
            DitherBitmapForDisplay(*partial);
            DitherBitmapForDisplay(*whole);
            int untouched = 0;
            for (int y = 0; y < height; ++y)
                untouched += !partial->RowWritten(y);
            EXPECT_EQ(untouched, c.Untouched);
            for (int y = 0; y < height; ++y) {
                const uint8_t* got = partial->ScanLine(y);
                const uint8_t* all = whole->ScanLine(y);
                for (int i = 0; i < 3 * width; ++i) {
                    if (y >= c.Top && y < c.Bottom) {
                        ASSERT_EQ(got[i], all[i]) << "row " << y << " byte " << i;
                    } else {
                        ASSERT_EQ(got[i], 0) << "row " << y << " byte " << i;
                        const int dropped = i % 3 == 1 && display == 16 ? 2 : 3;
                        ASSERT_EQ(all[i] >> dropped, 0) << "row " << y << " byte " << i;
                    }
                }
            }
        }
    }
}
