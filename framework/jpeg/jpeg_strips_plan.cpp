// Where a baseline JPEG may be cut into strips: its layout up to the scan,
// its restart markers, the strips' rows and the context rows beyond a cut.
#include "jpeg_strips.h"

#include "workpool.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include <jpeglib.h>

namespace jpegstrips {

namespace {

constexpr uint8_t kSof0 = 0xC0, kSof1 = 0xC1, kDht = 0xC4, kSoi = 0xD8, kEoi = 0xD9, kSos = 0xDA, kDri = 0xDD;

unsigned Word(const uint8_t* p) { return (static_cast<unsigned>(p[0]) << 8) | p[1]; }

// Restart markers whose first byte (fill bytes included) lies in [from, to)
// of the entropy-coded data that starts at `begin`, up to the first other
// marker, whose start goes to `end`. A run of 0xFF that began before `from`
// is the previous piece's.
struct Markers {
    std::vector<size_t> Restarts;
    size_t End = SIZE_MAX;
};

void FindMarkers(const uint8_t* data, size_t size, size_t begin, size_t from, size_t to, Markers& found)
{
    size_t i = from;
    while (i < to) {
        const void* mark = std::memchr(data + i, 0xFF, to - i);
        if (!mark)
            return;
        const size_t start = static_cast<size_t>(static_cast<const uint8_t*>(mark) - data);
        size_t j = start + 1;
        while (j < size && data[j] == 0xFF)
            ++j;
        if (start > begin && data[start - 1] == 0xFF) {
            i = j + 1;
            continue;
        }
        if (j >= size) {
            found.End = start;
            return;
        }
        const uint8_t m = data[j];
        if (m != 0x00) {
            if (m < 0xD0 || m > 0xD7) {
                found.End = start;
                return;
            }
            found.Restarts.push_back(start);
        }
        i = j + 1;
    }
}

}  // namespace

bool ReadLayout(const uint8_t* data, size_t size, TScanLayout& layout)
{
    layout = TScanLayout {};
    if (size < 4 || data[0] != 0xFF || data[1] != kSoi)
        return false;
    size_t i = 2;
    bool sawFrame = false;
    int components = 0, hMax = 1, vMax = 1;
    unsigned factors[4] = {};
    while (i + 4 <= size) {
        if (data[i] != 0xFF)
            return false;
        const uint8_t m = data[i + 1];
        if (m == 0xFF) {
            ++i;
            continue;
        }
        const size_t length = Word(data + i + 2);
        if (length < 2 || i + 2 + length > size)
            return false;
        const uint8_t* segment = data + i + 4;
        if (m == kSof0 || m == kSof1) {
            if (sawFrame || length < 8 || segment[0] != 8)
                return false;
            layout.FrameHeight = i + 5;
            layout.Height = static_cast<int>(Word(segment + 1));
            layout.Width = static_cast<int>(Word(segment + 3));
            components = segment[5];
            if ((components != 1 && components != 3 && components != 4) ||
                length != 8 + 3 * static_cast<size_t>(components))
                return false;
            for (int c = 0; c < components; ++c) {
                factors[c] = segment[6 + 3 * c + 1];
                const int h = static_cast<int>(factors[c] >> 4), v = static_cast<int>(factors[c] & 15);
                if (h < 1 || h > 4 || v < 1 || v > 4)
                    return false;
                hMax = std::max(hMax, h);
                vMax = std::max(vMax, v);
            }
            sawFrame = true;
        } else if ((m >= 0xC2 && m <= 0xCF && m != kDht && m != 0xC8 && m != 0xCC) || m == 0xDC) {
            return false;  // progressive, lossless, arithmetic, hierarchical; or a DNL
        } else if (m == kDri) {
            if (length != 4)
                return false;
            layout.Interval = Word(segment);
        } else if (m == kSos) {
            if (!sawFrame || length < 3 || segment[0] != components)
                return false;
            layout.ScanBegin = i + 2 + length;
            break;
        } else if (m == kEoi || m == kSoi || (m >= 0xD0 && m <= 0xD7) || m < 0xC0) {
            return false;
        }
        i += 2 + length;
    }
    if (layout.ScanBegin == 0 || layout.Width <= 0 || layout.Height <= 0)
        return false;
    // A lone component is coded by single blocks; sampled any other way its
    // rows of blocks would not be the decoder's rows of MCUs.
    if (components == 1 && factors[0] != 0x11)
        return false;
    const unsigned mcuWidth = 8 * static_cast<unsigned>(hMax);
    layout.RowHeight = 8 * vMax;
    layout.McusPerRow = (static_cast<unsigned>(layout.Width) + mcuWidth - 1) / mcuWidth;
    layout.McuRows = (static_cast<unsigned>(layout.Height) + static_cast<unsigned>(layout.RowHeight) - 1) /
                     static_cast<unsigned>(layout.RowHeight);
    return true;
}

bool FindRestarts(const uint8_t* data, size_t size, TScanLayout& layout, size_t pieceBytes)
{
    if (layout.Interval == 0)
        return false;
    const uint64_t mcus = static_cast<uint64_t>(layout.McusPerRow) * layout.McuRows;
    const uint64_t intervals = (mcus + layout.Interval - 1) / layout.Interval;
    const size_t begin = layout.ScanBegin;
    // The data of a big file is walked in pieces at once.
    const size_t bytes = size - begin;
    const auto count = static_cast<unsigned>(
        std::clamp<size_t>(bytes / std::max<size_t>(pieceBytes, 1), 1, 4 * workpool::UsableCores()));
    std::vector<Markers> pieces(count);
    auto edge = [&](unsigned k) { return begin + static_cast<size_t>(static_cast<uint64_t>(bytes) * k / count); };
    workpool::ParallelFor(count, [&](unsigned k) { FindMarkers(data, size, begin, edge(k), edge(k + 1), pieces[k]); });
    layout.Restarts.clear();
    layout.Restarts.reserve(static_cast<size_t>(intervals - 1));
    layout.ScanEnd = size;
    for (const Markers& piece : pieces) {
        layout.Restarts.insert(layout.Restarts.end(), piece.Restarts.begin(), piece.Restarts.end());
        if (piece.End != SIZE_MAX) {
            layout.ScanEnd = piece.End;
            break;
        }
    }
    // No interval is missing its marker, they come in order, and the scan
    // ends the picture.
    if (layout.Restarts.size() != intervals - 1)
        return false;
    for (size_t k = 0; k < layout.Restarts.size(); ++k) {
        size_t j = layout.Restarts[k] + 1;
        while (data[j] == 0xFF)
            ++j;
        if (data[j] - 0xD0u != (k & 7))
            return false;
    }
    return layout.ScanEnd + 1 >= size || data[layout.ScanEnd + 1] == kEoi;
}

std::vector<TStrip> PlanStrips(const TScanLayout& layout, unsigned count, unsigned context)
{
    // Rows of MCUs where a restart interval begins (any row, without
    // intervals): a strip's decoding starts at one, its kept rows `context`
    // rows later.
    std::vector<unsigned> tops;
    for (unsigned row = 1; row + context < layout.McuRows; ++row)
        if (row > context &&
            (layout.Interval == 0 || (static_cast<uint64_t>(row - context) * layout.McusPerRow) % layout.Interval == 0))
            tops.push_back(row);
    std::vector<unsigned> cuts;
    for (unsigned k = 1; k < count && !tops.empty(); ++k) {
        const uint64_t target = static_cast<uint64_t>(k) * layout.McuRows / count;
        auto it = std::lower_bound(tops.begin(), tops.end(), target);
        if (it == tops.end() || (it != tops.begin() && target - *(it - 1) < *it - target))
            --it;
        if (cuts.empty() || *it > cuts.back())
            cuts.push_back(*it);
    }
    std::vector<TStrip> strips;
    if (cuts.empty())
        return strips;
    unsigned kept = 0;
    cuts.push_back(layout.McuRows);
    for (unsigned cut : cuts) {
        TStrip s;
        s.KeptFirst = kept;
        s.First = kept == 0 ? 0 : kept - context;
        s.KeptEnd = cut;
        s.End = std::min(cut + context, layout.McuRows);
        strips.push_back(s);
        kept = cut;
    }
    return strips;
}

unsigned ContextRows(const jpeg_decompress_struct& cinfo)
{
    if (!cinfo.do_fancy_upsampling)
        return 0;
    for (int c = 0; c < cinfo.num_components; ++c) {
        const jpeg_component_info& comp = cinfo.comp_info[c];
        if (comp.v_samp_factor * comp.DCT_scaled_size < cinfo.max_v_samp_factor * cinfo.min_DCT_scaled_size)
            return 1;
    }
    return 0;
}

}  // namespace jpegstrips
