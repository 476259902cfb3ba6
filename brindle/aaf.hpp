// AAF interchange: the engine's only reader and writer of AAF timelines.
//
// Inside this module positions are whole edit units of their slot and edit rates are exact
// rationals; seconds are exact until they leave as doubles. Every reader opens its file for one
// call and closes it before returning; the writers never open their source for writing and
// store their output through a temporary file in the destination's folder.
#pragma once

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "aafmodel/aafmodel.hpp"
#include "brindle/aaf_records.hpp"
#include "brindle/events.hpp"

namespace brindle::aaf {

// The errors of this module's own; object-model and file-system errors pass through.

// A timeline that the walk cannot follow: no composition, a composition without tracks, a track
// whose edit rate is not above zero, a length, start or position beyond a year at its rate.
class TimelineError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The file holds no composition at all.
class NoTimeline : public TimelineError {
  public:
    NoTimeline() : TimelineError("AAF has no timeline (composition)") {}
};

// A writer's argument it cannot use: a drift error that is not a positive number of frames, a
// fix that is not finite.
class BadFix : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};

// What one AAF write did.
struct WriteReport {
    Named<long long> cuts;  // drift cuts per media name; 0 for every name after a frame shift
    std::vector<Warning> warnings;
    Named<long long> layers = {};  // row per media from the track organisation; empty when none ran
    bool operator==(const WriteReport&) const = default;
};

// One media file used by the timeline.
struct Media {
    std::string name;
    std::string path;  // local path of the file; "" when none was found
    double start;      // seconds: timeline time of the media's own time zero (smallest over its pieces)
    bool operator==(const Media&) const = default;
};

// One piece of a timeline track, in seconds. The inspection writes these fields in this order.
struct Piece {
    std::string track;  // "V1", "A2", ...
    std::string kind;   // "video" or "audio"
    double start;       // where the piece begins on the timeline
    double length;
    double source;  // the point of the media at which the piece begins
    bool operator==(const Piece&) const = default;
};

// The fields of a Warning in a `warning` event, and of a Piece in the events that list pieces,
// in the order declared above.
Json to_json(const Warning& warning);
Json to_json(const Piece& piece);

// The tagged values that mark a clip red, in the order they are set (16-bit colour components).
inline const std::vector<std::pair<std::string, long long>> RED = {
    {"_COLOR_R", 65535}, {"_COLOR_G", 0}, {"_COLOR_B", 0}};

// --- the walk from an open file to its timeline ---------------------------------------------
// Components are told apart by the exact name of their class ("SourceClip", "Sequence", ...).

// The timeline: the first composition mob of the file that is marked top level, else the first
// composition mob. Throws NoTimeline when there is none, and TimelineError when one of its edit
// rates is not above zero or one of its lengths, clip starts or positions lies beyond a year
// at its rate.
aafmodel::Object composition(const aafmodel::File& file);

// The timeline's frame rate: the edit rate of the composition's first slot that runs in time,
// whatever it holds. Throws TimelineError for a composition without such a slot. Slots without an
// edit rate (StaticMobSlots) hold nothing in time: every reader and writer passes over them, and
// the writers leave them as they are.
Rational edit_rate(const aafmodel::Object& comp);

// A slot's edit rate, reduced. Throws TimelineError when it is not above zero or its
// denominator is zero.
Rational rate(const aafmodel::Object& slot);

// The Sequences that hold the timeline's tracks, each with the slot of `comp` that holds it:
// a slot's own Sequence, the Sequence under an effect over the whole track (Media Composer's pan
// over each sound track: an OperationGroup with that one input, not a time warp), or every layer
// of a NestedScope that holds more than ScopeReferences.
std::vector<std::pair<aafmodel::Object, aafmodel::Object>> sequences(const aafmodel::Object& comp);

// A piece of a track: its position in the Sequence's edit units, its component, its media name
// (the Name of the mob that its first SourceClip refers to), that clip's StartTime and that mob.
struct TrackPiece {
    long long pos = 0;
    aafmodel::Object c;
    std::string name;
    long long source = 0;
    aafmodel::Object mob;
};
// The pieces of a Sequence, in order. A Transition overlaps its neighbours: its Length is taken
// off the positions after it.
std::vector<TrackPiece> pieces(const aafmodel::Object& seq);

// --- readers -------------------------------------------------------------------------------
// Media are told apart by their name and their file: the readers and writers below name each
// media of the timeline as names::unique does, so that two files of one name (two cameras'
// cards) are two media, and their names address them in fixes, frames, marks and lanes.
//
// A file that cannot be opened is refused by the readers and writers alike with EngineError
// "not_aaf": one the system does not let this process read says so and why ("cannot be read
// (permission denied)"), one that is not an AAF file says that. A file one of whose objects the
// object model cannot read, as it opens it (a collection that misses an element, objects nested
// too deep) or later (a property missing or of another type, a list that is not a list), is
// refused the same way, naming the file and what in it could not be read; the writers refuse it
// before anything is written.

// The engine's error for the file at `path` whose timeline the walk cannot follow: `not_aaf`,
// naming the file and what is wrong with it.
EngineError unreadable(const std::string& path, const TimelineError& error);

// Refuses an AAF path that names no regular file, before anything opens it: EngineError
// "not_aaf" saying what is there instead — nothing (the file was moved or deleted, or its drive
// is not connected), a folder, or another kind of entry (a pipe, a device) — and where it was
// looked for. A path the system will not look at (a folder on the way that may not be searched)
// is left to the readers, which say why they cannot read it.
void require_file(const std::string& path);

// Refuses, as EngineError "reference_offline", the reference `name` of the timeline whose file at
// `path` is not at hand: the AAF gives no location for it, nothing is there, or what is there may
// not be read (saying why). Returns when the file may be read.
void require_reference_at_hand(const std::string& name, const std::string& path);

// The media that the timeline's clips use, sorted by `start` (stable), and the timeline's edit
// rate.
std::pair<std::vector<Media>, Rational> read_media(const std::string& path);

// Every piece of every track, grouped by media name in the order met.
Named<std::vector<Piece>> read_pieces(const std::string& path);

// The length in seconds of every master mob, by its media name (the longest of its slots; a
// slot at a rate not above zero, or longer than a year, is passed over).
Named<double> media_lengths(const std::string& path);

struct TimelineInfo {
    std::string rate;  // "25/1", "30000/1001"
    double duration = 0.0;
    std::string name;
    bool operator==(const TimelineInfo&) const = default;
};
// The timeline's frame rate as text, its duration in seconds and its name.
TimelineInfo timeline_info(const std::string& path);

// The product name of the application that wrote the file; "" when none is named.
std::string editor(const std::string& path);

// A local file path for a locator URL: percent-decoded path part; a first directory that is not
// a top-level directory of this machine is taken as a mounted volume under `volumes`. "" when
// the decoded path holds a NUL: it names no file.
std::string media_path(const std::string& url, const std::string& volumes = "/Volumes");

// --- writers -------------------------------------------------------------------------------

// Why a Sequence would make a written AAF invalid, if it would: its Length is not the sum of its
// components less its transitions; and, for a Sequence a writer laid again (`laid`), a clip is
// empty or a transition does not sit between two segments at least as long as it. What a track
// that was not laid again holds is the editing application's and is not judged. The writers
// check every Sequence of the timeline before they store it and give up with "write_failed".
std::optional<std::string> sequence_fault(const aafmodel::Object& seq, bool laid = true);

// Refuses a timeline that the readers follow but the writers cannot lay again, before anything is
// changed or written: a slot's segment, a layer of a NestedScope or an input of an effect over a
// whole track that is not a segment of a class the library or the file defines (its length cannot
// be set), or a Sequence there whose component list is stored as something other than a list of
// objects (it cannot be filled again). Throws EngineError "not_aaf" naming the file at `path` and
// what in it cannot be rewritten. The writers below make this check themselves.
void require_rewritable(const std::string& path);

// Writes `dst`, a copy of the timeline of `src` in which every piece of each media named in
// `frames` moves by that many timeline frames (positive: later). `dst` must name another file
// than `src`. File-system failures are std::filesystem::filesystem_error.
WriteReport shift_files(const std::string& src, const std::string& dst, const Named<long long>& frames);

// Writes the synced copy: every piece of a media with a fix moves to its synced position, cut
// where its drift would put a part off by more than `max_error` timeline frames; `marked` media
// are coloured red; with `layers` the tracks are organised into rows of lanes.
WriteReport write_synced(const std::string& src, const std::string& dst, const Named<Fix>& fixes,
                         double max_error = 1.0, const std::set<std::string>& marked = {},
                         const std::optional<std::map<std::string, Lane>>& layers = std::nullopt);

}  // namespace brindle::aaf
