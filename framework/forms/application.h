// The application object: the program's arguments, the message loop, message
// boxes and the default error reporting.
#pragma once

#include "form_host.h"

#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QApplication;
class QWidget;
class TForm;

// Message box flags and results of the design's message boxes.
constexpr int MB_OK = 0x00;
constexpr int MB_ICONERROR = 0x10;
constexpr int MB_ICONINFORMATION = 0x40;
constexpr int IDOK = 1;

class TApplication : public TFormHost {
public:
    // The toolkit is given only the program's name; the program reads argv.
    TApplication(int argc, char** argv);
    ~TApplication();

    void Initialize() { }
    const std::string& Title() const { return FTitle; }
    void SetTitle(const std::string& title) { FTitle = title; }

    // The first form created becomes the main window.
    void RegisterForm(TForm* form) override;
    // A destroyed main window is forgotten; the next form created takes its place.
    void UnregisterForm(TForm* form) override;
    TForm* MainForm() const override { return FMainForm; }
    // Activates the shown main window and gives it the keys, so that the
    // next Esc reaches its handler; `closing` is the window being left.
    void FocusMainForm(const QWidget* closing = nullptr) override;
    // Shows the main window and runs the message loop until it closes.
    void Run();
    void Terminate() override;
    bool Terminated() const { return FTerminated; }

    // Application.MessageBox: the information (0x40) or error (0x10) icon and
    // one OK button; a lone carriage return shows as a line break.
    int MessageBox(const std::string& text, const std::string& caption, int flags);
    // The default error reporting: the exception's message; the program goes on.
    void HandleException(const std::exception& e);

    // The program's own arguments: ParamStr(0) is the program.
    std::string ParamStr(int index) const;
    int ParamCount() const { return static_cast<int>(FArgs.size()) - 1; }
    // Stands in another command line (tests), and clears Terminated.
    void SetParams(std::vector<std::string> args)
    {
        FArgs = std::move(args);
        FTerminated = false;
    }

    // Tests answer message boxes here instead of a modal window; the hook
    // returns the button pressed.
    std::function<int(const std::string& text, const std::string& caption, int flags)> MessageBoxHook;

    // Waits until the shown main window has the size it was last given.
    void AwaitMainFormPlacement();
    // A box over the main window is centred on it once both frames are known.
    void CentreOverMainFormWhenMapped(QWidget& box);

private:
    std::vector<std::string> FArgs;
    int FQtArgc = 1;
    char* FQtArgv[2] = {nullptr, nullptr};
    std::string FQtName;
    std::unique_ptr<QApplication> FQt;
    std::string FTitle;
    TForm* FMainForm = nullptr;
    bool FTerminated = false;
};

extern TApplication* Application;

// Measures the window frame once a window is on screen, for the full-screen
// client size.
void InstallFormsPlatformProviders();
