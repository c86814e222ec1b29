// The image_rd unit: display colour adaptation, the Targa reader and the
// system's JPEG class.
#pragma once

#include "graphics.h"
#include "jpeg.h"

#include <cstdint>
#include <memory>

// ---- Display colour adaptation ----

// The screen's depth measured once at start-up: 8, 15, 16, 24 or 32; 0 for
// any other depth.
extern int32_t DisplayBitsPerPixel;
extern int32_t Scale5Bit[256];  // i * 248 div 255
extern int32_t Scale6Bit[256];  // i * 252 div 255

// The depth mapping of the start-up: kept when 8, 15, 16, 24 or 32, else 0.
int32_t MapDisplayBits(int bitsPerPixel);

// Adapts a 24- or 32-bit bitmap in place for DisplayBitsPerPixel, carrying each
// channel's dropped low bits to the next pixel; serves the message queue after
// rows 0, 100, 200, ... and after every kPixelsPerServe pixels adapted, also
// inside a row; stops early when the program is ending; then marks the bitmap
// modified.
void DitherBitmapForDisplay(TBitmap& bitmap);
// A few milliseconds of the pass: wide pictures have few rows per pixel.
constexpr int kPixelsPerServe = 1 << 20;

// ---- Targa reader ----

#pragma pack(push, 1)
struct TTargaHeader {
    uint8_t IDLength;
    uint8_t ColourMapType;
    uint8_t ImageType;
    uint16_t ColourMapIndex;
    uint16_t ColourMapLength;
    uint8_t ColourMapEntrySize;
    uint16_t XOrigin;
    uint16_t YOrigin;
    uint16_t Width;
    uint16_t Height;
    uint8_t PixelSize;
    uint8_t ImageDescriptor;
};
#pragma pack(pop)
static_assert(sizeof(TTargaHeader) == 18, "the Targa header is 18 bytes without gaps");

class ENotValidImage : public EInvalidGraphic {
public:
    using EInvalidGraphic::EInvalidGraphic;
};

// Held by shared_ptr (the picture's factory makes it so): the display pass
// keeps the image alive while it serves the message queue.
class TKXRImage : public TGraphic, public std::enable_shared_from_this<TKXRImage> {
public:
    TKXRImage();
    ~TKXRImage() override;

    void Changed(TObject* sender) override;
    void Draw(TCanvas& canvas, const TRect& rect) override;
    void LoadFromStream(TStream& stream) override;

    TBitmap* Bitmap() const { return FBitmap.get(); }
    std::shared_ptr<TBitmap> BitmapPtr() const { return FBitmap; }
    TPixelFormat SourcePixelFormat() const { return FBitmap ? FSourcePixelFormat : pfCustom; }
    // Copies the header as read when a bitmap exists; else leaves it alone.
    void GetHeader(TTargaHeader& header) const;
    bool HeaderValid() const { return FHeaderValid; }
    // DitherBitmapForDisplay on the bitmap, then Changed(this).
    void DitherForDisplay();

protected:
    bool GetEmpty() override;
    int GetHeight() override;
    HPALETTE GetPalette() override;
    int GetWidth() override;

private:
    void ReadHeader(TStream& stream);

    std::shared_ptr<TBitmap> FBitmap;
    int32_t FWidth = 0;
    int32_t FHeight = 0;
    bool FHeaderValid = false;
    TTargaHeader FHeader {};
    TPixelFormat FSourcePixelFormat = pfCustom;
};

// ---- JPEG ----

class TKXRJPEGImage : public TJPEGImage {
public:
    // DitherBitmapForDisplay on Bitmap; no change notification of its own.
    void DitherForDisplay();
};

namespace image_rd {
// Measures the display, builds the tables, registers "tga", then "jpg" and
// "jpeg".
void initialization();
// Withdraws TKXRImage, then TKXRJPEGImage.
void finalization();
}  // namespace image_rd
