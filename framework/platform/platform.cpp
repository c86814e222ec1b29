#include "platform.h"

#include "classes.h"
#include "syscolors.h"

#include <QBackingStore>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QScreen>
#include <QSurfaceFormat>
#include <QThread>
#include <QWindow>

#include <cstdlib>
#include <dlfcn.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

static int gBitsOverride = -1;
static std::function<TSize()> gFullScreenProvider;
static std::function<void()> gProcessMessagesHook;
static std::function<int()> gMainFormColorProvider;
static std::function<bool()> gProgramEndingProvider;

bool HaveGuiApplication() { return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr; }

int ScreenBitsPerPixel()
{
    if (gBitsOverride >= 0)
        return gBitsOverride;
    if (HaveGuiApplication()) {
        if (QScreen* screen = QGuiApplication::primaryScreen())
            return screen->depth();
    }
    return 24;
}

void SetScreenBitsPerPixelOverride(int bits) { gBitsOverride = bits; }

bool RasterWindowCanBePainted()
{
    // An X window is created with the visual every top-level window gets, and
    // never mapped; its backing store has no paint engine when Qt has no
    // image format for that visual.
    QWindow probe;
    probe.setSurfaceType(QSurface::RasterSurface);
    probe.resize(1, 1);
    probe.create();
    bool paintable = false;
    {
        QBackingStore store(&probe);
        store.resize(QSize(1, 1));
        QPaintDevice* device = store.paintDevice();
        if (device) {
            paintable = device->paintEngine() != nullptr;
        } else {
            // Under a scale factor the store paints through an image it makes
            // only when painting begins.
            store.beginPaint(QRegion(0, 0, 1, 1));
            device = store.paintDevice();
            paintable = device && device->paintEngine();
            store.endPaint();
        }
    }
    probe.destroy();
    return paintable;
}

bool ScreenCanBePainted()
{
    // Only X11 offers visuals the raster backing store cannot take; on Wayland
    // a backing store has no image before its first paint, so it is not asked.
    if (!HaveGuiApplication() || QGuiApplication::platformName() != QLatin1String("xcb"))
        return true;
    if (RasterWindowCanBePainted())
        return true;
    // Some 8-bit X servers also offer true-colour visuals beside the default
    // one; asked for 8 bits a channel, Qt creates every window on one of them
    // and the server shows it in the screen's own colours.
    const QSurfaceFormat previous = QSurfaceFormat::defaultFormat();
    QSurfaceFormat trueColour = previous;
    trueColour.setRedBufferSize(8);
    trueColour.setGreenBufferSize(8);
    trueColour.setBlueBufferSize(8);
    QSurfaceFormat::setDefaultFormat(trueColour);
    // Where there is none, Qt's note that it falls back would precede ours.
    const QtMessageHandler handler =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    const bool paintable = RasterWindowCanBePainted();
    qInstallMessageHandler(handler);
    if (paintable)
        return true;
    QSurfaceFormat::setDefaultFormat(previous);
    return false;
}

std::string UnpaintableScreenMessage(int bits)
{
    return "This display's " + std::to_string(bits) +
           "-bit colour mode cannot be drawn; use a display of 15 bits or more";
}

namespace {

std::string Environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The toolkit's plugins connect through these libraries; opened here only
// for the question. Without the library the toolkit reports the fault itself.
class TLibrary {
public:
    explicit TLibrary(const char* name) : FHandle(dlopen(name, RTLD_NOW | RTLD_LOCAL)) { }
    ~TLibrary()
    {
        if (FHandle)
            dlclose(FHandle);
    }
    TLibrary(const TLibrary&) = delete;
    TLibrary& operator=(const TLibrary&) = delete;
    template <typename F> F* Get(const char* name) const
    {
        return FHandle ? reinterpret_cast<F*>(dlsym(FHandle, name)) : nullptr;
    }

private:
    void* FHandle;
};

bool XConnects()
{
    const TLibrary xcb("libxcb.so.1");
    auto* connect = xcb.Get<void*(const char*, int*)>("xcb_connect");
    auto* failed = xcb.Get<int(void*)>("xcb_connection_has_error");
    auto* disconnect = xcb.Get<void(void*)>("xcb_disconnect");
    if (!connect || !failed || !disconnect)
        return true;
    void* connection = connect(nullptr, nullptr);
    const bool connected = failed(connection) == 0;
    disconnect(connection);
    return connected;
}

bool WaylandConnects()
{
    const TLibrary wayland("libwayland-client.so.0");
    auto* connect = wayland.Get<void*(const char*)>("wl_display_connect");
    auto* disconnect = wayland.Get<void(void*)>("wl_display_disconnect");
    if (!connect || !disconnect)
        return true;
    void* display = connect(nullptr);
    if (display)
        disconnect(display);
    return display != nullptr;
}

std::string XProblem()
{
    const std::string display = Environment("DISPLAY");
    if (display.empty())
        return "no X display: DISPLAY is not set; run the viewer in a desktop session or set DISPLAY to a "
               "running X server (for example DISPLAY=:0)";
    if (XConnects())
        return {};
    return "cannot open the X display \"" + display + "\"; start its X server, or set DISPLAY to a running one";
}

std::string WaylandProblem()
{
    std::string display = Environment("WAYLAND_DISPLAY");
    if (display.empty())
        display = "wayland-0";
    // A relative name is looked for in the runtime directory; without one the
    // library would print its own complaint first.
    if (display.front() != '/' && Environment("XDG_RUNTIME_DIR").empty())
        return "cannot open the Wayland display \"" + display +
               "\": XDG_RUNTIME_DIR is not set; run the viewer in a desktop session";
    if (WaylandConnects())
        return {};
    return "cannot open the Wayland display \"" + display +
           "\"; start its compositor, or set WAYLAND_DISPLAY to a running one";
}

}  // namespace

std::string DisplayProblem()
{
    // The platforms the toolkit tries, in its order: the one asked for, or
    // the session's own beside X.
    std::vector<std::string> platforms;
    const std::string asked = Environment("QT_QPA_PLATFORM");
    for (size_t start = 0; start < asked.size();) {
        size_t end = asked.find(';', start);
        if (end == std::string::npos)
            end = asked.size();
        const std::string entry = asked.substr(start, end - start);
        platforms.push_back(entry.substr(0, entry.find(':')));
        start = end + 1;
    }
    if (platforms.empty()) {
        if (Environment("XDG_SESSION_TYPE") == "wayland")
            platforms.push_back("wayland");
        platforms.push_back("xcb");
    }
    std::string problems;
    for (const std::string& platform : platforms) {
        std::string problem;
        if (platform == "xcb")
            problem = XProblem();
        else if (platform.starts_with("wayland"))
            problem = WaylandProblem();
        else
            return {};
        if (problem.empty())
            return {};
        problems += (problems.empty() ? "" : "; ") + problem;
    }
    return problems;
}

bool SessionBusReachable(const char* address, const char* runtimeDir)
{
    if (address && *address)
        return true;
    if (!runtimeDir)
        return false;
    struct stat bus { };
    const std::string path = std::string(runtimeDir) + "/bus";
    return lstat(path.c_str(), &bus) == 0 && bus.st_uid == getuid() && S_ISSOCK(bus.st_mode);
}

void KeepSessionBusFromAutolaunching()
{
    // Without a bus libdbus runs dbus-launch, which writes under the home
    // folder and leaves a daemon behind. Any address set ends that; one of no
    // known transport fails at once, without a socket or a process.
    if (!SessionBusReachable(std::getenv("DBUS_SESSION_BUS_ADDRESS"), std::getenv("XDG_RUNTIME_DIR")))
        setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
}

TSize FullScreenClientSize()
{
    if (gFullScreenProvider)
        return gFullScreenProvider();
    if (HaveGuiApplication()) {
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect r = screen->availableGeometry();
            return {r.width(), r.height()};
        }
    }
    return {1024, 768};
}

TSize FullScreenClientArea(TSize available, const TFrameExtents& frame, int menuBarHeight)
{
    const int width = available.Width - frame.Left - frame.Right;
    const int height = available.Height - frame.Top - frame.Bottom - menuBarHeight;
    return {width > 0 ? width : 0, height > 0 ? height : 0};
}

void SetFullScreenClientSizeProvider(std::function<TSize()> provider) { gFullScreenProvider = std::move(provider); }

void ProcessMessages()
{
    if (gProcessMessagesHook) {
        gProcessMessagesHook();
        return;
    }
    if (QCoreApplication::instance())
        QCoreApplication::processEvents();
}

std::function<void()> SetProcessMessagesHook(std::function<void()> hook)
{
    auto old = std::move(gProcessMessagesHook);
    gProcessMessagesHook = std::move(hook);
    return old;
}

bool ProgramEnding() { return gProgramEndingProvider && gProgramEndingProvider(); }

// Static initialisation runs on the thread of main, the one that serves the queue.
static const std::thread::id gQueueThread = std::this_thread::get_id();
static thread_local const std::atomic<bool>* tWorkCancelled = nullptr;

void SetThreadWorkCancelledFlag(const std::atomic<bool>* cancelled) { tWorkCancelled = cancelled; }

bool ServeQueueDuringWork()
{
    // A read made ahead on a worker, which may run before the application
    // object and its providers exist, neither serves the queue nor asks them.
    const bool offQueue =
        std::this_thread::get_id() != gQueueThread ||
        (QCoreApplication::instance() && QThread::currentThread() != QCoreApplication::instance()->thread());
    if (offQueue)
        return !tWorkCancelled || !tWorkCancelled->load(std::memory_order_relaxed);
    ProcessMessages();
    return !ProgramEnding();
}

void TWorkPacer::Serve()
{
    FWork = 0;
    if (!ServeQueueDuringWork())
        throw EAbort();
}

// File streams serve the queue between pieces of a long read.
[[maybe_unused]] static const bool gStreamsServeQueue = (SetServeDuringRead(ServeQueueDuringWork), true);

void SetProgramEndingProvider(std::function<bool()> provider) { gProgramEndingProvider = std::move(provider); }

int MainFormColor() { return gMainFormColorProvider ? gMainFormColorProvider() : clBtnFace; }

void SetMainFormColorProvider(std::function<int()> provider) { gMainFormColorProvider = std::move(provider); }
