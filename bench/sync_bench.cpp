// Speed of a whole `ondrel sync` of a synthetic shoot, with an empty sound cache (cold) and with
// the cache it filled (warm), against the ffmpeg command decoding the same files to mono at the
// analysis rate: the share of the work that decoding alone costs.
//
//   sync_bench [--seconds S] [--folder DIR]
//
// The shoot (a recorder and camera files, S seconds long, default 3600) is made by `make_shoot`
// in a temporary folder removed at the end, or in DIR, kept.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_process.hpp"
#include "brindle/audio.hpp"
#include "media_fixtures.hpp"

namespace {

namespace fs = std::filesystem;

bench::Run sync(const fs::path& aaf, const fs::path& out, const fs::path& cache) {
    ::setenv("CORVANE_AUDIO_CACHE", cache.c_str(), 1);
    bench::Run r = bench::run(ONDREL_PATH, {"sync", aaf.string(), "-o", out.string(), "--json"});
    ::unsetenv("CORVANE_AUDIO_CACHE");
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

}  // namespace

int main(int argc, char** argv) {
    double seconds = 3600;
    std::string keep;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string w = argv[i];
        if (w == "--seconds") seconds = std::atof(argv[i + 1]);
        if (w == "--folder") keep = argv[i + 1];
    }
    brindle::testing::TempFolder temp;
    const fs::path root = keep.empty() ? temp.path() : fs::path(keep);
    const fs::path shoot = root / "shoot";

    const bench::Run made =
        bench::run(MAKE_SHOOT_PATH, {shoot.string(), "--seconds", std::to_string(seconds)});
    if (made.status != 0) {
        std::fprintf(stderr, "make_shoot failed (%d)\n", made.status);
        return 1;
    }
    std::fprintf(stderr, "made the shoot in %.0f s\n", made.seconds);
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
    fs::remove_all(cache);
    const bench::Run cold = sync(aaf, root / "cold.aaf", cache);
    const bench::Run warm = sync(aaf, root / "warm.aaf", cache);
    if (cold.status != 0 || warm.status != 0) {
        std::fprintf(stderr, "ondrel sync failed (%d, %d)\n", cold.status, warm.status);
        return 1;
    }

    // The floor: ffmpeg decoding each file to mono at the analysis rate, one after the other.
    const std::string rate = std::to_string(brindle::audio::ANALYSIS_RATE);
    bench::Run ffmpeg;
    for (const auto& f : files) {
        const bench::Run r = bench::run("ffmpeg", {"-nostdin", "-v", "error", "-i", f, "-vn", "-ac", "1",
                                                   "-ar", rate, "-f", "f32le", "-y", "/dev/null"});
        ffmpeg.seconds += r.seconds;
        ffmpeg.cpu_seconds += r.cpu_seconds;
        ffmpeg.peak_mb = std::max(ffmpeg.peak_mb, r.peak_mb);
    }

    std::printf("ondrel sync of a %.0f-second shoot: %zu devices, %zu files, %.0f s of media\n", seconds,
                devices.size(), files.size(), media_seconds);
    std::printf("%-28s %8s %14s %8s %8s %7s\n", "", "wall s", "media s per s", "cpu s", "peak MB", "synced");
    const auto row = [&](const char* what, const bench::Run& r, int synced) {
        std::printf("%-28s %8.2f %14.0f %8.2f %8.0f", what, r.seconds, media_seconds / r.seconds,
                    r.cpu_seconds, r.peak_mb);
        if (synced >= 0) std::printf(" %7d", synced);
        std::printf("\n");
    };
    row("sync, cold cache", cold, placed(cold.out));
    row("sync, warm cache", warm, placed(warm.out));
    row("ffmpeg decode, file by file", ffmpeg, -1);
    std::printf("the warm sync is %.1fx faster than the cold one (wall time), %.1fx (cpu time)\n",
                cold.seconds / warm.seconds, cold.cpu_seconds / warm.cpu_seconds);
    std::printf("ffmpeg's decoding alone: %.0f%% of the cold sync's wall time, %.0f%% of its cpu time\n",
                100.0 * ffmpeg.seconds / cold.seconds, 100.0 * ffmpeg.cpu_seconds / cold.cpu_seconds);
    return 0;
}
