// A form's controls as text, to compare two forms that should look alike.
#pragma once

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QWidget>

#include <functional>
#include <string>

namespace testforms {

// Every control of a form as text, one a line: its kind, name, place,
// visibility and caption; then the tab order.
inline std::string Describe(QWidget* form)
{
    std::string out;
    std::function<void(QWidget*, int)> walk = [&](QWidget* w, int depth) {
        const QRect g = w->geometry();
        out += std::string(2 * depth, ' ') + w->metaObject()->className() + " " + w->objectName().toStdString() + " " +
               std::to_string(g.x()) + "," + std::to_string(g.y()) + " " + std::to_string(g.width()) + "x" +
               std::to_string(g.height()) + (w->isVisibleTo(form) ? "" : " hidden");
        if (auto* label = dynamic_cast<QLabel*>(w))
            out += " '" + label->text().toStdString() + "'";
        if (auto* button = dynamic_cast<QAbstractButton*>(w))
            out += " '" + button->text().toStdString() + "'";
        if (auto* group = dynamic_cast<QGroupBox*>(w))
            out += " '" + group->title().toStdString() + "'";
        out += "\n";
        for (QObject* child : w->children())
            if (child->isWidgetType())
                walk(static_cast<QWidget*>(child), depth + 1);
    };
    walk(form, 0);
    out += "tab order:";
    int stops = 0;
    for (QWidget* w = form->nextInFocusChain(); w != form && stops < 1000; w = w->nextInFocusChain(), ++stops)
        if (w->focusPolicy() & Qt::TabFocus)
            out.append(" ").append(w->metaObject()->className()).append(":").append(w->objectName().toStdString());
    return out;
}

}  // namespace testforms
