#pragma once
// Our own symbols (SVG, white on transparent, in the resources under ":/icons/<name>.svg"), drawn in
// any colour. Names follow the symbols the views ask for: "play.fill", "pause.fill",
// "backward.end.fill", "minus.magnifyingglass", "plus.magnifyingglass", "checkmark.seal".

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

namespace corvane {

// The application's own icon (our drawing), for the windows and the About sheet.
QIcon appIcon();
// True when the resources hold a symbol of that name.
bool hasSymbol(const QString& name);

// The symbol drawn `size` points square in `colour` at a device pixel ratio; a transparent pixmap
// when the symbol is unknown.
QPixmap symbolPixmap(const QString& name, const QColor& colour, int size, double device_pixel_ratio = 1.0);

// An icon with the symbol in `colour` (normal) and at 0.3 opacity (disabled).
QIcon symbolIcon(const QString& name, const QColor& colour, int size = 16);

}  // namespace corvane
