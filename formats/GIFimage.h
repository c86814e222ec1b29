// PLACEHOLDER: replaced by the GIF reader.
#pragma once
#include "graphics.h"
class ENotGIF : public Exception { public: using Exception::Exception; };
class TGIF : public TGraphic {
public:
    void Draw(TCanvas&, const TRect&) override {}
    void LoadFromStream(TStream&) override { throw ENotGIF("GIF reader not built yet"); }
    bool TransparentFound = false;
    uint8_t TransparentIndex = 0;
protected:
    int GetWidth() override { return 0; }
    int GetHeight() override { return 0; }
};
namespace GIFimage {
void initialization();
void finalization();
}
