#include "accessible.h"

#include "controls.h"
#include "forms.h"
#include "image_control.h"
#include "sysutils.h"

#include <QAccessible>
#include <QAccessibleWidget>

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
