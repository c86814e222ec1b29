#include "jpeg.h"

#include "platform.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include <jerror.h>
#include <jpeglib.h>

TJPEGDefaults JPEGDefaults;

static int64_t steadyMilliseconds()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int64_t (*TJPEGImage::ProgressClock)() = steadyMilliseconds;

namespace {

constexpr int64_t kProgressInterval = 500;  // milliseconds
// 256 less the 20 colours a palette-based display keeps for itself.
constexpr int kQuantizedColours = 236;
constexpr JDIMENSION kRowsPerRead = 16;
const std::string kNoMessage;

struct ErrorManager {
    jpeg_error_mgr pub;  // first, so the library's pointer is ours too
    jmp_buf jump;
};

const std::string kTooManyScans =
    "Progressive JPEG file with more than " + std::to_string(TJPEGImage::MaxScans) + " scans";
const std::string kTooManyScanPixels =
    "Progressive JPEG file with more than " + std::to_string(TJPEGImage::MaxScanPixels) + " pixels over all its scans";

// Why a decode left by the error jump other than by the library's own error.
enum class Interrupt { None, HandlerFailed, Cancelled, TooManyScans };

struct ProgressManager {
    jpeg_progress_mgr pub;
    TJPEGImage* image;
    jmp_buf* jump;
    std::exception_ptr* handlerFailure;
    Interrupt* interrupt;
    bool clockStarted;
    int64_t lastTime;
    int64_t lastServed;
    int lastPercent;
    int reportedRows;
};

// Thrown out of a decode that was cancelled; Decode itself catches it.
struct DecodeCancelled { };

enum class OutputKind { Indexed, Bgr, FourComponent };

// One decompressor over stored bytes. It lives in C++ frames that a longjmp
// never crosses, so its destructor always runs.
// The stored bytes as the library's source; `ended` once they ran out and
// the made-up end-of-image marker was handed over.
struct SourceManager {
    jpeg_source_mgr pub;  // first, so the library's pointer is ours too
    bool ended;
};

struct Session {
    jpeg_decompress_struct cinfo {};
    ErrorManager err {};
    SourceManager src {};
    ProgressManager progress {};
    std::exception_ptr handlerFailure;
    Interrupt interrupt = Interrupt::None;
    const uint8_t* data = nullptr;
    size_t size = 0;
    long memoryLimit = 0;
    bool created = false;
    bool multiScan = false;
    TBitmap* bitmap = nullptr;
    uint8_t* fourComponentRow = nullptr;
    bool adobeInverted = false;
    int endedAtRow = -1;  // the output row reached when the bytes ran out

    explicit Session(const TJPEGData* bytes);
    ~Session() { Release(); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void Release()
    {
        if (created)
            jpeg_destroy_decompress(&cinfo);
        created = false;
    }
};

void ErrorExit(j_common_ptr cinfo) { longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1); }

// Trace messages (level 0 and up) and warnings are not shown. A stream can be
// corrupt in every block, and each warning is a resynchronisation: at
// MaxWarnings the decode ends as a fatal error with the warning's code.
void EmitMessage(j_common_ptr cinfo, int level)
{
    if (level >= 0)
        return;
    if (++cinfo->err->num_warnings >= TJPEGImage::MaxWarnings)
        ErrorExit(cinfo);
}
void OutputMessage(j_common_ptr) { }

const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};

void InitSource(j_decompress_ptr) { }

// Asked for only once the stored bytes are used up: a made-up end-of-image
// marker lets the library finish with what it has.
boolean FillInputBuffer(j_decompress_ptr cinfo)
{
    reinterpret_cast<SourceManager*>(cinfo->src)->ended = true;
    cinfo->src->next_input_byte = kEndOfImage;
    cinfo->src->bytes_in_buffer = sizeof kEndOfImage;
    return TRUE;
}

void SkipInputData(j_decompress_ptr cinfo, long count)
{
    jpeg_source_mgr* src = cinfo->src;
    if (count <= 0)
        return;
    if (static_cast<unsigned long>(count) > src->bytes_in_buffer) {
        FillInputBuffer(cinfo);
        return;
    }
    src->next_input_byte += count;
    src->bytes_in_buffer -= static_cast<size_t>(count);
}

void TermSource(j_decompress_ptr) { }

Session::Session(const TJPEGData* bytes)
{
    if (bytes) {
        data = bytes->Bytes.get();
        size = bytes->Size;
    }
    jpeg_std_error(&err.pub);
    err.pub.error_exit = ErrorExit;
    err.pub.emit_message = EmitMessage;
    err.pub.output_message = OutputMessage;
    cinfo.err = &err.pub;
    src.pub.init_source = InitSource;
    src.pub.fill_input_buffer = FillInputBuffer;
    src.pub.skip_input_data = SkipInputData;
    src.pub.resync_to_restart = jpeg_resync_to_restart;
    src.pub.term_source = TermSource;
    src.pub.next_input_byte = data;
    src.pub.bytes_in_buffer = size;
    memoryLimit = static_cast<long>(std::min<uint64_t>(PictureMemoryLimit(), LONG_MAX));
    // A zeroed decompressor is safe to destroy even if creating it fails.
    created = true;
}

// The library leaves by longjmp on a fatal error. setjmp sits here, in a
// frame with nothing to destroy, and every step runs library calls and plain
// row copies only.
bool Guarded(Session& s, void (*step)(Session&))
{
    if (setjmp(s.err.jump))
        return false;
    step(s);
    return true;
}

[[noreturn]] void RaiseLibraryError(Session& s)
{
    if (s.handlerFailure)
        std::rethrow_exception(s.handlerFailure);
    const int code = s.err.pub.msg_code;
    const Interrupt interrupt = s.interrupt;
    s.Release();
    if (interrupt == Interrupt::Cancelled)
        throw DecodeCancelled {};
    if (interrupt == Interrupt::TooManyScans)
        throw EJPEG(kTooManyScans);
    throw EJPEG("JPEG error #" + IntToStr(code));
}

// Counts the start-of-scan markers of stored bytes, walking the markers
// as the library does: segments are skipped by their length, entropy-coded
// data holds no 0xFF other than stuffed 0xFF00 and restart markers. Stops
// counting above `most`.
int CountScans(const uint8_t* data, size_t size, int most)
{
    constexpr uint8_t kSos = 0xDA, kEoi = 0xD9, kSoi = 0xD8;
    int scans = 0;
    size_t i = 0;
    while (i + 1 < size && scans <= most) {
        const void* mark = std::memchr(data + i, 0xFF, size - i - 1);
        if (!mark)
            break;
        i = static_cast<size_t>(static_cast<const uint8_t*>(mark) - data);
        const uint8_t m = data[i + 1];
        // Fill bytes, stuffed zeros, restart markers and markers without a
        // length carry nothing to skip.
        if (m == 0xFF) {
            ++i;
            continue;
        }
        if (m == 0x00 || m == 0x01 || (m >= 0xD0 && m <= 0xD7) || m == kSoi) {
            i += 2;
            continue;
        }
        if (m == kEoi || i + 3 >= size)
            break;
        if (m == kSos)
            ++scans;
        const size_t length = (static_cast<size_t>(data[i + 2]) << 8) | data[i + 3];
        i += 2 + std::max<size_t>(length, 2);
    }
    return scans;
}

// What a file of several scans may cost before its bytes must show for it:
// the largest photographs stay well within both.
constexpr uint64_t kCoefficientBytesWithoutData = uint64_t(512) << 20;
constexpr uint64_t kCoefficientBytesPerByte = 1024;
constexpr uint64_t kScanPixelsWithoutData = uint64_t(1) << 30;
constexpr uint64_t kScanPixelsPerByte = 512;

// The library keeps every coefficient of a file of several scans until its
// last scan (each component padded to whole sampling units). A picture over
// the pixel limit is refused by the decode, naming its size.
void CheckCoefficientMemory(const jpeg_decompress_struct& cinfo, size_t fileBytes)
{
    const uint64_t pixels = static_cast<uint64_t>(cinfo.image_width) * cinfo.image_height;
    if (pixels > kMaxPicturePixels)
        return;
    uint64_t blocks = 0;
    for (int i = 0; i < cinfo.num_components; ++i) {
        const jpeg_component_info& c = cinfo.comp_info[i];
        const uint64_t h = static_cast<uint64_t>(std::max(c.h_samp_factor, 1));
        const uint64_t v = static_cast<uint64_t>(std::max(c.v_samp_factor, 1));
        blocks += (c.width_in_blocks + h - 1) / h * h * ((c.height_in_blocks + v - 1) / v * v);
    }
    const uint64_t bytes = blocks * sizeof(JBLOCK);
    const uint64_t earned = std::max(kCoefficientBytesWithoutData, fileBytes * kCoefficientBytesPerByte);
    if (bytes > std::min(PictureMemoryLimit(), earned))
        throw EJPEG("Not enough memory for the " + IntToStr(static_cast<int64_t>(bytes)) +
                    " bytes of coefficients of a JPEG file of " + IntToStr(cinfo.image_width) + " x " +
                    IntToStr(cinfo.image_height) + " pixels in several scans");
}

// Arithmetic decoding goes on through every block after the bytes have run
// out, each as dear as one the file held: the blocks a file claims are held
// to what its bytes can stand for (a 100-megapixel photograph has about five
// million).
constexpr uint64_t kArithmeticBlocksWithoutData = uint64_t(1) << 24;
constexpr uint64_t kArithmeticBlocksPerByte = 64;

void CheckArithmeticWork(const jpeg_decompress_struct& cinfo, size_t fileBytes)
{
    uint64_t blocks = 0;
    for (int i = 0; i < cinfo.num_components; ++i)
        blocks += static_cast<uint64_t>(cinfo.comp_info[i].width_in_blocks) * cinfo.comp_info[i].height_in_blocks;
    const uint64_t earned = std::max(kArithmeticBlocksWithoutData, fileBytes * kArithmeticBlocksPerByte);
    if (blocks > earned)
        throw EJPEG("Arithmetic-coded JPEG file of " + IntToStr(static_cast<int64_t>(fileBytes)) +
                    " bytes with more than " + IntToStr(static_cast<int64_t>(earned)) + " blocks");
}

// Each scan is a pass over the picture; a few bytes cannot stand for many.
void CheckScanWork(uint64_t pixels, int scans, size_t fileBytes)
{
    if (pixels > kMaxPicturePixels)
        return;
    const uint64_t earned =
        std::min(TJPEGImage::MaxScanPixels, std::max(kScanPixelsWithoutData, fileBytes * kScanPixelsPerByte));
    if (pixels > 0 && static_cast<uint64_t>(scans) > earned / pixels)
        throw EJPEG("Progressive JPEG file of " + IntToStr(static_cast<int64_t>(fileBytes)) + " bytes with more than " +
                    IntToStr(static_cast<int64_t>(earned)) + " pixels over all its scans");
}

void OpenStep(Session& s)
{
    jpeg_create_decompress(&s.cinfo);
    // Without backing store, buffers beyond the limit (a progressive file of
    // huge dimensions) fail with an error instead of being allocated.
    s.cinfo.mem->max_memory_to_use = s.memoryLimit;
    s.cinfo.src = &s.src.pub;
    jpeg_read_header(&s.cinfo, TRUE);
    s.multiScan = jpeg_has_multiple_scans(&s.cinfo);
}

void CalcStep(Session& s) { jpeg_calc_output_dimensions(&s.cinfo); }
void StartStep(Session& s) { jpeg_start_decompress(&s.cinfo); }

inline uint8_t Div255(unsigned value) { return static_cast<uint8_t>((value + 127) / 255); }

// Adobe's applications store CMYK inverted (0 is full ink) and mark their
// files with an APP14 segment; other writers store ink amounts. With ink
// values C, M, Y, K: R = (255 - C)(255 - K) / 255, G from M, B from Y.
void CmykToBgr(const uint8_t* cmyk, uint8_t* bgr, JDIMENSION width, bool inverted)
{
    const unsigned flip = inverted ? 0 : 255;
    for (JDIMENSION x = 0; x < width; ++x, cmyk += 4, bgr += 3) {
        const unsigned c = cmyk[0] ^ flip, m = cmyk[1] ^ flip, y = cmyk[2] ^ flip, k = cmyk[3] ^ flip;
        bgr[0] = Div255(y * k);
        bgr[1] = Div255(m * k);
        bgr[2] = Div255(c * k);
    }
}

// Once the entropy-coded data has run out, a single scan of Huffman-coded data
// leaves every later block with zero coefficients: from there every row the
// library makes is one uniform colour, the same row again. When the rows made
// since bear that out, the rest are copies of the last one, made here at the
// cost of copying instead of by decoding blocks the file never held. Returns
// true when it filled the rest. Arithmetic coding goes on decoding from zeros,
// and quantization carries its dithering errors on from row to row: those
// are decoded to the end.
bool FilledAfterTheData(Session& s)
{
    j_decompress_ptr cinfo = &s.cinfo;
    // The entropy decoder ran into the end of the image: the file's own, or
    // the one made up when the bytes ran out.
    const bool ended = s.src.ended || cinfo->unread_marker == JPEG_EOI;
    if (!ended || s.multiScan || cinfo->arith_code || cinfo->quantize_colors)
        return false;
    const int y = static_cast<int>(cinfo->output_scanline);
    const int height = static_cast<int>(cinfo->output_height);
    if (s.endedAtRow < 0)
        s.endedAtRow = y;
    // Output rows of one row of sampling units; the library decodes at most a
    // few of them ahead of what it hands out.
    const int unit = std::max(1, cinfo->max_v_samp_factor * cinfo->min_DCT_scaled_size);
    const int from = s.endedAtRow + 4 * unit;
    if (y < from + unit || y >= height)
        return false;
    const int width = static_cast<int>(cinfo->output_width);
    const TBitmap& bitmap = *s.bitmap;
    const uint8_t* last = bitmap.ScanLine(y - 1);
    for (int x = 1; x < width; ++x)
        if (std::memcmp(last, last + 3 * x, 3) != 0)
            return false;
    for (int row = from; row < y - 1; ++row)
        if (std::memcmp(bitmap.ScanLine(row), last, 3 * static_cast<size_t>(width)) != 0)
            return false;
    for (int row = y; row < height; ++row)
        std::memcpy(s.bitmap->ScanLine(row), last, 3 * static_cast<size_t>(width));
    return true;
}

void ReadStep(Session& s)
{
    j_decompress_ptr cinfo = &s.cinfo;
    while (cinfo->output_scanline < cinfo->output_height) {
        const JDIMENSION y = cinfo->output_scanline;
        if (s.fourComponentRow) {
            JSAMPROW row = s.fourComponentRow;
            if (jpeg_read_scanlines(cinfo, &row, 1) != 1)
                break;
            CmykToBgr(s.fourComponentRow, s.bitmap->ScanLine(static_cast<int>(y)), cinfo->output_width,
                      s.adobeInverted);
        } else {
            JSAMPROW rows[kRowsPerRead];
            const JDIMENSION count = std::min(kRowsPerRead, cinfo->output_height - y);
            for (JDIMENSION i = 0; i < count; ++i)
                rows[i] = s.bitmap->ScanLine(static_cast<int>(y + i));
            const JDIMENSION got = jpeg_read_scanlines(cinfo, rows, count);
            if (got == 0)
                break;
            // Filled only now: a progress report inside the call may have drawn them.
            s.bitmap->RowsWritten(static_cast<int>(y), static_cast<int>(y + got));
        }
        if (FilledAfterTheData(s))
            return;
    }
    // Too few rows make the library fail here.
    jpeg_finish_decompress(cinfo);
}

bool ReportRunning(ProgressManager& p, uint8_t percent, bool redraw, const TRect& r) noexcept
{
    try {
        p.image->Progress(p.image, psRunning, percent, redraw, r, kNoMessage);
        return true;
    } catch (...) {
        *p.handlerFailure = std::current_exception();
        return false;
    }
}

bool ServeQueue(ProgressManager& p) noexcept
{
    try {
        ProcessMessages();
        return true;
    } catch (...) {
        *p.handlerFailure = std::current_exception();
        return false;
    }
}

// Called by the library between rows and blocks of rows while it reads the
// data and makes the output; every local here is trivially destructible, so
// the error jump may leave from it.
void ProgressMonitor(j_common_ptr common)
{
    auto* p = reinterpret_cast<ProgressManager*>(common->progress);
    const auto* cinfo = reinterpret_cast<j_decompress_ptr>(common);
    if (cinfo->input_scan_number > TJPEGImage::MaxScans) {
        *p->interrupt = Interrupt::TooManyScans;
        longjmp(*p->jump, 1);
    }
    const int64_t now = TJPEGImage::ProgressClock();
    if (!p->clockStarted) {
        p->clockStarted = true;
        p->lastTime = now;
        p->lastServed = now;
        return;
    }
    // The window answers during a long decode, and a close or another load
    // made meanwhile ends it.
    if (now - p->lastServed >= TJPEGImage::ServeInterval) {
        p->lastServed = now;
        if (!ServeQueue(*p))
            longjmp(*p->jump, 1);
        if (ProgramEnding() || p->image->CancelRequested()) {
            *p->interrupt = Interrupt::Cancelled;
            longjmp(*p->jump, 1);
        }
    }
    if (now - p->lastTime < kProgressInterval)
        return;
    const jpeg_progress_mgr& pub = p->pub;
    const double fraction = pub.pass_limit > 0 ? static_cast<double>(pub.pass_counter) / pub.pass_limit : 0.0;
    const double done = pub.total_passes > 0 ? 100.0 * (pub.completed_passes + fraction) / pub.total_passes : 0.0;
    const int percent = std::clamp(static_cast<int>(done), 0, 100);
    if (percent == p->lastPercent)
        return;
    const int height = static_cast<int>(cinfo->output_height);
    const int rows = static_cast<int>(cinfo->output_scanline);
    const int top = p->reportedRows;
    // The row count starts again in a later pass.
    const int bottom = rows < top ? height : rows;
    p->lastTime = now;
    p->lastPercent = percent;
    p->reportedRows = bottom;
    const TRect r = Rect(0, top, static_cast<int>(cinfo->output_width), bottom);
    if (!ReportRunning(*p, static_cast<uint8_t>(percent), r.Height() >= 4, r))
        longjmp(*p->jump, 1);
}

struct DecodeSettings {
    TJPEGScale Scale;
    TJPEGPixelFormat PixelFormat;
    TJPEGPerformance Performance;
    bool Grayscale;
    bool Smoothing;
};

OutputKind Configure(jpeg_decompress_struct& cinfo, const DecodeSettings& settings)
{
    cinfo.scale_num = 1;
    cinfo.scale_denom = 1u << settings.Scale;
    cinfo.do_block_smoothing = settings.Smoothing;
    if (settings.Performance == jpBestSpeed) {
        cinfo.dct_method = JDCT_IFAST;
        cinfo.do_fancy_upsampling = FALSE;
        cinfo.two_pass_quantize = FALSE;
        cinfo.dither_mode = JDITHER_ORDERED;
    }
    if (settings.Grayscale) {
        cinfo.out_color_space = JCS_GRAYSCALE;
    } else if (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK) {
        // The library turns YCCK into CMYK; the rows are converted to BGR
        // here. It cannot quantize four components, so these stay 24-bit.
        cinfo.out_color_space = JCS_CMYK;
        return OutputKind::FourComponent;
    }
    const bool eightBit = settings.PixelFormat == jf8Bit || cinfo.out_color_space == JCS_GRAYSCALE;
    if (!eightBit) {
        cinfo.out_color_space = JCS_EXT_BGR;
        return OutputKind::Bgr;
    }
    // Red, green, blue, so that the colour map's components come in that order.
    if (cinfo.out_color_space != JCS_GRAYSCALE)
        cinfo.out_color_space = JCS_RGB;
    cinfo.quantize_colors = TRUE;
    cinfo.desired_number_of_colors = kQuantizedColours;
    return OutputKind::Indexed;
}

}  // namespace

// ---- TJPEGImage ----

TJPEGImage::TJPEGImage()
{
    FScale = JPEGDefaults.Scale;
    FPixelFormat = JPEGDefaults.PixelFormat;
    FPerformance = JPEGDefaults.Performance;
    FGrayscale = JPEGDefaults.Grayscale;
    FSmoothing = JPEGDefaults.Smoothing;
    FProgressiveDisplay = JPEGDefaults.ProgressiveDisplay;
}

TJPEGImage::~TJPEGImage() = default;

void TJPEGImage::LoadFromStream(TStream& stream)
{
    // The size the stream reports bounds the read: a file is read once into
    // one allocation, never grown.
    const int64_t remaining = std::max<int64_t>(stream.Size() - stream.Position(), 0);
    if (static_cast<uint64_t>(remaining) > PictureMemoryLimit())
        throw EOutOfMemory("Not enough memory for a JPEG file of " + IntToStr(remaining) + " bytes");
    auto data = std::make_shared<TJPEGData>();
    if (remaining > 0) {
        data->Bytes = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(remaining));
        data->Size = static_cast<size_t>(stream.ReadUpTo(data->Bytes.get(), remaining));
    }

    FData = std::move(data);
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

std::shared_ptr<TBitmap> TJPEGImage::BitmapPtr()
{
    if (FBitmap)
        return FBitmap;
    return Decode();
}

TBitmap& TJPEGImage::Bitmap()
{
    const std::shared_ptr<TJPEGImage> self = weak_from_this().lock();
    std::shared_ptr<TBitmap> bitmap = BitmapPtr();
    if (bitmap != FBitmap)
        FDroppedBitmap = bitmap;
    return *bitmap;
}

void TJPEGImage::CancelPreparation()
{
    if (FDecodesRunning > 0)
        FCancelRequested = true;
}

void TJPEGImage::SetScale(TJPEGScale value)
{
    if (value == FScale)
        return;
    FBitmap.reset();
    FScale = value;
    FScaledSizeKnown = false;
    Changed(this);
}

int TJPEGImage::GetWidth()
{
    if (FBitmap)
        return FBitmap->Width();
    if (FScale == jsFullSize)
        return FHeaderWidth;
    WorkOutScaledSize();
    return FScaledWidth;
}

int TJPEGImage::GetHeight()
{
    if (FBitmap)
        return FBitmap->Height();
    if (FScale == jsFullSize)
        return FHeaderHeight;
    WorkOutScaledSize();
    return FScaledHeight;
}

bool TJPEGImage::GetEmpty() { return !FBitmap && DataSize() == 0; }

HPALETTE TJPEGImage::GetPalette() { return FBitmap ? FBitmap->Palette() : nullptr; }

void TJPEGImage::DoSetWidth(int) { throw EInvalidGraphicOperation("Cannot change the size of a JPEG image"); }
void TJPEGImage::DoSetHeight(int) { throw EInvalidGraphicOperation("Cannot change the size of a JPEG image"); }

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
        Configure(s.cinfo, {FScale, FPixelFormat, FPerformance, FGrayscale, FSmoothing});
        if (!Guarded(s, CalcStep))
            RaiseLibraryError(s);
        FScaledWidth = static_cast<int>(s.cinfo.output_width);
        FScaledHeight = static_cast<int>(s.cinfo.output_height);
    }
    FScaledSizeKnown = true;
}

std::shared_ptr<TBitmap> TJPEGImage::Decode()
{
    // Handlers may serve the message queue, which may drop this graphic or
    // load other bytes into it; the decode keeps what it works on.
    const std::shared_ptr<TJPEGImage> self = weak_from_this().lock();
    const std::shared_ptr<const TJPEGData> data = FData;
    const auto bitmap = std::make_shared<TBitmap>();
    // In place first: reads during the decode get this bitmap, not a new decode.
    FBitmap = bitmap;
    FDroppedBitmap.reset();

    Session s(data.get());
    if (!Guarded(s, OpenStep))
        RaiseLibraryError(s);
    const OutputKind kind = Configure(s.cinfo, {FScale, FPixelFormat, FPerformance, FGrayscale, FSmoothing});
    bitmap->SetPixelFormat(kind == OutputKind::Indexed ? pf8bit : pf24bit);

    std::exception_ptr failure;
    bool cancelled = false;
    std::vector<uint8_t> fourComponentRow;
    ++FDecodesRunning;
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
        const int expectedComponents = kind == OutputKind::Indexed ? 1 : kind == OutputKind::Bgr ? 3 : 4;
        if (s.cinfo.output_components != expectedComponents)
            throw EJPEG("JPEG error #" + IntToStr(JERR_CONVERSION_NOTIMPL));
        bitmap->SetSize(width, height);

        if (kind == OutputKind::Indexed) {
            TLogPalette palette;
            palette.palNumEntries = static_cast<uint16_t>(s.cinfo.actual_number_of_colors);
            const bool grey = s.cinfo.out_color_components == 1;
            for (int i = 0; i < s.cinfo.actual_number_of_colors; ++i) {
                TPaletteEntry& e = palette.palPalEntry[i];
                e.peRed = s.cinfo.colormap[0][i];
                e.peGreen = s.cinfo.colormap[grey ? 0 : 1][i];
                e.peBlue = s.cinfo.colormap[grey ? 0 : 2][i];
            }
            bitmap->SetPalette(CreatePalette(palette));
            SetPaletteModified(true);
        } else if (kind == OutputKind::FourComponent) {
            fourComponentRow.resize(static_cast<size_t>(width) * 4);
            s.fourComponentRow = fourComponentRow.data();
            s.adobeInverted = s.cinfo.saw_Adobe_marker;
        }

        s.bitmap = bitmap.get();
        if (!Guarded(s, ReadStep))
            RaiseLibraryError(s);
    } catch (const DecodeCancelled&) {
        cancelled = true;
    } catch (...) {
        failure = std::current_exception();
    }
    if (--FDecodesRunning == 0)
        FCancelRequested = false;
    s.Release();
    // A paint during the rows may have kept a scaled copy of fewer rows.
    bitmap->Changed(bitmap.get());

    Progress(this, psEnding, failure || cancelled ? 0 : 100, PaletteModified(), TRect {}, kNoMessage);
    if (PaletteModified())
        Changed(this);
    if (failure)
        std::rethrow_exception(failure);
    return bitmap;
}

namespace jpeg {

void initialization()
{
    // Bits per pixel times colour planes; screens here have one plane.
    JPEGDefaults.PixelFormat = ScreenBitsPerPixel() <= 8 ? jf8Bit : jf24Bit;
    TPicture::RegisterFileFormat("jpeg", "JPEG Image File", GraphicClassOf<TJPEGImage>());
    TPicture::RegisterFileFormat("jpg", "JPEG Image File", GraphicClassOf<TJPEGImage>());
}

void finalization() { TPicture::UnregisterGraphicClass(typeid(TJPEGImage)); }

}  // namespace jpeg
