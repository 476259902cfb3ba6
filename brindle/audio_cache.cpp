// Decoded sound, and the levels worked out from it, kept between runs in the cache folder.
#include <cstdlib>

#include "brindle/audio.hpp"
#include "brindle/audio_decode.hpp"
#include "brindle/audio_levels.hpp"
#include "brindle/audio_open.hpp"
#include "brindle/cache_entry.hpp"

namespace brindle::audio {

// 8 kHz keeps speech and transients up to 4 kHz, which is where sync cues live, at a sixth of
// the samples of 48 kHz sound.
const int ANALYSIS_RATE = 8000;

namespace {

// Decoded sound and the levels derived from it are kept under their own magics. A build that
// decodes or measures differently, or sums entries differently, takes new ones, so that what an
// older build kept is made again.
constexpr cache_entry::Magic SOUND_MAGIC = {'C', 'V', 'A', 'U', 'D', '0', '0', '3'};
constexpr cache_entry::Magic LEVELS_MAGIC = {'C', 'V', 'L', 'V', 'L', '0', '0', '3'};

// The entries of one file's sound at one rate. The folder is read from the environment when it is
// made, so a cache lives for one call.
class SoundCache {
  public:
    // Nothing when there is no cache folder or the file cannot be looked at.
    static std::optional<SoundCache> of(const std::string& path, int rate) {
        const auto folder = cache_folder();
        if (folder.empty()) return std::nullopt;
        std::error_code ec;
        const auto size = std::filesystem::file_size(path, ec);
        if (ec) return std::nullopt;
        const auto modified = std::filesystem::last_write_time(path, ec);
        if (ec) return std::nullopt;
        return SoundCache(cache_entry::named_key(folder,
                                                 path + '\n' + std::to_string(size) + '\n' +
                                                     std::to_string(modified.time_since_epoch().count()) +
                                                     '\n' + std::to_string(rate),
                                                 "f32"));
    }

    // The sound's own entry: keyed by the file's path, size, modification time and the rate.
    const cache_entry::Key& sound() const { return sound_; }

    // The entry of values derived from the sound: the sound's key and the name of what was
    // derived, so that it goes stale exactly when the sound's entry does.
    cache_entry::Key derived(const std::string& what) const {
        return cache_entry::named_key(sound_.file.parent_path(), sound_.text + '\n' + what, "lvl");
    }

  private:
    explicit SoundCache(cache_entry::Key sound) : sound_(std::move(sound)) {}
    cache_entry::Key sound_;
};

// Fails when `sound` no longer sums as it did when it was verified: what was just worked out
// from it must not be kept.
void check_unchanged(const std::string& path, const SoundBuffer& sound) {
    if (!cache_entry::unchanged(sound, sound.piece_sums()))
        throw SoundChanged("the cached sound of " + path + " changed while it was read");
}

}  // namespace

std::filesystem::path cache_folder() {
    if (const char* own = std::getenv("CORVANE_AUDIO_CACHE")) return own;
#ifdef __APPLE__
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::filesystem::path(home) / "Library/Caches/Corvane/audio";
#else
    if (const char* xdg = std::getenv("XDG_CACHE_HOME");
        xdg && *xdg && std::filesystem::path(xdg).is_absolute())
        return std::filesystem::path(xdg) / "Corvane/audio";
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::filesystem::path(home) / ".cache/Corvane/audio";
#endif
    return {};
}

std::optional<std::string> sound_key(const std::string& path, int rate) {
    const auto cache = SoundCache::of(path, rate);
    if (!cache) return std::nullopt;
    return cache->sound().text;
}

void SoundBuffer::give_back() const {
    if (mapping_) audio::give_back(mapped_);
}

void give_back(std::span<const float> part) {
    if (!part.empty()) cache_entry::give_back(part.data(), part.size_bytes());
}

SoundBuffer load_sound(const std::string& path, int rate, std::atomic<double>* part_read) {
    detail::check_request(path, rate);
    const auto cache = SoundCache::of(path, rate);
    if (cache) {
        if (auto cached = cache_entry::map_floats(cache->sound(), SOUND_MAGIC))
            return SoundBuffer(std::move(cached->mapping), cached->values, std::move(cached->sums));
    }
    std::vector<float> sound = detail::decode_whole(path, rate, part_read);
    if (cache) {
        if (auto written = cache_entry::write_mapped_floats(cache->sound(), SOUND_MAGIC, sound))
            return SoundBuffer(std::move(written->mapping), written->values, std::move(written->sums));
    }
    return sound;
}

// Read into an array of its own through a small buffer, rather than copied out of a mapping,
// which would hold the sound twice while it is copied.
std::vector<float> load_audio(const std::string& path, int rate) {
    detail::check_request(path, rate);
    const auto cache = SoundCache::of(path, rate);
    if (cache) {
        if (auto cached = cache_entry::read_floats(cache->sound(), SOUND_MAGIC)) return std::move(*cached);
    }
    std::vector<float> sound = detail::decode_whole(path, rate);
    if (cache) cache_entry::write_floats(cache->sound(), SOUND_MAGIC, sound);
    return sound;
}

std::vector<float> file_peaks(const std::string& path, const SoundBuffer& sound, int rate) {
    const auto cache = SoundCache::of(path, rate);
    const auto key = cache ? std::optional(cache->derived("peaks")) : std::nullopt;
    if (key) {
        auto cached = cache_entry::read_floats(*key, LEVELS_MAGIC);
        if (cached && cached->size() == detail::step_count(sound.size(), rate, detail::PEAKS_PER_SECOND))
            return std::move(*cached);
    }
    std::vector<float> values = peaks(sound, rate);
    check_unchanged(path, sound);
    if (key) cache_entry::write_floats(*key, LEVELS_MAGIC, values);
    return values;
}

// The entry holds the three bands one after the other.
Bands file_bands(const std::string& path, const SoundBuffer& sound, int rate, int per_second) {
    const auto cache = SoundCache::of(path, rate);
    const auto key =
        cache ? std::optional(cache->derived("bands " + std::to_string(per_second))) : std::nullopt;
    const size_t n = detail::step_count(sound.size(), rate, per_second);
    if (key) {
        if (const auto cached = cache_entry::read_floats(*key, LEVELS_MAGIC);
            cached && cached->size() == 3 * n) {
            const auto at = [&](size_t band) { return cached->begin() + std::ptrdiff_t(band * n); };
            return {std::vector<float>(at(0), at(1)), std::vector<float>(at(1), at(2)),
                    std::vector<float>(at(2), at(3))};
        }
    }
    Bands values = bands(sound, rate, per_second);
    check_unchanged(path, sound);
    if (key) {
        std::vector<float> joined;
        joined.reserve(3 * n);
        for (const auto* band : {&values.low, &values.mid, &values.high})
            joined.insert(joined.end(), band->begin(), band->end());
        cache_entry::write_floats(*key, LEVELS_MAGIC, joined);
    }
    return values;
}

}  // namespace brindle::audio
