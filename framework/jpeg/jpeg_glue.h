// The libjpeg glue that every decoder here shares: errors that leave the
// library by a jump back to the guarded call, warnings counted up to a bound,
// and a source over stored bytes in pieces that ends with a made-up
// end-of-image marker.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

namespace jpegglue {

struct ErrorManager {
    jpeg_error_mgr pub;  // first, so the library's pointer is ours too
    jmp_buf jump;
    // The warning that makes this many ends the decode as a fatal error with
    // its code; `warned` tells that it did.
    int mostWarnings;
    bool warned;
};

// Trace messages and warnings are not shown. Returns what cinfo.err takes.
jpeg_error_mgr* UseErrorManager(ErrorManager& err, int mostWarnings);

struct SourceManager {
    jpeg_source_mgr pub;  // first, so the library's pointer is ours too
    const JOCTET* pieces[6];
    size_t sizes[6];
    int count;
    int next;
    // After the pieces, while it gives bytes: more of them.
    bool (*more)(void* context, const JOCTET** bytes, size_t* size);
    void* context;
    // Once the pieces ran out and the made-up end-of-image marker was handed over.
    bool ended;
};

// Hands the library the first `count` pieces in turn once what the buffer
// holds is used up, then what `more` gives, then an end-of-image marker,
// which lets it finish with what it has. A skip past the last piece goes to
// what follows it.
void UseSource(SourceManager& src, int count);

// The library leaves by longjmp on a fatal error. setjmp sits here, in a
// frame with nothing to destroy, and every step runs library calls and plain
// row copies only.
template <typename Decoder> bool Guarded(Decoder& d, void (*step)(Decoder&))
{
    if (setjmp(d.err.jump))
        return false;
    step(d);
    return true;
}

}  // namespace jpegglue
