#include "Corvane/Popover.hpp"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>

namespace corvane {

namespace {

PopoverSide opposite(PopoverSide side) {
    switch (side) {
        case PopoverSide::above:
            return PopoverSide::below;
        case PopoverSide::below:
            return PopoverSide::above;
        case PopoverSide::left:
            return PopoverSide::right;
        case PopoverSide::right:
            return PopoverSide::left;
    }
    return side;
}

// The room between the anchor and the screen's edge on `side`, less the gap.
int roomOn(PopoverSide side, const QRect& anchor, const QRect& screen, int gap) {
    switch (side) {
        case PopoverSide::above:
            return anchor.top() - screen.top() - gap;
        case PopoverSide::below:
            return screen.bottom() - anchor.bottom() - gap;
        case PopoverSide::left:
            return anchor.left() - screen.left() - gap;
        case PopoverSide::right:
            return screen.right() - anchor.right() - gap;
    }
    return 0;
}

// `start` moved so that [start, start + length) lies within [low, low + span) where it can; the
// start stays on the screen where it cannot.
int shiftedInto(int start, int length, int low, int span) {
    return std::max(low, std::min(start, low + span - length));
}

}  // namespace

QPoint popoverPosition(const QRect& anchor, const QSize& size, const QRect& screen, PopoverSide side,
                       int gap) {
    const bool vertical = side == PopoverSide::above || side == PopoverSide::below;
    const int need = vertical ? size.height() : size.width();
    if (roomOn(side, anchor, screen, gap) < need) {
        const PopoverSide other = opposite(side);
        const int otherRoom = roomOn(other, anchor, screen, gap);
        if (otherRoom >= need || otherRoom > roomOn(side, anchor, screen, gap)) side = other;
    }
    QPoint at;
    switch (side) {
        case PopoverSide::above:
            at = {anchor.left(), anchor.top() - gap - size.height()};
            break;
        case PopoverSide::below:
            at = {anchor.left(), anchor.bottom() + 1 + gap};
            break;
        case PopoverSide::left:
            at = {anchor.left() - gap - size.width(), anchor.top()};
            break;
        case PopoverSide::right:
            at = {anchor.right() + 1 + gap, anchor.top()};
            break;
    }
    return {shiftedInto(at.x(), size.width(), screen.left(), screen.width()),
            shiftedInto(at.y(), size.height(), screen.top(), screen.height())};
}

void Popover::showBeside(const QWidget& anchor, PopoverSide side, int gap) {
    const QRect global(anchor.mapToGlobal(QPoint(0, 0)), anchor.size());
    const QScreen* screen = QGuiApplication::screenAt(global.center());
    if (!screen) screen = anchor.screen();
    const QRect room = screen ? screen->availableGeometry() : QRect(global.topLeft(), size());
    adjustSize();
    // A screen narrower than the popover gets it as wide as the screen, its texts wrapping more.
    if (width() > room.width()) {
        setFixedWidth(room.width());
        adjustSize();
    }
    move(popoverPosition(global, size(), room, side, gap));
    show();
}

}  // namespace corvane
