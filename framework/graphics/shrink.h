// Area-averaging resampling of a bitmap's own rows into 32-bit pixels, with
// no full-size intermediate: every output pixel is the mean of the source
// area it covers, partly covered source pixels weighted by their share.
#pragma once

#include "graphic.h"

#include <cstddef>
#include <cstdint>

struct TShrinkSource {
    const uint8_t* Pixels = nullptr;  // row 0 at the top
    int Width = 0;
    int Height = 0;
    int Stride = 0;  // bytes from one row to the next
    TPixelFormat Format = pf24bit;
    // 0xFFRRGGBB for each index of pf1bit (2), pf4bit (16) and pf8bit (256).
    const uint32_t* Colours = nullptr;
    // Rows outside [WrittenTop, WrittenBottom) hold only zero bytes; they are
    // never read, so their pages stay unmapped.
    int WrittenTop = 0;
    int WrittenBottom = 0;
};

struct TShrinkTarget {
    uint32_t* Pixels = nullptr;  // 0xFFRRGGBB, as QImage::Format_RGB32
    int Width = 0;
    int Height = 0;
    size_t Stride = 0;  // bytes
};

// Fills target rows [firstRow, lastRow) from the source, split over up to
// `threads` threads by output rows (0: as many as the process may use).
void ShrinkRows(const TShrinkSource& source, const TShrinkTarget& target, int firstRow, int lastRow,
                unsigned threads = 0);

// The target rows whose source area meets source rows [top, bottom).
void TargetRowsOf(int sourceHeight, int targetHeight, int top, int bottom, int& firstRow, int& lastRow);
