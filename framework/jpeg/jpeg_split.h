// Cutting a baseline scan that has no restart markers. Huffman codes fall
// back into step: a decoder started at any bit of the data, as if an MCU
// began there, soon lands on an MCU start of the true decode and follows it
// from then on. The data is cut into ranges decoded at once, each range
// runs on into the next until it meets an MCU start the next one found, and
// the DC predictors follow by adding up the ranges' DC differences in order.
// Only MCU starts and DC values come out of it; each strip's data is then
// made a scan of its own for libjpeg, which decodes the pixels.
#pragma once

#include "jpeg_huffman.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace jpegsplit {

// Reads the frame's components, the Huffman tables and the scan header up
// to `scanBegin`: false unless one sequential Huffman scan codes every
// component with tables libjpeg accepts too.
bool ReadCoding(const uint8_t* data, size_t scanBegin, TCoding& coding);

// A unit's start (an MCU's, or a block's: TCoding::Units): its bit in the
// unstuffed data, its index, and each component's DC predictor there
// (wrapping as libjpeg's does); in a range not yet in step, its sums by slot.
struct TPoint {
    uint64_t Bit = 0;
    uint64_t Unit = 0;
    int32_t Dc[kSlots] = {};
};

struct TSplitScan {
    TCoding Coding;
    // The entropy-coded data without its stuffed zero bytes, followed by
    // zeros that a decoder reading past the end finds.
    std::unique_ptr<uint8_t[]> Bits;
    uint64_t TotalBits = 0;
    uint64_t Mcus = 0;
    uint64_t EndBit = 0;  // where the last MCU ends
    // Every few units in order on the true decode, from the first on.
    std::vector<TPoint> Points;
};

enum class TSplitOutcome {
    Cut,
    // A range that is not in step within its budget, an invalid code, data
    // that ends before its last MCU or goes on past it, a marker other than
    // the image's end.
    InDoubt,
    Stopped,  // the caller's tick asked to stop
};

// Cuts the scan that begins at `scanBegin` into `ranges` ranges and brings
// them into step, on the worker pool. With `tick`, the calling thread only
// waits, and calls it at least every `interval` milliseconds; false from it
// stops the split: tasks not started are dropped, and a range being walked
// ends within kStopLookEvery units.
TSplitOutcome SplitScan(const uint8_t* data, size_t size, size_t scanBegin, uint64_t mcus, unsigned ranges,
                        TSplitScan& split, int interval = 0, const std::function<bool()>& tick = {});

// What the split's tasks do, for its hook.
enum class TSplitStep {
    Survey,  // a piece of the stuffed data looked through for its stuffed zeros
    Unstuff,  // a piece copied without them
    Walk,  // a range decoded from its start
    RunOn,  // a range run on into the next one
    Look,  // a walk or a run on, every kStopLookEvery units, looking whether to stop
};
constexpr uint64_t kStopLookEvery = 1024;

// Runs on the worker at the start of each task, and at each look of a walk
// or a run on, with the piece's or the range's index and the flag that tells
// the tasks to stop; tests hold the split back with it. Set only while no
// split runs.
void SetSplitHook(std::function<void(TSplitStep step, unsigned index, const std::atomic<bool>& stop)> hook);

// A strip's scan: the tables that go before its scan header, and its data,
// made as the decoder asks for it: bits copied, then a code written, in
// steps.
struct TStripScan {
    std::vector<uint8_t> Tables;
    struct Step {
        uint64_t From = 0, To = 0;  // unstuffed bits to copy
        uint32_t Code = 0, Value = 0;
        unsigned CodeSize = 0, ValueSize = 0;
    };
    std::vector<Step> Steps;
    const uint8_t* Bits = nullptr;
    size_t Next = 0;
    uint64_t Pending = 0;  // bits short of a byte
    unsigned Count = 0;
    bool Ended = false;
};

// Plans the entropy-coded data of MCUs [first, end) as a scan of its own:
// its bits from a byte boundary, stuffed again, the first block of each
// component coded against a predictor of zero, padded with one bits. A DC
// table without a code for such a difference is defined again with one
// more, in the code space the file's table leaves free; false when it
// leaves too little.
bool StripData(const TSplitScan& split, uint64_t first, uint64_t end, TStripScan& out);
// The next bytes of the strip's data, at most `capacity` (at least 128);
// false once there are none.
bool MoreStripData(TStripScan& scan, uint8_t* out, size_t capacity, size_t& size);

// Where MCU `mcu` starts on the true decode; false when the data is not as
// the split found it.
bool Locate(const TSplitScan& split, uint64_t mcu, TPoint& at);

// Scans that were cut, and scans given to the single decoder as in doubt,
// since the process started.
struct TSplitCounts {
    uint64_t Cut = 0;
    uint64_t Refused = 0;
};
TSplitCounts SplitCounts();

}  // namespace jpegsplit
