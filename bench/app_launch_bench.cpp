// The application's two waits a user feels most, on the offscreen platform:
//   launch: from the program's start to its first window shown (goal: under 300 ms);
//   open: from asking for the demo shoot's AAF to its timeline lanes drawn (goal: under 1 s,
//         most of it the engine's inspection).
// Settings go to a temporary file; the demo shoot is made first with the demo's generator.
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QSettings>
#include <QTimer>
#include <cstdio>
#include <fstream>

#include "Corvane/CorvaneApp.hpp"
#include "Corvane/MainWindow.hpp"
#include "Corvane/TimelineView.hpp"
#include "support/process.hpp"
#include "support/temp_folder.hpp"

using namespace corvane;

namespace {

// Milliseconds since the kernel started this process (10 ms resolution), from /proc.
double msSinceExec() {
    std::ifstream stat("/proc/self/stat");
    std::string field;
    for (int i = 0; i < 22 && stat >> field; ++i) {
    }
    double uptime = 0;
    std::ifstream("/proc/uptime") >> uptime;
    return (uptime - std::stod(field) / static_cast<double>(::sysconf(_SC_CLK_TCK))) * 1000.0;
}

// Turns the event loop until `done` holds; false after `limit_ms`.
template <class Done>
bool waitFor(Done done, int limit_ms) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limit_ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Notes the first paint of a widget.
class FirstPaint : public QObject {
  public:
    bool painted = false;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) painted = true;
        return false;
    }
};

}  // namespace

int main(int argc, char** argv) {
    QElapsedTimer sinceMain;
    sinceMain.start();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    testing_support::TempFolder folder;
    QSettings settings(QString::fromStdString(folder / "Corvane.conf"), QSettings::IniFormat);
    settings.setValue("welcomeSeen", true);
    CorvaneApp corvane(settings, FileChooser{}, [] {
        return std::make_unique<brindlekit::EngineClient>(QStringLiteral(ONDREL_PATH));
    });
    corvane.launch(app, {QStringLiteral("corvane")});
    MainWindow* first = corvane.windows().windows().front();
    FirstPaint shown;
    first->installEventFilter(&shown);
    if (!waitFor([&] { return shown.painted; }, 10000)) {
        std::fprintf(stderr, "the first window was never drawn\n");
        return 1;
    }
    const double launchMs = static_cast<double>(sinceMain.nsecsElapsed()) / 1e6;
    const double execMs = msSinceExec();
    std::printf("launch to first window shown: %.1f ms from main(), %.0f ms from exec (goal: under 300 ms)\n",
                launchMs, execMs);

    const auto made =
        testing_support::run_program(MAKE_SHOOT_PATH, {folder / "shoot", "--seconds", "60", "--extras"});
    if (made.status != 0) {
        std::fprintf(stderr, "make_shoot failed: %s\n", made.err.c_str());
        return 1;
    }
    const QString aaf = QString::fromStdString(folder / "shoot/shoot.aaf");
    for (int run = 0; run < 3; ++run) {
        MainWindow* window = first;
        QElapsedTimer timer;
        timer.start();
        if (run == 0) {
            first->open(aaf);
        } else {
            first->close();
            window = corvane.windows().openWindow(aaf);
        }
        FirstPaint lanes;
        TimelineView* view = nullptr;
        const bool drawn = waitFor(
            [&] {
                if (!view) {
                    view = window->findChild<TimelineView*>();
                    if (view && view->canvas(TimelineView::Area::Video))
                        view->canvas(TimelineView::Area::Video)->installEventFilter(&lanes);
                }
                return view && !view->lanes().empty() && lanes.painted;
            },
            30000);
        if (!drawn) {
            std::fprintf(stderr, "the lanes were never drawn: %s\n",
                         window->document().log().toUtf8().constData());
            return 1;
        }
        std::printf("open the demo AAF to lanes drawn (run %d): %.1f ms (goal: under 1 s)\n", run + 1,
                    static_cast<double>(timer.nsecsElapsed()) / 1e6);
        first = window;
    }
    corvane.windows().closeAll();
    return 0;
}
