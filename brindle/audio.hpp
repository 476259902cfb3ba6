// Sound loading: any media a camera or recorder writes, decoded to mono float samples.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace brindle::audio {

// The rate of all analysis sound, samples per second.
extern const int ANALYSIS_RATE;

// The media cannot be read as sound; the text says why and names the file.
class LoadError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The whole sound of `path`, mixed to mono and resampled to `rate`.
std::vector<float> load_audio(const std::string& path, int rate = ANALYSIS_RATE);

// A sound on the file's own time axis at `rate` in which only the given (start, length) ranges
// in seconds are read; the rest is silence.
std::vector<float> windowed(const std::string& path, const std::vector<std::pair<double, double>>& ranges,
                            int rate);

bool is_media(const std::string& path);
bool has_video(const std::string& path);

// Peak values, 10 a second.
std::vector<float> peaks(const std::vector<float>& sound, int rate);

struct Bands {
    std::vector<float> low, mid, high;
};
// Band levels, `per_second` values a second.
Bands bands(const std::vector<float>& sound, int rate, int per_second);

// The folder of decoded sound kept between runs.
std::filesystem::path cache_folder();

}  // namespace brindle::audio
