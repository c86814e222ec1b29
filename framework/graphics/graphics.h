// The picture layer: graphics, bitmaps, pictures with their extension
// registry, the canvas, palettes and system colours.
#pragma once

#include "bitmap.h"
#include "graphic.h"
#include "palette.h"
#include "picture.h"
#include "picture_size.h"
