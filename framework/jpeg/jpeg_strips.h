// Decoding a baseline JPEG in horizontal strips at once: a file whose
// restart intervals end on rows of MCUs is cut there, and each strip is
// decoded by a decompressor of its own from the file's header (the strip's
// height in the frame) and the strip's part of the scan.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

struct jpeg_decompress_struct;

namespace jpegsplit {
struct TSplitScan;
}

namespace jpegstrips {

// Where a file's single scan may be cut, from its stored bytes.
struct TScanLayout {
    size_t FrameHeight = 0;  // offset of the frame header's two height bytes
    size_t ScanBegin = 0;  // first byte of entropy-coded data
    size_t ScanEnd = 0;  // the marker (or the end of the bytes) after it
    int Width = 0;
    int Height = 0;
    int RowHeight = 0;  // picture rows in a row of MCUs
    unsigned McusPerRow = 0;
    unsigned McuRows = 0;
    unsigned Interval = 0;  // MCUs in a restart interval
    // Start of each restart marker (fill bytes included), in order; found by
    // FindRestarts.
    std::vector<size_t> Restarts;
};

// The markers up to the scan: false unless the bytes hold one baseline or
// extended Huffman scan of 8-bit samples over all components (Interval 0:
// without restart intervals).
bool ReadLayout(const uint8_t* data, size_t size, TScanLayout& layout);
// Walks the scan's data for its restart markers, in pieces of about
// `pieceBytes` at once: false unless they are all there, numbered in order,
// and the picture ends with the scan.
bool FindRestarts(const uint8_t* data, size_t size, TScanLayout& layout, size_t pieceBytes = size_t(1) << 20);

// Rows of MCUs: [First, End) decoded, [KeptFirst, KeptEnd) kept.
struct TStrip {
    unsigned First = 0;
    unsigned KeptFirst = 0;
    unsigned KeptEnd = 0;
    unsigned End = 0;
};

// Up to `count` strips of about equal height, cut where a restart interval
// begins a row, with `context` rows of MCUs decoded beyond each cut. Fewer
// than two: the file cannot be cut usefully.
std::vector<TStrip> PlanStrips(const TScanLayout& layout, unsigned count, unsigned context);

// Rows of MCUs the output near a cut depends on beyond it, for a
// decompressor whose output dimensions are worked out: the upsampling of a
// component between rows reads its neighbouring rows.
unsigned ContextRows(const jpeg_decompress_struct& cinfo);

struct TStripJob {
    const uint8_t* Data = nullptr;
    size_t Size = 0;
    const TScanLayout* Layout = nullptr;
    // Without restart intervals: where the scan was cut, each strip's data
    // made from it.
    const jpegsplit::TSplitScan* Split = nullptr;
    // Sets the decode's parameters on each strip's decompressor after its
    // header is read; runs on worker threads.
    std::function<void(jpeg_decompress_struct&)> Configure;
    long MemoryLimit = 0;
    int Scale = 1;  // the denominator: 1, 2, 4 or 8
    // Row y of the output at the decode's scale; strips write disjoint rows.
    uint8_t* Rows = nullptr;
    size_t Stride = 0;
    int Width = 0;  // output pixels a row
    int Height = 0;  // output rows
    int Components = 0;  // of the decoded rows
    // Makes an output row of a decoded one; null: the library writes the
    // output rows itself.
    std::function<void(const uint8_t* decoded, uint8_t* out)> Convert;
};

enum class TStripOutcome {
    Done,
    Warned,  // a strip met corrupt data, or came out otherwise than the whole
    Stopped,  // the caller's tick asked to stop
};

struct TStripResult {
    TStripOutcome Outcome = TStripOutcome::Done;
    int RowsFromTop = 0;  // output rows finished without a gap from the top
    int RowsTouched = 0;  // no strip wrote at or below this output row
};

// Decodes the strips on the worker pool. While they run, `tick` is called on
// the calling thread at least every `interval` milliseconds with the output
// rows finished from the top; false from it stops the decode. An exception
// from it stops the workers and passes on.
TStripResult DecodeStrips(const TStripJob& job, const std::vector<TStrip>& strips, int interval,
                          const std::function<bool(int rows)>& tick);

// Decodes that were split, and split decodes given up for the single
// decoder, since the process started.
struct TStripCounts {
    uint64_t Split = 0;
    uint64_t GivenUp = 0;
};
TStripCounts StripCounts();

// Runs on the worker before each strip's decoding, with the flag that tells
// the strips to stop; tests hold a strip back with it. Set only while no
// decode runs.
void SetStripStartHook(std::function<void(unsigned index, const std::atomic<bool>& stop)> hook);

}  // namespace jpegstrips
