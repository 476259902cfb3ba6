// Speed and memory of the sound loader, against the ffmpeg command doing the same work.
//
//   audio_bench [--minutes N] [--hours H]
//
// Makes its media in a temporary folder: N minutes (default 10) of WAV 48 kHz/24-bit stereo,
// AAC 48 kHz stereo in MOV and 24-bit PCM in MXF, and an H-hour (default 2) 16-bit WAV. Each
// measurement runs in a child process, so that its peak memory is its own.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "brindle/audio.hpp"
#include "media_fixtures.hpp"

namespace {

using brindle::testing::run_ffmpeg;
using brindle::testing::TempFolder;
using Clock = std::chrono::steady_clock;

// One measurement as the table prints it. Both figures come from a single run, so they can be read
// together.
struct Run {
    double seconds = 0;
    double peak_mb = 0;
};

// Runs `work` in a child process; its wall time and peak resident memory.
Run measure(const std::function<void()>& work) {
    // After fork the child has its own copy of memory, so setting a variable there would not reach
    // the parent. The pipe carries the one double back.
    int pipe_fd[2];
    if (::pipe(pipe_fd) != 0) std::abort();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe_fd[0]);
        // The clock starts inside the child, so the cost of fork is left out. ffmpeg_floor starts
        // its clock before fork and so counts process start as well.
        const auto start = Clock::now();
        work();
        const double s = std::chrono::duration<double>(Clock::now() - start).count();
        // _exit skips the exit handlers and stdio flushing copied from the parent; a plain exit
        // could print text still buffered in the parent a second time.
        if (::write(pipe_fd[1], &s, sizeof s) != sizeof s) ::_exit(1);
        ::_exit(0);
    }
    ::close(pipe_fd[1]);
    Run run;
    // Blocks until the child writes or ends. The parent has to close its write end first, or a
    // child that died without writing would leave this read waiting forever. Anything short of a
    // whole double gives -1.
    if (::read(pipe_fd[0], &run.seconds, sizeof run.seconds) != sizeof run.seconds) run.seconds = -1;
    ::close(pipe_fd[0]);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    // wait4 reports on this child alone, whereas RUSAGE_CHILDREN would give the largest of all
    // children so far. Linux counts ru_maxrss in kilobytes, so 204800 becomes 200 MB.
    run.peak_mb = double(usage.ru_maxrss) / 1024.0;
    return run;
}

// The ffmpeg command decoding to mono at `rate` and throwing the samples away: the floor.
Run ffmpeg_floor(const std::string& file, int rate) {
    rusage before{};
    ::getrusage(RUSAGE_CHILDREN, &before);
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const std::string r = std::to_string(rate);
        ::execlp("ffmpeg", "ffmpeg", "-nostdin", "-v", "error", "-i", file.c_str(), "-vn", "-ac", "1", "-ar",
                 r.c_str(), "-f", "f32le", "-y", "/dev/null", (char*)nullptr);
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    // The time is taken after wait4 returns, so it spans starting ffmpeg, decoding and exit.
    return {std::chrono::duration<double>(Clock::now() - start).count(), double(usage.ru_maxrss) / 1024.0};
}

// Calls `f` at least once, even for n below 1, and keeps the fastest run whole. Runs of 1.2 s/80
// MB, 1.0 s/90 MB and 1.1 s/70 MB give 1.0 s/90 MB: the peak belongs to the fastest run and is not
// itself a minimum.
Run best_of(int n, const std::function<Run()>& f) {
    Run best = f();
    for (int i = 1; i < n; ++i) {
        const Run r = f();
        if (r.seconds < best.seconds) best = r;
    }
    return best;
}

// The output path must be the last word, since the failure message names it from there.
void make(const std::vector<std::string>& words) {
    if (!run_ffmpeg(words)) {
        std::fprintf(stderr, "ffmpeg failed making %s\n", words.back().c_str());
        std::exit(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    double minutes = 10, hours = 2;
    // Options are read in pairs, so a last word without a value is ignored, as is a pair with an
    // unknown name.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--minutes") minutes = std::atof(argv[i + 1]);
        if (std::string(argv[i]) == "--hours") hours = std::atof(argv[i + 1]);
    }
    TempFolder folder;
    const std::string d = std::to_string(minutes * 60);
    const std::string noise = "anoisesrc=r=48000:a=0.3:c=pink:d=" + d;
    std::printf("making %.0f-minute media in %s\n", minutes, folder.path().c_str());
    make({"-f", "lavfi", "-i", noise, "-ac", "2", "-c:a", "pcm_s24le", folder / "wav24.wav"});
    make({"-f", "lavfi", "-i", noise, "-ac", "2", "-c:a", "aac", "-b:a", "192k", folder / "aac.mov"});
    // The picture is tiny to keep the file mostly sound, and -shortest ends it with the shorter of
    // the two streams.
    make({"-f", "lavfi", "-i", "color=size=64x48:rate=25:d=" + d, "-f", "lavfi", "-i", noise, "-c:v",
          "mpeg2video", "-c:a", "pcm_s24le", "-shortest", folder / "pcm.mxf"});

    ::setenv("CORVANE_AUDIO_CACHE", "", 1);
    const int rate = brindle::audio::ANALYSIS_RATE;
    std::printf("\ndecode to mono at %d Hz, best of 3 (media seconds per second; ratio: ours / ffmpeg)\n",
                rate);
    std::printf("%-10s %12s %12s %8s %10s %10s\n", "file", "ours", "ffmpeg", "ratio", "ours MB", "ffmpeg MB");
    for (const char* name : {"wav24.wav", "aac.mov", "pcm.mxf"}) {
        const std::string file = folder / name;
        const Run ours = best_of(3, [&] { return measure([&] { brindle::audio::load_audio(file, rate); }); });
        const Run floor = best_of(3, [&] { return ffmpeg_floor(file, rate); });
        const double media_s = minutes * 60;
        // With 600 s of media, a 2 s load prints 300, and against a 4 s ffmpeg run the ratio is
        // 0.50: below 1 means ours is faster.
        std::printf("%-10s %12.0f %12.0f %8.2f %10.0f %10.0f\n", name, media_s / ours.seconds,
                    media_s / floor.seconds, ours.seconds / floor.seconds, ours.peak_mb, floor.peak_mb);
    }

    const std::string cache = folder / "cache";
    ::setenv("CORVANE_AUDIO_CACHE", cache.c_str(), 1);
    const std::string aac = folder / "aac.mov";
    // Run once only, because a repeat would find what this load left in the cache folder. The
    // folder is on disk, so it outlasts the child and serves the later loads.
    const Run first = measure([&] { brindle::audio::load_audio(aac, rate); });
    const Run second = best_of(3, [&] { return measure([&] { brindle::audio::load_audio(aac, rate); }); });
    std::printf("\ncache, AAC: first load %.3f s, second %.3f s: %.0fx faster\n", first.seconds,
                second.seconds, first.seconds / second.seconds);
    ::setenv("CORVANE_AUDIO_CACHE", "", 1);

    const std::string hd = std::to_string(hours * 3600);
    std::printf("\nmaking a %.1f-hour 16-bit WAV\n", hours);
    make({"-f", "lavfi", "-i", "anoisesrc=r=48000:a=0.3:c=pink:d=" + hd, "-c:a", "pcm_s16le",
          folder / "long.wav"});
    const std::string long_wav = folder / "long.wav";
    const double span = hours * 3600;
    // Three 4-second ranges spread over each file, read at the check's rate.
    auto three = [](double length) {
        // Pairs of start and length. For 600 s the starts are 60, 300 and 536, the last range
        // ending at 90% of the file.
        return std::vector<std::pair<double, double>>{
            {length * 0.1, 4.0}, {length * 0.5, 4.0}, {length * 0.9 - 4.0, 4.0}};
    };
    const Run short_ranges = best_of(3, [&] {
        return measure(
            [&] { brindle::audio::windowed_stretches(folder / "wav24.wav", three(minutes * 60), 16000); });
    });
    // Asks for the same 12 s of sound as the short file, so time and memory can be compared across
    // lengths.
    const Run long_ranges = best_of(3, [&] {
        return measure([&] { brindle::audio::windowed_stretches(long_wav, three(span), 16000); });
    });
    std::printf(
        "windowed_stretches, 3 x 4 s at 16 kHz: %.0f-minute file %.3f s %.0f MB; %.1f-hour file %.3f s %.0f "
        "MB\n",
        minutes, short_ranges.seconds, short_ranges.peak_mb, hours, long_ranges.seconds, long_ranges.peak_mb);
    const Run whole = measure([&] { brindle::audio::load_audio(long_wav, rate); });
    const Run whole_floor = ffmpeg_floor(long_wav, rate);
    std::printf("whole %.1f-hour file at %d Hz: ours %.1f s %.0f MB, ffmpeg %.1f s %.0f MB\n", hours, rate,
                whole.seconds, whole.peak_mb, whole_floor.seconds, whole_floor.peak_mb);
    return 0;
}
