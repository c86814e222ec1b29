// Baseline JPEGs without restart markers cut into strips where the
// speculative Huffman pass brings its ranges into step, against one
// libjpeg-turbo decompressor over the whole file.
#include "jpeg.h"
#include "jpeg_compare.h"
#include "jpeg_split.h"
#include "jpeg_strips.h"
#include "platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <jpeglib.h>

namespace {

using namespace jpegcompare;

struct Coding {
    const char* Name;
    bool Optimize;
    int Quality;
    bool OneSet;  // every component coded with tables 0
};

const Coding kStandard {"standard tables", false, 85, false};
const Coding kOptimized {"optimised tables", true, 85, false};
const Coding kFine {"optimised, quality 98", true, 98, false};
const Coding kOneSet {"one set of tables", false, 85, true};

std::string Compress(int width, int height, const Sampling& s, const Coding& coding)
{
    return jpegcompare::Compress(width, height, s, coding.Quality, [&](jpeg_compress_struct& c) {
        c.optimize_coding = coding.Optimize;
        if (coding.OneSet)
            for (int i = 0; i < c.num_components; ++i)
                c.comp_info[i].dc_tbl_no = c.comp_info[i].ac_tbl_no = 0;
    });
}

// The file's scan split into `ranges`, then decoded in up to `strips`
// strips. Cut is false when the split found the file in doubt.
struct SplitDecoded {
    Decoded Image;
    bool Cut = false;
    size_t Strips = 0;
    jpegstrips::TStripOutcome Outcome = jpegstrips::TStripOutcome::Stopped;
};

SplitDecoded Split(const std::string& jpeg, const Params& p, unsigned ranges, unsigned strips)
{
    SplitDecoded out;
    const auto* data = reinterpret_cast<const uint8_t*>(jpeg.data());
    jpegstrips::TScanLayout layout;
    if (!jpegstrips::ReadLayout(data, jpeg.size(), layout) || layout.Interval != 0)
        return out;
    jpegsplit::TSplitScan split;
    out.Cut = jpegsplit::SplitScan(data, jpeg.size(), layout.ScanBegin, uint64_t(layout.McusPerRow) * layout.McuRows,
                                   ranges, split) == jpegsplit::TSplitOutcome::Cut;
    if (!out.Cut)
        return out;
    out.Image = Plain(jpeg, p, false);
    const std::vector<jpegstrips::TStrip> plan = jpegstrips::PlanStrips(layout, strips, out.Image.Context);
    out.Strips = plan.size();
    if (plan.size() < 2)
        return out;
    jpegstrips::TStripJob job = StripJob(jpeg, layout, p, out.Image);
    job.Split = &split;
    out.Outcome = jpegstrips::DecodeStrips(job, plan, 50, [](int) { return true; }).Outcome;
    return out;
}

std::string Name(const Sampling& s, int width, int height, const Coding& c)
{
    return std::string(s.Name) + " " + std::to_string(width) + "x" + std::to_string(height) + " " + c.Name;
}

}  // namespace

// Every sampling, odd sizes, both kinds of tables, every scale, both
// decoding speeds, ranges and strips of many counts: the pixels are the
// whole file's.
TEST(JpegSplit, PixelsEqualOneDecoderOverTheWholeFile)
{
    const Sampling samplings[] = {k444, k422, k420, k440, k411, kGrey, kCmyk, kYcck};
    const struct {
        int Width, Height;
    } sizes[] = {{301, 203}, {97, 131}, {640, 72}};
    const Coding codings[] = {kStandard, kOptimized, kFine, kOneSet};
    unsigned variant = 0;
    for (const Sampling& s : samplings)
        for (const auto& size : sizes)
            for (const Coding& coding : codings) {
                const std::string jpeg = Compress(size.Width, size.Height, s, coding);
                for (int scale : {1, 2, 4, 8})
                    for (bool fast : {false, true}) {
                        const Params p {scale, OutputOf(s), fast};
                        const unsigned ranges = 2 + variant % 7, strips = 2 + variant / 7 % 5;
                        ++variant;
                        SCOPED_TRACE(Name(s, size.Width, size.Height, coding) + " 1/" + std::to_string(scale) +
                                     (fast ? " fast" : "") + " in " + std::to_string(ranges) + " ranges, " +
                                     std::to_string(strips) + " strips");
                        const Decoded whole = Plain(jpeg, p);
                        const SplitDecoded split = Split(jpeg, p, ranges, strips);
                        ASSERT_TRUE(split.Cut);
                        ASSERT_GE(split.Strips, 2u);
                        ASSERT_EQ(split.Outcome, jpegstrips::TStripOutcome::Done);
                        EXPECT_EQ(RowsDiffering(split.Image, whole), "");
                    }
            }
}

namespace {

// Three sequential scans, one a component.
std::string ThreeScans(int width, int height)
{
    static const jpeg_scan_info scans[] = {{1, {0}, 0, 63, 0, 0}, {1, {1}, 0, 63, 0, 0}, {1, {2}, 0, 63, 0, 0}};
    return jpegcompare::Compress(width, height, k420, 85, [](jpeg_compress_struct& c) {
        c.scan_info = scans;
        c.num_scans = 3;
    });
}

// Bytes put in before the offset.
std::string Inserted(const std::string& jpeg, size_t at, const std::string& bytes)
{
    return jpeg.substr(0, at) + bytes + jpeg.substr(at);
}

size_t ScanBegin(const std::string& jpeg)
{
    jpegstrips::TScanLayout layout;
    EXPECT_TRUE(jpegstrips::ReadLayout(reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size(), layout));
    return layout.ScanBegin;
}

// An offset in the middle of the scan that neither follows nor is an 0xFF.
size_t Middle(const std::string& jpeg)
{
    size_t at = (ScanBegin(jpeg) + jpeg.size()) / 2;
    while (static_cast<uint8_t>(jpeg[at - 1]) == 0xFF || static_cast<uint8_t>(jpeg[at]) == 0xFF)
        ++at;
    return at;
}

}  // namespace

// A file the split cannot vouch for is never cut: what it would cut goes to
// the single decoder. One that is cut but meets damage in a strip is given
// up there.
TEST(JpegSplit, FilesInDoubtAreNotCut)
{
    const std::string good = Compress(301, 203, k420, kStandard);
    const size_t end = good.size() - 2;
    std::string flipped;
    for (size_t at = Middle(good); flipped.empty() && at < end; ++at) {
        std::string bytes = good;
        bytes[at] = static_cast<char>(bytes[at] ^ 0x5A);
        if (static_cast<uint8_t>(bytes[at]) != 0xFF && static_cast<uint8_t>(good[at - 1]) != 0xFF &&
            Plain(bytes, {}).Warnings > 0)
            flipped = bytes;
    }
    ASSERT_FALSE(flipped.empty());
    const struct {
        const char* Name;
        std::string Bytes;
    } rows[] = {
        {"cut short", good.substr(0, Middle(good))},
        {"cut short before its end marker", good.substr(0, Middle(good)) + "\xFF\xD9"},
        {"a restart marker inside the scan", Inserted(good, Middle(good), "\xFF\xD0")},
        {"another marker inside the scan", Inserted(good, Middle(good), std::string("\xFF\xFE\x00\x03x", 5))},
        {"data after the last MCU", Inserted(good, end, "\x12\x34")},
        {"a byte that libjpeg warns about", flipped},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        const SplitDecoded split = Split(row.Bytes, {}, 3, 3);
        EXPECT_TRUE(!split.Cut || split.Outcome == jpegstrips::TStripOutcome::Warned);
    }
}

namespace {

// The viewer's decode of the file at 1/2, with `threads` strips (1: the
// single decoder) on any picture size.
Decoded ViewerDecode(const std::string& bytes, unsigned threads)
{
    const uint64_t savedPixels = TJPEGImage::StripMinimumPixels;
    const unsigned savedThreads = TJPEGImage::StripThreads;
    TJPEGImage::StripMinimumPixels = 0;
    TJPEGImage::StripThreads = threads;
    auto image = std::make_shared<TJPEGImage>();
    TMemoryStream stream(bytes.data(), bytes.size());
    image->LoadFromStream(stream);
    image->SetScale(jsHalf);
    TBitmap& bitmap = image->Bitmap();
    TJPEGImage::StripMinimumPixels = savedPixels;
    TJPEGImage::StripThreads = savedThreads;
    Decoded d;
    d.Width = bitmap.Width();
    d.Height = bitmap.Height();
    d.Components = bitmap.PixelFormat() == pf8bit ? 1 : 3;
    for (int y = 0; y < d.Height; ++y) {
        const uint8_t* row = std::as_const(bitmap).ScanLine(y);
        d.Pixels.insert(d.Pixels.end(), row, row + static_cast<size_t>(d.Width) * d.Components);
    }
    return d;
}

}  // namespace

// The viewer cuts what it can and leaves the rest to the single decoder,
// with that decoder's pixels either way.
TEST(JpegSplit, ViewerDecodeCutsWhereTheFileAllows)
{
    const std::string good = Compress(301, 203, k422, kOptimized);
    const struct {
        const char* Name;
        std::string Bytes;
        bool Cut;
    } rows[] = {
        {"4:2:2, optimised tables", good, true},
        {"4:4:4", Compress(300, 200, k444, kStandard), true},
        {"YCCK", Compress(97, 131, kYcck, kFine), true},
        {"three sequential scans", ThreeScans(301, 203), false},
        {"progressive",
         jpegcompare::Compress(301, 203, k420, 85, [](jpeg_compress_struct& c) { jpeg_simple_progression(&c); }),
         false},
        {"arithmetic coding",
         jpegcompare::Compress(301, 203, k420, 85, [](jpeg_compress_struct& c) { c.arith_code = TRUE; }), false},
        {"cut short", good.substr(0, Middle(good)) + "\xFF\xD9", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        const Decoded single = ViewerDecode(row.Bytes, 1);
        const jpegsplit::TSplitCounts before = jpegsplit::SplitCounts();
        const jpegstrips::TStripCounts strips = jpegstrips::StripCounts();
        const Decoded cut = ViewerDecode(row.Bytes, 4);
        EXPECT_EQ(jpegsplit::SplitCounts().Cut - before.Cut, row.Cut ? 1u : 0u);
        EXPECT_EQ(jpegstrips::StripCounts().Split - strips.Split, row.Cut ? 1u : 0u);
        EXPECT_EQ(RowsDiffering(cut, single), "");
    }
}

namespace {

using jpegsplit::TSplitStep;

// Where a cancel comes: a task of the split held at its start (or at one of
// its looks), or a strip of the cut file held at its start, until the
// decode tells it to stop.
struct HoldAt {
    const char* Name;
    bool Strip;
    TSplitStep Step;
    unsigned Index;
    unsigned Look;  // 0: the task's start
};

enum class Way { AnotherLoad, ProgramEnding, ReadAheadDropped };

thread_local TSplitStep tTask = TSplitStep::Survey;
thread_local unsigned tLooks = 0;

// Holds the decode at its point, and records what the split's tasks do once
// told to stop and once the decode has returned.
struct Holder {
    const HoldAt& at;
    std::mutex lock;
    std::condition_variable changed;
    bool reached = false;
    bool finished = false;  // the read-ahead's run has returned
    std::atomic<bool> returned {false};
    std::atomic<int> afterReturn {0};
    std::map<std::pair<TSplitStep, unsigned>, int> lateLooks;  // under lock

    explicit Holder(const HoldAt& where) : at(where)
    {
        jpegsplit::SetSplitHook([this](TSplitStep step, unsigned index, const std::atomic<bool>& stop) {
            if (returned.load())
                afterReturn.fetch_add(1);
            if (step != TSplitStep::Look) {
                tTask = step;
                tLooks = 0;
            } else {
                ++tLooks;
                if (stop.load()) {
                    std::lock_guard<std::mutex> guard(lock);
                    ++lateLooks[{tTask, index}];
                }
            }
            if (!at.Strip && tTask == at.Step && index == at.Index && tLooks == at.Look)
                Hold(stop);
        });
        jpegstrips::SetStripStartHook([this](unsigned index, const std::atomic<bool>& stop) {
            if (returned.load())
                afterReturn.fetch_add(1);
            if (at.Strip && index == at.Index)
                Hold(stop);
        });
    }
    ~Holder()
    {
        jpegsplit::SetSplitHook(nullptr);
        jpegstrips::SetStripStartHook(nullptr);
    }
    void Hold(const std::atomic<bool>& stop)
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            reached = true;
            changed.notify_all();
        }
        stop.wait(false);
    }
    bool Reached()
    {
        std::lock_guard<std::mutex> guard(lock);
        return reached;
    }
    // The most looks any task made once told to stop.
    int MostLateLooks()
    {
        std::lock_guard<std::mutex> guard(lock);
        int most = 0;
        for (const auto& [task, looks] : lateLooks)
            most = std::max(most, looks);
        return most;
    }
};

int64_t gNow = 0;
int64_t StepClock() { return gNow += 1000; }

// Cancels with the strips on for any picture size and every call of the
// queue served; puts back what it changed.
struct CancelScope {
    uint64_t savedPixels = TJPEGImage::StripMinimumPixels;
    unsigned savedThreads = TJPEGImage::StripThreads;
    int64_t (*savedClock)() = TJPEGImage::ProgressClock;
    CancelScope()
    {
        TJPEGImage::StripMinimumPixels = 0;
        TJPEGImage::StripThreads = 4;
        TJPEGImage::ProgressClock = StepClock;
    }
    ~CancelScope()
    {
        TJPEGImage::StripMinimumPixels = savedPixels;
        TJPEGImage::StripThreads = savedThreads;
        TJPEGImage::ProgressClock = savedClock;
        SetProcessMessagesHook(nullptr);
        SetProgramEndingProvider(nullptr);
    }
};

bool AllZero(const uint8_t* p, size_t n)
{
    return std::all_of(p, p + n, [](uint8_t v) { return v == 0; });
}

}  // namespace

// A cancel while the scan is being split or its strips decoded, by another
// load, the program ending or the read-ahead dropped: the tasks of the split
// stop at their next look, none runs once the decode has returned, nothing
// is counted as cut or decoded, and no row is reported that is not the
// whole file's. The scan is cut into 4 ranges of 9216 blocks, so that each
// walk looks 9 times.
TEST(JpegSplit, ACancelWhileTheScanIsSplitEndsTheDecodeAtOnce)
{
    const int width = 1024, height = 768;
    const std::string jpeg = Compress(width, height, k444, kOneSet);
    const Decoded plain = Plain(jpeg, {});
    const size_t rowBytes = static_cast<size_t>(width) * 3;
    const HoldAt points[] = {
        {"a piece about to be surveyed", false, TSplitStep::Survey, 0, 0},
        {"a piece about to be unstuffed", false, TSplitStep::Unstuff, 0, 0},
        {"a range about to be walked", false, TSplitStep::Walk, 2, 0},
        {"a range a third of the way through its walk", false, TSplitStep::Walk, 1, 3},
        {"a range about to run on into the next", false, TSplitStep::RunOn, 0, 0},
        {"a strip of the cut scan about to be decoded", true, TSplitStep::Survey, 5, 0},
    };
    for (const HoldAt& at : points)
        for (Way way : {Way::AnotherLoad, Way::ProgramEnding, Way::ReadAheadDropped}) {
            SCOPED_TRACE(std::string(at.Name) + (way == Way::AnotherLoad     ? ", another load"
                                                 : way == Way::ProgramEnding ? ", the program ending"
                                                                             : ", the read-ahead dropped"));
            CancelScope scope;
            const jpegsplit::TSplitCounts splits = jpegsplit::SplitCounts();
            const jpegstrips::TStripCounts strips = jpegstrips::StripCounts();
            Holder holder(at);
            if (way == Way::ReadAheadDropped) {
                auto data = std::make_shared<TJPEGData>();
                data->Size = jpeg.size();
                data->Bytes.reset(new uint8_t[jpeg.size()]);
                std::memcpy(data->Bytes.get(), jpeg.data(), jpeg.size());
                TJPEGDecodeAhead ahead(data, JPEGDefaults);
                std::thread worker([&] {
                    ahead.Run();
                    std::lock_guard<std::mutex> guard(holder.lock);
                    holder.finished = true;
                    holder.changed.notify_all();
                });
                {
                    std::unique_lock<std::mutex> guard(holder.lock);
                    holder.changed.wait(guard, [&] { return holder.reached || holder.finished; });
                }
                ahead.Cancel();
                worker.join();
                holder.returned.store(true);
                EXPECT_TRUE(holder.Reached());
                EXPECT_FALSE(ahead.Succeeded());
                EXPECT_EQ(ahead.TakeStore().Pixels(), nullptr);
            } else {
                auto image = std::make_shared<TJPEGImage>();
                TMemoryStream stream(jpeg.data(), jpeg.size());
                image->LoadFromStream(stream);
                std::atomic<bool> ending {false};
                SetProgramEndingProvider([&] { return ending.load(); });
                SetProcessMessagesHook([&] {
                    if (holder.Reached()) {
                        if (way == Way::AnotherLoad)
                            image->CancelPreparation();
                        else
                            ending.store(true);
                    }
                });
                int endings = 0, ended = -1;
                image->OnProgress = [&](TObject*, TProgressStage stage, uint8_t percent, bool, const TRect& r,
                                        const std::string&) {
                    if (stage == psEnding) {
                        ++endings;
                        ended = percent;
                    }
                    if (stage != psRunning)
                        return;
                    // What is reported is the whole file's.
                    TBitmap& bitmap = image->Bitmap();
                    for (int y = r.Top; y < r.Bottom; ++y)
                        ASSERT_EQ(std::memcmp(std::as_const(bitmap).ScanLine(y), &plain.Pixels[y * rowBytes], rowBytes),
                                  0)
                            << "row " << y;
                };
                TBitmap& bitmap = image->Bitmap();
                holder.returned.store(true);
                EXPECT_TRUE(holder.Reached());
                EXPECT_EQ(endings, 1);
                EXPECT_EQ(ended, 0);
                EXPECT_FALSE(image->CancelRequested());
                ASSERT_EQ(bitmap.Width(), width);
                ASSERT_EQ(bitmap.Height(), height);
                if (!at.Strip) {
                    // Not a row decoded.
                    EXPECT_EQ(bitmap.WrittenTop(), bitmap.WrittenBottom());
                    for (int y = 0; y < height; ++y)
                        ASSERT_TRUE(AllZero(std::as_const(bitmap).ScanLine(y), rowBytes)) << "row " << y;
                } else {
                    // The held strip wrote nothing: the rows above it are
                    // all that is written from the top.
                    int finished = 0;
                    while (finished < height && bitmap.RowWritten(finished) &&
                           std::memcmp(std::as_const(bitmap).ScanLine(finished), &plain.Pixels[finished * rowBytes],
                                       rowBytes) == 0)
                        ++finished;
                    ASSERT_LT(finished, height);
                    EXPECT_TRUE(AllZero(std::as_const(bitmap).ScanLine(finished), rowBytes)) << "row " << finished;
                }
                // Reading again does not decode again.
                EXPECT_EQ(&image->Bitmap(), &bitmap);
            }
            EXPECT_LE(holder.MostLateLooks(), 1);
            EXPECT_EQ(holder.afterReturn.load(), 0);
            EXPECT_EQ(jpegsplit::SplitCounts().Cut - splits.Cut, at.Strip ? 1u : 0u);
            EXPECT_EQ(jpegsplit::SplitCounts().Refused, splits.Refused);
            EXPECT_EQ(jpegstrips::StripCounts().Split, strips.Split);
            EXPECT_EQ(jpegstrips::StripCounts().GivenUp, strips.GivenUp);
        }
}
