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
