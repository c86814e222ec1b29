/*
 * Speaks to the X server over the connection Qt already holds, for what forms need beside the
 * toolkit. The window and work area functions get that connection from X11Connection and fall back
 * or give up when it is null. Queries block for the server's reply, which is freed here once read.
 * MapAnewAt goes further and follows the window manager's own bookkeeping, polling a property
 * until the window has been let go.
 */
#include "x11_window.h"

#include <QGuiApplication>
#include <QScreen>
#include <QThread>
#include <QWindow>

#include <cstdlib>
#include <cstring>
#include <optional>

xcb_connection_t* X11Connection()
{
    // Null before the application object exists, and on platform plugins other than X11.
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t InternAtom(xcb_connection_t* connection, const char* name, bool onlyIfExists)
{
    // Each call is a round trip to the server; nothing is cached.
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, onlyIfExists, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t {XCB_ATOM_NONE};
    free(reply);
    return atom;
}

QRect WorkArea(const QScreen& screen)
{
    const QRect area = screen.availableGeometry();
    // With more than one monitor the toolkit leaves out the desktop's work
    // area, as it spans them all; the part of it on this monitor is used,
    // as the desktop's panels are left out of it.
    xcb_connection_t* connection = QGuiApplication::screens().size() > 1 ? X11Connection() : nullptr;
    if (!connection)
        return area;
    const xcb_atom_t workArea = InternAtom(connection, "_NET_WORKAREA", true);
    const xcb_screen_t* root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    if (workArea == XCB_ATOM_NONE || !root)
        return area;
    // Four 32-bit units from offset 0 are the first entry's x, y, width and height, 16 bytes
    // together.
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, root->root, workArea, XCB_ATOM_CARDINAL, 0, 4), nullptr);
    QRect desktop;
    // Without a complete answer the rectangle stays empty, and the toolkit's area is returned
    // below.
    if (reply && reply->format == 32 && xcb_get_property_value_length(reply) >= 16) {
        const auto* value = static_cast<const uint32_t*>(xcb_get_property_value(reply));
        desktop = QRect(int(value[0]), int(value[1]), int(value[2]), int(value[3]));
    }
    free(reply);
    // The server counts device pixels; the toolkit keeps a monitor's corner
    // and scales its size.
    const qreal ratio = screen.devicePixelRatio();
    const QRect whole = screen.geometry();
    // With ratio 2, a 1280x720 monitor at (1920,0) becomes 2560x1440 at the same corner. A desktop
    // area of 4480x1400 at (0,40) cuts that to 2560x1400 at (1920,40). Scaled back, it is 1280x700
    // at (1920,20), before the toolkit's area trims it.
    const QRect native = QRect(whole.topLeft(), whole.size() * ratio) & desktop;
    if (native.isEmpty())
        return area;
    // Only the distance from the monitor's corner is scaled, since the corner itself is the same
    // in both systems.
    const QPoint corner = whole.topLeft() + (native.topLeft() - whole.topLeft()) / ratio;
    return QRect(corner, native.size() / ratio) & area;
}

void PaintBackgroundInServer(QWindow* window, uint32_t rgb)
{
    xcb_connection_t* connection = X11Connection();
    if (!connection || !window)
        return;
    const int depth = window->screen() ? window->screen()->depth() : 24;
    // Red is the lowest byte of rgb but the highest field of the pixel. Pure red, 0x0000FF,
    // becomes 0xFF0000 at depth 24, 0xF800 at 16 and 0x7C00 at 15.
    const uint32_t r = rgb & 0xFF, g = (rgb >> 8) & 0xFF, b = (rgb >> 16) & 0xFF;
    uint32_t pixel = 0;
    if (depth >= 24)
        pixel = (r << 16) | (g << 8) | b;
    else if (depth == 16)
        pixel = ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3);
    else if (depth == 15)
        pixel = ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
    else
        return;
    // The values must stand in the order of their mask bits, background pixel before bit gravity.
    const uint32_t values[] = {pixel, XCB_GRAVITY_BIT_FORGET};
    xcb_change_window_attributes(connection, static_cast<xcb_window_t>(window->winId()),
                                 XCB_CW_BACK_PIXEL | XCB_CW_BIT_GRAVITY, values);
}

namespace {

// How long a window manager may take to let go of a withdrawn window.
constexpr int kWithdrawWaitMs = 500;

// The form's X window with its connection and root; none off X11 or
// before the window exists.
struct TXWindow {
    xcb_connection_t* Connection = nullptr;
    xcb_window_t Window = 0;
    xcb_window_t Root = 0;
};

// The geometry request serves twice: a reply shows that the server knows the window, and it names
// the root.
std::optional<TXWindow> XWindowOf(const QWindow* window)
{
    xcb_connection_t* connection = X11Connection();
    if (!connection || !window)
        return std::nullopt;
    TXWindow x {connection, static_cast<xcb_window_t>(window->winId())};
    xcb_get_geometry_reply_t* geometry =
        xcb_get_geometry_reply(x.Connection, xcb_get_geometry(x.Connection, x.Window), nullptr);
    if (!geometry)
        return std::nullopt;
    x.Root = geometry->root;
    free(geometry);
    return x;
}

}  // namespace

bool ClientOnScreen(const QWindow* window, QPoint& client)
{
    const std::optional<TXWindow> x = XWindowOf(window);
    if (!x)
        return false;
    // Translating the window's own (0,0) to the root gives the client's corner whatever frame
    // surrounds it.
    xcb_translate_coordinates_reply_t* origin = xcb_translate_coordinates_reply(
        x->Connection, xcb_translate_coordinates(x->Connection, x->Window, x->Root, 0, 0), nullptr);
    // On failure the caller's point is left untouched.
    if (!origin)
        return false;
    client = {origin->dst_x, origin->dst_y};
    free(origin);
    return true;
}

bool MapAnewAt(const QWindow* handle, QPoint client)
{
    const std::optional<TXWindow> x = XWindowOf(handle);
    if (!x)
        return false;
    xcb_connection_t* connection = x->Connection;
    const xcb_window_t window = x->Window;
    const xcb_window_t root = x->Root;
    // Without this atom the withdrawal could not be observed, so the function leaves before
    // touching the window.
    const xcb_atom_t wmState = InternAtom(connection, "WM_STATE", true);
    if (wmState == XCB_ATOM_NONE)
        return false;

    xcb_unmap_window(connection, window);
    // The synthetic event to the root tells the window manager of the withdrawal even if the
    // window was already unmapped, as ICCCM asks.
    xcb_unmap_notify_event_t unmap {};
    unmap.response_type = XCB_UNMAP_NOTIFY;
    unmap.event = root;
    unmap.window = window;
    // An event is sent as 32 bytes and the structure is shorter, so it is copied into a zeroed
    // buffer.
    char event[32] = {};
    std::memcpy(event, &unmap, sizeof unmap);
    xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   event);
    xcb_flush(connection);
    // The window manager marks the window withdrawn once it has let it go.
    bool withdrawn = false;
    // Only the sleeps are counted, 250 of 2 ms at the most; the round trips come on top.
    for (int waited = 0; !withdrawn && waited < kWithdrawWaitMs; waited += 2) {
        xcb_get_property_reply_t* state = xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, window, wmState, XCB_ATOM_ANY, 0, 1), nullptr);
        // A missing or short property counts as withdrawn, as does state 0.
        withdrawn = !state || xcb_get_property_value_length(state) < 4 ||
                    *static_cast<const uint32_t*>(xcb_get_property_value(state)) == 0;
        free(state);
        if (!withdrawn)
            QThread::msleep(2);
    }
    const int32_t place[] = {client.x(), client.y()};
    xcb_configure_window(connection, window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, place);
    // Mapped even after a timeout, so the window does not stay hidden; the result tells the caller
    // which case it was.
    xcb_map_window(connection, window);
    xcb_flush(connection);
    return withdrawn;
}
