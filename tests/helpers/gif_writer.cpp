/*
 * Turns palette-index pictures into GIF bytes. Pixels become variable-width LZW codes, the codes
 * are packed into bytes, and the bytes are cut into length-prefixed sub-blocks; the builder
 * appends the result to one growing buffer. Blocks land in call order and the order isn't checked,
 * so a decodable file needs the screen first, then extensions and images, then the trailer. A
 * graphic control extension belongs just before the image it affects.
 */
#include "gif_writer.h"

#include <stdexcept>

namespace gifwriter {

namespace {

// Codes are at most 12 bits wide, so the last one that can be assigned is 4095.
constexpr int MaxCodes = 4096;

void put16(Bytes& out, int value)
{
    // Low byte first: 740 is 0x02E4 and goes out as E4 02. Bits above the 16th are dropped.
    out.push_back(static_cast<uint8_t>(value & 0xFF));
    out.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
}

void putTable(Bytes& out, const std::vector<Rgb>& table)
{
    // A reader derives the table's length from the size bits alone, so the table is padded with
    // black up to that length: 5 colours give bits 2 and 8 entries. Colours past the 256th are not
    // written.
    const size_t entries = size_t(2) << TableBits(table.size());
    for (size_t i = 0; i < entries; ++i) {
        const Rgb c = i < table.size() ? table[i] : Rgb {};
        out.push_back(c.R);
        out.push_back(c.G);
        out.push_back(c.B);
    }
}

}  // namespace

int TableBits(size_t entries)
{
    // Smallest bits whose table holds the entries, capped at 7 for the 3-bit field: 2 entries give
    // 0, 3 give 1, 256 give 7.
    int bits = 0;
    while ((size_t(2) << bits) < entries && bits < 7)
        ++bits;
    return bits;
}

// The decoder adds a table entry one code later than the encoder does, so the
// width grows once the encoder's next free code passes 2^width, and the end
// code is sent at the width the decoder reaches after the last data code.
std::vector<Code> LzwCodes(const Bytes& indices, int codeSize, const LzwOptions& options)
{
    const int clear = 1 << codeSize;
    const int end = clear + 1;
    std::vector<Code> codes;
    // (prefix << 8 | pixel) -> code, with the keys in use to reset cheaply.
    std::vector<int16_t> table(size_t(MaxCodes) << 8, -1);
    std::vector<size_t> used;
    int next = clear + 2;
    int width = codeSize + 1;
    int sinceClear = 0;
    int dataCodes = 0;

    auto emit = [&](int code) { codes.push_back({code, width}); };
    auto reset = [&] {
        // Only the slots filled since the last clear are wiped, which spares a pass over the
        // million-slot table.
        for (size_t key : used)
            table[key] = -1;
        used.clear();
        next = clear + 2;
        width = codeSize + 1;
        sinceClear = 0;
    };
    auto grow = [&] {
        // With codeSize 2, next starts at 6 and the width at 3. Three data codes take next to 9,
        // past 8, so the fourth is sent with 4 bits.
        if (next > (1 << width) && width < 12)
            ++width;
    };

    // An index at or above the clear code would be taken for a clear, end or table code, so it is
    // refused before any output.
    for (uint8_t v : indices)
        if (v >= clear)
            throw std::invalid_argument("index beyond the code size");

    if (options.InitialClear)
        emit(clear);
    if (indices.empty()) {
        if (options.EndCode)
            emit(end);
        return codes;
    }
    int string = indices[0];
    for (size_t i = 1; i < indices.size(); ++i) {
        const int pixel = indices[i];
        const size_t key = (size_t(string) << 8) | size_t(pixel);
        // The string extended by this pixel already has a code, so keep extending it and send
        // nothing yet.
        if (table[key] >= 0) {
            string = table[key];
            continue;
        }
        emit(string);
        ++sinceClear;
        ++dataCodes;
        // Once the table is full no entry is added and the width stays at 12; the existing entries
        // still serve for matching.
        if (next < MaxCodes) {
            table[key] = static_cast<int16_t>(next++);
            used.push_back(key);
            grow();
        }
        // The clear code goes out before the reset because the decoder still reads it at the old
        // width. ClearEvery counts data codes over the whole stream, not since the last clear.
        if ((next == MaxCodes && options.ResetWhenFull) ||
            (options.ClearEvery > 0 && dataCodes % options.ClearEvery == 0)) {
            emit(clear);
            reset();
        }
        // The code just sent did not cover this pixel, so it begins the next string, also after a
        // clear.
        string = pixel;
    }
    // The loop always leaves one string pending, even for a single pixel.
    emit(string);
    ++sinceClear;
    if (options.EndCode) {
        // The last data code adds no entry here, but a decoder adds one on reading it, unless it
        // is the first after a clear. Counting that entry gives the end code's width: with
        // codeSize 2 and three data codes, next goes from 8 to 9 and the end code takes 4 bits.
        if (sinceClear > 1 && next < MaxCodes) {
            ++next;
            grow();
        }
        emit(end);
    }
    return codes;
}

Bytes PackCodes(const std::vector<Code>& codes)
{
    Bytes out;
    uint64_t bits = 0;
    int count = 0;
    for (const Code& c : codes) {
        // The mask keeps an oversized value out of its neighbour's bits. Codes 4 and 5 at 3 bits
        // each give 4 + (5 << 3) = 44, one byte. Fewer than 8 bits are left over between codes, so
        // the accumulator has ample room.
        bits |= uint64_t(c.Value & ((1 << c.Width) - 1)) << count;
        count += c.Width;
        while (count >= 8) {
            out.push_back(static_cast<uint8_t>(bits));
            bits >>= 8;
            count -= 8;
        }
    }
    if (count > 0)
        out.push_back(static_cast<uint8_t>(bits));
    return out;
}

Bytes LzwEncode(const Bytes& indices, int codeSize, const LzwOptions& options)
{
    return PackCodes(LzwCodes(indices, codeSize, options));
}

Bytes SubBlocks(const Bytes& data, const std::vector<int>& sizes, bool terminator)
{
    Bytes out;
    size_t pos = 0;
    size_t which = 0;
    while (pos < data.size()) {
        // Sizes {2, 1} cut 5 bytes into blocks of 2, 1 and 2. A size of 0 would never advance pos,
        // and one above 255 would not fit the length byte.
        const size_t n = std::min<size_t>(size_t(sizes[which++ % sizes.size()]), data.size() - pos);
        out.push_back(static_cast<uint8_t>(n));
        out.insert(out.end(), data.begin() + long(pos), data.begin() + long(pos + n));
        pos += n;
    }
    if (terminator)
        out.push_back(0);
    return out;
}

std::vector<int> InterlacedRows(int height)
{
    // Four passes over the rows: height 5 gives 0, 4, 2, 1, 3.
    static const int first[4] = {0, 4, 2, 1};
    static const int step[4] = {8, 8, 4, 2};
    std::vector<int> rows;
    for (int pass = 0; pass < 4; ++pass)
        for (int y = first[pass]; y < height; y += step[pass])
            rows.push_back(y);
    return rows;
}

Builder::Builder(const std::string& signature) : FBytes(signature.begin(), signature.end()) { }

Builder& Builder::Screen(int width, int height, const std::vector<Rgb>& globalTable)
{
    put16(FBytes, width);
    put16(FBytes, height);
    // Colour resolution 8 bits; the table's size bits whether or not it follows.
    uint8_t packed = 0x70;
    if (!globalTable.empty())
        packed |= static_cast<uint8_t>(0x80 | TableBits(globalTable.size()));
    FBytes.push_back(packed);
    FBytes.push_back(0);  // background index
    FBytes.push_back(0);  // aspect ratio
    if (!globalTable.empty())
        putTable(FBytes, globalTable);
    return *this;
}

Builder& Builder::Extension(uint8_t label, const std::vector<Bytes>& subBlocks)
{
    FBytes.push_back(0x21);
    FBytes.push_back(label);
    for (const Bytes& block : subBlocks) {
        // The length is one byte, so a block may hold at most 255 bytes. An empty block reads as
        // the end of the extension.
        FBytes.push_back(static_cast<uint8_t>(block.size()));
        FBytes.insert(FBytes.end(), block.begin(), block.end());
    }
    FBytes.push_back(0);
    return *this;
}

Builder& Builder::GraphicControl(uint8_t flags, uint8_t transparentIndex, uint16_t delay)
{
    return Extension(0xF9,
                     {{flags, static_cast<uint8_t>(delay & 0xFF), static_cast<uint8_t>(delay >> 8), transparentIndex}});
}

Builder& Builder::Add(const Image& image)
{
    FBytes.push_back(0x2C);
    put16(FBytes, 0);
    put16(FBytes, 0);
    put16(FBytes, image.Width);
    put16(FBytes, image.Height);
    uint8_t packed = image.Interlaced ? 0x40 : 0;
    if (!image.LocalTable.empty())
        packed |= static_cast<uint8_t>(0x80 | TableBits(image.LocalTable.size()));
    FBytes.push_back(packed);
    if (!image.LocalTable.empty())
        putTable(FBytes, image.LocalTable);
    FBytes.push_back(static_cast<uint8_t>(image.CodeSize));

    Bytes data;
    if (image.CodeStream) {
        // A ready code stream replaces Pixels and the encoder, but is still cut into sub-blocks
        // below.
        data = *image.CodeStream;
    } else {
        Bytes stored;
        if (image.Interlaced) {
            // Pixels are top row first, so whole rows are copied in pass order before encoding;
            // Pixels must hold Width * Height bytes.
            for (int y : InterlacedRows(image.Height))
                stored.insert(stored.end(), image.Pixels.begin() + long(y) * image.Width,
                              image.Pixels.begin() + long(y + 1) * image.Width);
        } else {
            stored = image.Pixels;
        }
        data = LzwEncode(stored, image.CodeSize, image.Lzw);
    }
    const Bytes blocks = SubBlocks(data, image.BlockSizes, image.Terminator);
    FBytes.insert(FBytes.end(), blocks.begin(), blocks.end());
    return *this;
}

Builder& Builder::Raw(const Bytes& bytes)
{
    FBytes.insert(FBytes.end(), bytes.begin(), bytes.end());
    return *this;
}

Builder& Builder::Trailer()
{
    FBytes.push_back(0x3B);
    return *this;
}

}  // namespace gifwriter
