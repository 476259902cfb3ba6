/*
 * Sets up the dark look of the application and draws its wordmark. The palette is built from the
 * fixed colours, and the typeface is used only if the font database already knows it, so fonts
 * have to be registered before the look is applied. Fonts asked for later start from the
 * application font and so follow that choice. The brand images are loaded at first use and kept,
 * and the wordmark widget falls back to text without its image.
 */
#include "Corvane/Theme.hpp"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QPainter>
#include <QPalette>
#include <QStyleFactory>
#include <cmath>

namespace corvane {

namespace Theme {
const QColor bg = QColor::fromRgbF(0.043f, 0.043f, 0.043f);
const QColor panel = QColor::fromRgbF(0.07f, 0.07f, 0.07f);
const QColor line = QColor::fromRgbF(1, 1, 1, 0.08f);
const QColor dim = QColor::fromRgbF(1, 1, 1, 0.45f);
const QColor up = QColor::fromRgbF(0.25f, 0.78f, 0.52f);
const QColor down = QColor::fromRgbF(0.92f, 0.36f, 0.36f);
const QColor warn = QColor::fromRgbF(0.95f, 0.68f, 0.25f);

// The opacity scales the alpha already there: `dim` (0.45) faded by 0.5 ends at 0.225.
QColor faded(const QColor& colour, double opacity) {
    QColor c = colour;
    c.setAlphaF(static_cast<float>(colour.alphaF() * opacity));
    return c;
}

QFont font(double size, QFont::Weight weight) {
    QFont f = QApplication::font();
    // Pixel sizes are whole and must be above zero, so 12.5 becomes 13 and 0.2 becomes 1.
    f.setPixelSize(std::max(1, static_cast<int>(std::lround(size))));
    f.setWeight(weight);
    return f;
}

QFont monospaceFont(double size) {
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setPixelSize(std::max(1, static_cast<int>(std::lround(size))));
    return f;
}

void apply(QApplication& app) {
    app.setStyle(QStyleFactory::create("Fusion"));
    const QColor text = Qt::white;
    const QColor disabled = QColor::fromRgbF(1, 1, 1, 0.3f);
    QPalette p;
    p.setColor(QPalette::Window, bg);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, panel);
    p.setColor(QPalette::AlternateBase, bg);
    p.setColor(QPalette::ToolTipBase, QColor::fromRgbF(0.12f, 0.12f, 0.12f));
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, dim);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor::fromRgbF(0.14f, 0.14f, 0.14f));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, down);
    p.setColor(QPalette::Light, QColor::fromRgbF(0.2f, 0.2f, 0.2f));
    p.setColor(QPalette::Midlight, QColor::fromRgbF(0.16f, 0.16f, 0.16f));
    p.setColor(QPalette::Mid, QColor::fromRgbF(0.1f, 0.1f, 0.1f));
    p.setColor(QPalette::Dark, QColor::fromRgbF(0.03f, 0.03f, 0.03f));
    p.setColor(QPalette::Shadow, Qt::black);
    p.setColor(QPalette::Highlight, up);
    p.setColor(QPalette::HighlightedText, Qt::black);
    p.setColor(QPalette::Link, up);
    // The calls above name no colour group and so fill all of them; this has to follow, or they
    // would overwrite the disabled text colours.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabled);
    app.setPalette(p);
    // Without this test Qt would quietly substitute another family; the platform's own font stays
    // instead.
    if (QFontDatabase::families().contains(Brand::FAMILY)) app.setFont(Brand::font(QFont::Normal, 13));
}
}  // namespace Theme

namespace Brand {

QStringList fontFolders(const QString& app_dir) {
    return {QDir(app_dir).filePath("../share/corvane/fonts"), "/usr/share/fonts/opentype/inter"};
}

QStringList registerFonts(const QStringList& folders) {
    QStringList registered;
    // Each weight is searched for separately, so Light may come from one folder and Regular from
    // another.
    for (const char* weight : WEIGHTS) {
        const QString file = QString("%1-%2.otf").arg(FAMILY, weight);
        for (const QString& folder : folders) {
            const QString path = QDir(folder).filePath(file);
            if (!QFileInfo(path).isFile()) continue;
            if (QFontDatabase::addApplicationFont(path) >= 0) registered << weight;
            break;  // the first copy found is the one used, registered or not
        }
    }
    return registered;
}

QFont font(QFont::Weight weight, double size) {
    QFont f(FAMILY);
    f.setWeight(weight);
    f.setPixelSize(std::max(1, static_cast<int>(std::lround(size))));
    return f;
}

namespace {
std::optional<QImage> load(const char* path) {
    QImage image(path);
    if (image.isNull()) return std::nullopt;
    return image;
}
}  // namespace

const std::optional<QImage>& symbol() {
    // Loaded on the first call only. A failed load is remembered too, and the returned reference
    // stays valid for later calls.
    static const std::optional<QImage> image = load(":/brand/corvane-symbol.png");
    return image;
}

const std::optional<QImage>& wordmark() {
    static const std::optional<QImage> image = load(":/brand/corvane-wordmark.png");
    return image;
}

}  // namespace Brand

namespace {
// The platform's second title size, at semibold, for the wordmark's text form.
QFont titleFont() {
    return Theme::font(17, QFont::DemiBold);
}
}  // namespace

Wordmark::Wordmark(double height, QWidget* parent) : QWidget(parent), height_(height) {
    if (Brand::wordmark()) setAccessibleName("Corvane");
}

QSize Wordmark::sizeHint() const {
    if (const auto& image = Brand::wordmark(); image && image->height() > 0) {
        // The width follows from the image's proportions: a height of 20 with a 400 by 100 image
        // gives 80. Rounding up keeps a fraction of a pixel from being cut off.
        const double w = height_ * image->width() / image->height();
        return QSize(static_cast<int>(std::ceil(w)), static_cast<int>(std::ceil(height_)));
    }
    // Measured in the font paintEvent draws with; `height_` plays no part in the text form.
    return QFontMetrics(titleFont()).size(Qt::TextSingleLine, "Corvane");
}

void Wordmark::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const auto& image = Brand::wordmark();
    if (!image) {
        p.setFont(titleFont());
        p.setPen(palette().color(QPalette::WindowText));
        p.drawText(rect(), Qt::AlignCenter, "Corvane");
        return;
    }
    // Fit inside the frame, keeping the aspect ratio, centred.
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // `height_` caps the drawing even in a taller widget. With a height of 20, a 400 by 100 image
    // in a 60 by 40 widget is bounded by 60 by 20, becomes 60 by 15 and starts at y 12.5.
    const QSizeF fitted =
        QSizeF(image->size())
            .scaled(QSizeF(width(), std::min<double>(height_, height())), Qt::KeepAspectRatio);
    const QRectF target(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
    p.drawImage(target, *image);
}

}  // namespace corvane
