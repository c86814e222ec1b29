// Hostile files, one row per kind of fault: each reader either refuses with
// its own exception and message or reads what the file really holds, and a
// huge header on a tiny file never makes it touch gigabytes.
#include "GIFimage.h"
#include "bmp_writer.h"
#include "gif_writer.h"
#include "image_rd.h"
#include "picture.h"
#include "platform.h"
#include "test_paths.h"
#include "tga_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using gifwriter::Builder;

// The class of what a load raised, most derived first; "" when it succeeded.
struct Outcome {
    std::string Class;
    std::string Message;
};

Outcome Attempt(const std::function<void()>& body)
{
    try {
        body();
    } catch (const EOutOfMemory& e) {
        return {"EOutOfMemory", e.Message()};
    } catch (const EReadError& e) {
        return {"EReadError", e.Message()};
    } catch (const ENotGIF& e) {
        return {"ENotGIF", e.Message()};
    } catch (const EJPEG& e) {
        return {"EJPEG", e.Message()};
    } catch (const ENotValidImage& e) {
        return {"ENotValidImage", e.Message()};
    } catch (const EInvalidGraphic& e) {
        return {"EInvalidGraphic", e.Message()};
    } catch (const Exception& e) {
        return {"Exception", e.Message()};
    }
    return {};
}

template <class Graphic> Outcome Load(Graphic& graphic, const std::string& bytes)
{
    return Attempt([&] {
        TMemoryStream stream(bytes.data(), bytes.size());
        graphic.LoadFromStream(stream);
    });
}

std::string Bytes(const gifwriter::Bytes& b) { return std::string(b.begin(), b.end()); }

const std::vector<gifwriter::Rgb> kTable4 = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};

// Peak resident memory of the process so far, in MiB.
long PeakRssMiB()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

constexpr uint64_t kLowLimit = 64u << 20;

// Present only when the address sanitizer's run-time is linked in, which a
// build may do for its libraries without compiling this file for it.
extern "C" [[gnu::weak]] size_t __sanitizer_get_current_allocated_bytes();
const bool kAddressSanitizer = &__sanitizer_get_current_allocated_bytes != nullptr;

// What an allocation of `bytes` that nothing writes may still cost: the
// address sanitizer marks one shadow byte for every eight it hands out.
long UntouchedBudgetMiB(uint64_t bytes) { return 64 + (kAddressSanitizer ? static_cast<long>(bytes >> 23) : 0); }

class Hostile : public ::testing::Test {
protected:
    void SetUp() override
    {
        previousHook = SetProcessMessagesHook([] {});
        SetScreenBitsPerPixelOverride(24);
        image_rd::initialization();
        palettesBefore = LivePaletteCount();
    }
    void TearDown() override
    {
        SetPictureMemoryLimit(0);
        EXPECT_EQ(LivePaletteCount(), palettesBefore) << "a palette was leaked or released twice";
        image_rd::finalization();
        SetScreenBitsPerPixelOverride(-1);
        SetProcessMessagesHook(previousHook);
    }
    std::function<void()> previousHook;
    int palettesBefore = 0;
};

// ---- Targa ----

struct TgaRow {
    const char* Name;
    std::string Bytes;
    uint64_t Limit;  // 0: the machine's own
    Outcome Expected;
    // For files that load: rows, top first, that must hold data (the rest black).
    std::vector<bool> RowsWithData;
};

bool RowIsBlack(TBitmap& bitmap, int y)
{
    const uint8_t* row = bitmap.ScanLine(y);
    for (int i = 0; i < bitmap.Width() * 4; ++i)
        if (row[i])
            return false;
    return true;
}

TEST_F(Hostile, TargaCutOrOversized)
{
    using namespace tgawriter;
    // 3 x 4, bottom-up, no pixel black, so a black row is one the file lacked.
    const std::vector<uint32_t> px(12, 0x405060);
    const std::string pixels = TgaPixels24(px, 3, 4, false);
    TgaFields f;
    f.Width = 3;
    f.Height = 4;
    const std::string good = TgaFile(f, pixels);
    TgaFields withId = f;
    withId.IDLength = 200;
    TgaFields withMap = f;
    withMap.ColourMapType = 1;
    withMap.ColourMapLength = 500;
    withMap.ColourMapEntrySize = 24;
    TgaFields huge;
    huge.Width = 65535;
    huge.Height = 65535;
    const Outcome readError {"EReadError", "Stream read error"};

    const std::vector<TgaRow> rows = {
        {"empty file", "", 0, readError, {}},
        {"header cut after 1 byte", good.substr(0, 1), 0, readError, {}},
        {"header cut after 17 bytes", good.substr(0, 17), 0, readError, {}},
        {"ID field cut", TgaHeader(withId) + std::string(50, 'i'), 0, {}, {false, false, false, false}},
        {"colour map cut", TgaHeader(withMap) + std::string(700, 'm'), 0, {}, {false, false, false, false}},
        // Bottom-up: the first stored rows are the bottom ones.
        {"cut mid-row", good.substr(0, 18 + 9 + 9 + 4), 0, {}, {false, false, true, true}},
        {"65535 x 65535 over the limit",
         TgaHeader(huge) + pixels,
         kLowLimit,
         {"EOutOfMemory", "Picture too large to show: 65535 x 65535 pixels; the limit is 268,435,456 pixels"},
         {}},
    };
    for (const TgaRow& row : rows) {
        SCOPED_TRACE(row.Name);
        SetPictureMemoryLimit(row.Limit);
        TKXRImage image;
        const Outcome got = Load(image, row.Bytes);
        EXPECT_EQ(got.Class, row.Expected.Class);
        EXPECT_EQ(got.Message, row.Expected.Message);
        if (got.Class.empty()) {
            ASSERT_EQ(image.Height(), static_cast<int>(row.RowsWithData.size()));
            for (int y = 0; y < image.Height(); ++y)
                EXPECT_EQ(RowIsBlack(*image.Bitmap(), y), !row.RowsWithData[y]) << "row " << y;
        }
    }
}

// Under the machine's own limit a huge header on a tiny file either refuses
// at once or gets memory that nothing writes: the picture is black anyway.
TEST_F(Hostile, HugeHeadersOnTinyFilesTouchNoMemory)
{
    const long before = PeakRssMiB();
    tgawriter::TgaFields tga;
    tga.Width = 65535;
    tga.Height = 65535;
    tgawriter::TgaFields tgaWide = tga;
    tgaWide.Height = 8000;
    bmpwriter::BmpFields rle;
    rle.Width = 30000;
    rle.Height = 30000;
    rle.Bits = 8;
    rle.Compression = bmpwriter::kRle8;
    rle.Palette = {0x000000, 0xFFFFFF};
    rle.ColorsUsed = 2;
    rle.Pixels = std::string("\x02\x01\x00\x01", 4);  // two pixels, end of bitmap

    // Image data that ends at once: the rest of the picture is index 0.
    gifwriter::Image gif;
    gif.Width = 65535;
    gif.Height = 65535;
    gif.CodeSize = 2;
    gif.CodeStream = gifwriter::PackCodes({{4, 3}, {1, 3}, {5, 3}});

    struct Row {
        const char* Name;
        uint64_t PictureBytes;
        std::function<Outcome()> Load;
    };
    const std::vector<Row> rows = {
        {"Targa 65535 x 65535", 65535ull * 65535 * 4,
         [&] {
             TKXRImage i;
             return Load(i, tgawriter::TgaHeader(tga) + "tiny");
         }},
        {"Targa 65535 x 8000", 65535ull * 8000 * 4,
         [&] {
             TKXRImage i;
             return Load(i, tgawriter::TgaHeader(tgaWide) + "tiny");
         }},
        {"GIF 65535 x 65535", 65535ull * 65535,
         [&] {
             TGIF g;
             return Load(g, Bytes(Builder("GIF89a").Screen(65535, 65535, kTable4).Add(gif).Trailer().bytes()));
         }},
        {"RLE8 bitmap 30000 x 30000", 30000ull * 30000,
         [&] {
             TBitmap b;
             return Load(b, bmpwriter::BmpFile(rle));
         }},
    };
    long budget = 0;  // the peak only grows: the largest budget so far holds
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        const Outcome got = row.Load();
        EXPECT_TRUE(got.Class.empty() || got.Class == "EOutOfMemory") << got.Class << ": " << got.Message;
        budget = std::max(budget, UntouchedBudgetMiB(row.PictureBytes));
        EXPECT_LT(PeakRssMiB() - before, budget) << "MiB of peak memory";
    }
}

// ---- GIF ----

using gifwriter::Code;
using gifwriter::Image;
using gifwriter::PackCodes;

std::string GifWithCodes(int codeSizeByte, const gifwriter::Bytes& codeStream, int w = 4, int h = 2)
{
    Image image;
    image.Width = w;
    image.Height = h;
    image.CodeSize = codeSizeByte;
    image.CodeStream = codeStream;
    return Bytes(Builder("GIF89a").Screen(w, h, kTable4).Add(image).Trailer().bytes());
}

struct GifRow {
    const char* Name;
    std::string Bytes;
    uint64_t Limit;
    Outcome Expected;
    std::vector<uint8_t> Pixels;  // for files that load: row-major indices
};

TEST_F(Hostile, GifCodesAndChains)
{
    // Code size 2: clear 4, end 5, first free 6; codes are 3 bits wide.
    const gifwriter::Bytes aboveFromFirst = PackCodes({{4, 3}, {7, 3}, {7, 3}, {1, 3}, {5, 3}});
    const gifwriter::Bytes aboveWithoutClear = PackCodes({{7, 3}, {2, 3}, {7, 3}, {5, 3}});
    Image huge;
    huge.Width = 65535;
    huge.Height = 65535;
    huge.CodeSize = 2;
    huge.CodeStream = PackCodes({{4, 3}, {1, 3}, {5, 3}});
    // One extension whose sub-blocks go on until the file ends.
    gifwriter::Bytes endless = {0x21, 0xFE};
    for (int i = 0; i < 4000; ++i) {
        endless.push_back(255);
        endless.insert(endless.end(), 255, 'x');
    }
    // Extensions, each well formed, one after another until the file ends.
    gifwriter::Bytes manyExtensions;
    for (int i = 0; i < 50000; ++i)
        manyExtensions.insert(manyExtensions.end(), {0x21, 0xF9, 4, 1, 0, 0, 2, 0});
    const std::string screen = Bytes(Builder("GIF89a").Screen(4, 2, kTable4).bytes());
    const Outcome readError {"EReadError", "Stream read error"};

    const std::vector<GifRow> rows = {
        {"code size 0", GifWithCodes(0, {0x01, 0x02}), 0, {"ENotGIF", "Invalid code size: 0"}, {}},
        {"code size 1", GifWithCodes(1, {0x01, 0x02}), 0, {"ENotGIF", "Invalid code size: 1"}, {}},
        {"code size 12", GifWithCodes(12, {0x01, 0x02}), 0, {"ENotGIF", "Invalid code size: 12"}, {}},
        {"code size 255", GifWithCodes(255, {0x01, 0x02}), 0, {"ENotGIF", "Invalid code size: 255"}, {}},
        // After the clear, 7 is above the clear code: pixel 0. Then 7 again,
        // past the next free code 6, is read as 6 with the previous code 0.
        {"codes above the next free code after a clear",
         GifWithCodes(2, aboveFromFirst),
         0,
         {},
         {0, 0, 0, 1, 0, 0, 0, 0}},
        {"codes above the next free code without a clear", GifWithCodes(2, aboveWithoutClear), 0, {}, {}},
        {"65535 x 65535 image over the limit",
         Bytes(Builder("GIF89a").Screen(65535, 65535, kTable4).Add(huge).Trailer().bytes()),
         kLowLimit,
         {"EOutOfMemory", "Picture too large to show: 65535 x 65535 pixels; the limit is 268,435,456 pixels"},
         {}},
        {"sub-blocks without end", screen + Bytes(endless), 0, readError, {}},
        {"extensions without end", screen + Bytes(manyExtensions), 0, readError, {}},
    };
    for (const GifRow& row : rows) {
        SCOPED_TRACE(row.Name);
        SetPictureMemoryLimit(row.Limit);
        TGIF gif;
        const Outcome got = Load(gif, row.Bytes);
        EXPECT_EQ(got.Class, row.Expected.Class);
        EXPECT_EQ(got.Message, row.Expected.Message);
        if (got.Class.empty()) {
            ASSERT_NE(gif.Bitmap(), nullptr);
            EXPECT_EQ(gif.Width(), 4);
            EXPECT_EQ(gif.Height(), 2);
            if (!row.Pixels.empty()) {
                std::vector<uint8_t> seen;
                for (int y = 0; y < 2; ++y)
                    seen.insert(seen.end(), gif.Bitmap()->ScanLine(y), gif.Bitmap()->ScanLine(y) + 4);
                EXPECT_EQ(seen, row.Pixels);
            }
        }
    }
}

// A file cut anywhere in its image data: a read error when the cut falls
// where a sub-block length is due, else the picture so far.
TEST_F(Hostile, GifCutAtEveryByteOfItsImageData)
{
    Image image;
    image.Width = 20;
    image.Height = 10;
    for (int i = 0; i < 200; ++i)
        image.Pixels.push_back(static_cast<uint8_t>((i * 7 + i / 20) % 4));
    image.CodeSize = 2;
    image.BlockSizes = {7, 1, 30};
    const std::string full = Bytes(Builder("GIF89a").Screen(20, 10, kTable4).Add(image).Trailer().bytes());
    const size_t dataStart = Bytes(Builder("GIF89a").Screen(20, 10, kTable4).bytes()).size() + 10;
    for (size_t cut = dataStart; cut < full.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        TGIF gif;
        const Outcome got = Load(gif, full.substr(0, cut));
        if (got.Class.empty()) {
            ASSERT_NE(gif.Bitmap(), nullptr);
            EXPECT_EQ(gif.Width(), 20);
            EXPECT_EQ(gif.Height(), 10);
        } else {
            EXPECT_EQ(got.Class, "EReadError");
            EXPECT_EQ(got.Message, "Stream read error");
        }
    }
}

// ---- JPEG ----

std::string JpegSeed()
{
    return testpaths::ReadFile(testpaths::SourceDir() + "/tests/fuzz/corpus/jpeg/cjpeg-baseline.jpg");
}

// Offsets of the markers before the scan data, and where that data starts.
struct Markers {
    std::vector<size_t> Offsets;
    size_t ScanData = 0;
};

Markers FindMarkers(const std::string& jpeg)
{
    Markers m;
    size_t at = 2;
    m.Offsets.push_back(0);
    while (at + 4 <= jpeg.size() && static_cast<uint8_t>(jpeg[at]) == 0xFF) {
        m.Offsets.push_back(at);
        const size_t length = static_cast<uint8_t>(jpeg[at + 2]) * 256 + static_cast<uint8_t>(jpeg[at + 3]);
        const bool scan = static_cast<uint8_t>(jpeg[at + 1]) == 0xDA;
        at += 2 + length;
        if (scan) {
            m.ScanData = at;
            break;
        }
    }
    return m;
}

size_t FindSegment(const std::string& jpeg, uint8_t marker)
{
    for (size_t at : FindMarkers(jpeg).Offsets)
        if (at > 0 && static_cast<uint8_t>(jpeg[at + 1]) == marker)
            return at;
    return std::string::npos;
}

std::string JpegError(int code) { return "JPEG error #" + std::to_string(code); }

struct JpegRow {
    const char* Name;
    std::string Bytes;
    uint64_t Limit;
    Outcome AtLoad;
    Outcome AtDecode;  // when the load succeeded
};

TEST_F(Hostile, JpegDimensionsAndTables)
{
    const std::string seed = JpegSeed();
    ASSERT_FALSE(seed.empty());
    const size_t sof = FindSegment(seed, 0xC0);
    const size_t dht = FindSegment(seed, 0xC4);
    ASSERT_NE(sof, std::string::npos);
    ASSERT_NE(dht, std::string::npos);
    auto withSize = [&](int w, int h) {
        std::string b = seed;
        b[sof + 5] = static_cast<char>(h >> 8), b[sof + 6] = static_cast<char>(h);
        b[sof + 7] = static_cast<char>(w >> 8), b[sof + 8] = static_cast<char>(w);
        return b;
    };
    // The first table's 16 counts follow its class-and-index byte.
    const size_t counts = dht + 5;
    // The standard luminance DC table: no 1-bit code, one of 2 bits, five of 3.
    ASSERT_EQ(seed.substr(dht + 4, 4), std::string("\x00\x00\x01\x05", 4));
    std::string overSubscribed = seed;
    // Three codes of one bit cannot exist; the total of twelve stays.
    overSubscribed[counts] = 3;
    overSubscribed[counts + 1] = 0;
    overSubscribed[counts + 2] = 3;
    std::string tooManyValues = seed;
    tooManyValues[counts + 15] = static_cast<char>(255);
    std::string badIndex = seed;
    badIndex[dht + 4] = 0x07;

    const std::vector<JpegRow> rows = {
        {"width 0", withSize(0, 24), 0, {"EJPEG", JpegError(JERR_EMPTY_IMAGE)}, {}},
        {"65500 x 65500 over the limit",
         withSize(65500, 65500),
         kLowLimit,
         {},
         {"EOutOfMemory", "Picture too large to show: 65500 x 65500 pixels; the limit is 268,435,456 pixels"}},
        {"Huffman table over-subscribed", overSubscribed, 0, {}, {"EJPEG", JpegError(JERR_BAD_HUFF_TABLE)}},
        {"Huffman table longer than its segment", tooManyValues, 0, {"EJPEG", JpegError(JERR_BAD_HUFF_TABLE)}, {}},
        {"Huffman table index out of range", badIndex, 0, {"EJPEG", JpegError(JERR_DHT_INDEX)}, {}},
    };
    for (const JpegRow& row : rows) {
        SCOPED_TRACE(row.Name);
        SetPictureMemoryLimit(row.Limit);
        auto image = std::make_shared<TKXRJPEGImage>();
        const Outcome load = Load(*image, row.Bytes);
        EXPECT_EQ(load.Class, row.AtLoad.Class);
        EXPECT_EQ(load.Message, row.AtLoad.Message);
        if (!load.Class.empty())
            continue;
        const Outcome decode = Attempt([&] { image->Bitmap(); });
        EXPECT_EQ(decode.Class, row.AtDecode.Class);
        EXPECT_EQ(decode.Message, row.AtDecode.Message);
    }
}

// A file of several scans keeps the coefficients of its whole picture until
// the last scan, so its full size is held to the pixel limit at every scale;
// a file of one scan is decoded row by row, and only the bitmap made counts.
TEST_F(Hostile, JpegOfSeveralScansCountsItsFullSize)
{
    struct Row {
        const char* Name;
        const char* Seed;
        uint8_t Frame;  // the start-of-frame marker the seed has
        int Width, Height;
        Outcome AtDecode;
        int DecodedWidth;  // at 1/8, when the decode succeeds
    };
    const std::vector<Row> rows = {
        {"progressive, 16385 x 16385",
         "cjpeg-progressive.jpg",
         0xC2,
         16385,
         16385,
         {"EOutOfMemory", "Picture too large to show: 16385 x 16385 pixels; the limit is 268,435,456 pixels"},
         0},
        {"progressive, 65490 x 14823",
         "cjpeg-progressive.jpg",
         0xC2,
         65490,
         14823,
         {"EOutOfMemory", "Picture too large to show: 65490 x 14823 pixels; the limit is 268,435,456 pixels"},
         0},
        {"progressive, its own size", "cjpeg-progressive.jpg", 0xC2, 0, 0, {}, 5},
        {"baseline, 16385 x 16385", "cjpeg-baseline.jpg", 0xC0, 16385, 16385, {}, 2049},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        std::string bytes = testpaths::ReadFile(testpaths::SourceDir() + "/tests/fuzz/corpus/jpeg/" + row.Seed);
        const size_t sof = FindSegment(bytes, row.Frame);
        ASSERT_NE(sof, std::string::npos);
        if (row.Width > 0) {
            bytes[sof + 5] = static_cast<char>(row.Height >> 8), bytes[sof + 6] = static_cast<char>(row.Height);
            bytes[sof + 7] = static_cast<char>(row.Width >> 8), bytes[sof + 8] = static_cast<char>(row.Width);
        }
        auto image = std::make_shared<TKXRJPEGImage>();
        ASSERT_EQ(Load(*image, bytes).Class, "");
        image->SetScale(jsEighth);
        const Outcome decode = Attempt([&] { image->Bitmap(); });
        EXPECT_EQ(decode.Class, row.AtDecode.Class);
        EXPECT_EQ(decode.Message, row.AtDecode.Message);
        if (decode.Class.empty()) {
            EXPECT_EQ(image->Bitmap().Width(), row.DecodedWidth);
        }
    }
}

// The coefficients a file of several scans keeps are counted at load, before
// any pass: against the memory limit, and against what the file's own bytes
// can stand for. One scan keeps none, but one arithmetic-coded scan has its
// blocks held to what the bytes can stand for.
TEST_F(Hostile, JpegCoefficientsCountedAtLoad)
{
    struct Row {
        const char* Name;
        const char* Seed;
        uint8_t Frame;
        int Width, Height;
        uint64_t Limit;
        std::string AtLoad;  // "" when the load succeeds
    };
    const std::string several = " pixels in several scans";
    const std::vector<Row> rows = {
        // 4:2:0: one and a half blocks of 128 bytes for every 64 pixels.
        {"progressive 16384 x 16384 from a small file", "cjpeg-progressive.jpg", 0xC2, 16384, 16384, 0,
         "Not enough memory for the 805306368 bytes of coefficients of a JPEG file of 16384 x 16384" + several},
        {"progressive 8192 x 8192", "cjpeg-progressive.jpg", 0xC2, 8192, 8192, 0, ""},
        {"progressive 8192 x 8192 under a small limit", "cjpeg-progressive.jpg", 0xC2, 8192, 8192, kLowLimit,
         "Not enough memory for the 201326592 bytes of coefficients of a JPEG file of 8192 x 8192" + several},
        {"baseline 16384 x 16384 from a small file", "cjpeg-baseline.jpg", 0xC0, 16384, 16384, 0, ""},
        // Arithmetic decoding goes on through every block, data or not.
        {"arithmetic 65500 x 65500 from a small file", "cjpeg-arithmetic.jpg", 0xC9, 65500, 65500, 0,
         "Arithmetic-coded JPEG file of 288 bytes with more than 16777216 blocks"},
        {"arithmetic 32768 x 32768 from a small file", "cjpeg-arithmetic.jpg", 0xC9, 32768, 32768, 0,
         "Arithmetic-coded JPEG file of 288 bytes with more than 16777216 blocks"},
        {"arithmetic 16384 x 16384 from a small file", "cjpeg-arithmetic.jpg", 0xC9, 16384, 16384, 0, ""},
        {"arithmetic 6000 x 4000", "cjpeg-arithmetic.jpg", 0xC9, 6000, 4000, 0, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        SetPictureMemoryLimit(row.Limit);
        std::string bytes = testpaths::ReadFile(testpaths::SourceDir() + "/tests/fuzz/corpus/jpeg/" + row.Seed);
        const size_t sof = FindSegment(bytes, row.Frame);
        ASSERT_NE(sof, std::string::npos);
        bytes[sof + 5] = static_cast<char>(row.Height >> 8), bytes[sof + 6] = static_cast<char>(row.Height);
        bytes[sof + 7] = static_cast<char>(row.Width >> 8), bytes[sof + 8] = static_cast<char>(row.Width);
        TKXRJPEGImage image;
        const Outcome load = Load(image, bytes);
        EXPECT_EQ(load.Class, row.AtLoad.empty() ? "" : "EJPEG");
        EXPECT_EQ(load.Message, row.AtLoad);
    }
}

// Cut at each marker: without a scan there is no picture and the load says
// so; once the scan has begun the picture decodes from what arrived.
TEST_F(Hostile, JpegCutAtEveryMarker)
{
    const std::string seed = JpegSeed();
    const Markers markers = FindMarkers(seed);
    ASSERT_GT(markers.ScanData, 0u);
    std::vector<size_t> cuts = markers.Offsets;
    cuts.push_back(markers.ScanData);
    cuts.push_back(markers.ScanData + 10);
    cuts.push_back(seed.size() - 2);  // everything but the end-of-image marker
    for (size_t cut : cuts) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        auto image = std::make_shared<TKXRJPEGImage>();
        const Outcome load = Load(*image, seed.substr(0, cut));
        const Outcome decode = load.Class.empty() ? Attempt([&] { image->Bitmap(); }) : Outcome {};
        if (cut == 0) {
            // Nothing to read a header from: the first decode finds no data.
            EXPECT_EQ(load.Class, "");
            EXPECT_EQ(decode.Class, "EJPEG");
        } else if (cut < markers.ScanData) {
            EXPECT_EQ(load.Class, "EJPEG");
            EXPECT_EQ(load.Message.rfind("JPEG error #", 0), 0u) << load.Message;
        } else {
            EXPECT_EQ(load.Class, "");
            EXPECT_EQ(decode.Class, "") << decode.Message;
            EXPECT_EQ(image->Bitmap().Width(), 40);
            EXPECT_EQ(image->Bitmap().Height(), 24);
        }
    }
}

// ---- Windows bitmaps (what the reader's own table leaves out) ----

TEST_F(Hostile, BitmapCountsBeyondReason)
{
    using namespace bmpwriter;
    BmpFields eight;
    eight.Width = 4;
    eight.Height = 2;
    eight.Bits = 8;
    eight.Palette = {0x102030, 0x405060, 0x708090};
    eight.ColorsUsed = 3;
    eight.Pixels = StoredRows(4, 2, 8, [](int x, int) { return x % 3; });
    std::string hugeCount = BmpFile(eight);
    // ColorsUsed sits at 46; a count no table can have.
    for (int i = 0; i < 4; ++i)
        hugeCount[46 + i] = static_cast<char>(0xFF);
    BmpFields delta = eight;
    delta.Compression = kRle8;
    // A delta as far as a byte reaches, twice, then a run: clamped to the picture.
    delta.Pixels = std::string("\x00\x02\xFF\xFF\x00\x02\xFF\xFF\x04\x01\x00\x01", 12);

    struct Row {
        const char* Name;
        std::string Bytes;
        Outcome Expected;
    };
    const std::vector<Row> rows = {
        {"colour count 0xFFFFFFFF", hugeCount, {"EInvalidGraphic", "Bitmap palette is truncated"}},
        {"RLE8 deltas past the picture", BmpFile(delta), {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        TBitmap bitmap;
        const Outcome got = Load(bitmap, row.Bytes);
        EXPECT_EQ(got.Class, row.Expected.Class);
        EXPECT_EQ(got.Message, row.Expected.Message);
    }
}

// ---- Work that follows the data ----

// Bytes this process has read from files so far (the kernel's count).
int64_t BytesReadSoFar()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    int64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:")
            return value;
    return -1;
}

// Each format's file, far longer than one serving of the queue: the read
// serves the queue as it goes, and once the program is ending it stops there,
// silently, having read no more than that one serving's bytes.
TEST_F(Hostile, LongReadsServeTheQueueAndStopWhenTheProgramEnds)
{
    using namespace tgawriter;
    constexpr size_t kLong = size_t(17) << 20;
    TgaFields targa;
    targa.Width = 2048;
    targa.Height = 2900;
    bmpwriter::BmpFields bitmap;
    bitmap.Width = 2048;
    bitmap.Height = 2176;
    bitmap.Bits = 32;
    bitmap.Pixels = std::string(kLong, '\x55');
    // A JPEG is read whole before it is decoded; a GIF's bytes between blocks
    // are junk to step over.
    std::string jpeg = std::string("\xFF\xD8", 2) + std::string(kLong, '\x11');
    Image small;
    small.Width = 4;
    small.Height = 2;
    small.Pixels = {0, 1, 2, 3, 3, 2, 1, 0};
    small.CodeSize = 2;
    const std::string gif = Bytes(Builder("GIF89a").Screen(4, 2, kTable4).bytes()) + std::string(kLong, '\x01') +
                            Bytes(Builder("").Add(small).Trailer().bytes());
    struct Row {
        const char* Name;
        std::string File, Bytes;
        int Width;  // when read to the end
    };
    const std::string dir = testpaths::ScratchDir();
    const std::vector<Row> rows = {
        {"Targa", dir + "/long.tga", TgaFile(targa, std::string(kLong, '\x55')), 2048},
        {"bitmap", dir + "/long.bmp", bmpwriter::BmpFile(bitmap), 2048},
        {"JPEG", dir + "/long.jpg", jpeg, 0},
        {"GIF", dir + "/long.gif", gif, 4},
    };
    GIFimage::initialization();
    bool ending = false;
    int serves = 0;
    SetProcessMessagesHook([&] {
        ++serves;
        ending = ending || serves == 1;
    });
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        testpaths::WriteFile(row.File, row.Bytes);
        for (const bool endAtFirstServe : {true, false}) {
            SetProgramEndingProvider([&] { return ending && endAtFirstServe; });
            ending = false;
            serves = 0;
            TPicture picture;
            const int64_t before = BytesReadSoFar();
            const Outcome got = Attempt([&] { picture.LoadFromFile(row.File); });
            const int64_t read = BytesReadSoFar() - before;
            if (endAtFirstServe) {
                EXPECT_EQ(got.Message, "Operation aborted");
                EXPECT_EQ(serves, 1);
                EXPECT_LE(read, int64_t(5) << 20);
                EXPECT_EQ(picture.Graphic(), nullptr);
            } else {
                EXPECT_GE(serves, 4) << "the queue waited for the whole read";
                EXPECT_GE(read, static_cast<int64_t>(kLong) - (1 << 16));
                if (row.Width) {
                    EXPECT_EQ(picture.Width(), row.Width) << got.Message;
                }
            }
        }
        unlink(row.File.c_str());
    }
    SetProgramEndingProvider(nullptr);
    GIFimage::finalization();
}

// What a file may hold beyond its header costs what it holds: a gigabyte of
// hole between a GIF's blocks is stepped over unread, and a file that grows
// after the open is read only to the size it had then.
TEST_F(Hostile, ReadsCostWhatTheFileHolds)
{
    Image small;
    small.Width = 4;
    small.Height = 2;
    small.Pixels = {0, 1, 2, 3, 3, 2, 1, 0};
    small.CodeSize = 2;
    const std::string screen = Bytes(Builder("GIF89a").Screen(4, 2, kTable4).bytes());
    const std::string image = Bytes(Builder("").Add(small).Trailer().bytes());
    const std::string sparse = testpaths::ScratchDir() + "/sparse.gif";
    {
        testpaths::WriteFile(sparse, screen + "\x01");
        FILE* f = std::fopen(sparse.c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(fseeko(f, off_t(1) << 30, SEEK_SET), 0);
        ASSERT_EQ(std::fwrite(image.data(), 1, image.size(), f), image.size());
        std::fclose(f);
    }
    {
        TGIF gif;
        const int64_t before = BytesReadSoFar();
        TFileStream stream(sparse);
        gif.LoadFromStream(stream);
        EXPECT_LE(BytesReadSoFar() - before, int64_t(1) << 20);
        EXPECT_EQ(gif.Width(), 4);
    }
    unlink(sparse.c_str());

    const std::string growing = testpaths::ScratchDir() + "/growing.gif";
    testpaths::WriteFile(growing, screen + std::string(100, '\x01'));
    TFileStream stream(growing);
    {
        std::ofstream more(growing, std::ios::app | std::ios::binary);
        more << std::string(1 << 20, '\x01') << image;
    }
    std::vector<char> all(2 << 20);
    EXPECT_EQ(stream.ReadUpTo(all.data(), static_cast<int64_t>(all.size())), static_cast<int64_t>(screen.size()) + 100);
    stream.SetPosition(0);
    TGIF gif;
    EXPECT_EQ(Attempt([&] { gif.LoadFromStream(stream); }).Message, "Stream read error");
    unlink(growing.c_str());
}

// A 16-bit screen's colour pass over a tall Targa of which the file holds one
// row adapts that row and leaves every other one unwritten.
TEST_F(Hostile, ColourPassTouchesOnlyTheRowsAFileHeld)
{
    using namespace tgawriter;
    TgaFields f;
    f.Width = 3000;
    f.Height = 4000;
    f.PixelSize = 16;
    const std::string file = TgaFile(f, std::string(2 * 3000, '\x7B'));
    DisplayBitsPerPixel = 16;
    TKXRImage image;
    ASSERT_EQ(Load(image, file).Class, "");
    image.DitherForDisplay();
    const TBitmap& bitmap = *image.Bitmap();
    // Bottom-up: the stored row is the last; the reader also took the next
    // one, which the file ended in.
    EXPECT_EQ(bitmap.WrittenBottom(), 4000);
    EXPECT_LE(bitmap.WrittenBottom() - bitmap.WrittenTop(), 2);
}

}  // namespace
