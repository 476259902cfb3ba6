// Whether the application keeps pace with the engine on a day of many short files: the same sync,
// `ondrel sync --json` alone against a whole document window (the real engine) that opens the AAF
// and syncs it, at 250, 1,000, 2,000 and 5,000 files.
//
//   app_sync_pace_bench [--files N,N,...] [--runs R] [--display] [--screen WxH] [--paints]
//                       [--folder DIR] [--cameras K] [--clip S]
//
// The window paints offscreen, or with --display on a real X server of its own: a private Xvfb
// (screen WxH, default 1366x768) started for each run, which draws in software as a machine
// without a graphics driver does, and whose own processor time competes with the engine's.
// --paints writes to stderr how many times each widget painted during each sync. On a shared
// machine pin the whole benchmark to some cores (`taskset -c 0-3 ...`) and compare processor
// times rather than wall times.
//
// Each shoot is one recorder over the whole scene and N short camera clips (S seconds, default 5)
// spread over K cameras (default 16), written as plain wave files so that thousands of them take
// seconds to make; its AAF places every clip roughly. Shoots go to a temporary folder removed at
// the end, or to DIR, kept and reused. Every sync starts with an empty audio cache of its own.
//
// Per size and run: the engine's wall time alone; the window's time from Sync to the result shown
// (the lanes painted after the document is synced) and its ratio to the engine's; the
// application's own processor time (its GUI thread, and all its threads without the engine); the
// engine's processor time alone and inside the application; the X server's during the sync; the
// application's own peak memory, also per file. Goal: the application adds at most 20 % to the
// engine's time at 2,000 files. The window runs in a child process of its own per run, so each
// peak is that sync's alone.

// clang-format off
// Before any Qt header: Qt defines `slots` as a word of its own.
#include "aafmodel/aafmodel.hpp"
// clang-format on

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QHash>
#include <QSettings>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Corvane/MainWindow.hpp"
#include "Corvane/TimelineView.hpp"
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

// The processor time of the engines this process started and has waited for.
double childrenCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return bench::cpu_seconds(usage);
}

// The processor time of another process so far (user and system, from /proc); 0 without one.
double processCpuSeconds(pid_t pid) {
    if (pid <= 0) return 0;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // The fields after the command's name, which may hold blanks, in parentheses.
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i)
        if (i >= 14) ticks += std::stod(field);  // utime, stime
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Counts the paint events of each widget, named by its class and object name.
class PaintCounter : public QObject {
  public:
    std::map<QString, int> counts;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && watched->isWidgetType())
            ++counts[QString::fromLatin1(watched->metaObject()->className()) + QLatin1Char(' ') +
                     watched->objectName()];
        return false;
    }
};

// Notes whether a widget painted since it was last asked.
class PaintSeen : public QObject {
  public:
    bool painted = false;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) painted = true;
        return false;
    }
};

// Turns the event loop until `done` holds (checked whenever the document's state changes, and
// every 10 ms); false after `limit`.
template <class Done>
bool waitFor(brindlekit::SyncDocument& doc, Done done, std::chrono::milliseconds limit) {
    if (done()) return true;
    QEventLoop loop;
    QObject::connect(&doc, &brindlekit::SyncDocument::stateChanged, &loop, [&] {
        if (done()) loop.quit();
    });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    poll.start(10);
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    loop.exec();
    return done();
}

// The child's part: one window opens `aaf`, syncs it, and reports on one line
// "WALL GUI_CPU CPU PEAK_MB BASE_MB ENGINE_CPU X_CPU". `xServer` is the X server's process, whose
// processor time during the sync is measured (0: none).
int runWindow(int argc, char** argv, const QString& aaf, pid_t xServer, bool paints) {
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
    // The opened window drawn and settled before the sync starts.
    const auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    waitFor(
        doc, [&] { return std::chrono::steady_clock::now() > settle; }, std::chrono::seconds(2));
    auto* timeline = window->findChild<corvane::TimelineView*>();
    QWidget* lanes = timeline ? timeline->canvas(corvane::TimelineView::Area::Video) : nullptr;
    PaintSeen lanesPainted;
    if (lanes) lanes->installEventFilter(&lanesPainted);
    PaintCounter counter;
    if (paints) app.installEventFilter(&counter);

    const double base = selfPeakMb();
    const double gui0 = threadCpuSeconds();
    const double cpu0 = selfCpuSeconds();
    const double engine0 = childrenCpuSeconds();
    const double x0 = processCpuSeconds(xServer);
    const auto start = std::chrono::steady_clock::now();
    doc.sync();
    const auto ended = [&] {
        return doc.state().is<DocState::synced>() || doc.state().is<DocState::failed>();
    };
    if (!waitFor(doc, ended, std::chrono::seconds(3600)) || !doc.state().is<DocState::synced>()) {
        std::fprintf(stderr, "the sync did not end well: %s\n", qPrintable(doc.log()));
        return 1;
    }
    // The result is shown once the lanes have painted it.
    lanesPainted.painted = false;
    waitFor(
        doc, [&] { return !lanes || lanesPainted.painted; }, std::chrono::seconds(10));
    QCoreApplication::processEvents();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double gui = threadCpuSeconds() - gui0, cpu = selfCpuSeconds() - cpu0;
    const double x = processCpuSeconds(xServer) - x0;
    // The engine's time counts once its process has been waited for.
    const auto reaped = [&] { return doc.client().latest() && doc.client().latest()->isFinished(); };
    waitFor(doc, reaped, std::chrono::seconds(10));
    std::printf("%.3f %.3f %.3f %.1f %.1f %.3f %.3f\n", wall, gui, cpu, selfPeakMb(), base,
                childrenCpuSeconds() - engine0, x);
    std::fflush(stdout);
    if (paints) {
        app.removeEventFilter(&counter);
        for (const auto& [name, count] : counter.counts)
            std::fprintf(stderr, "  paints %6d  %.1f/s  %s\n", count, count / wall, qPrintable(name));
    }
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

// A private X server for one window: Xvfb on a display number of its choosing, stopped with this.
class XServer {
  public:
    explicit XServer(const std::string& screen) {
        int ready[2];
        if (::pipe(ready) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addclose(&actions, ready[0]);
        const std::string fd = std::to_string(ready[1]), size = screen + "x24";
        std::vector<std::string> args{"Xvfb", "-displayfd", fd, "-screen", "0", size, "-nolisten", "tcp"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const bool started = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        ::close(ready[1]);
        // Xvfb writes its display number once it accepts clients.
        std::string number;
        char c = 0;
        while (started && ::read(ready[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(ready[0]);
        if (!started) pid_ = -1;
        if (!number.empty()) display_ = ":" + number;
    }
    ~XServer() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    pid_t pid() const { return pid_; }
    // Empty when it did not start.
    const std::string& display() const { return display_; }

  private:
    pid_t pid_ = -1;
    std::string display_;
};

struct WindowRun {
    bool ok = false;
    double wall = 0, gui = 0, cpu = 0, peak = 0, base = 0, engine = 0, x = 0;
};

// One window's sync in a child process: offscreen, or on a private X server of `screen` size.
WindowRun window(const std::string& self, const fs::path& aaf, const fs::path& work,
                 const std::optional<std::string>& screen, bool paints) {
    const fs::path cache = work / "cache-window";
    fs::remove_all(cache);
    ::setenv("CORVANE_AUDIO_CACHE", cache.c_str(), 1);
    std::optional<XServer> x;
    if (screen) {
        x.emplace(*screen);
        if (x->display().empty()) {
            std::fprintf(stderr, "Xvfb did not start\n");
            return {};
        }
        ::setenv("DISPLAY", x->display().c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    }
    std::vector<std::string> args{"--window", aaf.string(), std::to_string(x ? x->pid() : 0)};
    if (paints) args.push_back("--paints");
    const bench::Run r = bench::run(self, args);
    if (screen) ::unsetenv("QT_QPA_PLATFORM");
    ::unsetenv("CORVANE_AUDIO_CACHE");
    fs::remove_all(cache);
    WindowRun w;
    std::istringstream in(r.out);
    w.ok = r.status == 0 &&
           static_cast<bool>(in >> w.wall >> w.gui >> w.cpu >> w.peak >> w.base >> w.engine >> w.x);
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
    if (argc >= 4 && std::string(argv[1]) == "--window")
        return runWindow(argc, argv, QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]),
                         argc >= 5 && std::string(argv[4]) == "--paints");

    std::vector<int> sizes = {250, 1000, 2000, 5000};
    std::optional<fs::path> kept;
    int cameras = 16, runs = 1;
    double clip = 5;
    bool display = false, paints = false;
    std::string screen = "1366x768";
    for (int i = 1; i < argc; ++i) {
        const std::string w = argv[i];
        const bool valued = i + 1 < argc;
        if (w == "--display") display = true;
        if (w == "--paints") paints = true;
        if (!valued) continue;
        if (w == "--files")
            sizes = parseSizes(argv[++i]);
        else if (w == "--runs")
            runs = std::max(1, std::atoi(argv[++i]));
        else if (w == "--screen")
            screen = argv[++i];
        else if (w == "--folder")
            kept = fs::absolute(argv[++i]);
        else if (w == "--cameras")
            cameras = std::max(1, std::atoi(argv[++i]));
        else if (w == "--clip")
            clip = std::max(1.0, std::atof(argv[++i]));
    }
    testing_support::TempFolder temp;
    const fs::path root = kept.value_or(temp.path());
    const std::string self = fs::canonical("/proc/self/exe").string();
    const std::optional<std::string> onScreen = display ? std::optional(screen) : std::nullopt;
    std::printf("window on %s\n", display ? ("Xvfb " + screen).c_str() : "the offscreen platform");

    std::printf("%6s %3s  %8s  %8s  %6s  %8s  %8s  %8s  %8s  %8s  %8s  %8s  %8s\n", "files", "run",
                "engine s", "window s", "ratio", "GUI cpu", "app cpu", "cpu ms/f", "eng cpu", "eng in",
                "X cpu", "peak MB", "app KB/f");
    for (int files : sizes) {
        const auto made = std::chrono::steady_clock::now();
        const fs::path aaf = makeShoot(root / ("shoot-" + std::to_string(files)), files, cameras, clip);
        const double madeIn = std::chrono::duration<double>(std::chrono::steady_clock::now() - made).count();
        if (madeIn > 1) std::fprintf(stderr, "(made the %d-file shoot in %.1f s)\n", files, madeIn);
        const fs::path work = temp.path() / ("work-" + std::to_string(files));
        fs::create_directories(work);
        for (int run = 1; run <= runs; ++run) {
            // The pair runs back to back, so that both meet the same load of the machine.
            const bench::Run engine = engineAlone(aaf, work);
            // 1: some clip stayed unmatched, as a few of a rough day do.
            if (engine.status != 0 && engine.status != 1) {
                std::fprintf(stderr, "ondrel failed on %d files\n", files);
                return 1;
            }
            const WindowRun w = window(self, aaf, work, onScreen, paints);
            if (!w.ok) {
                std::fprintf(stderr, "the window failed on %d files\n", files);
                return 1;
            }
            std::printf(
                "%6d %3d  %8.2f  %8.2f  %6.2f  %8.2f  %8.2f  %8.2f  %8.2f  %8.2f  %8.2f  %8.0f  %8.1f\n",
                files, run, engine.seconds, w.wall, w.wall / engine.seconds, w.gui, w.cpu,
                1000 * w.cpu / files, engine.cpu_seconds, w.engine, w.x, w.peak,
                1024 * (w.peak - w.base) / files);
            std::fflush(stdout);
        }
    }
    std::printf(
        "window s: from Sync to the result shown; ratio: to the engine alone; GUI and app cpu: the\n"
        "application's main thread and all its threads; eng cpu: the engine alone; eng in: the engine\n"
        "inside the application; X cpu: the X server during the sync (s)\n"
        "goal: the window adds at most 20%% to the engine's time at 2,000 files\n");
    return 0;
}
