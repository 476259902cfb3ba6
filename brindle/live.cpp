#include "brindle/live.hpp"

namespace brindle {
namespace {

class RealLive final : public Live {
public:
    RealLive()
        : Live(LiveConstants{align::WINDOW, align::MIN_WINDOWS, align::ENVELOPE_MARGIN,
                             clock::CLOCK_TOLERANCE}) {}

    std::optional<align::Match> track(align::Sound reference, align::Sound clip, int rate, double expected,
                                      double search, std::optional<double> drift_hint) override {
        return align::track(reference, clip, rate, expected, search, drift_hint);
    }
    align::Match align(align::Sound reference, align::Sound clip, int rate) override {
        return align::align(reference, clip, rate);
    }
    std::vector<align::Match> contour_candidates(align::Sound lead, align::Sound clip, int rate) override {
        return align::contour_candidates(lead, clip, rate);
    }
    align::Segments minute_segments(align::Sound lead, align::Sound clip, int rate,
                                    const align::Match& match) override {
        return align::minute_segments(lead, clip, rate, match);
    }
    void focus(std::optional<std::string> clip, double reference_start) override {
        align::focus(std::move(clip), reference_start);
    }
    void envelope_of(align::Sound sound, int rate) override { (void)align::envelope_of(sound, rate); }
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

Live& real_live() {
    static RealLive live;
    return live;
}

}  // namespace brindle
