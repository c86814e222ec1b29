// Device-independent bitmaps and the pixel stores readers fill for them.
#pragma once

#include "graphic.h"

#include <cstdint>
#include <memory>
#include <vector>

class QImage;
class QRect;

// What a pixel store owns goes back the way it came: rows from calloc to
// free, a palette to DeleteObject.
struct TFreePixels {
    void operator()(uint8_t* pixels) const noexcept;
};
struct TDeletePalette {
    void operator()(HPALETTE palette) const noexcept;
};
using TPixelsHandle = std::unique_ptr<uint8_t, TFreePixels>;
using TPaletteHandle = std::unique_ptr<TPaletteObject, TDeletePalette>;

// Zeroed rows of one pixel format and an optional palette, owned until a
// bitmap adopts them: a reader fills a store of its own, so that a failure
// leaves the bitmap it reads for as it was. A bitmap keeps its pixels in one.
class TPixelStore {
public:
    TPixelStore() = default;
    // Checks the size against the machine's memory first (EOutOfMemory).
    TPixelStore(int width, int height, TPixelFormat format);
    TPixelStore(TPixelStore&& other) noexcept;
    TPixelStore& operator=(TPixelStore&& other) noexcept;
    TPixelStore(const TPixelStore&) = delete;
    TPixelStore& operator=(const TPixelStore&) = delete;

    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    TPixelFormat PixelFormat() const { return FPixelFormat; }
    int RowStride() const { return FStride; }
    uint8_t* Pixels() { return FPixels.get(); }
    const uint8_t* Pixels() const { return FPixels.get(); }
    HPALETTE Palette() const { return FPalette.get(); }
    // Takes ownership of the palette; the previous one is released.
    void SetPalette(HPALETTE palette);

private:
    friend class TBitmap;

    TPixelsHandle FPixels;  // calloc'd: untouched rows cost no memory
    int FWidth = 0;
    int FHeight = 0;
    int FStride = 0;
    TPixelFormat FPixelFormat = pf24bit;
    TPaletteHandle FPalette;
};

// A device-independent bitmap that keeps the pixel format it is given: rows
// of the DIB stride (4-byte aligned), row 0 at the top, up to 256 palette
// entries for the indexed formats.
class TBitmap : public TGraphic {
public:
    TBitmap();
    ~TBitmap() override;

    TPixelFormat PixelFormat() const { return FStore.PixelFormat(); }
    // Changing the format keeps the size and clears the pixels.
    void SetPixelFormat(TPixelFormat value);
    // Width and height at once; clears the pixels.
    void SetSize(int width, int height);
    // The design's device-independent settings; nothing else is supported.
    void SetHandleType(int value);
    void SetHandle(int value);

    // Writable row memory; raises EInvalidGraphicOperation outside 0..Height-1.
    // The row counts as written from then on, and the scaled copy redoes it.
    uint8_t* ScanLine(int row);
    const uint8_t* ScanLine(int row) const;
    int RowStride() const { return FStore.RowStride(); }
    static int BytesPerRow(TPixelFormat format, int width);

    // Takes ownership of the palette; the previous one is released.
    void SetPalette(HPALETTE palette);
    // Replaces size, format, pixels and palette at once with the store's,
    // which is left empty; the previous pixels and palette are released.
    void Adopt(TPixelStore&& store);

    void Draw(TCanvas& canvas, const TRect& rect) override;
    // The Windows bitmap reader (bmpread.cpp).
    void LoadFromStream(TStream& stream) override;
    // Pixels may have changed anywhere: the scaled copy is made again.
    void Changed(TObject* sender) override;

    // Rows [top, bottom) were filled through row pointers taken earlier (a
    // reader writing many rows at once, a decoder whose library fills the
    // rows it was handed after reporting progress): they count as written,
    // and the scaled copy redoes them.
    void RowsWritten(int top, int bottom) noexcept;
    // Brings the scaled copy up to date with the rows written through ScanLine
    // since it was made, redoing only the output rows they cover.
    void RefreshScaledRows();
    // Reports a change made only through ScanLine: the scaled copy keeps every
    // row no write touched. Work that changed nothing reports with this too.
    void RowsChanged();
    // The scaled copy of the last stretched draw (null before one), at device
    // pixels.
    const QImage* ScaledCopy() const;
    // The copy a stretched draw that shrinks the whole store to `width` x
    // `height` device pixels makes of it (every row counted as written), made
    // on the thread that owns the store; null when such a draw would not
    // shrink it. Costs what that draw would.
    static QImage ShrunkCopy(const TPixelStore& store, int width, int height);
    // The same for this bitmap, kept as its scaled copy: made by whoever owns
    // the bitmap before it is shown, so that the draw finds it done.
    void MakeShrunkCopy(int width, int height);
    // Keeps a copy ShrunkCopy made of the rows this bitmap now holds as its
    // scaled copy; a copy of no use (null) is dropped.
    void KeepShrunkCopy(QImage copy);
    // False for a row no writer has touched since the pixels were allocated:
    // all its bytes are zero, and reading it maps no memory.
    bool RowWritten(int row) const { return row >= FWrittenTop && row < FWrittenBottom; }
    // The rows written are one band, [WrittenTop, WrittenBottom); empty when equal.
    int WrittenTop() const { return FWrittenTop; }
    int WrittenBottom() const { return FWrittenBottom; }

    // A view of the pixels for drawing, palette applied to indexed formats.
    // It shares the bitmap's memory where the format allows.
    QImage ToQImage() const;
    // The same for rows [top, top + count) only: a band costs what its rows
    // cost, whatever the picture's height.
    QImage RowsToQImage(int top, int count) const;
    // The colours (0xFFRRGGBB) the drawing shows for each index of an indexed
    // format: 2, 16 or 256 of them; none for the other formats.
    std::vector<uint32_t> IndexColours() const;

protected:
    int GetWidth() override { return FStore.Width(); }
    int GetHeight() override { return FStore.Height(); }
    bool GetEmpty() override { return FStore.Width() == 0 || FStore.Height() == 0; }
    HPALETTE GetPalette() override { return FStore.Palette(); }
    void DoSetWidth(int value) override { SetSize(value, FStore.Height()); }
    void DoSetHeight(int value) override { SetSize(FStore.Width(), value); }

private:
    void Allocate(int width, int height, TPixelFormat format);
    void FreePixels();
    void Shrink(int firstRow, int lastRow);
    // The stretched draw's scaled copy for `device` pixels, made afresh.
    void MakeScaledCopy(int width, int height, bool shrinking);

    TPixelStore FStore;
    // Bumped by every change that can touch any pixel; a scaled copy of an
    // older generation is made again.
    uint64_t FGeneration = 0;
    // Rows handed out by ScanLine: [FWrittenTop, FWrittenBottom) ever, and
    // [FDirtyTop, FDirtyBottom) since the scaled copy last looked.
    int FWrittenTop = 0, FWrittenBottom = 0;
    int FDirtyTop = 0, FDirtyBottom = 0;
    struct ScaledCache;
    std::unique_ptr<ScaledCache> FCache;
};

// A view of part of an image in the image's own memory, colour table kept;
// the part's left edge must fall on a whole byte.
QImage ImagePart(const QImage& whole, const QRect& part);
