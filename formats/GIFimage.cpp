// PLACEHOLDER: replaced by the GIF reader.
#include "GIFimage.h"
namespace GIFimage {
void initialization() { TPicture::RegisterFileFormat("gif", "GIF format", GraphicClassOf<TGIF>()); }
void finalization() { TPicture::UnregisterGraphicClass(typeid(TGIF)); }
}
