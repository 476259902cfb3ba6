// Foreign sound: how much of a clip the reference leaves unexplained on a line, so that a clip
// heard only through music it shares with the scene is not taken for part of it.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>

#include "brindle/align_internal.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace brindle::align::detail {

namespace {

// Frames of about this many seconds (long against a room's echoes), bands of about this many Hz
// up to FOREIGN_TOP_HZ, the floor at this quantile of the frames, a band voting only when it
// carries this many times its floor.
constexpr double FOREIGN_FRAME_S = 0.128;
constexpr double FOREIGN_BAND_HZ = 250.0;
constexpr double FOREIGN_TOP_HZ = 3800.0;
constexpr double FOREIGN_FLOOR = 0.25;
constexpr double FOREIGN_SOUND = 2.0;
// Confidence stands whole while at most FOREIGN_SOME of the clip's sound is foreign, and falls to
// nothing at FOREIGN_NONE.
constexpr double FOREIGN_SOME = 0.4;
constexpr double FOREIGN_NONE = 0.8;

// A Hann window of n points.
std::vector<float> hann_window(int n) {
    std::vector<float> hann(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        hann[i] = static_cast<float>(0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / n));
    return hann;
}

// Fills `in` with the reference under the line at the clip's n samples from `start`, windowed;
// false where the line leaves the reference.
bool reference_frame(Sound ref, const Line& line, std::int64_t start, int n, int rate,
                     const std::vector<float>& hann, float* in) {
    const auto ref_size = static_cast<std::int64_t>(ref.size());
    const auto pos_of = [&](int i) { return line.at(static_cast<double>(start + i) / rate) * rate; };
    // Positions run one way along a line, so the frame's ends bound every one between them; within
    // the reference, each is at least 0 and its whole part is its floor.
    if (n <= 0) return false;
    const double first = pos_of(0), last = pos_of(n - 1);
    if (!(std::min(first, last) >= 0.0) ||
        !(std::floor(std::max(first, last)) + 1.0 < static_cast<double>(ref_size)))
        return false;
    // The positions first, in a loop of plain arithmetic the compiler does several at a time
    // (start + i is a whole number either way, so adding it in two parts gives the same one).
    thread_local std::vector<double> positions;
    positions.resize(static_cast<std::size_t>(n));
    double* pos = positions.data();
    const double from = static_cast<double>(start), k = 1.0 + line.drift, offset = line.offset;
    for (int i = 0; i < n; ++i) pos[i] = (offset + (from + static_cast<double>(i)) / rate * k) * rate;
    const float* r = ref.data();
    const float* h = hann.data();
    int i = 0;
#if defined(__SSE2__)
    // Two samples at a time, with the very arithmetic of one at a time below, where every position
    // is a 32-bit whole number (a reference shorter than 2^31 samples).
    if (ref_size < (std::int64_t{1} << 31)) {
        const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffff));
        const __m128d infinite = _mm_set1_pd(std::numeric_limits<double>::infinity());
        for (; i + 2 <= n; i += 2) {
            const __m128d p = _mm_loadu_pd(pos + i);
            const __m128i at = _mm_cvttpd_epi32(p);
            const __m128d f = _mm_sub_pd(p, _mm_cvtepi32_pd(at));
            const int a0 = _mm_cvtsi128_si32(at), a1 = _mm_cvtsi128_si32(_mm_shuffle_epi32(at, 1));
            const __m128 x0 = _mm_setr_ps(r[a0], r[a1], 0.0f, 0.0f);
            const __m128 x1 = _mm_setr_ps(r[a0 + 1], r[a1 + 1], 0.0f, 0.0f);
            const __m128d v = _mm_add_pd(_mm_cvtps_pd(x0), _mm_mul_pd(f, _mm_cvtps_pd(_mm_sub_ps(x1, x0))));
            const __m128d finite = _mm_cmplt_pd(_mm_and_pd(v, magnitude), infinite);
            const __m128d w = _mm_cvtps_pd(_mm_setr_ps(h[i], h[i + 1], 0.0f, 0.0f));
            _mm_storel_pi(reinterpret_cast<__m64*>(in + i),
                          _mm_cvtpd_ps(_mm_and_pd(finite, _mm_mul_pd(v, w))));
        }
    }
#endif
    for (; i < n; ++i) {
        const auto at = static_cast<std::int64_t>(pos[i]);
        const double f = pos[i] - static_cast<double>(at);
        const double v = r[at] + f * (r[at + 1] - r[at]);
        in[i] = static_cast<float>(std::isfinite(v) ? v * h[i] : 0.0);
    }
    return true;
}

// The clip's side of the frames foreign_share weighs: each frame's bins low … top as its
// transform gives them, and the energy of each band. A clip is weighed at every place it is heard
// (every stretch of a set it is listened along), always through the same frames of its sound:
// they are transformed once, for as long as the next weighing asks for the same frames.
class ClipFrames {
  public:
    std::vector<std::int64_t> starts;  // each frame's first sample in the clip
    std::vector<double> energy;        // `bands` a frame

    const std::vector<float>& hann() const { return hann_; }
    const std::complex<float>* bins_of(std::size_t frame) const { return bins_.data() + frame * per_frame_; }

    // The frames of the windows starting at `starts_s` (clip times, `length_s` seconds each) that lie
    // within the clip, side by side (enough for an estimate, half the work of overlapping ones), n
    // samples each at `rate`, with the bins low … top and `bands` bands `width` bins wide, which n
    // and `rate` set: these, when the clip's samples there are the same.
    const ClipFrames& of(Sound clip, const std::vector<double>& starts_s, double length_s, int rate, int n,
                         int low, int top, int width, int bands) {
        const auto clip_size = static_cast<std::int64_t>(clip.size());
        std::vector<std::int64_t> wanted;
        for (double t : starts_s) {
            const auto first = static_cast<std::int64_t>(std::llround(t * rate));
            const auto last = first + static_cast<std::int64_t>(length_s * rate);
            for (std::int64_t start = first; start + n <= last; start += n)
                if (start >= 0 && start + n <= clip_size) wanted.push_back(start);
        }
        const std::size_t frame_bytes = static_cast<std::size_t>(n) * sizeof(float);
        const auto same_samples = [&] {
            for (std::size_t f = 0; f < wanted.size(); ++f)
                if (std::memcmp(samples_.data() + f * static_cast<std::size_t>(n), clip.data() + wanted[f],
                                frame_bytes) != 0)
                    return false;
            return true;
        };
        if (n == n_ && rate == rate_ && wanted == starts && same_samples()) return *this;
        if (n != n_) hann_ = hann_window(n);
        n_ = n, rate_ = rate, per_frame_ = static_cast<std::size_t>(top - low + 1);
        starts = std::move(wanted);
        samples_.clear(), bins_.clear(), energy.clear();
        RealBuffer in = real_buffer(n);
        ComplexBuffer out = complex_buffer(n);
        const auto plans = state().plans_for(n);
        for (const std::int64_t start : starts) {
            samples_.insert(samples_.end(), clip.begin() + start, clip.begin() + start + n);
            for (int i = 0; i < n; ++i)
                in[i] = (std::isfinite(clip[start + i]) ? clip[start + i] : 0.0f) * hann_[i];
            fftwf_execute_dft_r2c(plans->forward, in.get(), out.get());
            for (int k = low; k <= top; ++k) bins_.emplace_back(out[k][0], out[k][1]);
            for (int b = 0; b < bands; ++b) {
                double e = 0;
                for (int k = low + b * width; k < low + (b + 1) * width; ++k)
                    e += double(out[k][0]) * out[k][0] + double(out[k][1]) * out[k][1];
                energy.push_back(e);
            }
        }
        return *this;
    }

  private:
    int n_ = 0, rate_ = 0;
    std::size_t per_frame_ = 0;  // bins kept of each frame
    std::vector<float> hann_;
    std::vector<float> samples_;  // the frames' samples as given, compared bit for bit
    std::vector<std::complex<float>> bins_;
};

}  // namespace

// How much of the clip's sound above its own noise floor the reference leaves unexplained on a
// line: near 0 when the reference accounts for everything the clip hears (the same scene through
// another microphone, however noisy: what it cannot explain is its noise), towards 1 when the
// clip carries loud sound the reference lacks, such as other people talking elsewhere over the
// same music. A match through a shared passage or shared music alone explains only that part.
//
// Over frames of the windows starting at `starts_s` (clip times, `length_s` seconds each), each
// frequency bin of the clip is predicted from the reference under the line by one complex gain
// (the microphones' relative response, least squares over all frames); per band, the energy left
// over beyond the clip's floor (a quiet quantile of its frames: noise, or a bed of music heard all along) is
// set against the energy above that floor. Bands vote equally, as in GCC-PHAT.
double foreign_share(const Sounds& sounds, const Line& line, const std::vector<double>& starts_s,
                     double length_s) {
    const Sound ref = sounds.reference, clip = sounds.clip;
    const int rate = sounds.rate;
    int n = 16;
    while (n < FOREIGN_FRAME_S * rate) n *= 2;
    const int bins = n / 2 + 1;
    // Bands of about FOREIGN_BAND_HZ Hz from PHAT_LOW_HZ to FOREIGN_TOP_HZ (or near the Nyquist rate).
    const int low = static_cast<int>(std::ceil(PHAT_LOW_HZ * n / rate));
    const int top = std::min(bins - 1, static_cast<int>(std::min(FOREIGN_TOP_HZ, 0.45 * rate) * n / rate));
    const int width = std::max(1, static_cast<int>(std::lround(FOREIGN_BAND_HZ * n / rate)));
    const int bands = std::max(0, (top - low) / width);
    if (bands == 0) return 0.0;
    thread_local ClipFrames kept;
    const ClipFrames& clip_frames = kept.of(clip, starts_s, length_s, rate, n, low, top, width, bands);
    // The cross spectrum's real and imaginary parts apart, so that the sums over frames run several
    // bins at a time; each is the complex product's own arithmetic.
    std::vector<double> cross_re(bins, 0.0), cross_im(bins, 0.0);
    std::vector<double> ref_power(bins, 0.0), clip_power(bins, 0.0);
    std::vector<std::vector<double>> frame_power(static_cast<std::size_t>(bands));
    RealBuffer in = real_buffer(n);
    ComplexBuffer r_out = complex_buffer(n);
    const auto plans = state().plans_for(n);
    for (std::size_t f = 0; f < clip_frames.starts.size(); ++f) {
        if (!reference_frame(ref, line, clip_frames.starts[f], n, rate, clip_frames.hann(), in.get()))
            continue;
        fftwf_execute_dft_r2c(plans->forward, in.get(), r_out.get());
        const std::complex<float>* c_bins = clip_frames.bins_of(f);
        for (int k = low; k <= top; ++k) {
            const double a = c_bins[k - low].real(), b = c_bins[k - low].imag();
            const double rr = r_out[k][0], ri = -double(r_out[k][1]);  // the reference's conjugate
            cross_re[k] += a * rr - b * ri;
            cross_im[k] += a * ri + b * rr;
            ref_power[k] += rr * rr + ri * ri;
            clip_power[k] += a * a + b * b;
        }
        for (int b = 0; b < bands; ++b) frame_power[b].push_back(clip_frames.energy[f * bands + b]);
    }
    if (frame_power[0].size() < 8) return 0.0;
    double sum = 0;
    int voting = 0;
    for (int b = 0; b < bands; ++b) {
        double total = 0, explained = 0;
        for (int k = low + b * width; k < low + (b + 1) * width; ++k) {
            total += clip_power[k];
            if (ref_power[k] > 0)
                explained += (cross_re[k] * cross_re[k] + cross_im[k] * cross_im[k]) / ref_power[k];
        }
        std::vector<double>& frames = frame_power[b];
        const auto q = frames.begin() + static_cast<std::ptrdiff_t>(FOREIGN_FLOOR * (frames.size() - 1));
        std::nth_element(frames.begin(), q, frames.end());
        const double floor = *q * static_cast<double>(frames.size());
        if (!(total > FOREIGN_SOUND * floor)) continue;  // nothing above the floor to judge in this band
        sum += std::clamp((total - explained - floor) / (total - floor), 0.0, 1.0);
        ++voting;
    }
    return voting > 0 ? sum / voting : 0.0;
}

// What is left of a confidence when `foreign` of the clip's sound is not the reference's.
double explained_part(double foreign) {
    return std::clamp((FOREIGN_NONE - foreign) / (FOREIGN_NONE - FOREIGN_SOME), 0.0, 1.0);
}

// Each stretch is cut into frames of about FOREIGN_FRAME_S seconds, side by side; every
// frequency bin of the clip is predicted from the reference under the line by one complex gain
// of its own (least squares over the stretch's frames), and the energy so predicted is summed
// against the clip's energy over all bins from PHAT_LOW_HZ to FOREIGN_TOP_HZ. The loud bins
// weigh most, so that a stretch is judged by the sound it carries rather than by its quiet bins.
// A frame laid beyond the reference explains nothing.
std::vector<double> explained_stretches(const Sounds& sounds, const Line& line, double stretch_s) {
    const Sound ref = sounds.reference, clip = sounds.clip;
    const int rate = sounds.rate;
    if (rate <= 0 || clip.empty() || !(stretch_s > 0)) return {};
    int n = 16;
    while (n < FOREIGN_FRAME_S * rate) n *= 2;
    const int hop = n, bins = n / 2 + 1;  // some thirty frames a stretch: enough for an estimate
    const auto clip_size = static_cast<std::int64_t>(clip.size());
    const double clip_seconds = static_cast<double>(clip_size) / rate;
    const int count = std::max(1, static_cast<int>(std::lround(clip_seconds / stretch_s)));
    const int low = static_cast<int>(std::ceil(PHAT_LOW_HZ * n / rate));
    const int top = std::min(bins - 1, static_cast<int>(std::min(FOREIGN_TOP_HZ, 0.45 * rate) * n / rate));
    std::vector<double> heard(static_cast<std::size_t>(count), 0.0);
    if (top < low) return heard;
    const std::vector<float> hann = hann_window(n);
    RealBuffer in = real_buffer(n);
    ComplexBuffer c_out = complex_buffer(n), r_out = complex_buffer(n);
    const auto plans = state().plans_for(n);
    std::vector<std::complex<double>> cross(static_cast<std::size_t>(bins));
    std::vector<double> ref_power(static_cast<std::size_t>(bins)), clip_power(static_cast<std::size_t>(bins));
    // A pass along the whole clip: what it has read is told a megabyte at a time, and the rest at
    // its end.
    // The reference sample under clip sample `at`, rounded down or up, within the reference.
    const auto ref_at = [&](std::int64_t at, bool up) {
        const double x = line.at(static_cast<double>(at) / rate) * rate;
        return static_cast<std::size_t>(
            std::clamp<std::int64_t>(static_cast<std::int64_t>(up ? std::ceil(x) : std::floor(x)), 0,
                                     static_cast<std::int64_t>(ref.size())));
    };
    std::size_t clip_told = 0, ref_told = ref_at(0, false);
    for (int s = 0; s < count; ++s) {
        const auto first = static_cast<std::int64_t>(std::llround(clip_seconds * s / count * rate));
        const auto last =
            s + 1 == count ? clip_size
                           : static_cast<std::int64_t>(std::llround(clip_seconds * (s + 1) / count * rate));
        std::fill(cross.begin(), cross.end(), 0.0);
        std::fill(ref_power.begin(), ref_power.end(), 0.0);
        std::fill(clip_power.begin(), clip_power.end(), 0.0);
        for (std::int64_t start = first; start + n <= last; start += hop) {
            for (int i = 0; i < n; ++i)
                in[i] = (std::isfinite(clip[start + i]) ? clip[start + i] : 0.0f) * hann[i];
            fftwf_execute_dft_r2c(plans->forward, in.get(), c_out.get());
            const bool inside = reference_frame(ref, line, start, n, rate, hann, in.get());
            if (inside) fftwf_execute_dft_r2c(plans->forward, in.get(), r_out.get());
            for (int k = low; k <= top; ++k) {
                const std::complex<double> c(c_out[k][0], c_out[k][1]);
                clip_power[k] += std::norm(c);
                if (!inside) continue;
                const std::complex<double> r(r_out[k][0], r_out[k][1]);
                cross[k] += c * std::conj(r);
                ref_power[k] += std::norm(r);
            }
        }
        double total = 0, explained = 0;
        for (int k = low; k <= top; ++k) {
            total += clip_power[k];
            if (ref_power[k] > 0) explained += std::norm(cross[k]) / ref_power[k];
        }
        heard[static_cast<std::size_t>(s)] = total > 0 ? std::clamp(explained / total, 0.0, 1.0) : 0.0;
        const bool done = s + 1 == count;
        state().read_past(clip, clip_told, static_cast<std::size_t>(last), done);
        state().read_past(ref, ref_told, std::clamp(ref_at(last, true) + 2, ref_told, ref.size()), done);
    }
    return heard;
}

}  // namespace brindle::align::detail
