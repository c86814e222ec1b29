// The start-up and shut-down of the picture units, in the program's unit
// order: the jpeg unit, image_rd, GIFimage. The viewer and the info tool
// share it, so both read files with the same registrations.
#pragma once

namespace units {
void initialization();
// Reverse order; safe to call when initialization stopped part-way.
void finalization();
}  // namespace units
