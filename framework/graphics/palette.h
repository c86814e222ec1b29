// Palettes with handle semantics, and colours.
#pragma once

#include "syscolors.h"

#include <cstdint>
#include <vector>

struct TPaletteEntry {
    uint8_t peRed = 0, peGreen = 0, peBlue = 0, peFlags = 0;
};
constexpr uint8_t PC_NOCOLLAPSE = 4;

struct TLogPalette {
    uint16_t palVersion = 0x300;
    uint16_t palNumEntries = 0;
    TPaletteEntry palPalEntry[256];
};

struct TPaletteObject;
using HPALETTE = TPaletteObject*;

// A palette of 1 to 256 entries; nullptr for any other count.
HPALETTE CreatePalette(const TLogPalette& logPalette);
// Releases a palette once; false for nullptr.
bool DeleteObject(HPALETTE palette);
// The entries of a live palette.
const std::vector<TPaletteEntry>& PaletteEntries(HPALETTE palette);
// Palettes created and not yet released, for leak checks.
int LivePaletteCount();

// A system colour as 0x00BBGGRR (COLOR_BTNFACE is the window colour).
uint32_t GetSysColor(int index);
// A TColor resolved to 0x00BBGGRR.
uint32_t ColorToRGB(TColor color);
