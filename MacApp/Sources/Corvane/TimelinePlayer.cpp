#include "Corvane/TimelinePlayer.hpp"

#include <cmath>

#include "BrindleKit/Background.hpp"
#include "Corvane/AudioOutput.hpp"

namespace corvane {

using brindlekit::PLAYBACK_RATE;

TimelinePlayer::TimelinePlayer(QObject* parent, std::unique_ptr<AudioOutput> output)
    : QObject(parent), cache_(std::make_shared<brindlekit::AudioSourceCache>()), output_(std::move(output)) {
    if (!output_) output_ = makeAudioOutput(stream_);
    clock_.setInterval(CLOCK_MS);
    connect(&clock_, &QTimer::timeout, this, &TimelinePlayer::tick);
    debounce_.setSingleShot(true);
    debounce_.setInterval(RELOAD_DEBOUNCE_MS);
    connect(&debounce_, &QTimer::timeout, this, &TimelinePlayer::startBuild);
}

TimelinePlayer::~TimelinePlayer() {
    // The output pulls from the stream: it goes first.
    output_.reset();
}

int64_t TimelinePlayer::frameOf(double seconds) const {
    if (!std::isfinite(seconds) || seconds <= 0.0) return 0;
    return std::llround(std::min(seconds, 1e9) * PLAYBACK_RATE);
}

int64_t TimelinePlayer::endFrame() const {
    auto mixer = stream_.mixer();
    return mixer ? mixer->plan().end_frames : 0;
}

bool TimelinePlayer::outputIsNull() const {
    return output_->isNull();
}

void TimelinePlayer::load(const std::vector<brindlekit::PlaybackSegment>& segments,
                          const QSet<QString>& audible) {
    audible_ = audible;
    if (loaded_ && *loaded_ == segments) {
        setAudible(audible);
        return;
    }
    const bool first = !loaded_;
    loaded_ = segments;
    ++generation_;
    setLoading(true);
    if (first) {
        debounce_.stop();
        startBuild();
    } else {
        debounce_.start();
    }
}

void TimelinePlayer::startBuild() {
    const uint64_t generation = generation_;
    auto segments = *loaded_;
    auto cache = cache_;
    brindlekit::onPool(
        this,
        // Probing media reads files: never on the GUI thread. The mixer opens the files it plays
        // as it plays them, from the cache that keeps the readers earlier plans gave back.
        [segments = std::move(segments), cache] {
            return brindlekit::playbackMixer(brindlekit::playbackComposition(segments, *cache), cache);
        },
        [this, generation](std::shared_ptr<brindlekit::PlaybackMixer> mixer) {
            // A newer load superseded this build: its plan is dropped and loading goes on.
            if (generation != generation_) return;
            install(std::move(mixer));
        });
}

void TimelinePlayer::install(std::shared_ptr<brindlekit::PlaybackMixer> mixer) {
    tracks_ = mixer->plan().table;
    mixer->setGains(brindlekit::playbackMix(tracks_, audible_));
    stream_.setMixer(std::move(mixer), frameOf(time_));
    output_->flush();
    wall_.restart();
    wall_start_s_ = time_;
    setLoading(false);
    emit planInstalled();
}

void TimelinePlayer::setAudible(const QSet<QString>& audible) {
    audible_ = audible;
    if (auto mixer = stream_.mixer()) mixer->setGains(brindlekit::playbackMix(tracks_, audible_));
}

void TimelinePlayer::toggle() {
    if (isPlaying_) {
        output_->pause();
        clock_.stop();
        tick();
        setPlaying(false);
        // An output that holds its sound while paused plays on from exactly where it stopped;
        // with any other, what was mixed ahead is dropped, so playing again starts there.
        if (!output_->keepsPausedSound()) {
            stream_.seek(frameOf(time_));
            output_->flush();
        }
    } else {
        // Play with the playhead at or past the end of what there is to hear starts over from the
        // beginning, as players do, rather than snapping back to the end and stopping at once.
        const int64_t end = endFrame();
        if (!isLoading_ && end > 0 && frameOf(time_) >= end) seek(0.0);
        if (!output_->keepsPausedSound()) stream_.seek(frameOf(time_));
        wall_.restart();
        wall_start_s_ = time_;
        setPlaying(true);
        output_->play();
        clock_.start();
    }
}

void TimelinePlayer::stop() {
    if (isPlaying_) toggle();
}

void TimelinePlayer::seek(double seconds) {
    const double t = std::isfinite(seconds) && seconds > 0.0 ? seconds : 0.0;
    setTime(t);
    stream_.seek(frameOf(t));
    output_->flush();
    wall_.restart();
    wall_start_s_ = t;
}

void TimelinePlayer::tick() {
    if (!isPlaying_) return;
    double t = wall_start_s_ + double(wall_.elapsed()) / 1000.0;
    if (!output_->isNull()) {
        const int64_t heard = output_->heardFrame();
        if (heard >= 0)
            t = double(heard) / PLAYBACK_RATE;
        else
            t = time_;  // the device has not started: the sound has not moved yet
    }
    setTime(std::isfinite(t) ? t : 0.0);
    // At the end of what there is to hear, playback stops by itself and says so.
    const int64_t end = endFrame();
    if (frameOf(time_) >= end && !isLoading_) {
        output_->pause();
        clock_.stop();
        setTime(double(end) / PLAYBACK_RATE);
        setPlaying(false);
    }
}

void TimelinePlayer::setTime(double seconds) {
    if (seconds == time_) return;
    time_ = seconds;
    emit timeChanged(time_);
}

void TimelinePlayer::setPlaying(bool playing) {
    if (playing == isPlaying_) return;
    isPlaying_ = playing;
    emit isPlayingChanged(isPlaying_);
}

void TimelinePlayer::setLoading(bool loading) {
    if (loading == isLoading_) return;
    isLoading_ = loading;
    emit isLoadingChanged(isLoading_);
}

}  // namespace corvane
