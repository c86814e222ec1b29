// The viewer's whole path with the real picture limits: the reader the file's
// signature names, the fit to a 1024 x 740 screen, the colour adaptation of a
// 16-bit display and the drawing into the visible window. Run with
// -rss_limit_mb=2048 -timeout=5, a file that costs more is a finding: small
// files must not cost what their headers claim.
#include "GIFimage.h"
#include "fuzz_common.h"
#include "img_form_fit.h"

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

constexpr int kScreenWidth = 1024;
constexpr int kScreenHeight = 740;

// Targa files have no signature: whatever is none of the others is read as one.
std::shared_ptr<TGraphic> ReaderFor(const uint8_t* data, size_t size)
{
    if (size >= 2 && data[0] == 'B' && data[1] == 'M')
        return std::make_shared<TBitmap>();
    if (size >= 4 && std::memcmp(data, "GIF8", 4) == 0)
        return std::make_shared<TGIF>();
    if (size >= 2 && data[0] == 0xFF && data[1] == 0xD8)
        return std::make_shared<TKXRJPEGImage>();
    return std::make_shared<TKXRImage>();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzzing::Guarded(
        [&] {
            std::shared_ptr<TGraphic> graphic = ReaderFor(data, size);
            TMemoryStream stream(data, size);
            graphic->LoadFromStream(stream);
            TPicture picture;
            picture.OnProgress = [&picture](TObject* sender, TProgressStage stage, uint8_t, bool, const TRect&,
                                            const std::string&) {
                if (stage == psEnding)
                    AdaptDecodedJPEG(picture, sender);
            };
            picture.SetGraphic(graphic);
            const TFit fit = FitPicture(picture, kScreenWidth, kScreenHeight);
            AdaptLoadedPicture(picture);
            if (graphic->NeedsPreparation())
                graphic->Prepare();
            // A window larger than the screen is drawn only where it shows.
            const int w = std::min(fit.ClientWidth, kScreenWidth);
            const int h = std::min(fit.ClientHeight, kScreenHeight);
            if (w <= 0 || h <= 0)
                return;
            QImage window(w, h, QImage::Format_RGB32);
            QPainter painter(&window);
            painter.setClipRect(0, 0, w, h);
            TCanvas canvas(painter);
            canvas.StretchDraw(Rect(0, 0, fit.ClientWidth, fit.ClientHeight), *graphic);
        },
        fuzzing::kRealLimits);
}
