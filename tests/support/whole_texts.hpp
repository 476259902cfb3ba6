#pragma once
// Finds the texts of a widget tree that are not shown whole: a one-line label or a button
// narrower than its text needs, a wrapping label shorter than its lines need. A label that ends
// its text in "…" on purpose (it offers the whole text as its tooltip) is left to its own checks.

#include <QAbstractButton>
#include <QLabel>
#include <QWidget>
#include <string>
#include <vector>

namespace testing_support {

inline std::vector<std::string> cutTexts(QWidget* root) {
    std::vector<std::string> cut;
    const auto report = [&](QWidget* w, const QString& text, int need, int have) {
        cut.push_back(w->metaObject()->className() + std::string(" \"") + text.toStdString() + "\" needs " +
                      std::to_string(need) + ", has " + std::to_string(have));
    };
    for (QLabel* label : root->findChildren<QLabel*>()) {
        if (!label->isVisibleTo(root) || label->text().isEmpty() || label->text().endsWith(QChar(0x2026)))
            continue;
        if (label->wordWrap()) {
            const int need = label->heightForWidth(label->width());
            if (need > label->height()) report(label, label->text(), need, label->height());
        } else {
            const int need = label->sizeHint().width();
            if (need > label->width()) report(label, label->text(), need, label->width());
        }
    }
    for (QAbstractButton* button : root->findChildren<QAbstractButton*>()) {
        if (!button->isVisibleTo(root) || button->text().isEmpty()) continue;
        const int need = button->sizeHint().width();
        if (need > button->width()) report(button, button->text(), need, button->width());
    }
    return cut;
}

// The visible controls of `window` that lie, even partly, outside it.
inline std::vector<std::string> controlsOutside(QWidget* window) {
    std::vector<std::string> outside;
    const QRect room = window->rect();
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(window)) continue;
        const bool control = qobject_cast<QAbstractButton*>(w) || qobject_cast<QLabel*>(w);
        if (!control || w->width() <= 0 || w->height() <= 0) continue;
        const QRect at(w->mapTo(window, QPoint(0, 0)), w->size());
        if (!room.contains(at))
            outside.push_back(w->metaObject()->className() + std::string(" ") +
                              w->objectName().toStdString() + " at " + std::to_string(at.x()) + "," +
                              std::to_string(at.y()) + " " + std::to_string(at.width()) + "x" +
                              std::to_string(at.height()));
    }
    return outside;
}

}  // namespace testing_support
