// A scripted stand-in for the sound modules: answers come from tables keyed by clip names, and
// every call is recorded. Sounds are told apart by the clip buffer they point into, so a clip
// whose audio is replaced is still recognised, and a part of a clip's sound is named as such.
// Safe to call from several threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "brindle/live.hpp"
#include "brindle/timeline.hpp"

namespace brindle::testing {

using timeline::Offsets;

// Small values that keep test clips short: drift is measured on clips of at least 60 s.
inline constexpr LiveConstants TEST_CONSTANTS{20.0, 3, 1.5, 2.0};

struct Call {
    std::string what;       // "align", "track", "contour", "minutes", "focus", "envelope", ...
    std::string reference;  // name of the reference/lead sound, or a path
    std::string clip;       // name of the clip sound (for "focus": the focused clip, "" when cleared)
    double expected = 0.0;  // track: expected offset; minutes: the match's offset; focus: position
    double search = 0.0;
    std::optional<double> drift;
    double confidence = 0.0;  // minutes: the match's confidence
};

inline Call call_of(std::string what, std::string reference, std::string clip, double expected = 0.0,
                    double search = 0.0, std::optional<double> drift = std::nullopt,
                    double confidence = 0.0) {
    return Call{std::move(what), std::move(reference), std::move(clip), expected, search, drift, confidence};
}

class FakeLive : public Live {
  public:
    explicit FakeLive(LiveConstants constants = TEST_CONSTANTS) : Live(constants) {}

    // Clips whose sounds this stand-in must recognise.
    void know(const std::vector<timeline::ClipRef>& clips) {
        for (const auto& clip : clips) clips_.push_back(clip);
    }

    // Scripted answers.
    std::map<std::pair<std::string, std::string>, align::Match> aligned;  // (reference, clip)
    std::function<std::optional<align::Match>(const Call&)> on_track = [](const Call&) {
        return std::optional<align::Match>{};
    };
    std::map<std::string, std::vector<align::Match>> contours;  // by clip
    std::map<std::string, align::Segments> minutes;             // by clip
    // By the call, before `minutes`: none leaves the clip to `minutes`.
    std::function<std::optional<align::Segments>(const Call&)> on_minutes = [](const Call&) {
        return std::optional<align::Segments>{};
    };
    // How well each stretch of the clip is heard on a line (the call's `expected` is the line's
    // offset); by default nothing is heard anywhere.
    std::function<std::vector<double>(const Call&)> on_heard = [](const Call&) {
        return std::vector<double>{};
    };
    std::map<std::string, std::optional<double>> recorded;  // by path
    std::map<std::string, std::string> devices;             // by path
    std::function<Offsets(const Offsets&)> on_clock_offsets = [](const Offsets&) { return Offsets{}; };
    std::string fail_for;                              // a search of this clip throws
    int max_sleep_ms = 0;                              // searches sleep a random time up to this
    std::function<void(const std::string&)> observer;  // told of every search, like align's observer

    std::optional<align::Match> track(align::Sound reference, align::Sound clip, int, double expected,
                                      double search, std::optional<double> drift_hint) override {
        Call call = call_of("track", name_of(reference), name_of(clip), expected, search, drift_hint);
        record(call);
        searching(call.clip);
        return on_track(call);
    }
    align::Match align(align::Sound reference, align::Sound clip, int) override {
        Call call = call_of("align", name_of(reference), name_of(clip));
        record(call);
        searching(call.clip);
        auto it = aligned.find({call.reference, call.clip});
        return it == aligned.end() ? align::Match{} : it->second;
    }
    std::vector<align::Match> contour_candidates(align::Sound lead, align::Sound clip, int) override {
        Call call = call_of("contour", name_of(lead), name_of(clip));
        record(call);
        searching(call.clip);
        auto it = contours.find(call.clip);
        return it == contours.end() ? std::vector<align::Match>{} : it->second;
    }
    align::Segments minute_segments(align::Sound lead, align::Sound clip, int rate,
                                    const align::Match& match) override {
        Call call = call_of("minutes", name_of(lead), name_of(clip), match.offset, 0.0, match.drift,
                            match.confidence);
        record(call);
        if (auto scripted = on_minutes(call)) return *scripted;
        // A clip without scripted minutes runs steady on the line it was given.
        auto it = minutes.find(call.clip);
        if (it != minutes.end()) return it->second;
        const double seconds = static_cast<double>(clip.size()) / rate;
        return align::Segments{{align::Segment{0.0, seconds, match.offset, match.drift}}, 1, 1, false};
    }
    std::vector<double> heard_along(align::Sound reference, align::Sound clip, int,
                                    const align::Match& line) override {
        Call call = call_of("heard", name_of(reference), name_of(clip), line.offset, 0.0, line.drift,
                            line.confidence);
        record(call);
        return on_heard(call);
    }
    void focus(std::optional<std::string> clip, double reference_start) override {
        std::lock_guard lock(mutex_);
        calls_.push_back(call_of("focus", "", clip.value_or(""), reference_start));
        focus_[std::this_thread::get_id()] = clip;
    }
    void envelope_of(align::Sound sound, int) override { record(call_of("envelope", name_of(sound), "")); }
    std::optional<double> recorded_at(const std::string& path) override {
        record(call_of("recorded_at", path, ""));
        auto it = recorded.find(path);
        return it == recorded.end() ? std::nullopt : it->second;
    }
    std::string device(const std::string& path) override {
        record(call_of("device", path, ""));
        auto it = devices.find(path);
        return it == devices.end() ? "unknown" : it->second;
    }
    Offsets clock_offsets(const Offsets& starts, const std::map<std::string, std::optional<double>>& times,
                          const std::map<std::string, std::string>& devices_by_clip) override {
        {
            std::lock_guard lock(mutex_);
            clock_starts.push_back(starts);
            clock_times.push_back(times);
            clock_devices.push_back(devices_by_clip);
        }
        return on_clock_offsets(starts);
    }

    std::vector<Call> calls(const std::string& what = "") const {
        std::lock_guard lock(mutex_);
        std::vector<Call> chosen;
        for (const Call& call : calls_)
            if (what.empty() || call.what == what) chosen.push_back(call);
        return chosen;
    }
    // Whether every thread that set a focus has cleared it again.
    bool focus_cleared() const {
        std::lock_guard lock(mutex_);
        for (const auto& [thread, clip] : focus_)
            if (clip) return false;
        return true;
    }
    std::vector<Offsets> clock_starts;
    std::vector<std::map<std::string, std::optional<double>>> clock_times;
    std::vector<std::map<std::string, std::string>> clock_devices;

  private:
    // A clip's name for its whole sound; for a part of it, the name and the part's first sample
    // ("c@500").
    std::string name_of(align::Sound sound) const {
        for (const auto& clip : clips_)
            if (clip->audio.data() == sound.data() && clip->audio.size() == sound.size()) return clip->name;
        const auto at = reinterpret_cast<std::uintptr_t>(sound.data());
        for (const auto& clip : clips_) {
            const auto from = reinterpret_cast<std::uintptr_t>(clip->audio.data());
            const std::uintptr_t end = from + clip->audio.size() * sizeof(float);
            if (at >= from && at + sound.size() * sizeof(float) <= end)
                return clip->name + "@" + std::to_string((at - from) / sizeof(float));
        }
        return "?";
    }
    void record(Call call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    void searching(const std::string& clip) {
        if (max_sleep_ms > 0) {
            int ms = 0;
            {
                std::lock_guard lock(mutex_);
                ms = std::uniform_int_distribution<int>(0, max_sleep_ms)(random_);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        }
        if (observer) observer(clip);
        if (!fail_for.empty() && clip == fail_for) throw std::runtime_error("search failed for " + clip);
    }

    mutable std::mutex mutex_;
    std::vector<timeline::ClipRef> clips_;
    std::vector<Call> calls_;
    std::map<std::thread::id, std::optional<std::string>> focus_;
    std::mt19937 random_{12345};
};

// A clip of `seconds` of silence at `rate`; its path is its name with ".wav".
inline timeline::ClipRef make_clip(const std::string& name, double seconds, int rate = 100) {
    return std::make_shared<timeline::Clip>(
        timeline::Clip{name, name + ".wav",
                       std::vector<float>(static_cast<std::size_t>(seconds * rate + 0.5)), rate, nullptr});
}

// The placement of the clip called `name` in `result`; null when it was not placed.
inline const timeline::Placement* find(const timeline::Result& result, const std::string& name) {
    for (const timeline::Placement& placement : result.placed)
        if (placement.clip->name == name) return &placement;
    return nullptr;
}

inline std::vector<std::string> names(const std::vector<timeline::ClipRef>& clips) {
    std::vector<std::string> out;
    for (const timeline::ClipRef& clip : clips) out.push_back(clip->name);
    return out;
}

}  // namespace brindle::testing
