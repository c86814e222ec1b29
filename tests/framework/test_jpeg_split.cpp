// Baseline JPEGs without restart markers cut into strips where the
// speculative Huffman pass brings its ranges into step, against one
// libjpeg-turbo decompressor over the whole file.
#include "jpeg_compare.h"
#include "jpeg_split.h"
#include "jpeg_strips.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <jpeglib.h>

namespace {

using namespace jpegcompare;

struct Coding {
    const char* Name;
    bool Optimize;
    int Quality;
};

const Coding kStandard {"standard tables", false, 85};
const Coding kOptimized {"optimised tables", true, 85};
const Coding kFine {"optimised, quality 98", true, 98};

std::string Compress(int width, int height, const Sampling& s, const Coding& coding)
{
    return jpegcompare::Compress(width, height, s, coding.Quality,
                                 [&](jpeg_compress_struct& c) { c.optimize_coding = coding.Optimize; });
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
                                   ranges, split);
    if (!out.Cut)
        return out;
    out.Image = Plain(jpeg, p, false);
    const std::vector<jpegstrips::TStrip> plan = jpegstrips::PlanStrips(layout, strips, out.Image.Context);
    out.Strips = plan.size();
    if (plan.size() < 2)
        return out;
    Decoded& d = out.Image;
    d.Pixels.assign(static_cast<size_t>(d.Width) * d.Height * d.Components, 0);
    jpegstrips::TStripJob job;
    job.Data = data;
    job.Size = jpeg.size();
    job.Layout = &layout;
    job.Split = &split;
    job.Configure = [p](jpeg_decompress_struct& c) { Apply(c, p); };
    job.MemoryLimit = 1L << 30;
    job.Scale = p.Scale;
    job.Rows = d.Pixels.data();
    job.Stride = static_cast<size_t>(d.Width) * d.Components;
    job.Width = d.Width;
    job.Height = d.Height;
    job.Components = d.Components;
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
    const Sampling samplings[] = {k444, k422, k420, k440, k411, kGrey, kYcck};
    const struct {
        int Width, Height;
    } sizes[] = {{301, 203}, {97, 131}, {640, 72}};
    const Coding codings[] = {kStandard, kOptimized, kFine};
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
