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

// What of `w` shows in `window` (in the window's coordinates): its rectangle as far as the window
// and each widget around it let it through.
inline QRect shownPart(QWidget* w, QWidget* window) {
    QRect seen = QRect(w->mapTo(window, QPoint(0, 0)), w->size()).intersected(window->rect());
    for (QWidget* around = w->parentWidget(); around && around != window; around = around->parentWidget())
        seen = seen.intersected(QRect(around->mapTo(window, QPoint(0, 0)), around->size()));
    return seen;
}

// Whether `w` shows whole in `window`, and is not squeezed to nothing.
inline bool shownWhole(QWidget* w, QWidget* window) {
    return w->isVisibleTo(window) && !w->rect().isEmpty() &&
           shownPart(w, window) == QRect(w->mapTo(window, QPoint(0, 0)), w->size());
}

// The visible controls of `window` that do not show whole: lying, even partly, outside the window
// or outside a widget they lie in (which cuts them at its edge), or squeezed to nothing. Controls
// of the window's sheets (windows of their own) are left to the sheets' checks.
inline std::vector<std::string> controlsOutside(QWidget* window) {
    std::vector<std::string> outside;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (w->window() != window || !w->isVisibleTo(window)) continue;
        const auto* button = qobject_cast<QAbstractButton*>(w);
        const auto* label = qobject_cast<QLabel*>(w);
        // Only what shows something: an empty label holds a place, it shows nothing.
        if (!(button && (!button->text().isEmpty() || !button->icon().isNull())) &&
            !(label && (!label->text().isEmpty() || !label->pixmap().isNull())))
            continue;
        const QRect at(w->mapTo(window, QPoint(0, 0)), w->size());
        const QRect seen = shownPart(w, window);
        if (at.isEmpty() || seen != at)
            outside.push_back(w->metaObject()->className() + std::string(" ") +
                              w->objectName().toStdString() + " \"" +
                              (button ? button->text() : label->text()).toStdString() + "\" at " +
                              std::to_string(at.x()) + "," + std::to_string(at.y()) + " " +
                              std::to_string(at.width()) + "x" + std::to_string(at.height()) + ", shown " +
                              std::to_string(seen.width()) + "x" + std::to_string(seen.height()));
    }
    return outside;
}

}  // namespace testing_support
