#include "brindle/audio.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>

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

// Fixtures shared by the suite: made once, in one temporary folder.
class Media : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        folder = std::make_unique<TempFolder>();
        const auto s = sweep(SOURCE_RATE, SECONDS);
        std::vector<float> inverted(s), silent(s.size(), 0.0f);
        for (float& v : inverted) v = -v;
        write_media(at("s16.wav"), {s}, SOURCE_RATE, {"-c:a", "pcm_s16le"});
        write_media(at("s24.wav"), {s}, SOURCE_RATE, {"-c:a", "pcm_s24le"});
        write_media(at("f32.wav"), {s}, SOURCE_RATE, {"-c:a", "pcm_f32le"});
        write_media(at("aac.mov"), {s, s}, SOURCE_RATE, {"-c:a", "aac", "-b:a", "192k"});
        write_media(at("video.mp4"), {s}, SOURCE_RATE,
                    {"-c:a", "aac", "-b:a", "192k", "-c:v", "mpeg4", "-shortest"},
                    {"-f", "lavfi", "-i", "color=size=64x48:rate=25:duration=2"});
        write_media(at("pcm.mxf"), {s}, SOURCE_RATE, {"-c:a", "pcm_s24le", "-c:v", "mpeg2video", "-shortest"},
                    {"-f", "lavfi", "-i", "color=size=64x48:rate=25:duration=2"});
        write_media(at("inverted.wav"), {s, inverted}, SOURCE_RATE, {"-c:a", "pcm_s24le"});
        write_media(at("silent_left.wav"), {silent, s}, SOURCE_RATE, {"-c:a", "pcm_s24le"});
        write_media(
            at("cover.m4a"), {s}, SOURCE_RATE,
            {"-map", "0:a", "-map", "1:v", "-c:a", "aac", "-c:v", "png", "-disposition:v", "attached_pic"},
            {"-f", "lavfi", "-i", "color=size=32x32:duration=1", "-frames:v", "1"});
        ASSERT_TRUE(brindle::testing::run_ffmpeg(
            {"-f", "lavfi", "-i", "color=size=32x32:duration=1", "-frames:v", "1", at("still.png")}));
        write_text(at("notes.txt"), "Scene 4, take 2: boom dipped in the second half.\n");
        write_text(at("list.ffconcat"), "ffconcat version 1.0\nfile '" + at("s16.wav") + "'\n");
        write_text(at("list.m3u8"), "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\nfile://" +
                                        at("s16.wav") + "\n#EXT-X-ENDLIST\n");
        // A MOV whose index (written at the end) is cut off.
        std::filesystem::copy_file(at("aac.mov"), at("truncated.mov"));
        std::filesystem::resize_file(at("truncated.mov"), std::filesystem::file_size(at("aac.mov")) / 2);
        // A WAV cut in the middle of its sound: what is there is read.
        std::filesystem::copy_file(at("s16.wav"), at("truncated.wav"));
        std::filesystem::resize_file(at("truncated.wav"), std::filesystem::file_size(at("s16.wav")) / 2);
    }
    static void TearDownTestSuite() { folder.reset(); }

    void SetUp() override { ::setenv("CORVANE_AUDIO_CACHE", "", 1); }  // no cache unless a test asks
    void TearDown() override { ::unsetenv("CORVANE_AUDIO_CACHE"); }

    static std::string at(const std::string& name) { return *folder / name; }

    static std::unique_ptr<TempFolder> folder;
};
std::unique_ptr<TempFolder> Media::folder;

TEST_F(Media, DecodesEachContainerToTheSynthesisedSoundAtTheAskedRate) {
    struct Case {
        const char* file;
        int rate;
    };
    const Case cases[] = {{"s16.wav", 8000},   {"s24.wav", 8000}, {"f32.wav", 16000},  {"aac.mov", 8000},
                          {"video.mp4", 8000}, {"pcm.mxf", 8000}, {"cover.m4a", 8000}, {"s24.wav", 48000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file + std::string(" at ") + std::to_string(c.rate));
        const auto got = load_audio(at(c.file), c.rate);
        const auto want = sweep(c.rate, SECONDS);
        // Encoders may pad the end by a frame or two.
        EXPECT_NEAR(double(got.size()) / c.rate, SECONDS, 0.05);
        EXPECT_GT(correlation(got, want), 0.99);
        EXPECT_NEAR(rms(got, 0, want.size()), rms(want), 0.03 * rms(want));
    }
}

TEST_F(Media, MixdownNeitherCancelsAnInvertedChannelNorHalvesForASilentOne) {
    const auto want = sweep(ANALYSIS_RATE, SECONDS);
    for (const char* file : {"inverted.wav", "silent_left.wav"}) {
        SCOPED_TRACE(file);
        const auto got = load_audio(at(file));
        EXPECT_GT(correlation(got, want), 0.99);
        EXPECT_NEAR(rms(got), rms(want), 0.03 * rms(want));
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

TEST_F(Media, TruncatedWavGivesTheSoundItHolds) {
    const auto got = load_audio(at("truncated.wav"));
    const auto want = sweep(ANALYSIS_RATE, SECONDS);
    EXPECT_NEAR(double(got.size()) / ANALYSIS_RATE, SECONDS / 2, 0.05);
    EXPECT_GT(correlation(got, want, 0, got.size() - 100), 0.99);
}

}  // namespace
}  // namespace brindle::audio
