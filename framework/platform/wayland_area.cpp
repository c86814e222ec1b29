/*
 * Learns the size of a maximized window by asking the Wayland compositor over a short-lived
 * connection. The registry's events fill a probe with the two globals needed, and a sync callback
 * marks the end of that list. A toplevel without a buffer is then requested maximized, and its
 * first configure supplies the size. The listeners share the probe on the caller's stack and run
 * only while DispatchUntil dispatches. Both waits use one deadline, so a slow first answer leaves
 * less time for the second.
 */
#include "wayland_area.h"

#if VANTREL_WAYLAND

#include "xdg-shell-client-protocol.h"

#include <poll.h>
#include <wayland-client.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace {

// A compositor that has not answered by then is not waited for further.
constexpr auto kAnswerWithin = std::chrono::milliseconds(300);

// A global that was not announced stays null. A width or height of 0 means the compositor named no
// size.
struct TProbe {
    wl_compositor* Compositor = nullptr;
    xdg_wm_base* WmBase = nullptr;
    bool Synced = false;
    bool Configured = false;
    int Width = 0;
    int Height = 0;
};

// Runs once for each announced global. Only the first of a kind is bound, so a second announcement
// cannot overwrite a proxy that still has to be destroyed. Binding at version 1 also keeps events
// of later versions from arriving.
void OnGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t /*version*/)
{
    auto* probe = static_cast<TProbe*>(data);
    if (std::strcmp(interface, wl_compositor_interface.name) == 0 && !probe->Compositor)
        probe->Compositor = static_cast<wl_compositor*>(wl_registry_bind(registry, name, &wl_compositor_interface, 1));
    else if (std::strcmp(interface, xdg_wm_base_interface.name) == 0 && !probe->WmBase)
        probe->WmBase = static_cast<xdg_wm_base*>(wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
}

void OnGlobalRemove(void*, wl_registry*, uint32_t) { }

// A client that leaves a ping unanswered may be treated as hung.
void OnPing(void*, xdg_wm_base* base, uint32_t serial) { xdg_wm_base_pong(base, serial); }

// This event closes a configure sequence, so the toplevel's size has already been stored when the
// flag is set.
void OnSurfaceConfigure(void* data, xdg_surface*, uint32_t) { static_cast<TProbe*>(data)->Configured = true; }

void OnToplevelConfigure(void* data, xdg_toplevel*, int32_t width, int32_t height, wl_array*)
{
    auto* probe = static_cast<TProbe*>(data);
    probe->Width = width;
    probe->Height = height;
}

// These three do nothing but fill their slots: libwayland aborts when an event arrives for a null
// listener entry.
void OnToplevelClose(void*, xdg_toplevel*) { }
void OnToplevelBounds(void*, xdg_toplevel*, int32_t, int32_t) { }
void OnToplevelCapabilities(void*, xdg_toplevel*, wl_array*) { }

void OnSyncDone(void* data, wl_callback*, uint32_t) { static_cast<TProbe*>(data)->Synced = true; }

const wl_registry_listener kRegistryListener = {OnGlobal, OnGlobalRemove};
const xdg_wm_base_listener kWmBaseListener = {OnPing};
const xdg_surface_listener kSurfaceListener = {OnSurfaceConfigure};
const xdg_toplevel_listener kToplevelListener = {OnToplevelConfigure, OnToplevelClose, OnToplevelBounds,
                                                 OnToplevelCapabilities};
const wl_callback_listener kSyncListener = {OnSyncDone};

// Reads and dispatches the compositor's events until done is set or the
// deadline passes.
bool DispatchUntil(wl_display* display, const bool& done, std::chrono::steady_clock::time_point deadline)
{
    // The listeners change done through the probe, so it is looked at again after each dispatch.
    while (!done) {
        // Preparing a read fails while events are still queued; those are dispatched first, and
        // they may already set done.
        while (wl_display_prepare_read(display) != 0) {
            if (wl_display_dispatch_pending(display) < 0)
                return false;
            if (done)
                return true;
        }
        // Requests still in the buffer must go out before the wait, or the compositor has nothing
        // to answer.
        wl_display_flush(display);
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd watched {wl_display_get_fd(display), POLLIN, 0};
        // Less than a whole millisecond left counts as 0 and gives up. So does a failed poll, a
        // signal's interruption included.
        if (left.count() <= 0 || poll(&watched, 1, static_cast<int>(left.count())) <= 0) {
            // A prepared read must be either carried out or cancelled.
            wl_display_cancel_read(display);
            return false;
        }
        // Reading only queues the events; dispatching them runs the listeners.
        if (wl_display_read_events(display) < 0 || wl_display_dispatch_pending(display) < 0)
            return false;
    }
    return true;
}

}  // namespace

std::optional<TSize> WaylandMaximizedSize()
{
    // A socket handed over in WAYLAND_SOCKET is the toolkit's one connection.
    const char* name = std::getenv("WAYLAND_DISPLAY");
    if (!name || !*name || std::getenv("WAYLAND_SOCKET"))
        return std::nullopt;
    wl_display* display = wl_display_connect(name);
    if (!display)
        return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + kAnswerWithin;
    TProbe probe;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &kRegistryListener, &probe);
    // Requests are answered in order, so this callback fires after the globals have been
    // announced.
    wl_callback* sync = wl_display_sync(display);
    wl_callback_add_listener(sync, &kSyncListener, &probe);
    std::optional<TSize> size;
    if (DispatchUntil(display, probe.Synced, deadline) && probe.Compositor && probe.WmBase) {
        xdg_wm_base_add_listener(probe.WmBase, &kWmBaseListener, &probe);
        wl_surface* surface = wl_compositor_create_surface(probe.Compositor);
        xdg_surface* shellSurface = xdg_wm_base_get_xdg_surface(probe.WmBase, surface);
        xdg_surface_add_listener(shellSurface, &kSurfaceListener, &probe);
        xdg_toplevel* toplevel = xdg_surface_get_toplevel(shellSurface);
        xdg_toplevel_add_listener(toplevel, &kToplevelListener, &probe);
        // Asked before the first commit: the first configure has the
        // maximized size, and no buffer is ever attached.
        xdg_toplevel_set_maximized(toplevel);
        // A first commit without a buffer is what asks the compositor for a configure.
        wl_surface_commit(surface);
        if (DispatchUntil(display, probe.Configured, deadline) && probe.Width > 0 && probe.Height > 0)
            size = TSize {probe.Width, probe.Height};
        // The protocol wants the role object gone before its xdg_surface, and that before the
        // wl_surface and the xdg_wm_base.
        xdg_toplevel_destroy(toplevel);
        xdg_surface_destroy(shellSurface);
        wl_surface_destroy(surface);
    }
    if (probe.WmBase)
        xdg_wm_base_destroy(probe.WmBase);
    if (probe.Compositor)
        wl_compositor_destroy(probe.Compositor);
    wl_callback_destroy(sync);
    wl_registry_destroy(registry);
    wl_display_flush(display);
    wl_display_disconnect(display);
    return size;
}

#else

// Built without the Wayland client library: the toolkit's report stands.
std::optional<TSize> WaylandMaximizedSize() { return std::nullopt; }

#endif
