#include "brindle/aaf_layout.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <optional>
#include <set>
#include <stdexcept>
#include <tuple>

namespace brindle::aaf::layout {
namespace {

using Wide = __int128;

Wide floor_div(Wide n, Wide d) {
    if (d < 0) n = -n, d = -d;
    Wide q = n / d;
    if (n % d != 0 && n < 0) --q;
    return q;
}

long long narrow(Wide v) {
    if (v > LLONG_MAX || v < LLONG_MIN) throw OutOfRange("edit unit count out of range");
    return static_cast<long long>(v);
}

// n / d to the nearest integer, halves to the even neighbour.
long long nearest_ratio(Wide n, Wide d) {
    if (d < 0) n = -n, d = -d;
    Wide f = floor_div(n, d);
    Wide twice_rest = 2 * (n - f * d);  // in [0, 2d)
    if (twice_rest > d || (twice_rest == d && f % 2 != 0)) ++f;
    return narrow(f);
}

void check_range(double x) {
    // 2^63: the first double beyond long long.
    if (!std::isfinite(x) || std::fabs(x) >= 9223372036854775808.0)
        throw OutOfRange("edit unit count out of range");
}

}  // namespace

long long floor(Rational r) {
    return narrow(floor_div(r.numerator(), r.denominator()));
}
long long ceil(Rational r) {
    return narrow(-floor_div(-Wide(r.numerator()), r.denominator()));
}
long long nearest(Rational r) {
    return nearest_ratio(r.numerator(), r.denominator());
}

long long ceil(double x) {
    double c = std::ceil(x);
    check_range(c);
    return static_cast<long long>(c);
}

long long nearest(double x) {
    double n = std::nearbyint(x);  // the default rounding mode sends halves to the even neighbour
    check_range(n);
    return static_cast<long long>(n);
}

double to_double(Rational r) {
    return static_cast<double>(r.numerator()) / static_cast<double>(r.denominator());
}

long long convert(long long units, Rational from, Rational to) {
    return nearest_ratio(Wide(units) * to.numerator() * from.denominator(),
                         Wide(to.denominator()) * from.numerator());
}

long long frame_units(long long frames, Rational rate, Rational frame) {
    return convert(frames, frame, rate);
}

std::vector<std::pair<long long, long long>> chunks(long long s0, long long s1, double drift,
                                                    double max_error, long long min_size) {
    if (drift == 0.0) return {{s0, s1}};
    double spacing = std::trunc(2.0 * max_error / std::fabs(drift));
    // Any spacing beyond every source position gives the same parts.
    long long size = !(spacing < 4e18) ? 4'000'000'000'000'000'000LL : static_cast<long long>(spacing);
    size = std::max({size, min_size, 1LL});
    std::vector<std::pair<long long, long long>> out;
    for (long long edge = s0; edge < s1;) {
        long long next = narrow(std::min<Wide>(s1, (floor_div(edge, size) + 1) * Wide(size)));
        out.emplace_back(edge, next);
        edge = next;
    }
    return out;
}

std::vector<Move> synced_moves(const Found& piece, const Component& component, const Fix& fix,
                               const Grid& grid) {
    // At a rate not above zero the allowed error turns negative and every unit becomes a part.
    if (grid.rate <= 0 || grid.frame <= 0) throw std::invalid_argument("edit rates must be above zero");
    const double fps = to_double(grid.rate);
    const Rational per_frame = grid.rate / grid.frame;
    // A part shorter than one timeline frame never lowers the error below what placing a part
    // to the nearest unit already costs, so the grid is never finer than a frame.
    const long long min_size = std::max(1LL, floor(per_frame));
    const double error_units = grid.max_error * to_double(per_frame);
    const long long end = piece.source + component.length;
    std::vector<Move> moves;
    for (const Line& line : fix) {
        long long lo = line.t0 > -INFINITY ? std::max(piece.source, ceil(line.t0 * fps)) : piece.source;
        long long hi = line.t1 < INFINITY ? std::min(end, ceil(line.t1 * fps)) : end;
        if (lo >= hi) continue;
        for (auto [s0, s1] : chunks(lo, hi, line.drift, error_units, min_size)) {
            double t_mid = static_cast<double>(s0 + s1) / 2.0 / fps;
            long long to = nearest((line.start + line.drift * t_mid) * fps) + s0;
            long long trim = s0 - piece.source;
            moves.push_back(Move{.pos = to,
                                 .original = piece.pos + trim,
                                 .c = piece.c,
                                 .name = piece.name,
                                 .trim = trim,
                                 .length = s1 - s0,
                                 .fixed = false});
        }
    }
    return moves;
}

namespace {

std::string clip_label(const std::string& name) {
    return name.empty() ? "a clip without media" : name;
}

// The warning for a transition that could not stay, naming the clips on either side of it.
Warning dropped(const Transition& t, bool left_moved) {
    if (t.left < 0)
        return Warning{t.right_name, "transition",
                       "fade at the start of " + clip_label(t.right_name) +
                           " dropped: the clip no longer begins as it did"};
    if (t.right < 0)
        return Warning{
            t.left_name, "transition",
            "fade at the end of " + clip_label(t.left_name) + " dropped: the clip no longer ends as it did"};
    return Warning{left_moved ? t.left_name : t.right_name, "transition",
                   "transition between " + clip_label(t.left_name) + " and " + clip_label(t.right_name) +
                       " dropped: the two clips no longer meet as they did"};
}

// A count of timeline frames as an editor reads it: whole, or to a hundredth.
std::string frames_text(Rational frames) {
    if (frames.denominator() == 1) return std::to_string(frames.numerator());
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", to_double(frames));
    return text;
}

std::string frames_word(Rational frames) {
    return frames_text(frames) + (frames <= Rational(1) ? " frame" : " frames");
}

// What happened to each clip while the tracks were laid, told once per clip however many tracks
// hold it: one warning per media, in the order the media were first noted, with the code of its
// first note and its notes joined. The same note twice is one, and so is a second place for a
// clip kept unsynced (its first piece laid tells where it went).
class Notes {
  public:
    void add(const Warning& note) {
        Clip& clip = of(note.file, note.code);
        if (std::find(clip.texts.begin(), clip.texts.end(), note.message) == clip.texts.end())
            clip.texts.push_back(note.message);
    }
    // Clip `id` of media `name` kept unsynced (-1: a part of a piece, told once per media).
    void overlap(const std::string& name, int id, const std::string& text) {
        Clip& clip = of(name, "overlap");
        if (!clip.kept.insert(id).second) return;
        clip.texts.push_back(text);
    }
    // `frames` of the head of `name` cut where the clip `over` still shows, a dissolve between
    // them gone: the largest cut of its tracks is told.
    void cut(const std::string& name, const std::string& over, Rational frames, Rational seconds) {
        Clip& clip = of(name, "transition");
        if (frames <= clip.cut_frames) return;
        clip.cut_frames = frames;
        char s[32];
        std::snprintf(s, sizeof s, "%.2f s", to_double(seconds));
        clip.cut = "the first " + frames_word(frames) + " (" + s + ") of " + clip_label(name) +
                   " cut where " + clip_label(over) + " still shows";
    }
    void to(std::vector<Warning>& warnings) const {
        for (const auto& [name, clip] : clips_) {
            std::string message;
            for (const std::string& text : clip.texts) message += (message.empty() ? "" : "; ") + text;
            if (!clip.cut.empty()) message += (message.empty() ? "" : "; ") + clip.cut;
            warnings.push_back(Warning{.file = name, .code = clip.code, .message = message});
        }
    }

  private:
    struct Clip {
        std::string code;
        std::vector<std::string> texts;
        std::set<int> kept;
        Rational cut_frames = 0;
        std::string cut;
    };
    Clip& of(const std::string& name, const std::string& code) {
        if (Clip* known = lookup(clips_, name)) return *known;
        clips_.emplace_back(name, Clip{.code = code, .texts = {}, .kept = {}, .cut_frames = 0, .cut = ""});
        return clips_.back().second;
    }

    Named<Clip> clips_;
};

// The transitions of a layout by the components at their edges, and which of them stay.
class Edges {
  public:
    explicit Edges(const std::vector<Transition>& all) : all_(all), kept_(all.size(), false) {
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (all[i].right >= 0) heads_.emplace(all[i].right, i);
            if (all[i].left >= 0) tails_.emplace(all[i].left, i);
        }
    }

    // The transition at the head (or tail) of component `c` that a track at `rate` can keep and
    // has not kept yet.
    const Transition* head(int c, Rational rate) const { return open(heads_, c, rate); }
    const Transition* tail(int c, Rational rate) const { return open(tails_, c, rate); }
    int keep(const Transition& t) {
        kept_[static_cast<std::size_t>(&t - all_.data())] = true;
        return t.c;
    }

    // A note for every transition that did not stay; `moved` are the components that moved.
    void report(const std::set<int>& moved, Notes& notes) const {
        for (std::size_t i = 0; i < all_.size(); ++i)
            if (!kept_[i])
                notes.add(dropped(all_[i], moved.count(all_[i].left) && !moved.count(all_[i].right)));
    }

  private:
    const Transition* open(const std::map<int, std::size_t>& edges, int c, Rational rate) const {
        auto it = edges.find(c);
        if (it == edges.end() || kept_[it->second] || all_[it->second].rate != rate) return nullptr;
        return &all_[it->second];
    }

    const std::vector<Transition>& all_;
    std::vector<bool> kept_;
    std::map<int, std::size_t> heads_, tails_;
};

// Whether piece `m`, about to be laid at its position, still meets the piece laid last as it
// did under the dissolve `t`: that piece is the one on the dissolve's left with its tail
// untouched, `m` starts where the dissolve began, and both still outlast the dissolve.
bool meets_as_before(const Move& m, const Transition& t, const std::vector<Placed>& placed,
                     const std::vector<Component>& components, long long cursor) {
    if (placed.empty()) return false;
    const Placed& prev = placed.back();
    const Component& pk = components.at(static_cast<std::size_t>(prev.c));
    return prev.c == t.left && prev.after < 0 && prev.trim + prev.length == pk.length &&
           m.pos == cursor - t.length && prev.length >= t.length && m.length >= t.length;
}

// The earliest start of any move before zero: every track moves later by whole timeline frames
// that cover it, so that what was in sync stays in sync. `name` is the media of that move.
struct Lead {
    Rational early = 0;  // seconds
    std::string name;
    long long frames = 0;
};

Lead lead_in(const std::vector<Entry>& layout, Rational frame) {
    Lead lead;
    for (const Entry& entry : layout)
        for (const Move& m : entry.moved)
            if (const Rational before = -Rational(m.pos) / entry.rate; before > lead.early) {
                lead.early = before;
                lead.name = m.name;
            }
    lead.frames = ceil(lead.early * frame);
    return lead;
}

// Components that any move takes elsewhere: the clip a dropped transition's warning concerns.
std::set<int> moved_components(const std::vector<Entry>& layout) {
    std::set<int> moved;
    for (const Entry& entry : layout)
        for (const Move& m : entry.moved)
            if (m.pos != m.original) moved.insert(m.c);
    return moved;
}

// A clip that cannot go where it was asked goes as a whole: every piece of it, on every track,
// lies the same time past its old place, so that its picture and sound stay together. The pieces
// of one clip are those of one media whose time zero lay within a frame; a clip on tracks of one
// rate goes by edit units of that rate, one on tracks of several rates by whole timeline frames.
// Only clips laid in whole pieces go so; the parts of a drift-cut piece settle one by one.
struct Together {
    struct Clip {
        bool whole = true;              // every piece lays a whole component
        Rational step;                  // seconds: what it goes by
        std::optional<long long> held;  // kept unsynced: steps past its old place
        Rational exact = 0;             // the steps it needed at most, before rounding up
        std::optional<Rational> need;   // in the pass under way: the steps it needs
    };
    std::vector<Clip> clips;
    std::vector<std::vector<int>> of;  // per layout entry and move: its clip, -1 for none

    // Takes the needs of a pass; true when some clip has to go further than it went.
    bool grow() {
        bool grew = false;
        for (Clip& clip : clips) {
            if (!clip.need) continue;
            clip.exact = std::max(clip.exact, *clip.need);
            const long long n = ceil(*clip.need);
            if (!clip.held || *clip.held < n) {
                clip.held = std::max(clip.held.value_or(0), n);
                grew = true;
            }
            clip.need.reset();
        }
        return grew;
    }
};

Together clips_of(const std::vector<Entry>& layout, const std::vector<Component>& components,
                  Rational frame) {
    struct Piece {
        std::string name;
        Rational zero;
        std::size_t entry, move;
    };
    std::vector<Piece> pieces;
    Together together;
    for (std::size_t e = 0; e < layout.size(); ++e) {
        together.of.emplace_back(layout[e].moved.size(), -1);
        for (std::size_t i = 0; i < layout[e].moved.size(); ++i) {
            const Move& m = layout[e].moved[i];
            if (m.fixed) continue;
            const long long source = components.at(static_cast<std::size_t>(m.c)).source + m.trim;
            pieces.push_back(Piece{m.name, Rational(m.original - source) / layout[e].rate, e, i});
        }
    }
    std::stable_sort(pieces.begin(), pieces.end(), [](const Piece& x, const Piece& y) {
        return std::tie(x.name, x.zero) < std::tie(y.name, y.zero);
    });
    const Rational one_frame = Rational(1) / frame;
    std::vector<std::set<Rational>> rates;
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        const Piece& p = pieces[k];
        if (k == 0 || p.name != pieces[k - 1].name || p.zero - pieces[k - 1].zero > one_frame) {
            together.clips.emplace_back();
            rates.emplace_back();
        }
        const int id = static_cast<int>(together.clips.size()) - 1;
        together.of[p.entry][p.move] = id;
        const Move& m = layout[p.entry].moved[p.move];
        if (m.trim != 0 || m.length != components.at(static_cast<std::size_t>(m.c)).length)
            together.clips.back().whole = false;
        rates.back().insert(layout[p.entry].rate);
    }
    for (std::size_t id = 0; id < together.clips.size(); ++id)
        together.clips[id].step = rates[id].size() == 1 ? Rational(1) / *rates[id].begin() : one_frame;
    return together;
}

// Lays the moves of one Sequence on its track, one by one in order of position.
class TrackLaying {
  public:
    TrackLaying(const Entry& entry, const std::vector<Component>& components, Rational frame, long long shift,
                Edges& edges, Together& together, Notes& notes, Asked asked)
        : asked_(asked),
          components_(components),
          rate_(entry.rate),
          frame_(frame),
          one_frame_(entry.rate / frame),
          shift_(shift),
          edges_(edges),
          together_(together),
          notes_(notes),
          laid_{.seq = entry.seq, .rate = entry.rate, .placed = {}, .end = 0} {}

    void lay(Move m, int clip);
    // Where the track ends so far, and what it holds.
    long long end() const { return cursor_; }
    Laid take() { return std::move(laid_); }

  private:
    bool show_once(Move& m, const Component& k, bool whole);
    void settle_overlap(Move& m, int clip, bool whole, bool kept_place, const Transition* dissolve);
    void cut_under(const Move& m, const Transition& dissolve, long long units);
    Together::Clip* whole_clip(int clip) const {
        return clip >= 0 && together_.clips[static_cast<std::size_t>(clip)].whole
                   ? &together_.clips[static_cast<std::size_t>(clip)]
                   : nullptr;
    }
    // Edit units of this track that `steps` steps of a clip span, to the nearest unit.
    long long units(const Together::Clip& c, long long steps) const {
        return nearest(Rational(steps) * c.step * rate_);
    }
    void note_kept(const Move& m, int clip);
    std::string overlap_text(const Move& m) const;

    const Asked asked_;
    const std::vector<Component>& components_;
    const Rational rate_;
    const Rational frame_;      // the timeline's edit rate
    const Rational one_frame_;  // edit units of one timeline frame
    const long long shift_;     // edit units every piece moves later
    Edges& edges_;
    Together& together_;
    Notes& notes_;
    Laid laid_;
    long long cursor_ = 0;             // where the last laid piece ends
    std::optional<std::string> last_;  // the media of the last laid piece
    // Material shown per component: the parts of one piece never show a stretch twice,
    // while separate pieces that reuse material (a looped bed, a repeated shot) all stay.
    std::map<int, std::vector<std::pair<long long, long long>>> covered_;
};

void TrackLaying::lay(Move m, int clip) {
    const Component& k = components_.at(static_cast<std::size_t>(m.c));
    // A component whose SourceClips a trim cannot reach is laid whole, at the place that
    // keeps its material in sync, and never trimmed below.
    const bool whole = !k.trimmable;
    if (whole && (m.trim != 0 || m.length != k.length)) {
        m.pos -= m.trim;
        m.original -= m.trim;
        m.trim = 0;
        m.length = k.length;
    }
    // A piece that keeps its place is one the editor laid and nobody asked to move; a clip kept
    // unsynced is one whose place is settled, and is no more cut than one that kept its place.
    const Together::Clip* together = whole_clip(clip);
    const bool held = together && together->held;
    const bool kept_place = m.pos == m.original || held;
    if (!show_once(m, k, whole)) return;
    m.pos += shift_;

    int before = -1;
    const Transition* head = m.trim == 0 ? edges_.head(m.c, rate_) : nullptr;
    const Transition* dissolve = head && head->left >= 0 ? head : nullptr;
    if (dissolve && meets_as_before(m, *dissolve, laid_.placed, components_, cursor_))
        before = edges_.keep(*dissolve);
    if (before < 0 && m.pos < cursor_) settle_overlap(m, clip, whole, kept_place, dissolve);
    if (held) note_kept(m, clip);
    // A fade from silence stays while the clip keeps its first unit and outlasts it; a
    // fade to silence while it keeps its last unit and outlasts it.
    if (head && head->left < 0 && m.trim == 0 && m.length >= head->length) before = edges_.keep(*head);
    Placed placed{.pos = m.pos, .c = m.c, .trim = m.trim, .length = m.length, .before = before, .after = -1};
    const Transition* tail = m.trim + m.length == k.length ? edges_.tail(m.c, rate_) : nullptr;
    if (tail && tail->right < 0 && m.length >= tail->length) placed.after = edges_.keep(*tail);
    laid_.placed.push_back(placed);
    cursor_ = m.pos + m.length;
    last_ = m.name;
}

// Cuts from `m` the material of its component that this track already shows (a component laid
// `whole` is passed over whole) and notes what it shows now. False when nothing is left to lay.
bool TrackLaying::show_once(Move& m, const Component& k, bool whole) {
    long long s0 = k.source + m.trim;
    auto& shown = covered_[m.c];
    for (auto [a, b] : shown) {
        if (a <= s0 && s0 < b) {
            long long cut = std::min(b, s0 + m.length) - s0;
            if (whole) cut = m.length;
            m.pos += cut;
            m.trim += cut;
            s0 += cut;
            m.length -= cut;
        }
        if (!whole && s0 < a && a < s0 + m.length && s0 + m.length <= b) m.length = a - s0;
    }
    if (m.length <= 0) return false;
    shown.emplace_back(s0, s0 + m.length);
    return true;
}

// A piece that would start before the last one ends. Its head is trimmed where the overlap lies
// within a dissolve the timeline had between the two, and, for a piece that moved, where it is
// small or expected (the same media going on, at most a frame); a piece that leads to no media
// goes after it; any other piece keeps all of its material and goes to its old place, or just
// after the previous piece where that still overlaps it, with an "overlap" warning saying where it
// went. So a piece that kept its place is never cut for a piece that ran into it beyond what the
// editor's dissolve between them already covered: only the parts of one component trim each other.
// A clip laid in whole pieces goes after the previous piece by whole frames, and all its pieces
// with it (see Together).
void TrackLaying::settle_overlap(Move& m, int clip, bool whole, bool kept_place, const Transition* dissolve) {
    const long long overlap = cursor_ - m.pos;
    const bool own_part = !laid_.placed.empty() && laid_.placed.back().c == m.c;
    const bool same_media = last_ && *last_ == m.name && overlap < m.length;
    const bool one_frame_over = Rational(overlap) <= one_frame_ && one_frame_ < Rational(m.length);
    // The overlap that a dropped dissolve at the piece's head covered.
    const auto under_dissolve = [&](long long over) {
        return dissolve && over <= dissolve->length && over < m.length;
    };
    const bool trimmed =
        !whole && (under_dissolve(overlap) || ((!kept_place || own_part) && (same_media || one_frame_over)));
    const long long old = m.original + shift_;
    if (trimmed) {
        if (under_dissolve(overlap)) cut_under(m, *dissolve, overlap);
        m.trim += overlap;
        m.length -= overlap;
        m.pos = cursor_;
    } else if (m.fixed) {
        m.pos = cursor_;  // laid whole after the piece that took its place
    } else {
        // At its old place the piece may still overlap the previous one by what the timeline's
        // dissolve between them covered: that much of its head goes, so that it stays in sync.
        long long at = old;  // where the piece stays in sync with its old place
        if (!whole && old < cursor_ && under_dissolve(cursor_ - old)) {
            cut_under(m, *dissolve, cursor_ - old);
            m.trim += cursor_ - old;
            m.length -= cursor_ - old;
            at = cursor_;
        }
        if (Together::Clip* c = whole_clip(clip)) {
            const Rational need = Rational(std::max(0LL, cursor_ - at)) / (c->step * rate_);
            c->need = std::max(c->need.value_or(need), need);
            m.pos = at + units(*c, ceil(need));
            note_kept(m, clip);
            return;
        }
        m.pos = std::max(at, cursor_);
        notes_.overlap(m.name, -1, overlap_text(m));
    }
}

// Where a piece that overlapped the previous one went, as a whole frame. A sync keeps it
// unsynced; a shift has no synced place, so it says how far the piece moved from where it was.
std::string TrackLaying::overlap_text(const Move& m) const {
    const std::string frame = std::to_string(nearest(Rational(m.pos) / one_frame_));
    if (asked_ == Asked::sync)
        return m.name + ": synced position overlaps the previous clip on its track; kept unsynced at frame " +
               frame;
    const std::string said = m.name + ": its place after the shift overlaps the previous clip on its track; ";
    const long long moved = nearest(Rational(m.pos - (m.original + shift_)) / one_frame_);
    if (moved == 0) return said + "left where it was, at frame " + frame;
    return said + "moved " + frames_word(Rational(moved)) + " later, to frame " + frame;
}

// The warning of a clip kept unsynced names the frame its first piece went to, as a whole frame;
// when the frames it went by were rounded up from what the track that needed most needed, by how
// much.
void TrackLaying::note_kept(const Move& m, int clip) {
    std::string text = overlap_text(m);
    const Together::Clip& c = together_.clips[static_cast<std::size_t>(clip)];
    if (c.held && Rational(*c.held) > c.exact)
        text += ", its picture and sound moved together by whole frames (" +
                frames_word((Rational(*c.held) - c.exact) * c.step * frame_) + " more than needed)";
    notes_.overlap(m.name, clip, text);
}

void TrackLaying::cut_under(const Move& m, const Transition& dissolve, long long units) {
    notes_.cut(m.name, dissolve.left_name, Rational(units) / one_frame_, Rational(units) / rate_);
}

// Cuts of a component that cannot be trimmed are never made: the first of its parts (in order
// of position, as they are laid) takes it whole. Per media, the cuts so lost on sound tracks,
// and an "uncut" warning naming the clip with how far the other parts' material then lies from
// where it belongs.
std::map<std::string, long long> uncut_parts(const std::vector<Entry>& layout,
                                             const std::vector<Component>& components, Rational frame,
                                             std::vector<Warning>& warnings) {
    std::map<std::string, long long> uncut;
    Named<double> stray;  // media → seconds, in the order first met
    for (const Entry& entry : layout) {
        std::map<int, std::vector<const Move*>> parts;
        for (const Move& m : entry.moved)
            if (!m.fixed && !components.at(static_cast<std::size_t>(m.c)).trimmable) parts[m.c].push_back(&m);
        for (const auto& [c, moves] : parts) {
            if (moves.size() < 2) continue;
            const Move* first = *std::min_element(
                moves.begin(), moves.end(), [](const Move* a, const Move* b) { return a->pos < b->pos; });
            long long worst = 0;
            for (const Move* m : moves)
                worst = std::max(worst, std::abs((m->pos - m->trim) - (first->pos - first->trim)));
            if (entry.kind == "Sound") uncut[first->name] += static_cast<long long>(moves.size()) - 1;
            const double seconds = static_cast<double>(worst) / to_double(entry.rate);
            if (double* known = lookup(stray, first->name))
                *known = std::max(*known, seconds);
            else
                stray.emplace_back(first->name, seconds);
        }
    }
    for (const auto& [name, seconds] : stray) {
        char off[64];
        std::snprintf(off, sizeof off, "%.0f ms (%.2f frames)", seconds * 1e3, seconds * to_double(frame));
        warnings.push_back(Warning{.file = name,
                                   .code = "uncut",
                                   .message = clip_label(name) +
                                              ": could not be cut where its sound drifts or jumps (its "
                                              "component cannot be trimmed); laid whole where its start "
                                              "belongs, parts of it lie up to " +
                                              std::string(off) + " off"});
    }
    return uncut;
}

// The notes of clips that moved with every clip, later than they were asked to go, because `lead`
// would start before the timeline's start.
void note_lead(const std::vector<Entry>& layout, const Lead& lead, Rational frame, Notes& notes) {
    if (lead.frames == 0) return;
    const std::string later = frames_word(lead.frames) + " later";
    notes.add(Warning{lead.name, "moved",
                      clip_label(lead.name) + ": would start " + frames_word(lead.early * frame) +
                          " before the timeline's start: every clip moved " + later});
    for (const Entry& entry : layout)
        for (const Move& m : entry.moved)
            if (!m.fixed && m.name != lead.name)
                notes.add(Warning{m.name, "moved",
                                  clip_label(m.name) + ": moved " + later + " with every clip, as " +
                                      clip_label(lead.name) + " would start before the timeline's start"});
}

// Each pass lays every track; a clip kept unsynced on one of them goes as far on all of them in
// the next (see Together), which may push the clips after it. Every pass pushes some clip a frame
// further or is the last; clips that push each other in turn (in one order on a picture track, in
// the other on a sound track) never settle, and the last of this many passes stands.
constexpr int MOST_PASSES = 64;

}  // namespace

Rebuild plan_rebuild(const std::vector<Entry>& layout, const std::vector<Component>& components,
                     Rational frame, std::vector<Warning>& warnings,
                     const std::vector<Transition>& transitions, Asked asked) {
    const Lead lead = lead_in(layout, frame);
    const std::set<int> moved = moved_components(layout);
    Together together = clips_of(layout, components, frame);
    const auto uncut = uncut_parts(layout, components, frame, warnings);
    for (int pass = 1;; ++pass) {
        Notes notes;
        Edges edges(transitions);
        Rebuild out{.tracks = {}, .total = Rational(0), .uncut = uncut};
        for (std::size_t e = 0; e < layout.size(); ++e) {
            const Entry& entry = layout[e];
            std::vector<std::pair<Move, int>> moves;
            for (std::size_t i = 0; i < entry.moved.size(); ++i) {
                Move m = entry.moved[i];
                const int id = together.of[e][i];
                const Together::Clip* c = id >= 0 ? &together.clips[static_cast<std::size_t>(id)] : nullptr;
                if (c && c->whole && c->held)
                    m.pos = m.original + nearest(Rational(*c->held) * c->step * entry.rate);
                moves.emplace_back(std::move(m), id);
            }
            std::stable_sort(moves.begin(), moves.end(),
                             [](const auto& a, const auto& b) { return a.first.pos < b.first.pos; });
            TrackLaying track(entry, components, frame, frame_units(lead.frames, entry.rate, frame), edges,
                              together, notes, asked);
            for (const auto& [m, id] : moves) track.lay(m, id);
            out.total = std::max(out.total, Rational(track.end()) / entry.rate);
            out.tracks.push_back(track.take());
        }
        if (together.grow() && pass < MOST_PASSES) continue;
        for (Laid& laid : out.tracks) laid.end = ceil(out.total * laid.rate);
        edges.report(moved, notes);
        note_lead(layout, lead, frame, notes);
        notes.to(warnings);
        return out;
    }
}

namespace {

// --- the track organisation ---

// Where each media lies on the timeline and which tracks hold it.
struct Extents {
    Named<std::pair<double, double>> extent;  // media → [start, end] in seconds, in the order met
    std::map<std::pair<std::string, std::string>, std::vector<int>> own;  // (media, kind) → its Sequences
};

// The extents of the media of `layout`. A piece that starts under a dissolve from the piece
// before it counts from where the dissolve ends, so that two media of one lane that the editor
// joined by a dissolve may stay on one track.
Extents extents(const std::vector<Entry>& layout, const std::vector<Transition>& transitions) {
    std::map<int, const Transition*> dissolved;
    for (const Transition& t : transitions)
        if (t.left >= 0 && t.right >= 0) dissolved[t.right] = &t;
    Extents out;
    for (const Entry& entry : layout) {
        for (const Move& m : entry.moved) {
            if (m.fixed) continue;
            long long head = 0;
            if (auto d = dissolved.find(m.c);
                m.trim == 0 && d != dissolved.end() && d->second->rate == entry.rate)
                head = std::min(d->second->length, m.length);
            const double a = to_double(Rational(m.pos + head) / entry.rate);
            const double b = to_double(Rational(m.pos + m.length) / entry.rate);
            if (auto* span = lookup(out.extent, m.name)) {
                span->first = std::min(span->first, a);
                span->second = std::max(span->second, b);
            } else {
                out.extent.emplace_back(m.name, std::pair{a, b});
            }
            auto& seqs = out.own[{m.name, entry.kind}];
            if (std::find(seqs.begin(), seqs.end(), entry.seq) == seqs.end()) seqs.push_back(entry.seq);
        }
    }
    return out;
}

// The show of the media that `layers` gives no lane: one above every given show (1 when none is).
long long show_above(const std::map<std::string, Lane>& layers) {
    if (layers.empty()) return 1;
    long long top = layers.begin()->second.show;
    for (const auto& [name, lane] : layers) top = std::max(top, lane.show);
    return top + 1;
}

// The media of every lane, lanes in order of show and key; media without an entry in `layers`
// share the lane (`above`, no key).
using Lanes = std::vector<std::pair<Lane, std::vector<std::string>>>;
Lanes lanes_of(const Named<std::pair<double, double>>& extent, const std::map<std::string, Lane>& layers,
               long long above) {
    Lanes lanes;
    for (const auto& [name, span] : extent) {
        auto given = layers.find(name);
        const Lane lane = given != layers.end() ? given->second : Lane{.show = above, .key = {}};
        auto at = std::find_if(lanes.begin(), lanes.end(), [&](const auto& l) { return l.first == lane; });
        if (at == lanes.end()) {
            lanes.emplace_back(lane, std::vector<std::string>{});
            at = lanes.end() - 1;
        }
        at->second.push_back(name);
    }
    std::stable_sort(lanes.begin(), lanes.end(), [](const auto& x, const auto& y) {
        return std::tie(x.first.show, x.first.key) < std::tie(y.first.show, y.first.key);
    });
    return lanes;
}

// The row of every media. Every show starts again at row 0, each further lane of a show just
// above the rows its lanes before used, the lane above all shows above every row used; within a
// lane, media that overlap by more than one frame (`frame_s` seconds) never share a row.
Named<long long> pack_rows(Lanes lanes, const Named<std::pair<double, double>>& extent, long long above,
                           double frame_s) {
    std::map<long long, std::vector<std::pair<double, double>>> busy;
    Named<long long> rows;
    std::optional<long long> show;
    long long floor_row = 0;
    for (auto& [lane, names] : lanes) {
        if (!show || *show != lane.show) {
            show = lane.show;
            floor_row = 0;
            if (lane.show == above)
                for (const auto& [name, row] : rows) floor_row = std::max(floor_row, row + 1);
        }
        long long top = floor_row;
        std::stable_sort(names.begin(), names.end(), [&](const std::string& x, const std::string& y) {
            return lookup(extent, x)->first < lookup(extent, y)->first;
        });
        for (const std::string& name : names) {
            auto [a, b] = *lookup(extent, name);
            long long row = floor_row;
            auto blocked = [&](long long r) {
                for (auto [x, y] : busy[r])
                    if (a < y - frame_s && x < b - frame_s) return true;
                return false;
            };
            while (blocked(row)) ++row;
            busy[row].emplace_back(a, b);
            rows.emplace_back(name, row);
            top = std::max(top, row + 1);
        }
        floor_row = top;
    }
    return rows;
}

// What decides the track a move goes to: its kind, its media's row, which of its media's
// tracks of that kind it came from, and for sound the shape and rate of the track.
struct Key {
    std::string kind;
    long long row = 0;
    long long j = 0;
    long long shape = 0;  // sound keys only
    Rational rate;        // sound keys only
    bool operator==(const Key&) const = default;
};

// The moves that go to one track.
struct Route {
    Key key;
    Rational rate;  // of the last track that added a move
    std::vector<std::pair<Move, Rational>> moves;
};

// The routes of every move that leads to media, in the order their keys are met.
std::vector<Route> routes(const std::vector<Entry>& layout, const std::vector<Component>& components,
                          const Named<long long>& rows, const Extents& extents) {
    std::vector<Route> routed;
    for (const Entry& entry : layout) {
        for (const Move& m : entry.moved) {
            if (m.fixed) continue;
            const auto& seqs = extents.own.at({m.name, entry.kind});
            Key key{.kind = entry.kind,
                    .row = *lookup(rows, m.name),
                    .j = std::find(seqs.begin(), seqs.end(), entry.seq) - seqs.begin(),
                    .shape = 0,
                    .rate = Rational(0)};
            if (entry.kind != "Picture") {
                key.shape = components.at(static_cast<std::size_t>(m.c)).shape;
                key.rate = entry.rate;
            }
            auto at =
                std::find_if(routed.begin(), routed.end(), [&](const Route& r) { return r.key == key; });
            if (at == routed.end()) {
                routed.push_back(Route{.key = key, .rate = entry.rate, .moves = {}});
                at = routed.end() - 1;
            }
            at->rate = entry.rate;
            at->moves.emplace_back(m, entry.rate);
        }
    }
    return routed;
}

// The moves of a route on a track of `rate`; those from a track of another rate keep their time.
std::vector<Move> landed(const Route& route, Rational rate) {
    std::vector<Move> moves;
    for (auto [m, from] : route.moves) {
        if (from != rate) {
            m.pos = convert(m.pos, from, rate);
            m.original = convert(m.original, from, rate);
        }
        moves.push_back(std::move(m));
    }
    return moves;
}

// Picture routes go to the picture layers by row, then by track, new layers made as needed;
// layers left over that hold more than ScopeReferences are emptied.
void route_pictures(const std::vector<const Route*>& pictures, Tracks& tracks, std::vector<Entry>& out) {
    if (!tracks.has_scope)
        throw NoRoute("the timeline has no layered picture track to route picture clips to");
    std::vector<std::size_t> free(tracks.layers.size());
    for (std::size_t i = 0; i < free.size(); ++i) free[i] = i;
    std::vector<const Route*> ordered = pictures;
    std::stable_sort(ordered.begin(), ordered.end(), [](const Route* x, const Route* y) {
        return std::tie(x->key.row, x->key.j) < std::tie(y->key.row, y->key.j);
    });
    std::size_t next = 0;
    for (const Route* route : ordered) {
        if (next == free.size()) {
            tracks.layers.push_back(tracks.new_layer());
            tracks.keep.push_back(true);
            free.push_back(tracks.layers.size() - 1);
        }
        out.push_back(
            Entry{tracks.layers[free[next++]], "Picture", route->rate, landed(*route, route->rate)});
    }
    for (; next < free.size(); ++next)
        if (!tracks.keep[free[next]])
            out.push_back(Entry{tracks.layers[free[next]], "Picture", pictures.front()->rate, {}});
}

// Sound routes go, by row, track, shape and rate, to the first unused sound slot of their rate,
// new slots made like one of that rate as needed; slots left over are emptied.
void route_sounds(std::vector<const Route*> sounds, Tracks& tracks, std::vector<Entry>& out) {
    std::stable_sort(sounds.begin(), sounds.end(), [](const Route* x, const Route* y) {
        auto fx = to_double(x->key.rate), fy = to_double(y->key.rate);
        return std::tie(x->key.row, x->key.j, x->key.shape, fx) <
               std::tie(y->key.row, y->key.j, y->key.shape, fy);
    });
    std::vector<bool> used(tracks.sound.size(), false);
    for (const Route* route : sounds) {
        std::optional<std::size_t> pick;
        for (std::size_t i = 0; i < tracks.sound.size() && !pick; ++i)
            if (!used[i] && tracks.sound[i].rate == route->key.rate) pick = i;
        if (!pick) {
            auto like = std::find_if(tracks.sound.begin(), tracks.sound.end(),
                                     [&](const Tracks::Sound& s) { return s.rate == route->key.rate; });
            if (like == tracks.sound.end())
                throw NoRoute("no sound track of the timeline runs at " +
                              std::to_string(route->key.rate.numerator()) + "/" +
                              std::to_string(route->key.rate.denominator()) + " edit units a second");
            Tracks::Sound made = tracks.new_sound(*like);
            tracks.sound.push_back(made);
            used.push_back(false);
            pick = tracks.sound.size() - 1;
        }
        used[*pick] = true;
        out.push_back(
            Entry{tracks.sound[*pick].seq, "Sound", route->key.rate, landed(*route, route->key.rate)});
    }
    for (std::size_t i = 0; i < tracks.sound.size(); ++i)
        if (!used[i]) out.push_back(Entry{tracks.sound[i].seq, "Sound", tracks.sound[i].rate, {}});
}

// A track of the old layout that receives nothing is emptied too, so that no component stays
// attached there while it is laid on another track; components that lead to no media stay on
// their own track.
void keep_in_place(const std::vector<Entry>& layout, std::vector<Entry>& out) {
    for (const Entry& entry : layout) {
        bool listed = std::any_of(out.begin(), out.end(), [&](const Entry& e) { return e.seq == entry.seq; });
        if (!listed) out.push_back(Entry{entry.seq, entry.kind, entry.rate, {}});
    }
    for (const Entry& entry : layout) {
        Entry& stays =
            *std::find_if(out.begin(), out.end(), [&](const Entry& e) { return e.seq == entry.seq; });
        for (Move m : entry.moved) {
            if (!m.fixed) continue;
            if (stays.rate != entry.rate) {
                m.pos = convert(m.pos, entry.rate, stays.rate);
                m.original = convert(m.original, entry.rate, stays.rate);
            }
            stays.moved.push_back(std::move(m));
        }
    }
}

}  // namespace

std::pair<std::vector<Entry>, Named<long long>> organize(
    const std::vector<Entry>& layout, const std::vector<Component>& components, Rational frame,
    const std::map<std::string, Lane>& layers, Tracks& tracks, const std::vector<Transition>& transitions) {
    const Extents found = extents(layout, transitions);
    const long long above = show_above(layers);
    Named<long long> rows =
        pack_rows(lanes_of(found.extent, layers, above), found.extent, above, 1.0 / to_double(frame));
    const std::vector<Route> routed = routes(layout, components, rows, found);

    std::vector<Entry> out;
    std::vector<const Route*> pictures, sounds;
    for (const Route& r : routed) (r.key.kind == "Picture" ? pictures : sounds).push_back(&r);
    if (!pictures.empty()) route_pictures(pictures, tracks, out);
    route_sounds(sounds, tracks, out);
    keep_in_place(layout, out);
    return {std::move(out), std::move(rows)};
}

}  // namespace brindle::aaf::layout
