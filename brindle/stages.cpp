#include "brindle/stages.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <stdexcept>
#include <utility>

#include "brindle/pool.hpp"

namespace brindle::stages {
namespace detail {
namespace {

using align::Match;
using timeline::laid_at;
using timeline::rough_of;

ClipRef pick_lead(const std::vector<ClipRef>& bases, const std::optional<std::string>& name) {
    if (bases.empty()) throw timeline::PlacementError("no base recording among the clips to place");
    if (name)
        for (const ClipRef& base : bases)
            if (base->name == *name) return base;
    ClipRef longest = bases.front();
    for (const ClipRef& base : bases)
        if (base->duration() > longest->duration()) longest = base;
    return longest;
}

// A clip is sure when its best candidate reaches the minimum and clearly beats the runner-up.
bool is_sure(const std::vector<Match>& candidates, double min_confidence) {
    if (candidates.empty() || candidates[0].confidence < min_confidence) return false;
    return candidates.size() == 1 || candidates[0].confidence >= SURE_RATIO * candidates[1].confidence;
}

// A spot that the clip's sound alone put there, neither its clock nor its rough position: where
// that sound repeats, such a spot is any one of the repeats.
bool by_sound_alone(const Spot& spot) {
    return !spot.clocked && spot.confidence > 0.0;
}

// Where a placement puts its clip's first sample: the first segment's line, else its middle's.
double first_sample(const Placement& placement) {
    if (placement.segments && !placement.segments->empty()) return placement.segments->front().offset;
    return placement.first_sample();
}

}  // namespace

bool measures_drift(const timeline::Clip& clip, const LiveConstants& constants) {
    return clip.duration() >= constants.min_windows * constants.window;
}

double rough_error(const Offsets& sure, const Rough& rough) {
    std::vector<double> off;
    for (const auto& [name, start] : sure)
        if (const auto at = rough.find(name); at != rough.end()) off.push_back(std::abs(start - at->second));
    if (off.empty()) return 0.0;
    const auto middle = off.begin() + static_cast<std::ptrdiff_t>(off.size() / 2);
    std::nth_element(off.begin(), middle, off.end());
    return std::min(ROUGH_REACH_S, 2.0 * *middle);
}

bool minutes_vouch(const align::Segments& parts) {
    double least = std::numeric_limits<double>::infinity();
    double greatest = -std::numeric_limits<double>::infinity();
    for (const align::Segment& part : parts.parts) {
        least = std::min(least, part.offset);
        greatest = std::max(greatest, part.offset);
    }
    const double span = greatest - least;
    return parts.trusted >= COHERENT_MINUTES && parts.trusted >= COHERENT_FRACTION * parts.attempted &&
           span <= COHERENT_SPAN_S;
}

std::vector<Match> Run::contour(const timeline::Clip& clip) {
    auto found = focused(live, clip.name, origin,
                         [&] { return live.contour_candidates(lead->audio, clip.audio, clip.sample_rate); });
    clip.audio.give_back();  // read whole for its contour; listening reads only spots of it
    return found;
}

std::vector<Spot> Run::plan(const timeline::Clip& clip, const OrderedMap<double>& clocks,
                            bool contour_only_spot, bool hint, double hint_search_s) const {
    const std::vector<Match>& cands = candidates.at(clip.name);
    const LiveConstants& constants = live.constants;
    const bool line = measures_drift(clip, constants);

    std::optional<double> predicted;
    const auto recorded = times.find(clip.name);
    const auto device = devices.find(clip.name);
    if (recorded != times.end() && recorded->second && device != devices.end())
        if (const double* offset = clocks.find(device->second)) predicted = *recorded->second + *offset;

    std::vector<Spot> options;
    if (predicted) {
        const Match* best = nullptr;
        for (const Match& candidate : cands)
            if (std::abs(start_of(candidate) - *predicted) <= constants.clock_tolerance &&
                (!best || candidate.confidence > best->confidence))
                best = &candidate;
        if (best)
            options.push_back(Spot{.start_s = start_of(*best),
                                   .drift = best->drift,
                                   .confidence = best->confidence,
                                   .search_s = constants.envelope_margin,
                                   .clocked = true,
                                   .line = line});
        options.push_back(
            Spot{.start_s = *predicted, .search_s = constants.clock_tolerance, .clocked = true});
    }
    if (!cands.empty() && contour_only_spot) {
        const bool alone = cands.size() == 1 || cands[0].confidence >= STANDS_OUT * cands[1].confidence;
        options.push_back(Spot{.start_s = start_of(cands[0]),
                               .drift = cands[0].drift,
                               .confidence = cands[0].confidence,
                               .search_s = constants.envelope_margin,
                               .line = line,
                               .stands_out = alone});
    }
    if (hint)
        if (auto it = rough.find(clip.name); it != rough.end())
            options.push_back(Spot{.start_s = it->second, .search_s = hint_search_s});
    return options;
}

std::optional<Placement> Run::listen(const ClipRef& clip) {
    Learnt learnt;
    // A place found to hold more of the clip than a spot's is heard next as a spot of its own, once.
    std::optional<Spot> elsewhere;
    std::vector<Spot>& planned = spots.at(clip->name);
    for (std::size_t i = 0; i < planned.size() || (learnt.better && !elsewhere);) {
        Spot* spot = nullptr;
        if (learnt.better && !elsewhere) {
            // Heard where the sound alone puts it, as at the contour's own spot; a place the ear
            // found is vouched for by its ear only.
            const std::vector<Match>& cands = candidates.at(clip->name);
            const bool listed = std::any_of(cands.begin(), cands.end(), [&](const Match& candidate) {
                return candidate.confidence >= min_confidence &&
                       std::abs(candidate.offset - learnt.better->offset) <= timeline::SAME_PLACE_S;
            });
            elsewhere = Spot{.start_s = origin + learnt.better->offset,
                             .drift = learnt.better->drift,
                             .confidence = learnt.better->confidence,
                             .search_s = live.constants.envelope_margin,
                             .by_ear = !listed};
            spot = &*elsewhere;
        } else {
            spot = &planned[i++];
        }
        Heard heard = hear_at(clip, *spot, learnt);
        if (heard.placement || heard.unmatched) return std::move(heard.placement);
    }
    return std::nullopt;
}

std::optional<Match> Run::listen_for(const ClipRef& clip, double expected, double search,
                                     std::optional<double> drift) {
    return focused(live, clip->name, origin, [&] {
        return live.track(lead->audio, clip->audio, clip->sample_rate, expected, search, drift);
    });
}

Run::Heard Run::hear_at(const ClipRef& clip, Spot& spot, Learnt& learnt) {
    // A place vouched for stands only when it holds the clip as no other place does, or when the
    // spot's position chose it among those that do.
    const auto weighed = [&](const Match& here, auto&& placement) -> Heard {
        timeline::Weighed found;
        bool listed_all = false;
        switch (judge(clip, spot, here, found, listed_all)) {
            case Verdict::take:
                return Heard{.placement = placement()};
            case Verdict::unmatched:
                spot.rivalled = true;
                return Heard{.unmatched = true};
            case Verdict::next:
                // Heard whole as well at other places, none of which the sound alone may choose.
                if (by_sound_alone(spot) && !found.repeats.empty()) spot.rivalled = true;
                if (found.better) {
                    if (!learnt.better) learnt.better = found.better;
                } else if (listed_all && !learnt.held && by_sound_alone(spot)) {
                    learnt.held = std::move(found.repeats);
                    learnt.held->push_back(here);
                    learnt.held_unvouched = spot.confidence < min_confidence;
                }
                return Heard{};
        }
        return Heard{};
    };
    // A spot of a position alone, where every place that holds the whole clip is known: the
    // position chooses among them when it points clearly at one, the only one within its search
    // with none other within its reach of it (reach_of: a timeline that lays its clips tens of
    // seconds off points no nearer than that). Places further apart than the reach (a song's bars
    // that come back a few seconds apart, under rough positions laid close) are told apart by a
    // position laid near one of them; a sound repeating within the reach (a loop, a click track)
    // is not, wherever it points, nor one running on either side of the chosen place within twice
    // the reach: a bed played again and again is heard equally a turn before and a turn after, and
    // nothing in the sound tells which turn the position meant. Where the timeline is known to lay
    // its clips within the search of their places (rough_reach), the one place within that reach
    // of the position is the clip's own.
    if (learnt.held && spot.confidence == 0.0) {
        const double reach = reach_of(spot);
        const Match* chosen = nullptr;
        for (const Match& place : *learnt.held) {
            if (std::abs(origin + place.offset - spot.start_s) > spot.search_s) continue;
            if (chosen) return Heard{.unmatched = true};
            chosen = &place;
        }
        if (!chosen) return Heard{};
        bool before = false, after = false;
        const std::optional<double> known = rough_reach(spot);
        for (const Match& place : *learnt.held) {
            if (&place == chosen) continue;
            if (known) {
                if (std::abs(origin + place.offset - spot.start_s) <= *known) return Heard{.unmatched = true};
                continue;
            }
            const double apart = place.offset - chosen->offset;
            if (std::abs(apart) <= reach) return Heard{.unmatched = true};
            if (std::abs(apart) <= 2.0 * reach) (apart < 0.0 ? before : after) = true;
        }
        if (before && after) return Heard{.unmatched = true};
        const std::optional<Match> heard = listen_for(clip, chosen->offset, HELD_SEARCH_S, chosen->drift);
        if (!heard || heard->confidence < min_confidence) return Heard{};
        // The places the contour lists were weighed where it heard the clip: those holding it whole
        // are `held`, none within the reach of the chosen one. The list may have missed repeats a
        // bar or two beside it: listened for either side, and nothing more.
        const auto beside = timeline::repeated_beside(
            live, lead->audio, *clip, *heard, reach,
            [&](double expected, double search) { return listen_for(clip, expected, search, heard->drift); });
        if (beside) {
            spot.rivalled = true;
            return Heard{.unmatched = true};
        }
        // Places a coarse search short of the minimum found may be stretches only like the clip's:
        // one it missed beyond the search may hold more of the clip.
        if (learnt.held_unvouched && beyond(clip, spot, *heard).better) return Heard{};
        return Heard{.placement = laid(clip, *heard, heard->confidence)};
    }
    std::optional<align::Segments> parts;
    if (spot.line) {
        parts = live.minute_segments(lead->audio, clip->audio, clip->sample_rate,
                                     Match{spot.start_s - origin, spot.confidence, spot.drift});
        if (parts->parts.empty())
            throw MeasureError("the minute measurement of " + clip->name + " gave no parts");
        // Samples lost at a place the sound does not pin down: no spot can lay the clip in parts
        // that all hold, nor whole. Unplaced, it is marked for the editor instead.
        if (parts->jump_unlocated) return Heard{.unmatched = true};
        const align::Segment first = parts->parts.front();
        spot.start_s = origin + first.offset;
        spot.drift = first.drift;
    }
    if (parts && parts->parts.size() >= 2) {
        const bool stands = spot.confidence >= (spot.clocked ? CLOCK_CONTOUR : min_confidence) &&
                            (spot.clocked || spot.stands_out);
        // Minutes that disagree are not worth an ear search here.
        if (!stands && !minutes_vouch(*parts)) return Heard{};
        return weighed(Match{spot.start_s - origin, spot.confidence, spot.drift},
                       [&] { return piecewise(clip, spot.confidence, *parts); });
    }

    const std::optional<Match> heard = listen_for(clip, spot.start_s - origin, spot.search_s, spot.drift);
    const double ear = heard ? heard->confidence : 0.0;
    const double confidence = ear > spot.confidence ? ear : spot.confidence;

    bool enough = false;
    if (spot.clocked)
        enough = spot.confidence >= CLOCK_CONTOUR || ear >= CLOCK_EAR;
    else if (spot.confidence > 0.0)
        // A contour that stands out needs less of the ear, but the ear must hear the clip there: a
        // contour spot it does not confirm is no place, and its drift unmeasured.
        enough = ear >= min_confidence ||
                 (spot.confidence >= min_confidence && (ear >= LONE_EAR || (spot.stands_out && ear > 0.0)));
    else
        enough = confidence >= min_confidence;

    if (spot.clocked && spot.confidence > 0.0) {
        learnt.contour_near_clock = std::make_pair(spot.start_s, spot.confidence);
    } else if (spot.clocked && heard && learnt.contour_near_clock && !enough) {
        const auto [start, contour] = *learnt.contour_near_clock;
        enough = contour >= AGREE_CONTOUR && ear >= AGREE_EAR &&
                 std::abs(origin + heard->offset - start) <= AGREE_WITHIN_S;
    }
    if (!enough && parts && !parts->parts.empty() && minutes_vouch(*parts)) enough = true;
    if (!enough) return Heard{};

    Match final = heard ? *heard : Match{spot.start_s - origin, spot.confidence, spot.drift};
    // Measured minutes keep their first part's position and drift rather than the ear's.
    if (spot.line) final = Match{spot.start_s - origin, confidence, spot.drift};
    return weighed(final, [&]() -> std::optional<Placement> {
        if (spot.line)
            return Placement{clip,        origin + final.offset_at(clip->duration() / 2.0),
                             confidence,  lead->name,
                             final.drift, std::nullopt};
        return laid(clip, final, confidence);
    });
}

std::optional<Placement> Run::laid(const ClipRef& clip, const Match& line, double confidence) {
    // A clip is placed whole only when its head and its tail keep to one line: where its sound
    // jumps (the recorder lost samples) the ear hears one side of the jump and the rest would lie
    // off by what was lost. Heard along the line from head to tail, it is laid in the parts that
    // hold, or left unplaced when the jump cannot be pinned down.
    const align::Segments along = live.minute_segments(lead->audio, clip->audio, clip->sample_rate, line);
    if (along.jump_unlocated) return std::nullopt;
    if (along.parts.size() >= 2) return piecewise(clip, confidence, along);
    return Placement{clip,       origin + line.offset_at(clip->duration() / 2.0),
                     confidence, lead->name,
                     line.drift, std::nullopt};
}

Verdict Run::judge(const ClipRef& clip, const Spot& spot, const Match& here, timeline::Weighed& found,
                   bool& listed_all) {
    found = timeline::Weighed{};
    // The other places: the contour's good ones, all it lists when it is unsure of its best, and
    // then also the ear's best within the reach of the rough position, however weakly it hears the
    // clip there (a stretch of a click track is heard a bar either side as well): a crowded list
    // may name none of them, and a like stretch may lie nearer the rough position than the clip's own.
    std::vector<Match> places;
    const std::vector<Match>* cands = candidates.find(clip->name);
    if (!cands || cands->empty()) return Verdict::take;
    const bool sure = is_sure(*cands, min_confidence);
    const auto good = [&](const Match& rival) {
        return rival.confidence > RIVAL_SHARE * cands->front().confidence;
    };
    for (const Match& rival : *cands)
        if (good(rival)) places.push_back(rival);
    listed_all = timeline::lists_all(*cands, live.constants.contour_places, RIVAL_SHARE);
    if (const auto at = rough.find(clip->name);
        at != rough.end() && !sure && std::abs(at->second - (origin + here.offset)) > EAR_SEARCH_S) {
        // Heard near the rough position first, then within its reach: a copy of the sound found
        // there stands aside for the one the position points at.
        const auto near = listen_for(clip, at->second - origin, EAR_SEARCH_S, std::nullopt);
        const auto reach = listen_for(clip, at->second - origin, ROUGH_REACH_S, std::nullopt);
        const auto unlisted = [&](const Match& found) {
            return std::none_of(places.begin(), places.end(), [&](const Match& listed) {
                return std::abs(listed.offset - found.offset) <= timeline::SAME_PLACE_S;
            });
        };
        if (near && unlisted(*near)) places.push_back(*near);
        if (reach && unlisted(*reach) &&
            (!near || timeline::weigh_others(live, lead->audio, *clip, *near, {*reach}).repeats.empty()))
            places.push_back(*reach);
    }
    // The contour's weak places, heard only on their own lines.
    const std::size_t searched = places.size();
    if (!sure)
        for (const Match& rival : *cands)
            if (!good(rival) && std::none_of(places.begin(), places.end(), [&](const Match& listed) {
                    return std::abs(listed.offset - rival.offset) <= timeline::SAME_PLACE_S;
                }))
                places.push_back(rival);
    // The spot's position chooses among the places that hold the clip whole unless another lies
    // closer than twice its reach (reach_of); the sound alone chooses none of them.
    Verdict verdict = timeline::weigh_place(
        live, lead->audio, *clip, here, places, searched, by_sound_alone(spot) ? 0.0 : 2.0 * reach_of(spot),
        found,
        [&](double expected, double search) { return listen_for(clip, expected, search, here.drift); });
    // A rough position whose reach is known rules out the places beyond it: the clip's own is the
    // one place within that reach of the position, whatever repeats further off.
    const auto rival_within = [&](double position, double reach) {
        for (const Match& repeat : found.repeats)
            if (std::abs(repeat.offset - position) <= reach) return true;
        const std::vector<Match> beside =
            heard_beside(clip, position - reach, position + reach, here.offset, here.drift);
        const timeline::Weighed weighed = timeline::weigh_others(live, lead->audio, *clip, here, beside);
        return weighed.better || !weighed.repeats.empty();
    };
    if (verdict == Verdict::unmatched)
        if (const auto reach = rough_reach(spot); reach && !rival_within(spot.start_s - origin, *reach))
            verdict = Verdict::take;
    if (verdict != Verdict::take || spot.clocked) return verdict;
    // A coarse search that set no place apart (a song's like stretches) listed only its few best
    // places, which the clip's own may not be among: the whole lead is searched, and a place
    // holding more of the clip is heard next as a spot of its own.
    const auto better_in_whole_lead = [&] {
        const timeline::Weighed elsewhere = in_whole_lead(clip, here);
        if (elsewhere.better) {
            found.better = elsewhere.better;
            listed_all = false;
        }
        return elsewhere;
    };
    if (spot.confidence >= min_confidence && !spot.by_ear) {
        // A coarse search reached the minimum here: at its best place's spot, unless it was sure,
        // the whole lead is searched.
        const bool contour_spot = by_sound_alone(spot) &&
                                  std::abs(spot.start_s - start_of(cands->front())) <= timeline::SAME_PLACE_S;
        if (sure || !contour_spot) return verdict;
        return better_in_whole_lead().better ? Verdict::next : verdict;
    }
    // Neither a clock nor a coarse search reaching the minimum vouches for the place: only the
    // spot's search found it, and an editor may drop a clip further off than that. Where the clip is
    // heard just beyond the search holding more of it, the spot found a stretch like the clip's, not
    // the clip's own place, and the coarse list missed that one; where it is heard as well, the
    // sound alone chooses neither.
    const timeline::Weighed far = beyond(clip, spot, here);
    if (far.better) {
        listed_all = false;
        return Verdict::next;
    }
    // A place the ear found was heard next for holding more of the clip than the contour's, the
    // best within a search that may have spanned several copies of its sound (a loop played again
    // and again), however weakly it told them apart: a place holding more again sets it aside, and
    // among copies holding it as well the rough position chooses only the nearest, with no other
    // within its reach: never a copy further from it than another.
    const auto rough_points_here = [&](const std::vector<Match>& copies) {
        const auto at = rough.find(clip->name);
        if (at == rough.end()) return false;
        const double position = at->second - origin;
        const double within = std::max({std::abs(here.offset - position), EAR_SEARCH_S, rough_off_s});
        return std::none_of(copies.begin(), copies.end(),
                            [&](const Match& copy) { return std::abs(copy.offset - position) <= within; });
    };
    if (spot.by_ear && !far.repeats.empty() && !rough_points_here(far.repeats)) {
        found.repeats = far.repeats;
        return Verdict::next;
    }
    // A position's spot searched as far off as the timeline lays its clips (retry_beyond_the_search)
    // spans tens of seconds of like stretches, and the clip's own place may lie further off still:
    // the whole lead is weighed, as for a spot its sound alone gave.
    const bool wide = !(spot.confidence > 0.0) && !spot.by_ear && spot.search_s > EAR_SEARCH_S;
    // Its reach is as far off as the timeline lays its clips: a place further from the position,
    // heard only through the sound kept around the searched stretch, is not one the position
    // points at (the clip's own may lie within the reach, where the ear missed it).
    if (wide && std::abs(here.offset - (spot.start_s - origin)) > spot.search_s) return Verdict::unmatched;
    if (!by_sound_alone(spot) && !wide) return Verdict::take;
    if (!far.repeats.empty() && !spot.by_ear) {
        found.repeats = far.repeats;
        return Verdict::next;
    }
    // No coarse search listed this place at the minimum: the clip's own may lie anywhere in the
    // lead.
    const timeline::Weighed elsewhere = better_in_whole_lead();
    if (elsewhere.better) return Verdict::next;
    if (elsewhere.repeats.empty() || (spot.by_ear && rough_points_here(elsewhere.repeats)))
        return Verdict::take;
    found.repeats = elsewhere.repeats;
    return Verdict::next;
}

timeline::Weighed Run::in_whole_lead(const ClipRef& clip, const Match& here) {
    const Match whole = live.align(lead->audio, clip->audio, clip->sample_rate);
    if (std::abs(whole.offset - here.offset) <= timeline::SAME_PLACE_S) return {};
    const auto there = listen_for(clip, whole.offset, timeline::SAME_PLACE_S, here.drift);
    if (!there) return {};
    return timeline::weigh_others(live, lead->audio, *clip, here, {*there});
}

std::vector<Match> Run::heard_beside(const ClipRef& clip, double from, double to, double place,
                                     double drift) {
    const double nearest = timeline::SAME_PLACE_S / 2.0;
    std::vector<Match> beside;
    for (const auto& [lo, hi] : {std::pair{from, place - nearest}, std::pair{place + nearest, to}})
        if (hi > lo)
            if (const auto there = listen_for(clip, (lo + hi) / 2.0, (hi - lo) / 2.0, drift);
                there && std::abs(there->offset - place) >= nearest)
                beside.push_back(*there);
    return beside;
}

timeline::Weighed Run::beyond(const ClipRef& clip, const Spot& spot, const Match& here) {
    std::vector<Match> places;
    std::vector<double> centres;
    for (const double side : {-1.0, 1.0}) {
        const double centre = here.offset + side * (spot.search_s + BEYOND_S / 2.0);
        if (const auto there = listen_for(clip, centre, BEYOND_S / 2.0, here.drift)) {
            places.push_back(*there);
            centres.push_back(centre);
        }
    }
    const timeline::Weighed found = timeline::weigh_others(live, lead->audio, *clip, here, places);
    if (found.better || !found.repeats.empty()) return found;
    // Within a stretch of a loop, the ear's best may be a like stretch that holds only part of the
    // clip's sound but outscores a copy of the whole clip a turn away: where it heard such a place
    // at the minimum, the lead either side of it is heard as well.
    std::vector<Match> beside;
    const double nearest = timeline::SAME_PLACE_S / 2.0;
    for (std::size_t i = 0; i < places.size(); ++i) {
        if (places[i].confidence < min_confidence) continue;
        for (const Match& there : heard_beside(clip, centres[i] - BEYOND_S / 2.0, centres[i] + BEYOND_S / 2.0,
                                               places[i].offset, here.drift))
            if (std::abs(there.offset - here.offset) >= nearest) beside.push_back(there);
    }
    return timeline::weigh_others(live, lead->audio, *clip, here, beside);
}

double Run::reach_of(const Spot& spot) const {
    const bool of_position = !spot.clocked && !(spot.confidence > 0.0) && !spot.by_ear;
    return of_position ? std::max(spot.search_s, rough_off_s) : spot.search_s;
}

std::optional<double> Run::rough_reach(const Spot& spot) const {
    if (spot.clocked || spot.confidence > 0.0 || !laid_off || *laid_off > spot.search_s) return std::nullopt;
    return spot.search_s + *laid_off;
}

Placement Run::piecewise(const ClipRef& clip, double confidence, const align::Segments& parts) const {
    std::vector<align::Segment> segments;
    for (const align::Segment& part : parts.parts)
        segments.push_back(align::Segment{part.start, part.end, origin + part.offset, part.drift});
    const align::Segment first = segments.front();
    return Placement{clip, first.offset, confidence, lead->name, first.drift, std::move(segments)};
}

namespace {

// The recording times and devices given, else read from each clip's media.
void learn_media(Run& run, const std::vector<ClipRef>& clips, const Request& request) {
    if (request.times) {
        run.times = *request.times;
    } else {
        for (const ClipRef& clip : clips) run.times[clip->name] = run.live.recorded_at(clip->path);
    }
    if (request.devices) {
        run.devices = *request.devices;
    } else {
        for (const ClipRef& clip : clips) run.devices[clip->name] = run.live.device(clip->path);
    }
}

// Every clip's contour candidates against the lead, searched in parallel.
void hear_contours(Run& run, const std::vector<ClipRef>& clips) {
    auto found =
        map_in_order(run.workers, clips.size(), [&](std::size_t i) { return run.contour(*clips[i]); });
    for (std::size_t i = 0; i < clips.size(); ++i) run.candidates.set(clips[i]->name, std::move(found[i]));
}

// Device → start offset of its recording times: the caller's known offsets, overridden by what
// the clips placed surely by their contour (`sure`, name → start) tell.
OrderedMap<double> learn_clocks(Run& run, const Offsets& sure, const std::optional<Offsets>& known_clocks) {
    OrderedMap<double> clocks;
    if (known_clocks)
        for (const auto& [device, offset] : *known_clocks) clocks.set(device, run.origin + offset);
    for (const auto& [device, offset] : run.live.clock_offsets(sure, run.times, run.devices))
        clocks.set(device, offset);
    return clocks;
}

// Hears `clips` at their spots in parallel; their placements in order, none for a clip unheard.
std::vector<std::optional<Placement>> hear_all(Run& run, const std::vector<ClipRef>& clips) {
    // The lead's pages that a clip's searches read go back with the clip's own: a long day's clips
    // lie all along it, and would otherwise hold it whole by the end.
    auto heard = map_in_order(run.workers, clips.size(), [&](std::size_t i) {
        auto placement = run.listen(clips[i]);
        clips[i]->audio.give_back();
        run.lead->audio.give_back();
        return placement;
    });
    return heard;
}

// Hears the `retry` clips, unmatched so far, at the spots planned for them again; those heard now
// move from `unmatched` to `placed`.
void hear_again(Run& run, const std::vector<ClipRef>& retry, OrderedMap<Placement>& placed,
                std::vector<ClipRef>& unmatched) {
    auto again = hear_all(run, retry);
    for (std::size_t i = 0; i < retry.size(); ++i) {
        if (!again[i]) continue;
        placed.set(retry[i]->name, std::move(*again[i]));
        std::erase(unmatched, retry[i]);
    }
}

// One retry by clock, for the `unmatched` clips whose device gained a clock offset only from the
// clips placed by listening; those heard now move to `placed`. Returns `clocks` with those gained
// when it placed a clip.
std::optional<OrderedMap<double>> retry_by_clock(Run& run, const Offsets& sure,
                                                 const OrderedMap<double>& clocks,
                                                 OrderedMap<Placement>& placed,
                                                 std::vector<ClipRef>& unmatched) {
    OrderedMap<double> known;
    for (const auto& [name, start] : sure) known.set(name, start);
    for (const auto& [name, placement] : placed)
        if (placement.anchor) known.set(name, first_sample(placement));
    OrderedMap<double> more;
    for (const auto& [device, offset] : run.live.clock_offsets(known.items(), run.times, run.devices))
        if (!clocks.contains(device)) more.set(device, offset);

    std::vector<ClipRef> retry;
    for (const ClipRef& clip : unmatched) {
        const auto recorded = run.times.find(clip->name);
        const auto device = run.devices.find(clip->name);
        if (recorded != run.times.end() && recorded->second && device != run.devices.end() &&
            more.contains(device->second))
            retry.push_back(clip);
    }
    if (retry.empty()) return std::nullopt;
    for (const ClipRef& clip : retry) run.spots.set(clip->name, run.plan(*clip, more, false, false));
    const std::size_t before = unmatched.size();
    hear_again(run, retry, placed, unmatched);
    if (unmatched.size() == before) return std::nullopt;
    OrderedMap<double> known_now = clocks;
    for (const auto& [device, offset] : more) known_now.set(device, offset);
    return known_now;
}

// One retry for the `unmatched` clips whose sound a spot heard as well at another place
// (`repeated`), once the clips placed by listening show how far the timeline lays clips off their
// sound: where none lies further than a rough position's search, the one place within the
// position's reach (`Run::rough_reach`) is the clip's own. Those heard now move to `placed`.
void retry_by_reach(Run& run, const OrderedMap<double>& clocks, OrderedMap<Placement>& placed,
                    std::vector<ClipRef>& unmatched, const std::vector<std::string>& repeated) {
    for (const auto& [name, placement] : placed)
        if (const auto at = run.rough.find(name); placement.anchor && at != run.rough.end())
            run.laid_off =
                std::max(run.laid_off.value_or(0.0), std::abs(first_sample(placement) - at->second));
    if (!run.laid_off || *run.laid_off > EAR_SEARCH_S) return;
    std::vector<ClipRef> retry;
    for (const ClipRef& clip : unmatched)
        if (std::find(repeated.begin(), repeated.end(), clip->name) != repeated.end()) retry.push_back(clip);
    if (retry.empty()) return;
    for (const ClipRef& clip : retry) run.spots.set(clip->name, run.plan(*clip, clocks));
    hear_again(run, retry, placed, unmatched);
}

// Where no clip was placed surely by its contour, the timeline's reach was not known while the
// clips were heard: a rough position chose among copies of a clip's sound as if the timeline laid
// its clips within a search of their places. Once every clip is heard, the clips placed by
// listening show how far off the timeline lays them (rough_error), as may the other clips of the
// timeline (`known_reach`); where they lie, on the median, beyond a search of their places, the
// clips their contour did not place surely are heard again with that reach, and those whose copies
// now lie within it move to `unmatched`.
void retry_far(Run& run, const OrderedMap<double>& clocks, OrderedMap<Placement>& placed,
               std::vector<ClipRef>& unmatched) {
    Offsets laid;
    for (const auto& [name, placement] : placed)
        if (placement.anchor) laid.emplace_back(name, first_sample(placement));
    const double reach = std::max(rough_error(laid, run.rough), run.known_reach.value_or(0.0));
    if (reach <= std::max(2.0 * EAR_SEARCH_S, run.rough_off_s)) return;  // the median within a search
    run.rough_off_s = reach;
    std::vector<ClipRef> again;
    for (const auto& [name, placement] : placed) {
        const std::vector<Match>* cands = run.candidates.find(name);
        if (placement.anchor && cands && !is_sure(*cands, run.min_confidence))
            again.push_back(placement.clip);
    }
    if (again.empty()) return;
    for (const ClipRef& clip : again) run.spots.set(clip->name, run.plan(*clip, clocks));
    auto heard = hear_all(run, again);
    std::set<std::string> gone;
    for (std::size_t i = 0; i < again.size(); ++i) {
        if (heard[i]) {
            placed.set(again[i]->name, std::move(*heard[i]));
        } else {
            gone.insert(again[i]->name);
            unmatched.push_back(again[i]);
        }
    }
    if (gone.empty()) return;
    OrderedMap<Placement> kept;
    for (const auto& [name, placement] : placed)
        if (!gone.count(name)) kept.set(name, placement);
    placed = std::move(kept);
}

// Where the timeline lays its clips further off their places than a rough position's search, as
// the clips placed so far show (rough_off_s), a clip the ear did not hear within that search may
// lie beyond it: the `unmatched` clips with a rough position that no spot heard as well at another
// place (`repeated`) are listened for within that reach of it. A place found so stands only where
// no other place holding the whole clip lies within twice that reach (judge). A clip heard as well
// elsewhere was left unmatched where its position's search, a few seconds then, held none of its
// copies: the one copy within the reach is its own where no other lies within twice the reach
// (hear_at). Those heard now move to `placed`.
void retry_beyond_the_search(Run& run, const OrderedMap<double>& clocks, OrderedMap<Placement>& placed,
                             std::vector<ClipRef>& unmatched, const std::vector<std::string>& repeated) {
    const double reach = std::min(run.rough_off_s, ROUGH_REACH_S);
    if (reach <= EAR_SEARCH_S) return;
    std::vector<ClipRef> retry;
    for (const ClipRef& clip : unmatched) {
        const auto at = run.rough.find(clip->name);
        if (at == run.rough.end()) continue;
        retry.push_back(clip);
        if (std::find(repeated.begin(), repeated.end(), clip->name) == repeated.end()) {
            run.spots.set(clip->name, {Spot{.start_s = at->second, .search_s = reach}});
            continue;
        }
        // Heard again as at first, its rough position's spot now searching the reach: the places
        // holding its whole sound are known by then, and the position chooses among them (hear_at).
        run.spots.set(clip->name, run.plan(*clip, clocks, true, true, reach));
    }
    if (retry.empty()) return;
    hear_again(run, retry, placed, unmatched);
}

}  // namespace

Result Run::sync(const std::vector<ClipRef>& clips, const Request& request) {
    std::vector<ClipRef> bases;
    for (const ClipRef& clip : clips)
        if (std::find(request.base.begin(), request.base.end(), clip->name) != request.base.end())
            bases.push_back(clip);
    lead = pick_lead(bases, request.lead);
    known_reach = request.known_reach;
    origin = rough_of(rough, lead->name);
    learn_media(*this, clips, request);

    OrderedMap<Placement> placed;
    for (const ClipRef& base : bases) placed.set(base->name, laid_at(base, rough_of(rough, base->name)));
    std::vector<ClipRef> pending;
    for (const ClipRef& clip : clips)
        if (!placed.contains(clip->name)) pending.push_back(clip);

    live.envelope_of(lead->audio, lead->sample_rate);
    hear_contours(*this, pending);
    lead->audio.give_back();  // every contour search read it whole
    Offsets sure;
    for (const auto& [name, list] : candidates)
        if (is_sure(list, min_confidence)) sure.emplace_back(name, start_of(list.front()));
    rough_off_s = rough_error(sure, rough);
    const OrderedMap<double> clocks = learn_clocks(*this, sure, request.known_clocks);
    for (const ClipRef& clip : pending) spots.set(clip->name, plan(*clip, clocks));

    std::vector<ClipRef> unmatched;
    auto heard = hear_all(*this, pending);
    for (std::size_t i = 0; i < pending.size(); ++i) {
        if (heard[i])
            placed.set(pending[i]->name, std::move(*heard[i]));
        else
            unmatched.push_back(pending[i]);
    }
    // Found where a retry by clock no longer plans by sound; kept for the clips it leaves unmatched.
    std::vector<std::string> repeated;
    for (const ClipRef& clip : unmatched) {
        const std::vector<Spot>& tried = spots.at(clip->name);
        if (std::any_of(tried.begin(), tried.end(), [](const Spot& s) { return s.rivalled; }))
            repeated.push_back(clip->name);
    }
    retry_far(*this, clocks, placed, unmatched);
    retry_by_reach(*this, clocks, placed, unmatched, repeated);
    retry_beyond_the_search(*this, clocks, placed, unmatched, repeated);
    // The clips placed by the clocks learnt last may show the timeline laying its clips further
    // off than those placed before did: the clips placed by a position's search are heard again.
    if (const auto known_clocks = retry_by_clock(*this, sure, clocks, placed, unmatched))
        retry_far(*this, *known_clocks, placed, unmatched);
    std::erase_if(repeated, [&](const std::string& name) { return placed.contains(name); });

    std::vector<Placement> sorted;
    for (const auto& [name, placement] : placed) sorted.push_back(placement);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Placement& a, const Placement& b) { return a.start < b.start; });
    return Result{
        .placed = std::move(sorted), .unmatched = std::move(unmatched), .repeated = std::move(repeated)};
}

}  // namespace detail

Result sync_stages(Live& live, const std::vector<ClipRef>& clips, const Request& request) {
    detail::Run run(live, request.rough, request.min_confidence);
    return run.sync(clips, request);
}

}  // namespace brindle::stages
