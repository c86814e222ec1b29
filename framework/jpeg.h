// The JPEG graphic over libjpeg (version-6 interface): stores the file's
// bytes, reads the header at load, and decodes on the first use of Bitmap at
// the chosen scale.
#pragma once

#include "graphics.h"

#include <cstdint>
#include <memory>
#include <vector>

enum TJPEGScale : uint8_t { jsFullSize, jsHalf, jsQuarter, jsEighth };
enum TJPEGPixelFormat : uint8_t { jf24Bit, jf8Bit };
enum TJPEGPerformance : uint8_t { jpBestQuality, jpBestSpeed };

// Every fatal condition the library reports: "JPEG error #<code>".
class EJPEG : public EInvalidGraphic {
public:
    using EInvalidGraphic::EInvalidGraphic;
};

// Settings every new JPEG graphic starts with.
struct TJPEGDefaults {
    int CompressionQuality = 90;
    bool Grayscale = false;
    TJPEGPerformance Performance = jpBestQuality;
    TJPEGPixelFormat PixelFormat = jf24Bit;
    bool ProgressiveDisplay = false;
    bool ProgressiveEncoding = false;
    TJPEGScale Scale = jsFullSize;
    bool Smoothing = true;
};
extern TJPEGDefaults JPEGDefaults;

// Held under shared ownership by the picture; a decode keeps itself alive
// while its progress handlers serve the message queue.
class TJPEGImage : public TGraphic, public std::enable_shared_from_this<TJPEGImage> {
public:
    TJPEGImage();
    ~TJPEGImage() override;

    // Reads every byte from the stream's position to its end; reads the
    // header when there is at least one byte (EJPEG when it cannot).
    void LoadFromStream(TStream& stream) override;
    // Stretch-draws Bitmap into the rectangle (decoding first if needed).
    void Draw(TCanvas& canvas, const TRect& rect) override;

    // The decoded bitmap; decodes on the first read after loading or after a
    // scale change, the same bitmap on every later read.
    TBitmap& Bitmap();
    // The same bitmap under shared ownership, for work that serves the queue.
    std::shared_ptr<TBitmap> BitmapPtr();
    bool HasDecodedBitmap() const { return FBitmap != nullptr; }

    TJPEGScale Scale() const { return FScale; }
    void SetScale(TJPEGScale value);
    TJPEGPixelFormat PixelFormat() const { return FPixelFormat; }
    TJPEGPerformance Performance() const { return FPerformance; }
    bool Grayscale() const { return FGrayscale; }
    bool Smoothing() const { return FSmoothing; }
    bool ProgressiveDisplay() const { return FProgressiveDisplay; }

    // Facts of the header read at load.
    int HeaderWidth() const { return FHeaderWidth; }
    int HeaderHeight() const { return FHeaderHeight; }
    bool HeaderGrayscale() const { return FHeaderGrayscale; }
    bool HeaderMultiScan() const { return FHeaderMultiScan; }
    size_t DataSize() const { return FData ? FData->size() : 0; }

    bool NeedsPreparation() override { return !FBitmap; }
    void Prepare() override { Bitmap(); }

    // Milliseconds of a monotonic clock that paces psRunning; tests replace it.
    static int64_t (*ProgressClock)();

protected:
    int GetWidth() override;
    int GetHeight() override;
    bool GetEmpty() override;
    HPALETTE GetPalette() override;
    void DoSetWidth(int) override;
    void DoSetHeight(int) override;

private:
    std::shared_ptr<TBitmap> Decode();
    void WorkOutScaledSize();

    // Shared so that a decode keeps reading its bytes if a handler reloads.
    std::shared_ptr<const std::vector<uint8_t>> FData;
    int FHeaderWidth = 0;
    int FHeaderHeight = 0;
    bool FHeaderGrayscale = false;
    bool FHeaderMultiScan = false;
    std::shared_ptr<TBitmap> FBitmap;
    // A bitmap dropped by a Scale change made during its own decode, kept
    // until the next decode for the caller that asked for it.
    std::shared_ptr<TBitmap> FDroppedBitmap;
    TJPEGScale FScale = jsFullSize;
    TJPEGPixelFormat FPixelFormat = jf24Bit;
    TJPEGPerformance FPerformance = jpBestQuality;
    bool FGrayscale = false;
    bool FSmoothing = true;
    bool FProgressiveDisplay = false;
    bool FScaledSizeKnown = false;
    int FScaledWidth = 0;
    int FScaledHeight = 0;
};

// The jpeg unit: sets the defaults (pixel format from the screen's depth) and
// registers TJPEGImage for "jpeg" and "jpg" as "JPEG Image File".
namespace jpeg {
void initialization();
void finalization();
}
