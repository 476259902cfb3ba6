/*
 * Answers sound-analysis calls through the align and clock modules and, while a keeper is
 * installed, lets each search be recalled instead of run. A search wraps its align call in a
 * lambda: without a keeper it runs at once, with one it is handed over with a text key of its
 * parameters and both sounds. The keeper and the postponed envelope are globals shared by all
 * callers. The envelope has its own mutex, while the keeper pointer is read without a lock.
 */
#include "brindle/live.hpp"

#include <memory>
#include <mutex>

#include "brindle/kept_searches.hpp"

namespace brindle {
namespace {

using kept_searches::exact;

// Keeps search results while a `KeptSearches` lives; read by searching threads, set and cleared
// only while no search runs.
std::unique_ptr<kept_searches::Keeper> keeper;

// Key text for a match that is itself an input of a search. A field left out here would let
// searches that differ only in that field share an entry.
std::string match_text(const align::Match& m) {
    return exact(m.offset) + " " + exact(m.confidence) + " " + exact(m.drift);
}

// While searches are kept, the envelope a caller asks to have ready is made only when a search
// is really run: a sync whose searches are all recalled never needs it. (It only warms align's
// own cache, so when it is made changes no result.)
class PendingEnvelope {
  public:
    void ask(align::Sound sound, int rate) {
        std::lock_guard lock(mutex_);
        // There is one slot: a second request made before a search runs replaces the first.
        pending_ = {sound, rate};
    }
    // Makes the envelope asked for, once; searches that come meanwhile wait for it, as they
    // would for an envelope made before them.
    void make() {
        std::lock_guard lock(mutex_);
        if (!pending_) return;
        (void)align::envelope_of(pending_->first, pending_->second);
        // Cleared only after the envelope is made, so if making it throws, the request stays for
        // the next search.
        pending_.reset();
    }
    void forget() {
        std::lock_guard lock(mutex_);
        pending_.reset();
    }

  private:
    std::mutex mutex_;
    std::optional<std::pair<align::Sound, int>> pending_;
};

PendingEnvelope pending_envelope;

class RealLive final : public Live {
  public:
    // Values are matched to `LiveConstants` by position; two doubles swapped here would still
    // compile.
    RealLive()
        : Live(LiveConstants{align::WINDOW, align::MIN_WINDOWS, align::ENVELOPE_MARGIN,
                             clock::CLOCK_TOLERANCE, align::CONTOUR_PLACES}) {}

    std::optional<align::Match> track(align::Sound reference, align::Sound clip, int rate, double expected,
                                      double search, std::optional<double> drift_hint) override {
        // Captures the arguments by reference, so it may be called only until this method returns.
        auto run = [&] {
            pending_envelope.make();
            return align::track(reference, clip, rate, expected, search, drift_hint);
        };
        if (!keeper) return run();
        // With rate 48000 and no hint the text begins "rate 48000" and ends "drift hint none"; a
        // hint of 0.0 is written as a number, so it stays apart from no hint.
        const std::string parameters = "rate " + std::to_string(rate) + "\nexpected " + exact(expected) +
                                       "\nsearch " + exact(search) + "\ndrift hint " +
                                       (drift_hint ? exact(*drift_hint) : "none");
        return keeper->track({"track", parameters, reference, clip}, run);
    }
    align::Match align(align::Sound reference, align::Sound clip, int rate) override {
        auto run = [&] {
            pending_envelope.make();
            return align::align(reference, clip, rate);
        };
        if (!keeper) return run();
        return keeper->align({"align", "rate " + std::to_string(rate), reference, clip}, run);
    }
    std::vector<align::Match> contour_candidates(align::Sound lead, align::Sound clip, int rate) override {
        auto run = [&] {
            pending_envelope.make();
            return align::contour_candidates(lead, clip, rate);
        };
        if (!keeper) return run();
        // The parameter text equals that of `align`, so only the kind keeps the two apart for the
        // same sounds.
        return keeper->candidates({"contour candidates", "rate " + std::to_string(rate), lead, clip}, run);
    }
    align::Segments minute_segments(align::Sound lead, align::Sound clip, int rate,
                                    const align::Match& match) override {
        auto run = [&] {
            pending_envelope.make();
            return align::minute_segments(lead, clip, rate, match);
        };
        if (!keeper) return run();
        const std::string parameters = "rate " + std::to_string(rate) + "\nmatch " + match_text(match);
        return keeper->segments({"minute segments", parameters, lead, clip}, run);
    }
    std::vector<double> heard_along(align::Sound reference, align::Sound clip, int rate,
                                    const align::Match& line) override {
        // Unlike the other searches, this one leaves a pending envelope waiting.
        auto run = [&] { return align::heard_along(reference, clip, rate, line); };
        if (!keeper) return run();
        const std::string parameters = "rate " + std::to_string(rate) + "\nline " + match_text(line);
        return keeper->heard({"heard along", parameters, reference, clip}, run);
    }
    void focus(std::optional<std::string> clip, double reference_start) override {
        kept_searches::focus(std::move(clip), reference_start);
    }
    void envelope_of(align::Sound sound, int rate) override {
        if (keeper)
            pending_envelope.ask(sound, rate);
        else
            (void)align::envelope_of(sound, rate);
    }
    std::optional<double> recorded_at(const std::string& path) override { return clock::recorded_at(path); }
    std::string device(const std::string& path) override { return clock::device(path); }
    std::vector<std::pair<std::string, double>> clock_offsets(
        const std::vector<std::pair<std::string, double>>& starts,
        const std::map<std::string, std::optional<double>>& times,
        const std::map<std::string, std::string>& devices) override {
        return clock::clock_offsets(starts, times, devices);
    }
};

}  // namespace

// Built once, on the first call, even when several threads arrive together.
Live& real_live() {
    static RealLive live;
    return live;
}

KeptSearches::KeptSearches(align::Observer observer) {
    pending_envelope.forget();
    keeper = std::make_unique<kept_searches::Keeper>(std::move(observer));
}

void KeptSearches::settle() {
    if (keeper) keeper->settle();
}

// Does not settle: a caller that must learn of a changed sound calls `settle` first. The keeper
// goes before the pending request, since `envelope_of` postpones only while there is a keeper.
KeptSearches::~KeptSearches() {
    keeper.reset();
    pending_envelope.forget();
}

}  // namespace brindle
