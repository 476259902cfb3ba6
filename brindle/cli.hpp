// The sync front end: the `sync` command on one AAF timeline or on loose media files.
#pragma once

#include <compare>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "brindle/events.hpp"
#include "brindle/timeline.hpp"

namespace brindle::cli {

inline constexpr double MIN_AUDIO = 0.5;   // seconds: shortest usable sound
inline constexpr double SILENCE = 0.0001;  // absolute sample value at or below which sound is silent
// Decoding threads at most; one per processor the process may use, and at least two (one file is
// screened while the next decodes). More readers than processors only hold more sound at once.
inline constexpr int READERS = 4;
inline constexpr int BANDS_RATE = 25;         // band values a second in the `bands` event
inline constexpr double UNMATCHED_GAP = 5.0;  // seconds after the synced material before unmatched clips
inline const std::vector<std::string> STILLS = {".jpg", ".jpeg", ".png", ".tif", ".tiff", ".heic", ".bmp"};
// Extensions (lower case) that name a recorder's or camera's file: in a folder given to a sync,
// a file so named is a recording the user expects to take part, and one that cannot be read is
// named with why rather than passed over as a file of another kind.
inline const std::vector<std::string> MEDIA_EXTENSIONS = {
    ".wav",  ".bwf", ".rf64", ".w64",  ".aif",  ".aiff", ".caf", ".flac", ".mp3",
    ".m4a",  ".aac", ".ogg",  ".opus", ".mov",  ".mp4",  ".m4v", ".mxf",  ".mts",
    ".m2ts", ".mpg", ".mpeg", ".mkv",  ".webm", ".avi",  ".dv",  ".3gp"};

struct SyncOptions {
    std::vector<std::string> inputs;
    std::optional<std::string> output;
    std::optional<std::vector<std::string>> reference;
    std::string fps = "25";
    double min_confidence = timeline::MIN_CONFIDENCE;
    double search = 5.0;  // accepted and stored; no sync reads it
    double max_error = 1.0;
    bool ignore_positions = false;
};

// Parses the words of `sync`; a rejected command line or a help request throws
// arguments::ParserStop after the parser has printed.
SyncOptions parse(const std::vector<std::string>& argv);

// The `sync` command: the AAF sync for exactly one input with the extension ".aaf" (any case),
// else the sync of loose media files. Returns the fields of `done` plus "_exit".
Json run(const std::vector<std::string>& argv, const Emitter& emit);

// The command's own entry, cli::main, is declared with the engine entry (drivery.hpp) that it
// forwards to.

// The extension of a path's last component, from its last dot, when that dot is neither the
// component's first nor its last character; "" otherwise.
std::string extension(const std::string& path);

// A file given to a sync that takes no part in it, and why.
struct LeftOut {
    std::string name;
    std::string reason;  // as the `skipped` event gives it: "media_offline", "still" or "no_audio"
    std::string why;     // for a person, as the table shows it: "no sound to measure (silent)"
    bool operator==(const LeftOut&) const = default;
};

// What loading made of the files given: the clips of the usable ones, and every other one with
// why, each in the order given.
struct Loading {
    std::vector<timeline::ClipRef> clips;
    std::vector<LeftOut> left_out;
};

// What loading tells through its emitter: every event of an AAF sync's loading (`reading`,
// `skipped`, `warning`, `peaks`, `bands`), or only the account of the files given (`skipped` and
// `warning`), which a sync of loose files gives.
enum class Told { everything, account };

// Loads and screens named media files on up to READERS threads; events when `emit` is given.
// A file left out is said on standard error with why, and so is a recording cut short (read as
// far as it goes, with a `warning` of code "cut_short").
Loading load(const std::vector<std::pair<std::string, std::string>>& named_paths,
             const Emitter* emit = nullptr, Told told = Told::everything);

// True when no sample exceeds SILENCE in absolute value; walks `step` samples at a time (a
// window of that size is checked at once, and the walk ends at the first window with sound; half
// a second at the analysis rate keeps that early end close to the first sound).
bool silent(std::span<const float> audio, size_t step = size_t{1} << 12);

// The sound row of a placed clip: its show, then within the show the recorders' row before one
// row per camera device. Keys compare field by field, so a show's recorders (lane 0) come before
// its cameras (lane 1), and cameras by rank.
struct LayerKey {
    int show = 0;  // neighbouring groups whose spans overlap form one show, numbered from 0
    int lane = 0;  // 0: the show's audio-only recorders; 1: other footage
    int rank = 0;  // lane 1: the device's rank by footage, the most first, counted over all shows
    auto operator<=>(const LayerKey&) const = default;
};
using DeviceOf = std::function<std::string(const std::string& path)>;
// The layer key of every placed clip, in the order of `placed`; `group_of` numbers the groups,
// `recorders` names the audio-only files, `device_of` (default: the clock module's) names the
// device that recorded a file.
std::vector<std::pair<std::string, LayerKey>> layers(const std::vector<timeline::Placement>& placed,
                                                     const std::map<std::string, int>& group_of,
                                                     const std::vector<std::string>& recorders,
                                                     const DeviceOf& device_of = {});

// The printed table of a sync's placements; `moved` adds the "moved frames" column. The files
// left out follow the unmatched ones, each with why.
void report(const timeline::Result& result,
            const std::optional<std::vector<std::pair<std::string, double>>>& moved = std::nullopt,
            double fps = 25.0, const std::vector<LeftOut>& left_out = {});

// The sync of loose media files: returns the exit status. Its events are the account of the
// files given: a `skipped` for each file left out, a `warning` for each recording cut short.
int run_files(const SyncOptions& args, const Emitter& emit);

}  // namespace brindle::cli
