// The JPEG graphic: header at load, then a decode at every scale, with the
// main window's colour adaptation at the end of each decode.
#include "fuzz_common.h"

namespace {

void DecodeAllScales(TJPEGPixelFormat format, const uint8_t* data, size_t size)
{
    JPEGDefaults.PixelFormat = format;
    auto image = std::make_shared<TKXRJPEGImage>();
    TKXRJPEGImage* raw = image.get();
    image->OnProgress = [raw](TObject*, TProgressStage stage, uint8_t, bool, const TRect&, const std::string&) {
        if (stage == psEnding)
            raw->DitherForDisplay();
    };
    TMemoryStream stream(data, size);
    image->LoadFromStream(stream);
    for (TJPEGScale scale : {jsFullSize, jsHalf, jsQuarter, jsEighth}) {
        image->SetScale(scale);
        try {
            TBitmap& bitmap = image->Bitmap();
            (void)bitmap.Width();
        } catch (const EInvalidGraphic&) {
            // A damaged stream fails at each scale on its own; try them all.
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzzing::Guarded([&] {
        DecodeAllScales(jf24Bit, data, size);
        // The quantizing path of 8-bit screens, at its cheapest scale.
        JPEGDefaults.PixelFormat = jf8Bit;
        auto image = std::make_shared<TKXRJPEGImage>();
        TMemoryStream stream(data, size);
        image->LoadFromStream(stream);
        image->SetScale(jsEighth);
        (void)image->Bitmap();
    });
}
