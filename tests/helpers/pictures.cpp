/*
 * Generates repeatable pixel arrays and encodes them as BMP, TGA, PPM, GIF or JPEG bytes. The
 * generators fill a Picture top row first, and each encoder hands over its rows in the order its
 * format or writer expects. The two paletted encoders that keep the picture's own colours share
 * Indexed, which builds the colour table and the index of each pixel before anything is written.
 */
#include "pictures.h"

#include "bmp_writer.h"
#include "gif_writer.h"
#include "jpeg_writer.h"
#include "tga_writer.h"

#include <algorithm>
#include <map>
#include <stdexcept>

namespace testpictures {

namespace {

uint8_t channel(uint32_t rgb, int shift) { return static_cast<uint8_t>((rgb >> shift) & 0xFF); }

// Rounds each channel to the nearest value; the added half takes the sign of the change because
// integer division truncates toward zero. From 0 to 255 at step 1 of 2 the result is (255 + 1) / 2
// = 128. With steps 0, as for a one-row gradient, it is simply a.
uint32_t mix(uint32_t a, uint32_t b, int step, int steps)
{
    uint32_t out = 0;
    for (int shift : {16, 8, 0}) {
        const int from = channel(a, shift), to = channel(b, shift);
        const int v = steps > 0 ? from + ((to - from) * step + (to > from ? steps / 2 : -steps / 2)) / steps : from;
        out |= static_cast<uint32_t>(v) << shift;
    }
    return out;
}

}  // namespace

Picture Noise(int width, int height, uint32_t seed)
{
    Picture p {width, height, std::vector<uint32_t>(static_cast<size_t>(width) * static_cast<size_t>(height))};
    // Zero is xorshift's one fixed point.
    uint32_t state = seed * 2654435761u + 0x9E3779B9u;
    if (state == 0)
        state = 1;
    // At least 1, so that a picture one pixel wide or high does not divide by zero.
    const int w = std::max(width - 1, 1), h = std::max(height - 1, 1);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            const int base[3] = {255 * x / w, 255 * y / h, 255 * (x + y) / (w + h)};
            uint32_t rgb = 0;
            for (int c = 0; c < 3; ++c) {
                // Six bits from a separate byte of the state give each channel -32 to 31; the
                // clamp keeps the sum within a byte so that it cannot spill into the next channel.
                const int noise = static_cast<int>((state >> (8 * c)) & 63) - 32;
                rgb = rgb << 8 | static_cast<uint32_t>(std::clamp(base[c] + noise, 0, 255));
            }
            p.Rgb[static_cast<size_t>(y) * static_cast<size_t>(width) + x] = rgb;
        }
    return p;
}

Picture Gradient(int width, int height, uint32_t top, uint32_t bottom)
{
    Picture p {width, height, std::vector<uint32_t>(static_cast<size_t>(width) * static_cast<size_t>(height))};
    for (int y = 0; y < height; ++y)
        std::fill_n(p.Rgb.begin() + static_cast<ptrdiff_t>(y) * width, width, mix(top, bottom, y, height - 1));
    return p;
}

uint32_t Mix(int x, int y)
{
    // The constant keeps (0, 0) from hashing to 0: both products vanish there, and the later steps
    // map 0 to 0.
    uint32_t h = static_cast<uint32_t>(x) * 73856093u ^ static_cast<uint32_t>(y) * 19349663u ^ 0x9E3779B9u;
    h ^= h >> 13;
    h *= 0x5BD1E995u;
    h ^= h >> 15;
    return h;
}

std::string Bmp8(const Picture& picture, uint32_t colours)
{
    bmpwriter::BmpFields f;
    f.Width = picture.Width;
    f.Height = picture.Height;
    f.Bits = 8;
    f.ColorsUsed = colours;
    // The mask matters from entry 254 on, where the product passes 0xFFFFFF: 255 * 0x010307 is
    // 0x010203F9, cut to 0x0203F9.
    for (uint32_t i = 0; i < colours; ++i)
        f.Palette.push_back(i * 0x010307u & 0xFFFFFF);
    // Rows are not flipped here while the positive height makes the file bottom-up, so picture row
    // 0 is shown at the bottom.
    f.Pixels = bmpwriter::StoredRows(picture.Width, picture.Height, 8,
                                     [&](int x, int storedRow) { return picture.At(x, storedRow) % colours; });
    return bmpwriter::BmpFile(f);
}

std::string Bmp24(const Picture& picture)
{
    bmpwriter::BmpFields f;
    f.Width = picture.Width;
    f.Height = picture.Height;
    f.Bits = 24;
    // Stored row 0 is the bottom one: for height 3 it takes picture row 2.
    f.Pixels = bmpwriter::StoredRows(picture.Width, picture.Height, 24, [&](int x, int storedRow) {
        return picture.At(x, picture.Height - 1 - storedRow);
    });
    return bmpwriter::BmpFile(f);
}

std::string Tga24(const Picture& picture)
{
    return tgawriter::Tga24(picture.Rgb, picture.Width, picture.Height, false);
}

std::string Ppm(const Picture& picture)
{
    std::string out = "P6\n" + std::to_string(picture.Width) + " " + std::to_string(picture.Height) + "\n255\n";
    out.reserve(out.size() + picture.Rgb.size() * 3);
    for (uint32_t rgb : picture.Rgb) {
        out += static_cast<char>(channel(rgb, 16));
        out += static_cast<char>(channel(rgb, 8));
        out += static_cast<char>(channel(rgb, 0));
    }
    return out;
}

namespace {

// The picture's colours in the order they first appear, and each pixel's index.
void Indexed(const Picture& picture, const char* format, std::vector<uint32_t>& table, std::vector<uint8_t>& pixels)
{
    std::map<uint32_t, uint8_t> index;
    pixels.reserve(picture.Rgb.size());
    for (uint32_t rgb : picture.Rgb) {
        // The index is the table size before the push, so colours A, B, A give 0, 1, 0. For a
        // 257th colour the cast wraps to 0, but the throw comes before that index is used.
        auto [at, added] = index.try_emplace(rgb, static_cast<uint8_t>(table.size()));
        if (added) {
            if (table.size() == 256)
                throw std::invalid_argument(std::string(format) + " holds at most 256 colours");
            table.push_back(rgb);
        }
        pixels.push_back(at->second);
    }
}

}  // namespace

std::string Bmp8Rle(const Picture& picture)
{
    std::vector<uint32_t> table;
    std::vector<uint8_t> pixels;
    Indexed(picture, "an 8-bit bitmap", table, pixels);
    bmpwriter::BmpFields f;
    f.Width = picture.Width;
    f.Height = picture.Height;
    f.Bits = 8;
    f.Compression = bmpwriter::kRle8;
    f.Palette = table;
    f.ColorsUsed = static_cast<uint32_t>(table.size());
    for (int y = picture.Height - 1; y >= 0; --y) {
        const uint8_t* row = pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(picture.Width);
        for (int x = 0; x < picture.Width;) {
            // The count stays within 1 to 255 because it fills one byte and 0 would begin an
            // escape. A row of 300 equal pixels becomes runs of 255 and 45.
            int run = 1;
            while (run < 255 && x + run < picture.Width && row[x + run] == row[x])
                ++run;
            f.Pixels += static_cast<char>(run);
            f.Pixels += static_cast<char>(row[x]);
            x += run;
        }
        f.Pixels += y == 0 ? std::string("\0\1", 2) : std::string("\0\0", 2);
    }
    return bmpwriter::BmpFile(f);
}

std::string Gif(const Picture& picture, int64_t comments)
{
    std::vector<uint32_t> colours;
    gifwriter::Image image;
    image.Width = picture.Width;
    image.Height = picture.Height;
    Indexed(picture, "a GIF", colours, image.Pixels);
    std::vector<gifwriter::Rgb> table;
    for (uint32_t rgb : colours)
        table.push_back({channel(rgb, 16), channel(rgb, 8), channel(rgb, 0)});
    // TableBits is one less than the index width: 5 colours need a table of 8, so bits 2 and code
    // size 3. Two colours would give 1, below GIF's minimum of 2.
    image.CodeSize = std::max(2, gifwriter::TableBits(table.size()) + 1);
    gifwriter::Builder gif;
    gif.Screen(picture.Width, picture.Height, table);
    if (comments > 0) {
        const gifwriter::Bytes comment = {0x21, 0xFE, 1, 0, 0};
        gifwriter::Bytes all;
        all.reserve(comment.size() * static_cast<size_t>(comments));
        for (int64_t i = 0; i < comments; ++i)
            all.insert(all.end(), comment.begin(), comment.end());
        gif.Raw(all);
    }
    gif.Add(image).Trailer();
    return std::string(gif.bytes().begin(), gif.bytes().end());
}

std::string Jpeg(const Picture& picture, const JpegOptions& options)
{
    const int components = options.Grey ? 1 : 3;
    return jpegwriter::Compress(
        picture.Width, picture.Height, components, options.Grey ? JCS_GRAYSCALE : JCS_RGB,
        [&](jpeg_compress_struct& c) {
            // TRUE caps the quantiser steps at 255, the limit for baseline files.
            jpeg_set_quality(&c, options.Quality, TRUE);
            c.restart_in_rows = options.RestartRows;
            if (options.Progressive)
                jpeg_simple_progression(&c);
        },
        [&](int y, uint8_t* row) {
            for (int x = 0; x < picture.Width; ++x) {
                const uint32_t rgb = picture.At(x, y);
                if (options.Grey) {
                    row[x] = channel(rgb, 8);
                } else {
                    row[3 * x] = channel(rgb, 16);
                    row[3 * x + 1] = channel(rgb, 8);
                    row[3 * x + 2] = channel(rgb, 0);
                }
            }
        });
}

}  // namespace testpictures
