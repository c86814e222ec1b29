// What every fuzz target shares: a setup made once, and the one place that
// decides which exceptions count as a reader refusing a file.
#pragma once

#include "graphics.h"
#include "image_rd.h"
#include "platform.h"

#include <cstddef>
#include <cstdint>
#include <new>

namespace fuzzing {

// Big but valid headers are refused at this size instead of making the
// fuzzer allocate and walk megabytes on every run. It still admits one
// 32-bit row of 65535 pixels, so every width and every row, run and
// sub-block path stays open; sizes that overflow 32 bits are far beyond any
// limit a fuzzer could afford.
inline constexpr uint64_t kPictureMemoryLimit = 256u << 10;
// The viewer's own limits: for the target that follows large pictures.
inline constexpr uint64_t kRealLimits = 0;

inline void SetUpOnce(uint64_t pictureMemoryLimit)
{
    static const bool done = [pictureMemoryLimit] {
        // No message queue here: serving it must do nothing.
        SetProcessMessagesHook([] {});
        // 16 bits takes every channel through the colour adaptation.
        SetScreenBitsPerPixelOverride(16);
        image_rd::initialization();
        SetPictureMemoryLimit(pictureMemoryLimit);
        return true;
    }();
    (void)done;
}

// Runs one reader over one input. Our own exceptions and a refused
// allocation are the defined answers to a hostile file; anything else
// escapes and ends the run as a finding.
template <class Body> int Guarded(Body&& body, uint64_t pictureMemoryLimit = kPictureMemoryLimit)
{
    SetUpOnce(pictureMemoryLimit);
    try {
        body();
    } catch (const Exception&) {
    } catch (const std::bad_alloc&) {
    }
    return 0;
}

}  // namespace fuzzing
