// Forms and controls over QtWidgets: the application object, forms with a
// client area of absolutely placed controls, menus, the open dialog, the
// timer and the image control.
#pragma once

#include "graphics.h"
#include "platform.h"

#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QApplication;
class QEventLoop;
class QMenu;
class QMenuBar;
class QAction;
class QTimer;
class TForm;
class TButton;

// Message box flags and results of the design's message boxes.
constexpr int MB_OK = 0x00;
constexpr int MB_ICONERROR = 0x10;
constexpr int MB_ICONINFORMATION = 0x40;
constexpr int IDOK = 1;

enum TModalResult { mrNone = 0, mrOk = 1, mrCancel = 2 };
enum TPosition { poDesigned, poScreenCenter };
enum TFormBorderStyle { bsSingle, bsDialog, bsSizeable };
enum TBorderIcon { biSystemMenu = 1, biMinimize = 2, biMaximize = 4 };

using TKeyPressEvent = std::function<void(TObject* sender, char& key)>;

// Runs an event handler so that no exception crosses into Qt: a stray one
// goes to Application->HandleException.
void GuardedCall(const std::function<void()>& handler);

// Text shown by Qt's tooltips and labels exactly as given, never as markup.
QString PlainToolTip(const std::string& text);

class TApplication {
public:
    // The toolkit is given only the program's name; the program reads argv.
    TApplication(int argc, char** argv);
    ~TApplication();

    void Initialize() { }
    const std::string& Title() const { return FTitle; }
    void SetTitle(const std::string& title) { FTitle = title; }

    // The first form created becomes the main window.
    void RegisterForm(TForm* form);
    // A destroyed main window is forgotten; the next form created takes its place.
    void UnregisterForm(TForm* form);
    TForm* MainForm() const { return FMainForm; }
    // Activates the shown main window and gives it the keys, so that the
    // next Esc reaches its handler; `closing` is the window being left.
    void FocusMainForm(const QWidget* closing = nullptr);
    // Shows the main window and runs the message loop until it closes.
    void Run();
    void Terminate();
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

// ---- Controls: Qt widgets with the design's properties ----

// Sets left, top, width, height in the parent's client coordinates.
void SetBounds(QWidget* widget, int left, int top, int width, int height);

class TLabel : public QLabel {
public:
    explicit TLabel(QWidget* parent, const std::string& caption = {});
    void SetCaption(const std::string& caption);
    std::string Caption() const { return FCaption; }
    void SetHint(const std::string& hint);
    std::string Hint() const { return FHint; }
    void SetShowHint(bool value);
    bool ShowHint() const { return FShowHint; }
    void SetWordWrap(bool value);
    bool WordWrap() const { return wordWrap(); }
    // Labels size themselves to their text unless AutoSize is off.
    void SetAutoSize(bool value);
    bool AutoSize() const { return FAutoSize; }
    void SetPosition(int left, int top);

private:
    void Fit();
    void UpdateToolTip();
    std::string FCaption;
    std::string FHint;
    bool FShowHint = false;
    bool FAutoSize = true;
};

// ---- The image control ----

class TImage : public QWidget, public TObject {
public:
    explicit TImage(QWidget* parent);
    ~TImage() override;

    TPicture& Picture() { return *FPicture; }
    bool Center = false;
    bool IncrementalDisplay = false;
    bool ShowHint = false;
    bool ParentShowHint = true;
    void SetStretch(bool value);
    bool Stretch() const { return FStretch; }
    bool AutoSize = false;

    TProgressEvent OnProgress;

    // Where the graphic is drawn inside the control by the Center and
    // Stretch rules.
    TRect DestRect();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The part of the control on the desktop, where positions are known;
    // elsewhere all of it.
    QRect OnScreen() const;
    // Paints what of FUnpainted the desktop now shows.
    void PaintUncovered();
    // Follows the size of the desktop the control is on.
    void WatchScreen();
    void PictureChanged();
    void PictureProgress(TObject* sender, TProgressStage stage, uint8_t percent, bool redrawNow, const TRect& r,
                         const std::string& msg);
    void SchedulePreparation();
    void Prepare(const std::weak_ptr<TGraphic>& graphic);

    std::unique_ptr<TPicture> FPicture;
    bool FStretch = false;
    bool FPreparationScheduled = false;
    bool FPainting = false;
    // The graphic this control is preparing, and the part of it its progress
    // reports have called done; the rest is not drawn until it ends.
    TGraphic* FPreparing = nullptr;
    TRect FReadyRows;
    // Parts of the control left unpainted in the window's buffer because
    // they were off the desktop; painted once a move brings them on.
    QRegion FUnpainted;
    QPointer<QScreen> FWatchedScreen;
    QMetaObject::Connection FScreenWatch;
};

// ---- Menus ----

class TMenuItem {
public:
    TMenuItem() = default;
    // Its Qt action calls back into this object, never into a copy.
    TMenuItem(const TMenuItem&) = delete;
    TMenuItem& operator=(const TMenuItem&) = delete;
    // A separator when caption is "-".
    TMenuItem* Add(const std::string& caption, std::function<void()> onClick = {});
    std::string Caption() const { return FCaption; }
    bool IsSeparator() const { return FCaption == "-"; }
    const std::vector<std::unique_ptr<TMenuItem>>& Items() const { return FItems; }
    // Runs the item's handler as a click does.
    void Click();
    QAction* Action() const { return FAction; }
    QMenu* Menu() const { return FMenu; }

private:
    friend class TMainMenu;
    std::string FCaption;
    std::function<void()> FOnClick;
    QAction* FAction = nullptr;
    QMenu* FMenu = nullptr;
    std::vector<std::unique_ptr<TMenuItem>> FItems;
};

class TMainMenu {
public:
    explicit TMainMenu(TForm& form);
    TMainMenu(const TMainMenu&) = delete;
    TMainMenu& operator=(const TMainMenu&) = delete;
    TMenuItem* Add(const std::string& caption);
    const std::vector<std::unique_ptr<TMenuItem>>& Items() const { return FItems; }
    QMenuBar* Bar() const { return FBar; }

private:
    QMenuBar* FBar;
    std::vector<std::unique_ptr<TMenuItem>> FItems;
};

// ---- Open dialog ----

constexpr int ofFileMustExist = 0x1000;

class TOpenDialog {
public:
    explicit TOpenDialog(QWidget* owner) : FOwner(owner) { }
    // "Description|pattern|Description|pattern...".
    std::string Filter;
    int FilterIndex = 1;
    int Options = 0;
    std::string FileName;

    // Modal; false when the user cancels.
    bool Execute();
    // The Qt name filters made from Filter; each pattern also lists its
    // upper-case form, since Linux names are case-sensitive.
    std::vector<std::string> NameFilters() const;

    // Tests choose a file here instead of a modal window.
    static std::function<bool(TOpenDialog&)> ExecuteHook;

private:
    QWidget* FOwner;
};

// ---- Timer ----

class TTimer {
public:
    explicit TTimer(QObject* owner);
    ~TTimer();
    // The Qt timer calls back into this object, never into a copy.
    TTimer(const TTimer&) = delete;
    TTimer& operator=(const TTimer&) = delete;
    void SetEnabled(bool value);
    bool Enabled() const;
    void SetInterval(int ms);
    int Interval() const { return FInterval; }
    std::function<void()> OnTimer;

private:
    QTimer* FTimer;
    int FInterval = 1000;
};

// ---- Forms ----

class TForm : public QWidget, public TObject {
public:
    // A dialog may build its controls when it is first needed, so that they
    // cost nothing before the main window appears.
    enum TBuild { Now, OnFirstShowing };

    TForm();
    ~TForm() override;

    // Builds the form's controls unless they exist; showing the form calls it
    // first. Forms whose constructor builds everything leave it empty.
    virtual void CreateComponents() { }
    void setVisible(bool visible) override;

    void SetCaption(const std::string& caption);
    std::string Caption() const;
    // The client area, below the menu bar where there is one. A form with a
    // menu is never smaller than MinimumClientSize: a smaller client sits
    // centred in the form's colour.
    QWidget* Client() const { return FClient; }
    TSize MinimumClientSize() const;
    // The menu bar's height on one line; 0 without a menu.
    int MenuBarHeight() const;
    // The frame the window manager puts around the form: measured once the
    // form has been on screen; before that the last frame measured on any
    // form, or a title bar of the style's height.
    TFrameExtents FrameExtents() const;
    // False from a size change of the shown form until the window system
    // reports the window at that size (a window manager applies it later).
    bool SizeSettled() const { return !FSizePending; }
    // Runs the call from the queue once the size has settled (at the latest
    // after a short while, for a window manager that never applies it).
    void WhenSizeSettled(std::function<void()> call);
    void SetClientSize(int width, int height);
    void SetClientWidth(int width);
    void SetClientHeight(int height);
    int ClientWidth() const;
    int ClientHeight() const;
    // poScreenCenter centres the window now (when shown) and on later shows.
    void SetPosition(TPosition position);
    TPosition Position() const { return FPosition; }
    void SetBorderStyle(TFormBorderStyle style);
    void SetBorderIcons(int icons);
    void SetColor(TColor color);
    TColor Color() const { return FColor; }
    // The form's hint is shown over the whole client area while ShowHint is on.
    void SetHint(const std::string& hint);
    std::string Hint() const { return FHint; }
    void SetShowHint(bool value);
    bool ShowHint() const { return FShowHint; }
    void SetMenu(TMainMenu* menu);

    // Close: ends a modal showing with mrCancel, or hides the form; closing
    // the main window ends the program.
    void Close();
    int ShowModal();
    bool Modal() const { return FModalLoop != nullptr; }
    void SetModalResult(int result);
    int ModalResult() const { return FModalResult; }
    // The button that Enter presses.
    void SetDefaultButton(TButton* button) { FDefaultButton = button; }

    std::function<void()> OnCreate;
    std::function<void()> OnShow;
    TKeyPressEvent OnKeyPress;

    // Delivers a typed character as the keyboard would.
    void KeyPress(char key);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void CentreOnScreen();
    void ApplyWindowFlags();
    void UpdateToolTip();
    void UpdateMinimumSize();
    // Waits for the window system to report the size just set.
    void AwaitSize();
    void SettleSize();

    QWidget* FArea;  // the client with the room a minimum size adds around it
    QWidget* FClient;
    QMenuBar* FMenuBar = nullptr;
    TPosition FPosition = poDesigned;
    TFormBorderStyle FBorderStyle = bsSizeable;
    int FBorderIcons = biSystemMenu | biMinimize | biMaximize;
    TColor FColor = clBtnFace;
    std::string FHint;
    bool FShowHint = false;
    QEventLoop* FModalLoop = nullptr;
    int FModalResult = mrNone;
    TButton* FDefaultButton = nullptr;
    bool FClosing = false;
    bool FFrameKnown = false;  // on screen since the last show
    bool FCentredByGuess = false;  // centred before the frame was known
    bool FSizePending = false;
    bool FWatchingWindow = false;
    std::vector<std::function<void()>> FSettledCalls;
    QTimer* FSettleGuard = nullptr;
};

// Measures the window frame once a window is on screen, for the full-screen
// client size.
void InstallFormsPlatformProviders();
