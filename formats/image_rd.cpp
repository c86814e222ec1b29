#include "image_rd.h"

#include "platform.h"

#include <algorithm>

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
// The carries live in locals: the byte stores could alias the references.
template <int Step, bool SixBitGreen>
void ditherRow(uint8_t* p, int width, int32_t& carryB, int32_t& carryG, int32_t& carryR)
{
    const int32_t* const five = Scale5Bit;
    const int32_t* const green = SixBitGreen ? Scale6Bit : Scale5Bit;
    constexpr int32_t greenMask = SixBitGreen ? 3 : 7;
    int32_t b = carryB, g = carryG, r = carryR;
    for (uint8_t* const end = p + static_cast<ptrdiff_t>(width) * Step; p != end; p += Step) {
        const int32_t vb = five[p[0]] + b;
        const int32_t vg = green[p[1]] + g;
        const int32_t vr = five[p[2]] + r;
        b = vb & 7;
        g = vg & greenMask;
        r = vr & 7;
        p[0] = static_cast<uint8_t>(vb);
        p[1] = static_cast<uint8_t>(vg);
        p[2] = static_cast<uint8_t>(vr);
    }
    carryB = b;
    carryG = g;
    carryR = r;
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

}  // namespace

void DitherBitmapForDisplay(TBitmap& bitmap)
{
    const TPixelFormat format = bitmap.PixelFormat();
    const RowFunction row = rowFunctionFor(format, DisplayBitsPerPixel);
    int32_t carryB = 0, carryG = 0, carryR = 0;
    const int height = bitmap.Height();
    const int width = bitmap.Width();
    const int step = format == pf32bit ? 4 : 3;
    int adaptedSinceServed = 0;
    // False when the pass must end: the program is ending, or something
    // served gave the bitmap new pixels, so its rows no longer match what
    // this pass measured.
    auto serve = [&] {
        adaptedSinceServed = 0;
        // What is shown of the band just adapted is brought up to date
        // before the queue can paint it.
        bitmap.RefreshScaledRows();
        ProcessMessages();
        return !ProgramEnding() && bitmap.Width() == width && bitmap.Height() == height &&
               bitmap.PixelFormat() == format;
    };
    bool going = true;
    for (int y = 0; y < height && going; ++y) {
        // A row no reader wrote is black and stays black: a carry runs through
        // a black pixel unchanged and would leave there only bits the display
        // drops. Left alone, such rows cost no memory and no time: the run of
        // them before or after what a short file held is passed in one step,
        // the queue served once for it.
        if (!bitmap.RowWritten(y)) {
            const int next = y < bitmap.WrittenTop() ? bitmap.WrittenTop() : height;
            if (y % 100 == 0 || next / 100 != y / 100)
                going = serve();
            y = next - 1;
            continue;
        }
        if (row) {
            // Wide rows go in pieces, the queue served between them, so that
            // no stretch of the pass keeps the window from answering. Each
            // piece takes its row anew: the row is written again after what
            // was served may have drawn it.
            for (int x = 0; x < width && going;) {
                const int n = std::min(width - x, kPixelsPerServe - adaptedSinceServed);
                row(bitmap.ScanLine(y) + static_cast<ptrdiff_t>(x) * step, n, carryB, carryG, carryR);
                x += n;
                adaptedSinceServed += n;
                if (adaptedSinceServed == kPixelsPerServe && x < width)
                    going = serve();
            }
        }
        if (going && (y % 100 == 0 || adaptedSinceServed == kPixelsPerServe))
            going = serve();
    }
    // Modified is set for every bitmap; the scaled copy keeps what the pass
    // left unchanged and takes the rows it changed.
    bitmap.RowsChanged();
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

}  // namespace image_rd
