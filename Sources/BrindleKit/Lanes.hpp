#pragma once
// The timeline as lanes of blocks: one lane per camera, then one per recorder (or, after a sync
// that lays the clips out in layers, one per layer), each block one piece of one media file.
// Pure functions of the inspection and the sync result; callers rebuild the lanes on every change.

#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <optional>
#include <vector>

#include "BrindleKit/Report.hpp"

namespace brindlekit {

enum class BlockStatus {
    normal,     // nothing to report: not in the result, the reference, or synced surely
    weak,       // synced with a confidence below weakConfidence
    unmatched,  // the sync left the file unplaced
    offline,    // the media file is missing on disk
};

// One piece of one media file on the timeline. Every block of one file has the same status.
struct Block {
    QString file;       // MediaFile::name: the key of the file in the result, peaks, bands and nudges
    double start = 0;   // seconds on the timeline
    double length = 0;  // seconds
    double source = 0;  // seconds into the media file where the block's sound begins
    BlockStatus status = BlockStatus::normal;

    bool operator==(const Block&) const = default;
};

// One row of the timeline.
struct Lane {
    // The key a window remembers the lane by (muted, soloed, reference lane): the device text of a
    // camera, the file name of a recorder, "layer N" for a layer.
    QString id;
    QString label;              // "CAM A", "WAV 01", …
    QString shortName;          // used where several lanes are named in one line; equal to label here
    QString detail;             // the camera's name, the recorder's file, or the names in a layer
    bool isRecorder = false;    // sound only
    std::vector<Block> blocks;  // in drawing order

    bool operator==(const Lane&) const = default;
};

// Synced files placed with less confidence than this are shown as weak.
inline constexpr double weakConfidence = 12.0;

// The generic folder names that camera cards create, matched against a whole path component
// ignoring case; compiled once, on first use.
inline constexpr const char* GENERIC_FOLDER_PATTERN =
    R"(^(CLIP|CLIPS|M4ROOT|PRIVATE|DCIM|AVCHD|BDMV|STREAM|XDROOT|CONTENTS|VIDEO|\d{3}[A-Z0-9_]*|DJI_\d+)$)";
const QRegularExpression& genericFolder();

// The lanes of an inspection. With `showAfter` false every block stands where the AAF has it;
// with it true the synced files' blocks stand where `result` puts them, and when every clip of
// the result has a layer the lanes are the result's layers. Statuses come from `result` either way.
std::vector<Lane> lanes(const Inspection& inspection, const std::optional<SyncResult>& result,
                        bool showAfter);

// The camera lanes in reverse order (the first camera nearest the sound), then the recorders.
std::vector<Lane> stacked(const std::vector<Lane>& lanes);

// A camera's own name in a path-like device text: the last path component that is not a generic
// card folder, or the last component when all are. A relative text is split as given.
QString cameraName(const QString& device);

// The camera letter of position `index`: "A" … "Z", then "27", "28", …
QString letter(int index);

// `ids` (the muted or soloed set) without the ids of lanes that no longer exist. Lane ids change
// when a sync brings the layer view; a solo kept for a vanished lane would silence everything
// while no lane shows as soloed.
QSet<QString> prunedLaneIds(const QSet<QString>& ids, const std::vector<Lane>& lanes);

}  // namespace brindlekit
