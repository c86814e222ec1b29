/* Preloaded into the viewer by app_bench.py --timeline: writes, to the file
 * named by VANTREL_TIMELINE_LOG, the monotonic time in milliseconds of each
 * open of a picture file and of each JPEG decode's start and end, with the
 * thread that did it ("ui" for the main thread), of the main thread's
 * window resizes and copies to the screen, and of its timer starts with
 * their interval (the main form's creation ends by starting its 50 ms one).
 * A decode ends at its finish, or, for a strip, which is never finished,
 * when its decompressor is destroyed; a decompressor that only read a header
 * was never started and ends nothing. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

/* Stands in front of open, open64 and two libjpeg functions, logs the calls of interest through
   note(), and passes each call on to the next definition that dlsym finds. logFd is -2 until the
   first event, then the log's descriptor, or -1 once logging is off. Without a usable log the
   viewer's calls still go through. */
static int logFd = -2;

static void note(const char* what, const char* detail)
{
    if (logFd == -2) {
        const char* path = getenv("VANTREL_TIMELINE_LOG");
        /* Looked up with RTLD_NEXT so that opening the log bypasses the wrapper below. */
        int (*realOpen)(const char*, int, ...) = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, "open");
        logFd = path && realOpen ? realOpen(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644) : -1;
    }
    if (logFd < 0)
        return;
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    const long tid = syscall(SYS_gettid);
    char line[512];
    /* On Linux the main thread's id equals the process id. A clock of 12 s and 345600000 ns prints
       as 12345.6. */
    const int n = snprintf(line, sizeof line, "%.1f %s %s %s\n", t.tv_sec * 1e3 + t.tv_nsec / 1e6,
                           tid == getpid() ? "ui" : "worker", what, detail);
    if (n > 0 && write(logFd, line, (size_t)n) < 0)
        logFd = -1;
}

static int picture(const char* path)
{
    /* Only the text after the last dot counts, in either case; a null path or a name without a dot
       gives 0. */
    const char* dot = path ? strrchr(path, '.') : NULL;
    return dot && (!strcasecmp(dot, ".jpg") || !strcasecmp(dot, ".jpeg") || !strcasecmp(dot, ".bmp") ||
                   !strcasecmp(dot, ".tga") || !strcasecmp(dot, ".gif"));
}

/* The mode argument is read only with O_CREAT, since callers otherwise don't pass one. The note
   comes before the real call, so failed opens are logged too. */
#define OPEN_WRAPPER(name)                                                                                             \
    int name(const char* path, int flags, ...)                                                                         \
    {                                                                                                                  \
        va_list args;                                                                                                  \
        va_start(args, flags);                                                                                         \
        const mode_t mode = (flags & O_CREAT) ? va_arg(args, mode_t) : 0;                                              \
        va_end(args);                                                                                                  \
        if (picture(path))                                                                                             \
            note("open", path);                                                                                        \
        int (*real)(const char*, int, ...) = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, #name);                  \
        return real(path, flags, mode);                                                                                \
    }
OPEN_WRAPPER(open)
OPEN_WRAPPER(open64)

typedef int (*jpeg_call)(void*);

/* Decompressors started and not yet finished or destroyed; strips run at once
 * on every core. A decompressor past the table's room is not followed. */
static void* running[256];
static pthread_mutex_t runningLock = PTHREAD_MUTEX_INITIALIZER;

static void started(void* cinfo)
{
    pthread_mutex_lock(&runningLock);
    for (size_t i = 0; i < sizeof running / sizeof running[0]; ++i)
        if (!running[i]) {
            running[i] = cinfo;
            break;
        }
    pthread_mutex_unlock(&runningLock);
}

static int ended(void* cinfo)
{
    int found = 0;
    pthread_mutex_lock(&runningLock);
    for (size_t i = 0; i < sizeof running / sizeof running[0] && !found; ++i)
        if (running[i] == cinfo) {
            running[i] = NULL;
            found = 1;
        }
    pthread_mutex_unlock(&runningLock);
    return found;
}

int jpeg_start_decompress(void* cinfo)
{
    note("decode", "start");
    /* Before the call: an error inside it leaves by a jump, and the
     * decompressor is then destroyed. */
    started(cinfo);
    return ((jpeg_call)dlsym(RTLD_NEXT, "jpeg_start_decompress"))(cinfo);
}

int jpeg_finish_decompress(void* cinfo)
{
    const int r = ((jpeg_call)dlsym(RTLD_NEXT, "jpeg_finish_decompress"))(cinfo);
    ended(cinfo);
    note("decode", "end");
    return r;
}

void jpeg_destroy_decompress(void* cinfo)
{
    if (ended(cinfo))
        note("decode", "end");
    ((void (*)(void*))dlsym(RTLD_NEXT, "jpeg_destroy_decompress"))(cinfo);
}

/* The window's requests to the X server: its resize and the copies of its
 * backing store to the screen. */
typedef struct {
    unsigned int sequence;
} xcb_cookie;

xcb_cookie xcb_configure_window(void* c, unsigned int window, unsigned short mask, const void* values)
{
    note("x", "configure");
    return ((xcb_cookie(*)(void*, unsigned int, unsigned short, const void*))dlsym(RTLD_NEXT, "xcb_configure_window"))(
        c, window, mask, values);
}

typedef xcb_cookie (*shm_put)(void*, unsigned int, unsigned int, unsigned short, unsigned short, unsigned short,
                              unsigned short, unsigned short, unsigned short, short, short, unsigned char,
                              unsigned char, unsigned char, unsigned int, unsigned int);

xcb_cookie xcb_shm_put_image(void* c, unsigned int drawable, unsigned int gc, unsigned short totalWidth,
                             unsigned short totalHeight, unsigned short srcX, unsigned short srcY,
                             unsigned short srcWidth, unsigned short srcHeight, short dstX, short dstY,
                             unsigned char depth, unsigned char format, unsigned char sendEvent, unsigned int segment,
                             unsigned int offset)
{
    char rect[64];
    snprintf(rect, sizeof rect, "put %ux%u+%d+%d", srcWidth, srcHeight, dstX, dstY);
    note("x", rect);
    /* The toolkit's plugin loads this library privately, out of RTLD_NEXT's reach. */
    static shm_put real;
    if (!real)
        real = (shm_put)dlsym(dlopen("libxcb-shm.so.0", RTLD_LAZY | RTLD_NOLOAD), "xcb_shm_put_image");
    return real(c, drawable, gc, totalWidth, totalHeight, srcX, srcY, srcWidth, srcHeight, dstX, dstY, depth, format,
                sendEvent, segment, offset);
}

/* QTimer::start(int); the toolkit's own timers mostly start elsewhere. */
void _ZN6QTimer5startEi(void* timer, int msec)
{
    if (syscall(SYS_gettid) == getpid()) {
        char interval[16];
        snprintf(interval, sizeof interval, "%d", msec);
        note("timer", interval);
    }
    ((void (*)(void*, int))dlsym(RTLD_NEXT, "_ZN6QTimer5startEi"))(timer, msec);
}
