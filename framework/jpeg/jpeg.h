// The JPEG graphic over libjpeg (version-6 interface): stores the file's
// bytes, reads the header at load, and decodes on the first use of Bitmap at
// the chosen scale.
#pragma once

#include "graphics.h"
#include "platform.h"

#include <QImage>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

enum TJPEGScale : uint8_t { jsFullSize, jsHalf, jsQuarter, jsEighth };
enum TJPEGPixelFormat : uint8_t { jf24Bit, jf8Bit };
enum TJPEGPerformance : uint8_t { jpBestQuality, jpBestSpeed };

// Every fatal condition the library reports: "JPEG error #<code>".
class EJPEG : public EInvalidGraphic {
public:
    using EInvalidGraphic::EInvalidGraphic;
};

// What a decode's rows depend on besides the bytes.
struct TJPEGDecodeSettings {
    TJPEGScale Scale = jsFullSize;
    TJPEGPixelFormat PixelFormat = jf24Bit;
    TJPEGPerformance Performance = jpBestQuality;
    bool Grayscale = false;
    bool Smoothing = true;
    bool operator==(const TJPEGDecodeSettings&) const = default;
};

// Settings every new JPEG graphic starts with: the decode's, and how it is shown.
struct TJPEGDefaults : TJPEGDecodeSettings {
    bool ProgressiveDisplay = false;
};
extern TJPEGDefaults JPEGDefaults;

// A JPEG file's bytes, as many as its frame can use.
struct TJPEGData {
    std::unique_ptr<uint8_t[]> Bytes;
    size_t Size = 0;
};

// Where a JPEG file's bytes stop being of use, found while they are read:
// its markers are walked by their lengths, and each scan's entropy-coded
// data is allowed what its blocks could take at most; the file is cut where
// a scan goes past that. From the end marker on, and in a file whose markers
// cannot be walked, every byte is kept.
class TJPEGExtent {
public:
    // The bytes read so far, from the file's start: the same buffer each
    // time, grown.
    void Walk(const uint8_t* data, size_t size);
    // The length to keep, once known (SIZE_MAX until then).
    size_t End() const;
    // How many bytes are worth reading for now (SIZE_MAX when not known).
    size_t Wanted() const;
    // From the end marker on, or once the markers could not be walked.
    bool KeepsAll() const;

private:
    static constexpr int kMostComponents = 10;
    enum class Phase : uint8_t { Markers, Entropy, Done, Unwalkable };
    bool ReadFrame(const uint8_t* s, size_t n, bool arithmetic);
    bool StartScan(const uint8_t* s, size_t n, size_t dataStart);
    bool WalkEntropy(const uint8_t* d, size_t have);
    void GiveUp();

    Phase FPhase = Phase::Markers;
    size_t FPos = 0;
    size_t FEnd = 0;
    size_t FScanStart = 0, FScanLast = 0;
    int FComponents = 0;
    int FIds[kMostComponents] = {};
    int FUnits[kMostComponents] = {};
    uint64_t FMcus = 0;
    uint64_t FBlockBytes = 0;
    unsigned FRestartInterval = 0;
};

// A JPEG file's bytes from the stream's position, read in pieces up to the
// end the stream reports and no further than TJPEGExtent keeps (EOutOfMemory
// when the reported size is over the memory limit).
std::shared_ptr<TJPEGData> ReadJPEGData(TStream& stream);

// A decode of a graphic's bytes made ahead of need on another thread, into a
// pixel store of its own; the graphic adopts it when it needs that very
// decode. It never reports progress nor serves the queue.
class TJPEGDecodeAhead {
public:
    TJPEGDecodeAhead(std::shared_ptr<const TJPEGData> data, const TJPEGDecodeSettings& settings);
    // On the worker thread. Any failure is kept, not raised: the graphic
    // then decodes as it would have without this.
    void Run() noexcept;
    // Ends a running decode at its next rows; it then keeps nothing.
    void Cancel() { FCancelled.store(true, std::memory_order_relaxed); }
    // Before Run: the device pixels the decoded picture will be drawn at,
    // asked with its decoded size; Run then makes the scaled copy of that
    // draw too (TBitmap::ShrunkCopy).
    void SetDrawnSize(std::function<TSize(int width, int height)> drawnSize) { FDrawnSize = std::move(drawnSize); }
    // Waits at most this long for Run to end; true when it has.
    bool WaitFor(int64_t milliseconds);
    // After Run has ended: whether it made every row, and the rows.
    bool Succeeded();
    TPixelStore TakeStore();
    // After Run has ended: the scaled copy of the rows, or a null image.
    QImage TakeScaledCopy();

    const TJPEGData* Data() const { return FData.get(); }
    const TJPEGDecodeSettings& Settings() const { return FSettings; }

private:
    const std::shared_ptr<const TJPEGData> FData;
    const TJPEGDecodeSettings FSettings;
    std::atomic<bool> FCancelled {false};
    std::mutex FMutex;
    std::condition_variable FEnded;
    bool FFinished = false;
    bool FSucceeded = false;
    TPixelStore FStore;
    std::function<TSize(int, int)> FDrawnSize;
    QImage FScaledCopy;
};

// Held under shared ownership by the picture; a decode keeps itself alive
// while its progress handlers serve the message queue.
class TJPEGImage : public TGraphic, public std::enable_shared_from_this<TJPEGImage> {
public:
    TJPEGImage();
    ~TJPEGImage() override;

    // Reads the bytes as ReadJPEGData does; reads the header when there is at least one byte (EJPEG
    // when it cannot, or when a file of several scans has more than MaxScans,
    // or more than MaxScanPixels over all its scans).
    void LoadFromStream(TStream& stream) override;
    // The same with the bytes already read (the size limit is the reader's).
    void LoadFromData(std::shared_ptr<const TJPEGData> data);
    std::shared_ptr<const TJPEGData> Data() const { return FData; }
    TJPEGDecodeSettings DecodeSettings() const { return FSettings; }
    // The next decode takes its rows from this one when it is of the same
    // bytes with the same settings; otherwise it is cancelled and dropped.
    void SetDecodeAhead(std::shared_ptr<TJPEGDecodeAhead> ahead);
    // Stretch-draws Bitmap into the rectangle (decoding first if needed).
    void Draw(TCanvas& canvas, const TRect& rect) override;

    // The decoded bitmap; decodes on the first read after loading or after a
    // scale change, the same bitmap on every later read.
    TBitmap& Bitmap();
    // The same bitmap under shared ownership, for work that serves the queue.
    std::shared_ptr<TBitmap> BitmapPtr();
    bool HasDecodedBitmap() const { return FBitmap != nullptr; }

    TJPEGScale Scale() const { return FSettings.Scale; }
    void SetScale(TJPEGScale value);
    TJPEGPixelFormat PixelFormat() const { return FSettings.PixelFormat; }
    TJPEGPerformance Performance() const { return FSettings.Performance; }
    bool Grayscale() const { return FSettings.Grayscale; }
    bool Smoothing() const { return FSettings.Smoothing; }
    bool ProgressiveDisplay() const { return FSettings.ProgressiveDisplay; }

    // Facts of the header read at load.
    int HeaderWidth() const { return FHeaderWidth; }
    int HeaderHeight() const { return FHeaderHeight; }
    bool HeaderGrayscale() const { return FHeaderGrayscale; }
    bool HeaderMultiScan() const { return FHeaderMultiScan; }
    size_t DataSize() const { return FData ? FData->Size : 0; }

    bool NeedsPreparation() override { return !FBitmap; }
    // The decode made ahead has ended with every row, for these very bytes and settings.
    bool PreparationReady() override;
    void Prepare() override { Bitmap(); }
    // A decode in progress stops at its next serving of the queue; it still
    // reports psEnding, keeps the rows it made and raises nothing.
    void CancelPreparation() override;
    bool CancelRequested() const { return FCancelRequested; }

    // Each scan of a progressive file is a pass over the whole picture; no
    // encoder writes more than a few dozen (libjpeg-turbo's own bound).
    static constexpr int MaxScans = 500;
    // A pass costs time by the full-size pixel: 32 scans of the largest
    // picture, 500 of one up to about 4100 x 4100.
    static constexpr uint64_t MaxScanPixels = uint64_t(1) << 33;
    // A corrupt stream can raise a warning for every block; this many ends
    // the decode, as the library's strict mode ends it at the first.
    static constexpr int MaxWarnings = 1000;
    // While decoding, the message queue is served at least this often (ms).
    static constexpr int64_t ServeInterval = 50;

    // Milliseconds of a monotonic clock that paces psRunning; tests replace it.
    static int64_t (*ProgressClock)();
    // A baseline file with restart markers on rows of MCUs, of at least this
    // many full-size pixels, is decoded in strips at once on this many worker
    // threads (0: the cores the process may use; fewer than 2: never). The
    // pool never runs more threads than the cores, whatever is asked here.
    static uint64_t StripMinimumPixels;
    static unsigned StripThreads;

protected:
    int GetWidth() override;
    int GetHeight() override;
    bool GetEmpty() override;
    HPALETTE GetPalette() override;
    void DoSetWidth(int) override;
    void DoSetHeight(int) override;

private:
    std::shared_ptr<TBitmap> Decode();
    // The decode made ahead, waited for; nullptr when it did not succeed.
    std::shared_ptr<TBitmap> DecodeFromAhead(std::shared_ptr<TJPEGDecodeAhead> ahead);
    void WorkOutScaledSize();

    // Shared so that a decode keeps reading its bytes if a handler reloads.
    std::shared_ptr<const TJPEGData> FData;
    int FHeaderWidth = 0;
    int FHeaderHeight = 0;
    bool FHeaderGrayscale = false;
    bool FHeaderMultiScan = false;
    std::shared_ptr<TBitmap> FBitmap;
    // A bitmap dropped by a Scale change made during its own decode, kept
    // until the next decode for the caller that asked for it.
    std::shared_ptr<TBitmap> FDroppedBitmap;
    // The defaults as they were when the image was made; Scale changes.
    TJPEGDefaults FSettings = JPEGDefaults;
    bool FScaledSizeKnown = false;
    int FDecodesRunning = 0;
    bool FCancelRequested = false;
    int FScaledWidth = 0;
    int FScaledHeight = 0;
    std::shared_ptr<TJPEGDecodeAhead> FDecodeAhead;
};

// The start-of-scan markers of stored JPEG bytes, walking the markers as the
// library does; stops counting above `most`.
int CountScans(const uint8_t* data, size_t size, int most);

// The jpeg unit: sets the defaults (pixel format from the screen's depth) and
// registers TJPEGImage for "jpeg" and "jpg" as "JPEG Image File".
namespace jpeg {
void initialization();
void finalization();
}  // namespace jpeg
