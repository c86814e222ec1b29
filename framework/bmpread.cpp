// PLACEHOLDER: replaced by the Windows bitmap reader.
#include "graphics.h"
void TBitmap::LoadFromStream(TStream&) { throw EInvalidGraphic("Bitmap reader not built yet"); }
