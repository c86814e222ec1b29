#include "readahead.h"

#include "GIFimage.h"
#include "image_rd.h"
#include "img_form_fit.h"
#include "picture.h"
#include "picture_size.h"
#include "sysutils.h"
#include "workpool.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <typeinfo>
#include <utility>

namespace read_ahead {

namespace {

enum class Kind { Bitmap, Targa, Gif, Jpeg };

// Between the worker and the user-interface thread; the worker keeps it
// alive for itself, so the program may end while it still runs.
struct State {
    std::string FileName;
    Kind Type = Kind::Bitmap;
    std::atomic<bool> Cancelled {false};

    std::mutex Mutex;
    std::condition_variable Changed;
    bool ScreenKnown = false;
    // The screen as the main window measured it on the screen: the size the
    // timer's load fits the picture to.
    bool WindowMeasured = false;
    TSize Screen;
    TSize FittedClient;  // what the worker last told the window
    // Rings the window's thread for it; made there once the window is measured.
    int TellFd = -1;
    TColor WindowColour = 0;
    double DevicePixelRatio = 1.0;
    // The load waits for the result: the worker no longer waits for the screen.
    bool Wanted = false;
    bool Ready = false;  // Result holds what the worker made, or nothing
    bool Taken = false;
    bool WorkerEnded = false;
    TFileIdentity Identity;
    TPreparedGraphic Result;
    std::shared_ptr<TJPEGDecodeAhead> Ahead;
};

std::shared_ptr<State> gState;
// The last worker's, kept by the worker alone once stopped.
std::weak_ptr<State> gLastState;

constexpr int64_t kPiece = int64_t(4) << 20;
// The readers and the library keep their buffers on the heap.
constexpr size_t kWorkerStackBytes = size_t(1) << 20;
// The user-interface thread never waits for the worker longer than this
// without serving the queue.
constexpr std::chrono::milliseconds kServeInterval {20};

// The worker's file: every read first asks whether the program still wants it.
class CancellableStream : public TStream {
public:
    CancellableStream(TStream& inner, const std::atomic<bool>& cancelled) : FInner(inner), FCancelled(cancelled) { }
    // A reader may ask for all its pixels at once: they come in pieces, so
    // that a cancel ends the read within one.
    int64_t Read(void* buffer, int64_t count) override
    {
        if (FCancelled.load(std::memory_order_relaxed))
            throw EReadError("Reading ahead was cancelled");
        return FInner.Read(buffer, std::min<int64_t>(count, kPiece));
    }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override { return FInner.Seek(offset, origin); }
    int64_t Size() override { return FInner.Size(); }

private:
    TStream& FInner;
    const std::atomic<bool>& FCancelled;
};

bool KindOf(const std::string& fileName, Kind& kind)
{
    const std::string ext = AsciiLower(ExtractFileExt(fileName));
    if (ext == ".bmp")
        kind = Kind::Bitmap;
    else if (ext == ".tga")
        kind = Kind::Targa;
    else if (ext == ".gif")
        kind = Kind::Gif;
    else if (ext == ".jpg" || ext == ".jpeg")
        kind = Kind::Jpeg;
    else
        return false;
    return true;
}

std::function<void(Point)> gHook;

void Reached(Point point)
{
    if (gHook)
        gHook(point);
}

// False when cancelled first.
bool WaitForScreen(State& st, TSize& screen, TColor& colour)
{
    std::unique_lock lock(st.Mutex);
    st.Changed.wait(lock, [&] {
        if (st.ScreenKnown || st.Cancelled.load())
            return true;
        Reached(Point::ScreenWait);
        return false;
    });
    screen = st.Screen;
    colour = st.WindowColour;
    return st.ScreenKnown && !st.Cancelled.load();
}

void Publish(State& st, TPreparedGraphic result, std::shared_ptr<TJPEGDecodeAhead> ahead = nullptr)
{
    const std::lock_guard lock(st.Mutex);
    st.Result = std::move(result);
    st.Ahead = std::move(ahead);
    if (st.Ahead && st.Cancelled.load())
        st.Ahead->Cancel();
    st.Ready = true;
    st.Changed.notify_all();
}

// The bytes as the JPEG class reads them, in pieces, so that a cancel ends
// a long read early; nullptr where the class would refuse the size.
std::shared_ptr<const TJPEGData> ReadJPEGBytes(TStream& stream)
{
    try {
        return ReadJPEGData(stream);
    } catch (const EOutOfMemory&) {
        return nullptr;
    }
}

std::function<void(TSize)> gFittedClientHandler;  // the user-interface thread's alone
QSocketNotifier* gTellNotifier = nullptr;  // likewise

// On the user-interface thread: hands what the worker told on to the window.
void TellFittedClient()
{
    const std::shared_ptr<State> st = gState;
    if (!st || !gFittedClientHandler)
        return;
    TSize client;
    {
        const std::lock_guard lock(st->Mutex);
        client = st->FittedClient;
    }
    // A call posted by an earlier worker finds nothing told.
    if (client.Width > 0 && client.Height > 0)
        gFittedClientHandler(client);
}

// Tells the window, on its own thread, the client size the timer's load will
// give it, so that it can get ready for it; only while that load is to come.
// The size goes through the state; the window's thread is only rung (a call
// posted through the toolkit's queue would hand memory over behind locks the
// thread checks do not watch).
void ReportFittedClient(State& st, TSize client)
{
    const std::lock_guard lock(st.Mutex);
    if (!st.WindowMeasured || st.Wanted || st.Cancelled.load() || st.TellFd < 0)
        return;
    st.FittedClient = client;
    const uint64_t one = 1;
    // Nothing is lost when it fails: the paint then makes the buffer itself.
    [[maybe_unused]] const ssize_t written = write(st.TellFd, &one, sizeof one);
}

// On the user-interface thread, under the state's lock.
void StopTelling(State& st)
{
    delete gTellNotifier;
    gTellNotifier = nullptr;
    if (st.TellFd >= 0)
        close(st.TellFd);
    st.TellFd = -1;
}

// The screen the scaled copy is made for: once the window has measured its
// frame, or at once when the load already waits or all is cancelled.
TSize ScreenForCopy(State& st, double& ratio)
{
    std::unique_lock lock(st.Mutex);
    st.Changed.wait(lock, [&] { return st.WindowMeasured || st.Wanted || st.Cancelled.load(); });
    ratio = st.DevicePixelRatio;
    return st.Screen;
}

void ReadJPEG(const std::shared_ptr<State>& shared, TStream& stream)
{
    State& st = *shared;
    std::shared_ptr<const TJPEGData> data = ReadJPEGBytes(stream);
    TSize screen;
    TColor colour;
    if (!data || !WaitForScreen(st, screen, colour))
        return Publish(st, {});
    // Made only now: a new JPEG graphic takes the defaults the units set.
    auto jpeg = std::make_shared<TKXRJPEGImage>();
    jpeg->LoadFromData(std::move(data));
    TJPEGDecodeSettings settings = jpeg->DecodeSettings();
    FitJPEG(jpeg->HeaderWidth(), jpeg->HeaderHeight(), screen.Width, screen.Height, settings.Scale);
    auto ahead = std::make_shared<TJPEGDecodeAhead>(jpeg->Data(), settings);
    // Weak: the state holds the decode.
    ahead->SetDrawnSize([weak = std::weak_ptr<State>(shared), w = jpeg->HeaderWidth(), h = jpeg->HeaderHeight(),
                         scale = settings.Scale](int width, int height) {
        const std::shared_ptr<State> owner = weak.lock();
        if (!owner)
            return TSize {};
        double ratio = 1.0;
        const TSize room = ScreenForCopy(*owner, ratio);
        TJPEGScale fitted = jsFullSize;
        const TFit fit = FitJPEG(w, h, room.Width, room.Height, fitted);
        // Another scale is another decode: the load makes that one itself.
        if (fitted != scale)
            return TSize {};
        const TSize drawn = StretchedDrawSize(fit, width, height, ratio);
        if (drawn.Width > 0)
            ReportFittedClient(*owner, {ScaledClientSize(width, fit.R), ScaledClientSize(height, fit.R)});
        return drawn;
    });
    jpeg->SetDecodeAhead(ahead);
    Publish(st, {jpeg, {}}, ahead);
    ahead->Run();
}

// The scaled copy the first paint of a bitmap fitted to the screen draws,
// made here rather than on the user-interface thread. Only while the load
// does not already wait for the bitmap: then that paint makes it as before.
void MakeFittedCopy(State& st, TBitmap& bitmap)
{
    double ratio = 1.0;
    const TSize screen = ScreenForCopy(st, ratio);
    {
        const std::lock_guard lock(st.Mutex);
        if (!st.WindowMeasured || st.Wanted || st.Cancelled.load())
            return;
    }
    const int w = bitmap.Width(), h = bitmap.Height();
    const TFit fit = FitBitmap(w, h, screen.Width, screen.Height);
    const TSize drawn = StretchedDrawSize(fit, w, h, ratio);
    if (drawn.Width > 0)
        ReportFittedClient(st, {fit.ClientWidth, fit.ClientHeight});
    bitmap.MakeShrunkCopy(drawn.Width, drawn.Height);
}

void ReadOthers(State& st, TStream& stream)
{
    std::shared_ptr<TGraphic> graphic;
    if (st.Type == Kind::Bitmap) {
        graphic = std::make_shared<TBitmap>();
    } else {
        TSize screen;
        TColor colour;
        if (!WaitForScreen(st, screen, colour))
            return Publish(st, {});
        if (st.Type == Kind::Targa)
            graphic = std::make_shared<TKXRImage>();
        else
            graphic = std::make_shared<TGIF>(colour);
    }
    std::vector<TProgressReport> reports;
    graphic->OnProgress = [&reports](TObject*, TProgressStage stage, uint8_t percent, bool redraw, const TRect& r,
                                     const std::string& msg) {
        reports.push_back({stage, percent, redraw, r, msg});
    };
    graphic->LoadFromStream(stream);
    graphic->OnProgress = nullptr;
    if (st.Type == Kind::Bitmap)
        MakeFittedCopy(st, static_cast<TBitmap&>(*graphic));
    Publish(st, {graphic, std::move(reports)});
}

void Work(const std::shared_ptr<State> st)
{
    // The decodes' own pacing sees the cancel too, between reads.
    SetThreadWorkCancelledFlag(&st->Cancelled);
    try {
        TFileStream file(st->FileName);
        {
            const std::lock_guard lock(st->Mutex);
            st->Identity = file.Identity();
        }
        CancellableStream stream(file, st->Cancelled);
        Reached(Point::Opened);
        if (st->Type == Kind::Jpeg)
            ReadJPEG(st, stream);
        else
            ReadOthers(*st, stream);
    } catch (...) {
        // Whatever failed here fails again, at its own point, when the load
        // reads the file itself.
        Publish(*st, {});
    }
    SetThreadWorkCancelledFlag(nullptr);
    Reached(Point::Ending);
    const std::lock_guard lock(st->Mutex);
    st->WorkerEnded = true;
    st->Changed.notify_all();
}

// Under the lock, so that a worker between its look at the flag and its
// wait cannot miss the wake-up.
void CancelLocked(State& st)
{
    st.Cancelled = true;
    if (st.Ahead)
        st.Ahead->Cancel();
    st.Changed.notify_all();
}

TPreparedGraphic Take(const std::string& fileName, const TFileStream& opened, std::type_index type)
{
    const std::shared_ptr<State> st = gState;
    if (!st || st->Taken || fileName != st->FileName)
        return {};
    st->Taken = true;
    std::unique_lock lock(st->Mutex);
    st->Wanted = true;
    st->Changed.notify_all();
    if (!st->ScreenKnown && st->Type != Kind::Bitmap) {
        Reached(Point::Cancelling);
        CancelLocked(*st);
        return {};
    }
    // As long as the read itself would have taken, less what is done; the
    // window answers meanwhile, and a close ends the load as it ends a read.
    while (!st->Changed.wait_for(lock, kServeInterval, [&] { return st->Ready || st->Cancelled.load(); })) {
        lock.unlock();
        try {
            ProcessMessages();
        } catch (...) {
            lock.lock();
            CancelLocked(*st);
            throw;
        }
        lock.lock();
        if (ProgramEnding())
            CancelLocked(*st);
    }
    if (!st->Ready) {
        // Stopped from the queue served here.
        st->Ahead.reset();
        throw EAbort();
    }
    TPreparedGraphic result = std::move(st->Result);
    const bool same =
        result.Graphic && st->Identity == opened.Identity() && std::type_index(typeid(*result.Graphic)) == type;
    if (!same) {
        // Nothing of it is wanted: the decode stops and the bytes go now.
        CancelLocked(*st);
        st->Ahead.reset();
        lock.unlock();
        result = {};
        return {};
    }
    return result;
}

}  // namespace

void Start(int argc, char** argv)
{
    if (argc < 2 || !argv[1])
        return;
    auto st = std::make_shared<State>();
    st->FileName = argv[1];
    struct stat info { };
    if (!KindOf(st->FileName, st->Type) || stat(st->FileName.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return;
    // Without a thread to be had the load reads the file itself.
    if (!workpool::StartDetachedThread([st] { Work(st); }, kWorkerStackBytes))
        return;
    if (gState) {
        const std::lock_guard lock(gState->Mutex);
        StopTelling(*gState);
    }
    gState = st;
    gLastState = st;
    TPicture::SetPreparedGraphicSource(Take);
}

void ScreenKnown(TSize fullScreenClient, TColor windowColour, double devicePixelRatio)
{
    if (!gState)
        return;
    const std::lock_guard lock(gState->Mutex);
    gState->Screen = fullScreenClient;
    gState->WindowColour = windowColour;
    gState->DevicePixelRatio = devicePixelRatio;
    gState->ScreenKnown = true;
    gState->Changed.notify_all();
}

void WindowMeasured(TSize fullScreenClient)
{
    if (!gState)
        return;
    const std::lock_guard lock(gState->Mutex);
    gState->Screen = fullScreenClient;
    gState->WindowMeasured = true;
    if (gState->TellFd < 0 && !gTellNotifier && QCoreApplication::instance()) {
        gState->TellFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (gState->TellFd >= 0) {
            gTellNotifier = new QSocketNotifier(gState->TellFd, QSocketNotifier::Read, QCoreApplication::instance());
            const int fd = gState->TellFd;
            QObject::connect(gTellNotifier, &QSocketNotifier::activated, gTellNotifier, [fd] {
                uint64_t rings = 0;
                [[maybe_unused]] const ssize_t got = read(fd, &rings, sizeof rings);
                TellFittedClient();
            });
        }
    }
    gState->Changed.notify_all();
}

void SetFittedClientHandler(std::function<void(TSize)> handler) { gFittedClientHandler = std::move(handler); }

void SetHook(std::function<void(Point)> hook) { gHook = std::move(hook); }

bool WorkerRunning()
{
    const std::shared_ptr<State> st = gLastState.lock();
    if (!st)
        return false;
    const std::lock_guard lock(st->Mutex);
    return !st->WorkerEnded;
}

void Stop()
{
    TPicture::SetPreparedGraphicSource(nullptr);
    const std::shared_ptr<State> st = std::exchange(gState, nullptr);
    if (!st)
        return;
    std::unique_lock lock(st->Mutex);
    CancelLocked(*st);
    StopTelling(*st);
    // Every step of the worker looks at the flag within a few rows; a read
    // stuck in the file system is left to end with the process.
    st->Changed.wait_for(lock, std::chrono::milliseconds(100), [&] { return st->WorkerEnded; });
}

}  // namespace read_ahead
