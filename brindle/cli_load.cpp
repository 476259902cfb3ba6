// Loading the media: each file is read and screened on a reader thread, and its levels are
// shown while the next one reads.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <iostream>
#include <variant>

#include "brindle/audio.hpp"
#include "brindle/cli.hpp"
#include "brindle/cli_internal.hpp"
#include "brindle/kept_searches.hpp"
#include "brindle/media_open.hpp"
#include "brindle/pool.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace brindle::cli {
namespace fs = std::filesystem;
using namespace detail;

namespace {

// Asked again of every file, even one whose sound is in the cache: a kept sound must not stand
// for a file the user may no longer read.
bool readable(const std::string& path) {
    return media_open::screen(path).readable();
}

bool is_still(const std::string& path) {
    return std::find(STILLS.begin(), STILLS.end(), lower(extension(path))) != STILLS.end();
}

}  // namespace

bool silent(std::span<const float> audio, size_t step) {
    for (size_t at = 0; at < audio.size(); at += step) {
        auto window = audio.subspan(at, std::min(step, audio.size() - at));
        float loudest = 0.0f;
        for (float v : window) loudest = std::max(loudest, std::fabs(v));
        if (loudest > SILENCE) return false;
    }
    return true;
}

namespace {

// A file's sound and what is shown of it, made on a reader thread.
struct Loaded {
    audio::SoundBuffer sound;
    std::optional<std::string> key;  // names the sound in the cache
    bool usable = false;             // long enough and not silent
    // The values of the "peaks" and "bands" events, worked out on the reader thread: only for
    // events in JSON, where they are shown. Kept as floats until their event is written, a
    // quarter of what the same values take as JSON while files wait for their turn.
    std::vector<float> peaks;
    audio::Bands bands;
};

using Outcome = std::variant<std::monostate, Loaded, std::string>;

Loaded screened(const std::string& path, audio::SoundBuffer sound, std::optional<std::string> key,
                bool with_levels) {
    Loaded loaded{std::move(sound), std::move(key), false, {}, {}};
    const double least = MIN_AUDIO * audio::ANALYSIS_RATE;
    loaded.usable = static_cast<double>(loaded.sound.size()) >= least && !silent(loaded.sound);
    if (loaded.usable && with_levels) {
        loaded.peaks = audio::file_peaks(path, loaded.sound, audio::ANALYSIS_RATE);
        loaded.bands = audio::file_bands(path, loaded.sound, audio::ANALYSIS_RATE, BANDS_RATE);
    }
    // Checked and measured: until the alignment reads it, the sound need not take memory.
    loaded.sound.give_back();
    return loaded;
}

// While a file is being decoded, it is reported again this often with the part read so far.
constexpr std::chrono::milliseconds READING_REPORT{1000};

// Memory freed but kept by the allocator (in the heap of each thread that used it) is returned to
// the system, so that it does not add to the process's peak while the sound is held.
void give_back_free_memory() {
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

// The "peaks" and "bands" events of a file, when they were worked out. Each event's values go into
// it without a copy and are let go as soon as it is written.
void emit_levels(const std::string& name, Loaded& loaded, const Emitter& emit) {
    if (!emit.json_mode()) return;
    const auto values = [](std::vector<float>& v) {
        Json array(std::move(v));
        std::vector<float>().swap(v);
        return array;
    };
    Json peaks = Json::object();
    peaks["file"] = name;
    peaks["rate"] = 10;
    peaks["values"] = values(loaded.peaks);
    emit.spread("peaks", peaks);
    peaks = Json();
    Json bands = Json::object();
    bands["file"] = name;
    bands["rate"] = BANDS_RATE;
    bands["low"] = values(loaded.bands.low);
    bands["mid"] = values(loaded.bands.mid);
    bands["high"] = values(loaded.bands.high);
    emit.spread("bands", bands);
}

std::vector<timeline::ClipRef> usable(const std::string& name, const std::string& path, Loaded* loaded,
                                      const Emitter& emit) {
    if (!loaded || !loaded->usable) {
        emit("skipped", {{"file", name}, {"reason", "no_audio"}});
        return {};
    }
    emit_levels(name, *loaded, emit);
    auto clip = std::make_shared<timeline::Clip>();
    clip->name = name;
    clip->path = path;
    clip->audio = std::move(loaded->sound);
    clip->sample_rate = audio::ANALYSIS_RATE;
    // Searches of this sound may be kept between runs under its name, while the clip holds it.
    if (loaded->key)
        kept_searches::name_sound(std::shared_ptr<const audio::SoundBuffer>(clip, &clip->audio),
                                  *loaded->key);
    return {clip};
}

// What the progress lines call a file: its own file name, or the name that tells it apart from
// another file of that name when the folders before its file name do.
std::string progress_name(const std::string& name, const std::string& path) {
    const std::string own = fs::path(path).filename().string();
    return name.size() > own.size() && name.ends_with("/" + own) ? name : own;
}

}  // namespace

std::vector<timeline::ClipRef> load(const std::vector<std::pair<std::string, std::string>>& named_paths,
                                    const Emitter* emit_given) {
    static const Emitter silent_emitter(false);
    const Emitter& emit = emit_given ? *emit_given : silent_emitter;
    give_back_free_memory();  // what reading the timeline freed, before the sound comes in

    // Each reader also screens its file and works out its levels, so that these run in parallel too.
    // It keeps how much of its file it has decoded, for the progress reported while it works.
    std::vector<std::function<Outcome()>> jobs;
    std::deque<std::atomic<double>> part_read(named_paths.size());
    for (size_t i = 0; i < named_paths.size(); ++i)
        jobs.push_back([path = named_paths[i].second, with_levels = emit.json_mode(),
                        read = &part_read[i]]() -> Outcome {
            if (!readable(path) || is_still(path)) return std::monostate{};
            try {
                // The name is taken before the sound is read, as the cache itself does.
                auto key = audio::sound_key(path, audio::ANALYSIS_RATE);
                return screened(path, audio::load_sound(path, audio::ANALYSIS_RATE, read), std::move(key),
                                with_levels);
            } catch (const audio::LoadError& error) {
                return std::string(error.what());
            }
        });
    OrderedPool<Outcome> pool(std::move(jobs), usable_threads(2, READERS));

    std::vector<timeline::ClipRef> clips;
    const int total = static_cast<int>(named_paths.size());
    for (int i = 0; i < total; ++i) {
        const auto& [name, path] = named_paths[static_cast<size_t>(i)];
        // The file is reported as loading reaches it, and again while it is still being decoded,
        // with the part read so far: a long file (a day's recording) moves the progress instead
        // of holding it still until its whole sound is in.
        const auto reading = [&, i] {
            const double read = part_read[static_cast<size_t>(i)].load(std::memory_order_relaxed);
            emit("reading", {{"file", name}, {"index", i + 1}, {"total", total}, {"part_read", read}});
        };
        reading();
        while (!pool.ready_within(static_cast<size_t>(i), READING_REPORT)) reading();
        Outcome outcome =
            pool.get(static_cast<size_t>(i));  // a failure here shuts the pool down in its destructor
        std::cerr << "reading " << progress_name(name, path) << "...\n";
        if (const auto found = media_open::screen(path); !found.readable()) {
            // Offline either way; an entry that is there but cannot be read says why.
            if (found.there) {
                std::cerr << "  skipped: " << found.unreadable << '\n';
                emit("skipped",
                     {{"file", name}, {"reason", "media_offline"}, {"unreadable", found.unreadable}});
            } else {
                std::cerr << "  skipped: file not found\n";
                emit("skipped", {{"file", name}, {"reason", "media_offline"}});
            }
            continue;
        }
        if (is_still(path)) {
            std::cerr << "  skipped: a still picture\n";
            emit("skipped", {{"file", name}, {"reason", "still"}});
            continue;
        }
        if (auto* text = std::get_if<std::string>(&outcome)) std::cerr << "  skipped: " << *text << '\n';
        for (auto& clip : usable(name, path, std::get_if<Loaded>(&outcome), emit))
            clips.push_back(std::move(clip));
    }
    pool.shutdown();
    give_back_free_memory();  // the readers' decoders, demuxer indexes and scratch
    return clips;
}

}  // namespace brindle::cli
