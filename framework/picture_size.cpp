#include "picture_size.h"

#include "graphic.h"
#include "sysutils.h"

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

void CheckPictureMemory(int64_t width, int64_t height, int64_t bytesPerRow)
{
    if (width < 0 || height < 0 || bytesPerRow < 0)
        throw EInvalidGraphic("Invalid picture size " + IntToStr(width) + " x " + IntToStr(height));
    // Each product is compared by division, so that nothing overflows 64 bits:
    // a x h > limit exactly when a > limit / h.
    const auto h = static_cast<uint64_t>(height);
    const bool tooManyPixels = h != 0 && static_cast<uint64_t>(width) > kMaxPicturePixels / h;
    const bool tooManyBytes = h != 0 && static_cast<uint64_t>(bytesPerRow) > PictureMemoryLimit() / h;
    if (tooManyPixels || tooManyBytes)
        throw EOutOfMemory("Not enough memory for a picture of " + IntToStr(width) + " x " + IntToStr(height) +
                           " pixels");
}
