#include "image_rd.h"

#include "platform.h"

int32_t DisplayBitsPerPixel = 0;
int32_t Scale5Bit[256];
int32_t Scale6Bit[256];

int32_t MapDisplayBits(int bitsPerPixel)
{
    switch (bitsPerPixel) {
    case 8:
    case 15:
    case 16:
    case 24:
    case 32: return bitsPerPixel;
    default: return 0;
    }
}

namespace {

// One row of pixels `step` bytes apart; carries run on from the previous row.
template <int Step, bool SixBitGreen>
void ditherRow(uint8_t* p, int width, int32_t& carryB, int32_t& carryG, int32_t& carryR)
{
    for (int x = 0; x < width; ++x, p += Step) {
        int32_t v = Scale5Bit[p[0]] + carryB;
        carryB = v & 7;
        p[0] = static_cast<uint8_t>(v);
        if constexpr (SixBitGreen) {
            v = Scale6Bit[p[1]] + carryG;
            carryG = v & 3;
        } else {
            v = Scale5Bit[p[1]] + carryG;
            carryG = v & 7;
        }
        p[1] = static_cast<uint8_t>(v);
        v = Scale5Bit[p[2]] + carryR;
        carryR = v & 7;
        p[2] = static_cast<uint8_t>(v);
    }
}

using RowFunction = void (*)(uint8_t*, int, int32_t&, int32_t&, int32_t&);

RowFunction rowFunctionFor(TPixelFormat format, int32_t displayBits)
{
    if (format != pf24bit && format != pf32bit)
        return nullptr;
    const bool four = format == pf32bit;
    switch (displayBits) {
    case 8:
    case 15: return four ? ditherRow<4, false> : ditherRow<3, false>;
    case 16: return four ? ditherRow<4, true> : ditherRow<3, true>;
    default: return nullptr;
    }
}

} // namespace

void DitherBitmapForDisplay(TBitmap& bitmap)
{
    const TPixelFormat format = bitmap.PixelFormat();
    const RowFunction row = rowFunctionFor(format, DisplayBitsPerPixel);
    int32_t carryB = 0, carryG = 0, carryR = 0;
    const int height = bitmap.Height();
    const int width = bitmap.Width();
    for (int y = 0; y < height; ++y) {
        if (row)
            row(bitmap.ScanLine(y), width, carryB, carryG, carryR);
        if (y % 100 == 0) {
            ProcessMessages();
            // Something served there gave the bitmap new pixels: its rows no
            // longer match what this pass measured.
            if (bitmap.Width() != width || bitmap.Height() != height || bitmap.PixelFormat() != format)
                break;
        }
    }
    bitmap.SetModified(true);
}

void TKXRJPEGImage::DitherForDisplay()
{
    // Shared ownership: the queue served inside the pass may drop this image.
    std::shared_ptr<TBitmap> bitmap = BitmapPtr();
    DitherBitmapForDisplay(*bitmap);
}

namespace image_rd {

void initialization()
{
    DisplayBitsPerPixel = 0;
    DisplayBitsPerPixel = MapDisplayBits(ScreenBitsPerPixel());
    for (int i = 0; i < 256; ++i) {
        Scale5Bit[i] = i * 248 / 255;
        Scale6Bit[i] = i * 252 / 255;
    }
    TPicture::RegisterFileFormat("tga", "Targa (TGA) format", GraphicClassOf<TKXRImage>());
    TPicture::RegisterFileFormat("jpg", "JPEG Image File", GraphicClassOf<TKXRJPEGImage>());
    TPicture::RegisterFileFormat("jpeg", "JPEG Image File", GraphicClassOf<TKXRJPEGImage>());
}

void finalization()
{
    TPicture::UnregisterGraphicClass(typeid(TKXRImage));
    TPicture::UnregisterGraphicClass(typeid(TKXRJPEGImage));
}

} // namespace image_rd
