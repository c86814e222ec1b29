// The single decode over libjpeg, shared by the parts of the JPEG image: a
// session of one decompressor over stored bytes, its steps, the budgets that
// refuse a file before its passes, the pacing of progress and of the queue,
// and the decode in strips for it.
#pragma once

#include "jpeg.h"
#include "jpeg_glue.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

namespace jpegdecode {

using jpegglue::ErrorManager;
using jpegglue::Guarded;
using jpegglue::SourceManager;

inline const std::string kNoMessage;
inline const std::string kTooManyScans =
    "Progressive JPEG file with more than " + std::to_string(TJPEGImage::MaxScans) + " scans";
inline const std::string kTooManyScanPixels =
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

// Thrown out of a decode that was cancelled; Decode itself catches it.
struct DecodeCancelled { };

enum class OutputKind { Indexed, Bgr, FourComponent };

// One decompressor over stored bytes. It lives in C++ frames that a longjmp
// never crosses, so its destructor always runs.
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

// Budgets: what a file may cost before a decode spends a pass on it.
void CheckCoefficientMemory(const jpeg_decompress_struct& cinfo, size_t fileBytes);
void CheckArithmeticWork(const jpeg_decompress_struct& cinfo, size_t fileBytes);
void CheckScanWork(uint64_t pixels, int scans, size_t fileBytes);

// The steps of a decode, each run through Guarded.
void OpenStep(Session& s);
void CalcStep(Session& s);
void StartStep(Session& s);
void ReadStep(Session& s);
[[noreturn]] void RaiseLibraryError(Session& s);
OutputKind Configure(jpeg_decompress_struct& cinfo, const TJPEGDecodeSettings& settings);
int ExpectedComponents(OutputKind kind);
HPALETTE QuantizedPalette(const jpeg_decompress_struct& cinfo);
void CmykToBgr(const uint8_t* cmyk, uint8_t* bgr, JDIMENSION width, bool inverted);

// Pacing: the library's progress monitors, and the tick of a decode in strips.
void ProgressMonitor(j_common_ptr common);
void AheadMonitor(j_common_ptr common);
bool StripTick(ProgressManager& p, TBitmap& bitmap, int rows);

bool DecodeInStrips(Session& s, TBitmap& bitmap, OutputKind kind, const TJPEGDecodeSettings& settings);
bool DecodeAheadInto(Session& s, const TJPEGDecodeSettings& settings, const std::atomic<bool>& cancelled,
                     TPixelStore& store);

}  // namespace jpegdecode
