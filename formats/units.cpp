/*
 * A counter of completed unit starts tells the shutdown which units to undo.
 */
#include "units.h"

#include "GIFimage.h"
#include "image_rd.h"
#include "jpeg.h"

namespace units {

namespace {
int gStarted = 0;
}

void initialization()
{
    jpeg::initialization();
    gStarted = 1;
    image_rd::initialization();
    gStarted = 2;
    GIFimage::initialization();
    gStarted = 3;
}

void finalization()
{
    // If GIFimage's start throws, gStarted stays 2 and this step is skipped.
    if (gStarted >= 3)
        GIFimage::finalization();
    if (gStarted >= 2)
        image_rd::finalization();
    if (gStarted >= 1)
        jpeg::finalization();
    // A repeated call then finalizes nothing.
    gStarted = 0;
}

}  // namespace units
