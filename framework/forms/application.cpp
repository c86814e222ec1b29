#include "application.h"

#include "accessible.h"
#include "forms.h"
#include "platform.h"
#include "wayland_area.h"
#include "x11_window.h"

#include <algorithm>

#include <QApplication>
#include <QEventLoop>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QWindow>

#include <fontconfig/fontconfig.h>
#include <new>
#include <thread>
#include <utility>
#include <vector>

TApplication* Application = nullptr;

TFormHost* FormHost() { return Application; }

void GuardedCall(const std::function<void()>& handler)
{
    try {
        handler();
    } catch (const std::exception& e) {
        if (Application)
            Application->HandleException(e);
    } catch (...) {
        if (Application)
            Application->HandleException(Exception("Unknown error"));
    }
}

QString PlainToolTip(const std::string& text)
{
    if (text.empty())
        return {};
    // Qt guesses whether a tooltip is markup; escaping inside a rich-text
    // paragraph makes every character show as itself.
    return QStringLiteral("<p style='white-space:pre'>") + QString::fromStdString(text).toHtmlEscaped() +
           QStringLiteral("</p>");
}

namespace {

// The descriptions given before the program's first window shows, given to
// their widgets as it shows: telling the accessibility layer of a change
// starts it, and that connects to the session bus, a millisecond on a
// desktop that the main form's construction would otherwise wait for. The
// toolkit starts it anyway while it shows the first window.
class TPendingDescriptions : public QObject {
public:
    static bool Keep(QWidget& widget, const QString& description)
    {
        static QPointer<TPendingDescriptions> pending;
        static bool windowShown = false;
        if (windowShown)
            return false;
        if (!pending) {
            pending = new TPendingDescriptions(&windowShown);
            qApp->installEventFilter(pending);
        }
        pending->FWidgets.erase(std::remove_if(pending->FWidgets.begin(), pending->FWidgets.end(),
                                               [&](const auto& kept) { return kept.first == &widget; }),
                                pending->FWidgets.end());
        pending->FWidgets.emplace_back(&widget, description);
        return true;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow()) {
            *FWindowShown = true;
            qApp->removeEventFilter(this);
            for (const auto& [widget, description] : FWidgets)
                if (widget)
                    widget->setAccessibleDescription(description);
            FWidgets.clear();
            deleteLater();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    explicit TPendingDescriptions(bool* windowShown) : QObject(qApp), FWindowShown(windowShown) { }
    bool* FWindowShown;
    std::vector<std::pair<QPointer<QWidget>, QString>> FWidgets;
};

}  // namespace

void SetPlainHint(QWidget& widget, const std::string& hint)
{
    widget.setToolTip(PlainToolTip(hint));
    const QString description = QString::fromStdString(hint);
    if (!TPendingDescriptions::Keep(widget, description))
        widget.setAccessibleDescription(description);
}

QString BreakableAnywhere(const QString& text)
{
    // A zero-width space after every character of a long run without
    // blanks lets a wrapping label break a long file name anywhere.
    constexpr int kLongRun = 24;
    QString result;
    int runStart = 0;
    for (int i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !text.at(i).isSpace())
            continue;
        const QString run = text.mid(runStart, i - runStart);
        if (run.size() > kLongRun) {
            for (int j = 0; j < run.size(); ++j) {
                result += run.at(j);
                if (j + 1 < run.size() && !(run.at(j).isHighSurrogate()))
                    result += QChar(0x200B);
            }
        } else {
            result += run;
        }
        if (i < text.size())
            result += text.at(i);
        runStart = i + 1;
    }
    return result;
}

namespace {

// Qt lets a box grow to the whole width of a small screen; with its frame it
// would then be wider than the work area. Such a box gets a narrower text.
class TMessageBox : public QMessageBox {
public:
    using QMessageBox::QMessageBox;

protected:
    // Qt sizes the box on showing and on every layout request.
    void showEvent(QShowEvent* event) override
    {
        QMessageBox::showEvent(event);
        KeepInsideWorkArea();
    }
    bool event(QEvent* event) override
    {
        const bool result = QMessageBox::event(event);
        if (event->type() == QEvent::LayoutRequest)
            KeepInsideWorkArea();
        return result;
    }

private:
    void KeepInsideWorkArea()
    {
        QScreen* screen = Application && Application->MainForm() ? Application->MainForm()->PlacementScreen()
                                                                 : QGuiApplication::primaryScreen();
        auto* label = findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        if (!screen || !label)
            return;
        TFrameExtents frame;
        if (Application && Application->MainForm())
            frame = Application->MainForm()->FrameExtents();
        const int widest = WorkArea(*screen).width() - frame.Left - frame.Right;
        if (width() <= widest)
            return;
        // Qt's own sizing wraps a text this long already; only the width
        // changes here, so that no new layout request undoes it.
        label->setWordWrap(true);
        const int height = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(widest) : this->height();
        setFixedSize(widest, std::max(height, this->height()));
    }
};

}  // namespace

// ---- TApplication ----

TApplication::TApplication(int argc, char** argv)
{
    for (int i = 0; i < argc; ++i)
        FArgs.emplace_back(argv[i] ? argv[i] : "");
    FQtName = argc > 0 && argv[0] ? argv[0] : "vantrel";
    FQtArgv[0] = FQtName.data();
    FQtArgc = 1;
    // Loading the font configuration takes as long as connecting to the
    // display; done beside it, the first window's measuring finds it ready.
    const std::jthread fonts([] { FcInit(); });
    FQt = std::make_unique<QApplication>(FQtArgc, FQtArgv);
    // The menu bar belongs to the window, whose size includes it; asking the
    // desktop for a global menu also costs a bus round trip at start-up.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeMenuBar);
    Application = this;
    InstallFormsPlatformProviders();
    InstallAccessibleInterfaces();
}

TApplication::~TApplication()
{
    SetMainFormColorProvider(nullptr);
    SetFullScreenClientSizeProvider(nullptr);
    SetProgramEndingProvider(nullptr);
    if (Application == this)
        Application = nullptr;
}

void TApplication::RegisterForm(TForm* form)
{
    if (!FMainForm)
        FMainForm = form;
}

void TApplication::UnregisterForm(TForm* form)
{
    if (FMainForm == form)
        FMainForm = nullptr;
}

void TApplication::Run()
{
    if (FMainForm && !FTerminated) {
        FMainForm->show();
        FMainForm->activateWindow();
        FMainForm->setFocus();
        QApplication::exec();
    }
}

void TApplication::Terminate()
{
    FTerminated = true;
    QCoreApplication::exit(0);
}

std::string TApplication::ParamStr(int index) const
{
    if (index < 0 || index >= static_cast<int>(FArgs.size()))
        return {};
    return FArgs[static_cast<size_t>(index)];
}

int TApplication::MessageBox(const std::string& text, const std::string& caption, int flags)
{
    if (MessageBoxHook)
        return MessageBoxHook(text, caption, flags);
    QString shown = QString::fromStdString(text);
    // A lone carriage return is a line break on the design's platform.
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    shown.replace(QChar('\r'), QChar('\n'));
    TMessageBox box(FMainForm && FMainForm->isVisible() ? FMainForm : nullptr);
    // Transient for the main window through its parent; a close box only.
    box.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    box.setTextFormat(Qt::PlainText);
    box.setIcon((flags & 0xF0) == MB_ICONERROR ? QMessageBox::Critical : QMessageBox::Information);
    box.setWindowTitle(QString::fromStdString(caption));
    box.setText(BreakableAnywhere(shown));
    // A reader is given the text without the marks that let it break.
    if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label")))
        label->setAccessibleName(shown);
    box.setStandardButtons(QMessageBox::Ok);
    // The window manager cuts a title to the box's width: make room for it in
    // a bold title font beside the frame's icon and buttons.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
        QFont titleFont = box.font();
        titleFont.setBold(true);
        const int titleBar = box.style()->pixelMetric(QStyle::PM_TitleBarHeight);
        int width = QFontMetrics(titleFont).horizontalAdvance(box.windowTitle()) + 4 * titleBar;
        if (QScreen* screen = FMainForm ? FMainForm->PlacementScreen() : QGuiApplication::primaryScreen())
            width = std::min(width, WorkArea(*screen).width() * 3 / 4);
        grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Fixed, QSizePolicy::Minimum), grid->rowCount(), 0, 1,
                      grid->columnCount());
    }
    if (box.parentWidget())
        AwaitMainFormPlacement();
    CentreOverMainFormWhenMapped(box);
    box.exec();
    FocusMainForm();
    return IDOK;
}

void TApplication::AwaitMainFormPlacement()
{
    // A box centred over a window that is still growing or moving would be
    // left beside its final place.
    if (!FMainForm || FMainForm->SizeSettled())
        return;
    QEventLoop wait;
    // The loop may end without the call (the program ending); the call
    // then finds it gone.
    FMainForm->WhenSizeSettled([waiting = QPointer<QEventLoop>(&wait)] {
        if (waiting)
            waiting->quit();
    });
    wait.exec();
}

namespace {

// Once the box is on screen and its frame is known, it is centred on the
// main window's frame, inside the work area of the main window's monitor;
// again whenever the window manager moves the main window while it waits.
class TCentreWhenMapped : public QObject {
public:
    TCentreWhenMapped(QWidget& box, TForm& main) : QObject(&box), FBox(box), FMain(main)
    {
        box.installEventFilter(this);
        if (main.windowHandle())
            main.windowHandle()->installEventFilter(this);
    }
    ~TCentreWhenMapped() override
    {
        if (FMain.windowHandle())
            FMain.windowHandle()->removeEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const bool boxMapped = watched == &FBox && event->type() == QEvent::Paint && !FMapped;
        const bool moved = event->type() == QEvent::Move || event->type() == QEvent::Resize;
        const bool mainMoved = watched == FMain.windowHandle() && FMapped && moved;
        // The window manager's answer to the box's own placement, and the
        // frame it reports late, are followed a few times only: after that
        // a move is the user's.
        const bool boxMoved = watched == FBox.windowHandle() && FMapped && moved && FOwnMoves < 4;
        if (boxMapped) {
            FMapped = true;
            if (FBox.windowHandle())
                FBox.windowHandle()->installEventFilter(this);
        }
        if (boxMoved)
            ++FOwnMoves;
        if (boxMapped || mainMoved || boxMoved)
            QTimer::singleShot(0, this, [this] { Centre(); });
        return QObject::eventFilter(watched, event);
    }

private:
    void Centre()
    {
        if (!FBox.isVisible() || !FMain.isVisible())
            return;
        const QRect main = FMain.frameGeometry();
        QRect frame = FBox.frameGeometry();
        frame.moveCenter(main.center());
        if (QScreen* screen = FMain.PlacementScreen()) {
            const QRect area = WorkArea(*screen);
            frame.moveLeft(std::max(area.left(), std::min(frame.left(), area.right() + 1 - frame.width())));
            frame.moveTop(std::max(area.top(), std::min(frame.top(), area.bottom() + 1 - frame.height())));
        }
        const QRect outer = FBox.frameGeometry();
        if (frame.topLeft() != outer.topLeft())
            FBox.move(FBox.pos() + frame.topLeft() - outer.topLeft());
    }

    QWidget& FBox;
    TForm& FMain;
    bool FMapped = false;
    int FOwnMoves = 0;
};

}  // namespace

void TApplication::CentreOverMainFormWhenMapped(QWidget& box)
{
    if (FMainForm && FMainForm->isVisible() && box.parentWidget() == FMainForm)
        new TCentreWhenMapped(box, *FMainForm);
}

void TApplication::FocusMainForm(const QWidget* closing)
{
    if (FMainForm && FMainForm != closing && FMainForm->isVisible()) {
        FMainForm->activateWindow();
        FMainForm->setFocus(Qt::OtherFocusReason);
    }
}

void TApplication::HandleException(const std::exception& e)
{
    if (dynamic_cast<const EAbort*>(&e))
        return;
    std::string message = dynamic_cast<const std::bad_alloc*>(&e) ? "Not enough memory" : e.what();
    if (message.empty())
        message = "Unknown error";
    MessageBox(message, FTitle, MB_ICONERROR);
}

// ---- Platform answers that need the widgets ----

void InstallFormsPlatformProviders()
{
    SetMainFormColorProvider(
        [] { return Application && Application->MainForm() ? Application->MainForm()->Color() : clBtnFace; });
    SetProgramEndingProvider([] { return Application && Application->Terminated(); });
    SetFullScreenClientSizeProvider([] {
        // The monitor that holds the main window: a picture opened there is
        // fitted to it.
        TForm* main = Application ? Application->MainForm() : nullptr;
        QScreen* screen = main ? main->PlacementScreen() : QGuiApplication::primaryScreen();
        if (!screen)
            return TSize {1024, 768};
        QRect area = WorkArea(*screen);
        // The toolkit reports the whole output there; the compositor tells
        // the room a maximized window gets, its panels left out.
        if (OnWayland()) {
            static const std::optional<TSize> maximized = WaylandMaximizedSize();
            if (maximized)
                area.setSize({std::min(area.width(), maximized->Width), std::min(area.height(), maximized->Height)});
        }
        // The client of the main window itself when its whole frame fills the
        // work area, so that a fitted picture leaves title bar, menu and
        // borders on screen.
        TFrameExtents frame;
        int menuBar = 0;
        if (Application && Application->MainForm()) {
            frame = Application->MainForm()->FrameExtents();
            menuBar = Application->MainForm()->MenuBarHeight();
        } else {
            frame.Top = QApplication::style()->pixelMetric(QStyle::PM_TitleBarHeight);
        }
        return FullScreenClientArea({area.width(), area.height()}, frame, menuBar);
    });
}
