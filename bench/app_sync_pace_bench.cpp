// Whether the application keeps pace with the engine on a day of many short files: the same sync,
// `ondrel sync --json` alone against a whole document window (offscreen, the real engine) that
// opens the AAF and syncs it, at 250, 1,000, 2,000 and 5,000 files.
//
//   app_sync_pace_bench [--files N,N,...] [--folder DIR] [--cameras K] [--clip S]
//
// Each shoot is one recorder over the whole scene and N short camera clips (S seconds, default 5)
// spread over K cameras (default 16), written as plain wave files so that thousands of them take
// seconds to make; its AAF places every clip roughly. Shoots go to a temporary folder removed at
// the end, or to DIR, kept and reused. Every sync starts with an empty audio cache of its own.
//
// Per size: the engine's wall time alone; the window's wall time for the same sync and how much
// it adds; the application's own processor time (its GUI thread, and all its threads without the
// engine) and its own peak memory, also per file. Goal: the application adds at most 20 % to the
// engine's time at 2,000 files. The window runs in a child process of its own per size, so each
// peak is that sync's alone.

// clang-format off
// Before any Qt header: Qt defines `slots` as a word of its own.
#include "aafmodel/aafmodel.hpp"
// clang-format on

#include <fcntl.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QSettings>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Corvane/MainWindow.hpp"
#include "Corvane/WindowManager.hpp"
#include "bench/bench_process.hpp"
#include "support/temp_folder.hpp"
#include "synth/shoot.hpp"

namespace {

namespace fs = std::filesystem;
using brindlekit::DocState;

constexpr int RATE = 16000;  // every file's sound: the engine analyses no finer
constexpr int FPS = 25;
constexpr double GAP = 1.0;  // seconds between one camera's clips

void writeWav(const fs::path& path, const std::vector<float>& sound) {
    bench::WavWriter out(path.string(), RATE);
    out.write(sound.data(), sound.size());
}

// Writes the shoot of `files` camera clips into `folder` (unless its AAF is there) and returns
// the AAF's path.
fs::path makeShoot(const fs::path& folder, int files, int cameras, double clip) {
    const fs::path aaf = folder / "shoot.aaf";
    if (fs::exists(aaf)) return aaf;
    const int perCamera = (files + cameras - 1) / cameras;
    const double step = clip + GAP;
    const double seconds = perCamera * step + step;
    const auto scene = shoot::scene(seconds + 10, RATE, 17);
    fs::create_directories(folder / "media" / "Sound");
    const fs::path recorder = folder / "media" / "Sound" / "REC0001.WAV";
    writeWav(recorder,
             shoot::hear(scene, RATE, seconds, shoot::Clock{0, 0}, shoot::Mic{1, 80, 7000, 0.1, 35, 3}));

    aafmodel::BuildTimeline t;
    t.name = "Many short clips";
    t.edit_rate = {FPS, 1};
    t.timecode_start = 3600LL * FPS;
    for (int c = 0; c < cameras; ++c) t.tracks.push_back({"picture", {FPS, 1}, "", {}});
    for (int c = 0; c <= cameras; ++c) t.tracks.push_back({"sound", {RATE, 1}, "", {}});
    const auto samples = static_cast<std::int64_t>(std::llround(seconds * RATE));
    t.media.push_back({"REC0001.WAV", aafmodel::file_url(recorder), "sound", {RATE, 1}, samples});
    t.tracks[static_cast<std::size_t>(cameras)].clips.push_back({"REC0001.WAV", 2 * RATE, samples, 0});

    shoot::Random rng(5);
    for (int i = 0; i < files; ++i) {
        const int camera = i % cameras;
        const int take = i / cameras;
        char device[16], name[32];
        std::snprintf(device, sizeof device, "CAM%02d", camera + 1);
        std::snprintf(name, sizeof name, "C%02d_%05d.WAV", camera + 1, take + 1);
        const fs::path dir = folder / "media" / device;
        fs::create_directories(dir);
        const double offset = take * step + camera * step / cameras;
        const shoot::Mic mic{0.7, 150, 5000, 0.4, 20, static_cast<std::uint64_t>(100 + i)};
        writeWav(dir / name, shoot::hear(scene, RATE, clip, shoot::Clock{offset, 0}, mic));
        const auto frames = static_cast<std::int64_t>(std::floor(clip * FPS));
        t.media.push_back({name, aafmodel::file_url(dir / name), "picture", {FPS, 1}, frames});
        // Roughly in place, as an editor drops clips by eye: off by up to two seconds.
        const double rough = std::max(0.0, 2 + offset + rng.uniform(-2, 2));
        t.tracks[static_cast<std::size_t>(camera)].clips.push_back(
            {name, std::llround(rough * FPS), frames, 0});
        t.tracks[static_cast<std::size_t>(cameras + 1 + camera)].clips.push_back(
            {name, std::llround(rough * RATE), static_cast<std::int64_t>(clip * RATE), 0});
    }
    for (auto& track : t.tracks)
        std::sort(track.clips.begin(), track.clips.end(),
                  [](const auto& a, const auto& b) { return a.position < b.position; });
    aafmodel::build_timeline(t).save_as(aaf);
    return aaf;
}

double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double selfCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return bench::cpu_seconds(usage);
}

double selfPeakMb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Turns the event loop until `done` holds (checked whenever the document's state changes, and
// every 50 ms); false after `limit`.
template <class Done>
bool waitFor(brindlekit::SyncDocument& doc, Done done, std::chrono::seconds limit) {
    if (done()) return true;
    QEventLoop loop;
    QObject::connect(&doc, &brindlekit::SyncDocument::stateChanged, &loop, [&] {
        if (done()) loop.quit();
    });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    poll.start(50);
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    loop.exec();
    return done();
}

// The child's part: one window opens `aaf`, syncs it, and reports on one line
// "WALL GUI_CPU CPU PEAK_MB BASE_MB".
int runWindow(int argc, char** argv, const QString& aaf) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    testing_support::TempFolder folder;
    QSettings settings(QString::fromStdString(folder / "Corvane.conf"), QSettings::IniFormat);
    settings.setValue("welcomeSeen", true);
    corvane::WindowManager manager(settings, corvane::FileChooser{}, [] {
        return std::make_unique<brindlekit::EngineClient>(QStringLiteral(ONDREL_PATH));
    });
    manager.setMessageBox([](QWidget*, const QString&, const QString&) {});
    corvane::MainWindow* window = manager.openWindow(aaf);
    brindlekit::SyncDocument& doc = window->document();
    if (!waitFor(
            doc, [&] { return doc.state().is<DocState::opened>() || doc.state().is<DocState::failed>(); },
            std::chrono::seconds(120)) ||
        !doc.state().is<DocState::opened>()) {
        std::fprintf(stderr, "the AAF did not open: %s\n", qPrintable(doc.log()));
        return 1;
    }
    QCoreApplication::processEvents();
    const double base = selfPeakMb();
    const double gui0 = threadCpuSeconds();
    const double cpu0 = selfCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    doc.sync();
    const auto ended = [&] {
        return doc.state().is<DocState::synced>() || doc.state().is<DocState::failed>();
    };
    if (!waitFor(doc, ended, std::chrono::seconds(3600)) || !doc.state().is<DocState::synced>()) {
        std::fprintf(stderr, "the sync did not end well: %s\n", qPrintable(doc.log()));
        return 1;
    }
    // What the window still does for the sync's last events counts too.
    QCoreApplication::processEvents();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.3f %.3f %.3f %.1f %.1f\n", wall, threadCpuSeconds() - gui0, selfCpuSeconds() - cpu0,
                selfPeakMb(), base);
    std::fflush(stdout);
    manager.closeAll();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}

// The engine alone, its events written to a file in memory.
bench::Run engineAlone(const fs::path& aaf, const fs::path& work) {
    const fs::path cache = work / "cache-engine";
    fs::remove_all(cache);
    ::setenv("CORVANE_AUDIO_CACHE", cache.c_str(), 1);
    std::error_code ec;
    const fs::path events = fs::path(fs::is_directory("/dev/shm", ec) ? "/dev/shm" : "/tmp") /
                            ("app-sync-pace-" + std::to_string(::getpid()) + ".jsonl");
    const int fd = ::open(events.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    bench::Run r;
    rusage usage{};
    const auto start = std::chrono::steady_clock::now();
    r.status = testing_support::spawn_and_wait(
        ONDREL_PATH, {"sync", aaf.string(), "-o", (work / "synced.aaf").string(), "--json"}, fd, -1, {},
        &usage);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::close(fd);
    fs::remove(events);
    ::unsetenv("CORVANE_AUDIO_CACHE");
    fs::remove_all(cache);
    r.peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
    r.cpu_seconds = bench::cpu_seconds(usage);
    return r;
}

struct WindowRun {
    bool ok = false;
    double wall = 0, gui = 0, cpu = 0, peak = 0, base = 0;
};

WindowRun window(const std::string& self, const fs::path& aaf, const fs::path& work) {
    const fs::path cache = work / "cache-window";
    fs::remove_all(cache);
    ::setenv("CORVANE_AUDIO_CACHE", cache.c_str(), 1);
    const bench::Run r = bench::run(self, {"--window", aaf.string()});
    ::unsetenv("CORVANE_AUDIO_CACHE");
    fs::remove_all(cache);
    WindowRun w;
    std::istringstream in(r.out);
    w.ok = r.status == 0 && static_cast<bool>(in >> w.wall >> w.gui >> w.cpu >> w.peak >> w.base);
    return w;
}

std::vector<int> parseSizes(const std::string& text) {
    std::vector<int> sizes;
    std::istringstream in(text);
    for (std::string item; std::getline(in, item, ',');)
        if (!item.empty()) sizes.push_back(std::atoi(item.c_str()));
    return sizes;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--window")
        return runWindow(argc, argv, QString::fromLocal8Bit(argv[2]));

    std::vector<int> sizes = {250, 1000, 2000, 5000};
    std::optional<fs::path> kept;
    int cameras = 16;
    double clip = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string w = argv[i];
        if (w == "--files") sizes = parseSizes(argv[i + 1]);
        if (w == "--folder") kept = fs::absolute(argv[i + 1]);
        if (w == "--cameras") cameras = std::max(1, std::atoi(argv[i + 1]));
        if (w == "--clip") clip = std::max(1.0, std::atof(argv[i + 1]));
    }
    testing_support::TempFolder temp;
    const fs::path root = kept.value_or(temp.path());
    const std::string self = fs::canonical("/proc/self/exe").string();

    std::printf("%6s  %9s  %9s  %7s  %9s  %9s  %9s  %8s  %10s  %10s\n", "files", "engine s", "window s",
                "added", "GUI cpu s", "app cpu s", "cpu ms/f", "peak MB", "engine MB", "app KB/f");
    for (int files : sizes) {
        const auto made = std::chrono::steady_clock::now();
        const fs::path aaf = makeShoot(root / ("shoot-" + std::to_string(files)), files, cameras, clip);
        const double madeIn = std::chrono::duration<double>(std::chrono::steady_clock::now() - made).count();
        if (madeIn > 1) std::fprintf(stderr, "(made the %d-file shoot in %.1f s)\n", files, madeIn);
        const fs::path work = temp.path() / ("work-" + std::to_string(files));
        fs::create_directories(work);
        const bench::Run engine = engineAlone(aaf, work);
        // 1: some clip stayed unmatched, as a few of a rough day do.
        if (engine.status != 0 && engine.status != 1) {
            std::fprintf(stderr, "ondrel failed on %d files\n", files);
            return 1;
        }
        const WindowRun w = window(self, aaf, work);
        if (!w.ok) {
            std::fprintf(stderr, "the window failed on %d files\n", files);
            return 1;
        }
        std::printf("%6d  %9.2f  %9.2f  %6.0f%%  %9.2f  %9.2f  %9.2f  %8.0f  %10.0f  %10.1f\n", files,
                    engine.seconds, w.wall, 100 * (w.wall - engine.seconds) / engine.seconds, w.gui, w.cpu,
                    1000 * w.cpu / files, w.peak, engine.peak_mb, 1024 * (w.peak - w.base) / files);
        std::fflush(stdout);
    }
    std::printf("goal: the window adds at most 20%% to the engine's time at 2,000 files\n");
    return 0;
}
