#include "jpeg_decode.h"

#include "platform.h"

#include <algorithm>

namespace jpegdecode {

namespace {

constexpr int64_t kProgressInterval = 500;  // milliseconds

}  // namespace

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

}  // namespace jpegdecode
