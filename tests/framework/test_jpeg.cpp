// TJPEGImage against libjpeg-turbo's own djpeg and libjpeg's own decoder, on
// files made at test time by cjpeg and libjpeg's compressor.
#include "jpeg.h"
#include "jpeg_writer.h"
#include "platform.h"
#include "test_paths.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <jerror.h>
#include <jpeglib.h>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using testpaths::ReadFile;

using testpaths::ScratchDir;
using testpaths::WriteFile;

namespace {

// Expected text of an EJPEG message. The tests pass the JERR_ and JWRN_ names from jerror.h, so
// the number in the text comes from the installed header and is not written out here.
std::string Error(int code) { return "JPEG error #" + std::to_string(code); }

// Smooth waves with a little noise: what a photo gives the DCT to work on.
std::string PhotoPpm(int width, int height)
{
    // A binary PPM header. Exactly one newline follows the 255, because ParsePnm skips one byte
    // there before it takes the rest as pixels.
    std::string ppm = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    // The seed is fixed, so each run makes the same picture and the same files. The arithmetic is
    // on unsigned 32-bit values, where overflow wraps by definition.
    uint32_t noise = 12345;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            noise = noise * 1103515245u + 12345u;
            // Takes the upper 16 bits, since the low bits of such a generator repeat after a short
            // period. The remainder is 0 to 24, so n runs from -12 to 12.
            const int n = static_cast<int>((noise >> 16) % 25) - 12;
            const int r = 128 + static_cast<int>(100 * std::sin(x * 0.021 + y * 0.013)) + n;
            const int g = 128 + static_cast<int>(90 * std::cos(y * 0.017 - x * 0.005)) - n;
            const int b = (x * 255 / width + y * 255 / height) / 2 + n;
            // Only blue can leave the byte range: at the bottom right corner of 1001 x 667 the
            // ramps give (254 + 254) / 2 = 254, and noise can lift that to 266; at the top left it
            // can fall to -12. Red stays within 16 to 240 and green within 26 to 230.
            for (int v : {r, g, b})
                ppm.push_back(static_cast<char>(std::clamp(v, 0, 255)));
        }
    return ppm;
}

// A decoded picture as djpeg writes it: rows from the top, with no padding between them, and one
// or three bytes a pixel. A default object, with width 0, is what ParsePnm returns for a header it
// cannot read.
struct Pnm {
    int Width = 0, Height = 0, Channels = 0;
    std::vector<uint8_t> Pixels;
    // No bounds check, so the caller keeps x and y inside the picture. In a colour picture 1001
    // wide, pixel (2, 1) starts at (1001 + 2) * 3 = 3009. The cast comes first so that the product
    // is computed in size_t.
    const uint8_t* Pixel(int x, int y) const { return &Pixels[(static_cast<size_t>(y) * Width + x) * Channels]; }
};

Pnm ParsePnm(const std::string& bytes)
{
    Pnm pnm;
    int maxval = 0, consumed = 0;
    char magic[3] = {};
    // %n stores how many characters were used and does not count as a field, so a good header
    // gives 4. For "P6\n64 48\n255\n" consumed is 12, the place of the last newline.
    if (std::sscanf(bytes.c_str(), "%2s %d %d %d%n", magic, &pnm.Width, &pnm.Height, &maxval, &consumed) != 4)
        return {};
    // P6 is colour; any other magic is taken as one grey byte a pixel, which is what djpeg writes
    // for a greyscale result.
    pnm.Channels = std::strcmp(magic, "P6") == 0 ? 3 : 1;
    // One byte is skipped and no more: the format allows a single whitespace character after the
    // maximum, and a pixel may itself have the value of a space or newline.
    pnm.Pixels.assign(bytes.begin() + consumed + 1, bytes.end());
    EXPECT_EQ(pnm.Pixels.size(), static_cast<size_t>(pnm.Width) * pnm.Height * pnm.Channels);
    return pnm;
}

Pnm Djpeg(const std::string& jpeg, const std::string& args)
{
    // One fixed output name serves all calls. The file is parsed into memory before the function
    // returns, so the next call may overwrite it while earlier results stay good.
    const std::string out = ScratchDir() + "/djpeg-out.pnm";
    // 2: decoded with warnings (data cut short).
    const int rc = testpaths::Run("/usr/bin/djpeg " + args + " -pnm -outfile " + out + " " + jpeg);
    EXPECT_TRUE(rc == 0 || rc == 2) << rc;
    return ParsePnm(ReadFile(out));
}

std::string Path(const std::string& name) { return ScratchDir() + "/" + name; }

std::shared_ptr<TJPEGImage> Load(const std::string& path)
{
    auto image = std::make_shared<TJPEGImage>();
    // Loading reads the bytes and the header; the pixels are made when Bitmap() or BitmapPtr() is
    // first called. That gap lets the tests set the scale and attach a recorder before a decode
    // starts. A refused file throws from here.
    image->LoadFromFile(path);
    return image;
}

// The colour of one bitmap pixel as R, G, B (palette applied).
std::array<uint8_t, 3> Rgb(const TBitmap& bitmap, int x, int y)
{
    // The row is used in place. How its bytes are read depends on the pixel format: one palette
    // index a pixel, or three colour bytes.
    const uint8_t* row = bitmap.ScanLine(y);
    // The bitmap comes in as const, and the casts are there to call its accessors for format and
    // palette; nothing is written through them.
    if (const_cast<TBitmap&>(bitmap).PixelFormat() == pf8bit) {
        const auto& entries = PaletteEntries(const_cast<TBitmap&>(bitmap).Palette());
        // at() throws for an index past the palette's end, so a wrong pixel value fails the test
        // instead of reading stray memory.
        const TPaletteEntry& e = entries.at(row[x]);
        return {e.peRed, e.peGreen, e.peBlue};
    }
    // 24-bit rows store blue, green, red. Pixel 2 occupies bytes 6 to 8, so the result is taken
    // from 8, 7 and 6 to come out as red, green, blue.
    return {row[x * 3 + 2], row[x * 3 + 1], row[x * 3]};
}

// Pixels that differ from the reference in any channel.
int Mismatches(const TBitmap& bitmap, const Pnm& ref, int tolerance = 0, int rows = -1)
{
    EXPECT_EQ(const_cast<TBitmap&>(bitmap).Width(), ref.Width);
    EXPECT_EQ(const_cast<TBitmap&>(bitmap).Height(), ref.Height);
    // The sizes must agree before the reference can be indexed. Besides the two failures already
    // recorded, -1 can never equal the 0 that callers expect.
    if (const_cast<TBitmap&>(bitmap).Width() != ref.Width || const_cast<TBitmap&>(bitmap).Height() != ref.Height)
        return -1;
    int bad = 0;
    // A negative rows compares the whole height. Otherwise only the top rows count, which serves
    // decodes that stopped part of the way down.
    for (int y = 0; y < (rows < 0 ? ref.Height : rows); ++y)
        for (int x = 0; x < ref.Width; ++x) {
            const auto got = Rgb(bitmap, x, y);
            const uint8_t* want = ref.Pixel(x, y);
            // A grey reference has one sample, and all three channels of the bitmap are held
            // against it; so a grey file shown through a palette must also come out neutral.
            for (int c = 0; c < 3; ++c)
                if (std::abs(got[c] - want[ref.Channels == 3 ? c : 0]) > tolerance) {
                    ++bad;
                    // Leaves the channel loop, so a pixel wrong in two channels counts once and
                    // the result is a number of pixels.
                    break;
                }
        }
    return bad;
}

// The arguments of one progress call, copied, so that they can be examined after the decode has
// ended.
struct Report {
    TProgressStage Stage;
    int Percent;
    bool RedrawNow;
    TRect R;
    std::string Msg;
};

// Records progress reports; an optional check runs inside the handler.
struct Recorder {
    std::vector<Report> Reports;
    // May throw, to act as a handler that fails. It must not set off another report, because the
    // argument refers into Reports, and adding an element can move the vector's storage.
    std::function<void(const Report&)> Inside;
    void Attach(TJPEGImage& image)
    {
        // The handler keeps a pointer to this recorder, so the recorder must stay where it is
        // until the last decode that reports to it has finished.
        image.OnProgress = [this](TObject*, TProgressStage stage, uint8_t percent, bool redraw, const TRect& r,
                                  const std::string& msg) {
            // Stored before the check runs, so a report whose check throws is still on record.
            Reports.push_back({stage, percent, redraw, r, msg});
            if (Inside)
                Inside(Reports.back());
        };
    }
    int Count(TProgressStage stage) const
    {
        return static_cast<int>(
            std::count_if(Reports.begin(), Reports.end(), [&](const Report& r) { return r.Stage == stage; }));
    }
};

// A clock that moves a fixed step each time it is read.
int64_t gFakeNow = 0;
// Milliseconds added at each reading. With 0 the time stands still, which is how a test shows that
// no running report is due.
int64_t gFakeStep = 0;
int gClockReads = 0;
int64_t FakeClock()
{
    ++gClockReads;
    // The time moves first and is then returned: with a step of 1000 the first reading is 1000 and
    // the second 2000. Time passes only when the code reads the clock, so the results do not
    // depend on the machine's speed.
    return gFakeNow += gFakeStep;
}
// Puts the fake clock in place for a block and restores the former one even when an ASSERT returns
// early or an exception passes through. The counters are globals, so a second scope resets those
// of the first.
struct FakeClockScope {
    // The default initialiser runs before the constructor's body, so it takes the clock that was
    // in place before FakeClock replaces it.
    int64_t (*saved)() = TJPEGImage::ProgressClock;
    explicit FakeClockScope(int64_t step)
    {
        gFakeNow = 0;
        gFakeStep = step;
        gClockReads = 0;
        TJPEGImage::ProgressClock = FakeClock;
    }
    ~FakeClockScope() { TJPEGImage::ProgressClock = saved; }
};

struct MemoryLimitScope {
    explicit MemoryLimitScope(uint64_t bytes) { SetPictureMemoryLimit(bytes); }
    // Sets 0 and not the limit found at the start, so these scopes are not for nesting: the inner
    // one's end would also take away the outer one's limit.
    ~MemoryLimitScope() { SetPictureMemoryLimit(0); }
};

// Offset of the frame header marker (SOF0 or SOF2).
size_t FrameHeader(const std::string& jpeg)
{
    // Starts after the two bytes of the start-of-image marker. The bound keeps i + 9 inside the
    // string, so WithSize can write the bytes at +5 to +8 without a check of its own.
    for (size_t i = 2; i + 9 < jpeg.size(); ++i)
        if (static_cast<uint8_t>(jpeg[i]) == 0xFF &&
            (static_cast<uint8_t>(jpeg[i + 1]) == 0xC0 || static_cast<uint8_t>(jpeg[i + 1]) == 0xC2))
            return i;
    ADD_FAILURE() << "no frame header";
    return 0;
}

// Changes the size the frame header claims and nothing else. The tables and the coded data still
// belong to the original picture, so with a larger size the data runs out long before the last
// row.
std::string WithSize(std::string jpeg, int width, int height)
{
    const size_t sof = FrameHeader(jpeg);
    // After the marker (2 bytes), the length (2) and the precision (1) come height and width, high
    // byte first. Width 1001 is 0x03E9 and becomes 03 E9.
    jpeg[sof + 5] = static_cast<char>(height >> 8);
    jpeg[sof + 6] = static_cast<char>(height & 0xFF);
    jpeg[sof + 7] = static_cast<char>(width >> 8);
    jpeg[sof + 8] = static_cast<char>(width & 0xFF);
    return jpeg;
}

// Four-component JPEGs from libjpeg's compressor: 16 x 16 patches of the
// given stored values.
std::string FourComponentJpeg(const std::vector<std::array<uint8_t, 4>>& patches, J_COLOR_SPACE space, bool adobe)
{
    // Each patch is 16 x 16, one whole MCU when chroma is halved both ways, as libjpeg does for
    // YCCK. So no coded block mixes two patches.
    const int width = 16 * static_cast<int>(patches.size());
    return jpegwriter::Compress(
        width, 16, 4, JCS_CMYK,
        [&](jpeg_compress_struct& c) {
            // The compressor is given CMYK rows in either case; with JCS_YCCK the library converts
            // them on the way. This call must come before the marker flags below, because it sets
            // both flags itself.
            jpeg_set_colorspace(&c, space);
            // The finest quantisation, so that the centre of a flat patch stays within the small
            // tolerance the test allows.
            jpeg_set_quality(&c, 100, TRUE);
            // Written after jpeg_set_colorspace, which turns the Adobe marker on for
            // four-component files. Without this line the rows that need a file without the marker
            // would get one.
            c.write_Adobe_marker = adobe;
            c.write_JFIF_header = FALSE;
        },
        [&](int, uint8_t* row) {
            for (int x = 0; x < width; ++x)
                std::memcpy(&row[static_cast<size_t>(x) * 4], patches[x / 16].data(), 4);
        });
}

// libjpeg's standard script for a progressive colour file, written out so
// that the scans are what the test says: ten, the DC first, Y's low AC bands
// before the chroma, each refined to full precision.
const jpeg_scan_info kColourScans[] = {
    {3, {0, 1, 2, 0}, 0, 0, 0, 1},  {1, {0, 0, 0, 0}, 1, 5, 0, 2},  {1, {2, 0, 0, 0}, 1, 63, 0, 1},
    {1, {1, 0, 0, 0}, 1, 63, 0, 1}, {1, {0, 0, 0, 0}, 6, 63, 0, 2}, {1, {0, 0, 0, 0}, 1, 63, 2, 1},
    {3, {0, 1, 2, 0}, 0, 0, 1, 0},  {1, {2, 0, 0, 0}, 1, 63, 1, 0}, {1, {1, 0, 0, 0}, 1, 63, 1, 0},
    {1, {0, 0, 0, 0}, 1, 63, 1, 0},
};
// Taken from the table, so num_scans cannot disagree with it when a scan is added or removed.
constexpr int kColourScanCount = static_cast<int>(std::size(kColourScans));

// The photo as a progressive colour file at quality 85, chroma halved both
// ways.
std::string ProgressivePhoto(const Pnm& photo)
{
    return jpegwriter::Compress(
        photo.Width, photo.Height, 3, JCS_RGB,
        [](jpeg_compress_struct& c) {
            jpeg_set_quality(&c, 85, TRUE);
            // The first component has twice the others' sampling both ways, so one MCU covers 16 x
            // 16 pixels: four blocks of luma and one of each chroma.
            c.comp_info[0].h_samp_factor = c.comp_info[0].v_samp_factor = 2;
            for (int i = 1; i < 3; ++i)
                c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
            // Giving a script makes the library write exactly these scans. It sees that the file
            // is progressive from the bands: the first entry covers coefficient 0 alone. The
            // library keeps the pointer, and the table is static, so it outlasts the compression.
            c.scan_info = kColourScans;
            c.num_scans = kColourScanCount;
        },
        [&](int y, uint8_t* row) { std::memcpy(row, photo.Pixel(0, y), static_cast<size_t>(photo.Width) * 3); });
}

// The photo as an Adobe application stores CMYK: the black taken out of the
// three inks, each amount stored inverted, under an Adobe marker.
std::string CmykPhoto(const Pnm& photo)
{
    return jpegwriter::Compress(
        photo.Width, photo.Height, 4, JCS_CMYK,
        [](jpeg_compress_struct& c) {
            // Keeps the stored components as CMYK, with no change to YCCK, so StoredCmyk reads
            // back the values themselves apart from the coding loss.
            jpeg_set_colorspace(&c, JCS_CMYK);
            jpeg_set_quality(&c, 85, TRUE);
            c.write_Adobe_marker = TRUE;
            c.write_JFIF_header = FALSE;
        },
        [&](int y, uint8_t* row) {
            for (int x = 0; x < photo.Width; ++x) {
                const uint8_t* rgb = photo.Pixel(x, y);
                // Ink amounts are the complement of light, and black is the part all three share.
                // For the pixel 200, 100, 50 they are 55, 155, 205, and the black is 55.
                const int c = 255 - rgb[0], m = 255 - rgb[1], ye = 255 - rgb[2];
                const int k = std::min({c, m, ye});
                // Scales what is left after the black to the full range. With black 55 the inks
                // become 0, 100 * 255 / 200 = 127 and 150 * 255 / 200 = 191. A black pixel has k =
                // 255, where the division would be by zero; there the three inks are 0.
                const auto ink = [k](int v) { return k == 255 ? 0 : (v - k) * 255 / (255 - k); };
                // Stores the complement of each amount, so 0, 127, 191, 55 become 255, 128, 64,
                // 200. Multiplying back gives 255 * 200 / 255 = 200, then 128 * 200 / 255 = 100
                // and 64 * 200 / 255 = 50, the pixel it started from.
                for (const int v : {ink(c), ink(m), ink(ye), k})
                    *row++ = static_cast<uint8_t>(255 - v);
            }
        });
}

// The four stored components of each pixel, as libjpeg decodes them.
std::vector<uint8_t> StoredCmyk(const std::string& jpeg, int& width, int& height)
{
    jpeg_decompress_struct d {};
    jpeg_error_mgr err {};
    // The standard error handler ends the process on a fatal error. It does here because this
    // reference decoder is given a complete file that the suite has just made.
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    // The library reads straight from the string's memory, so the string must live until the
    // decompressor is destroyed. Being a parameter, it does.
    jpeg_mem_src(&d, reinterpret_cast<const unsigned char*>(jpeg.data()), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&d, TRUE);
    // Must stand between the two calls around it: jpeg_read_header picks a default output space,
    // and jpeg_start_decompress fixes the choice.
    d.out_color_space = JCS_CMYK;
    jpeg_start_decompress(&d);
    width = static_cast<int>(d.output_width);
    height = static_cast<int>(d.output_height);
    std::vector<uint8_t> cmyk(static_cast<size_t>(width) * height * 4);
    while (d.output_scanline < d.output_height) {
        // The target row follows output_scanline, which the library advances with each row it
        // delivers; no counter of our own is needed.
        JSAMPROW row = &cmyk[static_cast<size_t>(d.output_scanline) * width * 4];
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return cmyk;
}

class JpegTest : public ::testing::Test {
protected:
    // Runs once for the whole suite. The tests share these files, so a test that needs a damaged
    // or changed version writes it under a name of its own.
    static void SetUpTestSuite()
    {
        // An odd size that is no multiple of 8 or 16, so the decoder meets partial blocks at the
        // right and bottom, and the scaled sizes have to be rounded.
        const std::string photo = PhotoPpm(1001, 667);
        const std::string small = PhotoPpm(64, 48);
        WriteFile(Path("photo.ppm"), photo);
        WriteFile(Path("small.ppm"), small);
        ASSERT_EQ(testpaths::Run("/usr/bin/cjpeg -quality 85 -outfile " + Path("color.jpg") + " " + Path("photo.ppm")),
                  0);
        WriteFile(Path("progressive.jpg"), ProgressivePhoto(ParsePnm(photo)));
        // Cut after its first scans: block smoothing shows on what is missing.
        const std::string progressive = ReadFile(Path("progressive.jpg"));
        // A quarter of the bytes holds the early, coarse scans, so the picture has its full size
        // but lacks detail.
        WriteFile(Path("progressive-cut.jpg"), progressive.substr(0, progressive.size() / 4));
        ASSERT_EQ(testpaths::Run("/usr/bin/cjpeg -grayscale -outfile " + Path("gray.jpg") + " " + Path("photo.ppm")),
                  0);
        ASSERT_EQ(testpaths::Run("/usr/bin/cjpeg -outfile " + Path("small.jpg") + " " + Path("small.ppm")), 0);
        WriteFile(Path("cmyk.jpg"), CmykPhoto(ParsePnm(small)));
    }
};

TEST_F(JpegTest, SizeBeforeAndAfterDecodingAtEachScale)
{
    // Scaled sizes round up: 1001 / 2 = 500.5 gives 501, 667 / 4 = 166.75 gives 167, and 1001 / 8
    // = 125.125 gives 126. Plain integer division would be one short in each of these.
    const struct {
        TJPEGScale Scale;
        int Width, Height;
    } rows[] = {{jsFullSize, 1001, 667}, {jsHalf, 501, 334}, {jsQuarter, 251, 167}, {jsEighth, 126, 84}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Scale);
        auto image = Load(Path("color.jpg"));
        Recorder rec;
        rec.Attach(*image);
        EXPECT_EQ(image->HeaderWidth(), 1001);
        EXPECT_EQ(image->HeaderHeight(), 667);
        image->SetScale(row.Scale);
        EXPECT_EQ(image->Width(), row.Width);
        EXPECT_EQ(image->Height(), row.Height);
        // The sizes above came from the header and the scale alone. If asking for them started a
        // decode, the bitmap would exist by now and the recorder would have reports.
        EXPECT_FALSE(image->HasDecodedBitmap());
        EXPECT_TRUE(rec.Reports.empty());
        TBitmap& bitmap = image->Bitmap();
        EXPECT_EQ(bitmap.Width(), row.Width);
        EXPECT_EQ(bitmap.Height(), row.Height);
        EXPECT_EQ(image->Width(), row.Width);
        EXPECT_EQ(image->Height(), row.Height);
    }
}

TEST_F(JpegTest, DecodedPixelsEqualLibjpegTurbo)
{
    // Format is what is asked for and Expected is what the bitmap gets. They differ for the grey
    // file, which gives an 8-bit bitmap even when 24 bits are asked for. DjpegArgs must name the
    // same scale, palette size and speed, or the exact comparison fails.
    const struct {
        const char* File;
        TJPEGScale Scale;
        TJPEGPixelFormat Format;
        TPixelFormat Expected;
        const char* DjpegArgs;
        TJPEGPerformance Performance = jpBestQuality;
    } rows[] = {
        {"color.jpg", jsFullSize, jf24Bit, pf24bit, ""},
        {"color.jpg", jsHalf, jf24Bit, pf24bit, "-scale 1/2"},
        {"color.jpg", jsQuarter, jf24Bit, pf24bit, "-scale 1/4"},
        {"color.jpg", jsEighth, jf24Bit, pf24bit, "-scale 1/8"},
        {"progressive.jpg", jsFullSize, jf24Bit, pf24bit, ""},
        {"progressive.jpg", jsHalf, jf24Bit, pf24bit, "-scale 1/2"},
        {"progressive.jpg", jsEighth, jf24Bit, pf24bit, "-scale 1/8"},
        {"progressive-cut.jpg", jsFullSize, jf24Bit, pf24bit, ""},
        {"progressive-cut.jpg", jsQuarter, jf24Bit, pf24bit, "-scale 1/4"},
        {"gray.jpg", jsFullSize, jf24Bit, pf8bit, "-colors 236"},
        {"gray.jpg", jsHalf, jf24Bit, pf8bit, "-colors 236 -scale 1/2"},
        {"gray.jpg", jsQuarter, jf8Bit, pf8bit, "-colors 236 -scale 1/4"},
        {"color.jpg", jsFullSize, jf8Bit, pf8bit, "-colors 236"},
        {"color.jpg", jsQuarter, jf8Bit, pf8bit, "-colors 236 -scale 1/4"},
        {"progressive.jpg", jsHalf, jf8Bit, pf8bit, "-colors 236 -scale 1/2"},
        {"progressive.jpg", jsEighth, jf8Bit, pf8bit, "-colors 236 -scale 1/8"},
        {"color.jpg", jsFullSize, jf24Bit, pf24bit, "-fast", jpBestSpeed},
        {"color.jpg", jsHalf, jf8Bit, pf8bit, "-colors 236 -fast -scale 1/2", jpBestSpeed},
    };
    // JPEGDefaults is global and is changed for each row; without the copy put back at the end,
    // later tests would start with another format or speed.
    const TJPEGDefaults saved = JPEGDefaults;
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.File) + " " + row.DjpegArgs);
        // Set before Load makes the image, which takes its pixel format from the defaults, as the
        // check after loading shows.
        JPEGDefaults.PixelFormat = row.Format;
        JPEGDefaults.Performance = row.Performance;
        auto image = Load(Path(row.File));
        EXPECT_EQ(image->PixelFormat(), row.Format);
        image->SetScale(row.Scale);
        const TBitmap& bitmap = image->Bitmap();
        EXPECT_EQ(const_cast<TBitmap&>(bitmap).PixelFormat(), row.Expected);
        // 236 is the largest palette the image makes, and djpeg is told the same number, so both
        // reduce the colours to the same count and the pixels can be equal.
        if (row.Expected == pf8bit) {
            const auto& entries = PaletteEntries(const_cast<TBitmap&>(bitmap).Palette());
            EXPECT_GT(entries.size(), 1u);
            EXPECT_LE(entries.size(), 236u);
            EXPECT_EQ(image->Palette(), const_cast<TBitmap&>(bitmap).Palette());
        }
        // No tolerance: the same library with the same settings must give the same bytes,
        // dithering and block smoothing included.
        EXPECT_EQ(Mismatches(bitmap, Djpeg(Path(row.File), row.DjpegArgs)), 0);
    }
    JPEGDefaults = saved;
}

TEST_F(JpegTest, GrayscaleFileGivesGreyPaletteWhilePixelFormatStays24Bit)
{
    auto image = Load(Path("gray.jpg"));
    EXPECT_TRUE(image->HeaderGrayscale());
    // PixelFormat() is the format asked for and the bitmap's is the one made. A grey file
    // separates the two, and the decode must not write the result back into the setting; hence the
    // same check again further down.
    EXPECT_EQ(image->PixelFormat(), jf24Bit);
    TBitmap& bitmap = image->Bitmap();
    EXPECT_EQ(bitmap.PixelFormat(), pf8bit);
    EXPECT_EQ(image->PixelFormat(), jf24Bit);
    const auto& entries = PaletteEntries(bitmap.Palette());
    ASSERT_FALSE(entries.empty());
    EXPECT_LE(entries.size(), 236u);
    for (const TPaletteEntry& e : entries) {
        EXPECT_EQ(e.peRed, e.peGreen);
        EXPECT_EQ(e.peRed, e.peBlue);
    }
    // The grey ramp runs from black to white, so the darkest and the lightest value can each be
    // shown exactly.
    EXPECT_EQ(entries.front().peRed, 0);
    EXPECT_EQ(entries.back().peRed, 255);
}

TEST_F(JpegTest, EightBitScreenAtStartUpMakesColourFilesEightBit)
{
    const TJPEGDefaults saved = JPEGDefaults;
    // Screens of 8 bits or fewer give the 8-bit format and deeper ones the 24-bit format; 4 and 16
    // are there so that both sides are tried with more than one depth.
    for (const auto& [bits, expected] : {std::pair {8, jf8Bit}, {4, jf8Bit}, {16, jf24Bit}, {24, jf24Bit}}) {
        SCOPED_TRACE(bits);
        // Before initialization(), which reads the screen's depth to fill in JPEGDefaults.
        SetScreenBitsPerPixelOverride(bits);
        jpeg::initialization();
        EXPECT_EQ(JPEGDefaults.PixelFormat, expected);
        auto image = Load(Path("color.jpg"));
        EXPECT_EQ(image->PixelFormat(), expected);
        TBitmap& bitmap = image->Bitmap();
        EXPECT_EQ(bitmap.PixelFormat(), expected == jf8Bit ? pf8bit : pf24bit);
        if (expected == jf8Bit) {
            EXPECT_LE(PaletteEntries(bitmap.Palette()).size(), 236u);
            // Over a hundred entries shows a palette made for this photo; a small fixed set of
            // colours would pass the upper bound alone.
            EXPECT_GT(PaletteEntries(bitmap.Palette()).size(), 100u);
        }
        jpeg::finalization();
    }
    SetScreenBitsPerPixelOverride(-1);
    JPEGDefaults = saved;
}

TEST_F(JpegTest, DefaultsAndRegistration)
{
    TJPEGImage image;
    EXPECT_EQ(image.Scale(), jsFullSize);
    EXPECT_EQ(image.Performance(), jpBestQuality);
    EXPECT_TRUE(image.Smoothing());
    EXPECT_FALSE(image.Grayscale());
    EXPECT_FALSE(image.ProgressiveDisplay());
    EXPECT_TRUE(image.Empty());

    jpeg::initialization();
    // Lookup ignores case and accepts a leading dot, so all four spellings must find the one
    // class.
    for (const char* ext : {"jpg", "jpeg", "JPG", ".Jpeg"}) {
        const TFileFormat* format = TPicture::FindFileFormat(ext);
        ASSERT_NE(format, nullptr) << ext;
        EXPECT_EQ(format->Class.Type, std::type_index(typeid(TJPEGImage)));
        EXPECT_EQ(format->Description, "JPEG Image File");
    }
    jpeg::finalization();
    // finalization() takes the registrations back, so each test that needs them calls
    // initialization() itself and leaves nothing to the next.
    EXPECT_EQ(TPicture::FindFileFormat("jpg"), nullptr);
    EXPECT_EQ(TPicture::FindFileFormat("jpeg"), nullptr);
}

TEST_F(JpegTest, WritingScaleKeepsOrDropsTheBitmap)
{
    auto image = Load(Path("color.jpg"));
    int changes = 0;
    image->OnChange = [&](TObject*) { ++changes; };
    // Holding the first bitmap keeps its memory in use. The later comparison of pointers then
    // means a different object, as a new bitmap cannot be given the same address.
    const std::shared_ptr<TBitmap> first = image->BitmapPtr();
    // The decode may itself announce changes, so the count is taken after it, and the lines below
    // look only at what SetScale adds.
    const int afterDecode = changes;
    // Writing the scale already in force does nothing: no change is announced and the decoded
    // bitmap stays.
    image->SetScale(jsFullSize);
    EXPECT_EQ(changes, afterDecode);
    EXPECT_EQ(image->BitmapPtr(), first);

    // A new scale makes the bitmap wrong, so it is dropped at once and announced once. The next
    // read decodes again at 501 pixels across.
    image->SetScale(jsHalf);
    EXPECT_EQ(changes, afterDecode + 1);
    EXPECT_FALSE(image->HasDecodedBitmap());
    const std::shared_ptr<TBitmap> second = image->BitmapPtr();
    EXPECT_NE(second, first);
    EXPECT_EQ(second->Width(), 501);
    image->SetScale(jsHalf);
    EXPECT_EQ(image->BitmapPtr(), second);
    EXPECT_EQ(&image->Bitmap(), second.get());
}

TEST_F(JpegTest, ProgressStartsOnceAndEndsOnceAfterTheLastRow)
{
    const Pnm ref = Djpeg(Path("color.jpg"), "");
    auto image = Load(Path("color.jpg"));
    Recorder rec;
    TBitmap* seenAtStart = nullptr;
    bool lastRowIn = false;
    rec.Inside = [&](const Report& r) {
        // Reads inside a handler get the bitmap in the making, never a new decode.
        TBitmap& bitmap = image->Bitmap();
        if (r.Stage == psStarting) {
            seenAtStart = &bitmap;
            EXPECT_EQ(bitmap.PixelFormat(), pf24bit);
            // At the start report the graphic already answers with the bitmap being made, and that
            // one has no size yet; hence 0 and not 1001.
            EXPECT_EQ(image->Width(), 0);
        }
        if (r.Stage == psEnding) {
            EXPECT_EQ(&bitmap, seenAtStart);
            // By the ending report the bottom row must hold its final pixels. One sample is taken
            // in the middle and one at the right edge, in different channels, so a row filled only
            // in part would show.
            const int y = ref.Height - 1;
            lastRowIn = Rgb(bitmap, 500, y)[0] == ref.Pixel(500, y)[0] &&
                        Rgb(bitmap, ref.Width - 1, y)[2] == ref.Pixel(ref.Width - 1, y)[2];
        }
    };
    rec.Attach(*image);
    TBitmap& bitmap = image->Bitmap();
    EXPECT_EQ(&bitmap, seenAtStart);
    EXPECT_TRUE(lastRowIn);
    ASSERT_GE(rec.Reports.size(), 2u);
    EXPECT_EQ(rec.Count(psStarting), 1);
    EXPECT_EQ(rec.Count(psEnding), 1);
    const Report& start = rec.Reports.front();
    EXPECT_EQ(start.Stage, psStarting);
    EXPECT_EQ(start.Percent, 0);
    EXPECT_FALSE(start.RedrawNow);
    EXPECT_EQ(start.R, TRect {});
    const Report& end = rec.Reports.back();
    EXPECT_EQ(end.Stage, psEnding);
    EXPECT_EQ(end.Percent, 100);
    EXPECT_TRUE(end.RedrawNow);  // loading marks the palette changed
    EXPECT_EQ(end.R, TRect {});
    EXPECT_TRUE(end.Msg.empty());

    // The bitmap is kept, so a second read adds no start report.
    image->Bitmap();
    EXPECT_EQ(rec.Count(psStarting), 1);
}

TEST_F(JpegTest, RunningReportsFollowTheClockAndTheRows)
{
    const Pnm ref = Djpeg(Path("color.jpg"), "");
    const struct {
        const char* File;
        TJPEGPixelFormat Format;
        int64_t Step;
        bool ExpectReports;
    } rows[] =
        {
            {"color.jpg", jf24Bit, 1000, true}, {"color.jpg", jf24Bit, 100, true},
            {"color.jpg", jf24Bit, 0, false},   {"progressive.jpg", jf24Bit, 1000, true},
            {"color.jpg", jf8Bit, 1000, true},  // two passes: rows are counted again
        };
    const TJPEGDefaults saved = JPEGDefaults;
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.File) + " step " + std::to_string(row.Step));
        JPEGDefaults.PixelFormat = row.Format;
        // One scope for each row of the table: time and the count of readings begin at zero again,
        // whatever the row before used.
        FakeClockScope clock(row.Step);
        auto image = Load(Path(row.File));
        Recorder rec;
        std::vector<int64_t> times;
        // Only here is a row final once it is reported. A progressive file or one with a palette
        // of its own goes through more than one pass, so its pixels are compared only in other
        // tests, after the end.
        const bool singlePass = row.Format == jf24Bit && std::string(row.File) == "color.jpg";
        rec.Inside = [&](const Report& r) {
            if (r.Stage != psRunning)
                return;
            times.push_back(gFakeNow);
            // An empty strip has no last row to look at. Otherwise the row just above the strip's
            // bottom is the newest one claimed, and it must already match djpeg.
            if (singlePass && r.R.Bottom > 0) {
                const int y = r.R.Bottom - 1;
                EXPECT_EQ(Rgb(image->Bitmap(), 300, y)[1], ref.Pixel(300, y)[1]) << "row " << y;
            }
        };
        rec.Attach(*image);
        image->Bitmap();
        EXPECT_EQ(rec.Count(psRunning) > 0, row.ExpectReports);
        int lastPercent = 0, lastBottom = 0;
        // Skips the first and the last report, the start and the end; everything between must be a
        // running report.
        for (size_t i = 1; i + 1 < rec.Reports.size(); ++i) {
            const Report& r = rec.Reports[i];
            ASSERT_EQ(r.Stage, psRunning);
            // A running report comes only when the percentage has moved. The comparison starts
            // from 0, so a first running report at 0 percent would fail too.
            EXPECT_NE(r.Percent, lastPercent);
            EXPECT_LE(r.Percent, 100);
            EXPECT_EQ(r.R.Left, 0);
            EXPECT_EQ(r.R.Right, 1001);
            // Each strip begins where the last one ended, so together the strips cover the rows
            // with no gap and no overlap.
            EXPECT_EQ(r.R.Top, lastBottom);
            EXPECT_GE(r.R.Bottom, r.R.Top);
            EXPECT_LE(r.R.Bottom, 667);
            // A redraw is asked for only when at least 4 new rows have come, so a strip of 3 rows
            // is reported without one.
            EXPECT_EQ(r.RedrawNow, r.R.Height() >= 4);
            EXPECT_TRUE(r.Msg.empty());
            lastPercent = r.Percent;
            lastBottom = r.R.Bottom;
        }
        // Half a second must lie between two reports. With a step of 100 that is at least five
        // readings of the clock; with 1000 a single reading is enough.
        for (size_t i = 1; i < times.size(); ++i)
            EXPECT_GE(times[i] - times[i - 1], 500);
        if (singlePass && row.Step == 1000) {
            // Every read of the clock after the first may report; rows grow by
            // the reads' batches, so some reports are tall enough to redraw.
            EXPECT_GT(rec.Count(psRunning), 20);
            EXPECT_TRUE(std::any_of(rec.Reports.begin(), rec.Reports.end(),
                                    [](const Report& r) { return r.Stage == psRunning && r.RedrawNow; }));
        }
    }
    JPEGDefaults = saved;
}

TEST_F(JpegTest, LoadRefusesDataWithoutReadableHeader)
{
    const std::string good = ReadFile(Path("color.jpg"));
    // The cut made here keeps the start of the file and any tables before the frame header, but
    // not the size. So the error differs from that of a file that is no JPEG at all.
    const size_t sof = FrameHeader(good);
    const struct {
        const char* Name;
        std::string Bytes;
        int Code;
    } rows[] = {
        {"bitmap bytes", std::string("BM\x36\x00\x00\x00\x00\x00\x00\x00", 10) + std::string(40, '\0'), JERR_NO_SOI},
        {"text", "hello, world", JERR_NO_SOI},
        {"cut before the frame header", good.substr(0, sof), JERR_NO_IMAGE},
        {"zero width", WithSize(good, 0, 667), JERR_EMPTY_IMAGE},
        {"zero height", WithSize(good, 1001, 0), JERR_EMPTY_IMAGE},
        {"wider than the library allows", WithSize(good, 65535, 667), JERR_IMAGE_TOO_BIG},
    };
    // Registers the extensions; TPicture needs them to choose the class for a name that ends in
    // .jpg.
    jpeg::initialization();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        const std::string file = Path("bad.jpg");
        WriteFile(file, row.Bytes);
        TPicture picture;
        try {
            picture.LoadFromFile(file);
            ADD_FAILURE() << "loaded";
        } catch (const EJPEG& e) {
            EXPECT_EQ(e.Message(), Error(row.Code));
        }
        // A failed load must leave the picture without a graphic, not with one that is half
        // filled.
        EXPECT_EQ(picture.Graphic(), nullptr);
    }
    jpeg::finalization();
}

TEST_F(JpegTest, ZeroByteFileLoadsAndFailsAtFirstDecode)
{
    const std::string file = Path("empty.jpg");
    WriteFile(file, "");
    jpeg::initialization();
    TPicture picture;
    picture.LoadFromFile(file);
    jpeg::finalization();
    // Shows that the name alone chose the class, since the file has no content to go by.
    auto* image = dynamic_cast<TJPEGImage*>(picture.Graphic());
    ASSERT_NE(image, nullptr);
    Recorder rec;
    rec.Attach(*image);
    EXPECT_EQ(image->Width(), 0);
    EXPECT_EQ(image->Height(), 0);
    // Scaling a size of zero must stay at zero; rounding up must not turn it into one pixel.
    image->SetScale(jsHalf);
    EXPECT_EQ(image->Width(), 0);
    try {
        image->Bitmap();
        ADD_FAILURE() << "decoded";
    } catch (const EJPEG& e) {
        EXPECT_EQ(e.Message(), Error(JERR_NO_SOI));
    }
    // The data fails before there is anything to announce, so neither a start nor an end is
    // reported. This differs from a failure after a good header, which reports both.
    EXPECT_TRUE(rec.Reports.empty());
    // The empty bitmap of the failed decode stays; no second attempt.
    EXPECT_EQ(image->Bitmap().Width(), 0);
    EXPECT_TRUE(rec.Reports.empty());
}

TEST_F(JpegTest, TruncatedBaselineShowsItsUpperPart)
{
    const std::string good = ReadFile(Path("color.jpg"));
    WriteFile(Path("cut.jpg"), good.substr(0, good.size() / 2));
    auto whole = Load(Path("color.jpg"));
    const TBitmap& full = whole->Bitmap();
    auto image = Load(Path("cut.jpg"));
    Recorder rec;
    rec.Attach(*image);
    const TBitmap& cut = image->Bitmap();
    ASSERT_EQ(rec.Reports.back().Stage, psEnding);
    EXPECT_EQ(rec.Reports.back().Percent, 100);
    // Half the bytes reach to about half the height, but rows do not cost equal bytes. Comparing
    // the top quarter, 166 rows, leaves room for that.
    const int rows = 667 / 4;
    for (int y = 0; y < rows; ++y)
        ASSERT_EQ(std::memcmp(full.ScanLine(y), cut.ScanLine(y), 1001 * 3), 0) << "row " << y;
    // The last row lies past the cut. If it were the same, the file would not have been cut where
    // it matters, and the comparison above would prove nothing.
    EXPECT_NE(std::memcmp(full.ScanLine(666), cut.ScanLine(666), 1001 * 3), 0);
}

// Past the end of a cut single-scan file the library makes one uniform row
// again and again; those rows are copied instead of decoded, and come out as
// the library's own decoder makes them, at every scale, with restart markers
// and with full-resolution colour. A few hundred bytes claiming the largest
// picture cost a handful of the library's steps, not one for every row.
TEST_F(JpegTest, CutFileDecodesWhatArrivedAndCopiesTheRest)
{
    // Restart markers and chroma at full resolution take other paths through the library than
    // color.jpg does, so the same cuts are tried on both files.
    ASSERT_EQ(testpaths::Run("/usr/bin/cjpeg -quality 85 -restart 1 -sample 1x1 -outfile " + Path("restarts444.jpg") +
                             " " + Path("photo.ppm")),
              0);
    const struct {
        const char* Scale;
        TJPEGScale Value;
    } scales[] = {{"", jsFullSize}, {"-scale 1/2", jsHalf}, {"-scale 1/8", jsEighth}};
    for (const char* name : {"color.jpg", "restarts444.jpg"}) {
        const std::string whole = ReadFile(Path(name));
        // Cut, or cut and closed with an end-of-image marker.
        for (const std::string end : {"", "\xFF\xD9"})
            for (const double part : {0.2, 0.5, 0.9}) {
                const auto at = static_cast<size_t>(static_cast<double>(whole.size()) * part);
                WriteFile(Path("cut-part.jpg"), whole.substr(0, at) + end);
                for (const auto& scale : scales) {
                    SCOPED_TRACE(testing::Message()
                                 << name << " cut at " << part << " " << end.size() << " " << scale.Scale);
                    auto image = Load(Path("cut-part.jpg"));
                    image->SetScale(scale.Value);
                    EXPECT_EQ(Mismatches(image->Bitmap(), Djpeg(Path("cut-part.jpg"), scale.Scale)), 0);
                }
            }
    }
    const std::string seed = ReadFile(Path("color.jpg"));
    // The first start-of-scan marker. The file made from it keeps the headers and 200 bytes from
    // the marker on, enough for a few blocks at most.
    const size_t scan = seed.find("\xFF\xDA");
    ASSERT_NE(scan, std::string::npos);
    for (const std::string end : {"", "\xFF\xD9"}) {
        SCOPED_TRACE(end.size());
        WriteFile(Path("huge-cut.jpg"), WithSize(seed.substr(0, scan + 200) + end, 16384, 16384));
        // With a step of 1 the fake time hardly moves; the scope is here for gClockReads, which
        // shows how many steps the decode took.
        FakeClockScope clock(1);
        auto image = Load(Path("huge-cut.jpg"));
        image->SetScale(jsEighth);
        TBitmap& bitmap = image->Bitmap();
        EXPECT_EQ(bitmap.Height(), 2048);
        // One step each 16 rows would be 128.
        EXPECT_LE(gClockReads, 16);
        EXPECT_EQ(Mismatches(bitmap, Djpeg(Path("huge-cut.jpg"), "-scale 1/8")), 0);
    }
}

TEST_F(JpegTest, FailureDuringDecodeEndsProgressAndKeepsTheBitmap)
{
    const std::string progressive = ReadFile(Path("progressive.jpg"));
    const std::string baseline = ReadFile(Path("color.jpg"));
    WriteFile(Path("huge-progressive.jpg"), WithSize(progressive, 65500, 65500));
    WriteFile(Path("huge-baseline.jpg"), WithSize(baseline, 65500, 65500));
    const struct {
        const char* Name;
        std::string File;
        TJPEGScale Scale;
        // Chosen for each row so that a different check trips. 1 << 20 is 1,048,576 bytes, less
        // than the 1001 x 667 x 3 = 2,003,001 bytes of the photo's full-size bitmap.
        uint64_t Limit;
        std::string Message;
    } rows[] = {
        // The bitmap fits; the full-size coefficient buffers of a progressive
        // file exceed the limit.
        {"progressive under a small limit", Path("progressive.jpg"), jsHalf, 2032128 + 16384,
         Error(JERR_NO_BACKING_STORE)},
        // A progressive file's full size is held to the pixel limit at every
        // scale, before the library allocates its coefficients.
        {"huge progressive at 1/8", Path("huge-progressive.jpg"), jsEighth, 1ull << 30,
         "Picture too large to show: 65500 x 65500 pixels; the limit is 268,435,456 pixels"},
        // The bitmap itself is refused before the library allocates for it.
        {"small limit at full size", Path("color.jpg"), jsFullSize, 1 << 20,
         "Not enough memory for a picture of 1001 x 667 pixels"},
        {"huge progressive", Path("huge-progressive.jpg"), jsFullSize, 1ull << 30,
         "Picture too large to show: 65500 x 65500 pixels; the limit is 268,435,456 pixels"},
        {"huge baseline", Path("huge-baseline.jpg"), jsFullSize, 1ull << 30,
         "Picture too large to show: 65500 x 65500 pixels; the limit is 268,435,456 pixels"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        // Applies to the load and the decode of this row and ends with it, so the Djpeg
        // comparisons of other tests are not affected.
        MemoryLimitScope limit(row.Limit);
        auto image = Load(row.File);
        image->SetScale(row.Scale);
        Recorder rec;
        rec.Attach(*image);
        try {
            image->Bitmap();
            ADD_FAILURE() << "decoded";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), row.Message);
        }
        // The start is announced before the failure, so the end must be announced too, or a
        // progress bar would stay open. Percent 0 in the last report tells a handler that the
        // decode failed, since success ends with 100.
        EXPECT_EQ(rec.Count(psStarting), 1);
        ASSERT_EQ(rec.Count(psEnding), 1);
        EXPECT_EQ(rec.Reports.back().Stage, psEnding);
        EXPECT_EQ(rec.Reports.back().Percent, 0);
        // After a failure the graphic keeps one bitmap and hands out the same one again. The count
        // of starts shows that it does not try the file a second time at each read.
        const std::shared_ptr<TBitmap> kept = image->BitmapPtr();
        EXPECT_EQ(image->BitmapPtr(), kept);
        EXPECT_EQ(rec.Count(psStarting), 1);
    }
}

TEST_F(JpegTest, HandlerExceptionLeavesTheDecodeCleanly)
{
    // A full second for each reading makes a running report due at almost every step, so the
    // handler is sure to be called past the half.
    FakeClockScope clock(1000);
    auto image = Load(Path("color.jpg"));
    Recorder rec;
    rec.Inside = [](const Report& r) {
        if (r.Stage == psRunning && r.Percent >= 50)
            throw std::runtime_error("handler failed");
    };
    rec.Attach(*image);
    // The handler's own exception must come out with its type unchanged, though it passes through
    // the library's decoding loop on the way.
    EXPECT_THROW(image->Bitmap(), std::runtime_error);
    EXPECT_EQ(rec.Count(psEnding), 1);
    EXPECT_EQ(rec.Reports.back().Percent, 0);
    // Rows above the failure are in place.
    const Pnm ref = Djpeg(Path("color.jpg"), "");
    // The handler throws at 50 percent or later, about row 333, so the first 100 rows were
    // finished well before. This read returns the kept bitmap and does not decode again.
    EXPECT_EQ(Mismatches(image->Bitmap(), ref, 0, 100), 0);
}

TEST_F(JpegTest, HandlerThatDropsTheGraphicDoesNotEndTheDecode)
{
    auto owner = Load(Path("small.jpg"));
    const std::weak_ptr<TJPEGImage> watch = owner;
    // A plain pointer, because the handler empties owner in the middle of the call below.
    TJPEGImage* image = owner.get();
    image->OnProgress = [&](TObject*, TProgressStage stage, uint8_t, bool, const TRect&, const std::string&) {
        if (stage == psEnding)
            owner.reset();  // as a second file opened from the queue would
    };
    // The only owner goes away during the ending report, so the graphic has to keep itself alive
    // until this call returns. The bitmap handed back has its own reference and outlives the
    // graphic.
    const std::shared_ptr<TBitmap> bitmap = image->BitmapPtr();
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(bitmap->Width(), 64);
    EXPECT_EQ(Mismatches(*bitmap, Djpeg(Path("small.jpg"), "")), 0);
}

TEST_F(JpegTest, FourComponentFilesBecomeBlueGreenRed)
{
    // Ink amounts C, M, Y, K and the colour they make.
    const std::vector<std::array<uint8_t, 4>> inks = {{255, 0, 0, 0},   {0, 255, 0, 0}, {0, 0, 0, 128},
                                                      {0, 128, 255, 0}, {0, 0, 0, 0},   {64, 32, 16, 100}};
    // Each channel is (255 - ink) * (255 - K) / 255. For 64, 32, 16 with K = 100 that is 191 * 155
    // / 255 = 116, 223 * 155 / 255 = 136 and 239 * 155 / 255 = 145.
    const std::vector<std::array<int, 3>> colours = {{0, 255, 255}, {255, 0, 255},   {127, 127, 127},
                                                     {255, 127, 0}, {255, 255, 255}, {116, 136, 145}};
    auto inverted = inks;
    for (auto& ink : inverted)
        for (auto& v : ink)
            v = static_cast<uint8_t>(255 - v);
    const struct {
        const char* Name;
        std::string Bytes;
    } rows[] = {
        {"CMYK with Adobe marker, stored inverted", FourComponentJpeg(inverted, JCS_CMYK, true)},
        {"CMYK without Adobe marker, stored as ink", FourComponentJpeg(inks, JCS_CMYK, false)},
        {"YCCK, stored inverted", FourComponentJpeg(inverted, JCS_YCCK, true)},
    };
    const TJPEGDefaults saved = JPEGDefaults;
    for (const auto& row : rows) {
        for (TJPEGPixelFormat format : {jf24Bit, jf8Bit}) {
            for (TJPEGScale scale : {jsFullSize, jsHalf}) {
                SCOPED_TRACE(std::string(row.Name) + (format == jf8Bit ? " 8-bit" : " 24-bit") + " scale " +
                             std::to_string(scale));
                JPEGDefaults.PixelFormat = format;
                TJPEGImage image;
                TMemoryStream stream(row.Bytes.data(), row.Bytes.size());
                image.LoadFromStream(stream);
                image.SetScale(scale);
                TBitmap& bitmap = image.Bitmap();
                // Four-component files give a 24-bit bitmap even when the 8-bit format is asked
                // for, so the same check serves both formats.
                EXPECT_EQ(bitmap.PixelFormat(), pf24bit);
                // Uses the scale's number as a shift: full size is 0 and half is 1, so a patch is
                // 16 or 8 pixels wide.
                const int patch = 16 >> scale;
                ASSERT_EQ(bitmap.Width(), patch * static_cast<int>(inks.size()));
                for (size_t i = 0; i < inks.size(); ++i) {
                    // Samples the middle of the patch, away from neighbours that chroma upsampling
                    // may blend in. Patch 2 is read at (40, 8) at full size and at (20, 4) at
                    // half.
                    const auto got = Rgb(bitmap, static_cast<int>(i) * patch + patch / 2, patch / 2);
                    for (int c = 0; c < 3; ++c)
                        EXPECT_NEAR(got[c], colours[i][c], 3) << "patch " << i << " channel " << c;
                }
            }
        }
    }
    JPEGDefaults = saved;
}

// Every pixel of a CMYK photo comes out as its inks make it: with the stored
// (inverted) values C, M, Y, K, red is C K / 255, green M K / 255, blue Y K / 255.
TEST_F(JpegTest, CmykPhotoComesOutAsItsInksMakeIt)
{
    Pnm expected;
    // The inks come from the library's own decode of the same file, so the loss of the coding is
    // in both pictures and the comparison can be exact.
    const std::vector<uint8_t> cmyk = StoredCmyk(ReadFile(Path("cmyk.jpg")), expected.Width, expected.Height);
    ASSERT_EQ(expected.Width, 64);
    ASSERT_EQ(expected.Height, 48);
    expected.Channels = 3;
    for (size_t i = 0; i < cmyk.size(); i += 4)
        for (int c = 0; c < 3; ++c)
            expected.Pixels.push_back(static_cast<uint8_t>(std::lround(cmyk[i + c] * cmyk[i + 3] / 255.0)));
    auto image = Load(Path("cmyk.jpg"));
    EXPECT_EQ(Mismatches(image->Bitmap(), expected), 0);
}

TEST_F(JpegTest, SizeCannotBeWritten)
{
    auto image = Load(Path("small.jpg"));
    // Both setters must refuse with the same message; each runs in its own try, so the first one's
    // exception does not hide the second.
    for (const auto& set :
         {std::function<void()>([&] { image->SetWidth(10); }), std::function<void()>([&] { image->SetHeight(10); })}) {
        try {
            set();
            ADD_FAILURE() << "size written";
        } catch (const EInvalidGraphicOperation& e) {
            EXPECT_EQ(e.Message(), "Cannot change the size of a JPEG image");
        }
    }
    EXPECT_EQ(image->Width(), 64);
}

TEST_F(JpegTest, LoadReadsFromThePositionAndDropsTheOldBitmap)
{
    const std::string jpeg = ReadFile(Path("small.jpg"));
    const std::string bytes = "garbage" + jpeg;
    auto image = Load(Path("color.jpg"));
    image->Bitmap();
    int changes = 0;
    image->OnChange = [&](TObject*) { ++changes; };
    TMemoryStream stream(bytes.data(), bytes.size());
    // Past the 7 bytes of "garbage". Loading must begin here and not go back to the start of the
    // stream.
    stream.SetPosition(7);
    image->LoadFromStream(stream);
    // Dropping the old bitmap and taking the new data counts as one change, not two.
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(image->HasDecodedBitmap());
    EXPECT_EQ(image->DataSize(), jpeg.size());
    EXPECT_EQ(image->Width(), 64);
    EXPECT_EQ(image->Height(), 48);
    EXPECT_FALSE(image->HeaderMultiScan());
    EXPECT_TRUE(image->PaletteModified());
    // The new file has not been decoded, so there is no palette, and the old one must not show
    // through. PaletteModified is already true all the same.
    EXPECT_EQ(image->Palette(), nullptr);
    EXPECT_TRUE(Load(Path("progressive.jpg"))->HeaderMultiScan());
}

// A stream that holds `held` bytes, says it has `reported`, delivers at most
// `piece` bytes a read and remembers what it was asked.
class PieceStream : public TStream {
public:
    PieceStream(std::string held, int64_t reported, int64_t piece)
        : FHeld(std::move(held)),
          FReported(reported),
          FPiece(piece)
    {
    }
    int64_t Read(void* buffer, int64_t count) override
    {
        ++Reads;
        // Counted before the read is served: a loader that trusts the reported size has no reason
        // to ask again once it has reached it.
        if (FPosition >= FReported)
            ++ReadsAtReportedEnd;
        // The smallest of what was asked, the piece size and what is left, which is 0 at the end.
        // With 200 bytes held and pieces of 64, the reads give 64, 64, 64, 8 and then 0.
        const int64_t n =
            std::clamp<int64_t>(std::min<int64_t>(count, FPiece), 0, static_cast<int64_t>(FHeld.size()) - FPosition);
        std::memcpy(buffer, FHeld.data() + FPosition, static_cast<size_t>(n));
        FPosition += n;
        return n;
    }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override
    {
        // Positions are measured against the reported size, even where fewer bytes are held, as in
        // a file that turns out shorter than its directory entry.
        return FPosition = SeekTarget(FPosition, FReported, offset, origin);
    }
    int64_t Size() override { return FReported; }
    int Reads = 0;
    int ReadsAtReportedEnd = 0;

private:
    std::string FHeld;
    int64_t FReported;
    int64_t FPiece;
    int64_t FPosition = 0;
};

// The bytes are read once, as far as the stream says it reaches and no
// further, however the reads arrive; a stream that ends early gives what it has.
TEST_F(JpegTest, LoadReadsTheReportedSizeOnce)
{
    const std::string jpeg = ReadFile(Path("small.jpg"));
    const int64_t n = static_cast<int64_t>(jpeg.size());
    struct Case {
        const char* Name;
        std::string Held;
        int64_t Reported, Piece;
        int64_t Taken;
        // An upper bound on the calls of Read. (n + 99) / 100 is n / 100 rounded up, and the 5 of
        // the last case is four reads that bring data and one that brings none.
        int MostReads;
    };
    const std::vector<Case> cases = {
        {"all at once", jpeg, n, n, n, 1},
        {"in pieces of 100 bytes", jpeg, n, 100, n, static_cast<int>((n + 99) / 100)},
        {"more held than reported", jpeg + std::string(100000, 'x'), n, n, n, 1},
        {"fewer held than reported", jpeg.substr(0, 200), n, 64, 200, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        auto image = std::make_shared<TJPEGImage>();
        PieceStream stream(c.Held, c.Reported, c.Piece);
        try {
            image->LoadFromStream(stream);
        } catch (const EJPEG&) {
            // 200 bytes end before the first scan.
        }
        // Holds after a refusal as well: the 200 bytes that arrived are kept although the header
        // could not be read to its end.
        EXPECT_EQ(image->DataSize(), static_cast<size_t>(c.Taken));
        EXPECT_LE(stream.Reads, c.MostReads);
        EXPECT_EQ(stream.ReadsAtReportedEnd, 0);
        if (c.Taken == n) {
            EXPECT_EQ(image->Bitmap().Width(), image->Width());
        }
    }
}

TEST_F(JpegTest, DrawDecodesAndPaintsTheBitmap)
{
    auto image = Load(Path("small.jpg"));
    // True until a bitmap exists. Draw is called without reading Bitmap() first, so it has to
    // decode by itself.
    EXPECT_TRUE(image->NeedsPreparation());
    QImage target(64, 48, QImage::Format_RGB32);
    // Black to begin with, so a pixel that Draw leaves out shows as a difference from the photo.
    target.fill(Qt::black);
    {
        // The block ends the painter before the image is read: the canvas and the painter go out
        // of scope here, and a QImage should not be examined while a painter is active on it.
        QPainter painter(&target);
        TCanvas canvas(painter);
        image->Draw(canvas, Rect(0, 0, 64, 48));
    }
    EXPECT_FALSE(image->NeedsPreparation());
    const Pnm ref = Djpeg(Path("small.jpg"), "");
    for (const auto& [x, y] : {std::pair {0, 0}, {63, 47}, {20, 30}}) {
        const QRgb px = target.pixel(x, y);
        EXPECT_EQ(qRed(px), ref.Pixel(x, y)[0]);
        EXPECT_EQ(qGreen(px), ref.Pixel(x, y)[1]);
        EXPECT_EQ(qBlue(px), ref.Pixel(x, y)[2]);
    }
}

}  // namespace

// ---- Serving the queue, cancelling, scan and warning limits ----

namespace {

struct QueueScope {
    std::function<void()> saved;
    // SetProcessMessagesHook returns the hook it replaces, so one call puts the new one in and
    // keeps the old one for the destructor.
    explicit QueueScope(std::function<void()> hook) : saved(SetProcessMessagesHook(std::move(hook))) { }
    ~QueueScope()
    {
        SetProcessMessagesHook(saved);
        // One of the tests sets this provider from inside the hook. Taking it away here keeps a
        // program that seems to be ending from cancelling the decodes of later tests.
        SetProgramEndingProvider(nullptr);
    }
};

}  // namespace

// A decode made ahead that is still running is waited for with the queue
// served; whatever the queue throws leaves the graphic as if no decode ran:
// no cancel left standing for the next decode, which then makes every row.
TEST_F(JpegTest, AnExceptionFromTheQueueDuringADecodeMadeAheadLeavesNothingStuck)
{
    auto image = Load(Path("small.jpg"));
    // Never run: it stays unfinished for as long as the wait lasts.
    image->SetDecodeAhead(std::make_shared<TJPEGDecodeAhead>(image->Data(), image->DecodeSettings()));
    int serves = 0;
    {
        // Cancels first and throws afterwards, so the request is standing when the exception
        // leaves the wait. This is the state that must be cleaned up.
        QueueScope queue([&] {
            ++serves;
            image->CancelPreparation();
            throw std::runtime_error("served queue failed");
        });
        EXPECT_THROW(image->Bitmap(), std::runtime_error);
    }
    EXPECT_EQ(serves, 1);
    EXPECT_FALSE(image->CancelRequested());
    // A cancel with no decode running leaves no request behind. If the wait had left the image
    // counted as decoding, the request would stay and the check below would fail.
    image->CancelPreparation();
    EXPECT_FALSE(image->CancelRequested()) << "a decode still counts as running";
    // The decode made ahead was never run, so this read has to make the rows itself, all of them.
    EXPECT_EQ(Mismatches(image->Bitmap(), Djpeg(Path("small.jpg"), "")), 0);
}

// The queue is served between the library's steps however the percentage
// moves, so the window answers; a served queue that drops the picture's
// graphic, or asks the program to end, stops the decode there.
TEST_F(JpegTest, DecodeServesTheQueueAndStopsWhenCancelled)
{
    // 7 ms a step: many steps between two servings, none 100 ms apart.
    {
        FakeClockScope clock(7);
        std::vector<int64_t> served;
        // Notes the fake time of each serving, which turns the gaps between servings into numbers
        // that can be checked.
        QueueScope queue([&] { served.push_back(gFakeNow); });
        auto image = Load(Path("progressive.jpg"));
        Recorder rec;
        rec.Attach(*image);
        EXPECT_EQ(Mismatches(image->Bitmap(), Djpeg(Path("progressive.jpg"), "")), 0);
        ASSERT_GT(served.size(), 10u);
        for (size_t i = 1; i < served.size(); ++i)
            ASSERT_LE(served[i] - served[i - 1], 100) << "serving " << i;
        // Progress keeps its own pace: at most once per 500 ms.
        EXPECT_GT(rec.Count(psRunning), 0);
        // gFakeNow is the whole length of the decode; dividing it by 500 gives the most reports
        // that fit, and one is added for the first.
        EXPECT_LE(rec.Count(psRunning), static_cast<int>(gFakeNow / 500) + 1);
    }

    // Each runs at the third serving, given the picture showing the image.
    // A picture drops its handlers from a graphic it lets go; the recorder
    // then listens to the graphic again, to see what it still reports.
    const struct {
        const char* Name;
        std::function<void(std::optional<TPicture>&, TJPEGImage&, Recorder&)> Act;
    } rows[] = {
        {"another picture loaded",
         [](std::optional<TPicture>& picture, TJPEGImage& image, Recorder& rec) {
             picture->SetGraphic(std::make_shared<TBitmap>());
             rec.Attach(image);
         }},
        {"the program ending",
         [](std::optional<TPicture>&, TJPEGImage&, Recorder&) { SetProgramEndingProvider([] { return true; }); }},
        {"the picture destroyed",
         [](std::optional<TPicture>& picture, TJPEGImage& image, Recorder& rec) {
             picture.reset();
             rec.Attach(image);
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        // 60 ms a reading: two steps together already exceed 100 ms, so the queue is served often
        // and the third serving comes while much of the file is still to be decoded.
        FakeClockScope clock(60);
        auto image = Load(Path("progressive.jpg"));
        // Optional, so that a row can destroy the picture from inside the hook while the decode is
        // running.
        std::optional<TPicture> picture;
        picture.emplace();
        picture->SetGraphic(image);
        Recorder rec;
        // After SetGraphic, so that the recorder is the handler in place when the decode starts.
        rec.Attach(*image);
        int servings = 0;
        QueueScope queue([&] {
            if (++servings == 3)
                row.Act(picture, *image, rec);
        });
        // A cancelled decode returns normally with what it has; it does not throw. The shared
        // pointer also keeps that bitmap for the comparison further down.
        const std::shared_ptr<TBitmap> bitmap = image->BitmapPtr();
        EXPECT_EQ(servings, 3) << "the decode went on after it was cancelled";
        ASSERT_EQ(rec.Count(psEnding), 1);
        EXPECT_EQ(rec.Reports.back().Stage, psEnding);
        // Ends at 0 like a failure does, so a handler can tell a stopped decode from a finished
        // one.
        EXPECT_EQ(rec.Reports.back().Percent, 0);
        // What was made so far stays; reading again does not decode again.
        EXPECT_EQ(image->BitmapPtr(), bitmap);
        EXPECT_EQ(rec.Count(psStarting), 1);
        EXPECT_FALSE(image->CancelRequested());
    }

    // A cancel with no decode running leaves the next decode alone.
    auto image = Load(Path("color.jpg"));
    image->CancelPreparation();
    EXPECT_EQ(Mismatches(image->Bitmap(), Djpeg(Path("color.jpg"), "")), 0);
}

namespace {

// A grey progressive JPEG of `scans` scans (2 to 694) from libjpeg's
// compressor: below 64, the DC and the AC coefficients in scans - 1 bands;
// from 64, the DC and each AC coefficient a band of its own, refined a bit at
// a time (cjpeg's scan scripts stop at 100 scans).
std::string ProgressiveWithScans(int scans)
{
    std::vector<jpeg_scan_info> script;
    if (scans < 64) {
        const int bands = scans - 1;
        script.push_back({1, {0, 0, 0, 0}, 0, 0, 0, 0});
        // Cuts the coefficients 1 to 63 into bands that touch without overlapping. For 4 scans
        // there are 3 bands: 1 to 21, 22 to 42 and 43 to 63. For 2 scans the single band is 1 to
        // 63.
        for (int b = 0; b < bands; ++b)
            script.push_back({1, {0, 0, 0, 0}, 1 + 63 * b / bands, 63 * (b + 1) / bands, 0, 0});
    }
    // What remains to be spent on refinement scans. For 500 scans it is 436: bands 0 to 42 take 10
    // each, band 43 takes the last 6, and the others get their first scan only.
    int left = scans < 64 ? 0 : scans - 64;  // one first scan for the DC and each AC band
    auto add = [&](int band) {
        const int r = std::min(left, 10);
        left -= r;
        // The first scan leaves out the r lowest bits, and each scan after it adds one. With r = 3
        // the precision goes 3, then 3 to 2, 2 to 1 and 1 to 0: four scans, the last at full
        // precision.
        script.push_back({1, {0, 0, 0, 0}, band, band, 0, r});
        for (int k = r; k > 0; --k)
            script.push_back({1, {0, 0, 0, 0}, band, band, k, k - 1});
    };
    for (int band = 0; scans >= 64 && band < 64; ++band)
        add(band);
    EXPECT_EQ(left, 0) << "too many scans for one component";
    EXPECT_EQ(static_cast<int>(script.size()), scans);
    return jpegwriter::Compress(
        24, 16, 1, JCS_GRAYSCALE,
        [&](jpeg_compress_struct& c) {
            // The library keeps this pointer and does not copy the script, so the vector must not
            // change or go away before Compress returns.
            c.scan_info = script.data();
            c.num_scans = static_cast<int>(script.size());
        },
        [](int y, uint8_t* row) {
            for (int x = 0; x < 24; ++x)
                row[x] = static_cast<uint8_t>((x * 37 + y * 11) & 0xFF);
        });
}

// A grey baseline JPEG with a restart marker after every block, of which the
// first `wrong` carry a number other than the one due: each is one
// corrupt-data warning.
std::string WithWrongRestarts(const std::string& dir, int wrong)
{
    // 256 x 256 grey is 32 x 32 = 1024 blocks. A restart marker stands between blocks and none
    // follows the last, so the file has 1023 of them, the largest number a test can ask for.
    std::string pgm = "P5\n256 256\n255\n";
    for (int i = 0; i < 256 * 256; ++i)
        pgm += static_cast<char>((i * 7 + i / 256) & 0xFF);
    WriteFile(dir + "/restarts.pgm", pgm);
    EXPECT_EQ(testpaths::Run("/usr/bin/cjpeg -grayscale -restart 1B -outfile " + dir + "/restarts.jpg " + dir +
                             "/restarts.pgm"),
              0);
    std::string jpeg = ReadFile(dir + "/restarts.jpg");
    int changed = 0;
    // Starts at the scan. In the coded data a 0xFF that is part of the data is followed by a zero
    // byte, so 0xFF with D0 to D7 is a real restart marker.
    for (size_t i = jpeg.find("\xFF\xDA"); i + 1 < jpeg.size() && changed < wrong; ++i) {
        const uint8_t m = static_cast<uint8_t>(jpeg[i + 1]);
        if (static_cast<uint8_t>(jpeg[i]) == 0xFF && m >= 0xD0 && m <= 0xD7) {
            // Moves the number by 4 of 8, so D1 becomes D5 and D6 becomes D2. That is too far off
            // for the library to take it for a neighbouring marker; it warns, drops the marker and
            // goes on with the next block.
            jpeg[i + 1] = static_cast<char>(0xD0 + ((m - 0xD0 + 4) & 7));
            ++changed;
        }
    }
    EXPECT_EQ(changed, wrong) << "too few restart markers";
    return jpeg;
}

}  // namespace

// Scans times full-size pixels is held to a budget at load, before any pass;
// the scans of a small file are enough, the frame header gives the size.
TEST_F(JpegTest, ScanBudgetAtLoad)
{
    // 8589934592 is 32 times 16384 x 16384. 500 scans of 4145 x 4144 make 8,588,440,000 pixels and
    // fit; one more row, 4145 x 4145, makes 8,590,512,500 and does not.
    const std::string overBudget = "Progressive JPEG file with more than 8589934592 pixels over all its scans";
    // Under that, a file's own bytes pay for its passes: 512 pixels of
    // passes a byte, a gigapixel (ten scans of a 100-megapixel photograph)
    // whatever its size.
    const std::string earned = "earned";
    auto unearned = [](const std::string& bytes) {
        // The floor of 1 << 30 helps small files: 4 scans of 16384 x 16384 are exactly that many
        // pixels and pass, while ten of 14000 x 10000 are 1,400,000,000 and do not. From 2 MiB on,
        // the bytes times 512 decide.
        return "Progressive JPEG file of " + std::to_string(bytes.size()) + " bytes with more than " +
               std::to_string(std::max<uint64_t>(uint64_t(1) << 30, bytes.size() * 512)) + " pixels over all its scans";
    };
    // Bytes after the end of the image count as the file's.
    const std::string padding((uint64_t(1) << 33) / 512, '\0');
    // The photo's bytes pay for neither the 768 MiB of coefficients of its
    // largest size nor ten passes over 14000 x 10000 pixels.
    const std::string progressive = ReadFile(Path("progressive.jpg"));
    // 805306368 is 16384 x 16384 pixels at 1.5 samples, since chroma is halved both ways, and 2
    // bytes a coefficient. Should the photo ever grow enough to pay for that, its row in the table
    // would no longer test the refusal, so it is checked first.
    ASSERT_LT(progressive.size() * 1024, uint64_t(805306368));
    const struct {
        const char* Name;
        std::string Bytes;
        int Width, Height;
        std::string AtLoad;  // "" when the load succeeds
    } rows[] = {
        {"32 scans of the largest picture", ProgressiveWithScans(32) + padding, 16384, 16384, ""},
        {"32 scans of the largest picture in a small file", ProgressiveWithScans(32), 16384, 16384, earned},
        {"33 scans of the largest picture", ProgressiveWithScans(33) + padding, 16384, 16384, overBudget},
        {"500 scans of 4145 x 4144", ProgressiveWithScans(500) + padding, 4145, 4144, ""},
        {"500 scans of 4145 x 4145", ProgressiveWithScans(500) + padding, 4145, 4145, overBudget},
        {"4 scans of the largest picture in a small file", ProgressiveWithScans(4), 16384, 16384, ""},
        // Its coefficients alone are more than its bytes can stand for.
        {"ten colour scans, chroma halved, at 16384 x 16384", progressive, 16384, 16384,
         "Not enough memory for the 805306368 bytes of coefficients of a JPEG file of 16384 x 16384 pixels in "
         "several scans"},
        {"ten colour scans at 14000 x 10000", progressive, 14000, 10000, earned},
        {"ten colour scans at 8000 x 8000", progressive, 8000, 8000, ""},
        // Over the pixel limit, the decode refuses it by its size instead.
        {"ten colour scans at 65500 x 65500", progressive, 65500, 65500, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        // The message gives the file's length, so the expected text is made from the changed
        // bytes. WithSize overwrites in place and the length stays the same.
        const std::string bytes = WithSize(row.Bytes, row.Width, row.Height);
        const std::string atLoad = row.AtLoad == earned ? unearned(bytes) : row.AtLoad;
        auto image = std::make_shared<TJPEGImage>();
        TMemoryStream stream(bytes.data(), bytes.size());
        try {
            image->LoadFromStream(stream);
            // Reached only when the load succeeds. For a row that expects a refusal, the failure
            // then prints the message that did not come.
            EXPECT_EQ("", atLoad);
            EXPECT_EQ(image->HeaderWidth(), row.Width);
            EXPECT_EQ(image->HeaderHeight(), row.Height);
            EXPECT_TRUE(image->HeaderMultiScan());
        } catch (const EJPEG& e) {
            EXPECT_EQ(e.Message(), atLoad);
        }
    }
}

// Markers of the start of a scan, counted as the library reads them: by
// the segments' lengths, never inside one, and not in entropy-coded data.
TEST(JpegScanCount, CountsStartOfScanMarkersOnly)
{
    const std::string soi = "\xFF\xD8", eoi = "\xFF\xD9";
    // The length field counts its own two bytes, so a length of 2 is an empty segment. The size is
    // given to the string because a literal would end at the zero byte.
    const std::string sos = std::string("\xFF\xDA\x00\x02", 4);  // a start of scan, no parameters
    const std::string entropy = std::string("\x12\xFF\x00\x34\xFF\xD3\x56", 7);  // stuffed 0, a restart
    // An application segment whose body holds the bytes of a start of scan.
    const std::string app = std::string("\xFF\xE1\x00\x06\xFF\xDA\x00\x02", 8);
    const struct {
        const char* Name;
        std::string Bytes;
        // Counting stops as soon as it passes this number, so the answer is at most one more: five
        // scans with a most of 2 give 3. That is enough to refuse a file without walking all of
        // it.
        int Most;
        int Scans;
    } rows[] = {
        {"nothing", "", 500, 0},
        {"no scan", soi + eoi, 500, 0},
        {"one scan", soi + sos + entropy + eoi, 500, 1},
        {"three scans", soi + sos + entropy + sos + entropy + sos + entropy + eoi, 500, 3},
        {"inside a segment", soi + app + sos + entropy + eoi, 500, 1},
        {"fill bytes before the marker", soi + "\xFF\xFF\xFF" + sos.substr(1) + entropy + eoi, 500, 1},
        {"after the end of the image", soi + sos + entropy + eoi + sos + entropy, 500, 1},
        {"a length cut off", soi + sos + entropy + std::string("\xFF\xDA\x00", 3), 500, 1},
        {"a length under 2", soi + std::string("\xFF\xE0\x00\x00", 4) + sos + entropy, 500, 1},
        {"stops above the most", soi + sos + sos + sos + sos + sos, 2, 3},
        {"a compressor's 2 scans", ProgressiveWithScans(2), 500, 2},
        {"a compressor's 64 scans", ProgressiveWithScans(64), 500, 64},
        {"a compressor's 501 scans", ProgressiveWithScans(501), 500, 501},
        {"a compressor's 694 scans, counted to 501", ProgressiveWithScans(694), 500, 501},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        EXPECT_EQ(CountScans(reinterpret_cast<const uint8_t*>(row.Bytes.data()), row.Bytes.size(), row.Most),
                  row.Scans);
    }
}

TEST_F(JpegTest, ScanAndWarningLimits)
{
    const std::string dir = testpaths::ScratchDir();
    const std::string tooManyScans = "Progressive JPEG file with more than 500 scans";
    // The two limits act at different times: the scans are counted at load, and the warnings add
    // up only while the data is decoded. So each row names the step at which it is refused.
    const struct {
        const char* Name;
        std::string Bytes;
        std::string AtLoad;  // "" when the load succeeds
        std::string AtDecode;  // "" when the decode succeeds
    } rows[] = {
        {"500 scans", ProgressiveWithScans(500), "", ""},
        {"501 scans", ProgressiveWithScans(501), tooManyScans, ""},
        {"990 corrupt restarts", WithWrongRestarts(dir, 990), "", ""},
        {"1023 corrupt restarts", WithWrongRestarts(dir, 1023), "", Error(JWRN_MUST_RESYNC)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        auto image = std::make_shared<TJPEGImage>();
        TMemoryStream stream(row.Bytes.data(), row.Bytes.size());
        try {
            image->LoadFromStream(stream);
            EXPECT_EQ("", row.AtLoad);
        } catch (const EJPEG& e) {
            EXPECT_EQ(e.Message(), row.AtLoad);
            // A refused file has nothing to decode, so the second half is skipped for it.
            continue;
        }
        try {
            const TBitmap& bitmap = image->Bitmap();
            EXPECT_EQ("", row.AtDecode);
            EXPECT_GT(const_cast<TBitmap&>(bitmap).Width(), 0);
        } catch (const EJPEG& e) {
            // After 1023 bad markers the error carries the code of the warning that passed the
            // limit, while 990 of them still give a picture.
            EXPECT_EQ(e.Message(), row.AtDecode);
        }
    }
}

namespace {

class CountingFileStream : public TFileStream {
public:
    using TFileStream::TFileStream;
    int64_t Read(void* buffer, int64_t count) override
    {
        const int64_t n = TFileStream::Read(buffer, count);
        // Adds what was delivered and not what was asked for, so a large request near the end of
        // the file counts only the bytes that came.
        BytesRead += n;
        return n;
    }
    int64_t BytesRead = 0;
};

// Head, then `hole` zero bytes the file system does not store, then tail.
void WriteSparse(const std::string& path, const std::string& head, uint64_t hole, const std::string& tail)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
    // Growing the file this way leaves a gap that reads as zeros and takes next to no disk space,
    // so a gigabyte costs no time to write.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(head.size() + hole)), 0);
    // Written at an explicit offset, because the descriptor still stands right after the head. An
    // empty tail writes nothing and returns 0, which the check accepts.
    ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(head.size() + hole)),
              static_cast<ssize_t>(tail.size()));
    ASSERT_EQ(::close(fd), 0);
}

// Where the entropy-coded data of the file's last scan starts.
size_t LastScanData(const std::string& jpeg)
{
    // Searching from the back finds the last scan, which is the one the bound applies to in these
    // files. Coded data cannot imitate the marker, as its 0xFF bytes are followed by zero or a
    // restart number.
    const size_t sos = jpeg.rfind("\xFF\xDA");
    // Skips the marker's two bytes and then the segment, whose length includes itself. With one
    // component the length is 8, so the data begins 10 bytes after the marker.
    return sos + 2 + ((static_cast<uint8_t>(jpeg[sos + 2]) << 8) | static_cast<uint8_t>(jpeg[sos + 3]));
}

std::string GreyCard(int width, int height, const std::function<void(jpeg_compress_struct&)>& configure)
{
    return jpegwriter::Compress(width, height, 1, JCS_GRAYSCALE, configure, [width](int y, uint8_t* row) {
        for (int x = 0; x < width; ++x)
            row[x] = static_cast<uint8_t>((x * 37 + y * 11) & 0xFF);
    });
}

std::string ColourCard(int width, int height, const std::function<void(jpeg_compress_struct&)>& configure)
{
    return jpegwriter::Compress(width, height, 3, JCS_RGB, configure, [width](int y, uint8_t* row) {
        for (int x = 0; x < width; ++x) {
            row[3 * x] = static_cast<uint8_t>(x * 9);
            row[3 * x + 1] = static_cast<uint8_t>(y * 13);
            row[3 * x + 2] = static_cast<uint8_t>((x + y) * 5);
        }
    });
}

}  // namespace

// A scan may hold at most 1024 bytes a block (whole MCUs), 8 a restart and
// 1024 more; what lies past that is not read, and the picture ends there as
// a file cut at that point would.
TEST_F(JpegTest, KeepsNoMoreBytesThanTheFrameCanUse)
{
    const std::string eoi = "\xFF\xD9";
    const std::string grey = GreyCard(24, 16, [](jpeg_compress_struct&) {});
    const std::string colour = ColourCard(24, 16, [](jpeg_compress_struct&) {});
    const std::string restarts = ColourCard(24, 16, [](jpeg_compress_struct& c) { c.restart_interval = 1; });
    const std::string progressive = GreyCard(24, 16, [](jpeg_compress_struct& c) { jpeg_simple_progression(&c); });
    const std::string arithmetic = ColourCard(24, 16, [](jpeg_compress_struct& c) { c.arith_code = TRUE; });
    const std::string photo = ReadFile(Path("progressive.jpg"));
    const std::string photoCut = ReadFile(Path("progressive-cut.jpg"));
    // Drops the end-of-image marker, so that more bytes can follow as part of the last scan.
    auto body = [](const std::string& jpeg) { return jpeg.substr(0, jpeg.size() - 2); };
    // Grey 24 x 16: 6 blocks; colour 4:2:0: 2 MCUs of 6 blocks.
    constexpr uint64_t kGreyBound = 6 * 1024 + 1024, kColourBound = 12 * 1024 + 1024;
    // The same 12 blocks as the colour file, but arithmetic coding is allowed 16384 bytes a block
    // where Huffman coding is allowed 1024: 197,632 bytes against 13,312.
    constexpr uint64_t kArithmeticBound = 12 * 16384 + 1024;
    constexpr uint64_t kGiB = uint64_t(1) << 30;
    // Fills the last scan with zeros until its data is exactly dataBytes long; the bytes already
    // there are subtracted. This puts a file right on the bound, or one byte over it.
    auto padded = [&](const std::string& jpeg, uint64_t dataBytes) {
        const std::string b = body(jpeg);
        return b + std::string(dataBytes - (b.size() - LastScanData(jpeg)), '\0');
    };
    const struct {
        const char* Name;
        std::string Original;  // whose pixels it shows
        std::string Head;
        uint64_t Hole;
        std::string Tail;
        // The length that must be kept. With a scan exactly at the bound the end marker is still
        // reached, hence the 2 more; one byte beyond, the file ends at the bound and the marker is
        // lost. Two MCUs with restarts add 2 * 8.
        uint64_t Kept;
        const char* DjpegArgs = "-colors 236";
    } rows[] = {
        {"grey, a gigabyte of zeros before its end", grey, body(grey), kGiB, eoi, LastScanData(grey) + kGreyBound},
        {"colour, the same", colour, body(colour), kGiB, eoi, LastScanData(colour) + kColourBound, ""},
        {"a restart after each MCU", restarts, body(restarts), kGiB, eoi, LastScanData(restarts) + kColourBound + 2 * 8,
         ""},
        {"progressive, the hole in its last scan", progressive, body(progressive), kGiB, eoi,
         LastScanData(progressive) + kGreyBound},
        {"arithmetic-coded", arithmetic, body(arithmetic), kGiB, eoi, LastScanData(arithmetic) + kArithmeticBound, ""},
        {"the hole and no end marker", grey, body(grey), kGiB, "", LastScanData(grey) + kGreyBound},
        {"its scan exactly at the bound", grey, padded(grey, kGreyBound), 0, eoi, LastScanData(grey) + kGreyBound + 2},
        {"one byte past the bound", grey, padded(grey, kGreyBound + 1), 0, eoi, LastScanData(grey) + kGreyBound},
        {"a progressive photo", photo, photo, 0, "", photo.size(), ""},
        {"a progressive photo cut short", photoCut, photoCut, 0, "", photoCut.size(), ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        const std::string file = Path("extent.jpg");
        WriteSparse(file, row.Head, row.Hole, row.Tail);
        // djpeg decodes the file as it was before the filling, so equal pixels show that what was
        // left out carried no picture.
        WriteFile(Path("extent-original.jpg"), row.Original);
        auto image = std::make_shared<TJPEGImage>();
        // A stream of our own and not LoadFromFile, so that the number of bytes taken from the
        // disk can be checked: a gigabyte must not be read only to be thrown away.
        CountingFileStream stream(file);
        image->LoadFromStream(stream);
        EXPECT_EQ(image->DataSize(), row.Kept);
        // The first 64 KiB are read whatever the frame; past them, two bytes
        // more show that the scan goes on.
        EXPECT_LE(stream.BytesRead, std::max<int64_t>(static_cast<int64_t>(row.Kept) + 2, 64 << 10));
        EXPECT_EQ(Mismatches(image->Bitmap(), Djpeg(Path("extent-original.jpg"), row.DjpegArgs)), 0);
        // The same found when the bytes arrive one at a time.
        if (row.Hole == 0) {
            const std::string bytes = row.Head + row.Tail;
            TJPEGExtent extent;
            size_t have = 0;
            // Each round shows the walker one byte more of the same data, until it asks for no
            // more than it has. A marker or a length split between two calls must not change the
            // answer.
            while (have < bytes.size() && have < extent.Wanted())
                extent.Walk(reinterpret_cast<const uint8_t*>(bytes.data()), ++have);
            // The end it has worked out may lie past the last byte of a file that was cut short;
            // what is kept is then all there is.
            EXPECT_EQ(std::min(have, extent.End()), row.Kept);
        }
    }
}
