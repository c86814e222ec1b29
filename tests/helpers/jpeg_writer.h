// JPEG files made in memory by libjpeg's own compressor, for the tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <jpeglib.h>
#include <string>

namespace jpegwriter {

// What libjpeg's compressor makes in memory of width x height pixels of
// `components` bytes: `configure` sets what the defaults leave, `fill`
// writes row y.
std::string Compress(int width, int height, int components, J_COLOR_SPACE in,
                     const std::function<void(jpeg_compress_struct&)>& configure,
                     const std::function<void(int y, uint8_t* row)>& fill);

}  // namespace jpegwriter
