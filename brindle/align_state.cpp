// What the alignment core keeps between calls: FFT plans, derived forms of references, the
// observer and each thread's focus, in the one State object the process owns.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <functional>
#include <iterator>

#include "brindle/align_internal.hpp"

namespace brindle::align::detail {

namespace {

// Reference forms kept for repeated searches against one lead.
constexpr std::size_t DERIVED_KEPT = 4;

}  // namespace

thread_local State::Focus State::focus_;

State& state() {
    static State the_state;
    return the_state;
}

State::~State() {
    plans_.clear();
    long_plans_ = {};
    fftwf_cleanup();
}

std::shared_ptr<const Plans> State::plans_for(int n) {
    // A plan's deleter takes the planner too: the last handle may go here, on this thread.
    std::lock_guard lock(plan_mutex_);
    if (long_plans_.second && long_plans_.first == n) {
        ++long_asks_;
        return long_plans_.second;
    }
    const auto known =
        std::find_if(plans_.begin(), plans_.end(), [n](const auto& p) { return p.first == n; });
    if (known != plans_.end()) {
        std::rotate(plans_.begin(), known, known + 1);
        return plans_.front().second;
    }
    RealBuffer in = real_buffer(n);
    ComplexBuffer out = complex_buffer(n);
    const auto destroy = [this](const Plans* p) {
        {
            std::lock_guard planner(plan_mutex_);
            if (p->forward) fftwf_destroy_plan(p->forward);
            if (p->inverse) fftwf_destroy_plan(p->inverse);
        }
        delete p;
    };
    auto* made = new Plans{fftwf_plan_dft_r2c_1d(n, in.get(), out.get(), FFTW_ESTIMATE),
                           fftwf_plan_dft_c2r_1d(n, out.get(), in.get(), FFTW_ESTIMATE)};
    if (!made->forward || !made->inverse) {
        if (made->forward) fftwf_destroy_plan(made->forward);
        if (made->inverse) fftwf_destroy_plan(made->inverse);
        delete made;
        throw FftError("FFT planning failed for size " + std::to_string(n));
    }
    std::shared_ptr<const Plans> fresh(made, destroy);
    if (n > PLANS_KEPT_LENGTH) {
        if (!long_plans_.second || --long_asks_ <= 0) {
            long_plans_ = {n, fresh};
            long_asks_ = 1;
        }
        return fresh;
    }
    plans_.emplace(plans_.begin(), n, std::move(fresh));
    std::int64_t kept = 0;
    for (const auto& [length, plans] : plans_) kept += length;
    while (plans_.size() > 1 && kept > PLANS_KEPT_LENGTH) {
        kept -= plans_.back().first;
        plans_.pop_back();
    }
    return plans_.front().second;
}

// A fingerprint of a sound's identity: where it lives, how long it is, and a hash of its first and
// last samples and of samples spread evenly between them, so that a buffer reused for other sound
// is heard afresh. It is taken at every search, so its work is bounded however long the sound: a
// day's reference hashed whole once per clip made the searches of a long day cost the square of
// its clips. A run's lead is made afresh at the run's start (`forget_derived`).
State::SoundKey State::key_of(Derived kind, Sound sound, int rate) {
    constexpr std::size_t ENDS = 64, SPREAD = 1024;
    std::uint64_t hash = 1469598103934665603ull;  // FNV-1a
    const auto mix = [&](std::size_t i) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &sound[i], sizeof bits);
        hash = (hash ^ bits) * 1099511628211ull;
    };
    const std::size_t n = sound.size();
    if (n <= 2 * ENDS + SPREAD) {
        for (std::size_t i = 0; i < n; ++i) mix(i);
    } else {
        const std::size_t inner = n - 2 * ENDS;
        for (std::size_t i = 0; i < ENDS; ++i) mix(i);
        for (std::size_t k = 0; k < SPREAD; ++k) mix(ENDS + k * inner / SPREAD + inner / (2 * SPREAD));
        for (std::size_t i = n - ENDS; i < n; ++i) mix(i);
    }
    return SoundKey{.kind = kind, .data = sound.data(), .size = n, .rate = rate, .hash = hash};
}

void State::forget_derived() {
    std::lock_guard lock(derived_mutex_);
    derived_.clear();
    spectra_.clear();
}

// Whether sound `part` lies within the longer sound `whole`: a stretch of it.
bool State::within(const SoundKey& part, const SoundKey& whole) {
    const std::less_equal<const float*> before;
    return whole.size > part.size && before(whole.data, part.data) &&
           before(part.data + part.size, whole.data + whole.size);
}

std::shared_ptr<const std::vector<float>> State::kept_or_made(
    Kept& kept, const SoundKey& key, const std::function<std::vector<float>()>& make) {
    std::promise<Form> promise;
    std::shared_future<Form> form;  // the one kept, made or being made
    bool keep = true;
    {
        std::lock_guard lock(derived_mutex_);
        const auto known =
            std::find_if(kept.begin(), kept.end(), [&](const auto& k) { return k.first == key; });
        if (known != kept.end()) {
            std::rotate(kept.begin(), known, known + 1);  // the most recently asked first
            form = kept.front().second;
        } else {
            // A form costs a pass over its whole sound to make again. When the kept are as many as
            // may be, the least recently asked one of a sound no longer than this one's makes room:
            // the forms of short sounds (a clip searched against, a stretch of the reference around
            // a clip), asked for once or a few times each, never push out those of the long
            // reference that every clip is searched against, which would be read whole again for
            // each of them. A form of a sound shorter than all those kept is made for this search
            // alone, and so is one of a stretch of a sound whose form is kept (the stretch of a
            // reference around one clip, searched for that clip only): kept, such forms would take
            // the room of the clips' and hold megabytes for the rest of the run.
            auto room = kept.end();
            keep =
                std::none_of(kept.begin(), kept.end(), [&](const auto& k) { return within(key, k.first); });
            if (keep && kept.size() >= DERIVED_KEPT) {
                const auto shorter = std::find_if(kept.rbegin(), kept.rend(),
                                                  [&](const auto& k) { return k.first.size <= key.size; });
                keep = shorter != kept.rend();
                if (keep) room = std::prev(shorter.base());
            }
            if (room != kept.end()) kept.erase(room);
            if (keep) kept.insert(kept.begin(), {key, promise.get_future().share()});
        }
    }
    // Kept before it is made: a thread that asks for it meanwhile waits for this one's rather than
    // making another, which would hold a whole reference's form twice over.
    if (form.valid()) return form.get();
    if (!keep) return std::make_shared<const std::vector<float>>(make());
    try {
        auto made = std::make_shared<const std::vector<float>>(make());
        promise.set_value(made);
        return made;
    } catch (...) {
        promise.set_exception(std::current_exception());
        std::lock_guard lock(derived_mutex_);
        std::erase_if(kept, [&](const auto& k) { return k.first == key; });
        throw;
    }
}

std::shared_ptr<const std::vector<float>> State::derived_spectrum(Derived kind, Sound sound, int rate,
                                                                  int n) {
    SoundKey key = key_of(kind, sound, rate);
    key.n = n;
    // The form is made for the spectrum alone, not kept: every search after this one reads the
    // spectrum, and a whole reference's form would hold megabytes for nothing.
    return kept_or_made(spectra_, key, [&] { return spectrum_of(form_of(kind, sound, rate), n); });
}

bool State::spectrum_kept_around(Sound sound) {
    const SoundKey part{.data = sound.data(), .size = sound.size()};
    std::lock_guard lock(derived_mutex_);
    return std::any_of(spectra_.begin(), spectra_.end(),
                       [&](const auto& k) { return within(part, k.first); });
}

std::vector<float> State::form_of(Derived kind, Sound sound, int rate) {
    return kind == Derived::contour ? onset_contour(sound, rate) : low_rate(sound, rate);
}

std::shared_ptr<const std::vector<float>> State::derived(Derived kind, Sound sound, int rate) {
    return kept_or_made(derived_, key_of(kind, sound, rate), [&] { return form_of(kind, sound, rate); });
}

void State::set_focus(std::optional<std::string> clip, double reference_start) {
    focus_ = Focus{std::move(clip), reference_start};
}

void State::set_observer(Observer observer) {
    observer_ = std::move(observer);
}

void State::set_read_past(ReadPast read_past) {
    read_past_ = std::move(read_past);
}

void State::tell(Sound sound, std::size_t& from, std::size_t upto) const {
    read_past_(sound.subspan(from, upto - from));
    from = upto;
}

void State::report(const char* stage, double at, double reference_time, double confidence) const {
    if (!observer_ || !focus_.clip) return;
    const Measurement m{*focus_.clip, stage, at, focus_.reference_start + reference_time,
                        std::isfinite(confidence) ? confidence : 0.0};
    observer_(m);
}

}  // namespace brindle::align::detail
