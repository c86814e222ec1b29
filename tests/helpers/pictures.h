// Pictures that are the same at every run, and files of them made by the
// project's own writers, so that no test depends on another program's output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testpictures {

struct Picture {
    int Width = 0;
    int Height = 0;
    std::vector<uint32_t> Rgb;  // 0x00RRGGBB, top row first

    uint32_t At(int x, int y) const { return Rgb[static_cast<size_t>(y) * static_cast<size_t>(Width) + x]; }
};

// Gradients across, down and along the diagonal under seeded xorshift noise:
// detail a compressor cannot wish away, as in a photograph.
Picture Noise(int width, int height, uint32_t seed);
// From one colour on the top row to another on the bottom row.
Picture Gradient(int width, int height, uint32_t top, uint32_t bottom);

// A hash of a pixel's place: a colour in the low three bytes and a fourth
// byte that varies, the same at every run.
uint32_t Mix(int x, int y);

// A 24-bit bottom-up bitmap with an info header, as most programs write it.
std::string Bmp24(const Picture& picture);
// An uncompressed 8-bit bitmap of `colours` palette entries (entry i is
// i * 0x010307): each stored row from the picture's row of that number, each
// index the picture's value modulo the colours.
std::string Bmp8(const Picture& picture, uint32_t colours);
// An uncompressed true-colour Targa file, bottom-up.
std::string Tga24(const Picture& picture);
// A binary PPM (P6).
std::string Ppm(const Picture& picture);
// An 8-bit RLE8 bitmap of the picture's own colours (at most 256): runs of
// up to 255 pixels, an end of line after each row.
std::string Bmp8Rle(const Picture& picture);
// A GIF of the picture's own colours (at most 256), in one global table;
// `comments` comment extensions of one byte each come before the image.
std::string Gif(const Picture& picture, int64_t comments = 0);

struct JpegOptions {
    int Quality = 75;
    bool Progressive = false;
    bool Grey = false;  // one component: the picture's green channel
    int RestartRows = 0;  // a restart marker after every so many rows of blocks
};
// libjpeg's compressor with its default settings unless told otherwise.
std::string Jpeg(const Picture& picture, const JpegOptions& options = {});

}  // namespace testpictures
