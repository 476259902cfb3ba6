/*
 * Appends to both deques and trims them alike, so their indexes stay paired while the per-file
 * counts keep growing.
 */
#include "BrindleKit/ActivityLog.hpp"

namespace brindlekit {

void EngineActivity::add(const Measurement& m, Clock::time_point at) {
    measurements_.push_back(m);
    arrivals_.push_back(at);
    while (measurements_.size() > limit) measurements_.pop_front();
    while (arrivals_.size() > limit) arrivals_.pop_front();
    current_ = m.file;
    // A file's first measurement creates its count at zero.
    ++total_[m.file];
}

void EngineActivity::reset() {
    measurements_.clear();
    arrivals_.clear();
    current_.reset();
    total_.clear();
}

}  // namespace brindlekit
