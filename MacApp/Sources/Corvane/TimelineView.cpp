/*
 * Lays out and paints a ruler and two stacks of lanes, camera above sound, and turns pointer,
 * wheel and pinch input into seeking, selection, panning, zooming and scrolling. documentChanged
 * rebuilds the lanes and what is derived from them, then relayout fixes the sizes that painting
 * and hit testing read. Scale, scroll, selection, hover, mute and solo live in WindowUI: input
 * handlers write them there, and its change signals bring the repaint. The Canvas children hold no
 * timeline state and call back into the view. All areas convert time to position through one
 * TimelineScale, so their markers line up.
 */
#include "Corvane/TimelineView.hpp"

#include <QEvent>
#include <QFontDatabase>
#include <QHash>
#include <QLabel>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "BrindleKit/LaneScroll.hpp"
#include "BrindleKit/LaneSplit.hpp"
#include "BrindleKit/Localizer.hpp"
#include "Corvane/LaneLabels.hpp"
#include "Corvane/ReviewControls.hpp"
#include "Corvane/ReviewModel.hpp"
#include "Corvane/ScrollBar.hpp"
#include "Corvane/Theme.hpp"
#include "Corvane/TransportBar.hpp"

namespace corvane {

using brindlekit::Block;
using brindlekit::BlockStatus;
using brindlekit::Lane;
using brindlekit::TimelineScale;

namespace {

// Padding of the view's content: left and right, and above the transport bar.
constexpr double SIDE = 18;
constexpr double TOP = 6;

// Milliseconds from the first of a run of peaks to the lanes' redrawing for them: one frame.
constexpr int PEAKS_REDRAW_MS = 1000 / 30;

// Points that a block's drawing reaches beyond its rectangle: its outline and antialiasing.
constexpr double BLOCK_BLEED = 2;

// The transparent surface over the ruler or a lane area: paints that area and turns the pointer into
// the view's actions. Hover only reaches it while its window is active.
class Canvas : public QWidget {
  public:
    // The view passes itself both as `view` and as `parent`, so Qt deletes the canvas with the
    // view and the reference stays valid while events arrive.
    Canvas(TimelineView& view, TimelineView::Area area, QWidget* parent)
        : QWidget(parent), view_(view), area_(area) {
        // Without tracking, Qt sends move events only while a button is held, and no block would
        // be described on plain hover.
        setMouseTracking(true);
    }

  protected:
    // The region to repaint goes along to paintLanes, which skips the blocks outside it. This is
    // what makes the small updates of redrawPeaks cheap; the ruler is short and is painted whole.
    void paintEvent(QPaintEvent* event) override {
        QPainter p(this);
        const TimelineScale s = view_.scale();
        if (area_ == TimelineView::Area::Ruler)
            view_.paintRuler(p, s, width());
        else
            view_.paintLanes(p, area_ == TimelineView::Area::Video ? view_.rows().video : view_.rows().sound,
                             offset(), height(), s, width(), &event->region());
    }
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton) view_.click(area_, e->position());
    }
    // Moves are ignored in an inactive window, but leaving is handled regardless, so a description
    // shown earlier is cleared even when the window has lost its focus meanwhile.
    void mouseMoveEvent(QMouseEvent* e) override {
        if (isActiveWindow()) view_.hover(area_, e->position());
    }
    void leaveEvent(QEvent*) override { view_.hover(area_, std::nullopt); }
    void wheelEvent(QWheelEvent* e) override {
        WheelMotion m;
        m.zoomKey = e->modifiers() & (Qt::AltModifier | Qt::ControlModifier);
        // Touchpads and similar devices report pixels, which are used as they are and marked
        // precise. A null pixel delta means a stepped wheel, whose motion comes as an angle and is
        // counted in lines: an angle delta of 240 becomes 2.
        if (!e->pixelDelta().isNull()) {
            m.precise = true;
            m.dx = e->pixelDelta().x();
            m.dy = e->pixelDelta().y();
        } else {
            // 120 eighths of a degree make one line.
            m.dx = e->angleDelta().x() / 120.0;
            m.dy = e->angleDelta().y() / 120.0;
        }
        // Some platforms turn a vertical wheel into a horizontal one while Alt is held.
        if (m.zoomKey && m.dy == 0) m.dy = m.dx;
        // The pointer's x goes along because a zoom keeps to the place under the pointer;
        // scrolling and panning do not use it.
        view_.wheel(area_, m, e->position().x());
        e->accept();
    }
    bool event(QEvent* e) override {
        // Over a clip its description is the one hover text: the timeline's help waits elsewhere.
        if (e->type() == QEvent::ToolTip && view_.describing()) {
            // Accepting the event keeps it from passing up to the view, which carries the help
            // text as its tool tip and would show it over the description.
            QToolTip::hideText();
            e->accept();
            return true;
        }
        if (e->type() == QEvent::NativeGesture) {
            auto* g = static_cast<QNativeGestureEvent*>(e);
            if (g->gestureType() == Qt::ZoomNativeGesture) {
                // The gesture's value is the change since its last event, so it is turned into a
                // factor: 0.1 zooms by 1.1 and -0.1 by 0.9. The position is global and has to be
                // mapped, since zoom expects an x measured from the canvas's left edge.
                view_.zoom(1 + g->value(), mapFromGlobal(g->globalPosition()).x());
                return true;
            }
        }
        return QWidget::event(e);
    }

  private:
    double offset() const { return view_.areaOffset(area_); }

    TimelineView& view_;
    TimelineView::Area area_;
};

QFont systemFont(double size, QFont::Weight weight = QFont::Normal) {
    return Theme::font(size, weight);
}

// The interface typeface's Medium face in capitals with tracking, for the timeline's small labels.
QFont trackedFont(double size, double tracking) {
    // Text must be measured and drawn with the same size and tracking, as the spacing adds to each
    // letter's advance; the pill's width depends on it.
    QFont f = Brand::font(QFont::Medium, size);
    f.setLetterSpacing(QFont::AbsoluteSpacing, tracking);
    return f;
}

}  // namespace

// The children are made before the signals are connected, and documentChanged runs last because it
// shows, fills and places them. The transport gets functions rather than values for the lanes and
// the duration, since both are still empty here and change with each document.
TimelineView::TimelineView(ReviewDocument& doc, WindowUI& ui, ReviewPlayer& player,
                           const TimelineMetrics& metrics, QWidget* parent)
    : QWidget(parent), doc_(doc), ui_(ui), player_(player), metrics_(metrics) {
    transport_ = new TransportBar(
        doc_, ui_, player_, [this] { return lanes_; }, [this] { return duration_; }, this);
    ruler_ = new Canvas(*this, Area::Ruler, this);
    video_ = new Canvas(*this, Area::Video, this);
    sound_ = new Canvas(*this, Area::Sound, this);
    videoLabels_ = new LaneLabels(ui_, metrics_, this);
    soundLabels_ = new LaneLabels(ui_, metrics_, this);
    videoBar_ = new ScrollBar(Qt::Vertical, this);
    soundBar_ = new ScrollBar(Qt::Vertical, this);
    hbar_ = new ScrollBar(Qt::Horizontal, this);
    hoverBox_ = new QLabel(this);
    // The box lies over the canvases. If it took mouse events, the pointer reaching it would leave
    // the canvas, which clears the hover and hides the box again.
    hoverBox_->setAttribute(Qt::WA_TransparentForMouseEvents);
    hoverBox_->setFont(systemFont(11));
    hoverBox_->setContentsMargins(10, 5, 10, 5);
    hoverBox_->setStyleSheet("QLabel { color: white; background: rgba(0, 0, 0, 191); border-radius: 6px; }");
    hoverBox_->hide();
    // The bar is placed by hand, so its changes of size (a summary shown, another language) reach
    // the view only through its layout's requests.
    transport_->installEventFilter(this);

    // The bar reports a fraction of its track, turned into an offset in points with the current
    // lane count and area height. Only WindowUI is written here; its videoScrollChanged signal
    // then moves the bar, the labels and the lanes.
    connect(videoBar_, &ScrollBar::moved, this, [this](double f) {
        ui_.setVideoScroll(laneOffsetAt(f, static_cast<int>(rows_.video.size()), metrics_.laneHeight, top_));
    });
    connect(soundBar_, &ScrollBar::moved, this, [this](double f) {
        ui_.setSoundScroll(
            laneOffsetAt(f, static_cast<int>(rows_.sound.size()), metrics_.laneHeight, bottom_));
    });
    connect(hbar_, &ScrollBar::moved, this,
            [this](double f) { ui_.setScale(scaleAt(f, scale(), duration_, laneWidth_)); });

    connect(&doc_, &ReviewDocument::changed, this, &TimelineView::documentChanged);
    // New peaks change only the insides of their file's blocks: the lanes, segments and layout
    // stay, and only those blocks are drawn again. A sync sends them file by file, faster than
    // frames are drawn, so the files that arrived within a frame are drawn together.
    peaksRedraw_.setSingleShot(true);
    // The timer is started by the first file of a batch and not restarted by later ones; see
    // peaksArrived.
    peaksRedraw_.setInterval(PEAKS_REDRAW_MS);
    connect(&peaksRedraw_, &QTimer::timeout, this, &TimelineView::redrawPeaks);
    connect(&doc_, &ReviewDocument::peaksChanged, this, &TimelineView::peaksArrived);
    connect(&ui_, &WindowUI::mutedChanged, this, &TimelineView::audibleChanged);
    connect(&ui_, &WindowUI::soloedChanged, this, &TimelineView::audibleChanged);
    connect(&ui_, &WindowUI::scaleChanged, this, [this] {
        // What the box described has moved from under the pointer; the next move describes anew.
        ui_.setHover(std::nullopt);
        refreshBars();
        ruler_->update();
        video_->update();
        sound_->update();
    });
    connect(&ui_, &WindowUI::selectedChanged, video_, qOverload<>(&QWidget::update));
    connect(&ui_, &WindowUI::selectedChanged, sound_, qOverload<>(&QWidget::update));
    // refreshBars also repaints both canvases, so a scroll change needs no further update calls.
    connect(&ui_, &WindowUI::videoScrollChanged, this, &TimelineView::refreshBars);
    connect(&ui_, &WindowUI::soundScrollChanged, this, &TimelineView::refreshBars);
    connect(&ui_, &WindowUI::hoverChanged, this, [this] {
        // A description takes the place of the help shown before it.
        if (ui_.hover()) QToolTip::hideText();
        hoverBox_->setVisible(ui_.hover().has_value());
        hoverBox_->setText(ui_.hover().value_or(QString()));
        placeHoverBox();
    });
    connect(&player_, &ReviewPlayer::timeChanged, this, &TimelineView::playerMoved);
    // A language change takes the full path of a document change, because the help text, the lane
    // captions and the transport's size may all differ afterwards.
    connect(&brindlekit::Localizer::shared(), &brindlekit::Localizer::changed, this,
            &TimelineView::documentChanged);
    documentChanged();
}

// Worked out anew on each call from the stored scale, the duration and the lane width, so no scale
// is kept that a resize or a new document could make stale.
TimelineScale TimelineView::scale() const {
    return currentScale(ui_.scale(), duration_, laneWidth_);
}

// The ruler has no lanes, yet a reference must be returned, hence the static empty vector. The
// references to rows_ are good only until documentChanged replaces it.
const std::vector<Lane>& TimelineView::areaLanes(Area area) const {
    static const std::vector<Lane> none;
    return area == Area::Video ? rows_.video : area == Area::Sound ? rows_.sound : none;
}

double TimelineView::areaHeight(Area area) const {
    return area == Area::Video ? top_ : area == Area::Sound ? bottom_ : 0;
}

// The stored offset may date from more lanes or a smaller window, so it is clamped on every read
// instead of being corrected in WindowUI. Painting, hit testing, labels and bars all take the
// offset from here and therefore agree on where a row lies.
double TimelineView::areaOffset(Area area) const {
    if (area == Area::Ruler) return 0;
    const double stored = area == Area::Video ? ui_.videoScroll() : ui_.soundScroll();
    return brindlekit::LaneScroll::clamped(stored, static_cast<int>(areaLanes(area).size()),
                                           metrics_.laneHeight, areaHeight(area));
}

// The ruler does not scroll, so an offset for it is dropped.
void TimelineView::setAreaOffset(Area area, double offset) {
    if (area == Area::Video) ui_.setVideoScroll(offset);
    if (area == Area::Sound) ui_.setSoundScroll(offset);
}

QWidget* TimelineView::canvas(Area area) const {
    return area == Area::Ruler ? ruler_ : area == Area::Video ? video_ : sound_;
}

// Anything but Video yields the sound side, here and in verticalBar, so neither may be asked about
// the ruler.
LaneLabels* TimelineView::labels(Area area) const {
    return area == Area::Video ? videoLabels_ : soundLabels_;
}

ScrollBar* TimelineView::verticalBar(Area area) const {
    return area == Area::Video ? videoBar_ : soundBar_;
}

// Order matters: lanes_ and stacked_ come first, then rows_ and places_, then the mute sets and
// the heard files that are worked out from them, and the layout last, since the split of the
// height depends on the lane counts.
void TimelineView::documentChanged() {
    setToolTip(
        brindlekit::tr("Pinça ou ⌥ + rolar: zoom no ponteiro · rolar: subir e descer as faixas · deslizar "
                       "para o lado: andar · S somente · M mudo")
            .replace(QStringLiteral("⌥ + "), nativeKeys(QStringLiteral("⌥"))));
    const brindlekit::Inspection* inspection = doc_.inspection();
    const bool shown = inspection != nullptr;
    // The hover box is left out because its visibility follows the hover text alone. Only direct
    // children are touched; those inside the transport or the labels are hidden along with their
    // parent.
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (child != hoverBox_) child->setVisible(shown);
    if (!shown) {
        // With everything derived from the inspection emptied, a late peak redraw or hit test
        // finds no lane instead of reading indices into the old ones.
        lanes_.clear();
        stacked_.clear();
        rows_ = {};
        places_.clear();
        duration_ = 0;
        unsynced_.reset();
        update();
        return;
    }
    adjusted_ = doc_.adjustedResult();
    const bool after = doc_.result() != nullptr;
    lanes_ = brindlekit::lanes(*inspection, adjusted_, after);
    stacked_ = brindlekit::stacked(lanes_);
    rows_ = viewLanes(stacked_);
    // Each entry is a pair of indices into rows_, so the table has to be rebuilt whenever rows_
    // is. A file may have several blocks, and redrawPeaks finds them all here without walking the
    // lanes.
    places_.clear();
    for (Area area : {Area::Video, Area::Sound}) {
        const std::vector<Lane>& rows = areaLanes(area);
        for (std::size_t row = 0; row < rows.size(); ++row)
            for (std::size_t block = 0; block < rows[row].blocks.size(); ++block)
                places_[rows[row].blocks[block].file].push_back({area, row, block});
    }
    duration_ = timelineDuration(stacked_, inspection->duration);
    // The marker for unsynced files needs a result to tell which those are; before one exists,
    // nothing is marked.
    unsynced_ = after ? unsyncedStart(lanes_, adjusted_ ? &*adjusted_ : nullptr) : std::nullopt;
    videoLabels_->setLanes(rows_.video);
    soundLabels_->setLanes(rows_.sound);

    // Mute and solo sets only ever name the lanes on screen once a result shows them: while a
    // sync runs (no result yet) the lanes of the result before it are kept, for the new result.
    if (after) {
        // A change made here can come straight back through mutedChanged or soloedChanged into
        // audibleChanged, which reads lanes_ and stacked_. Both already belong to the new document
        // at this point.
        ui_.setMuted(brindlekit::prunedLaneIds(ui_.muted(), lanes_));
        ui_.setSoloed(brindlekit::prunedLaneIds(ui_.soloed(), lanes_));
    }

    // The player reloads only when what plays changes; muting and soloing only change its mix.
    auto segments = brindlekit::playbackSegments(*inspection, adjusted_, after, {}, {});
    audible_ = heardFiles();
    // An empty segments_ is unequal to any list, so the first inspection reaches the player even
    // if it has nothing to play.
    if (segments_ != segments) {
        segments_ = std::move(segments);
        player_.load(*segments_, audible_);
    }
    // The transport names the muted and soloed lanes: it reads them again now that they are known
    // (it was built before them, and a language change builds it anew).
    transport_->refresh();
    relayout();
    update();
}

// Muted first, soloed second; callers unpack the pair in that order. The sets in WindowUI stay as
// they are, so the kept lanes can return with the next result.
std::pair<LaneIds, LaneIds> TimelineView::heardSets() const {
    // Kept sets may name lanes of an earlier result (a sync is running): those do not count here,
    // so that a solo of a lane not on screen never silences every lane.
    return {brindlekit::prunedLaneIds(ui_.muted(), lanes_), brindlekit::prunedLaneIds(ui_.soloed(), lanes_)};
}

FileNames TimelineView::heardFiles() const {
    const auto [muted, soloed] = heardSets();
    return brindlekit::audibleFiles(stacked_, muted, soloed);
}

// An empty name stands for all files at once. A running timer is left alone: restarting it for
// each file would put off the drawing for as long as files keep arriving, while this way a batch
// is drawn at most about 33 ms after its first file.
void TimelineView::peaksArrived(const QString& file) {
    if (file.isEmpty())
        allPeaks_ = true;
    else
        peaksFor_.insert(file);
    if (!peaksRedraw_.isActive()) peaksRedraw_.start();
}

void TimelineView::redrawPeaks() {
    // Both the flag and the set are taken out before the work, so that names arriving afterwards
    // belong to a new batch. A full repaint covers the single files too, and their names are
    // dropped.
    if (std::exchange(allPeaks_, false)) {
        peaksFor_.clear();
        video_->update();
        sound_->update();
        return;
    }
    const TimelineScale s = scale();
    for (const QString& file : std::exchange(peaksFor_, {})) {
        const auto found = places_.constFind(file);
        // The document may have changed since the peaks arrived; a file with no block on screen
        // has nothing to redraw.
        if (found == places_.cend()) continue;
        for (const BlockPlace& place : *found) {
            const Block& block = areaLanes(place.area)[place.row].blocks[place.block];
            if (!blockVisible(block, s, laneWidth_)) continue;
            // The row's top in canvas coordinates, by the same formula as in paintLanes: with
            // lanes of 40 points scrolled by 100, row 3 starts at 120 - 100 = 20. The two must
            // stay equal, or the wrong strip is repainted.
            const double top = metrics_.laneHeight * static_cast<double>(place.row) - areaOffset(place.area);
            const QRectF r = blockRect(block, s, top, metrics_.laneHeight);
            const double b = BLOCK_BLEED;
            // toAlignedRect rounds outwards, so partly covered points are included: a block from
            // 12.3 to 18.6 widens to 10.3 to 20.6 and repaints 10 to 21.
            canvas(place.area)->update(r.adjusted(-b, -b, b, b).toAlignedRect());
        }
    }
}

// The player hears of it only when the set of files differs. The lanes are redrawn regardless,
// because their fading is decided lane by lane and not by that set.
void TimelineView::audibleChanged() {
    auto audible = heardFiles();
    if (audible != audible_) {
        audible_ = std::move(audible);
        player_.setAudible(audible_);
    }
    video_->update();
    sound_->update();
}

// The scale is written only if followPlayhead gives a new one. The repaint is needed either way,
// as the playhead crosses the ruler and both lane areas.
void TimelineView::playerMoved() {
    if (auto followed =
            followPlayhead(ui_.scale(), player_.isPlaying(), player_.time(), duration_, laneWidth_))
        ui_.setScale(followed);
    ruler_->update();
    video_->update();
    sound_->update();
}

void TimelineView::resizeEvent(QResizeEvent*) {
    relayout();
}

// Room for the bar beside the label column, and for one lane in each area. The bar may shrink to
// its minimum width but keeps at least its preferred height, because relayout always gives it that
// height.
QSize TimelineView::minimumSizeHint() const {
    const auto& m = metrics_;
    const QSize bar = transport_->minimumSizeHint().expandedTo(QSize(0, transport_->sizeHint().height()));
    const double width = 2 * SIDE + m.labelWidth + bar.width();
    const double height =
        TOP + bar.height() + 6 + m.rulerHeight + 2 * m.laneHeight + m.cameraGap + m.dividerHeight + m.barSize;
    return {static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height))};
}

// The event is only observed and still reaches the transport. updateGeometry tells the parent
// layout that minimumSizeHint may have changed; relayout then moves what lies below the bar.
bool TimelineView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == transport_ && event->type() == QEvent::LayoutRequest) {
        updateGeometry();
        relayout();
    }
    return QWidget::eventFilter(watched, event);
}

// Sets areaRect_, laneWidth_, top_ and bottom_, which the scale, the offsets and the hit tests
// read. They must be complete before refreshBars at the end, which works out the bars from them.
void TimelineView::relayout() {
    const QSize bar = transport_->sizeHint();
    transport_->setGeometry(
        QRect(QPoint(static_cast<int>(SIDE + metrics_.labelWidth), static_cast<int>(TOP)),
              QSize(std::max(0, static_cast<int>(width() - 2 * SIDE - metrics_.labelWidth)), bar.height())));
    const double area_top = TOP + bar.height() + 6;
    areaRect_ = QRectF(SIDE, area_top, std::max(width() - 2 * SIDE, 0.0), std::max(height() - area_top, 0.0));
    const auto& m = metrics_;
    // The lanes get what the label column and the vertical bar leave. At least one point remains,
    // so the width handed to the scale functions is never zero or negative in a narrow window.
    laneWidth_ = std::max(areaRect_.width() - m.labelWidth - m.barSize, 1.0);
    ui_.setVisibleWidth(laneWidth_);  // the zoom buttons zoom in this width
    // The fixed parts come off first and the two areas share the rest: of 300 points with 50 for
    // ruler, gap, divider and bar, 250 are split. In a window too low for the fixed parts the
    // split gets 0, not a negative height.
    const double available =
        std::max(areaRect_.height() - m.rulerHeight - m.cameraGap - m.dividerHeight - m.barSize, 0.0);
    const brindlekit::LaneSplit split(static_cast<int>(rows_.video.size()),
                                      static_cast<int>(rows_.sound.size()), m.laneHeight, available);
    top_ = split.top;
    bottom_ = split.bottom;

    const double lanes_x = areaRect_.left() + m.labelWidth;
    const auto place = [](QWidget* w, double x, double y, double width, double height) {
        w->setGeometry(QRectF(x, y, width, height).toRect());
    };
    place(ruler_, lanes_x, areaRect_.top(), laneWidth_, m.rulerHeight);
    const double video_y = areaRect_.top() + m.rulerHeight;
    place(videoLabels_, areaRect_.left(), video_y, m.labelWidth, top_);
    place(video_, lanes_x, video_y, laneWidth_, top_);
    place(videoBar_, lanes_x + laneWidth_, video_y, m.barSize, top_);
    // The gap and the divider lie between the two areas; paintEvent finds the divider by the same
    // sum, so a change here belongs there too.
    const double sound_y = video_y + top_ + m.cameraGap + m.dividerHeight;
    place(soundLabels_, areaRect_.left(), sound_y, m.labelWidth, bottom_);
    place(sound_, lanes_x, sound_y, laneWidth_, bottom_);
    place(soundBar_, lanes_x + laneWidth_, sound_y, m.barSize, bottom_);
    place(hbar_, lanes_x, areaRect_.bottom() - m.barSize, laneWidth_, m.barSize);

    placeHoverBox();
    refreshBars();
}

void TimelineView::placeHoverBox() {
    // At the top trailing corner of the timeline area, in from the ruler and the scroll bar.
    hoverBox_->adjustSize();
    // adjustSize has to come first, since the box is aligned by its right edge and its width
    // depends on the text.
    hoverBox_->move(static_cast<int>(areaRect_.right() - metrics_.barSize - 8 - hoverBox_->width()),
                    static_cast<int>(areaRect_.top() + metrics_.rulerHeight + 4));
    hoverBox_->raise();
}

// Brings the bars and the labels in line with the state; it writes nothing back to WindowUI, so it
// can safely run from WindowUI's own signals. The labels get the clamped offset, which keeps each
// one beside its lane.
void TimelineView::refreshBars() {
    const auto& m = metrics_;
    for (Area area : {Area::Video, Area::Sound}) {
        const double offset = areaOffset(area);
        ScrollBar* bar = verticalBar(area);
        const BarFractions f =
            laneBar(offset, static_cast<int>(areaLanes(area).size()), m.laneHeight, areaHeight(area));
        bar->setRange(f.start, f.length);
        labels(area)->setOffset(offset);
    }
    const brindlekit::TimelineScale s = scale();
    const brindlekit::TimelineScale::Thumb thumb(s, duration_, laneWidth_);
    hbar_->setRange(thumb.start, thumb.length);
    video_->update();
    sound_->update();
}

// Only the divider is drawn here, in the strip the canvases leave free. Without an inspection the
// children are hidden and the view stays blank.
void TimelineView::paintEvent(QPaintEvent*) {
    if (!doc_.inspection()) return;
    QPainter p(this);
    // The divider between camera and sound lanes, across the whole area.
    const double y = areaRect_.top() + metrics_.rulerHeight + top_ + metrics_.cameraGap;
    p.fillRect(QRectF(areaRect_.left(), y, areaRect_.width(), metrics_.dividerHeight),
               QColor::fromRgbF(1, 1, 1, 0.16f));
}

std::vector<TimelineView::RulerLabel> TimelineView::rulerLabels(const TimelineScale& s, double width) const {
    const QFontMetricsF fm(Theme::monospaceFont(10));
    // Vertically centred on the ruler's middle.
    const double top = metrics_.rulerHeight / 2 - (fm.ascent() + fm.descent()) / 2;
    // A time half hidden by the pill reads as another time: the pill's neighbours give way to it.
    const std::optional<QRectF> pill = unsyncedPill(s, width);
    std::vector<RulerLabel> labels;
    for (const RulerTick& tick : rulerTicks(s, width)) {
        const double w = fm.horizontalAdvance(tick.label);
        if (!rulerLabelFits(tick.x, w, width)) continue;
        const QRectF rect(tick.x + RULER_LABEL_INSET, top, w, fm.ascent() + fm.descent());
        // Overlap is tested strictly, so a label may touch the pill: with the pill from 125 to
        // 180, a label from 100 to 130 is dropped and one ending at 125 stays.
        if (pill && pill->left() < rect.right() && rect.left() < pill->right()) continue;
        labels.push_back({rect, tick.label});
    }
    return labels;
}

namespace {
// Shared by the measuring and the drawing of the pill, so the text always has the width the pill
// was made for.
QString unsyncedText() {
    return brindlekit::tr("Não sincronizados").toUpper();
}
}  // namespace

std::optional<QRectF> TimelineView::unsyncedPill(const TimelineScale& s, double width) const {
    if (!unsynced_) return std::nullopt;
    const double x = (*unsynced_ - s.origin) / s.secondsPerPoint;
    if (!rulerMarkerShown(x, width)) return std::nullopt;
    // Must be the font paintRuler draws the pill's text with, or the text would not fit its
    // outline.
    const QFontMetricsF tm(trackedFont(9, 0.8));
    // The namespace is spelled out because inside the class the plain name finds this method, not
    // the free function that places the pill.
    return corvane::unsyncedPill(x, tm.horizontalAdvance(unsyncedText()), width, metrics_.rulerHeight);
}

// Later parts cover earlier ones: labels and ticks, then the unsynced marker with its pill, and
// the playhead on top. Antialiasing is off for the ticks and on for the rounded shapes.
void TimelineView::paintRuler(QPainter& p, const TimelineScale& s, double width) const {
    const double h = metrics_.rulerHeight;
    p.setRenderHint(QPainter::Antialiasing, false);
    const QFont mono = Theme::monospaceFont(10);
    p.setFont(mono);
    p.setPen(Theme::dim);
    const QFontMetricsF fm(mono);
    for (const RulerLabel& label : rulerLabels(s, width))
        p.drawText(QPointF(label.rect.left(), label.rect.top() + fm.ascent()), label.text);
    for (const RulerTick& tick : rulerTicks(s, width)) p.fillRect(QRectF(tick.x, h - 5, 0.5, 5), Theme::dim);
    p.setRenderHint(QPainter::Antialiasing);
    if (const std::optional<QRectF> pill = unsyncedPill(s, width)) {
        const double x = (*unsynced_ - s.origin) / s.secondsPerPoint;
        p.fillRect(QRectF(x - 0.5, 0, 1, h), Theme::faded(Theme::down, 0.7));
        const QFont font = trackedFont(9, 0.8);
        const QFontMetricsF tm(font);
        QPainterPath path;
        path.addRoundedRect(*pill, 3, 3);
        p.fillPath(path, Theme::bg);
        p.setFont(font);
        p.setPen(Theme::down);
        p.drawText(QPointF(pill->left() + 4, pill->center().y() + (tm.ascent() - tm.descent()) / 2),
                   unsyncedText());
    }
    // Time to position: with an origin of 10 s and 0.5 s per point, 25 s lies at x = 30. Outside
    // the visible width nothing is drawn.
    const double x = (player_.time() - s.origin) / s.secondsPerPoint;
    if (x >= 0 && x <= width) {
        p.fillRect(QRectF(x - 0.5, 0, 1, h), Theme::up);
        p.setPen(Qt::NoPen);
        p.setBrush(Theme::up);
        p.drawEllipse(QRectF(x - 4, h - 8, 8, 8));
    }
}

namespace {

// A block's rounded fill without the path rasteriser, which costs tens of microseconds a block: solid
// rectangles for the body and the straight edges, and the four antialiased corners blitted from a
// small image made once per colour. The block is snapped to whole points so the pieces meet.
constexpr double CORNER = 4;  // the blocks' corner radius

// Draws a full circle whose four quarters serve as the corners. The returned reference points into
// the cache and may be invalid after the next call, which can insert or clear, so it has to be
// used at once.
const QImage& cornerImage(QRgb colour, double dpr) {
    static QHash<QPair<QRgb, int>, QImage> cache;
    // The ratio is kept as whole hundredths, 1.5 as 150, so that the key compares exactly; screens
    // with different ratios get images of their own.
    const int scale = static_cast<int>(std::lround(dpr * 100));
    auto it = cache.find({colour, scale});
    if (it != cache.end()) return *it;
    if (cache.size() > 64) cache.clear();  // colours come from a small palette; never grow unbounded
    // The circle's diameter in device pixels, rounded up: 8 points make 12 pixels at a ratio of
    // 1.5, and 9 at 1.1.
    const int side = static_cast<int>(std::ceil(2 * CORNER * dpr));
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(colour));
        p.drawEllipse(QRectF(0, 0, side, side));
    }
    image.setDevicePixelRatio(dpr);
    return *cache.insert({colour, scale}, image);
}

void fillBlock(QPainter& p, QRectF r, const QColor& colour) {
    r = QRectF(QPointF(std::round(r.left()), std::round(r.top())),
               QPointF(std::round(r.right()), std::round(r.bottom())));
    // With less than two radii in either direction the corners would overlap, so a block under 8
    // points wide or high is a plain rectangle.
    if (r.width() < 2 * CORNER || r.height() < 2 * CORNER) return p.fillRect(r, colour);
    const double c = CORNER;
    // The pieces meet without overlapping, which keeps a translucent colour from being blended
    // twice. A block of 100 by 30 gets a body of 100 by 22, two strips of 92 by 4 and four corners
    // of 4 by 4.
    p.fillRect(QRectF(r.left(), r.top() + c, r.width(), r.height() - 2 * c), colour);
    p.fillRect(QRectF(r.left() + c, r.top(), r.width() - 2 * c, c), colour);
    p.fillRect(QRectF(r.left() + c, r.bottom() - c, r.width() - 2 * c, c), colour);
    const double dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    const QImage& corner = cornerImage(colour.rgba(), dpr);
    const double half = corner.width() / 2.0;  // device pixels
    // sx and sy, each 0 or 1, pick the quarter of the circle: 1, 0 is the top right one. The
    // source is given in the image's pixels and the target in points.
    const auto quadrant = [&](double x, double y, double sx, double sy) {
        p.drawImage(QRectF(x, y, c, c), corner, QRectF(sx * half, sy * half, half, half));
    };
    quadrant(r.left(), r.top(), 0, 0);
    quadrant(r.right() - c, r.top(), 1, 0);
    quadrant(r.left(), r.bottom() - c, 0, 1);
    quadrant(r.right() - c, r.bottom() - c, 1, 1);
}

// Whether a block drawn at `r` puts anything inside `dirty`: its body with its outline, or its
// name, which may run on past its end (over the lane's height, to be safe).
bool drawsInto(const QRegion& dirty, const QRectF& r, const QString& name, const QFontMetricsF& metrics,
               double laneTop, double laneHeight) {
    // The body is tested first, as measuring the name costs more and is needed only for blocks
    // whose rectangle lies clear of the region.
    if (dirty.intersects(r.adjusted(-BLOCK_BLEED, -BLOCK_BLEED, BLOCK_BLEED, BLOCK_BLEED).toAlignedRect()))
        return true;
    const auto anchor = nameAnchor(r);
    if (!anchor) return false;
    const QRectF text(anchor->x() - BLOCK_BLEED, laneTop, metrics.horizontalAdvance(name) + 2 * BLOCK_BLEED,
                      laneHeight);
    return dirty.intersects(text.toAlignedRect());
}

}  // namespace

// `dirty` only saves work: null draws each visible block, and a region skips the blocks that put
// nothing into it. Row backgrounds and markers are drawn in either case.
void TimelineView::paintLanes(QPainter& p, const std::vector<Lane>& rows, double offset, double height,
                              const TimelineScale& s, double width, const QRegion* dirty) const {
    const auto& m = metrics_;
    // A half-open range of rows, so lanes scrolled out of the area cost nothing.
    const auto visible =
        brindlekit::LaneScroll::visibleRows(offset, static_cast<int>(rows.size()), m.laneHeight, height);
    const QFont nameFont = systemFont(10, QFont::Medium);
    const QFontMetricsF nameMetrics(nameFont);
    const double nameShift = (nameMetrics.ascent() - nameMetrics.descent()) / 2;
    const auto* check = doc_.check();
    const auto& selected = ui_.selected();
    const QColor peakColour = QColor::fromRgbF(1, 1, 1, 0.55f);
    const auto [heardMuted, heardSoloed] = heardSets();
    std::vector<QRectF> bars;
    for (int i = visible.first; i < visible.end; ++i) {
        const Lane& lane = rows[static_cast<std::size_t>(i)];
        const double y = m.laneHeight * i - offset;
        p.setRenderHint(QPainter::Antialiasing, false);
        p.fillRect(QRectF(0, y, width, m.laneHeight), QColor::fromRgbF(1, 1, 1, 0.02f));
        p.fillRect(QRectF(0, y + m.laneHeight - 0.5, width, 0.5), Theme::line);
        if (lane.id == NO_RECORDER_AUDIO) {
            p.setFont(trackedFont(11, 0.9));
            p.setPen(Theme::dim);
            p.drawText(QRectF(0, y, width, m.laneHeight), Qt::AlignCenter,
                       brindlekit::tr("Áudio não identificado").toUpper());
            // This row shows only its caption. It leaves the loop before save, so the save and
            // restore below stay paired.
            continue;
        }
        // Everything of a lane that is not heard is faded; its background and separator are not.
        p.save();
        p.setOpacity(blockOpacity(brindlekit::isAudible(lane, heardMuted, heardSoloed)));
        p.setFont(nameFont);
        for (const Block& block : lane.blocks) {
            if (!blockVisible(block, s, width)) continue;
            const QRectF r = blockRect(block, s, y, m.laneHeight);
            if (dirty && !drawsInto(*dirty, r, block.file, nameMetrics, y, m.laneHeight)) continue;
            const BlockStyle style = blockStyle(block.status, checkColor(check, block.file), lane.isRecorder,
                                                selected == block.file);
            p.setRenderHint(QPainter::Antialiasing, false);
            fillBlock(p, r, style.fill);
            // A file without peaks, or with an empty list, still gets its fill, outline and name;
            // peaksChanged brings the block back here once they arrive.
            if (const auto* peaks = doc_.peaks(block.file); peaks && !peaks->empty()) {
                bars = peakBars(block, r, s, width, *peaks);
                p.setPen(Qt::NoPen);
                p.setBrush(peakColour);
                p.drawRects(bars.data(), static_cast<int>(bars.size()));
            }
            p.setRenderHint(QPainter::Antialiasing);
            QPen pen(style.outline, style.outlineWidth);
            // Qt counts dashes in pen widths. Dividing by the width keeps them at 4 points drawn
            // and 3 free for any outline: a width of 2 gives 2 and 1.5.
            if (style.dashed) pen.setDashPattern({4 / style.outlineWidth, 3 / style.outlineWidth});
            p.setPen(pen);
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(r, CORNER, CORNER);
            if (const auto anchor = nameAnchor(r)) {
                p.setPen(Qt::white);
                p.drawText(QPointF(anchor->x(), anchor->y() + nameShift), block.file);
            }
        }
        p.restore();
    }
    // The markers come after the last restore, so a muted lane's opacity does not fade them, and
    // after the blocks, so they run across them.
    p.setRenderHint(QPainter::Antialiasing, false);
    if (unsynced_) {
        const double x = (*unsynced_ - s.origin) / s.secondsPerPoint;
        if (laneMarkerShown(x, width))
            p.fillRect(QRectF(x - 0.5, 0, 1, height), Theme::faded(Theme::down, 0.7));
    }
    const double x = (player_.time() - s.origin) / s.secondsPerPoint;
    if (x >= 0 && x <= width) p.fillRect(QRectF(x - 0.5, 0, 1, height), Theme::up);
}

// On the ruler a click seeks. On the lanes it selects the file of the block under the pointer, and
// a click beside the blocks clears the selection. The selection is a file name, so all blocks of
// that file are outlined as selected.
void TimelineView::click(Area area, QPointF point) {
    const TimelineScale s = scale();
    if (area == Area::Ruler) {
        player_.seek(seekTime(point.x(), s));
        return;
    }
    const Block* block = blockAt(point, areaLanes(area), areaOffset(area), metrics_.laneHeight, s);
    ui_.setSelected(block ? std::optional<QString>(block->file) : std::nullopt);
}

std::optional<QString> TimelineView::describeAt(Area area, QPointF point) const {
    if (area == Area::Ruler) return std::nullopt;
    const Block* block = blockAt(point, areaLanes(area), areaOffset(area), metrics_.laneHeight, scale());
    if (!block) return std::nullopt;
    // The context borrows pointers to the view's and the document's data and captures the view, so
    // it must not outlive this call.
    DescribeContext context;
    context.adjustedResult = adjusted_ ? &*adjusted_ : nullptr;
    context.check = doc_.check();
    context.nudgeOf = [this](const QString& file) { return doc_.nudgeOf(file); };
    context.notices = &doc_.notices();
    context.inspection = doc_.inspection();
    return describe(*block, context);
}

// No point, as when the pointer leaves, clears the description just as a place without a block
// does.
void TimelineView::hover(Area area, std::optional<QPointF> point) {
    ui_.setHover(point ? describeAt(area, *point) : std::nullopt);
}

void TimelineView::pan(double points) {
    ui_.setScale(panned(scale(), points, duration_, laneWidth_));
}

void TimelineView::zoom(double factor, double x) {
    ui_.setScale(zoomed(scale(), factor, x, duration_, laneWidth_));
}

// Returns whether the offset changed: false for the ruler, and false when scrolled yields no new
// offset.
bool TimelineView::scroll(Area area, double points) {
    if (area == Area::Ruler) return false;
    const auto offset = scrolled(areaOffset(area), points, static_cast<int>(areaLanes(area).size()),
                                 metrics_.laneHeight, areaHeight(area));
    if (!offset) return false;
    setAreaOffset(area, *offset);
    return true;
}

void TimelineView::wheel(Area area, const WheelMotion& motion, double x) {
    // Whether the area has lanes to scroll is worked out first and passed to wheelAction, which
    // needs it to choose between scrolling and the other actions. The ruler never scrolls.
    const bool scrolls = area != Area::Ruler && areaScrolls(static_cast<int>(areaLanes(area).size()),
                                                            metrics_.laneHeight, areaHeight(area));
    const WheelAction action = wheelAction(motion, scrolls);
    switch (action.kind) {
        case WheelAction::Zoom:
            return zoom(action.amount, x);
        case WheelAction::Scroll:
            scroll(area, action.amount);
            return;
        case WheelAction::Pan:
            return pan(action.amount);
    }
}

}  // namespace corvane
