// The picture layer: graphics, bitmaps, pictures with their extension
// registry, the canvas, palettes and system colours.
#pragma once

#include "classes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <typeindex>
#include <vector>

class QPainter;
class QImage;
class QRect;

struct TRect {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
    bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
    bool operator==(const TRect&) const = default;
};
inline TRect Rect(int left, int top, int right, int bottom) { return {left, top, right, bottom}; }

// 0x00BBGGRR; a value with the top bit set names system colour (value & 0xFF).
using TColor = int32_t;
constexpr int COLOR_BTNFACE = 15;
constexpr TColor clBtnFace = static_cast<TColor>(0x80000000u | COLOR_BTNFACE);
constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;

enum TPixelFormat : uint8_t { pfDevice, pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfCustom };
enum TProgressStage : uint8_t { psStarting, psRunning, psEnding };

class EInvalidGraphic : public Exception {
public:
    using Exception::Exception;
};
class EInvalidGraphicOperation : public Exception {
public:
    using Exception::Exception;
};

// ---- Palettes and system colours ----

struct TPaletteEntry {
    uint8_t peRed = 0, peGreen = 0, peBlue = 0, peFlags = 0;
};
constexpr uint8_t PC_NOCOLLAPSE = 4;

struct TLogPalette {
    uint16_t palVersion = 0x300;
    uint16_t palNumEntries = 0;
    TPaletteEntry palPalEntry[256];
};

struct TPaletteObject;
using HPALETTE = TPaletteObject*;

// A palette of 1 to 256 entries; nullptr for any other count.
HPALETTE CreatePalette(const TLogPalette& logPalette);
// Releases a palette once; false for nullptr.
bool DeleteObject(HPALETTE palette);
// The entries of a live palette.
const std::vector<TPaletteEntry>& PaletteEntries(HPALETTE palette);
// Palettes created and not yet released, for leak checks.
int LivePaletteCount();

// A system colour as 0x00BBGGRR (COLOR_BTNFACE is the window colour).
uint32_t GetSysColor(int index);
// A TColor resolved to 0x00BBGGRR.
uint32_t ColorToRGB(TColor color);

// ---- Sizes ----

// The most pixels one picture may have, whatever the machine: a fixed bound
// keeps the time a small hostile file can cost the same on every machine.
constexpr uint64_t kMaxPicturePixels = uint64_t(1) << 28;  // 16384 x 16384
// Checks that a picture of width x height pixels of bytesPerRow bytes a row
// is within kMaxPicturePixels and PictureMemoryLimit before anything is
// allocated; raises EOutOfMemory naming the size.
void CheckPictureMemory(int64_t width, int64_t height, int64_t bytesPerRow);
// The most bytes one picture may take: a share of the physical memory.
uint64_t PictureMemoryLimit();
// Lets tests try the limit without allocating gigabytes; 0 restores the default.
void SetPictureMemoryLimit(uint64_t bytes);

// ---- Graphics ----

class TObject {
public:
    virtual ~TObject() = default;
};

class TGraphic;

class TCanvas {
public:
    explicit TCanvas(QPainter& painter) : FPainter(painter) { }
    // Draws the graphic scaled into the rectangle.
    void StretchDraw(const TRect& rect, TGraphic& graphic);
    QPainter& Painter() { return FPainter; }
    // The part of the device that needs drawing; empty means all of it.
    TRect ClipRect;

private:
    QPainter& FPainter;
};

using TNotifyEvent = std::function<void(TObject* sender)>;
using TProgressEvent = std::function<void(TObject* sender, TProgressStage stage, uint8_t percentDone, bool redrawNow,
                                          const TRect& r, const std::string& msg)>;

class TGraphic : public TObject {
public:
    TGraphic() = default;
    TGraphic(const TGraphic&) = delete;
    TGraphic& operator=(const TGraphic&) = delete;

    virtual void Draw(TCanvas& canvas, const TRect& rect) = 0;
    virtual void LoadFromStream(TStream& stream) = 0;
    void LoadFromFile(const std::string& fileName);

    int Width() { return GetWidth(); }
    int Height() { return GetHeight(); }
    bool Empty() { return GetEmpty(); }
    HPALETTE Palette() { return GetPalette(); }
    void SetWidth(int value) { DoSetWidth(value); }
    void SetHeight(int value) { DoSetHeight(value); }

    bool Modified() const { return FModified; }
    // Setting true reports a change, as a graphic does when its pixels change.
    void SetModified(bool value);
    bool PaletteModified() const { return FPaletteModified; }
    void SetPaletteModified(bool value) { FPaletteModified = value; }

    virtual void Changed(TObject* sender);
    void Progress(TObject* sender, TProgressStage stage, uint8_t percentDone, bool redrawNow, const TRect& r,
                  const std::string& msg);

    // True while drawing needs slow work first (a JPEG not yet decoded); the
    // image control then runs Prepare outside its paint.
    virtual bool NeedsPreparation() { return false; }
    virtual void Prepare() { }
    // The picture no longer shows this graphic: preparation still running
    // (serving the queue) ends early instead of finishing for no one.
    virtual void CancelPreparation() { }

    TNotifyEvent OnChange;
    TProgressEvent OnProgress;

protected:
    virtual int GetWidth() = 0;
    virtual int GetHeight() = 0;
    virtual bool GetEmpty();
    virtual HPALETTE GetPalette() { return nullptr; }
    virtual void DoSetWidth(int);
    virtual void DoSetHeight(int);

private:
    bool FModified = false;
    bool FPaletteModified = false;
};

// Zeroed rows of one pixel format and an optional palette, owned until a
// bitmap adopts them: a reader fills a store of its own, so that a failure
// leaves the bitmap it reads for as it was.
class TPixelStore {
public:
    TPixelStore() = default;
    // Checks the size against the machine's memory first (EOutOfMemory).
    TPixelStore(int width, int height, TPixelFormat format);
    ~TPixelStore();
    TPixelStore(TPixelStore&& other) noexcept;
    TPixelStore& operator=(TPixelStore&& other) noexcept;
    TPixelStore(const TPixelStore&) = delete;
    TPixelStore& operator=(const TPixelStore&) = delete;

    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    TPixelFormat PixelFormat() const { return FPixelFormat; }
    int RowStride() const { return FStride; }
    uint8_t* Pixels() { return FPixels; }
    // Takes ownership of the palette; the previous one is released.
    void SetPalette(HPALETTE palette);

private:
    friend class TBitmap;
    void Release();

    uint8_t* FPixels = nullptr;  // calloc'd: untouched rows cost no memory
    int FWidth = 0;
    int FHeight = 0;
    int FStride = 0;
    TPixelFormat FPixelFormat = pf24bit;
    HPALETTE FPalette = nullptr;
};

// A device-independent bitmap that keeps the pixel format it is given: rows
// of the DIB stride (4-byte aligned), row 0 at the top, up to 256 palette
// entries for the indexed formats.
class TBitmap : public TGraphic {
public:
    TBitmap();
    ~TBitmap() override;

    TPixelFormat PixelFormat() const { return FPixelFormat; }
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
    int RowStride() const { return FStride; }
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
    // False for a row no writer has touched since the pixels were allocated:
    // all its bytes are zero, and reading it maps no memory.
    bool RowWritten(int row) const { return row >= FWrittenTop && row < FWrittenBottom; }

    // A view of the pixels for drawing, palette applied to indexed formats.
    // It shares the bitmap's memory where the format allows.
    QImage ToQImage() const;

protected:
    int GetWidth() override { return FWidth; }
    int GetHeight() override { return FHeight; }
    bool GetEmpty() override { return FWidth == 0 || FHeight == 0; }
    HPALETTE GetPalette() override { return FPalette; }
    void DoSetWidth(int value) override { SetSize(value, FHeight); }
    void DoSetHeight(int value) override { SetSize(FWidth, value); }

private:
    void Allocate(int width, int height, TPixelFormat format);
    void FreePixels();
    void Shrink(int firstRow, int lastRow);

    int FWidth = 0;
    int FHeight = 0;
    TPixelFormat FPixelFormat = pf24bit;
    int FStride = 0;
    uint8_t* FPixels = nullptr;  // calloc'd: untouched rows cost no memory
    HPALETTE FPalette = nullptr;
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

// ---- Pictures and their extension registry ----

using TGraphicFactory = std::function<std::shared_ptr<TGraphic>()>;
struct TGraphicClass {
    std::type_index Type;
    TGraphicFactory Create;
};
template <class T> TGraphicClass GraphicClassOf()
{
    return {std::type_index(typeid(T)), [] { return std::shared_ptr<TGraphic>(std::make_shared<T>()); }};
}

struct TFileFormat {
    std::string Extension;  // lower case, no dot
    std::string Description;
    TGraphicClass Class;
};

class TPicture : public TObject {
public:
    TPicture() = default;
    ~TPicture() override;
    TPicture(const TPicture&) = delete;
    TPicture& operator=(const TPicture&) = delete;

    // The latest registration of an extension wins; matching ignores case.
    static void RegisterFileFormat(const std::string& extension, const std::string& description,
                                   const TGraphicClass& graphicClass);
    // Drops every extension registered for the class.
    static void UnregisterGraphicClass(std::type_index graphicClass);
    // The class an extension (with or without its dot) loads with, or nullptr.
    static const TFileFormat* FindFileFormat(const std::string& extension);
    // The registrations in force, latest first, one per extension.
    static std::vector<TFileFormat> FileFormats();

    // Reads the file into a new graphic of its extension's class and puts it
    // in place only when reading succeeded; otherwise the old graphic stays.
    void LoadFromFile(const std::string& fileName);

    TGraphic* Graphic() const { return FGraphic.get(); }
    // Shared ownership keeps a graphic alive while work on it serves the
    // message queue and something there replaces the picture.
    std::shared_ptr<TGraphic> GraphicPtr() const { return FGraphic; }
    void SetGraphic(std::shared_ptr<TGraphic> graphic);
    int Width() const { return FGraphic ? FGraphic->Width() : 0; }
    int Height() const { return FGraphic ? FGraphic->Height() : 0; }
    // The graphic when it is a TBitmap (or derived), else nullptr.
    TBitmap* Bitmap() const { return dynamic_cast<TBitmap*>(FGraphic.get()); }

    TNotifyEvent OnChange;
    TProgressEvent OnProgress;

private:
    void ForwardProgress(TGraphic& graphic);
    void Attach(TGraphic& graphic);
    void Detach(TGraphic& graphic);

    std::shared_ptr<TGraphic> FGraphic;
};
