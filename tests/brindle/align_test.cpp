#include "brindle/align.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <latch>
#include <limits>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "brindle/align_internal.hpp"
#include "synth/shoot.hpp"

namespace brindle::align {
namespace {

// Thresholds the callers apply to the one confidence scale.
constexpr double SURE = 10.0;
constexpr double AGREES = 4.0;

struct Take {
    std::vector<float> scene;
    std::vector<float> clip;
    shoot::Clock clock;
};

// A camera that hears `seconds` of a scene from `offset` on, through its own microphone.
Take take(int rate, double scene_seconds, double seconds, shoot::Clock clock, std::uint64_t seed,
          double snr_db = 15) {
    Take t{shoot::scene(scene_seconds, rate, seed), {}, clock};
    shoot::Mic mic;
    mic.seed = seed + 100;
    mic.snr_db = snr_db;
    mic.gain = 0.4;
    t.clip = shoot::hear(t.scene, rate, seconds, clock, mic);
    return t;
}

// The highest of a correlation is found four lanes at a time: the same index as std::max_element
// (the first of equal highs, a first value that is not a number kept) and the same value as a plain
// walk that passes over values that are not numbers, at every length and every place of the high.
TEST(Largest, FindsTheHighestAsAPlainWalkDoes) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<std::vector<float>> cases{
        {},
        {-inf, -inf},
        {nan, 1.0f, 2.0f},
        {1.0f, nan, 3.0f, nan},
        {-0.0f, 0.0f, -1.0f},
        {2.0f, 5.0f, 5.0f, 1.0f, 5.0f},
    };
    std::mt19937 random(3);
    std::normal_distribution<float> gauss(0.0f, 1.0f);
    for (int n = 1; n <= 40; ++n)
        for (int high = 0; high < n; high += 3) {
            std::vector<float> v(static_cast<std::size_t>(n));
            for (float& x : v) x = gauss(random);
            v[high] = 10.0f;
            if (n > 5) v[(high + 5) % n] = nan;
            cases.push_back(v);
            if (high + 17 < n) v[high + 17] = 10.0f;  // a tie after it
            cases.push_back(v);
        }
    for (const auto& v : cases) {
        float walk = -inf;
        for (const float x : v) walk = std::max(walk, x);
        EXPECT_EQ(detail::largest(v), walk) << v.size();
        const int expected =
            v.empty() ? -1 : static_cast<int>(std::max_element(v.begin(), v.end()) - v.begin());
        EXPECT_EQ(detail::first_largest(v), expected) << v.size();
    }
}

// A correlation is the same whatever its thread correlated before (the buffers a thread keeps for
// its next one hold what the last, longer one left), and against a reference's kept spectrum as
// against the reference itself, at a window's length and at a whole reference's.
TEST(Correlate, NothingOfAnEarlierCorrelationOrOfAKeptSpectrumChangesIt) {
    const int rate = 8000;
    const std::vector<float> reference = shoot::noise(3000, 1), clip = shoot::noise(1000, 2);
    const std::vector<float> loud = shoot::noise(100000, 3);
    const int n = 4096;
    std::vector<float> fresh, after_longer;
    std::thread([&] { fresh = detail::correlate(reference, clip, n, rate, true); }).join();
    std::thread([&] {
        (void)detail::correlate(loud, loud, 1 << 17, rate, true);
        after_longer = detail::correlate(reference, clip, n, rate, true);
    }).join();
    EXPECT_EQ(after_longer, fresh);
    for (const int length : {n, 1 << 19})
        for (const detail::Lags lags : {detail::Lags{}, detail::Lags{.first = -700, .count = 3000},
                                        detail::Lags{.first = 100, .count = 3000}}) {
            const detail::Correlation c = detail::correlate_spectrum(detail::spectrum_of(reference, length),
                                                                     clip, length, rate, true, 0, lags);
            EXPECT_EQ(std::vector<float>(c.lags().begin(), c.lags().end()),
                      detail::correlate(reference, clip, length, rate, true, 0, lags))
                << length << " " << lags.first;
        }
}

// A clip's spectrum, kept for its next correlation, serves only the very same samples: a buffer
// changed in place (one sample of it, or its length) is transformed afresh, whatever its thread
// correlated in between.
TEST(Correlate, AClipChangedInPlaceIsTransformedAfresh) {
    const int rate = 8000, n = 4096;
    const std::vector<float> reference = shoot::noise(3000, 6), other = shoot::noise(3000, 7);
    std::vector<float> clip = shoot::noise(1000, 8);
    const auto fresh = [&](int length) {
        std::vector<float> out;
        std::thread([&] { out = detail::correlate(reference, clip, length, rate, true); }).join();
        return out;
    };
    const std::vector<float> before = detail::correlate(reference, clip, n, rate, true);
    EXPECT_EQ(before, fresh(n));
    (void)detail::correlate(other, clip, n, rate, true);
    EXPECT_EQ(detail::correlate(reference, clip, n, rate, true), before);
    clip[500] = -clip[500];
    EXPECT_EQ(detail::correlate(reference, clip, n, rate, true), fresh(n));
    clip.resize(999);
    EXPECT_EQ(detail::correlate(reference, clip, n, rate, true), fresh(n));
    EXPECT_EQ(detail::correlate(reference, clip, 2 * n, rate, true), fresh(2 * n));
}

// What the reference leaves unexplained of a clip is the same whatever its thread weighed before:
// the clip's frames, kept for its next weighing, serve only the very same samples and frames.
TEST(ForeignShare, NothingWeighedBeforeChangesIt) {
    const int rate = 8000;
    const std::vector<float> reference = shoot::noise(20 * rate, 9);
    std::vector<float> clip(reference.begin() + 3 * rate, reference.begin() + 9 * rate);
    const std::vector<float> talk = shoot::noise(3 * rate, 10);
    for (std::size_t i = 0; i < talk.size(); ++i) clip[i] += 2.0f * talk[i];  // half of it foreign
    const detail::Line line{3.0, 0.0};
    const auto share = [&](const detail::Line& l, const std::vector<double>& starts, double length) {
        return detail::foreign_share({.reference = reference, .clip = clip, .rate = rate}, l, starts, length);
    };
    const auto fresh = [&](const detail::Line& l, const std::vector<double>& starts, double length) {
        double out = 0;
        std::thread([&] { out = share(l, starts, length); }).join();
        return out;
    };
    const double first = share(line, {0.0}, 6.0);
    EXPECT_GT(first, 0.2);
    EXPECT_EQ(first, fresh(line, {0.0}, 6.0));
    EXPECT_EQ(share(detail::Line{7.0, 0.0}, {0.0}, 6.0), fresh(detail::Line{7.0, 0.0}, {0.0}, 6.0));
    EXPECT_EQ(share(line, {0.0, 3.0}, 3.0), fresh(line, {0.0, 3.0}, 3.0));
    EXPECT_EQ(share(line, {3.0}, 3.0), fresh(line, {3.0}, 3.0));
    EXPECT_EQ(share(line, {0.0}, 6.0), first);
    std::fill(clip.begin(), clip.begin() + static_cast<std::ptrdiff_t>(talk.size()), 0.0f);  // in place
    EXPECT_EQ(share(line, {0.0}, 6.0), fresh(line, {0.0}, 6.0));
    EXPECT_LT(share(line, {0.0}, 6.0), first);
}

// The indices that are local maxima, as a plain walk finds them: ties, runs, values that are not
// numbers and the ends.
TEST(LocalMaxima, AreThoseAPlainWalkFinds) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<std::vector<float>> cases = {{},           {1},         {1, 2},      {2, 1},
                                             {1, 1},       {1, 2, 1},   {2, 1, 2},   {1, 1, 1},
                                             {1, 2, 2, 1}, {3, nan, 3}, {nan, 1, 2}, {1, 2, nan}};
    std::mt19937 random(3);
    std::uniform_int_distribution<int> level(0, 3);
    for (int size : {7, 64, 1001}) {
        std::vector<float> v(static_cast<std::size_t>(size));
        for (float& x : v) x = static_cast<float>(level(random));
        cases.push_back(v);
    }
    for (const auto& v : cases) {
        std::vector<int> walk;
        const int size = static_cast<int>(v.size());
        for (int i = 0; i < size; ++i)
            if ((i == 0 || v[i] >= v[i - 1]) && (i + 1 == size || v[i] > v[i + 1])) walk.push_back(i);
        EXPECT_EQ(detail::local_maxima(v), walk) << size;
    }
}

// A reference heard after some silence correlates exactly as the same silence written before it:
// with none, with some, with so much that only part of the reference fits the transform, and
// with damaged samples, which are silence either way.
TEST(Correlate, SilenceBeforeTheReferenceIsHeardAsWrittenSilence) {
    const int rate = 8000, n = 4096;
    std::vector<float> reference = shoot::noise(3000, 4);
    reference[10] = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> clip = shoot::noise(700, 5);
    for (const int lead : {0, 1, 37, 1500, 3000}) {
        std::vector<float> written(static_cast<std::size_t>(lead), 0.0f);
        written.insert(written.end(), reference.begin(), reference.end());
        const detail::Lags lags{.first = 0, .count = 2000};
        EXPECT_EQ(detail::correlate(reference, clip, n, rate, true, 0, lags, lead),
                  detail::correlate(written, clip, n, rate, true, 0, lags))
            << lead;
    }
}

// The forms kept of a day's recording, which every clip is searched against, stay kept however
// many clips, shorter, are searched against in between: each of those would otherwise push them
// out, and the whole day would be read again for the next clip.
TEST(KeptForms, ALongSoundsFormsOutlastThoseOfManyShorterSounds) {
    const int rate = 8000;
    detail::State& s = detail::state();
    s.forget_derived();
    const std::vector<float> day = shoot::noise(120 * rate, 7);
    std::vector<std::vector<float>> clips;
    for (int i = 0; i < 12; ++i) clips.push_back(shoot::noise(rate * (1 + i % 3), 20 + i));
    const int n = 1 << 18, clip_n = 1 << 14;
    for (const auto kind : {detail::Derived::contour, detail::Derived::low_rate}) {
        const auto form = s.derived(kind, day, rate);
        const auto spectrum = s.derived_spectrum(kind, day, rate, n);
        for (const auto& clip : clips) (void)s.derived_spectrum(kind, clip, rate, clip_n);
        EXPECT_EQ(s.derived(kind, day, rate), form) << int(kind);
        EXPECT_EQ(s.derived_spectrum(kind, day, rate, n), spectrum) << int(kind);
    }
    s.forget_derived();
}

// Among sounds of one length, the form asked for least recently makes room for a new one, not the
// one made first: a reference searched against again and again stays kept.
TEST(KeptForms, TheLeastRecentlyAskedMakesRoom) {
    const int rate = 8000;
    detail::State& s = detail::state();
    s.forget_derived();
    std::vector<std::vector<float>> sounds;
    for (int i = 0; i < 5; ++i) sounds.push_back(shoot::noise(2 * rate, 40 + i));
    const auto kind = detail::Derived::low_rate;
    std::vector<std::shared_ptr<const std::vector<float>>> forms;
    for (int i = 0; i < 4; ++i) forms.push_back(s.derived(kind, sounds[i], rate));
    EXPECT_EQ(s.derived(kind, sounds[0], rate), forms[0]);
    (void)s.derived(kind, sounds[4], rate);
    EXPECT_EQ(s.derived(kind, sounds[0], rate), forms[0]);
    EXPECT_NE(s.derived(kind, sounds[1], rate), forms[1]);
    s.forget_derived();
}

// The plans of the lengths asked for least recently are let go once those kept pass
// PLANS_KEPT_LENGTH, however many lengths a run asks for; one asked for again and again stays,
// and one a search still holds keeps transforming as a plan made afresh does.
TEST(KeptPlans, TheLeastRecentlyAskedLengthsAreLetGo) {
    detail::State& s = detail::state();
    const int again = 1 << 10, dropped = 3 << 10;
    std::weak_ptr<const detail::Plans> kept = s.plans_for(again), let_go = s.plans_for(dropped);
    const std::shared_ptr<const detail::Plans> held = s.plans_for(5 << 10);
    std::int64_t asked = 0;
    for (int n = 6 << 10; asked <= 2 * detail::PLANS_KEPT_LENGTH; n += 1 << 10) {
        (void)s.plans_for(n);
        (void)s.plans_for(again);
        asked += n;
    }
    EXPECT_FALSE(kept.expired());
    EXPECT_TRUE(let_go.expired());

    const int n = 5 << 10;
    const std::vector<float> sound = shoot::noise(n, 11);
    const auto spectrum = [&](const detail::Plans& plans) {
        detail::RealBuffer in = detail::real_buffer(n);
        detail::ComplexBuffer out = detail::complex_buffer(n);
        std::copy(sound.begin(), sound.end(), in.get());
        fftwf_execute_dft_r2c(plans.forward, in.get(), out.get());
        return std::vector<float>(&out[0][0], &out[0][0] + 2 * (n / 2 + 1));
    };
    EXPECT_EQ(spectrum(*held), spectrum(*s.plans_for(n)));
}

// Transform buffers, those mapped on their own and those from malloc alike, are aligned as FFTW
// wants them and hold every byte asked for.
TEST(FftBuffers, AreAlignedAndWholeWhateverTheirSize) {
    for (const int n : {16, 1000, 1 << 18, 1 << 19, 3'000'001}) {
        const detail::RealBuffer samples = detail::real_buffer(n);
        const detail::ComplexBuffer spectrum = detail::complex_buffer(n);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(samples.get()) % 64, 0u) << n;
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(spectrum.get()) % 64, 0u) << n;
        std::fill(samples.get(), samples.get() + n, 1.0f);
        std::fill(&spectrum[0][0], &spectrum[0][0] + 2 * (n / 2 + 1), 2.0f);
        EXPECT_EQ(samples[n - 1], 1.0f) << n;
        EXPECT_EQ(spectrum[n / 2][1], 2.0f) << n;
    }
}

// A whole reference's transform, whose length is longer than all the short ones kept together, is
// kept beside them: a clip searched over a whole reference and then stretch by stretch around its
// places asks for the one and then the others, and neither pushes out the other.
TEST(KeptPlans, ALongLengthIsKeptBesideTheShortOnes) {
    detail::State& s = detail::state();
    const int short_n = 3 << 10, other_n = 5 << 10;
    // Lengths no other search asks for, past the short plans' room.
    const int long_n = detail::fft_size(3 * detail::PLANS_KEPT_LENGTH + 1);
    const int other_long_n = detail::fft_size(long_n + 1);
    // Whichever long plan earlier searches left kept gives way once this length is asked for
    // more often: from then on each ask hands out the kept plan.
    for (int i = 0; i < 1000; ++i)
        if (s.plans_for(long_n) == s.plans_for(long_n)) break;
    const std::weak_ptr<const detail::Plans> long_plans = s.plans_for(long_n);
    ASSERT_FALSE(long_plans.expired());
    const std::weak_ptr<const detail::Plans> short_plans = s.plans_for(short_n);
    (void)s.plans_for(other_n);
    (void)s.plans_for(long_n);
    EXPECT_FALSE(short_plans.expired());
    (void)s.plans_for(short_n);
    (void)s.plans_for(other_n);
    EXPECT_FALSE(long_plans.expired());
    // Another long length asked once (a wide search's window) leaves the one asked for again and
    // again (a reference's, once for each clip) where it is; asked for more often, it takes its place.
    (void)s.plans_for(other_long_n);
    EXPECT_FALSE(long_plans.expired());
    for (int i = 0; i < 8; ++i) (void)s.plans_for(other_long_n);
    EXPECT_TRUE(long_plans.expired());
    const std::weak_ptr<const detail::Plans> other_long_plans = s.plans_for(other_long_n);
    EXPECT_FALSE(other_long_plans.expired());
    EXPECT_FALSE(short_plans.expired());
}

// Transform lengths are even: FFTW transforms real sound of an odd length several times slower
// (1,265,625 = 3^4·5^6, the least fast length for 21 minutes of a low-rate scan, against
// 1,280,000).
TEST(FftSize, IsTheLeastEvenLengthOfTwosThreesAndFives) {
    const auto smooth = [](std::int64_t v) {
        for (const int p : {2, 3, 5})
            while (v % p == 0) v /= p;
        return v == 1;
    };
    for (const std::int64_t m : {1, 15, 17, 243, 1'260'000, 9'765'625, 40'000'001}) {
        const int n = detail::fft_size(m);
        EXPECT_EQ(n % 2, 0) << m;
        EXPECT_GE(n, m) << m;
        EXPECT_TRUE(smooth(n)) << m;
        for (int v = std::max<int>(16, static_cast<int>(m)); v < n; ++v)
            EXPECT_FALSE(v % 2 == 0 && smooth(v)) << m << ": " << v;
    }
    EXPECT_EQ(detail::fft_size(1'260'000), 1'280'000);
}

// The forms of stretches of a kept sound (the stretch of a reference around one clip, searched
// for that clip alone) are made for their search: however many stretches are searched, the forms
// of the clips and of the whole sound stay kept, and a stretch's form is what it would be kept.
TEST(KeptForms, AStretchOfAKeptSoundIsMadeForItsSearchAlone) {
    const int rate = 8000, n = 1 << 18, clip_n = 1 << 14;
    detail::State& s = detail::state();
    s.forget_derived();
    const std::vector<float> day = shoot::noise(120 * rate, 7);
    std::vector<std::vector<float>> clips;
    for (int i = 0; i < 3; ++i) clips.push_back(shoot::noise(2 * rate, 30 + i));
    for (const auto kind : {detail::Derived::contour, detail::Derived::low_rate}) {
        const auto form = s.derived(kind, day, rate);
        const auto spectrum = s.derived_spectrum(kind, day, rate, n);
        std::vector<std::shared_ptr<const std::vector<float>>> clip_forms, clip_spectra;
        for (const auto& clip : clips) {
            clip_forms.push_back(s.derived(kind, clip, rate));
            clip_spectra.push_back(s.derived_spectrum(kind, clip, rate, clip_n));
        }
        for (int k = 0; k < 6; ++k) {
            const Sound stretch = Sound(day).subspan(static_cast<std::size_t>(k * 10 * rate), 20 * rate);
            const std::vector<float> made = kind == detail::Derived::contour
                                                ? detail::onset_contour(stretch, rate)
                                                : detail::low_rate(stretch, rate);
            EXPECT_EQ(*s.derived(kind, stretch, rate), made) << k;
            EXPECT_EQ(*s.derived_spectrum(kind, stretch, rate, clip_n), detail::spectrum_of(made, clip_n))
                << k;
        }
        EXPECT_EQ(s.derived(kind, day, rate), form) << int(kind);
        EXPECT_EQ(s.derived_spectrum(kind, day, rate, n), spectrum) << int(kind);
        for (std::size_t i = 0; i < clips.size(); ++i) {
            EXPECT_EQ(s.derived(kind, clips[i], rate), clip_forms[i]) << int(kind) << " " << i;
            EXPECT_EQ(s.derived_spectrum(kind, clips[i], rate, clip_n), clip_spectra[i])
                << int(kind) << " " << i;
        }
        s.forget_derived();
    }
}

// Threads that ask at once for a form not made yet share the one made: each making its own would
// hold a whole reference's form once for every thread searching against it.
TEST(KeptForms, ThreadsAskingAtOnceShareOneForm) {
    const int rate = 8000;
    detail::State& s = detail::state();
    s.forget_derived();
    const std::vector<float> day = shoot::noise(600 * rate, 9);
    std::vector<std::shared_ptr<const std::vector<float>>> forms(4);
    std::latch start(static_cast<std::ptrdiff_t>(forms.size()));
    std::vector<std::thread> threads;
    for (auto& form : forms)
        threads.emplace_back([&] {
            start.arrive_and_wait();
            form = s.derived_spectrum(detail::Derived::low_rate, day, rate, 1 << 20);
        });
    for (auto& t : threads) t.join();
    for (const auto& form : forms) EXPECT_EQ(form, forms.front());
    s.forget_derived();
}

TEST(GccPhat, FindsAShiftOfNoiseWithinASampleBothWaysRound) {
    const int rate = 16000;
    const std::vector<float> noise = shoot::noise(3 * rate, 5);
    const std::vector<float> later(noise.begin() + 123, noise.end());
    const PhatResult forward = gcc_phat(noise, later, rate, 1.0);
    const PhatResult backward = gcc_phat(later, noise, rate, 1.0);
    EXPECT_NEAR(forward.offset, 123.0 / rate, 1.0 / rate);
    EXPECT_NEAR(backward.offset, -123.0 / rate, 1.0 / rate);
    EXPECT_GE(forward.confidence, SURE);
    EXPECT_GE(backward.confidence, SURE);
}

TEST(GccPhat, FindsAClipWindowInsideAWiderReferenceWindow) {
    // The sync check's shape: an 8 s clip window found in a 9 s reference window.
    const int rate = 16000;
    const Take t = take(rate, 12, 8, shoot::Clock{2.3217, 0}, 21);
    const std::vector<float> window(t.scene.begin() + 2 * rate, t.scene.begin() + 11 * rate);
    const PhatResult r = gcc_phat(window, t.clip, rate, 1.0);
    EXPECT_NEAR(r.offset, 0.3217, 1.0 / rate);
    EXPECT_GT(r.confidence, SURE);
}

TEST(GccPhat, GivesNoConfidenceToEmptyShortOrSilentWindows) {
    const int rate = 8000;
    const std::vector<float> noise = shoot::noise(rate, 1);
    const std::vector<float> silence(rate, 0.0f);
    struct Case {
        const char* name;
        std::vector<float> reference, clip;
    };
    const Case cases[] = {
        {"both empty", {}, {}},        {"empty clip", noise, {}},     {"empty reference", {}, noise},
        {"one sample", noise, {0.5f}}, {"silence", silence, silence},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PhatResult r;
        EXPECT_NO_THROW(r = gcc_phat(c.reference, c.clip, rate, 1.0));
        EXPECT_EQ(r.confidence, 0.0);
        EXPECT_TRUE(std::isfinite(r.offset));
    }
}

TEST(GccPhat, UnrelatedNoiseStaysBelowAgreement) {
    for (std::uint64_t seed = 1; seed <= 5; ++seed) {
        const PhatResult r =
            gcc_phat(shoot::noise(9 * 8000, seed), shoot::noise(8 * 8000, seed + 50), 8000, 1.0);
        EXPECT_LT(r.confidence, AGREES) << "seed " << seed;
    }
}

class AtRate : public ::testing::TestWithParam<int> {};

TEST_P(AtRate, TrackFindsAKnownOffsetWithinASample) {
    const int rate = GetParam();
    const Take t = take(rate, 60, 20, shoot::Clock{17.30021, 0}, 3);
    const auto m = track(t.scene, t.clip, rate, 17.8, 1.0);
    ASSERT_TRUE(m);
    EXPECT_NEAR(m->offset, 17.30021, 1.0 / rate);
    EXPECT_NEAR(m->drift, 0.0, 20e-6);
    EXPECT_GE(m->confidence, SURE);
}

TEST_P(AtRate, TrackIsSymmetricWhenReferenceAndClipSwap) {
    const int rate = GetParam();
    const Take t = take(rate, 40, 20, shoot::Clock{11.5004, 0}, 4);
    const auto there = track(t.scene, t.clip, rate, 11.5, 1.0);
    const auto back = track(t.clip, t.scene, rate, -11.5, 1.0);
    ASSERT_TRUE(there && back);
    EXPECT_NEAR(there->offset, 11.5004, 1.0 / rate);
    EXPECT_NEAR(back->offset, -11.5004, 1.0 / rate);
    EXPECT_GE(back->confidence, SURE);
}

TEST_P(AtRate, AlignFindsAClipAnywhereInTheReference) {
    const int rate = GetParam();
    const Take t = take(rate, 120, 15, shoot::Clock{73.2131, 0}, 5);
    const Match m = align(t.scene, t.clip, rate);
    EXPECT_NEAR(m.offset, 73.2131, 0.25e-3);
    EXPECT_GE(m.confidence, SURE);
}

INSTANTIATE_TEST_SUITE_P(Rates, AtRate, ::testing::Values(8000, 16000));

TEST(Align, FindsShortClipsDeepInNoise) {
    // Too few onsets above the noise for the contour of a 20-minute reference: the waveform has
    // to be heard.
    const int rate = 8000;
    for (std::uint64_t seed : {4, 7}) {
        SCOPED_TRACE(seed);
        const std::vector<float> reference = shoot::scene(1200, rate, seed);
        shoot::Random rng(seed);
        const double seconds = rng.uniform(6, 20);
        const shoot::Clock clock{rng.uniform(10, 1100), rng.uniform(-300e-6, 300e-6)};
        shoot::Mic mic;
        mic.seed = seed + 5, mic.snr_db = rng.uniform(0, 5), mic.echo = 0.5, mic.highpass_hz = 200,
        mic.lowpass_hz = 2500;
        const std::vector<float> clip = shoot::hear(reference, rate, seconds, clock, mic);
        const Match m = align(reference, clip, rate);
        EXPECT_NEAR(m.offset_at(seconds / 2) + seconds / 2, clock.scene_time(seconds / 2), 0.25e-3);
        EXPECT_GE(m.confidence, SURE);
    }
}

TEST(Track, MeasuresDriftOnALongClip) {
    const int rate = 8000;
    const Take t = take(rate, 200, 150, shoot::Clock{20.5, 50e-6}, 11);
    const auto m = track(t.scene, t.clip, rate, 20.4, 1.0);
    ASSERT_TRUE(m);
    EXPECT_NEAR(m->drift, 50e-6, 1e-6);
    EXPECT_NEAR(m->offset, 20.5, 0.25e-3);
    EXPECT_NEAR(m->offset_at(150), t.clock.scene_time(150) - 150, 0.25e-3);
}

TEST(Track, FindsTheRightClockWhenTheHintIsWrong) {
    const int rate = 8000;
    const Take t = take(rate, 200, 150, shoot::Clock{30.0, -250e-6}, 12);
    const auto m = track(t.scene, t.clip, rate, 30.0, 1.0, 100e-6);
    ASSERT_TRUE(m);
    EXPECT_NEAR(m->drift, -250e-6, 2e-6);
    EXPECT_GE(m->confidence, SURE);
}

TEST(Track, FindsNothingWhereTheClipCannotLie) {
    const Take t = take(8000, 30, 10, shoot::Clock{5, 0}, 6);
    EXPECT_FALSE(track(t.scene, t.clip, 8000, 100.0, 2.0));
    EXPECT_FALSE(track(t.scene, t.clip, 8000, -40.0, 2.0));
    EXPECT_FALSE(track({}, t.clip, 8000, 5.0, 2.0));
    EXPECT_FALSE(track(t.scene, {}, 8000, 5.0, 2.0));
}

TEST(Track, SearchesAWideStretchThroughTheContour) {
    const int rate = 8000;
    const Take t = take(rate, 150, 15, shoot::Clock{101.2345, 0}, 19);
    const auto m = track(t.scene, t.clip, rate, 70.0, 60.0);
    ASSERT_TRUE(m);
    EXPECT_NEAR(m->offset, 101.2345, 0.25e-3);
    EXPECT_GE(m->confidence, SURE);
}

TEST(Track, SamplesThatAreNotNumbersAreHeardAsSilence) {
    const int rate = 8000;
    Take t = take(rate, 40, 10, shoot::Clock{12, 0}, 20);
    t.clip[100] = std::numeric_limits<float>::quiet_NaN();
    t.clip[200] = std::numeric_limits<float>::infinity();
    // Two damaged samples are heard as silence: the clip is still found.
    const auto m = track(t.scene, t.clip, rate, 12, 1.0);
    ASSERT_TRUE(m);
    EXPECT_NEAR(m->offset, 12, 0.25e-3);
    const Match a = align(t.scene, t.clip, rate);
    EXPECT_NEAR(a.offset, 12, 0.25e-3);
    EXPECT_GE(a.confidence, SURE);
    const PhatResult g = gcc_phat(t.scene, t.clip, rate, 1.0);
    EXPECT_TRUE(std::isfinite(g.offset) && std::isfinite(g.confidence));
    for (const Segment& p : minute_segments(t.scene, t.clip, rate, Match{12, 20, 0}).parts)
        EXPECT_TRUE(std::isfinite(p.offset) && std::isfinite(p.drift) && std::isfinite(p.end));
}

TEST(Confidence, UnrelatedSoundStaysBelowAgreement) {
    const int rate = 8000;
    for (std::uint64_t seed = 1; seed <= 3; ++seed) {
        SCOPED_TRACE(seed);
        const std::vector<float> reference = shoot::scene(90, rate, seed);
        const Take other = take(rate, 40, 30, shoot::Clock{5, 0}, seed + 40);
        EXPECT_LT(align(reference, other.clip, rate).confidence, AGREES);
        const auto near = track(reference, other.clip, rate, 30.0, 5.0);
        if (near) {
            EXPECT_LT(near->confidence, AGREES);
        }
        const auto candidates = contour_candidates(reference, other.clip, rate);
        if (!candidates.empty()) {
            EXPECT_LT(candidates.front().confidence, AGREES);
        }
    }
}

TEST(Confidence, ARepeatedPassageIsNotTakenForEitherPlace) {
    const int rate = 8000;
    shoot::SceneOptions o;
    o.loop_from = 20, o.loop_to = 60, o.loop_length = 12;
    const std::vector<float> reference = shoot::scene(90, rate, 8, o);
    shoot::Mic mic;
    mic.seed = 9;
    // Only the repeated stretch: either place is as good as the other.
    const std::vector<float> inside = shoot::hear(reference, rate, 10, shoot::Clock{61, 0}, mic);
    EXPECT_LT(align(reference, inside, rate).confidence, SURE);
    const auto candidates = contour_candidates(reference, inside, rate);
    ASSERT_GE(candidates.size(), 2u);
    EXPECT_LT(candidates[0].confidence, 1.5 * candidates[1].confidence);
    // Reaching out of the repeat into its own sound makes the place clear.
    const std::vector<float> beyond = shoot::hear(reference, rate, 20, shoot::Clock{66, 0}, mic);
    const Match m = align(reference, beyond, rate);
    EXPECT_NEAR(m.offset, 66, 0.25e-3);
    EXPECT_GE(m.confidence, SURE);
}

// A scene with music playing under it all along, as at a party: the music alone is enough for
// a whole stretch of clip to line up.
std::vector<float> scene_with_music(double seconds, int rate, std::uint64_t seed, double music_db) {
    std::vector<float> scene = shoot::scene(seconds, rate, seed);
    shoot::mix_under(scene, shoot::music_bed(seconds, rate, seed + 1), 0, music_db);
    return scene;
}

TEST(Confidence, SharedMusicAloneStaysBelowSure) {
    // Other people talking elsewhere while the same music plays there, against the same scene
    // heard by a noisy camera: only the camera is sure, though the music lines both up.
    const int rate = 8000;
    const std::vector<float> music = shoot::music_bed(120, rate, 31);
    std::vector<float> scene = shoot::scene(120, rate, 30);
    shoot::mix_under(scene, music, 0, -6);
    shoot::SceneOptions talk;
    talk.speech = 1.0;
    std::vector<float> elsewhere = shoot::scene(40, rate, 77, talk);
    shoot::mix_under(elsewhere, music, 50 * rate, -4);
    shoot::Mic mic;
    mic.seed = 32, mic.snr_db = 15;
    const std::vector<float> decoy = shoot::hear(elsewhere, rate, 35, shoot::Clock{0, 0}, mic);
    const auto heard = track(scene, decoy, rate, 52.0, 5.0);
    if (heard) {
        EXPECT_LT(heard->confidence, SURE);
    }
    EXPECT_LT(align(scene, decoy, rate).confidence, SURE);
    mic.snr_db = 3;
    const std::vector<float> camera = shoot::hear(scene, rate, 35, shoot::Clock{50, 0}, mic);
    const auto true_place = track(scene, camera, rate, 52.0, 5.0);
    ASSERT_TRUE(true_place);
    EXPECT_NEAR(true_place->offset, 50.0, 0.25e-3);
    EXPECT_GE(true_place->confidence, SURE);
}

TEST(Confidence, AContourThatSetsNoPlaceApartDoesNotDecide) {
    // A drum bed with music under it; a stretch at 71 s carries a share of the music of 151 s,
    // and over 151 s the recorder heard a steady whistle that hides the place from the contour.
    // The contour then lists the like stretch and its neighbours, none sure: the clip's own
    // place is off its list, and the like stretch, heard finely, must not be taken for it.
    const int rate = 8000;
    const double own = 151, like = 71, seconds = 10;
    std::vector<float> reference = shoot::bed(shoot::Bed::drums, 200, rate, 3);
    const std::vector<float> music = shoot::music_bed(200, rate, 4);
    shoot::mix_under(reference, music, 0, -6);
    const double music_gain = shoot::rms_of(reference) * std::pow(10.0, -6 / 20.0);
    for (std::size_t i = 0; i < static_cast<std::size_t>(seconds * rate); ++i) {
        const std::size_t at = static_cast<std::size_t>(like * rate) + i;
        const std::size_t from = static_cast<std::size_t>(own * rate) + i;
        reference[at] += static_cast<float>(0.3 * music_gain * (music[from] - music[at]));
    }
    const double whistle = shoot::rms_of(reference) * std::sqrt(2.0);
    for (std::size_t i = static_cast<std::size_t>((own - 5) * rate);
         i < static_cast<std::size_t>((own + seconds + 5) * rate); ++i) {
        reference[i] +=
            static_cast<float>(whistle * std::sin(2 * M_PI * 2000.0 * static_cast<double>(i) / rate));
    }
    shoot::Mic mic;
    mic.seed = 9, mic.snr_db = 15;
    const std::vector<float> clip = shoot::hear(reference, rate, seconds, shoot::Clock{own, 0}, mic);
    const auto candidates = contour_candidates(reference, clip, rate);
    ASSERT_FALSE(candidates.empty());
    ASSERT_LT(candidates.front().confidence, SURE);
    const Match m = align(reference, clip, rate);
    if (m.confidence >= SURE) {
        EXPECT_NEAR(m.offset, own, 0.25e-3);
    }
}

TEST(MinuteSegments, MeasuresStrongDriftDeepInNoise) {
    // Long clips at the edge of clock drift, given a place without drift (as a contour gives it):
    // the drift is measured, never left at 0, and a steady clock is not cut.
    struct Case {
        const char* name;
        double drift, snr_db;
    };
    const Case cases[] = {{"+290 ppm at 0 dB", 290e-6, 0.0},
                          {"-300 ppm at 3 dB", -300e-6, 3.0},
                          {"-210 ppm at 11 dB", -210e-6, 11.0}};
    const int rate = 8000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Take t = take(rate, 170, 150, shoot::Clock{12.5, c.drift}, 23, c.snr_db);
        const Segments s = minute_segments(t.scene, t.clip, rate, Match{12.5, 10, 0.0});
        ASSERT_EQ(s.parts.size(), 1u);
        EXPECT_FALSE(s.jump_unlocated);
        EXPECT_NEAR(s.parts[0].drift, c.drift, 1e-6);
        EXPECT_NEAR(s.parts[0].offset, 12.5, 0.5e-3);
    }
}

TEST(MinuteSegments, CutsADropoutWithin10Ms) {
    // Samples lost at varied places and for varied lengths; everything after the gap arrives
    // early by its length.
    struct Case {
        const char* name;
        double at, lost;
        double hush = 0;  // seconds the scene falls silent where the clip takes up again
    };
    // A minute is first heard through its outer windows; a gap between two minutes' windows
    // leaves the minute before it steady and must still be found from the one after it. A jump
    // into a hush is told only by the clip no longer following the sound it skipped.
    const Case cases[] = {{"50 ms early on", 23.456, 0.050},
                          {"a quarter second", 72.31, 0.25},
                          {"between two minutes' windows", 57.83, 0.15},
                          {"600 ms near the end", 138.9, 0.6},
                          {"into a hush", 101.237, 0.3, 0.4}};
    const int rate = 8000;
    const std::vector<float> music_scene = scene_with_music(180, rate, 40, -8);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        shoot::Clock clock{9.0, 40e-6};
        clock.jump_at = c.at, clock.jump = c.lost;
        std::vector<float> scene = music_scene;
        const auto resumes = static_cast<std::ptrdiff_t>(clock.scene_time(c.at + 1e-6) * rate);
        std::fill(scene.begin() + resumes,
                  scene.begin() + resumes + static_cast<std::ptrdiff_t>(c.hush * rate), 0.0f);
        shoot::Mic mic;
        mic.seed = 41, mic.snr_db = 15;
        const std::vector<float> clip = shoot::hear(scene, rate, 150, clock, mic);
        const Segments s = minute_segments(scene, clip, rate, Match{9.0, 20, 0.0});
        EXPECT_FALSE(s.jump_unlocated);
        ASSERT_EQ(s.parts.size(), 2u);
        EXPECT_NEAR(s.parts[0].end, c.at, 0.010);
        EXPECT_EQ(s.parts[0].end, s.parts[1].start);
        for (double at = 0.5; at < 150; at += 0.5) {
            if (std::abs(at - c.at) < 0.010) continue;
            const Segment& part = at < s.parts[0].end ? s.parts[0] : s.parts[1];
            EXPECT_NEAR(part.offset + at * (1 + part.drift), clock.scene_time(at), 0.5e-3) << at;
        }
    }
}

TEST(MinuteSegments, AJumpUnderSoundTheReferenceLacksIsNotLocated) {
    // Two seconds of the clip drowned in its own loud noise (handling the camera) around the
    // dropout: the sound cannot tell where in them the samples went, and the parts say so.
    const int rate = 8000;
    const std::vector<float> scene = scene_with_music(180, rate, 42, -8);
    shoot::Clock clock{9.0, 0};
    clock.jump_at = 80.0, clock.jump = 0.3;
    shoot::Mic mic;
    mic.seed = 43, mic.snr_db = 15;
    std::vector<float> clip = shoot::hear(scene, rate, 150, clock, mic);
    const std::vector<float> knock = shoot::noise(2 * rate, 44, 4 * shoot::rms_of(clip));
    std::copy(knock.begin(), knock.end(), clip.begin() + 79 * rate);
    const Segments s = minute_segments(scene, clip, rate, Match{9.0, 20, 0.0});
    EXPECT_TRUE(s.jump_unlocated);
}

TEST(ContourCandidates, PutsTheTruePlaceFirstAndClear) {
    const int rate = 8000;
    const Take t = take(rate, 150, 30, shoot::Clock{97.31, 0}, 13);
    const auto candidates = contour_candidates(t.scene, t.clip, rate);
    ASSERT_FALSE(candidates.empty());
    EXPECT_NEAR(candidates[0].offset, 97.31, 0.02);
    EXPECT_GE(candidates[0].confidence, SURE);
    if (candidates.size() > 1) {
        EXPECT_GE(candidates[0].confidence, 2 * candidates[1].confidence);
    }
    for (std::size_t i = 1; i < candidates.size(); ++i)
        EXPECT_GE(candidates[i - 1].confidence, candidates[i].confidence);
}

// A reference that holds one passage several times over, as a recorder does that runs through a
// song played back take after take: the best places the list keeps are the passage's, each
// scored sure and none clearly better than another, however many more the list has no room for.
TEST(ContourCandidates, ListsEveryRepeatItKeepsAsAnEqualRival) {
    const int rate = 8000;
    const double passage_s = 12.0;
    const std::vector<float> passage = shoot::scene(passage_s, rate, 23);
    shoot::Mic mic;
    mic.seed = 24, mic.snr_db = 15, mic.gain = 0.4;
    const double from = 2.5;  // the clip's start within the passage
    const std::vector<float> clip = shoot::hear(passage, rate, 8, shoot::Clock{from, 0}, mic);
    for (int repeats : {3, 8}) {
        SCOPED_TRACE(repeats);
        std::vector<float> reference;
        for (int k = 0; k < repeats; ++k) reference.insert(reference.end(), passage.begin(), passage.end());
        const auto candidates = contour_candidates(reference, clip, rate);
        // The list keeps five places: the repeats come first, any other place after them.
        const auto listed = static_cast<std::size_t>(std::min(repeats, 5));
        ASSERT_GE(candidates.size(), listed);
        for (std::size_t i = 0; i < listed; ++i) {
            const Match& m = candidates[i];
            const double repeat = std::round((m.offset - from) / passage_s);
            EXPECT_NEAR(m.offset, from + repeat * passage_s, 0.02);
            EXPECT_GE(m.confidence, SURE);
            EXPECT_LT(candidates.front().confidence, 2 * m.confidence);
        }
    }
}

TEST(ContourCandidates, FindsAClipThatStartsBeforeTheReference) {
    const int rate = 8000;
    const Take t = take(rate, 90, 30, shoot::Clock{0, 0}, 14);
    const std::vector<float> late_reference(t.scene.begin() + 10 * rate, t.scene.end());
    const auto candidates = contour_candidates(late_reference, t.clip, rate);
    ASSERT_FALSE(candidates.empty());
    EXPECT_NEAR(candidates[0].offset, -10.0, 0.02);
}

TEST(ContourCandidates, ASoundChangedInPlaceIsHeardAfresh) {
    // The lead's contour is kept between searches; a buffer reused for other sound, even one
    // that is silent at most places, must not be taken for the sound it held before.
    const int rate = 8000;
    const std::vector<float> passage = shoot::scene(5, rate, 22);
    std::vector<float> lead(100 * rate, 0.0f);
    for (double at : {7.0, 21.0}) {
        SCOPED_TRACE(at);
        std::fill(lead.begin(), lead.end(), 0.0f);
        std::copy(passage.begin(), passage.end(), lead.begin() + static_cast<std::ptrdiff_t>(at * rate));
        (void)envelope_of(lead, rate);
        const auto candidates = contour_candidates(lead, passage, rate);
        ASSERT_FALSE(candidates.empty());
        EXPECT_NEAR(candidates[0].offset, at, 0.02);
    }
}

TEST(ContourCandidates, EmptyOrTinySoundsGiveNoCandidates) {
    const std::vector<float> noise = shoot::noise(8000, 2);
    EXPECT_TRUE(contour_candidates({}, noise, 8000).empty());
    EXPECT_TRUE(contour_candidates(noise, {}, 8000).empty());
    EXPECT_TRUE(contour_candidates(noise, std::vector<float>(10, 0.1f), 8000).empty());
    EXPECT_EQ(align({}, noise, 8000).confidence, 0.0);
}

TEST(MinuteSegments, OneLineForASteadyClock) {
    const int rate = 8000;
    const Take t = take(rate, 250, 200, shoot::Clock{25.25, -40e-6}, 15);
    const Segments s = minute_segments(t.scene, t.clip, rate, Match{25.25, 20, 0});
    ASSERT_EQ(s.parts.size(), 1u);
    EXPECT_EQ(s.parts[0].start, 0.0);
    EXPECT_NEAR(s.parts[0].end, 200.0, 1e-9);
    EXPECT_NEAR(s.parts[0].offset, 25.25, 0.25e-3);
    EXPECT_NEAR(s.parts[0].drift, -40e-6, 2e-6);
    EXPECT_EQ(s.attempted, 4);  // three minutes and a last stretch of 20 s
    EXPECT_EQ(s.trusted, 4);
}

TEST(MinuteSegments, CutsWhereTheClockChanges) {
    struct Case {
        const char* name;
        shoot::Clock clock;
    };
    // (Dropouts have their own test below: they must be cut within 10 ms.)
    shoot::Clock faster{10, 0};
    faster.change_at = 150, faster.drift_after = 400e-6;
    shoot::Clock slower{10, 30e-6};
    slower.change_at = 170, slower.drift_after = -250e-6;
    const Case cases[] = {{"to a faster clock", faster}, {"to a slower clock", slower}};
    const int rate = 8000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double change = c.clock.change_at >= 0 ? c.clock.change_at : c.clock.jump_at;
        const Take t = take(rate, 330, 300, c.clock, 16);
        const Segments s = minute_segments(t.scene, t.clip, rate, Match{10, 20, 0});
        ASSERT_EQ(s.parts.size(), 2u);
        EXPECT_NEAR(s.parts[0].end, change, 5.0);
        EXPECT_EQ(s.parts[0].end, s.parts[1].start);
        EXPECT_EQ(s.parts[1].end, 300.0);
        // Every piece in sync away from the change: well within a frame.
        for (double at = 5; at < 300; at += 15) {
            if (std::abs(at - change) < 5) continue;
            const Segment& part = at < s.parts[0].end ? s.parts[0] : s.parts[1];
            EXPECT_NEAR(part.offset + at * (1 + part.drift), c.clock.scene_time(at), 0.5e-3) << at;
        }
    }
}

TEST(MinuteSegments, AlwaysGivesOnePartEvenWithNothingToHear) {
    const Match m{3.0, 12.0, 1e-5};
    const std::vector<float> noise = shoot::noise(8000 * 70, 3);
    for (const Segments& s : {minute_segments({}, noise, 8000, m), minute_segments(noise, {}, 8000, m),
                              minute_segments(noise, shoot::noise(8000 * 70, 4), 8000, m)}) {
        ASSERT_EQ(s.parts.size(), 1u);
        EXPECT_EQ(s.parts[0].offset, 3.0);
        EXPECT_EQ(s.parts[0].drift, 1e-5);
        EXPECT_EQ(s.trusted, 0);
    }
}

TEST(Observer, ReportsEachSearchUnderTheCallingThreadsFocus) {
    const int rate = 8000;
    const Take t = take(rate, 60, 12, shoot::Clock{20, 0}, 17);
    std::mutex lock;
    std::vector<Measurement> seen;
    set_observer([&](const Measurement& m) {
        std::lock_guard guard(lock);
        seen.push_back(m);
    });
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            focus("clip" + std::to_string(i), 100.0 * i);
            (void)track(t.scene, t.clip, rate, 20.2, 1.0);
            (void)contour_candidates(t.scene, t.clip, rate);
            focus(std::nullopt);
            (void)track(t.scene, t.clip, rate, 20.2, 1.0);  // no focus: not reported
        });
    for (auto& th : threads) th.join();
    set_observer(nullptr);
    std::map<std::string, int> near;
    for (const Measurement& m : seen) {
        ASSERT_EQ(m.file.substr(0, 4), "clip");
        const int i = m.file[4] - '0';
        if (m.stage == "near") {
            ++near[m.file];
            EXPECT_NEAR(m.position, 100.0 * i + 20.0, 1e-3);
            EXPECT_GE(m.confidence, SURE);
        } else {
            EXPECT_EQ(m.stage, "contour");
        }
    }
    EXPECT_EQ(near.size(), 4u);
    for (auto& [file, count] : near) EXPECT_EQ(count, 1) << file;
}

TEST(Threads, ConcurrentSearchesGiveTheSameAnswersAsOne) {
    const int rate = 8000;
    const Take t = take(rate, 60, 20, shoot::Clock{31.7, 30e-6}, 18);
    const Match alone = align(t.scene, t.clip, rate);
    std::vector<Match> got(4);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back([&, i] { got[i] = align(t.scene, t.clip, rate); });
    for (auto& th : threads) th.join();
    for (const Match& m : got) EXPECT_EQ(m, alone);
}

}  // namespace
}  // namespace brindle::align
