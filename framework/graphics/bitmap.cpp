#include "bitmap.h"

#include "platform.h"
#include "shrink.h"

#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QtEndian>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

struct TBitmap::ScaledCache {
    QImage Image;  // device pixels
    uint64_t Generation = 0;
    bool Smooth = false;  // made by the area filter, which can redo single rows
    std::vector<uint32_t> Colours;
};

static QImage opaqueForDrawing(const QImage& image);

TBitmap::TBitmap() = default;

TBitmap::~TBitmap() = default;

void TFreePixels::operator()(uint8_t* pixels) const noexcept { std::free(pixels); }

void TDeletePalette::operator()(HPALETTE palette) const noexcept { DeleteObject(palette); }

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

void TBitmap::FreePixels()
{
    FStore.FPixels.reset();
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
        top = std::min(top, from);
        bottom = std::max(bottom, to);
    }
}

void TBitmap::RowsWritten(int top, int bottom) noexcept
{
    top = std::max(top, 0);
    bottom = std::min(bottom, FStore.Height());
    if (top >= bottom || !FStore.Pixels())
        return;
    coverRows(FWrittenTop, FWrittenBottom, top, bottom);
    coverRows(FDirtyTop, FDirtyBottom, top, bottom);
}

// ---- TPixelStore ----

TPixelStore::TPixelStore(int width, int height, TPixelFormat format)
{
    if (width < 0 || height < 0)
        throw EInvalidGraphic("Invalid picture size " + IntToStr(width) + " x " + IntToStr(height));
    if (format == pfDevice || format == pfCustom)
        format = pf24bit;
    const int stride = TBitmap::BytesPerRow(format, width);
    CheckPictureMemory(width, height, stride);
    const size_t bytes = static_cast<size_t>(stride) * static_cast<size_t>(height);
    // Plain pages, no huge-page advice: on a virtual machine a fresh huge
    // page may cost the host milliseconds, so a 72 MB picture read in 25 ms
    // one time took 260 ms the next (worst of 10 rounds 10x the median);
    // small pages took 62 ms, worst 1.4x. The read-ahead faults them in
    // while the window comes up.
    if (bytes) {
        FPixels.reset(static_cast<uint8_t*>(std::calloc(bytes, 1)));
        if (!FPixels)
            throw EOutOfMemory("Not enough memory for a picture of " + IntToStr(width) + " x " + IntToStr(height) +
                               " pixels");
    }
    FWidth = width;
    FHeight = height;
    FStride = stride;
    FPixelFormat = format;
}

TPixelStore::TPixelStore(TPixelStore&& other) noexcept { *this = std::move(other); }

// The moved-from store is left empty, as a bitmap that adopted it expects.
TPixelStore& TPixelStore::operator=(TPixelStore&& other) noexcept
{
    if (this != &other) {
        FPixels = std::move(other.FPixels);
        FWidth = std::exchange(other.FWidth, 0);
        FHeight = std::exchange(other.FHeight, 0);
        FStride = std::exchange(other.FStride, 0);
        FPixelFormat = other.FPixelFormat;
        FPalette = std::move(other.FPalette);
    }
    return *this;
}

void TPixelStore::SetPalette(HPALETTE palette)
{
    if (palette != FPalette.get())
        FPalette.reset(palette);
}

void TBitmap::Adopt(TPixelStore&& store)
{
    FreePixels();
    FStore = std::move(store);
}

void TBitmap::Allocate(int width, int height, TPixelFormat format)
{
    TPixelStore store(width, height, format);
    // Resizing keeps the palette.
    store.FPalette = std::move(FStore.FPalette);
    Adopt(std::move(store));
}

void TBitmap::SetPixelFormat(TPixelFormat value)
{
    if (value == FStore.PixelFormat() && (FStore.Pixels() || GetEmpty()))
        return;
    Allocate(FStore.Width(), FStore.Height(), value);
}

void TBitmap::SetSize(int width, int height) { Allocate(width, height, FStore.PixelFormat()); }

void TBitmap::SetHandleType(int value)
{
    if (value != 0)
        throw EInvalidGraphicOperation("Only device-independent bitmaps are supported");
}

void TBitmap::SetHandle(int value)
{
    if (value != 0)
        throw EInvalidGraphicOperation("Bitmap handles are not supported");
    Allocate(0, 0, FStore.PixelFormat());
}

uint8_t* TBitmap::ScanLine(int row)
{
    const uint8_t* line = std::as_const(*this).ScanLine(row);
    RowsWritten(row, row + 1);
    return const_cast<uint8_t*>(line);
}

const uint8_t* TBitmap::ScanLine(int row) const
{
    if (row < 0 || row >= FStore.Height() || !FStore.Pixels())
        throw EInvalidGraphicOperation("Scan line index out of range");
    return FStore.Pixels() + static_cast<size_t>(row) * static_cast<size_t>(FStore.RowStride());
}

void TBitmap::SetPalette(HPALETTE palette)
{
    if (palette == FStore.Palette())
        return;
    FStore.SetPalette(palette);
    ++FGeneration;
}

void TBitmap::Changed(TObject* sender)
{
    ++FGeneration;
    TGraphic::Changed(sender);
}

void TBitmap::RowsChanged()
{
    RefreshScaledRows();
    TGraphic::Changed(this);
}

const QImage* TBitmap::ScaledCopy() const { return FCache && !FCache->Image.isNull() ? &FCache->Image : nullptr; }

static QList<QRgb> colorTable(HPALETTE palette, int count)
{
    QList<QRgb> table;
    const auto& entries = PaletteEntries(palette);
    table.reserve(count);
    for (int i = 0; i < count; ++i) {
        if (i < static_cast<int>(entries.size())) {
            const TPaletteEntry& e = entries[static_cast<size_t>(i)];
            table.append(qRgb(e.peRed, e.peGreen, e.peBlue));
        } else if (entries.empty())
            table.append(qRgb(i * 255 / (count - 1), i * 255 / (count - 1), i * 255 / (count - 1)));
        else
            table.append(qRgb(0, 0, 0));
    }
    return table;
}

#if Q_BYTE_ORDER == Q_BIG_ENDIAN
// A copy of 16-bit little-endian rows in the machine's own byte order.
static QImage swappedWords(const uint8_t* pixels, int width, int height, int stride, QImage::Format format)
{
    QImage image(width, height, format);
    if (image.isNull())
        return {};
    for (int y = 0; y < height; ++y) {
        const uint8_t* src = pixels + static_cast<size_t>(y) * static_cast<size_t>(stride);
        auto* dst = reinterpret_cast<uint16_t*>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            dst[x] = static_cast<uint16_t>(src[2 * x] | (src[2 * x + 1] << 8));
    }
    return image;
}
#endif

QImage TBitmap::ToQImage() const { return RowsToQImage(0, FStore.Height()); }

static std::vector<uint32_t> indexColours(const TPixelStore& store)
{
    const TPixelFormat format = store.PixelFormat();
    const int count = format == pf1bit ? 2 : format == pf4bit ? 16 : format == pf8bit ? 256 : 0;
    if (count == 0)
        return {};
    const QList<QRgb> table = colorTable(store.Palette(), count);
    return {table.begin(), table.end()};
}

std::vector<uint32_t> TBitmap::IndexColours() const { return indexColours(FStore); }

QImage TBitmap::RowsToQImage(int top, int count) const
{
    const int width = FStore.Width(), height = FStore.Height(), stride = FStore.RowStride();
    top = std::clamp(top, 0, height);
    count = std::clamp(count, 0, height - top);
    if (width == 0 || count == 0 || !FStore.FPixels)
        return {};
    // Writable, as the bitmap's own rows are: the view shares them.
    uint8_t* const pixels = FStore.FPixels.get() + static_cast<size_t>(top) * static_cast<size_t>(stride);
    const HPALETTE palette = FStore.Palette();
    switch (FStore.PixelFormat()) {
    case pf1bit: {
        QImage image(pixels, width, count, stride, QImage::Format_Mono);
        image.setColorTable(colorTable(palette, 2));
        return image;
    }
    case pf4bit: {
        // Qt has no 4-bit format: widen to one index a byte.
        QImage image(width, count, QImage::Format_Indexed8);
        if (image.isNull())
            return {};
        for (int y = 0; y < count; ++y) {
            const uint8_t* src = pixels + static_cast<size_t>(y) * static_cast<size_t>(stride);
            uint8_t* dst = image.scanLine(y);
            for (int x = 0; x < width; ++x)
                dst[x] = (x & 1) ? (src[x >> 1] & 0x0F) : (src[x >> 1] >> 4);
        }
        image.setColorTable(colorTable(palette, 16));
        return image;
    }
    case pf8bit: {
        QImage image(pixels, width, count, stride, QImage::Format_Indexed8);
        image.setColorTable(colorTable(palette, 256));
        return image;
    }
#if Q_BYTE_ORDER == Q_BIG_ENDIAN
    // Qt's 16- and 32-bit formats are native words, the bitmap's rows little-endian
    // ones: here the view is a converted copy.
    case pf15bit: return swappedWords(pixels, width, count, stride, QImage::Format_RGB555);
    case pf16bit: return swappedWords(pixels, width, count, stride, QImage::Format_RGB16);
    case pf32bit: return QImage(pixels, width, count, stride, QImage::Format_RGBX8888).rgbSwapped();
#else
    case pf15bit: return QImage(pixels, width, count, stride, QImage::Format_RGB555);
    case pf16bit: return QImage(pixels, width, count, stride, QImage::Format_RGB16);
    case pf32bit: return QImage(pixels, width, count, stride, QImage::Format_RGB32);
#endif
    default: return QImage(pixels, width, count, stride, QImage::Format_BGR888);
    }
}

// Rows [firstRow, lastRow) of `image` from the store's rows, those outside
// [writtenTop, writtenBottom) taken as zero bytes.
static void shrinkStore(const TPixelStore& store, const std::vector<uint32_t>& colours, int writtenTop,
                        int writtenBottom, QImage& image, int firstRow, int lastRow)
{
    TShrinkSource source;
    source.Pixels = store.Pixels();
    source.Width = store.Width();
    source.Height = store.Height();
    source.Stride = store.RowStride();
    source.Format = store.PixelFormat();
    source.Colours = colours.data();
    source.WrittenTop = writtenTop;
    source.WrittenBottom = writtenBottom;
    TShrinkTarget target {reinterpret_cast<uint32_t*>(image.bits()), image.width(), image.height(),
                          static_cast<size_t>(image.bytesPerLine())};
    ShrinkRows(source, target, firstRow, lastRow);
}

void TBitmap::Shrink(int firstRow, int lastRow)
{
    shrinkStore(FStore, FCache->Colours, FWrittenTop, FWrittenBottom, FCache->Image, firstRow, lastRow);
}

static bool shrinks(const TPixelStore& store, int width, int height)
{
    return width > 0 && height > 0 && (width < store.Width() || height < store.Height());
}

static QImage newScaledImage(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    if (image.isNull())
        throw EOutOfMemory("Not enough memory to draw a picture of " + IntToStr(width) + " x " + IntToStr(height) +
                           " pixels");
    return image;
}

QImage TBitmap::ShrunkCopy(const TPixelStore& store, int width, int height)
{
    if (!store.Pixels() || !shrinks(store, width, height))
        return {};
    QImage image = newScaledImage(width, height);
    shrinkStore(store, indexColours(store), 0, store.Height(), image, 0, height);
    return image;
}

void TBitmap::MakeShrunkCopy(int width, int height)
{
    if (!FStore.Pixels() || !shrinks(FStore, width, height))
        return;
    MakeScaledCopy(width, height, true);
}

void TBitmap::KeepShrunkCopy(QImage copy)
{
    if (copy.isNull() || !FStore.Pixels() || !shrinks(FStore, copy.width(), copy.height()) ||
        copy.format() != QImage::Format_RGB32)
        return;
    if (!FCache)
        FCache = std::make_unique<ScaledCache>();
    FCache->Image = std::move(copy);
    FCache->Colours = IndexColours();
    FCache->Smooth = true;
    FCache->Generation = FGeneration;
    FDirtyTop = FDirtyBottom = 0;
}

void TBitmap::MakeScaledCopy(int width, int height, bool shrinking)
{
    if (!FCache)
        FCache = std::make_unique<ScaledCache>();
    FCache->Image = QImage();
    FDirtyTop = FDirtyBottom = 0;
    if (shrinking) {
        // Shrinking reads the bitmap's own rows straight into the copy.
        FCache->Colours = IndexColours();
        FCache->Image = newScaledImage(width, height);
        FCache->Smooth = true;
        FCache->Generation = FGeneration;
        Shrink(0, height);
    } else {
        FCache->Image =
            opaqueForDrawing(ToQImage().scaled(QSize(width, height), Qt::IgnoreAspectRatio, Qt::FastTransformation));
        FCache->Smooth = false;
        FCache->Generation = FGeneration;
    }
}

void TBitmap::RefreshScaledRows()
{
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
    TargetRowsOf(FStore.Height(), FCache->Image.height(), top, bottom, first, last);
    Shrink(first, last);
}

QImage ImagePart(const QImage& whole, const QRect& part)
{
    QImage view(whole.constBits() + static_cast<size_t>(part.y()) * static_cast<size_t>(whole.bytesPerLine()) +
                    static_cast<size_t>(part.x()) * static_cast<size_t>(whole.depth()) / 8,
                part.width(), part.height(), whole.bytesPerLine(), whole.format());
    view.setColorTable(whole.colorTable());
    return view;
}

// A 32-bit bitmap's fourth byte is no alpha: the picture is opaque whatever
// it holds. Qt copies that byte unchanged where it draws such rows onto a
// surface with an alpha channel (a Wayland window's), so what is drawn of
// them is a copy with the byte set; other formats come through as they are.
static QImage opaqueForDrawing(const QImage& image)
{
    if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_RGBX8888)
        return image;
    QImage opaque(image.size(), image.format());
    if (opaque.isNull())
        throw EOutOfMemory("Not enough memory to draw a picture of " + IntToStr(image.width()) + " x " +
                           IntToStr(image.height()) + " pixels");
    // The fourth byte in memory in both formats.
    const uint32_t alpha = qToLittleEndian(0xFF000000u);
    for (int y = 0; y < image.height(); ++y) {
        const auto* src = reinterpret_cast<const uint32_t*>(image.constScanLine(y));
        auto* dst = reinterpret_cast<uint32_t*>(opaque.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            dst[x] = src[x] | alpha;
    }
    opaque.setDevicePixelRatio(image.devicePixelRatio());
    return opaque;
}

// Whether what is drawn keeps its fourth byte as alpha. Where it does not,
// the opaque copy would cost the size of what is seen at every paint.
static bool keepsAlpha(TCanvas& canvas)
{
    if (!canvas.SurfaceKeepsAlpha)
        return false;
    const QPaintEngine* engine = canvas.Painter().paintEngine();
    const QPaintDevice* device = engine ? engine->paintDevice() : nullptr;
    return !device || device->devType() != QInternal::Image || static_cast<const QImage*>(device)->hasAlphaChannel();
}

// Draws the part of the unscaled bitmap that meets the clip rectangle, so that
// a picture larger than the window converts only what is seen.
static void drawUnscaled(TCanvas& canvas, const QImage& whole, const QPoint& at)
{
    QPainter& painter = canvas.Painter();
    const TRect& clip = canvas.ClipRect;
    QRect part = whole.rect();
    if (!clip.IsEmpty())
        part &= QRect(clip.Left - at.x(), clip.Top - at.y(), clip.Width(), clip.Height());
    if (part.isEmpty())
        return;
    if (whole.depth() < 8) {
        painter.drawImage(at + part.topLeft(), whole, part);
        return;
    }
    const QImage seen = part == whole.rect() ? whole : ImagePart(whole, part);
    painter.drawImage(at + part.topLeft(), keepsAlpha(canvas) ? opaqueForDrawing(seen) : seen);
}

void TBitmap::Draw(TCanvas& canvas, const TRect& rect)
{
    const int width = FStore.Width(), height = FStore.Height();
    if (width == 0 || height == 0 || rect.IsEmpty() || !FStore.Pixels())
        return;
    QPainter& painter = canvas.Painter();
    const QRect target(rect.Left, rect.Top, rect.Width(), rect.Height());
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatio() : 1.0;
    // The copy is made at device pixels, so that a high-density screen keeps
    // the detail its extra pixels can show.
    const QSize device(std::max(1, qRound(rect.Width() * ratio)), std::max(1, qRound(rect.Height() * ratio)));
    if (rect.Width() == width && rect.Height() == height) {
        drawUnscaled(canvas, ToQImage(), target.topLeft());
        return;
    }
    if (device == QSize(width, height)) {
        painter.drawImage(QRectF(target), keepsAlpha(canvas) ? opaqueForDrawing(ToQImage()) : ToQImage());
        return;
    }
    const bool shrinking = device.width() < width || device.height() < height;
    if (!FCache || FCache->Generation != FGeneration || FCache->Image.size() != device || FCache->Smooth != shrinking)
        MakeScaledCopy(device.width(), device.height(), shrinking);
    else
        RefreshScaledRows();
    // A copy made before the draw knew the screen has the size it needs.
    if (FCache->Image.devicePixelRatio() != ratio)
        FCache->Image.setDevicePixelRatio(ratio);
    painter.drawImage(QRectF(target), FCache->Image);
}
