// Builds Targa files byte by byte for the reader's tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tgawriter {

// The 18 header fields, in file order.
struct TgaFields {
    uint8_t IDLength = 0;
    uint8_t ColourMapType = 0;
    uint8_t ImageType = 2;  // uncompressed true-colour
    uint16_t ColourMapIndex = 0;
    uint16_t ColourMapLength = 0;
    uint8_t ColourMapEntrySize = 0;
    uint16_t XOrigin = 0;
    uint16_t YOrigin = 0;
    uint16_t Width = 0;
    uint16_t Height = 0;
    uint8_t PixelSize = 24;
    uint8_t ImageDescriptor = 0;  // bit 5 set: first stored row is the top row
};

// The header alone: 18 bytes, two-byte fields little-endian.
std::string TgaHeader(const TgaFields& fields);

// Header, an ID field of IDLength bytes, colour-map data when ColourMapType
// is 1 (ColourMapLength entries of (ColourMapEntrySize + 7) / 8 bytes), then
// the pixel bytes as given. ID and map bytes are filler a reader must skip.
std::string TgaFile(const TgaFields& fields, const std::string& pixelData);

// Pixel bytes of a picture given top row first, 0x00RRGGBB per pixel, stored
// as blue, green, red in the row order the descriptor names.
std::string TgaPixels24(const std::vector<uint32_t>& topDownRgb, int width, int height, bool topDown);

// The same for 16-bit words (bit 15 attribute, 10-14 red, 5-9 green, 0-4 blue).
std::string TgaPixels16(const std::vector<uint16_t>& topDownWords, int width, int height, bool topDown);

// A complete file of the picture: fields filled for its size, depth and order.
std::string Tga24(const std::vector<uint32_t>& topDownRgb, int width, int height, bool topDown);
std::string Tga16(const std::vector<uint16_t>& topDownWords, int width, int height, bool topDown);

}  // namespace tgawriter
