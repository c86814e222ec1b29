// The display colour pass on a 6000 x 4000 picture beside a plain copy of the
// same bytes. The pass works in place, so only warm memory applies.
#include "harness.h"
#include "image_rd.h"

#include <cstring>

namespace {

constexpr int kWidth = 6000, kHeight = 4000;

// One picture per format, made on first use and shared by both cases of that format. It is filled
// once and not restored between runs, so a run of the colour pass starts from what the previous
// one left.
TBitmap& picture(TPixelFormat format)
{
    static std::unique_ptr<TBitmap> bitmaps[2];
    auto& slot = bitmaps[format == pf32bit];
    if (!slot) {
        slot = std::make_unique<TBitmap>();
        slot->SetPixelFormat(format);
        slot->SetSize(kWidth, kHeight);
        for (int y = 0; y < kHeight; ++y) {
            uint8_t* row = slot->ScanLine(y);
            for (int i = 0; i < slot->RowStride(); ++i)
                row[i] = static_cast<uint8_t>(bench::Mix(i, y));
        }
    }
    return *slot;
}

const bool registered = [] {
    for (const TPixelFormat format : {pf24bit, pf32bit})
        for (const int display : {15, 16}) {
            const std::string name = std::string("Colour pass ") + (format == pf24bit ? "24" : "32") +
                                     "-bit 6000x4000 for " + std::to_string(display) + " bits";
            bench::CaseIn(bench::Memory::Warm, name, "ours", [format, display] {
                // A static inside the lambda is shared by all four registrations, so the tables
                // are set up once, on the first run, before any picture is passed on.
                static const bool tables = (image_rd::initialization(), true);
                (void)tables;
                // Set on every run, because the cases for 15 and 16 bits share this one global.
                DisplayBitsPerPixel = display;
                DitherBitmapForDisplay(picture(format));
            });
            bench::CaseIn(bench::Memory::Warm, name, "memcpy", [format] {
                // Static so that later runs reuse the buffer instead of timing a fresh allocation.
                static std::vector<uint8_t> copy;
                TBitmap& bitmap = picture(format);
                copy.resize(static_cast<size_t>(bitmap.RowStride()) * kHeight);
                // One copy covers the whole picture, which relies on the rows lying one after
                // another in memory with row 0 at the lowest address.
                std::memcpy(copy.data(), bitmap.ScanLine(0), copy.size());
                // Makes the compiler treat the copied bytes as seen by others, so that it cannot
                // drop the copy.
                benchmark::ClobberMemory();
            });
        }
    return true;
}();

}  // namespace
