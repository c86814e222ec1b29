// A form whose window buffer was made ahead for a larger client size, on a
// real X server: an expose before the form grows shows what the window
// showed, and the form then grows into the buffer and paints all of it.
// Prints what went wrong and exits 1; 0 when all held.
#include "app_fixture.h"
#include "forms.h"
#include "x11_window.h"

#include <QBackingStore>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QMenuBar>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <functional>

#include <xcb/xcb.h>

namespace {

bool waitFor(const std::function<bool()>& condition)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > 10000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

void settle(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// What the server shows of the window, its own pixels only.
QImage onScreen(TForm& form)
{
    return form.screen()->grabWindow(form.winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

int failed(const char* what)
{
    std::fprintf(stderr, "FAIL: %s\n", what);
    return 1;
}

}  // namespace

int main()
{
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    testapp::EnsureApplication();
    TForm form;
    auto* bar = new QMenuBar;
    bar->addMenu("&File");
    bar->addMenu("&Help");
    form.SetMenu(bar);
    form.SetColor(0x00336699);
    form.SetClientSize(342, 167);
    form.show();
    if (!QTest::qWaitForWindowExposed(&form))
        return failed("the form never showed");
    settle(300);
    const QImage before = onScreen(form);
    const QSize small = form.size();

    form.ReserveClientSize(480, 300);
    QBackingStore* store = form.backingStore();
    if (!store || store->size().width() < 480 || store->size().height() < 300)
        return failed("no buffer was made for the larger size");
    if (form.size() != small)
        return failed("reserving a size changed the window's");

    // The whole window exposed again, as when something above it goes away.
    xcb_connection_t* connection = X11Connection();
    xcb_clear_area(connection, 1, static_cast<xcb_window_t>(form.winId()), 0, 0, 0, 0);
    xcb_flush(connection);
    settle(300);
    if (onScreen(form) != before)
        return failed("an expose after the reserve showed other pixels than the window had");

    form.SetClientSize(480, 300);
    if (!waitFor([&] { return form.Client()->size() == QSize(480, 300) && form.SizeSettled(); }))
        return failed("the form never took the reserved size");
    settle(300);
    const QImage grown = onScreen(form);
    const QRgb colour = grown.pixel(grown.width() - 5, grown.height() - 5);
    if (qRed(colour) != 0x99 || qGreen(colour) != 0x66 || qBlue(colour) != 0x33)
        return failed("the grown form's far corner is not in the form's colour");
    return 0;
}
