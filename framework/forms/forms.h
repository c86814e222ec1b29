// Forms: top-level windows with a client area of absolutely placed controls,
// shown modelessly or modally, centred on the screen.
#pragma once

#include "form_host.h"
#include "graphics.h"
#include "platform.h"

#include <QElapsedTimer>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QEventLoop;
class QMenuBar;
class QPushButton;
class QScreen;
class QTimer;

enum TModalResult { mrNone = 0, mrOk = 1, mrCancel = 2 };
enum TPosition { poDesigned, poScreenCenter };
enum TFormBorderStyle { bsSingle, bsDialog, bsSizeable };
enum TBorderIcon { biSystemMenu = 1, biMinimize = 2, biMaximize = 4 };

using TKeyPressEvent = std::function<void(TObject* sender, char& key)>;

// True on a Wayland desktop.
bool OnWayland();
// True where the toolkit draws the window's decoration and centres the
// caption in it (Wayland), cutting both ends of a caption too long for it.
bool TitleCentredByToolkit();
// The width a form's frame needs for its icon, its buttons and its caption:
// a readable part of it, or all of it (at most nine tenths of the screen).
int CaptionRoom(const QWidget& form, const QString& caption, bool wholeCaption);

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
    // The shown form is about to take this client size: the window's buffer
    // is made for it now, while nothing waits, and holds what the window
    // shows until then. Under X11 only; a paint at the present size first
    // undoes it.
    void ReserveClientSize(int width, int height);
    void SetClientWidth(int width);
    void SetClientHeight(int height);
    int ClientWidth() const;
    int ClientHeight() const;
    // The monitor the form is placed on: the one that holds its middle once
    // it is on screen; before that the main window's, and the primary
    // monitor for the main window's first showing.
    QScreen* PlacementScreen() const;
    // poScreenCenter centres the window now (when shown) and on later shows.
    void SetPosition(TPosition position);
    TPosition Position() const { return FPosition; }
    void SetBorderStyle(TFormBorderStyle style);
    TFormBorderStyle BorderStyle() const { return FBorderStyle; }
    void SetBorderIcons(int icons);
    void SetColor(TColor color);
    TColor Color() const { return FColor; }
    // The form's hint is shown over the whole client area while ShowHint is on.
    void SetHint(const std::string& hint);
    std::string Hint() const { return FHint; }
    void SetShowHint(bool value);
    bool ShowHint() const { return FShowHint; }
    void SetMenu(QMenuBar* bar);

    // Close: ends a modal showing with mrCancel, or hides the form; closing
    // the main window ends the program.
    void Close();
    int ShowModal();
    bool Modal() const { return FModalLoop != nullptr; }
    void SetModalResult(int result);
    int ModalResult() const { return FModalResult; }
    // The button that Enter presses.
    void SetDefaultButton(QPushButton* button) { FDefaultButton = button; }

    std::function<void()> OnCreate;
    std::function<void()> OnShow;
    TKeyPressEvent OnKeyPress;

    // Delivers a typed character as the keyboard would.
    void KeyPress(char key);

protected:
    // The frame the window manager put around the form has been measured for
    // the first time since the form was shown, or the window manager has
    // published another frame for it since.
    virtual void FrameMeasured() { }
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    friend class TFrameWatch;
    void CentreOnScreen();
    // The window manager has published a frame for the form (some do so only
    // after the first paint, without moving the window).
    void FramePublished();
    // Once the window manager has placed the window after a centring: a
    // title bar it put above or left of the work area is moved back, and
    // where the move is refused, the window is mapped anew at its place.
    void CheckPlacement();
    void AwaitPlacement();
    void MapAnewForPlacement();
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
    QPushButton* FDefaultButton = nullptr;
    bool FClosing = false;
    bool FFrameKnown = false;  // on screen since the last show
    bool FCentredByGuess = false;  // centred before the frame was known
    bool FSizePending = false;
    bool FWatchingWindow = false;
    std::vector<std::function<void()>> FSettledCalls;
    QTimer* FSettleGuard = nullptr;
    QTimer* FPlacementCheck = nullptr;  // runs once the frame has stopped moving
    QPoint FPlacedClient;  // where the last centring put the client
    TFrameExtents FPlacedFrame;  // the frame it allowed for
    QRect FPlacedArea;  // the work area it centred in
    QElapsedTimer FPlacedAt;
    int FPlacementTries = 0;
    QSize FMappedSize;  // the size the window had when it was mapped
    bool FMappingAnew = false;
};
