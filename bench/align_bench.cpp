// Measures the alignment core on synthetic shoots with known truth: how many clips land on the
// right frame, how far off they are, how well drift is measured, and how fast it runs.
//
// Every clip is laid as the placement lays it: by its one line when its minutes keep to it from
// head to tail, else by the parts its minutes give (from two minutes on, always by those parts). A
// clip counts as wrong when any stretch of it where the scene sounds lies more than a frame off.
//
//   align_bench [--shoots N] [--minutes M] [--seed S] [--speed-only] [--no-speed] [--verbose] [--hard-only]
//               [--ordinary-only] [--minutes-repeat N] [--only SEED]
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <numeric>
#include <string>
#include <vector>

#include "brindle/align.hpp"
#include "synth/shoot.hpp"

namespace {

namespace align = brindle::align;

constexpr int RATE = 8000;
constexpr double FRAME = 1.0 / 25;   // a frame at 25 fps
constexpr double PLACED = 10.0;      // the placement's default least confidence
constexpr double MIN_OVERLAP = 5.0;  // seconds a belonging clip must share with the reference
bool verbose = false;
bool hard_only = false;
bool ordinary_only = false;
// How many times each long clip's minutes are measured, to time them over more than one call.
int minutes_repeat = 1;

struct Clip {
    std::string kind{};  // "camera", "rate change", "dropout", "short dropout", "loop", "unrelated", "silent"
    bool belongs = true;
    shoot::Clock clock{};
    double seconds = 0;
    std::vector<float> sound{};
    double snr_db = 0;
};

struct Shoot {
    std::vector<float> scene;  // as a perfect microphone hears it, to tell where there is sound
    std::vector<float> reference;
    std::vector<Clip> clips;
};

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// CPU seconds this thread has used: on a shared machine wall time also counts other people's work.
double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

shoot::Mic random_mic(shoot::Random& rng, double snr_lo, double snr_hi) {
    shoot::Mic m;
    m.gain = std::exp(rng.uniform(std::log(0.1), std::log(2.0)));
    m.highpass_hz = rng.uniform(60, 300);
    m.lowpass_hz = rng.uniform(1800, 3800);
    m.echo = rng.uniform(0, 0.6);
    m.snr_db = rng.uniform(snr_lo, snr_hi);
    m.seed = static_cast<std::uint64_t>(rng.integer(1, 1 << 30));
    return m;
}

// A hard shoot's further clips, the failures seen on real hard shoots: dropouts of varied length
// and place (the samples lost by the recorder, after the room's echo), decoys that share only the scene's
// background music, long takes at the edge of clock drift deep in noise, and plain drifting takes at a
// middling noise level. They draw from their own random numbers so that the clips above stay as they were.
void add_hard_kinds(Shoot& s, std::uint64_t seed, double length, const std::vector<float>& scene,
                    const std::vector<float>& music, double music_db) {
    shoot::Random rng(seed * 13 + 5);
    for (int k = 0; k < 2; ++k) {
        Clip c{.kind = "dropout", .belongs = true, .seconds = rng.uniform(150, 360)};
        c.clock = shoot::Clock{rng.uniform(0, length - c.seconds - 1), rng.uniform(-100e-6, 100e-6)};
        c.clock.jump_at = rng.uniform(0.1, 0.9) * c.seconds, c.clock.jump = rng.uniform(0.05, 0.6);
        const shoot::Mic mic = random_mic(rng, 10, 20);
        c.snr_db = mic.snr_db;
        c.sound = shoot::hear_losing(scene, RATE, c.seconds, c.clock, mic);
        s.clips.push_back(std::move(c));
    }
    for (int k = 0; k < 2; ++k) {
        // Other people talking elsewhere while the same music plays there.
        Clip c{.kind = "music decoy", .belongs = false, .seconds = rng.uniform(60, 180)};
        const double at = rng.uniform(0, length - c.seconds - 1);
        shoot::SceneOptions talk;
        talk.speech = 1.0;
        std::vector<float> there = shoot::scene(c.seconds + 1, RATE, seed + 4000 + k, talk);
        shoot::mix_under(there, music, static_cast<std::size_t>(at * RATE), music_db + rng.uniform(-2, 4));
        c.clock = shoot::Clock{at, 0};
        const shoot::Mic mic = random_mic(rng, 10, 20);
        c.snr_db = mic.snr_db;
        c.sound = shoot::hear(there, RATE, c.seconds, shoot::Clock{0, 0}, mic);
        s.clips.push_back(std::move(c));
    }
    for (int k = 0; k < 2; ++k) {
        Clip c{.kind = "long drift", .belongs = true, .seconds = rng.uniform(120, 240)};
        const double drift = rng.uniform(240e-6, 300e-6) * (rng.chance(0.5) ? 1 : -1);
        c.clock = shoot::Clock{rng.uniform(0, length - c.seconds - 1), drift};
        const shoot::Mic mic = random_mic(rng, 0, 5);
        c.snr_db = mic.snr_db;
        c.sound = shoot::hear(scene, RATE, c.seconds, c.clock, mic);
        s.clips.push_back(std::move(c));
    }
    Clip c{.kind = "drift 11 dB", .belongs = true, .seconds = rng.uniform(150, 300)};
    c.clock = shoot::Clock{rng.uniform(0, length - c.seconds - 1),
                           rng.uniform(100e-6, 250e-6) * (rng.chance(0.5) ? 1 : -1)};
    const shoot::Mic mic = random_mic(rng, 10.5, 11.5);
    c.snr_db = mic.snr_db;
    c.sound = shoot::hear(scene, RATE, c.seconds, c.clock, mic);
    s.clips.push_back(std::move(c));
}

// Dropouts in clips too short for their minutes to be measured one by one (20 s to 2 min), lost
// at 10–90 % of the clip after the room's echo, as a recorder loses samples, at 0–15 dB. Their
// own random numbers keep the clips above as they were.
void add_short_dropouts(Shoot& s, std::uint64_t seed, double length, const std::vector<float>& scene) {
    shoot::Random rng(seed * 19 + 11);
    for (int k = 0; k < 3; ++k) {
        Clip c{.kind = "short dropout", .belongs = true, .seconds = rng.uniform(20, 120)};
        c.clock = shoot::Clock{rng.uniform(0, length - c.seconds - 1), rng.uniform(-300e-6, 300e-6)};
        c.clock.jump_at = rng.uniform(0.1, 0.9) * c.seconds, c.clock.jump = rng.uniform(0.02, 0.6);
        const shoot::Mic mic = random_mic(rng, 0, 15);
        c.snr_db = mic.snr_db;
        c.sound = shoot::hear_losing(scene, RATE, c.seconds, c.clock, mic);
        s.clips.push_back(std::move(c));
    }
}

Shoot make_shoot(std::uint64_t seed, double minutes, bool hard) {
    shoot::Random rng(seed);
    const double length = minutes * 60;
    shoot::SceneOptions options;
    if (hard) options.loop_from = length * 0.2, options.loop_to = length * 0.6, options.loop_length = 15;
    std::vector<float> scene = shoot::scene(length, RATE, seed, options);
    // Hard scenes have music playing under them all along, 4 to 10 dB under the action.
    std::vector<float> music;
    const double music_db = -4 - 6 * shoot::Random(seed + 17).uniform(0, 1);
    if (hard) {
        music = shoot::music_bed(length + 1, RATE, seed + 3000);
        shoot::mix_under(scene, music, 0, music_db);
    }
    Shoot s;
    s.scene = scene;
    shoot::Mic recorder;
    recorder.snr_db = 35, recorder.echo = 0.1, recorder.seed = seed * 7 + 1;
    s.reference = shoot::hear(scene, RATE, length, shoot::Clock{}, recorder);

    const double max_drift = hard ? 300e-6 : 80e-6;
    const int cameras = 8;
    for (int i = 0; i < cameras; ++i) {
        Clip c;
        c.kind = "camera";
        c.seconds = std::exp(rng.uniform(std::log(8.0), std::log(std::min(600.0, length * 0.6))));
        c.clock.offset = rng.uniform(-0.1 * c.seconds, length - 0.9 * c.seconds);
        c.clock.drift = rng.uniform(-max_drift, max_drift);
        const shoot::Mic mic = random_mic(rng, hard ? 0 : 20, hard ? 15 : 20);
        c.snr_db = mic.snr_db;
        c.sound = shoot::hear(scene, RATE, c.seconds, c.clock, mic);
        s.clips.push_back(std::move(c));
    }
    if (hard) {
        // A long take whose clock runs far off: its contour place is smeared by the slip.
        Clip take{.kind = "camera", .belongs = true, .seconds = length * 0.8};
        take.clock = shoot::Clock{rng.uniform(0, length * 0.2), rng.chance(0.5) ? 300e-6 : -300e-6};
        const shoot::Mic mic = random_mic(rng, 0, 10);
        take.snr_db = mic.snr_db;
        take.sound = shoot::hear(scene, RATE, take.seconds, take.clock, mic);
        s.clips.push_back(std::move(take));
        Clip change{.kind = "rate change", .belongs = true, .seconds = 400};
        change.clock = shoot::Clock{rng.uniform(0, length - 400), rng.uniform(-100e-6, 100e-6)};
        change.clock.change_at = 200,
        change.clock.drift_after = change.clock.drift + rng.uniform(100e-6, 250e-6);
        change.sound = shoot::hear(scene, RATE, change.seconds, change.clock, random_mic(rng, 10, 20));
        s.clips.push_back(std::move(change));
        // (The draws of the fixed dropout that the varied ones below replaced.)
        (void)rng.uniform(0, length - 300), (void)rng.uniform(-100e-6, 100e-6), (void)rng.uniform(0.05, 0.5);
        (void)random_mic(rng, 10, 20);
        Clip loop{.kind = "loop", .belongs = true, .seconds = 12};
        loop.clock = shoot::Clock{options.loop_to + 1.5, 0};
        loop.sound = shoot::hear(scene, RATE, loop.seconds, loop.clock, random_mic(rng, 15, 20));
        s.clips.push_back(std::move(loop));
        Clip unrelated{.kind = "unrelated", .belongs = false, .seconds = 90};
        const std::vector<float> other = shoot::scene(100, RATE, seed + 1000);
        unrelated.sound =
            shoot::hear(other, RATE, unrelated.seconds, shoot::Clock{5, 0}, random_mic(rng, 10, 20));
        s.clips.push_back(std::move(unrelated));
        Clip silent{.kind = "silent", .belongs = false, .seconds = 60};
        silent.sound = shoot::noise(static_cast<std::size_t>(60 * RATE), seed + 2000, 1e-3);
        s.clips.push_back(std::move(silent));
        add_hard_kinds(s, seed, length, scene, music, music_db);
        add_short_dropouts(s, seed, length, scene);
    }
    return s;
}

// Largest error of the reference time at 5 %, 50 % and 95 % of the clip.
double sync_error(const Clip& c, const auto& reference_time_of) {
    double worst = 0;
    for (double f : {0.05, 0.5, 0.95}) {
        const double t = f * c.seconds;
        worst = std::max(worst, std::abs(reference_time_of(t) - c.clock.scene_time(t)));
    }
    return worst;
}

double overlap_seconds(const Clip& c, double reference_seconds) {
    const double a = std::max(0.0, c.clock.scene_time(0)),
                 b = std::min(reference_seconds, c.clock.scene_time(c.seconds));
    return std::max(0.0, b - a);
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1) + 0.5))];
}

// Clip time from which drift is measured, as the placement does: long clips are measured minute by
// minute and placed by their parts, shorter ones by their one line.
const double MINUTES_FROM = align::WINDOW * align::MIN_WINDOWS;

// Whether the scene makes a sound at scene time x (an RMS over 20 ms within 20 dB of the whole
// scene's): only there can a misplaced stretch be heard.
struct Loudness {
    std::vector<char> loud;
    int block = 1;
    explicit Loudness(const std::vector<float>& scene) : block(RATE / 50) {
        const double floor = 0.1 * shoot::rms_of(scene);
        for (std::size_t i = 0; i + block <= scene.size(); i += block) {
            double power = 0;
            for (int k = 0; k < block; ++k) power += double(scene[i + k]) * scene[i + k];
            loud.push_back(std::sqrt(power / block) >= floor);
        }
    }
    bool at(double x) const {
        const auto i = static_cast<std::int64_t>(std::floor(x * RATE / block));
        return i >= 0 && i < std::int64_t(loud.size()) && loud[i];
    }
};

struct Tally {
    int belonging = 0, correct = 0, missed = 0, wrong = 0, decoys = 0, decoys_placed = 0;
    int loops = 0, loops_wrong = 0, near_correct = 0, near_tried = 0, contour_sure = 0;
    int steady_long = 0, spurious_cuts = 0, silent_zero_drift = 0;
    int dropouts = 0, dropouts_cut_10ms = 0, dropouts_unlocated = 0;
    std::vector<double> error_ms, drift_error_ppm, cut_error_ms, seconds_per_clip, minutes_seconds;
    std::vector<double> cpu_per_clip, minutes_cpu;
    double least_correct_confidence = 1e9, most_decoy_confidence = 0;
    std::map<std::string, std::array<int, 4>> kinds;  // clips, correct, missed, wrong
};

// A clip as the placement lays it: pieces on the reference's axis, or nothing.
struct Laid {
    bool placed = false;
    double confidence = 0;
    std::vector<align::Segment> pieces;
    double reference_time(double t) const {
        for (const align::Segment& p : pieces)
            if (t >= p.start && t < p.end) return p.offset + t * (1 + p.drift);
        const align::Segment& p = pieces.back();
        return p.offset + t * (1 + p.drift);
    }
};

// The placement's test of minutes that agree without a sure contour: at least 8 trusted, half
// of those measured, their parts' offsets within 2 s.
bool minutes_vouch(const align::Segments& parts) {
    double least = 1e300, most = -1e300;
    for (const align::Segment& p : parts.parts)
        least = std::min(least, p.offset), most = std::max(most, p.offset);
    return parts.trusted >= 8 && parts.trusted >= 0.5 * parts.attempted && most - least <= 2.0;
}

Laid lay(const Shoot& s, const Clip& c, Tally& t) {
    auto start = std::chrono::steady_clock::now();
    double cpu = thread_cpu_seconds();
    const align::Match m = align::align(s.reference, c.sound, RATE);
    t.seconds_per_clip.push_back(seconds_since(start));
    t.cpu_per_clip.push_back(thread_cpu_seconds() - cpu);
    Laid laid{m.confidence >= PLACED, m.confidence, {align::Segment{0, c.seconds, m.offset, m.drift}}};
    if (c.seconds < MINUTES_FROM && laid.placed) {
        // A clip placed whole is heard from head to tail on its line first: where its sound
        // jumps it is laid in the parts that hold, or left out when the jump cannot be placed.
        start = std::chrono::steady_clock::now();
        cpu = thread_cpu_seconds();
        const align::Segments parts = align::minute_segments(s.reference, c.sound, RATE, m);
        t.seconds_per_clip.back() += seconds_since(start);
        t.cpu_per_clip.back() += thread_cpu_seconds() - cpu;
        if (parts.jump_unlocated) laid.placed = false;
        if (parts.parts.size() >= 2) laid.pieces = parts.parts;
    }
    if (c.seconds >= MINUTES_FROM) {
        // The staged placement measures minutes from a contour place, which carries no drift.
        align::Match from{m.offset, m.confidence, 0.0};
        const auto candidates = align::contour_candidates(s.reference, c.sound, RATE);
        bool stands = false;
        if (!candidates.empty() &&
            (m.confidence < PLACED || std::abs(candidates.front().offset - m.offset) < 0.5)) {
            from.offset = candidates.front().offset;
            // A sure contour place stands for the clip's minutes on its own.
            stands = candidates.front().confidence >= PLACED &&
                     (candidates.size() == 1 || candidates[0].confidence >= 1.5 * candidates[1].confidence);
            laid.confidence = std::max(laid.confidence, stands ? candidates.front().confidence : 0.0);
        }
        start = std::chrono::steady_clock::now();
        cpu = thread_cpu_seconds();
        const align::Segments parts = align::minute_segments(s.reference, c.sound, RATE, from);
        for (int k = 1; k < minutes_repeat; ++k)
            (void)align::minute_segments(s.reference, c.sound, RATE, from);
        t.minutes_seconds.push_back(seconds_since(start) / minutes_repeat);
        t.minutes_cpu.push_back((thread_cpu_seconds() - cpu) / minutes_repeat);
        laid.pieces = parts.parts;
        laid.placed = laid.placed || stands || minutes_vouch(parts);
        // A jump that cannot be located leaves the clip unplaced rather than laid partly off.
        if (parts.jump_unlocated) laid.placed = false;
    }
    return laid;
}

void run_clip(const Shoot& s, const Clip& c, const Loudness& loudness, Tally& t, shoot::Random& rng) {
    const double reference_seconds = double(s.reference.size()) / RATE;
    const Laid laid = lay(s, c, t);
    const bool placed = laid.placed;
    const align::Match m{laid.pieces.front().offset, laid.confidence, laid.pieces.front().drift};
    auto at = [&](double clip_time) { return laid.reference_time(clip_time); };
    if (!c.belongs) {
        ++t.decoys;
        double confidence = laid.confidence, found = m.offset;
        // A decoy that shares the scene's music is also heard near where its music plays, as the
        // placement does around a rough position a few seconds off.
        if (c.kind == "music decoy")
            if (const auto near =
                    align::track(s.reference, c.sound, RATE, c.clock.offset + rng.uniform(-3, 3), 5.0);
                near && near->confidence > confidence)
                confidence = near->confidence, found = near->offset;
        bool taken = confidence >= PLACED;
        // Or measured minute by minute there, as a contour place near its clock would be.
        if (c.kind == "music decoy" && c.seconds >= MINUTES_FROM &&
            minutes_vouch(
                align::minute_segments(s.reference, c.sound, RATE, align::Match{c.clock.offset, 0, 0}))) {
            taken = true;
            std::printf("  music decoy %.1f s vouched for by its minutes\n", c.seconds);
        }
        t.decoys_placed += taken;
        t.most_decoy_confidence = std::max(t.most_decoy_confidence, confidence);
        auto& k = t.kinds[c.kind];
        ++k[0], k[3] += taken;
        if (taken && !placed)
            std::printf(
                "  decoy placed by a near search: %s %.1f s (music at %.3f) found at %.3f confidence %.1f\n",
                c.kind.c_str(), c.seconds, c.clock.offset, found, confidence);
        if (placed)
            std::printf("  decoy placed: %s %.1f s (music at %.3f) confidence %.1f\n", c.kind.c_str(),
                        c.seconds, c.clock.offset, laid.confidence);
        if (verbose && c.kind == "music decoy") {
            const auto there = align::track(s.reference, c.sound, RATE, c.clock.offset, 0.5);
            std::printf("  music decoy %.1f s at %.3f: align %.3f (%.1f), heard where its music is: %.1f\n",
                        c.seconds, c.clock.offset, m.offset, laid.confidence,
                        there ? there->confidence : 0.0);
            for (const align::Match& k : align::contour_candidates(s.reference, c.sound, RATE))
                std::printf("    contour %.3f (%.1f)\n", k.offset, k.confidence);
        }
        return;
    }
    if (c.kind == "loop") {
        ++t.loops;
        const bool wrong = placed && sync_error(c, at) > FRAME;
        t.loops_wrong += wrong;
        if (wrong || verbose)
            std::printf("  repeated passage at %.3f: found %.3f confidence %.1f%s\n", c.clock.offset,
                        m.offset, m.confidence, wrong ? " WRONG" : "");
        return;
    }
    if (overlap_seconds(c, reference_seconds) < MIN_OVERLAP) return;
    ++t.belonging;
    auto& kind = t.kinds[c.kind];
    ++kind[0];
    // Every 0.1 s of the clip where the scene sounds (a true jump's own 10 ms left out).
    double worst = 0, worst_at = 0;
    for (double tt = 0.05; tt < c.seconds; tt += 0.1) {
        const double truth = c.clock.scene_time(tt);
        if (truth < 0 || truth > reference_seconds || !loudness.at(truth)) continue;
        if (c.clock.jump_at >= 0 && std::abs(tt - c.clock.jump_at) < 0.010) continue;
        const double e = std::abs(at(tt) - truth);
        if (e > worst) worst = e, worst_at = tt;
    }
    const bool steady = c.clock.jump_at < 0 && c.clock.change_at < 0;
    const bool cut = laid.pieces.size() >= 2;
    if (placed && steady && cut) {
        ++t.spurious_cuts;
        std::printf("  spurious cut: %s %.1f s drift %.1f ppm SNR %.1f dB: %zu parts, first ends at %.2f s\n",
                    c.kind.c_str(), c.seconds, c.clock.drift * 1e6, c.snr_db, laid.pieces.size(),
                    laid.pieces.front().end);
    }
    if (c.clock.jump_at >= 0) {
        ++t.dropouts;
        if (!placed) ++t.dropouts_unlocated;
        if (placed && cut) {
            double best = 1e9;
            for (std::size_t i = 0; i + 1 < laid.pieces.size(); ++i)
                best = std::min(best, std::abs(laid.pieces[i].end - c.clock.jump_at));
            t.cut_error_ms.push_back(best * 1e3);
            t.dropouts_cut_10ms += best <= 0.010;
        }
        std::printf("  dropout: %.1f s at %.3f drift %.1f ppm SNR %.1f dB, %.3f s lost at %.3f s: ",
                    c.seconds, c.clock.offset, c.clock.drift * 1e6, c.snr_db, c.clock.jump, c.clock.jump_at);
        if (placed && cut) {
            std::printf("%zu parts, cut", laid.pieces.size());
            for (std::size_t i = 0; i + 1 < laid.pieces.size(); ++i)
                std::printf(" %.1f ms", (laid.pieces[i].end - c.clock.jump_at) * 1e3);
            std::printf(" off\n");
        } else {
            std::printf("%s\n", placed ? "placed uncut" : "left unmatched");
        }
    }
    if (!placed) {
        ++t.missed, ++kind[2];
        std::printf("  missed: %s %.1f s at %.3f drift %.1f ppm SNR %.1f: found %.3f conf %.1f\n",
                    c.kind.c_str(), c.seconds, c.clock.offset, c.clock.drift * 1e6, c.snr_db, m.offset,
                    m.confidence);
    } else if (worst > FRAME) {
        ++t.wrong, ++kind[3];
        std::printf(
            "  wrong: %s %.1f s at %.3f drift %.1f ppm SNR %.1f (jump %.3f s at %.2f): %zu parts, found %.3f "
            "drift "
            "%.1f conf %.1f, %.0f ms off at %.2f s\n",
            c.kind.c_str(), c.seconds, c.clock.offset, c.clock.drift * 1e6, c.snr_db, c.clock.jump,
            c.clock.jump_at, laid.pieces.size(), m.offset, m.drift * 1e6, m.confidence, worst * 1e3,
            worst_at);
    } else {
        ++t.correct, ++kind[1];
        t.error_ms.push_back(sync_error(c, at) * 1e3);
        t.least_correct_confidence = std::min(t.least_correct_confidence, m.confidence);
    }
    if (placed && steady && c.seconds >= MINUTES_FROM) {
        ++t.steady_long;
        const align::Segment& middle = laid.pieces[laid.pieces.size() / 2];
        t.drift_error_ppm.push_back(std::abs(middle.drift - c.clock.drift) * 1e6);
        if (middle.drift == 0.0 && std::abs(c.clock.drift) >= 50e-6) ++t.silent_zero_drift;
        if (verbose || std::abs(middle.drift - c.clock.drift) > 1e-6)
            std::printf("  drift: %s %.1f s SNR %.1f dB: true %.1f ppm, measured %.2f ppm\n", c.kind.c_str(),
                        c.seconds, c.snr_db, c.clock.drift * 1e6, middle.drift * 1e6);
    }
    if (c.kind != "camera") return;
    // The near search from a rough position a few seconds off.
    ++t.near_tried;
    const auto near = align::track(s.reference, c.sound, RATE, c.clock.offset + rng.uniform(-3, 3), 5.0);
    t.near_correct += near && near->confidence >= PLACED &&
                      sync_error(c, [&](double tt) { return near->offset_at(tt) + tt; }) <= FRAME;
    const auto candidates = align::contour_candidates(s.reference, c.sound, RATE);
    const bool sure = !candidates.empty() && std::abs(candidates[0].offset - c.clock.offset) < 0.1 &&
                      candidates[0].confidence >= PLACED &&
                      (candidates.size() == 1 || candidates[0].confidence >= 2 * candidates[1].confidence);
    t.contour_sure += sure;
}

double mean_ms(const std::vector<double>& seconds) {
    return 1e3 * std::accumulate(seconds.begin(), seconds.end(), 0.0) /
           std::max<std::size_t>(1, seconds.size());
}

void print(const char* name, const Tally& t) {
    std::printf("\n%s shoots\n", name);
    std::printf("  belonging clips %d: correct %d (%.1f %%), missed %d, wrong %d\n", t.belonging, t.correct,
                100.0 * t.correct / std::max(1, t.belonging), t.missed, t.wrong);
    for (const auto& [kind, k] : t.kinds)
        std::printf("    %-12s %3d: correct %3d, missed %3d, wrong/placed %3d\n", kind.c_str(), k[0], k[1],
                    k[2], k[3]);
    std::printf("  sync error ms: median %.3f, 95th %.3f, worst %.3f (n=%zu)\n", percentile(t.error_ms, 0.5),
                percentile(t.error_ms, 0.95), percentile(t.error_ms, 1.0), t.error_ms.size());
    std::printf(
        "  drift error ppm (steady clips >= 2 min): median %.2f, 95th %.2f, worst %.2f (n=%zu); reported as "
        "0.0 "
        "while >= 50 ppm: %d\n",
        percentile(t.drift_error_ppm, 0.5), percentile(t.drift_error_ppm, 0.95),
        percentile(t.drift_error_ppm, 1.0), t.drift_error_ppm.size(), t.silent_zero_drift);
    std::printf("  cuts on a steady clock: %d of %d long clips\n", t.spurious_cuts, t.steady_long);
    std::printf("  least confidence of a correct placement %.1f; most confidence of a decoy %.1f\n",
                t.least_correct_confidence, t.most_decoy_confidence);
    std::printf("  decoys placed %d of %d; repeated-passage clips placed wrongly %d of %d\n", t.decoys_placed,
                t.decoys, t.loops_wrong, t.loops);
    if (t.dropouts > 0)
        std::printf(
            "  dropouts %d: cut within 10 ms %d, left unmatched %d; cut error ms median %.1f, 95th %.1f, "
            "worst "
            "%.1f (n=%zu)\n",
            t.dropouts, t.dropouts_cut_10ms, t.dropouts_unlocated, percentile(t.cut_error_ms, 0.5),
            percentile(t.cut_error_ms, 0.95), percentile(t.cut_error_ms, 1.0), t.cut_error_ms.size());
    std::printf(
        "  near search (rough position +-3 s, radius 5 s) correct %d of %d; contour sure and right %d of "
        "%d\n",
        t.near_correct, t.near_tried, t.contour_sure, t.near_tried);
    std::printf("  align per clip: mean %.1f ms, worst %.1f ms; minutes per long clip: mean %.1f ms\n",
                mean_ms(t.seconds_per_clip), 1e3 * percentile(t.seconds_per_clip, 1.0),
                mean_ms(t.minutes_seconds));
    std::printf("  CPU time: align per clip mean %.1f ms; minutes per long clip mean %.1f ms (n=%zu)\n",
                mean_ms(t.cpu_per_clip), mean_ms(t.minutes_cpu), t.minutes_cpu.size());
}

void speed() {
    std::printf("\nspeed: a 10-minute clip against a 2-hour reference, one thread\n");
    auto t0 = std::chrono::steady_clock::now();
    const std::vector<float> scene = shoot::scene(7200, RATE, 42);
    shoot::Mic mic;
    mic.seed = 5;
    const std::vector<float> clip = shoot::hear(scene, RATE, 600, shoot::Clock{4321.123, 37e-6}, mic);
    std::printf("  (generating took %.1f s)\n", seconds_since(t0));
    t0 = std::chrono::steady_clock::now();
    const align::Match cold = align::align(scene, clip, RATE);
    std::printf(
        "  align, reference contour not yet made: %.3f s (offset error %.3f ms, drift %.2f ppm, confidence "
        "%.1f)\n",
        seconds_since(t0), (cold.offset - 4321.123) * 1e3, cold.drift * 1e6, cold.confidence);
    t0 = std::chrono::steady_clock::now();
    (void)align::align(scene, clip, RATE);
    std::printf("  align, reference contour made once before (envelope_of): %.3f s\n", seconds_since(t0));
    for (double hours : {0.5, 1.0, 2.0}) {
        const std::span<const float> part(scene.data(), static_cast<std::size_t>(hours * 3600 * RATE));
        t0 = std::chrono::steady_clock::now();
        (void)align::align(part, clip, RATE);
        std::printf("  reference of %.1f h: %.3f s\n", hours, seconds_since(t0));
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("  peak memory of the whole bench %.0f MB (the 2-hour reference alone is %.0f MB as float)\n",
                usage.ru_maxrss / 1024.0, scene.size() * 4.0 / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
    int shoots = 6;
    double minutes = 15;
    std::uint64_t seed = 1;
    bool run_speed = true, run_quality = true;
    long long only = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--shoots" && i + 1 < argc)
            shoots = std::atoi(argv[++i]);
        else if (a == "--minutes" && i + 1 < argc)
            minutes = std::atof(argv[++i]);
        else if (a == "--seed" && i + 1 < argc)
            seed = std::strtoull(argv[++i], nullptr, 10);
        else if (a == "--speed-only")
            run_quality = false;
        else if (a == "--no-speed")
            run_speed = false;
        else if (a == "--verbose")
            verbose = true;
        else if (a == "--hard-only")
            hard_only = true;
        else if (a == "--ordinary-only")
            ordinary_only = true;
        else if (a == "--minutes-repeat" && i + 1 < argc)
            minutes_repeat = std::max(1, std::atoi(argv[++i]));
        else if (a == "--only" && i + 1 < argc)
            only = std::atoll(argv[++i]);
        else {
            std::fprintf(stderr,
                         "usage: align_bench [--shoots N] [--minutes M] [--seed S] [--speed-only] "
                         "[--no-speed] [--verbose] [--hard-only] [--ordinary-only] [--minutes-repeat N] "
                         "[--only SEED]\n");
            return 2;
        }
    }
    if (only >= 0) {
        const Shoot shot = make_shoot(static_cast<std::uint64_t>(only), minutes, true);
        shoot::Random rng(static_cast<std::uint64_t>(only) * 31);
        Tally t;
        verbose = true;
        const Loudness loudness(shot.scene);
        for (const Clip& c : shot.clips) run_clip(shot, c, loudness, t, rng);
        print("one", t);
        return 0;
    }
    if (run_quality) {
        for (bool hard : {false, true}) {
            if ((hard_only && !hard) || (ordinary_only && hard)) continue;
            Tally t;
            for (int i = 0; i < shoots; ++i) {
                const std::uint64_t s = seed + i + (hard ? 1000 : 0);
                const Shoot shot = make_shoot(s, minutes, hard);
                shoot::Random rng(s * 31);
                const Loudness loudness(shot.scene);
                for (const Clip& c : shot.clips) run_clip(shot, c, loudness, t, rng);
            }
            print(hard ? "hard" : "ordinary", t);
        }
    }
    if (run_speed) speed();
    return 0;
}
