// The picture layer's base: rectangles, pixel formats, the canvas and the
// graphic every picture class derives from.
#pragma once

#include "classes.h"
#include "graphic_errors.h"
#include "palette.h"
#include "picture_size.h"

#include <cstdint>
#include <functional>
#include <string>

class QPainter;
class QImage;
class QRect;

struct TRect {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
    bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
    bool operator==(const TRect&) const = default;
};
inline TRect Rect(int left, int top, int right, int bottom) { return {left, top, right, bottom}; }

enum TPixelFormat : uint8_t { pfDevice, pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfCustom };
enum TProgressStage : uint8_t { psStarting, psRunning, psEnding };

class TObject {
public:
    virtual ~TObject() = default;
};

class TGraphic;

class TCanvas {
public:
    explicit TCanvas(QPainter& painter) : FPainter(painter) { }
    // Draws the graphic scaled into the rectangle.
    void StretchDraw(const TRect& rect, TGraphic& graphic);
    QPainter& Painter() { return FPainter; }
    // The part of the device that needs drawing; empty means all of it.
    TRect ClipRect;
    // False where the surface shown drops the fourth byte of a pixel (an X11
    // window without alpha), whatever format it is painted in.
    bool SurfaceKeepsAlpha = true;

private:
    QPainter& FPainter;
};

using TNotifyEvent = std::function<void(TObject* sender)>;
using TProgressEvent = std::function<void(TObject* sender, TProgressStage stage, uint8_t percentDone, bool redrawNow,
                                          const TRect& r, const std::string& msg)>;

class TGraphic : public TObject {
public:
    TGraphic() = default;
    TGraphic(const TGraphic&) = delete;
    TGraphic& operator=(const TGraphic&) = delete;

    virtual void Draw(TCanvas& canvas, const TRect& rect) = 0;
    virtual void LoadFromStream(TStream& stream) = 0;
    void LoadFromFile(const std::string& fileName);

    int Width() { return GetWidth(); }
    int Height() { return GetHeight(); }
    bool Empty() { return GetEmpty(); }
    HPALETTE Palette() { return GetPalette(); }
    void SetWidth(int value) { DoSetWidth(value); }
    void SetHeight(int value) { DoSetHeight(value); }

    bool Modified() const { return FModified; }
    // Setting true reports a change, as a graphic does when its pixels change.
    void SetModified(bool value);
    bool PaletteModified() const { return FPaletteModified; }
    void SetPaletteModified(bool value) { FPaletteModified = value; }

    virtual void Changed(TObject* sender);
    void Progress(TObject* sender, TProgressStage stage, uint8_t percentDone, bool redrawNow, const TRect& r,
                  const std::string& msg);

    // True while drawing needs slow work first (a JPEG not yet decoded); the
    // image control then runs Prepare outside its paint.
    virtual bool NeedsPreparation() { return false; }
    virtual void Prepare() { }
    // True when that work is already done elsewhere and Prepare only takes
    // its result: no wait, nothing slow.
    virtual bool PreparationReady() { return false; }
    // The picture no longer shows this graphic: preparation still running
    // (serving the queue) ends early instead of finishing for no one.
    virtual void CancelPreparation() { }

    TNotifyEvent OnChange;
    TProgressEvent OnProgress;

protected:
    virtual int GetWidth() = 0;
    virtual int GetHeight() = 0;
    virtual bool GetEmpty();
    virtual HPALETTE GetPalette() { return nullptr; }
    virtual void DoSetWidth(int);
    virtual void DoSetHeight(int);

private:
    bool FModified = false;
    bool FPaletteModified = false;
};
