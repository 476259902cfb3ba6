/*
 * Builds the credit mark once, as a row of two labels whose second holds either a scaled, slightly
 * faded logo or plain text. The logo is read from the resources on first use and kept for later
 * marks, while each mark scales its own copy for the pixel ratio it has when constructed. The
 * capsule painter stands apart and hands the caller's painter back in the state it came in.
 */
#include "Corvane/PoweredBy.hpp"

#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include "Corvane/Theme.hpp"

namespace corvane {

const std::optional<QImage>& PoweredBy::shippedLogo() {
    // Set on the first call, and a failed read is kept too, so a missing image is not looked for
    // again.
    static const std::optional<QImage> logo = []() -> std::optional<QImage> {
        QImageReader reader(QStringLiteral(":/brand/ostrel.png"));
        QImage image = reader.read();
        if (image.isNull()) return std::nullopt;
        return image;
    }();
    return logo;
}

PoweredBy::PoweredBy(QWidget* parent, std::optional<QImage> logo) : QWidget(parent) {
    setObjectName(QStringLiteral("poweredBy"));
    // Read the same in every language: neither part is translated.
    setAccessibleName(QStringLiteral("powered by ostrel"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    auto* words = new QLabel(QStringLiteral("powered by"), this);
    words->setObjectName(QStringLiteral("poweredByWords"));
    QPalette dim = words->palette();
    dim.setColor(QPalette::WindowText, Theme::dim);
    words->setPalette(dim);
    row->addWidget(words, 0, Qt::AlignVCenter);
    auto* mark = new QLabel(this);
    mark->setObjectName(QStringLiteral("poweredByMark"));
    if (logo && logo->height() > 0) {
        const double dpr = devicePixelRatioF();
        // Scaled in device pixels to stay sharp: a ratio of 2 gives 22 rows, which the ratio set
        // on the pixmap below shows as 11 logical pixels.
        QImage scaled =
            logo->scaledToHeight(static_cast<int>(std::lround(11 * dpr)), Qt::SmoothTransformation);
        QImage faded(scaled.size(), QImage::Format_ARGB32_Premultiplied);
        faded.fill(Qt::transparent);
        QPainter p(&faded);
        p.setOpacity(0.85);
        p.drawImage(0, 0, scaled);
        p.end();
        QPixmap pixmap = QPixmap::fromImage(faded);
        pixmap.setDevicePixelRatio(dpr);
        mark->setPixmap(pixmap);
    } else {
        mark->setText(QStringLiteral("ostrel"));
        QFont bold = Theme::font(12, QFont::DemiBold);
        mark->setFont(bold);
    }
    row->addWidget(mark, 0, Qt::AlignVCenter);
}

void paintSyncGlass(QPainter& painter, const QRectF& rect) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const double radius = std::min(rect.width(), rect.height()) / 2;
    QPainterPath capsule;
    // The inset is half the 0.5 pen, so the stroke, centred on the path, stays inside `rect`.
    capsule.addRoundedRect(rect.adjusted(0.25, 0.25, -0.25, -0.25), radius, radius);
    painter.fillPath(capsule, Theme::faded(Qt::white, 0.07));
    painter.setPen(QPen(Theme::faded(Qt::white, 0.12), 0.5));
    painter.drawPath(capsule);
    painter.restore();
}

}  // namespace corvane
