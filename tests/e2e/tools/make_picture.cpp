// Writes a test picture with the project's own writers, so that an e2e test
// meets the same file at every run whatever encoders the machine has.
//
// usage: make_picture OUT WIDTHxHEIGHT PATTERN [rect=X,Y,W,H,RRGGBB]... [quality=N] [progressive] [grey]
//        [restart=ROWS] [rle8] [comments=N]
// OUT's extension names the format: bmp (24-bit), tga (24-bit), ppm, gif, jpg.
// PATTERN: noise:SEED            gradients under seeded noise, like a photograph
//          gradient:RRGGBB-RRGGBB from the top row's colour to the bottom row's
//          bands:N:RRGGBB-RRGGBB  the same gradient in N bands (a GIF's few colours)
//          solid:RRGGBB
//          where                  red 7x, green 5y, blue x + 3y (each mod 256)
//          stripes                black even columns, white odd ones
// Each rect= paints a rectangle of one colour over the pattern, in turn;
// restart=ROWS puts a JPEG restart marker after every ROWS rows of blocks;
// rle8 writes a bitmap as 8-bit RLE8; comments=N puts N comment extensions
// of one byte each before a GIF's image.
#include "pictures.h"
#include "test_paths.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using testpictures::Picture;

uint32_t colour(const std::string& hex)
{
    if (hex.size() != 6 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        throw std::invalid_argument("not a colour RRGGBB: " + hex);
    return static_cast<uint32_t>(std::stoul(hex, nullptr, 16));
}

// "RRGGBB-RRGGBB"
std::pair<uint32_t, uint32_t> colours(const std::string& s)
{
    const size_t dash = s.find('-');
    if (dash == std::string::npos)
        throw std::invalid_argument("not two colours RRGGBB-RRGGBB: " + s);
    return {colour(s.substr(0, dash)), colour(s.substr(dash + 1))};
}

Picture each(int w, int h, uint32_t (*at)(int x, int y))
{
    Picture p {w, h, std::vector<uint32_t>(static_cast<size_t>(w) * static_cast<size_t>(h))};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p.Rgb[static_cast<size_t>(y) * static_cast<size_t>(w) + x] = at(x, y);
    return p;
}

Picture make(const std::string& pattern, int w, int h)
{
    if (pattern.starts_with("noise:"))
        return testpictures::Noise(w, h, static_cast<uint32_t>(std::stoul(pattern.substr(6))));
    if (pattern.starts_with("gradient:")) {
        const auto [top, bottom] = colours(pattern.substr(9));
        return testpictures::Gradient(w, h, top, bottom);
    }
    if (pattern.starts_with("bands:")) {
        const size_t colon = pattern.find(':', 6);
        const int bands = colon == std::string::npos ? 0 : std::stoi(pattern.substr(6, colon - 6));
        if (bands < 1 || bands > h)
            throw std::invalid_argument("bands:N:RRGGBB-RRGGBB with N from 1 to the height");
        const auto [top, bottom] = colours(pattern.substr(colon + 1));
        const Picture steps = testpictures::Gradient(1, bands, top, bottom);
        Picture p {w, h, std::vector<uint32_t>(static_cast<size_t>(w) * static_cast<size_t>(h))};
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                p.Rgb[static_cast<size_t>(y) * static_cast<size_t>(w) + x] =
                    steps.Rgb[static_cast<size_t>(int64_t(y) * bands / h)];
        return p;
    }
    if (pattern.starts_with("solid:")) {
        const uint32_t c = colour(pattern.substr(6));
        return testpictures::Gradient(w, h, c, c);
    }
    if (pattern == "where")
        return each(w, h, [](int x, int y) {
            return static_cast<uint32_t>((7 * x & 255) << 16 | (5 * y & 255) << 8 | ((x + 3 * y) & 255));
        });
    if (pattern == "stripes")
        return each(w, h, [](int x, int) { return x % 2 ? 0xFFFFFFu : 0u; });
    throw std::invalid_argument("unknown pattern: " + pattern);
}

// "X,Y,W,H,RRGGBB", clipped to the picture.
void paint(Picture& p, const std::string& rect)
{
    int at[4] = {};
    size_t from = 0;
    for (int& v : at) {
        const size_t comma = rect.find(',', from);
        if (comma == std::string::npos)
            throw std::invalid_argument("not a rectangle X,Y,W,H,RRGGBB: " + rect);
        v = std::stoi(rect.substr(from, comma - from));
        from = comma + 1;
    }
    const uint32_t c = colour(rect.substr(from));
    for (int y = std::max(at[1], 0); y < std::min(at[1] + at[3], p.Height); ++y)
        for (int x = std::max(at[0], 0); x < std::min(at[0] + at[2], p.Width); ++x)
            p.Rgb[static_cast<size_t>(y) * static_cast<size_t>(p.Width) + x] = c;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: make_picture OUT WIDTHxHEIGHT PATTERN [rect=X,Y,W,H,RRGGBB]... [quality=N] "
                             "[progressive] [grey] [restart=ROWS] [rle8] [comments=N]\n");
        return 2;
    }
    try {
        const std::string out = argv[1], size = argv[2];
        const size_t x = size.find('x');
        const int w = std::stoi(size.substr(0, x)), h = x == std::string::npos ? 0 : std::stoi(size.substr(x + 1));
        if (w < 1 || h < 1)
            throw std::invalid_argument("not a size WIDTHxHEIGHT: " + size);
        Picture picture = make(argv[3], w, h);
        testpictures::JpegOptions jpeg;
        bool rle8 = false;
        int64_t comments = 0;
        for (int i = 4; i < argc; ++i) {
            const std::string option = argv[i];
            if (option.starts_with("rect="))
                paint(picture, option.substr(5));
            else if (option.starts_with("quality="))
                jpeg.Quality = std::stoi(option.substr(8));
            else if (option == "progressive")
                jpeg.Progressive = true;
            else if (option == "grey")
                jpeg.Grey = true;
            else if (option.starts_with("restart="))
                jpeg.RestartRows = std::stoi(option.substr(8));
            else if (option == "rle8")
                rle8 = true;
            else if (option.starts_with("comments="))
                comments = std::stoll(option.substr(9));
            else
                throw std::invalid_argument("unknown option: " + option);
        }
        const std::string ext = out.substr(out.rfind('.') + 1);
        std::string bytes;
        if (ext == "bmp")
            bytes = rle8 ? testpictures::Bmp8Rle(picture) : testpictures::Bmp24(picture);
        else if (ext == "tga")
            bytes = testpictures::Tga24(picture);
        else if (ext == "ppm")
            bytes = testpictures::Ppm(picture);
        else if (ext == "gif")
            bytes = testpictures::Gif(picture, comments);
        else if (ext == "jpg")
            bytes = testpictures::Jpeg(picture, jpeg);
        else
            throw std::invalid_argument("unknown format: " + out);
        testpaths::WriteFile(out, bytes);
        if (testpaths::ReadFile(out) != bytes)
            throw std::runtime_error("cannot write " + out);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_picture: %s\n", e.what());
        return 1;
    }
    return 0;
}
