#include "bmp_writer.h"

#include <algorithm>

namespace bmpwriter {

namespace {
void put16(std::string& out, uint32_t v)
{
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& out, uint32_t v)
{
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}
}  // namespace

int HeaderSize(Header kind)
{
    switch (kind) {
    case Header::Core12: return 12;
    case Header::Os2_16: return 16;
    case Header::Info40: return 40;
    case Header::V2_52: return 52;
    case Header::V3_56: return 56;
    case Header::Os2_64: return 64;
    case Header::V4_108: return 108;
    case Header::V5_124: return 124;
    }
    return 0;
}

std::string BmpFile(const BmpFields& s)
{
    const int size = HeaderSize(s.Kind);
    std::string info;
    put32(info, static_cast<uint32_t>(size));  // header size
    if (s.Kind == Header::Core12) {
        put16(info, static_cast<uint16_t>(s.Width));  // width
        put16(info, static_cast<uint16_t>(s.Height));  // height, always bottom-up
        put16(info, s.Planes);  // planes
        put16(info, s.Bits);  // bits per pixel
    } else {
        put32(info, static_cast<uint32_t>(s.Width));  // width
        put32(info, static_cast<uint32_t>(s.Height));  // height
        put16(info, s.Planes);  // planes
        put16(info, s.Bits);  // bits per pixel
        if (size >= 40) {
            put32(info, s.Compression);  // compression
            put32(info, static_cast<uint32_t>(s.Pixels.size()));  // image size
            put32(info, 2835);  // horizontal pixels per metre
            put32(info, 2835);  // vertical pixels per metre
            put32(info, s.ColorsUsed);  // colours used
            put32(info, 0);  // colours important
        }
        if (s.Kind == Header::Os2_64) {
            put16(info, 0);  // units
            put16(info, 0);  // reserved
            put16(info, 0);  // recording: bottom-up
            put16(info, 0);  // rendering: no halftoning
            put32(info, 0);  // halftoning size 1
            put32(info, 0);  // halftoning size 2
            put32(info, 0);  // colour encoding: RGB
            put32(info, 0);  // application identifier
        } else if (size >= 52) {
            put32(info, s.Masks[0]);  // red mask
            put32(info, s.Masks[1]);  // green mask
            put32(info, s.Masks[2]);  // blue mask
            if (size >= 56)
                put32(info, s.Masks[3]);  // alpha mask
            if (size >= 108) {
                put32(info, 0x73524742);  // colour space 'sRGB'
                info.append(36, '\0');  // end points, unused for sRGB
                put32(info, 0);  // red gamma
                put32(info, 0);  // green gamma
                put32(info, 0);  // blue gamma
            }
            if (size >= 124) {
                put32(info, 4);  // intent: perceptual
                put32(info, 0);  // profile offset
                put32(info, 0);  // profile size
                put32(info, 0);  // reserved
            }
        }
    }

    std::string masks;
    if (s.Kind == Header::Info40 && (s.Compression == kBitFields || s.Compression == kAlphaBitFields)) {
        put32(masks, s.Masks[0]);  // red mask
        put32(masks, s.Masks[1]);  // green mask
        put32(masks, s.Masks[2]);  // blue mask
        if (s.Compression == kAlphaBitFields)
            put32(masks, s.Masks[3]);  // alpha mask
    }

    std::string palette;
    for (uint32_t rgb : s.Palette) {
        palette += static_cast<char>(rgb & 0xFF);  // blue
        palette += static_cast<char>((rgb >> 8) & 0xFF);  // green
        palette += static_cast<char>((rgb >> 16) & 0xFF);  // red
        if (s.Kind != Header::Core12)
            palette += '\0';  // reserved
    }

    const int64_t natural = 14 + static_cast<int64_t>(info.size() + masks.size() + palette.size());
    const int64_t offBits = s.OffBits >= 0 ? s.OffBits : natural;
    std::string file;
    file += "BM";  // signature
    put32(file, static_cast<uint32_t>(std::max(natural, offBits) + s.Pixels.size()));  // file size
    put32(file, 0);  // reserved
    put32(file, static_cast<uint32_t>(offBits));  // pixel data offset
    file += info + masks + palette;
    if (offBits > natural)
        file.append(static_cast<size_t>(offBits - natural), '\0');  // gap before the pixels
    file += s.Pixels;
    return file;
}

std::string StoredRows(int width, int rows, int bits, const std::function<uint32_t(int x, int storedRow)>& value)
{
    const size_t stride = (static_cast<size_t>(width) * bits + 31) / 32 * 4;
    std::string out;
    for (int r = 0; r < rows; ++r) {
        std::string row(stride, '\0');
        for (int x = 0; x < width; ++x) {
            const uint32_t v = value(x, r);
            if (bits < 8) {
                const size_t bit = static_cast<size_t>(x) * bits;
                const int shift = 8 - bits - static_cast<int>(bit % 8);  // leftmost pixel in the high bits
                row[bit / 8] = static_cast<char>(row[bit / 8] | ((v & ((1u << bits) - 1)) << shift));
            } else {
                for (int b = 0; b < bits / 8; ++b)
                    row[static_cast<size_t>(x) * (bits / 8) + b] = static_cast<char>((v >> (8 * b)) & 0xFF);
            }
        }
        out += row;
    }
    return out;
}

}  // namespace bmpwriter
