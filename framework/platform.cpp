#include "platform.h"

#include "graphics.h"

#include <QBackingStore>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QScreen>
#include <QSurfaceFormat>
#include <QThread>
#include <QWindow>

#include <thread>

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

bool ServeQueueDuringWork()
{
    // A read made ahead on a worker, which may run before the application
    // object and its providers exist, neither serves the queue nor asks them.
    if (std::this_thread::get_id() != gQueueThread)
        return true;
    QCoreApplication* app = QCoreApplication::instance();
    if (app && QThread::currentThread() != app->thread())
        return true;
    ProcessMessages();
    return !ProgramEnding();
}

void SetProgramEndingProvider(std::function<bool()> provider) { gProgramEndingProvider = std::move(provider); }

int MainFormColor() { return gMainFormColorProvider ? gMainFormColorProvider() : clBtnFace; }

void SetMainFormColorProvider(std::function<int()> provider) { gMainFormColorProvider = std::move(provider); }
