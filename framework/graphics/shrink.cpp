#include "shrink.h"

#include "workpool.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Weights are fixed point with this many units to a whole source pixel per
// axis: two axes of 12 bits times a byte stay within 32 bits.
constexpr uint32_t kOne = 4096;
constexpr int kShift = 24;

// For each output position along one axis: the first source position it
// covers and the weights of the source positions from there on.
struct Axis {
    std::vector<int> First;
    std::vector<int> Offset;  // into Weights; one more entry than positions
    std::vector<uint16_t> Weights;
};

Axis makeAxis(int sourceLength, int targetLength)
{
    Axis axis;
    axis.First.resize(static_cast<size_t>(targetLength));
    axis.Offset.resize(static_cast<size_t>(targetLength) + 1);
    axis.Weights.reserve(static_cast<size_t>(sourceLength) + 2 * static_cast<size_t>(targetLength));
    const int64_t s = sourceLength, t = targetLength;
    // Output i covers source [i * s / t, (i + 1) * s / t); in units of 1/t
    // source pixel that is [i * s, (i + 1) * s).
    for (int64_t i = 0; i < t; ++i) {
        const int64_t start = i * s, end = (i + 1) * s;
        const int64_t first = start / t, last = (end - 1) / t;
        axis.First[static_cast<size_t>(i)] = static_cast<int>(first);
        axis.Offset[static_cast<size_t>(i)] = static_cast<int>(axis.Weights.size());
        // Cumulative rounding: the shares sum to exactly kOne and each stays
        // within one unit of its exact value, however many there are.
        int64_t before = 0;
        for (int64_t j = first; j <= last; ++j) {
            const int64_t covered = std::min(end, (j + 1) * t) - start;
            const int64_t upTo = (covered * kOne + s / 2) / s;
            axis.Weights.push_back(static_cast<uint16_t>(upTo - before));
            before = upTo;
        }
    }
    axis.Offset[static_cast<size_t>(t)] = static_cast<int>(axis.Weights.size());
    return axis;
}

// The share, in units of kOne, of output position i (of t, over s source
// positions) that lies in source positions before `end`. Shares are
// cumulative, so that the weights of an output's positions, the differences,
// sum to exactly kOne and each stays within one unit of its exact value;
// makeAxis tabulates the same numbers.
int64_t shareBefore(int64_t s, int64_t t, int64_t i, int64_t end)
{
    const int64_t covered = std::clamp(end * t - i * s, int64_t(0), s);
    return (covered * kOne + s / 2) / s;
}

// Hands `weight(position, w)` each source position in [from, to) that output
// position i has a share of, with the share w when it is not zero: the
// numbers makeAxis tabulates, without a table. When an output covers more
// source positions than kOne, most shares are zero, and the runs of them are
// stepped over: the work is at most about kOne calls an output, whatever
// the source length.
template <class Weight> void forWeights(int64_t s, int64_t t, int64_t i, int64_t from, int64_t to, Weight&& weight)
{
    const int64_t first = i * s / t, last = ((i + 1) * s - 1) / t;
    from = std::max(from, first);
    to = std::min(to, last + 1);
    if (from >= to)
        return;
    int64_t before = shareBefore(s, t, i, from);
    const int64_t inner = std::min(to, last);  // positions before the last
    if (from < inner) {
        // The share after position j is (covered * kOne + s / 2) / s, and
        // covered grows by t a position: kept as a quotient and remainder.
        const int64_t quotient = t * kOne / s, remainder = t * kOne % s;
        const int64_t numerator = ((from + 1) * t - i * s) * kOne + s / 2;
        int64_t share = numerator / s, left = numerator % s;
        for (int64_t j = from;;) {
            if (share != before) {
                weight(j, static_cast<uint32_t>(share - before));
                before = share;
            }
            // With no whole unit a position, the share next grows where the
            // remainder wraps.
            const int64_t steps = quotient == 0 ? (s - left + remainder - 1) / remainder : 1;
            j += steps;
            if (j >= inner)
                break;
            share += quotient * steps;
            left += remainder * steps;
            if (left >= s) {
                left -= s;
                ++share;
            }
        }
    }
    if (to > last && before != kOne)
        weight(last, static_cast<uint32_t>(kOne - before));
}

// Adds a source row, weighted, to the column sums of the output row.
void addRow(const uint8_t* row, size_t count, uint32_t w, uint32_t* sum)
{
    for (size_t i = 0; i < count; ++i)
        sum[i] += w * row[i];
}

// Reduces the weighted column sums, `Step` values a pixel (blue, green, red
// first), to the output pixels. Each sum is at most 255 * kOne, each result
// at most 255 << kShift.
template <int Step> void reduceColumns(const uint32_t* sum, const Axis& columns, uint32_t* out)
{
    constexpr uint32_t half = 1u << (kShift - 1);
    const size_t count = columns.First.size();
    const int* offset = columns.Offset.data();
    const uint16_t* weights = columns.Weights.data();
    for (size_t x = 0; x < count; ++x) {
        const uint32_t* p = sum + static_cast<size_t>(columns.First[x]) * Step;
        uint32_t b = half, g = half, r = half;
        for (int k = offset[x]; k < offset[x + 1]; ++k, p += Step) {
            const uint32_t w = weights[k];
            b += w * p[0];
            g += w * p[1];
            r += w * p[2];
        }
        out[x] = 0xFF000000u | ((r >> kShift) << 16) | ((g >> kShift) << 8) | (b >> kShift);
    }
}

uint8_t expand5(uint32_t v) { return static_cast<uint8_t>((v << 3) | (v >> 2)); }
uint8_t expand6(uint32_t v) { return static_cast<uint8_t>((v << 2) | (v >> 4)); }

// Blue, green and red in that order, then a byte the next pixel overwrites:
// one store a pixel. The buffer has a byte to spare at its end.
void putColour(uint8_t* p, uint32_t colour)
{
    const uint8_t bytes[4] = {static_cast<uint8_t>(colour), static_cast<uint8_t>(colour >> 8),
                              static_cast<uint8_t>(colour >> 16), 0};
    std::memcpy(p, bytes, 4);
}

// A row of a format without its own colour bytes, widened to blue, green and
// red, three bytes a pixel.
void widenRow(const TShrinkSource& source, const uint8_t* row, uint8_t* out)
{
    const int width = source.Width;
    switch (source.Format) {
    case pf1bit:
        for (int x = 0; x < width; ++x)
            putColour(out + 3 * x, source.Colours[(row[x >> 3] >> (7 - (x & 7))) & 1]);
        break;
    case pf4bit:
        for (int x = 0; x < width; ++x)
            putColour(out + 3 * x, source.Colours[(x & 1) ? row[x >> 1] & 15 : row[x >> 1] >> 4]);
        break;
    case pf8bit:
        for (int x = 0; x < width; ++x)
            putColour(out + 3 * x, source.Colours[row[x]]);
        break;
    case pf15bit:
    case pf16bit: {
        const bool six = source.Format == pf16bit;
        for (int x = 0; x < width; ++x) {
            const uint32_t w = row[2 * x] | (uint32_t(row[2 * x + 1]) << 8);
            uint8_t* p = out + 3 * x;
            p[0] = expand5(w & 31);
            p[1] = six ? expand6((w >> 5) & 63) : expand5((w >> 5) & 31);
            p[2] = expand5(six ? w >> 11 : (w >> 10) & 31);
        }
        break;
    }
    default: break;
    }
}

// The colour every pixel of a row of zero bytes has.
uint32_t zeroColour(const TShrinkSource& source)
{
    switch (source.Format) {
    case pf1bit:
    case pf4bit:
    case pf8bit: return source.Colours[0] & 0xFFFFFF;
    default: return 0;
    }
}

// One pixel of a source row as blue, green and red.
template <TPixelFormat Format> void pixelAt(const TShrinkSource& source, const uint8_t* row, int64_t x, uint32_t* bgr)
{
    if constexpr (Format == pf24bit || Format == pf32bit) {
        const uint8_t* p = row + x * (Format == pf32bit ? 4 : 3);
        bgr[0] = p[0];
        bgr[1] = p[1];
        bgr[2] = p[2];
    } else if constexpr (Format == pf15bit || Format == pf16bit) {
        const uint32_t w = row[2 * x] | (uint32_t(row[2 * x + 1]) << 8);
        bgr[0] = expand5(w & 31);
        bgr[1] = Format == pf16bit ? expand6((w >> 5) & 63) : expand5((w >> 5) & 31);
        bgr[2] = expand5(Format == pf16bit ? w >> 11 : (w >> 10) & 31);
    } else {
        const int index = Format == pf1bit   ? (row[x >> 3] >> (7 - (x & 7))) & 1
                          : Format == pf4bit ? ((x & 1) ? row[x >> 1] & 15 : row[x >> 1] >> 4)
                                             : row[x];
        const uint32_t colour = source.Colours[index];
        bgr[0] = colour & 0xFF;
        bgr[1] = (colour >> 8) & 0xFF;
        bgr[2] = (colour >> 16) & 0xFF;
    }
}

// Columns first, for rows too wide to keep a sum per source column: each
// output pixel's weighted sum of one source row, three values a pixel, at
// most 255 * kOne each. The weights are those makeAxis would tabulate, made
// as they are needed, so the output is the same to the bit.
template <TPixelFormat Format>
void reduceWideRow(const TShrinkSource& source, const uint8_t* row, int targetWidth, uint32_t* out)
{
    const int64_t s = source.Width;
    uint32_t bgr[3];
    for (int64_t x = 0; x < targetWidth; ++x, out += 3) {
        uint32_t sum[3] = {0, 0, 0};
        forWeights(s, targetWidth, x, 0, s, [&](int64_t at, uint32_t w) {
            pixelAt<Format>(source, row, at, bgr);
            for (int c = 0; c < 3; ++c)
                sum[c] += w * bgr[c];
        });
        for (int c = 0; c < 3; ++c)
            out[c] = sum[c];
    }
}

using WideRowFunction = void (*)(const TShrinkSource&, const uint8_t*, int, uint32_t*);

WideRowFunction wideRowFunction(TPixelFormat format)
{
    switch (format) {
    case pf1bit: return reduceWideRow<pf1bit>;
    case pf4bit: return reduceWideRow<pf4bit>;
    case pf8bit: return reduceWideRow<pf8bit>;
    case pf15bit: return reduceWideRow<pf15bit>;
    case pf16bit: return reduceWideRow<pf16bit>;
    case pf32bit: return reduceWideRow<pf32bit>;
    default: return reduceWideRow<pf24bit>;
    }
}

// Wider than this, a sum per source column would cost more than the output:
// the columns are reduced first, row by row.
constexpr int kWideSource = 1 << 16;

struct Work {
    const TShrinkSource* Source;
    const TShrinkTarget* Target;
    const Axis* Columns;  // null for a wide source
    uint32_t Zero;
};

// Buffers of one worker, made before any thread starts so that running out of
// memory is reported on the caller's thread.
struct Buffers {
    std::vector<uint32_t> Sum;
    std::vector<uint8_t> Wide;
    std::vector<uint32_t> Reduced;  // one wide source row's output sums
};

// Output row y's source rows: each written one with a weight is handed to
// `row`; returns the weight of the rows never written, which are not read.
// Only the written rows cost anything, however tall the source.
template <class RowFunction> uint32_t forSourceRows(const Work& work, int y, RowFunction&& row)
{
    const TShrinkSource& source = *work.Source;
    uint32_t written = 0;
    forWeights(source.Height, work.Target->Height, y, source.WrittenTop, source.WrittenBottom,
               [&](int64_t at, uint32_t w) {
                   written += w;
                   row(source.Pixels + static_cast<size_t>(at) * static_cast<size_t>(source.Stride), w);
               });
    return kOne - written;
}

// Rows first: each output row sums its source rows, weighted, column by
// column (long runs that vectorise), then reduces the columns once. A wide
// source reduces each row's columns first instead.
void shrinkBlock(const Work& work, Buffers& buffers, int firstRow, int lastRow)
{
    const TShrinkSource& source = *work.Source;
    const TShrinkTarget& target = *work.Target;
    const bool wide = work.Columns == nullptr;
    const int step = source.Format == pf32bit && !wide ? 4 : 3;
    const size_t values =
        wide ? static_cast<size_t>(target.Width) * 3 : static_cast<size_t>(source.Width) * static_cast<size_t>(step);
    uint32_t* sum = buffers.Sum.data();
    const bool direct = source.Format == pf24bit || source.Format == pf32bit;
    const uint32_t zero[3] = {work.Zero & 0xFF, (work.Zero >> 8) & 0xFF, (work.Zero >> 16) & 0xFF};
    const WideRowFunction reduceWide = wideRowFunction(source.Format);
    for (int y = firstRow; y < lastRow; ++y) {
        std::fill(sum, sum + values, 0u);
        const uint32_t unwritten = forSourceRows(work, y, [&](const uint8_t* row, uint32_t w) {
            if (wide) {
                reduceWide(source, row, target.Width, buffers.Reduced.data());
                const uint32_t* reduced = buffers.Reduced.data();
                for (size_t i = 0; i < values; ++i)
                    sum[i] += w * reduced[i];
                return;
            }
            if (!direct) {
                widenRow(source, row, buffers.Wide.data());
                row = buffers.Wide.data();
            }
            addRow(row, values, w, sum);
        });
        // Rows never written hold the colour of zero bytes throughout; in
        // a wide source's sums every output pixel has weighed kOne of them.
        const uint32_t zeroWeight = wide ? unwritten * kOne : unwritten;
        if (unwritten && work.Zero)
            for (size_t i = 0; i < values; i += static_cast<size_t>(step))
                for (int c = 0; c < 3; ++c)
                    sum[i + static_cast<size_t>(c)] += zeroWeight * zero[c];
        auto* out = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(target.Pixels) +
                                                static_cast<size_t>(y) * target.Stride);
        if (wide) {
            constexpr uint32_t half = 1u << (kShift - 1);
            for (int x = 0; x < target.Width; ++x) {
                const uint32_t* p = sum + 3 * static_cast<size_t>(x);
                out[x] = 0xFF000000u | (((p[2] + half) >> kShift) << 16) | (((p[1] + half) >> kShift) << 8) |
                         ((p[0] + half) >> kShift);
            }
        } else if (step == 3) {
            reduceColumns<3>(sum, *work.Columns, out);
        } else {
            reduceColumns<4>(sum, *work.Columns, out);
        }
    }
}

}  // namespace

void TargetRowsOf(int sourceHeight, int targetHeight, int top, int bottom, int& firstRow, int& lastRow)
{
    top = std::max(top, 0);
    bottom = std::min(bottom, sourceHeight);
    if (sourceHeight <= 0 || targetHeight <= 0 || top >= bottom) {
        firstRow = lastRow = 0;
        return;
    }
    // Output i covers source [i * s / t, (i + 1) * s / t): it meets [top, bottom)
    // when i * s < bottom * t and (i + 1) * s > top * t.
    const int64_t s = sourceHeight, t = targetHeight;
    firstRow = static_cast<int>(std::min<int64_t>((top * t) / s, t));
    lastRow = static_cast<int>(std::min<int64_t>((bottom * t + s - 1) / s, t));
}

void ShrinkRows(const TShrinkSource& source, const TShrinkTarget& target, int firstRow, int lastRow, unsigned threads)
{
    firstRow = std::max(firstRow, 0);
    lastRow = std::min(lastRow, target.Height);
    if (firstRow >= lastRow || target.Width <= 0 || source.Width <= 0 || source.Height <= 0)
        return;
    const bool wide = source.Width > kWideSource;
    const Axis columns = wide ? Axis() : makeAxis(source.Width, target.Width);
    Work work {&source, &target, wide ? nullptr : &columns, zeroColour(source)};

    // A thread pays for itself from about a megapixel of source upwards.
    const int64_t sourceRows = static_cast<int64_t>(lastRow - firstRow) * source.Height / target.Height + 1;
    const int64_t pixels = sourceRows * source.Width;
    if (threads == 0)
        threads = workpool::UsableCores();
    const auto count =
        static_cast<unsigned>(std::clamp<int64_t>(std::min<int64_t>(pixels >> 20, lastRow - firstRow), 1, threads));

    const bool direct = source.Format == pf24bit || source.Format == pf32bit;
    std::vector<Buffers> buffers(count);
    for (Buffers& b : buffers) {
        if (wide) {
            b.Sum.resize(static_cast<size_t>(target.Width) * 3);
            b.Reduced.resize(static_cast<size_t>(target.Width) * 3);
            continue;
        }
        b.Sum.resize(static_cast<size_t>(source.Width) * 4);
        if (!direct)
            b.Wide.resize(static_cast<size_t>(source.Width) * 3 + 1);
    }
    const int span = lastRow - firstRow;
    auto bounds = [&](unsigned i) { return firstRow + static_cast<int>(static_cast<int64_t>(span) * i / count); };
    workpool::ParallelFor(
        count, [&](unsigned i) { shrinkBlock(work, buffers[i], bounds(i), bounds(i + 1)); }, count);
}
