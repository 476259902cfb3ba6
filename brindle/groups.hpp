// Show grouping: places the clips of one timeline show by show around the sound recorders'
// takes, chains back-to-back files of one device, and lays the groups out on one timeline,
// joining neighbouring shows at a seam measured in their sound.
//
// Nothing here listens to sound itself: placement against base recordings comes from the staged
// placement (`stages::sync_stages`, or a stand-in `Stages`), and the short searches of chains and
// seams go through `Live::track`. Everything runs on the caller's thread; inputs are never modified.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "brindle/live.hpp"
#include "brindle/ordered.hpp"
#include "brindle/stages.hpp"
#include "brindle/timeline.hpp"

namespace brindle::groups {

using timeline::MIN_CONFIDENCE;

// A group handed to the layout that it cannot lay out.
class GroupError : public std::logic_error {
  public:
    using std::logic_error::logic_error;
};

// Seconds: shortest sound-recorder file that can lead a take (shorter ones are wild lines).
inline constexpr double MIN_BASE_S = 300.0;
// Seconds before a take's lead starts, and after it ends, in which a clip may have been recorded
// to be tried against the take: half a day covers a camera clock left on another time zone.
inline constexpr double TAKE_WINDOW_S = 43200.0;
// Seconds: recorders write the tracks of one take as sibling files of (almost) equal length,
// started together (their recording times agree within the clock tolerance when both are known).
inline constexpr double SAME_TAKE_S = 0.05;
// Seconds: space left between unrelated groups on the timeline; also the overlap allowed when
// one show's take starts before the previous take's recorded end.
inline constexpr double GROUP_GAP_S = 10.0;
// Seconds: the longest pause between two takes of one set (a changeover between songs).
inline constexpr double SAME_SET_S = 600.0;
// Seconds two leads may share on the caller's timeline and still count as laid apart: a file that
// continues another meets it at its last sample, give or take a frame of the timeline's rounding.
inline constexpr double LAID_OVER_S = 0.5;
// Seconds around the expected offset that a seam between two groups is searched.
inline constexpr double SEAM_SEARCH_S = 5.0;
// Seconds at either edge of a seam's search where what it finds lies beyond the search.
inline constexpr double SEAM_EDGE_S = 0.05;
// Seconds two recordings must overlap for their seam to be worth a search.
inline constexpr double SEAM_OVERLAP_S = 20.0;
// Least confidence that accepts a measured seam: moving a whole show needs a sure match.
inline constexpr double SEAM_CONFIDENCE = 10.0;
// Seconds between one file's recorded end and the next file's recorded start for a camera that
// splits its recording into files (card spanning, 4 GB limits, a quick stop and start).
inline constexpr double CHAIN_GAP_S = 4.0;
// Seconds around the predicted position that a chained clip is searched.
inline constexpr double CHAIN_SEARCH_S = 2.0;
// Least confidence that lets a chained clip's measurement replace the predicted position: the
// neighbour already vouches for the place, so "clearly heard" is enough.
inline constexpr double CHAIN_EAR = 6.0;
// A stretch of a camera that its take explains less than this share of is sound the take does not
// hold: another take's slate or count-in. Its own slate, heard through the recorder's microphone,
// is explained a quarter and more.
inline constexpr double UNHEARD_SHARE = 0.2;

using timeline::Devices;
using timeline::Offsets;
using timeline::Rough;
using timeline::Times;
// Device → seconds to add to a recording time of that device to bring it onto the clock of the
// groups' lead recordings.
using Clocks = OrderedMap<double>;

// One show or take: its base recordings stay put, every other clip is placed against them on
// the group's own time axis (the caller's timeline for the first group, the take's recordings
// at 0.0 for the others).
struct Group {
    std::string name;
    std::vector<std::string> base;  // base[0] is the group's lead recording
    std::vector<timeline::Placement> placed;
    std::optional<double> time;  // recording time of the lead, seconds
};

// The staged placement, as `stages::sync_stages` over the grouping's `Live`: (clips, request)
// → every base clip at its rough start plus the clips it could place, sorted by start on the
// lead's axis, and the rest. The grouping always gives the recording times and devices. The takes
// of a day shot take after take are placed side by side: it may be called from several threads at
// once.
using Stages = std::function<timeline::Result(const std::vector<timeline::ClipRef>& clips,
                                              const stages::Request& request)>;

// What the grouping listens with: the sound facilities and the staged placement (empty: the
// real `stages::sync_stages` over `live`).
struct Hearing {
    Live& live;
    Stages stages;
};

struct Grouping {
    std::vector<Group> groups;                // the first group first, then in order formed
    std::vector<timeline::ClipRef> unplaced;  // takes that formed no group, then the rest
    // The clips the first group heard at several places of its references, none of which their
    // sound alone could choose, that no group placed: by name, in clip order.
    std::vector<std::string> repeated = {};
};

// What a grouping starts from, besides the clips. Every field has a default, so that a designated
// initialiser may leave any out (GCC 12 warns about a member without one).
struct Request {
    std::vector<std::string> base = {};  // the references; at least one with a rough position
    Rough rough = {};                    // timeline seconds
    double min_confidence = MIN_CONFIDENCE;
    std::optional<Times> times = {};       // recording times; read from the media files when absent
    std::optional<Devices> devices = {};   // recording devices; read from the media files when absent
    std::set<std::string> recorders = {};  // the audio-only recorder clips
    // The sound tracks the caller's timeline lays each file on: an editor lays a day's takes on
    // one track and a second recorder's files on a track of their own.
    std::map<std::string, std::set<std::string>> tracks = {};
};

// Places `clips` show by show: first against the references `request.base` at their rough
// starts, then around every recorder take of at least MIN_BASE_S seconds.
Grouping sync_groups(const Hearing& hearing, const std::vector<timeline::ClipRef>& clips, Request request);

// The same over the real sound modules and staged placement.
inline Grouping sync_groups(const std::vector<timeline::ClipRef>& clips, Request request) {
    return sync_groups(Hearing{real_live(), {}}, clips, std::move(request));
}

// The extent of one laid-out group, as the result reports it.
struct Span {
    std::string name;
    std::vector<std::string> base;
    int index = 0;       // the group's position in the list given to lay_out
    double start = 0.0;  // seconds, rounded to milliseconds
    double end = 0.0;

    bool operator==(const Span&) const = default;
};

struct Layout {
    std::vector<timeline::Placement> placed;  // every group's placements, shifted, in layout order
    OrderedMap<int> group_of;                 // clip name → index of its group
    std::vector<Span> spans;                  // one per group, in layout order
};

// Puts every group on one timeline: by recording time, a group recorded within the same set as
// the one before keeps its real distance (refined by a seam heard in the sound), any other
// starts GROUP_GAP_S after everything so far. Throws GroupError (not an EngineError: a caller's
// fault) on a group without placements or without its lead.
// Groups whose recording times cannot tell (either is unknown) keep the distance the caller's
// timeline lays their leads apart at (`rough`: timeline seconds), refined by a seam, unless it lays
// the lead over one laid before.
Layout lay_out(Live& live, const std::vector<Group>& groups, const Rough& rough = {});

inline Layout lay_out(const std::vector<Group>& groups, const Rough& rough = {}) {
    return lay_out(real_live(), groups, rough);
}

// The name of a group from the paths of its clips: the folder name holding "|" that most paths
// share below the volume, else the folder of the first path.
std::string group_name(const std::vector<std::string>& paths);

// `value` rounded to `decimals` places on its exact binary value, halves to even; a negative
// value that rounds to zero stays -0.0.
double round_decimals(double value, int decimals);

namespace detail {

// Timeline positions of a placement's first sample and of its end.
double first(const timeline::Placement& p);
double end(const timeline::Placement& p);

// Whether recording time `t` lies within TAKE_WINDOW_S of a take recorded at `start` for `length`
// seconds; unknown times are always near.
bool near(std::optional<double> t, std::optional<double> start, double length);
// Whether a take recorded at `t` follows one of `groups` within the same set.
bool continues(const std::vector<Group>& groups, std::optional<double> t);
// Per camera device, the (upper) median offset from its clock to the lead recordings' clock.
Clocks camera_clocks(const std::vector<Group>& groups, const Times& times, const Devices& devices);
// Per camera device, the (upper) median of how far the clips of `placed` not named in `skip`
// start after `zero` on their recording times.
Clocks clocks_from(const std::vector<timeline::Placement>& placed, const std::set<std::string>& skip,
                   double zero, const Times& times, const Devices& devices);
// Recording times of `clips` corrected by their device's clock offset.
Times real_times(const std::vector<timeline::ClipRef>& clips, const Times& times, const Devices& devices,
                 const Clocks& clocks);
// Placements for the clips of `pool` recorded back to back with a placed clip of their device.
std::vector<timeline::Placement> chains(Live& live, const std::vector<timeline::Placement>& found,
                                        const std::vector<timeline::ClipRef>& pool, const Times& times,
                                        const Devices& devices, const std::set<std::string>& recorders);
// A group as laid out so far: moved by `shift_s` seconds onto the timeline; `lead` is the
// placement of its lead recording.
struct LaidGroup {
    const Group& group;
    double shift_s = 0.0;
    const timeline::Placement& lead;
};
// Seconds to add to the current group's shift, from the first sure seam heard between a camera
// of one group and the other group's lead; 0.0 when none is heard.
double seam(Live& live, const LaidGroup& previous, const LaidGroup& current);
// The same, absent when no seam is heard.
std::optional<double> heard_seam(Live& live, const LaidGroup& previous, const LaidGroup& current);

}  // namespace detail
}  // namespace brindle::groups
