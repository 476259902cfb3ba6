// The scopes' cost: one 10-second mountain tile and one mosaic tile 600 pixels high (the render
// off the GUI thread, and the preparation the GUI thread does for it), a frame of the engine
// scope during a sync, and the playback scope's frames while playing, from which the share of one
// core the scope takes at 30 frames a second follows.
// Goals: a tile under 30 ms, a scope frame under 5 ms, playing under a quarter of one core.
#include <time.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QThreadPool>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>

#include "Corvane/EngineScope.hpp"
#include "Corvane/PlaybackScope.hpp"
#include "Corvane/PlaybackTiles.hpp"

using namespace corvane;
using brindlekit::Lane;

namespace {

constexpr double LENGTH = 7200;  // a two-hour timeline
constexpr int CAMERAS = 8;
constexpr int RECORDERS = 4;

std::vector<float> curve(int n, double phase) {
    std::vector<float> v(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        v[static_cast<std::size_t>(i)] = static_cast<float>(
            std::clamp(0.45 + 0.35 * std::sin(i * 0.031 + phase) * std::sin(i * 0.0017 + phase) +
                           0.1 * std::sin(i * 0.7),
                       0.0, 1.0));
    return v;
}

struct Timeline {
    std::vector<Lane> rows;
    QSet<QString> audible;
    brindlekit::PeaksTable peaks;
    brindlekit::BandsTable bands;
    Timeline() {
        for (int l = 0; l < CAMERAS + RECORDERS; ++l) {
            Lane lane;
            lane.id = lane.label = lane.shortName = QString("L%1").arg(l);
            lane.isRecorder = l >= CAMERAS;
            const double clip = l >= CAMERAS ? LENGTH : 600;
            for (double s = 0; s < LENGTH; s += clip) {
                const QString file = QString("f%1_%2").arg(l).arg(static_cast<int>(s));
                lane.blocks.push_back({file, s, clip * 0.95, 0});
                const int n = static_cast<int>(clip * 10);
                peaks.insert(file, curve(n, l + s));
                bands.insert(file, brindlekit::Bands{curve(n, l), curve(n, l + 1), curve(n, l + 2), 10});
                audible.insert(file);
            }
            rows.push_back(std::move(lane));
        }
    }
};

double cpuSeconds() {
    return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Best processor milliseconds of `runs` calls on this thread (a loaded machine inflates the
// wall clock, not this).
double bestMs(int runs, const std::function<void()>& work) {
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        const double start = threadCpuMs();
        work();
        best = std::min(best, threadCpuMs() - start);
    }
    return best;
}

void settle() {
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const Timeline tl;
    const int height = 600;
    const double pps = 1364.0 * 2 / 24;  // a 1400-point window at two pixels per point

    for (PlaybackLook look : {PlaybackLook::mountain, PlaybackLook::mosaic}) {
        PlaybackTiles tiles;
        const QString key = PlaybackTiles::key(tl.audible, tl.rows, tl.peaks) + u'#' + rawValue(look);
        tiles.image(360, {pps, height}, look, key, tl.rows, tl.audible, tl.peaks, tl.bands);  // the reset
        settle();
        std::optional<PlaybackTiles::Job> job;
        const double prepare = bestMs(5, [&] {
            job = tiles.prepare(361, {pps, height}, look, tl.rows, tl.audible, tl.peaks, tl.bands);
        });
        QImage image;
        const double render = bestMs(5, [&] { image = PlaybackTiles::render(*job); });
        std::printf("%-8s tile %dx%d: render %.1f ms (off the GUI thread), preparation %.2f ms\n",
                    qPrintable(rawValue(look)), image.width(), image.height(), render, prepare);
    }

    // The engine scope during a sync: two clouds, 400 marks of the current clip, noise, texts.
    {
        brindlekit::Inspection inspection;
        inspection.duration = 600;
        inspection.reference = "ref.wav";
        for (const QString& name : {QStringLiteral("ref.wav"), QStringLiteral("clip.mov")}) {
            brindlekit::MediaFile f;
            f.name = name;
            f.duration = name == "ref.wav" ? 600 : 120;
            f.pieces = {{"A1", "audio", name == "ref.wav" ? 0.0 : 200.0, f.duration, 0}};
            inspection.files.push_back(f);
        }
        std::map<QString, std::vector<float>> peaks{{"ref.wav", curve(6000, 0)},
                                                    {"clip.mov", curve(1200, 1)}};
        brindlekit::EngineActivity activity;
        const auto now = brindlekit::EngineActivity::Clock::now();
        for (int i = 0; i < 400; ++i)
            activity.add({"clip.mov", "wave", i * 0.3, 200 + i * 0.3, 20},
                         now - std::chrono::milliseconds(i * 5));
        EngineFrame frame;
        frame.inspection = &inspection;
        const FileIndex files = fileIndex(inspection);  // as the view keeps it
        frame.files = &files;
        frame.state = brindlekit::DocState::aligning{};
        frame.activity = &activity;
        frame.peaks = &peaks;
        DotClouds clouds;
        QImage canvas(QSize(1400, 196) * 2, QImage::Format_ARGB32_Premultiplied);
        canvas.setDevicePixelRatio(2);
        const double first = bestMs(1, [&] {
            QPainter p(&canvas);
            drawEngineFrame(p, QSizeF(1400, 196), frame, clouds, now, 0);
        });
        double t = 0;
        const double ms = bestMs(30, [&] {
            QPainter p(&canvas);
            drawEngineFrame(p, QSizeF(1400, 196), frame, clouds, now, t += 1.0 / 30);
        });
        std::printf(
            "engine scope frame 1400x196 at scale 2: %.2f ms (first, with both clouds made: %.1f ms)\n", ms,
            first);
    }

    // Playing: the playback scope's frames, tiles drawn from the cache once rendered.
    for (PlaybackLook look : {PlaybackLook::wave, PlaybackLook::mosaic, PlaybackLook::mountain}) {
        PlaybackTiles tiles;
        PlaybackScope scope;
        scope.tiles = &tiles;
        scope.look = look;
        scope.rows = tl.rows;
        scope.peaks = &tl.peaks;
        scope.bands = &tl.bands;
        scope.audible = tl.audible;
        scope.playing = true;
        scope.fps = 25;
        scope.scale = 2;
        QImage canvas(QSize(1400, 196) * 2, QImage::Format_ARGB32_Premultiplied);
        canvas.setDevicePixelRatio(2);
        auto frameAt = [&](double time) {
            scope.time = time;
            QPainter p(&canvas);
            p.fillRect(QRectF(0, 0, 1400, 196), Qt::black);
            scope.draw(p, QSizeF(1400, 196));
        };
        frameAt(3600);
        settle();
        // Twenty seconds of playback at 30 frames a second, tiles rendered as the window moves on.
        const int frames = 600;
        const double cpu0 = cpuSeconds();
        const double thread0 = threadCpuMs();
        double worst = 0;
        for (int i = 0; i < frames; ++i) {
            const double one = threadCpuMs();
            frameAt(3600 + i / 30.0);
            QCoreApplication::processEvents();
            worst = std::max(worst, threadCpuMs() - one);
        }
        const double frameMs = (threadCpuMs() - thread0) / frames;
        settle();
        const double cpu = cpuSeconds() - cpu0;  // all threads: the frames and the tile renders
        std::printf(
            "playing %-8s: %.2f ms a frame on the GUI thread (worst %.1f ms), %.1f %% of one core at 30 "
            "frames/s "
            "(tile renders included)\n",
            qPrintable(rawValue(look)), frameMs, worst, 100.0 * cpu / (frames / 30.0));
    }
    return 0;
}
