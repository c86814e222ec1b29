/*
 * Palettes live on the heap behind handles that CreatePalette hands out and DeleteObject frees,
 * with an atomic count of those alive, while colour lookups pack red into the low byte.
 */
#include "palette.h"

#include "platform.h"

#include <QGuiApplication>
#include <QPalette>

#include <atomic>

struct TPaletteObject {
    std::vector<TPaletteEntry> Entries;
};

static std::atomic<int> gLivePalettes {0};

HPALETTE CreatePalette(const TLogPalette& logPalette)
{
    // palPalEntry holds 256 entries, so a larger count would read past its end.
    if (logPalette.palNumEntries == 0 || logPalette.palNumEntries > 256)
        return nullptr;
    auto* palette = new TPaletteObject;
    palette->Entries.assign(logPalette.palPalEntry, logPalette.palPalEntry + logPalette.palNumEntries);
    ++gLivePalettes;
    return palette;
}

bool DeleteObject(HPALETTE palette)
{
    if (!palette)
        return false;
    delete palette;
    --gLivePalettes;
    return true;
}

// The reference points into the palette itself, so it dangles after DeleteObject; a null handle
// gives a shared empty list.
const std::vector<TPaletteEntry>& PaletteEntries(HPALETTE palette)
{
    static const std::vector<TPaletteEntry> none;
    return palette ? palette->Entries : none;
}

int LivePaletteCount() { return gLivePalettes.load(); }

uint32_t GetSysColor(int index)
{
    if (index == COLOR_BTNFACE) {
        if (HaveGuiApplication()) {
            const QColor c = QGuiApplication::palette().color(QPalette::Window);
            return static_cast<uint32_t>(c.red()) | (static_cast<uint32_t>(c.green()) << 8) |
                   (static_cast<uint32_t>(c.blue()) << 16);
        }
        return 0xF0F0F0;
    }
    return 0;
}

uint32_t ColorToRGB(TColor color)
{
    // A negative value names a system colour by its low byte: 0x8000000F gives index 15.
    if (color < 0)
        return GetSysColor(color & 0xFF);
    return static_cast<uint32_t>(color) & 0xFFFFFF;
}
