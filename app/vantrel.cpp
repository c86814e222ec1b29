// The program block: the units start in the program's unit order, the forms
// are created, the message loop runs; the units stop in reverse order, also
// when start-up fails.
#include "AboutFrm.h"
#include "application.h"
#include "fdlimit.h"
#include "img_form.h"
#include "img_prop.h"
#include "platform.h"
#include "readahead.h"
#include "units.h"

#include <QGuiApplication>

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

int main(int argc, char** argv)
{
    // One malloc arena for every thread: a second one reserves 64 MB of
    // address space (twice that while it is aligned), which a limit on it
    // (ulimit -v) counts; under 200 MB the toolkit's own start then ran out
    // while the read-ahead held the file, and crashed or hung inside libX11
    // and libxcb.
    mallopt(M_ARENA_MAX, 1);
    // With too few files the toolkit cannot even make its wake-up pipe.
    if (const std::string why = RaiseFileDescriptorLimit(); !why.empty()) {
        std::fprintf(stderr, "vantrel: %s\n", why.c_str());
        return 1;
    }
    // Without a display the toolkit would abort with its own text.
    if (const std::string problem = DisplayProblem(); !problem.empty()) {
        std::fprintf(stderr, "vantrel: %s\n", problem.c_str());
        return 1;
    }
    // Before the toolkit, which would start a session bus, and before the
    // read-ahead's thread, since it changes the environment.
    KeepSessionBusFromAutolaunching();
    // Before the toolkit, so that the file is read while it starts.
    read_ahead::Start(argc, argv);
    int status = 0;
    try {
        // The application object exists first so that the screen can be
        // measured; no window exists until the forms are created.
        TApplication application(argc, argv);
        // Wayland compositors match the window to its desktop entry, and so
        // to its icon, by this name.
        QGuiApplication::setDesktopFileName(QStringLiteral(VANTREL_APP_ID));
        // A screen the toolkit cannot paint would get a black window that
        // never shows anything; a message box could not be drawn there either.
        if (!ScreenCanBePainted()) {
            std::fprintf(stderr, "%s\n", UnpaintableScreenMessage(ScreenBitsPerPixel()).c_str());
            return 1;
        }
        try {
            units::initialization();
            application.Initialize();
            application.SetTitle("Vantrel Image Viewer");
            TMainForm mainForm;
            MainForm = &mainForm;
            TfrmProperties properties(TfrmProperties::OnFirstShowing);
            frmProperties = &properties;
            TAboutBox1 about(TAboutBox1::OnFirstShowing);
            AboutBox1 = &about;
            application.Run();
            AboutBox1 = nullptr;
            frmProperties = nullptr;
            MainForm = nullptr;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "vantrel: %s\n", e.what());
            status = 1;
        }
        units::finalization();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vantrel: %s\n", e.what());
        units::finalization();
        status = 1;
    }
    // A worker that has not yet seen its cancel reads what the program's
    // statics hold, which returning would destroy under it.
    if (read_ahead::WorkerRunning()) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
