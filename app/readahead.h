// Reading the picture named on the command line while the toolkit and the
// window come up, so that the load the timer starts finds it done.
#pragma once

#include "graphics.h"
#include "platform.h"

#include <functional>

namespace read_ahead {

// The program's first step: when the first argument names a regular file of
// a known picture extension, a worker starts reading it, and the picture
// loads take the result when they open that same file.
void Start(int argc, char** argv);
// The screen's full-screen client size, the main window's colour and its
// device pixels to a pixel, known once the units have started: the readers
// that depend on the display, the JPEG decode at the scale the fitting will
// choose and the scaled copy of the fitted picture go on from here.
void ScreenKnown(TSize fullScreenClient, TColor windowColour, double devicePixelRatio = 1.0);
// The same size again once the main window has measured its frame on the
// screen: the scaled copy waits for it, so that it is made at the size the
// paint at the timer's load draws.
void WindowMeasured(TSize fullScreenClient);
// Called on the user-interface thread, while the timer's load is still to
// come, with the client size that load will give the main window for a
// picture fitted to the screen, once the worker knows it.
void SetFittedClientHandler(std::function<void(TSize client)> handler);
// Cancels what is still running; waits a moment at most, never for a read.
void Stop();

// True while the last worker started still runs (after Stop: a read stuck
// in the file system, or a step that has not yet looked at its flag).
bool WorkerRunning();

// Points where tests hold the threads: the worker is about to wait for the
// screen (its lock held), has opened the file, is about to end; the load is
// about to cancel a worker that waits for the screen.
enum class Point { ScreenWait, Opened, Ending, Cancelling };
// Called at each point, on the thread that reaches it; set only while no
// worker runs.
void SetHook(std::function<void(Point)> hook);

}  // namespace read_ahead
