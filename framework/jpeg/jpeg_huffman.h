// Walking Huffman-coded blocks without their coefficients: the bits each
// takes and its DC difference, as libjpeg's decoder reads them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace jpegsplit {

constexpr int kLookBits = 11;

// One Huffman table as the decoding here reads it.
struct THuffTable {
    // By the next kLookBits bits, for a code no longer than that: a DC
    // table's code length | category << 8; an AC table's code and value
    // bits | coefficients passed << 8, and in the upper half the same of
    // the symbol after it when both fit. Zero: a longer or invalid code.
    uint32_t Fast[1 << kLookBits];
    int32_t MaxCode[18];  // -1: no code of that length
    int32_t ValueOffset[18];
    uint8_t Values[256];
    // The code of each symbol, to write a DC difference again; size 0: none.
    uint16_t Code[256];
    uint8_t Size[256];
    // As the file defines it.
    uint8_t Id;  // class << 4 | number
    uint8_t Counts[16];
    unsigned Total;
};

// An MCU's blocks, in the order the scan codes them.
struct TCoding {
    size_t ScanHeader = 0;  // where the scan's marker begins
    int Components = 0;  // of the scan
    int Blocks = 0;
    // Steps an MCU is walked in: one, or a block at a time where every
    // block has the same tables.
    int Units = 1;
    uint8_t BlockComponent[10] = {};
    // First block of each component within the MCU.
    uint8_t FirstBlock[4] = {};
    const THuffTable* Dc[10] = {};
    const THuffTable* Ac[10] = {};
    std::unique_ptr<THuffTable[]> Tables;  // 4 DC, then 4 AC
};

// DC sums kept by a walk: by component, or by a block's place in its MCU.
constexpr int kSlots = 10;

// Bytes of zeros after the data: a block read from just before its end
// reads no further.
constexpr size_t kPadBytes = 512;

// The 64 bits from `bit` on; at least the first 57 are the data's.
inline uint64_t Peek(const uint8_t* bits, uint64_t bit)
{
    uint64_t w;
    std::memcpy(&w, bits + (bit >> 3), 8);
    return __builtin_bswap64(w) << (bit & 7);
}

// The symbol of a code longer than kLookBits bits; -1: no such code.
inline int SlowSymbol(const THuffTable& t, uint64_t w, unsigned& length)
{
    for (unsigned l = 1; l <= 16; ++l) {
        const auto code = static_cast<int32_t>(w >> (64 - l));
        if (code <= t.MaxCode[l]) {
            length = l;
            return t.Values[(t.ValueOffset[l] + code) & 0xFF];
        }
    }
    return -1;
}

inline int32_t Extend(uint32_t v, unsigned s)
{
    return v < (1u << (s - 1)) ? static_cast<int32_t>(v) - static_cast<int32_t>((1u << s) - 1)
                               : static_cast<int32_t>(v);
}

// Bits from the data held in a register, refilled at most every 26 bits:
// the next 31 are always there.
struct Reader {
    const uint8_t* Bits;
    uint64_t Bit;  // of Word's first
    uint64_t Word;
    unsigned Used = 0;

    Reader(const uint8_t* bits, uint64_t bit) : Bits(bits), Bit(bit), Word(Peek(bits, bit)) { }
    uint64_t At() const { return Bit + Used; }
    uint64_t Look()
    {
        if (Used > 26) {
            Bit += Used;
            Word = Peek(Bits, Bit);
            Used = 0;
        }
        return Word << Used;
    }
};

// Passes one block; false on an invalid code. With `dcEnd`, the bit after
// its DC difference goes there.
inline bool PassBlock(Reader& r, const THuffTable& dc, const THuffTable& ac, int32_t& diff, uint64_t* dcEnd = nullptr)
{
    uint64_t w = r.Look();
    uint32_t e = dc.Fast[w >> (64 - kLookBits)];
    unsigned length, s;
    if (e) {
        length = e & 0xFF;
        s = e >> 8;
    } else {
        const int symbol = SlowSymbol(dc, w, length);
        if (symbol < 0)
            return false;
        s = static_cast<unsigned>(symbol);
    }
    diff = 0;
    if (s) {
        diff = Extend(static_cast<uint32_t>((w << length) >> (64 - s)), s);
        length += s;
    }
    r.Used += length;
    if (dcEnd)
        *dcEnd = r.At();
    for (unsigned k = 1; k < 64;) {
        w = r.Look();
        e = ac.Fast[w >> (64 - kLookBits)];
        if (!e) {
            const int symbol = SlowSymbol(ac, w, length);
            if (symbol < 0)
                return false;
            const unsigned run = static_cast<unsigned>(symbol) >> 4, size = static_cast<unsigned>(symbol) & 15;
            e = (length + size) | ((size ? run + 1 : run == 15 ? 16 : 64) << 8);
        }
        k += (e >> 8) & 0xFF;
        // The second symbol counts only while the block goes on.
        const unsigned second = k < 64 ? e >> 16 : 0;
        r.Used += (e & 0xFF) + (second & 0xFF);
        k += second >> 8;
    }
    return true;
}

inline bool PassBlock(const uint8_t* bits, uint64_t& bit, const THuffTable& dc, const THuffTable& ac, int32_t& diff,
                      uint64_t* dcEnd = nullptr)
{
    Reader r(bits, bit);
    const bool ok = PassBlock(r, dc, ac, diff, dcEnd);
    bit = r.At();
    return ok;
}

// Passes one MCU, adding its DC differences to `dc`.
inline bool PassMcu(const TCoding& c, const uint8_t* bits, uint64_t& bit, int32_t* dc)
{
    Reader r(bits, bit);
    for (int b = 0; b < c.Blocks; ++b) {
        int32_t diff;
        if (!PassBlock(r, *c.Dc[b], *c.Ac[b], diff)) {
            bit = r.At();
            return false;
        }
        int32_t& p = dc[c.BlockComponent[b]];
        p = static_cast<int32_t>(static_cast<uint32_t>(p) + static_cast<uint32_t>(diff));
    }
    bit = r.At();
    return true;
}

// Passes one unit, adding its DC differences to `dc`: by component where the
// unit's index is the true one, else by slot.
inline bool PassUnit(const TCoding& c, const uint8_t* bits, uint64_t& bit, uint64_t unit, bool known, int32_t* dc)
{
    if (c.Units == 1)
        return PassMcu(c, bits, bit, dc);
    int32_t diff;
    if (!PassBlock(bits, bit, *c.Dc[0], *c.Ac[0], diff))
        return false;
    const auto place = static_cast<size_t>(unit % static_cast<uint64_t>(c.Units));
    int32_t& p = dc[known ? c.BlockComponent[place] : place];
    p = static_cast<int32_t>(static_cast<uint32_t>(p) + static_cast<uint32_t>(diff));
    return true;
}

}  // namespace jpegsplit
