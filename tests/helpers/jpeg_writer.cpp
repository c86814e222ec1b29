/*
 * Runs libjpeg's compressor over rows that a callback supplies one at a time and returns the
 * finished file as a string. The standard error manager is used, so a fatal libjpeg error ends the
 * process instead of returning.
 */
#include "jpeg_writer.h"

#include <cstdlib>
#include <vector>

namespace jpegwriter {

std::string Compress(int width, int height, int components, J_COLOR_SPACE in,
                     const std::function<void(jpeg_compress_struct&)>& configure,
                     const std::function<void(int y, uint8_t* row)>& fill)
{
    jpeg_compress_struct c {};
    jpeg_error_mgr err {};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    jpeg_mem_dest(&c, &out, &outSize);
    c.image_width = width;
    c.image_height = height;
    c.input_components = components;
    c.in_color_space = in;
    jpeg_set_defaults(&c);
    // Runs after the defaults, which would overwrite its settings, and before the start, which
    // writes them into the stream.
    configure(c);
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row(static_cast<size_t>(width) * static_cast<size_t>(components));
    while (c.next_scanline < c.image_height) {
        fill(static_cast<int>(c.next_scanline), row.data());
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    // The bytes are copied first because libjpeg leaves the memory destination's buffer for the
    // caller to free.
    std::string bytes(reinterpret_cast<char*>(out), outSize);
    jpeg_destroy_compress(&c);
    std::free(out);
    return bytes;
}

}  // namespace jpegwriter
