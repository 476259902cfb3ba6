// Cache entries read through a read-only mapping: the values mapped are the values written, a
// damaged entry is never believed, pages given back read the same again, and the whole sound of a
// file loaded that way is the decoded sound.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "brindle/align.hpp"
#include "brindle/audio.hpp"
#include "brindle/cache_entry.hpp"
#include "media_fixtures.hpp"

namespace brindle {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

constexpr cache_entry::Magic MAGIC = {'T', 'E', 'S', 'T', 'M', 'A', 'P', '1'};
constexpr cache_entry::Magic OTHER_MAGIC = {'T', 'E', 'S', 'T', 'M', 'A', 'P', '2'};

std::vector<float> ramp(size_t n) {
    std::vector<float> values(n);
    for (size_t i = 0; i < n; ++i) values[i] = float(i) * 0.25f - 3.0f;
    return values;
}

std::vector<float> copy_of(std::span<const float> values) {
    return {values.begin(), values.end()};
}

// Kilobytes of this process's memory in the mapping that holds `address`, from /proc/self/smaps.
long resident_kb(const void* address) {
    std::ifstream smaps("/proc/self/smaps");
    const auto at = reinterpret_cast<uintptr_t>(address);
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        uintptr_t from = 0, to = 0;
        char dash = 0;
        std::istringstream range(line);
        if (range >> std::hex >> from >> dash >> to && dash == '-' && line.find(' ') != std::string::npos &&
            line.find(':') > line.find(' ')) {
            inside = from <= at && at < to;
            continue;
        }
        if (inside && line.starts_with("Rss:")) return std::stol(line.substr(4));
    }
    return -1;
}

// Every length of key modulo 8, so that the values start 8-byte aligned whatever the key.
TEST(MappedEntry, ReadsTheValuesWrittenAlignedForEveryKeyLength) {
    TempFolder folder;
    const auto values = ramp(1000);
    for (size_t length = 1; length <= 9; ++length) {
        const auto key = cache_entry::named_key(folder.path(), std::string(length, 'k'), "f32");
        cache_entry::write_floats(key, MAGIC, values);
        const auto mapped = cache_entry::map_floats(key, MAGIC);
        ASSERT_TRUE(mapped) << length;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(mapped->values.data()) % 8, 0u) << length;
        EXPECT_EQ(copy_of(mapped->values), values) << length;
        EXPECT_EQ(cache_entry::read_floats(key, MAGIC), values) << length;  // the read path agrees
    }
}

TEST(MappedEntry, DamagedOrForeignEntriesAreAbsent) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> damage;
        const cache_entry::Magic* magic = &MAGIC;
        std::string key = "the key";
    };
    const auto flip_byte_at = [](double fraction) {
        return [fraction](const fs::path& entry) {
            std::fstream f(entry, std::ios::in | std::ios::out | std::ios::binary);
            const auto at = std::streamoff(double(fs::file_size(entry)) * fraction);
            f.seekg(at);
            const char was = char(f.get());
            f.seekp(at);
            f.put(char(was ^ 0x40));
        };
    };
    const Case cases[] = {
        {"a sample changed (bad checksum)", flip_byte_at(0.5)},
        {"the checksum changed", flip_byte_at(0.9999)},
        {"cut short", [](const fs::path& e) { fs::resize_file(e, fs::file_size(e) - 100); }},
        {"cut to its header", [](const fs::path& e) { fs::resize_file(e, 16); }},
        {"longer", [](const fs::path& e) { fs::resize_file(e, fs::file_size(e) + 4); }},
        {"empty", [](const fs::path& e) { fs::resize_file(e, 0); }},
        {"another magic", [](const fs::path&) {}, &OTHER_MAGIC},
        {"another key of one length", [](const fs::path&) {}, &MAGIC, "the kex"},
    };
    for (const auto& c : cases) {
        TempFolder folder;
        const auto key = cache_entry::named_key(folder.path(), "the key", "f32");
        cache_entry::write_floats(key, MAGIC, ramp(5000));
        c.damage(key.file);
        const cache_entry::Key asked{c.key, key.file};
        EXPECT_FALSE(cache_entry::map_floats(asked, *c.magic)) << c.name;
        EXPECT_FALSE(cache_entry::read_floats(asked, *c.magic)) << c.name;
    }
    TempFolder folder;
    EXPECT_FALSE(cache_entry::map_floats(cache_entry::named_key(folder.path(), "none", "f32"), MAGIC));
}

// Entries are replaced by renaming a new file over them: a mapping taken before keeps what it
// mapped, and the written mapping is of the file written, not of whatever is there later.
TEST(MappedEntry, AMappingStaysWholeWhileItsEntryIsReplaced) {
    TempFolder folder;
    const auto key = cache_entry::named_key(folder.path(), "k", "f32");
    const auto first = ramp(3000), second = ramp(2000);
    const auto written = cache_entry::write_mapped_floats(key, MAGIC, first);
    ASSERT_TRUE(written);
    const auto mapped = cache_entry::map_floats(key, MAGIC);
    ASSERT_TRUE(mapped);
    cache_entry::write_floats(key, MAGIC, second);
    EXPECT_EQ(copy_of(written->values), first);
    EXPECT_EQ(copy_of(mapped->values), first);
    EXPECT_EQ(copy_of(cache_entry::map_floats(key, MAGIC)->values), second);
}

// Another program cutting or rewriting a mapped entry's file waits until the mapping is the
// process's own copy: the mapping goes on reading the values verified, also pages given back
// before, and giving pages back later loses nothing.
TEST(MappedEntry, AMappingReadsTheSameWhileItsFileIsCutOrRewritten) {
    struct Change {
        const char* name;
        std::function<void(const fs::path&)> apply;
    };
    const Change changes[] = {
        {"cut short", [](const fs::path& f) { ASSERT_EQ(::truncate(f.c_str(), 100), 0); }},
        {"emptied by a copy over it",
         [](const fs::path& f) { std::ofstream(f, std::ios::binary) << "short"; }},
        {"rewritten in place",
         [](const fs::path& f) {
             const int fd = ::open(f.c_str(), O_WRONLY);
             ASSERT_GE(fd, 0);
             const std::vector<float> zeros(4096, 0.0f);
             EXPECT_EQ(::pwrite(fd, zeros.data(), sizeof(float) * zeros.size(), 8192),
                       ssize_t(sizeof(float) * zeros.size()));
             ::close(fd);
         }},
    };
    const auto values = ramp(size_t{1} << 19);  // 2 MiB
    for (const auto& change : changes) {
        for (const bool written : {false, true}) {
            SCOPED_TRACE(std::string(change.name) +
                         (written ? ", the mapping written" : ", the entry mapped"));
            TempFolder folder;
            const auto key = cache_entry::named_key(folder.path(), "k", "f32");
            auto mapped = written ? cache_entry::write_mapped_floats(key, MAGIC, values)
                                  : (cache_entry::write_floats(key, MAGIC, values),
                                     cache_entry::map_floats(key, MAGIC));
            ASSERT_TRUE(mapped);
            cache_entry::give_back(mapped->values.data(), mapped->values.size_bytes());
            change.apply(key.file);
            EXPECT_EQ(copy_of(mapped->values), values);
            cache_entry::give_back(mapped->values.data(), mapped->values.size_bytes());
            EXPECT_EQ(copy_of(mapped->values), values);
            EXPECT_FALSE(cache_entry::map_floats(key, MAGIC));  // what is there now is no entry
        }
    }
}

TEST(MappedEntry, AFailedWriteMapsNothing) {
    TempFolder folder;
    const fs::path blocked = folder.path() / "file";
    std::ofstream(blocked) << "not a folder";
    const auto key = cache_entry::named_key(blocked / "sub", "k", "f32");
    EXPECT_FALSE(cache_entry::write_mapped_floats(key, MAGIC, ramp(10)));
}

TEST(MappedEntry, PagesGivenBackLeaveMemoryAndReadTheSame) {
    TempFolder folder;
    const auto key = cache_entry::named_key(folder.path(), "k", "f32");
    const auto values = ramp(size_t{1} << 20);  // 4 MiB
    cache_entry::write_floats(key, MAGIC, values);
    const auto mapped = cache_entry::map_floats(key, MAGIC);
    ASSERT_TRUE(mapped);
    // The checksum read every page, a piece at a time, and let each piece go.
    EXPECT_LT(resident_kb(mapped->values.data()), 2048);
    EXPECT_EQ(copy_of(mapped->values), values);
    EXPECT_GT(resident_kb(mapped->values.data()), 3000);
    cache_entry::give_back(mapped->values.data(), mapped->values.size_bytes());
    EXPECT_LT(resident_kb(mapped->values.data()), 64);
    EXPECT_EQ(copy_of(mapped->values), values);

    // Part of it: only the pages that hold the part go.
    cache_entry::give_back(mapped->values.data() + 1000, 4 * 1000);
    EXPECT_GT(resident_kb(mapped->values.data()), 3000);
    EXPECT_EQ(copy_of(mapped->values), values);
}

// Pages of the process's own memory would lose their contents: they are never given back.
TEST(MappedEntry, MemoryThatIsNoMappedEntryIsLeftAlone) {
    const auto values = ramp(size_t{1} << 20);
    const std::vector<float> own = values;
    cache_entry::give_back(own.data(), own.size() * sizeof(float));
    audio::give_back(own);
    audio::SoundBuffer(own).give_back();
    EXPECT_EQ(own, values);

    TempFolder folder;
    const auto key = cache_entry::named_key(folder.path(), "k", "f32");
    cache_entry::write_floats(key, MAGIC, ramp(100));
    auto mapped = cache_entry::map_floats(key, MAGIC);
    ASSERT_TRUE(mapped);
    const float* gone = mapped->values.data();
    mapped.reset();  // unmapped: its addresses are no entry any more
    cache_entry::give_back(gone, 400);
    EXPECT_EQ(own, values);
}

TEST(SoundBuffer, OwnedOrMappedReadsAsItsSamples) {
    TempFolder folder;
    const auto values = ramp(777);
    const audio::SoundBuffer owned = values;
    EXPECT_FALSE(owned.mapped());
    EXPECT_EQ(copy_of(owned), values);

    const auto key = cache_entry::named_key(folder.path(), "k", "f32");
    auto mapped_entry = cache_entry::write_mapped_floats(key, MAGIC, values);
    ASSERT_TRUE(mapped_entry);
    audio::SoundBuffer mapped(std::move(mapped_entry->mapping), mapped_entry->values);
    mapped_entry.reset();
    EXPECT_TRUE(mapped.mapped());
    const audio::SoundBuffer copy = mapped;  // shares the mapping
    mapped = std::vector<float>{1.0f, 2.0f};
    EXPECT_EQ(copy.size(), values.size());
    EXPECT_EQ(copy[776], values[776]);
    EXPECT_EQ(copy_of(copy), values);
    EXPECT_EQ(copy_of(mapped), (std::vector<float>{1.0f, 2.0f}));
    EXPECT_TRUE(audio::SoundBuffer().empty());
}

// The whole sound of a file, loaded through the cache and mapped.
class MappedSound : public ::testing::Test {
  protected:
    void SetUp() override {
        media = folder.path() / "sound.wav";
        testing::write_media(media, {testing::tone(440.0, 0.5, 48000, 1.5)}, 48000, {"-c:a", "pcm_s16le"});
        ::setenv("CORVANE_AUDIO_CACHE", "", 1);
        decoded = audio::load_audio(media);  // caching off
        ::setenv("CORVANE_AUDIO_CACHE", cache.path().c_str(), 1);
    }
    void TearDown() override { ::unsetenv("CORVANE_AUDIO_CACHE"); }

    fs::path entry() const {
        for (const auto& e : fs::directory_iterator(cache.path()))
            if (e.path().extension() == ".f32") return e.path();
        return {};
    }

    TempFolder folder, cache;
    std::string media;
    std::vector<float> decoded;
};

TEST_F(MappedSound, ReadThroughTheMappingItIsTheDecodedSound) {
    const auto cold = audio::load_sound(media);  // decoded, written, then mapped
    EXPECT_TRUE(cold.mapped());
    EXPECT_EQ(copy_of(cold), decoded);
    const auto warm = audio::load_sound(media);  // the entry mapped
    EXPECT_TRUE(warm.mapped());
    EXPECT_EQ(copy_of(warm), decoded);
    warm.give_back();
    EXPECT_EQ(copy_of(warm), decoded);
    EXPECT_EQ(audio::load_audio(media), decoded);

    ::setenv("CORVANE_AUDIO_CACHE", "", 1);
    const auto uncached = audio::load_sound(media);
    EXPECT_FALSE(uncached.mapped());
    EXPECT_EQ(copy_of(uncached), decoded);
}

TEST_F(MappedSound, AnEntryWithABadChecksumIsIgnoredAndReplaced) {
    ASSERT_EQ(copy_of(audio::load_sound(media)), decoded);
    const fs::path damaged = entry();
    ASSERT_FALSE(damaged.empty());
    {
        std::fstream f(damaged, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(std::streamoff(fs::file_size(damaged) / 2));
        f.put('\x7f');
    }
    const auto sound = audio::load_sound(media);
    EXPECT_TRUE(sound.mapped());
    EXPECT_EQ(copy_of(sound), decoded);
    EXPECT_EQ(copy_of(audio::load_sound(media)), decoded);  // from the entry written afresh
}

// A cache folder that cannot be written: the decoded sound is kept as it is.
TEST_F(MappedSound, WithoutAWritableCacheTheDecodedSoundIsKept) {
    const fs::path blocked = folder.path() / "not a folder";
    std::ofstream(blocked) << "x";
    ::setenv("CORVANE_AUDIO_CACHE", (blocked / "audio").c_str(), 1);
    const auto sound = audio::load_sound(media);
    EXPECT_FALSE(sound.mapped());
    EXPECT_EQ(copy_of(sound), decoded);
}

// A FIFO put at the name of a sound's entry is no entry: the sound is decoded, and written over
// it, without waiting for someone to write to the FIFO.
TEST_F(MappedSound, AFifoAtAnEntrysNameIsPassedOverWithoutWaiting) {
    ASSERT_EQ(copy_of(audio::load_sound(media)), decoded);
    const fs::path at = entry();
    ASSERT_FALSE(at.empty());
    fs::remove(at);
    ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
    auto loading = std::async(std::launch::async, [&] { return copy_of(audio::load_sound(media)); });
    if (loading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // Lets the waiting reader go, so that the test ends.
        const int writer = ::open(at.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) ::close(writer);
        FAIL() << "reading the cache waited on a FIFO";
    }
    EXPECT_EQ(loading.get(), decoded);
    EXPECT_TRUE(fs::is_regular_file(at));
    EXPECT_EQ(copy_of(audio::load_sound(media)), decoded);
}

// Temporary files of a run killed while writing go once they are a day old; a fresh one may be
// a write under way, and other files are no temporaries.
TEST(CacheFolder, TemporaryFilesADayOldAreRemovedByTheNextRun) {
    TempFolder folder;
    const auto day_ago = fs::file_time_type::clock::now() - std::chrono::hours(25);
    struct Case {
        const char* name;
        bool old;
        bool removed;
    };
    const Case cases[] = {
        {"0123456789abcdef.f32.aB3xYz", true, true},
        {"fedcba9876543210.srch.Q1w2E3", true, true},
        {"0123456789abcdef.lvl.zzzzzz", false, false},
        {"0123456789abcdef.f32", true, false},
        {"notes.f32.aB3xYz", true, false},
        {"0123456789abcdef.f32.aB3xY", true, false},
        {"0123456789abcdef.f32.aB3-Yz", true, false},
    };
    for (const auto& c : cases) {
        std::ofstream(folder.path() / c.name) << "x";
        if (c.old) fs::last_write_time(folder.path() / c.name, day_ago);
    }
    (void)cache_entry::named_key(folder.path(), "any key", "f32");
    for (const auto& c : cases) EXPECT_EQ(fs::exists(folder.path() / c.name), !c.removed) << c.name;
}

// The alignment tells what it has read of a long sound, so that the pages of a mapped one can go
// while it reads on; what it finds does not depend on it. A short sound, which the next search reads
// whole again, is not told.
TEST(ReadPast, SearchesTellStretchesOfTheLongSoundsTheyReadAndFindTheSame) {
    constexpr int RATE = 8000;
    struct Case {
        const char* name;
        int reference_s, clip_from_s, clip_to_s;
        bool told;
    };
    const Case cases[] = {
        {"ten minutes, a clip of nine", 600, 30, 570, true},
        {"two minutes, a clip of one", 120, 30, 90, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 random(7);
        std::normal_distribution<float> gauss(0.0f, 0.1f);
        std::vector<float> reference(size_t(c.reference_s) * RATE);
        for (float& x : reference) x = gauss(random);
        const std::vector<float> clip(reference.begin() + c.clip_from_s * RATE,
                                      reference.begin() + c.clip_to_s * RATE);

        const auto search = [&] {
            return std::pair(align::contour_candidates(reference, clip, RATE),
                             align::track(reference, clip, RATE, c.clip_from_s, 2.0, std::nullopt));
        };
        const auto quiet = search();

        std::mutex mutex;
        std::vector<std::span<const float>> told;
        align::set_read_past([&](align::Sound part) {
            std::lock_guard lock(mutex);
            told.push_back(part);
        });
        const auto telling = search();
        align::set_read_past(nullptr);

        ASSERT_EQ(telling.first.size(), quiet.first.size());
        for (size_t i = 0; i < quiet.first.size(); ++i)
            EXPECT_EQ(telling.first[i].offset, quiet.first[i].offset);
        ASSERT_TRUE(telling.second && quiet.second);
        EXPECT_EQ(telling.second->offset, quiet.second->offset);
        EXPECT_EQ(telling.second->drift, quiet.second->drift);

        if (!c.told) {
            EXPECT_TRUE(told.empty());
            continue;
        }
        // Every stretch lies in one of the two sounds, and the contour's pass over the clip told all
        // of it.
        std::vector<bool> clip_told(clip.size(), false);
        for (const auto part : told) {
            const bool in_reference = part.data() >= reference.data() &&
                                      part.data() + part.size() <= reference.data() + reference.size();
            const bool in_clip =
                part.data() >= clip.data() && part.data() + part.size() <= clip.data() + clip.size();
            ASSERT_TRUE(in_reference || in_clip);
            if (in_clip) std::fill_n(clip_told.begin() + (part.data() - clip.data()), part.size(), true);
        }
        EXPECT_EQ(std::count(clip_told.begin(), clip_told.end(), false), 0);
    }
}

}  // namespace
}  // namespace brindle
