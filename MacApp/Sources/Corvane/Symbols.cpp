#include "Corvane/Symbols.hpp"

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>
#include <cmath>

// The resources live in a static library: nothing refers to them, so they are registered by hand
// before the first look-up (outside any namespace, as the macro requires).
static void initViewResources() {
    static const bool done = [] {
        Q_INIT_RESOURCE(views);
        Q_INIT_RESOURCE(sheets);
        Q_INIT_RESOURCE(app);
        return true;
    }();
    (void)done;
}

namespace corvane {

namespace {
QString path(const QString& name) {
    return QString(":/icons/%1.svg").arg(name);
}
}  // namespace

QIcon appIcon() {
    initViewResources();
    return QIcon(QStringLiteral(":/app/corvane.svg"));
}

bool hasSymbol(const QString& name) {
    initViewResources();
    return QFile::exists(path(name));
}

QPixmap symbolPixmap(const QString& name, const QColor& colour, int size, double device_pixel_ratio) {
    initViewResources();
    const int pixels = std::max(1, static_cast<int>(std::lround(size * device_pixel_ratio)));
    QPixmap pixmap(pixels, pixels);
    pixmap.fill(Qt::transparent);
    QSvgRenderer svg(path(name));
    if (svg.isValid()) {
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        svg.render(&p, QRectF(0, 0, pixels, pixels));
        // Keep the shape, take the colour.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(pixmap.rect(), colour);
    }
    pixmap.setDevicePixelRatio(device_pixel_ratio);
    return pixmap;
}

QIcon symbolIcon(const QString& name, const QColor& colour, int size) {
    QIcon icon;
    QColor faint = colour;
    faint.setAlphaF(colour.alphaF() * 0.3f);
    for (double dpr : {1.0, 2.0}) {
        icon.addPixmap(symbolPixmap(name, colour, size, dpr), QIcon::Normal);
        icon.addPixmap(symbolPixmap(name, faint, size, dpr), QIcon::Disabled);
    }
    return icon;
}

}  // namespace corvane
