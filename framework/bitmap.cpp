/*
 * Owns a picture's pixel rows in one zero-filled block and draws them at a requested size, reusing
 * a scaled copy between draws. TPixelStore does the checking and allocating, and Adopt then moves
 * its block into a TBitmap, so a failed allocation leaves the old picture whole. Writable rows
 * come from ScanLine, which notes them as written and dirty. After writing, RowsChanged redoes
 * just the matching rows of a shrunk copy, while Changed raises FGeneration and so makes the next
 * scaled Draw rebuild the copy. Freeing the pixels drops the copy and both row ranges.
 */
#include "bitmap.h"

#include "platform.h"
#include "shrink.h"

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <utility>

// The picture scaled for the last target size. It is current while Generation equals the bitmap's
// FGeneration.
struct TBitmap::ScaledCache {
    QImage Image;  // device pixels
    uint64_t Generation = 0;
    bool Smooth = false;  // made by the area filter, which can redo single rows
    // Kept beside the image because Shrink passes a raw pointer to them, also when it redoes a few
    // rows long after the first pass.
    std::vector<uint32_t> Colours;
};

TBitmap::TBitmap() = default;

TBitmap::~TBitmap()
{
    FreePixels();
    DeleteObject(FPalette);
}

// Rows are padded to whole 32-bit words: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4
// words, so 16 bytes. The sum is done in 64 bits so that a huge width reaches the limit check
// instead of overflowing.
int TBitmap::BytesPerRow(TPixelFormat format, int width)
{
    int bits;
    switch (format) {
    case pf1bit: bits = 1; break;
    case pf4bit: bits = 4; break;
    case pf8bit: bits = 8; break;
    case pf15bit:
    case pf16bit: bits = 16; break;
    case pf32bit: bits = 32; break;
    default: bits = 24; break;
    }
    const int64_t rowBits = static_cast<int64_t>(width) * bits;
    const int64_t bytes = ((rowBits + 31) / 32) * 4;
    if (bytes > INT32_MAX)
        throw EOutOfMemory("Not enough memory for a picture " + IntToStr(width) + " pixels wide");
    return static_cast<int>(bytes);
}

// Leaves FWidth, FHeight and FStride as they were, so a caller that goes on using the bitmap must
// set them, as Adopt does. Raising FGeneration marks what was derived from the old pixels as
// stale.
void TBitmap::FreePixels()
{
    std::free(FPixels);
    FPixels = nullptr;
    FCache.reset();
    ++FGeneration;
    FWrittenTop = FWrittenBottom = 0;
    FDirtyTop = FDirtyBottom = 0;
}

// Widens the row range [top, bottom) to take in [from, to); empty ranges are
// those with top == bottom.
static void coverRows(int& top, int& bottom, int from, int to)
{
    if (from == to)
        return;
    if (top == bottom) {
        top = from;
        bottom = to;
    } else {
        // One range stands for all the rows, gaps included: [2, 3) and [8, 9) become [2, 9).
        top = std::min(top, from);
        bottom = std::max(bottom, to);
    }
}

// Takes the half-open range [top, bottom) and cuts it to the picture. The written range grows
// until the pixels are freed; the dirty range is emptied whenever the scaled copy is refreshed or
// rebuilt.
void TBitmap::RowsWritten(int top, int bottom) noexcept
{
    top = std::max(top, 0);
    bottom = std::min(bottom, FHeight);
    if (top >= bottom || !FPixels)
        return;
    coverRows(FWrittenTop, FWrittenBottom, top, bottom);
    coverRows(FDirtyTop, FDirtyBottom, top, bottom);
}

// ---- TPixelStore ----

namespace {

constexpr size_t kHugePage = size_t(2) << 20;

// Faulting in fresh memory a 4 KiB page at a time costs more than reading a
// big uncompressed picture; huge pages cut that several times. Only whole
// aligned huge pages inside the block can be advised.
void AdviseHugePages(uint8_t* pixels, size_t bytes)
{
    // From 4 MiB up, a block holds at least one whole aligned 2 MiB page wherever it starts.
    if (bytes < 2 * kHugePage)
        return;
    // The start is rounded up and the end down: a block from 3 MiB to 9 MiB is advised from 4 to
    // 8. The advice is a hint, so its result is not needed.
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(pixels) + kHugePage - 1) & ~uintptr_t(kHugePage - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(pixels) + bytes) & ~uintptr_t(kHugePage - 1);
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace

TPixelStore::TPixelStore(int width, int height, TPixelFormat format)
{
    if (width < 0 || height < 0)
        throw EInvalidGraphic("Invalid picture size " + IntToStr(width) + " x " + IntToStr(height));
    if (format == pfDevice || format == pfCustom)
        format = pf24bit;
    const int stride = TBitmap::BytesPerRow(format, width);
    CheckPictureMemory(width, height, stride);
    const size_t bytes = static_cast<size_t>(stride) * static_cast<size_t>(height);
    // A picture without area keeps its dimensions but has null pixels, which is why the readers of
    // FPixels test for null.
    if (bytes) {
        // Zeroed memory lets a decoder leave out rows it could not read. The block may pass to a
        // TBitmap, so both classes must release it with std::free.
        FPixels = static_cast<uint8_t*>(std::calloc(bytes, 1));
        if (!FPixels)
            throw EOutOfMemory("Not enough memory for a picture of " + IntToStr(width) + " x " + IntToStr(height) +
                               " pixels");
        AdviseHugePages(FPixels, bytes);
    }
    FWidth = width;
    FHeight = height;
    FStride = stride;
    FPixelFormat = format;
}

TPixelStore::~TPixelStore() { Release(); }

// The assignment begins with Release, so the new object's pointers must already hold their initial
// null values.
TPixelStore::TPixelStore(TPixelStore&& other) noexcept { *this = std::move(other); }

TPixelStore& TPixelStore::operator=(TPixelStore&& other) noexcept
{
    // Without this test a self-move would free the very block it is about to take.
    if (this != &other) {
        Release();
        FPixels = std::exchange(other.FPixels, nullptr);
        FWidth = std::exchange(other.FWidth, 0);
        FHeight = std::exchange(other.FHeight, 0);
        FStride = std::exchange(other.FStride, 0);
        FPixelFormat = other.FPixelFormat;
        FPalette = std::exchange(other.FPalette, nullptr);
    }
    return *this;
}

// Takes ownership of the handle. Setting the handle already held must do nothing, or it would be
// deleted while still in use.
void TPixelStore::SetPalette(HPALETTE palette)
{
    if (palette == FPalette)
        return;
    DeleteObject(FPalette);
    FPalette = palette;
}

void TPixelStore::Release()
{
    std::free(FPixels);
    FPixels = nullptr;
    DeleteObject(FPalette);
    FPalette = nullptr;
    FWidth = FHeight = FStride = 0;
}

// Nothing is allocated here, so the exchange cannot stop half-way for lack of memory. The emptied
// store then has nothing left to free.
void TBitmap::Adopt(TPixelStore&& store)
{
    FreePixels();
    DeleteObject(FPalette);
    FPixels = std::exchange(store.FPixels, nullptr);
    FWidth = std::exchange(store.FWidth, 0);
    FHeight = std::exchange(store.FHeight, 0);
    FStride = std::exchange(store.FStride, 0);
    FPixelFormat = store.FPixelFormat;
    FPalette = std::exchange(store.FPalette, nullptr);
}

// The new block is made before the old one goes, so an exception leaves the bitmap unchanged, at
// the price of holding both for a moment. Old pixels are not carried over.
void TBitmap::Allocate(int width, int height, TPixelFormat format)
{
    TPixelStore store(width, height, format);
    // Resizing keeps the palette.
    store.FPalette = std::exchange(FPalette, nullptr);
    Adopt(std::move(store));
}

// Pixels are not converted: a change of format gives a zeroed picture of the same size.
void TBitmap::SetPixelFormat(TPixelFormat value)
{
    if (value == FPixelFormat && (FPixels || FWidth == 0 || FHeight == 0))
        return;
    Allocate(FWidth, FHeight, value);
}

void TBitmap::SetSize(int width, int height) { Allocate(width, height, FPixelFormat); }

void TBitmap::SetHandleType(int value)
{
    if (value != 0)
        throw EInvalidGraphicOperation("Only device-independent bitmaps are supported");
}

// Zero empties the bitmap to 0 x 0 but keeps its format and palette.
void TBitmap::SetHandle(int value)
{
    if (value != 0)
        throw EInvalidGraphicOperation("Bitmap handles are not supported");
    Allocate(0, 0, FPixelFormat);
}

uint8_t* TBitmap::ScanLine(int row)
{
    if (row < 0 || row >= FHeight || !FPixels)
        throw EInvalidGraphicOperation("Scan line index out of range");
    // Asking for a writable row counts as writing it. A pointer kept beyond the next RowsChanged
    // is no longer tracked, so ask again before writing more.
    RowsWritten(row, row + 1);
    return FPixels + static_cast<size_t>(row) * static_cast<size_t>(FStride);
}

const uint8_t* TBitmap::ScanLine(int row) const
{
    if (row < 0 || row >= FHeight || !FPixels)
        throw EInvalidGraphicOperation("Scan line index out of range");
    return FPixels + static_cast<size_t>(row) * static_cast<size_t>(FStride);
}

void TBitmap::SetPalette(HPALETTE palette)
{
    if (palette == FPalette)
        return;
    DeleteObject(FPalette);
    FPalette = palette;
    // The stored indices stay the same but their colours do not, so the scaled copy must be
    // remade.
    ++FGeneration;
}

void TBitmap::Changed(TObject* sender)
{
    ++FGeneration;
    TGraphic::Changed(sender);
}

void TBitmap::RowsChanged()
{
    // Refreshed before the notification, so that a listener that redraws at once finds the shrunk
    // copy up to date. FGeneration stays, or the whole copy would be rebuilt.
    RefreshScaledRows();
    TGraphic::Changed(this);
}

const QImage* TBitmap::ScaledCopy() const { return FCache && !FCache->Image.isNull() ? &FCache->Image : nullptr; }

static QList<QRgb> colorTable(HPALETTE palette, int count)
{
    QList<QRgb> table;
    const auto& entries = PaletteEntries(palette);
    table.reserve(count);
    // Without a palette the indices become a grey ramp: of 16 entries, index 5 gives 5 * 255 / 15
    // = 85. A palette that is too short is filled up with black.
    for (int i = 0; i < count; ++i) {
        if (i < static_cast<int>(entries.size()))
            table.append(qRgb(entries[i].peRed, entries[i].peGreen, entries[i].peBlue));
        else if (entries.empty())
            table.append(qRgb(i * 255 / (count - 1), i * 255 / (count - 1), i * 255 / (count - 1)));
        else
            table.append(qRgb(0, 0, 0));
    }
    return table;
}

QImage TBitmap::ToQImage() const { return RowsToQImage(0, FHeight); }

std::vector<uint32_t> TBitmap::IndexColours() const
{
    const int count = FPixelFormat == pf1bit ? 2 : FPixelFormat == pf4bit ? 16 : FPixelFormat == pf8bit ? 256 : 0;
    if (count == 0)
        return {};
    const QList<QRgb> table = colorTable(FPalette, count);
    return {table.begin(), table.end()};
}

// Except for pf4bit, the image borrows the bitmap's own memory, so it must not outlive the pixels.
// The range is clamped: top 8 and count 5 in a picture of 10 rows give 2 rows.
QImage TBitmap::RowsToQImage(int top, int count) const
{
    top = std::clamp(top, 0, FHeight);
    count = std::clamp(count, 0, FHeight - top);
    if (FWidth == 0 || count == 0 || !FPixels)
        return {};
    uint8_t* const pixels = FPixels + static_cast<size_t>(top) * static_cast<size_t>(FStride);
    switch (FPixelFormat) {
    case pf1bit: {
        QImage image(pixels, FWidth, count, FStride, QImage::Format_Mono);
        image.setColorTable(colorTable(FPalette, 2));
        return image;
    }
    case pf4bit: {
        // Qt has no 4-bit format: widen to one index a byte.
        QImage image(FWidth, count, QImage::Format_Indexed8);
        if (image.isNull())
            return {};
        for (int y = 0; y < count; ++y) {
            const uint8_t* src = pixels + static_cast<size_t>(y) * FStride;
            uint8_t* dst = image.scanLine(y);
            // The left pixel of a pair is in the high half: byte 0x3A gives 3, then 10.
            for (int x = 0; x < FWidth; ++x)
                dst[x] = (x & 1) ? (src[x >> 1] & 0x0F) : (src[x >> 1] >> 4);
        }
        image.setColorTable(colorTable(FPalette, 16));
        return image;
    }
    case pf8bit: {
        QImage image(pixels, FWidth, count, FStride, QImage::Format_Indexed8);
        image.setColorTable(colorTable(FPalette, 256));
        return image;
    }
    case pf15bit: return QImage(pixels, FWidth, count, FStride, QImage::Format_RGB555);
    case pf16bit: return QImage(pixels, FWidth, count, FStride, QImage::Format_RGB16);
    case pf32bit: return QImage(pixels, FWidth, count, FStride, QImage::Format_RGB32);
    default: return QImage(pixels, FWidth, count, FStride, QImage::Format_BGR888);
    }
}

// Needs a cache whose image is allocated and whose Colours are filled.
void TBitmap::Shrink(int firstRow, int lastRow)
{
    QImage& image = FCache->Image;
    TShrinkSource source;
    source.Pixels = FPixels;
    source.Width = FWidth;
    source.Height = FHeight;
    source.Stride = FStride;
    source.Format = FPixelFormat;
    source.Colours = FCache->Colours.data();
    source.WrittenTop = FWrittenTop;
    source.WrittenBottom = FWrittenBottom;
    TShrinkTarget target {reinterpret_cast<uint32_t*>(image.bits()), image.width(), image.height(),
                          static_cast<size_t>(image.bytesPerLine())};
    ShrinkRows(source, target, firstRow, lastRow);
}

void TBitmap::RefreshScaledRows()
{
    // The range is taken and cleared before the early returns; a missing or outdated copy is later
    // rebuilt from all rows, so nothing is lost.
    const int top = FDirtyTop, bottom = FDirtyBottom;
    FDirtyTop = FDirtyBottom = 0;
    if (top == bottom)
        return;
    if (!FCache || FCache->Generation != FGeneration || FCache->Image.isNull())
        return;
    if (!FCache->Smooth) {
        // Qt's own scaling redoes the whole picture; the next draw does that.
        FCache->Generation = FGeneration - 1;
        return;
    }
    int first, last;
    TargetRowsOf(FHeight, FCache->Image.height(), top, bottom, first, last);
    Shrink(first, last);
}

// A view without copying, so the whole image's memory must outlive it. The start is a byte
// address: x = 10 at 24 bits is 30 bytes in. Pixels smaller than a byte would lose their offset,
// so the depth must be at least 8.
QImage ImagePart(const QImage& whole, const QRect& part)
{
    QImage view(whole.constBits() + static_cast<size_t>(part.y()) * static_cast<size_t>(whole.bytesPerLine()) +
                    static_cast<size_t>(part.x()) * static_cast<size_t>(whole.depth()) / 8,
                part.width(), part.height(), whole.bytesPerLine(), whole.format());
    view.setColorTable(whole.colorTable());
    return view;
}

// Draws the part of the unscaled bitmap that meets the clip rectangle, so that
// a picture larger than the window converts only what is seen.
static void drawUnscaled(QPainter& painter, const QImage& whole, const QPoint& at, const TRect& clip)
{
    QRect part = whole.rect();
    // An empty clip means no limit. The clip is moved into picture coordinates: left 100 with the
    // picture at -50 starts at column 150.
    if (!clip.IsEmpty())
        part &= QRect(clip.Left - at.x(), clip.Top - at.y(), clip.Width(), clip.Height());
    if (part.isEmpty())
        return;
    if (whole.depth() < 8 || part == whole.rect()) {
        painter.drawImage(at + part.topLeft(), whole, part);
        return;
    }
    painter.drawImage(at + part.topLeft(), ImagePart(whole, part));
}

void TBitmap::Draw(TCanvas& canvas, const TRect& rect)
{
    if (FWidth == 0 || FHeight == 0 || rect.IsEmpty() || !FPixels)
        return;
    QPainter& painter = canvas.Painter();
    const QRect target(rect.Left, rect.Top, rect.Width(), rect.Height());
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatio() : 1.0;
    // The copy is made at device pixels, so that a high-density screen keeps
    // the detail its extra pixels can show.
    const QSize device(std::max(1, qRound(rect.Width() * ratio)), std::max(1, qRound(rect.Height() * ratio)));
    if (rect.Width() == FWidth && rect.Height() == FHeight) {
        drawUnscaled(painter, ToQImage(), target.topLeft(), canvas.ClipRect);
        return;
    }
    // On a screen of ratio 2, an 800 x 600 picture in a 400 x 300 rectangle fits the device pixels
    // one to one and needs no copy.
    if (device == QSize(FWidth, FHeight)) {
        painter.drawImage(QRectF(target), ToQImage());
        return;
    }
    // One shrinking side is enough: 100 x 1000 drawn at 200 x 500 takes the area filter.
    const bool shrinking = device.width() < FWidth || device.height() < FHeight;
    if (!FCache)
        FCache = std::make_unique<ScaledCache>();
    if (FCache->Generation != FGeneration || FCache->Image.size() != device || FCache->Smooth != shrinking) {
        // Frees the old copy before the new one is made. If that fails, the null image's size
        // cannot match, so the next draw tries again.
        FCache->Image = QImage();
        FDirtyTop = FDirtyBottom = 0;
        if (shrinking) {
            // Shrinking reads the bitmap's own rows straight into the copy.
            FCache->Colours = IndexColours();
            FCache->Image = QImage(device, QImage::Format_RGB32);
            if (FCache->Image.isNull())
                throw EOutOfMemory("Not enough memory to draw a picture of " + IntToStr(device.width()) + " x " +
                                   IntToStr(device.height()) + " pixels");
            FCache->Smooth = true;
            FCache->Generation = FGeneration;
            Shrink(0, device.height());
        } else {
            FCache->Image = ToQImage().scaled(device, Qt::IgnoreAspectRatio, Qt::FastTransformation);
            FCache->Smooth = false;
            FCache->Generation = FGeneration;
        }
        FCache->Image.setDevicePixelRatio(ratio);
    } else {
        RefreshScaledRows();
    }
    painter.drawImage(QRectF(target), FCache->Image);
}
