// The Targa reader: header tests and their order, row order, 16-bit expansion,
// skipped fields, truncation, progress, accessors, memory, random files
// against the pixels they were built from, and files ImageMagick and Pillow
// wrote, committed with their expected colours (tests/fixtures/make_tga.sh).
#include "image_rd.h"
#include "piece_stream.h"
#include "platform.h"
#include "serving.h"
#include "test_paths.h"
#include "tga_writer.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <thread>
#include <unistd.h>

using namespace tgawriter;

namespace {

// Keeps the arguments of one progress call. The rectangle and message arrive by reference and are
// copied here, while Sender is only compared as an address. PercentDone is widened from uint8_t so
// that a failing check prints a number and not a character.
struct ProgressRecord {
    TObject* Sender;
    TProgressStage Stage;
    int PercentDone;
    bool RedrawNow;
    TRect R;
    std::string Msg;
};

class Targa : public ::testing::Test {
protected:
    void SetUp() override
    {
        image_rd::initialization();
        // The tests start from a 24-bit display, because the refusal test leaves this global at
        // the last value it tried.
        DisplayBitsPerPixel = 24;
    }
    void TearDown() override
    {
        image_rd::finalization();
        // Lifts the limit that the huge header test sets, even when that test stops early.
        SetPictureMemoryLimit(0);
    }

    // Loads the bytes into a fresh image, recording its progress reports.
    std::shared_ptr<TKXRImage> load(const std::string& bytes)
    {
        auto image = std::make_shared<TKXRImage>();
        // The handler appends to the fixture's own list, so the returned image must not report
        // progress after the fixture is gone.
        image->OnProgress = [this](TObject* sender, TProgressStage stage, uint8_t percent, bool redraw, const TRect& r,
                                   const std::string& msg) {
            progress.push_back({sender, stage, percent, redraw, r, msg});
        };
        TMemoryStream stream(bytes.data(), bytes.size());
        image->LoadFromStream(stream);
        return image;
    }

    // Grows over successive load calls in one test. A test that counts reports has to clear it
    // first.
    std::vector<ProgressRecord> progress;
};

// 0x00RRGGBB of a decoded pixel; the fourth byte must be 0 in every case.
uint32_t pixel(TKXRImage& image, int x, int y)
{
    // The bitmap holds four bytes per pixel whatever the depth of the file, in the order blue,
    // green, red, zero. The image must already be loaded and x and y must lie inside it.
    const uint8_t* p = image.Bitmap()->ScanLine(y) + 4 * x;
    EXPECT_EQ(p[3], 0) << "fourth byte at " << x << "," << y;
    return p[0] | (p[1] << 8) | (p[2] << 16);
}

// Turns the outcome of a load into a string, either the refusal's message or "loaded", so that a
// table can list both. Only ENotValidImage is caught; another exception goes on to the test. A
// refused image must also report no valid header.
std::string loadMessage(const std::string& bytes)
{
    TKXRImage image;
    TMemoryStream stream(bytes.data(), bytes.size());
    try {
        image.LoadFromStream(stream);
    } catch (const ENotValidImage& e) {
        EXPECT_NE(dynamic_cast<const EInvalidGraphic*>(&e), nullptr);
        EXPECT_FALSE(image.HeaderValid());
        return e.Message();
    }
    return "loaded";
}

// The mask clears the top byte, since pixel() returns values of 24 bits and the two are compared
// directly.
std::vector<uint32_t> randomRgb(std::mt19937& rng, size_t n)
{
    std::vector<uint32_t> v(n);
    for (auto& p : v)
        p = rng() & 0xFFFFFF;
    return v;
}

// Forwards to another stream, counting the reads: the reader asks for each
// row once. From byte FailFrom on every read delivers nothing, though the
// stream still claims its size, as a file that shrank while it was read; once
// Cancelled is set, every read fails, as a read ahead's does once cancelled.
class CountingStream : public TStream {
public:
    explicit CountingStream(TStream& inner) : FInner(inner) { }
    int64_t Read(void* buffer, int64_t count) override
    {
        ++Reads;
        if (Reads == CancelAtRead)
            Cancelled = true;
        if (Cancelled)
            throw EReadError("cancelled");
        const int64_t at = FInner.Position();
        return at >= FailFrom ? 0 : FInner.Read(buffer, std::min(count, FailFrom - at));
    }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override { return FInner.Seek(offset, origin); }
    int64_t Size() override { return FInner.Size(); }

    int64_t Reads = 0;
    int64_t FailFrom = INT64_MAX;
    int64_t CancelAtRead = 0;
    std::atomic<bool> Cancelled {false};

private:
    TStream& FInner;
};

// A 16-bit file whose every pixel is the same word.
std::string flatTga16(int width, int height, uint16_t word)
{
    return Tga16(std::vector<uint16_t>(static_cast<size_t>(width) * height, word), width, height, true);
}

}  // namespace

TEST_F(Targa, TgaExtensionReadsThroughTKXRImage)
{
    const std::string path = testpaths::ScratchDir() + "/two.tga";
    testpaths::WriteFile(path, Tga24({0x102030, 0x405060}, 2, 1, true));
    TPicture picture;
    // No class is named here: the picture has to choose it from the file's extension, through the
    // registration made in SetUp.
    picture.LoadFromFile(path);
    auto* image = dynamic_cast<TKXRImage*>(picture.Graphic());
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(picture.Width(), 2);
    EXPECT_EQ(pixel(*image, 1, 0), 0x405060u);
}

TEST_F(Targa, RowOrderFollowsDescriptorBit5)
{
    // Stored rows, first to last: A B C / D E F.
    const std::string stored = TgaPixels24({0x0000A1, 0x0000B2, 0x0000C3, 0x00D400, 0x00E500, 0x00F600}, 3, 2, true);
    struct Case {
        uint8_t Descriptor;
        std::vector<uint32_t> TopRowFirst;
    };
    const std::vector<Case> cases = {
        {0x00, {0x00D400, 0x00E500, 0x00F600, 0x0000A1, 0x0000B2, 0x0000C3}},  // first stored row at the bottom
        {0x20, {0x0000A1, 0x0000B2, 0x0000C3, 0x00D400, 0x00E500, 0x00F600}},
        {0x28, {0x0000A1, 0x0000B2, 0x0000C3, 0x00D400, 0x00E500, 0x00F600}},  // attribute bits ignored
        {0x10, {0x00D400, 0x00E500, 0x00F600, 0x0000A1, 0x0000B2, 0x0000C3}},  // bit 4 ignored
    };
    for (const Case& c : cases) {
        TgaFields f;
        f.Width = 3;
        f.Height = 2;
        // The same stored bytes are loaded under each descriptor, so a difference in the result
        // can only come from this byte. 0x28 is bit 5 plus an attribute bit and must give the same
        // picture as 0x20.
        f.ImageDescriptor = c.Descriptor;
        auto image = load(TgaFile(f, stored));
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                EXPECT_EQ(pixel(*image, x, y), c.TopRowFirst[y * 3 + x])
                    << "descriptor " << int(c.Descriptor) << " at " << x << "," << y;
    }
}

// Each five-bit channel is scaled by 255 / 31 and the fraction dropped. The value 16 gives 131
// (0x83), where repeating the high bits would give 132 (0x84), so that entry tells the two methods
// apart. The values 1, 15 and 31 give 8, 123 and 255. The top bit has no effect: 0x8000 is black
// and 0x8421 equals one step in each channel.
TEST_F(Targa, SixteenBitExpansion)
{
    struct Case {
        uint16_t Word;
        uint32_t Rgb;
    };
    const std::vector<Case> cases = {
        {0x7FFF, 0xFFFFFF}, {0x8000, 0x000000}, {0x001F, 0x0000FF}, {0x0001, 0x000008},
        {0x03E0, 0x00FF00}, {0x7C00, 0xFF0000}, {0x8421, 0x080808}, {0x0010, 0x000083},
        {0x0200, 0x008300}, {0x4000, 0x830000}, {0xFFFF, 0xFFFFFF}, {0x000F, 0x00007B},
    };
    std::vector<uint16_t> words;
    for (const Case& c : cases)
        words.push_back(c.Word);
    // All words go into a single row, so column i holds case i and the row order does not matter.
    auto image = load(Tga16(words, static_cast<int>(words.size()), 1, false));
    EXPECT_EQ(image->SourcePixelFormat(), pf16bit);
    EXPECT_EQ(image->Bitmap()->PixelFormat(), pf32bit);
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(pixel(*image, static_cast<int>(i), 0), cases[i].Rgb) << std::hex << "word 0x" << cases[i].Word;
}

// The checks run in a fixed order: image type, interlace bits, pixel size, then display. The first
// one that fails supplies the message. The entry {10, 64, 32, 24} breaks the first three rules and
// must still report the format. Swapping two checks in the reader would change the message of a
// case with several faults.
TEST_F(Targa, RefusalsInTheirOrder)
{
    struct Case {
        uint8_t ImageType, Descriptor, PixelSize;
        int32_t Display;
        const char* Message;
    };
    const char* format = "Not a supported TGA format";
    const char* interlace = "Not a supported interlace factor (non-interlaced only)";
    const char* size = "Not a supported pixel size";
    const char* display = "Not a supported pixel size on this display";
    const std::vector<Case> cases = {
        {10, 0, 24, 0, format},  // run-length true-colour, also on a refused display
        {10, 64, 32, 24, format},   {1, 0, 8, 24, format},        {3, 0, 8, 24, format},    {0, 0, 24, 24, format},
        {2, 64, 32, 24, interlace},  // before the pixel size
        {2, 128, 24, 0, interlace}, {2, 0xC0, 16, 24, interlace}, {2, 0, 32, 24, size},     {2, 0, 8, 24, size},
        {2, 0, 15, 24, size},       {2, 0x20, 15, 0, size},  // the file's own fault comes first
        {2, 0, 24, 0, display},     {2, 0x20, 16, 0, display},    {2, 0, 24, 8, "loaded"},  {2, 0, 16, 15, "loaded"},
        {2, 0, 24, 16, "loaded"},   {2, 0x3F, 24, 24, "loaded"},  {2, 0, 16, 32, "loaded"},
    };
    for (const Case& c : cases) {
        DisplayBitsPerPixel = c.Display;
        TgaFields f;
        f.ImageType = c.ImageType;
        f.ImageDescriptor = c.Descriptor;
        f.PixelSize = c.PixelSize;
        f.Width = 2;
        f.Height = 2;
        // Sixteen bytes cover the largest accepted case, 2 x 2 pixels of three bytes, so the
        // outcome depends on the header alone.
        EXPECT_EQ(loadMessage(TgaFile(f, std::string(16, '\x40'))), c.Message)
            << "type " << int(c.ImageType) << " descriptor " << int(c.Descriptor) << " size " << int(c.PixelSize)
            << " display " << c.Display;
    }
}

TEST_F(Targa, IdFieldAndColourMapAreSkipped)
{
    std::mt19937 rng(7);
    // Random colours make a wrong skip visible, because being off by even one byte shifts all the
    // pixels that follow.
    const auto rgb = randomRgb(rng, 4 * 3);
    const std::string pixels = TgaPixels24(rgb, 4, 3, false);
    struct Case {
        uint8_t IDLength, MapType;
        uint16_t MapLength;
        uint8_t EntrySize;
        // The ID length plus the colour map's length times its entry size, rounded up to whole
        // bytes. For {3, 1, 4, 15} that is 3 + 4 * 2 = 11. A map counts only when its type byte is
        // 1 in these cases.
        size_t SkippedBytes;
    };
    const std::vector<Case> cases = {
        {7, 0, 0, 0, 7},  {0, 1, 5, 24, 15},       {3, 1, 4, 15, 3 + 8},  // 15-bit entries take 2 bytes
        {0, 1, 2, 32, 8}, {255, 1, 1, 1, 255 + 1}, {0, 0, 9, 24, 0},  // no map: its length means nothing
    };
    for (const Case& c : cases) {
        TgaFields f;
        f.Width = 4;
        f.Height = 3;
        f.IDLength = c.IDLength;
        f.ColourMapType = c.MapType;
        f.ColourMapLength = c.MapLength;
        f.ColourMapEntrySize = c.EntrySize;
        const std::string file = TgaFile(f, pixels);
        // Checks the test's own input first: an 18-byte header, the skipped part and the pixels. A
        // mismatch here points at the writer and not at the reader.
        ASSERT_EQ(file.size(), 18 + c.SkippedBytes + pixels.size());
        auto image = load(file);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x)
                ASSERT_EQ(pixel(*image, x, y), rgb[y * 4 + x])
                    << "id " << int(c.IDLength) << " map " << c.MapLength << " at " << x << "," << y;
    }
}

TEST_F(Targa, ProgressReportsOnEveryLoad)
{
    struct Case {
        uint16_t Width, Height;
        bool Empty;
    };
    // A zero width or height is not an error. The load succeeds, the image is empty yet still
    // reports the header's dimensions, such as 0 x 3, and both progress reports are sent.
    for (const Case& c : std::vector<Case> {{0, 3, true}, {3, 0, true}, {0, 0, true}, {2, 2, false}}) {
        progress.clear();
        TgaFields f;
        f.Width = c.Width;
        f.Height = c.Height;
        // Twelve bytes are exactly the 2 x 2 pixels of the one case that has any.
        auto image = load(TgaFile(f, std::string(12, '\x11')));
        EXPECT_EQ(image->Empty(), c.Empty) << c.Width << "x" << c.Height;
        EXPECT_EQ(image->Width(), c.Width);
        EXPECT_EQ(image->Height(), c.Height);
        // An assertion that stops the test, because the loop below indexes both entries.
        ASSERT_EQ(progress.size(), 2u);
        const TProgressStage stages[2] = {psStarting, psEnding};
        const char* messages[2] = {"TGA start", "TGA end"};
        for (int k = 0; k < 2; ++k) {
            EXPECT_EQ(progress[k].Sender, image.get());
            EXPECT_EQ(progress[k].Stage, stages[k]);
            EXPECT_EQ(progress[k].PercentDone, 0);
            EXPECT_FALSE(progress[k].RedrawNow);
            EXPECT_EQ(progress[k].R, Rect(0, 0, 0, 0));
            EXPECT_EQ(progress[k].Msg, messages[k]);
        }
    }
}

TEST_F(Targa, TruncatedPixelsComeOutBlack)
{
    std::mt19937 rng(11);
    const int w = 3, h = 4;
    const auto rgb = randomRgb(rng, w * h);
    std::vector<uint16_t> words(w * h);
    // Setting the lowest bit of each five-bit channel keeps every word from decoding to black, so
    // a row that arrived can't be mistaken for a missing one.
    for (auto& v : words)
        v = static_cast<uint16_t>(rng() | 0x0421);  // never black
    struct Case {
        bool Sixteen, TopDown;
        // Rows here take 9 bytes at 24 bits and 6 bytes at 16 bits. Keeping 2 * 9 + 4 = 22 bytes
        // gives two whole rows and a part of the third. That part holds one complete pixel, but
        // the row must still come out black throughout.
        size_t KeptBytes;  // of the pixel data
        int WholeRows;  // file rows that arrive complete
    };
    const std::vector<Case> cases = {
        {false, false, 2 * 9 + 4, 2}, {false, true, 2 * 9 + 4, 2}, {false, true, 0, 0},
        {true, false, 6 + 1, 1},      {true, true, 3 * 6, 3},      {false, false, 4 * 9 - 1, 3},
    };
    for (const Case& c : cases) {
        const std::string whole = c.Sixteen ? Tga16(words, w, h, c.TopDown) : Tga24(rgb, w, h, c.TopDown);
        auto full = load(whole);
        // The cut is counted from the end of the 18-byte header, which therefore always arrives
        // whole.
        auto cut = load(whole.substr(0, 18 + c.KeptBytes));
        for (int y = 0; y < h; ++y) {
            // Maps a picture row back to its place in the file. In a bottom-up file of four rows,
            // picture row 3 is file row 0, so the missing rows are at the top of the picture.
            const int fileRow = c.TopDown ? y : h - 1 - y;
            for (int x = 0; x < w; ++x)
                EXPECT_EQ(pixel(*cut, x, y), fileRow < c.WholeRows ? pixel(*full, x, y) : 0u)
                    << (c.Sixteen ? "16" : "24") << " bit " << (c.TopDown ? "top-down" : "bottom-up") << " kept "
                    << c.KeptBytes << " at " << x << "," << y;
        }
        // A short file still ends its progress in the normal way; it does not raise an error.
        EXPECT_EQ(progress.back().Msg, "TGA end");
    }
}

TEST_F(Targa, ShortHeaderRaisesTheStreamError)
{
    // 17 is one byte short of a full header. Unlike missing pixels, a missing header byte is an
    // error, and it surfaces as EReadError and not as ENotValidImage.
    for (size_t n : {0u, 1u, 17u}) {
        TKXRImage image;
        const std::string bytes = TgaHeader(TgaFields {}).substr(0, n);
        TMemoryStream stream(bytes.data(), bytes.size());
        try {
            image.LoadFromStream(stream);
            ADD_FAILURE() << n << " bytes loaded";
        } catch (const EReadError& e) {
            EXPECT_EQ(e.Message(), "Stream read error");
        }
        EXPECT_FALSE(image.HeaderValid());
    }
}

TEST_F(Targa, AccessorsBeforeAndAfterLoad)
{
    TKXRImage image;
    EXPECT_EQ(image.SourcePixelFormat(), pfCustom);
    EXPECT_FALSE(image.HeaderValid());
    EXPECT_EQ(image.Width(), 0);
    EXPECT_EQ(image.Height(), 0);
    EXPECT_TRUE(image.Empty());
    EXPECT_EQ(image.Palette(), nullptr);
    EXPECT_EQ(image.Bitmap(), nullptr);
    TTargaHeader header;
    // The filler shows that GetHeader leaves the caller's buffer untouched while no header has
    // been read.
    std::memset(&header, 0xAB, sizeof header);
    image.GetHeader(header);
    for (size_t i = 0; i < sizeof header; ++i)
        ASSERT_EQ(reinterpret_cast<uint8_t*>(&header)[i], 0xAB);

    // Every field distinct, so a misplaced byte shows.
    TgaFields f;
    f.IDLength = 2;
    f.ColourMapType = 1;
    // The two bytes of this value differ, so reading them in the wrong order would give 0x3412.
    f.ColourMapIndex = 0x1234;
    f.ColourMapLength = 3;
    f.ColourMapEntrySize = 16;
    f.XOrigin = 0x5678;
    f.YOrigin = 0x9ABC;
    f.Width = 2;
    f.Height = 1;
    f.PixelSize = 16;
    f.ImageDescriptor = 0x21;
    // The two ID bytes and the map's 3 * 2 bytes stand before these pixels, so the colours checked
    // below also depend on both being skipped.
    const std::string file = TgaFile(f, TgaPixels16({0x001F, 0x7C00}, 2, 1, true));
    TMemoryStream stream(file.data(), file.size());
    image.LoadFromStream(stream);
    image.GetHeader(header);
    // The file's fields, as numbers on any machine (copied out of the packed
    // header before comparing).
    EXPECT_EQ(header.IDLength, 2);
    EXPECT_EQ(header.ColourMapType, 1);
    EXPECT_EQ(header.ImageType, 2);
    EXPECT_EQ(uint16_t(header.ColourMapIndex), 0x1234);
    EXPECT_EQ(uint16_t(header.ColourMapLength), 3);
    EXPECT_EQ(header.ColourMapEntrySize, 16);
    EXPECT_EQ(uint16_t(header.XOrigin), 0x5678);
    EXPECT_EQ(uint16_t(header.YOrigin), 0x9ABC);
    EXPECT_EQ(uint16_t(header.Width), 2);
    EXPECT_EQ(uint16_t(header.Height), 1);
    EXPECT_EQ(header.PixelSize, 16);
    EXPECT_EQ(header.ImageDescriptor, 0x21);
    EXPECT_TRUE(image.HeaderValid());
    EXPECT_EQ(image.SourcePixelFormat(), pf16bit);
    EXPECT_EQ(pixel(image, 0, 0), 0x0000FFu);
    EXPECT_EQ(pixel(image, 1, 0), 0xFF0000u);

    // A second load gives a new bitmap; holders of the old one keep it.
    const std::shared_ptr<TBitmap> first = image.BitmapPtr();
    const std::string again = Tga24({0x010203}, 1, 1, true);
    TMemoryStream stream2(again.data(), again.size());
    image.LoadFromStream(stream2);
    // The old bitmap is still held by first, so its address can't have been reused and unequal
    // pointers do mean a new object.
    EXPECT_NE(image.Bitmap(), first.get());
    EXPECT_EQ(first->Width(), 2);
    EXPECT_EQ(image.SourcePixelFormat(), pf24bit);
    EXPECT_EQ(pixel(image, 0, 0), 0x010203u);
}

TEST_F(Targa, DrawStretchesTheBitmap)
{
    QImage canvasImage(4, 2, QImage::Format_RGB32);
    // The background colour marks whatever the drawing leaves alone.
    canvasImage.fill(0x123456);
    {
        // The inner scope ends the painter before the canvas pixels are read.
        QPainter painter(&canvasImage);
        TCanvas canvas(painter);
        TKXRImage empty;
        // The target covers the whole canvas, so anything painted by the empty image would show in
        // the second row, which the next draw does not touch.
        empty.Draw(canvas, Rect(0, 0, 4, 2));  // nothing to draw
        auto image = load(Tga24({0xFF0000, 0x0000FF}, 2, 1, true));
        image->Draw(canvas, Rect(0, 0, 4, 1));
    }
    // Only the two ends of the stretched row are checked, so the result does not depend on how the
    // pixels between them are blended. The mask drops the alpha byte.
    EXPECT_EQ(canvasImage.pixel(0, 0) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(canvasImage.pixel(3, 0) & 0xFFFFFF, 0x0000FFu);
    EXPECT_EQ(canvasImage.pixel(0, 1) & 0xFFFFFF, 0x123456u);
}

// The reader's bitmap holds a 0 in every fourth byte; drawn onto a surface
// with an alpha channel (a Wayland window's) the picture is still opaque.
TEST_F(Targa, DrawnOpaqueOnASurfaceWithAlpha)
{
    struct File {
        const char* Name;
        std::string Bytes;
        QRgb Left, Right;
    };
    const std::vector<File> files = {
        {"24 bits", Tga24({0xC81E1E, 0x1EC81E}, 2, 1, true), 0xFFC81E1E, 0xFF1EC81E},
        {"16 bits", Tga16({0x7C00, 0x03E0}, 2, 1, true), 0xFFFF0000, 0xFF00FF00},
    };
    for (const File& f : files) {
        QImage surface(2, 1, QImage::Format_ARGB32_Premultiplied);
        surface.fill(Qt::transparent);
        {
            QPainter painter(&surface);
            TCanvas canvas(painter);
            load(f.Bytes)->Draw(canvas, Rect(0, 0, 2, 1));
        }
        EXPECT_EQ(surface.pixel(0, 0), f.Left) << f.Name;
        EXPECT_EQ(surface.pixel(1, 0), f.Right) << f.Name;
    }
}

namespace {
// The second number in statm counts resident pages, so it is multiplied by the page size to give
// bytes.
long residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}
}  // namespace

TEST_F(Targa, HugeHeaderOnATinyFile)
{
    TgaFields f;
    f.Width = 65535;
    f.Height = 65535;
    const std::string tiny = TgaFile(f, std::string(30, '\x7F'));

    // 64 MB, while 65535 x 65535 pixels of four bytes would need about 17 GB. The refusal has to
    // come from the header's dimensions, as the file itself is only a few bytes long.
    SetPictureMemoryLimit(64u << 20);
    try {
        load(tiny);
        ADD_FAILURE() << "loaded past the limit";
    } catch (const EOutOfMemory& e) {
        EXPECT_NE(e.Message().find("65535 x 65535"), std::string::npos) << e.Message();
    }

    // With the machine's own limit it loads or refuses; either way at once.
    SetPictureMemoryLimit(0);
    try {
        auto image = load(tiny);
        // The file is bottom-up, so its first stored row belongs in the last row of the picture.
        // It has 30 of the 196605 bytes it needs and stays black.
        EXPECT_EQ(pixel(*image, 0, 65534), 0u);  // the one row is cut short
    } catch (const EOutOfMemory&) {
    }

    // Past the fixed pixel limit, however much memory the machine has.
    f.Width = 16385;
    f.Height = 16384;
    // 16385 x 16384 is one column's worth of pixels above 16384 x 16384, the largest size loaded
    // below.
    EXPECT_THROW(load(TgaFile(f, std::string(30, '\x7F'))), EOutOfMemory);

    // 1 GB of rows at the pixel limit, of which the file fills one: the rest
    // stays untouched.
    f.Width = 16384;
    f.Height = 16384;
    // Taken just before the load, so that the difference measures what loading adds. Clearing the
    // whole bitmap by writing to it would touch about 1 GB and break the 64 MB bound.
    const long before = residentBytes();
    // One complete row and 30 bytes of the next.
    auto image = load(TgaFile(f, std::string(16384 * 3 + 30, '\x7F')));
    EXPECT_LT(residentBytes() - before, 64l << 20);
    // The complete row is the bottom one. The row above it received only the 30 extra bytes and
    // must be black, and the top row was never reached.
    EXPECT_EQ(pixel(*image, 16383, 16383), 0x7F7F7Fu);
    EXPECT_EQ(pixel(*image, 0, 16382), 0u);
    EXPECT_EQ(pixel(*image, 16383, 0), 0u);
}

// Each file row lands in its bitmap row whatever pieces the reads come in,
// widths that are and are not multiples of four pixels included.
TEST_F(Targa, ReadsInOddPiecesGiveTheSamePixels)
{
    std::mt19937 rng(77);
    // At 24 bits these widths give rows of 3, 9, 12, 15 and 51 bytes, and at 16 bits rows of 2, 6,
    // 8, 10 and 34.
    for (const int width : {1, 3, 4, 5, 17}) {
        for (const bool sixteen : {false, true}) {
            const int height = 3;
            std::vector<uint16_t> words(width * height);
            for (auto& v : words)
                v = static_cast<uint16_t>(rng());
            // The 16-bit files are bottom-up and the 24-bit ones top-down, so both row orders are
            // read in pieces.
            const std::string file = sixteen ? Tga16(words, width, height, false)
                                             : Tga24(randomRgb(rng, width * height), width, height, true);
            // The reference is the same file read from a plain memory stream. This test therefore
            // checks only that the splitting of reads makes no difference, not that the colours
            // are right.
            auto whole = load(file);
            for (const std::vector<int64_t>& pieces : {std::vector<int64_t> {1}, {2, 5}, {7, 1, 31}}) {
                piecestream::PieceStream stream(file, pieces);
                TKXRImage image;
                image.LoadFromStream(stream);
                for (int y = 0; y < height; ++y)
                    for (int x = 0; x < width; ++x)
                        ASSERT_EQ(pixel(image, x, y), pixel(*whole, x, y))
                            << width << " wide, " << (sixteen ? 16 : 24) << " bit, pieces of " << pieces[0]
                            << ", pixel " << x << "," << y;
            }
        }
    }
}

// ---- Random files and files from real encoders ----

namespace {
// Our decode as packed R, G, B, top row first.
std::vector<uint8_t> decodedRgb(TKXRImage& image)
{
    // Produces the layout that stb_image and the raw RGB files use, so whole pictures can be
    // compared as vectors. An image without pixels gives an empty vector.
    std::vector<uint8_t> out;
    for (int y = 0; y < image.Height(); ++y)
        for (int x = 0; x < image.Width(); ++x) {
            const uint32_t p = pixel(image, x, y);
            out.insert(out.end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)});
        }
    return out;
}

// A 5-bit field at 8 bits: 0 stays 0, 31 becomes 255.
uint8_t widen5(unsigned field) { return static_cast<uint8_t>(field * 255 / 31); }

// The pixels of a binary PPM of 8-bit samples, as the fixture script writes
// it, with its size.
std::vector<uint8_t> ppmPixels(const std::string& path, int& width, int& height)
{
    const std::string text = testpaths::ReadFile(path);
    int maxval = 0, consumed = 0;
    if (std::sscanf(text.c_str(), "P6 %d %d %d%n", &width, &height, &maxval, &consumed) != 3 || maxval != 255) {
        ADD_FAILURE() << path << " is not an 8-bit binary PPM";
        return {};
    }
    return std::vector<uint8_t>(text.begin() + consumed + 1, text.end());
}
}  // namespace

TEST_F(Targa, RandomFilesGiveTheirSourcePixels)
{
    std::mt19937 rng(2024);
    for (int round = 0; round < 24; ++round) {
        const int w = 1 + rng() % 61, h = 1 + rng() % 37;
        const bool sixteen = round % 2, topDown = (round / 2) % 2;
        std::string file;
        std::vector<uint8_t> expected;
        if (sixteen) {
            std::vector<uint16_t> words(w * h);
            for (auto& v : words) {
                v = static_cast<uint16_t>(rng());
                expected.insert(expected.end(), {widen5((v >> 10) & 31), widen5((v >> 5) & 31), widen5(v & 31)});
            }
            file = Tga16(words, w, h, topDown);
        } else {
            const auto rgb = randomRgb(rng, w * h);
            for (const uint32_t p : rgb)
                expected.insert(expected.end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)});
            file = Tga24(rgb, w, h, topDown);
        }
        auto image = load(file);
        ASSERT_EQ(image->Width(), w);
        ASSERT_EQ(image->Height(), h);
        ASSERT_EQ(decodedRgb(*image), expected)
            << w << "x" << h << (sixteen ? " 16" : " 24") << " bit, " << (topDown ? "top-down" : "bottom-up");
    }
}

TEST_F(Targa, FilesFromRealEncoders)
{
    const struct {
        const char* Name;
        bool TopDown;
    } rows[] = {{"im-rose", false}, {"pil-rose", true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        const std::string dir = testpaths::SourceDir() + "/tests/fixtures/tga/";
        const std::string file = testpaths::ReadFile(dir + row.Name + ".tga");
        ASSERT_GE(file.size(), 18u);
        // The pair covers both row orders.
        EXPECT_EQ((file[17] & 0x20) != 0, row.TopDown);
        int width = 0, height = 0;
        const std::vector<uint8_t> expected = ppmPixels(dir + row.Name + ".ppm", width, height);
        auto image = load(file);
        EXPECT_EQ(image->Width(), 70);
        EXPECT_EQ(image->Height(), 46);
        EXPECT_EQ(width, 70);
        EXPECT_EQ(height, 46);
        EXPECT_EQ(decodedRgb(*image), expected);
    }
}

// A row widens into twice the memory its 16-bit file row takes, and a read
// that fails reads nothing that would pace it: the decode serves the queue
// every hundred rows and every 2^20 pixels, rows whose reads fail before the
// file's end included, and stops once the program is ending. The file is a
// real one, read as the viewer reads it.
TEST_F(Targa, LongReadsServeTheQueueByRowsAndPixels)
{
    struct Row {
        const char* Name;
        int Width, Height;
        int RowsArriving;
    };
    const Row rows[] = {
        {"wide rows", 16384, 200, 200},
        {"narrow rows", 8, 5000, 5000},
        {"reads failing before the end", 16384, 300, 2},
    };
    const std::string path = testpaths::ScratchDir() + "/long.tga";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        testpaths::WriteFile(path, flatTga16(row.Width, row.Height, 0x7FFF));
        const int64_t rowsPerServe = std::min<int64_t>(100, ((int64_t(1) << 20) + row.Width - 1) / row.Width);
        for (const bool ending : {false, true}) {
            TFileStream file(path);
            CountingStream stream(file);
            stream.FailFrom = 18 + int64_t(2) * row.Width * row.RowsArriving;
            int serves = 0;
            int64_t readsAtServe = 0, mostReadsBetween = 0;
            TKXRImage image;
            const bool aborted = serving::AbortedUnder([&] { image.LoadFromStream(stream); },
                                                       [&] {
                                                           ++serves;
                                                           mostReadsBetween =
                                                               std::max(mostReadsBetween, stream.Reads - readsAtServe);
                                                           readsAtServe = stream.Reads;
                                                       },
                                                       [&] { return ending; });
            EXPECT_EQ(aborted, ending);
            if (ending) {
                EXPECT_EQ(serves, 1);
                continue;
            }
            mostReadsBetween = std::max(mostReadsBetween, stream.Reads - readsAtServe);
            // The header's read comes before the first row.
            EXPECT_LE(mostReadsBetween, rowsPerServe + 1);
            EXPECT_EQ(stream.Reads, 1 + row.Height);
            EXPECT_EQ(pixel(image, row.Width - 1, row.RowsArriving - 1), 0xFFFFFFu);
            EXPECT_EQ(pixel(image, row.Width - 1, row.Height - 1), row.RowsArriving == row.Height ? 0xFFFFFFu : 0u);
        }
    }
}

// On a worker a cancelled read fails every row left, the way a short file's
// rows fail; the decode stops at its next pacing instead of trying each.
TEST_F(Targa, ACancelledReadOnAWorkerStopsWithinOnePacing)
{
    const int width = 16384, height = 400;
    const std::string file = flatTga16(width, height, 0x7FFF);
    TMemoryStream memory(file.data(), file.size());
    CountingStream stream(memory);
    stream.CancelAtRead = 10;
    bool aborted = false;
    std::thread worker([&] {
        SetThreadWorkCancelledFlag(&stream.Cancelled);
        TKXRImage image;
        try {
            image.LoadFromStream(stream);
        } catch (const EAbort&) {
            aborted = true;
        }
        SetThreadWorkCancelledFlag(nullptr);
    });
    worker.join();
    EXPECT_TRUE(aborted);
    EXPECT_LE(stream.Reads - stream.CancelAtRead, (int64_t(1) << 20) / width + 1);
}
