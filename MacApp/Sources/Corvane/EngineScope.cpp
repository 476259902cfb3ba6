/*
 * Paints the strip either as the playback scope or as a picture of the engine's work, and keeps
 * its timer, buttons and curves in step with the document, the player and the window's settings.
 * Pure functions turn the document's state and activity log into figures, and drawEngineFrame lays
 * them out on one time axis. paintEvent reads the clocks and hands the moment to paintFrame, so
 * the drawing code never asks for the time itself. Signals refresh the copied curves or drop the
 * file index, and the next engine frame builds that index again.
 */
#include "Corvane/EngineScope.hpp"

#include <QDateTime>
#include <QPainter>
#include <QToolButton>
#include <algorithm>
#include <chrono>
#include <cmath>

#include "BrindleKit/Lanes.hpp"
#include "BrindleKit/Localizer.hpp"
#include "BrindleKit/NumberText.hpp"
#include "BrindleKit/PlaybackSegments.hpp"
#include "BrindleKit/SyncDocument.hpp"
#include "Corvane/PlaybackScope.hpp"
#include "Corvane/PlaybackTiles.hpp"
#include "Corvane/ScopeText.hpp"
#include "Corvane/Symbols.hpp"
#include "Corvane/Theme.hpp"
#include "Corvane/TileImages.hpp"
#include "Corvane/TimelinePlayer.hpp"
#include "Corvane/WindowUI.hpp"

namespace corvane {

using brindlekit::DocState;
using brindlekit::EngineActivity;
namespace M = EngineScopeModel;

namespace EngineScopeModel {

namespace {
// drawEngineFrame makes the same test for its `running`. The two must agree: marks fade only while
// it holds, and the fading needs the timer that scheduleRuns keeps going.
bool engineRuns(const DocState& state) {
    return state.is<DocState::syncing>() || state.is<DocState::aligning>();
}
}  // namespace

bool listening(const DocState& state, bool hasResult, bool playing, double time) {
    if (engineRuns(state) || !hasResult) return false;
    // Paused at 0 the strip keeps the engine's trace; paused at 3.2 s it stays on the playback
    // scope.
    return playing || time > 0;
}

bool scheduleRuns(const DocState& state, bool playing) {
    return engineRuns(state) || playing;
}

QString status(const DocState& state, const EngineActivity& activity) {
    if (const auto* s = state.get<DocState::syncing>())
        return brindlekit::tr("LENDO %d/%d  %@", s->index, s->total, s->file.value_or(QString()));
    if (const auto* s = state.get<DocState::synced>()) {
        std::int64_t sum = 0;
        for (const auto& [file, count] : activity.total()) sum += count;
        return brindlekit::tr("PRONTO  %d trechos medidos  %@ s", sum, brindlekit::pt(s->elapsed, 1));
    }
    if (state.is<DocState::aligning>()) return brindlekit::tr("MEDINDO");
    // The remaining states have no status text, and the label is drawn empty.
    return {};
}

// Reading file 3 of 10 gives 0.5 × 3/10 = 0.15. While aligning, each clip with a measurement
// counts once, however many it has: 2 clips of 5 files give 0.5 + 0.5 × 2/4 = 0.75.
double progress(const DocState& state, const EngineActivity& activity, int fileCount) {
    if (const auto* s = state.get<DocState::syncing>())
        return s->total >= 1 ? 0.5 * static_cast<double>(s->index) / static_cast<double>(s->total) : 0.0;
    if (state.is<DocState::aligning>()) {
        const double measured = static_cast<double>(activity.total().size());
        // One file is left out of the divisor, and the inner max keeps it at 1 when there is a
        // single file or none. The min stops the bar at its end if more clips are measured than
        // that.
        return 0.5 + 0.5 * std::min(measured / std::max(fileCount - 1, 1), 1.0);
    }
    if (state.is<DocState::synced>() || state.is<DocState::checking>()) return 1;
    return 0;
}

// Where second 0 of the file would fall on the timeline. A piece placed at 100 s that begins 20 s
// into its source gives 80; one at 5 s that begins 30 s in gives −25, so the result can be
// negative.
double fileStart(const brindlekit::MediaFile& file) {
    if (file.pieces.empty()) return 0;
    double lo = file.pieces.front().start - file.pieces.front().source;
    for (const auto& piece : file.pieces) lo = std::min(lo, piece.start - piece.source);
    return lo;
}

std::pair<double, double> timeSpan(const brindlekit::Inspection& inspection, const EngineActivity& activity) {
    // Starting from 0 and at least 1 means the span always holds 0…1, so FrameAxis::x has a width
    // to divide by even for an inspection without files.
    double lo = 0, hi = std::max(inspection.duration, 1.0);
    for (const auto& file : inspection.files) {
        const double s = fileStart(file);
        lo = std::min(lo, s);
        hi = std::max(hi, s + file.duration);
    }
    return timeSpan({lo, hi}, activity);
}

// Positions found outside the files widen the span, and nothing narrows it. With files over 0…60
// and a measurement at 75, the axis becomes 0…75 and the clouds shrink to fit.
std::pair<double, double> timeSpan(std::pair<double, double> files, const EngineActivity& activity) {
    auto [lo, hi] = files;
    for (const auto& m : activity.measurements()) {
        lo = std::min(lo, m.position);
        hi = std::max(hi, m.position);
    }
    return {lo, hi};
}

QString stageName(const QString& stage) {
    if (stage == QLatin1String("near")) return brindlekit::tr("PERTO");
    if (stage == QLatin1String("contour")) return brindlekit::tr("CONTORNO");
    // Any stage other than the two above reads as this one, including a name not known here.
    return brindlekit::tr("ONDA");
}

std::optional<QString> summary(const EngineActivity& activity, const QString& clip) {
    const auto& log = activity.measurements();
    // The search runs from the back of the log, so it stops at the clip's latest entry without
    // walking the older ones.
    const auto newest = std::find_if(log.rbegin(), log.rend(), [&](const auto& m) { return m.file == clip; });
    if (newest == log.rend()) return std::nullopt;
    const auto found = activity.total().find(clip);
    // The count covers all the clip's measurements, while stage, confidence and position come from
    // the newest alone.
    const std::int64_t count = found == activity.total().end() ? 0 : found->second;
    return brindlekit::tr("%@  %4d trechos  conf %6.2f  %10.3f s", stageName(newest->stage), count,
                          newest->confidence, newest->position);
}

double markOpacity(bool running, double confidence, double ageSeconds) {
    // Confidence 7.5 gives k = 0.5: a running mark 1.25 s old gets 0.5 × 0.5 = 0.25, and a settled
    // one 0.18 × 0.5 = 0.09. The floor of 0.15 leaves the weakest settled mark at 0.027, just
    // above the 0.02 under which drawMarks skips it.
    const double k = std::clamp(confidence / 15, 0.15, 1.0);
    return running ? std::max(0.0, 1 - ageSeconds / MARK_FADE) * k : SETTLED_MARK * k;
}

std::optional<QString> currentClip(const DocState& state, const EngineActivity& activity) {
    if (activity.current()) return activity.current();
    if (const auto* s = state.get<DocState::syncing>()) return s->file;
    // Outside syncing there is no file to fall back on, so a document with no logged clip has no
    // current one.
    return std::nullopt;
}

std::uint64_t noiseFrame(double secondsSince2001) {
    // 10.05 s gives frame 301, and every repaint within that thirtieth of a second gets the same
    // number. The signed step is needed because converting a negative double straight to an
    // unsigned type is undefined.
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(secondsSince2001 * 30));
}

bool hintShown(bool running, bool hasResult, bool traceDrawn) {
    return !running && !hasResult && !traceDrawn;
}

bool summaryShown(bool running, const brindlekit::SyncResult* result, const QString& clip) {
    if (running) return true;
    if (!result) return false;
    const auto& clips = result->clips;
    const auto found =
        std::find_if(clips.begin(), clips.end(), [&](const auto& c) { return c.name == clip; });
    // A clip the result does not list gets no line either.
    return found != clips.end() && found->status != QLatin1String("unmatched");
}

}  // namespace EngineScopeModel

const brindlekit::MediaFile* FileIndex::find(const brindlekit::Inspection& inspection,
                                             const QString& name) const {
    const auto found = byName.constFind(name);
    // The bounds check covers an index used with an inspection shorter than its own. The returned
    // pointer points into `inspection.files` and lasts only as long as that vector is left alone.
    if (found == byName.cend() || *found >= inspection.files.size()) return nullptr;
    return &inspection.files[*found];
}

FileIndex fileIndex(const brindlekit::Inspection& inspection) {
    FileIndex index;
    // An empty log gives the span of the files alone; drawEngineFrame widens it by the
    // measurements on each frame.
    index.span = M::timeSpan(inspection, EngineActivity{});
    for (std::size_t i = 0; i < inspection.files.size(); ++i)
        if (!index.byName.contains(inspection.files[i].name))
            index.byName.insert(inspection.files[i].name, i);
    return index;
}

QImage DotClouds::image(const QString& key, const std::vector<float>* peaks) {
    if (!peaks || peaks->empty()) return {};
    if (const auto found = cache_.find(key); found != cache_.end() && found->count == peaks->size()) {
        // Each hit takes a new, higher number, which is what marks the entry as lately used when
        // one has to go.
        found->used = ++uses_;
        return found->image;
    }
    // The random seed comes from the name with a fixed hash seed, so a cloud remade after leaving
    // the cache has the same dots as before.
    QImage made = Clouds::render(*peaks, static_cast<std::uint64_t>(qHash(key, 0)));
    // A failed render is not stored, so the next call tries again.
    if (made.isNull()) return {};
    // When the number of peaks has changed, this replaces the entry under the same key and the
    // cache does not grow.
    cache_.insert(key, Entry{peaks->size(), made, made.convertToFormat(QImage::Format_RGB32), ++uses_});
    // At most one entry is over the limit here. The one just inserted carries the highest number,
    // so it is never the one dropped.
    if (cache_.size() > KEPT) {
        auto oldest = cache_.begin();
        for (auto it = cache_.begin(); it != cache_.end(); ++it)
            if (it->used < oldest->used) oldest = it;
        cache_.erase(oldest);
    }
    return made;
}

QImage DotClouds::drawable(const QString& key, const std::vector<float>* peaks) {
    // image() makes the entry or marks it as used, and a picture that is not null means the entry
    // is in the cache, so the lookup below finds it.
    if (image(key, peaks).isNull()) return {};
    return cache_.value(key).drawable;
}

namespace {

// The switch has no default, so a compiler that checks enum switches can report a look added
// without a symbol. The empty name serves only a value outside the enum.
const char* symbolName(PlaybackLook look) {
    switch (look) {
        case PlaybackLook::wave:
            return "waveform";
        case PlaybackLook::mosaic:
            return "cube";
        case PlaybackLook::mountain:
            return "mountain.2";
    }
    return "";
}

QString lookTooltip(PlaybackLook look) {
    switch (look) {
        case PlaybackLook::wave:
            return brindlekit::tr("Onda: o mesmo desenho das trilhas, para conferir");
        case PlaybackLook::mosaic:
            return brindlekit::tr("Mosaico");
        case PlaybackLook::mountain:
            return brindlekit::tr("Montanha: todas as trilhas como uma paisagem");
    }
    return {};
}

double secondsSince2001() {
    constexpr qint64 REFERENCE_MS = 978307200000LL;  // 2001-01-01 00:00 UTC
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch() - REFERENCE_MS) / 1000.0;
}

// Only the file that changed (all of them for an empty name): a long shoot's curves are tens of
// megabytes, and a sync announces them file by file.
template <typename Table, typename Source>
void copyFile(Table& into, const Source& from, const QString& file) {
    if (file.isEmpty()) {
        into.clear();
    } else if (const auto found = from.find(file); found != from.end()) {
        into.insert(file, found->second);
    } else {
        // The document no longer has curves for this file, so the old copy must go or the playback
        // scope would go on drawing it.
        into.remove(file);
    }
}

}  // namespace

EngineScopeView::EngineScopeView(brindlekit::SyncDocument& doc, WindowUI& ui, TimelinePlayer& player,
                                 PlaybackTiles& tiles, QSettings* defaults, QWidget* parent)
    : QWidget(parent), doc_(doc), ui_(ui), player_(player), tiles_(tiles), defaults_(defaults) {
    setObjectName(QStringLiteral("engineScope"));
    setFixedHeight(static_cast<int>(M::HEIGHT));
    // Qt no longer clears the background before painting, so paintFrame has to cover the whole
    // strip itself, which its first fill does.
    setAttribute(Qt::WA_OpaquePaintEvent);
    timer_.setInterval(M::FRAME_MS);
    // Qt's default coarse timer may stray by some 5% of the interval; the precise one keeps frames
    // even.
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, qOverload<>(&QWidget::update));

    for (std::size_t i = 0; i < allPlaybackLooks.size(); ++i) {
        // lookButton uses the enum's value as the index into buttons_, so allPlaybackLooks must
        // list the looks in the order of their values.
        const PlaybackLook look = allPlaybackLooks[i];
        auto* button = new QToolButton(this);
        button->setObjectName(QStringLiteral("look-") + rawValue(look));
        button->setFixedSize(22, 18);
        button->setIconSize(QSize(12, 12));
        button->setAutoRaise(true);
        button->setFocusPolicy(Qt::NoFocus);
        button->setToolTip(lookTooltip(look));
        connect(button, &QToolButton::clicked, this, [this, look] {
            ui_.setPlaybackLook(look);
            if (defaults_) saveLook(*defaults_, look);
        });
        buttons_[i] = button;
    }

    // The timer is settled before redraw() looks at it. When a run ends, the timer stops first and
    // redraw() then asks for the frame that shows the final state; the other way round that frame
    // would be skipped.
    connect(&doc_, &brindlekit::SyncDocument::changed, this, [this] {
        updateTimer();
        updateButtons();
        redraw();
    });
    // Only the index is dropped, since its positions belong to the old list of files; paintFrame
    // makes the new one.
    connect(&doc_, &brindlekit::SyncDocument::inspectionChanged, this, [this] { files_.reset(); });
    connect(&doc_, &brindlekit::SyncDocument::peaksChanged, this, &EngineScopeView::copyPeaks);
    connect(&doc_, &brindlekit::SyncDocument::bandsChanged, this, &EngineScopeView::copyBands);
    // The loop works because the three signals have the same signature, which gives their pointers
    // one type.
    for (auto signal : {&WindowUI::playbackLookChanged, &WindowUI::mutedChanged, &WindowUI::soloedChanged})
        connect(&ui_, signal, this, [this] {
            updateButtons();
            QWidget::update();
        });
    connect(&player_, &TimelinePlayer::isPlayingChanged, this, [this] {
        updateTimer();
        // Asked for directly: once playing stops the timer may be off, and the stopped state would
        // not be drawn.
        QWidget::update();
    });
    // Moving the playhead while paused has no timer behind it, so the change of time itself brings
    // the repaint.
    connect(&player_, &TimelinePlayer::timeChanged, this, qOverload<>(&QWidget::update));
    connect(&tiles_, &PlaybackTiles::versionChanged, this, qOverload<>(&QWidget::update));
    // Only the tooltips hold translated text; the strip's other words are translated as they are
    // painted, so a repaint is enough for them.
    connect(&brindlekit::Localizer::shared(), &brindlekit::Localizer::changed, this, [this] {
        for (std::size_t i = 0; i < buttons_.size(); ++i)
            buttons_[i]->setToolTip(lookTooltip(allPlaybackLooks[i]));
        QWidget::update();
    });
    // The signals report later changes only, so curves the document already has are copied here.
    refreshCurves();
    updateTimer();
    updateButtons();
}

QAbstractButton* EngineScopeView::lookButton(PlaybackLook look) const {
    return buttons_[static_cast<std::size_t>(look)];
}

void EngineScopeView::refreshCurves() {
    peaks_.clear();
    for (const auto& [file, values] : doc_.peaks()) peaks_.insert(file, values);
    bands_.clear();
    for (const auto& [file, values] : doc_.bands()) bands_.insert(file, values);
    QWidget::update();
}

void EngineScopeView::copyPeaks(const QString& file) {
    copyFile(peaks_, doc_.peaks(), file);
    redraw();
}

void EngineScopeView::copyBands(const QString& file) {
    copyFile(bands_, doc_.bands(), file);
    redraw();
}

void EngineScopeView::redraw() {
    // While the frame timer runs it draws the next frame anyway: a sync's events, several per
    // file, would otherwise each draw a frame of their own.
    if (!timer_.isActive()) QWidget::update();
}

void EngineScopeView::updateTimer() {
    const bool run = M::scheduleRuns(doc_.state(), player_.isPlaying());
    // start() on a running QTimer begins its interval anew. Without the test, changes arriving
    // less than 33 ms apart would keep putting off the next frame.
    if (run && !timer_.isActive()) timer_.start();
    if (!run && timer_.isActive()) timer_.stop();
}

void EngineScopeView::updateButtons() {
    const bool show = doc_.result().has_value();
    const std::pair shown{ui_.playbackLook(), show};
    // buttonsShow_ is empty at first, so the call from the constructor always gets past this.
    // Anything else the buttons' appearance comes to depend on must join the pair, or a change in
    // it is missed here.
    if (buttonsShow_ == shown) return;
    buttonsShow_ = shown;
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        QAbstractButton* button = buttons_[i];
        const PlaybackLook look = allPlaybackLooks[i];
        const bool selected = look == ui_.playbackLook();
        button->setChecked(selected);
        button->setIcon(
            symbolIcon(QString::fromLatin1(symbolName(look)), selected ? QColor(Qt::black) : Theme::dim, 12));
        button->setStyleSheet(
            selected ? QStringLiteral(
                           "QToolButton{background:rgba(255,255,255,217);border:none;border-radius:4px;}")
                     : QStringLiteral(
                           "QToolButton{background:rgba(255,255,255,15);border:none;border-radius:4px;}"));
        button->setVisible(show);
    }
    placeButtons();
}

void EngineScopeView::placeButtons() {
    // Right to left: 14 points of margin, 22-point buttons 2 points apart, 6 points from the top.
    int x = width() - 14;
    // In a strip 800 wide the buttons land at 764, 740 and 716, the last look rightmost. The
    // leftmost thus stands 84 from the edge, which is LOOK_ROOM, and the labels on the right end a
    // further INSET before it.
    for (auto it = buttons_.rbegin(); it != buttons_.rend(); ++it) {
        x -= 22;
        (*it)->move(x, 6);
        x -= 2;
    }
}

void EngineScopeView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The buttons are placed from the right edge, so each change of width moves them.
    placeButtons();
}

void EngineScopeView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Two clocks: the activity log's own, which ages the marks against their arrivals, and the
    // wall clock, which picks the noise.
    paintFrame(painter, size(), EngineActivity::Clock::now(), secondsSince2001());
}

void EngineScopeView::paintFrame(QPainter& painter, QSizeF size, EngineActivity::Clock::time_point now,
                                 double seconds2001) {
    painter.fillRect(QRectF(QPointF(0, 0), size), Qt::black);
    const auto& inspection = doc_.inspection();
    const bool hasResult = doc_.result().has_value();
    if (inspection && M::listening(doc_.state(), hasResult, player_.isPlaying(), player_.time())) {
        PlaybackScope scope;
        scope.tiles = &tiles_;
        scope.look = ui_.playbackLook();
        scope.rows = brindlekit::lanes(*inspection, doc_.adjustedResult(), true);
        scope.peaks = &peaks_;
        scope.bands = &bands_;
        scope.time = player_.time();
        scope.playing = player_.isPlaying();
        scope.fps = doc_.fps();
        // Worked out from the rows set above, so those must be filled in first.
        scope.audible = brindlekit::audibleFiles(scope.rows, ui_.muted(), ui_.soloed());
        scope.fieldTop = 28;
        scope.fieldBottom = 180;
        scope.inset = 18;
        scope.scale = mainScreenScale();
        scope.draw(painter, size);
    } else {
        // Kept across frames until inspectionChanged drops it; a strip that shows only playback
        // never makes it.
        if (inspection && !files_) files_ = fileIndex(*inspection);
        EngineFrame frame;
        // The frame borrows the document's data through pointers, which is sound because it is
        // used up before this function returns.
        frame.inspection = inspection ? &*inspection : nullptr;
        frame.files = inspection && files_ ? &*files_ : nullptr;
        frame.result = doc_.result() ? &*doc_.result() : nullptr;
        frame.state = doc_.state();
        frame.activity = &doc_.activity();
        frame.peaks = &doc_.peaks();
        drawEngineFrame(painter, size, frame, clouds_, now, seconds2001);
    }
    // Drawn last so that the hairline lies over whichever picture was painted.
    painter.fillRect(QRectF(0, 0, size.width(), 0.5), Theme::line);
}

namespace {

// The strip's time axis: seconds of the shoot to points across it.
struct FrameAxis {
    double lo = 0;
    double hi = 1;
    double width = 0;
    // In a strip 800 wide the width is 764; with a span of −20…80, second 30 falls at 18 + 764 ×
    // 50/100 = 400. It needs hi above lo, which timeSpan provides.
    double x(double t) const { return M::INSET + width * (t - lo) / (hi - lo); }
};

// One file's dot cloud between `top` and `bottom`, across the time it covers.
bool drawCloud(QPainter& p, const FrameAxis& axis, const brindlekit::MediaFile& file, DotClouds& clouds,
               const std::map<QString, std::vector<float>>& peaks, double top, double bottom,
               double opacity) {
    const auto found = peaks.find(file.name);
    const QImage image = clouds.drawable(file.name, found == peaks.end() ? nullptr : &found->second);
    // A file whose peaks have not arrived draws nothing and reports no trace.
    if (image.isNull()) return false;
    const double s = M::fileStart(file);
    const double left = axis.x(s);
    // At least one point wide, so that a short clip in a day-long span can still be seen. The
    // cloud covers the file's whole duration, not just the pieces used.
    const double width = std::max(axis.x(s + file.duration) - left, 1.0);
    p.save();
    p.setOpacity(opacity);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    p.drawImage(QRectF(left, top, width, bottom - top), image);
    p.restore();
    return true;
}

// The current clip's measurements: a line from where each window lies in the clip to where it
// was heard in the reference, a dot there and a tick on the clip, fading with age.
bool drawMarks(QPainter& p, const FrameAxis& axis, const brindlekit::MediaFile& clip,
               const EngineActivity& activity, bool running, EngineActivity::Clock::time_point now) {
    const double clipStart = M::fileStart(clip);
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    const auto& log = activity.measurements();
    const auto& arrivals = activity.arrivals();
    std::vector<std::pair<QRectF, double>> ticks;
    // Entry i of `arrivals` is the time measurement i came in; the loop ends with the shorter
    // list.
    for (std::size_t i = 0; i < log.size() && i < arrivals.size(); ++i) {
        const auto& m = log[i];
        if (m.file != clip.name) continue;
        const double age = std::chrono::duration<double>(now - arrivals[i]).count();
        const double alpha = M::markOpacity(running, m.confidence, age);
        // Marks too faint to see cost no drawing. At full confidence a running mark gets here
        // after 2.45 s.
        if (alpha <= 0.02) continue;
        // With the clip starting at 80, a window 5 s into it that was found at 90 draws a line
        // from 85 to 90; an upright line means it was found where the timeline has it.
        const double xc = axis.x(clipStart + m.at), xr = axis.x(m.position);
        p.setPen(QPen(Theme::faded(Qt::white, 0.55 * alpha), 0.6));
        p.drawLine(QPointF(xc, M::CLIP_TOP - 2), QPointF(xr, M::REF_BOTTOM + 2));
        // A round point 3 wide is the dot, and far cheaper to draw than an ellipse.
        p.setPen(QPen(Theme::faded(Qt::white, alpha), 3, Qt::SolidLine, Qt::RoundCap));
        p.drawPoint(QPointF(xr, M::REF_BOTTOM + 2));
        ticks.push_back({QRectF(xc - 0.5, M::CLIP_TOP, 1, M::CLIP_BOTTOM - M::CLIP_TOP), 0.35 * alpha});
    }
    // The ticks lie apart from the lines and dots, so drawing them afterwards keeps the
    // picture; without antialiasing a tick is a plain span of pixels, many times cheaper.
    p.setRenderHint(QPainter::Antialiasing, false);
    for (const auto& [rect, opacity] : ticks) p.fillRect(rect, Theme::faded(Qt::white, opacity));
    p.restore();
    // Every mark drawn leaves a tick, so an empty list means nothing was drawn.
    return !ticks.empty();
}

// The specks of noise that show the engine at work, the same for one moment.
void drawNoise(QPainter& p, const FrameAxis& axis, double seconds2001) {
    SplitMix64 rng(M::noiseFrame(seconds2001));
    for (int i = 0; i < M::NOISE_SPECKS; ++i) {
        // The draws are made in a fixed order from a generator seeded by the moment, so a repaint
        // within the same noise frame puts the specks in the same places. Their opacity runs from
        // 0.15 to 0.5.
        const double u1 = rng.uniform(), u2 = rng.uniform(), u3 = rng.uniform();
        p.fillRect(QRectF(M::INSET + axis.width * u1, M::REF_TOP + (M::CLIP_BOTTOM - M::REF_TOP) * u2, 1, 1),
                   Theme::faded(Qt::white, 0.15 + 0.35 * u3));
    }
}

void drawHint(QPainter& p, QSizeF size) {
    p.setFont(Theme::font(11));
    p.setPen(Theme::faded(Qt::white, 0.35));
    const QRectF band(0, M::REF_TOP, size.width(), M::CLIP_BOTTOM - M::REF_TOP);
    p.drawText(band, Qt::AlignCenter,
               brindlekit::tr("Clique em Sincronizar: aqui aparece o motor lendo e encaixando cada arquivo"));
}

// The reference's and the current clip's names on the left, the state and the clip's summary on
// the right (clear of the look buttons once there is a result), the progress bar in the middle.
void drawLabels(QPainter& p, QSizeF size, const EngineFrame& frame, const EngineActivity& activity,
                const QString& reference, const std::optional<QString>& current,
                const std::optional<QString>& summary) {
    p.setFont(scopeFont());
    drawTextTopLeft(p, QPointF(M::INSET, 10), QStringLiteral("REF  ") + reference,
                    Theme::faded(Qt::white, 0.45));
    // While the engine's current file is the reference itself, its name is not written a second
    // time.
    if (current && *current != reference)
        drawTextTopLeft(p, QPointF(M::INSET, M::CLIP_BOTTOM + 2), *current, Theme::faded(Qt::white, 0.45));
    const double right = size.width() - M::INSET - (frame.result ? M::LOOK_ROOM : 0);
    drawTextTopRight(p, QPointF(right, 10), M::status(frame.state, activity), Theme::faded(Qt::white, 0.85));
    if (summary)
        drawTextTopRight(p, QPointF(right, M::CLIP_BOTTOM + 2), *summary, Theme::faded(Qt::white, 0.45));
    drawMeter(p, QPointF(size.width() / 2 - 27, 12),
              M::progress(frame.state, activity, static_cast<int>(frame.inspection->files.size())));
}

}  // namespace

EngineFrameShown drawEngineFrame(QPainter& p, QSizeF size, const EngineFrame& frame, DotClouds& clouds,
                                 EngineActivity::Clock::time_point now, double seconds2001) {
    static const EngineActivity noActivity;
    static const std::map<QString, std::vector<float>> noPeaks;
    EngineFrameShown shown;
    const brindlekit::Inspection* inspection = frame.inspection;
    if (!inspection) return shown;
    const EngineActivity& activity = frame.activity ? *frame.activity : noActivity;
    const auto& peaks = frame.peaks ? *frame.peaks : noPeaks;
    const bool running = frame.state.is<DocState::syncing>() || frame.state.is<DocState::aligning>();
    // Once there is a result, its reference counts, even where the inspection names another.
    const QString reference = frame.result ? frame.result->reference : inspection->reference;
    // An index is worked out here only when the caller brought none; otherwise this stays an empty
    // object and is not read.
    const FileIndex own = frame.files ? FileIndex{} : fileIndex(*inspection);
    const FileIndex& files = frame.files ? *frame.files : own;
    const std::optional<QString> current = M::currentClip(frame.state, activity);
    // A name the inspection does not hold leaves `clip` null: its label is still written, but it
    // gets no cloud and no marks.
    const brindlekit::MediaFile* clip = current ? files.find(*inspection, *current) : nullptr;

    const auto [lo, hi] = M::timeSpan(files.span, activity);
    const FrameAxis axis{lo, hi, size.width() - 2 * M::INSET};
    if (const brindlekit::MediaFile* file = files.find(*inspection, reference))
        shown.trace |= drawCloud(p, axis, *file, clouds, peaks, M::REF_TOP, M::REF_BOTTOM, 0.95);
    // The reference already has its cloud in the upper band and is not drawn again in the lower
    // one.
    if (clip && *current != reference)
        shown.trace |= drawCloud(p, axis, *clip, clouds, peaks, M::CLIP_TOP, M::CLIP_BOTTOM, 0.8);
    // The marks do not depend on the cloud, so they show even before the clip's peaks arrive.
    // `trace` gathers all three drawings and must be complete before hintShown reads it.
    if (clip) shown.trace |= drawMarks(p, axis, *clip, activity, running, now);
    if (running) drawNoise(p, axis, seconds2001);
    // The hint and the trace of a run never share the strip: the hint would read as the state of
    // what lies under it.
    shown.hint = M::hintShown(running, frame.result != nullptr, shown.trace);
    if (shown.hint) drawHint(p, size);
    if (current && M::summaryShown(running, frame.result, *current))
        shown.summary = M::summary(activity, *current);
    drawLabels(p, size, frame, activity, reference, current, shown.summary);
    return shown;
}

}  // namespace corvane
