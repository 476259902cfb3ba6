// Speed and memory of a whole `ondrel sync` of a synthetic shoot: with an empty cache (cold), with
// every file's sound in the cache and the searches kept from the run before (warm), and with the
// sound cached but every search run afresh; against the ffmpeg command decoding the same files to
// mono at the analysis rate (the decode floor), and peak memory against the cached sound. The same
// media synced as loose files (written as FCPXML), cold and warm.
//
//   taskset -c 0,1 sync_bench [--seconds S] [--folder DIR] [--repeats N] [--make ARG]... [--ondrel PATH]
//                             [--against PATH]
//
// The shoot (a recorder and camera files, S seconds long, default 3600) is made by `make_shoot`
// in a temporary folder removed at the end, or in DIR, kept (and reused when it is there);
// every --make ARG goes to make_shoot as well. Each row is the median of N runs (default 3); the
// machine may be shared, so cpu time is the steadier figure. Run it under taskset to give every
// row the same cores. --ondrel measures another build of the engine (to compare before and after);
// --against PATH measures another build's cold sync side by side with this one's, a run of each in
// turn on one shoot, so both see the machine alike, and gives the ratio of the two.
// A shoot of repeated music, a playback song recorded four times with the cameras on the first:
//
//   taskset -c 0,1 sync_bench --seconds 70 --make --repeats --make 0,0,0,0 --make --repeat-noise
//
// A music video of seven takes, each with a boom file of a second recorder beside its take file and
// a slate and count-in of its own: the loose files leave several clips unplaced (the take files of
// one recorder without recording times cannot all be laid), which costs the loose passes most:
//
//   taskset -c 0,1 sync_bench --seconds 40 --make --music-video --make --takes --make 7 --make --boom
//       --make --own-takes
//
// The same day without the booms, each take placed on its own take file (the per-take path of an
// AAF sync):
//
//   taskset -c 0,1 sync_bench --seconds 40 --make --music-video --make --takes --make 7 --make --own-takes
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_process.hpp"
#include "brindle/audio.hpp"
#include "media_fixtures.hpp"

namespace {

namespace fs = std::filesystem;

std::string ondrel = ONDREL_PATH;

// A sync's events are read line by line from a file and only the `result` line is kept: a child
// started with posix_spawn shares this process's memory until it runs ondrel, so its ru_maxrss is
// at least this process's largest resident set, and holding the events of a sync (tens of
// megabytes of levels for hours of sound) would raise that above ondrel's own.
bench::Run sync(const fs::path& input, const fs::path& out, const fs::path& cache,
                const std::string& engine = ondrel) {
    // The events go to a file in memory where there is one: an application reads them from a pipe,
    // and a file on disk would charge the sync for the disk cache's pages.
    std::error_code ec;
    std::string events_path =
        std::string(fs::is_directory("/dev/shm", ec) ? "/dev/shm" : "/tmp") + "/sync-bench-events-XXXXXX";
    char* events_name = events_path.data();
    const int events_fd = ::mkstemp(events_name);
    if (events_fd < 0) throw std::runtime_error("mkstemp failed");
    ::setenv("CORVANE_AUDIO_CACHE", cache.c_str(), 1);
    bench::Run r;
    rusage usage{};
    const auto start = std::chrono::steady_clock::now();
    r.status = testing_support::spawn_and_wait(engine, {"sync", input.string(), "-o", out.string(), "--json"},
                                               events_fd, -1, {}, &usage);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::unsetenv("CORVANE_AUDIO_CACHE");
    ::close(events_fd);
    r.peak_mb = double(usage.ru_maxrss) / 1024.0;
    r.cpu_seconds = bench::cpu_seconds(usage);
    std::ifstream events(events_name);
    for (std::string line; std::getline(events, line);)
        if (line.find("\"event\": \"result\"") != std::string::npos) r.out = line;
    std::remove(events_name);
    return r;
}

// Clips the sync placed against another, from its `result` event; -1 when there is none.
int placed(const std::string& events) {
    std::istringstream lines(events);
    int count = -1;
    for (std::string line; std::getline(lines, line);) {
        const auto event = nlohmann::json::parse(line, nullptr, false);
        if (!event.is_object() || event.value("event", "") != "result") continue;
        count = 0;
        for (const auto& clip : event.value("clips", nlohmann::json::array()))
            if (clip.value("status", "") == "synced") ++count;
    }
    return count;
}

// The median wall and cpu time of the runs, the largest peak, the last run's output.
bench::Run median(std::vector<bench::Run> runs) {
    const auto middle = [&](auto field) {
        std::vector<double> values;
        for (const auto& r : runs) values.push_back(r.*field);
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    bench::Run m = runs.back();
    m.seconds = middle(&bench::Run::seconds);
    m.cpu_seconds = middle(&bench::Run::cpu_seconds);
    for (const auto& r : runs) m.peak_mb = std::max(m.peak_mb, r.peak_mb);
    return m;
}

// `prepare` then `run`, `repeats` times; nothing when a run fails.
std::optional<bench::Run> measured(int repeats, const std::function<void()>& prepare,
                                   const std::function<bench::Run()>& run) {
    std::vector<bench::Run> runs;
    for (int i = 0; i < repeats; ++i) {
        prepare();
        runs.push_back(run());
        if (runs.back().status < 0) return std::nullopt;
    }
    return median(runs);
}

void remove_with_extension(const fs::path& folder, const std::string& extension) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        if (e.path().extension() == extension) fs::remove(e.path(), ec);
}

double megabytes_with_extension(const fs::path& folder, const std::string& extension) {
    double bytes = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        if (e.path().extension() == extension) bytes += double(e.file_size());
    return bytes / (1024.0 * 1024.0);
}

// The floor: ffmpeg decoding each file to mono at the analysis rate, one after the other.
bench::Run ffmpeg_floor(const std::vector<std::string>& files) {
    const std::string rate = std::to_string(brindle::audio::ANALYSIS_RATE);
    bench::Run ffmpeg;
    ffmpeg.status = 0;
    for (const auto& f : files) {
        const bench::Run r = bench::run("ffmpeg", {"-nostdin", "-v", "error", "-i", f, "-vn", "-ac", "1",
                                                   "-ar", rate, "-f", "f32le", "-y", "/dev/null"});
        ffmpeg.seconds += r.seconds;
        ffmpeg.cpu_seconds += r.cpu_seconds;
        ffmpeg.peak_mb = std::max(ffmpeg.peak_mb, r.peak_mb);
    }
    return ffmpeg;
}

struct Options {
    double seconds = 3600;
    std::string keep;
    int repeats = 3;
    std::vector<std::string> make;
    std::string against;
};

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string w = argv[i];
        if (w == "--seconds") o.seconds = std::atof(argv[i + 1]);
        if (w == "--folder") o.keep = argv[i + 1];
        if (w == "--repeats") o.repeats = std::max(1, std::atoi(argv[i + 1]));
        if (w == "--make") o.make.push_back(argv[i + 1]);
        if (w == "--ondrel") ondrel = argv[i + 1];
        if (w == "--against") o.against = argv[i + 1];
    }
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    brindle::testing::TempFolder temp;
    const fs::path root = o.keep.empty() ? temp.path() : fs::path(o.keep);
    const fs::path shoot = root / "shoot";
    if (!fs::exists(shoot / "truth.json")) {
        std::vector<std::string> args{shoot.string(), "--seconds", std::to_string(o.seconds)};
        args.insert(args.end(), o.make.begin(), o.make.end());
        const bench::Run made = bench::run(MAKE_SHOOT_PATH, args);
        if (made.status != 0) {
            std::fprintf(stderr, "make_shoot failed (%d)\n", made.status);
            return 1;
        }
        std::fprintf(stderr, "made the shoot in %.0f s\n", made.seconds);
    }
    nlohmann::json truth;
    std::ifstream(shoot / "truth.json") >> truth;

    double media_seconds = 0;
    std::set<std::string> devices;
    std::vector<std::string> files;
    for (const auto& clip : truth["clips"]) {
        const std::string path = clip["path"];
        if (!fs::exists(path)) continue;
        files.push_back(path);
        devices.insert(clip["device"].get<std::string>());
        media_seconds += clip["seconds"].get<double>();
    }

    const fs::path aaf = truth["aaf"].get<std::string>();
    const fs::path cache = root / "cache";
    std::optional<bench::Run> cold;
    std::optional<bench::Run> other_cold;
    if (o.against.empty()) {
        cold = measured(
            o.repeats, [&] { fs::remove_all(cache); }, [&] { return sync(aaf, root / "cold.aaf", cache); });
    } else {
        // A run of each in turn, the other engine's first, so that the cache left is this one's.
        std::vector<bench::Run> mine, theirs;
        for (int i = 0; i < o.repeats; ++i) {
            fs::remove_all(cache);
            theirs.push_back(sync(aaf, root / "other-cold.aaf", cache, o.against));
            fs::remove_all(cache);
            mine.push_back(sync(aaf, root / "cold.aaf", cache));
            if (theirs.back().status < 0 || mine.back().status < 0) {
                std::fprintf(stderr, "ondrel sync failed\n");
                return 1;
            }
        }
        cold = median(mine);
        other_cold = median(theirs);
    }
    const auto warm = measured(
        o.repeats, [] {}, [&] { return sync(aaf, root / "warm.aaf", cache); });
    const auto sound_only = measured(
        o.repeats, [&] { remove_with_extension(cache, ".srch"); },
        [&] { return sync(aaf, root / "sound.aaf", cache); });
    if (!cold || !warm || !sound_only) {
        std::fprintf(stderr, "ondrel sync failed\n");
        return 1;
    }
    const fs::path loose_cache = root / "loose-cache";
    const fs::path media = shoot / "media";
    const auto loose_cold = measured(
        o.repeats, [&] { fs::remove_all(loose_cache); },
        [&] { return sync(media, root / "cold.fcpxml", loose_cache); });
    const auto loose_warm = measured(
        o.repeats, [] {}, [&] { return sync(media, root / "warm.fcpxml", loose_cache); });
    fs::remove_all(loose_cache);
    if (!loose_cold || !loose_warm) {
        std::fprintf(stderr, "ondrel sync of the loose media failed\n");
        return 1;
    }
    const auto floor = *measured(
        o.repeats, [] {}, [&] { return ffmpeg_floor(files); });
    const double cached_mb = megabytes_with_extension(cache, ".f32");
    // What a cold sync pays on top of decoding: its own work, seen in a sync with no cache folder,
    // and putting the cache's bytes into new files, seen in a copy of the cache folder.
    const auto no_cache = measured(
        o.repeats, [] {}, [&] { return sync(aaf, root / "uncached.aaf", ""); });
    const fs::path copy = root / "cache-copy";
    const auto written = measured(
        o.repeats, [&] { fs::remove_all(copy); },
        [&] {
            return bench::run("cp", {"-r", cache.string(), copy.string()});
        });
    fs::remove_all(copy);
    if (!no_cache || !written) {
        std::fprintf(stderr, "the sync without a cache or the copy of the cache failed\n");
        return 1;
    }

    std::printf(
        "ondrel sync of a %.0f-second shoot: %zu devices, %zu files, %.0f s of media, %.1f MB of cached "
        "sound; median of %d runs\n",
        o.seconds, devices.size(), files.size(), media_seconds, cached_mb, o.repeats);
    std::printf("%-34s %8s %14s %8s %8s %11s %7s\n", "", "wall s", "media s per s", "cpu s", "peak MB",
                "peak/sound", "synced");
    const auto row = [&](const char* what, const bench::Run& r, int synced) {
        std::printf("%-34s %8.2f %14.0f %8.2f %8.0f %11.2f", what, r.seconds, media_seconds / r.seconds,
                    r.cpu_seconds, r.peak_mb, r.peak_mb / cached_mb);
        if (synced >= 0) std::printf(" %7d", synced);
        std::printf("\n");
    };
    row("sync, cold cache", *cold, placed(cold->out));
    if (other_cold) row("sync, cold cache, other engine", *other_cold, placed(other_cold->out));
    row("sync, warm (sound, searches kept)", *warm, placed(warm->out));
    row("sync, warm sound, searches afresh", *sound_only, placed(sound_only->out));
    row("loose media, cold cache", *loose_cold, -1);
    row("loose media, warm", *loose_warm, -1);
    row("ffmpeg decode, file by file", floor, -1);
    row("sync, no cache folder", *no_cache, placed(no_cache->out));
    row("copying the cache folder", *written, -1);
    std::printf("warm is %.1fx faster than cold (wall), %.1fx (cpu); sound only: %.1fx (wall), %.1fx (cpu)\n",
                cold->seconds / warm->seconds, cold->cpu_seconds / warm->cpu_seconds,
                cold->seconds / sound_only->seconds, cold->cpu_seconds / sound_only->cpu_seconds);
    std::printf("loose media: warm takes %.2f of cold's cpu\n",
                loose_warm->cpu_seconds / loose_cold->cpu_seconds);
    std::printf("cold against the decode floor: %.2fx (wall), %.2fx (cpu)\n", cold->seconds / floor.seconds,
                cold->cpu_seconds / floor.cpu_seconds);
    std::printf(
        "without a cache against the decode floor: %.2fx (cpu); cold against the floor and the cache's "
        "writing: %.2fx (cpu)\n",
        no_cache->cpu_seconds / floor.cpu_seconds,
        cold->cpu_seconds / (floor.cpu_seconds + written->cpu_seconds));
    if (other_cold)
        std::printf("cold against the other engine's cold: %.2fx (wall), %.2fx (cpu)\n",
                    cold->seconds / other_cold->seconds, cold->cpu_seconds / other_cold->cpu_seconds);
    return 0;
}
