// The Targa reader, then the colour adaptation that follows every load.
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzzing::Guarded([&] {
        auto image = std::make_shared<TKXRImage>();
        TMemoryStream stream(data, size);
        image->LoadFromStream(stream);
        image->DitherForDisplay();
    });
}
