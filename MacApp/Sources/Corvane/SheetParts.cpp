#include "Corvane/SheetParts.hpp"

#include <QEvent>
#include <QKeySequence>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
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
    // Without a frame or a bar while the content fits; scrolling only where the window is shorter.
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("sheetScroll"));
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setWidgetResizable(true);
    scroll_->setFocusPolicy(Qt::NoFocus);
    outer->addWidget(scroll_);
    if (parent) parent->window()->installEventFilter(this);
    connect(&brindlekit::Localizer::shared(), &brindlekit::Localizer::changed, this, &SheetDialog::rebuild);
}

int SheetDialog::heightForContent() const {
    QLayout* column = content_->layout();
    // Measured afresh: a member may have changed its size since the layout last looked.
    column->invalidate();
    column->activate();
    return column->hasHeightForWidth() ? column->totalHeightForWidth(width_)
                                       : column->totalSizeHint().height();
}

namespace {
// The sheet's window, none for a sheet shown by itself.
const QWidget* sheetWindow(const QWidget* sheet) {
    return sheet->parentWidget() ? sheet->parentWidget()->window() : nullptr;
}
}  // namespace

QSize SheetDialog::room() const {
    // The frame is known once a window manager has framed the sheet; none before that.
    const QSize frame = frameGeometry().size() - geometry().size();
    const QWidget* window = sheetWindow(this);
    const QScreen* screen = window ? window->screen() : this->screen();
    QSize room = screen ? screen->availableGeometry().size() : QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    if (window) room = room.boundedTo(window->size());
    return (room - frame).expandedTo(QSize(1, 1));
}

void SheetDialog::setSheetWidth(int width) {
    if (width == width_) return;
    width_ = width;
    setFixedWidth(width);
    if (isVisible()) place();
}

void SheetDialog::fitHeight() {
    const int need = heightForContent();
    const int height = room().height();
    // A content that fits gets no bar: a bar shown for a moment while the sheet is laid out would
    // take its width from the texts, which would then wrap onto more lines and no longer fit.
    scroll_->setVerticalScrollBarPolicy(need <= height ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    setFixedSize(width_, std::min(need, height));
    if (isVisible()) place();
}

void SheetDialog::reveal(QWidget* member) {
    member->show();
    fitHeight();
    // Laid out now (the sheet's column, then the content at its new size), so that the member's
    // place is known before the view moves to it.
    layout()->activate();
    content_->layout()->activate();
    scroll_->ensureWidgetVisible(member, 0, padding_);
}

void SheetDialog::place() {
    const QWidget* window = sheetWindow(this);
    if (!window) return;
    const QRect room = window->geometry();
    const QSize frame = frameGeometry().size();
    const int x = room.x() + std::max(0, (room.width() - frame.width()) / 2);
    const int y = room.y() + std::max(0, (room.height() - frame.height()) / 2);
    move(x, y);
}

void SheetDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // After the platform's own placement, which centres on the window but lets a tall sheet hang
    // below it.
    fitHeight();
    place();
}

bool SheetDialog::eventFilter(QObject* watched, QEvent* event) {
    // The sheet follows its window when the window is moved or resized under it.
    if (isVisible() && watched == sheetWindow(this) &&
        (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        refit();
    return QDialog::eventFilter(watched, event);
}

void SheetDialog::rebuild() {
    // Gone at once, so that a test or a key press never finds the old members.
    if (content_) delete scroll_->takeWidget();
    content_ = new QWidget(scroll_);
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(padding_, padding_, padding_, padding_);
    column->setSpacing(spacing_);
    build(*column);
    scroll_->setWidget(content_);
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
