// PLACEHOLDER: replaced by the Targa reader.
#include "image_rd.h"
TKXRImage::TKXRImage() = default;
TKXRImage::~TKXRImage() = default;
void TKXRImage::Changed(TObject* s) { TGraphic::Changed(s); }
void TKXRImage::Draw(TCanvas&, const TRect&) {}
void TKXRImage::LoadFromStream(TStream&) { throw ENotValidImage("Targa reader not built yet"); }
void TKXRImage::GetHeader(TTargaHeader&) const {}
void TKXRImage::DitherForDisplay() {}
bool TKXRImage::GetEmpty() { return true; }
int TKXRImage::GetHeight() { return 0; }
int TKXRImage::GetWidth() { return 0; }
HPALETTE TKXRImage::GetPalette() { return nullptr; }
