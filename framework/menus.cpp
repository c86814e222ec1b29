#include "menus.h"

#include "application.h"
#include "forms.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>

TMainMenu::TMainMenu(TForm& form) : FBar(new QMenuBar(&form)) { form.SetMenu(this); }

TMenuItem* TMainMenu::Add(const std::string& caption)
{
    auto item = std::make_unique<TMenuItem>();
    item->FCaption = caption;
    item->FMenu = FBar->addMenu(QString::fromStdString(caption));
    item->FAction = item->FMenu->menuAction();
    // A menu closed with Esc leaves the bar in keyboard mode, where every
    // further Esc is the bar's. Once no menu is open any more (arrow keys
    // open the next one), the keys belong to the form again.
    QMenuBar* bar = FBar;
    QObject::connect(item->FMenu, &QMenu::aboutToHide, bar, [bar] {
        QTimer::singleShot(0, bar, [bar] {
            QWidget* form = bar->window();
            if (!QApplication::activePopupWidget() && bar->hasFocus() && form->isVisible())
                form->setFocus(Qt::OtherFocusReason);
        });
    });
    FItems.push_back(std::move(item));
    return FItems.back().get();
}

TMenuItem* TMenuItem::Add(const std::string& caption, std::function<void()> onClick)
{
    auto item = std::make_unique<TMenuItem>();
    item->FCaption = caption;
    item->FOnClick = std::move(onClick);
    if (FMenu) {
        if (caption == "-") {
            item->FAction = FMenu->addSeparator();
        } else {
            item->FAction = FMenu->addAction(QString::fromStdString(caption));
            // The action is the connection's context: the handler goes with it.
            QObject::connect(item->FAction, &QAction::triggered, item->FAction, [raw = item.get()] { raw->Click(); });
        }
    }
    FItems.push_back(std::move(item));
    return FItems.back().get();
}

TMenuItem::~TMenuItem()
{
    // A menu's own action is the menu's, and goes with it.
    delete FMenu;
    delete FAction;
}

void TMenuItem::Click()
{
    if (FOnClick)
        GuardedCall(FOnClick);
}
