// Loading the media: each file is read and screened on a reader thread, and its levels are
// shown while the next one reads.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <iostream>
#include <numeric>
#include <system_error>
#include <variant>
#include <vector>

#include "brindle/audio.hpp"
#include "brindle/cli.hpp"
#include "brindle/cli_internal.hpp"
#include "brindle/clock.hpp"
#include "brindle/kept_searches.hpp"
#include "brindle/media_open.hpp"
#include "brindle/numbers.hpp"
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
    std::string unusable;            // why the sound cannot be measured; "" when it can
    // The values of the "peaks" and "bands" events, worked out on the reader thread: only for
    // events in JSON, where they are shown. Kept as floats until their event is written, a
    // quarter of what the same values take as JSON while files wait for their turn.
    std::vector<float> peaks;
    audio::Bands bands;
};

// What a reader made of its file: nothing read (offline, a still), the sound, or the loader's
// refusal; and, read apart from the sound, whether the file was cut short.
struct Read {
    std::variant<std::monostate, Loaded, std::string> outcome;
    std::optional<audio::CutShort> cut_short;
};

// Why a sound cannot be measured, "" when it can: too short to be heard against another, or
// silent throughout.
std::string unusable(const audio::SoundBuffer& sound) {
    const double seconds = static_cast<double>(sound.size()) / audio::ANALYSIS_RATE;
    if (seconds < MIN_AUDIO)
        return "sound too short to measure: " + numbers::fixed(seconds, 3) + " s, at least " +
               numbers::fixed(MIN_AUDIO, 1) + " s needed";
    if (silent(sound)) return "no sound to measure: silent throughout";
    return "";
}

Loaded screened(const std::string& path, audio::SoundBuffer sound, std::optional<std::string> key,
                bool with_levels) {
    Loaded loaded{std::move(sound), std::move(key), "", {}, {}};
    loaded.unusable = unusable(loaded.sound);
    if (loaded.unusable.empty() && with_levels) {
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

// The clip of a usable file, its levels shown first when they are told.
timeline::ClipRef clip_of(const std::string& name, const std::string& path, Loaded* loaded,
                          const Emitter& emit, bool with_levels) {
    if (with_levels) emit_levels(name, *loaded, emit);
    auto clip = std::make_shared<timeline::Clip>();
    clip->name = name;
    clip->path = path;
    clip->audio = std::move(loaded->sound);
    clip->sample_rate = audio::ANALYSIS_RATE;
    // Searches of this sound may be kept between runs under its name, while the clip holds it.
    if (loaded->key)
        kept_searches::name_sound(std::shared_ptr<const audio::SoundBuffer>(clip, &clip->audio),
                                  *loaded->key);
    return clip;
}

// The warning for a recording cut short, with the seconds it holds (`loaded`, when it was read)
// and those its header states.
std::string cut_short_message(const std::string& name, const audio::CutShort& cut, const Loaded* loaded) {
    std::string said = "its header never says how long it is";
    if (cut.stated_bytes) {
        said = "its header states " + std::to_string(*cut.stated_bytes) + " bytes of sound, the file holds " +
               std::to_string(cut.held_bytes);
        const double held_s = loaded ? static_cast<double>(loaded->sound.size()) / audio::ANALYSIS_RATE : 0.0;
        if (cut.held_bytes > 0 && held_s >= 0.001) {
            const double stated_s =
                held_s * static_cast<double>(*cut.stated_bytes) / static_cast<double>(cut.held_bytes);
            said = "it holds " + numbers::fixed(held_s, 3) + " s of the " + numbers::fixed(stated_s, 3) +
                   " s its header states";
        }
    }
    return name + " is shorter than its header says (" + said +
           "): a recording cut short, read as far as it goes";
}

// The loader's refusal without the file name it begins with, for a line that names the file.
std::string without_name(const std::string& text, const std::string& path) {
    const std::string named = fs::path(path).filename().string() + ": ";
    return text.starts_with(named) ? text.substr(named.size()) : text;
}

// What the progress lines call a file: its own file name, or the name that tells it apart from
// another file of that name when the folders before its file name do.
std::string progress_name(const std::string& name, const std::string& path) {
    const std::string own = fs::path(path).filename().string();
    return name.size() > own.size() && name.ends_with("/" + own) ? name : own;
}

}  // namespace

Loading load(const std::vector<std::pair<std::string, std::string>>& named_paths, const Emitter* emit_given,
             Told told) {
    static const Emitter silent_emitter(false);
    const Emitter& emit = emit_given ? *emit_given : silent_emitter;
    const bool everything = told == Told::everything;
    give_back_free_memory();  // what reading the timeline freed, before the sound comes in

    // Each reader also screens its file and works out its levels, so that these run in parallel too.
    // It keeps how much of its file it has decoded, for the progress reported while it works.
    std::vector<std::function<Read()>> jobs;
    std::deque<std::atomic<double>> part_read(named_paths.size());
    for (size_t i = 0; i < named_paths.size(); ++i)
        jobs.push_back([path = named_paths[i].second, with_levels = everything && emit.json_mode(),
                        read = &part_read[i]]() -> Read {
            if (!readable(path) || is_still(path)) return {};
            // Asked of the file itself, every time: a cut recording's sound in the cache does not
            // say that it was cut.
            Read done{std::monostate{}, audio::cut_short(path)};
            try {
                // The name is taken before the sound is read, as the cache itself does.
                auto key = audio::sound_key(path, audio::ANALYSIS_RATE);
                done.outcome = screened(path, audio::load_sound(path, audio::ANALYSIS_RATE, read),
                                        std::move(key), with_levels);
                // The sync asks every file's recording time and device, which open its container
                // again: asked here, they are kept for it, and the buffers each look takes come
                // and go in the readers' heaps, given back when loading ends. Asked one file
                // after another on the main thread, each look left its largest buffer there,
                // too small to be used again by the next: the heap grew with every file.
                clock::recorded_at(path);
                clock::device(path);
            } catch (const audio::LoadError& error) {
                done.outcome = std::string(error.what());
            }
            return done;
        });
    // The largest files are started first: a day's recording decoded after the clips, alone on one
    // thread while the others had nothing left to read, left a loose sync of many clips on half its
    // processors for a quarter of its time. Read beside it, the clips cost nothing. They are still
    // taken up in their order.
    std::vector<size_t> start(named_paths.size());
    std::iota(start.begin(), start.end(), size_t{0});
    std::vector<std::uintmax_t> sizes(named_paths.size(), 0);
    for (size_t i = 0; i < named_paths.size(); ++i) {
        std::error_code error;
        const auto size = fs::file_size(named_paths[i].second, error);
        if (!error) sizes[i] = size;
    }
    std::stable_sort(start.begin(), start.end(), [&](size_t a, size_t b) { return sizes[a] > sizes[b]; });
    OrderedPool<Read> pool(std::move(jobs), usable_threads(2, READERS), std::move(start));

    Loading loading;
    // A file left out: said on standard error and by its event, and kept for the table. The line
    // names the file: in a sync of many files the reading lines of others may come between.
    const auto leave_out = [&](const std::string& name, const char* reason, const std::string& why,
                               Json event) {
        std::cerr << "  skipped: " << name << ": " << why << '\n';
        emit.spread("skipped", event);
        loading.left_out.push_back(LeftOut{name, reason, why});
    };
    const int total = static_cast<int>(named_paths.size());
    for (int i = 0; i < total; ++i) {
        const auto& [name, path] = named_paths[static_cast<size_t>(i)];
        // The file is reported as loading reaches it, and again while it is still being decoded,
        // with the part read so far: a long file (a day's recording) moves the progress instead
        // of holding it still until its whole sound is in.
        const auto reading = [&, i] {
            if (!everything) return;
            const double read = part_read[static_cast<size_t>(i)].load(std::memory_order_relaxed);
            emit("reading", {{"file", name}, {"index", i + 1}, {"total", total}, {"part_read", read}});
        };
        reading();
        while (!pool.ready_within(static_cast<size_t>(i), READING_REPORT)) reading();
        Read read = pool.get(static_cast<size_t>(i));  // a failure here shuts the pool down in its destructor
        std::cerr << "reading " << progress_name(name, path) << "...\n";
        if (const auto found = media_open::screen(path); !found.readable()) {
            // Offline either way; an entry that is there but cannot be read says why.
            if (found.there)
                leave_out(name, "media_offline", found.unreadable,
                          {{"file", name}, {"reason", "media_offline"}, {"unreadable", found.unreadable}});
            else
                leave_out(name, "media_offline", "file not found",
                          {{"file", name}, {"reason", "media_offline"}});
            continue;
        }
        if (is_still(path)) {
            leave_out(name, "still", "a still picture", {{"file", name}, {"reason", "still"}});
            continue;
        }
        auto* loaded = std::get_if<Loaded>(&read.outcome);
        if (read.cut_short) {
            const std::string message = cut_short_message(name, *read.cut_short, loaded);
            std::cerr << "  warning: " << message << '\n';
            emit("warning", {{"file", name}, {"code", "cut_short"}, {"message", message}});
        }
        const Json no_audio = {{"file", name}, {"reason", "no_audio"}};
        if (const auto* text = std::get_if<std::string>(&read.outcome)) {
            // The loader's words begin with the file's own name; the line and the table name it
            // as the sync does.
            leave_out(name, "no_audio", without_name(*text, path), no_audio);
        } else if (!loaded) {
            leave_out(name, "no_audio", "no sound to measure", no_audio);
        } else if (!loaded->unusable.empty()) {
            leave_out(name, "no_audio", loaded->unusable, no_audio);
        } else {
            loading.clips.push_back(clip_of(name, path, loaded, emit, everything));
            loading.clips.back()->cut_short = read.cut_short.has_value();
        }
    }
    pool.shutdown();
    give_back_free_memory();  // the readers' decoders, demuxer indexes and scratch
    return loading;
}

}  // namespace brindle::cli
