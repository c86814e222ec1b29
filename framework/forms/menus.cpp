#include "menus.h"

#include "application.h"
#include "forms.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleOptionMenuItem>
#include <QTimer>

namespace {

// Alt pressed and released alone highlights the menu bar's first title; the
// toolkit's own bar does so where the style asks for it.
class TMenuBarStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returned) const override
    {
        if (hint == SH_MenuBar_AltKeyNavigation)
            return 1;
        return QProxyStyle::styleHint(hint, option, widget, returned);
    }
    // The title the keyboard is on shows as pressed: the style draws only an
    // open menu's title so.
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override
    {
        if (element == CE_MenuBarItem && widget && widget->hasFocus() && (option->state & State_Selected)) {
            if (const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option)) {
                QStyleOptionMenuItem pressed = *item;
                pressed.state |= State_Sunken;
                QProxyStyle::drawControl(element, &pressed, painter, widget);
                return;
            }
        }
        QProxyStyle::drawControl(element, option, painter, widget);
    }
};

// The bar follows a lone Alt through its own filter: the shortcut check of
// the press, then the release. F10 hands it that pair.
class TKeyboardMenuBar : public QMenuBar {
public:
    explicit TKeyboardMenuBar(QWidget* parent) : QMenuBar(parent) { }

    void HighlightFromKeyboard()
    {
        // A modifier key's event reports the modifiers with its own flipped,
        // as the display sends them: the press carries none, the release Alt.
        QKeyEvent press(QEvent::ShortcutOverride, Qt::Key_Alt, Qt::NoModifier);
        QMenuBar::eventFilter(window(), &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Alt, Qt::AltModifier);
        QMenuBar::eventFilter(window(), &release);
    }
};

// F10 on the form highlights the bar as a lone Alt does.
class TF10Filter : public QObject {
public:
    explicit TF10Filter(TKeyboardMenuBar* bar) : QObject(bar), FBar(bar) { }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_F10 &&
            static_cast<QKeyEvent*>(event)->modifiers() == Qt::NoModifier && !FBar->actions().isEmpty()) {
            FBar->HighlightFromKeyboard();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    TKeyboardMenuBar* FBar;
};

// A menu closes itself before its item's command runs; one pressed by a
// screen reader stays open unless closed here.
void CloseOpenMenus()
{
    for (int open = 0; open < 8; ++open) {
        QWidget* popup = QApplication::activePopupWidget();
        if (!popup)
            return;
        popup->close();
    }
}

}  // namespace

TMainMenu::TMainMenu(TForm& form)
{
    auto* bar = new TKeyboardMenuBar(&form);
    FBar = bar;
    // One for every bar, kept by the application: a widget does not own its style.
    static QPointer<TMenuBarStyle> style;
    if (!style) {
        style = new TMenuBarStyle;
        style->setParent(QCoreApplication::instance());
    }
    FBar->setStyle(style);
    form.installEventFilter(new TF10Filter(bar));
    form.SetMenu(FBar);
}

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
            // The action is the connection's context: the handler goes with
            // it. The command runs from the queue, as a button's does: a
            // screen reader's press returns before a dialog's own loop runs.
            QObject::connect(
                item->FAction, &QAction::triggered, item->FAction,
                [raw = item.get()] {
                    CloseOpenMenus();
                    raw->Click();
                },
                Qt::QueuedConnection);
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
