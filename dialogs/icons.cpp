#include "icons.h"

#include <QImage>
#include <QPixmap>

#include <cmath>
#include <functional>

namespace {

// The sixteen colours every 4-bit display has, in their usual order.
enum : uint8_t {
    cBlack, cMaroon, cGreen, cOlive, cNavy, cPurple, cTeal, cSilver,
    cGray, cRed, cLime, cYellow, cBlue, cFuchsia, cAqua, cWhite,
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
// both sizes show the same scene.
uint8_t landscapeAt(int size, int x, int y)
{
    const int frame = size >= 32 ? 3 : 1;
    if (x < frame || y < frame || x >= size - frame || y >= size - frame) {
        // Light falls from the top left onto the wooden frame.
        const bool lit = (x < frame && y < size - x) || (y < frame && x < size - y);
        if (x == 0 || y == 0 || x == size - 1 || y == size - 1)
            return lit ? cOlive : cBlack;
        return cMaroon;
    }
    const double inner = size - 2 * frame;
    const double u = (x - frame + 0.5) / inner;
    const double v = (y - frame + 0.5) / inner;
    const double hill = 0.70 + 0.07 * std::sin(u * 6.2832 + 0.6);
    if (v > hill)
        return v > hill + 0.12 ? cGreen : cLime;
    const double peak = 0.38, top = 0.22;
    const double half = (v - top) * 0.95;
    if (v > top && std::fabs(u - peak) < half)
        return v < top + 0.12 ? cWhite : (u < peak ? cSilver : cGray);
    const double du = u - 0.76, dv = v - 0.22;
    if (du * du + dv * dv < 0.013)
        return cYellow;
    return v < 0.35 ? cBlue : cAqua;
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

} // namespace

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
