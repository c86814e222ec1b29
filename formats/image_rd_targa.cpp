// TKXRImage: uncompressed true-colour Targa files of 16 or 24 bits per pixel,
// decoded into a 32-bit bitmap.
#include "image_rd.h"
#include "littleendian.h"
#include "platform.h"

#include <bit>
#include <cstring>

namespace {

constexpr uint8_t TargaTrueColour = 2;
constexpr uint8_t DescriptorTopDown = 0x20;
constexpr uint8_t DescriptorInterleave = 0xC0;

// A 16-bit pixel's three 5-bit fields expanded to bytes, each table already
// shifted to its place in the 32-bit pixel (blue, green, red, fourth byte 0).
struct Expansion16 {
    uint32_t Blue[32], Green[32], Red[32];
};

Expansion16 buildExpansion16()
{
    Expansion16 t {};
    for (uint32_t v = 0; v < 32; ++v) {
        const uint32_t e = v * 255 / 31;
        t.Blue[v] = e;
        t.Green[v] = e << 8;
        t.Red[v] = e << 16;
    }
    return t;
}

// The file's row is read into the back of the bitmap's own row and widened
// in place from the left: pixel x's four bytes never reach pixel x + 1's
// stored bytes, which lie at or beyond them.
void widenRow16(uint8_t* row, int width, const Expansion16& e)
{
    const uint8_t* src = row + 2 * static_cast<size_t>(width);
    for (int x = 0; x < width; ++x, src += 2, row += 4) {
        const uint32_t w = src[0] | (uint32_t(src[1]) << 8);
        WriteLE32(row, e.Blue[w & 31] | e.Green[(w >> 5) & 31] | e.Red[(w >> 10) & 31]);
    }
}

// Four pixels from three little-endian words at a time where the machine's
// words are little-endian, each block read before it is overwritten; the
// fourth byte becomes 0, as a new bitmap's is.
void widenRow24(uint8_t* row, int width)
{
    const uint8_t* src = row + static_cast<size_t>(width);
    int x = 0;
    for (; std::endian::native == std::endian::little && x + 4 <= width; x += 4, src += 12, row += 16) {
        uint32_t w[3];
        std::memcpy(w, src, 12);
        const uint32_t pixels[4] = {
            w[0] & 0x00FFFFFFu,
            (w[0] >> 24) | ((w[1] & 0xFFFFu) << 8),
            (w[1] >> 16) | ((w[2] & 0xFFu) << 16),
            w[2] >> 8,
        };
        std::memcpy(row, pixels, 16);
    }
    for (; x < width; ++x, src += 3, row += 4)
        WriteLE32(row, src[0] | (uint32_t(src[1]) << 8) | (uint32_t(src[2]) << 16));
}

}  // namespace

TKXRImage::TKXRImage() = default;

TKXRImage::~TKXRImage() = default;

void TKXRImage::Changed(TObject* sender) { TGraphic::Changed(sender); }

void TKXRImage::Draw(TCanvas& canvas, const TRect& rect)
{
    if (FBitmap)
        canvas.StretchDraw(rect, *FBitmap);
}

bool TKXRImage::GetEmpty() { return !FBitmap || FBitmap->Empty(); }

int TKXRImage::GetHeight() { return FBitmap ? FHeight : 0; }

int TKXRImage::GetWidth() { return FBitmap ? FWidth : 0; }

HPALETTE TKXRImage::GetPalette() { return FBitmap ? FBitmap->Palette() : nullptr; }

void TKXRImage::GetHeader(TTargaHeader& header) const
{
    if (FBitmap)
        header = FHeader;
}

void TKXRImage::DitherForDisplay()
{
    // What the queue serves during the pass may drop this image or load it
    // again; both the image and the bitmap being changed stay alive.
    const std::shared_ptr<TKXRImage> self = weak_from_this().lock();
    const std::shared_ptr<TBitmap> bitmap = FBitmap;
    if (!bitmap)
        return;
    DitherBitmapForDisplay(*bitmap);
    Changed(this);
}

void TKXRImage::ReadHeader(TStream& stream)
{
    uint8_t raw[sizeof(TTargaHeader)];
    stream.SetPosition(0);
    stream.ReadBuffer(raw, sizeof raw);
    std::memcpy(&FHeader, raw, sizeof raw);
    // The file's 16-bit fields are little-endian whatever the machine.
    FHeader.ColourMapIndex = ReadLE16(raw + 3);
    FHeader.ColourMapLength = ReadLE16(raw + 5);
    FHeader.XOrigin = ReadLE16(raw + 8);
    FHeader.YOrigin = ReadLE16(raw + 10);
    FHeader.Width = ReadLE16(raw + 12);
    FHeader.Height = ReadLE16(raw + 14);

    FWidth = ReadLE16(raw + 12);
    FHeight = ReadLE16(raw + 14);
    if (FHeader.ImageType != TargaTrueColour)
        throw ENotValidImage("Not a supported TGA format");
    if (FHeader.ImageDescriptor & DescriptorInterleave)
        throw ENotValidImage("Not a supported interlace factor (non-interlaced only)");
    FSourcePixelFormat = FHeader.PixelSize == 16 ? pf16bit : FHeader.PixelSize == 24 ? pf24bit : pfCustom;
    if (FSourcePixelFormat == pfCustom)
        throw ENotValidImage("Not a supported pixel size");
    if (MapDisplayBits(DisplayBitsPerPixel) == 0)
        throw ENotValidImage("Not a supported pixel size on this display");
    FHeaderValid = true;
}

void TKXRImage::LoadFromStream(TStream& stream)
{
    FBitmap = std::make_shared<TBitmap>();
    FBitmap->SetHandleType(0);
    FBitmap->SetHandle(0);

    ReadHeader(stream);

    // The ID field, then the colour-map data when there is a map.
    int64_t pixelsAt = static_cast<int64_t>(sizeof(TTargaHeader)) + FHeader.IDLength;
    if (FHeader.ColourMapType == 1)
        pixelsAt += static_cast<int64_t>(FHeader.ColourMapLength) * ((FHeader.ColourMapEntrySize + 7) / 8);
    stream.SetPosition(pixelsAt);

    FBitmap->SetPixelFormat(pf32bit);
    FBitmap->SetHeight(FHeight);
    FBitmap->SetWidth(FWidth);

    const bool sixteen = FSourcePixelFormat == pf16bit;
    const Expansion16 expansion = sixteen ? buildExpansion16() : Expansion16 {};
    const bool topDown = FHeader.ImageDescriptor & DescriptorTopDown;

    Progress(this, psStarting, 0, false, Rect(0, 0, 0, 0), "TGA start");

    // Each file row goes straight into its bitmap row, which is four bytes a
    // pixel and so has room for it behind the widened pixels.
    const int64_t rowLength = static_cast<int64_t>(FWidth) * (sixteen ? 2 : 3);
    const size_t storedAt = static_cast<size_t>(4 * static_cast<int64_t>(FWidth) - rowLength);
    // Paced by rows and pixels: widening fills twice the memory the file
    // gives, and a row whose read fails reads nothing that would pace it, as
    // in a file that shrank or a read made ahead that was cancelled.
    TWorkPacer pacer;
    if (FWidth > 0) {
        for (int32_t i = 0; i < FHeight; ++i) {
            pacer.Row(i);
            pacer.Work(FWidth);
            const int32_t r = topDown ? i : FHeight - 1 - i;
            uint8_t* target = FBitmap->ScanLine(r);
            try {
                stream.ReadBuffer(target + storedAt, rowLength);
            } catch (const EReadError&) {
                // A row that fails comes out black; past the end every later
                // read fails too, and those rows of the new bitmap are black already.
                std::memset(target, 0, static_cast<size_t>(FBitmap->RowStride()));
                if (stream.Position() >= stream.Size())
                    break;
                continue;
            }
            if (sixteen)
                widenRow16(target, FWidth, expansion);
            else
                widenRow24(target, FWidth);
        }
    }

    Progress(this, psEnding, 0, false, Rect(0, 0, 0, 0), "TGA end");
}
