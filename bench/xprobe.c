/* Starts a program on an X display and reports, in milliseconds from just
 * before the start, when its first top-level window was mapped and when that
 * window first showed the whole picture; then the program's peak resident
 * memory, and ends it.
 *
 *   xprobe RRGGBB TOLERANCE SETTLE_MS WIDTH HEIGHT -- program args...
 *
 * Prints "start MS map MS paint MS peak KB" (start on the monotonic clock;
 * paint -1 when the picture never came within 20 s). The picture is of one
 * colour within the tolerance and WIDTH x HEIGHT pixels. It counts as drawn
 * when the pixels of that colour in the window's part on the screen fill a
 * rectangle, and that rectangle either has the picture's proportions (the
 * picture scaled to fit, wherever the viewer puts it) or covers the whole
 * width and the bottom of the window's visible part (a picture larger than
 * the screen, shown unscaled). Rows drawn so far from the top make a
 * rectangle of other proportions that stops short of the bottom.
 * SETTLE_MS is how long the program keeps running after the paint so that
 * later work counts towards its peak. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include <math.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static long peak_kb(pid_t pid)
{
    char path[64], line[256];
    long kb = -1;
    snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
    FILE* f = fopen(path, "r");
    if (!f)
        return -1;
    while (fgets(line, sizeof line, f))
        if (strncmp(line, "VmHWM:", 6) == 0)
            kb = strtol(line + 6, NULL, 10);
    fclose(f);
    return kb;
}

/* A window that goes away between two requests is not an error here. */
static int ignore_error(Display* d, XErrorEvent* e)
{
    (void)d;
    (void)e;
    return 0;
}

static int near(unsigned long pixel, unsigned rgb, int tolerance)
{
    const int r = (pixel >> 16) & 0xFF, g = (pixel >> 8) & 0xFF, b = pixel & 0xFF;
    const int wr = (rgb >> 16) & 0xFF, wg = (rgb >> 8) & 0xFF, wb = rgb & 0xFF;
    return abs(r - wr) <= tolerance && abs(g - wg) <= tolerance && abs(b - wb) <= tolerance;
}

/* Whether the screen image (32 bits a pixel) shows the whole picture inside
 * the window's visible part [left, right) x [top, bottom). Every second
 * pixel of every second row is looked at. */
static int whole_picture(const XImage* screen, int left, int top, int right, int bottom, unsigned colour, int tolerance,
                         double aspect)
{
    int x0 = right, y0 = bottom, x1 = -1, y1 = -1;
    long count = 0;
    for (int y = top; y < bottom; y += 2) {
        const uint32_t* row = (const uint32_t*)(screen->data + (size_t)y * screen->bytes_per_line);
        for (int x = left; x < right; x += 2)
            if (near(row[x], colour, tolerance)) {
                ++count;
                if (x < x0)
                    x0 = x;
                if (x > x1)
                    x1 = x;
                if (y < y0)
                    y0 = y;
                if (y > y1)
                    y1 = y;
            }
    }
    if (count == 0)
        return 0;
    const int w = x1 - x0 + 2, h = y1 - y0 + 2;
    /* Nearly every pixel inside: a filled rectangle, not scattered rows. */
    if (count * 4 < (long)w * h * 99 / 100 || w < 8 || h < 8)
        return 0;
    /* A scaled picture's sides are rounded, and its edge pixels may blend
     * with what lies around. */
    if (fabs(w - aspect * h) <= 4.0 + 4.0 * aspect)
        return 1;
    return x0 <= left + 2 && x1 >= right - 3 && y1 >= bottom - 3;
}

int main(int argc, char** argv)
{
    if (argc < 8 || strcmp(argv[6], "--") != 0) {
        fprintf(stderr, "usage: xprobe RRGGBB TOLERANCE SETTLE_MS WIDTH HEIGHT -- program args...\n");
        return 2;
    }
    const unsigned colour = (unsigned)strtoul(argv[1], NULL, 16);
    const int tolerance = atoi(argv[2]);
    const int settle = atoi(argv[3]);
    const double aspect = atof(argv[4]) / atof(argv[5]);
    Display* d = XOpenDisplay(NULL);
    if (!d) {
        fprintf(stderr, "xprobe: no display\n");
        return 2;
    }
    XSetErrorHandler(ignore_error);
    const Window root = DefaultRootWindow(d);
    const int screenW = DisplayWidth(d, DefaultScreen(d)), screenH = DisplayHeight(d, DefaultScreen(d));
    XSelectInput(d, root, SubstructureNotifyMask);
    /* The whole screen in shared memory: one grab costs a copy, not a trip
     * of megabytes through the socket. */
    XShmSegmentInfo shm;
    XImage* screen = XShmCreateImage(d, DefaultVisual(d, DefaultScreen(d)), DefaultDepth(d, DefaultScreen(d)), ZPixmap,
                                     NULL, &shm, screenW, screenH);
    if (!screen) {
        fprintf(stderr, "xprobe: no shared-memory images\n");
        return 2;
    }
    shm.shmid = shmget(IPC_PRIVATE, (size_t)screen->bytes_per_line * screen->height, IPC_CREAT | 0600);
    shm.shmaddr = screen->data = shmat(shm.shmid, NULL, 0);
    shm.readOnly = False;
    if (shm.shmid < 0 || !XShmAttach(d, &shm)) {
        fprintf(stderr, "xprobe: no shared-memory images\n");
        return 2;
    }
    XSync(d, False);
    shmctl(shm.shmid, IPC_RMID, NULL);

    const double start = now_ms();
    const pid_t pid = fork();
    if (pid == 0) {
        execvp(argv[7], argv + 7);
        _exit(127);
    }
    double map = -1, paint = -1;
    Window window = 0;
    while (now_ms() - start < 20000 && (map < 0 || paint < 0)) {
        while (map < 0 && XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == MapNotify && !e.xmap.override_redirect) {
                map = now_ms() - start;
                window = e.xmap.window;
            }
        }
        Window child, unusedRoot;
        int x, y;
        unsigned w, h, border, depth;
        if (map >= 0 && paint < 0 && XGetGeometry(d, window, &unusedRoot, &x, &y, &w, &h, &border, &depth) &&
            XTranslateCoordinates(d, window, root, 0, 0, &x, &y, &child)) {
            const int left = x < 0 ? 0 : x, top = y < 0 ? 0 : y;
            const int right = x + (int)w > screenW ? screenW : x + (int)w;
            const int bottom = y + (int)h > screenH ? screenH : y + (int)h;
            /* The centre first: a cheap look until something is there. */
            XImage* centre = right > left && bottom > top ? XGetImage(d, root, (left + right) / 2,
                                                                      (top + 3 * bottom) / 4, 1, 1, AllPlanes, ZPixmap)
                                                          : NULL;
            if (centre) {
                const int seen = near(XGetPixel(centre, 0, 0), colour, tolerance);
                XDestroyImage(centre);
                if (seen && XShmGetImage(d, root, screen, 0, 0, AllPlanes) &&
                    whole_picture(screen, left, top, right, bottom, colour, tolerance, aspect))
                    paint = now_ms() - start;
            }
        }
        int status;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            fprintf(stderr, "xprobe: the program ended early\n");
            return 1;
        }
        usleep(1000);
    }
    if (paint >= 0)
        usleep((useconds_t)settle * 1000);
    const long peak = peak_kb(pid);
    kill(pid, SIGTERM);
    waitpid(pid, NULL, 0);
    printf("start %.1f map %.1f paint %.1f peak %ld\n", start, map, paint, peak);
    return paint >= 0 ? 0 : 1;
}
