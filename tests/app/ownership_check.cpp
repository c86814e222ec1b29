// Every class that owns pixels, a palette, a descriptor, a toolkit object or
// a decoder's tables cannot be copied: a copy would share what the original
// frees. The checks are made when this file compiles: it is built with the
// tests and never run, so a class that turns copyable breaks the build.
#include "About.h"
#include "AboutFrm.h"
#include "GIFimage.h"
#include "application.h"
#include "classes.h"
#include "forms.h"
#include "graphics.h"
#include "image_rd.h"
#include "img_form.h"
#include "img_prop.h"
#include "jpeg.h"
#include "versinfo.h"

#include <type_traits>

namespace {

template <class T> constexpr bool kNotCopyable = !std::is_copy_constructible_v<T> && !std::is_copy_assignable_v<T>;

static_assert(kNotCopyable<TFileStream>);
static_assert(kNotCopyable<TMemoryStream>);
static_assert(kNotCopyable<TGraphic>);
static_assert(kNotCopyable<TBitmap>);
static_assert(kNotCopyable<TPixelStore>);
static_assert(kNotCopyable<TPicture>);
static_assert(kNotCopyable<TJPEGImage>);
static_assert(kNotCopyable<TKXRImage>);
static_assert(kNotCopyable<TKXRJPEGImage>);
static_assert(kNotCopyable<TGIF>);
static_assert(kNotCopyable<TApplication>);
static_assert(kNotCopyable<TTimer>);
static_assert(kNotCopyable<TMenuItem>);
static_assert(kNotCopyable<TMainMenu>);
static_assert(kNotCopyable<TImage>);
static_assert(kNotCopyable<TForm>);
static_assert(kNotCopyable<TMainForm>);
static_assert(kNotCopyable<TfrmProperties>);
static_assert(kNotCopyable<TAboutBox>);
static_assert(kNotCopyable<TAboutBox1>);

// A value type by design: the record is plain data, copied freely.
static_assert(std::is_copy_constructible_v<TVersionInfoResource>);

}  // namespace
