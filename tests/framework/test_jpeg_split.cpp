// Baseline JPEGs without restart markers cut into strips where the
// speculative Huffman pass brings its ranges into step, against one
// libjpeg-turbo decompressor over the whole file.
#include "jpeg.h"
#include "jpeg_compare.h"
#include "jpeg_split.h"
#include "jpeg_strips.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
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
