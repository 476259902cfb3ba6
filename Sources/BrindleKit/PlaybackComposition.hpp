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

// Opens a reader for every track of the plan (a file that fails now is silent) and makes the
// mixer that plays it, every gain at 1 until the caller sets the mix. Reads files: call it off
// the GUI thread.
std::shared_ptr<PlaybackMixer> playbackMixer(PlaybackPlan plan);

}  // namespace brindlekit
