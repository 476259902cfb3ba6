// Peak memory and time of loose syncs of many short clips: one recorder file and clips cut from a
// second recorder of the same shoot (0.8 to 5 s each, at places drawn at random), synced as loose
// media with an empty sound cache. Many of them stay unplaced; what the sync keeps for them must
// not grow with their number.
//
//   taskset -c 0,1 loose_clips_bench [--folder DIR] [--repeats N] [--ondrel PATH] [--against PATH]
//
// The shoots (a 20-minute and a 1-minute day, make_shoot --second-recorder --seed 9) and the clips
// (cut by ffmpeg as 24-bit PCM) are made in a temporary folder removed at the end, or in DIR, kept
// and reused. Each row is the median time and the largest peak of N runs (default 3). --ondrel
// measures another build; --against PATH runs another build's sync beside this one's, a run of
// each in turn, so both see the machine alike, and gives the ratios of the two.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_process.hpp"
#include "media_fixtures.hpp"

namespace {

namespace fs = std::filesystem;

std::string ondrel = ONDREL_PATH;

struct Row {
    const char* day;  // the shoot's folder under the root
    int clips;
    double seconds;  // each clip's length
};

// The days: make_shoot's length of each, in seconds.
const std::pair<const char*, int> DAYS[] = {{"day20min", 1200}, {"day1min", 60}};

const Row ROWS[] = {
    {"day20min", 100, 2.0}, {"day20min", 100, 1.2}, {"day20min", 100, 0.8},
    {"day1min", 100, 0.8},  {"day1min", 300, 0.8},  {"day20min", 120, 5.0},
};

double seconds_of(const fs::path& file) {
    const bench::Run probe = bench::run(
        "ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file.string()});
    return std::atof(probe.out.c_str());
}

// The folder of one row: the day's first recorder file and the clips cut from its second.
fs::path clips_folder(const fs::path& root, const Row& row) {
    char name[64];
    std::snprintf(name, sizeof name, "%s-%dx%.1fs", row.day, row.clips, row.seconds);
    const fs::path folder = root / name;
    if (fs::exists(folder / "done")) return folder;
    fs::create_directories(folder);
    const fs::path media = root / row.day / "media";
    fs::copy_file(media / "Sound" / "ZOOM0001.WAV", folder / "ZOOM0001.WAV",
                  fs::copy_options::overwrite_existing);
    const fs::path second = media / "Sound2" / "MIX0001.WAV";
    const double length = seconds_of(second);
    std::mt19937 random(static_cast<unsigned>(row.clips * 10 + row.seconds * 10));
    std::uniform_real_distribution<double> at(0.0, std::max(0.0, length - row.seconds - 0.1));
    for (int i = 1; i <= row.clips; ++i) {
        char clip[32];
        std::snprintf(clip, sizeof clip, "CLIP%04d.WAV", i);
        const bench::Run cut =
            bench::run("ffmpeg", {"-nostdin", "-v", "error", "-y", "-ss", std::to_string(at(random)), "-t",
                                  std::to_string(row.seconds), "-i", second.string(), "-c:a", "pcm_s24le",
                                  (folder / clip).string()});
        if (cut.status != 0) throw std::runtime_error("ffmpeg could not cut " + second.string());
    }
    bench::run("touch", {(folder / "done").string()});
    return folder;
}

bench::Run sync(const std::string& engine, const fs::path& folder, const fs::path& cache) {
    std::error_code ec;
    fs::remove_all(cache, ec);
    ::setenv("CORVANE_AUDIO_CACHE", cache.c_str(), 1);
    bench::Run r =
        bench::run(engine, {"sync", folder.string(), "-o", (folder.parent_path() / "out.fcpxml").string()});
    ::unsetenv("CORVANE_AUDIO_CACHE");
    fs::remove_all(cache, ec);
    return r;
}

// The median time and the largest peak of the runs.
bench::Run summary(std::vector<bench::Run> runs) {
    std::sort(runs.begin(), runs.end(), [](const auto& a, const auto& b) { return a.seconds < b.seconds; });
    bench::Run m = runs[runs.size() / 2];
    for (const auto& r : runs) m.peak_mb = std::max(m.peak_mb, r.peak_mb);
    return m;
}

}  // namespace

int main(int argc, char** argv) {
    std::string keep, against;
    int repeats = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string w = argv[i];
        if (w == "--folder") keep = argv[i + 1];
        if (w == "--repeats") repeats = std::max(1, std::atoi(argv[i + 1]));
        if (w == "--ondrel") ondrel = argv[i + 1];
        if (w == "--against") against = argv[i + 1];
    }
    brindle::testing::TempFolder temp;
    const fs::path root = keep.empty() ? temp.path() : fs::path(keep);
    for (const auto& [day, seconds] : DAYS) {
        if (fs::exists(root / day / "truth.json")) continue;
        const bench::Run made =
            bench::run(MAKE_SHOOT_PATH, {(root / day).string(), "--seconds", std::to_string(seconds),
                                         "--seed", "9", "--second-recorder"});
        if (made.status != 0) {
            std::fprintf(stderr, "make_shoot failed (%d)\n", made.status);
            return 1;
        }
    }
    std::printf("%-22s %10s %10s", "clips", "s", "peak MB");
    if (!against.empty()) std::printf(" %10s %10s %8s %8s", "other s", "other MB", "s ×", "MB ×");
    std::printf("\n");
    for (const Row& row : ROWS) {
        const fs::path folder = clips_folder(root, row);
        std::vector<bench::Run> mine, theirs;
        for (int i = 0; i < repeats; ++i) {
            if (!against.empty()) theirs.push_back(sync(against, folder, root / "cache"));
            mine.push_back(sync(ondrel, folder, root / "cache"));
        }
        const bench::Run m = summary(mine);
        std::printf("%-22s %10.2f %10.0f", folder.filename().c_str(), m.seconds, m.peak_mb);
        if (!against.empty()) {
            const bench::Run t = summary(theirs);
            std::printf(" %10.2f %10.0f %8.2f %8.2f", t.seconds, t.peak_mb, m.seconds / t.seconds,
                        m.peak_mb / t.peak_mb);
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    return 0;
}
