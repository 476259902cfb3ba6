#include "Corvane/SheetParts.hpp"

#include <QKeySequence>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include "BrindleKit/Localizer.hpp"
#include "Corvane/ButtonStyle.hpp"
#include "Corvane/Symbols.hpp"
#include "Corvane/Theme.hpp"

namespace corvane {

SheetDialog::SheetDialog(int width, int padding, int spacing, QWidget* parent)
    : QDialog(parent), width_(width), padding_(padding), spacing_(spacing) {
    setWindowModality(Qt::WindowModal);
    setFixedWidth(width);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // The width is the sheet's own and the height follows from it (fitHeight): a layout that
    // sized the dialog itself would shrink it to its members' narrowest and cut wrapped texts.
    outer->setSizeConstraint(QLayout::SetNoConstraint);
    connect(&brindlekit::Localizer::shared(), &brindlekit::Localizer::changed, this, &SheetDialog::rebuild);
}

int SheetDialog::heightForContent() const {
    QLayout* outer = layout();
    // Measured afresh: a member may have changed its size since the layout last looked.
    outer->invalidate();
    outer->activate();
    return outer->hasHeightForWidth() ? outer->totalHeightForWidth(width_) : outer->totalSizeHint().height();
}

void SheetDialog::fitHeight() {
    setFixedSize(width_, heightForContent());
}

void SheetDialog::rebuild() {
    if (content_) {
        layout()->removeWidget(content_);
        // Gone at once, so that a test or a key press never finds the old members.
        delete content_;
    }
    content_ = new QWidget(this);
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(padding_, padding_, padding_, padding_);
    column->setSpacing(spacing_);
    build(*column);
    layout()->addWidget(content_);
    // Shown at once when the sheet is up (a language change), so that it is laid out now.
    if (isVisible()) content_->show();
    fitHeight();
}

namespace sheet {

QColor secondary() {
    return Theme::faded(Qt::white, 0.55);
}

QLabel* text(const QString& text, const QFont& font, QWidget* parent, const QColor& colour, bool wrap) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    label->setWordWrap(wrap);
    label->setTextFormat(Qt::PlainText);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

QFont title3(QFont::Weight weight) {
    return Theme::font(15, weight);
}
QFont title2(QFont::Weight weight) {
    return Theme::font(17, weight);
}

namespace {
class IconTile : public QWidget {
  public:
    IconTile(const QString& symbol, int symbolSize, int tileSize, int radius, QWidget* parent)
        : QWidget(parent), symbol_(symbol), symbolSize_(symbolSize), radius_(radius) {
        setFixedSize(tileSize, tileSize);
        setObjectName(QStringLiteral("icon:") + symbol);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Theme::faded(Qt::white, 0.08));
        p.drawRoundedRect(rect(), radius_, radius_);
        const QPixmap pixmap = symbolPixmap(symbol_, Qt::white, symbolSize_, devicePixelRatioF());
        const QPoint at((width() - symbolSize_) / 2, (height() - symbolSize_) / 2);
        p.drawPixmap(QRect(at, QSize(symbolSize_, symbolSize_)), pixmap);
    }

  private:
    QString symbol_;
    int symbolSize_;
    int radius_;
};
}  // namespace

QWidget* iconTile(const QString& symbol, int symbolSize, int tileSize, int radius, QWidget* parent) {
    return new IconTile(symbol, symbolSize, tileSize, radius, parent);
}

QPushButton* confirmButton(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setDefault(true);
    button->setAutoDefault(true);
    applySheetButtonStyle(*button);
    return button;
}

QPushButton* plainButton(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setAutoDefault(false);
    applySheetButtonStyle(*button);
    return button;
}

QString platformKeys(const QString& text) {
    // The modifier names as this platform shows them in shortcuts ("Ctrl+", "Alt+" here).
    const QString ctrl = QKeySequence(Qt::CTRL | Qt::Key_O).toString(QKeySequence::NativeText).chopped(1);
    const QString alt = QKeySequence(Qt::ALT | Qt::Key_O).toString(QKeySequence::NativeText).chopped(1);
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        const bool key_follows = i + 1 < text.size() && !text[i + 1].isSpace();
        const QString* name = c == QChar(0x2318) ? &ctrl : c == QChar(0x2325) ? &alt : nullptr;
        if (!name) {
            out += c;
            continue;
        }
        // "⌘O" → "Ctrl+O"; a lone "⌥" before " + scroll" → "Alt".
        out += key_follows ? *name : QString(*name).remove(QRegularExpression(QStringLiteral("\\W+$")));
    }
    return out;
}

}  // namespace sheet

}  // namespace corvane
