// The alignment core's parts and what they share: one file a concern (FFT, scores, kept state,
// contour, fine windows, foreign sound, minutes), the public functions in align_search.cpp. Only the
// module's own files include this header, so FFTW's types stay behind the module.
//
// Times are seconds and rates samples a second, as in align.hpp; correlation indices are samples.
#pragma once

#include <fftw3.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "brindle/align.hpp"

namespace brindle::align::detail {

// ---------------------------------------------------------------------------------------------
// Tuning shared by several parts (what one part alone uses is kept in its file).

// Fine windows: seconds of clip each.
constexpr double FINE_WINDOW_S = 3.0;
// Peaks of GCC-PHAT are a few samples wide; speech's pitch ripples fade within ~10 ms.
constexpr double FINE_EXCLUSION_S = 0.010;
// Clocks of cameras and recorders disagree by up to a few hundred ppm; beyond this is no drift.
constexpr double MAX_DRIFT = 500e-6;
// A window agrees with a line when its peak lies this close to it (seconds).
constexpr double LINE_TOLERANCE_S = 0.0015;
// A window is used for the line fit when its own score reaches this.
constexpr double WINDOW_TRUST = 4.0;
// Phase transform band: below 80 Hz is rumble and handling noise.
constexpr double PHAT_LOW_HZ = 80.0;
// Seconds of a clip's head the low-rate scan hears: clock drift over them barely smears its peak.
constexpr double SCAN_CLIP_S = 60.0;

// ---------------------------------------------------------------------------------------------
// FFT (align_fft.cpp): buffers aligned as FFTW wants them, sizes it transforms fast.

// Transform buffers come from the plain allocator, aligned by hand, not from FFTW's own, which
// takes them from glibc's memalign: a block it frees is too small for the next request of the
// same size (memalign asks for the size plus the alignment), so every buffer below the size the
// allocator maps on its own took fresh memory, and a sync's heaps grew by megabytes for each clip
// it searched.
void* fft_allocate(std::size_t bytes);
void fft_free(void* p);
struct FftwFree {
    void operator()(void* p) const { fft_free(p); }
};
using RealBuffer = std::unique_ptr<float[], FftwFree>;
using ComplexBuffer = std::unique_ptr<fftwf_complex[], FftwFree>;

// n real samples; n/2 + 1 complex bins.
RealBuffer real_buffer(int n);
ComplexBuffer complex_buffer(int n);

// The smallest even 2^a·3^b·5^c ≥ m, at least 16. Throws SoundTooLong past what an int can index.
int fft_size(std::int64_t m);

// c[L] = Σ clip[i]·ref[i + L], circular over n, for both sounds zero-padded to n. With `phat`
// the cross spectrum is whitened so that every frequency band votes equally, whatever the
// microphones' colour and gain; `high_hz` > 0 also drops the bands above it. Only the lags
// `lags` names when it names any, in their order. The reference is heard after `ref_lead`
// samples of silence: a stretch that begins before its sound does is correlated as it lies,
// without a padded copy of it.
struct Lags {
    std::int64_t first = 0;  // lag `first` lies at first mod n: negative lags wrap to the end
    std::int64_t count = 0;  // at most n; 0 for all of them, from lag 0 on
};
std::vector<float> correlate(Sound ref, Sound clip, int n, double rate, bool phat, double high_hz = 0,
                             Lags lags = {}, int ref_lead = 0);
// The forward transform of `x` zero-padded to n: n / 2 + 1 bins, each its real and imaginary part.
std::vector<float> spectrum_of(Sound x, int n);
// A correlation's lags, in the transform's own buffer when that is long, or copied out.
class Correlation {
  public:
    explicit Correlation(std::vector<float> lags) : copied_(std::move(lags)) {}
    Correlation(RealBuffer buffer, std::size_t count) : buffer_(std::move(buffer)), count_(count) {}
    std::span<const float> lags() const {
        return buffer_ ? std::span<const float>(buffer_.get(), count_) : std::span<const float>(copied_);
    }

  private:
    RealBuffer buffer_;
    std::size_t count_ = 0;
    std::vector<float> copied_;
};
// As correlate, against a reference given by its spectrum at n (spectrum_of).
Correlation correlate_spectrum(const std::vector<float>& ref_spectrum, Sound clip, int n, double rate,
                               bool phat, double high_hz = 0, Lags lags = {});

// ---------------------------------------------------------------------------------------------
// Scores (align_score.cpp): see align_search.cpp's opening comment for what a confidence means.

struct Peak {
    int index = -1;       // within the scored range
    double fraction = 0;  // sub-sample correction, −0.5 … 0.5
    double value = 0;
    double confidence = 0;
    double competitor = 0;  // the highest value beyond the exclusion zone (−∞ when there is none)
};

// The highest of `values`, those that are not a number passed over; −∞ when there is none.
float largest(std::span<const float> values);
// The index of the first highest of `values`, as std::max_element finds it; −1 when empty.
int first_largest(std::span<const float> values);

// Parabolic interpolation through c[i] and its neighbours: the peak's offset from i.
double sub_sample(std::span<const float> c, int i);

// Mean and standard deviation of c outside the given index zones [lo, hi].
std::pair<double, double> spread_outside(std::span<const float> c,
                                         const std::vector<std::pair<int, int>>& zones);

// The margin of `peak` over `competitor` in units of `spread`, within [0, MAX_CONFIDENCE].
double score(double peak, double competitor, double spread);

// The peak of c (or the highest point within [near_lo, near_hi] when given) and its score
// against the rest of c beyond `exclusion` samples from it.
Peak pick(std::span<const float> c, int exclusion, int near_lo = -1, int near_hi = -1);

// ---------------------------------------------------------------------------------------------
// Kept state (align_state.cpp).

struct Plans {
    fftwf_plan forward = nullptr;
    fftwf_plan inverse = nullptr;
};

// The transform lengths whose plans are kept, in samples all told. A plan holds about eight bytes
// per sample of its length, and a search over many widths asks for many lengths, most of them a
// few times: kept all, they took more memory than the sounds searched. A plan of a length asked
// for again after it was let go is made again. One plan longer than this (a whole reference's) is
// kept beside them: each clip searched against a long reference asks for that one length, then for
// the shorter ones of the stretches around its places, and either would otherwise push out the
// other, to be made again (tens of milliseconds each) for the next clip. Another long length (the
// window of a search tens of seconds wide) takes its place only once asked for more often than it
// lately: each ask of another counts against the kept one.
inline constexpr std::int64_t PLANS_KEPT_LENGTH = std::int64_t{1} << 18;

// Samples a whole-length pass reads between two calls of `State::read_past`: a megabyte, many
// pages for each call, and little of a long sound held at once.
inline constexpr std::size_t READ_PAST_SAMPLES = std::size_t{1} << 18;
// Sounds shorter than this (samples: about nine minutes at the analysis rate) are not told: the
// next search reads them whole again, and letting their pages go only to fault them in again
// cost a loose day a quarter of its time.
inline constexpr std::size_t READ_PAST_LEAST = std::size_t{1} << 22;

// Derived forms of a reference that searches against it reuse.
enum class Derived { contour = 0, low_rate = 1 };

// What the module keeps between calls, in one object: FFT plans per size, derived forms of the
// latest references, the observer, and each calling thread's focus. The process owns the one
// instance (`state()`), made on first use and destroyed at exit, after every worker has joined:
// then the plans are destroyed and FFTW's planner hands its memory back, so leak checkers see a
// clean end.
class State {
  public:
    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State();

    // FFT plans for n samples, made on first use and kept while they are among those asked for
    // most recently, up to PLANS_KEPT_LENGTH samples of transform in all, beside one longer plan
    // (see PLANS_KEPT_LENGTH); the handle keeps them
    // for its holder. Planning is serialised (FFTW's planner is not thread-safe); executing a plan
    // on new arrays is safe from any thread. Throws FftError.
    std::shared_ptr<const Plans> plans_for(int n);

    // A derived form of `sound`, made once and kept while it is among the few asked for most
    // recently; a form of a shorter sound never takes the place of a longer one's.
    std::shared_ptr<const std::vector<float>> derived(Derived kind, Sound sound, int rate);
    // The spectrum at FFT size n of a derived form of `sound` (spectrum_of), made once and kept as
    // the forms are: the scan of every clip against one reference transforms the reference once.
    // The form it is made from is not kept for it.
    std::shared_ptr<const std::vector<float>> derived_spectrum(Derived kind, Sound sound, int rate, int n);
    // Whether a kept spectrum is one of a longer sound that holds `sound`: a spectrum of `sound`, a
    // stretch of it, is then made for one search and not kept.
    bool spectrum_kept_around(Sound sound);
    // Drops every kept form: the next sound asked about is made afresh.
    void forget_derived();

    // As align.hpp's `focus` and `set_observer` describe them.
    void set_focus(std::optional<std::string> clip, double reference_start);
    void set_observer(Observer observer);

    // Passes one measurement of the calling thread's focus to the observer, if both are set.
    void report(const char* stage, double at, double reference_time, double confidence) const;

    // As align.hpp's `set_read_past` describes it. A pass tells `read_past` how far it has read,
    // `upto` samples of `sound`, as often as it likes: the callback, if set, hears of every
    // READ_PAST_SAMPLES of a sound of at least READ_PAST_LEAST, and of the rest when the pass is
    // `done`. `from` counts the samples told.
    void set_read_past(ReadPast read_past);
    void read_past(Sound sound, std::size_t& from, std::size_t upto, bool done = false) const {
        if (read_past_ && sound.size() >= READ_PAST_LEAST && upto > from &&
            (done || upto >= from + READ_PAST_SAMPLES))
            tell(sound, from, upto);
    }

  private:
    struct Focus {
        std::optional<std::string> clip;
        double reference_start = 0.0;
    };
    // What identifies a sound for the derived forms (see align_state.cpp).
    struct SoundKey {
        Derived kind = Derived::contour;
        const float* data = nullptr;
        std::size_t size = 0;
        int rate = 0;
        std::uint64_t hash = 0;
        int n = 0;  // the FFT size of a kept spectrum
        bool operator==(const SoundKey&) const = default;
    };
    static SoundKey key_of(Derived kind, Sound sound, int rate);
    static bool within(const SoundKey& part, const SoundKey& whole);
    using Form = std::shared_ptr<const std::vector<float>>;
    // The forms kept, the most recently asked first; one being made is kept as it will be.
    using Kept = std::vector<std::pair<SoundKey, std::shared_future<Form>>>;
    // A derived form of `sound`, made afresh.
    static std::vector<float> form_of(Derived kind, Sound sound, int rate);
    // The values kept in `kept` under `key`, else those `make` makes, kept there as `derived`
    // tells.
    std::shared_ptr<const std::vector<float>> kept_or_made(Kept& kept, const SoundKey& key,
                                                           const std::function<std::vector<float>()>& make);
    void tell(Sound sound, std::size_t& from, std::size_t upto) const;

    // Per calling thread, as `focus` promises.
    static thread_local Focus focus_;
    std::recursive_mutex plan_mutex_;
    // The plans kept, the most recently asked first, and the long one kept beside them.
    std::vector<std::pair<int, std::shared_ptr<const Plans>>> plans_;
    std::pair<int, std::shared_ptr<const Plans>> long_plans_;
    int long_asks_ = 0;  // asks of the long plan, less those of other long lengths since
    std::mutex derived_mutex_;
    Kept derived_;
    Kept spectra_;
    Observer observer_;
    ReadPast read_past_;
};

State& state();

// Tells `State::read_past` that samples [first, end) of `sound`, clamped to it, were read for now.
inline void tell_read_past(Sound sound, std::int64_t first, std::int64_t end) {
    const auto size = static_cast<std::int64_t>(sound.size());
    first = std::clamp<std::int64_t>(first, 0, size);
    end = std::clamp<std::int64_t>(end, first, size);
    std::size_t told = static_cast<std::size_t>(first);
    state().read_past(sound, told, static_cast<std::size_t>(end), true);
}

// ---------------------------------------------------------------------------------------------
// Contour and low-rate scan (align_contour.cpp): the coarse searches over a whole reference.

// Half-wave rectified rise of log energy at CONTOUR_FRAMES_PER_S frames a second, normalised.
std::vector<float> onset_contour(Sound sound, int rate);
// Means of groups of samples: the sound at about 1 kHz for the low-rate scan.
std::vector<float> low_rate(Sound sound, int rate);

// The best few places of `clip` on `lead` by their onset contours, best first.
std::vector<Match> contour_search(Sound lead, Sound clip, int rate);
// The indices of `values` at least as high as the one before and higher than the one after, in order
// (the first and last weighed by their one neighbour).
std::vector<int> local_maxima(std::span<const float> values);
// The best few places of `clip` on `reference` by GCC-PHAT of their low-rate forms.
std::vector<Match> scan_search(Sound reference, Sound clip, int rate);

// ---------------------------------------------------------------------------------------------
// Fine windows (align_fine.cpp).

// The two sounds a search compares, at their shared rate (samples a second).
struct Sounds {
    Sound reference;
    Sound clip;
    int rate = 0;
};

// Where clip time t sits on the reference: offset + t·(1 + drift).
struct Line {
    double offset = 0;
    double drift = 0;
    double at(double t) const { return offset + t * (1.0 + drift); }
};

// One window of the clip correlated with the reference around where a line puts it.
struct Window {
    double clip_time = 0;     // clip time of the window's first sample, seconds
    double ref_origin = 0;    // reference time at correlation index 0, seconds
    std::vector<float> corr;  // GCC-PHAT over the searched lags
    double mean = 0, sd = 0;  // of corr
    double length = 0;        // seconds of clip
    double drift = 0;         // the clock the clip window was resampled to
};

// One window's sub-sample reading near where a line puts it.
struct Reading {
    double time = 0;    // clip time, seconds
    double offset = 0;  // reference time minus clip time there, seconds
    double confidence = 0;
};

// A fine search's answer: the line, its score, the share of windows that hear it, and the
// readings it was fitted to.
struct Fine {
    Line line;
    double confidence = 0;
    double support = 0;
    std::vector<Reading> readings;
};

// Correlates the clip window [at_s, at_s + length_s) with the reference within ±radius_s of
// line.at(at_s). Nothing when the searched stretch of reference lies wholly outside it.
std::optional<Window> measure_window(const Sounds& sounds, const Line& line, double at_s, double length_s,
                                     double radius_s);

std::vector<const Window*> all_of(const std::vector<Window>& windows);

// Sum of the windows' correlations shifted so that `line` sits at index `centre` of the result.
std::vector<float> aligned_sum(const std::vector<const Window*>& windows, const Line& line, int rate,
                               int centre);

// The reading that correlation index `index` of a window gives, taken at the window's middle.
Reading reading_at(const Window& w, double index, int rate, double confidence);

// Whether readings span enough clip time for a drift of their own.
bool has_slope(const std::vector<Reading>& readings);

// Least-squares line through the readings, weighted by confidence, refitted without those far
// off it. Drift is fitted only when they have a slope; otherwise `drift` holds.
Line fit_line(std::vector<Reading> readings, double drift);

// What a fine search is asked: the line the clip is guessed on, how far either side of it to
// look (seconds), and whether the clip's own drift is measured (else the guess's holds).
struct FineAsk {
    Line guess;
    double radius_s = 0;
    bool fit_drift = true;
};

// Searches the clip within ±radius_s of the guess over windows spread along it.
std::optional<Fine> fine_search(const Sounds& sounds, FineAsk ask);

Match to_match(const Fine& f);

// ---------------------------------------------------------------------------------------------
// Foreign sound (align_foreign.cpp).

// How much of the clip's sound in the windows starting at `starts_s` (`length_s` seconds each)
// the reference under `line` leaves unexplained: near 0 for the same scene, towards 1 for other
// sound.
double foreign_share(const Sounds& sounds, const Line& line, const std::vector<double>& starts_s,
                     double length_s);

// What is left of a confidence when `foreign` of the clip's sound is not the reference's.
double explained_part(double foreign);

// How much of the sound of each stretch of the clip (consecutive, about `stretch_s` seconds each,
// covering it whole) the reference under `line` explains, from 0 to 1 (see align_foreign.cpp).
std::vector<double> explained_stretches(const Sounds& sounds, const Line& line, double stretch_s);

// ---------------------------------------------------------------------------------------------
// Minutes (align_minutes.cpp).

// The parts of a clip measured minute by minute around the line of `match`.
Segments measure_minutes(Sound lead, Sound clip, int rate, const Match& match);

}  // namespace brindle::align::detail
