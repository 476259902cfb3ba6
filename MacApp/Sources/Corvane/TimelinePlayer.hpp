#pragma once
// Plays the timeline under review: the pieces of the media files the (synced) timeline places,
// with only the files the editor wants to hear audible. One per window, on the GUI thread.

#include <QElapsedTimer>
#include <QObject>
#include <QSet>
#include <QTimer>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "BrindleKit/AudioDecoder.hpp"
#include "BrindleKit/PlaybackComposition.hpp"
#include "BrindleKit/PlaybackStream.hpp"
#include "Corvane/AudioOutput.hpp"

namespace corvane {

class TimelinePlayer : public QObject {
    Q_OBJECT
  public:
    // Reloads after the first wait this long, so a burst of nudges builds only the last plan.
    static constexpr int RELOAD_DEBOUNCE_MS = 150;
    // The clock's period: 1/30 s.
    static constexpr int CLOCK_MS = 33;

    // `output` may be given by tests; by default the device (or a null output without one).
    explicit TimelinePlayer(QObject* parent = nullptr, std::unique_ptr<AudioOutput> output = nullptr);
    ~TimelinePlayer() override;

    bool isPlaying() const { return isPlaying_; }
    double time() const { return time_; }
    bool isLoading() const { return isLoading_; }
    const std::map<QString, int32_t>& tracks() const { return tracks_; }
    const QSet<QString>& audible() const { return audible_; }
    brindlekit::AudioSourceCache& cache() { return *cache_; }
    // The timeline frame the current plan's last piece ends at.
    int64_t endFrame() const;
    bool outputIsNull() const;
    const brindlekit::PlaybackStream& stream() const { return stream_; }

    void load(const std::vector<brindlekit::PlaybackSegment>& segments, const QSet<QString>& audible);
    void setAudible(const QSet<QString>& audible);
    void toggle();
    void seek(double seconds);
    // Stops playback (the window does this when its AAF is replaced or it closes).
    void stop();

  signals:
    void isPlayingChanged(bool);
    void timeChanged(double);
    void isLoadingChanged(bool);
    // A new plan was installed (tests wait on it).
    void planInstalled();

  private:
    void startBuild();
    void install(std::shared_ptr<brindlekit::PlaybackMixer> mixer);
    void tick();
    void setTime(double seconds);
    void setPlaying(bool playing);
    void setLoading(bool loading);
    int64_t frameOf(double seconds) const;

    bool isPlaying_ = false;
    double time_ = 0.0;
    bool isLoading_ = false;
    std::shared_ptr<brindlekit::AudioSourceCache> cache_;
    std::optional<std::vector<brindlekit::PlaybackSegment>> loaded_;
    std::map<QString, int32_t> tracks_;
    QSet<QString> audible_;
    uint64_t generation_ = 0;  // of the latest accepted load; older builds are dropped

    brindlekit::PlaybackStream stream_;
    std::unique_ptr<AudioOutput> output_;
    QTimer clock_;
    QTimer debounce_;
    // The wall clock keeps time when the output cannot tell what it plays.
    QElapsedTimer wall_;
    double wall_start_s_ = 0.0;
};

}  // namespace corvane
