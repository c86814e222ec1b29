// Colours, and the system colours they may name.
#pragma once

#include <cstdint>

// 0x00BBGGRR; a value with the top bit set names system colour (value & 0xFF).
using TColor = int32_t;
constexpr int COLOR_BTNFACE = 15;
constexpr TColor clBtnFace = static_cast<TColor>(0x80000000u | COLOR_BTNFACE);
constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;
