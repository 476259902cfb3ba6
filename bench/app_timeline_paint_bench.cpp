// Painting the review timeline: a 2-hour sync of 400 clips in 24 lanes (16 cameras, 8 recorders),
// every file with its peaks, drawn into a 1280×500 image as the timeline view draws its ruler and its
// two lane areas. Reports milliseconds per frame fitted to the width and zoomed to 0.01 s per point
// (the goal: under 4 ms on one core, so scrolling and playback keep 60 frames per second).
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <cstdio>
#include <ctime>

#include "Corvane/Theme.hpp"
#include "Corvane/TimelineView.hpp"
#include "Corvane/WindowUI.hpp"
#include "app/review_fakes.hpp"

using namespace corvane;

namespace {

constexpr double HOURS2 = 7200;
constexpr int CAMERAS = 16;
constexpr int RECORDERS = 8;
constexpr int CLIPS = 400;

brindlekit::Piece audioPiece(double start, double length, double source = 0) {
    return brindlekit::Piece{"A1", "audio", start, length, source};
}

void makeSync(testing::FakeDocument& doc) {
    brindlekit::Inspection insp;
    insp.aaf = "bench.aaf";
    insp.fps = "25/1";
    insp.duration = HOURS2;
    brindlekit::SyncResult result;
    const int camera_clips = CLIPS - RECORDERS;
    const int per_camera = (camera_clips + CAMERAS - 1) / CAMERAS;
    const double slot = HOURS2 / per_camera;
    for (int i = 0; i < camera_clips; ++i) {
        const int cam = i % CAMERAS;
        const int k = i / CAMERAS;
        brindlekit::MediaFile f;
        f.name = QString("cam_%1_%2.mov").arg(cam, 2, 10, QChar('0')).arg(k, 3, 10, QChar('0'));
        f.path = "/media/" + f.name;
        f.kind = "video";
        f.device = QString("/Volumes/CARD_%1/DCIM/100").arg(cam);
        f.online = i % 53 != 0;
        f.duration = slot * 0.8;
        f.pieces = {audioPiece(k * slot, f.duration)};
        insp.files.push_back(f);
        brindlekit::ClipResult c;
        c.name = f.name;
        c.status = i % 37 == 0 ? "unmatched" : "synced";
        c.confidence = i % 11 == 0 ? 8.0 : 30.0;
        c.pieces = std::vector{audioPiece(k * slot + 3.5, f.duration)};
        result.clips.push_back(c);
        doc.peaks_[f.name] = std::vector<float>(static_cast<std::size_t>(f.duration * 10), 0.4f);
    }
    for (int r = 0; r < RECORDERS; ++r) {
        brindlekit::MediaFile f;
        f.name = QString("rec_%1.wav").arg(r);
        f.path = "/media/" + f.name;
        f.kind = "audio";
        f.device = "ZOOM";
        f.online = true;
        f.duration = HOURS2 - r;
        f.pieces = {audioPiece(0, f.duration)};
        insp.files.push_back(f);
        brindlekit::ClipResult c;
        c.name = f.name;
        c.status = r == 0 ? "reference" : "synced";
        result.clips.push_back(c);
        std::vector<float> peaks(static_cast<std::size_t>(f.duration * 10));
        for (std::size_t j = 0; j < peaks.size(); ++j) peaks[j] = static_cast<float>((j * 37 % 100) / 100.0);
        doc.peaks_[f.name] = std::move(peaks);
    }
    result.reference = "rec_0.wav";
    doc.inspection_ = insp;
    doc.result_ = result;
}

// One frame as the view's canvases draw it: the ruler, then the video and sound areas below it.
void paintFrame(const TimelineView& view, QImage& image, const brindlekit::TimelineScale& scale) {
    constexpr double W = 1280, RULER = 22, GAP = 17;
    const double video_h = 6 * 64, sound_h = 500 - RULER - video_h - GAP;
    image.fill(Theme::bg);
    QPainter p(&image);
    p.setClipRect(QRectF(0, 0, W, RULER));
    view.paintRuler(p, scale, W);
    p.translate(0, RULER);
    p.setClipRect(QRectF(0, 0, W, video_h));
    view.paintLanes(p, view.rows().video, 0, video_h, scale, W);
    p.translate(0, video_h + GAP);
    p.setClipRect(QRectF(0, 0, W, sound_h));
    view.paintLanes(p, view.rows().sound, 0, sound_h, scale, W);
}

double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Wall-clock and CPU milliseconds per frame (the CPU time counts the painter's helper threads too,
// and is what a busy machine does not inflate).
void report(const char* what, const TimelineView& view, const brindlekit::TimelineScale& scale) {
    QImage image(1280, 500, QImage::Format_ARGB32_Premultiplied);
    for (int i = 0; i < 5; ++i) paintFrame(view, image, scale);  // warm the glyph caches
    constexpr int FRAMES = 200;
    QElapsedTimer timer;
    const double cpu0 = cpuSeconds();
    timer.start();
    for (int i = 0; i < FRAMES; ++i) paintFrame(view, image, scale);
    const double wall_ms = static_cast<double>(timer.nsecsElapsed()) / 1e6 / FRAMES;
    const double cpu_ms = (cpuSeconds() - cpu0) * 1e3 / FRAMES;
    std::printf("%-24s %6.3f ms per frame (CPU %6.3f ms)\n", what, wall_ms, cpu_ms);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    testing::FakeDocument doc;
    testing::FakePlayer player;
    makeSync(doc);
    WindowUI ui;
    TimelineView view(doc, ui, player);
    player.now = HOURS2 / 2;
    std::size_t blocks = 0;
    for (const auto& lane : view.lanes()) blocks += lane.blocks.size();
    std::printf("timeline: %zu lanes (%zu camera, %zu sound), %zu blocks, %.0f s\n", view.lanes().size(),
                view.rows().video.size(), view.rows().sound.size(), blocks, view.duration());
    const auto fitted = fittingScale(view.duration(), 1280);
    report(qPrintable(QString("fitted (%1 s/pt):").arg(fitted.secondsPerPoint, 0, 'f', 3)), view, fitted);
    report("zoomed in (0.01 s/pt):", view, brindlekit::TimelineScale(0.01, HOURS2 / 2));
    std::printf("goal: under 4 ms per frame on one core\n");
    if (argc > 1) {  // keep one frame of each zoom to look at
        for (const auto& [name, scale] : {std::pair{"fitted", fitted},
                                          std::pair{"zoomed", brindlekit::TimelineScale(0.01, HOURS2 / 2)}}) {
            QImage image(1280, 500, QImage::Format_ARGB32_Premultiplied);
            paintFrame(view, image, scale);
            image.save(QString("%1/timeline-%2.png").arg(argv[1], name));
        }
    }
    return 0;
}
