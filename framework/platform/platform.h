// What the system asks of the machine: the screen's depth and usable size,
// and serving the message queue. Each answer can be fixed for tests and for
// the display-less info tool.
#pragma once

#include <atomic>
#include <functional>
#include <string>

struct TSize {
    int Width = 0;
    int Height = 0;
};

// Bits per pixel of the primary screen as the windowing system reports it
// (GetDeviceCaps BITSPIXEL); 24 when there is no screen at all.
int ScreenBitsPerPixel();
// True when a GUI application object exists (screens and palettes can be asked).
bool HaveGuiApplication();
// -1 measures the screen again; any other value is reported as the depth.
void SetScreenBitsPerPixelOverride(int bits);

// The parts of a window's frame outside its client area.
struct TFrameExtents {
    int Left = 0;
    int Top = 0;  // the title bar, with the top border
    int Right = 0;
    int Bottom = 0;
    bool operator==(const TFrameExtents&) const = default;
};

// False when the toolkit cannot paint a window on the primary screen: Qt's X11
// backing store has no image format for 8-bit PseudoColor and similar
// visuals, so every window there stays black. Asks without showing a window.
// Where the server also offers a true-colour visual, every window is created
// on that one instead and the screen counts as paintable.
bool ScreenCanBePainted();
// The question itself, on any platform whose backing store has an image
// before the first paint (X11, offscreen).
bool RasterWindowCanBePainted();
// What the user is told when the screen cannot be painted.
std::string UnpaintableScreenMessage(int bits);

// Empty when the toolkit will find a display to open; otherwise one line
// naming the display that could not be opened and what to do. Asked before
// the toolkit starts, which would otherwise abort the program. Platforms that
// need no display (offscreen, ...) always pass.
std::string DisplayProblem();

// True when libdbus has a session bus address to use, found as it finds one:
// a non-empty address (the value of DBUS_SESSION_BUS_ADDRESS, null when
// unset), or a socket of this user named bus in the runtime directory
// (XDG_RUNTIME_DIR, null when unset). Otherwise it would autolaunch a bus.
bool SessionBusReachable(const char* address, const char* runtimeDir);
// Where no session bus is reachable, keeps the toolkit from starting one.
// Changes the environment: called before any thread starts.
void KeepSessionBusFromAutolaunching();

// The client area of a full-screen window on the primary display
// (SM_CXFULLSCREEN, SM_CYFULLSCREEN).
TSize FullScreenClientSize();
// The client area that a window with this frame and a menu bar of that height
// has when its whole frame fills the available area: the borders, the title
// bar and the menu bar all come off. Never below 0.
TSize FullScreenClientArea(TSize available, const TFrameExtents& frame, int menuBarHeight);
// A provider installed by the forms layer, which knows the window frame.
void SetFullScreenClientSizeProvider(std::function<TSize()> provider);

// Application.ProcessMessages: serves what waits in the message queue.
void ProcessMessages();
// Replaces how the queue is served (tests observe it here); returns the old one.
std::function<void()> SetProcessMessagesHook(std::function<void()> hook);
// True once the program has been told to end (Application.Terminate): long
// work that serves the queue stops instead of finishing for no one.
bool ProgramEnding();
// Long work (a read, a pass over a picture) calls this between pieces: on the
// queue's own thread it serves the queue, elsewhere nothing. False once the
// program is ending, or, off that thread, once the thread's work was
// cancelled: the work should stop.
bool ServeQueueDuringWork();
// The flag that cancels the calling thread's work (nullptr: none); the
// thread's ServeQueueDuringWork answers false once it is set.
void SetThreadWorkCancelledFlag(const std::atomic<bool>* cancelled);

// Paces a decode the way the colour pass is paced: ServeQueueDuringWork at
// every hundredth row reached and after every 2^20 units of work (a pixel, a
// code, a command) inside the rows; EAbort once that answers false.
class TWorkPacer {
public:
    static constexpr int kRowsPerServe = 100;
    static constexpr int64_t kWorkPerServe = int64_t(1) << 20;

    void Row(int row)
    {
        if (row / kRowsPerServe != FRowBlock) {
            FRowBlock = row / kRowsPerServe;
            Serve();
        }
    }
    void Work(int64_t units)
    {
        FWork += units;
        if (FWork >= kWorkPerServe)
            Serve();
    }

private:
    void Serve();
    int FRowBlock = 0;
    int64_t FWork = 0;
};
void SetProgramEndingProvider(std::function<bool()> provider);

// The main window's Color (a TColor); clBtnFace until a window says otherwise.
int MainFormColor();
void SetMainFormColorProvider(std::function<int()> provider);
