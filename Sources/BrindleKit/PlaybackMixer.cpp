/*
 * Levels the files, lays out their pieces and sums them block by block. placePieces yields sorted
 * pieces without overlap, which render relies on to find the first piece due by binary search.
 * Gains are atomics that setGains writes and render reads once per track and block; sources,
 * scratch and unopenable flags belong to the rendering thread and have no lock. With a cache,
 * render lets holdReader fetch or return a track's reader before it mixes that track.
 */
#include "BrindleKit/PlaybackMixer.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace brindlekit {

namespace {

// The quietest a file is mixed at however many play: below this a file becomes hard to hear.
constexpr double MIN_GAIN = 0.25;

}  // namespace

std::map<int32_t, float> playbackMix(const std::map<QString, int32_t>& table, const QSet<QString>& audible) {
    int n = 0;
    for (const auto& [file, id] : table)
        if (audible.contains(file)) ++n;
    // One file plays at 1, four at 0.5, and from sixteen on the floor of 0.25 holds. With none
    // audible, max(n, 1) avoids a division by zero.
    const float gain = float(std::max(1.0 / std::sqrt(double(std::max(n, 1))), MIN_GAIN));
    std::map<int32_t, float> gains;
    for (const auto& [file, id] : table) gains[id] = audible.contains(file) ? gain : 0.0f;
    return gains;
}

std::vector<PlacedPiece> placePieces(std::vector<PlacedPiece> pieces) {
    // Stable, so of two pieces with the same start the one given first keeps its sound.
    std::stable_sort(pieces.begin(), pieces.end(),
                     [](const PlacedPiece& a, const PlacedPiece& b) { return a.at < b.at; });
    std::vector<PlacedPiece> placed;
    int64_t end = 0;  // where the sound placed so far stops; nothing plays before 0
    for (PlacedPiece p : pieces) {
        if (p.length <= 0) continue;
        // With end 10, a piece at 6 from 100 of length 10 loses 4 frames: it becomes at 10, from
        // 104, length 6. A gap before the piece trims nothing.
        const int64_t trim = std::max<int64_t>(end - p.at, 0);
        if (trim >= p.length) continue;  // wholly covered: an exact or inner repeat
        p.at += trim;
        p.from += trim;
        p.length -= trim;
        placed.push_back(p);
        end = p.at + p.length;
    }
    return placed;
}

PlaybackMixer::PlaybackMixer(std::shared_ptr<const PlaybackPlan> plan,
                             std::vector<std::unique_ptr<SampleSource>> sources)
    : plan_(std::move(plan)),
      sources_(std::move(sources)),
      gains_(new std::atomic<float>[plan_->tracks.size()]) {
    // Missing sources become null entries, so sources_ can be indexed by track like gains_; the
    // cache constructor starts with all of them null.
    sources_.resize(plan_->tracks.size());
    for (size_t i = 0; i < plan_->tracks.size(); ++i) gains_[i].store(1.0f);
}

PlaybackMixer::PlaybackMixer(std::shared_ptr<const PlaybackPlan> plan,
                             std::shared_ptr<AudioSourceCache> cache)
    : PlaybackMixer(std::move(plan), std::vector<std::unique_ptr<SampleSource>>{}) {
    cache_ = std::move(cache);
    unopenable_.assign(plan_->tracks.size(), false);
}

PlaybackMixer::~PlaybackMixer() {
    if (!cache_) return;
    for (size_t t = 0; t < sources_.size(); ++t)
        if (sources_[t]) cache_->giveBack(plan_->tracks[t].path, std::move(sources_[t]));
}

void PlaybackMixer::holdReader(size_t t, bool heard, int64_t next_at, int64_t block_end) {
    auto& source = sources_[t];
    const PlaybackTrack& track = plan_->tracks[t];
    // Opening within 1 s and closing beyond 4 s leaves a band where nothing changes: with the next
    // piece 3 s past the block, an open reader stays and a closed one stays closed.
    if (source) {
        if (!heard || next_at > block_end + KEEP_AHEAD_FRAMES)
            cache_->giveBack(track.path, std::move(source));
    } else if (heard && !unopenable_[t] && next_at < block_end + OPEN_AHEAD_FRAMES) {
        source = cache_->takeReader(track.path, track.source);
        unopenable_[t] = !source;
    }
}

void PlaybackMixer::setGains(const std::map<int32_t, float>& gains) {
    for (size_t i = 0; i < plan_->tracks.size(); ++i) {
        auto it = gains.find(plan_->tracks[i].id);
        gains_[i].store(it != gains.end() ? it->second : 0.0f, std::memory_order_relaxed);
    }
}

float PlaybackMixer::gain(int32_t track_id) const {
    for (size_t i = 0; i < plan_->tracks.size(); ++i)
        if (plan_->tracks[i].id == track_id) return gains_[i].load(std::memory_order_relaxed);
    return 0.0f;
}

void PlaybackMixer::render(float* out, int64_t frames, int64_t timeline_frame) {
    std::fill_n(out, size_t(frames) * PLAYBACK_CHANNELS, 0.0f);
    if (frames <= 0) return;
    const int64_t block_end = timeline_frame + frames;
    if (scratch_.size() < size_t(frames) * PLAYBACK_CHANNELS)
        scratch_.resize(size_t(frames) * PLAYBACK_CHANNELS);
    for (size_t t = 0; t < plan_->tracks.size(); ++t) {
        const float g = gains_[t].load(std::memory_order_relaxed);
        // A silent track that still holds a reader goes on, so that holdReader can give it back.
        if (g <= 0.0f && !sources_[t]) continue;
        const auto& pieces = plan_->tracks[t].pieces;
        // First piece that ends after the block starts.
        auto it = std::upper_bound(pieces.begin(), pieces.end(), timeline_frame,
                                   [](int64_t f, const PlacedPiece& p) { return f < p.at + p.length; });
        if (cache_) {
            // No piece left counts as infinitely far, so the reader is returned.
            const int64_t next_at =
                it == pieces.end() ? std::numeric_limits<int64_t>::max() : std::max(it->at, timeline_frame);
            holdReader(t, g > 0.0f, next_at, block_end);
        }
        SampleSource* source = sources_[t].get();
        if (g <= 0.0f || !source) continue;
        for (; it != pieces.end() && it->at < block_end; ++it) {
            const int64_t from = std::max(timeline_frame, it->at);
            const int64_t to = std::min(block_end, it->at + it->length);
            if (to <= from) continue;
            // A block starting at 1200 inside a piece at 1000 from 500 reads from source frame
            // 700.
            const int64_t source_frame = it->from + (from - it->at);
            if (source->position() != source_frame) source->seek(source_frame);
            const int64_t n = to - from;
            source->read(scratch_.data(), n);
            float* dst = out + (from - timeline_frame) * PLAYBACK_CHANNELS;
            for (int64_t i = 0; i < n * PLAYBACK_CHANNELS; ++i) dst[i] += g * scratch_[size_t(i)];
        }
    }
    // Clamped after the last track, since clamping partial sums would change the mix.
    for (int64_t i = 0; i < frames * PLAYBACK_CHANNELS; ++i) out[i] = std::clamp(out[i], -1.0f, 1.0f);
}

size_t PlaybackMixer::openSources() const {
    return size_t(
        std::count_if(sources_.begin(), sources_.end(), [](const auto& s) { return s != nullptr; }));
}

}  // namespace brindlekit
