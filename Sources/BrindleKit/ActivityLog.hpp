#pragma once
// The document's log of the alignment measurements of the running sync, read by the engine scope:
// the newest measurements with the moments they arrived, the file measured last, and per file how
// many measurements have arrived since the log was last cleared. It keeps these fields and computes
// nothing from them; the scope derives what it shows when it draws.
//
// Not observable and not locked: the document writes it and the scope reads it, both on the GUI
// thread, and the scope sees changes the next time it draws.

#include <QString>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>

#include "BrindleKit/Report.hpp"

namespace brindlekit {

class EngineActivity {
  public:
    // Only ages are taken from arrival times, so a clock that never jumps.
    using Clock = std::chrono::steady_clock;

    // How many measurements, and arrival times, are kept: the newest ones.
    static constexpr std::size_t limit = 400;

    // Records one measurement that arrived at `at`; beyond `limit` the oldest entry goes.
    void add(const Measurement& m, Clock::time_point at);
    // Clears all four fields.
    void reset();

    // Oldest first; at most `limit`.
    const std::deque<Measurement>& measurements() const { return measurements_; }
    // The `file` of the latest measurement; absent when empty.
    const std::optional<QString>& current() const { return current_; }
    // Per file, every measurement since the last reset, also those no longer kept.
    const std::map<QString, std::int64_t>& total() const { return total_; }
    // arrivals()[i] is when measurements()[i] was added.
    const std::deque<Clock::time_point>& arrivals() const { return arrivals_; }

  private:
    std::deque<Measurement> measurements_;
    std::optional<QString> current_;
    std::map<QString, std::int64_t> total_;
    std::deque<Clock::time_point> arrivals_;
};

}  // namespace brindlekit
