// The main menu and its items over Qt's menu bar and actions.
#pragma once

#include <QAction>
#include <QMenu>
#include <QPointer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QMenuBar;
class TForm;

// An item's Qt action and menu go with it, so that neither can call into a
// destroyed item; a Qt menu destroyed first has taken them along already.
class TMenuItem {
public:
    TMenuItem() = default;
    ~TMenuItem();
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
    QPointer<QAction> FAction;
    QPointer<QMenu> FMenu;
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
