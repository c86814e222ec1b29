// Builds Windows bitmap files byte by byte for the reader's tests.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace bmpwriter {

// The header kinds, by their size in bytes.
enum class Header {
    Core12,  // OS/2 1.x and Windows core: 16-bit sizes, 3-byte palette entries
    Os2_16,  // OS/2 2.x cut short after the depth
    Info40,
    V2_52,  // info header plus red, green, blue masks
    V3_56,  // plus the alpha mask
    Os2_64,  // OS/2 2.x in full
    V4_108,
    V5_124,
};

constexpr uint32_t kRgb = 0;
constexpr uint32_t kRle8 = 1;
constexpr uint32_t kRle4 = 2;
constexpr uint32_t kBitFields = 3;
constexpr uint32_t kJpeg = 4;
constexpr uint32_t kPng = 5;
constexpr uint32_t kAlphaBitFields = 6;

struct BmpFields {
    Header Kind = Header::Info40;
    int32_t Width = 1;
    int32_t Height = 1;  // negative: the first stored row is the top row
    uint16_t Planes = 1;
    uint16_t Bits = 24;
    uint32_t Compression = kRgb;
    uint32_t ColorsUsed = 0;  // 0 means the full table of the depth
    // Red, green, blue, alpha. Kinds V2 and later hold them in the header; an
    // info header is followed by three (bit fields) or four (alpha bit fields).
    uint32_t Masks[4] = {0, 0, 0, 0};
    std::vector<uint32_t> Palette;  // 0x00RRGGBB, stored as the kind stores entries
    std::string Pixels;  // stored pixel bytes, placed at the pixel offset
    int64_t OffBits = -1;  // -1: straight after the colour table
};

// The size a kind writes into its first field.
int HeaderSize(Header kind);

// File header, info header, masks, colour table and pixels.
std::string BmpFile(const BmpFields& fields);

// Uncompressed stored rows: `rows` rows of `width` stored values (an index,
// or a little-endian word, triple or double word), the first stored row first,
// each row padded to a multiple of 4 bytes.
std::string StoredRows(int width, int rows, int bits, const std::function<uint32_t(int x, int storedRow)>& value);

}  // namespace bmpwriter
