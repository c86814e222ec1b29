#include "jpeg_decode.h"

#include "jpeg_split.h"
#include "jpeg_strips.h"
#include "workpool.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include <jerror.h>

namespace jpegdecode {

namespace {

// 256 less the 20 colours a palette-based display keeps for itself.
constexpr int kQuantizedColours = 236;
constexpr JDIMENSION kRowsPerRead = 16;

}  // namespace

Session::Session(const TJPEGData* bytes)
{
    if (bytes) {
        data = bytes->Bytes.get();
        size = bytes->Size;
    }
    // Past MaxWarnings the decode ends as a fatal error with the warning's code.
    cinfo.err = jpegglue::UseErrorManager(err, TJPEGImage::MaxWarnings);
    jpegglue::UseSource(src, 0);
    src.pub.next_input_byte = data;
    src.pub.bytes_in_buffer = size;
    memoryLimit = static_cast<long>(std::min<uint64_t>(PictureMemoryLimit(), LONG_MAX));
    // A zeroed decompressor is safe to destroy even if creating it fails.
    created = true;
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

// The cuts, the restart markers and the job of a decode in strips into the
// given rows, when the file and the output allow one.
struct StripPlan {
    jpegstrips::TScanLayout layout;
    jpegsplit::TSplitScan split;
    std::vector<jpegstrips::TStrip> strips;
    jpegstrips::TStripJob job;
};

// `tick` is called while the split runs, as while the strips do; false from
// it sets `stopped`.
bool PlanStripDecode(Session& s, OutputKind kind, const TJPEGDecodeSettings& settings, uint8_t* rows, size_t stride,
                     int width, int height, StripPlan& plan, const std::function<bool()>& tick, bool& stopped)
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
    if (plan.strips.size() < 2)
        return false;
    jpegstrips::TStripJob& job = plan.job;
    if (plan.layout.Interval == 0) {
        // The Huffman pass comes before the strips' own decoding: on two
        // cores the two together take longer than one decoder.
        if (threads < 3)
            return false;
        const uint64_t mcus = uint64_t(plan.layout.McusPerRow) * plan.layout.McuRows;
        const jpegsplit::TSplitOutcome outcome =
            jpegsplit::SplitScan(s.data, s.size, plan.layout.ScanBegin, mcus, threads, plan.split,
                                 static_cast<int>(TJPEGImage::ServeInterval), tick);
        stopped = outcome == jpegsplit::TSplitOutcome::Stopped;
        if (outcome != jpegsplit::TSplitOutcome::Cut)
            return false;
        job.Split = &plan.split;
    } else if (!jpegstrips::FindRestarts(s.data, s.size, plan.layout)) {
        return false;
    }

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
    bool stopped = false;
    if (!PlanStripDecode(
            s, kind, settings, rows, static_cast<size_t>(bitmap.RowStride()), bitmap.Width(), bitmap.Height(), plan,
            [&] { return StripTick(s.progress, bitmap, 0); }, stopped)) {
        if (!stopped)
            return false;
        if (s.handlerFailure)
            std::rethrow_exception(s.handlerFailure);
        throw DecodeCancelled {};
    }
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
    bool stopped = false;
    if (!PlanStripDecode(
            s, kind, settings, store.Pixels(), static_cast<size_t>(store.RowStride()), store.Width(), store.Height(),
            plan, [&] { return !cancelled.load(std::memory_order_relaxed); }, stopped))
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

}  // namespace jpegdecode
