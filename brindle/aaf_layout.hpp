// The layout arithmetic of the AAF writers, apart from any file: where each piece goes, how a
// drifting piece is cut, how a track is laid again, and how tracks are organised into rows.
// Components and Sequences are indices into tables that the writer keeps beside the open file.
// Part of the aaf module; its own header so that the arithmetic can be tested without files.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "brindle/aaf_records.hpp"

namespace brindle::aaf::layout {

// A position beyond 64-bit edit unit counts.
class OutOfRange : public std::range_error {
  public:
    using std::range_error::range_error;
};
// A clip that the track organisation has no track to route to.
class NoRoute : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Rounding happens only here, and only where it is named.
long long floor(Rational r);
long long ceil(Rational r);
long long nearest(Rational r);  // halves go to the even neighbour
// Doubles: throw OutOfRange when not finite or beyond 64-bit integers.
long long ceil(double x);
long long nearest(double x);  // halves go to the even neighbour
double to_double(Rational r);

// `units` edit units at rate `from`, in edit units at rate `to`, to the nearest unit.
long long convert(long long units, Rational from, Rational to);

// Edit units at `rate` that `frames` timeline frames at `frame` span, to the nearest unit
// (24 fps timeline, 60 units a second: 1 frame is 2 units, 3 frames 8).
long long frame_units(long long frames, Rational rate, Rational frame);

// What the layout needs to know of a component of the file.
struct Component {
    long long length = 0;   // its Length
    long long source = 0;   // StartTime of its first SourceClip, 0 without one
    long long shape = 1;    // input segments of an OperationGroup, otherwise 1
    bool trimmable = true;  // a head trim can be written into its SourceClips
};

// One piece to lay: `length` units of component `c` from `trim` units past its head, at `pos`;
// `original` is where that material lies before the move.
struct Move {
    long long pos = 0;
    long long original = 0;
    int c = 0;
    std::string name;
    long long trim = 0;
    long long length = 0;
    // A component that leads to no media (a disabled clip, a clip of a mob missing from the
    // file): it stays on its track at its place and is never reported.
    bool fixed = false;
    bool operator==(const Move&) const = default;
};

// One Sequence to lay again from its moves; `kind` is the media kind of the Sequence.
struct Entry {
    int seq = 0;
    std::string kind;
    Rational rate;
    std::vector<Move> moved;
};

// A piece of a track as the walk gives it.
struct Found {
    long long pos = 0;
    int c = 0;
    std::string name;
    long long source = 0;
};

// The drift grid: pairs [edge, next) tiling [s0, s1), every inner edge a multiple of the grid
// spacing counted from source position 0. The spacing is at least `min_size` units.
std::vector<std::pair<long long, long long>> chunks(long long s0, long long s1, double drift,
                                                    double max_error, long long min_size = 1);

// How the pieces of one Sequence are cut where they drift.
struct Grid {
    Rational rate;           // the Sequence's edit rate
    Rational frame;          // the timeline's edit rate
    double max_error = 1.0;  // the drift error allowed within one part, in timeline frames
};

// The moves of one fixed piece: one per part of every line of `fix` that covers its material,
// so a piece cut n times gives n + 1 moves. Both rates of `grid` must be above zero.
std::vector<Move> synced_moves(const Found& piece, const Component& component, const Fix& fix,
                               const Grid& grid);

// A transition of a track: component `c`, `length` edit units at `rate`, shared by the tail of
// component `left` and the head of component `right`. A side without a component (a Filler, the
// edge of the track) is -1: the clip fades from or to silence there. The names are those of the
// media on either side, for the warning when the transition cannot stay.
struct Transition {
    int c = 0;
    long long length = 0;
    Rational rate;
    int left = -1;
    int right = -1;
    std::string left_name;
    std::string right_name;
};

// One laid piece and one laid track. `before` is a transition laid just before the piece (from
// the piece before it, or from silence), `after` a fade to silence laid just after it; -1: none.
struct Placed {
    long long pos = 0;
    int c = 0;
    long long trim = 0;
    long long length = 0;
    int before = -1;
    int after = -1;
    bool operator==(const Placed&) const = default;
};
struct Laid {
    int seq = 0;
    Rational rate;
    std::vector<Placed> placed;  // in order, never overlapping
    long long end = 0;           // every track ends here: the common length in its own units
};
struct Rebuild {
    std::vector<Laid> tracks;
    Rational total;  // seconds
    // Per media: the drift cuts planned on its sound tracks that its components could not take
    // (they cannot be trimmed, so each is laid whole as its first part). Not written, so not cuts.
    std::map<std::string, long long> uncut = {};
};

// What asked for the moves, for the warnings that tell where a piece went instead: a sync puts a
// piece where it is in sync (one that cannot go there is kept unsynced), a shift where the frames
// it was given take it.
enum class Asked { sync, shift };

// Decides where every move of every entry lands: sorted by position, material a track already
// shows is not shown again, small or same-media overlaps are trimmed, other overlaps stay at
// their old place with an "overlap" warning, and everything moves later when a piece would start
// before zero. `frame` is the timeline's edit rate.
// A transition stays where the pieces on either side of it are laid next to each other as before
// (both untouched at the shared edge, the later one starting where the dissolve began); a fade
// stays with its clip while the clip keeps that edge. Every other transition is dropped with a
// "transition" warning, and an overlap no longer than the dissolve it lost is trimmed off.
// A component that cannot be trimmed but was cut in parts is laid whole where its first part
// belongs, with an "uncut" warning saying how far its other parts then lie from their places.
Rebuild plan_rebuild(const std::vector<Entry>& layout, const std::vector<Component>& components,
                     Rational frame, std::vector<Warning>& warnings,
                     const std::vector<Transition>& transitions = {}, Asked asked = Asked::sync);

// The tracks that the organisation can route to, and how it makes more.
struct Tracks {
    struct Sound {
        int seq = 0;
        Rational rate;
    };
    bool has_scope = false;          // the timeline has picture layers: a NestedScope, or picture slots
    std::vector<int> layers;         // its Sequence layers, in order
    std::vector<bool> keep;          // per layer: empty or ScopeReferences only
    std::vector<Sound> sound;        // slots holding a Sound Sequence, in slot order
    std::function<int()> new_layer;  // appends an empty picture layer
    std::function<Sound(const Sound& like)> new_sound;  // appends a sound slot modelled on `like`
};

// Packs the media into rows by show and lane and routes every move to a track of its row.
// Returns the new layout (every input Sequence that gets no moves is emptied) and the rows.
// The overlap of two pieces under a dissolve between them does not keep their media apart.
std::pair<std::vector<Entry>, Named<long long>> organize(const std::vector<Entry>& layout,
                                                         const std::vector<Component>& components,
                                                         Rational frame,
                                                         const std::map<std::string, Lane>& layers,
                                                         Tracks& tracks,
                                                         const std::vector<Transition>& transitions = {});

}  // namespace brindle::aaf::layout
