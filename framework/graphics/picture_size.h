// The limits on one picture's size, checked before anything is allocated.
#pragma once

#include <cstdint>

// The most pixels one picture may have, whatever the machine: a fixed bound
// keeps the time a small hostile file can cost the same on every machine.
constexpr uint64_t kMaxPicturePixels = uint64_t(1) << 28;  // 16384 x 16384
// Checks that a picture of width x height pixels of bytesPerRow bytes a row
// is within kMaxPicturePixels and PictureMemoryLimit before anything is
// allocated; raises EOutOfMemory naming the size, and the limit when it is
// the fixed one.
void CheckPictureMemory(int64_t width, int64_t height, int64_t bytesPerRow);
// The most bytes one picture may take: a share of the physical memory.
uint64_t PictureMemoryLimit();
// Lets tests try the limit without allocating gigabytes; 0 restores the default.
void SetPictureMemoryLimit(uint64_t bytes);
