/*
 * Connects libjpeg's callbacks to the two manager structs. Errors, and warnings once they reach
 * the bound, leave through ErrorExit to the setjmp in Guarded, which then returns false. Input
 * moves forward through FillInputBuffer, which SkipInputData also calls, so both share the same
 * place in the pieces.
 */
#include "jpeg_glue.h"

#include <jerror.h>

namespace jpegglue {

namespace {

void ErrorExit(j_common_ptr cinfo) { longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1); }

// A stream can be corrupt in every block, and each warning is a
// resynchronisation.
void EmitMessage(j_common_ptr cinfo, int level)
{
    // libjpeg passes -1 for a warning and 0 or more for a trace message.
    if (level >= 0)
        return;
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    if (++err->pub.num_warnings >= err->mostWarnings) {
        err->warned = true;
        ErrorExit(cinfo);
    }
}

void OutputMessage(j_common_ptr) { }

const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};

void InitSource(j_decompress_ptr) { }

boolean FillInputBuffer(j_decompress_ptr cinfo)
{
    auto* src = reinterpret_cast<SourceManager*>(cinfo->src);
    if (src->next < src->count) {
        src->pub.next_input_byte = src->pieces[src->next];
        src->pub.bytes_in_buffer = src->sizes[src->next];
        ++src->next;
    } else if (src->more && src->more(src->context, &src->pub.next_input_byte, &src->pub.bytes_in_buffer)) {
    } else {
        // Always answering TRUE means the library never suspends; each further call hands over the
        // marker again.
        src->ended = true;
        src->pub.next_input_byte = kEndOfImage;
        src->pub.bytes_in_buffer = sizeof kEndOfImage;
    }
    return TRUE;
}

void SkipInputData(j_decompress_ptr cinfo, long count)
{
    auto* src = reinterpret_cast<SourceManager*>(cinfo->src);
    if (count <= 0)
        return;
    // With 30 bytes buffered, a skip of 100 drops them, refills and moves 70 into the next piece.
    while (static_cast<unsigned long>(count) > src->pub.bytes_in_buffer) {
        count -= static_cast<long>(src->pub.bytes_in_buffer);
        FillInputBuffer(cinfo);
        // The marker must stay unskipped, or the library would not see it.
        if (src->ended)
            return;
    }
    src->pub.next_input_byte += count;
    src->pub.bytes_in_buffer -= static_cast<size_t>(count);
}

void TermSource(j_decompress_ptr) { }

}  // namespace

jpeg_error_mgr* UseErrorManager(ErrorManager& err, int mostWarnings)
{
    // Goes first, since it fills in every handler and zeroes num_warnings.
    jpeg_std_error(&err.pub);
    err.pub.error_exit = ErrorExit;
    err.pub.emit_message = EmitMessage;
    err.pub.output_message = OutputMessage;
    err.mostWarnings = mostWarnings;
    err.warned = false;
    return &err.pub;
}

void UseSource(SourceManager& src, int count)
{
    src.pub.init_source = InitSource;
    src.pub.fill_input_buffer = FillInputBuffer;
    src.pub.skip_input_data = SkipInputData;
    src.pub.resync_to_restart = jpeg_resync_to_restart;
    src.pub.term_source = TermSource;
    src.count = count;
    src.next = 0;
    // A caller with further bytes must set this after the call.
    src.more = nullptr;
    src.context = nullptr;
    src.ended = false;
}

}  // namespace jpegglue
