#include "img_form_fit.h"

#include "image_rd.h"
#include "sysutils.h"

#include <algorithm>

float ReductionRatio(int w, int h, int sw, int sh)
{
    // A screen that reports no size cannot shrink anything.
    const double rw = sw > 0 ? static_cast<double>(w) / sw : 0.0;
    const double rh = sh > 0 ? static_cast<double>(h) / sh : 0.0;
    return static_cast<float>(std::max(rw, rh));
}

int ScaledClientSize(int size, float r)
{
    const int scaled = static_cast<int>(RoundTiesEven(static_cast<double>(size) / static_cast<double>(r)));
    // A very thin picture still gets a row or column: a window of no width or
    // height is never mapped, and the user would see nothing at all.
    return size > 0 ? std::max(scaled, 1) : scaled;
}

namespace {

// The ratio of the picture to the screen, never below 1; Stretch when the
// picture is at least as large as the screen in one direction.
TFit shrinkRatio(int w, int h, int sw, int sh)
{
    TFit fit;
    fit.R = ReductionRatio(w, h, sw, sh);
    fit.Stretch = fit.R >= 1.0f;
    if (!fit.Stretch)
        fit.R = 1.0f;
    return fit;
}

}  // namespace

TFit FitBitmap(int w, int h, int sw, int sh)
{
    TFit fit = shrinkRatio(w, h, sw, sh);
    fit.ClientWidth = ScaledClientSize(w, fit.R);
    fit.ClientHeight = ScaledClientSize(h, fit.R);
    return fit;
}

TJPEGScale ScaleForRatio(float r)
{
    const int n = r >= 8.0f ? 8 : static_cast<int>(r);
    if (n >= 8)
        return jsEighth;
    if (n >= 4)
        return jsQuarter;
    if (n >= 2)
        return jsHalf;
    return jsFullSize;
}

float ScaleFactor(TJPEGScale scale)
{
    switch (scale) {
    case jsHalf: return 0.5f;
    case jsQuarter: return 0.25f;
    case jsEighth: return 0.125f;
    default: return 1.0f;
    }
}

TFit FitJPEG(int w, int h, int sw, int sh, TJPEGScale& scale)
{
    TFit fit = shrinkRatio(w, h, sw, sh);
    scale = ScaleForRatio(fit.R);
    fit.R = fit.R * ScaleFactor(scale);
    return fit;
}

TSize StretchedDrawSize(const TFit& fit, int w, int h, double devicePixelRatio)
{
    if (!fit.Stretch)
        return {};
    // The client's size in device pixels, rounded as the painter's device is.
    const auto device = [&](int size) {
        return std::max(1, static_cast<int>(ScaledClientSize(size, fit.R) * devicePixelRatio + 0.5));
    };
    return {device(w), device(h)};
}

TFit FitPicture(TPicture& picture, int sw, int sh)
{
    TGraphic* graphic = picture.Graphic();
    if (auto* jpeg = dynamic_cast<TKXRJPEGImage*>(graphic)) {
        TJPEGScale scale = jsFullSize;
        TFit fit = FitJPEG(jpeg->Width(), jpeg->Height(), sw, sh, scale);
        jpeg->SetScale(scale);
        fit.ClientWidth = ScaledClientSize(jpeg->Width(), fit.R);
        fit.ClientHeight = ScaledClientSize(jpeg->Height(), fit.R);
        return fit;
    }
    if (TBitmap* bitmap = picture.Bitmap())
        return FitBitmap(bitmap->Width(), bitmap->Height(), sw, sh);
    TFit fit;
    fit.ClientWidth = picture.Width();
    fit.ClientHeight = picture.Height();
    return fit;
}

TFit RefitPicture(TPicture& picture, int sw, int sh)
{
    if (auto* jpeg = dynamic_cast<TKXRJPEGImage*>(picture.Graphic())) {
        // The scale stays: a decode made at it, or under way, is kept.
        TFit fit = shrinkRatio(jpeg->HeaderWidth(), jpeg->HeaderHeight(), sw, sh);
        fit.R = fit.R * ScaleFactor(jpeg->Scale());
        fit.ClientWidth = ScaledClientSize(jpeg->Width(), fit.R);
        fit.ClientHeight = ScaledClientSize(jpeg->Height(), fit.R);
        return fit;
    }
    return FitPicture(picture, sw, sh);
}

void AdaptLoadedPicture(TPicture& picture)
{
    // Held for the pass: it serves the message queue, where a second load
    // may replace the picture.
    const std::shared_ptr<TGraphic> graphic = picture.GraphicPtr();
    if (auto* bitmap = dynamic_cast<TBitmap*>(graphic.get()))
        DitherBitmapForDisplay(*bitmap);
    else if (auto* targa = dynamic_cast<TKXRImage*>(graphic.get()))
        targa->DitherForDisplay();
}

void AdaptDecodedJPEG(TPicture& picture, TObject* sender)
{
    const std::shared_ptr<TGraphic> graphic = picture.GraphicPtr();
    // Only the shown JPEG's own end of decoding: a Targa file being read for
    // a later load also reports its end, and must not adapt this one again.
    auto* jpeg = dynamic_cast<TKXRJPEGImage*>(graphic.get());
    if (jpeg && sender == static_cast<TObject*>(graphic.get()))
        jpeg->DitherForDisplay();
}
