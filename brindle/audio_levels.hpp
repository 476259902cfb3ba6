// Within the audio module: how levels are cut into steps, shared by the levels and their cache.
#pragma once

#include <cstddef>
#include <cstdint>

namespace brindle::audio::detail {

// `peaks` gives this many values a second.
inline constexpr int PEAKS_PER_SECOND = 10;

// Steps of `per_second` a second over `samples` samples at `rate`: the last one may be shorter.
inline size_t step_count(size_t samples, int rate, int per_second) {
    return size_t((int64_t(samples) * per_second + rate - 1) / rate);
}

}  // namespace brindle::audio::detail
