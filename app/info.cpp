// vantrel-info: loads files exactly as the viewer does (same start-up, same
// registrations, same fitting and colour adaptation) and tells what it got.
// Needs no display.
#include "GIFimage.h"
#include "image_rd.h"
#include "img_form_fit.h"
#include "platform.h"
#include "props_rules.h"
#include "units.h"

#include <QCommandLineParser>
#include <QImage>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

// Shared by usageError, which sends it to standard error, and by --help, which prints it on
// standard output ahead of kHelp.
const char* kUsage = "usage: vantrel-info [--display-bits N] [--screen WxH] [--pam OUT] [--] FILE...\n";

const char* kHelp = "\n"
                    "Loads each FILE exactly as the Vantrel Image Viewer does and prints what it got: the reader's\n"
                    "class, the picture's size, the pixel format, the window it would open and the Properties\n"
                    "dialog's facts. A file that cannot be loaded is reported on standard error. Exit status: 0\n"
                    "when every file loaded, 1 when any was refused, 2 for a usage error.\n"
                    "\n"
                    "Pictures of more than 268,435,456 pixels (16384 x 16384), or of more bytes than a quarter of "
                    "the machine's memory, are refused; progressive JPEG files may have at most 500 scans, and at "
                    "most 8,589,934,592 pixels over all their scans (32 scans of 16384 x 16384).\n"
                    "\n"
                    "  --display-bits N  the screen depth to stand for (0, 8, 15, 16, 24 or 32; default 24)\n"
                    "  --screen WxH      the full-screen client size to fit to (default: no shrinking)\n"
                    "  --pam OUT         write the picture as the viewer draws it at its own size (one FILE)\n"
                    "  --                the names that follow are files, even when they begin with a dash\n"
                    "  -h, --help        print this help and exit\n"
                    "  -v, --version     print the version and exit\n";

// The first cast that succeeds names the class, so a derived class has to be tested before its
// base. A null pointer fails every cast and comes out as "TGraphic".
std::string graphicClassName(TGraphic* graphic)
{
    if (dynamic_cast<TKXRJPEGImage*>(graphic))
        return "TKXRJPEGImage";
    if (dynamic_cast<TJPEGImage*>(graphic))
        return "TJPEGImage";
    if (dynamic_cast<TKXRImage*>(graphic))
        return "TKXRImage";
    if (dynamic_cast<TGIF*>(graphic))
        return "TGIF";
    if (dynamic_cast<TBitmap*>(graphic))
        return "TBitmap";
    return "TGraphic";
}

// Ordered like graphicClassName, specific classes before general ones. An exception from outside
// this family, such as a plain std::bad_alloc, is named "error".
std::string exceptionClassName(const std::exception& e)
{
    if (dynamic_cast<const ENotValidImage*>(&e))
        return "ENotValidImage";
    if (dynamic_cast<const EJPEG*>(&e))
        return "EJPEG";
    if (dynamic_cast<const EInvalidGraphic*>(&e))
        return "EInvalidGraphic";
    if (dynamic_cast<const ENotGIF*>(&e))
        return "ENotGIF";
    if (dynamic_cast<const EOutOfMemory*>(&e))
        return "EOutOfMemory";
    if (dynamic_cast<const EFOpenError*>(&e))
        return "EFOpenError";
    if (dynamic_cast<const EReadError*>(&e))
        return "EReadError";
    if (dynamic_cast<const EStreamError*>(&e))
        return "EStreamError";
    if (dynamic_cast<const Exception*>(&e))
        return "Exception";
    return "error";
}

const char* pixelFormatName(TPixelFormat format)
{
    // Indexed by the enumeration's value, so the names must stay in the order of TPixelFormat. The
    // check below keeps a value beyond pfCustom from reading past the end.
    static const char* names[] = {"pfDevice", "pf1bit",  "pf4bit",  "pf8bit",  "pf15bit",
                                  "pf16bit",  "pf24bit", "pf32bit", "pfCustom"};
    return format <= pfCustom ? names[format] : "pfCustom";
}

const char* scaleName(TJPEGScale scale)
{
    switch (scale) {
    case jsHalf: return "jsHalf";
    case jsQuarter: return "jsQuarter";
    case jsEighth: return "jsEighth";
    default: return "jsFullSize";
    }
}

// The bitmap the viewer draws for a graphic, decoding a JPEG if needed.
TBitmap* drawnBitmap(TGraphic* graphic)
{
    // The result is borrowed from the graphic and must not be deleted or kept after the picture
    // goes.
    if (auto* bitmap = dynamic_cast<TBitmap*>(graphic))
        return bitmap;
    if (auto* targa = dynamic_cast<TKXRImage*>(graphic))
        return targa->Bitmap();
    if (auto* gif = dynamic_cast<TGIF*>(graphic))
        return gif->Bitmap();
    if (auto* jpeg = dynamic_cast<TJPEGImage*>(graphic))
        return &jpeg->Bitmap();
    // Reached for a null graphic or an unknown class; writePam reports the null as a picture of
    // 0x0 pixels.
    return nullptr;
}

// Red, green and blue bytes of columns [from, to) of one row as its unscaled
// drawing shows them; `table` is the drawing's colours for indexed formats.
void rowToRgb(const TBitmap& bitmap, int from, int to, int y, const std::vector<uint32_t>& table, uint8_t* out)
{
    // Captures the output pointer by reference, so each call moves it on by three bytes. The
    // caller must provide 3 * (to - from) bytes.
    auto put = [&out](QRgb c) {
        *out++ = static_cast<uint8_t>(qRed(c));
        *out++ = static_cast<uint8_t>(qGreen(c));
        *out++ = static_cast<uint8_t>(qBlue(c));
    };
    if (!bitmap.RowWritten(y)) {
        // All zero bytes: the colour of index 0, or black.
        const QRgb zero = table.empty() ? qRgb(0, 0, 0) : table[0];
        for (int x = from; x < to; ++x)
            put(zero);
        return;
    }
    const uint8_t* row = bitmap.ScanLine(y);
    // Copies the top bits into the empty low ones so that the full range is reached: 31 becomes
    // 248 | 7 = 255, where a plain shift would stop at 248. For six bits, 63 becomes 252 | 3 =
    // 255.
    auto expand5 = [](uint32_t v) { return (v << 3) | (v >> 2); };
    auto expand6 = [](uint32_t v) { return (v << 2) | (v >> 4); };
    switch (bitmap.PixelFormat()) {
    case pf1bit:
        // The leftmost pixel is the highest bit: column 10 is in byte 1, shifted right by 7 - 2 =
        // 5. The indexed formats need a table entry for each index that a row holds.
        for (int x = from; x < to; ++x)
            put(table[(row[x >> 3] >> (7 - (x & 7))) & 1]);
        break;
    case pf4bit:
        // Even columns are the high half of a byte, odd ones the low half: column 5 is the low
        // half of byte 2.
        for (int x = from; x < to; ++x)
            put(table[(x & 1) ? row[x >> 1] & 15 : row[x >> 1] >> 4]);
        break;
    case pf8bit:
        for (int x = from; x < to; ++x)
            put(table[row[x]]);
        break;
    case pf15bit:
    case pf16bit: {
        const bool six = bitmap.PixelFormat() == pf16bit;
        for (int x = from; x < to; ++x) {
            // Low byte first. With 16 bits, red is the top five, green the next six and blue the
            // last five, so 0xF800 gives 255, 0, 0. With 15 bits each colour has five and the top
            // bit is masked off, so full red is 0x7C00.
            const uint32_t v = row[2 * x] | (uint32_t(row[2 * x + 1]) << 8);
            const uint32_t g = six ? expand6((v >> 5) & 63) : expand5((v >> 5) & 31);
            put(qRgb(static_cast<int>(expand5(six ? v >> 11 : (v >> 10) & 31)), static_cast<int>(g),
                     static_cast<int>(expand5(v & 31))));
        }
        break;
    }
    case pf32bit:
        // Bytes are stored blue, green, red; the fourth is ignored.
        for (int x = from; x < to; ++x)
            put(qRgb(row[4 * x + 2], row[4 * x + 1], row[4 * x]));
        break;
    default:
        // Any format not listed above is read as three bytes a pixel, again blue first.
        for (int x = from; x < to; ++x)
            put(qRgb(row[3 * x + 2], row[3 * x + 1], row[3 * x]));
        break;
    }
}

// A picture without pixels, or one the conversion cannot hold, is an error:
// nothing is written from a null image. Rows are converted a band of about
// the same number of bytes at a time, so that neither a very wide picture nor
// a very tall one costs more than its rows; rows no reader wrote are not read.
std::string writePam(const std::string& fileName, TBitmap* bitmap)
{
    // A null bitmap counts as 0x0, so it takes the same error path as an empty picture.
    const int w = bitmap ? bitmap->Width() : 0;
    const int h = bitmap ? bitmap->Height() : 0;
    if (w <= 0 || h <= 0)
        return "cannot write a picture of " + IntToStr(w) + "x" + IntToStr(h) + " pixels to " + fileName;
    const std::vector<uint32_t> table = bitmap->IndexColours();
    // Whole rows a band, or a row in pieces when one row is more than that.
    constexpr int64_t kBandPixels = int64_t(1) << 20;
    // A picture 1000 pixels wide gets bands of 1048 rows, or its whole height if that is less. One
    // wider than 1,048,576 pixels divides to 0, which the clamp raises to a single row.
    const int band = static_cast<int>(std::clamp<int64_t>(kBandPixels / w, 1, h));
    const int piece = static_cast<int>(std::min<int64_t>(w, kBandPixels));
    // At most 3 * 1,048,576 bytes whatever the picture's shape. The factors are widened before
    // they are multiplied, so the product is not worked out in int.
    std::vector<uint8_t> rgb(static_cast<size_t>(piece) * static_cast<size_t>(band) * 3);
    std::FILE* out = std::fopen(fileName.c_str(), "wb");
    if (!out)
        return "cannot write " + fileName;
    std::fprintf(out, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n", w, h);
    bool ok = true;
    // Once a write falls short, ok stays false: later calls write nothing and both loops stop.
    auto write = [&](size_t bytes) { ok = ok && std::fwrite(rgb.data(), 1, bytes, out) == bytes; };
    for (int top = 0; top < h && ok; top += band) {
        // The last band may be shorter: 2500 rows in bands of 1048 are written as 1048, 1048 and
        // 404.
        const int rows = std::min(band, h - top);
        // Here the band is one row, so each pass of the outer loop writes one row in pieces. A row
        // of 3,000,000 pixels goes out as 1,048,576 twice and then 902,848.
        if (piece < w) {
            for (int from = 0; from < w && ok; from += piece) {
                // Added in 64 bits, because the sum could pass the range of int near the end of a
                // very wide row.
                const int to = static_cast<int>(std::min<int64_t>(int64_t(from) + piece, w));
                rowToRgb(*bitmap, from, to, top, table, rgb.data());
                write(static_cast<size_t>(to - from) * 3);
            }
            continue;
        }
        for (int y = 0; y < rows; ++y)
            rowToRgb(*bitmap, 0, w, top + y, table, rgb.data() + static_cast<size_t>(y) * static_cast<size_t>(w) * 3);
        write(static_cast<size_t>(w) * static_cast<size_t>(rows) * 3);
    }
    // fclose comes first in the condition so that the file is closed even after a failed write.
    // Its result matters too, since buffered bytes may fail only when they are flushed.
    if (std::fclose(out) != 0 || !ok)
        return "cannot write " + fileName;
    return {};
}

// Accepts a whole decimal number from 0 to 1,000,000. Empty text, trailing characters and larger
// numbers are refused, including those beyond long, which strtol returns as its limit. On failure
// value keeps what it had.
bool parseInt(const char* text, int& value)
{
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (!end || *end || end == text || v < 0 || v > 1000000)
        return false;
    value = static_cast<int>(v);
    return true;
}

// Arguments are file names in whatever bytes the file system holds: each
// byte becomes one Latin-1 character, so every name comes back unchanged.
QString argumentText(const char* bytes) { return QString::fromLatin1(bytes); }
std::string argumentBytes(const QString& text) { return text.toLatin1().toStdString(); }

// Returns the exit status, so that main can report and leave in one statement.
int usageError(const std::string& message)
{
    std::fprintf(stderr, "vantrel-info: %s\n%s", message.c_str(), kUsage);
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    QCommandLineParser parser;
    // Letters after a single dash are separate short options: -hv means -h and -v, and help wins
    // because it is tested first.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    const QCommandLineOption displayBitsOption("display-bits", QString(), "N");
    const QCommandLineOption screenOption("screen", QString(), "WxH");
    const QCommandLineOption pamOption("pam", QString(), "OUT");
    const QCommandLineOption helpOption(QStringList {"h", "help"});
    const QCommandLineOption versionOption(QStringList {"v", "version"});
    parser.addOptions({displayBitsOption, screenOption, pamOption, helpOption, versionOption});
    QStringList arguments;
    // Starts at 0 because the parser takes the first entry for the program's name and skips it.
    for (int i = 0; i < argc; ++i)
        arguments << argumentText(argv[i]);
    // parse() only reports failure, where process() would print its own message and exit; this
    // keeps the wording and the status 2 here.
    if (!parser.parse(arguments))
        return usageError(argumentBytes(parser.errorText()));
    if (parser.isSet(helpOption)) {
        std::fputs(kUsage, stdout);
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (parser.isSet(versionOption)) {
        std::printf("vantrel-info %s\n", VANTREL_VERSION);
        return 0;
    }

    int displayBits = 24;
    // 0 x 0 stands for no screen limit: ReductionRatio then gives 0, which the fit raises to 1
    // without stretching.
    int sw = 0, sh = 0;
    // An option given twice takes its last value.
    if (parser.isSet(displayBitsOption)) {
        // A depth is accepted only if MapDisplayBits leaves it unchanged, so a number it would map
        // to another depth is a usage error.
        if (!parseInt(argumentBytes(parser.value(displayBitsOption)).c_str(), displayBits) ||
            MapDisplayBits(displayBits) != displayBits)
            return usageError("--display-bits takes 0, 8, 15, 16, 24 or 32");
    }
    if (parser.isSet(screenOption)) {
        const std::string size = argumentBytes(parser.value(screenOption));
        // Split at the first x: "800x600" gives 800 and 600, while "800x600x2" fails because
        // "600x2" is not a whole number. Zero is refused, as it would mean no limit in that
        // direction.
        const auto x = size.find('x');
        if (x == std::string::npos || !parseInt(size.substr(0, x).c_str(), sw) ||
            !parseInt(size.substr(x + 1).c_str(), sh) || sw == 0 || sh == 0)
            return usageError("--screen takes WIDTHxHEIGHT");
    }
    const std::string pamFile = parser.isSet(pamOption) ? argumentBytes(parser.value(pamOption)) : std::string();
    std::vector<std::string> files;
    for (const QString& file : parser.positionalArguments())
        files.push_back(argumentBytes(file));
    if (files.empty())
        return usageError("no FILE given");
    // Several pictures would overwrite one another in the same OUT.
    if (!pamFile.empty() && files.size() != 1)
        return usageError("--pam takes one FILE");

    SetScreenBitsPerPixelOverride(displayBits);
    // Colour adaptation serves the message queue as it works; no event loop runs here, so the hook
    // does nothing.
    SetProcessMessagesHook([] {});
    // Must precede the loads, since new graphics take defaults that the units set. The matching
    // finalization follows the loop, so leaving the loop by a return would skip it.
    units::initialization();
    int status = 0;
    for (const auto& file : files) {
        // A new picture for each file, so a failed load leaves nothing behind for the next one.
        TPicture picture;
        // Stands in for the main window's progress handler. The reference stays valid because the
        // handler belongs to the picture it captures.
        picture.OnProgress = [&picture](TObject* sender, TProgressStage stage, uint8_t, bool, const TRect&,
                                        const std::string&) {
            if (stage == psEnding)
                AdaptDecodedJPEG(picture, sender);
        };
        try {
            TSearchRec found;
            // Thrown so that a missing file takes the same path as an unreadable one: a line on
            // standard error, status 1, then the next file.
            if (!FindFirst(file, faAnyFile, found))
                throw Exception("Cannot find file: \"" + file + "\"");
            picture.LoadFromFile(file);
            // The fit has to come before anything asks for a JPEG's bitmap, because it chooses the
            // decoding scale. A 4000 x 3000 JPEG with --screen 1000x800 has ratio 4, so it gets
            // jsQuarter; the ratio left is 4 * 0.25 = 1, and the window is 1000x750, stretched.
            const TFit fit = FitPicture(picture, sw, sh);
            AdaptLoadedPicture(picture);
            TGraphic* graphic = picture.Graphic();
            std::string line = file + ": " + graphicClassName(graphic) + " " + IntToStr(picture.Width()) + "x" +
                               IntToStr(picture.Height());
            if (auto* jpeg = dynamic_cast<TJPEGImage*>(graphic)) {
                line += std::string(" header ") + IntToStr(jpeg->HeaderWidth()) + "x" + IntToStr(jpeg->HeaderHeight()) +
                        " scale " + scaleName(jpeg->Scale());
                // Asking for the bitmap decodes the JPEG if that has not happened yet. The line is
                // printed only when complete, so an exception here leaves no partial line on
                // standard output.
                line += std::string(" ") + pixelFormatName(jpeg->Bitmap().PixelFormat());
            } else if (TBitmap* bitmap = drawnBitmap(graphic)) {
                line += std::string(" ") + pixelFormatName(bitmap->PixelFormat());
            }
            line += " window " + IntToStr(fit.ClientWidth) + "x" + IntToStr(fit.ClientHeight) +
                    (fit.Stretch ? " stretched" : "");
            std::printf("%s\n", line.c_str());
            for (const auto& entry : PropertiesLines(file, &picture))
                std::printf("  %s\n", entry.c_str());
            if (!pamFile.empty()) {
                // A failed write is reported without an exception; the facts already printed
                // stand, and only the exit status changes.
                if (const std::string error = writePam(pamFile, drawnBitmap(graphic)); !error.empty()) {
                    std::fprintf(stderr, "vantrel-info: %s\n", error.c_str());
                    status = 1;
                }
            }
        } catch (const std::exception& e) {
            // Flushed before writing to standard error, so that the two streams keep their order
            // when both go to one place.
            std::fflush(stdout);
            std::fprintf(stderr, "%s: %s: %s\n", file.c_str(), exceptionClassName(e).c_str(), e.what());
            status = 1;
        }
        std::fflush(stdout);
    }
    units::finalization();
    return status;
}
