#pragma once
// The engine scope: the black strip under the window's header that shows the engine at work.
// While a sync runs it draws the reference file and the clip being aligned as dot clouds on one
// time axis, each alignment measurement as a fading mark from the clip's moment to where the
// engine found it on the reference, a flicker of noise, a progress bar and status texts. Once a
// result exists and the player plays or has left 0, the strip shows the playback scope instead,
// and it carries the buttons that choose the playback look.
//
// The figures it shows are pure functions below; the widget only draws them. Its redraw timer runs
// only while the engine syncs or aligns or the player plays.

#include <QHash>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "BrindleKit/ActivityLog.hpp"
#include "BrindleKit/DocState.hpp"
#include "BrindleKit/Levels.hpp"
#include "BrindleKit/Report.hpp"
#include "Corvane/PlaybackLook.hpp"

class QAbstractButton;
class QPainter;
class QSettings;

namespace brindlekit {
class SyncDocument;
}

namespace corvane {

class PlaybackTiles;
class TimelinePlayer;
class WindowUI;

namespace EngineScopeModel {
inline constexpr double HEIGHT = 196;
inline constexpr double REF_TOP = 30, REF_BOTTOM = 92;
inline constexpr double CLIP_TOP = 118, CLIP_BOTTOM = 180;
inline constexpr double INSET = 18;
inline constexpr int FRAME_MS = 33;
inline constexpr double MARK_FADE = 2.5;
inline constexpr double SETTLED_MARK = 0.18;
inline constexpr double LOOK_ROOM = 84;
inline constexpr int NOISE_SPECKS = 90;

// Whether the strip shows the playback scope: never while syncing or aligning or without a
// result; else while the player plays or stands after 0.
bool listening(const brindlekit::DocState& state, bool hasResult, bool playing, double time);
// Whether the redraw timer runs: while syncing or aligning, or while the player plays.
bool scheduleRuns(const brindlekit::DocState& state, bool playing);
// The status text of the state, in the interface language.
QString status(const brindlekit::DocState& state, const brindlekit::EngineActivity& activity);
// 0…1: reading fills the first half, aligning the second.
double progress(const brindlekit::DocState& state, const brindlekit::EngineActivity& activity, int fileCount);
// The earliest start − source over the file's pieces; 0 without pieces.
double fileStart(const brindlekit::MediaFile& file);
// The seconds the axis shows: every file where the AAF has it and every found position.
std::pair<double, double> timeSpan(const brindlekit::Inspection& inspection,
                                   const brindlekit::EngineActivity& activity);
// The same from the span of the files alone (`timeSpan` without measurements).
std::pair<double, double> timeSpan(std::pair<double, double> files,
                                   const brindlekit::EngineActivity& activity);
QString stageName(const QString& stage);
// The newest measurement of `clip` summed up; none without one.
std::optional<QString> summary(const brindlekit::EngineActivity& activity, const QString& clip);
// The opacity of a mark: fading over MARK_FADE seconds while the engine runs, steady after.
double markOpacity(bool engineRuns, double confidence, double ageSeconds);
// The clip the engine works on: the log's latest, else the file being read while syncing.
std::optional<QString> currentClip(const brindlekit::DocState& state,
                                   const brindlekit::EngineActivity& activity);
// The noise frame of a moment: 30 a second, counted from 1 January 2001 UTC.
std::uint64_t noiseFrame(double secondsSince2001);
// Whether the idle hint shows: only over a strip that no run is drawing on and that holds nothing
// of one (no result, and no trace of the run that ended: its clouds and marks).
bool hintShown(bool engineRuns, bool hasResult, bool traceDrawn);
// Whether the newest measurement of `clip` is summed up: while the engine runs, and after it only
// for a clip the result kept in place (the reference or a synced clip). A run that placed
// nothing, or left the clip unmatched, leaves no line that reads as a placement.
bool summaryShown(bool engineRuns, const brindlekit::SyncResult* result, const QString& clip);
}  // namespace EngineScopeModel

// The dot-cloud image of each media file, made once per file and kept while its number of peaks
// stays the same, for the files drawn lately only: a cloud takes some 430 KB, and a day of
// thousands of clips must not keep one for every clip the engine ever worked on.
class DotClouds {
  public:
    // Clouds kept at most. A frame draws two (the reference and the clip the engine works on);
    // the others spare remaking a clip the engine comes back to soon.
    static constexpr int KEPT = 8;

    // Null without peaks (the cache untouched).
    QImage image(const QString& key, const std::vector<float>* peaks);
    // The same cloud converted once for drawing.
    QImage drawable(const QString& key, const std::vector<float>* peaks);
    int cached() const { return static_cast<int>(cache_.size()); }

  private:
    struct Entry {
        std::size_t count = 0;
        QImage image;
        QImage drawable;
        std::uint64_t used = 0;  // when last asked for, in `uses_`
    };
    QHash<QString, Entry> cache_;
    std::uint64_t uses_ = 0;
};

// What a frame of the engine drawing reads of the inspection's files, found once per inspection:
// a day has thousands of files, and a frame is drawn thirty times a second while the engine runs.
struct FileIndex {
    std::pair<double, double> span{0, 1};  // what `timeSpan` gives without measurements
    QHash<QString, std::size_t> byName;    // each name's first file

    // The first file called `name` in `inspection` (the one this index was made from); none
    // when there is none.
    const brindlekit::MediaFile* find(const brindlekit::Inspection& inspection, const QString& name) const;
};
FileIndex fileIndex(const brindlekit::Inspection& inspection);

// What one frame of the engine drawing reads of the document.
struct EngineFrame {
    const brindlekit::Inspection* inspection = nullptr;  // none: the strip stays black
    const FileIndex* files = nullptr;                    // the inspection's; none: found for the frame
    const brindlekit::SyncResult* result = nullptr;
    brindlekit::DocState state;
    const brindlekit::EngineActivity* activity = nullptr;
    const std::map<QString, std::vector<float>>* peaks = nullptr;
};
// What a frame of the engine drawing showed besides its labels.
struct EngineFrameShown {
    bool trace = false;              // a cloud or a mark of a run
    bool hint = false;               // the idle hint
    std::optional<QString> summary;  // the clip's newest measurement summed up
};
// The engine at work over the black strip of `size`: the clouds, the marks aged at `now`, the
// noise of the moment `secondsSince2001`, the hint, the labels and the progress bar.
EngineFrameShown drawEngineFrame(QPainter& painter, QSizeF size, const EngineFrame& frame, DotClouds& clouds,
                                 brindlekit::EngineActivity::Clock::time_point now, double secondsSince2001);

class EngineScopeView : public QWidget {
    Q_OBJECT
  public:
    // Everything is observed, none owned: all must outlive the view. `defaults` receives the look
    // chosen with the buttons (none: the look is not remembered).
    EngineScopeView(brindlekit::SyncDocument& doc, WindowUI& ui, TimelinePlayer& player, PlaybackTiles& tiles,
                    QSettings* defaults, QWidget* parent = nullptr);

    // Whether the redraw timer runs now.
    bool ticking() const { return timer_.isActive(); }
    // The look button of `look` (for tests).
    QAbstractButton* lookButton(PlaybackLook look) const;
    // One frame painted at a moment given by the caller; for tests and the benchmark.
    void paintFrame(QPainter& painter, QSizeF size, brindlekit::EngineActivity::Clock::time_point now,
                    double secondsSince2001);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void refreshCurves();
    void copyPeaks(const QString& file);
    void copyBands(const QString& file);
    void redraw();  // the next frame, unless the frame timer draws it
    void updateTimer();
    void updateButtons();
    void placeButtons();

    brindlekit::SyncDocument& doc_;
    WindowUI& ui_;
    TimelinePlayer& player_;
    PlaybackTiles& tiles_;
    QSettings* defaults_;
    DotClouds clouds_;
    std::optional<FileIndex> files_;  // of the document's inspection, made at the first frame
    // The document's curves in the form the mixes read, copied when the document announces them.
    brindlekit::PeaksTable peaks_;
    brindlekit::BandsTable bands_;
    QTimer timer_;
    std::array<QAbstractButton*, 3> buttons_{};
    // What the buttons last showed: restyling them costs milliseconds (a style sheet and an icon
    // each), and the document changes with every event of a sync.
    std::optional<std::pair<PlaybackLook, bool>> buttonsShow_;
};

}  // namespace corvane
