// The inspection of an AAF timeline: its media files with kind, device, online state, duration
// and sound pieces; its rate, duration, name and editor; and the file to sync against.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "brindle/events.hpp"

namespace brindle::inspect {

// Thrown by pick_reference when it is handed no files.
class InspectError : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};

// The inspection report, its fields in the order of the `inspected` event. A media file is online
// when its path names a regular file the engine may read; one whose path names an entry of another
// kind, or a file it may not read, also has "unreadable", the reason it is never read, after its
// other fields. Raises EngineError "not_aaf", "no_timeline" or "no_reference".
Json inspect_aaf(const std::string& path);

// Refuses an AAF that `inspect_aaf` refuses, with the same EngineError ("not_aaf", "no_timeline",
// "no_reference"), reading only the AAF, and returns the paths of the media files its timeline
// names, as it names them ("" for one without a location). `shift` calls it first, so a timeline
// with nothing to inspect is never written, and none of its media is written over.
std::vector<std::string> inspectable_media(const std::string& path);

// The names of the media files of an AAF that `inspectable_media` accepts, as the events and the
// `--frames` items of `shift` name them, in the timeline's order.
std::vector<std::string> media_names(const std::string& path);

// The name of the longest "audio" file entry, or of the longest entry when none is audio; the
// first among equals. An audio file laid over the longest one, for at least half its length, on an
// earlier sound track ("A1" before "A2") is its take file, and is taken instead. `files` must not
// be empty.
std::string pick_reference(const Json& files);

}  // namespace brindle::inspect
