// The whole application under a real display (Xvfb, through run_under_display): the same objects
// main.cpp builds, the real engine on a made shoot, and an editor's path through the widgets only
// — buttons clicked, menu actions triggered, the file dialogs answered by typing into them. Each
// state is saved as a PNG under $CORVANE_SCREENSHOTS, per language. The run also prints, as
// figures and not as pass/fail, the longest stall of the GUI thread while opening, syncing,
// checking and playing, beside the GUI thread's own processor time in its longest event (on a
// busy machine the stall also counts time the thread was not running), and the time from Play to
// sound when a PulseAudio null sink is there to listen.
// Before any Qt header: the model has a member named like a Qt keyword macro.
// clang-format off
#include "aafmodel/aafmodel.hpp"
// clang-format on

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <time.h>

#include <QAbstractButton>
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "BrindleKit/EngineClient.hpp"
#include "BrindleKit/Localizer.hpp"
#include "Corvane/CorvaneApp.hpp"
#include "Corvane/HelpSheet.hpp"
#include "Corvane/MainWindow.hpp"
#include "Corvane/PlaybackLook.hpp"
#include "Corvane/TimelineView.hpp"
#include "Corvane/TransportBar.hpp"
#include "Corvane/WindowManager.hpp"
#include "support/process.hpp"
#include "support/qt_loop.hpp"
#include "support/temp_folder.hpp"
#include "support/whole_texts.hpp"

namespace {

namespace fs = std::filesystem;
using brindlekit::AppLanguage;
using corvane::MainWindow;
using testing_support::spin_until;
using namespace std::chrono_literals;

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

fs::path screenshotDir() {
    const QString dir = qEnvironmentVariable("CORVANE_SCREENSHOTS");
    return dir.isEmpty() ? fs::temp_directory_path() / "corvane-screenshots" : fs::path(dir.toStdString());
}

// ---- figures --------------------------------------------------------------------------------

// The GUI thread's own processor time, and the times it stopped: to wait for something (voluntary)
// or because the machine gave its core to another thread (involuntary).
qint64 threadCpuNs() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

struct Switches {
    long waited = 0, preempted = 0;
};

Switches threadSwitches() {
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return {usage.ru_nvcsw, usage.ru_nivcsw};
}

class Watchdog;
Watchdog* watchdog = nullptr;  // the running test's, while it runs

// The GUI thread's longest stall: a timer that should tick every 2 ms, and the largest gap seen
// between two of its ticks since the last reset, with how much of the gap the thread itself ran and
// how often it stopped, so that a stall tells our own work from a busy machine.
class Watchdog : public QObject {
  public:
    Watchdog() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(2);
        connect(&timer_, &QTimer::timeout, this, [this] {
            const qint64 now = clock_.nsecsElapsed();
            const qint64 cpu = threadCpuNs();
            const Switches switches = threadSwitches();
            if (last_ >= 0 && now - last_ > worst_) {
                worst_ = now - last_;
                worstEnd_ = now;
                worstCpu_ = cpu - lastCpu_;
                worstSwitches_ = {switches.waited - lastSwitches_.waited,
                                  switches.preempted - lastSwitches_.preempted};
            }
            last_ = now;
            lastCpu_ = cpu;
            lastSwitches_ = switches;
        });
        clock_.start();
        timer_.start();
        watchdog = this;
    }
    // The probe outlives a test and must not time the next one against a gone watchdog.
    ~Watchdog() override { watchdog = nullptr; }
    void reset() {
        worst_ = 0;
        worstCpu_ = 0;
        worstSwitches_ = {};
        last_ = -1;
    }
    double worstMs() const { return worst_ / 1e6; }
    qint64 worstEnd() const { return worstEnd_; }
    // What the thread did during the longest stall.
    std::string worstMade() const {
        return std::to_string(worstCpu_ / 1e6).substr(0, 5) +
               " ms of it the thread's own processor time; it waited " +
               std::to_string(worstSwitches_.waited) + " times and was preempted " +
               std::to_string(worstSwitches_.preempted) + " times";
    }
    qint64 now() const { return clock_.nsecsElapsed(); }
    // A screenshot stalls the thread on purpose; the gap it makes is not counted.
    void skipGap() { last_ = -1; }

  private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = -1;
    qint64 lastCpu_ = 0;
    Switches lastSwitches_;
    qint64 worst_ = 0;
    qint64 worstEnd_ = 0;
    qint64 worstCpu_ = 0;
    Switches worstSwitches_;
};

std::vector<std::string>& figures() {
    static std::vector<std::string> lines;
    return lines;
}

void figure(const std::string& line) {
    figures().push_back(line);
    std::printf("FIGURE %s\n", line.c_str());
    std::fflush(stdout);
}

// Where the GUI thread's time goes. Every top-level event delivery is timed twice: by the clock
// (what the editor waits) and by the thread's own processor time (what our code costs, whatever
// else the machine is doing; on a loaded machine the clock also counts time the thread was not
// running). Deliveries of 2 ms or more are kept with what received them (and the receiver's parent,
// which names the owner of a timer or a socket notifier), so that a stall points at its code.
// The run's own work on the GUI thread (pictures taken and saved), by the clock and in processor
// time: taken out of the delivery it happens inside, which would otherwise carry it as the
// application's.
struct TestWork {
    static inline qint64 wallNs = 0, cpuNs = 0;
    QElapsedTimer clock;
    qint64 cpuBegin = threadCpuNs();
    TestWork() { clock.start(); }
    ~TestWork() {
        wallNs += clock.nsecsElapsed();
        cpuNs += threadCpuNs() - cpuBegin;
    }
};

class ProbedApplication : public QApplication {
  public:
    ProbedApplication(int& argc, char** argv) : QApplication(argc, argv) {
        connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, this,
                [this] { ++waits_; });
    }
    bool notify(QObject* receiver, QEvent* event) override {
        if (!watchdog || QThread::currentThread() != thread()) return QApplication::notify(receiver, event);
        const char* cls = receiver->metaObject()->className();
        QObject* parent = receiver->parent();
        const char* parentCls = parent ? parent->metaObject()->className() : "";
        const QEvent::Type type = event->type();
        const qint64 begin = watchdog->now();
        const qint64 cpuBegin = threadCpuNs();
        const quint64 waitsBefore = waits_;
        const qint64 testWallBefore = TestWork::wallNs, testCpuBefore = TestWork::cpuNs;
        ++depth_;
        const bool handled = QApplication::notify(receiver, event);
        --depth_;
        const qint64 end = watchdog->now() - (TestWork::wallNs - testWallBefore);
        const qint64 cpu = threadCpuNs() - cpuBegin - (TestWork::cpuNs - testCpuBefore);
        // A delivery that waited for events ran an event loop of its own (a modal dialog): its time
        // is the dialog's life, not one piece of work; the events inside it are counted one by one.
        const bool ranLoop = waits_ != waitsBefore;
        if (end - begin >= 2'000'000 || cpu >= 2'000'000) {
            Delivery d{begin, end, cpu, depth_,
                       std::string(cls) + " < " + parentCls + ", event " + std::to_string(int(type))};
            if (!ranLoop && cpu > worstCpu_.cpu) worstCpu_ = d;
            if (slow_.size() < 100'000) slow_.push_back(std::move(d));
        }
        return handled;
    }
    void reset() {
        slow_.clear();
        worstCpu_ = {};
    }
    double worstCpuMs() const { return worstCpu_.cpu / 1e6; }
    std::string worstCpuWhat() const { return worstCpu_.what; }
    // The deliveries that overlap [from, to], outermost first.
    std::string within(qint64 from, qint64 to) const {
        std::string out;
        int shown = 0;
        for (int depth = 0; depth < 4; ++depth)
            for (const Delivery& d : slow_)
                if (d.depth == depth && d.end > from && d.begin < to && shown < 6) {
                    ++shown;
                    out += (out.empty() ? "" : "; ") + std::to_string((d.end - d.begin) / 1e6).substr(0, 5) +
                           " ms" + (depth ? "" : " (cpu " + std::to_string(d.cpu / 1e6).substr(0, 5) + ")") +
                           " " + d.what + (depth ? " (nested " + std::to_string(depth) + ")" : "");
                }
        return out.empty() ? "no single delivery of 2 ms or more" : out;
    }

  private:
    struct Delivery {
        qint64 begin = 0, end = 0, cpu = 0;
        int depth = 0;
        std::string what;
    };
    int depth_ = 0;
    quint64 waits_ = 0;  // times the GUI thread's event loop waited for events
    std::vector<Delivery> slow_;
    Delivery worstCpu_;
};

ProbedApplication* probe() {
    return static_cast<ProbedApplication*>(QCoreApplication::instance());
}

// The longest stall since the last reset, the deliveries it was made of, and the longest single
// delivery by the GUI thread's own processor time.
void stallFigures(const std::string& during) {
    figure("longest GUI stall during " + during + ": " + std::to_string(watchdog->worstMs()) + " ms (" +
           watchdog->worstMade() + ")");
    figure("longest GUI-thread work in one event during " + during + ": " +
           std::to_string(probe()->worstCpuMs()) + " ms of processor time (" + probe()->worstCpuWhat() + ")");
    const qint64 end = watchdog->worstEnd();
    const qint64 begin = end - static_cast<qint64>(watchdog->worstMs() * 1e6);
    std::printf("STALL during %s: %s\n", during.c_str(), probe()->within(begin, end).c_str());
}

void resetStalls() {
    watchdog->reset();
    probe()->reset();
}

// ---- the sound server -----------------------------------------------------------------------

constexpr const char* SINK = "corvane_null";

// A private PulseAudio daemon with one null sink, reached through PULSE_SERVER; none when the
// daemon or parec is missing (playback then goes to the null output and no latency is measured).
struct SoundServer {
    SoundServer() {
        const QString pulseaudio = QStandardPaths::findExecutable("pulseaudio");
        if (pulseaudio.isEmpty() || QStandardPaths::findExecutable("parec").isEmpty()) return;
        const QString dir = QString::fromStdString(runtime.path().string());
        const QString socket = dir + "/native";
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_RUNTIME_DIR", dir);
        env.insert("HOME", dir);
        daemon.setProcessEnvironment(env);
        daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        daemon.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        daemon.start(pulseaudio, {"-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes",
                                  "--use-pid-file=no", "--log-level=error", "-L",
                                  "module-native-protocol-unix socket=" + socket + " auth-anonymous=1", "-L",
                                  QString("module-null-sink sink_name=%1 rate=48000 channels=2").arg(SINK)});
        if (!daemon.waitForStarted(5000)) return;
        for (int i = 0; i < 100 && !QFileInfo::exists(socket); ++i) QThread::msleep(50);
        if (!QFileInfo::exists(socket)) return;
        qputenv("PULSE_SERVER", ("unix:" + socket).toUtf8());
        ready = true;
    }
    ~SoundServer() {
        qunsetenv("PULSE_SERVER");
        daemon.terminate();
        daemon.waitForFinished(3000);
    }
    testing_support::TempFolder runtime;
    QProcess daemon;
    bool ready = false;
};

// The null sink's monitor, recorded from now on; `firstSound` is when the first sample above
// silence arrived, on the same clock as `clock`.
class Listener : public QObject {
  public:
    explicit Listener(const QElapsedTimer& clock) : clock_(clock) {
        connect(&parec_, &QProcess::readyReadStandardOutput, this, [this] {
            const QByteArray bytes = parec_.readAllStandardOutput();
            if (firstSound >= 0) return;
            const auto* samples = reinterpret_cast<const float*>(bytes.constData());
            for (qsizetype i = 0; i < bytes.size() / 4; ++i)
                if (std::abs(samples[i]) > 1e-4f) {
                    firstSound = clock_.elapsed();
                    return;
                }
        });
        parec_.start("parec", {"-d", QString(SINK) + ".monitor", "--format=float32le", "--rate=48000",
                               "--channels=2", "--latency-msec=5", "--raw"});
        parec_.waitForStarted(3000);
    }
    ~Listener() override {
        parec_.terminate();
        parec_.waitForFinished(3000);
    }
    qint64 firstSound = -1;

  private:
    const QElapsedTimer& clock_;
    QProcess parec_;
};

// ---- shoots ---------------------------------------------------------------------------------

fs::path makeShoot(const fs::path& folder, std::vector<std::string> extra = {}) {
    std::vector<std::string> args{folder.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    const auto made = testing_support::run_program(MAKE_SHOOT_PATH, args);
    if (made.status != 0) ADD_FAILURE() << "make_shoot failed: " << made.err;
    return folder / "shoot.aaf";
}

std::string fileBytes(const fs::path& path) {
    return testing_support::slurp(path);
}

// Where each piece of the AAF starts on the timeline (seconds), by file and kind, from the
// engine's own reading of it.
std::map<std::string, double> pieceStarts(const fs::path& aaf) {
    const auto out = testing_support::run_program(ONDREL_PATH, {"inspect", aaf.string(), "--json"});
    std::map<std::string, double> starts;
    const QByteArray first = QByteArray::fromStdString(out.out).split('\n').value(0);
    const QJsonObject root = QJsonDocument::fromJson(first).object();
    for (const auto f : root.value("files").toArray()) {
        const QJsonObject file = f.toObject();
        for (const auto p : file.value("pieces").toArray()) {
            const QJsonObject piece = p.toObject();
            const std::string key = file.value("name").toString().toStdString() + "/" +
                                    piece.value("kind").toString().toStdString();
            if (!starts.count(key)) starts[key] = piece.value("start").toDouble();
        }
    }
    return starts;
}

// ---- the application ------------------------------------------------------------------------

// The application as main.cpp builds it (without the single-instance hand-over, which would
// reach a copy the developer has open), with its settings in a file of its own.
struct App {
    explicit App(const fs::path& folder, bool firstLaunch)
        : settings(q((folder / "Corvane.conf").string()), QSettings::IniFormat) {
        if (!firstLaunch) settings.setValue("welcomeSeen", true);
        settings.setValue("language", "pt");
        brindlekit::Localizer::useSettings(&settings);
        app = std::make_unique<corvane::CorvaneApp>(settings, corvane::systemFileChooser(), [] {
            return std::make_unique<brindlekit::EngineClient>(QString::fromLatin1(ONDREL_PATH));
        });
    }
    ~App() {
        app->windows().closeAll();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        app.reset();
        brindlekit::Localizer::useSettings(nullptr);
    }
    corvane::WindowManager& windows() { return app->windows(); }

    QSettings settings;
    std::unique_ptr<corvane::CorvaneApp> app;
};

template <class T>
T* child(QWidget* root, const char* name) {
    T* found = root->findChild<T*>(QString::fromLatin1(name));
    if (!found) ADD_FAILURE() << "no widget named " << name;
    return found;
}

// Turns the event loop for `ms`. Not QTest::qWait, which sleeps 10 ms at a time between turns and
// so would put stalls of its own into the figures.
void settle(int ms = 150) {
    spin_until([] { return false; }, std::chrono::milliseconds(ms));
}

bool visible(QWidget* w) {
    return w && w->isVisible();
}

// Clicks a button as the pointer would, once it is there and enabled.
void click(QWidget* root, const char* name) {
    auto* button = root->findChild<QAbstractButton*>(QString::fromLatin1(name));
    ASSERT_TRUE(button) << "no button " << name;
    ASSERT_TRUE(spin_until([&] { return button->isVisible() && button->isEnabled(); }, 10s))
        << name << " never became clickable";
    QTest::mouseClick(button, Qt::LeftButton);
}

// The top-level widgets that belong on a picture of `window`: the window and what floats above it.
QRect shotArea(QWidget* window) {
    QRect area = window->frameGeometry();
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w != window && w->isVisible() && (w->inherits("QDialog") || w->inherits("QMenu")))
            area = area.united(w->frameGeometry());
    return area;
}

// Saves what the screen shows of `window` now as <language>/<name>.png.
void grabScreen(QWidget* window, const std::string& name) {
    TestWork work;
    const std::string language = brindlekit::Localizer::current().rawValue().toStdString();
    const fs::path dir = screenshotDir() / language;
    fs::create_directories(dir);
    const QRect area = shotArea(window);
    QPixmap picture =
        QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    if (picture.isNull()) picture = window->grab();
    const fs::path file = dir / (name + ".png");
    EXPECT_TRUE(picture.save(q(file.string()), "PNG")) << file;
    if (watchdog) watchdog->skipGap();
}

// The same once what the last events changed has been drawn.
void screenshot(QWidget* window, const std::string& name) {
    settle(250);
    grabScreen(window, name);
}

// Draws `window` as it stands now, without a turn of the event loop: what its views posted to their
// own widgets when they took the last change (old members deleted, new ones shown, layouts redone)
// is delivered, and nothing else, so the engine's next events, which are posted too, wait.
void drawNow(QWidget* window) {
    const auto widgets = [window] {
        QList<QPointer<QWidget>> all;
        for (QWidget* w : window->findChildren<QWidget*>()) all << w;
        return all;
    };
    for (const QPointer<QWidget>& w : widgets())
        if (w) QCoreApplication::sendPostedEvents(w, QEvent::DeferredDelete);
    // Showing a new member posts its parent a layout request: a second pass takes those.
    for (int pass = 0; pass < 2; ++pass) {
        for (const QPointer<QWidget>& w : widgets())
            if (w) QCoreApplication::sendPostedEvents(w, 0);
        QCoreApplication::sendPostedEvents(window, QEvent::LayoutRequest);
    }
    window->repaint();
}

// Saves "04-syncing" at the first progress of the window's next sync (the engine reading its first
// file, or aligning if it reads none), from inside the document's `changed` signal once the
// window's views (connected before) have taken the change: a sync that finds its sound already
// decoded can end within the quarter second `screenshot` waits, and this picture must show one
// running. The window is drawn at once, with no turn of the event loop in between.
class SyncingShot {
  public:
    explicit SyncingShot(MainWindow* window) : window_(window) {
        QObject::connect(&window->document(), &brindlekit::SyncDocument::changed, &guard_, [this] {
            const brindlekit::DocState& state = window_->document().state();
            const auto* syncing = state.get<brindlekit::DocState::syncing>();
            if (taken || !((syncing && syncing->index >= 1) || state.is<brindlekit::DocState::aligning>()))
                return;
            taken = true;
            scopeShown = visible(window_->findChild<QWidget*>("engineScope"));
            progress = syncing ? syncing->index : -1;
            {
                // Drawing at once is the run's doing; the deliveries it makes count on their own.
                TestWork work;
                drawNow(window_);
            }
            grabScreen(window_, "04-syncing");
        });
    }
    bool taken = false;
    bool scopeShown = false;
    std::int64_t progress = 0;  // the file being read when the picture was taken; -1 aligning

  private:
    MainWindow* window_;
    QObject guard_;
};

// Answers the next file dialog by typing `path` into it and pressing Enter, as an editor would.
void answerFileDialog(const QString& path, bool measure = false) {
    QTimer::singleShot(0, [path, measure] {
        auto* poll = new QTimer;
        QObject::connect(poll, &QTimer::timeout, [poll, path, measure] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible()) return;
            poll->stop();
            poll->deleteLater();
            auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
            // From the moment the editor confirms the dialog.
            if (measure) resetStalls();
            if (name) {
                name->setText(path);
                QTest::keyClick(name, Qt::Key_Return);
            } else {
                dialog->selectFile(path);
                QMetaObject::invokeMethod(dialog, "accept");
            }
        });
        poll->start(20);
    });
}

void chooseLanguage(QWidget* window, AppLanguage language) {
    auto* button = child<QToolButton>(window, "languageButton");
    ASSERT_TRUE(button && button->menu());
    for (QAction* a : button->menu()->actions())
        if (a->text().endsWith(language.name())) {
            a->trigger();
            break;
        }
    ASSERT_TRUE(spin_until([&] { return brindlekit::Localizer::current() == language; }, 2s));
    settle();
}

void triggerMenu(QWidget* window, const char* action) {
    auto* a = window->findChild<QAction*>(QString::fromLatin1(action));
    ASSERT_TRUE(a) << action;
    a->trigger();
}

void dismiss(QDialog* dialog) {
    if (!dialog) return;
    QTest::keyClick(dialog, Qt::Key_Escape);
    spin_until([&] { return !dialog->isVisible(); }, 2s);
}

bool activate(MainWindow* window) {
    window->activateWindow();
    window->raise();
    return spin_until([&] { return window->isActiveWindow(); }, 3s);
}

// A sheet at its own width, each of its texts whole (what each label needs against what it was
// given), and the help's steps all in view without scrolling.
void expectWholeSheet(QDialog* sheet, int width, const std::string& name) {
    ASSERT_TRUE(sheet) << name;
    const std::string language = brindlekit::Localizer::current().rawValue().toStdString();
    EXPECT_EQ(sheet->width(), width) << language << " " << name;
    for (const auto& cut : testing_support::cutTexts(sheet))
        ADD_FAILURE() << language << " " << name << ": " << cut;
    for (auto* scroll : sheet->findChildren<QScrollArea*>())
        EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0) << language << " " << name << " scrolls";
}

// Every control of the window inside it, the window on its screen, and each text that is not
// meant to end in "…" whole.
void expectAllInReach(QWidget* window, const std::string& name) {
    const std::string language = brindlekit::Localizer::current().rawValue().toStdString();
    const QRect screen = window->screen()->geometry();
    EXPECT_TRUE(screen.contains(window->frameGeometry()))
        << language << " " << name << ": the window reaches past its " << screen.width() << "x"
        << screen.height() << " screen";
    for (const auto& out : testing_support::controlsOutside(window))
        ADD_FAILURE() << language << " " << name << ": off the window: " << out;
    for (QAbstractButton* b : window->findChildren<QAbstractButton*>())
        // A pill that shows its whole text as its tooltip ends it in "…" on purpose.
        if (b->isVisibleTo(window) && !b->text().isEmpty() && b->sizeHint().width() > b->width() &&
            b->toolTip() != b->text())
            ADD_FAILURE() << language << " " << name << ": cut button \"" << b->text().toStdString() << "\"";
}

// Answers the next file dialog by cancelling it; `seen` tells that one came up.
void cancelFileDialog(bool& seen) {
    QTimer::singleShot(0, [&seen] {
        auto* poll = new QTimer;
        QObject::connect(poll, &QTimer::timeout, [poll, &seen] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible()) return;
            poll->stop();
            poll->deleteLater();
            seen = true;
            dialog->reject();
        });
        poll->start(20);
    });
}

// Every key the help names, as the editor would press it on the active window: "Ctrl+X" (the
// platform's spelling of "⌘X") and "Alt + scroll". Checked in the interface language at hand.
void helpKeysWork(MainWindow* w, corvane::TimelineView* timeline) {
    const std::string language = brindlekit::Localizer::current().rawValue().toStdString();
    QStringList named;
    bool altScroll = false;
    static const QRegularExpression ctrl(QStringLiteral("Ctrl\\+(\\S)"));
    for (const corvane::HelpStep& step : corvane::helpSteps()) {
        for (auto m = ctrl.globalMatch(step.detail); m.hasNext();) named << m.next().captured(1);
        altScroll = altScroll || step.detail.contains(QStringLiteral("Alt + "));
    }
    EXPECT_TRUE(named.contains("O") && named.contains("+") && named.contains(QChar(0x2212)))
        << language << ": " << named.join(' ').toStdString();
    EXPECT_TRUE(altScroll) << language;
    ASSERT_TRUE(activate(w));
    const auto fit = [&] {
        w->ui().setScale(std::nullopt);
        return timeline->scale().secondsPerPoint;
    };
    for (const QString& key : named) {
        SCOPED_TRACE(language + " Ctrl+" + key.toStdString());
        if (key == "O") {
            bool seen = false;
            cancelFileDialog(seen);
            QTest::keyClick(w, Qt::Key_O, Qt::ControlModifier);
            EXPECT_TRUE(spin_until([&] { return seen; }, 5s)) << "no file dialog";
            settle(100);
            ASSERT_TRUE(activate(w));
        } else if (key == "+") {
            // "+" as the keypad and the shifted "=" give it, and "=" where "+" shares its key.
            for (const auto& [k, mods] :
                 {std::pair{Qt::Key_Plus, Qt::ControlModifier | Qt::ShiftModifier},
                  std::pair{Qt::Key_Plus, Qt::ControlModifier | Qt::KeypadModifier},
                  std::pair{Qt::Key_Equal, Qt::KeyboardModifiers(Qt::ControlModifier)}}) {
                const double before = fit();
                QTest::keyClick(w, k, mods);
                EXPECT_NEAR(timeline->scale().secondsPerPoint, before / 2, before * 1e-9) << k;
            }
        } else if (key == QChar(0x2212)) {
            const double before = fit();
            w->ui().setScale(brindlekit::TimelineScale(before / 4, 0));
            QTest::keyClick(w, Qt::Key_Minus, Qt::ControlModifier);
            EXPECT_NEAR(timeline->scale().secondsPerPoint, before / 2, before * 1e-9);
        } else {
            ADD_FAILURE() << "the help names a key this test does not know";
        }
    }
    if (altScroll) {
        const double before = fit();
        QWidget* canvas = timeline->canvas(corvane::TimelineView::Area::Video);
        const QPoint at(canvas->width() / 2, 10);
        QWheelEvent wheel(at, canvas->mapToGlobal(at), {}, {0, 120}, Qt::NoButton, Qt::AltModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(canvas, &wheel);
        EXPECT_NE(timeline->scale().secondsPerPoint, before) << language << ": Alt + scroll did not zoom";
    }
    w->ui().setScale(std::nullopt);
}

// Opens each sheet a menu or button gives and saves its picture; every one closes again.
void shootSheets(MainWindow* w) {
    struct Entry {
        corvane::Sheet sheet;
        const char* action;
        const char* name;
        int width;  // the sheet's own, in every language
    };
    const Entry entries[] = {
        {corvane::Sheet::options, "optionsAction", "sheet-options", 420},
        {corvane::Sheet::help, "helpAction", "sheet-help", 520},
        {corvane::Sheet::welcome, "welcomeAction", "sheet-welcome", 520},
        {corvane::Sheet::about, "aboutAction", "sheet-about", 400},
    };
    for (const Entry& e : entries) {
        // Without a window manager, the window is not made active again when a sheet closes.
        ASSERT_TRUE(activate(w))
            << "the window never became active (menu commands act on the active window only)";
        triggerMenu(w, e.action);
        ASSERT_TRUE(spin_until([&] { return visible(w->sheet(e.sheet)); }, 3s)) << e.name;
        screenshot(w, e.name);
        expectWholeSheet(w->sheet(e.sheet), e.width, e.name);
        if (e.sheet == corvane::Sheet::about) {
            // The licences ship beside the program, at ../share/corvane, in the build tree as once installed.
            auto* licences = w->sheet(e.sheet)->findChild<QPushButton*>("aboutLicenses");
            EXPECT_TRUE(licences && licences->isEnabled())
                << "the full licences are not found from "
                << QCoreApplication::applicationDirPath().toStdString();
        }
        dismiss(w->sheet(e.sheet));
        EXPECT_TRUE(spin_until([&] { return !visible(w->sheet(e.sheet)); }, 3s)) << e.name << " stayed up";
    }
}

bool engineRunning() {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // "<pid> (<comm>) <state> <ppid> ..."
        const auto close = line.rfind(')');
        if (close == std::string::npos ||
            line.substr(line.find('(') + 1, close - line.find('(') - 1) != "ondrel")
            continue;
        std::istringstream rest(line.substr(close + 2));
        std::string state;
        long ppid = 0;
        rest >> state >> ppid;
        if (ppid == ::getpid() && state != "Z") return true;
    }
    return false;
}

class EndToEnd : public ::testing::Test {
  protected:
    testing_support::TempFolder folder;
};

// An editor's whole session on the demo shoot.
TEST_F(EndToEnd, AnEditorsSessionOnTheDemoShoot) {
    const fs::path shoot = makeShoot(folder.path() / "demo", {"--seconds", "150", "--drift", "40"});
    const std::string original = fileBytes(shoot);
    SoundServer sound;
    if (!sound.ready) qputenv("CORVANE_AUDIO", "null");
    Watchdog stalls;

    App app(folder.path(), true);
    app.app->launch(*qApp, {"corvane"});
    ASSERT_EQ(app.windows().windows().size(), 1u);
    MainWindow* w = app.windows().windows().front();
    w->move(0, 0);

    // First launch: the welcome sheet over the drop zone.
    ASSERT_TRUE(spin_until([&] { return visible(w->sheet(corvane::Sheet::welcome)); }, 5s));
    screenshot(w, "01-welcome");
    expectWholeSheet(w->sheet(corvane::Sheet::welcome), 520, "01-welcome");
    // Its own language picker redraws it whole, at its width, in each language.
    for (const int index : {1, 2, 0}) {
        QPointer<QComboBox> picker =
            w->sheet(corvane::Sheet::welcome)->findChild<QComboBox*>("languagePicker");
        ASSERT_TRUE(picker);
        emit picker->activated(index);
        ASSERT_TRUE(spin_until(
            [&] {
                auto* shown = w->sheet(corvane::Sheet::welcome)->findChild<QComboBox*>("languagePicker");
                return picker.isNull() && shown && shown->currentIndex() == index;
            },
            3s));
        settle(200);
        expectWholeSheet(w->sheet(corvane::Sheet::welcome), 520, "01-welcome after its picker");
    }
    dismiss(w->sheet(corvane::Sheet::welcome));
    ASSERT_TRUE(spin_until([&] { return visible(w->findChild<QWidget*>("dropZone")); }, 3s));
    screenshot(w, "02-drop-zone");

    // Open through the drop zone's button and the file dialog.
    answerFileDialog(q(shoot.string()), true);
    click(w, "dropZoneChoose");
    ASSERT_TRUE(spin_until([&] { return w->document().state().is<brindlekit::DocState::opened>(); }, 60s))
        << "the demo AAF never opened";
    auto* timeline = child<corvane::TimelineView>(w, "timelineView");
    ASSERT_TRUE(timeline);
    ASSERT_TRUE(spin_until([&] { return visible(timeline) && !timeline->rows().video.empty(); }, 10s));
    settle(500);
    stallFigures("opening");
    EXPECT_GE(timeline->rows().video.size() + timeline->rows().sound.size(), 4u)
        << "a recorder and three cameras";
    screenshot(w, "03-opened");
    expectAllInReach(w, "03-opened");
    const QString tempDir = w->document().tempDir();

    // Sync with the real engine; the engine scope shows while it runs.
    resetStalls();
    {
        SyncingShot syncing(w);
        click(w, "syncButton");
        ASSERT_TRUE(spin_until([&] { return w->document().state().busy(); }, 5s));
        ASSERT_TRUE(spin_until(
            [&] {
                return w->document().state().is<brindlekit::DocState::synced>() ||
                       w->document().state().is<brindlekit::DocState::failed>();
            },
            120s));
        stallFigures("sync");
        ASSERT_TRUE(w->document().state().is<brindlekit::DocState::synced>())
            << w->document().state().get<brindlekit::DocState::failed>()->message.text().toStdString();
        EXPECT_TRUE(syncing.taken) << "the sync showed no progress";
        EXPECT_TRUE(syncing.scopeShown) << "the engine scope did not show during the sync";
        std::printf("NOTE pt syncing picture taken at file %lld\n", static_cast<long long>(syncing.progress));
    }
    ASSERT_TRUE(w->document().result());
    EXPECT_TRUE(QFileInfo::exists(tempDir)) << "the sync wrote into its working folder";
    settle(300);
    auto* stats = w->findChild<QWidget*>("statsPanel");
    EXPECT_TRUE(visible(stats)) << "the statistics show after a sync";
    auto* statusBar = child<QWidget>(w, "statusBar");
    EXPECT_TRUE(visible(statusBar));
    screenshot(w, "05-synced");
    expectAllInReach(w, "05-synced");
    const std::string synced = fileBytes(w->document().syncedOutput().toStdString());
    fs::copy_file(w->document().syncedOutput().toStdString(), folder.path() / "synced.aaf");

    // Select a camera clip with the pointer, nudge it two frames to the right.
    QString camera;
    QPoint at;
    {
        const auto scale = timeline->scale();
        const auto& rows = timeline->rows().video;
        for (std::size_t i = 0; i < rows.size() && camera.isEmpty(); ++i)
            for (const auto& b : rows[i].blocks)
                if (scale.x(b.start + b.length / 2) > 0 &&
                    scale.x(b.start + b.length / 2) < timeline->laneWidth()) {
                    camera = b.file;
                    at = QPoint(int(std::lround(scale.x(b.start + b.length / 2))),
                                int(64 * i + 32 - timeline->areaOffset(corvane::TimelineView::Area::Video)));
                    break;
                }
    }
    ASSERT_FALSE(camera.isEmpty()) << "no camera clip on screen";
    QTest::mouseClick(timeline->canvas(corvane::TimelineView::Area::Video), Qt::LeftButton, {}, at);
    ASSERT_TRUE(spin_until([&] { return w->ui().selected() == camera; }, 2s))
        << "clicking the clip selected nothing";
    QAbstractButton* right = nullptr;
    for (auto* b : w->findChildren<QAbstractButton*>())
        if (b->text() == brindlekit::tr("1 qd ▶") && b->isVisible()) right = b;
    ASSERT_TRUE(right) << "no nudge button";
    for (int i = 0; i < 2; ++i) {
        QTest::mouseClick(right, Qt::LeftButton);
        settle(50);
    }
    ASSERT_TRUE(spin_until(
        [&] {
            const auto& n = w->document().nudges();
            return n.count(camera) && n.at(camera) == 2;
        },
        2s))
        << "the clip did not move";
    screenshot(w, "06-nudged");

    // "Conferir sync": the checking sheet shows while the check runs and closes by itself.
    QPushButton* check = nullptr;
    for (auto* b : w->findChildren<QPushButton*>())
        if (b->text() == brindlekit::tr("Conferir sync")) check = b;
    ASSERT_TRUE(check);
    resetStalls();
    QTest::mouseClick(check, Qt::LeftButton);
    bool checkingShot = false;
    ASSERT_TRUE(spin_until(
        [&] {
            if (!checkingShot && visible(w->sheet(corvane::Sheet::checking))) {
                checkingShot = true;
                screenshot(w, "07-checking");
            }
            return checkingShot && !w->document().state().busy();
        },
        90s))
        << "the check never ended";
    stallFigures("check");
    EXPECT_TRUE(spin_until([&] { return !visible(w->sheet(corvane::Sheet::checking)); }, 3s))
        << "the checking sheet stayed up";
    EXPECT_TRUE(w->document().check().has_value());
    screenshot(w, "08-checked");

    // Export: the camera two frames later than in the synced AAF; the original untouched.
    const fs::path exported = folder.path() / "exported.aaf";
    // From the confirmed dialog on: the file dialog's own opening is the toolkit's.
    answerFileDialog(q(exported.string()), true);
    click(w, "exportButton");
    ASSERT_TRUE(spin_until([&] { return fs::exists(exported) && !w->document().state().busy(); }, 60s))
        << "no exported AAF";
    stallFigures("export");
    settle(500);
    {
        const auto before = pieceStarts(folder.path() / "synced.aaf");
        const auto after = pieceStarts(exported);
        const std::string key = camera.toStdString() + "/audio";
        ASSERT_TRUE(before.count(key) && after.count(key)) << key;
        EXPECT_NEAR(after.at(key) - before.at(key), 2.0 / w->document().fps(), 1e-6);
        const QString aafcheck = QString::fromLatin1(AAFCHECK_PATH);
        QProcess probe;
        probe.start("python3", {"-c", "import aaf2"});
        probe.waitForFinished(10000);
        if (QFileInfo::exists(aafcheck) && probe.exitCode() == 0) {
            const auto checked =
                testing_support::run_program("python3", {aafcheck.toStdString(), exported.string()});
            EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
        } else {
            std::printf("NOTE aafcheck skipped: pyaaf2 is not installed\n");
        }
    }
    EXPECT_EQ(fileBytes(shoot), original) << "the original AAF changed";

    // The diagnostics zip, then the sheet that offers to share it.
    const fs::path zip = folder.path() / "diagnostics.zip";
    answerFileDialog(q(zip.string()), true);
    click(w, "diagnosticsButton");
    ASSERT_TRUE(spin_until([&] { return fs::exists(zip) && fs::file_size(zip) > 0; }, 60s))
        << "no diagnostics zip";
    stallFigures("diagnostics");
    if (spin_until([&] { return visible(w->sheet(corvane::Sheet::share)); }, 3s)) {
        screenshot(w, "09-sheet-share");
        dismiss(w->sheet(corvane::Sheet::share));
    }

    // Play two seconds.
    {
        QElapsedTimer clock;
        clock.start();
        std::unique_ptr<Listener> listener;
        if (sound.ready) listener = std::make_unique<Listener>(clock);
        settle(200);
        resetStalls();
        QPushButton* play = timeline->transport()->findChild<QPushButton*>();
        ASSERT_TRUE(play);
        // From ten seconds in, where every clip sounds (the recorder starts at two seconds).
        QTest::mouseClick(timeline->canvas(corvane::TimelineView::Area::Ruler), Qt::LeftButton, {},
                          QPoint(int(std::lround(timeline->scale().x(10.0))), 10));
        ASSERT_TRUE(spin_until([&] { return std::abs(w->player().time() - 10.0) < 0.5; }, 2s))
            << "a click on the ruler did not move the playhead";
        const double from = w->player().time();
        const qint64 pressed = clock.elapsed();
        QTest::mouseClick(play, Qt::LeftButton);
        ASSERT_TRUE(spin_until([&] { return w->player().isPlaying(); }, 2s));
        settle(2000);
        screenshot(w, "10-playing");
        QTest::mouseClick(play, Qt::LeftButton);
        EXPECT_TRUE(spin_until([&] { return !w->player().isPlaying(); }, 2s));
        stallFigures("playback");
        const double played = w->player().time() - from;
        // How far is a figure (it depends on the machine's load); that it moved at all is the check.
        EXPECT_GT(played, 0.05) << "the playhead never moved";
        figure("playhead advance in 2 s of playing: " + std::to_string(played) + " s");
        if (listener && listener->firstSound >= 0)
            figure("Play to sound: " + std::to_string(listener->firstSound - pressed) +
                   " ms (PulseAudio null sink, monitor read with parec)");
        else
            figure(std::string("Play to sound: not measured (") +
                   (sound.ready ? "no sound reached the null sink" : "no PulseAudio; null output") + ")");
    }
    helpKeysWork(w, timeline);
    shootSheets(w);

    // The same states in English and Spanish: the static ones again, and one more sync and check.
    for (AppLanguage language : {AppLanguage::en, AppLanguage::es}) {
        // What the window keeps through a language change: its playback look (here not the one
        // stored last, which another window chose) and its solo and mute, named in the transport.
        const corvane::PlaybackLook look =
            language == AppLanguage::en ? corvane::PlaybackLook::mosaic : corvane::PlaybackLook::mountain;
        click(w, ("look-" + corvane::rawValue(look).toStdString()).c_str());
        ASSERT_EQ(w->ui().playbackLook(), look);
        app.settings.setValue("playbackLook", "wave");
        const auto rows = child<corvane::TimelineView>(w, "timelineView")->rows();
        ASSERT_GE(rows.video.size(), 2u);
        w->ui().setSoloed({rows.video[0].id});
        w->ui().setMuted({rows.video[1].id});
        chooseLanguage(w, language);
        timeline = child<corvane::TimelineView>(w, "timelineView");
        ASSERT_TRUE(timeline);
        EXPECT_EQ(w->ui().playbackLook(), look) << "the look went back to the stored one";
        EXPECT_TRUE(timeline->transport()->soloLabel()->fullText().endsWith(rows.video[0].shortName))
            << timeline->transport()->soloLabel()->fullText().toStdString();
        EXPECT_TRUE(timeline->transport()->muteLabel()->fullText().endsWith(rows.video[1].shortName))
            << timeline->transport()->muteLabel()->fullText().toStdString();
        w->ui().setSoloed({});
        w->ui().setMuted({});
        screenshot(w, "05-synced");
        expectAllInReach(w, "05-synced");
        {
            SyncingShot syncing(w);
            click(w, "syncButton");
            ASSERT_TRUE(spin_until([&] { return w->document().state().busy(); }, 5s));
            ASSERT_TRUE(spin_until([&] { return !w->document().state().busy(); }, 120s));
            ASSERT_TRUE(w->document().state().is<brindlekit::DocState::synced>());
            EXPECT_TRUE(syncing.taken) << "the sync showed no progress";
            EXPECT_TRUE(syncing.scopeShown) << "the engine scope did not show during the sync";
            std::printf("NOTE %s syncing picture taken at file %lld\n",
                        language.rawValue().toUtf8().constData(), static_cast<long long>(syncing.progress));
        }
        for (auto* b : w->findChildren<QPushButton*>())
            if (b->text() == brindlekit::tr("Conferir sync")) check = b;
        QTest::mouseClick(check, Qt::LeftButton);
        bool shot = false;
        ASSERT_TRUE(spin_until(
            [&] {
                if (!shot && visible(w->sheet(corvane::Sheet::checking))) {
                    shot = true;
                    screenshot(w, "07-checking");
                }
                return shot && !w->document().state().busy();
            },
            90s));
        settle(300);
        screenshot(w, "08-checked");
        helpKeysWork(w, timeline);
        shootSheets(w);
        // A new empty window shows the drop zone in this language.
        MainWindow* empty = app.windows().openWindow(std::nullopt);
        empty->move(0, 0);
        ASSERT_TRUE(spin_until([&] { return visible(empty->findChild<QWidget*>("dropZone")); }, 3s));
        screenshot(empty, "02-drop-zone");
        // Ctrl+W closes it.
        ASSERT_TRUE(activate(empty));
        QTest::keyClick(empty, Qt::Key_W, Qt::ControlModifier);
        EXPECT_TRUE(spin_until([&] { return app.windows().windows().size() == 1; }, 3s))
            << "Ctrl+W left it open";
    }
    chooseLanguage(w, AppLanguage::pt);

    // Closing the window (Ctrl+W) removes its working folder and leaves no engine behind.
    ASSERT_TRUE(activate(w));
    QTest::keyClick(w, Qt::Key_W, Qt::ControlModifier);
    ASSERT_TRUE(spin_until([&] { return app.windows().windows().empty(); }, 10s));
    EXPECT_TRUE(spin_until([&] { return !QFileInfo::exists(tempDir); }, 5s)) << "the working folder stayed";
    EXPECT_TRUE(spin_until([&] { return !engineRunning(); }, 5s)) << "an ondrel process outlived its window";
    EXPECT_EQ(fileBytes(shoot), original);
}

// ---- a small screen -------------------------------------------------------------------------

// The timeline's ruler whole, and a whole lane in each of its two areas.
void expectLanesInSight(MainWindow* w, const std::string& name) {
    using Area = corvane::TimelineView::Area;
    const std::string language = brindlekit::Localizer::current().rawValue().toStdString();
    auto* timeline = w->findChild<corvane::TimelineView*>("timelineView");
    ASSERT_TRUE(visible(timeline)) << language << " " << name;
    const corvane::TimelineMetrics metrics;
    QWidget* ruler = timeline->canvas(Area::Ruler);
    EXPECT_TRUE(testing_support::shownWhole(ruler, w) && ruler->height() >= metrics.rulerHeight)
        << language << " " << name << ": the ruler shows " << ruler->width() << "x" << ruler->height();
    for (Area area : {Area::Video, Area::Sound}) {
        const char* which = area == Area::Video ? "camera" : "sound";
        if ((area == Area::Video ? timeline->rows().video : timeline->rows().sound).empty()) continue;
        QWidget* lanes = timeline->canvas(area);
        EXPECT_TRUE(testing_support::shownWhole(lanes, w) && lanes->height() >= metrics.laneHeight)
            << language << " " << name << ": the " << which << " area shows " << lanes->width() << "x"
            << lanes->height() << ", no whole lane";
    }
}

// Each sheet a menu command gives lies wholly inside the window, its texts whole; with `helpWhole`
// the help shows its nine steps without scrolling.
void expectSheetsInside(MainWindow* w, const std::string& name, bool helpWhole) {
    const std::string language = brindlekit::Localizer::current().rawValue().toStdString();
    const std::pair<corvane::Sheet, const char*> entries[] = {{corvane::Sheet::options, "optionsAction"},
                                                              {corvane::Sheet::help, "helpAction"},
                                                              {corvane::Sheet::welcome, "welcomeAction"},
                                                              {corvane::Sheet::about, "aboutAction"}};
    for (const auto& [which, action] : entries) {
        ASSERT_TRUE(activate(w)) << "the window never became active";
        triggerMenu(w, action);
        ASSERT_TRUE(spin_until([&] { return visible(w->sheet(which)); }, 3s)) << action;
        QDialog* sheet = w->sheet(which);
        settle(150);
        const std::string what = language + " " + name + " " + sheet->objectName().toStdString();
        if (which == corvane::Sheet::help) grabScreen(w, name + "-help");
        EXPECT_TRUE(w->frameGeometry().contains(sheet->frameGeometry()))
            << what << ": the sheet at " << sheet->frameGeometry().y() << "+"
            << sheet->frameGeometry().height() << " passes the window at " << w->frameGeometry().y() << "+"
            << w->frameGeometry().height();
        for (const auto& cut : testing_support::cutTexts(sheet)) ADD_FAILURE() << what << ": " << cut;
        if (which == corvane::Sheet::help && helpWhole) {
            for (auto* scroll : sheet->findChildren<QScrollArea*>())
                EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0) << what << ": the steps scroll";
        }
        dismiss(sheet);
        EXPECT_TRUE(spin_until([&] { return !visible(w->sheet(which)); }, 3s)) << what << " stayed up";
    }
}

// On the screen run_under_display was given (CORVANE_SCREEN, a laptop's 1366x768 or a smaller
// 1024x700), a window fits and every control is on it, in each language, synced, with the
// statistics, the engine scope, the timeline (its ruler and a whole lane) and the status bar all
// showing; and the same at the least size the window allows. The sheets lie inside the window.
TEST_F(EndToEnd, EveryControlIsOnASmallScreen) {
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    if (screen.width() >= corvane::MainWindow::WIDTH + 100) GTEST_SKIP() << "the screen is not a small one";
    const std::string size = std::to_string(screen.width()) + "x" + std::to_string(screen.height());
    qputenv("CORVANE_AUDIO", "null");
    const fs::path shoot = makeShoot(folder.path() / "small", {"--seconds", "60"});
    App app(folder.path(), false);
    app.app->launch(*qApp, {QStringLiteral("corvane"), q(shoot.string())});
    ASSERT_EQ(app.windows().windows().size(), 1u);
    MainWindow* w = app.windows().windows().front();
    ASSERT_TRUE(spin_until([&] { return w->document().state().is<brindlekit::DocState::opened>(); }, 60s));
    click(w, "syncButton");
    ASSERT_TRUE(spin_until([&] { return w->document().state().busy(); }, 5s));
    ASSERT_TRUE(spin_until([&] { return w->document().state().is<brindlekit::DocState::synced>(); }, 120s));
    settle(300);
    const QSize opened = w->size();
    // A laptop's screen has room for the whole help.
    const bool helpRoom = screen.height() >= 768;
    for (AppLanguage language : {AppLanguage::pt, AppLanguage::en, AppLanguage::es}) {
        if (brindlekit::Localizer::current() != language) chooseLanguage(w, language);
        settle(300);
        ASSERT_TRUE(visible(w->findChild<QWidget*>("statsPanel")));
        ASSERT_TRUE(visible(w->findChild<QWidget*>("engineScope")));
        expectAllInReach(w, "small-" + size);
        expectLanesInSight(w, "small-" + size);
        screenshot(w, "small-" + size);
        expectSheetsInside(w, "small-" + size, helpRoom);

        // Made as small as it allows.
        w->resize(w->minimumSize());
        settle(300);
        EXPECT_EQ(w->size(), w->minimumSize());
        figure("least window " + language.rawValue().toStdString() + ": " + std::to_string(w->width()) + "x" +
               std::to_string(w->height()));
        expectAllInReach(w, "least");
        expectLanesInSight(w, "least");
        screenshot(w, "least-" + size);
        expectSheetsInside(w, "least-" + size, false);
        w->resize(opened);
        settle(300);
    }
    // The least size follows the language shown: made as small as English allows, the window grows
    // as far as Spanish needs when the language changes.
    chooseLanguage(w, AppLanguage::en);
    w->resize(w->minimumSize());
    settle(300);
    chooseLanguage(w, AppLanguage::es);
    settle(300);
    EXPECT_GE(w->width(), w->minimumWidth());
    expectAllInReach(w, "least after English");
    expectLanesInSight(w, "least after English");
    chooseLanguage(w, AppLanguage::pt);
}

// ---- bad input ------------------------------------------------------------------------------

struct BadInput {
    const char* name;
    std::function<fs::path(const fs::path& folder)> make;
    bool sync;           // whether the editor gets as far as pressing Sync
    const char* expect;  // how the window tells it: "failed", "coming soon"
};

// What the window tells the editor, for the failure message.
std::string shownMessage(MainWindow* w) {
    std::string text;
    if (const auto* failed = w->document().state().get<brindlekit::DocState::failed>())
        text += "failed: " + failed->message.text().toStdString() + "; ";
    if (w->ui().alert()) text += "alert: " + w->ui().alert()->toStdString() + "; ";
    if (const auto& inspection = w->document().inspection())
        if (const auto soon = inspection->comingSoon()) text += "coming soon: " + soon->toStdString() + "; ";
    for (const auto& n : w->document().notices()) text += "notice: " + n.text().toStdString() + "; ";
    return text;
}

TEST_F(EndToEnd, BadInputEndsInAClearStateAndMessage) {
    qputenv("CORVANE_AUDIO", "null");
    const BadInput cases[] = {
        {"not-an-aaf",
         [](const fs::path& f) {
             fs::create_directories(f);
             std::ofstream(f / "notes.aaf") << "these are my notes, not a timeline\n";
             return f / "notes.aaf";
         },
         false, "failed"},
        {"media-offline",
         [](const fs::path& f) {
             const fs::path aaf = makeShoot(f, {"--seconds", "60"});
             fs::remove_all(f / "media");
             return aaf;
         },
         true, "failed"},
        {"premiere",
         [](const fs::path& f) {
             const fs::path aaf = makeShoot(f, {"--seconds", "60"});
             // The application that wrote the timeline is the file's first identification.
             auto file = aafmodel::File::open(aaf, "rw");
             auto ids = file.identifications();
             if (ids.empty()) {
                 file.add_identification("Adobe Systems", "Premiere Pro", "24.0");
             } else {
                 ids.front().set_string("CompanyName", "Adobe Systems");
                 ids.front().set_string("ProductName", "Premiere Pro");
             }
             file.save_as(aaf);
             return aaf;
         },
         false, "coming soon"},
        {"nothing-found",
         [](const fs::path& f) {
             // The recorder's sound comes from another shoot: nothing in it matches the cameras.
             const fs::path aaf = makeShoot(f / "a", {"--seconds", "60", "--seed", "1"});
             makeShoot(f / "b", {"--seconds", "60", "--seed", "7"});
             for (const auto& e : fs::recursive_directory_iterator(f / "b" / "media"))
                 if (e.path().extension() == ".WAV" || e.path().extension() == ".wav")
                     fs::copy_file(e.path(), f / "a" / fs::relative(e.path(), f / "b"),
                                   fs::copy_options::overwrite_existing);
             return aaf;
         },
         true, "failed"},
    };
    App app(folder.path(), false);
    app.app->launch(*qApp, {"corvane"});
    const std::size_t before = app.windows().windows().size();  // the empty window of the launch
    for (const BadInput& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path aaf = c.make(folder.path() / c.name);
        MainWindow* w = app.windows().openWindow(q(aaf.string()));
        w->move(0, 0);
        ASSERT_TRUE(spin_until(
            [&] {
                return !w->document().state().is<brindlekit::DocState::empty>() ||
                       w->ui().alert().has_value();
            },
            60s));
        ASSERT_TRUE(spin_until([&] { return !w->document().state().busy(); }, 60s));
        if (c.sync && w->document().state().is<brindlekit::DocState::opened>()) {
            auto* sync = w->findChild<QPushButton*>("syncButton");
            if (sync && sync->isVisible() && sync->isEnabled()) {
                QTest::mouseClick(sync, Qt::LeftButton);
                spin_until([&] { return w->document().state().busy(); }, 3s);
            }
        }
        ASSERT_TRUE(spin_until([&] { return !w->document().state().busy(); }, 90s))
            << "a spinner that never stops";
        settle(500);
        const std::string message = shownMessage(w);
        std::printf("CASE %s: state %d; %s\n", c.name, int(w->document().state().kind()), message.c_str());
        EXPECT_NE(message.find(c.expect), std::string::npos) << "the editor is not told: " << message;
        screenshot(w, std::string("bad-") + c.name);
        if (w->alertBox()) QTest::keyClick(w->alertBox(), Qt::Key_Return);
        const QString temp = w->document().tempDir();
        w->close();
        ASSERT_TRUE(spin_until([&] { return app.windows().windows().size() == before; }, 10s));
        EXPECT_TRUE(temp.isEmpty() || spin_until([&] { return !QFileInfo::exists(temp); }, 5s));
    }
    EXPECT_TRUE(spin_until([&] { return !engineRunning(); }, 5s));
}

// The real executable starts on the demo AAF under the display, holds its window, and ends in
// order on SIGTERM (as at logout): exit status 0, its working folder gone, no engine left.
TEST_F(EndToEnd, TheRealExecutableStartsAndEndsInOrder) {
    const QString corvane = QString::fromLatin1(CORVANE_PATH);
    if (corvane.isEmpty() || !QFileInfo::exists(corvane))
        GTEST_SKIP() << "no corvane executable in this build";
    const fs::path shoot = makeShoot(folder.path() / "shoot", {"--seconds", "60"});
    const fs::path tmp = folder.path() / "tmp";
    const fs::path home = folder.path() / "home";
    fs::create_directories(tmp);
    fs::create_directories(home);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TMPDIR", q(tmp.string()));
    env.insert("HOME", q(home.string()));
    env.insert("XDG_CONFIG_HOME", q((home / ".config").string()));
    env.insert("XDG_RUNTIME_DIR", q(folder.path().string()));
    env.insert("CORVANE_AUDIO", "null");
    env.remove("QT_QPA_PLATFORM");
    QProcess app;
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    app.start(corvane, {q(shoot.string())});
    ASSERT_TRUE(app.waitForStarted(5000));
    const fs::path base = tmp / ("Corvane-" + std::to_string(::geteuid()));
    const auto workFolders = [&] {
        int n = 0;
        if (fs::exists(base))
            for (const auto& e : fs::directory_iterator(base))
                if (e.path().filename().string().rfind("corvane-", 0) == 0) ++n;
        return n;
    };
    // Its window on the display, titled after its AAF and the application.
    const auto windowShown = [] {
        QProcess tree;
        tree.start("xwininfo", {"-root", "-tree"});
        tree.waitForFinished(5000);
        return QString::fromUtf8(tree.readAllStandardOutput())
            .contains(QStringLiteral("Corvane\": (\"corvane\""));
    };
    if (!QStandardPaths::findExecutable("xwininfo").isEmpty())
        EXPECT_TRUE(spin_until(windowShown, 20s)) << "no Corvane window appeared";
    else
        QTest::qWait(4000);
    ASSERT_EQ(app.state(), QProcess::Running) << "corvane ended by itself";
    ::kill(static_cast<pid_t>(app.processId()), SIGTERM);
    ASSERT_TRUE(app.waitForFinished(15000)) << "corvane did not end on SIGTERM";
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
    EXPECT_EQ(workFolders(), 0) << "a working folder outlived the application";
}

}  // namespace

int main(int argc, char** argv) {
    // A real display is the point of this test; run_under_display provides one.
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::printf("no display: run this test through run_under_display\n");
        return 77;
    }
    qunsetenv("QT_QPA_PLATFORM");
    ProbedApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    if (!figures().empty()) {
        fs::create_directories(screenshotDir());
        std::ofstream out(screenshotDir() / "figures.txt");
        for (const auto& line : figures()) out << line << "\n";
    }
    return status;
}
