// The inspection of an AAF timeline: its media files with kind, device, online state, duration
// and sound pieces; its rate, duration, name and editor; and the file to sync against.
#pragma once

#include <stdexcept>
#include <string>

#include "brindle/events.hpp"

namespace brindle::inspect {

// A call that gives the inspection nothing to work on.
class InspectError : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};

// The inspection report, its fields in the order of the `inspected` event. Raises EngineError
// "not_aaf", "no_timeline" or "no_reference".
Json inspect_aaf(const std::string& path);

// Raises the EngineError that `inspect_aaf` would raise for an AAF it cannot inspect ("not_aaf",
// "no_timeline", "no_reference"), without reading anything but the AAF: commands that write an
// AAF refuse such a timeline the same way before any work.
void check_inspectable(const std::string& path);

// The name of the longest "audio" file entry, or of the longest entry when none is audio; the
// first among equals. `files` must not be empty.
std::string pick_reference(const Json& files);

}  // namespace brindle::inspect
