#include "brindle/kept_searches.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <random>

#include "support/temp_folder.hpp"

namespace brindle::kept_searches {
namespace {

using testing_support::TempFolder;
constexpr int RATE = 8000;

std::shared_ptr<const audio::SoundBuffer> noise(double seconds, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<float> gauss(0.0f, 0.1f);
    std::vector<float> sound(size_t(seconds * RATE));
    for (float& x : sound) x = gauss(random);
    return std::make_shared<const audio::SoundBuffer>(std::move(sound));
}

// What an observer heard, in order.
struct Heard {
    std::mutex mutex;
    std::vector<align::Measurement> measured;

    align::Observer observer() {
        return [this](const align::Measurement& m) {
            std::lock_guard lock(mutex);
            measured.push_back(m);
        };
    }
    std::vector<align::Measurement> take() {
        std::lock_guard lock(mutex);
        return std::exchange(measured, {});
    }
};

bool same(const std::vector<align::Measurement>& a, const std::vector<align::Measurement>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].file != b[i].file || a[i].stage != b[i].stage || a[i].at != b[i].at ||
            a[i].position != b[i].position || a[i].confidence != b[i].confidence)
            return false;
    return true;
}

// A reference of noise and a clip cut from it 5 s in; both named as loaded sounds are.
class KeptSearches : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("CORVANE_AUDIO_CACHE", cache.path().c_str(), 1);
        reference = noise(20.0, 1);
        clip = std::make_shared<const audio::SoundBuffer>(
            std::vector<float>(reference->begin() + 5 * RATE, reference->begin() + 11 * RATE));
        name_sound(reference, "reference.wav 1");
        name_sound(clip, "clip.wav 1");
    }
    void TearDown() override { ::unsetenv("CORVANE_AUDIO_CACHE"); }

    // The search every case starts from: the clip near 5 s, focused at 2 s on the timeline.
    struct Ask {
        std::string kind = "track";
        align::Sound reference, clip;
        double expected = 5.2, search = 1.0;
        std::optional<double> drift_hint;
        std::optional<std::string> focus = "clip.wav";
        double reference_start = 2.0;
    };
    Ask ask() const {
        Ask a;
        a.reference = *reference;
        a.clip = *clip;
        return a;
    }

    // The search through `keeper`, with what it reported.
    std::pair<std::optional<align::Match>, std::vector<align::Measurement>> run(Keeper& keeper,
                                                                                const Ask& a) {
        kept_searches::focus(a.focus, a.reference_start);
        std::optional<align::Match> found;
        const std::string parameters = "expected " + exact(a.expected) + " search " + exact(a.search) +
                                       " drift hint " + (a.drift_hint ? exact(*a.drift_hint) : "none");
        if (a.kind == "track") {
            found = keeper.track({a.kind, parameters, a.reference, a.clip}, [&] {
                return align::track(a.reference, a.clip, RATE, a.expected, a.search, a.drift_hint);
            });
        } else {
            found = keeper.align({a.kind, "", a.reference, a.clip},
                                 [&] { return align::align(a.reference, a.clip, RATE); });
        }
        kept_searches::focus(std::nullopt, 0.0);
        keeper.settle();  // as a run does once its searches are done
        return {found, heard.take()};
    }

    // The search straight through align, with what it reported.
    std::pair<std::optional<align::Match>, std::vector<align::Measurement>> fresh(const Ask& a) {
        align::set_observer(heard.observer());
        align::focus(a.focus, a.reference_start);
        std::optional<align::Match> found =
            a.kind == "track" ? align::track(a.reference, a.clip, RATE, a.expected, a.search, a.drift_hint)
                              : align::align(a.reference, a.clip, RATE);
        align::focus(std::nullopt, 0.0);
        align::set_observer(nullptr);
        return {found, heard.take()};
    }

    TempFolder cache;
    std::shared_ptr<const audio::SoundBuffer> reference, clip;
    Heard heard;
};

TEST_F(KeptSearches, ASearchAskedAgainIsRecalledWithWhatItMeasured) {
    const auto want = fresh(ask());
    ASSERT_TRUE(want.first);
    ASSERT_FALSE(want.second.empty());
    {
        Keeper keeper(heard.observer());
        const auto first = run(keeper, ask());
        EXPECT_EQ(first.first, want.first);
        EXPECT_TRUE(same(first.second, want.second));
        EXPECT_EQ(keeper.kept(), 1);
    }
    Keeper later(heard.observer());  // as a later run of the program
    const auto again = run(later, ask());
    EXPECT_EQ(later.recalled(), 1);
    EXPECT_EQ(later.kept(), 0);
    EXPECT_EQ(again.first, want.first);
    EXPECT_TRUE(same(again.second, want.second));

    // The clip's name is not the search's: it comes from the focus of the run that recalls.
    Ask renamed = ask();
    renamed.focus = "take 2.wav";
    const auto named = run(later, renamed);
    EXPECT_EQ(later.recalled(), 2);
    ASSERT_EQ(named.second.size(), want.second.size());
    EXPECT_EQ(named.second.front().file, "take 2.wav");
}

// Whatever changes the search or what it reports is a search of its own: found afresh, exactly as
// align finds it, never recalled from the first.
TEST_F(KeptSearches, AnyChangeOfSoundOrParameterSearchesAgain) {
    auto other_reference = std::make_shared<const audio::SoundBuffer>(*reference);
    name_sound(other_reference, "reference.wav 2");  // the same file, changed since
    struct Case {
        const char* name;
        std::function<void(Ask&)> change;
    };
    const Case cases[] = {
        {"expected place", [](Ask& a) { a.expected = 5.3; }},
        {"search radius", [](Ask& a) { a.search = 2.0; }},
        {"drift hint", [](Ask& a) { a.drift_hint = 1e-5; }},
        {"reference file changed", [&](Ask& a) { a.reference = *other_reference; }},
        {"part of the reference", [](Ask& a) { a.reference = a.reference.subspan(RATE); }},
        {"part of the clip", [](Ask& a) { a.clip = a.clip.first(4 * RATE); }},
        {"reference placed elsewhere", [](Ask& a) { a.reference_start = 7.0; }},
        {"nothing reported", [](Ask& a) { a.focus.reset(); }},
        {"another kind of search", [](Ask& a) { a.kind = "align"; }},
    };
    std::vector<Ask> asks;
    std::vector<std::pair<std::optional<align::Match>, std::vector<align::Measurement>>> wants;
    for (const auto& c : cases) {
        c.change(asks.emplace_back(ask()));
        wants.push_back(fresh(asks.back()));
    }
    Keeper keeper(heard.observer());
    run(keeper, ask());
    int kept = 1;
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        const auto& want = wants[i];
        const auto got = run(keeper, asks[i]);
        EXPECT_EQ(keeper.recalled(), 0);
        EXPECT_EQ(keeper.kept(), ++kept);
        EXPECT_EQ(got.first, want.first);
        EXPECT_TRUE(same(got.second, want.second));
    }
}

std::vector<std::filesystem::path> entries(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> found;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        if (e.path().extension() == ".srch") found.push_back(e.path());
    return found;
}

void flip_byte(const std::filesystem::path& entry, std::uintmax_t at) {
    std::fstream f(entry, std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(std::streamoff(at));
    const char c = char(f.get());
    f.seekp(std::streamoff(at));
    f.put(char(c ^ 0x10));
}

TEST_F(KeptSearches, ADamagedEntryIsSearchedAgainAndReplaced) {
    const auto want = fresh(ask());
    struct Damage {
        const char* name;
        std::function<void(const std::filesystem::path&)> apply;
    };
    namespace fs = std::filesystem;
    const Damage damages[] = {
        {"cut short", [](const fs::path& e) { fs::resize_file(e, fs::file_size(e) - 5); }},
        {"a changed value", [](const fs::path& e) { flip_byte(e, fs::file_size(e) - 20); }},
        {"a changed key", [](const fs::path& e) { flip_byte(e, 14); }},
        {"another kind of entry", [](const fs::path& e) { flip_byte(e, 0); }},
        {"longer", [](const fs::path& e) { fs::resize_file(e, fs::file_size(e) + 8); }},
        {"emptied", [](const fs::path& e) { fs::resize_file(e, 0); }},
    };
    Keeper keeper(heard.observer());
    run(keeper, ask());
    int kept = 1;
    for (const auto& damage : damages) {
        SCOPED_TRACE(damage.name);
        const auto found = entries(cache.path());
        ASSERT_EQ(found.size(), 1u);
        damage.apply(found.front());
        const auto got = run(keeper, ask());
        EXPECT_EQ(keeper.kept(), ++kept);  // searched again
        EXPECT_EQ(got.first, want.first);
        EXPECT_TRUE(same(got.second, want.second));  // reported once, not also from the damaged entry
        run(keeper, ask());
        EXPECT_EQ(keeper.kept(), kept);  // the replaced entry answers
    }
    EXPECT_EQ(keeper.recalled(), int(std::size(damages)));
}

// A search is kept with what its sounds summed to: one kept of other samples under the same names
// (an entry made again of other bytes) is searched again, not recalled.
TEST_F(KeptSearches, ASearchOfOtherSamplesUnderTheSameNameIsSearchedAgain) {
    Keeper keeper(heard.observer());
    run(keeper, ask());
    auto other = noise(20.0, 2);
    name_sound(other, "reference.wav 1");
    Ask a = ask();
    a.reference = *other;
    const auto want = fresh(a);
    const auto got = run(keeper, a);
    EXPECT_EQ(keeper.recalled(), 0);
    EXPECT_EQ(keeper.kept(), 2);
    EXPECT_EQ(got.first, want.first);
    run(keeper, ask());  // the first sound's samples again: searched again too
    EXPECT_EQ(keeper.recalled(), 0);
    EXPECT_EQ(keeper.kept(), 3);
}

// Samples that change while a search reads them: the run fails when it settles its searches, and
// nothing of them is kept, neither that search nor those made of the sound before it.
TEST_F(KeptSearches, ASearchWhoseSoundChangedWhileItRanFailsAndIsNotKept) {
    Keeper keeper(heard.observer());
    auto* samples = const_cast<float*>(reference->data());
    const float was = samples[7 * RATE];
    const Ask a = ask();
    const auto search = [&](double expected, bool change) {
        return keeper.track({"track", exact(expected), a.reference, a.clip}, [&] {
            if (change) samples[7 * RATE] = was + 1.0f;
            return align::track(a.reference, a.clip, RATE, expected, a.search, std::nullopt);
        });
    };
    EXPECT_NO_THROW(search(5.2, false));
    EXPECT_NO_THROW(search(5.1, true));
    EXPECT_THROW(keeper.settle(), audio::SoundChanged);
    EXPECT_EQ(keeper.kept(), 0);
    EXPECT_TRUE(entries(cache.path()).empty());
    samples[7 * RATE] = was;
}

// A run that ends before it settles (cancelled, failed) keeps nothing of what it did not check.
TEST_F(KeptSearches, SearchesNeverSettledAreNeverKept) {
    {
        Keeper keeper(heard.observer());
        const Ask a = ask();
        keeper.track({"track", "", a.reference, a.clip}, [&] {
            return align::track(a.reference, a.clip, RATE, a.expected, a.search, std::nullopt);
        });
    }
    EXPECT_TRUE(entries(cache.path()).empty());
}

TEST_F(KeptSearches, SoundsNobodyNamedAreNeverKept) {
    const std::vector<float> copy(clip->begin(), clip->end());  // the same samples, elsewhere
    EXPECT_FALSE(name_of(copy));
    EXPECT_EQ(name_of(*clip), "clip.wav 1");
    EXPECT_EQ(name_of(align::Sound(*clip).subspan(8, 16)), "clip.wav 1\nsamples 8 16");

    {
        Keeper keeper(heard.observer());
        Ask unnamed = ask();
        unnamed.clip = copy;
        run(keeper, unnamed);
        run(keeper, unnamed);
        EXPECT_EQ(keeper.kept(), 0);
        EXPECT_EQ(keeper.recalled(), 0);
    }
    {
        // Without a cache folder nothing is kept.
        ::setenv("CORVANE_AUDIO_CACHE", "", 1);
        Keeper without(heard.observer());
        run(without, ask());
        run(without, ask());
        EXPECT_EQ(without.kept(), 0);
        EXPECT_EQ(without.recalled(), 0);
    }

    // A sound that is gone loses its name, whatever comes to lie where it was.
    const float* where = clip->data();
    const size_t size = clip->size();
    clip.reset();
    EXPECT_FALSE(name_of(align::Sound(where, size)));
}

}  // namespace
}  // namespace brindle::kept_searches
