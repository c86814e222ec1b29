// The Windows bitmap reader. The bitmap keeps the file's own depth and
// palette; only bit-field layouts that no pixel format holds are converted.
#include "graphics.h"
#include "littleendian.h"
#include "platform.h"
#include "sysutils.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace {

constexpr uint32_t BI_RGB = 0;
constexpr uint32_t BI_RLE8 = 1;
constexpr uint32_t BI_RLE4 = 2;
constexpr uint32_t BI_BITFIELDS = 3;
constexpr uint32_t BI_JPEG = 4;
constexpr uint32_t BI_PNG = 5;
constexpr uint32_t BI_ALPHABITFIELDS = 6;

constexpr int kFileHeaderSize = 14;
constexpr int kCoreHeaderSize = 12;
constexpr int kInfoHeaderSize = 40;
constexpr int kMaxHeaderSize = 124;

const char* const kNotBM = "Bitmap file header is not \"BM\"";
const char* const kHeaderTruncated = "Bitmap header is truncated";
const char* const kHeaderKind = "Bitmap header kind is not supported";
const char* const kBadSize = "Bitmap size is not valid";
const char* const kBadDepth = "Bitmap colour depth is not supported";
const char* const kBadCompression = "Bitmap compression is not supported";
const char* const kCompressionDepth = "Bitmap compression does not fit its colour depth";
const char* const kTopDownRle = "Top-down bitmap cannot be compressed";
const char* const kJpeg = "Bitmap with embedded JPEG data is not supported";
const char* const kPng = "Bitmap with embedded PNG data is not supported";
const char* const kBadMasks = "Bitmap colour masks are not valid";
const char* const kPaletteTruncated = "Bitmap palette is truncated";
const char* const kBadOffset = "Bitmap pixel data offset is not valid";
const char* const kOffsetPastEnd = "Bitmap pixel data offset is past the end of the file";
const char* const kPixelsTruncated = "Bitmap pixel data is truncated";

[[noreturn]] void fail(const char* message) { throw EInvalidGraphic(message); }

void readExact(TStream& stream, void* buffer, int64_t count, const char* message)
{
    try {
        stream.ReadBuffer(buffer, count);
    } catch (const EReadError&) {
        fail(message);
    }
}

int64_t dibStride(int64_t width, int bits) { return (width * bits + 31) / 32 * 4; }

// One colour channel of a bit-field layout.
struct Channel {
    int Shift = 0;
    int Bits = 0;  // 0: the channel is absent
};

Channel channelOf(uint32_t mask)
{
    if (mask == 0)
        return {};
    return {std::countr_zero(mask), std::popcount(mask)};
}

bool contiguous(uint32_t mask)
{
    if (mask == 0)
        return true;
    const uint64_t run = mask >> std::countr_zero(mask);
    return (run & (run + 1)) == 0;
}

// v of `from` bits to `to` bits, rounded to the nearest level.
uint32_t rescale(uint32_t v, int from, int to)
{
    if (from == to)
        return v;
    const uint64_t maxIn = (uint64_t(1) << from) - 1;
    const uint64_t maxOut = (uint64_t(1) << to) - 1;
    return static_cast<uint32_t>((v * maxOut + maxIn / 2) / maxIn);
}

uint32_t channelValue(uint32_t pixel, const Channel& c, int to)
{
    if (c.Bits == 0)
        return 0;
    const uint32_t v = static_cast<uint32_t>((uint64_t(pixel) >> c.Shift) & ((uint64_t(1) << c.Bits) - 1));
    return rescale(v, c.Bits, to);
}

// What the headers say, in one place.
struct DibInfo {
    int HeaderSize = 0;
    bool Core = false;
    bool Os2 = false;  // OS/2 2.x: compression 3 and 4 mean Huffman and RLE24
    int64_t Width = 0;
    int64_t Height = 0;  // negative: the first stored row is the top row
    int Bits = 0;
    uint32_t Compression = BI_RGB;
    uint32_t ColorsUsed = 0;
    uint32_t Masks[4] = {0, 0, 0, 0};  // red, green, blue, alpha
    int MaskBytesAfterHeader = 0;
};

// Reads the stream in large pieces for the RLE decoder, which takes a byte at a time.
class ByteSource {
public:
    explicit ByteSource(TStream& stream) : FStream(stream), FBuffer(64 * 1024) { }
    // The next byte, or -1 at the end of the stream.
    int Next()
    {
        if (FPos == FLen) {
            FLen = static_cast<size_t>(
                std::max<int64_t>(0, FStream.Read(FBuffer.data(), static_cast<int64_t>(FBuffer.size()))));
            FPos = 0;
            if (FLen == 0)
                return -1;
        }
        return FBuffer[FPos++];
    }

private:
    TStream& FStream;
    std::vector<uint8_t> FBuffer;
    size_t FPos = 0;
    size_t FLen = 0;
};

DibInfo readHeaders(TStream& stream, uint32_t& offBits)
{
    uint8_t fileHeader[kFileHeaderSize];
    const int64_t got = stream.ReadUpTo(fileHeader, kFileHeaderSize);
    if (got < 2 || fileHeader[0] != 'B' || fileHeader[1] != 'M')
        fail(kNotBM);
    if (got < kFileHeaderSize)
        fail(kHeaderTruncated);
    offBits = ReadLE32(fileHeader + 10);

    uint8_t h[kMaxHeaderSize] = {};
    readExact(stream, h, 4, kHeaderTruncated);
    const uint32_t size = ReadLE32(h);
    DibInfo info;
    switch (size) {
    case kCoreHeaderSize: info.Core = true; break;
    case 16:
    case 64: info.Os2 = true; break;
    case 40:
    case 52:
    case 56:
    case 108:
    case 124: break;
    default: fail(kHeaderKind);
    }
    info.HeaderSize = static_cast<int>(size);
    readExact(stream, h + 4, size - 4, kHeaderTruncated);

    if (info.Core) {
        info.Width = ReadLE16(h + 4);
        info.Height = ReadLE16(h + 6);
        info.Bits = ReadLE16(h + 10);
        return info;
    }
    info.Width = static_cast<int32_t>(ReadLE32(h + 4));
    info.Height = static_cast<int32_t>(ReadLE32(h + 8));
    info.Bits = ReadLE16(h + 14);
    info.Compression = ReadLE32(h + 16);
    info.ColorsUsed = ReadLE32(h + 32);
    // Only the Windows headers past the info header carry masks; the OS/2
    // header has other fields there.
    if (!info.Os2 && size >= 52)
        for (int i = 0; i < (size >= 56 ? 4 : 3); ++i)
            info.Masks[i] = ReadLE32(h + 40 + 4 * i);
    return info;
}

void checkInfo(DibInfo& info)
{
    const uint32_t c = info.Compression;
    if (info.Os2 && (c == 3 || c == 4))
        fail(kBadCompression);  // Huffman 1D and RLE24
    if (c == BI_JPEG)
        fail(kJpeg);
    if (c == BI_PNG)
        fail(kPng);
    if (c > BI_ALPHABITFIELDS)
        fail(kBadCompression);

    const int b = info.Bits;
    const bool depthKnown = info.Core ? (b == 1 || b == 4 || b == 8 || b == 24)
                                      : (b == 1 || b == 4 || b == 8 || b == 16 || b == 24 || b == 32);
    if (!depthKnown)
        fail(kBadDepth);
    if ((c == BI_RLE8 && b != 8) || (c == BI_RLE4 && b != 4) ||
        ((c == BI_BITFIELDS || c == BI_ALPHABITFIELDS) && b != 16 && b != 32))
        fail(kCompressionDepth);

    if (info.Width <= 0 || info.Height == 0 || info.Height == INT32_MIN)
        fail(kBadSize);
    if (info.Height < 0 && (c == BI_RLE8 || c == BI_RLE4))
        fail(kTopDownRle);
}

void readMasks(TStream& stream, DibInfo& info)
{
    const uint32_t c = info.Compression;
    if (c != BI_BITFIELDS && c != BI_ALPHABITFIELDS) {
        // Without bit fields the layouts are fixed, whatever a V4 header holds.
        if (info.Bits == 16) {
            info.Masks[0] = 0x7C00, info.Masks[1] = 0x03E0, info.Masks[2] = 0x001F, info.Masks[3] = 0;
        } else if (info.Bits == 32) {
            info.Masks[0] = 0xFF0000, info.Masks[1] = 0xFF00, info.Masks[2] = 0xFF, info.Masks[3] = 0;
        }
        return;
    }
    if (info.HeaderSize == kInfoHeaderSize) {
        // The masks follow the info header, before any colour table.
        const int count = c == BI_ALPHABITFIELDS ? 4 : 3;
        uint8_t m[16];
        readExact(stream, m, 4 * count, kHeaderTruncated);
        for (int i = 0; i < count; ++i)
            info.Masks[i] = ReadLE32(m + 4 * i);
        info.MaskBytesAfterHeader = 4 * count;
    }
    const uint64_t depthBits = info.Bits == 32 ? 0xFFFFFFFFu : 0xFFFFu;
    uint32_t seen = 0;
    for (int i = 0; i < 4; ++i) {
        const uint32_t m = info.Masks[i];
        if ((m == 0 && i < 3) || !contiguous(m) || (m & seen) || (m & ~depthBits))
            fail(kBadMasks);
        seen |= m;
    }
}

struct Layout {
    TPixelFormat Format = pf24bit;
    bool Raw = true;  // file rows are already rows of Format
    Channel R, G, B, A;
};

Layout layoutOf(const DibInfo& info)
{
    Layout l;
    switch (info.Bits) {
    case 1: l.Format = pf1bit; return l;
    case 4: l.Format = pf4bit; return l;
    case 8: l.Format = pf8bit; return l;
    case 24: l.Format = pf24bit; return l;
    default: break;
    }
    const uint32_t* m = info.Masks;
    l.R = channelOf(m[0]);
    l.G = channelOf(m[1]);
    l.B = channelOf(m[2]);
    l.A = channelOf(m[3]);
    if (info.Bits == 16) {
        if (m[0] == 0x7C00 && m[1] == 0x03E0 && m[2] == 0x001F) {
            l.Format = pf15bit;
        } else if (m[0] == 0xF800 && m[1] == 0x07E0 && m[2] == 0x001F) {
            l.Format = pf16bit;
        } else {
            l.Format = (l.R.Bits <= 5 && l.G.Bits <= 5 && l.B.Bits <= 5) ? pf15bit : pf16bit;
            l.Raw = false;
        }
    } else {
        l.Format = pf32bit;
        l.Raw = m[0] == 0xFF0000 && m[1] == 0xFF00 && m[2] == 0xFF;
    }
    return l;
}

// Output words of a 16-bit layout, one for every possible input word.
std::vector<uint16_t> wordTable(const Layout& l)
{
    std::vector<uint16_t> table(65536);
    const bool six = l.Format == pf16bit;
    for (uint32_t p = 0; p < 65536; ++p) {
        const uint32_t r = channelValue(p, l.R, 5);
        const uint32_t g = channelValue(p, l.G, six ? 6 : 5);
        const uint32_t b = channelValue(p, l.B, 5);
        table[p] = static_cast<uint16_t>(six ? (r << 11) | (g << 5) | b : (r << 10) | (g << 5) | b);
    }
    return table;
}

void convertRow(const Layout& l, const std::vector<uint16_t>& table, const uint8_t* src, uint8_t* dst, int width)
{
    if (l.Format == pf32bit) {
        for (int x = 0; x < width; ++x, src += 4, dst += 4) {
            const uint32_t p = ReadLE32(src);
            dst[0] = static_cast<uint8_t>(channelValue(p, l.B, 8));
            dst[1] = static_cast<uint8_t>(channelValue(p, l.G, 8));
            dst[2] = static_cast<uint8_t>(channelValue(p, l.R, 8));
            dst[3] = static_cast<uint8_t>(channelValue(p, l.A, 8));
        }
        return;
    }
    for (int x = 0; x < width; ++x, src += 2, dst += 2) {
        const uint16_t w = table[ReadLE16(src)];
        dst[0] = static_cast<uint8_t>(w);
        dst[1] = static_cast<uint8_t>(w >> 8);
    }
}

void decodeRows(TStream& stream, const DibInfo& info, const Layout& l, uint8_t* pixels, int stride, int width,
                int height)
{
    const bool topDown = info.Height < 0;
    const size_t bytes = static_cast<size_t>(stride) * static_cast<size_t>(height);
    if (l.Raw && topDown) {
        readExact(stream, pixels, static_cast<int64_t>(bytes), kPixelsTruncated);
        return;
    }
    std::vector<uint16_t> table;
    std::vector<uint8_t> row;
    if (!l.Raw) {
        if (l.Format != pf32bit)
            table = wordTable(l);
        row.resize(static_cast<size_t>(stride));
    }
    for (int r = 0; r < height; ++r) {
        uint8_t* dst = pixels + static_cast<size_t>(topDown ? r : height - 1 - r) * static_cast<size_t>(stride);
        if (l.Raw) {
            readExact(stream, dst, stride, kPixelsTruncated);
        } else {
            readExact(stream, row.data(), stride, kPixelsTruncated);
            convertRow(l, table, row.data(), dst, width);
        }
    }
}

// RLE8 and RLE4. The rows are stored bottom-up; pixels that no code reaches
// stay index 0, and runs or deltas past the row or the picture are dropped.
// Returns the rows, counted from the bottom, between the lowest and the
// highest that got a pixel: [first, last]; first > last when none did.
std::pair<int, int> decodeRle(TStream& stream, bool four, uint8_t* pixels, int stride, int width, int height)
{
    ByteSource src(stream);
    // A few bytes can stand for a whole picture of runs: the queue is served
    // by the rows reached and by the commands and pixels inside them.
    TWorkPacer pacer;
    int x = 0;
    int y = 0;  // counted from the bottom row
    int first = height, last = -1;
    auto touch = [&] {
        first = std::min(first, y);
        last = std::max(last, y);
    };
    auto put = [&](int value) {
        if (x < width) {
            touch();
            uint8_t* row = pixels + static_cast<size_t>(height - 1 - y) * static_cast<size_t>(stride);
            if (four) {
                uint8_t& byte = row[x >> 1];
                byte = (x & 1) ? static_cast<uint8_t>((byte & 0xF0) | value)
                               : static_cast<uint8_t>((byte & 0x0F) | (value << 4));
            } else {
                row[x] = static_cast<uint8_t>(value);
            }
            ++x;
        }
    };
    auto next = [&]() {
        const int v = src.Next();
        if (v < 0) {
            // A missing end-of-bitmap mark is forgiven once the last row is full.
            if (y >= height || (y == height - 1 && x >= width))
                return -1;
            fail(kPixelsTruncated);
        }
        return v;
    };
    while (y < height) {
        pacer.Row(y);
        const int count = next();
        if (count < 0)
            return {first, last};
        const int value = next();
        if (value < 0)
            return {first, last};
        if (count > 0) {
            pacer.Work(1);
            if (x >= width)
                continue;
            const int n = std::min(count, width - x);
            pacer.Work(n);
            touch();
            if (four) {
                const int hi = value >> 4, lo = value & 0x0F;
                for (int i = 0; i < n; ++i)
                    put((i & 1) ? lo : hi);
            } else {
                std::memset(pixels + static_cast<size_t>(height - 1 - y) * static_cast<size_t>(stride) + x, value,
                            static_cast<size_t>(n));
                x += n;
            }
            continue;
        }
        pacer.Work(1 + value);
        switch (value) {
        case 0:  // end of line
            x = 0;
            ++y;
            break;
        case 1:  // end of bitmap
            return {first, last};
        case 2: {  // delta: right, then up
            const int dx = next();
            if (dx < 0)
                return {first, last};
            const int dy = next();
            if (dy < 0)
                return {first, last};
            x = std::min(x + dx, width);
            y = std::min(y + dy, height);
            break;
        }
        default: {  // absolute run, padded to a 16-bit boundary
            const int n = value;
            const int bytes = four ? (n + 1) / 2 : n;
            for (int i = 0; i < bytes; ++i) {
                const int v = next();
                if (v < 0)
                    return {first, last};
                if (four) {
                    put(v >> 4);
                    if (2 * i + 1 < n)
                        put(v & 0x0F);
                } else {
                    put(v);
                }
            }
            if ((bytes & 1) && next() < 0)
                return {first, last};
            break;
        }
        }
    }
    return {first, last};
}

}  // namespace

void TBitmap::LoadFromStream(TStream& stream)
{
    const int64_t base = stream.Position();
    const int64_t streamSize = stream.Size();
    uint32_t offBits = 0;
    DibInfo info = readHeaders(stream, offBits);
    checkInfo(info);
    readMasks(stream, info);
    const Layout layout = layoutOf(info);

    // A colour table longer than the depth allows is cut to the depth, as
    // Windows does; the pixels are found through the offset anyway.
    TLogPalette logPalette;
    if (info.Bits <= 8) {
        const uint32_t most = 1u << info.Bits;
        const uint32_t count = info.ColorsUsed == 0 ? most : std::min(info.ColorsUsed, most);
        const int entrySize = info.Core ? 3 : 4;
        uint8_t table[256 * 4];
        readExact(stream, table, static_cast<int64_t>(count) * entrySize, kPaletteTruncated);
        logPalette.palNumEntries = static_cast<uint16_t>(count);
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* e = table + i * static_cast<uint32_t>(entrySize);
            logPalette.palPalEntry[i] = {e[2], e[1], e[0], 0};
        }
    }

    const int width = static_cast<int>(info.Width);
    const int height = static_cast<int>(info.Height < 0 ? -info.Height : info.Height);
    const int64_t headersEnd = kFileHeaderSize + info.HeaderSize + info.MaskBytesAfterHeader;
    if (offBits < headersEnd)
        fail(kBadOffset);
    const int64_t pixelStart = base + offBits;
    if (pixelStart > streamSize)
        fail(kOffsetPastEnd);

    // Every format keeps the file's bits per pixel, so both strides agree.
    const int64_t stride = dibStride(width, info.Bits);
    CheckPictureMemory(width, height, stride);
    const bool rle = info.Compression == BI_RLE8 || info.Compression == BI_RLE4;
    if (!rle && streamSize - pixelStart < stride * height)
        fail(kPixelsTruncated);

    // Decode into a store of our own so that a failure leaves this bitmap as it was.
    TPixelStore store(width, height, layout.Format);
    if (logPalette.palNumEntries)
        store.SetPalette(CreatePalette(logPalette));
    stream.SetPosition(pixelStart);
    // The rows the decoders wrote through raw row pointers, top-down: a
    // compressed file may leave rows unwritten, and those are never read.
    int top = 0, bottom = height;
    if (rle) {
        const auto [first, last] =
            decodeRle(stream, info.Compression == BI_RLE4, store.Pixels(), store.RowStride(), width, height);
        top = height - 1 - last;
        bottom = first > last ? top : height - first;
    } else {
        decodeRows(stream, info, layout, store.Pixels(), store.RowStride(), width, height);
    }

    Adopt(std::move(store));
    RowsWritten(top, bottom);
    Changed(this);
}
