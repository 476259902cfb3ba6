#pragma once
// From the timeline's playback segments to what the mixer plays: one track per media file, its
// pieces placed at their timeline positions.

#include <memory>
#include <vector>

#include "BrindleKit/AudioDecoder.hpp"
#include "BrindleKit/PlaybackMixer.hpp"
#include "BrindleKit/PlaybackSegments.hpp"

namespace brindlekit {

// Groups the segments by file in order of first appearance and numbers the tracks 1, 2, … in
// that order. A file the cache cannot open gets no track and no table entry: it is silent.
// Pieces are placed by `placePieces`.
PlaybackPlan playbackComposition(const std::vector<PlaybackSegment>& segments, AudioSourceCache& cache);

// Makes the mixer that plays the plan, every gain at 1 until the caller sets the mix. It opens
// no file: each track's reader comes from `cache` when the track is about to play (a file that
// fails then is silent) and goes back to it once the playhead has left the track. Without a
// cache the mixer has one of its own.
std::shared_ptr<PlaybackMixer> playbackMixer(PlaybackPlan plan,
                                             std::shared_ptr<AudioSourceCache> cache = nullptr);

}  // namespace brindlekit
