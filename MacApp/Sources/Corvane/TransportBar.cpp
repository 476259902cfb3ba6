/*
 * Builds the transport row and keeps it in step with the player, the document and the window's
 * solo and mute sets. Clicks only change the player or the WindowUI; icons, texts and visibility
 * follow from their signals. Those signals take two paths: player signals run the light
 * refreshPlayer(), while document, solo, mute and language changes run refresh(), which rebuilds
 * the summaries and ends in refreshPlayer(). A small timer-driven spinner widget serves the
 * loading state.
 */
#include "Corvane/TransportBar.hpp"

#include <QAction>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTimerEvent>
#include <QToolButton>

#include "BrindleKit/Localizer.hpp"
#include "BrindleKit/PlaybackSegments.hpp"
#include "BrindleKit/Timecode.hpp"
#include "Corvane/ButtonStyle.hpp"
#include "Corvane/ElidedLabel.hpp"
#include "Corvane/ReviewModel.hpp"
#include "Corvane/Symbols.hpp"
#include "Corvane/Theme.hpp"

namespace corvane {

namespace {
QFont pointFont(double size) {
    return Theme::font(size);
}

// The width a layout gives a member at the least: what QLayout itself takes for it.
int leastWidth(const QWidget& member) {
    // A member whose policy lets it shrink counts at its minimum hint, any other at its full size
    // hint. An explicit minimum size wins over both: the spinner has no minimum hint of its own,
    // yet its fixed size gives 16.
    const bool shrinks = member.sizePolicy().horizontalPolicy() & QSizePolicy::ShrinkFlag;
    return (shrinks ? member.minimumSizeHint() : member.sizeHint()).expandedTo(member.minimumSize()).width();
}

// Sets both roles because labels draw their text with WindowText and buttons with ButtonText, so
// one helper serves the summaries and the tool button.
void colour(QWidget* w, const QColor& c) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, c);
    p.setColor(QPalette::ButtonText, c);
    w->setPalette(p);
}
}  // namespace

Spinner::Spinner(QWidget* parent) : QWidget(parent) {
    setFixedSize(16, 16);
}

void Spinner::showEvent(QShowEvent*) {
    // A show event can come while the timer already runs, as when a minimized window returns;
    // starting a second one would lose the first id and leave it ticking.
    if (!timer_) timer_ = startTimer(50);
}

void Spinner::hideEvent(QHideEvent*) {
    if (timer_) killTimer(timer_);
    // Zero marks the timer as stopped, which lets the next show event start a new one.
    timer_ = 0;
}

void Spinner::timerEvent(QTimerEvent*) {
    // Twelve ticks of 30 degrees make a turn, so at 50 ms each it takes about 600 ms; after 330
    // the angle wraps to 0.
    angle_ = (angle_ + 30) % 360;
    update();
}

void Spinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Theme::dim, 2, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arc angles in sixteenths of a degree, counterclockwise, so the negated start turns
    // the 270 degree arc clockwise.
    p.drawArc(QRectF(rect()).adjusted(2, 2, -2, -2), -angle_ * 16, 270 * 16);
}

// The callbacks must be ready before construction: the closing refresh() already calls `lanes`
// when the document holds an inspection. `duration` is handed on to the review controls and not
// kept here.
TransportBar::TransportBar(ReviewDocument& doc, WindowUI& ui, ReviewPlayer& player,
                           std::function<std::vector<brindlekit::Lane>()> lanes,
                           std::function<double()> duration, QWidget* parent)
    : QWidget(parent), doc_(doc), ui_(ui), player_(player), lanes_(std::move(lanes)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);

    play_ = new QAction(this);
    play_->setShortcut(QKeySequence(Qt::Key_Space));
    play_->setShortcutContext(Qt::WindowShortcut);
    // Without this, holding the space bar would flip between play and pause at the key repeat
    // rate.
    play_->setAutoRepeat(false);
    // The shortcut works only once the action is attached to a widget, not merely owned by it.
    addAction(play_);
    connect(play_, &QAction::triggered, this, [this] { player_.toggle(); });
    playButton_ = new QPushButton(this);
    applyGlassStyle(*playButton_, false);
    playButton_->setFocusPolicy(Qt::NoFocus);
    playButton_->setIconSize(QSize(12, 12));
    // The button triggers the action instead of calling the player, so click and space bar share
    // one path.
    connect(playButton_, &QPushButton::clicked, play_, &QAction::trigger);
    row->addWidget(playButton_);

    auto* back = back_ = new QToolButton(this);
    back->setAutoRaise(true);
    back->setFocusPolicy(Qt::NoFocus);
    back->setIcon(symbolIcon("backward.end.fill", Theme::dim, 14));
    connect(back, &QToolButton::clicked, this, [this] { player_.seek(0); });
    row->addWidget(back);

    timecode_ = new QLabel(this);
    timecode_->setFont(Theme::monospaceFont(13));
    row->addWidget(timecode_);

    spinner_ = new Spinner(this);
    row->addWidget(spinner_);

    mover_ = new MoverControl(doc_, ui_, this);
    row->addWidget(mover_);

    // The summaries may shrink to their ellipsis, the whole text in their tooltip: the room they
    // keep in the window's least size is then small enough for a window of 1024 points.
    solo_ = new ElidedLabel({}, this);
    solo_->setLeastText(QStringLiteral("…"));
    solo_->setFont(pointFont(11));
    colour(solo_, Theme::up);
    row->addWidget(solo_);
    mute_ = new ElidedLabel({}, this);
    mute_->setLeastText(QStringLiteral("…"));
    mute_->setFont(pointFont(11));
    colour(mute_, Theme::warn);
    row->addWidget(mute_);
    hearAll_ = new QToolButton(this);
    hearAll_->setAutoRaise(true);
    hearAll_->setFocusPolicy(Qt::NoFocus);
    hearAll_->setFont(pointFont(11));
    colour(hearAll_, Theme::dim);
    connect(hearAll_, &QToolButton::clicked, this, [this] {
        ui_.setSoloed({});
        ui_.setMuted({});
    });
    row->addWidget(hearAll_);

    row->addStretch(1);
    review_ = new ReviewControls(doc_, ui_, player_, std::move(duration), this);
    row->addWidget(review_);

    // Time changes arrive often during playback, so they skip the lane summaries and touch only
    // the button, timecode and spinner.
    connect(&player_, &ReviewPlayer::timeChanged, this, &TransportBar::refreshPlayer);
    connect(&player_, &ReviewPlayer::stateChanged, this, &TransportBar::refreshPlayer);
    connect(&doc_, &ReviewDocument::changed, this, &TransportBar::refresh);
    connect(&ui_, &WindowUI::soloedChanged, this, &TransportBar::refresh);
    connect(&ui_, &WindowUI::mutedChanged, this, &TransportBar::refresh);
    connect(&brindlekit::Localizer::shared(), &brindlekit::Localizer::changed, this, &TransportBar::refresh);
    refresh();
}

QSize TransportBar::minimumSizeHint() const {
    // The layout leaves hidden members out of its minimum, so each one is added back with the gap
    // it would bring. A hidden spinner adds 16 + 12 = 28 points; once shown, the layout counts the
    // same 28 itself and the total stays put.
    QSize least = QWidget::minimumSizeHint();
    for (const QWidget* member : {static_cast<QWidget*>(spinner_), static_cast<QWidget*>(solo_),
                                  static_cast<QWidget*>(mute_), static_cast<QWidget*>(hearAll_)}) {
        // isHidden() tells an explicit hide from a parent that is not on screen yet; isVisible()
        // would count every member twice before the window shows.
        if (member->isHidden()) least.rwidth() += leastWidth(*member) + layout()->spacing();
    }
    return least;
}

void TransportBar::refreshPlayer() {
    const bool playing = player_.isPlaying();
    playButton_->setIcon(symbolIcon(playing ? "pause.fill" : "play.fill", Qt::white, 12));
    playButton_->setToolTip(playing ? brindlekit::tr("Pausar (espaço)") : brindlekit::tr("Tocar (espaço)"));
    timecode_->setText(brindlekit::timecode(player_.time(), doc_.fps()));
    spinner_->setVisible(player_.isLoading());
}

void TransportBar::refresh() {
    // The lanes are asked for only when there is an inspection; otherwise the summaries are built
    // from an empty list.
    const auto lanes = doc_.inspection() ? lanes_() : std::vector<brindlekit::Lane>{};
    const LaneIds& soloed = ui_.soloed();
    const LaneIds& muted = ui_.muted();
    solo_->setFullText(brindlekit::tr("Somente: %@", rowsLabel(lanes, soloed)));
    // Visibility follows the stored set, not the label's text, so the summary shows even if no
    // current lane matches.
    solo_->setVisible(!soloed.isEmpty());
    mute_->setFullText(brindlekit::tr("Mudo: %@", rowsLabel(lanes, muted)));
    mute_->setVisible(!muted.isEmpty());
    hearAll_->setVisible(!soloed.isEmpty() || !muted.isEmpty());
    hearAll_->setText(brindlekit::tr("Ouvir tudo"));
    back_->setToolTip(brindlekit::tr("Voltar ao início"));
    // Needed here too, since the play tooltip depends on the language and the timecode on the
    // document's frame rate.
    refreshPlayer();
}

}  // namespace corvane
