#include "accessible.h"

#include "controls.h"
#include "forms.h"
#include "image_control.h"
#include "sysutils.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPointer>
#include <QTabBar>

#include <map>

namespace {

// A main window is a frame, a dialog box a dialog; both are named by their
// captions (the toolkit's own answer for a window).
class TFormAccessible : public QAccessibleWidget {
public:
    explicit TFormAccessible(TForm* form) : QAccessibleWidget(form) { }

    QAccessible::Role role() const override
    {
        return form()->BorderStyle() == bsDialog ? QAccessible::Dialog : QAccessible::Window;
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.modal = form()->Modal();
        return state;
    }

private:
    TForm* form() const { return static_cast<TForm*>(widget()); }
};

// A picture area is an image named by its owner (the main window names it
// after the file) and described by the picture's size.
class TImageAccessible : public QAccessibleWidget {
public:
    explicit TImageAccessible(TImage* image) : QAccessibleWidget(image, QAccessible::Graphic) { }

    QString text(QAccessible::Text t) const override
    {
        const TSize size = static_cast<TImage*>(widget())->PictureSize();
        const int width = size.Width, height = size.Height;
        const bool shown = width > 0 && height > 0;
        switch (t) {
        case QAccessible::Name: return shown ? widget()->accessibleName() : QString(kNoPictureName);
        case QAccessible::Description:
            return shown ? QString::fromStdString(IntToStr(width) + " x " + IntToStr(height) + " pixels") : QString();
        default: return QAccessibleWidget::text(t);
        }
    }
};

// A label reads its whole caption, however it is cut or padded on screen.
// A caption label names the value it is the FocusControl of; a label without
// such a partner keeps the toolkit's relations (its group box names it).
class TLabelAccessible : public QAccessibleWidget {
public:
    explicit TLabelAccessible(TLabel* label) : QAccessibleWidget(label, QAccessible::StaticText) { }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return QString::fromStdString(label()->Caption()).trimmed();
        return QAccessibleWidget::text(t);
    }

    QList<QPair<QAccessibleInterface*, QAccessible::Relation>> relations(QAccessible::Relation match) const override
    {
        QList<QPair<QAccessibleInterface*, QAccessible::Relation>> result;
        if ((match & QAccessible::Label) && widget()->parentWidget())
            for (QObject* sibling : widget()->parentWidget()->children())
                if (auto* caption = dynamic_cast<TLabel*>(sibling); caption && caption->FocusControl() == widget())
                    if (QAccessibleInterface* other = QAccessible::queryAccessibleInterface(caption))
                        result.append({other, QAccessible::Label});
        if ((match & QAccessible::Labelled) && label()->FocusControl())
            if (QAccessibleInterface* other = QAccessible::queryAccessibleInterface(label()->FocusControl()))
                result.append({other, QAccessible::Labelled});
        return result.isEmpty() ? QAccessibleWidget::relations(match) : result;
    }

private:
    TLabel* label() const { return static_cast<TLabel*>(widget()); }
};

// One tab of a page control. The toolkit's own tab reports itself focused
// whenever it is the current one, also while the focus is on the OK button,
// and never selected: here the current tab is selected, and focused only
// while the tab bar has the focus.
class TTabAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    TTabAccessible(QTabBar* bar, int index) : FBar(bar), FIndex(index) { }

    bool isValid() const override { return FBar && FIndex < FBar->count(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return FBar ? FBar->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override
    {
        return FBar ? QAccessible::queryAccessibleInterface(FBar) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text t) const override
    {
        return t == QAccessible::Name && isValid() ? FBar->tabText(FIndex) : QString();
    }
    void setText(QAccessible::Text, const QString&) override { }
    QRect rect() const override
    {
        if (!isValid())
            return {};
        const QRect tab = FBar->tabRect(FIndex);
        return {FBar->mapToGlobal(tab.topLeft()), tab.size()};
    }
    QAccessible::Role role() const override { return QAccessible::PageTab; }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        if (!isValid()) {
            state.invalid = true;
            return state;
        }
        const bool current = FIndex == FBar->currentIndex();
        state.focusable = true;
        state.selectable = true;
        state.selected = current;
        state.focused = current && FBar->hasFocus();
        state.disabled = !FBar->isTabEnabled(FIndex);
        state.invisible = !FBar->isVisible() || !FBar->isTabVisible(FIndex);
        return state;
    }
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }

    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override
    {
        if (name == pressAction() && isValid())
            FBar->setCurrentIndex(FIndex);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QPointer<QTabBar> FBar;
    int FIndex;
};

// A page control's tab bar: a page tab list of its tabs, named by the
// current one.
class TTabBarAccessible : public QAccessibleWidget {
public:
    explicit TTabBarAccessible(QTabBar* bar) : QAccessibleWidget(bar, QAccessible::PageTabList) { }
    ~TTabBarAccessible() override
    {
        for (const auto& [index, id] : FTabs)
            QAccessible::deleteAccessibleInterface(id);
    }

    int childCount() const override { return bar()->count(); }
    QAccessibleInterface* child(int index) const override
    {
        if (index < 0 || index >= bar()->count())
            return nullptr;
        if (const auto known = FTabs.find(index); known != FTabs.end())
            return QAccessible::accessibleInterface(known->second);
        auto* tab = new TTabAccessible(bar(), index);
        FTabs[index] = QAccessible::registerAccessibleInterface(tab);
        return tab;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        for (const auto& [index, id] : FTabs)
            if (QAccessible::accessibleInterface(id) == child)
                return index;
        return -1;
    }
    QAccessibleInterface* focusChild() const override
    {
        return bar()->hasFocus() ? child(bar()->currentIndex()) : nullptr;
    }
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name && bar()->currentIndex() >= 0)
            return bar()->tabText(bar()->currentIndex());
        return QAccessibleWidget::text(t);
    }

private:
    QTabBar* bar() const { return static_cast<QTabBar*>(widget()); }
    mutable std::map<int, QAccessible::Id> FTabs;
};

// Asked for each class of an object, the most derived first: the first
// question about one of ours gets the answer.
QAccessibleInterface* accessibleFactory(const QString&, QObject* object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    if (auto* form = dynamic_cast<TForm*>(object))
        return new TFormAccessible(form);
    if (auto* image = dynamic_cast<TImage*>(object))
        return new TImageAccessible(image);
    if (auto* label = dynamic_cast<TLabel*>(object))
        return new TLabelAccessible(label);
    // A bevelled panel groups controls; the toolkit would call it a frame,
    // which a reader takes for a window.
    if (auto* panel = dynamic_cast<TPanel*>(object))
        return new QAccessibleWidget(panel, QAccessible::Pane);
    if (auto* bar = qobject_cast<QTabBar*>(object); bar && dynamic_cast<TPageControl*>(bar->parentWidget()))
        return new TTabBarAccessible(bar);
    return nullptr;
}

}  // namespace

void InstallAccessibleInterfaces()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    QAccessible::installFactory(accessibleFactory);
}
