// What the Properties dialog shows, worked out without a window: the source
// format table, the byte counts, the texts and whole reports for real files.
#include "GIFimage.h"
#include "bmp_writer.h"
#include "gif_writer.h"
#include "image_rd.h"
#include "pictures.h"
#include "props_rules.h"
#include "test_paths.h"
#include "tga_writer.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <unistd.h>

namespace {

// The user's locale is read once, at its first use: make it an English one
// before anything asks, whatever the test runner set.
const bool kEnglishLocale = [] { return setenv("LC_ALL", "en_US.UTF-8", 1) == 0; }();

// Only forms the path and creates nothing, so it also serves for a file that must not exist.
std::string scratch(const std::string& name) { return testpaths::ScratchDir() + "/" + name; }

std::string writeFile(const std::string& name, const std::string& bytes)
{
    const std::string path = scratch(name);
    testpaths::WriteFile(path, bytes);
    return path;
}

// Loads a file with one image class, as the picture does for its extension.
template <class T> std::shared_ptr<T> loadAs(const std::string& path)
{
    // Returns the class itself and not its base, because the JPEG tests go on to call SetScale and
    // Bitmap on the result.
    auto graphic = std::make_shared<T>();
    TFileStream stream(path);
    graphic->LoadFromStream(stream);
    return graphic;
}

// Indexes a report by field. The order of the rows is lost, so tests that care about it read
// report.Rows. Callers use at(), which throws for a field the report lacks, so a missing row fails
// the test.
std::map<TPropField, std::string> valuesOf(const TPropertiesReport& report)
{
    std::map<TPropField, std::string> values;
    for (const auto& row : report.Rows)
        values[row.Field] = row.Value;
    return values;
}

// A graphic of any size that holds no pixels, of none of the dialog's kinds.
class TSizeOnly : public TGraphic {
public:
    // Takes the size as given and allocates nothing for it, which lets a test describe 70000 by
    // 70000 pixels at no cost.
    TSizeOnly(int w, int h) : FW(w), FH(h) { }
    void Draw(TCanvas&, const TRect&) override { }
    void LoadFromStream(TStream&) override { }

protected:
    int GetWidth() override { return FW; }
    int GetHeight() override { return FH; }

private:
    int FW, FH;
};

// Puts the global settings back before each test, since some tests change them.
class PropsRules : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The expected ratios have English separators, so there is no point in going on if the
        // locale could not be set.
        ASSERT_TRUE(kEnglishLocale);
        // One test lowers the display depth to 16 and another changes the default JPEG pixel
        // format. Without these resets the results would depend on the order of the tests.
        DisplayBitsPerPixel = 24;
        JPEGDefaults = TJPEGDefaults {};
    }
};

// ---- Tables of the pure rules ----

TEST_F(PropsRules, SourceBitsOfEveryPixelFormat)
{
    // Formats below 8 bits count as 8, and so do pfDevice and pfCustom, which have no fixed depth.
    // 15 and 16 bits are kept apart.
    const std::vector<std::pair<TPixelFormat, int>> rows = {
        {pfDevice, 8}, {pf1bit, 8},   {pf4bit, 8},   {pf8bit, 8},   {pf15bit, 15},
        {pf16bit, 16}, {pf24bit, 24}, {pf32bit, 32}, {pfCustom, 8},
    };
    for (const auto& [format, bits] : rows)
        EXPECT_EQ(SourceBits(format), bits) << int(format);
}

TEST_F(PropsRules, UncompressedBytesIn64BitsWithTheFractionDropped)
{
    // Height comes before width, as in the function's parameters. S is the scale factor, which
    // applies to both sides, and B is the bits per pixel.
    struct Row {
        int64_t H, W;
        int S, B;
        int64_t Bytes;
    };
    // The result is (H * S) * (W * S) * B / 8. For the second row that is 668 * 1002 * 24 / 8 =
    // 2008008. In the row before last the pixel count, 65504 * 65504 = 4290774016, already exceeds
    // a signed 32-bit integer, so the steps need 64 bits and not just the result.
    const std::vector<Row> rows = {
        {480, 640, 1, 24, 921600},
        {334, 501, 2, 24, 2008008},  // a half-scale JPEG at full size
        {3, 3, 1, 15, 16},  // 16.875 bytes
        {1, 1, 1, 1 * 8, 1},
        {40000, 40000, 1, 32, 6400000000},  // beyond 32 bits
        {8188, 8188, 8, 32, 17163096064},  // an eighth-scale picture of 65504 x 65504
        {0, 640, 1, 24, 0},
    };
    for (const auto& r : rows)
        EXPECT_EQ(UncompressedBytes(r.H, r.W, r.S, r.B), r.Bytes) << r.H << "x" << r.W << " s" << r.S;
}

TEST_F(PropsRules, CompressionTextInTheUsersLocale)
{
    struct Row {
        int64_t N, F;
        const char* Text;
    };
    // Ratios are rounded to two places, unlike the byte counts, which are cut: 2 / 3 gives 0.67,
    // and 921600 / 921654 gives 1.00 although it is just below one.
    const std::vector<Row> rows = {
        {921600, 921654, "1.00:1"},
        {1234500, 1000, "1,234.50:1"},
        {1, 3, "0.33:1"},
        {2, 3, "0.67:1"},
        {0, 10, "0.00:1"},
        {6400000000, 1000, "6,400,000.00:1"},
        {600, 0, "N/A"},  // an empty file has no ratio
        {0, 0, "N/A"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(CompressionText(r.N, r.F), r.Text) << r.N << " / " << r.F;
}

TEST_F(PropsRules, CompressionTextInOtherLocales)
{
    // A locale passed in replaces the user's. It decides both the decimal sign and the grouping;
    // the C locale does not group at all. "N/A" is the same in each.
    EXPECT_EQ(CompressionText(1234500, 1000, QLocale(QLocale::German, QLocale::Germany)), "1.234,50:1");
    EXPECT_EQ(CompressionText(1234500, 1000, QLocale(QLocale::English, QLocale::UnitedStates)), "1,234.50:1");
    EXPECT_EQ(CompressionText(1234500, 1000, QLocale::c()), "1234.50:1");
    EXPECT_EQ(CompressionText(5, 0, QLocale::c()), "N/A");
}

TEST_F(PropsRules, TargaHeaderTexts)
{
    // The known types have two blanks before the name and the unknown ones a single blank. The
    // gaps between the known ranges and the highest byte value are covered as well.
    const std::vector<std::pair<uint8_t, std::string>> imageTypes = {
        {0, "0 (unknown)"},   {1, "1  (Map RGB)"},    {2, "2  (Raw RGB)"},      {3, "3  (Raw Mono)"},
        {4, "4 (unknown)"},   {9, "9  (Map Encode)"}, {10, "10  (Raw Encode)"}, {11, "11  (Mono Encode)"},
        {32, "32 (unknown)"}, {255, "255 (unknown)"},
    };
    for (const auto& [type, text] : imageTypes)
        EXPECT_EQ(ImageTypeText(type), text) << int(type);

    // Zero is the one value with a word after it; the others show as the bare number.
    const std::vector<std::pair<uint8_t, std::string>> mapTypes = {{0, "0  (none)"}, {1, "1"}, {200, "200"}};
    for (const auto& [type, text] : mapTypes)
        EXPECT_EQ(ColourMapTypeText(type), text) << int(type);

    struct Descriptor {
        uint8_t Value;
        const char* Bits;
        const char* Attributes;
        const char* Origin;
        const char* Interlace;
    };
    // The low four bits are the pixel attributes, bit 5 is the origin and the top two bits are the
    // interlace. 0xAF is 1010 1111: attributes 0F, bit 5 set for upper left, and 10 for four way.
    // 0xDB is 1101 1011: attributes 0B, bit 5 clear for lower left, and 11 for unknown. Its bit 4
    // shows up in no text but the whole byte's.
    const std::vector<Descriptor> descriptors = {
        {0x20, "20 (hex)", "00 (hex)", "upper left", "none"},
        {0x01, "01 (hex)", "01 (hex)", "lower left", "none"},
        {0x00, "00 (hex)", "00 (hex)", "lower left", "none"},
        {0x48, "48 (hex)", "08 (hex)", "lower left", "two way"},
        {0xAF, "AF (hex)", "0F (hex)", "upper left", "four way"},
        {0xDB, "DB (hex)", "0B (hex)", "lower left", "(unknown)"},
        {0xFF, "FF (hex)", "0F (hex)", "upper left", "(unknown)"},
    };
    for (const auto& d : descriptors) {
        EXPECT_EQ(HexText(d.Value), d.Bits) << int(d.Value);
        EXPECT_EQ(PixelAttributesText(d.Value), d.Attributes) << int(d.Value);
        EXPECT_EQ(OriginText(d.Value), d.Origin) << int(d.Value);
        EXPECT_EQ(InterlaceText(d.Value), d.Interlace) << int(d.Value);
    }
}

TEST_F(PropsRules, LinesTrimTheCaptionLabels)
{
    // A line is the caption without its layout blanks, one blank, and the value. An empty value
    // still leaves that blank, as in "interlace: ".
    const std::vector<std::pair<TPropertyRow, std::string>> rows = {
        {{TPropField::Filename, "a.bmp"}, "Filename: a.bmp"},
        {{TPropField::Folder, "/x/"}, "Folder: /x/"},
        {{TPropField::FileSize, "3 bytes"}, "File bytes: 3 bytes"},
        {{TPropField::TransparentIndex, "0"}, "Transparent index: 0"},
        {{TPropField::TGAWidth, "7"}, "Width: 7"},
        {{TPropField::PixelAttributes, "00 (hex)"}, "pixel attributes: 00 (hex)"},
        {{TPropField::Interlace, ""}, "interlace: "},
    };
    for (const auto& [row, line] : rows)
        EXPECT_EQ(PropertyLine(row), line);
}

// ---- Whole reports ----

TEST_F(PropsRules, NoFileShowsOnlyTheEmptyFirstTab)
{
    auto bitmap = std::make_shared<TBitmap>();
    bitmap->SetSize(4, 4);
    TPicture withGraphic;
    withGraphic.SetGraphic(bitmap);
    TPicture empty;
    // The file decides, not the picture: a null picture and one that holds a real bitmap give the
    // same empty report when the file is not there.
    const std::vector<std::pair<std::string, const TPicture*>> rows = {
        {"", &empty},
        {"", nullptr},
        {scratch("never-made.bmp"), &withGraphic},
    };
    for (const auto& [name, picture] : rows) {
        const TPropertiesReport report = DescribeProperties(name, picture);
        EXPECT_FALSE(report.Found) << name;
        EXPECT_EQ(report.Caption, "(no file currently selected)");
        EXPECT_EQ(report.VisibleTabs(), std::vector<std::string> {"File properties"});
        EXPECT_TRUE(report.Rows.empty());
        EXPECT_EQ(PropertiesLines(report), std::vector<std::string> {"(no file currently selected)"});
    }
}

TEST_F(PropsRules, TrueColourBitmapInThePlainLayout)
{
    const std::string path = writeFile("photo 640.bmp", testpictures::Bmp24(testpictures::Noise(640, 480, 1)));
    // A bitmap starts with 54 bytes of headers, 14 + 40. A row takes 640 * 3 = 1920 bytes, already
    // a multiple of four, so no padding is added to the 921600 pixel bytes.
    ASSERT_EQ(testpaths::ReadFile(path).size(), 54u + 921600u);
    TPicture picture;
    picture.SetGraphic(loadAs<TBitmap>(path));
    // Set apart from the image's 24 bits to show that the display depth reaches the DisplayBits
    // row alone. The image bytes are still worked out from 24 bits.
    DisplayBitsPerPixel = 16;

    const TPropertiesReport report = DescribeProperties(path, &picture);
    ASSERT_TRUE(report.Found);
    EXPECT_EQ(report.Caption, "Properties for photo 640.bmp");
    EXPECT_EQ(report.VisibleTabs(), std::vector<std::string> {"File properties"});
    const std::vector<std::pair<TPropField, std::string>> expected = {
        {TPropField::Filename, "photo 640.bmp"}, {TPropField::Folder, testpaths::ScratchDir() + "/"},
        {TPropField::FileSize, "921654 bytes"},  {TPropField::ImgWidth, "640"},
        {TPropField::ImgHeight, "480"},          {TPropField::InputBits, "24"},
        {TPropField::ImageBytes, "921600"},      {TPropField::Compression, "1.00:1"},
        {TPropField::DisplayBits, "16"},
    };
    // The count is asserted first because the loop indexes the report's rows by the length of the
    // expected list.
    ASSERT_EQ(report.Rows.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(report.Rows[i].Field, expected[i].first) << i;
        EXPECT_EQ(report.Rows[i].Value, expected[i].second) << i;
    }
    const std::vector<std::string> lines = PropertiesLines(report);
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(lines[0], "Properties for photo 640.bmp");
    EXPECT_EQ(lines[1], "File Properties");
    EXPECT_EQ(lines[2], "  Filename: photo 640.bmp");
    EXPECT_EQ(lines[5], "General Image and Display Properties");
    EXPECT_EQ(lines[10], "  Compression: 1.00:1");
}

TEST_F(PropsRules, FolderIsAbsoluteAndEndsWithTheSeparator)
{
    writeFile("rel.bmp", "x");
    // The folder must really exist: the system looks up "sub" on the way to ".." when it opens
    // "./sub/../rel.bmp".
    std::filesystem::create_directories(scratch("sub"));
    // With a null buffer getcwd allocates one of the right size, which the test has to free.
    char* cwd = getcwd(nullptr, 0);
    ASSERT_EQ(chdir(testpaths::ScratchDir().c_str()), 0);
    // A relative name means something only while the scratch directory is the current one, so the
    // report is made between the two chdir calls. The checks below need only the finished report.
    const TPropertiesReport report = DescribeProperties("./sub/../rel.bmp", nullptr);
    // Goes back before any check of the report, so that a failing one cannot leave later tests in
    // another directory.
    ASSERT_EQ(chdir(cwd), 0);
    std::free(cwd);
    ASSERT_TRUE(report.Found);
    EXPECT_EQ(*report.Value(TPropField::Filename), "rel.bmp");
    EXPECT_EQ(*report.Value(TPropField::Folder), testpaths::ScratchDir() + "/");
    // The unit does not change for a single byte.
    EXPECT_EQ(*report.Value(TPropField::FileSize), "1 bytes");
    // No graphic: 8 bits of nothing.
    EXPECT_EQ(*report.Value(TPropField::InputBits), "8");
    EXPECT_EQ(*report.Value(TPropField::ImageBytes), "0");
    EXPECT_EQ(*report.Value(TPropField::Compression), "0.00:1");
}

TEST_F(PropsRules, EmptyFileHasNoRatio)
{
    const std::string path = writeFile("empty.bmp", "");
    TPicture picture;
    // The size comes from the graphic and not from the empty file: 10 * 10 pixels at 8 bits make
    // the 100 image bytes. With a file size of zero there is nothing to divide by, hence "N/A".
    picture.SetGraphic(std::make_shared<TSizeOnly>(10, 10));
    const TPropertiesReport report = DescribeProperties(path, &picture);
    EXPECT_EQ(*report.Value(TPropField::FileSize), "0 bytes");
    EXPECT_EQ(*report.Value(TPropField::ImageBytes), "100");
    EXPECT_EQ(*report.Value(TPropField::Compression), "N/A");
}

TEST_F(PropsRules, IndexedBitmapsShowEightSourceBits)
{
    using namespace bmpwriter;
    // Bits is the depth stored in the file, and Shown is the depth the dialog reports for it.
    struct Row {
        int Bits;
        uint32_t Compression;
        std::vector<uint32_t> Masks;
        int Shown;
        const char* Bytes;
    };
    // Each picture has 100 pixels. At 8 bits that makes 100 bytes whatever smaller depth the file
    // used; at 15 bits it makes 187.5, cut to 187. The two 16-bit rows differ only in their masks,
    // which turn 15 into 16 bits.
    const std::vector<Row> rows = {
        {1, kRgb, {}, 8, "100"},
        {4, kRgb, {}, 8, "100"},
        {8, kRgb, {}, 8, "100"},
        {16, kRgb, {}, 15, "187"},  // 5-5-5
        {16, kBitFields, {0xF800, 0x07E0, 0x001F}, 16, "200"},  // 5-6-5
        {32, kRgb, {}, 32, "400"},
    };
    for (const auto& r : rows) {
        BmpFields fields;
        fields.Width = 10;
        fields.Height = 10;
        fields.Bits = static_cast<uint16_t>(r.Bits);
        fields.Compression = r.Compression;
        for (size_t i = 0; i < r.Masks.size(); ++i)
            fields.Masks[i] = r.Masks[i];
        // An indexed bitmap gets a full palette of two to the power of its depth, so 16 entries
        // for 4 bits.
        if (r.Bits <= 8)
            fields.Palette.assign(size_t(1) << r.Bits, 0x336699);
        // The pixels are 0 or 1, which are valid indexes even in the two-entry palette of the
        // 1-bit file.
        fields.Pixels = StoredRows(10, 10, r.Bits, [](int x, int y) { return uint32_t(x + y) & 1; });
        // The compression is part of the name because two rows have the same depth, and their
        // files would otherwise share a path.
        const std::string path =
            writeFile("depth" + std::to_string(r.Bits) + "-" + std::to_string(r.Compression) + ".bmp", BmpFile(fields));
        TPicture picture;
        picture.SetGraphic(loadAs<TBitmap>(path));
        const auto values = valuesOf(DescribeProperties(path, &picture));
        EXPECT_EQ(values.at(TPropField::InputBits), std::to_string(r.Shown)) << r.Bits;
        EXPECT_EQ(values.at(TPropField::ImageBytes), r.Bytes) << r.Bits;
    }
}

TEST_F(PropsRules, ImageBytesBeyondThirtyTwoBits)
{
    const std::string path = writeFile("huge.bin", std::string(1000, 'x'));
    TPicture picture;
    // 70000 * 70000 pixels of one byte make 4900000000, above the 4294967295 that 32 bits can
    // hold. Divided by the file's 1000 bytes this gives 4,900,000.00.
    picture.SetGraphic(std::make_shared<TSizeOnly>(70000, 70000));
    const auto values = valuesOf(DescribeProperties(path, &picture));
    EXPECT_EQ(values.at(TPropField::ImgWidth), "70000");
    EXPECT_EQ(values.at(TPropField::InputBits), "8");
    EXPECT_EQ(values.at(TPropField::ImageBytes), "4900000000");
    EXPECT_EQ(values.at(TPropField::Compression), "4,900,000.00:1");
}

class JpegProps : public PropsRules {
protected:
    // Adds ".jpg" to the name itself, so callers pass the bare stem.
    static std::string makeJpeg(const std::string& name, int w, int h, bool grey)
    {
        return writeFile(name + ".jpg",
                         testpictures::Jpeg(testpictures::Gradient(w, h, 0xFFFF00, 0x000080), {.Grey = grey}));
    }
};

TEST_F(JpegProps, ScaledJpegShowsItsFullSizeRoundedUp)
{
    const std::string path = makeJpeg("wide", 1001, 667, false);
    struct Row {
        TJPEGScale Scale;
        int ReportedW, ReportedH;
        const char* W;
        const char* H;
        const char* Bytes;
    };
    // Decoding at a scale rounds each side up, and the report multiplies back, so the shown size
    // can exceed the real one. At one eighth, 1001 / 8 gives 126 and 667 / 8 gives 84; these show
    // as 1008 by 672, and 1008 * 672 * 3 = 2032128 bytes.
    const std::vector<Row> rows = {
        {jsFullSize, 1001, 667, "1001", "667", "2003001"},
        {jsHalf, 501, 334, "1002", "668", "2008008"},
        {jsQuarter, 251, 167, "1004", "668", "2012016"},
        {jsEighth, 126, 84, "1008", "672", "2032128"},
    };
    for (const auto& r : rows) {
        auto jpeg = loadAs<TKXRJPEGImage>(path);
        jpeg->SetScale(r.Scale);
        TPicture picture;
        picture.SetGraphic(jpeg);
        // Confirms what the decoder reports before the report is judged, so a wrong size there is
        // not blamed on the rules.
        ASSERT_EQ(picture.Width(), r.ReportedW);
        ASSERT_EQ(picture.Height(), r.ReportedH);
        const TPropertiesReport report = DescribeProperties(path, &picture);
        const auto values = valuesOf(report);
        EXPECT_EQ(values.at(TPropField::ImgWidth), r.W) << int(r.Scale);
        EXPECT_EQ(values.at(TPropField::ImgHeight), r.H) << int(r.Scale);
        EXPECT_EQ(values.at(TPropField::InputBits), "24");
        EXPECT_EQ(values.at(TPropField::ImageBytes), r.Bytes) << int(r.Scale);
        EXPECT_EQ(report.VisibleTabs(), std::vector<std::string> {"File properties"});
    }
}

TEST_F(JpegProps, TheJpegsOwnPixelFormatCountsNotTheDecodedBitmaps)
{
    const std::string grey = makeJpeg("grey", 40, 30, true);
    struct Row {
        TJPEGPixelFormat Format;
        const char* Bits;
    };
    for (const Row& r : std::vector<Row> {{jf24Bit, "24"}, {jf8Bit, "8"}}) {
        // Set before the image is made, so that the image takes it up. The same grey file is used
        // both times, which leaves this format as the only cause of a different answer.
        JPEGDefaults.PixelFormat = r.Format;
        auto jpeg = loadAs<TKXRJPEGImage>(grey);
        jpeg->Bitmap();  // decoded as a greyscale picture
        TPicture picture;
        picture.SetGraphic(jpeg);
        const auto values = valuesOf(DescribeProperties(grey, &picture));
        EXPECT_EQ(values.at(TPropField::InputBits), r.Bits) << int(r.Format);
    }
}

TEST_F(JpegProps, OnlyTheSystemsJpegClassIsScaled)
{
    // The framework's own JPEG class is "anything else": 8 bits, no scale.
    const std::string path = makeJpeg("plain", 64, 48, false);
    auto jpeg = std::make_shared<TJPEGImage>();
    TFileStream stream(path);
    jpeg->LoadFromStream(stream);
    // Half of 64 by 48 is 32 by 24. This class is not multiplied back, so the width shows as 32
    // and the bytes as 32 * 24 = 768.
    jpeg->SetScale(jsHalf);
    TPicture picture;
    picture.SetGraphic(jpeg);
    const auto values = valuesOf(DescribeProperties(path, &picture));
    EXPECT_EQ(values.at(TPropField::ImgWidth), "32");
    EXPECT_EQ(values.at(TPropField::InputBits), "8");
    EXPECT_EQ(values.at(TPropField::ImageBytes), "768");
}

TEST_F(PropsRules, GifTransparency)
{
    using gifwriter::Builder;
    const std::vector<gifwriter::Rgb> table = {{0, 0, 0}, {255, 255, 255}};
    gifwriter::Image image;
    image.Width = 4;
    image.Height = 2;
    image.Pixels = {0, 1, 0, 1, 1, 0, 1, 0};
    image.CodeSize = 2;
    struct Row {
        const char* Name;
        gifwriter::Bytes File;
        const char* Transparent;
        const char* Index;
    };
    // Index 0 is a real transparent index and must not be taken for "none"; the first row checks
    // this. The GIF87a file has no graphic control, which gives "No" and "N/A".
    const std::vector<Row> rows = {
        {"index0.gif", Builder().Screen(4, 2, table).GraphicControl(1, 0).Add(image).Trailer().bytes(), "Yes", "0"},
        {"index1.gif", Builder().Screen(4, 2, table).GraphicControl(1, 1).Add(image).Trailer().bytes(), "Yes", "1"},
        {"plain.gif", Builder("GIF87a").Screen(4, 2, table).Add(image).Trailer().bytes(), "No", "N/A"},
    };
    for (const auto& r : rows) {
        const std::string path = writeFile(r.Name, std::string(r.File.begin(), r.File.end()));
        TPicture picture;
        picture.SetGraphic(loadAs<TGIF>(path));
        const TPropertiesReport report = DescribeProperties(path, &picture);
        EXPECT_EQ(report.VisibleTabs(), (std::vector<std::string> {"File properties", "GIF Properties"})) << r.Name;
        // Asserted because size() is unsigned: with fewer than two rows, size() - 2 would wrap to
        // a huge index.
        ASSERT_GE(report.Rows.size(), 2u);
        EXPECT_EQ(report.Rows[report.Rows.size() - 2].Field, TPropField::Transparent);
        EXPECT_EQ(report.Rows[report.Rows.size() - 2].Value, r.Transparent) << r.Name;
        EXPECT_EQ(report.Rows.back().Field, TPropField::TransparentIndex);
        EXPECT_EQ(report.Rows.back().Value, r.Index) << r.Name;
        // Value gives a null pointer for a field that the report does not hold. Here that shows
        // that no Targa rows slipped into a GIF's report.
        EXPECT_EQ(report.Value(TPropField::Bits), nullptr);
        EXPECT_EQ(*report.Value(TPropField::InputBits), "8");
    }
}

TEST_F(PropsRules, TargaHeaderOfLoadedFiles)
{
    using tgawriter::TgaFields;
    struct Row {
        const char* Name;
        TgaFields Fields;
        std::map<TPropField, std::string> Shown;
    };
    // The plain case: a descriptor of 0x20 sets the origin bit alone.
    TgaFields topDown;
    topDown.Width = 3;
    topDown.Height = 2;
    topDown.ImageDescriptor = 0x20;
    // Gives most fields a value of their own, so that two swapped fields would show. 65535 is the
    // largest 16-bit number and would read as -1 if it were taken as signed.
    TgaFields mapped;
    mapped.IDLength = 3;
    mapped.ColourMapType = 1;
    mapped.ColourMapIndex = 5;
    mapped.ColourMapLength = 2;
    mapped.ColourMapEntrySize = 24;
    mapped.XOrigin = 300;
    mapped.YOrigin = 65535;
    mapped.Width = 2;
    mapped.Height = 3;
    mapped.PixelSize = 16;
    mapped.ImageDescriptor = 0x01;
    const std::vector<Row> rows = {
        {"top.tga",
         topDown,
         {{TPropField::ImgWidth, "3"},
          {TPropField::InputBits, "24"},
          {TPropField::TGAWidth, "3"},
          {TPropField::TGAHeight, "2"},
          {TPropField::IDLength, "0"},
          {TPropField::CoMapType, "0  (none)"},
          {TPropField::ImageType, "2  (Raw RGB)"},
          {TPropField::Index, "0"},
          {TPropField::Length, "0"},
          {TPropField::PixelSize, "24"},
          {TPropField::Bits, "20 (hex)"},
          {TPropField::PixelAttributes, "00 (hex)"},
          {TPropField::Origin, "upper left"},
          {TPropField::Interlace, "none"}}},
        {"mapped.tga",
         mapped,
         {{TPropField::ImgWidth, "2"},
          {TPropField::InputBits, "16"},
          {TPropField::ImageBytes, "12"},
          {TPropField::TGAWidth, "2"},
          {TPropField::TGAHeight, "3"},
          {TPropField::IDLength, "3"},
          {TPropField::CoMapType, "1"},
          {TPropField::Index, "5"},
          {TPropField::Length, "2"},
          {TPropField::XOrigin, "300"},
          {TPropField::YOrigin, "65535"},
          {TPropField::PixelSize, "16"},
          {TPropField::Bits, "01 (hex)"},
          {TPropField::PixelAttributes, "01 (hex)"},
          {TPropField::Origin, "lower left"},
          {TPropField::Interlace, "none"}}},
    };
    for (const auto& r : rows) {
        // The pixel data has to match the header: 3 * 2 * 3 = 18 bytes for the first file and 2 *
        // 3 * 2 = 12 for the second.
        const int bytes = r.Fields.Width * r.Fields.Height * (r.Fields.PixelSize / 8);
        const std::string path = writeFile(r.Name, tgawriter::TgaFile(r.Fields, std::string(bytes, '\x40')));
        TPicture picture;
        picture.SetGraphic(loadAs<TKXRImage>(path));
        const TPropertiesReport report = DescribeProperties(path, &picture);
        EXPECT_EQ(report.VisibleTabs(), (std::vector<std::string> {"File properties", "TGA properties"})) << r.Name;
        const auto values = valuesOf(report);
        for (const auto& [field, text] : r.Shown)
            EXPECT_EQ(values.at(field), text) << r.Name << " " << PropFieldCaption(field);
        // The TGA rows come last, in the dialog's order.
        ASSERT_EQ(report.Rows.size(), 9u + 14u);
        // The nine general rows take the indexes 0 to 8, so the first Targa row is at 9.
        EXPECT_EQ(report.Rows[9].Field, TPropField::TGAWidth);
        EXPECT_EQ(report.Rows.back().Field, TPropField::Interlace);
        EXPECT_EQ(report.Value(TPropField::Transparent), nullptr);
    }
}

TEST_F(PropsRules, GraphicKindsDecideTabsAndFormats)
{
    // The content is no image of any kind. The report needs the file to exist, but takes its tabs
    // and bits from the class and state of the graphic.
    const std::string path = writeFile("kinds.bin", std::string(100, 'x'));
    auto bitmap = std::make_shared<TBitmap>();
    bitmap->SetPixelFormat(pf32bit);
    bitmap->SetSize(5, 2);
    struct Row {
        const char* Name;
        std::shared_ptr<TGraphic> Graphic;
        const char* Bits;
        bool TGATab;
        bool GIFTab;
    };
    // A GIF object brings up its tab even before it has loaded anything, while a Targa object does
    // so only once it has read a header. The bitmap shows its own 32 bits and the others fall back
    // to 8.
    const std::vector<Row> rows = {
        {"bitmap", bitmap, "32", false, false},
        // A Targa image that never read a header: no bitmap, no TGA tab.
        {"unread targa", std::make_shared<TKXRImage>(), "8", false, false},
        {"unread gif", std::make_shared<TGIF>(), "8", false, true},
        {"other", std::make_shared<TSizeOnly>(5, 2), "8", false, false},
    };
    for (const auto& r : rows) {
        TPicture picture;
        picture.SetGraphic(r.Graphic);
        const TPropertiesReport report = DescribeProperties(path, &picture);
        EXPECT_EQ(*report.Value(TPropField::InputBits), r.Bits) << r.Name;
        EXPECT_EQ(report.TGATab, r.TGATab) << r.Name;
        EXPECT_EQ(report.GIFTab, r.GIFTab) << r.Name;
    }
}

}  // namespace
