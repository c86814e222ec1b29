#include "application.h"

#include "forms.h"
#include "platform.h"

#include <algorithm>

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QScreen>
#include <QStyle>

#include <fontconfig/fontconfig.h>
#include <thread>

TApplication* Application = nullptr;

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
    return FArgs[index];
}

int TApplication::MessageBox(const std::string& text, const std::string& caption, int flags)
{
    if (MessageBoxHook)
        return MessageBoxHook(text, caption, flags);
    QString shown = QString::fromStdString(text);
    // A lone carriage return is a line break on the design's platform.
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    shown.replace(QChar('\r'), QChar('\n'));
    QMessageBox box(FMainForm && FMainForm->isVisible() ? FMainForm : nullptr);
    // Transient for the main window through its parent; a close box only.
    box.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    box.setTextFormat(Qt::PlainText);
    box.setIcon((flags & 0xF0) == MB_ICONERROR ? QMessageBox::Critical : QMessageBox::Information);
    box.setWindowTitle(QString::fromStdString(caption));
    box.setText(shown);
    box.setStandardButtons(QMessageBox::Ok);
    // The window manager cuts a title to the box's width: make room for it in
    // a bold title font beside the frame's icon and buttons.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
        QFont titleFont = box.font();
        titleFont.setBold(true);
        const int titleBar = box.style()->pixelMetric(QStyle::PM_TitleBarHeight);
        int width = QFontMetrics(titleFont).horizontalAdvance(box.windowTitle()) + 4 * titleBar;
        if (QScreen* screen = FMainForm ? FMainForm->PlacementScreen() : QGuiApplication::primaryScreen())
            width = std::min(width, screen->availableGeometry().width() * 3 / 4);
        grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Fixed, QSizePolicy::Minimum), grid->rowCount(), 0, 1,
                      grid->columnCount());
    }
    box.exec();
    FocusMainForm();
    return IDOK;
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
    std::string message = e.what();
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
        const QRect area = screen->availableGeometry();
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
