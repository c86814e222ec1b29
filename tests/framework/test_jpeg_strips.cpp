// Decoding restart-marker JPEGs in strips at once, against one libjpeg-turbo
// decompressor over the whole file, on files made by libjpeg's compressor.
#include "jpeg.h"
#include "jpeg_compare.h"
#include "jpeg_strips.h"
#include "jpeg_writer.h"
#include "platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace {

using namespace jpegcompare;

// Restart intervals: MCUs, or rows of MCUs when Rows is set.
struct Restart {
    const char* Name;
    unsigned Mcus;
    int Rows;
};

std::string Compress(int width, int height, const Sampling& s, const Restart& r, int quality = 85)
{
    return jpegcompare::Compress(width, height, s, quality, [&](jpeg_compress_struct& c) {
        c.restart_interval = r.Mcus;
        c.restart_in_rows = r.Rows;
    });
}

// The same file cut into up to `count` strips; Outcome is Stopped when it
// could not be cut.
struct StripDecoded {
    Decoded Image;
    jpegstrips::TStripOutcome Outcome = jpegstrips::TStripOutcome::Stopped;
    size_t Strips = 0;
};

StripDecoded InStrips(const std::string& jpeg, const Params& p, unsigned count,
                      std::function<void(const uint8_t*, uint8_t*)> convert = {})
{
    StripDecoded out;
    const auto* data = reinterpret_cast<const uint8_t*>(jpeg.data());
    jpegstrips::TScanLayout layout;
    if (!jpegstrips::ReadLayout(data, jpeg.size(), layout))
        return out;
    out.Image = Plain(jpeg, p, false);
    const std::vector<jpegstrips::TStrip> strips = jpegstrips::PlanStrips(layout, count, out.Image.Context);
    if (!jpegstrips::FindRestarts(data, jpeg.size(), layout))
        return out;
    out.Strips = strips.size();
    if (strips.size() < 2)
        return out;
    jpegstrips::TStripJob job = StripJob(jpeg, layout, p, out.Image);
    job.Convert = std::move(convert);
    out.Outcome = jpegstrips::DecodeStrips(job, strips, 50, [](int) { return true; }).Outcome;
    return out;
}

const Restart kOneMcu {"1 MCU", 1, 0};
const Restart kOneRow {"1 row", 0, 1};
const Restart kThreeRows {"3 rows", 0, 3};
const Restart kFiveMcus {"5 MCUs", 5, 0};

}  // namespace

// Every sampling, odd sizes, intervals ending on rows (or on some rows),
// every scale, both decoding speeds: the strips' pixels are the whole's.
TEST(JpegStrips, PixelsEqualOneDecoderOverTheWholeFile)
{
    const Sampling samplings[] = {k444, k422, k420, k411, kGrey, kCmyk, kYcck};
    const struct {
        int Width, Height;
    } sizes[] = {{301, 203}, {97, 131}, {128, 256}};
    const Restart restarts[] = {kOneMcu, kOneRow, kThreeRows, kFiveMcus};
    unsigned variant = 0;
    for (const Sampling& s : samplings)
        for (const auto& size : sizes)
            for (const Restart& r : restarts) {
                const std::string jpeg = Compress(size.Width, size.Height, s, r);
                for (int scale : {1, 2, 4, 8})
                    for (bool fast : {false, true}) {
                        const Params p {scale, OutputOf(s), fast};
                        const unsigned count = 2 + variant++ % 7;
                        SCOPED_TRACE(std::string(s.Name) + " " + std::to_string(size.Width) + "x" +
                                     std::to_string(size.Height) + " restart " + r.Name + " 1/" +
                                     std::to_string(scale) + (fast ? " fast" : "") + " in " + std::to_string(count));
                        const Decoded whole = Plain(jpeg, p);
                        const StripDecoded strips = InStrips(jpeg, p, count);
                        ASSERT_GE(strips.Strips, 2u);
                        ASSERT_EQ(strips.Outcome, jpegstrips::TStripOutcome::Done);
                        EXPECT_EQ(RowsDiffering(strips.Image, whole), "");
                    }
            }
}

// A row conversion that fails (out of memory, say) hands the file to the
// single decoder, and every strip's decompressor is destroyed on the way
// out: the sanitizer pass reports one that is not.
TEST(JpegStrips, AConversionThatThrowsEndsEveryStripCleanly)
{
    const std::string jpeg = Compress(301, 203, k444, kOneRow);
    std::atomic<int> rows {0};
    const StripDecoded strips = InStrips(jpeg, Params {}, 4, [&](const uint8_t*, uint8_t*) {
        if (rows.fetch_add(1) >= 20)
            throw std::bad_alloc();
    });
    ASSERT_GE(strips.Strips, 2u);
    EXPECT_EQ(strips.Outcome, jpegstrips::TStripOutcome::Warned);
}

TEST(JpegStrips, FilesThatCannotBeCut)
{
    const Restart none {"none", 0, 0};
    const Restart prime {"23 MCUs", 23, 0};
    const struct {
        const char* Name;
        std::string Bytes;
    } rows[] = {
        {"no restart markers", Compress(301, 203, k420, none)},
        // 19 MCUs a row: no row of the 13 ends an interval of 23.
        {"intervals never ending a row", Compress(301, 203, k420, prime)},
        {"one row of MCUs", Compress(301, 16, k420, kOneMcu)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        const StripDecoded strips = InStrips(row.Bytes, {}, 4);
        EXPECT_LT(strips.Strips, 2u);
    }
}

// Fill bytes before markers, here before every restart marker, are part of
// the marker: walking the data in pieces cut anywhere finds the same ones as
// walking it whole, and the strips still decode as the whole.
TEST(JpegStrips, RestartMarkersFoundInPiecesAsInOne)
{
    const std::string plain = Compress(301, 203, k420, kOneMcu);
    std::string filled;
    for (size_t i = 0; i < plain.size(); ++i) {
        const auto m = i + 1 < plain.size() ? static_cast<uint8_t>(plain[i + 1]) : 0;
        if (static_cast<uint8_t>(plain[i]) == 0xFF && (m & 0xF8) == 0xD0)
            filled += std::string(1 + i % 3, '\xFF');
        filled += plain[i];
    }
    for (const std::string* file : {&plain, static_cast<const std::string*>(&filled)}) {
        const auto* data = reinterpret_cast<const uint8_t*>(file->data());
        jpegstrips::TScanLayout whole;
        ASSERT_TRUE(jpegstrips::ReadLayout(data, file->size(), whole));
        ASSERT_TRUE(jpegstrips::FindRestarts(data, file->size(), whole, SIZE_MAX));
        EXPECT_EQ(whole.Restarts.size(), 19u * 13 - 1);
        for (size_t pieceBytes = 40; pieceBytes < file->size(); pieceBytes += 1 + pieceBytes / 8) {
            SCOPED_TRACE(pieceBytes);
            jpegstrips::TScanLayout pieces;
            ASSERT_TRUE(jpegstrips::ReadLayout(data, file->size(), pieces));
            ASSERT_TRUE(jpegstrips::FindRestarts(data, file->size(), pieces, pieceBytes));
            ASSERT_EQ(pieces.Restarts, whole.Restarts);
            ASSERT_EQ(pieces.ScanEnd, whole.ScanEnd);
        }
        for (int scale : {1, 8}) {
            const Params p {scale, JCS_EXT_BGR, false};
            const StripDecoded strips = InStrips(*file, p, 5);
            ASSERT_EQ(strips.Outcome, jpegstrips::TStripOutcome::Done);
            EXPECT_EQ(RowsDiffering(strips.Image, Plain(*file, p)), "");
        }
    }
}

namespace {

// The viewer's decode with strips on: any picture size, `threads` strips.
struct StripScope {
    uint64_t savedPixels = TJPEGImage::StripMinimumPixels;
    unsigned savedThreads = TJPEGImage::StripThreads;
    explicit StripScope(unsigned threads)
    {
        TJPEGImage::StripMinimumPixels = 0;
        TJPEGImage::StripThreads = threads;
    }
    ~StripScope()
    {
        TJPEGImage::StripMinimumPixels = savedPixels;
        TJPEGImage::StripThreads = savedThreads;
        jpegstrips::SetStripStartHook(nullptr);
        SetProcessMessagesHook(nullptr);
        SetProgramEndingProvider(nullptr);
    }
};

std::shared_ptr<TJPEGImage> Load(const std::string& bytes, TJPEGScale scale)
{
    auto image = std::make_shared<TJPEGImage>();
    TMemoryStream stream(bytes.data(), bytes.size());
    image->LoadFromStream(stream);
    image->SetScale(scale);
    return image;
}

// The viewer's bitmap as rows of its pixels' bytes.
Decoded Pixels(TBitmap& bitmap)
{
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

Decoded ViewerDecode(const std::string& bytes, TJPEGScale scale, unsigned threads)
{
    StripScope strips(threads);
    auto image = Load(bytes, scale);
    return Pixels(image->Bitmap());
}

enum class Path { Split, GivenUp, Single };

Path PathOf(const jpegstrips::TStripCounts& before)
{
    const jpegstrips::TStripCounts after = jpegstrips::StripCounts();
    EXPECT_LE(after.Split + after.GivenUp, before.Split + before.GivenUp + 1);
    if (after.Split != before.Split)
        return Path::Split;
    return after.GivenUp != before.GivenUp ? Path::GivenUp : Path::Single;
}

// The n-th restart marker's offset.
size_t Marker(const std::string& jpeg, int n)
{
    for (size_t i = jpeg.find("\xFF\xDA"); i + 1 < jpeg.size(); ++i)
        if (static_cast<uint8_t>(jpeg[i]) == 0xFF && (static_cast<uint8_t>(jpeg[i + 1]) & 0xF8) == 0xD0 && n-- == 0)
            return i;
    ADD_FAILURE() << "too few markers";
    return 0;
}

}  // namespace

// The viewer's own decode takes the strips where it can, at every scale,
// with the pixels of the single decoder and of libjpeg-turbo.
TEST(JpegStrips, ViewerDecodeTakesStripsWhereTheFileAllows)
{
    const struct {
        const char* Name;
        std::string Bytes;
        bool Split;
    } files[] = {
        {"4:2:0, 1 MCU", Compress(301, 203, k420, kOneMcu), true},
        {"4:2:2, 1 row", Compress(300, 200, k422, kOneRow), true},
        {"CMYK, 3 rows", Compress(97, 131, kCmyk, kThreeRows), true},
        {"YCCK, 1 row", Compress(97, 131, kYcck, kOneRow), true},
        // Grey pictures are shown through a palette, and quantizing spreads
        // each row's error into the next.
        {"grey, 1 MCU", Compress(301, 203, kGrey, kOneMcu), false},
        {"4:2:0, intervals never ending a row", Compress(301, 203, k420, {"23 MCUs", 23, 0}), false},
        {"4:4:4, no markers", Compress(301, 203, k444, {"none", 0, 0}), true},
    };
    const TJPEGScale scales[] = {jsFullSize, jsHalf, jsQuarter, jsEighth};
    for (const auto& file : files)
        for (TJPEGScale scale : scales) {
            SCOPED_TRACE(std::string(file.Name) + " at 1/" + std::to_string(1 << scale));
            const Decoded single = ViewerDecode(file.Bytes, scale, 1);
            const jpegstrips::TStripCounts before = jpegstrips::StripCounts();
            const Decoded strips = ViewerDecode(file.Bytes, scale, 4);
            EXPECT_EQ(PathOf(before), file.Split ? Path::Split : Path::Single);
            EXPECT_EQ(RowsDiffering(strips, single), "");
            if (single.Components == 3 && std::string(file.Name).find("4:") == 0) {
                const Decoded plain = Plain(file.Bytes, {1 << scale, JCS_EXT_BGR, false});
                EXPECT_EQ(RowsDiffering(strips, plain), "");
            }
        }
}

// Damaged files give exactly the single decoder's pixels: markers missing or
// out of order keep the file from being cut, corrupt data inside a strip
// gives the strips up.
TEST(JpegStrips, DamagedFilesGiveTheSingleDecodersPixels)
{
    const std::string good = Compress(301, 203, k420, kOneRow);
    std::string missing = good;
    missing.erase(Marker(good, 6), 2);
    std::string disordered = good;
    disordered[Marker(good, 6) + 1] = static_cast<char>(0xD0 + (6 + 3) % 8);
    const std::string truncated = good.substr(0, good.size() * 2 / 3);
    // A flipped byte that one decoder over the whole file warns about, in
    // the middle of a row in the middle of the picture: a strip meets the
    // warning (one at the end of a strip's last interval would not be met,
    // and would change no pixel).
    const std::string everyMcu = Compress(301, 203, k420, kOneMcu);
    const size_t from = Marker(everyMcu, 19 * 6 + 9), to = Marker(everyMcu, 19 * 6 + 10);
    std::string flipped;
    for (size_t at = from + 4; flipped.empty() && at < to; ++at) {
        std::string bytes = everyMcu;
        bytes[at] = static_cast<char>(bytes[at] ^ 0x5A);
        if (static_cast<uint8_t>(bytes[at]) == 0xFF || static_cast<uint8_t>(everyMcu[at]) == 0xFF ||
            static_cast<uint8_t>(everyMcu[at - 1]) == 0xFF)
            continue;
        if (Plain(bytes, {}).Warnings > 0)
            flipped = bytes;
    }
    ASSERT_FALSE(flipped.empty());
    const struct {
        const char* Name;
        const std::string& Bytes;
        Path Expected;
    } rows[] = {
        {"a marker missing", missing, Path::Single},
        {"a marker out of order", disordered, Path::Single},
        {"cut short", truncated, Path::Single},
        {"a flipped byte inside a strip", flipped, Path::GivenUp},
    };
    for (const auto& row : rows)
        for (TJPEGScale scale : {jsFullSize, jsQuarter}) {
            SCOPED_TRACE(std::string(row.Name) + " at 1/" + std::to_string(1 << scale));
            const Decoded single = ViewerDecode(row.Bytes, scale, 1);
            const jpegstrips::TStripCounts before = jpegstrips::StripCounts();
            const Decoded strips = ViewerDecode(row.Bytes, scale, 4);
            EXPECT_EQ(PathOf(before), row.Expected);
            EXPECT_EQ(RowsDiffering(strips, single), "");
        }
}

namespace {

// Holds strip `index` back until `ready(index)` holds; `Notify` after a change.
struct StripGate {
    std::mutex lock;
    std::condition_variable changed;
    std::function<bool(unsigned)> ready;
    explicit StripGate(std::function<bool(unsigned)> when) : ready(std::move(when))
    {
        jpegstrips::SetStripStartHook([this](unsigned index, const std::atomic<bool>&) {
            std::unique_lock<std::mutex> guard(lock);
            changed.wait(guard, [&] { return ready(index); });
        });
    }
    void Notify()
    {
        std::lock_guard<std::mutex> guard(lock);
        changed.notify_all();
    }
};

int64_t gNow = 0;
int64_t StepClock() { return gNow += 1000; }

}  // namespace

// Rows are reported as they are finished from the top, in order: each strip
// waits for a report of what is above it, so every strip's rows are reported.
TEST(JpegStrips, ProgressReportsRowsFinishedFromTheTop)
{
    StripScope scope(4);
    const std::string jpeg = Compress(301, 203, k420, kOneRow);
    const Decoded plain = Plain(jpeg, {});
    int64_t (*savedClock)() = TJPEGImage::ProgressClock;
    TJPEGImage::ProgressClock = StepClock;
    std::atomic<unsigned> running {0};
    StripGate gate([&](unsigned index) { return index <= running.load(); });
    auto image = Load(jpeg, jsFullSize);
    std::vector<TRect> rects;
    std::vector<int> percents;
    int ended = -1;
    image->OnProgress = [&](TObject*, TProgressStage stage, uint8_t percent, bool redraw, const TRect& r,
                            const std::string&) {
        if (stage == psEnding)
            ended = percent;
        if (stage != psRunning)
            return;
        rects.push_back(r);
        percents.push_back(percent);
        EXPECT_EQ(redraw, r.Height() >= 4);
        // What is reported is in place, final.
        TBitmap& bitmap = image->Bitmap();
        for (int y = r.Top; y < r.Bottom; ++y)
            ASSERT_EQ(std::memcmp(std::as_const(bitmap).ScanLine(y), &plain.Pixels[y * 301 * 3], 301 * 3), 0)
                << "row " << y;
        running.fetch_add(1);
        gate.Notify();
    };
    const jpegstrips::TStripCounts before = jpegstrips::StripCounts();
    const Decoded got = Pixels(image->Bitmap());
    TJPEGImage::ProgressClock = savedClock;
    EXPECT_EQ(PathOf(before), Path::Split);
    EXPECT_EQ(RowsDiffering(got, plain), "");
    EXPECT_EQ(ended, 100);
    ASSERT_GE(rects.size(), 3u);
    int bottom = 0, percent = -1;
    for (size_t i = 0; i < rects.size(); ++i) {
        EXPECT_EQ(rects[i].Left, 0);
        EXPECT_EQ(rects[i].Right, 301);
        EXPECT_EQ(rects[i].Top, bottom);
        EXPECT_GT(rects[i].Bottom, rects[i].Top);
        EXPECT_GT(percents[i], percent);
        bottom = rects[i].Bottom;
        percent = percents[i];
    }
}

// A program ending while strips run stops them at once: the decode ends
// with the rows finished from the top, and nothing below them is written.
TEST(JpegStrips, EndingTheProgramStopsTheStrips)
{
    StripScope scope(4);
    const std::string jpeg = Compress(301, 203, k420, kOneRow);
    const Decoded plain = Plain(jpeg, {});
    std::atomic<bool> ending {false};
    // The other strips start only once the decode has told them to stop.
    jpegstrips::SetStripStartHook([](unsigned index, const std::atomic<bool>& stop) {
        if (index > 0)
            stop.wait(false);
    });
    SetProcessMessagesHook([&] { ending.store(true); });
    SetProgramEndingProvider([&] { return ending.load(); });
    auto image = Load(jpeg, jsFullSize);
    int ended = -1;
    image->OnProgress = [&](TObject*, TProgressStage stage, uint8_t percent, bool, const TRect&, const std::string&) {
        if (stage == psEnding)
            ended = percent;
    };
    const jpegstrips::TStripCounts before = jpegstrips::StripCounts();
    TBitmap& bitmap = image->Bitmap();
    EXPECT_TRUE(ending.load());
    EXPECT_EQ(PathOf(before), Path::Single);
    EXPECT_EQ(ended, 0);
    EXPECT_FALSE(image->CancelRequested());
    // The first strip's rows are in place, the last row untouched.
    int finished = 0;
    while (finished < 203 && bitmap.RowWritten(finished) &&
           std::memcmp(std::as_const(bitmap).ScanLine(finished), &plain.Pixels[finished * 301 * 3], 301 * 3) == 0)
        ++finished;
    EXPECT_GT(finished, 0);
    EXPECT_LT(finished, 203);
    const uint8_t* last = std::as_const(bitmap).ScanLine(202);
    EXPECT_TRUE(std::all_of(last, last + 301 * 3, [](uint8_t v) { return v == 0; }));
    // Reading again does not decode again.
    EXPECT_EQ(&image->Bitmap(), &bitmap);
}
