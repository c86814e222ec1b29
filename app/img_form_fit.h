// Window fitting: how the main window sizes itself to a picture on a screen
// whose full-screen client area is SW x SH.
#pragma once

#include "jpeg.h"

struct TFit {
    float R = 1.0f;  // the reduction ratio used for the size
    bool Stretch = false;
    int ClientWidth = 0;
    int ClientHeight = 0;
};

// The larger of W / SW and H / SH, worked out in double precision and then
// rounded to single precision.
float ReductionRatio(int w, int h, int sw, int sh);
// A bitmap: never enlarged; shrunk with Stretch when larger than the screen.
TFit FitBitmap(int w, int h, int sw, int sh);
// A JPEG of w x h: the decoding scale the fit chooses and the fit at that
// scale, whose client size is ScaledClientSize of the decoded size and R.
TFit FitJPEG(int w, int h, int sw, int sh, TJPEGScale& scale);
// The device pixels a stretched draw of the client gives a picture of w x h,
// as the picture control draws it; 0 x 0 when the fit does not stretch.
TSize StretchedDrawSize(const TFit& fit, int w, int h, double devicePixelRatio);
// The largest of 1, 2, 4, 8 that does not exceed the whole part of r.
TJPEGScale ScaleForRatio(float r);
float ScaleFactor(TJPEGScale scale);
// Round(size / r) with ties to even, the division in double precision;
// at least 1 for a picture that has any size.
int ScaledClientSize(int size, float r);

class TPicture;
class TGraphic;
class TObject;

// Fits a freshly loaded picture to the screen as the main window does: a
// JPEG gets its decoding scale first; a bitmap may be shrunk; any other
// graphic keeps its own size. A screen of 0 x 0 shrinks nothing.
TFit FitPicture(TPicture& picture, int sw, int sh);
// The same fit to a smaller screen for a picture already fitted, keeping the
// JPEG scale chosen then.
TFit RefitPicture(TPicture& picture, int sw, int sh);
// The colour adaptation that follows a load: bitmaps and Targa images now;
// JPEG images when their decoding ends.
void AdaptLoadedPicture(TPicture& picture);
// The end-of-decoding step: adapts the picture's JPEG when the report came
// from that JPEG itself.
void AdaptDecodedJPEG(TPicture& picture, TObject* sender);
