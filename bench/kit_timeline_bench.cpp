// Measures the timeline review model on a large edit: a 2-hour timeline of 400 clips in 24 lanes
// (8 cameras with 48 clips each, 16 recorders rolling throughout, every file on two sound tracks),
// after a sync. One pass is what the views recompute on every change: the lanes, the playback
// segments, the audible files, and the playback scope's level and band curves for its 24-second
// window (600 values, one per two points of a 1200-point plot). Reports CPU time on one thread,
// per step and for the pass, and the curves over the whole two hours for comparison.
//
//   kit_timeline_bench [--passes N]
#include <QString>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "BrindleKit/Lanes.hpp"
#include "BrindleKit/Levels.hpp"
#include "BrindleKit/PlaybackSegments.hpp"

namespace {

using namespace brindlekit;

constexpr double TIMELINE_SECONDS = 2 * 3600;
constexpr int CAMERAS = 8;
constexpr int CLIPS_PER_CAMERA = 48;
constexpr int RECORDERS = 16;
// Both rates are 10 per second, so one file's peaks and each of its three bands hold the same
// number of values.
constexpr double PEAKS_PER_SECOND = 10;  // the engine's peaks rate
constexpr std::int64_t BANDS_PER_SECOND = 10;
constexpr double SCOPE_SECONDS = 24;   // the playback scope's window
constexpr double SCOPE_VALUES = 600;   // one value per two points of a 1200-point plot
constexpr double SCOPE_FROM = 3000;    // somewhere in the middle of the edit
// 2000 values over 7200 s make each value span 3.6 s, or 36 peaks.
constexpr double WHOLE_VALUES = 2000;  // the whole timeline across a wide window

// The fixed input of each pass. A file is tied to its sync result, peaks and bands by its name
// alone, so add() fills all four members together.
struct Edit {
    Inspection inspection;
    SyncResult result;
    PeaksTable peaks;
    BandsTable bands;
};

// Repeatable made-up data from 0 to 0.999, the same on each run. The count is cut to a whole
// number, so 7200 s at 10 per second gives 72000 values. With seed 1 the first is 0.001 and the
// second 2654435762 % 1000 = 762, so 0.762.
std::vector<float> curve(double seconds, double rate, unsigned seed) {
    std::vector<float> values(static_cast<std::size_t>(seconds * rate));
    for (std::size_t k = 0; k < values.size(); ++k)
        values[k] = static_cast<float>((k * 2654435761u + seed) % 1000) / 1000.0f;
    return values;
}

Piece piece(const char* kind, double start, double length, double source) {
    return Piece{QStringLiteral("A1"), QString::fromLatin1(kind), start, length, source};
}

// Adds one file to all four parts of the edit. The number of files already added decides the
// clip's status, confidence, shift and seed, so the order of calls shapes the data.
void add(Edit& edit, const QString& name, const char* kind, const QString& device, double start,
         double length) {
    MediaFile file;
    file.name = name;
    file.path = QStringLiteral("/Volumes/SHOOT/") + name;
    file.kind = QString::fromLatin1(kind);
    file.device = device;
    file.online = true;
    file.duration = length;
    file.pieces = {piece("video", start, length, 0), piece("audio", start, length, 0),
                   piece("audio", start, length, 0)};
    edit.inspection.files.push_back(file);

    ClipResult clip;
    clip.name = name;
    // The clips list is still without this clip here, so only the first call sees it empty and
    // becomes the reference, with no confidence set. Later clips get 9 to 28: the one with 21
    // before it gets 9 + 1 = 10.
    clip.status = edit.result.clips.empty() ? QStringLiteral("reference") : QStringLiteral("synced");
    if (!edit.result.clips.empty())
        clip.confidence = 9.0 + static_cast<double>(edit.result.clips.size() % 20);
    // The sync moves a clip by 0 to 1.5 s in quarter seconds, so the result differs from the
    // inspected starts. The reference has a count of 0 and stays put.
    const double moved = start + 0.25 * static_cast<double>(edit.result.clips.size() % 7);
    clip.pieces = std::vector<Piece>{piece("audio", moved, length, 0), piece("audio", moved, length, 0)};
    edit.result.clips.push_back(clip);

    // Counted after the push, so the first file has seed 1. The bands take the next three seeds,
    // which keeps the four curves of one file different.
    const unsigned seed = static_cast<unsigned>(edit.inspection.files.size());
    edit.peaks.insert(name, curve(length, PEAKS_PER_SECOND, seed));
    edit.bands.insert(
        name, Bands{curve(length, BANDS_PER_SECOND, seed + 1), curve(length, BANDS_PER_SECOND, seed + 2),
                    curve(length, BANDS_PER_SECOND, seed + 3), BANDS_PER_SECOND});
}

Edit makeEdit() {
    Edit edit;
    edit.inspection.aaf = QStringLiteral("/Volumes/SHOOT/edit.aaf");
    edit.inspection.fps = QStringLiteral("25/1");
    edit.inspection.duration = TIMELINE_SECONDS;
    // Recorders go first, which makes REC01.WAV the reference. All start at 0 and each is a minute
    // shorter than the one before, from 7200 s down to 6300 s.
    for (int r = 0; r < RECORDERS; ++r) {
        add(edit, QString::asprintf("REC%02d.WAV", r + 1), "audio", QString::asprintf("REC%02d.WAV", r + 1),
            0, TIMELINE_SECONDS - 60.0 * r);
    }
    // 7200 / 48 gives each clip of a camera a slot of 150 s.
    const double slot = TIMELINE_SECONDS / CLIPS_PER_CAMERA;
    for (int c = 0; c < CAMERAS; ++c) {
        // The 48 clips of a camera share this device, while each recorder has its own: 8 + 16
        // gives the 24 lanes.
        const QString device = QString::asprintf("/Volumes/CAM_%c/PRIVATE/M4ROOT/CLIP", 'A' + c);
        for (int k = 0; k < CLIPS_PER_CAMERA; ++k) {
            // Clips last 0.6 to 0.9 of the slot, 90 to 135 s. The gap of at least 15 s to the
            // camera's next clip is wider than the largest shift in add(), so clips of one camera
            // don't overlap after the sync either.
            const double length = slot * (0.6 + 0.05 * ((k + c) % 7));
            add(edit, QString::asprintf("C%c%04d.MP4", 'A' + c, k), "video", device, slot * k + 3.0 * c,
                length);
        }
    }
    return edit;
}

// CPU time of this thread: the figure asked for is the cost on one core, which a busy machine's
// waiting time would otherwise inflate.
double threadMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Both figures need at least one sample, which the lower limit of one pass ensures. median() sorts
// the samples in place and, for an even count, takes the upper of the middle two: index 150 of
// 300.
struct Timing {
    std::vector<double> samples;
    void add(double ms) { samples.push_back(ms); }
    double median() {
        std::sort(samples.begin(), samples.end());
        return samples[samples.size() / 2];
    }
    double fastest() { return *std::min_element(samples.begin(), samples.end()); }
};

}  // namespace

int main(int argc, char** argv) {
    int passes = 300;
    // Stopping one short of the end means a last --passes without a value is ignored. Text that
    // isn't a number reads as 0 and is raised to 1.
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--passes") == 0) passes = std::max(1, std::atoi(argv[i + 1]));
    }
    const Edit edit = makeEdit();
    // Wrapped once before the loop, so copying the result isn't part of the timings.
    const std::optional<SyncResult> result = edit.result;
    // 600 / 24 = 25 values per second, finer than the 10 peaks per second they are drawn from.
    const double perSecond = SCOPE_VALUES / SCOPE_SECONDS;
    const double scopeTo = SCOPE_FROM + SCOPE_SECONDS;

    Timing lanesTime, segmentsTime, audibleTime, levelsTime, bandsTime, withoutBands, withBands;
    std::size_t checksum = 0;
    std::size_t laneCount = 0;
    std::size_t segmentCount = 0;
    for (int pass = 0; pass < passes; ++pass) {
        // Each reading ends one step and starts the next. Samples are stored after the last
        // reading, and the pass's results are freed later still, so neither cost is counted.
        const double t0 = threadMilliseconds();
        const std::vector<Lane> built = lanes(edit.inspection, result, true);
        const double t1 = threadMilliseconds();
        const std::vector<PlaybackSegment> segments = playbackSegments(edit.inspection, result, true, {}, {});
        const double t2 = threadMilliseconds();
        const QSet<QString> audible = audibleFiles(built, {}, {});
        const double t3 = threadMilliseconds();
        const std::vector<float> levels =
            mixLevels(built, audible, edit.peaks, SCOPE_FROM, scopeTo, perSecond, PEAKS_PER_SECOND);
        const double t4 = threadMilliseconds();
        const Bands bands = mixBands(built, audible, edit.bands, SCOPE_FROM, scopeTo, perSecond);
        const double t5 = threadMilliseconds();
        lanesTime.add(t1 - t0);
        segmentsTime.add(t2 - t1);
        audibleTime.add(t3 - t2);
        levelsTime.add(t4 - t3);
        bandsTime.add(t5 - t4);
        // Totals are taken per pass, so their medians need not equal the sum of the steps'
        // medians.
        withoutBands.add(t4 - t0);
        withBands.add(t5 - t0);
        laneCount = built.size();
        segmentCount = segments.size();
        // Using the results keeps the measured work from being optimised away. The middle value is
        // read directly, so levels must not be empty.
        checksum +=
            levels.size() + bands.low.size() + static_cast<std::size_t>(levels[levels.size() / 2] * 1000);
    }

    // Built once, outside the timing: only the two mixing calls are compared over the whole
    // timeline.
    const std::vector<Lane> built = lanes(edit.inspection, result, true);
    const QSet<QString> audible = audibleFiles(built, {}, {});
    Timing wholeLevels, wholeBands;
    // A tenth of the passes, 30 by default, and still one when fewer than ten are asked for.
    for (int pass = 0; pass < std::max(1, passes / 10); ++pass) {
        const double wholePerSecond = WHOLE_VALUES / TIMELINE_SECONDS;
        const double t0 = threadMilliseconds();
        const std::vector<float> levels =
            mixLevels(built, audible, edit.peaks, 0, TIMELINE_SECONDS, wholePerSecond, PEAKS_PER_SECOND);
        const double t1 = threadMilliseconds();
        const Bands bands = mixBands(built, audible, edit.bands, 0, TIMELINE_SECONDS, wholePerSecond);
        wholeLevels.add(t1 - t0);
        wholeBands.add(threadMilliseconds() - t1);
        checksum += levels.size() + bands.mid.size();
    }

    std::printf(
        "timeline: %.0f s, %zu clips, %zu lanes, %zu playback segments; %d passes, CPU time of one thread\n",
        TIMELINE_SECONDS, edit.inspection.files.size(), laneCount, segmentCount, passes);
    std::printf("  lanes            median %.3f ms\n", lanesTime.median());
    std::printf("  playbackSegments median %.3f ms\n", segmentsTime.median());
    std::printf("  audibleFiles     median %.3f ms\n", audibleTime.median());
    std::printf("  mixLevels        median %.3f ms (%.0f s, %.0f values)\n", levelsTime.median(),
                SCOPE_SECONDS, SCOPE_VALUES);
    std::printf("  mixBands         median %.3f ms (%.0f s, %.0f values)\n", bandsTime.median(),
                SCOPE_SECONDS, SCOPE_VALUES);
    std::printf(
        "lanes + segments + audible + levels:         median %.3f ms, fastest %.3f ms (goal: under 2 ms)\n",
        withoutBands.median(), withoutBands.fastest());
    std::printf("lanes + segments + audible + levels + bands: median %.3f ms, fastest %.3f ms\n",
                withBands.median(), withBands.fastest());
    std::printf("whole two hours at %.0f values: mixLevels median %.3f ms, mixBands median %.3f ms\n",
                WHOLE_VALUES, wholeLevels.median(), wholeBands.median());
    std::printf("(checksum %zu)\n", checksum);
    return 0;
}
