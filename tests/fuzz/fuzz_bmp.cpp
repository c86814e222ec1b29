// The Windows bitmap reader, then the view the drawing code takes of it.
#include "fuzz_common.h"

#include <QImage>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzzing::Guarded([&] {
        auto bitmap = std::make_shared<TBitmap>();
        TMemoryStream stream(data, size);
        bitmap->LoadFromStream(stream);
        const QImage view = bitmap->ToQImage();
        if (!view.isNull() && (view.width() != bitmap->Width() || view.height() != bitmap->Height()))
            __builtin_trap();
    });
}
