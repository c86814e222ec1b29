// The X11 protocol that forms speak beside the toolkit: its connection,
// atoms, the desktop's work area, a window's own background, and mapping a
// window anew. Off X11 each does nothing or answers what the toolkit knows.
#pragma once

#include <QPoint>
#include <QRect>

#include <cstdint>
#include <xcb/xcb.h>

class QScreen;
class QWindow;

// The toolkit's connection to the X server; none off X11.
xcb_connection_t* X11Connection();
// XCB_ATOM_NONE when the server does not answer, or has no such atom and
// none is to be made.
xcb_atom_t InternAtom(xcb_connection_t* connection, const char* name, bool onlyIfExists);

// The room windows get on the monitor: its part of the desktop's work area
// (panels left out).
QRect WorkArea(const QScreen& screen);

// The X window's own background is the form's colour, and a size change
// discards its old contents: what the server shows before the toolkit has
// painted is then the form's colour, never black, leftovers of other
// windows or the window's earlier contents at their old place.
void PaintBackgroundInServer(QWindow* window, uint32_t rgb);
// The client area's place on the screen, as the X server has it; false off X11.
bool ClientOnScreen(const QWindow* window, QPoint& client);
// Withdraws the mapped top-level window (as hiding does), waits for the
// window manager to let it go, and maps it again with its client at the
// given place. The toolkit keeps the window for shown throughout.
bool MapAnewAt(const QWindow* handle, QPoint client);
