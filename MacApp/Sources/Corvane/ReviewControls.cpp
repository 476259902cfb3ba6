/*
 * Builds two rows of controls in which each zoom or nudge button shares one action with its
 * shortcut, so enabling the action governs both. A press goes out to the window's state or the
 * document, and the widgets follow when a change signal comes back and `refresh` reads the state
 * again. A change of language runs `retranslate` instead, which in the mover ends in a refresh
 * because its mark and help hold translated words.
 */
#include "Corvane/ReviewControls.hpp"

#include <QAction>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <algorithm>
#include <cmath>

#include "BrindleKit/Localizer.hpp"
#include "Corvane/ButtonStyle.hpp"
#include "Corvane/Symbols.hpp"
#include "Corvane/Theme.hpp"
#include "Corvane/TimelineGeometry.hpp"

namespace corvane {

// Where Qt names the modifier "Ctrl+", a text holding "(⌘+)" becomes "(Ctrl++)"; the rest of the
// text is left as it is.
QString nativeKeys(QString text) {
    text.replace(QStringLiteral("⌘"), QKeySequence(Qt::CTRL).toString(QKeySequence::NativeText));
    text.replace(QStringLiteral("⌥"), QKeySequence(Qt::ALT).toString(QKeySequence::NativeText));
    return text;
}

namespace {
// An action whose shortcut works anywhere in the button's window, shown by a flat tool button.
QAction* windowAction(QWidget* owner, const QKeySequence& keys) {
    auto* action = new QAction(owner);
    action->setShortcut(keys);
    action->setShortcutContext(Qt::WindowShortcut);
    action->setAutoRepeat(true);
    // A window shortcut is matched through the widgets its action is added to, so the owner
    // carries the action itself.
    owner->addAction(action);
    return action;
}

QToolButton* flatButton(QAction* action, QWidget* parent) {
    auto* button = new QToolButton(parent);
    // The default action gives the button its text, icon, tooltip and enabled state, so callers
    // change the action and not the button.
    button->setDefaultAction(action);
    button->setAutoRaise(true);
    // A click leaves the keyboard focus where it was.
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

QFont pointFont(double size) {
    return Theme::font(size);
}

// The widest nudge mark of four digits in `font`: the widest digit in every place, either sign.
// Four digits hold a nudge of minutes; the mover keeps room for that.
QString widestMark(const QFont& font) {
    // Digits may differ in width in a proportional font, so each is measured; on a tie the earlier
    // digit stays.
    const QFontMetricsF metrics(font);
    QChar digit = QLatin1Char('0');
    for (char d = '1'; d <= '9'; ++d)
        if (metrics.horizontalAdvance(QLatin1Char(d)) > metrics.horizontalAdvance(digit))
            digit = QLatin1Char(d);
    QString widest;
    for (const char* sign : {"+", "-"}) {
        // With equal digit widths the candidates are "+0000 qd" and "-0000 qd", the unit in the
        // current language.
        const QString mark =
            QString::fromLatin1(sign) + QString(4, digit) + QLatin1Char(' ') + brindlekit::tr("qd");
        if (metrics.horizontalAdvance(mark) > metrics.horizontalAdvance(widest)) widest = mark;
    }
    return widest;
}
}  // namespace

ReviewControls::ReviewControls(ReviewDocument& doc, WindowUI& ui, ReviewPlayer& player,
                               std::function<double()> duration, QWidget* parent)
    : QWidget(parent), doc_(doc), ui_(ui), player_(player), duration_(std::move(duration)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);

    zoomOut_ = windowAction(this, QKeySequence(Qt::CTRL | Qt::Key_Minus));
    zoomOut_->setIcon(symbolIcon("minus.magnifyingglass", Qt::white));
    // A factor below 1 zooms out, above 1 zooms in; the two buttons undo each other except where
    // the scale is clamped.
    connect(zoomOut_, &QAction::triggered, this, [this] { zoom(0.5); });
    row->addWidget(flatButton(zoomOut_, this));

    zoomIn_ = windowAction(this, QKeySequence(Qt::CTRL | Qt::Key_Plus));
    // Ctrl++ as the help names it: on the keypad, or with Shift where "+" is a shifted key (the
    // key then arrives with Shift held), and Ctrl+= where "+" shares the key with "=".
    zoomIn_->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Plus),
                           QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Plus),
                           QKeySequence(Qt::CTRL | Qt::Key_Equal)});
    zoomIn_->setIcon(symbolIcon("plus.magnifyingglass", Qt::white));
    connect(zoomIn_, &QAction::triggered, this, [this] { zoom(2); });
    row->addWidget(flatButton(zoomIn_, this));

    check_ = new QPushButton(symbolIcon("checkmark.seal", Qt::white), QString(), this);
    applyGlassStyle(*check_, false);
    check_->setFocusPolicy(Qt::NoFocus);
    connect(check_, &QPushButton::clicked, this, [this] { doc_.runCheck(); });
    row->addWidget(check_);

    connect(&doc_, &ReviewDocument::changed, this, &ReviewControls::refresh);
    connect(&brindlekit::Localizer::shared(), &brindlekit::Localizer::changed, this,
            &ReviewControls::retranslate);
    // Called by hand once, as no signal has come yet to set the texts and the enabled states.
    retranslate();
    refresh();
}

void ReviewControls::retranslate() {
    zoomOut_->setToolTip(nativeKeys(brindlekit::tr("Afastar (⌘−)")));
    zoomIn_->setToolTip(nativeKeys(brindlekit::tr("Aproximar na agulha (⌘+)")));
    check_->setText(brindlekit::tr("Conferir sync"));
    check_->setToolTip(
        brindlekit::tr("Mede de novo cada clipe contra a referência e pinta os blocos: verde até ½ "
                       "quadro, âmbar até 2, vermelho acima"));
}

// Zooming needs only an inspection, while the check needs a sync result to measure.
void ReviewControls::refresh() {
    const bool inspected = doc_.inspection() != nullptr;
    zoomOut_->setEnabled(inspected);
    zoomIn_->setEnabled(inspected);
    check_->setEnabled(doc_.result() != nullptr);
}

void ReviewControls::zoom(double factor) {
    // `zoom` is public and can be called while the actions are disabled, so it tests for itself.
    if (!doc_.inspection()) return;
    // Time, duration and width are read at the moment of the call; a scale never set goes in as
    // empty and is taken as the fitting one.
    ui_.setScale(zoomAroundPlayhead(ui_.scale(), factor, player_.time(), duration_(), ui_.visibleWidth()));
}

MoverControl::MoverControl(ReviewDocument& doc, WindowUI& ui, QWidget* parent)
    : QWidget(parent), doc_(doc), ui_(ui) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 5, 10, 5);
    row->setSpacing(6);
    setFont(pointFont(12));

    title_ = new QLabel(this);
    row->addWidget(title_);
    left_ = windowAction(this, QKeySequence(Qt::Key_Comma));
    connect(left_, &QAction::triggered, this, [this] { nudge(-1); });
    row->addWidget(flatButton(left_, this));

    right_ = windowAction(this, QKeySequence(Qt::Key_Period));
    connect(right_, &QAction::triggered, this, [this] { nudge(+1); });
    row->addWidget(flatButton(right_, this));

    nudgeLabel_ = new ElidedLabel({}, this);
    nudgeLabel_->setFont(pointFont(11));
    QPalette warn = nudgeLabel_->palette();
    warn.setColor(QPalette::WindowText, Theme::warn);
    nudgeLabel_->setPalette(warn);
    row->addWidget(nudgeLabel_);

    connect(&doc_, &ReviewDocument::changed, this, &MoverControl::refresh);
    connect(&ui_, &WindowUI::selectedChanged, this, &MoverControl::refresh);
    connect(&brindlekit::Localizer::shared(), &brindlekit::Localizer::changed, this,
            &MoverControl::retranslate);
    // This ends in `refresh`, so the first state is set here as well.
    retranslate();
}

void MoverControl::retranslate() {
    title_->setText(brindlekit::tr("Mover"));
    left_->setText(brindlekit::tr("◀ 1 qd"));
    left_->setToolTip(brindlekit::tr("Um quadro para a esquerda ( , )"));
    right_->setText(brindlekit::tr("1 qd ▶"));
    right_->setToolTip(brindlekit::tr("Um quadro para a direita ( . )"));
    // The unit in the mark is translated, so the reserved width is measured again with each
    // language.
    nudgeLabel_->setLeastText(widestMark(nudgeLabel_->font()));
    refresh();
}

QSize MoverControl::minimumSizeHint() const {
    QSize least = QWidget::minimumSizeHint();
    // Measured as the label measures its least.
    const int reserved = static_cast<int>(
        std::ceil(QFontMetricsF(nudgeLabel_->font()).horizontalAdvance(widestMark(nudgeLabel_->font()))));
    const int spacing = layout()->spacing();
    // `isHidden` tells whether the label itself was hidden, even before the window shows, and a
    // hidden label takes no room in the layout. With 50 reserved and a spacing of 6, a hidden
    // label adds 56, a shown one whose least is 50 adds 0, and one whose least is 40 adds 10.
    const int shown = nudgeLabel_->isHidden() ? 0 : nudgeLabel_->minimumSizeHint().width() + spacing;
    least.rwidth() += std::max(0, reserved + spacing - shown);
    return least;
}

MoverState MoverControl::state() const {
    const auto& selected = ui_.selected();
    // Worked out afresh on each call, so it can be asked at any time without a refresh before it.
    return moverState(doc_.result(), selected, selected ? doc_.nudgeOf(*selected) : std::nullopt);
}

QString MoverControl::nudgeText() const {
    // `isVisible` also needs the parents to be shown, so the text is empty while the window is
    // hidden.
    return nudgeLabel_->isVisible() ? nudgeLabel_->text() : QString();
}

void MoverControl::refresh() {
    const MoverState m = state();
    // Kept for `paintEvent`, which draws the capsule fainter when nothing can be moved; the
    // `update` below asks for that repaint.
    movable_ = m.movable;
    // Disabling the actions disables their buttons and shortcuts with them.
    left_->setEnabled(m.movable);
    right_->setEnabled(m.movable);
    nudgeLabel_->setFullText(m.nudgeText);
    nudgeLabel_->setVisible(!m.nudgeText.isEmpty());
    setToolTip(m.help);
    update();
}

void MoverControl::nudge(int frames) {
    // Acts on the clip selected at the time of the press and does nothing without one. The mark is
    // not touched here: it follows the document's `changed` signal.
    if (const auto& file = ui_.selected()) doc_.nudge(*file, frames);
}

void MoverControl::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgbF(1, 1, 1, movable_ ? 0.1f : 0.04f));
    // Half a pixel in on each side, so the smoothed edge is not cut off at the widget's border.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
}

}  // namespace corvane
