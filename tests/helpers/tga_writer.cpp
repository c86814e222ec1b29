/*
 * Assembles Targa files as strings: header, filler for the ID and colour map, then pixel bytes.
 * The low-level functions take the header fields and pixel data separately and don't compare them,
 * so a test can make the two disagree. The complete-file functions derive both from the same size
 * and row order.
 */
#include "tga_writer.h"

namespace tgawriter {

namespace {

void put16(std::string& s, uint16_t v)
{
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8);
}

// File row n holds picture row n when top-down, else row height-1-n.
int pictureRow(int fileRow, int height, bool topDown) { return topDown ? fileRow : height - 1 - fileRow; }

}  // namespace

std::string TgaHeader(const TgaFields& f)
{
    std::string s;
    s += static_cast<char>(f.IDLength);
    s += static_cast<char>(f.ColourMapType);
    s += static_cast<char>(f.ImageType);
    put16(s, f.ColourMapIndex);
    put16(s, f.ColourMapLength);
    s += static_cast<char>(f.ColourMapEntrySize);
    put16(s, f.XOrigin);
    put16(s, f.YOrigin);
    put16(s, f.Width);
    put16(s, f.Height);
    s += static_cast<char>(f.PixelSize);
    s += static_cast<char>(f.ImageDescriptor);
    return s;
}

std::string TgaFile(const TgaFields& f, const std::string& pixelData)
{
    std::string s = TgaHeader(f);
    s.append(f.IDLength, 'I');
    // Entry sizes round up to whole bytes, so 15-bit entries take 2 bytes each. Other map types
    // get no map data, whatever length the header states.
    if (f.ColourMapType == 1)
        s.append(static_cast<size_t>(f.ColourMapLength) * ((f.ColourMapEntrySize + 7) / 8), '\xCC');
    return s + pixelData;
}

std::string TgaPixels24(const std::vector<uint32_t>& rgb, int width, int height, bool topDown)
{
    std::string s;
    s.reserve(static_cast<size_t>(width) * height * 3);
    for (int n = 0; n < height; ++n) {
        // Rows are fetched in file order: for a bottom-up picture of height 3, file row 0 is
        // picture row 2. The vector must hold width * height pixels.
        const uint32_t* row = rgb.data() + static_cast<size_t>(pictureRow(n, height, topDown)) * width;
        for (int x = 0; x < width; ++x) {
            // Lowest byte first, so 0x00112233 is stored as 33 22 11.
            s += static_cast<char>(row[x] & 0xFF);
            s += static_cast<char>((row[x] >> 8) & 0xFF);
            s += static_cast<char>((row[x] >> 16) & 0xFF);
        }
    }
    return s;
}

std::string TgaPixels16(const std::vector<uint16_t>& words, int width, int height, bool topDown)
{
    std::string s;
    s.reserve(static_cast<size_t>(width) * height * 2);
    for (int n = 0; n < height; ++n) {
        const uint16_t* row = words.data() + static_cast<size_t>(pictureRow(n, height, topDown)) * width;
        for (int x = 0; x < width; ++x)
            put16(s, row[x]);
    }
    return s;
}

namespace {
TgaFields fieldsFor(int width, int height, uint8_t pixelSize, bool topDown)
{
    TgaFields f;
    // The header has 16 bits for each dimension, so sizes above 65535 would wrap.
    f.Width = static_cast<uint16_t>(width);
    f.Height = static_cast<uint16_t>(height);
    f.PixelSize = pixelSize;
    f.ImageDescriptor = topDown ? 0x20 : 0;
    return f;
}
}  // namespace

std::string Tga24(const std::vector<uint32_t>& rgb, int width, int height, bool topDown)
{
    // The same topDown goes to the descriptor and to the pixel order; if they differed, a reader
    // would show the picture upside down.
    return TgaFile(fieldsFor(width, height, 24, topDown), TgaPixels24(rgb, width, height, topDown));
}

std::string Tga16(const std::vector<uint16_t>& words, int width, int height, bool topDown)
{
    return TgaFile(fieldsFor(width, height, 16, topDown), TgaPixels16(words, width, height, topDown));
}

}  // namespace tgawriter
