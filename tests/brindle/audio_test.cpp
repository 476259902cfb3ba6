#include "brindle/audio.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <thread>

#include "media_fixtures.hpp"

namespace brindle::audio {
namespace {

using brindle::testing::correlation;
using brindle::testing::rms;
using brindle::testing::sweep;
using brindle::testing::TempFolder;
using brindle::testing::tone;
using brindle::testing::write_media;
using brindle::testing::write_text;

constexpr int SOURCE_RATE = 48000;
constexpr double SECONDS = 2.0;
constexpr double LONG_SECONDS = 12.0;
// Longer than the half minute on which a file's mix is decided.
constexpr double MIX_SECONDS = 40.0;
// Where the "mix_bad" fixture holds samples that are not numbers: before and after the mix is
// decided, in either channel.
constexpr double BAD_AT[] = {10.0, 20.0, 35.0};

// Fixtures of the suite, each made the first time a test asks for it (ctest runs every test in
// its own process, so each makes only what it uses).
class Media : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { folder = std::make_unique<TempFolder>(); }
    static void TearDownTestSuite() { folder.reset(); }

    void SetUp() override { ::setenv("CORVANE_AUDIO_CACHE", "", 1); }  // no cache unless a test asks
    void TearDown() override { ::unsetenv("CORVANE_AUDIO_CACHE"); }

    static std::string at(const std::string& name) {
        const std::string path = *folder / name;
        if (name.rfind("missing", 0) != 0 && !std::filesystem::exists(path)) make(name, path);
        return path;
    }

    static void make(const std::string& name, const std::string& path) {
        const auto s = sweep(SOURCE_RATE, SECONDS);
        const std::vector<std::string> picture = {"-f", "lavfi", "-i", "color=size=64x48:rate=25:duration=2"};
        const std::vector<std::string> cover = {"-f",        "lavfi", "-i", "color=size=32x32:duration=1",
                                                "-frames:v", "1"};
        std::vector<float> inverted(s), silent(s.size(), 0.0f);
        for (float& v : inverted) v = -v;
        if (name == "s16.wav") return write_media(path, {s}, SOURCE_RATE, {"-c:a", "pcm_s16le"});
        if (name == "s24.wav") return write_media(path, {s}, SOURCE_RATE, {"-c:a", "pcm_s24le"});
        if (name == "f32.wav") return write_media(path, {s}, SOURCE_RATE, {"-c:a", "pcm_f32le"});
        if (name == "aac.mov") return write_media(path, {s, s}, SOURCE_RATE, {"-c:a", "aac", "-b:a", "192k"});
        if (name == "video.mp4")
            return write_media(path, {s}, SOURCE_RATE,
                               {"-c:a", "aac", "-b:a", "192k", "-c:v", "mpeg4", "-shortest"}, picture);
        if (name == "pcm.mxf")
            return write_media(path, {s}, SOURCE_RATE,
                               {"-c:a", "pcm_s24le", "-c:v", "mpeg2video", "-shortest"}, picture);
        if (name == "ac3.mts") return write_media(path, {s, s}, SOURCE_RATE, {"-c:a", "ac3", "-f", "mpegts"});
        if (name == "mp3.mp3")
            return write_media(path, {s}, SOURCE_RATE, {"-c:a", "libmp3lame", "-b:a", "192k"});
        if (name == "rf64.wav")
            return write_media(path, {s}, SOURCE_RATE, {"-c:a", "pcm_s24le", "-rf64", "always"});
        if (name == "s16.aiff") return write_media(path, {s}, SOURCE_RATE, {"-c:a", "pcm_s16be"});
        if (name == "opatom.mxf")
            return write_media(path, {s}, SOURCE_RATE, {"-c:a", "pcm_s24le", "-f", "mxf_opatom"});
        if (name == "flac.mkv") return write_media(path, {s}, SOURCE_RATE, {"-c:a", "flac"});
        if (name == "opus.mkv" || name == "opus.ogg")
            return write_media(path, {s}, SOURCE_RATE, {"-c:a", "libopus", "-b:a", "64k"});
        // Each channel in a stream of its own, as cameras and MXF write them.
        const std::vector<std::string> split = {"-filter_complex",
                                                "[0:a]channelsplit=channel_layout=stereo[l][r]",
                                                "-map",
                                                "[l]",
                                                "-map",
                                                "[r]",
                                                "-c:a",
                                                "pcm_s24le"};
        if (name == "inverted_streams.mov") return write_media(path, {s, inverted}, SOURCE_RATE, split);
        if (name == "silent_stream.mxf") {
            std::vector<std::string> words = {"-map", "1:v", "-c:v", "mpeg2video",
                                              "-shortest"};  // picture first
            words.insert(words.end(), split.begin(), split.end());
            return write_media(path, {silent, s}, SOURCE_RATE, words, picture);
        }
        if (name == "inverted.wav")
            return write_media(path, {s, inverted}, SOURCE_RATE, {"-c:a", "pcm_s24le"});
        if (name == "silent_left.wav")
            return write_media(path, {silent, s}, SOURCE_RATE, {"-c:a", "pcm_s24le"});
        if (name == "cover.m4a")
            return write_media(path, {s}, SOURCE_RATE,
                               {"-map", "0:a", "-map", "1:v", "-c:a", "aac", "-c:v", "png", "-disposition:v",
                                "attached_pic"},
                               cover);
        if (name == "still.png") {
            std::vector<std::string> words = cover;
            words.push_back(path);
            if (!brindle::testing::run_ffmpeg(words))
                throw std::runtime_error("ffmpeg could not write " + path);
            return;
        }
        if (name == "long.wav")
            return write_media(path, {sweep(44100, LONG_SECONDS)}, 44100, {"-c:a", "pcm_s24le"});
        if (name == "long.mov") {
            const auto long_sweep = sweep(44100, LONG_SECONDS);
            return write_media(path, {long_sweep, long_sweep}, 44100, {"-c:a", "aac", "-b:a", "192k"});
        }
        if (name.rfind("mix_", 0) == 0) return make_mix(name, path);
        if (name == "notes.txt")
            return write_text(path, "Scene 4, take 2: boom dipped in the second half.\n");
        if (name == "list.ffconcat")
            return write_text(path, "ffconcat version 1.0\nfile '" + at("s16.wav") + "'\n");
        if (name == "list.m3u8")
            return write_text(path, "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\nfile://" +
                                        at("s16.wav") + "\n#EXT-X-ENDLIST\n");
        if (name == "truncated.mov" || name == "truncated.wav") {
            // A MOV whose index (written at the end) is cut off; a WAV cut in the middle of its
            // sound, of which what is there is read.
            const std::string whole = at(name == "truncated.mov" ? "aac.mov" : "s16.wav");
            std::filesystem::copy_file(whole, path);
            std::filesystem::resize_file(path, std::filesystem::file_size(whole) / 2);
            return;
        }
        throw std::logic_error("no fixture " + name);
    }

    // Two channels that differ (the second holds the first inverted, and a tone of its own), as
    // one stream of both (.wav, and AAC in .mov) or a stream each (.mov of PCM).
    static void make_mix(const std::string& name, const std::string& path) {
        const int rate = name.find("44k") != std::string::npos ? 44100 : SOURCE_RATE;
        std::vector<float> left = sweep(rate, MIX_SECONDS);
        std::vector<float> right = tone(440.0, 0.2, rate, MIX_SECONDS);
        for (size_t i = 0; i < right.size(); ++i) right[i] -= 0.6f * left[i];
        if (name == "mix_bad.wav") {
            const float bad[] = {std::numeric_limits<float>::quiet_NaN(),
                                 std::numeric_limits<float>::infinity(),
                                 std::numeric_limits<float>::quiet_NaN()};
            for (size_t k = 0; k < std::size(BAD_AT); ++k)
                (k % 2 ? right : left)[size_t(BAD_AT[k] * rate)] = bad[k];
        }
        const std::string codec = name.find("s16") != std::string::npos   ? "pcm_s16le"
                                  : name.find("s24") != std::string::npos ? "pcm_s24le"
                                  : name.find("aac") != std::string::npos ? "aac"
                                                                          : "pcm_f32le";
        std::vector<std::string> words = {"-c:a", codec};
        if (path.ends_with(".mov") && codec != "aac") {
            words = {"-filter_complex",
                     "[0:a]channelsplit=channel_layout=stereo[l][r]",
                     "-map",
                     "[l]",
                     "-map",
                     "[r]"};
            words.insert(words.end(), {"-c:a", codec});
        }
        write_media(path, {left, right}, rate, words);
    }

    static std::unique_ptr<TempFolder> folder;
};
std::unique_ptr<TempFolder> Media::folder;

TEST_F(Media, DecodesEachContainerToTheSynthesisedSoundAtTheAskedRate) {
    struct Case {
        const char* file;
        int rate;
    };
    const Case cases[] = {{"s16.wav", 8000},   {"s24.wav", 8000},  {"f32.wav", 16000},   {"aac.mov", 8000},
                          {"video.mp4", 8000}, {"pcm.mxf", 8000},  {"cover.m4a", 8000},  {"s24.wav", 48000},
                          {"mp3.mp3", 8000},   {"flac.mkv", 8000}, {"opatom.mxf", 8000}, {"rf64.wav", 8000},
                          {"s16.aiff", 8000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file + std::string(" at ") + std::to_string(c.rate));
        const auto got = load_audio(at(c.file), c.rate);
        const auto want = sweep(c.rate, SECONDS);
        // Encoders may pad the end by a frame or two.
        EXPECT_NEAR(double(got.size()) / c.rate, SECONDS, 0.05);
        EXPECT_GT(correlation(got, want), 0.99);
        EXPECT_NEAR(rms(got, 0, want.size()), rms(want), 0.06 * rms(want));
    }
}

TEST_F(Media, TransportStreamStartsAtItsFirstTimestamp) {
    // The stream's clock starts at 1.4 s; the sound is laid from the container's start, not from
    // zero (AC-3's own encoder delay of 5 ms stays, as the file does not declare it).
    const auto got = load_audio(at("ac3.mts"));
    EXPECT_NEAR(double(got.size()) / ANALYSIS_RATE, SECONDS, 0.05);
    EXPECT_GT(rms(got, 0, ANALYSIS_RATE / 10), 0.2);
}

// The lag of `b` behind `a`, in samples, within `most` either way: where the two correlate best.
int best_lag(const std::vector<float>& a, const std::vector<float>& b, int most) {
    int best = 0;
    double best_sum = -std::numeric_limits<double>::infinity();
    for (int lag = -most; lag <= most; ++lag) {
        double sum = 0.0;
        for (size_t i = size_t(most); i + size_t(most) < std::min(a.size(), b.size()); ++i)
            sum += double(a[i]) * double(b[size_t(std::ptrdiff_t(i) + lag)]);
        if (sum > best_sum) {
            best_sum = sum;
            best = lag;
        }
    }
    return best;
}

TEST_F(Media, ACodecsPrimingIsNotPartOfTheSound) {
    // An Opus stream starts with samples its decoder drops: Ogg states them in the stream's
    // header, Matroska also by a time stamp before zero. Either way the sound starts where the
    // source's did.
    const auto want = load_audio(at("s16.wav"));
    for (const char* file : {"opus.ogg", "opus.mkv", "aac.mov"}) {
        SCOPED_TRACE(file);
        EXPECT_EQ(best_lag(want, load_audio(at(file)), ANALYSIS_RATE / 50), 0);
    }
}

TEST_F(Media, MixdownNeitherCancelsAnInvertedChannelNorHalvesForASilentOne) {
    const auto want = sweep(ANALYSIS_RATE, SECONDS);
    for (const char* file :
         {"inverted.wav", "silent_left.wav", "inverted_streams.mov", "silent_stream.mxf"}) {
        SCOPED_TRACE(file);
        const auto got = load_audio(at(file));
        EXPECT_GT(correlation(got, want), 0.99);
        EXPECT_NEAR(rms(got), rms(want), 0.03 * rms(want));
    }
}

double largest_difference(const std::vector<float>& a, const std::vector<float>& b) {
    double worst = 0.0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        worst = std::max(worst, std::fabs(double(a[i]) - double(b[i])));
    return worst;
}

TEST_F(Media, AStreamOfSeveralChannelsGivesWhatItsChannelsAsStreamsOfTheirOwnGive) {
    // One stream's channels are mixed before they are resampled once the mix is decided; a
    // stream of one channel is resampled, then mixed. Resampling is linear, so the two agree
    // to float rounding over the whole length.
    for (const char* format : {"s16", "s24_44k", "f32"}) {
        SCOPED_TRACE(format);
        const auto together = load_audio(at(std::string("mix_") + format + ".wav"));
        const auto apart = load_audio(at(std::string("mix_") + format + ".mov"));
        EXPECT_NEAR(double(together.size()) / ANALYSIS_RATE, MIX_SECONDS, 0.05);
        EXPECT_EQ(together.size(), apart.size());
        EXPECT_LT(largest_difference(together, apart), 2e-6);
        // Until the mix is decided both are the channels resampled one by one, then mixed.
        const auto decided = ptrdiff_t(29 * ANALYSIS_RATE);
        EXPECT_TRUE(std::equal(together.begin(), together.begin() + decided, apart.begin()));
        EXPECT_GT(rms(together), 0.2);  // the inverted channel adds to the other
    }
}

TEST_F(Media, ARangedReadOfALongStreamGivesTheSoundOfTheWholeRead) {
    // Ranged reads resample every channel before they mix: the same sound to float rounding,
    // before and after the half minute on which a whole read decides its mix, once the AAC
    // decoder has settled after the seek.
    const auto whole = load_audio(at("mix_aac.mov"));
    const auto ranged = windowed_stretches(at("mix_aac.mov"), {{1.0, MIX_SECONDS}}, ANALYSIS_RATE);
    EXPECT_NEAR(double(whole.size()) / ANALYSIS_RATE, MIX_SECONDS, 0.05);
    ASSERT_EQ(ranged.parts.size(), 1u);
    const auto& part = ranged.parts[0];
    ASSERT_EQ(part.first, ANALYSIS_RATE);
    ASSERT_EQ(part.first + int64_t(part.samples.size()), int64_t(whole.size()));
    const std::vector<float> same_stretch(whole.begin() + part.first, whole.end());
    EXPECT_LT(largest_difference(part.samples, same_stretch), 1e-4);
    const size_t settled = size_t(4 * ANALYSIS_RATE);
    EXPECT_LT(largest_difference({part.samples.begin() + settled, part.samples.end()},
                                 {same_stretch.begin() + settled, same_stretch.end()}),
              2e-6);
    EXPECT_GT(rms(whole), 0.2);
}

TEST_F(Media, DamageInALongStreamLeavesTheRestInItsPlace) {
    // Damage before and after the half minute on which the mix is decided: the lost stretch
    // is kept as silence whether the channels are resampled apart or mixed, so nothing after
    // it moves.
    const std::string damaged = *folder / "damaged_mix_aac.mov";
    std::filesystem::copy_file(at("mix_aac.mov"), damaged, std::filesystem::copy_options::overwrite_existing);
    {
        std::fstream f(damaged, std::ios::in | std::ios::out | std::ios::binary);
        for (double at_fraction : {0.5, 0.85}) {
            f.seekp(std::streamoff(double(std::filesystem::file_size(damaged)) * at_fraction));
            for (int i = 0; i < 3000; ++i) f.put(char(i * 37 + 11));
        }
    }
    const auto clean = load_audio(at("mix_aac.mov"));
    const auto got = load_audio(damaged);
    ASSERT_EQ(got.size(), clean.size());
    size_t differing = 0;
    for (size_t i = 0; i < got.size(); ++i) differing += std::fabs(got[i] - clean[i]) > 1e-5;
    EXPECT_GT(differing, 0u);
    EXPECT_LT(differing, size_t(2 * ANALYSIS_RATE));  // about the two damaged stretches
    const size_t tail = size_t(2 * ANALYSIS_RATE);
    EXPECT_LT(largest_difference({got.end() - tail, got.end()}, {clean.end() - tail, clean.end()}), 1e-5);
}

TEST_F(Media, ASampleThatIsNotANumberSilencesOnlyItsOwnMoment) {
    const size_t near = size_t(ANALYSIS_RATE / 200);  // 5 ms, well past the resampler's filter
    const auto clean = load_audio(at("mix_f32.wav"));
    const auto got = load_audio(at("mix_bad.wav"));
    ASSERT_EQ(got.size(), clean.size());
    for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_TRUE(std::isfinite(got[i])) << i;
        const bool near_bad = std::any_of(std::begin(BAD_AT), std::end(BAD_AT), [&](double t) {
            return i + near >= size_t(t * ANALYSIS_RATE) && i <= size_t(t * ANALYSIS_RATE) + near;
        });
        if (!near_bad) {
            ASSERT_NEAR(got[i], clean[i], 1e-6) << i;
        } else {
            ASSERT_NE(got[i], 0.0f) << i;  // the sound around the damaged sample stays
        }
    }
}

TEST_F(Media, UnreadableMediaRaiseLoadErrorNamingTheFile) {
    struct Case {
        std::string path;
        std::string text;  // part of the message
    };
    const Case cases[] = {
        {at("notes.txt"), "notes.txt: "},
        {at("still.png"), "still.png: "},
        {at("missing.wav"), "missing.wav: file not found"},
        {at("truncated.mov"), "truncated.mov: "},
        {at("list.ffconcat"), "list.ffconcat: "},  // would open the file it lists
        {at("list.m3u8"), "list.m3u8: "},
        {"s16.wav", "not an absolute path"},
        {std::string(at("s16.wav")).append(1, '\0').append("x"), "NUL"},
        {folder->path().string(), "not a regular file"},
        {"", "no file named"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        try {
            load_audio(c.path);
            ADD_FAILURE() << "loaded";
        } catch (const LoadError& e) {
            EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << e.what();
        }
    }
}

TEST_F(Media, DamagedSoundDataDecodesAroundTheDamage) {
    // Bytes in the middle of the sound overwritten: the sound on either side of the damage is
    // intact and stays in its place (lost frames are not closed up).
    for (const char* file : {"aac.mov", "s24.wav"}) {
        SCOPED_TRACE(file);
        const std::string damaged = *folder / (std::string("damaged_") + file);
        std::filesystem::copy_file(at(file), damaged, std::filesystem::copy_options::overwrite_existing);
        {
            std::fstream f(damaged, std::ios::in | std::ios::out | std::ios::binary);
            f.seekp(std::streamoff(std::filesystem::file_size(damaged) / 2));
            for (int i = 0; i < 3000; ++i) f.put(char(i * 37 + 11));
        }
        const auto got = load_audio(damaged);
        const auto want = sweep(ANALYSIS_RATE, SECONDS);
        EXPECT_NEAR(double(got.size()) / ANALYSIS_RATE, SECONDS, 0.05);
        EXPECT_GT(correlation(got, want, 0, want.size() / 4), 0.99);
        EXPECT_GT(correlation(got, want, want.size() * 3 / 4, want.size()), 0.99);
    }
}

TEST_F(Media, TruncatedWavGivesTheSoundItHolds) {
    const auto got = load_audio(at("truncated.wav"));
    const auto want = sweep(ANALYSIS_RATE, SECONDS);
    EXPECT_NEAR(double(got.size()) / ANALYSIS_RATE, SECONDS / 2, 0.05);
    EXPECT_GT(correlation(got, want, 0, got.size() - 100), 0.99);
}

TEST_F(Media, WindowedHoldsTheRangesOnTheFilesTimeAxisAndSilenceElsewhere) {
    constexpr int RATE = 16000;
    // Given out of order and overlapping; the last runs past the file's end.
    const std::vector<std::pair<double, double>> ranges = {{7.0, 1.0}, {2.0, 1.5}, {3.0, 1.0}, {10.5, 5.0}};
    const std::vector<std::pair<size_t, size_t>> inside = {
        {2 * RATE, 4 * RATE}, {7 * RATE, 8 * RATE}, {size_t(10.5 * RATE), size_t(LONG_SECONDS * RATE)}};
    struct Case {
        const char* file;
        double max_difference;  // against the whole file's decode
    };
    for (const Case c : {Case{"long.wav", 1e-5}, Case{"long.mov", 1e-3}}) {
        SCOPED_TRACE(c.file);
        const auto whole = load_audio(at(c.file), RATE);
        const auto got = windowed(at(c.file), ranges, RATE);
        // Ends with the file, not with the last range.
        EXPECT_NEAR(double(got.size()) / RATE, double(whole.size()) / RATE, 0.01);
        size_t from = 0;
        ASSERT_GE(got.size(), inside.back().first);
        // The same sound held as its stretches only.
        const auto stretches = windowed_stretches(at(c.file), ranges, RATE);
        ASSERT_EQ(stretches.parts.size(), inside.size());
        for (size_t k = 0; k < inside.size(); ++k)
            EXPECT_EQ(stretches.parts[k].first, int64_t(inside[k].first));
        EXPECT_EQ(stretches.slice(0, stretches.length), got);
        for (auto [a, b] : inside) {
            SCOPED_TRACE(a);
            for (size_t i = from; i < a; ++i) ASSERT_EQ(got[i], 0.0f) << i;
            b = std::min(b, got.size());
            double worst = 0;
            for (size_t i = a; i < b; ++i) worst = std::max(worst, double(std::fabs(got[i] - whole[i])));
            EXPECT_LT(worst, c.max_difference);
            EXPECT_GT(correlation(got, whole, a, b), 0.999);
            from = b;
        }
    }
}

TEST_F(Media, WindowedEdges) {
    constexpr int RATE = 8000;
    const auto whole = load_audio(at("long.wav"), RATE);
    EXPECT_TRUE(windowed(at("long.wav"), {}, RATE).empty());
    EXPECT_TRUE(windowed(at("long.wav"), {{-3.0, 2.0}, {5.0, 0.0}}, RATE).empty());
    EXPECT_TRUE(windowed(at("long.wav"), {{15.0, 2.0}}, RATE).empty());  // all past the end
    const auto before_zero = windowed(at("long.wav"), {{-1.0, 2.0}}, RATE);
    ASSERT_EQ(before_zero.size(), size_t(RATE));
    EXPECT_GT(correlation(before_zero, whole, 0, RATE), 0.999);
    // A range far longer than the file costs the file, not the range.
    EXPECT_EQ(windowed_stretches(at("long.wav"), {{1.0, 1e9}}, RATE).length, int64_t(whole.size()));
    EXPECT_THROW(windowed(at("missing.wav"), {{0.0, 1.0}}, RATE), LoadError);
    EXPECT_THROW(windowed(at("notes.txt"), {{0.0, 1.0}}, RATE), LoadError);
}

size_t files_in(const std::filesystem::path& folder) {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++n;
    return n;
}

TEST_F(Media, CacheServesTheSecondLoadAndIgnoresDamagedEntries) {
    TempFolder cache;
    const std::string media = *folder / "cached.wav";
    write_media(media, {tone(440.0, 0.5, 48000, 1.0)}, 48000, {"-c:a", "pcm_s16le"});
    const auto first = load_audio(media);  // caching off
    ::setenv("CORVANE_AUDIO_CACHE", cache.path().c_str(), 1);
    ASSERT_EQ(cache_folder(), cache.path());
    EXPECT_EQ(load_audio(media), first);
    ASSERT_EQ(files_in(cache.path()), 1u);  // one entry, no temporary file left
    const auto entry = std::filesystem::directory_iterator(cache.path())->path();

    // Other sound of the same size and time: the entry answers, so the file is not decoded.
    const auto stamp = std::filesystem::last_write_time(media);
    write_media(media, {tone(880.0, 0.25, 48000, 1.0)}, 48000, {"-c:a", "pcm_s16le"});
    std::filesystem::last_write_time(media, stamp);
    EXPECT_EQ(load_audio(media), first);

    // A truncated entry, and one with a changed sample, are decoded afresh and replaced.
    ::setenv("CORVANE_AUDIO_CACHE", "", 1);
    const auto fresh = load_audio(media);
    ASSERT_NE(fresh, first);
    ::setenv("CORVANE_AUDIO_CACHE", cache.path().c_str(), 1);
    std::filesystem::resize_file(entry, std::filesystem::file_size(entry) / 2);
    EXPECT_EQ(load_audio(media), fresh);
    EXPECT_EQ(load_audio(media), fresh);  // from the rewritten entry
    {
        std::fstream f(entry, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(std::streamoff(std::filesystem::file_size(entry) / 2));
        f.put('\x7f');
    }
    EXPECT_EQ(load_audio(media), fresh);

    // Another rate is another entry.
    EXPECT_EQ(load_audio(media, 16000).size(), 16000u);
    EXPECT_EQ(files_in(cache.path()), 2u);
}

std::vector<std::filesystem::path> level_entries(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> found;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        if (e.path().extension() == ".lvl") found.push_back(e.path());
    return found;
}

void expect_same_bands(const Bands& got, const Bands& want) {
    EXPECT_EQ(got.low, want.low);
    EXPECT_EQ(got.mid, want.mid);
    EXPECT_EQ(got.high, want.high);
}

// Levels kept beside the sound answer for it exactly; a damaged entry is ignored, worked out
// again from the sound at hand and replaced.
TEST_F(Media, LevelsAreKeptAndDamagedEntriesWorkedOutAgain) {
    TempFolder cache;
    const std::string media = *folder / "levels.wav";
    write_media(media, {tone(440.0, 0.5, 48000, 2.0)}, 48000, {"-c:a", "pcm_s16le"});
    ::setenv("CORVANE_AUDIO_CACHE", cache.path().c_str(), 1);
    const auto sound = load_audio(media);
    // Another sound of the same length: what a level call gives for it tells whether the entry
    // answered (the kept levels of `sound`) or the levels were worked out afresh.
    const auto other = tone(1000.0, 0.25, ANALYSIS_RATE, double(sound.size()) / ANALYSIS_RATE);
    ASSERT_EQ(other.size(), sound.size());
    ASSERT_NE(peaks(other, ANALYSIS_RATE), peaks(sound, ANALYSIS_RATE));

    EXPECT_EQ(file_peaks(media, sound, ANALYSIS_RATE), peaks(sound, ANALYSIS_RATE));
    expect_same_bands(file_bands(media, sound, ANALYSIS_RATE, 25), bands(sound, ANALYSIS_RATE, 25));
    ASSERT_EQ(level_entries(cache.path()).size(), 2u);
    EXPECT_EQ(file_peaks(media, other, ANALYSIS_RATE), peaks(sound, ANALYSIS_RATE));  // from the entry
    expect_same_bands(file_bands(media, other, ANALYSIS_RATE, 25), bands(sound, ANALYSIS_RATE, 25));
    // Another step rate is another entry.
    expect_same_bands(file_bands(media, sound, ANALYSIS_RATE, 10), bands(sound, ANALYSIS_RATE, 10));
    EXPECT_EQ(level_entries(cache.path()).size(), 3u);
    // An entry never answers for a sound of another length.
    const std::vector<float> shorter(sound.begin(), sound.begin() + std::ptrdiff_t(sound.size() / 2));
    EXPECT_EQ(file_peaks(media, shorter, ANALYSIS_RATE), peaks(shorter, ANALYSIS_RATE));

    struct Damage {
        const char* name;
        std::function<void(const std::filesystem::path&)> apply;
    };
    const Damage damages[] = {
        {"cut short",
         [](const auto& entry) {
             std::filesystem::resize_file(entry, std::filesystem::file_size(entry) - 6);
         }},
        {"a changed value",
         [](const auto& entry) {
             std::fstream f(entry, std::ios::in | std::ios::out | std::ios::binary);
             f.seekg(std::streamoff(std::filesystem::file_size(entry) - 12));
             const char c = char(f.get());
             f.seekp(std::streamoff(std::filesystem::file_size(entry) - 12));
             f.put(char(c ^ 0x10));
         }},
        {"emptied", [](const auto& entry) { std::filesystem::resize_file(entry, 0); }},
    };
    auto from = &sound, to = &other;
    for (const auto& damage : damages) {
        SCOPED_TRACE(damage.name);
        for (const auto& entry : level_entries(cache.path())) damage.apply(entry);
        EXPECT_EQ(file_peaks(media, *to, ANALYSIS_RATE), peaks(*to, ANALYSIS_RATE));
        expect_same_bands(file_bands(media, *to, ANALYSIS_RATE, 25), bands(*to, ANALYSIS_RATE, 25));
        // The entry was replaced by what was worked out.
        EXPECT_EQ(file_peaks(media, *from, ANALYSIS_RATE), peaks(*to, ANALYSIS_RATE));
        std::swap(from, to);
    }
    EXPECT_EQ(load_audio(media), sound);  // the sound's own entry is untouched by all this
}

TEST_F(Media, ParallelLoadsOfOneFileShareTheCacheSafely) {
    TempFolder cache;
    const std::string media = at("aac.mov");
    const auto want = load_audio(media);  // caching off
    ::setenv("CORVANE_AUDIO_CACHE", cache.path().c_str(), 1);
    std::vector<std::vector<float>> got(4);
    {
        std::vector<std::thread> readers;
        for (int round = 0; round < 2; ++round) {  // the second round reads what the first wrote
            for (auto& g : got) readers.emplace_back([&g, &media] { g = load_audio(media); });
            for (auto& t : readers) t.join();
            readers.clear();
            for (const auto& g : got) EXPECT_EQ(g, want);
        }
    }
    EXPECT_EQ(files_in(cache.path()), 1u);
}

TEST_F(Media, ProbeTellsMediaAndMovingPictures) {
    struct Case {
        std::string path;
        bool media, video;
    };
    const Case cases[] = {
        {at("s16.wav"), true, false},        {at("aac.mov"), true, false},
        {at("video.mp4"), true, true},       {at("pcm.mxf"), true, true},
        {at("cover.m4a"), true, false},      {at("still.png"), false, false},
        {at("notes.txt"), false, false},     {at("missing.mov"), false, false},
        {at("list.ffconcat"), false, false}, {"video.mp4", false, false},
        {at("truncated.mov"), false, false}, {"", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(is_media(c.path), c.media);
        EXPECT_EQ(has_video(c.path), c.video);
    }
    const auto info = probe(at("s16.wav"));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->format, "wav");
    EXPECT_EQ(info->sample_rate, SOURCE_RATE);
    EXPECT_NEAR(info->duration, SECONDS, 1e-3);
}

TEST(Peaks, TenAbsolutePeaksASecondClampedAndFinite) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<float> sound;
        int rate;
        std::vector<float> want;
    };
    std::vector<float> two_steps(1600, 0.0f);
    two_steps[10] = -0.5f;   // the negative peak counts by its size
    two_steps[799] = 0.25f;  // the last sample of the first step
    two_steps[800] = 0.75f;
    std::vector<float> odd_rate(12, 0.1f);  // 11 Hz: steps of 1 or 2 samples, 10 of them + 1 partial
    const Case cases[] = {
        {"empty", {}, 8000, {}},
        {"one sample", {0.5f}, 8000, {0.5f}},
        {"steps", two_steps, 8000, {0.5f, 0.75f}},
        {"partial last step", std::vector<float>(801, 0.2f), 8000, {0.2f, 0.2f}},
        {"clamped and finite", {2.0f, nan, -3.0f}, 30, {1.0f}},
        {"rate not a multiple of ten", odd_rate, 11, std::vector<float>(11, 0.1f)},
    };
    for (const auto& c : cases) EXPECT_EQ(peaks(c.sound, c.rate), c.want) << c.name;
}

TEST(Bands, EachToneLandsInItsBandAtItsAmplitude) {
    struct Case {
        double hz;
        int band;  // 0 low, 1 mid, 2 high
    };
    constexpr int RATE = 8000;
    for (const Case c : {Case{100.0, 0}, Case{1000.0, 1}, Case{3500.0, 2}}) {
        SCOPED_TRACE(c.hz);
        const auto b = bands(tone(c.hz, 0.5, RATE, 2.0), RATE, 25);
        ASSERT_EQ(b.low.size(), 50u);
        ASSERT_EQ(b.mid.size(), 50u);
        ASSERT_EQ(b.high.size(), 50u);
        const std::vector<float>* all[] = {&b.low, &b.mid, &b.high};
        for (int k = 0; k < 3; ++k) {
            const float level = (*all[k])[40];  // settled
            if (k == c.band)
                EXPECT_NEAR(level, 0.5, 0.1) << k;
            else
                EXPECT_LT(level, 0.2) << k;
        }
    }
    const auto partial = bands(std::vector<float>(RATE + 1, 0.0f), RATE, 25);
    EXPECT_EQ(partial.low.size(), 26u);
    EXPECT_TRUE(bands({}, RATE, 25).high.empty());
}

TEST(Levels, ARateThatIsNoneIsRefused) {
    const std::vector<float> sound(100, 0.5f);
    struct Case {
        const char* name;
        std::function<void()> ask;
    };
    const Case cases[] = {
        {"peaks at rate 0", [&] { peaks(sound, 0); }},
        {"peaks at a negative rate", [&] { peaks(sound, -8000); }},
        {"bands at rate 0", [&] { bands(sound, 0, 25); }},
        {"bands at 0 steps a second", [&] { bands(sound, 8000, 0); }},
        {"bands at negative steps", [&] { bands(sound, 8000, -1); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(c.ask(), RateError);
    }
}

}  // namespace
}  // namespace brindle::audio
