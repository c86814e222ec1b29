#include "jpeg_split.h"

#include "jpeg_huffman.h"
#include "workpool.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <utility>

namespace jpegsplit {

namespace {

std::atomic<uint64_t> gCut {0};
std::atomic<uint64_t> gRefused {0};
// Never destroyed: a task still running while the program's statics are
// destroyed at exit reads it.
std::function<void(TSplitStep, unsigned, const std::atomic<bool>&)>& gHook =
    *new std::function<void(TSplitStep, unsigned, const std::atomic<bool>&)>;

// A walk's look whether the split was told to stop.
bool Stopping(const std::atomic<bool>& stop, unsigned index)
{
    if (gHook)
        gHook(TSplitStep::Look, index, stop);
    return stop.load(std::memory_order_relaxed);
}

unsigned Word(const uint8_t* p) { return (static_cast<unsigned>(p[0]) << 8) | p[1]; }

// Builds a table from its code counts by length and its symbols, refusing
// what libjpeg refuses: more symbols than codes of their lengths, a DC
// category above 15.
bool BuildTable(const uint8_t* counts, const uint8_t* values, unsigned total, bool dc, THuffTable& t)
{
    std::memset(&t, 0, sizeof t);
    std::memcpy(t.Values, values, total);
    std::memcpy(t.Counts, counts, 16);
    t.Total = total;
    unsigned k = 0;
    uint32_t code = 0;
    for (unsigned l = 1; l <= 16; ++l) {
        const unsigned n = counts[l - 1];
        t.MaxCode[l] = -1;
        if (n) {
            t.ValueOffset[l] = static_cast<int32_t>(k) - static_cast<int32_t>(code);
            for (unsigned i = 0; i < n; ++i, ++k, ++code) {
                const uint8_t symbol = values[k];
                if (dc && symbol > 15)
                    return false;
                t.Code[symbol] = static_cast<uint16_t>(code);
                t.Size[symbol] = static_cast<uint8_t>(l);
                if (l <= kLookBits) {
                    const unsigned s = symbol & 15, r = symbol >> 4;
                    const unsigned entry = dc ? l | (symbol << 8) : (l + s) | ((s ? r + 1 : r == 15 ? 16 : 64) << 8);
                    const unsigned shift = kLookBits - l;
                    for (unsigned j = code << shift; j < (code + 1) << shift; ++j)
                        t.Fast[j] = entry;
                }
            }
            t.MaxCode[l] = static_cast<int32_t>(code) - 1;
        }
        // No code may be all ones.
        if (code >= (1u << l))
            return false;
        code <<= 1;
    }
    t.MaxCode[17] = INT32_MAX;
    // Two AC symbols at one look where both, with their value bits, fit in
    // its bits.
    if (!dc) {
        uint32_t single[1 << kLookBits];
        std::memcpy(single, t.Fast, sizeof single);
        for (unsigned j = 0; j < (1u << kLookBits); ++j) {
            const unsigned first = single[j] & 0xFF;
            if (first == 0 || first >= kLookBits || (single[j] >> 8) == 64)
                continue;
            const uint32_t next = single[(j << first) & ((1u << kLookBits) - 1)];
            if (next != 0 && first + (next & 0xFF) <= kLookBits)
                t.Fast[j] = single[j] | (next << 16);
        }
    }
    return true;
}

}  // namespace

bool ReadCoding(const uint8_t* data, size_t scanBegin, TCoding& coding)
{
    coding = TCoding {};
    coding.Tables = std::make_unique<THuffTable[]>(8);
    bool defined[8] = {};
    uint8_t ids[4] = {}, factors[4] = {};
    int frameComponents = 0;
    size_t i = 2;
    while (i + 4 <= scanBegin) {
        const uint8_t m = data[i + 1];
        if (m == 0xFF) {
            ++i;
            continue;
        }
        const size_t length = Word(data + i + 2);
        const uint8_t* segment = data + i + 4;
        const uint8_t* end = data + i + 2 + length;
        if (m == 0xC0 || m == 0xC1) {
            frameComponents = segment[5];
            for (int c = 0; c < frameComponents; ++c) {
                ids[c] = segment[6 + 3 * c];
                factors[c] = segment[7 + 3 * c];
            }
        } else if (m == 0xC4) {
            for (const uint8_t* p = segment; p < end;) {
                if (end - p < 17)
                    return false;
                const unsigned cls = p[0] >> 4, id = p[0] & 15;
                unsigned total = 0;
                for (int l = 0; l < 16; ++l)
                    total += p[1 + l];
                if (cls > 1 || id > 3 || total > 256 || static_cast<size_t>(end - p) < 17 + total)
                    return false;
                const unsigned slot = cls * 4 + id;
                if (!BuildTable(p + 1, p + 17, total, cls == 0, coding.Tables[slot]))
                    return false;
                coding.Tables[slot].Id = p[0];
                defined[slot] = true;
                p += 17 + total;
            }
        } else if (m == 0xDA) {
            coding.ScanHeader = i;
            const int n = segment[0];
            if (n != frameComponents || length != 6 + 2 * static_cast<size_t>(n))
                return false;
            const uint8_t* spectral = segment + 1 + 2 * n;
            if (spectral[0] != 0 || spectral[1] != 63 || spectral[2] != 0)
                return false;
            coding.Components = n;
            for (int s = 0; s < n; ++s) {
                const uint8_t id = segment[1 + 2 * s], tables = segment[2 + 2 * s];
                int c = 0;
                while (c < frameComponents && ids[c] != id)
                    ++c;
                const unsigned dc = tables >> 4, ac = 4 + (tables & 15);
                if (c == frameComponents || dc > 3 || ac > 7 || !defined[dc] || !defined[ac])
                    return false;
                // A lone component's MCU is one block, however it is sampled.
                const int h = n == 1 ? 1 : factors[c] >> 4, v = n == 1 ? 1 : factors[c] & 15;
                coding.FirstBlock[s] = static_cast<uint8_t>(coding.Blocks);
                for (int b = 0; b < h * v; ++b) {
                    if (coding.Blocks == 10)
                        return false;
                    coding.BlockComponent[coding.Blocks] = static_cast<uint8_t>(s);
                    coding.Dc[coding.Blocks] = &coding.Tables[dc];
                    coding.Ac[coding.Blocks] = &coding.Tables[ac];
                    ++coding.Blocks;
                }
            }
            // With one pair of tables for every block, a decoder started at the
            // wrong block of an MCU would stay in step a block or more off:
            // such scans are walked block by block.
            coding.Units = coding.Blocks;
            for (int b = 1; b < coding.Blocks; ++b)
                if (coding.Dc[b] != coding.Dc[0] || coding.Ac[b] != coding.Ac[0])
                    coding.Units = 1;
            return true;
        }
        i += 2 + length;
    }
    return false;
}

namespace {

// A piece of the stuffed data: its stuffed zeros and where the scan's own
// marker is, if it lies here.
struct Piece {
    size_t From = 0, To = 0;
    bool AfterFF = false;  // its first byte is the zero stuffed after the previous piece's last
    size_t Stuffed = 0;  // stuffed zeros within it
    size_t Marker = SIZE_MAX;
    size_t Out = 0;  // where its bytes go in the unstuffed data
};

void Survey(const uint8_t* data, size_t size, size_t scanBegin, Piece& piece)
{
    size_t i = piece.From;
    piece.AfterFF = i > scanBegin && data[i - 1] == 0xFF && data[i] == 0x00;
    piece.Stuffed = piece.AfterFF;
    while (i < piece.To) {
        const void* mark = std::memchr(data + i, 0xFF, piece.To - i);
        if (!mark)
            return;
        const size_t at = static_cast<size_t>(static_cast<const uint8_t*>(mark) - data);
        if (at + 1 >= size || data[at + 1] != 0x00) {
            piece.Marker = at;
            return;
        }
        piece.Stuffed += at + 1 < piece.To;
        i = at + 2;
    }
}

// Copies the piece leaving out every zero after an 0xFF.
void Unstuff(const uint8_t* data, const Piece& piece, uint8_t* out)
{
    uint8_t* o = out;
    size_t i = piece.From + piece.AfterFF;
    const size_t to = piece.To;
    while (i < to) {
        const void* mark = std::memchr(data + i, 0xFF, to - i);
        const size_t end = mark ? static_cast<size_t>(static_cast<const uint8_t*>(mark) - data) + 1 : to;
        std::memcpy(o, data + i, end - i);
        o += end - i;
        i = end + (mark ? 1 : 0);
    }
}

// One range's decode: every unit it found at first, and every few after.
// Its DC sums go by slot: a component, or a block's place in its MCU.
struct Chain {
    uint64_t Start = 0, Limit = 0;
    std::vector<TPoint> Window;  // the first unit starts, as far as the budget reaches
    std::vector<TPoint> Points;
    uint64_t Units = 0;  // decoded from Start
    uint64_t Bit = 0;  // where the next would start
    int32_t Dc[kSlots] = {};
    bool Failed = false;
    bool Ended = false;  // at an invalid code or the data's end
    // Where the previous range's decode came into step with this one's:
    // this range's state there, and the previous one's.
    bool Met = false;
    TPoint Meeting;
    TPoint Before;
};

constexpr uint64_t kPointEvery = 32;

void Record(std::vector<TPoint>& to, uint64_t bit, uint64_t unit, const int32_t* dc)
{
    TPoint p;
    p.Bit = bit;
    p.Unit = unit;
    std::memcpy(p.Dc, dc, sizeof p.Dc);
    to.push_back(p);
}

// Decodes units that start before the range's end; the first range stops at
// the picture's last. Any other range starts anew one bit after an invalid
// code met before its budget of first units is full, unless in the data's
// last byte: those cannot have been the true ones. Later it stops there, and
// the true decode, which would meet the same code, is not taken from it.
void DecodeRange(const TSplitScan& split, Chain& chain, bool first, uint64_t window, const std::atomic<bool>& stop,
                 unsigned index)
{
    const TCoding& coding = split.Coding;
    const uint8_t* bits = split.Bits.get();
    const uint64_t units = split.Mcus * static_cast<uint64_t>(coding.Units);
    uint64_t bit = chain.Start, unit = 0, wasted = 0, steps = 0;
    int32_t dc[kSlots] = {};
    while (bit < chain.Limit && (!first || unit < units)) {
        if (++steps % kStopLookEvery == 0 && Stopping(stop, index)) {
            chain.Ended = true;
            break;
        }
        if (unit < window)
            Record(chain.Window, bit, unit, dc);
        if (unit % kPointEvery == 0)
            Record(chain.Points, bit, unit, dc);
        const uint64_t at = bit;
        if (!PassUnit(coding, bits, bit, unit, false, dc) || bit > split.TotalBits) {
            // Past the last MCU a range meets the padding, not a wrong start.
            if (first || unit >= window || split.TotalBits - std::min(at, split.TotalBits) < 8) {
                chain.Failed = first;
                chain.Ended = true;
                bit = at;
                break;
            }
            // What the false starts cost comes out of the same budget.
            wasted += unit + 1;
            if (wasted > window) {
                chain.Ended = true;
                break;
            }
            chain.Window.clear();
            chain.Points.clear();
            unit = 0;
            std::fill(dc, dc + kSlots, 0);
            bit = at + 1;
            continue;
        }
        ++unit;
    }
    chain.Units = unit;
    chain.Bit = bit;
    std::memcpy(chain.Dc, dc, sizeof dc);
}

// Runs the range on into the next one's units until it lands on one of the
// starts the next range found, within `budget` units.
void RunOn(const TSplitScan& split, Chain& chain, Chain& next, uint64_t budget, const std::atomic<bool>& stop,
           unsigned index)
{
    const std::vector<TPoint>& starts = next.Window;
    uint64_t bit = chain.Bit, unit = chain.Units;
    int32_t dc[kSlots];
    std::memcpy(dc, chain.Dc, sizeof dc);
    size_t j = 0;
    for (uint64_t step = 0; step <= budget && !chain.Ended; ++step) {
        if ((step + 1) % kStopLookEvery == 0 && Stopping(stop, index))
            return;
        while (j < starts.size() && starts[j].Bit < bit)
            ++j;
        if (j == starts.size())
            return;
        if (starts[j].Bit == bit) {
            next.Met = true;
            next.Meeting = starts[j];
            Record(chain.Points, bit, unit, dc);
            next.Before = chain.Points.back();
            chain.Points.pop_back();
            return;
        }
        if (unit % kPointEvery == 0)
            Record(chain.Points, bit, unit, dc);
        if (!PassUnit(split.Coding, split.Bits.get(), bit, unit, false, dc) || bit > split.TotalBits)
            return;
        ++unit;
    }
}

// A range's point on the true decode: `base` is the true decode where the
// range came into step, `from` its state there. Sums by a block's place go
// to that block's component, the place counted from the true unit.
TPoint OnTrueDecode(const TCoding& c, const TPoint& base, const TPoint& from, const TPoint& p)
{
    TPoint q;
    q.Bit = p.Bit;
    q.Unit = base.Unit + (p.Unit - from.Unit);
    std::memcpy(q.Dc, base.Dc, sizeof q.Dc);
    const auto units = static_cast<uint64_t>(c.Units);
    for (int slot = 0; slot < kSlots; ++slot) {
        const auto change = static_cast<uint32_t>(p.Dc[slot]) - static_cast<uint32_t>(from.Dc[slot]);
        if (change == 0)
            continue;
        const int component =
            units == 1
                ? slot
                : c.BlockComponent[(static_cast<uint64_t>(slot) + base.Unit % units + units - from.Unit % units) %
                                   units];
        q.Dc[component] = static_cast<int32_t>(static_cast<uint32_t>(q.Dc[component]) + change);
    }
    return q;
}

// Runs tasks 0 .. count - 1 on the pool. With `tick`, the calling thread
// waits instead, calling it at least every `interval` milliseconds: false
// from it drops what has not started, tells the running ones to stop and
// ends the split as stopped once they have.
struct Runner {
    int Interval;
    const std::function<bool()>& Tick;
    bool Stopped = false;
    std::atomic<bool> Stop {false};

    bool operator()(TSplitStep step, unsigned count, const std::function<void(unsigned)>& task)
    {
        if (Stopped)
            return false;
        const auto body = [&](unsigned k) {
            if (gHook)
                gHook(step, k, Stop);
            if (!Stop.load(std::memory_order_relaxed))
                task(k);
        };
        if (!Tick) {
            workpool::ParallelFor(count, body);
            return true;
        }
        workpool::TWorkGroup group(count, body);
        while (!group.WaitFor(Interval))
            if (!Tick()) {
                Stop.store(true);
                Stop.notify_all();
                group.Cancel();
                Stopped = true;
                return false;
            }
        return true;
    }
};

bool Unstuffed(const uint8_t* data, size_t size, size_t scanBegin, TSplitScan& split, Runner& run)
{
    const size_t bytes = size - scanBegin;
    const auto count =
        static_cast<unsigned>(std::clamp<size_t>(bytes >> 18, 1, 4 * static_cast<size_t>(workpool::UsableCores())));
    std::vector<Piece> pieces(count);
    for (unsigned k = 0; k < count; ++k) {
        pieces[k].From = scanBegin + static_cast<size_t>(static_cast<uint64_t>(bytes) * k / count);
        pieces[k].To = scanBegin + static_cast<size_t>(static_cast<uint64_t>(bytes) * (k + 1) / count);
    }
    if (!run(TSplitStep::Survey, count, [&](unsigned k) { Survey(data, size, scanBegin, pieces[k]); }))
        return false;
    size_t out = 0, scanEnd = size;
    unsigned used = 0;
    for (; used < count; ++used) {
        Piece& p = pieces[used];
        p.Out = out;
        if (p.Marker != SIZE_MAX) {
            scanEnd = p.To = p.Marker;
            out += p.Marker - p.From - p.Stuffed;
            ++used;
            break;
        }
        out += p.To - p.From - p.Stuffed;
    }
    // The scan ends the picture: an 0xFF run, then the end-of-image marker.
    size_t m = scanEnd;
    while (m < size && data[m] == 0xFF)
        ++m;
    if (scanEnd == size || m >= size || data[m] != 0xD9)
        return false;
    split.Bits.reset(new uint8_t[out + kPadBytes]);
    std::memset(split.Bits.get() + out, 0, kPadBytes);
    split.TotalBits = static_cast<uint64_t>(out) * 8;
    return run(TSplitStep::Unstuff, used,
               [&](unsigned k) { Unstuff(data, pieces[k], split.Bits.get() + pieces[k].Out); });
}

// Passes units from a point on the true decode up to unit `unit`.
bool Walk(const TSplitScan& split, TPoint& at, uint64_t unit)
{
    for (; at.Unit < unit; ++at.Unit)
        if (!PassUnit(split.Coding, split.Bits.get(), at.Bit, at.Unit, true, at.Dc) || at.Bit > split.TotalBits)
            return false;
    return true;
}

}  // namespace

TSplitOutcome SplitScan(const uint8_t* data, size_t size, size_t scanBegin, uint64_t mcus, unsigned ranges,
                        TSplitScan& split, int interval, const std::function<bool()>& tick)
{
    Runner run {interval, tick};
    const bool ok = [&] {
        if (!ReadCoding(data, scanBegin, split.Coding) || !Unstuffed(data, size, scanBegin, split, run))
            return false;
        split.Mcus = mcus;
        const uint64_t units = mcus * static_cast<uint64_t>(split.Coding.Units);
        // Every range gets a budget of units for its false starts and as
        // much to come into step with the next: all of them together stay
        // within half the picture's. A small picture gets fewer ranges
        // rather than a budget too small.
        constexpr uint64_t kLeastBudget = 32;
        ranges = static_cast<unsigned>(std::clamp<uint64_t>(units / (4 * kLeastBudget), 1, std::max(ranges, 1u)));
        const uint64_t budget =
            std::min<uint64_t>(1024 * static_cast<uint64_t>(split.Coding.Units), units / (4 * ranges));
        std::vector<Chain> chains(ranges);
        for (unsigned k = 0; k < ranges; ++k) {
            chains[k].Start = split.TotalBits * k / ranges;
            chains[k].Limit = k + 1 < ranges ? split.TotalBits * (k + 1) / ranges : split.TotalBits;
        }
        const std::atomic<bool>& stop = run.Stop;
        if (!run(TSplitStep::Walk, ranges,
                 [&](unsigned k) { DecodeRange(split, chains[k], k == 0, budget + 1, stop, k); }) ||
            chains[0].Failed)
            return false;
        if (!run(TSplitStep::RunOn, ranges - 1,
                 [&](unsigned k) { RunOn(split, chains[k], chains[k + 1], budget, stop, k); }))
            return false;
        // Each range from where the one before came into step with it.
        split.Points.clear();
        TPoint base, from;  // the true decode at the range's meeting, and the range's own state there
        for (unsigned k = 0; k < ranges; ++k) {
            const Chain& c = chains[k];
            uint64_t to = UINT64_MAX;
            if (k + 1 < ranges) {
                if (!chains[k + 1].Met)
                    return false;
                to = chains[k + 1].Before.Unit;
            }
            for (const TPoint& p : c.Points)
                if (p.Unit >= from.Unit && p.Unit < to)
                    split.Points.push_back(OnTrueDecode(split.Coding, base, from, p));
            if (k + 1 < ranges) {
                const Chain& n = chains[k + 1];
                base = OnTrueDecode(split.Coding, base, from, n.Before);
                from = n.Meeting;
                split.Points.push_back(base);
                if (base.Unit >= units)
                    return false;
            }
        }
        // The last MCU ends in the data's last byte.
        TPoint end;
        if (!Locate(split, mcus, end))
            return false;
        split.EndBit = end.Bit;
        return end.Bit <= split.TotalBits && split.TotalBits - end.Bit < 8;
    }();
    if (run.Stopped)
        return TSplitOutcome::Stopped;
    (ok ? gCut : gRefused).fetch_add(1);
    return ok ? TSplitOutcome::Cut : TSplitOutcome::InDoubt;
}

bool Locate(const TSplitScan& split, uint64_t mcu, TPoint& at)
{
    const uint64_t unit = mcu * static_cast<uint64_t>(split.Coding.Units);
    auto it = std::upper_bound(split.Points.begin(), split.Points.end(), unit,
                               [](uint64_t u, const TPoint& p) { return u < p.Unit; });
    if (it == split.Points.begin())
        return false;
    at = *(it - 1);
    return Walk(split, at, unit);
}

TSplitCounts SplitCounts() { return {gCut.load(), gRefused.load()}; }

void SetSplitHook(std::function<void(TSplitStep step, unsigned index, const std::atomic<bool>& stop)> hook)
{
    gHook = std::move(hook);
}

}  // namespace jpegsplit
