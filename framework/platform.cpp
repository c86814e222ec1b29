#include "platform.h"

#include "graphics.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>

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
    return { width > 0 ? width : 0, height > 0 ? height : 0 };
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

void SetProgramEndingProvider(std::function<bool()> provider) { gProgramEndingProvider = std::move(provider); }

int MainFormColor() { return gMainFormColorProvider ? gMainFormColorProvider() : clBtnFace; }

void SetMainFormColorProvider(std::function<int()> provider) { gMainFormColorProvider = std::move(provider); }
