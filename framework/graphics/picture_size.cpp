#include "picture_size.h"

#include "graphic_errors.h"
#include "sysutils.h"

#include <cstddef>
#include <string>
#include <unistd.h>

static uint64_t gPictureMemoryLimit = 0;

uint64_t PictureMemoryLimit()
{
    if (gPictureMemoryLimit)
        return gPictureMemoryLimit;
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0)
        return uint64_t(1) << 30;
    // A quarter of the machine: a 100-megapixel photo fits an ordinary desktop,
    // and what is left keeps the rest of the system alive.
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize) / 4;
}

void SetPictureMemoryLimit(uint64_t bytes) { gPictureMemoryLimit = bytes; }

// 268435456 as "268,435,456".
static std::string grouped(uint64_t value)
{
    std::string digits = std::to_string(value);
    for (auto at = static_cast<ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<size_t>(at), 1, ',');
    return digits;
}

void CheckPictureMemory(int64_t width, int64_t height, int64_t bytesPerRow)
{
    if (width < 0 || height < 0 || bytesPerRow < 0)
        throw EInvalidGraphic("Invalid picture size " + IntToStr(width) + " x " + IntToStr(height));
    const std::string size = IntToStr(width) + " x " + IntToStr(height) + " pixels";
    // Each product is compared by division, so that nothing overflows 64 bits:
    // a x h > limit exactly when a > limit / h.
    const auto h = static_cast<uint64_t>(height);
    // The fixed bound is the viewer's own, whatever the machine has: saying
    // "not enough memory" would send the user out for more.
    if (h != 0 && static_cast<uint64_t>(width) > kMaxPicturePixels / h)
        throw EOutOfMemory("Picture too large to show: " + size + "; the limit is " + grouped(kMaxPicturePixels) +
                           " pixels");
    if (h != 0 && static_cast<uint64_t>(bytesPerRow) > PictureMemoryLimit() / h)
        throw EOutOfMemory("Not enough memory for a picture of " + size);
}
