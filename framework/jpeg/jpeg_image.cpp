#include "jpeg.h"

#include "jpeg_strips.h"
#include "platform.h"
#include "workpool.h"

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

int64_t (*TJPEGImage::ProgressClock)() = steadyMilliseconds;
uint64_t TJPEGImage::StripMinimumPixels = uint64_t(1) << 20;
unsigned TJPEGImage::StripThreads = 0;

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
    // Rows up to reportedRows came from strips given up: they are not
    // reported again.
    bool resumed;
    // Set for a decode made ahead: its only way to end early.
    const std::atomic<bool>* cancelled;
};

// Runs its action when its scope is left, or once, earlier, from Now().
template <typename F> class TScopeExit {
public:
    explicit TScopeExit(F action) : FAction(std::move(action)) { }
    ~TScopeExit() { Now(); }
    TScopeExit(const TScopeExit&) = delete;
    TScopeExit& operator=(const TScopeExit&) = delete;
    void Now()
    {
        if (!FDone) {
            FDone = true;
            FAction();
        }
    }

private:
    F FAction;
    bool FDone = false;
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
    TPixelStore* store = nullptr;  // instead of bitmap, for a decode made ahead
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

}  // namespace

// Segments are skipped by their length, and entropy-coded data holds no 0xFF
// other than stuffed 0xFF00 and restart markers.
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

namespace {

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

uint8_t* OutputRow(Session& s, JDIMENSION y)
{
    if (s.store)
        return s.store->Pixels() + static_cast<size_t>(y) * static_cast<size_t>(s.store->RowStride());
    return s.bitmap->ScanLine(static_cast<int>(y));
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
    const uint8_t* last = OutputRow(s, static_cast<JDIMENSION>(y - 1));
    for (int x = 1; x < width; ++x)
        if (std::memcmp(last, last + 3 * x, 3) != 0)
            return false;
    for (int row = from; row < y - 1; ++row)
        if (std::memcmp(OutputRow(s, static_cast<JDIMENSION>(row)), last, 3 * static_cast<size_t>(width)) != 0)
            return false;
    for (int row = y; row < height; ++row)
        std::memcpy(OutputRow(s, static_cast<JDIMENSION>(row)), last, 3 * static_cast<size_t>(width));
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
            CmykToBgr(s.fourComponentRow, OutputRow(s, y), cinfo->output_width, s.adobeInverted);
        } else {
            JSAMPROW rows[kRowsPerRead];
            const JDIMENSION count = std::min(kRowsPerRead, cinfo->output_height - y);
            for (JDIMENSION i = 0; i < count; ++i)
                rows[i] = OutputRow(s, y + i);
            const JDIMENSION got = jpeg_read_scanlines(cinfo, rows, count);
            if (got == 0)
                break;
            // Filled only now: a progress report inside the call may have drawn them.
            if (s.bitmap)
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

// Starts the clock at the first call. The window answers during a long
// decode, and a close or another load made meanwhile ends it: false then.
bool Pace(ProgressManager& p, int64_t now)
{
    if (!p.clockStarted) {
        p.clockStarted = true;
        p.lastTime = now;
        p.lastServed = now;
        return true;
    }
    if (now - p.lastServed >= TJPEGImage::ServeInterval) {
        p.lastServed = now;
        if (!ServeQueue(p))
            return false;
        if (ProgramEnding() || p.image->CancelRequested()) {
            *p.interrupt = Interrupt::Cancelled;
            return false;
        }
    }
    return true;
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
    if (!Pace(*p, now))
        longjmp(*p->jump, 1);
    if (now - p->lastTime < kProgressInterval)
        return;
    const jpeg_progress_mgr& pub = p->pub;
    const double fraction =
        pub.pass_limit > 0 ? static_cast<double>(pub.pass_counter) / static_cast<double>(pub.pass_limit) : 0.0;
    const double done = pub.total_passes > 0 ? 100.0 * (pub.completed_passes + fraction) / pub.total_passes : 0.0;
    const int percent = std::clamp(static_cast<int>(done), 0, 100);
    if (percent == p->lastPercent)
        return;
    const int height = static_cast<int>(cinfo->output_height);
    const int rows = static_cast<int>(cinfo->output_scanline);
    const int top = p->reportedRows;
    if (p->resumed && rows < top)
        return;
    // The row count starts again in a later pass.
    const int bottom = rows < top ? height : rows;
    p->lastTime = now;
    p->lastPercent = percent;
    p->reportedRows = bottom;
    const TRect r = Rect(0, top, static_cast<int>(cinfo->output_width), bottom);
    if (!ReportRunning(*p, static_cast<uint8_t>(percent), r.Height() >= 4, r))
        longjmp(*p->jump, 1);
}

// A decode made ahead ends at its next rows once cancelled, and a file of
// too many scans ends it as it ends any decode.
void AheadMonitor(j_common_ptr common)
{
    auto* p = reinterpret_cast<ProgressManager*>(common->progress);
    const auto* cinfo = reinterpret_cast<j_decompress_ptr>(common);
    if (cinfo->input_scan_number > TJPEGImage::MaxScans || p->cancelled->load(std::memory_order_relaxed)) {
        *p->interrupt = Interrupt::Cancelled;
        longjmp(*p->jump, 1);
    }
}

OutputKind Configure(jpeg_decompress_struct& cinfo, const TJPEGDecodeSettings& settings)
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

// What a decode in strips tells the queue and the progress handlers on the
// calling thread: the rows finished from the top count as written, so a
// paint the queue serves shows them, and are reported in order.
bool StripTick(ProgressManager& p, TBitmap& bitmap, int rows)
{
    bitmap.RowsWritten(0, rows);
    const int64_t now = TJPEGImage::ProgressClock();
    if (!Pace(p, now))
        return false;
    const int height = bitmap.Height();
    const int percent = std::clamp(static_cast<int>(int64_t(100) * rows / std::max(height, 1)), 0, 100);
    if (now - p.lastTime < kProgressInterval || percent == p.lastPercent || rows < p.reportedRows)
        return true;
    const int top = p.reportedRows;
    p.lastTime = now;
    p.lastPercent = percent;
    p.reportedRows = rows;
    const TRect r = Rect(0, top, bitmap.Width(), rows);
    return ReportRunning(p, static_cast<uint8_t>(percent), r.Height() >= 4, r);
}

// The cuts, the restart markers and the job of a decode in strips into the
// given rows, when the file and the output allow one.
struct StripPlan {
    jpegstrips::TScanLayout layout;
    std::vector<jpegstrips::TStrip> strips;
    jpegstrips::TStripJob job;
};

bool PlanStripDecode(Session& s, OutputKind kind, const TJPEGDecodeSettings& settings, uint8_t* rows, size_t stride,
                     int width, int height, StripPlan& plan)
{
    // Quantizing spreads each row's error into the next ones.
    if (kind == OutputKind::Indexed || s.multiScan)
        return false;
    const unsigned threads = TJPEGImage::StripThreads ? TJPEGImage::StripThreads : workpool::UsableCores();
    const uint64_t pixels = uint64_t(s.cinfo.image_width) * s.cinfo.image_height;
    if (threads < 2 || pixels < TJPEGImage::StripMinimumPixels)
        return false;
    if (!jpegstrips::ReadLayout(s.data, s.size, plan.layout))
        return false;
    // More strips than threads even out strips of unequal cost and threads
    // that other work holds up, but every cut decodes its context rows twice.
    const unsigned context = jpegstrips::ContextRows(s.cinfo);
    plan.strips = jpegstrips::PlanStrips(plan.layout, context ? threads : 3 * threads, context);
    if (plan.strips.size() < 2 || !jpegstrips::FindRestarts(s.data, s.size, plan.layout))
        return false;

    jpegstrips::TStripJob& job = plan.job;
    job.Data = s.data;
    job.Size = s.size;
    job.Layout = &plan.layout;
    job.Configure = [settings](jpeg_decompress_struct& cinfo) { Configure(cinfo, settings); };
    job.MemoryLimit = s.memoryLimit;
    job.Scale = 1 << settings.Scale;
    job.Rows = rows;
    job.Stride = stride;
    job.Width = width;
    job.Height = height;
    job.Components = s.cinfo.output_components;
    if (kind == OutputKind::FourComponent) {
        const auto w = static_cast<JDIMENSION>(width);
        const bool inverted = s.adobeInverted;
        job.Convert = [w, inverted](const uint8_t* cmyk, uint8_t* bgr) { CmykToBgr(cmyk, bgr, w, inverted); };
    }
    return true;
}

// Decodes the rows in strips on the worker pool when the file and the output
// allow it: true when the bitmap holds them all. False leaves them to the
// single decoder, the bitmap cleared if strips met damaged data.
bool DecodeInStrips(Session& s, TBitmap& bitmap, OutputKind kind, const TJPEGDecodeSettings& settings)
{
    StripPlan plan;
    // The rows are written through this pointer and counted as written as
    // they are finished.
    uint8_t* const rows = const_cast<uint8_t*>(std::as_const(bitmap).ScanLine(0));
    if (!PlanStripDecode(s, kind, settings, rows, static_cast<size_t>(bitmap.RowStride()), bitmap.Width(),
                         bitmap.Height(), plan))
        return false;
    const jpegstrips::TStripResult result =
        jpegstrips::DecodeStrips(plan.job, plan.strips, static_cast<int>(TJPEGImage::ServeInterval),
                                 [&](int done) { return StripTick(s.progress, bitmap, done); });
    switch (result.Outcome) {
    case jpegstrips::TStripOutcome::Done: bitmap.RowsWritten(0, plan.job.Height); return true;
    case jpegstrips::TStripOutcome::Stopped:
        bitmap.RowsWritten(0, result.RowsTouched);
        if (s.handlerFailure)
            std::rethrow_exception(s.handlerFailure);
        throw DecodeCancelled {};
    case jpegstrips::TStripOutcome::Warned: break;
    }
    // The single decoder's pixels, and its rows reported from where the
    // strips' reports ended.
    bitmap.SetSize(plan.job.Width, plan.job.Height);
    s.progress.resumed = true;
    return false;
}

// The strips of a decode made ahead: no queue to serve, only the cancel to
// heed. Any other outcome than all rows leaves them to the single decoder,
// which writes every row again.
bool DecodeAheadInStrips(Session& s, TPixelStore& store, OutputKind kind, const TJPEGDecodeSettings& settings,
                         const std::atomic<bool>& cancelled)
{
    StripPlan plan;
    if (!PlanStripDecode(s, kind, settings, store.Pixels(), static_cast<size_t>(store.RowStride()), store.Width(),
                         store.Height(), plan))
        return false;
    const jpegstrips::TStripResult result =
        jpegstrips::DecodeStrips(plan.job, plan.strips, static_cast<int>(TJPEGImage::ServeInterval),
                                 [&](int) { return !cancelled.load(std::memory_order_relaxed); });
    return result.Outcome == jpegstrips::TStripOutcome::Done;
}

int ExpectedComponents(OutputKind kind) { return kind == OutputKind::Indexed ? 1 : kind == OutputKind::Bgr ? 3 : 4; }

// The library's colour map after quantizing, as a palette.
HPALETTE QuantizedPalette(const jpeg_decompress_struct& cinfo)
{
    TLogPalette palette;
    palette.palNumEntries = static_cast<uint16_t>(cinfo.actual_number_of_colors);
    const bool grey = cinfo.out_color_components == 1;
    for (int i = 0; i < cinfo.actual_number_of_colors; ++i) {
        TPaletteEntry& e = palette.palPalEntry[i];
        e.peRed = cinfo.colormap[0][i];
        e.peGreen = cinfo.colormap[grey ? 0 : 1][i];
        e.peBlue = cinfo.colormap[grey ? 0 : 2][i];
    }
    return CreatePalette(palette);
}

// The whole decode made ahead into a store of its own; false when it failed
// or was cancelled.
bool DecodeAheadInto(Session& s, const TJPEGDecodeSettings& settings, const std::atomic<bool>& cancelled,
                     TPixelStore& store)
{
    if (!Guarded(s, OpenStep))
        return false;
    const OutputKind kind = Configure(s.cinfo, settings);
    if (!Guarded(s, CalcStep))
        return false;
    const TPixelFormat format = kind == OutputKind::Indexed ? pf8bit : pf24bit;
    const int width = static_cast<int>(s.cinfo.output_width);
    const int height = static_cast<int>(s.cinfo.output_height);
    CheckPictureMemory(width, height, TBitmap::BytesPerRow(format, width));
    if (s.multiScan)
        CheckPictureMemory(s.cinfo.image_width, s.cinfo.image_height, 0);
    s.progress.pub.progress_monitor = AheadMonitor;
    s.progress.jump = &s.err.jump;
    s.progress.interrupt = &s.interrupt;
    s.progress.cancelled = &cancelled;
    s.cinfo.progress = &s.progress.pub;
    if (!Guarded(s, StartStep) || s.cinfo.output_components != ExpectedComponents(kind))
        return false;
    store = TPixelStore(width, height, format);
    std::vector<uint8_t> fourComponentRow;
    if (kind == OutputKind::Indexed) {
        store.SetPalette(QuantizedPalette(s.cinfo));
    } else if (kind == OutputKind::FourComponent) {
        fourComponentRow.resize(static_cast<size_t>(width) * 4);
        s.fourComponentRow = fourComponentRow.data();
        s.adobeInverted = s.cinfo.saw_Adobe_marker;
    }
    s.store = &store;
    if (DecodeAheadInStrips(s, store, kind, settings, cancelled))
        return true;
    if (cancelled.load(std::memory_order_relaxed))
        return false;
    // Warnings end no decode, but a decode that had them is made again as
    // usual: what it makes of a damaged file is the usual decode's business.
    return Guarded(s, ReadStep) && s.err.pub.num_warnings == 0;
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

TJPEGImage::~TJPEGImage()
{
    if (FDecodeAhead)
        FDecodeAhead->Cancel();
}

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
    LoadFromData(std::move(data));
}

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
    if (FDecodeAhead && FDecodeAhead != ahead)
        FDecodeAhead->Cancel();
    FDecodeAhead = std::move(ahead);
}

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
    std::vector<uint8_t> fourComponentRow;
    ++FDecodesRunning;
    TScopeExit leave {[&] {
        if (--FDecodesRunning == 0)
            FCancelRequested = false;
    }};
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
        if (s.cinfo.output_components != ExpectedComponents(kind))
            throw EJPEG("JPEG error #" + IntToStr(JERR_CONVERSION_NOTIMPL));
        bitmap->SetSize(width, height);

        if (kind == OutputKind::Indexed) {
            bitmap->SetPalette(QuantizedPalette(s.cinfo));
            SetPaletteModified(true);
        } else if (kind == OutputKind::FourComponent) {
            fourComponentRow.resize(static_cast<size_t>(width) * 4);
            s.fourComponentRow = fourComponentRow.data();
            s.adobeInverted = s.cinfo.saw_Adobe_marker;
        }

        s.bitmap = bitmap.get();
        if (!DecodeInStrips(s, *bitmap, kind, settings) && !Guarded(s, ReadStep))
            RaiseLibraryError(s);
    } catch (const DecodeCancelled&) {
        cancelled = true;
    } catch (...) {
        failure = std::current_exception();
    }
    leave.Now();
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

// ---- TJPEGDecodeAhead ----

TJPEGDecodeAhead::TJPEGDecodeAhead(std::shared_ptr<const TJPEGData> data, const TJPEGDecodeSettings& settings)
    : FData(std::move(data)),
      FSettings(settings)
{
}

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
    const std::lock_guard lock(FMutex);
    FSucceeded = succeeded && !FCancelled.load(std::memory_order_relaxed);
    if (FSucceeded)
        FStore = std::move(store);
    FFinished = true;
    FEnded.notify_all();
}

bool TJPEGDecodeAhead::WaitFor(int64_t milliseconds)
{
    std::unique_lock lock(FMutex);
    return FEnded.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return FFinished; });
}

bool TJPEGDecodeAhead::Succeeded()
{
    const std::lock_guard lock(FMutex);
    return FFinished && FSucceeded;
}

TPixelStore TJPEGDecodeAhead::TakeStore()
{
    const std::lock_guard lock(FMutex);
    return std::move(FStore);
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
