// A strip's data made a scan of its own: its bits from a byte boundary,
// stuffed again, with its first DC differences against a zero predictor.
#include "jpeg_huffman.h"
#include "jpeg_split.h"

#include <algorithm>
#include <cstring>

namespace jpegsplit {

namespace {

// Bytes out with a zero stuffed after every 0xFF; fewer than 8 bits wait.
struct Writer {
    uint8_t* Out;
    size_t Size = 0;
    uint64_t Pending = 0;
    unsigned Count = 0;

    void Byte(uint8_t b)
    {
        Out[Size++] = b;
        if (b == 0xFF)
            Out[Size++] = 0;
    }
    // At most 32 bits, the value's high bits clear.
    void Put(uint64_t value, unsigned bits)
    {
        Pending = (Pending << bits) | value;
        Count += bits;
        while (Count >= 8) {
            Count -= 8;
            Byte(static_cast<uint8_t>(Pending >> Count));
        }
    }
};

// The unstuffed bits [from, to) after what the writer holds, until it holds
// `room` bytes; returns where it stopped.
uint64_t Copy(const uint8_t* bits, uint64_t from, uint64_t to, Writer& w, size_t room)
{
    if (w.Count && from < to) {
        const auto n = static_cast<unsigned>(std::min<uint64_t>(8 - w.Count, to - from));
        w.Put(Peek(bits, from) >> (64 - n), n);
        from += n;
    }
    // Seven bytes at once, when none of them is 0xFF.
    constexpr uint64_t kOnes = 0x0101010101010101u, kHighs = 0x8080808080808080u;
    while (to - from >= 64 && w.Size < room) {
        const uint64_t v = Peek(bits, from);
        const uint64_t inverse = ~v | 0xFF;
        if (((inverse - kOnes) & ~inverse & kHighs) == 0) {
            const uint64_t bytes = __builtin_bswap64(v);
            std::memcpy(w.Out + w.Size, &bytes, 8);
            w.Size += 7;
        } else {
            for (int k = 0; k < 7; ++k)
                w.Byte(static_cast<uint8_t>(v >> (56 - 8 * k)));
        }
        from += 56;
    }
    while (to - from >= 32 && w.Size < room) {
        w.Put(Peek(bits, from) >> 32, 32);
        from += 32;
    }
    if (to > from && to - from < 32) {
        w.Put(Peek(bits, from) >> (64 - (to - from)), static_cast<unsigned>(to - from));
        from = to;
    }
    return from;
}

unsigned Category(int16_t v)
{
    const unsigned magnitude = static_cast<unsigned>(v < 0 ? -v : v);
    return magnitude ? 32 - static_cast<unsigned>(__builtin_clz(magnitude)) : 0;
}

// A DC table with codes added for the categories it lacks. libjpeg keeps
// at least the code of all ones free at the table's longest length: the new
// codes come after the last one there, one or two bits longer, so that every
// other code stays and none is all ones.
struct Extension {
    const THuffTable* Table = nullptr;
    uint8_t Added[4] = {};
    unsigned Count = 0;
    unsigned Longest = 0, Depth = 0;

    bool Lacks(unsigned category) const
    {
        for (unsigned i = 0; i < Count; ++i)
            if (Added[i] == category)
                return false;
        return Table->Size[category] == 0;
    }
    void Code(unsigned category, uint32_t& code, unsigned& size) const
    {
        if (Table->Size[category]) {
            code = Table->Code[category];
            size = Table->Size[category];
            return;
        }
        unsigned i = 0;
        while (Added[i] != category)
            ++i;
        code = ((static_cast<uint32_t>(Table->MaxCode[Longest]) + 1) << Depth) + i;
        size = Longest + Depth;
    }
    // The table's segment, defining it again.
    bool Write(std::vector<uint8_t>& out)
    {
        Longest = 16;
        while (Longest > 0 && Table->Counts[Longest - 1] == 0)
            --Longest;
        Depth = Count == 1 ? 1 : 2;
        if (Longest == 0 || Longest + Depth > 16)
            return false;
        const unsigned length = 2 + 1 + 16 + Table->Total + Count;
        out.insert(out.end(), {0xFF, 0xC4, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), Table->Id});
        for (unsigned l = 1; l <= 16; ++l)
            out.push_back(static_cast<uint8_t>(Table->Counts[l - 1] + (l == Longest + Depth ? Count : 0)));
        out.insert(out.end(), Table->Values, Table->Values + Table->Total);
        out.insert(out.end(), Added, Added + Count);
        return true;
    }
};

}  // namespace

bool StripData(const TSplitScan& split, uint64_t first, uint64_t end, TStripScan& out)
{
    TPoint at, last;
    if (!Locate(split, first, at))
        return false;
    if (end >= split.Mcus)
        last.Bit = split.EndBit;
    else if (!Locate(split, end, last))
        return false;
    const uint8_t* bits = split.Bits.get();
    const TCoding& c = split.Coding;
    // The first MCU's first block of each component: where its DC
    // difference lies, and its value against a zero predictor.
    uint64_t from[4], to[4];
    int16_t value[4];
    uint64_t bit = at.Bit;
    for (int b = 0; b < c.Blocks; ++b) {
        const int component = c.BlockComponent[b];
        const uint64_t start = bit;
        uint64_t dcEnd = 0;
        int32_t diff;
        if (!PassBlock(bits, bit, *c.Dc[b], *c.Ac[b], diff, &dcEnd))
            return false;
        if (b != c.FirstBlock[component])
            continue;
        from[component] = start;
        to[component] = dcEnd;
        value[component] = static_cast<int16_t>(
            static_cast<uint16_t>(static_cast<uint32_t>(at.Dc[component]) + static_cast<uint32_t>(diff)));
    }
    Extension extensions[4];
    Extension* of[4];
    for (int k = 0; k < c.Components; ++k) {
        const THuffTable* table = c.Dc[c.FirstBlock[k]];
        int e = 0;
        while (extensions[e].Table && extensions[e].Table != table)
            ++e;
        of[k] = &extensions[e];
        of[k]->Table = table;
        const unsigned category = Category(value[k]);
        if (category > 15)
            return false;
        if (of[k]->Lacks(category))
            of[k]->Added[of[k]->Count++] = static_cast<uint8_t>(category);
    }
    out.Tables.clear();
    for (Extension& e : extensions)
        if (e.Table && e.Count && (e.Count > 3 || !e.Write(out.Tables)))
            return false;
    out.Bits = bits;
    out.Steps.clear();
    uint64_t copied = at.Bit;
    for (int k = 0; k < c.Components; ++k) {
        TStripScan::Step step;
        step.From = copied;
        step.To = from[k];
        const unsigned category = Category(value[k]);
        of[k]->Code(category, step.Code, step.CodeSize);
        if (category) {
            const int bitsOf = value[k] < 0 ? value[k] - 1 : value[k];
            step.Value = static_cast<uint32_t>(bitsOf) & ((1u << category) - 1u);
            step.ValueSize = category;
        }
        out.Steps.push_back(step);
        copied = to[k];
    }
    TStripScan::Step rest;
    rest.From = copied;
    rest.To = last.Bit;
    out.Steps.push_back(rest);
    out.Next = 0;
    out.Pending = 0;
    out.Count = 0;
    out.Ended = false;
    return true;
}

bool MoreStripData(TStripScan& scan, uint8_t* out, size_t capacity, size_t& size)
{
    // Room for what one step of the copy or one code adds.
    const size_t room = capacity - 64;
    Writer w {out};
    w.Pending = scan.Pending;
    w.Count = scan.Count;
    while (w.Size < room && scan.Next < scan.Steps.size()) {
        TStripScan::Step& step = scan.Steps[scan.Next];
        if (step.From < step.To) {
            step.From = Copy(scan.Bits, step.From, step.To, w, room);
            continue;
        }
        if (step.CodeSize)
            w.Put(step.Code, step.CodeSize);
        if (step.ValueSize)
            w.Put(step.Value, step.ValueSize);
        ++scan.Next;
    }
    if (scan.Next == scan.Steps.size() && !scan.Ended) {
        if (w.Count)
            w.Put((1u << (8 - w.Count)) - 1, 8 - w.Count);
        scan.Ended = true;
    }
    scan.Pending = w.Pending;
    scan.Count = w.Count;
    size = w.Size;
    return size > 0;
}

}  // namespace jpegsplit
