// Builds GIF files byte by byte for tests: blocks in any order, stray bytes,
// a small LZW encoder with switches for the unusual streams, and raw code
// streams for cases no encoder writes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace gifwriter {

using Bytes = std::vector<uint8_t>;

struct Rgb {
    uint8_t R = 0, G = 0, B = 0;
    bool operator==(const Rgb&) const = default;
};

struct LzwOptions {
    bool InitialClear = true;
    // A clear code when the table reaches 4096 entries; false keeps sending
    // 12-bit codes against the full table.
    bool ResetWhenFull = true;
    // A clear code after every this many data codes (0: never).
    int ClearEvery = 0;
    bool EndCode = true;
};

struct Code {
    int Value = 0;
    int Width = 0;
};

// The codes of an LZW stream for the indices, each with the width a decoder
// reads it at. Every index must lie below 2 to the power codeSize.
std::vector<Code> LzwCodes(const Bytes& indices, int codeSize, const LzwOptions& options = {});
// Packs codes least significant bit first; the last byte is padded with 0.
Bytes PackCodes(const std::vector<Code>& codes);
Bytes LzwEncode(const Bytes& indices, int codeSize, const LzwOptions& options = {});
// Cuts data into sub-blocks whose sizes cycle through `sizes` (1 to 255),
// then the empty sub-block when `terminator` is set.
Bytes SubBlocks(const Bytes& data, const std::vector<int>& sizes = {255}, bool terminator = true);

// Rows in the order an interlaced image stores them.
std::vector<int> InterlacedRows(int height);

struct Image {
    int Width = 0;
    int Height = 0;
    Bytes Pixels;  // row-major, top row first, whatever the storage order
    bool Interlaced = false;
    std::vector<Rgb> LocalTable;  // none when empty; padded to a power of two
    int CodeSize = 8;  // the byte written, used by the encoder
    LzwOptions Lzw;
    std::optional<Bytes> CodeStream;  // sent instead of the encoded pixels
    std::vector<int> BlockSizes = {255};
    bool Terminator = true;
};

class Builder {
public:
    // The 6-byte header; any text of 6 characters.
    explicit Builder(const std::string& signature = "GIF89a");

    // Logical screen descriptor and the global table (none when empty).
    Builder& Screen(int width, int height, const std::vector<Rgb>& globalTable = {});
    Builder& Extension(uint8_t label, const std::vector<Bytes>& subBlocks);
    Builder& GraphicControl(uint8_t flags, uint8_t transparentIndex, uint16_t delay = 0);
    Builder& Add(const Image& image);
    Builder& Raw(const Bytes& bytes);
    Builder& Trailer();

    const Bytes& bytes() const { return FBytes; }
    size_t size() const { return FBytes.size(); }

private:
    Bytes FBytes;
};

// Size bits of a table of n entries: the table holds 2^(bits + 1).
int TableBits(size_t entries);

}  // namespace gifwriter
