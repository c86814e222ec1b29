/* Starts a program on an X display and reports, in milliseconds from just
 * before the start, when its first top-level window was mapped and when that
 * window's centre pixel first showed a given colour; then the program's peak
 * resident memory, and ends it.
 *
 *   xprobe RRGGBB TOLERANCE SETTLE_MS -- program args...
 *
 * Prints "map MS paint MS peak KB" (paint -1 when the colour never came
 * within 20 s). SETTLE_MS is how long the program keeps running after the
 * paint so that later work counts towards its peak. A window larger than
 * the screen is sampled at the centre of its part on the screen; one under
 * 64 pixels tall is mostly menu bar and is sampled halfway down its lower
 * half. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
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

int main(int argc, char** argv)
{
    if (argc < 6 || strcmp(argv[4], "--") != 0) {
        fprintf(stderr, "usage: xprobe RRGGBB TOLERANCE SETTLE_MS -- program args...\n");
        return 2;
    }
    const unsigned colour = (unsigned)strtoul(argv[1], NULL, 16);
    const int tolerance = atoi(argv[2]);
    const int settle = atoi(argv[3]);
    Display* d = XOpenDisplay(NULL);
    if (!d) {
        fprintf(stderr, "xprobe: no display\n");
        return 2;
    }
    XSetErrorHandler(ignore_error);
    const Window root = DefaultRootWindow(d);
    const int screenW = DisplayWidth(d, DefaultScreen(d)), screenH = DisplayHeight(d, DefaultScreen(d));
    XSelectInput(d, root, SubstructureNotifyMask);
    XSync(d, False);

    const double start = now_ms();
    const pid_t pid = fork();
    if (pid == 0) {
        execvp(argv[5], argv + 5);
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
            const int sampleY = bottom - top < 64 ? top + 3 * (bottom - top) / 4 : (top + bottom) / 2;
            XImage* image = right > left && bottom > top
                                ? XGetImage(d, root, (left + right) / 2, sampleY, 1, 1, AllPlanes, ZPixmap)
                                : NULL;
            if (image) {
                if (near(XGetPixel(image, 0, 0), colour, tolerance))
                    paint = now_ms() - start;
                XDestroyImage(image);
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
    printf("map %.1f paint %.1f peak %ld\n", map, paint, peak);
    return paint >= 0 ? 0 : 1;
}
