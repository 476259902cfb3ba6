// Speed and memory of the sync check (`ondrel check`) on long media: they must follow the number
// of windows measured, not the length of the recordings.
//
//   check_bench [--hours H,H,...] [--clips N] [--repeat R] [--folder DIR]
//
// For each length H (default 1 and 2 hours) it makes a recorder's WAV (48 kHz, 16-bit) of a
// synthetic scene, N camera clips (default 40) of 75 s spread evenly over it, each a noisy copy
// of the recorder's sound laid on the timeline a known few milliseconds late or early, and the
// AAF; then it times `ondrel check` on it in a child process (best of R runs, default 3) and
// reads the child's peak memory.
// The longest length is measured again with half the clips. For comparison it also reads the
// reference's windows both as one array from time zero (`audio::windowed`) and as stretches.
// Media go to a temporary folder removed at the end, or to DIR, kept.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "aafmodel/aafmodel.hpp"
#include "bench/bench_process.hpp"
#include "brindle/audio.hpp"
#include "brindle/check.hpp"
#include "brindle/windows.hpp"
#include "media_fixtures.hpp"
#include "synth/shoot.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int RATE = 48000;            // every file's sound
constexpr double CLIP_SECONDS = 75.0;  // three windows each: 0.1 s and 60.1 s in, and at the end
constexpr double BLOCK_SECONDS = 60.0;

// Where clip i of n starts in the recorder's time, and how late the timeline lays it.
double clip_start(int i, int n, double seconds) {
    return i * (seconds / n) + 5.0;
}
double clip_late(int i) {
    return ((i % 9) - 4) * 0.005;
}

std::string name_of(int i) {
    char name[32];
    std::snprintf(name, sizeof name, "C%03d.wav", i + 1);
    return name;
}

// Samples [from, from + count) of a 16-bit mono WAV written by WavWriter.
std::vector<float> read_wav(const std::string& path, std::int64_t from, std::int64_t count) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(44 + from * 2);
    std::vector<std::int16_t> pcm(static_cast<std::size_t>(count));
    in.read(reinterpret_cast<char*>(pcm.data()), std::streamsize(count * 2));
    std::vector<float> out(pcm.size());
    for (std::size_t i = 0; i < pcm.size(); ++i) out[i] = float(pcm[i]) / 32767.0f;
    return out;
}

struct Media {
    std::string aaf, reference;
    std::vector<std::vector<brindle::windows::Window>> plans;
};

// The recorder, `clips` cameras and the timeline, in `folder`.
Media make(const fs::path& folder, double seconds, int clips) {
    fs::create_directories(folder);
    Media m;
    m.reference = (folder / "REC.wav").string();
    if (!fs::exists(m.reference)) {  // one recorder serves every clip count
        bench::WavWriter rec(m.reference, RATE);
        const auto blocks = static_cast<int>(std::ceil(seconds / BLOCK_SECONDS));
        for (int b = 0; b < blocks; ++b) {
            const double length = std::min(BLOCK_SECONDS, seconds - b * BLOCK_SECONDS);
            const auto block = shoot::scene(length, RATE, 1000 + static_cast<std::uint64_t>(b));
            rec.write(block.data(), block.size());
        }
    }
    aafmodel::BuildTimeline t;
    t.edit_rate = {25, 1};
    const auto units = [](double s) { return static_cast<std::int64_t>(std::llround(s * RATE)); };
    t.tracks.push_back({"sound", {RATE, 1}, "", {{"REC.wav", 0, units(seconds), 0}}});
    t.media.push_back({"REC.wav", "file://" + m.reference, "sound", {RATE, 1}, units(seconds)});
    aafmodel::BuildTrack cams{"sound", {RATE, 1}, "", {}};
    shoot::Random rng(5);
    for (int i = 0; i < clips; ++i) {
        const double at = clip_start(i, clips, seconds);
        auto sound = read_wav(m.reference, units(at), units(CLIP_SECONDS));
        for (float& v : sound) v = static_cast<float>(0.7 * v + 0.01 * rng.normal());
        const std::string path = (folder / name_of(i)).string();
        bench::WavWriter(path, RATE).write(sound.data(), sound.size());
        cams.clips.push_back({name_of(i), units(at + clip_late(i)), units(CLIP_SECONDS), 0});
        t.media.push_back({name_of(i), "file://" + path, "sound", {RATE, 1}, units(CLIP_SECONDS)});
        m.plans.push_back(brindle::windows::measurements(
            brindle::windows::SoundPieces{{at + clip_late(i), 0, CLIP_SECONDS}}, 0.0));
    }
    t.tracks.push_back(cams);
    m.aaf = (folder / "timeline.aaf").string();
    aafmodel::build_timeline(t).save_as(m.aaf);
    return m;
}

// Runs `work` in a child process: its wall time and peak memory.
bench::Run in_child(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        work();
        ::_exit(0);
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    bench::Run run;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.peak_mb = double(usage.ru_maxrss) / 1024.0;
    return run;
}

struct Row {
    double hours;
    int clips;
};

std::vector<double> parse_list(const std::string& text) {
    std::vector<double> out;
    std::stringstream list(text);
    for (std::string item; std::getline(list, item, ',');) out.push_back(std::atof(item.c_str()));
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<double> hours{1, 2};
    int clips = 40;
    int repeat = 3;
    std::string keep;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string w = argv[i];
        if (w == "--hours") hours = parse_list(argv[i + 1]);
        if (w == "--clips") clips = std::atoi(argv[i + 1]);
        if (w == "--folder") keep = argv[i + 1];
        if (w == "--repeat") repeat = std::max(1, std::atoi(argv[i + 1]));
    }
    std::sort(hours.begin(), hours.end());
    std::vector<Row> rows;
    for (double h : hours) rows.push_back({h, clips});
    rows.push_back({hours.back(), clips / 2});

    brindle::testing::TempFolder temp;
    const fs::path root = keep.empty() ? temp.path() : fs::path(keep);
    ::setenv("CORVANE_AUDIO_CACHE", "", 1);  // the check reads windows; nothing is cached anyway

    std::printf("ondrel check: %.0f-second clips, three windows each, media 48 kHz 16-bit WAV\n",
                CLIP_SECONDS);
    std::printf("%6s %6s %8s %9s %9s %10s %12s %12s %12s\n", "hours", "clips", "windows", "check s",
                "check MB", "max err ms", "array MB", "stretches MB", "stretches s");
    for (const auto& [h, n] : rows) {
        char sub[64];
        std::snprintf(sub, sizeof sub, "%gh", h);
        const auto made_at = std::chrono::steady_clock::now();
        const Media m = make(root / sub, h * 3600, n);
        const double made_s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - made_at).count();
        std::fprintf(stderr, "made %s with %d clips in %.0f s\n", sub, n, made_s);

        // The best of a few runs: the machine's other work only ever adds time.
        bench::Run check;
        for (int r = 0; r < repeat; ++r) {
            const bench::Run run =
                bench::run(ONDREL_PATH, {"check", m.aaf, "--reference", "REC.wav", "--json"});
            if (run.status != 0) {
                std::fprintf(stderr, "ondrel check failed (%d)\n", run.status);
                return 1;
            }
            if (r == 0 || run.seconds < check.seconds) check = run;
        }
        nlohmann::json checked;
        std::istringstream lines(check.out);
        for (std::string line; std::getline(lines, line);) {
            auto event = nlohmann::json::parse(line);
            if (event["event"] == "checked") checked = event;
        }
        int windows = 0;
        double worst_error = 0;
        for (const auto& clip : checked["clips"]) {
            windows += clip["windows"].get<int>();
            const int i = std::atoi(clip["name"].get<std::string>().c_str() + 1) - 1;
            const double want = -clip_late(i) * 1000;
            if (clip["windows"].get<int>() > 0)
                worst_error = std::max(worst_error, std::fabs(clip["median_ms"].get<double>() - want));
            else
                worst_error = INFINITY;
        }

        // The reference's reading alone: the whole array from time zero against the stretches.
        std::vector<brindle::windows::Range> ranges;
        using brindle::check::EDGE_S;
        using brindle::windows::READ_AROUND_S;
        for (const auto& plan : m.plans)
            for (const auto& w : plan)
                ranges.emplace_back(w.reference_s - READ_AROUND_S - EDGE_S,
                                    w.length_s + 2 * (READ_AROUND_S + EDGE_S));
        const auto merged = brindle::windows::merge(ranges);
        const bench::Run array =
            in_child([&] { brindle::audio::windowed(m.reference, merged, brindle::windows::RATE); });
        const bench::Run stretches = in_child(
            [&] { brindle::audio::windowed_stretches(m.reference, merged, brindle::windows::RATE); });

        std::printf("%6g %6d %8d %9.2f %9.0f %10.2f %12.0f %12.0f %12.2f\n", h, n, windows, check.seconds,
                    check.peak_mb, worst_error, array.peak_mb, stretches.peak_mb, stretches.seconds);
        std::fflush(stdout);
    }
    const bench::Run empty = in_child([] {});
    std::printf("(a child that does nothing peaks at %.0f MB: the floor of the last two MB columns)\n",
                empty.peak_mb);
    return 0;
}
