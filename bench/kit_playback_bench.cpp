// Playback cost: the mixer playing 16 files of two hours each.
//   kit_playback_bench [folder [files]]
// Makes one two-hour AAC recording (once, kept in the folder) and 16 links to it, so the mixer
// has 16 files to decode as in a long shoot, then reports:
//   - CPU per second of sound while all 16 play (how many times real time one core mixes),
//   - time from a seek (or play) to the first mixed block, at positions across the two hours,
//   - resident memory, which must not grow with the media's length.
#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "BrindleKit/PlaybackComposition.hpp"
#include "support/process.hpp"

namespace {

constexpr double HOURS = 2.0;

double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

long peakRssMiB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024;
}

}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    const int FILES = argc > 2 ? std::max(1, std::atoi(argv[2])) : 16;
    const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "corvane-playback-bench";
    fs::create_directories(dir);
    const fs::path master = dir / "long.m4a";
    if (!fs::exists(master)) {
        std::printf("making a %.0f-hour AAC recording in %s (once)...\n", HOURS, dir.c_str());
        const int status = testing_support::spawn_and_wait(
            "ffmpeg",
            {"-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
             "anoisesrc=c=pink:r=48000:a=0.2:d=" + std::to_string(int(HOURS * 3600)), "-ac", "1", "-c:a",
             "aac", "-b:a", "96k", master.string()},
            -1, -1, {});
        if (status != 0) {
            std::fprintf(stderr, "ffmpeg failed\n");
            return 1;
        }
    }
    std::vector<brindlekit::PlaybackSegment> segments;
    for (int i = 0; i < FILES; ++i) {
        const fs::path link = dir / ("cam" + std::to_string(i) + ".m4a");
        if (!fs::exists(link)) fs::create_symlink(master, link);
        // Each file in one piece across the whole timeline, offset a little so no two read alike.
        segments.push_back({QString::fromStdString(link.filename().string()),
                            QString::fromStdString(link.string()), 0.0, double(i) * 0.37, HOURS * 3600 - 10});
    }
    QSet<QString> audible;
    for (const auto& s : segments) audible.insert(s.file);

    brindlekit::AudioSourceCache cache;
    auto t0 = std::chrono::steady_clock::now();
    auto mixer = brindlekit::playbackMixer(brindlekit::playbackComposition(segments, cache));
    const double build_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    mixer->setGains(brindlekit::playbackMix(mixer->plan().table, audible));
    std::printf("plan of %zu files built in %.1f ms\n", mixer->plan().tracks.size(), build_ms);

    const int64_t block = 1024;
    std::vector<float> out(size_t(block) * 2);

    // Seek to sound: the first block after jumping somewhere new.
    std::mt19937 rng(7);
    std::vector<double> seek_ms;
    for (int i = 0; i < 12; ++i) {
        const int64_t at =
            int64_t(std::uniform_real_distribution<double>(60, HOURS * 3600 - 120)(rng) * 48000);
        t0 = std::chrono::steady_clock::now();
        mixer->render(out.data(), block, at);
        seek_ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(seek_ms.begin(), seek_ms.end());
    std::printf("seek to first block (%d files): median %.1f ms, worst %.1f ms\n", FILES,
                seek_ms[seek_ms.size() / 2], seek_ms.back());

    // Continuous mixing.
    const double seconds = 120.0;
    int64_t at = int64_t(1800 * 48000);
    mixer->render(out.data(), block, at);
    at += block;
    const double cpu0 = cpuSeconds();
    for (int64_t done = 0; done < int64_t(seconds * 48000); done += block, at += block)
        mixer->render(out.data(), block, at);
    const double cpu = cpuSeconds() - cpu0;
    std::printf("mixing %d files: %.3f s of CPU for %.0f s of sound = %.0f x real time on one core\n", FILES,
                cpu, seconds, seconds / cpu);
    std::printf("peak resident memory: %ld MiB\n", peakRssMiB());
    return 0;
}
