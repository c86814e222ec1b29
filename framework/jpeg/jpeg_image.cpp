/*
 * Turns compressed JPEG bytes into a bitmap on demand, and can take over a bitmap that a worker
 * object decoded earlier. Loading parses the header and refuses files that would cost too much;
 * pixels are made when the bitmap is first asked for and kept until the data or the scale changes.
 * Decoding reports progress to handlers and may serve the message queue, so other calls can
 * reenter the picture halfway: shared pointers, a count of running decodes and one cancel flag
 * keep that consistent. The worker shares its state with the waiting thread under a mutex and
 * publishes its result once, at its end.
 */
#include "jpeg.h"

#include "jpeg_decode.h"
#include "platform.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <utility>

#include <jerror.h>
#include <jpeglib.h>

TJPEGDefaults JPEGDefaults;

static int64_t steadyMilliseconds()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Held in a pointer so that another clock can be put in. The pacing code takes differences of its
// values in milliseconds, so a replacement must count in that unit and not run backwards.
int64_t (*TJPEGImage::ProgressClock)() = steadyMilliseconds;
// 1 shifted left by 20 is 1,048,576 pixels, for example a picture of 1024 by 1024.
uint64_t TJPEGImage::StripMinimumPixels = uint64_t(1) << 20;
unsigned TJPEGImage::StripThreads = 0;

using namespace jpegdecode;

namespace {

// Runs its action when its scope is left, or once, earlier, from Now().
template <typename F> class TScopeExit {
public:
    explicit TScopeExit(F action) : FAction(std::move(action)) { }
    ~TScopeExit() { Now(); }
    TScopeExit(const TScopeExit&) = delete;
    TScopeExit& operator=(const TScopeExit&) = delete;
    void Now()
    {
        // FDone is set before the action runs, so the destructor does not run it a second time
        // after Now() has, even if the action leaves by an exception.
        if (!FDone) {
            FDone = true;
            FAction();
        }
    }

private:
    F FAction;
    bool FDone = false;
};

}  // namespace

// ---- TJPEGImage ----

TJPEGImage::TJPEGImage() = default;

TJPEGImage::~TJPEGImage()
{
    if (FDecodeAhead)
        FDecodeAhead->Cancel();
}

void TJPEGImage::LoadFromStream(TStream& stream) { LoadFromData(ReadJPEGData(stream)); }

// The data must not be null, as its size is read at once. What belonged to the earlier bytes is
// dropped before the new header is parsed, so nothing stale survives a file that is refused here.
// Data of size zero is accepted and gives an empty picture of 0 by 0.
void TJPEGImage::LoadFromData(std::shared_ptr<const TJPEGData> data)
{
    FData = std::move(data);
    SetDecodeAhead(nullptr);
    FBitmap.reset();
    FDroppedBitmap.reset();
    FHeaderWidth = FHeaderHeight = 0;
    FHeaderGrayscale = FHeaderMultiScan = false;
    FScaledSizeKnown = false;
    if (FData->Size > 0) {
        Session s(FData.get());
        if (!Guarded(s, OpenStep))
            RaiseLibraryError(s);
        FHeaderWidth = static_cast<int>(s.cinfo.image_width);
        FHeaderHeight = static_cast<int>(s.cinfo.image_height);
        FHeaderGrayscale = s.cinfo.jpeg_color_space == JCS_GRAYSCALE;
        FHeaderMultiScan = s.multiScan;
        // Refused here, before a decode would spend a pass on each scan. A
        // picture over the pixel limit is refused by the decode before its
        // first pass, naming its size.
        if (s.cinfo.arith_code && !FHeaderMultiScan)
            CheckArithmeticWork(s.cinfo, FData->Size);
        if (FHeaderMultiScan) {
            CheckCoefficientMemory(s.cinfo, FData->Size);
            const uint64_t pixels = static_cast<uint64_t>(FHeaderWidth) * static_cast<uint64_t>(FHeaderHeight);
            // The number of scans whose passes together stay within MaxScanPixels. With a limit of
            // 1,000 pixels, a picture of 10 by 10 could afford 10 scans. A picture of no pixels,
            // which would divide by zero, or one over the pixel limit gets MaxScans, so this check
            // does not refuse it.
            const uint64_t affordable = pixels > 0 && pixels <= kMaxPicturePixels ? MaxScanPixels / pixels : MaxScans;
            const int scans = CountScans(FData->Bytes.get(), FData->Size, MaxScans);
            if (scans > MaxScans)
                throw EJPEG(kTooManyScans);
            if (static_cast<uint64_t>(scans) > affordable)
                throw EJPEG(kTooManyScanPixels);
            CheckScanWork(pixels, scans, FData->Size);
        }
    }
    SetPaletteModified(true);
    Changed(this);
}

void TJPEGImage::Draw(TCanvas& canvas, const TRect& rect)
{
    const std::shared_ptr<TBitmap> bitmap = BitmapPtr();
    canvas.StretchDraw(rect, *bitmap);
}

// Callers should hold the returned pointer while they use the bitmap: a load or a change of scale
// resets FBitmap, and the pointer alone then keeps the bitmap alive.
std::shared_ptr<TBitmap> TJPEGImage::BitmapPtr()
{
    if (FBitmap)
        return FBitmap;
    return Decode();
}

TBitmap& TJPEGImage::Bitmap()
{
    // Keeps the picture alive until the return if handlers drop their last reference to it. It is
    // null, and harmless, when no shared pointer owns the picture.
    const std::shared_ptr<TJPEGImage> self = weak_from_this().lock();
    std::shared_ptr<TBitmap> bitmap = BitmapPtr();
    // A load served during the decode may have reset or replaced FBitmap. The caller gets a bare
    // reference, so FDroppedBitmap then owns the bitmap until the next load or decode.
    if (bitmap != FBitmap)
        FDroppedBitmap = bitmap;
    return *bitmap;
}

void TJPEGImage::CancelPreparation()
{
    // Without a running decode the request is ignored; a flag left set would end the next decode
    // instead.
    if (FDecodesRunning > 0)
        FCancelRequested = true;
}

void TJPEGImage::SetScale(TJPEGScale value)
{
    // Setting the same scale again keeps the decoded bitmap. On a real change a decode made ahead
    // is left in place, and Decode later compares its settings and cancels it if they differ.
    if (value == FSettings.Scale)
        return;
    FBitmap.reset();
    FSettings.Scale = value;
    FScaledSizeKnown = false;
    Changed(this);
}

// Answers without decoding pixels: from the bitmap if there is one, else from the header, else
// from the size worked out for the scale.
int TJPEGImage::GetWidth()
{
    if (FBitmap)
        return FBitmap->Width();
    if (FSettings.Scale == jsFullSize)
        return FHeaderWidth;
    WorkOutScaledSize();
    return FScaledWidth;
}

int TJPEGImage::GetHeight()
{
    if (FBitmap)
        return FBitmap->Height();
    if (FSettings.Scale == jsFullSize)
        return FHeaderHeight;
    WorkOutScaledSize();
    return FScaledHeight;
}

bool TJPEGImage::GetEmpty() { return !FBitmap && DataSize() == 0; }

// Null until there is a bitmap; asking for the palette does not start a decode.
HPALETTE TJPEGImage::GetPalette() { return FBitmap ? FBitmap->Palette() : nullptr; }

void TJPEGImage::DoSetWidth(int) { throw EInvalidGraphicOperation("Cannot change the size of a JPEG image"); }
void TJPEGImage::DoSetHeight(int) { throw EInvalidGraphicOperation("Cannot change the size of a JPEG image"); }

// Opens the header in a session of its own and lets the library calculate the output size. The
// result is cached until the next load or change of scale; if a step throws, the flag stays false
// and the next call tries again.
void TJPEGImage::WorkOutScaledSize()
{
    if (FScaledSizeKnown)
        return;
    if (DataSize() == 0) {
        FScaledWidth = FScaledHeight = 0;
    } else {
        Session s(FData.get());
        if (!Guarded(s, OpenStep))
            RaiseLibraryError(s);
        Configure(s.cinfo, DecodeSettings());
        if (!Guarded(s, CalcStep))
            RaiseLibraryError(s);
        FScaledWidth = static_cast<int>(s.cinfo.output_width);
        FScaledHeight = static_cast<int>(s.cinfo.output_height);
    }
    FScaledSizeKnown = true;
}

void TJPEGImage::SetDecodeAhead(std::shared_ptr<TJPEGDecodeAhead> ahead)
{
    // Handing in the object already held must not cancel it, hence the comparison.
    if (FDecodeAhead && FDecodeAhead != ahead)
        FDecodeAhead->Cancel();
    FDecodeAhead = std::move(ahead);
}

bool TJPEGImage::PreparationReady()
{
    // The data is compared by address, so equal bytes loaded again do not match. Nothing here
    // waits: a decode still running counts as not ready.
    return !FBitmap && FDecodeAhead && FDecodeAhead->Data() == FData.get() &&
           FDecodeAhead->Settings() == DecodeSettings() && FDecodeAhead->Succeeded();
}

// Waits for the worker and moves its rows into a new bitmap. A null result tells Decode to start
// over by the ordinary way; a cancelled wait returns a bitmap without the worker's rows instead,
// so that no second decode follows.
std::shared_ptr<TBitmap> TJPEGImage::DecodeFromAhead(std::shared_ptr<TJPEGDecodeAhead> ahead)
{
    const std::shared_ptr<TJPEGImage> self = weak_from_this().lock();
    const auto bitmap = std::make_shared<TBitmap>();
    FBitmap = bitmap;
    FDroppedBitmap.reset();
    // The window answers while the rows are made elsewhere; a close or
    // another load made meanwhile ends this decode as it ends any. Whatever
    // the served queue throws leaves the count and the cancel as they were
    // and stops the decode made ahead, whose rows no one will take.
    bool cancelled = false;
    {
        ++FDecodesRunning;
        // Decodes can nest through the message queue, so the cancel request holds until the
        // outermost has ended. With two running, the inner one lowers the count from 2 to 1 and
        // leaves the flag set for the outer.
        const TScopeExit leave {[&] {
            if (--FDecodesRunning == 0)
                FCancelRequested = false;
        }};
        try {
            while (!ahead->WaitFor(ServeInterval)) {
                ProcessMessages();
                if (ProgramEnding() || FCancelRequested) {
                    ahead->Cancel();
                    cancelled = true;
                    break;
                }
            }
        } catch (...) {
            ahead->Cancel();
            // Only this decode's own bitmap is withdrawn; a load or decode served meanwhile may
            // have put another in its place.
            if (FBitmap == bitmap)
                FBitmap.reset();
            throw;
        }
    }
    if (!cancelled && !ahead->Succeeded()) {
        // Decoded again as usual, failures and all, from the first report on.
        if (FBitmap == bitmap)
            FBitmap.reset();
        return nullptr;
    }
    TPixelStore store = cancelled ? TPixelStore() : ahead->TakeStore();
    const bool indexed = !cancelled && store.PixelFormat() == pf8bit;
    bitmap->SetPixelFormat(indexed ? pf8bit : pf24bit);
    Progress(this, psStarting, 0, false, TRect {}, kNoMessage);
    if (!cancelled) {
        if (indexed)
            SetPaletteModified(true);
        bitmap->Adopt(std::move(store));
        bitmap->RowsWritten(0, bitmap->Height());
    }
    bitmap->Changed(bitmap.get());
    // Handed over after Changed, the call Decode also uses against a stale scaled copy, so that
    // this fresh one is not lost to it.
    if (!cancelled)
        bitmap->KeepShrunkCopy(ahead->TakeScaledCopy());
    Progress(this, psEnding, cancelled ? 0 : 100, PaletteModified(), TRect {}, kNoMessage);
    if (PaletteModified())
        Changed(this);
    return bitmap;
}

std::shared_ptr<TBitmap> TJPEGImage::Decode()
{
    // Handlers may serve the message queue, which may drop this graphic or
    // load other bytes into it; the decode keeps what it works on.
    const std::shared_ptr<TJPEGImage> self = weak_from_this().lock();
    // Taken out of the member before anything is served, so a nested call cannot use the same
    // result, and it is tried at most once.
    if (std::shared_ptr<TJPEGDecodeAhead> ahead = std::exchange(FDecodeAhead, nullptr)) {
        if (ahead->Data() == FData.get() && ahead->Settings() == DecodeSettings()) {
            if (std::shared_ptr<TBitmap> bitmap = DecodeFromAhead(std::move(ahead)))
                return bitmap;
        } else {
            ahead->Cancel();
        }
    }
    const std::shared_ptr<const TJPEGData> data = FData;
    const auto bitmap = std::make_shared<TBitmap>();
    // In place first: reads during the decode get this bitmap, not a new decode.
    FBitmap = bitmap;
    FDroppedBitmap.reset();

    Session s(data.get());
    if (!Guarded(s, OpenStep))
        RaiseLibraryError(s);
    const TJPEGDecodeSettings settings = DecodeSettings();
    const OutputKind kind = Configure(s.cinfo, settings);
    bitmap->SetPixelFormat(kind == OutputKind::Indexed ? pf8bit : pf24bit);

    std::exception_ptr failure;
    bool cancelled = false;
    // Declared outside the try block because the session gets only a raw pointer into it, which
    // must stay valid while rows are read.
    std::vector<uint8_t> fourComponentRow;
    ++FDecodesRunning;
    TScopeExit leave {[&] {
        if (--FDecodesRunning == 0)
            FCancelRequested = false;
    }};
    // From here on a failure is held back rather than thrown, so that psStarting is followed by
    // psEnding before the caller sees the exception.
    try {
        Progress(this, psStarting, 0, false, TRect {}, kNoMessage);
        // The bitmap the decode would make is refused before the library
        // allocates anything for it.
        if (!Guarded(s, CalcStep))
            RaiseLibraryError(s);
        CheckPictureMemory(s.cinfo.output_width, s.cinfo.output_height,
                           TBitmap::BytesPerRow(bitmap->PixelFormat(), static_cast<int>(s.cinfo.output_width)));
        // A file of several scans keeps the coefficients of the whole
        // full-size picture until its last scan, at every scale: that picture
        // is held to the same pixel limit.
        if (s.multiScan)
            CheckPictureMemory(s.cinfo.image_width, s.cinfo.image_height, 0);
        // Set up before StartStep, so the library can report, and be interrupted, from its first
        // work on. The jump target and the failure slots belong to the session, which outlives
        // these calls.
        s.progress.pub.progress_monitor = ProgressMonitor;
        s.progress.image = this;
        s.progress.jump = &s.err.jump;
        s.progress.handlerFailure = &s.handlerFailure;
        s.progress.interrupt = &s.interrupt;
        s.cinfo.progress = &s.progress.pub;
        if (!Guarded(s, StartStep))
            RaiseLibraryError(s);

        const int width = static_cast<int>(s.cinfo.output_width);
        const int height = static_cast<int>(s.cinfo.output_height);
        // The row code relies on the component count that goes with the output kind, so a mismatch
        // is refused before the bitmap gets its size.
        if (s.cinfo.output_components != ExpectedComponents(kind))
            throw EJPEG("JPEG error #" + IntToStr(JERR_CONVERSION_NOTIMPL));
        bitmap->SetSize(width, height);

        if (kind == OutputKind::Indexed) {
            bitmap->SetPalette(QuantizedPalette(s.cinfo));
            SetPaletteModified(true);
        } else if (kind == OutputKind::FourComponent) {
            // Four bytes for each pixel: a row 100 pixels wide needs 400.
            fourComponentRow.resize(static_cast<size_t>(width) * 4);
            s.fourComponentRow = fourComponentRow.data();
            s.adobeInverted = s.cinfo.saw_Adobe_marker;
        }

        s.bitmap = bitmap.get();
        // Strips are tried first; when they return false the ordinary row reader does the work.
        if (!DecodeInStrips(s, *bitmap, kind, settings) && !Guarded(s, ReadStep))
            RaiseLibraryError(s);
    } catch (const DecodeCancelled&) {
        cancelled = true;
    } catch (...) {
        failure = std::current_exception();
    }
    // The count goes down before the last report, so a handler that cancels at psEnding leaves no
    // request behind for a later decode.
    leave.Now();
    s.Release();
    // A paint during the rows may have kept a scaled copy of fewer rows.
    bitmap->Changed(bitmap.get());

    Progress(this, psEnding, failure || cancelled ? 0 : 100, PaletteModified(), TRect {}, kNoMessage);
    if (PaletteModified())
        Changed(this);
    // A cancel is not an error: the bitmap is returned with whatever rows it received.
    if (failure)
        std::rethrow_exception(failure);
    return bitmap;
}

// ---- TJPEGDecodeAhead ----

TJPEGDecodeAhead::TJPEGDecodeAhead(std::shared_ptr<const TJPEGData> data, const TJPEGDecodeSettings& settings)
    : FData(std::move(data)),
      FSettings(settings)
{
}

// Nothing may escape, so each failure becomes an unsuccessful result. FFinished is set on every
// path, or a waiting thread would never be released.
void TJPEGDecodeAhead::Run() noexcept
{
    TPixelStore store;
    bool succeeded = false;
    if (FData && FData->Size > 0) {
        try {
            Session s(FData.get());
            succeeded = DecodeAheadInto(s, FSettings, FCancelled, store);
        } catch (...) {
            succeeded = false;
        }
    }
    QImage scaled;
    if (succeeded && FDrawnSize && !FCancelled.load(std::memory_order_relaxed)) {
        // Without it the draw makes the same copy on the user-interface thread.
        try {
            const TSize drawn = FDrawnSize(store.Width(), store.Height());
            scaled = TBitmap::ShrunkCopy(store, drawn.Width, drawn.Height);
        } catch (...) {
            scaled = QImage();
        }
    }
    const std::lock_guard lock(FMutex);
    // The cancel is looked at again because it may have come while the scaled copy was made; the
    // rows are then dropped with the local store.
    FSucceeded = succeeded && !FCancelled.load(std::memory_order_relaxed);
    if (FSucceeded) {
        FStore = std::move(store);
        FScaledCopy = std::move(scaled);
    }
    FFinished = true;
    FEnded.notify_all();
}

bool TJPEGDecodeAhead::WaitFor(int64_t milliseconds)
{
    std::unique_lock lock(FMutex);
    // The predicate guards against spurious wakeups and returns at once when the decode has
    // already finished. False means the time ran out.
    return FEnded.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return FFinished; });
}

bool TJPEGDecodeAhead::Succeeded()
{
    const std::lock_guard lock(FMutex);
    return FFinished && FSucceeded;
}

// Moves the rows out, so it is meant for one call, after Succeeded has returned true.
TPixelStore TJPEGDecodeAhead::TakeStore()
{
    const std::lock_guard lock(FMutex);
    return std::move(FStore);
}

QImage TJPEGDecodeAhead::TakeScaledCopy()
{
    const std::lock_guard lock(FMutex);
    // Leaves a null image behind. The result is also null when no scaled copy was made, which does
    // not make the decode a failure.
    return std::exchange(FScaledCopy, QImage());
}

namespace jpeg {

void initialization()
{
    // Bits per pixel times colour planes; screens here have one plane.
    JPEGDefaults.PixelFormat = ScreenBitsPerPixel() <= 8 ? jf8Bit : jf24Bit;
    TPicture::RegisterFileFormat("jpeg", "JPEG Image File", GraphicClassOf<TJPEGImage>());
    TPicture::RegisterFileFormat("jpg", "JPEG Image File", GraphicClassOf<TJPEGImage>());
}

// Goes by class, not by extension, so one call serves both registrations.
void finalization() { TPicture::UnregisterGraphicClass(typeid(TJPEGImage)); }

}  // namespace jpeg
