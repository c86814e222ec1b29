// TGIF beside giflib (DGifSlurp, then the palette expanded to four bytes a
// pixel) and stb_image's four-channel load, on 2000 x 1500 files written by
// ImageMagick: a dithered photo-like picture of 256 colours, the same stored
// interlaced, and a flat-colour drawing.
#include "GIFimage.h"
#include "harness.h"

#include <gif_lib.h>
#include <stb/stb_image.h>

#include <cstring>

namespace {

// The entries go by the same index as kNames. The first two use the same seed and size, so they
// differ only in the order in which the rows are stored.
const char* const kRecipes[] = {
    "-seed 1 -size 2000x1500 plasma:fractal -colors 256",
    "-seed 1 -size 2000x1500 plasma:fractal -colors 256 -interlace GIF",
    "-size 2000x1500 xc:white -fill red -draw 'rectangle 100,100 900,700' -fill navy "
    "-draw 'circle 1400,900 1400,1300' -fill green -draw 'polygon 200,1400 1000,800 1900,1450' +dither -colors 8",
};
const char* const kNames[] = {"GIF photo 2000x1500", "GIF photo interlaced 2000x1500", "GIF flat 2000x1500"};

// Has ImageMagick write the picture on first use and keeps its bytes for all three readers. A
// failure throws and leaves the slot empty, so the next call tries again.
const std::vector<uint8_t>& file(int which)
{
    static std::vector<uint8_t> files[3];
    std::vector<uint8_t>& f = files[which];
    if (f.empty()) {
        const std::string path = bench::ScratchDir() + "/picture" + std::to_string(which) + ".gif";
        if (bench::Run(std::string("/usr/bin/convert ") + kRecipes[which] + " '" + path + "'"))
            f = bench::ReadFile(path);
        if (f.empty())
            throw std::runtime_error("ImageMagick could not write the picture");
    }
    return f;
}

std::unique_ptr<TGIF> ours(int which)
{
    const auto& bytes = file(which);
    auto gif = std::make_unique<TGIF>();
    TMemoryStream stream(bytes.data(), bytes.size());
    gif->LoadFromStream(stream);
    return gif;
}

// The reading position of readMemory in a file held in memory; the bytes are borrowed, not owned.
struct Input {
    const std::vector<uint8_t>* Bytes;
    size_t Pos;
};

// The read callback for giflib, which passes back through UserData the pointer given to DGifOpen.
// It hands over no more than is left: with 100 bytes remaining and 255 asked for it copies 100 and
// returns 100, and at the end it returns 0.
int readMemory(GifFileType* gif, GifByteType* buffer, int count)
{
    auto* in = static_cast<Input*>(gif->UserData);
    const size_t n = std::min<size_t>(size_t(count), in->Bytes->size() - in->Pos);
    std::memcpy(buffer, in->Bytes->data() + in->Pos, n);
    in->Pos += n;
    return int(n);
}

// The first image as red, green, blue, 255, the way a viewer would draw it.
std::vector<uint8_t> giflib(int which, int& w, int& h)
{
    // Has to outlive the decoder, which holds its address until DGifCloseFile.
    Input in {&file(which), 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&in, readMemory, &error);
    if (!gif || DGifSlurp(gif) != GIF_OK || gif->ImageCount < 1)
        throw std::runtime_error("giflib failed");
    const SavedImage& image = gif->SavedImages[0];
    // An image's own colour table takes precedence over the one for the whole file.
    const ColorMapObject* map = image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
    w = gif->SWidth;
    h = gif->SHeight;
    // Sized by the logical screen, not the image, and zeroed, so pixels the first image does not
    // cover stay 0 in all four bytes.
    std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4);
    const int iw = image.ImageDesc.Width, ih = image.ImageDesc.Height;
    // Holds 256 entries so that any byte is a valid index; those beyond the colour table stay 0.
    // On a little-endian machine the packing puts red first in memory: pure red is 0xFF0000FF,
    // stored as FF 00 00 FF.
    uint32_t colours[256] = {};
    for (int i = 0; i < map->ColorCount && i < 256; ++i)
        colours[i] = map->Colors[i].Red | (map->Colors[i].Green << 8) | (map->Colors[i].Blue << 16) | 0xFF000000u;
    // Both loops are cut to the screen size, so an image larger than the screen cannot write past
    // the buffer.
    for (int y = 0; y < ih && y < h; ++y) {
        const GifByteType* src = image.RasterBits + static_cast<size_t>(y) * iw;
        uint8_t* dst = rgba.data() + (static_cast<size_t>(y) * w) * 4;
        for (int x = 0; x < iw && x < w; ++x)
            std::memcpy(dst + 4 * x, &colours[src[x]], 4);
    }
    DGifCloseFile(gif, &error);
    return rgba;
}

// Gives a colour as decimal red/green/blue for the message in same, such as 255/0/128.
std::string rgbText(const uint8_t* p)
{
    return std::to_string(p[0]) + "/" + std::to_string(p[1]) + "/" + std::to_string(p[2]);
}

// Compares our picture with both peers and returns the first difference as text, or an empty text
// when all three agree.
std::string same(int which)
{
    auto gif = ours(which);
    const TBitmap& bitmap = *gif->Bitmap();
    const auto& palette = PaletteEntries(gif->Bitmap()->Palette());
    int w = 0, h = 0;
    const std::vector<uint8_t> peer = giflib(which, w, h);
    int sw = 0, sh = 0, comp = 0;
    stbi_uc* stb = stbi_load_from_memory(file(which).data(), static_cast<int>(file(which).size()), &sw, &sh, &comp, 4);
    if (!stb)
        return std::string("stb_image: ") + stbi_failure_reason();
    std::string problem;
    // All three sizes have to match before the loops, which use one width and height for every
    // buffer.
    if (w != gif->Width() || h != gif->Height() || sw != w || sh != h)
        problem = "sizes differ";
    for (int y = 0; y < h && problem.empty(); ++y) {
        const uint8_t* row = bitmap.ScanLine(y);
        for (int x = 0; x < w && problem.empty(); ++x) {
            // Transparent pixels show the window's colour here and are see-through there.
            if (gif->TransparentFound && row[x] == gif->TransparentIndex)
                continue;
            const TPaletteEntry& e = palette.at(row[x]);
            const uint8_t mine[3] = {e.peRed, e.peGreen, e.peBlue};
            // Both peers store four bytes a pixel, so one offset serves them: column 3 of row 2 at
            // width 2000 is (2 * 2000 + 3) * 4 = 16012.
            const size_t at = (static_cast<size_t>(y) * w + x) * 4;
            // Points at the peer's pixel that differs, or is null when both agree. giflib is tried
            // first, so it is the one named when both differ.
            const uint8_t* theirs = std::memcmp(mine, &peer[at], 3) != 0  ? &peer[at]
                                    : std::memcmp(mine, stb + at, 3) != 0 ? stb + at
                                                                          : nullptr;
            // The address tells which peer the pixel came from, as the two buffers are separate.
            if (theirs)
                problem = "pixel " + std::to_string(x) + "," + std::to_string(y) + " is " + rgbText(mine) + ", " +
                          (theirs == stb + at ? "stb_image" : "giflib") + " has " + rgbText(theirs);
        }
    }
    stbi_image_free(stb);
    return problem;
}

const bool registered = [] {
    for (int which = 0; which < 3; ++which) {
        bench::Check(kNames[which], [which] { return same(which); });
        // The temporary picture lives to the end of the statement, so the row pointer is still
        // valid when used, and the run includes freeing the picture.
        bench::Case(kNames[which], "ours", [which] { benchmark::DoNotOptimize(ours(which)->Bitmap()->ScanLine(0)); });
        bench::Case(kNames[which], "giflib + palette", [which] {
            int w, h;
            benchmark::DoNotOptimize(giflib(which, w, h).data());
        });
        // The pixels are released within each run, so repeated runs do not pile up decoded
        // pictures.
        bench::Case(kNames[which], "stb_image rgba", [which] {
            int w, h, comp;
            stbi_uc* data =
                stbi_load_from_memory(file(which).data(), static_cast<int>(file(which).size()), &w, &h, &comp, 4);
            benchmark::DoNotOptimize(data);
            stbi_image_free(data);
        });
    }
    return true;
}();

}  // namespace
