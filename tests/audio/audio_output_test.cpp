// The timeline player heard for real: a synced timeline of a made shoot played through
// QAudioSink into a PulseAudio null sink, its monitor recorded with parec and compared with the
// mix the kit computes for the same stretch.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QThreadPool>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>

#include "BrindleKit/EventDecoder.hpp"
#include "BrindleKit/Lanes.hpp"
#include "BrindleKit/PlaybackComposition.hpp"
#include "BrindleKit/PlaybackSegments.hpp"
#include "BrindleKit/WorkPool.hpp"
#include "Corvane/AudioOutput.hpp"
#include "Corvane/SyncSound.hpp"
#include "Corvane/TimelinePlayer.hpp"
#include "support/process.hpp"
#include "support/qt_loop.hpp"
#include "support/temp_folder.hpp"

namespace {

testing_support::TempFolder* runtime = nullptr;
QProcess* daemon = nullptr;
bool server_ready = false;
std::string skip_reason;

constexpr const char* SINK = "corvane_null";

// A private PulseAudio daemon with one null sink, reached through PULSE_SERVER.
void startServer() {
    const QString pulseaudio = QStandardPaths::findExecutable("pulseaudio");
    if (pulseaudio.isEmpty() || QStandardPaths::findExecutable("parec").isEmpty()) {
        skip_reason = "pulseaudio or parec is not installed";
        return;
    }
    runtime = new testing_support::TempFolder();
    ::chmod(runtime->path().c_str(), 0700);
    const QString dir = QString::fromStdString(runtime->path().string());
    const QString socket = dir + "/native";
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", dir);
    env.insert("HOME", dir);
    daemon = new QProcess;
    daemon->setProcessEnvironment(env);
    daemon->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The daemon dies with the test, however the test ends.
    daemon->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    daemon->start(pulseaudio, {"-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes",
                               "--use-pid-file=no", "--log-level=error", "-L",
                               "module-native-protocol-unix socket=" + socket + " auth-anonymous=1", "-L",
                               QString("module-null-sink sink_name=%1 rate=48000 channels=2").arg(SINK)});
    if (!daemon->waitForStarted(5000)) {
        skip_reason = "pulseaudio did not start";
        return;
    }
    for (int i = 0; i < 100 && !QFileInfo::exists(socket); ++i) QThread::msleep(50);
    if (!QFileInfo::exists(socket)) {
        skip_reason = "pulseaudio made no socket";
        return;
    }
    qputenv("PULSE_SERVER", ("unix:" + socket).toUtf8());
    qputenv("XDG_RUNTIME_DIR", dir.toUtf8());
    server_ready = true;
}

void stopServer() {
    if (daemon) {
        daemon->terminate();
        if (!daemon->waitForFinished(3000)) daemon->kill();
        daemon->waitForFinished(1000);
    }
    delete daemon;
    delete runtime;
}

struct Synced {
    brindlekit::Inspection inspection;
    brindlekit::SyncResult result;
};

// A made shoot synced by the engine of this build, decoded as the application decodes it.
std::optional<Synced> syncedShoot(const testing_support::TempFolder& dir, std::string& why) {
    const auto made = testing_support::run_program(MAKE_SHOOT_PATH, {dir / "shoot", "--seconds", "60"});
    if (made.status != 0) {
        why = "make_shoot failed: " + made.err;
        return std::nullopt;
    }
    const auto inspected_run =
        testing_support::run_program(ONDREL_PATH, {"inspect", dir / "shoot/shoot.aaf", "--json"});
    const auto synced = testing_support::run_program(
        ONDREL_PATH, {"sync", dir / "shoot/shoot.aaf", "-o", dir / "synced.aaf", "--json"});
    Synced s;
    bool inspected = false, resulted = false;
    auto lines = inspected_run.out_lines();
    for (const auto& line : synced.out_lines()) lines.push_back(line);
    for (const auto& line : lines) {
        auto event = brindlekit::EngineEvent::decode(std::string_view(line));
        if (!event) continue;
        if (auto* i = event->get<brindlekit::EngineEvent::inspected>()) {
            s.inspection = i->inspection;
            inspected = true;
        }
        if (auto* r = event->get<brindlekit::EngineEvent::result>()) {
            s.result = r->sync;
            resulted = true;
        }
    }
    if (!inspected || !resulted) {
        why = "the sync gave no inspection or result: " + synced.err;
        return std::nullopt;
    }
    return s;
}

// The made shoot synced by this build's engine and loaded into a player on the test sink, whose
// monitor is being recorded into `recording`.
struct RecordedPlayback {
    testing_support::TempFolder dir;
    std::vector<brindlekit::PlaybackSegment> segments;
    QSet<QString> audible;
    std::unique_ptr<corvane::TimelinePlayer> player;
    QString recording;
    QProcess parec;
};

// Sets `session` up, or fails or skips the calling test.
void startRecordedPlayback(RecordedPlayback& session) {
    if (!server_ready) GTEST_SKIP() << skip_reason;
    std::string why;
    const auto synced = syncedShoot(session.dir, why);
    ASSERT_TRUE(synced) << why;
    const auto lanes = brindlekit::lanes(synced->inspection, synced->result, true);
    session.segments = brindlekit::playbackSegments(synced->inspection, synced->result, true, {}, {});
    session.audible = brindlekit::audibleFiles(lanes, {}, {});
    ASSERT_FALSE(session.segments.empty());

    session.player = std::make_unique<corvane::TimelinePlayer>();
    if (session.player->outputIsNull()) GTEST_SKIP() << "Qt found no audio device on the PulseAudio server";
    QSignalSpy installed(session.player.get(), &corvane::TimelinePlayer::planInstalled);
    session.player->load(session.segments, session.audible);
    ASSERT_TRUE(installed.wait(10000));

    session.recording = QString::fromStdString(session.dir / "monitor.raw");
    session.parec.start("parec", {"-d", QString(SINK) + ".monitor", "--format=float32le", "--rate=48000",
                                  "--channels=2", "--raw", "--latency-msec=20", session.recording});
    ASSERT_TRUE(session.parec.waitForStarted(3000));
    // The recorder has started when the sink's monitor reaches the file (the null sink sounds
    // silence while nothing plays); on a slow machine that is well after the process started.
    const qint64 tenth_of_a_second = 4800 * 2 * qint64(sizeof(float));
    QElapsedTimer waited;
    waited.start();
    while (QFileInfo(session.recording).size() < tenth_of_a_second && waited.elapsed() < 10000)
        QTest::qWait(20);
    ASSERT_GE(QFileInfo(session.recording).size(), tenth_of_a_second) << "the recorder recorded nothing";
}

std::vector<float> readFloats(const QString& path) {
    std::ifstream in(path.toStdString(), std::ios::binary);
    std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
    std::vector<float> out(bytes.size() / sizeof(float));
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
    return out;
}

// Normalised correlation of the left channels of `a` from frame `at` and `b` from `b_at`.
double correlation(const std::vector<float>& a, int64_t at, const std::vector<float>& b, int64_t frames,
                   int64_t b_at = 0) {
    double dot = 0, aa = 0, bb = 0;
    for (int64_t i = 0; i < frames; ++i) {
        const double x = a[size_t(2 * (at + i))], y = b[size_t(2 * (b_at + i))];
        dot += x * y;
        aa += x * x;
        bb += y * y;
    }
    return dot / std::sqrt(aa * bb + 1e-30);
}

TEST(AudioOutput, PlaysTheSyncedTimelineThroughTheDevice) {
    RecordedPlayback playback;
    startRecordedPlayback(playback);
    if (HasFatalFailure() || IsSkipped()) return;
    corvane::TimelinePlayer& player = *playback.player;
    QTest::qWait(700);  // the recorder is running before anything plays

    constexpr double START_S = 8.0, PLAY_S = 5.0;
    player.seek(START_S);
    QElapsedTimer played;
    played.start();
    player.toggle();
    QTest::qWait(int(PLAY_S * 1000));
    const double clock = player.time();
    player.toggle();
    QTest::qWait(300);
    playback.parec.terminate();
    playback.parec.waitForFinished(3000);

    // What the kit's mixer makes of the same stretch, with the same gains.
    brindlekit::AudioSourceCache cache;
    auto mixer = brindlekit::playbackMixer(brindlekit::playbackComposition(playback.segments, cache));
    mixer->setGains(brindlekit::playbackMix(mixer->plan().table, playback.audible));
    const int64_t frames = int64_t(3.0 * brindlekit::PLAYBACK_RATE);
    std::vector<float> expected(size_t(frames) * 2);
    mixer->render(expected.data(), frames, int64_t(START_S * brindlekit::PLAYBACK_RATE));

    // A sound server starved of processor time (a loaded machine) plays slower than the wall
    // clock and drops pieces; the player's clock, which follows what the server consumed,
    // shows it. That says nothing about our output, so the comparison is not made then.
    if (clock - START_S < 0.8 * PLAY_S)
        GTEST_SKIP() << "the sound server played only " << clock - START_S << " s in " << PLAY_S
                     << " s: the machine is too busy to judge the sound";
    const auto heard = readFloats(playback.recording);
    if (!qEnvironmentVariableIsEmpty("CORVANE_KEEP_AUDIO")) {
        QFile::copy(playback.recording, qEnvironmentVariable("CORVANE_KEEP_AUDIO") + "/heard.raw");
        std::ofstream(qEnvironmentVariable("CORVANE_KEEP_AUDIO").toStdString() + "/expected.raw",
                      std::ios::binary)
            .write(reinterpret_cast<const char*>(expected.data()),
                   std::streamsize(expected.size() * sizeof(float)));
    }
    const int64_t heard_frames = int64_t(heard.size() / 2);
    ASSERT_GT(heard_frames, frames) << "nothing was recorded";
    // Stretches of the expected mix found in the recording: the sound the device played is the
    // mix, at the mix's rate. The best of three half-second stretches is judged, so one moment
    // of a starved sound server (on a loaded machine) does not fail the test.
    const int64_t window = brindlekit::PLAYBACK_RATE / 2;
    double best = -1;
    for (int64_t from : {window, 2 * window, 3 * window}) {
        std::vector<float> probe(expected.begin() + std::ptrdiff_t(from) * 2,
                                 expected.begin() + std::ptrdiff_t(from + window) * 2);
        double stretch_best = -1;
        int64_t best_at = 0;
        for (int64_t at = 0; at + window <= heard_frames; at += 24) {
            const double r = correlation(heard, at, probe, window);
            if (r > stretch_best) stretch_best = r, best_at = at;
        }
        for (int64_t at = std::max<int64_t>(0, best_at - 24);
             at <= best_at + 24 && at + window <= heard_frames; ++at)
            stretch_best = std::max(stretch_best, correlation(heard, at, probe, window));
        best = std::max(best, stretch_best);
    }
    // A recording of the mix correlates near 1; a loaded machine's recorder loses a little of it
    // (0.94 seen), while a device that plays anything else stays far below 0.5.
    EXPECT_GT(best, 0.9) << "the recording does not carry the expected mix";
    EXPECT_GT(clock, START_S + 1.0) << "the player's clock moves with the sound";
    std::printf(
        "audio output: correlation %.4f over 0.5 s; %lld frames of underrun; clock %.3f s after %.1f s of "
        "play\n",
        best, (long long)player.stream().underrunFrames(), clock - START_S, PLAY_S);
}

// A fault-finder's session: twenty plays and pauses, most after a seek back or forth, some going
// on from where the pause left. Every play moves the clock by the time it played, and the
// recording carries the timeline's mix after every start, whatever came before.
TEST(AudioOutput, EveryPlayIsHeardAndMovesTheClockByTheTimePlayed) {
    RecordedPlayback playback;
    startRecordedPlayback(playback);
    if (HasFatalFailure() || IsSkipped()) return;
    corvane::TimelinePlayer& player = *playback.player;
    QElapsedTimer session;
    session.start();
    QTest::qWait(700);

    struct Cycle {
        double from = 0;       // the clock when play was pressed
        double pressed = 0;    // seconds into the session
        double played = 0;     // wall time from play to pause
        double moved = 0;      // how far the clock went
        int64_t underrun = 0;  // frames of silence for sound not mixed in time
    };
    // A sound server whose sink has idled finishes the long block it was playing before a new
    // stream is heard (the clock, which follows the server, shows that as a late start): one
    // play first, so the plays judged are those of a user at work.
    player.toggle();
    QTest::qWait(500);
    player.toggle();

    constexpr int CYCLES = 20;
    constexpr int PLAY_MS = 1500;
    std::vector<Cycle> cycles;
    for (int i = 0; i < CYCLES; ++i) {
        if (i % 4 != 3) player.seek(6.0 + std::fmod(i * 7.3, 40.0));
        Cycle c;
        c.from = player.time();
        const qint64 pressed = session.nsecsElapsed();
        c.pressed = double(pressed) / 1e9;
        const int64_t underrun = player.stream().underrunFrames();
        player.toggle();
        QTest::qWait(PLAY_MS);
        player.toggle();
        c.played = double(session.nsecsElapsed() - pressed) / 1e9;
        c.moved = player.time() - c.from;
        c.underrun = player.stream().underrunFrames() - underrun;
        cycles.push_back(c);
        QTest::qWait(200);
    }
    const double stopped = double(session.nsecsElapsed()) / 1e9;
    playback.parec.terminate();
    playback.parec.waitForFinished(3000);

    brindlekit::AudioSourceCache cache;
    auto mixer = brindlekit::playbackMixer(brindlekit::playbackComposition(playback.segments, cache));
    mixer->setGains(brindlekit::playbackMix(mixer->plan().table, playback.audible));
    const auto heard = readFloats(playback.recording);
    const int64_t heard_frames = int64_t(heard.size() / 2);
    const int64_t rate = brindlekit::PLAYBACK_RATE;
    // The recorder starts late by however long it takes; it ends when it is stopped, so the
    // recording's last frame stands for that moment of the session.
    const double origin = stopped - double(heard_frames) / double(rate);
    const int64_t window = rate / 5;
    int judged = 0, carried = 0;
    double worst = 0;  // of the clock against the sound played, as a part of the time played
    for (int i = 0; i < CYCLES; ++i) {
        const Cycle& c = cycles[size_t(i)];
        SCOPED_TRACE("play " + std::to_string(i + 1) + " from " + std::to_string(c.from) + " s");
        // Stretches of 0.2 s from 0.2 s after the start on are looked for in the recording around
        // the moment they were due; the best of three is judged, so that a moment the recorder
        // lost on a busy machine fails nothing.
        double best = -1;
        double found_at = 0;
        bool sound = false;
        for (double after : {0.2, 0.5, 0.8}) {
            std::vector<float> probe(size_t(window) * 2);
            mixer->render(probe.data(), window, int64_t((c.from + after) * double(rate)));
            double energy = 0;
            for (float v : probe) energy += double(v) * v;
            if (energy / double(probe.size()) < 1e-6) continue;  // a quiet stretch tells nothing
            sound = true;
            const double expected = c.pressed - origin + after;
            const int64_t lo = std::max<int64_t>(0, int64_t((expected - 0.5) * double(rate)));
            const int64_t hi =
                std::min<int64_t>(heard_frames - window, int64_t((expected + 1.5) * double(rate)));
            double stretch_best = -1;
            int64_t best_at = lo;
            for (int64_t at = lo; at <= hi; at += 24) {
                const double r = correlation(heard, at, probe, window);
                if (r > stretch_best) stretch_best = r, best_at = at;
            }
            for (int64_t at = std::max(lo, best_at - 24); at <= std::min(hi, best_at + 24); ++at)
                stretch_best = std::max(stretch_best, correlation(heard, at, probe, window));
            if (stretch_best > best)
                best = stretch_best, found_at = double(best_at) / double(rate) - expected;
        }
        if (!sound) continue;
        ++judged;
        if (best > 0.9)
            ++carried;
        else
            std::printf("play %d: the recording does not carry the mix after this start\n", i + 1);
        // The clock moves by the time the sound played: from press to pause, less how late the
        // sound server started it when the recording shows it clearly late (a server whose sink
        // idled finishes its block first); the recorder's own timing is good to about 0.1 s.
        // When the recording lost this start, when the sound began cannot be told: the clock is
        // judged only where the mix was found. A start the recording shows late may excuse a clock
        // that moved that much less, never more; the recorder's own timing wanders by about 0.2 s,
        // so a clock that moved by the whole time played is right however late the start looks.
        const double late = best > 0.9 && found_at > 0.1 ? found_at : 0.0;
        if (best > 0.9) {
            const double tolerance = 0.05 * c.played;
            EXPECT_TRUE(c.moved >= c.played - late - tolerance && c.moved <= c.played + tolerance)
                << "the clock moved " << c.moved << " s in " << c.played << " s of play that started " << late
                << " s late";
            const double error =
                std::min(std::abs(c.moved - c.played), std::abs(c.moved - (c.played - late)));
            worst = std::max(worst, error / c.played);
        }
        std::printf(
            "play %2d from %6.3f s: clock moved %.3f s in %.3f s; mix found %+.3f s from when due, r=%.3f, "
            "%lld frames of underrun\n",
            i + 1, c.from, c.moved, c.played, found_at, best, (long long)c.underrun);
    }
    EXPECT_GE(judged, CYCLES / 2) << "too few plays over sound to judge";
    // A recorder starved on a busy machine loses a start now and then (about one in 30 seen), here
    // and there; an output that stopped pulling loses that start and every later one, so a fifth
    // of the starts lost tells the two apart.
    EXPECT_GE(carried, judged - judged / 5)
        << "the recording carries the mix after only " << carried << " of " << judged << " starts";
    std::printf("audio output: %d plays, worst clock error %.1f %% of the time the sound played\n", CYCLES,
                100 * worst);
}

// The timeline's whole mix as the kit computes it, with the session's gains: what every
// stretch of the recording is judged against.
std::vector<float> wholeMix(const RecordedPlayback& playback) {
    brindlekit::AudioSourceCache cache;
    auto mixer = brindlekit::playbackMixer(brindlekit::playbackComposition(playback.segments, cache));
    mixer->setGains(brindlekit::playbackMix(mixer->plan().table, playback.audible));
    std::vector<float> mix(size_t(mixer->plan().end_frames) * 2);
    mixer->render(mix.data(), mixer->plan().end_frames, 0);
    return mix;
}

bool silentFrame(const std::vector<float>& v, int64_t frame) {
    return v[size_t(2 * frame)] == 0.0f && v[size_t(2 * frame + 1)] == 0.0f;
}

// The first frame of `heard` in [lo, hi) that sounds after at least `gap` silent frames: where a
// play starts in the recording. The null sink gives exact zeros while nothing plays; the mix of
// a made shoot (room tone under everything) is never silent for long.
std::optional<int64_t> onsetIn(const std::vector<float>& heard, int64_t lo, int64_t hi, int64_t gap) {
    const int64_t frames = int64_t(heard.size() / 2);
    int64_t quiet = 0;
    for (int64_t f = std::max<int64_t>(0, lo - gap); f < std::min(hi, frames); ++f) {
        if (silentFrame(heard, f)) {
            ++quiet;
            continue;
        }
        if (f >= lo && quiet >= gap) return f;
        quiet = 0;
    }
    return std::nullopt;
}

// The timeline frame in [lo, hi] whose mix `frames` long best matches `heard` from `at`, and how well.
std::pair<int64_t, double> bestMatch(const std::vector<float>& heard, int64_t at,
                                     const std::vector<float>& mix, int64_t lo, int64_t hi, int64_t frames) {
    lo = std::max<int64_t>(lo, 0);
    hi = std::min<int64_t>(hi, int64_t(mix.size() / 2) - frames);
    std::pair<int64_t, double> best{lo, -1.0};
    for (int64_t t = lo; t <= hi; ++t) {
        const double r = correlation(heard, at, mix, frames, t);
        if (r > best.second) best = {t, r};
    }
    return best;
}

// An editor at work: paused, a click elsewhere on the ruler, Play. What is heard first is the
// new place, never what was waiting to be played where playback paused; and no stretch is heard
// twice, after a seek or on a play that goes on from a pause.
TEST(AudioOutput, AfterASeekOnlyTheNewPlaceIsHeardAndNothingTwice) {
    RecordedPlayback playback;
    startRecordedPlayback(playback);
    if (HasFatalFailure() || IsSkipped()) return;
    corvane::TimelinePlayer& player = *playback.player;
    const std::vector<float> mix = wholeMix(playback);
    const int64_t rate = brindlekit::PLAYBACK_RATE;
    const int64_t mix_frames = int64_t(mix.size() / 2);
    ASSERT_GT(mix_frames, 30 * rate);
    QElapsedTimer session;
    session.start();
    QTest::qWait(700);
    player.toggle();  // a first play wakes the sound server's idle sink, as in the session above
    QTest::qWait(500);
    player.toggle();
    QTest::qWait(300);

    // The first 50 ms after a seek are judged against the mix there: a place where the mix
    // sounds all through them, so that the first sound heard is the first frame played.
    const int64_t judged = rate / 20;
    auto soundsThrough = [&](int64_t at) {
        for (int64_t f = at; f < at + judged; f += rate / 200) {
            double energy = 0;
            for (int64_t i = f; i < f + rate / 200; ++i)
                energy += double(mix[size_t(2 * i)]) * mix[size_t(2 * i)];
            if (energy / double(rate / 200) < 1e-7) return false;
        }
        return true;
    };
    struct Play {
        double pressed = 0;   // seconds into the session
        bool seeked = false;  // a seek came just before, while paused
        int64_t from = 0;     // timeline frame the seek went to
        int64_t paused = 0;   // timeline frame the clock showed at the pause before
        double moved = 0;     // seconds the clock went on while playing
    };
    constexpr int SEEKS = 24;
    constexpr int PLAY_MS = 600, PAUSE_MS = 300;
    std::vector<Play> plays;
    auto playAWhile = [&](Play p) {
        p.pressed = double(session.nsecsElapsed()) / 1e9;
        const double clock = player.time();
        player.toggle();
        QTest::qWait(PLAY_MS);
        player.toggle();
        p.moved = player.time() - clock;
        plays.push_back(p);
        QTest::qWait(PAUSE_MS);
    };
    for (int i = 0; i < SEEKS; ++i) {
        int64_t to =
            int64_t((4.0 + std::fmod(i * 7.3, double(mix_frames) / double(rate) - 10.0)) * double(rate));
        while (to < mix_frames - 2 * rate && !soundsThrough(to)) to += rate / 100;
        Play p;
        p.seeked = true;
        p.from = to;
        p.paused = int64_t(player.time() * double(rate));
        player.seek(double(to) / double(rate));
        playAWhile(p);
        if (i % 3 == 2) playAWhile(Play{});  // on from the pause, no seek
    }
    const double stopped = double(session.nsecsElapsed()) / 1e9;
    playback.parec.terminate();
    playback.parec.waitForFinished(3000);

    const auto heard = readFloats(playback.recording);
    const int64_t heard_frames = int64_t(heard.size() / 2);
    const double origin = stopped - double(heard_frames) / double(rate);
    const int64_t gap = rate / 10;     // shorter than a pause, longer than any silence in the mix
    const int64_t block = rate / 100;  // the stretch judged for being heard twice
    // A stream told to play before its first sound has arrived starts at once, and the sound
    // server drops from that sound the time it waited for it (up to the sink's 20 ms period):
    // what is heard first may be a little past the place sought, but it is from there.
    const int64_t late_start = rate * 30 / 1000;
    int64_t latest = 0;
    // A pause corks the stream and the sound server takes back what its sink had mixed ahead, to
    // play it on resume. The null sink hands its monitor each block as it mixes it (ahead of its
    // own clock, up to its latency, which the recorder's 20 ms sets), so the recording has that
    // stretch before the pause and again after it; a real device never played it. Only there, and
    // only that long, is a repeat the server's.
    const int64_t server_rewind = rate * 25 / 1000;
    int64_t longest_rewound = 0;
    int seeks_judged = 0, new_place = 0, repeats = 0, rewound = 0, unrecorded = 0;
    int64_t heard_up_to = -1;  // timeline frame where the sound heard so far in this run ends
    for (size_t k = 0; k < plays.size(); ++k) {
        const Play& p = plays[k];
        SCOPED_TRACE("play " + std::to_string(k + 1) + (p.seeked ? " after a seek" : " on from a pause"));
        const int64_t due = int64_t((p.pressed - origin) * double(rate));
        const int64_t next_due =
            k + 1 < plays.size() ? int64_t((plays[k + 1].pressed - origin) * double(rate)) : heard_frames;
        const auto onset = onsetIn(heard, due - rate / 4, std::min(due + rate, next_due), gap);
        if (!onset) {
            // The sound server took the sound (the clock follows what it consumed) but the
            // recording lacks it: a recorder starved on a busy machine. Where this run's sound
            // went on from can then not be told until the next seek.
            if (p.moved > 0.5 * PLAY_MS / 1000.0)
                ++unrecorded;
            else
                ADD_FAILURE() << "nothing was played: the clock moved " << p.moved << " s";
            heard_up_to = -1;
            continue;
        }
        if (p.seeked) {
            ++seeks_judged;
            const auto fresh = bestMatch(heard, *onset, mix, p.from - 24, p.from + late_start, judged);
            const auto stale =
                bestMatch(heard, *onset, mix, p.paused - rate / 4, p.paused + rate / 2, judged);
            if (fresh.second > 0.9 && fresh.second > stale.second) {
                ++new_place;
                latest = std::max(latest, fresh.first - p.from);
            } else
                ADD_FAILURE() << "the first 50 ms match the new place at r=" << fresh.second
                              << " and the place paused at (" << double(p.paused) / double(rate)
                              << " s) at r=" << stale.second << ", "
                              << double(stale.first - p.paused) / double(rate) * 1000 << " ms past it";
            heard_up_to = p.from;
        }
        // Each 10 ms heard is found on the timeline; a stretch found before what this run has
        // already played was heard twice. Silence (sound not mixed in time) is passed over.
        if (heard_up_to < 0) continue;
        int64_t expected_at = heard_up_to;
        bool first = true, behind = false;
        for (int64_t r = *onset; r + block <= std::min(next_due, heard_frames); r += block) {
            bool silent = true;
            for (int64_t f = r; f < r + block && silent; ++f) silent = silentFrame(heard, f);
            if (silent) {
                if (r > *onset + rate * PLAY_MS / 1000) break;  // the pause
                continue;
            }
            double fit = expected_at >= 0 ? correlation(heard, r, mix, block, expected_at) : -1.0;
            int64_t at = expected_at;
            if (fit < 0.98)
                std::tie(at, fit) =
                    bestMatch(heard, r, mix, expected_at - rate / 2, expected_at + rate / 2, block);
            if (fit < 0.98) continue;  // part silence, part sound: where it belongs cannot be told
            const int64_t again = heard_up_to - at;
            if (again > 24 && !behind) {
                if (first && !p.seeked && again <= server_rewind) {
                    ++rewound;
                    longest_rewound = std::max(longest_rewound, again);
                } else {
                    ++repeats;
                    ADD_FAILURE() << double(again) / double(rate) * 1000 << " ms from "
                                  << double(at) / double(rate) << " s heard twice, "
                                  << double(r - *onset) / double(rate) * 1000 << " ms into the play";
                }
            }
            behind = again > 24;
            first = false;
            heard_up_to = std::max(heard_up_to, at + block);
            expected_at = at + block;
        }
    }
    EXPECT_GE(seeks_judged, 20);
    // As in the session above: a starved recorder loses a start now and then, an output that
    // stopped playing loses them all.
    EXPECT_LE(unrecorded, int(plays.size()) / 5) << "the recording lacks " << unrecorded << " plays";
    std::printf(
        "audio output: %d of %d plays after a seek began at the new place (at most %.1f ms past it); %d "
        "stretches heard twice; %d resumes replayed up to %.1f ms the sink had mixed ahead; %d plays the "
        "recorder lost\n",
        new_place, seeks_judged, double(latest) / double(rate) * 1000, repeats, rewound,
        double(longest_rewound) / double(rate) * 1000, unrecorded);
}

// Holds the sound server still (as a hung or overloaded one would be) until `resume()`, or by
// itself after a while, so that code that waits for it here fails the test instead of hanging it.
class StoppedServer {
  public:
    StoppedServer() {
        ::kill(pid_t(daemon->processId()), SIGSTOP);
        valve_ = std::thread([this] {
            std::unique_lock<std::mutex> hold(lock_);
            wake_.wait_for(hold, std::chrono::seconds(15), [this] { return resumeAsked_; });
            ::kill(pid_t(daemon->processId()), SIGCONT);
            resumed = true;
        });
    }
    ~StoppedServer() { resume(); }

    void resume() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            resumeAsked_ = true;
        }
        wake_.notify_all();
        if (valve_.joinable()) valve_.join();
    }

    std::atomic<bool> resumed{false};

  private:
    std::mutex lock_;
    std::condition_variable wake_;
    bool resumeAsked_ = false;
    std::thread valve_;
};

// A window closing while the sound server does not answer: neither the timeline's output nor the
// finished-sync sound waits for it on the GUI thread, also when their own threads are stuck
// waiting for it; those threads end once it answers again.
TEST(AudioOutput, ClosingDoesNotWaitForTheSoundServer) {
    if (!server_ready) GTEST_SKIP() << skip_reason;
    testing_support::TempFolder dir;
    const std::string wav = dir / "ding.wav";
    {
        // A tenth of a second of 48 kHz mono 16-bit silence.
        const uint32_t samples = 4800, bytes = samples * 2;
        std::ofstream out(wav, std::ios::binary);
        auto put32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
        auto put16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
        out << "RIFF";
        put32(36 + bytes);
        out << "WAVEfmt ";
        put32(16), put16(1), put16(1), put32(48000), put32(96000), put16(2), put16(16);
        out << "data";
        put32(bytes);
        out << std::string(bytes, '\0');
    }
    brindlekit::PlaybackStream stream;
    auto output = corvane::makeAudioOutput(stream);
    if (output->isNull()) GTEST_SKIP() << "Qt found no audio device on the PulseAudio server";
    auto sound = std::make_unique<corvane::SyncSound>(QString::fromStdString(wav));
    output->play();
    sound->play();
    ASSERT_TRUE(
        testing_support::spin_until([&] { return output->heardFrame() >= 0; }, std::chrono::seconds(10)))
        << "the output never started";
    QTest::qWait(200);

    // A seek restarts the sink and the sound starts again: both threads now wait for the server.
    StoppedServer stopped;
    output->flush();
    sound->play();
    output.reset();
    sound.reset();
    EXPECT_FALSE(stopped.resumed) << "closing waited for the sound server";
    stopped.resume();
    brindlekit::workPool()->waitForDone();
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    startServer();
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    stopServer();
    return status;
}
