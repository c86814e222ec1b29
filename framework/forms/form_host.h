// What forms and controls ask of the application object above them: they
// know it only through this.
#pragma once

#include <QString>

#include <functional>
#include <string>

class QWidget;
class TForm;

// Runs an event handler so that no exception crosses into Qt: a stray one
// goes to Application->HandleException.
void GuardedCall(const std::function<void()>& handler);

// Text shown by Qt's tooltips and labels exactly as given, never as markup.
QString PlainToolTip(const std::string& text);
// The hint as the widget's tooltip, shown exactly as given, and as the plain
// text a screen reader reads for it; an empty hint clears both.
void SetPlainHint(QWidget& widget, const std::string& hint);

// The text with a break opportunity between the characters of every long run
// without blanks; it shows the same.
QString BreakableAnywhere(const QString& text);

class TFormHost {
public:
    // The first form created becomes the main window.
    virtual void RegisterForm(TForm* form) = 0;
    // A destroyed main window is forgotten; the next form created takes its place.
    virtual void UnregisterForm(TForm* form) = 0;
    virtual TForm* MainForm() const = 0;
    // Activates the shown main window and gives it the keys; `closing` is
    // the window being left.
    virtual void FocusMainForm(const QWidget* closing = nullptr) = 0;
    virtual void Terminate() = 0;

protected:
    ~TFormHost() = default;
};

// The application object; null before it exists and once it is gone.
TFormHost* FormHost();
