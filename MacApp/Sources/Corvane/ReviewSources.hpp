#pragma once
// What the timeline views read and ask of a window's document and player. The views depend on these
// two small interfaces only; a window hands them its `SyncDocument` and `TimelinePlayer` through thin
// adapters, and tests through fakes.

#include <QObject>
#include <QSet>
#include <QString>
#include <optional>
#include <vector>

#include "BrindleKit/Lanes.hpp"
#include "BrindleKit/Messages.hpp"
#include "BrindleKit/PlaybackSegments.hpp"
#include "BrindleKit/Report.hpp"

namespace corvane {

// Media file names (`Block::file`): the files the player lets be heard.
using FileNames = QSet<QString>;

class ReviewDocument : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;

    virtual const brindlekit::Inspection* inspection() const = 0;
    virtual const brindlekit::SyncResult* result() const = 0;
    // The result with the hand nudges folded in; none without a result.
    virtual std::optional<brindlekit::SyncResult> adjustedResult() const = 0;
    virtual const brindlekit::CheckResult* check() const = 0;
    // The hand nudge of a clip in frames; none when the clip has not been nudged.
    virtual std::optional<int> nudgeOf(const QString& file) const = 0;
    // The notices of the last sync, in their order; the hover reads why a file was left out.
    virtual const std::vector<brindlekit::Notice>& notices() const = 0;
    // The sound's peaks of a media file, 10 values per second from the file's start; none when the
    // document has none for it.
    virtual const std::vector<float>* peaks(const QString& file) const = 0;
    // The timeline's frame rate.
    virtual double fps() const = 0;

    // Moves a clip by whole frames (negative: earlier).
    virtual void nudge(const QString& file, int frames) = 0;
    // Measures the synced output against the reference; returns at once.
    virtual void runCheck() = 0;

  signals:
    // Anything above but the peaks changed; emitted after the change.
    void changed();
    // The peaks of `file` changed (an empty name: every file's); emitted after the change. A sync
    // sends them file by file, and nothing drawn from them but the blocks' insides depends on them.
    void peaksChanged(const QString& file);
};

class ReviewPlayer : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;

    virtual bool isPlaying() const = 0;
    virtual double time() const = 0;  // seconds on the timeline
    virtual bool isLoading() const = 0;

    virtual void toggle() = 0;
    virtual void seek(double seconds) = 0;
    // Plays `segments`; only the files in `audible` are heard.
    virtual void load(const std::vector<brindlekit::PlaybackSegment>& segments, const FileNames& audible) = 0;
    // Changes only what is heard, never reloading media.
    virtual void setAudible(const FileNames& audible) = 0;

  signals:
    void timeChanged();
    void stateChanged();  // playing or loading changed
};

}  // namespace corvane
