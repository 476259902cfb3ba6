// FFT for the alignment core: buffers, sizes and the correlation every search is built on.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

#include "brindle/align_internal.hpp"

#if defined(__linux__)
#include <sys/mman.h>
#endif
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace brindle::align::detail {

namespace {

// As FFTW aligns its own buffers for the widest vector instructions it may use.
constexpr std::uintptr_t FFT_ALIGNMENT = 64;

// The system's large pages, where it offers them (2 MB on x86-64 and on most ARM systems).
constexpr std::size_t LARGE_PAGE = std::size_t{2} << 20;

// What fft_free needs of a buffer, kept just before it.
struct Header {
    void* base;          // the block as malloc gave it, or the mapping
    std::size_t mapped;  // the mapping's length; 0 for a block from malloc
};

Header& header_of(void* buffer) {
    return static_cast<Header*>(buffer)[-1];
}

}  // namespace

// A buffer of a large page or more (a whole reference's transform: megabytes, made afresh for
// every clip searched against it) is mapped on its own, starting on a large page, and asked to be
// laid on large pages: the system then hands it over 2 MB at a time as the transform first writes
// it, rather than 4 kB at a time, which cost a loose sync of many clips a tenth of its time. Other
// buffers come from malloc, whose blocks are aligned to 16 bytes at least, so the buffer starts at
// most FFT_ALIGNMENT bytes past its header.
void* fft_allocate(std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (bytes >= LARGE_PAGE) {
        // Room to start on a large page wherever the mapping lands; the pages never written are
        // never handed over.
        const std::size_t length = bytes + FFT_ALIGNMENT + LARGE_PAGE;
        void* base = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED) return nullptr;
        const std::uintptr_t start =
            (reinterpret_cast<std::uintptr_t>(base) + LARGE_PAGE - 1) & ~(LARGE_PAGE - 1);
        // Only whole large pages: the rest, laid on large pages too, would hold up to 2 MB more.
        const std::uintptr_t end = (start + FFT_ALIGNMENT + bytes) & ~(LARGE_PAGE - 1);
        ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);  // advice: may be refused
        void* buffer = reinterpret_cast<void*>(start + FFT_ALIGNMENT);
        header_of(buffer) = Header{base, length};
        return buffer;
    }
#endif
    void* block = std::malloc(bytes + FFT_ALIGNMENT + sizeof(Header));
    if (!block) return nullptr;
    const std::uintptr_t at =
        (reinterpret_cast<std::uintptr_t>(block) + sizeof(Header) + FFT_ALIGNMENT - 1) & ~(FFT_ALIGNMENT - 1);
    void* buffer = reinterpret_cast<void*>(at);
    header_of(buffer) = Header{block, 0};
    return buffer;
}

void fft_free(void* p) {
    if (!p) return;
    const Header h = header_of(p);
    if (h.mapped)
        ::munmap(h.base, h.mapped);
    else
        std::free(h.base);
}

RealBuffer real_buffer(int n) {
    RealBuffer b(static_cast<float*>(fft_allocate(static_cast<std::size_t>(n) * sizeof(float))));
    if (!b) throw std::bad_alloc();
    return b;
}
ComplexBuffer complex_buffer(int n) {
    ComplexBuffer b(static_cast<fftwf_complex*>(
        fft_allocate((static_cast<std::size_t>(n) / 2 + 1) * sizeof(fftwf_complex))));
    if (!b) throw std::bad_alloc();
    return b;
}

// The smallest even 2^a·3^b·5^c ≥ m, at least 16: sizes FFTW transforms fast. An odd one, however
// smooth, it transforms several times slower as real sound: 1,265,625 = 3^4·5^6, a low-rate scan
// over 20 minutes, took three times as long as 1,280,000.
int fft_size(std::int64_t m) {
    std::int64_t best = std::int64_t{1} << 62;
    for (std::int64_t p5 = 1; p5 < best; p5 *= 5)
        for (std::int64_t p35 = p5; p35 < best; p35 *= 3) {
            std::int64_t v = 2 * p35;
            while (v < std::max<std::int64_t>(m, 16)) v *= 2;
            best = std::min(best, v);
        }
    if (best > std::numeric_limits<int>::max() / 2) throw SoundTooLong("sound too long to correlate");
    return static_cast<int>(best);
}

namespace {

// `x` after `lead` samples of silence, zero-padded to n, into `samples`; a sample that is not a
// number (a damaged decode) is heard as silence.
void load(float* samples, Sound x, int n, int lead = 0) {
    lead = std::clamp(lead, 0, n);
    const std::size_t used = std::min<std::size_t>(x.size(), static_cast<std::size_t>(n - lead));
    std::fill(samples, samples + lead, 0.0f);
    std::transform(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(used), samples + lead,
                   [](float v) { return std::isfinite(v) ? v : 0.0f; });
    std::fill(samples + lead + used, samples + n, 0.0f);
}

// Transform lengths up to this many samples (a fine window's, of searches a few seconds wide) are
// made in buffers each thread keeps for its next correlation: made afresh every time, their pages
// cost more than the transforms themselves. Longer ones (a search tens of seconds wide, a whole
// reference) are freed at once: kept, one such search left each thread holding megabytes for the
// rest of the run.
constexpr int KEPT_LENGTH = 1 << 16;

// The buffers of one correlation: a real one for both sounds in turn and the inverse's output, the
// clip's spectrum, which becomes the cross spectrum, and the reference's when it is made here.
class Buffers {
  public:
    Buffers(int n, bool with_reference) {
        if (n > KEPT_LENGTH) {
            samples_ = real_buffer(n), clip_ = complex_buffer(n);
            if (with_reference) reference_ = complex_buffer(n);
            samples = samples_.get(), reference = reference_.get(), clip = clip_.get();
            return;
        }
        thread_local Kept kept;
        if (kept.n < n) {
            // The smaller buffers go first: held beside the larger, they would raise the peak.
            kept = Kept{};
            kept = Kept{n, real_buffer(n), complex_buffer(n), complex_buffer(n)};
        }
        samples = kept.samples.get(), reference = kept.reference.get(), clip = kept.clip.get();
    }
    // Frees the reference's spectrum once the cross spectrum is formed, when it is not kept.
    void done_with_reference() { reference_.reset(); }
    // Frees the cross spectrum once it is transformed back, when it is not kept.
    void done_with_spectra() { clip_.reset(); }
    // The real buffer, to outlive these when it is not kept; none when it is.
    RealBuffer take_samples() { return std::move(samples_); }

    float* samples = nullptr;
    fftwf_complex* reference = nullptr;
    fftwf_complex* clip = nullptr;

  private:
    struct Kept {
        int n = 0;
        RealBuffer samples;
        ComplexBuffer reference, clip;
    };
    // Those of a transform too long to keep; empty otherwise.
    RealBuffer samples_;
    ComplexBuffer reference_, clip_;
};

// Where the lags a correlation keeps lie in the real buffer it was transformed back into: `count`
// of them from `at` on, running on past the buffer's end to its start, not yet scaled.
struct LagsAt {
    std::int64_t at = 0;
    std::int64_t count = 0;
};

// Transform lengths up to this many samples keep the clip's spectrum for its next correlation: a
// fine window's, and a stretch's searched around a clip's places (a minute and more at the
// low rate). A whole reference's are made once a clip.
constexpr int CLIP_KEPT_LENGTH = 1 << 17;

// The spectra of the last few short clips each thread correlated, at the lengths they were
// transformed at. A clip is heard at many places of a reference (every stretch of a set it is
// listened along, every candidate of each), each time through the same window of its sound at the
// same length: its transform is made once rather than for every place.
class KeptClipSpectra {
  public:
    // The spectrum of `clip` zero-padded to n, kept or made (through `samples`, n long).
    const fftwf_complex* spectrum(Sound clip, int n, const Plans& plans, float* samples) {
        for (Entry& e : entries_)
            if (e.n == n && e.samples.size() == clip.size() &&
                (clip.empty() || std::memcmp(e.samples.data(), clip.data(), clip.size_bytes()) == 0)) {
                e.used = ++clock_;
                return e.spectrum.get();
            }
        Entry* e = &entries_.front();
        for (Entry& other : entries_)
            if (other.used < e->used) e = &other;
        if (e->n != n) e->spectrum = complex_buffer(n);
        e->n = n;
        e->samples.assign(clip.begin(), clip.end());
        e->used = ++clock_;
        load(samples, clip, n);
        fftwf_execute_dft_r2c(plans.forward, samples, e->spectrum.get());
        return e->spectrum.get();
    }

  private:
    struct Entry {
        int n = 0;
        std::vector<float> samples;  // the clip as given, compared bit for bit
        ComplexBuffer spectrum;
        std::uint64_t used = 0;
    };
    // A fine window's length, a contour's and a stretch's low-rate form's may take turns.
    std::array<Entry, 3> entries_;
    std::uint64_t clock_ = 0;
};

// The cross spectrum of bins [0, bins): the reference's `r` times the conjugate of the clip's `s`,
// into `c` (which may be `s`), each bin of [low, high) scaled to unit size when `phat`, the others
// to nothing. The hottest loop of every search: two bins at a time where the processor can, with
// the very arithmetic of one bin at a time.
void whiten(const float* r, const float* s, float* c, int bins, int low, int high, bool phat) {
    const auto one = [&](int k) {
        const double re = double(r[2 * k]) * s[2 * k] + double(r[2 * k + 1]) * s[2 * k + 1];
        const double im = double(r[2 * k + 1]) * s[2 * k] - double(r[2 * k]) * s[2 * k + 1];
        double scale = 1.0;
        if (phat) {
            // re and im are products of floats: far from overflow, so the plain root is exact
            // enough and much cheaper than hypot.
            const double mag = std::sqrt(re * re + im * im);
            scale = (k < low || k >= high || mag < 1e-20) ? 0.0 : 1.0 / mag;
        }
        c[2 * k] = static_cast<float>(re * scale);
        c[2 * k + 1] = static_cast<float>(im * scale);
    };
    int k = 0;
#if defined(__SSE2__)
    if (phat) {
        for (; k < low; ++k) one(k);
        const __m128d least = _mm_set1_pd(1e-20), unit = _mm_set1_pd(1.0);
        for (; k + 2 <= high; k += 2) {
            // Two bins' parts side by side: (real k, real k+1) and (imaginary k, imaginary k+1).
            const __m128 rv = _mm_loadu_ps(r + 2 * k), sv = _mm_loadu_ps(s + 2 * k);
            const __m128 rs = _mm_shuffle_ps(rv, rv, _MM_SHUFFLE(3, 1, 2, 0));
            const __m128 ss = _mm_shuffle_ps(sv, sv, _MM_SHUFFLE(3, 1, 2, 0));
            const __m128d r0 = _mm_cvtps_pd(rs), r1 = _mm_cvtps_pd(_mm_movehl_ps(rs, rs));
            const __m128d s0 = _mm_cvtps_pd(ss), s1 = _mm_cvtps_pd(_mm_movehl_ps(ss, ss));
            const __m128d re = _mm_add_pd(_mm_mul_pd(r0, s0), _mm_mul_pd(r1, s1));
            const __m128d im = _mm_sub_pd(_mm_mul_pd(r1, s0), _mm_mul_pd(r0, s1));
            const __m128d mag = _mm_sqrt_pd(_mm_add_pd(_mm_mul_pd(re, re), _mm_mul_pd(im, im)));
            // 0 where the size is below the least; a size that is not a number is kept, as above.
            const __m128d scale = _mm_andnot_pd(_mm_cmplt_pd(mag, least), _mm_div_pd(unit, mag));
            const __m128 out_re = _mm_cvtpd_ps(_mm_mul_pd(re, scale));
            const __m128 out_im = _mm_cvtpd_ps(_mm_mul_pd(im, scale));
            _mm_storeu_ps(c + 2 * k, _mm_unpacklo_ps(out_re, out_im));
        }
    }
#endif
    for (; k < bins; ++k) one(k);
}

// The correlation of `clip` against the reference whose spectrum `r` holds (read only), made in `b`.
LagsAt correlate_from(const fftwf_complex* r, Buffers& b, const Plans& plans, Sound clip, int n, double rate,
                      bool phat, double high_hz, Lags lags) {
    fftwf_complex* c = b.clip;
    // A short clip's spectrum may be kept for its next correlation; a long one's is made in place.
    const fftwf_complex* s = c;
    if (n <= CLIP_KEPT_LENGTH && clip.size() <= static_cast<std::size_t>(n)) {
        thread_local KeptClipSpectra kept;
        s = kept.spectrum(clip, n, plans, b.samples);
    } else {
        load(b.samples, clip, n);
        fftwf_execute_dft_r2c(plans.forward, b.samples, c);
    }
    const int bins = n / 2 + 1;
    const int low = phat ? static_cast<int>(std::ceil(PHAT_LOW_HZ * n / rate)) : 0;
    const int high =
        high_hz > 0 ? std::min(bins, static_cast<int>(std::floor(high_hz * n / rate)) + 1) : bins;
    whiten(&r[0][0], &s[0][0], &c[0][0], bins, phat ? low : 0, phat ? high : bins, phat);
    b.done_with_reference();
    fftwf_execute_dft_c2r(plans.inverse, c, b.samples);
    // Over a whole reference the lags are as long as the transform: the cross spectrum goes before
    // they are taken out, so that a search holds two buffers of that length at once, not three.
    b.done_with_spectra();
    return LagsAt{(lags.first % n + n) % n, lags.count > 0 ? std::min<std::int64_t>(lags.count, n) : n};
}

// Lags of a transform of length n as FFTW leaves them, unscaled, to the correlation's own scale.
void scale_back(std::span<float> lags, int n) {
    const float scale = 1.0f / static_cast<float>(n);
    for (float& v : lags) v *= scale;
}

// The lags `where` names, copied out of `samples` in their order and scaled.
std::vector<float> copied_out(const float* samples, int n, LagsAt where) {
    // Copied out once and scaled where they then lie: a result made first and then filled would
    // be cleared for nothing, and it is as long as the lags kept.
    std::vector<float> out;
    out.reserve(static_cast<std::size_t>(where.count));
    for (std::int64_t at = where.at, left = where.count; left > 0; at = 0) {
        const std::int64_t run = std::min<std::int64_t>(left, n - at);
        out.insert(out.end(), samples + at, samples + at + run);
        left -= run;
    }
    scale_back(out, n);
    return out;
}

}  // namespace

// c[L] = Σ clip[i]·ref[i + L], circular over n, for both sounds zero-padded to n. With `phat`
// the cross spectrum is whitened so that every frequency band votes equally, whatever the
// microphones' colour and gain.
//
// A long reference makes these buffers the largest the search holds, so they are kept few: one
// real buffer takes both sounds in turn and then the inverse's output, the cross spectrum is
// formed in the clip's, and the reference's is freed as soon as it is.
std::vector<float> correlate(Sound ref, Sound clip, int n, double rate, bool phat, double high_hz, Lags lags,
                             int ref_lead) {
    const auto plans = state().plans_for(n);
    Buffers b(n, true);
    load(b.samples, ref, n, ref_lead);
    fftwf_execute_dft_r2c(plans->forward, b.samples, b.reference);
    return copied_out(b.samples, n,
                      correlate_from(b.reference, b, *plans, clip, n, rate, phat, high_hz, lags));
}

std::vector<float> spectrum_of(Sound x, int n) {
    const auto plans = state().plans_for(n);
    RealBuffer samples = real_buffer(n);
    ComplexBuffer r = complex_buffer(n);
    load(samples.get(), x, n);
    fftwf_execute_dft_r2c(plans->forward, samples.get(), r.get());
    const float* bins = &r[0][0];
    return std::vector<float>(bins, bins + 2 * (static_cast<std::size_t>(n) / 2 + 1));
}

Correlation correlate_spectrum(const std::vector<float>& ref_spectrum, Sound clip, int n, double rate,
                               bool phat, double high_hz, Lags lags) {
    const std::size_t bins = static_cast<std::size_t>(n) / 2 + 1;
    if (ref_spectrum.size() != 2 * bins) throw std::logic_error("a spectrum of another size");
    const auto plans = state().plans_for(n);
    // The kept spectrum is read in place: float pairs laid out as FFTW's complex numbers.
    Buffers b(n, false);
    const LagsAt where = correlate_from(reinterpret_cast<const fftwf_complex*>(ref_spectrum.data()), b,
                                        *plans, clip, n, rate, phat, high_hz, lags);
    RealBuffer buffer = b.take_samples();
    if (!buffer) return Correlation{copied_out(b.samples, n, where)};
    // A transform of a whole reference is megabytes: the lags are moved to its start and handed
    // over in it rather than copied into fresh memory. Those before the buffer's end come first,
    // then those that ran on from its start.
    float* s = buffer.get();
    const std::int64_t first_run = std::min<std::int64_t>(where.count, n - where.at);
    if (first_run < where.count) {
        const std::vector<float> before_end(s + where.at, s + n);
        std::memmove(s + first_run, s, static_cast<std::size_t>(where.count - first_run) * sizeof(float));
        std::copy(before_end.begin(), before_end.end(), s);
    } else if (where.at > 0) {
        std::memmove(s, s + where.at, static_cast<std::size_t>(where.count) * sizeof(float));
    }
    scale_back({s, static_cast<std::size_t>(where.count)}, n);
    return Correlation{std::move(buffer), static_cast<std::size_t>(where.count)};
}

}  // namespace brindle::align::detail
