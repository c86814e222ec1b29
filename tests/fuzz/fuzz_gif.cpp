// The GIF reader and its LZW decoder.
#include "GIFimage.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzzing::Guarded([&] {
        auto image = std::make_shared<TGIF>();
        TMemoryStream stream(data, size);
        image->LoadFromStream(stream);
        if (TBitmap* bitmap = image->Bitmap()) {
            // Every row the reader says it has must be there to draw.
            for (int y = 0; y < bitmap->Height(); ++y)
                (void)bitmap->ScanLine(y)[bitmap->RowStride() - 1];
        }
    });
}
