/*
 * Turns the flat list of segments into a plan with one track per file, then wraps that plan in a
 * mixer. Segments are first grouped by file through pointers into the caller's vector, their times
 * become whole frames, and placePieces removes overlaps. The plan is const once the mixer shares
 * it.
 */
#include "BrindleKit/PlaybackComposition.hpp"

#include <algorithm>
#include <cmath>

namespace brindlekit {

namespace {

// Seconds to playback frames, defined for every input: the segments come from an engine report.
int64_t framesOf(double seconds) {
    if (!std::isfinite(seconds)) return 0;
    // The clamp keeps the product in int64_t range: 1e9 s at 48 kHz is 4.8e13 frames.
    return std::llround(std::clamp(seconds, -1e9, 1e9) * PLAYBACK_RATE);
}

}  // namespace

PlaybackPlan playbackComposition(const std::vector<PlaybackSegment>& segments, AudioSourceCache& cache) {
    std::vector<QString> order;
    std::map<QString, std::vector<const PlaybackSegment*>> groups;
    for (const auto& s : segments) {
        auto& group = groups[s.file];
        // The map sorts by name, so a separate list keeps first-appearance order.
        if (group.empty()) order.push_back(s.file);
        group.push_back(&s);
    }
    PlaybackPlan plan;
    int32_t next_id = 1;
    for (const QString& file : order) {
        const auto& group = groups[file];
        const auto source = cache.track(group.front()->path);
        // Skipped before an id is taken, so ids stay consecutive.
        if (!source) continue;
        PlaybackTrack track;
        track.id = next_id++;
        track.file = file;
        track.path = group.front()->path;
        track.source = *source;
        std::vector<PlacedPiece> pieces;
        for (const auto* s : group)
            pieces.push_back({framesOf(s->start), framesOf(s->source), framesOf(s->length)});
        track.pieces = placePieces(std::move(pieces));
        for (const auto& p : track.pieces) plan.end_frames = std::max(plan.end_frames, p.at + p.length);
        plan.table[file] = track.id;
        plan.tracks.push_back(std::move(track));
    }
    return plan;
}

std::shared_ptr<PlaybackMixer> playbackMixer(PlaybackPlan plan, std::shared_ptr<AudioSourceCache> cache) {
    if (!cache) cache = std::make_shared<AudioSourceCache>();
    return std::make_shared<PlaybackMixer>(std::make_shared<const PlaybackPlan>(std::move(plan)),
                                           std::move(cache));
}

}  // namespace brindlekit
