// FCPXML export: a placement result as an FCPXML 1.10 document that an editing application can
// import. Every placed clip becomes an asset and a connected clip on a lane of its own, attached
// to one gap that spans the synced timeline; all times are whole frames of the chosen rate.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "brindle/audio.hpp"
#include "brindle/timeline.hpp"

namespace brindle::fcpxml {

// A frame rate the documents cannot carry, or a clip time that is not a number.
class FcpxmlError : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};

// An exact fraction of a second, num/den with den > 0.
struct Fraction {
    std::int64_t num = 0;
    std::int64_t den = 1;
    bool operator==(const Fraction&) const = default;
};

struct FrameRate {
    std::string_view name;    // as the command line spells it
    Fraction frame;           // one frame, in seconds
    std::string_view suffix;  // of the 1080p format's name
};

// The output rates, in the order the command line offers them.
inline constexpr std::array<FrameRate, 8> FRAME_RATES{{
    {"23.976", {1001, 24000}, "2398"},
    {"24", {1, 24}, "24"},
    {"25", {1, 25}, "25"},
    {"29.97", {1001, 30000}, "2997"},
    {"30", {1, 30}, "30"},
    {"50", {1, 50}, "50"},
    {"59.94", {1001, 60000}, "5994"},
    {"60", {1, 60}, "60"},
}};

// What a media file's container says of it (audio::probe): whether it has a picture track, how
// many channels its sound has. Nothing when the file cannot be read.
using MediaProbe = std::function<std::optional<audio::MediaInfo>(const std::string& path)>;

// Writes `result.placed` as an FCPXML document at `out`, replacing any file there; unmatched clips
// are left out. Clip starts go to the nearest frame (halves to even), lengths are floored and at
// least one frame; when a start falls before zero, every clip moves by the same whole frames so
// that the earliest starts at zero. Media paths are written absolute, links resolved, as file
// URLs. The document is built whole in memory and written through a temporary file in the
// destination's folder, renamed over `out` only when complete.
// Throws FcpxmlError for an `fps` that is not a FRAME_RATES name (nothing written),
// EngineError "write_failed" when `out` is one of the result's media files, and passes on
// whatever `probe` or the file system throws; `out` is then left as it was.
void write_fcpxml(const timeline::Result& result, const std::filesystem::path& out,
                  const std::string& fps = "25", const std::string& project = "Synced",
                  const MediaProbe& probe = audio::probe);

namespace detail {

// The time text of `frames` frames of `frame` seconds each: the reduced fraction "n/ds" (the
// denominator written also when it is 1), or "0s".
std::string time(std::int64_t frames, Fraction frame);

}  // namespace detail

}  // namespace brindle::fcpxml
