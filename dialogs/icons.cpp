#include "icons.h"

#include <QImage>
#include <QPixmap>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

namespace {

// The sixteen colours every 4-bit display has, in their usual order.
enum : uint8_t {
    cBlack,
    cMaroon,
    cGreen,
    cOlive,
    cNavy,
    cPurple,
    cTeal,
    cSilver,
    cGray,
    cRed,
    cLime,
    cYellow,
    cBlue,
    cFuchsia,
    cAqua,
    cWhite,
};
constexpr uint32_t kColours[16] = {
    0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0,
    0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF,
};

std::shared_ptr<TBitmap> fourBitBitmap(int size, const std::function<uint8_t(int x, int y)>& colourAt)
{
    auto bitmap = std::make_shared<TBitmap>();
    bitmap->SetPixelFormat(pf4bit);
    bitmap->SetSize(size, size);
    TLogPalette log;
    log.palNumEntries = 16;
    for (int i = 0; i < 16; ++i) {
        log.palPalEntry[i].peRed = static_cast<uint8_t>(kColours[i] >> 16);
        log.palPalEntry[i].peGreen = static_cast<uint8_t>(kColours[i] >> 8);
        log.palPalEntry[i].peBlue = static_cast<uint8_t>(kColours[i]);
    }
    bitmap->SetPalette(CreatePalette(log));
    for (int y = 0; y < size; ++y) {
        uint8_t* row = bitmap->ScanLine(y);
        // Two pixels a byte, the left one in the high nibble.
        for (int x = 0; x < size; ++x) {
            const uint8_t index = colourAt(x, y) & 0x0F;
            row[x >> 1] = (x & 1) ? static_cast<uint8_t>((row[x >> 1] & 0xF0) | index)
                                  : static_cast<uint8_t>((row[x >> 1] & 0x0F) | (index << 4));
        }
    }
    return bitmap;
}

// A framed landscape: wooden frame, sky with a sun, a snow-capped mountain
// and green hills, drawn in coordinates of the picture inside the frame so
// every size shows the same scene. The SVG below draws the same shapes.
constexpr double kSkyEnd = 0.35;
constexpr double kSunU = 0.76, kSunV = 0.22, kSunR2 = 0.013;
constexpr double kPeakU = 0.38, kPeakV = 0.22, kSlope = 0.95, kCap = 0.12;
constexpr double kHillV = 0.70, kHillAmp = 0.07, kHillFreq = 6.2832, kHillPhase = 0.6, kHillBand = 0.12;

// Frame width and its outer line: 1 and 1 at 16 px, 3 and 1 at 32 px.
int frameWidth(int size) { return std::max(1, size * 3 / 32); }
int frameLine(int size) { return std::max(1, size / 32); }
double hillAt(double u) { return kHillV + kHillAmp * std::sin(u * kHillFreq + kHillPhase); }

uint8_t landscapeAt(int size, int x, int y)
{
    const int frame = frameWidth(size), line = frameLine(size);
    if (x < frame || y < frame || x >= size - frame || y >= size - frame) {
        if (x < line || y < line || x >= size - line || y >= size - line) {
            // Light falls from the top left onto the wooden frame.
            return x < line || y < line ? cOlive : cBlack;
        }
        return cMaroon;
    }
    const double inner = size - 2 * frame;
    const double u = (x - frame + 0.5) / inner;
    const double v = (y - frame + 0.5) / inner;
    const double hill = hillAt(u);
    if (v > hill)
        return v > hill + kHillBand ? cGreen : cLime;
    const double half = (v - kPeakV) * kSlope;
    if (v > kPeakV && std::fabs(u - kPeakU) < half)
        return v < kPeakV + kCap ? cWhite : (u < kPeakU ? cSilver : cGray);
    const double du = u - kSunU, dv = v - kSunV;
    if (du * du + dv * dv < kSunR2)
        return cYellow;
    return v < kSkyEnd ? cBlue : cAqua;
}

// The base About form's picture: a program window with a title bar and a
// few lines of text, on a teal desktop.
uint8_t windowAt(int x, int y)
{
    if (x < 2 || y < 3 || x > 29 || y > 28)
        return cTeal;
    if (x == 2 || y == 3 || x == 29 || y == 28)
        return cBlack;
    if (y < 9)
        return x > 24 && x < 28 && y > 4 && y < 7 ? cSilver : cNavy;
    // Lines of text of falling length.
    if (y > 11 && y < 26 && y % 3 == 0 && x > 5 && x < 26 - (y % 4) * 3)
        return cGray;
    return cWhite;
}

}  // namespace

std::shared_ptr<TBitmap> ProgramIconBitmap(int size)
{
    const int n = size <= 16 ? 16 : 32;
    return fourBitBitmap(n, [n](int x, int y) { return landscapeAt(n, x, y); });
}

std::shared_ptr<TBitmap> AboutBaseBitmap() { return fourBitBitmap(32, windowAt); }

QIcon ProgramIconSet()
{
    QIcon icon;
    for (int size : {32, 16})
        icon.addPixmap(QPixmap::fromImage(ProgramIconBitmap(size)->ToQImage().convertToFormat(QImage::Format_RGB32)));
    return icon;
}

// The icon theme's pictures stand clear of their square: a transparent
// margin of a sixteenth of the size, at least a pixel, on every side.
namespace {
int themeMargin(int size) { return std::max(1, size / 16); }
}  // namespace

QImage ProgramIconImage(int size)
{
    const int margin = themeMargin(size), inner = size - 2 * margin;
    const QImage drawing = fourBitBitmap(inner, [inner](int x, int y) { return landscapeAt(inner, x, y); })
                               ->ToQImage()
                               .convertToFormat(QImage::Format_ARGB32);
    QImage icon(size, size, QImage::Format_ARGB32);
    icon.fill(Qt::transparent);
    for (int y = 0; y < inner; ++y)
        std::copy_n(reinterpret_cast<const QRgb*>(drawing.constScanLine(y)), inner,
                    reinterpret_cast<QRgb*>(icon.scanLine(y + margin)) + margin);
    return icon;
}

std::string ProgramIconSvg()
{
    // Drawn at 256 units, back to front: what the raster tests first lies on top.
    constexpr int size = 256;
    const double frame = frameWidth(size), line = frameLine(size), inner = size - 2 * frame;
    auto colour = [](uint8_t index) {
        char text[8];
        std::snprintf(text, sizeof text, "#%06X", static_cast<unsigned>(kColours[index]));
        return std::string(text);
    };
    auto at = [&](double u, double v) {
        char text[48];
        std::snprintf(text, sizeof text, "%.2f,%.2f ", frame + u * inner, frame + v * inner);
        return std::string(text);
    };
    auto polygon = [&](uint8_t index, const std::string& points) {
        return "  <polygon stroke=\"none\" fill=\"" + colour(index) + "\" points=\"" + points + "\"/>\n";
    };
    auto rect = [&](uint8_t index, double x, double y, double w, double h) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "<rect stroke=\"none\" fill=\"%s\" x=\"%g\" y=\"%g\" width=\"%g\" height=\"%g\"/>",
                      colour(index).c_str(), x, y, w, h);
        return std::string("  ") + text + "\n";
    };
    // The hills' upper edge, sampled finely enough that no pixel of the
    // largest raster size tells the difference.
    auto hills = [&](uint8_t index, double offset) {
        std::string points;
        for (int i = 0; i <= 128; ++i) {
            const double u = i / 128.0;
            points += at(u, hillAt(u) + offset);
        }
        return polygon(index, points + at(1, 1) + at(0, 1));
    };
    const double half = (1 - kPeakV) * kSlope, cap = kCap * kSlope;
    char sun[200];
    std::snprintf(sun, sizeof sun, "  <circle stroke=\"none\" fill=\"%s\" cx=\"%.2f\" cy=\"%.2f\" r=\"%.2f\"/>\n",
                  colour(cYellow).c_str(), frame + kSunU * inner, frame + kSunV * inner, std::sqrt(kSunR2) * inner);
    std::string svg =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"256\" height=\"256\" viewBox=\"0 0 256 256\">\n";
    // The same transparent margin as the raster sizes.
    const int margin = themeMargin(size);
    char group[120];
    std::snprintf(group, sizeof group, "<g transform=\"translate(%d %d) scale(%g)\">\n", margin, margin,
                  (size - 2.0 * margin) / size);
    svg += group;
    svg += rect(cBlack, 0, 0, size, size);
    svg += rect(cOlive, 0, 0, size, line);
    svg += rect(cOlive, 0, 0, line, size);
    svg += rect(cMaroon, line, line, size - 2 * line, size - 2 * line);
    svg += rect(cBlue, frame, frame, inner, inner);
    svg += rect(cAqua, frame, frame + kSkyEnd * inner, inner, (1 - kSkyEnd) * inner);
    svg += sun;
    // The mountain's flanks, cut where they leave the picture; points run
    // clockwise, so the left flank comes up the edge and the right goes down.
    auto flank = [&](double side) {
        const double u = kPeakU + side * half;
        if (u >= 0 && u <= 1)
            return at(u, 1);
        const double edge = side < 0 ? 0 : 1;
        const std::string cut = at(edge, kPeakV + std::fabs(edge - kPeakU) / kSlope), foot = at(edge, 1);
        return side < 0 ? foot + cut : cut + foot;
    };
    svg += polygon(cSilver, at(kPeakU, kPeakV) + at(kPeakU, 1) + flank(-1));
    svg += polygon(cGray, at(kPeakU, kPeakV) + flank(1) + at(kPeakU, 1));
    svg += polygon(cWhite, at(kPeakU, kPeakV) + at(kPeakU + cap, kPeakV + kCap) + at(kPeakU - cap, kPeakV + kCap));
    svg += hills(cLime, 0);
    svg += hills(cGreen, kHillBand);
    svg += "</g>\n</svg>\n";
    return svg;
}
