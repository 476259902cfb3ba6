#pragma once
// Small helpers the review screens share: grading a clip's sync check, two lane queries, which
// files a sync left out and why, and the proposed name of the exported AAF.

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "BrindleKit/Lanes.hpp"
#include "BrindleKit/Messages.hpp"
#include "BrindleKit/Report.hpp"

namespace brindlekit {

enum class CheckLevel { good, warn, bad, unknown };

// A clip's check graded by its worst offset in frames of `frameMs`: up to half a frame is good,
// up to two frames a warning, beyond (or not a number) bad; unknown when nothing was measured.
CheckLevel checkLevel(const ClipCheck& check, double frameMs);

// The media files of a lane's blocks, each once, in the order of their first block.
std::vector<QString> laneFiles(const Lane& lane);

// The first lane with a block of `file` (exact name), or none.
std::optional<Lane> laneContaining(const QString& file, const std::vector<Lane>& lanes);

// The notice of `notices` that says the engine left `file` out without reading it, or none.
const Notice* unreadNotice(const QString& file, const std::vector<Notice>& notices);

// The clips of `result` whose sound was read and found no place, in the result's order: those of
// status "unmatched" less the files `notices` say were left out unread, which have their own
// reason and no sound that could have been placed.
QStringList unplacedClips(const std::optional<SyncResult>& result, const std::vector<Notice>& notices);

// Appended to the proposed name of every exported AAF.
inline constexpr const char* EXPORT_SUFFIX = " Corva.aaf";

// The proposed file name of the exported AAF: the AAF's timeline name as stored, or the opened
// AAF's own name without its extension when the timeline has no name but blanks; then
// EXPORT_SUFFIX. "/" and NUL in a timeline name become "-", so the proposal is always one name
// inside the chosen folder.
QString exportName(const Inspection& inspection, const QString& aafPath);

}  // namespace brindlekit
