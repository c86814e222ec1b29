// Strip decodes checked against one libjpeg decompressor over the whole
// file, on files made by libjpeg's compressor with a given sampling.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <cstdio>

#include <jpeglib.h>

#include "jpeg_strips.h"

namespace jpegcompare {

struct Sampling {
    const char* Name;
    int Components;
    J_COLOR_SPACE In;
    J_COLOR_SPACE Space;
    int H, V;  // of the first component; the others are 1 x 1
};

inline const Sampling k444 {"4:4:4", 3, JCS_RGB, JCS_YCbCr, 1, 1};
inline const Sampling k422 {"4:2:2", 3, JCS_RGB, JCS_YCbCr, 2, 1};
inline const Sampling k420 {"4:2:0", 3, JCS_RGB, JCS_YCbCr, 2, 2};
inline const Sampling k440 {"4:4:0", 3, JCS_RGB, JCS_YCbCr, 1, 2};
inline const Sampling k411 {"4:1:1", 3, JCS_RGB, JCS_YCbCr, 4, 1};
inline const Sampling kGrey {"grey", 1, JCS_GRAYSCALE, JCS_GRAYSCALE, 1, 1};
inline const Sampling kCmyk {"CMYK", 4, JCS_CMYK, JCS_CMYK, 1, 1};
inline const Sampling kYcck {"YCCK 2x2", 4, JCS_CMYK, JCS_YCCK, 2, 2};

// Waves and noise in every channel, from a fixed seed: strip edges show in
// both. `configure` sets what the sampling and quality leave.
std::string Compress(int width, int height, const Sampling& s, int quality,
                     const std::function<void(jpeg_compress_struct&)>& configure);

// The output parameters a decode sets, as the viewer sets them.
struct Params {
    int Scale = 1;
    J_COLOR_SPACE Out = JCS_EXT_BGR;
    bool Fast = false;
};

void Apply(jpeg_decompress_struct& c, const Params& p);

J_COLOR_SPACE OutputOf(const Sampling& s);

struct Decoded {
    int Width = 0, Height = 0, Components = 0;
    std::vector<uint8_t> Pixels;
    int Warnings = 0;
    unsigned Context = 0;
};

// One decompressor over the whole file; with `readRows` false, only the
// output dimensions.
Decoded Plain(const std::string& jpeg, const Params& p, bool readRows = true);

// A strip job over the file's bytes that writes the rows of `into`, which
// it sizes and clears; `into` comes from Plain with the same parameters.
jpegstrips::TStripJob StripJob(const std::string& jpeg, const jpegstrips::TScanLayout& layout, const Params& p,
                               Decoded& into);

// Rows that differ, named for the first few.
std::string RowsDiffering(const Decoded& a, const Decoded& b);

}  // namespace jpegcompare
