// PLACEHOLDER: replaced by the JPEG graphic.
#include "jpeg.h"
TJPEGDefaults JPEGDefaults;
TJPEGImage::TJPEGImage() = default;
TJPEGImage::~TJPEGImage() = default;
void TJPEGImage::LoadFromStream(TStream&) { throw EJPEG("JPEG error #0"); }
void TJPEGImage::Draw(TCanvas&, const TRect&) {}
TBitmap& TJPEGImage::Bitmap() { if (!FBitmap) FBitmap = std::make_shared<TBitmap>(); return *FBitmap; }
std::shared_ptr<TBitmap> TJPEGImage::BitmapPtr() { Bitmap(); return FBitmap; }
void TJPEGImage::SetScale(TJPEGScale v) { FScale = v; }
int TJPEGImage::GetWidth() { return 0; }
int TJPEGImage::GetHeight() { return 0; }
bool TJPEGImage::GetEmpty() { return true; }
HPALETTE TJPEGImage::GetPalette() { return nullptr; }
void TJPEGImage::DoSetWidth(int) { throw EInvalidGraphicOperation("Cannot change the size of a JPEG image"); }
void TJPEGImage::DoSetHeight(int) { throw EInvalidGraphicOperation("Cannot change the size of a JPEG image"); }
void TJPEGImage::Decode() {}
void TJPEGImage::WorkOutScaledSize() {}
namespace jpeg {
void initialization() {}
void finalization() {}
}
