// Grabs a window's pixels about every 10 ms until it is told to stop (SIGTERM)
// and checks each grab: below the top rows every pixel must be the window's
// background colour or the picture's colour. Prints the number of grabs and
// of grabs with other pixels; the first few of those are written as PPM.
//
// usage: capture_frames WINDOW BACKGROUND PICTURE SKIP_TOP OUT_DIR [COVER]
// WINDOW: the window's id, or its exact title (looked for until it appears);
// BACKGROUND, PICTURE: colours as RRGGBB; no grab is checked while a window
// titled COVER is on screen (a dialog over the window).
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

std::atomic<bool> gStop {false};

struct TRgb {
    int R, G, B;
};

TRgb ParseRgb(const char* text)
{
    const unsigned long v = std::strtoul(text, nullptr, 16);
    return {static_cast<int>((v >> 16) & 0xFF), static_cast<int>((v >> 8) & 0xFF), static_cast<int>(v & 0xFF)};
}

bool Near(const TRgb& a, int r, int g, int b, int tolerance)
{
    return std::abs(a.R - r) <= tolerance && std::abs(a.G - g) <= tolerance && std::abs(a.B - b) <= tolerance;
}

Window FindNamed(Display* display, Window parent, const char* name, int depth)
{
    Window root, up, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, parent, &root, &up, &children, &count))
        return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        char* title = nullptr;
        if (XFetchName(display, children[i], &title) && title) {
            if (std::strcmp(title, name) == 0)
                found = children[i];
            XFree(title);
        }
        if (!found && depth > 0)
            found = FindNamed(display, children[i], name, depth - 1);
    }
    if (children)
        XFree(children);
    return found;
}

int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 6 && argc != 7) {
        std::fprintf(stderr, "usage: capture_frames WINDOW BACKGROUND PICTURE SKIP_TOP OUT_DIR [COVER]\n");
        return 2;
    }
    const TRgb background = ParseRgb(argv[2]);
    const TRgb picture = ParseRgb(argv[3]);
    const int skipTop = std::atoi(argv[4]);
    const std::string out = argv[5];
    std::signal(SIGTERM, [](int) { gStop = true; });
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "capture_frames: no display\n");
        return 2;
    }
    XSetErrorHandler(IgnoreErrors);
    const char* cover = argc == 7 ? argv[6] : nullptr;
    Window window = std::strncmp(argv[1], "0x", 2) == 0 ? std::strtoul(argv[1], nullptr, 16) : 0;
    long frames = 0, bad = 0;
    while (!gStop) {
        if (!window)
            window = FindNamed(display, DefaultRootWindow(display), argv[1], 2);
        XWindowAttributes attributes;
        if (cover) {
            const Window over = FindNamed(display, DefaultRootWindow(display), cover, 2);
            if (over && XGetWindowAttributes(display, over, &attributes) && attributes.map_state == IsViewable) {
                usleep(1000);
                continue;
            }
        }
        if (!window || !XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable ||
            attributes.height <= skipTop) {
            usleep(2000);
            continue;
        }
        XImage* image = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
        if (!image) {
            usleep(2000);
            continue;
        }
        ++frames;
        long wrong = 0;
        for (int y = skipTop; y < image->height; ++y)
            for (int x = 0; x < image->width; ++x) {
                const unsigned long p = XGetPixel(image, x, y);
                const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
                if (!Near(background, r, g, b, 3) && !Near(picture, r, g, b, 12))
                    ++wrong;
            }
        if (wrong > 0) {
            if (bad < 4) {
                const std::string name = out + "/bad" + std::to_string(bad) + ".ppm";
                if (FILE* f = std::fopen(name.c_str(), "wb")) {
                    std::fprintf(f, "P6 %d %d 255\n", image->width, image->height);
                    for (int y = 0; y < image->height; ++y)
                        for (int x = 0; x < image->width; ++x) {
                            const unsigned long p = XGetPixel(image, x, y);
                            const unsigned char rgb[3] = {static_cast<unsigned char>(p >> 16),
                                                          static_cast<unsigned char>(p >> 8),
                                                          static_cast<unsigned char>(p)};
                            std::fwrite(rgb, 1, 3, f);
                        }
                    std::fclose(f);
                }
                std::fprintf(stderr, "frame %ld (%dx%d): %ld other pixels\n", frames, image->width, image->height,
                             wrong);
            }
            ++bad;
        }
        XDestroyImage(image);
        usleep(10000);
    }
    XCloseDisplay(display);
    std::printf("%ld %ld\n", frames, bad);
    return 0;
}
