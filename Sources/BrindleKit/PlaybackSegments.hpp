#pragma once
// What playback plays: the audible pieces of media on the timeline, and which files are heard
// under the user's solo and mute choices.

#include <QHashFunctions>
#include <QSet>
#include <QString>
#include <optional>
#include <vector>

#include "BrindleKit/Lanes.hpp"
#include "BrindleKit/Report.hpp"

namespace brindlekit {

// One audible piece of one media file on the timeline.
struct PlaybackSegment {
    QString file;       // as in Block::file and MediaFile::name
    QString path;       // the media file's path, from the inspection
    double source = 0;  // seconds into the media file where the piece begins
    double start = 0;   // seconds on the timeline
    double length = 0;  // seconds

    bool operator==(const PlaybackSegment&) const = default;
};

size_t qHash(const PlaybackSegment& segment, size_t seed = 0) noexcept;

// Whether a lane is heard: nothing is soloed or the lane is, and the lane is not muted. Once any
// lane is soloed only soloed lanes are heard; soloed and muted is silent.
bool isAudible(const Lane& lane, const QSet<QString>& muted, const QSet<QString>& soloed);

// The pieces playback plays: the non-offline blocks of the audible lanes of
// lanes(inspection, result, showAfter), lane after lane in block order, each with its file's path
// (the first file of a repeated name). Blocks of files the inspection does not list are left out.
// Nothing is merged, sorted or clipped.
std::vector<PlaybackSegment> playbackSegments(const Inspection& inspection,
                                              const std::optional<SyncResult>& result, bool showAfter,
                                              const QSet<QString>& muted, const QSet<QString>& soloed);

// The names of the files on audible lanes, whatever their blocks' status.
QSet<QString> audibleFiles(const std::vector<Lane>& lanes, const QSet<QString>& muted,
                           const QSet<QString>& soloed);

}  // namespace brindlekit
