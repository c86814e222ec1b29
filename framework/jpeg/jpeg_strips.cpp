#include "jpeg_strips.h"

#include "jpeg_glue.h"
#include "jpeg_split.h"
#include "workpool.h"

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include <jpeglib.h>

namespace jpegstrips {

namespace {

std::atomic<uint64_t> gSplit {0};
std::atomic<uint64_t> gGivenUp {0};
// Never destroyed: a strip still running while the program's statics are
// destroyed at exit reads it.
std::function<void(unsigned, const std::atomic<bool>&)>& gStartHook =
    *new std::function<void(unsigned, const std::atomic<bool>&)>;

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

namespace {

// The strip's file: the header up to the scan's data with the strip's
// height in the frame, the strip's data, an end-of-image marker.
struct StripSource {
    jpegglue::SourceManager base;  // first, so the library's pointer is ours too
    JOCTET height[2];
    // Without restart markers: the strip's scan, made a chunk at a time.
    jpegsplit::TStripScan* scan;
    JOCTET* chunk;
    // Restart markers are numbered from the strip's first interval on, not 0.
    unsigned firstInterval;
};

constexpr size_t kChunkBytes = 64 << 10;

bool MoreOfTheScan(void* context, const JOCTET** bytes, size_t* size)
{
    auto* src = static_cast<StripSource*>(context);
    *bytes = src->chunk;
    return jpegsplit::MoreStripData(*src->scan, src->chunk, kChunkBytes, *size);
}

// The marker due in the whole file is the one here; any other is the
// library's own resynchronisation, with its warning.
boolean ResyncToRestart(j_decompress_ptr cinfo, int desired)
{
    const auto* src = reinterpret_cast<const StripSource*>(cinfo->src);
    if (cinfo->unread_marker ==
        static_cast<int>(JPEG_RST0 + ((static_cast<unsigned>(desired) + src->firstInterval) & 7))) {
        cinfo->unread_marker = 0;
        return TRUE;
    }
    return jpeg_resync_to_restart(cinfo, desired);
}

struct Shared {
    const TStripJob* job;
    const std::vector<TStrip>* strips;
    // Kept output rows, by strip: finished, and handed to the library (a
    // strip that fails may have written those).
    std::unique_ptr<std::atomic<int>[]> done;
    std::unique_ptr<std::atomic<int>[]> touched;
    std::atomic<bool> stop {false};
    std::atomic<bool> warned {false};
};

void StopAll(Shared& shared)
{
    shared.stop.store(true);
    shared.stop.notify_all();
}

// One strip's decompressor and what it writes. Plain data only: the error
// jump may leave any frame that uses it.
struct StripDecoder {
    jpeg_decompress_struct cinfo;
    jpegglue::ErrorManager err;
    StripSource src;
    const TStripJob* job;
    Shared* shared;
    unsigned index;
    int firstRow;  // output rows: decoded from, kept from, kept up to
    int keptRow;
    int keptEnd;
    uint8_t* scratch;
};

void Setup(StripDecoder& d)
{
    const TStripJob& job = *d.job;
    jpeg_create_decompress(&d.cinfo);
    d.cinfo.mem->max_memory_to_use = job.MemoryLimit;
    d.cinfo.src = &d.src.base.pub;
    jpeg_read_header(&d.cinfo, TRUE);
    job.Configure(d.cinfo);
    jpeg_start_decompress(&d.cinfo);
}

void ReadRows(StripDecoder& d)
{
    const TStripJob& job = *d.job;
    j_decompress_ptr cinfo = &d.cinfo;
    constexpr int kBatch = 16;
    std::atomic<int>& done = d.shared->done[d.index];
    const int rows = d.keptEnd - d.firstRow;
    while (static_cast<int>(cinfo->output_scanline) < rows) {
        if (d.shared->stop.load(std::memory_order_relaxed))
            return;
        const int y = static_cast<int>(cinfo->output_scanline) + d.firstRow;
        JSAMPROW pointers[kBatch];
        int count = 1;
        if (y < d.keptRow || job.Convert) {
            pointers[0] = d.scratch;
        } else {
            count = std::min(kBatch, d.keptEnd - y);
            for (int i = 0; i < count; ++i)
                pointers[i] = job.Rows + static_cast<size_t>(y + i) * job.Stride;
        }
        if (y >= d.keptRow)
            d.shared->touched[d.index].store(y + count - d.keptRow, std::memory_order_relaxed);
        const int got = static_cast<int>(jpeg_read_scanlines(cinfo, pointers, static_cast<JDIMENSION>(count)));
        if (got == 0)
            return;
        if (y >= d.keptRow) {
            if (job.Convert)
                job.Convert(d.scratch, job.Rows + static_cast<size_t>(y) * job.Stride);
            done.store(y + got - d.keptRow, std::memory_order_release);
        }
    }
}

void DecodeStrip(Shared& shared, unsigned index)
{
    if (gStartHook)
        gStartHook(index, shared.stop);
    const TStripJob& job = *shared.job;
    const TScanLayout& layout = *job.Layout;
    const TStrip& strip = (*shared.strips)[index];
    const int rowHeight = layout.RowHeight;
    const int decodedHeight =
        std::min(static_cast<int>(strip.End) * rowHeight, layout.Height) - static_cast<int>(strip.First) * rowHeight;
    const int scale = job.Scale;
    std::vector<uint8_t> scratch(static_cast<size_t>(job.Width) * static_cast<size_t>(job.Components) + 16);

    auto d = std::make_unique<StripDecoder>();
    std::memset(d.get(), 0, sizeof(StripDecoder));
    d->job = &job;
    d->shared = &shared;
    d->index = index;
    d->scratch = scratch.data();
    // Rows of MCUs are whole multiples of every scale's denominator.
    d->firstRow = static_cast<int>(strip.First) * rowHeight / scale;
    d->keptRow = static_cast<int>(strip.KeptFirst) * rowHeight / scale;
    d->keptEnd = std::min(static_cast<int>(strip.KeptEnd) * rowHeight / scale, job.Height);

    // A warning means the single decoder would resynchronise somewhere: its
    // pixels are the ones to show, so the strip ends at the first.
    d->cinfo.err = jpegglue::UseErrorManager(d->err, 1);

    StripSource& src = d->src;
    src.height[0] = static_cast<JOCTET>(decodedHeight >> 8);
    src.height[1] = static_cast<JOCTET>(decodedHeight & 0xFF);
    const uint64_t firstMcu = static_cast<uint64_t>(strip.First) * layout.McusPerRow;
    const uint64_t endMcu = std::min<uint64_t>(static_cast<uint64_t>(strip.End) * layout.McusPerRow,
                                               static_cast<uint64_t>(layout.McusPerRow) * layout.McuRows);
    src.firstInterval = layout.Interval ? static_cast<unsigned>((firstMcu / layout.Interval) & 7) : 0;
    jpegsplit::TStripScan made;
    std::unique_ptr<JOCTET[]> chunk;
    size_t dataBegin = 0, dataEnd = 0;
    if (job.Split) {
        if (!jpegsplit::StripData(*job.Split, firstMcu, endMcu, made)) {
            shared.warned.store(true);
            StopAll(shared);
            return;
        }
        chunk.reset(new JOCTET[kChunkBytes]);
    } else {
        // Just after the marker that ends the interval before the strip's first.
        dataBegin = layout.ScanBegin;
        if (strip.First > 0) {
            dataBegin = layout.Restarts[static_cast<size_t>(firstMcu / layout.Interval) - 1] + 1;
            while (job.Data[dataBegin] == 0xFF)
                ++dataBegin;
            ++dataBegin;
        }
        // Up to the marker after the interval holding the strip's last MCU.
        const size_t lastInterval = static_cast<size_t>((endMcu - 1) / layout.Interval);
        dataEnd = lastInterval < layout.Restarts.size() ? layout.Restarts[lastInterval] : layout.ScanEnd;
    }
    jpegglue::SourceManager& in = src.base;
    int n = 0;
    auto piece = [&](const uint8_t* bytes, size_t size) {
        in.pieces[n] = bytes;
        in.sizes[n++] = size;
    };
    piece(job.Data, layout.FrameHeight);
    piece(src.height, 2);
    if (job.Split) {
        const size_t scanHeader = job.Split->Coding.ScanHeader;
        piece(job.Data + layout.FrameHeight + 2, scanHeader - layout.FrameHeight - 2);
        if (!made.Tables.empty())
            piece(made.Tables.data(), made.Tables.size());
        piece(job.Data + scanHeader, layout.ScanBegin - scanHeader);
    } else {
        piece(job.Data + layout.FrameHeight + 2, layout.ScanBegin - layout.FrameHeight - 2);
        piece(job.Data + dataBegin, dataEnd - dataBegin);
    }
    jpegglue::UseSource(in, n);
    if (job.Split) {
        src.scan = &made;
        src.chunk = chunk.get();
        in.more = MoreOfTheScan;
        in.context = &src;
    }
    src.base.pub.resync_to_restart = ResyncToRestart;

    // An exception from the conversion leaves through here too.
    struct Destroy {
        jpeg_decompress_struct& cinfo;
        ~Destroy() { jpeg_destroy_decompress(&cinfo); }
    } destroy {d->cinfo};
    bool ok = jpegglue::Guarded(*d, Setup);
    // A strip comes out as the same rows of the whole, or not at all.
    if (ok && (static_cast<int>(d->cinfo.output_width) != job.Width || d->cinfo.output_components != job.Components ||
               static_cast<int>(d->cinfo.output_height) < d->keptEnd - d->firstRow))
        ok = false;
    if (ok)
        ok = jpegglue::Guarded(*d, ReadRows);
    if (ok && !shared.stop.load() && shared.done[index].load(std::memory_order_relaxed) != d->keptEnd - d->keptRow)
        ok = false;
    if (!ok) {
        shared.warned.store(true);
        StopAll(shared);
    }
}

}  // namespace

TStripResult DecodeStrips(const TStripJob& job, const std::vector<TStrip>& strips, int interval,
                          const std::function<bool(int rows)>& tick)
{
    Shared shared;
    shared.job = &job;
    shared.strips = &strips;
    const auto count = static_cast<unsigned>(strips.size());
    shared.done = std::make_unique<std::atomic<int>[]>(count);
    std::vector<int> kept(count);
    std::vector<int> keptFrom(count);
    const int scale = job.Scale;
    shared.touched = std::make_unique<std::atomic<int>[]>(count);
    for (unsigned i = 0; i < count; ++i) {
        shared.done[i].store(0);
        shared.touched[i].store(0);
        keptFrom[i] = static_cast<int>(strips[i].KeptFirst) * job.Layout->RowHeight / scale;
        kept[i] =
            std::min(static_cast<int>(strips[i].KeptEnd) * job.Layout->RowHeight / scale, job.Height) - keptFrom[i];
    }
    TStripResult result;
    auto measure = [&] {
        result.RowsFromTop = 0;
        result.RowsTouched = 0;
        bool gap = false;
        for (unsigned i = 0; i < count; ++i) {
            const int rows = shared.done[i].load(std::memory_order_acquire);
            if (!gap)
                result.RowsFromTop += rows;
            gap = gap || rows < kept[i];
            const int touched = std::max(rows, shared.touched[i].load(std::memory_order_relaxed));
            if (touched > 0)
                result.RowsTouched = keptFrom[i] + touched;
        }
    };
    {
        // Its end stops the workers and waits for them, however this block is left.
        workpool::TWorkGroup group(count, [&](unsigned i) {
            try {
                DecodeStrip(shared, i);
            } catch (...) {
                // Out of memory for a strip's buffers: the single decoder
                // reports what it meets.
                shared.warned.store(true);
                StopAll(shared);
            }
        });
        struct Stop {
            Shared& shared;
            ~Stop() { StopAll(shared); }
        } stopOnLeaving {shared};
        for (;;) {
            const bool ended = group.WaitFor(interval);
            if (shared.warned.load()) {
                result.Outcome = TStripOutcome::Warned;
                break;
            }
            if (ended)
                break;
            measure();
            if (!tick(result.RowsFromTop)) {
                result.Outcome = TStripOutcome::Stopped;
                break;
            }
        }
    }
    measure();
    if (result.Outcome == TStripOutcome::Done && shared.warned.load())
        result.Outcome = TStripOutcome::Warned;
    if (result.Outcome == TStripOutcome::Done)
        gSplit.fetch_add(1);
    else if (result.Outcome == TStripOutcome::Warned)
        gGivenUp.fetch_add(1);
    return result;
}

TStripCounts StripCounts() { return {gSplit.load(), gGivenUp.load()}; }

void SetStripStartHook(std::function<void(unsigned index, const std::atomic<bool>& stop)> hook)
{
    gStartHook = std::move(hook);
}

}  // namespace jpegstrips
