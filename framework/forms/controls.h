// The dialogs' controls: buttons, panels, group boxes and page controls with
// sheets, placed at absolute positions like the design's forms.
#pragma once

#include "forms.h"

#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>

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
    // A caption wider than this shows with its middle left out; Caption()
    // stays whole. 0 shows every caption whole.
    void SetElideWidth(int width);
    // The control this label is the caption of: a screen reader reads the
    // two together.
    void SetFocusControl(QWidget* control) { FFocusControl = control; }
    QWidget* FocusControl() const { return FFocusControl; }

private:
    void Fit();
    void UpdateToolTip();
    std::string FCaption;
    std::string FHint;
    bool FShowHint = false;
    bool FAutoSize = true;
    int FElideWidth = 0;
    QPointer<QWidget> FFocusControl;
};

class TButton : public QPushButton, public TObject {
public:
    // Pressing the button sets its form's ModalResult (ending a modal
    // showing) when ModalResult is not mrNone, then runs OnClick.
    TButton(QWidget* parent, TForm& form, const std::string& caption);
    void SetCaption(const std::string& caption) { setText(QString::fromStdString(caption)); }
    std::string Caption() const { return text().toStdString(); }
    // The button that Enter presses in its form.
    void SetDefault(bool value);
    bool Default() const { return FDefault; }
    int ModalResult = mrNone;
    std::function<void()> OnClick;
    TKeyPressEvent OnKeyPress;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    TForm& FForm;
    bool FDefault = false;
};

// The design's dialog font ("MS Sans Serif", height -11): the desktop's own
// family at 11 pixels. Set it on a form before creating its controls.
void SetDialogFont(QWidget* form);

enum TBevelCut { bvNone, bvLowered, bvRaised };

// The outer bevel is drawn at the edge, the inner one just inside it; each
// is one pixel wide.
class TPanel : public QFrame {
public:
    explicit TPanel(QWidget* parent);
    void SetBevels(TBevelCut inner, TBevelCut outer);
    TBevelCut BevelInner() const { return FInner; }
    TBevelCut BevelOuter() const { return FOuter; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TBevelCut FInner = bvNone;
    TBevelCut FOuter = bvRaised;
};

class TGroupBox : public QGroupBox {
public:
    TGroupBox(QWidget* parent, const std::string& caption);
    std::string Caption() const { return title().toStdString(); }
};

class TPageControl;

// A sheet's tab and its page can be hidden separately: a sheet whose tab is
// hidden has no tab and cannot be reached; a sheet whose page is hidden
// shows as empty.
class TTabSheet : public QWidget {
public:
    TTabSheet(TPageControl& owner, const std::string& caption);
    std::string Caption() const { return FCaption; }
    void SetTabVisible(bool value);
    bool TabVisible() const { return FTabVisible; }
    // The page's own contents (hidden with the page).
    QWidget* Page() const { return FPage; }
    void SetPageVisible(bool value);
    bool PageVisible() const { return FPageVisible; }

private:
    TPageControl& FOwner;
    std::string FCaption;
    QWidget* FPage;
    bool FTabVisible = true;
    bool FPageVisible = true;
};

class TPageControl : public QTabWidget {
public:
    explicit TPageControl(QWidget* parent);
    TTabSheet* AddSheet(const std::string& caption);
    const std::vector<TTabSheet*>& Sheets() const { return FSheets; }
    void SetActivePage(TTabSheet* sheet);
    TTabSheet* ActivePage() const;
    // The captions of the tabs that show, in order.
    std::vector<std::string> VisibleTabs() const;
    // Brings the bar's tabs in line with the sheets' TabVisible.
    void ShowTabs();
    // The next or the previous tab that shows, round from the last to the
    // first; Ctrl+Tab and Ctrl+Shift+Tab anywhere in the form.
    void SelectNextSheet(bool forward);

protected:
    // Typed characters stop here, as on the design's platform: a form sees
    // them only while it or a control that hands them on has the focus.
    // Enter still reaches the form's default button.
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::vector<TTabSheet*> FSheets;
};
