// Measures the alignment core on synthetic shoots with known truth: how many clips land on the
// right frame, how far off they are, how well drift is measured, and how fast it runs.
//
//   align_bench [--shoots N] [--minutes M] [--seed S] [--speed-only] [--no-speed] [--verbose] [--hard-only]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <string>
#include <vector>

#include "bench/shoot.hpp"
#include "brindle/align.hpp"

namespace {

namespace align = brindle::align;

constexpr int RATE = 8000;
constexpr double FRAME = 1.0 / 25;   // a frame at 25 fps
constexpr double PLACED = 10.0;      // the placement's default least confidence
constexpr double MIN_OVERLAP = 5.0;  // seconds a belonging clip must share with the reference
bool verbose = false;
bool hard_only = false;

struct Clip {
    std::string kind;  // "camera", "rate change", "dropout", "loop", "unrelated", "silent"
    bool belongs = true;
    shoot::Clock clock;
    double seconds = 0;
    std::vector<float> sound;
    double snr_db = 0;
};

struct Shoot {
    std::vector<float> reference;
    std::vector<Clip> clips;
};

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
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

Shoot make_shoot(std::uint64_t seed, double minutes, bool hard) {
    shoot::Random rng(seed);
    const double length = minutes * 60;
    shoot::SceneOptions options;
    if (hard) options.loop_from = length * 0.2, options.loop_to = length * 0.6, options.loop_length = 15;
    const std::vector<float> scene = shoot::scene(length, RATE, seed, options);
    Shoot s;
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
        Clip take{"camera", true, {}, length * 0.8, {}};
        take.clock = shoot::Clock{rng.uniform(0, length * 0.2), rng.chance(0.5) ? 300e-6 : -300e-6};
        const shoot::Mic mic = random_mic(rng, 0, 10);
        take.snr_db = mic.snr_db;
        take.sound = shoot::hear(scene, RATE, take.seconds, take.clock, mic);
        s.clips.push_back(std::move(take));
        Clip change{"rate change", true, {}, 400, {}};
        change.clock = shoot::Clock{rng.uniform(0, length - 400), rng.uniform(-100e-6, 100e-6)};
        change.clock.change_at = 200,
        change.clock.drift_after = change.clock.drift + rng.uniform(100e-6, 250e-6);
        change.sound = shoot::hear(scene, RATE, change.seconds, change.clock, random_mic(rng, 10, 20));
        s.clips.push_back(std::move(change));
        Clip dropout{"dropout", true, {}, 300, {}};
        dropout.clock = shoot::Clock{rng.uniform(0, length - 300), rng.uniform(-100e-6, 100e-6)};
        dropout.clock.jump_at = 150, dropout.clock.jump = rng.uniform(0.05, 0.5);
        dropout.sound = shoot::hear(scene, RATE, dropout.seconds, dropout.clock, random_mic(rng, 10, 20));
        s.clips.push_back(std::move(dropout));
        Clip loop{"loop", true, {}, 12, {}};
        loop.clock = shoot::Clock{options.loop_to + 1.5, 0};
        loop.sound = shoot::hear(scene, RATE, loop.seconds, loop.clock, random_mic(rng, 15, 20));
        s.clips.push_back(std::move(loop));
        Clip unrelated{"unrelated", false, {}, 90, {}};
        const std::vector<float> other = shoot::scene(100, RATE, seed + 1000);
        unrelated.sound =
            shoot::hear(other, RATE, unrelated.seconds, shoot::Clock{5, 0}, random_mic(rng, 10, 20));
        s.clips.push_back(std::move(unrelated));
        Clip silent{"silent", false, {}, 60, {}};
        silent.sound = shoot::noise(static_cast<std::size_t>(60 * RATE), seed + 2000, 1e-3);
        s.clips.push_back(std::move(silent));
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

struct Tally {
    int belonging = 0, correct = 0, missed = 0, wrong = 0, decoys = 0, decoys_placed = 0;
    int loops = 0, loops_wrong = 0, near_correct = 0, near_tried = 0, contour_sure = 0;
    int segmented = 0, segmented_ok = 0;
    std::vector<double> error_ms, drift_error_ppm, cut_error_s, seconds_per_clip;
    double least_correct_confidence = 1e9, most_decoy_confidence = 0;
};

void run_clip(const Shoot& s, const Clip& c, Tally& t, shoot::Random& rng) {
    const double reference_seconds = double(s.reference.size()) / RATE;
    const auto start = std::chrono::steady_clock::now();
    const align::Match m = align::align(s.reference, c.sound, RATE);
    t.seconds_per_clip.push_back(seconds_since(start));
    const bool placed = m.confidence >= PLACED;
    auto at = [&](double clip_time) { return m.offset_at(clip_time) + clip_time; };
    if (!c.belongs) {
        ++t.decoys;
        t.decoys_placed += placed;
        t.most_decoy_confidence = std::max(t.most_decoy_confidence, m.confidence);
        return;
    }
    if (c.kind == "loop") {
        ++t.loops;
        const bool wrong = placed && sync_error(c, at) > FRAME;
        t.loops_wrong += wrong;
        if (wrong || verbose)
            std::printf("  repeated passage at %.3f: found %.3f confidence %.1f%s\n", c.clock.offset,
                        m.offset, m.confidence, wrong ? " WRONG" : "");
        if (wrong && verbose)
            for (const align::Match& k : align::contour_candidates(s.reference, c.sound, RATE)) {
                const auto heard = align::track(s.reference, c.sound, RATE, k.offset, 0.5);
                std::printf("    contour %.3f (%.1f): heard %.3f (%.1f)\n", k.offset, k.confidence,
                            heard ? heard->offset : 0.0, heard ? heard->confidence : 0.0);
            }
        return;
    }
    if (overlap_seconds(c, reference_seconds) < MIN_OVERLAP) return;
    ++t.belonging;
    const bool piecewise = c.kind == "rate change" || c.kind == "dropout";
    if (piecewise) {
        // Placed by its minutes: the pieces are judged, not the single line.
        ++t.segmented;
        const align::Segments parts = align::minute_segments(s.reference, c.sound, RATE, m);
        auto piece_at = [&](double clip_time) {
            for (const align::Segment& p : parts.parts)
                if (clip_time >= p.start && clip_time < p.end) return p.offset + clip_time * (1 + p.drift);
            const align::Segment& p = parts.parts.back();
            return p.offset + clip_time * (1 + p.drift);
        };
        double worst = 0;
        for (double f = 0.05; f < 1; f += 0.05) {
            const double tt = f * c.seconds;
            if (std::abs(tt - 150) < 5 || std::abs(tt - 200) < 5) continue;  // within 5 s of the change
            worst = std::max(worst, std::abs(piece_at(tt) - c.clock.scene_time(tt)));
        }
        const double change = c.kind == "rate change" ? c.clock.change_at : c.clock.jump_at;
        if (parts.parts.size() >= 2) t.cut_error_s.push_back(std::abs(parts.parts[0].end - change));
        const bool ok = placed && parts.parts.size() >= 2 && worst <= FRAME;
        t.segmented_ok += ok;
        if (!ok)
            std::printf(
                "  piecewise %s at %.3f drift %.1f: found %.3f drift %.1f confidence %.1f, %zu parts, worst "
                "%.3f ms\n",
                c.kind.c_str(), c.clock.offset, c.clock.drift * 1e6, m.offset, m.drift * 1e6, m.confidence,
                parts.parts.size(), worst * 1e3);
        if (!ok && verbose)
            for (const align::Match& k : align::contour_candidates(s.reference, c.sound, RATE)) {
                const auto heard = align::track(s.reference, c.sound, RATE, k.offset, 0.5);
                std::printf("    contour %.3f (%.1f): heard %.3f (%.1f)\n", k.offset, k.confidence,
                            heard ? heard->offset : 0.0, heard ? heard->confidence : 0.0);
            }
        return;
    }
    const double error = sync_error(c, at);
    if (!placed) {
        ++t.missed;
    } else if (error > FRAME) {
        ++t.wrong;
        std::printf("  wrong: %s %.1f s at %.3f drift %.1f ppm: found %.3f drift %.1f conf %.1f\n",
                    c.kind.c_str(), c.seconds, c.clock.offset, c.clock.drift * 1e6, m.offset, m.drift * 1e6,
                    m.confidence);
    } else {
        ++t.correct;
        t.error_ms.push_back(error * 1e3);
        t.least_correct_confidence = std::min(t.least_correct_confidence, m.confidence);
        if (c.seconds >= 120) t.drift_error_ppm.push_back(std::abs(m.drift - c.clock.drift) * 1e6);
    }
    if (!placed)
        std::printf("  missed: %s %.1f s at %.3f drift %.1f ppm: found %.3f conf %.1f\n", c.kind.c_str(),
                    c.seconds, c.clock.offset, c.clock.drift * 1e6, m.offset, m.confidence);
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
    if (!sure && verbose)
        std::printf(
            "  contour not sure: %.1f s, drift %.1f ppm, SNR %.1f dB: first %.3f (%.1f), truth %.3f\n",
            c.seconds, c.clock.drift * 1e6, c.snr_db, candidates.empty() ? 0.0 : candidates[0].offset,
            candidates.empty() ? 0.0 : candidates[0].confidence, c.clock.offset);
}

void print(const char* name, const Tally& t) {
    std::printf("\n%s shoots\n", name);
    std::printf("  belonging clips %d: correct %d (%.1f %%), missed %d, wrong %d\n",
                t.belonging + t.segmented * 0, t.correct + t.segmented_ok,
                100.0 * (t.correct + t.segmented_ok) / std::max(1, t.belonging), t.missed, t.wrong);
    std::printf("  sync error ms: median %.3f, 95th %.3f, worst %.3f (n=%zu)\n", percentile(t.error_ms, 0.5),
                percentile(t.error_ms, 0.95), percentile(t.error_ms, 1.0), t.error_ms.size());
    std::printf("  drift error ppm (clips >= 2 min): median %.2f, 95th %.2f, worst %.2f (n=%zu)\n",
                percentile(t.drift_error_ppm, 0.5), percentile(t.drift_error_ppm, 0.95),
                percentile(t.drift_error_ppm, 1.0), t.drift_error_ppm.size());
    std::printf("  least confidence of a correct placement %.1f; most confidence of a decoy %.1f\n",
                t.least_correct_confidence, t.most_decoy_confidence);
    std::printf("  decoys placed %d of %d; repeated-passage clips placed wrongly %d of %d\n", t.decoys_placed,
                t.decoys, t.loops_wrong, t.loops);
    std::printf(
        "  near search (rough position +-3 s, radius 5 s) correct %d of %d; contour sure and right %d of "
        "%d\n",
        t.near_correct, t.near_tried, t.contour_sure, t.near_tried);
    if (t.segmented > 0)
        std::printf(
            "  piecewise clips (rate change, dropout) within a frame %d of %d; cut error s: median %.1f, "
            "worst %.1f\n",
            t.segmented_ok, t.segmented, percentile(t.cut_error_s, 0.5), percentile(t.cut_error_s, 1.0));
    std::printf("  align per clip: mean %.1f ms, worst %.1f ms\n",
                1e3 * std::accumulate(t.seconds_per_clip.begin(), t.seconds_per_clip.end(), 0.0) /
                    std::max<std::size_t>(1, t.seconds_per_clip.size()),
                1e3 * percentile(t.seconds_per_clip, 1.0));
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
        else if (a == "--only" && i + 1 < argc)
            only = std::atoll(argv[++i]);
        else {
            std::fprintf(stderr,
                         "usage: align_bench [--shoots N] [--minutes M] [--seed S] [--speed-only] "
                         "[--no-speed] [--verbose] [--hard-only]\n");
            return 2;
        }
    }
    if (only >= 0) {
        const Shoot shot = make_shoot(static_cast<std::uint64_t>(only), minutes, true);
        shoot::Random rng(static_cast<std::uint64_t>(only) * 31);
        Tally t;
        verbose = true;
        for (const Clip& c : shot.clips) run_clip(shot, c, t, rng);
        print("one", t);
        return 0;
    }
    if (run_quality) {
        for (bool hard : {false, true}) {
            if (hard_only && !hard) continue;
            Tally t;
            for (int i = 0; i < shoots; ++i) {
                const std::uint64_t s = seed + i + (hard ? 1000 : 0);
                const Shoot shot = make_shoot(s, minutes, hard);
                shoot::Random rng(s * 31);
                for (const Clip& c : shot.clips) run_clip(shot, c, t, rng);
            }
            print(hard ? "hard" : "ordinary", t);
        }
    }
    if (run_speed) speed();
    return 0;
}
