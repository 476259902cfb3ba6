// The harvel program as its callers see it: standard output, standard error, exit status.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>

#include "harvel_support.hpp"
#include "support/unprivileged.hpp"

namespace harvel_test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr int RATE = 48000;

// 2 seconds of 24-bit stereo at 48 kHz: a different tone plus noise in each channel, so that a
// channel mixed in wrongly, a sample out of place or a dropped low byte all show.
std::string make_source(const TempFolder& dir) {
    std::string wav = dir / "source.wav";
    bool ok = ffmpeg({"-f",
                      "lavfi",
                      "-i",
                      "sine=frequency=440:sample_rate=48000:duration=2",
                      "-f",
                      "lavfi",
                      "-i",
                      "anoisesrc=r=48000:d=2:a=0.3:seed=7",
                      "-f",
                      "lavfi",
                      "-i",
                      "sine=frequency=1250:sample_rate=48000:duration=2",
                      "-f",
                      "lavfi",
                      "-i",
                      "anoisesrc=r=48000:d=2:a=0.2:seed=11",
                      "-filter_complex",
                      "[0][1]amix=inputs=2:normalize=0[l];[2][3]amix=inputs=2:normalize=0[r];"
                      "[l][r]join=inputs=2:channel_layout=stereo",
                      "-c:a",
                      "pcm_s24le",
                      wav});
    EXPECT_TRUE(ok) << "ffmpeg could not write the source";
    return wav;
}

// The source's channels as 24-bit integers, interleaved.
std::vector<std::int32_t> source_samples(const TempFolder& dir, const std::string& wav, int channels) {
    std::string raw = dir / "source.s24";
    EXPECT_TRUE(ffmpeg({"-i", wav, "-ac", std::to_string(channels), "-f", "s24le", raw}));
    return s24_samples(slurp(raw));
}

// What harvel should give for 24-bit channels: each cut to 16 bits, then their mean.
std::vector<std::int16_t> expected_mono(const std::vector<std::int32_t>& interleaved, int channels) {
    std::vector<std::int16_t> mono;
    for (std::size_t i = 0; i + channels <= interleaved.size(); i += channels) {
        std::int64_t sum = 0;
        for (int c = 0; c < channels; ++c) sum += interleaved[i + c] >> 8;
        mono.push_back(static_cast<std::int16_t>(sum / channels));
    }
    return mono;
}

// `count` samples of `mono` from `start` on, silence outside it.
std::vector<std::int16_t> slice(const std::vector<std::int16_t>& mono, std::int64_t start,
                                std::int64_t count) {
    std::vector<std::int16_t> out;
    for (std::int64_t i = start; i < start + count; ++i)
        out.push_back(i >= 0 && i < static_cast<std::int64_t>(mono.size()) ? mono[i] : 0);
    return out;
}

struct MxfKind {
    const char* name;
    int channels;                   // of the source taken
    std::vector<std::string> args;  // ffmpeg output options between the inputs and the file
    const char* format;
};

class FfmpegMxf : public ::testing::TestWithParam<MxfKind> {};

TEST_P(FfmpegMxf, GivesTheSourcesSamplesWholeAndInRanges) {
    const MxfKind& kind = GetParam();
    TempFolder dir;
    std::string wav = make_source(dir);
    std::string source = dir / "taken.wav";
    ASSERT_TRUE(ffmpeg({"-i", wav, "-ac", std::to_string(kind.channels), "-c:a", "pcm_s24le", source}));
    std::string mxf = dir / "clip.mxf";
    std::vector<std::string> args;
    if (std::string(kind.format) == "mxf") {
        // OP1a as ffmpeg writes it needs one picture track ahead of the sound.
        args = {"-f",  "lavfi", "-i",        "color=size=64x64:rate=25:duration=2", "-i", source, "-map",
                "0:v", "-c:v",  "mpeg2video"};
    } else {
        args = {"-i", source};
    }
    args.insert(args.end(), kind.args.begin(), kind.args.end());
    args.insert(args.end(), {"-c:a", "pcm_s24le", "-f", kind.format, mxf});
    ASSERT_TRUE(ffmpeg(args)) << "ffmpeg could not write " << kind.name;
    std::vector<std::int16_t> expected =
        expected_mono(source_samples(dir, source, kind.channels), kind.channels);
    ASSERT_EQ(expected.size(), 2u * RATE);

    ProcessOutput whole = run_harvel({mxf});
    ASSERT_EQ(whole.status, 0) << whole.err;
    EXPECT_EQ(whole.err, "rate 48000\nduration 2.0\n");
    std::vector<std::int16_t> samples = s16_samples(whole.out);
    ASSERT_EQ(samples.size(), expected.size());
    EXPECT_LE(max_difference(samples, expected), 1);

    // Before the start, across a package boundary, past the end, and wholly after it.
    ProcessOutput ranged = run_harvel({mxf, "0.5:0.25", "-0.01:0.02", "1.99:1", "3:1"});
    ASSERT_EQ(ranged.status, 0) << ranged.err;
    EXPECT_EQ(ranged.err, "rate 48000\nduration 2.0\nrange 0 24000\nrange 1 1920\nrange 2 960\nrange 3 0\n");
    std::vector<std::int16_t> want = slice(expected, 24000, 12000);
    for (auto part : {slice(expected, -480, 960), slice(expected, 95520, 480)})
        want.insert(want.end(), part.begin(), part.end());
    std::vector<std::int16_t> got = s16_samples(ranged.out);
    ASSERT_EQ(got.size(), want.size());
    EXPECT_LE(max_difference(got, want), 1);
}

INSTANTIATE_TEST_SUITE_P(Harvel, FfmpegMxf,
                         ::testing::Values(MxfKind{"OP1a mono", 1, {"-map", "1:a"}, "mxf"},
                                           MxfKind{"OP1a stereo element", 2, {"-map", "1:a"}, "mxf"},
                                           MxfKind{"OP1a two mono tracks",
                                                   2,
                                                   {"-filter_complex",
                                                    "[1:a]channelsplit=channel_layout=stereo[l][r]", "-map",
                                                    "[l]", "-map", "[r]"},
                                                   "mxf"},
                                           MxfKind{"OP-Atom mono", 1, {}, "mxf_opatom"}),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             for (auto& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

// ffmpeg writes OP-Atom with one channel only; a two-channel clip-wrapped file is built here.
// An MXF file cut short keeps the sound before the cut: the same samples the whole file starts
// with. Cut in its header, before any sound, it ends with a message that says so.
TEST(CutMxf, KeepsTheSoundBeforeTheCut) {
    TempFolder dir;
    std::string wav = make_source(dir);
    std::string whole_mxf = dir / "whole.mxf";
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "color=size=64x64:rate=25:duration=2", "-i", wav, "-map", "0:v",
                        "-c:v", "mpeg2video", "-map", "1:a", "-ac", "2", "-c:a", "pcm_s24le", whole_mxf}));
    ProcessOutput whole = run_harvel({whole_mxf});
    ASSERT_EQ(whole.status, 0) << whole.err;
    const std::vector<std::int16_t> all = s16_samples(whole.out);
    ASSERT_EQ(all.size(), 2u * RATE);
    const std::string bytes = slurp(whole_mxf);
    const std::string sound_key = MxfBuilder().element(0, {}).str().substr(0, 13);
    const std::size_t first_sound = bytes.find(sound_key);
    ASSERT_NE(first_sound, std::string::npos);

    struct Case {
        const char* name;
        std::size_t size;           // bytes kept
        std::size_t least_samples;  // at least this many come out (0: the cut is an error)
    };
    const Case cases[] = {
        {"cut after the sound, in the index", bytes.size() - 10, all.size()},
        {"cut at 60 %", bytes.size() * 6 / 10, all.size() / 2},
        {"cut in the header", first_sound / 2, 0},
    };
    for (const auto& c : cases) {
        const std::string cut = dir / "cut.mxf";
        write_file(cut, bytes.substr(0, c.size));
        ProcessOutput result = run_harvel({cut});
        if (c.least_samples == 0) {
            EXPECT_EQ(result.status, 1) << c.name;
            EXPECT_THAT(result.err, HasSubstr("file cut short before its sound"))
                << c.name << ": " << result.err;
            EXPECT_TRUE(result.out.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(result.status, 0) << c.name << ": " << result.err;
        const std::vector<std::int16_t> kept = s16_samples(result.out);
        EXPECT_GE(kept.size(), c.least_samples) << c.name;
        ASSERT_LE(kept.size(), all.size()) << c.name;
        EXPECT_TRUE(std::equal(kept.begin(), kept.end(), all.begin())) << c.name;
        EXPECT_THAT(result.err, StartsWith("rate 48000\nduration ")) << c.name;
    }
}

TEST(HandBuiltMxf, TwoChannelClipIsMixedToOneWithAnUpperCaseExtension) {
    TempFolder dir;
    std::vector<std::int64_t> interleaved;
    std::vector<std::int16_t> expected;
    for (int i = 0; i < 4800; ++i) {
        std::int64_t left = static_cast<std::int64_t>(std::lround(6e6 * std::sin(i * 0.05)));
        std::int64_t right = (i * 7919) % 8388608 - 4194304;
        interleaved.insert(interleaved.end(), {left, right});
        expected.push_back(static_cast<std::int16_t>(((left >> 8) + (right >> 8)) / 2));
    }
    MxfBuilder mxf;
    mxf.fill(40).track(2, 0x16010200).descriptor({.channels = 2, .block_align = 6, .linked_track = 2});
    mxf.element(0, MxfBuilder::pcm(interleaved, 3), 0x02).fill(100);
    // Upper case: still our reader (ffmpeg cannot open this minimal file at all).
    std::string path = dir / "A001.MXF";
    write_file(path, mxf.str());
    ProcessOutput result = run_harvel({path});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "rate 48000\nduration 0.1\n");
    EXPECT_EQ(s16_samples(result.out), expected);
}

// Everything else goes through ffmpeg; harvel must agree with ffmpeg's own mono 16-bit decoding.
TEST(OtherMedia, WavAacInMovAndMp3GiveWhatFfmpegDecodes) {
    TempFolder dir;
    std::string wav = dir / "stereo.wav";
    std::string mov = dir / "camera.mov";
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=3", "-f", "lavfi",
                        "-i", "anoisesrc=r=44100:d=3:a=0.25:seed=3", "-filter_complex",
                        "[0][1]join=inputs=2:channel_layout=stereo", "-c:a", "pcm_s16le", wav}));
    ASSERT_TRUE(ffmpeg({"-i", wav, "-c:a", "aac", "-b:a", "160k", mov}));
    // MP3 is not trusted to seek exactly: its ranges are reached by decoding from the start.
    std::string mp3 = dir / "recorder.mp3";
    ASSERT_TRUE(ffmpeg({"-i", wav, "-c:a", "libmp3lame", "-q:a", "4", mp3}));
    for (const std::string& input : {wav, mov, mp3}) {
        std::string reference = dir / "reference.s16";
        ASSERT_TRUE(ffmpeg({"-i", input, "-ac", "1", "-f", "s16le", reference}));
        std::vector<std::int16_t> expected = s16_samples(slurp(reference));
        ProcessOutput whole = run_harvel({input});
        ASSERT_EQ(whole.status, 0) << whole.err;
        EXPECT_THAT(whole.err, StartsWith("rate 44100\nduration 3.0")) << input;
        std::vector<std::int16_t> samples = s16_samples(whole.out);
        ASSERT_EQ(samples.size(), expected.size()) << input;
        EXPECT_LE(max_difference(samples, expected), 1) << input;

        // The first range is reached by decoding from the start, the second by going on (or, in the
        // WAV file, by a seek); it runs past the end and gives only the sound that is there. The
        // third starts a second before the start: a second of silence, then the sound, as in MXF.
        ProcessOutput ranged = run_harvel({input, "0.25:0.5", "2.5:0.75", "-1:1.01"});
        ASSERT_EQ(ranged.status, 0) << ranged.err;
        const std::size_t tail = samples.size() - 110250;
        EXPECT_THAT(ranged.err,
                    HasSubstr("range 0 44100\nrange 1 " + std::to_string(2 * tail) + "\nrange 2 89082\n"))
            << input;
        std::vector<std::int16_t> want = slice(samples, 11025, 22050);
        for (auto part : {slice(samples, 110250, static_cast<std::int64_t>(tail)),
                          std::vector<std::int16_t>(44100, 0), slice(samples, 0, 441)})
            want.insert(want.end(), part.begin(), part.end());
        EXPECT_EQ(s16_samples(ranged.out), want) << input;
    }
}

// Correlation at lag 0 and level difference in dB of `got` against `want`.
std::pair<double, double> likeness(const std::vector<std::int16_t>& got,
                                   const std::vector<std::int16_t>& want) {
    double gg = 0, ww = 0, gw = 0;
    for (std::size_t i = 0; i < std::min(got.size(), want.size()); ++i) {
        gg += double(got[i]) * got[i];
        ww += double(want[i]) * want[i];
        gw += double(got[i]) * want[i];
    }
    return {gw / std::sqrt(gg * ww), 10 * std::log10(gg / ww)};
}

// AAC carries state from frame to frame: the overlap of its transforms, and the generator behind
// its noise substitution (on by default in ffmpeg's encoder, as in many cameras'), which runs from
// the first frame on. A range must still give the very samples of the whole file, wherever it
// starts and in whatever order the ranges come.
TEST(OtherMedia, AacRangesGiveTheWholeFilesSamples) {
    TempFolder dir;
    std::string mov = dir / "camera.mov";
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=8", "-f", "lavfi",
                        "-i", "anoisesrc=r=48000:d=8:a=0.25:seed=3", "-filter_complex",
                        "[0][1]join=inputs=2:channel_layout=stereo", "-c:a", "aac", "-b:a", "128k", mov}));
    ProcessOutput whole = run_harvel({mov});
    ASSERT_EQ(whole.status, 0) << whole.err;
    const std::vector<std::int16_t> samples = s16_samples(whole.out);
    ASSERT_EQ(samples.size(), 8u * RATE);
    constexpr int FRAME = 1024;  // samples of one AAC frame
    struct Range {
        const char* name;
        std::int64_t first, count;
    };
    const Range ranges[] = {
        {"on a frame boundary", 200 * FRAME, RATE},
        {"between frame boundaries", 300 * FRAME + 417, RATE / 2},
        {"going on right after the last", 300 * FRAME + 417 + RATE / 2, 5000},
        {"back before the last", 100 * FRAME + 1, RATE},
        {"overlapping the last", 100 * FRAME + 1 + RATE / 2, RATE},
        {"at the very start", 0, 3 * FRAME},
    };
    std::vector<std::string> args = {mov};
    for (const auto& r : ranges)
        args.push_back(std::to_string(double(r.first) / RATE) + ":" + std::to_string(double(r.count) / RATE));
    ProcessOutput ranged = run_harvel(args);
    ASSERT_EQ(ranged.status, 0) << ranged.err;
    const std::vector<std::int16_t> got = s16_samples(ranged.out);
    std::size_t at = 0;
    for (const auto& r : ranges) {
        ASSERT_LE(at + r.count, got.size()) << r.name;
        const std::vector<std::int16_t> part(got.begin() + at, got.begin() + at + r.count);
        const std::vector<std::int16_t> want = slice(samples, r.first, r.count);
        const auto [correlation, level_db] = likeness(part, want);
        EXPECT_GT(correlation, 0.999) << r.name;
        EXPECT_NEAR(level_db, 0.0, 0.01) << r.name;
        EXPECT_EQ(part, want) << r.name;
        at += r.count;
    }
    EXPECT_EQ(at, got.size());
}

// A plain PCM WAV header names no channels, as recorders' poly WAV files of separate tracks do.
TEST(OtherMedia, UnnamedChannelsAreMixedWithEqualWeight) {
    constexpr int channels = 6;
    constexpr int frames = 4800;
    std::string data;
    std::vector<std::int16_t> expected;
    auto put16 = [&](std::string& to, int v) {
        to += static_cast<char>(v & 0xFF), to += static_cast<char>((v >> 8) & 0xFF);
    };
    for (int i = 0; i < frames; ++i) {
        // The fourth channel, which a 5.1 reading would take for the LFE, carries the tone.
        int tone = static_cast<int>(std::lround(12000 * std::sin(i * 0.04)));
        int values[channels] = {600, 0, 0, tone, 0, -1200};
        for (int v : values) put16(data, v);
        expected.push_back(static_cast<std::int16_t>(std::lround((600 + tone - 1200) / 6.0)));
    }
    std::string wav = "RIFF";
    auto put32 = [](std::string& to, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) to += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    put32(wav, 36 + static_cast<std::uint32_t>(data.size()));
    wav += "WAVEfmt ";
    put32(wav, 16);
    put16(wav, 1);  // plain PCM
    put16(wav, channels);
    put32(wav, RATE);
    put32(wav, RATE * 2 * channels);
    put16(wav, 2 * channels);
    put16(wav, 16);
    wav += "data";
    put32(wav, static_cast<std::uint32_t>(data.size()));
    wav += data;
    TempFolder dir;
    write_file(dir / "poly.wav", wav);
    ProcessOutput result = run_harvel({dir / "poly.wav"});
    ASSERT_EQ(result.status, 0) << result.err;
    std::vector<std::int16_t> samples = s16_samples(result.out);
    ASSERT_EQ(samples.size(), expected.size());
    EXPECT_LE(max_difference(samples, expected), 1);
}

TEST(Failures, EndWithTheirMessageAndStatus) {
    TempFolder dir;
    write_file(dir / "empty.mxf", "");
    write_file(dir / "empty.wav", "");
    write_file(
        dir / "slow.mxf",
        MxfBuilder().descriptor({.rate_numerator = 1, .rate_denominator = 2}).element(0, {1, 2, 3}).str());
    ASSERT_TRUE(ffmpeg(
        {"-f", "lavfi", "-i", "color=size=32x32:rate=25:duration=1", "-c:v", "mpeg4", dir / "picture.mov"}));
    // An MXF file cut short before its first sound element: its header still promises a second.
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "color=size=16x16:rate=25:duration=1", "-f", "lavfi", "-i",
                        "sine=sample_rate=48000:duration=1", "-map", "0:v", "-c:v", "mpeg2video", "-map",
                        "1:a", "-c:a", "pcm_s24le", dir / "whole.mxf"}));
    const std::string whole_mxf = slurp(dir / "whole.mxf");
    const std::string sound_key = MxfBuilder().element(0, {}).str().substr(0, 13);
    ASSERT_NE(whole_mxf.find(sound_key), std::string::npos);
    write_file(dir / "cut.mxf", whole_mxf.substr(0, whole_mxf.find(sound_key)));
    write_file(dir / "crumb.mxf", MxfBuilder().descriptor({}).element(0, {1, 2}).str());  // 2 of 3 bytes
    // Named pipes where media should be: an open would wait for a writer for ever.
    ASSERT_EQ(::mkfifo((dir / "pipe.wav").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((dir / "pipe.mxf").c_str(), 0600), 0);
    // A playlist on disk that names a sound file next to it, and a numbered image sequence.
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "sine=sample_rate=8000:duration=1", dir / "part.wav"}));
    write_file(dir / "list.m3u8",
               "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\npart.wav\n#EXT-X-ENDLIST\n");
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "color=size=16x16:rate=1:duration=2", dir / "frame%03d.png"}));
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string err;  // the whole of standard error, or its start when it ends in "*"
    };
    const std::string missing = dir / "missing.wav";
    const std::string missing_mxf = dir / "missing.mxf";
    const Case cases[] = {
        {"no input", {}, 2, "usage: harvel <input> [start:duration ...]\n"},
        {"missing file", {missing}, 1, "cannot read " + missing + ": file not found\n"},
        {"missing MXF file", {missing_mxf}, 1, "cannot open " + missing_mxf + ": file not found\n"},
        {"empty file", {dir / "empty.wav"}, 1, "cannot read " + (dir / "empty.wav") + ": *"},
        {"empty MXF file", {dir / "empty.mxf"}, 1, "cannot read " + (dir / "empty.mxf") + ": *"},
        {"rate below 1 Hz",
         {dir / "slow.mxf"},
         1,
         "sample rate 0.5 Hz is below 1 Hz in " + (dir / "slow.mxf") + "\n"},
        {"no sound", {dir / "picture.mov"}, 1, "no audio track in " + (dir / "picture.mov") + "\n"},
        {"MXF cut before its sound",
         {dir / "cut.mxf"},
         1,
         "rate 48000\nduration 1.0\nno whole sample of sound in " + (dir / "cut.mxf") + "\n"},
        {"MXF cut before its sound, in ranges",
         {dir / "cut.mxf", "0:1"},
         1,
         "rate 48000\nduration 1.0\nrange 0 0\nno whole sample of sound in " + (dir / "cut.mxf") + "\n"},
        {"MXF sound element shorter than a sample",
         {dir / "crumb.mxf"},
         1,
         "no whole sample of sound in " + (dir / "crumb.mxf") + "\n"},
        {"named pipe", {dir / "pipe.wav"}, 1, "cannot read " + (dir / "pipe.wav") + ": not a regular file\n"},
        {"named pipe as MXF",
         {dir / "pipe.mxf"},
         1,
         "cannot open " + (dir / "pipe.mxf") + ": not a regular file\n"},
        {"playlist", {dir / "list.m3u8"}, 1, "cannot read " + (dir / "list.m3u8") + ": *"},
        {"image sequence", {dir / "frame%03d.png"}, 1, "cannot read " + (dir / "frame%03d.png") + ": *"},
    };
    for (const auto& c : cases) {
        ProcessOutput result = run_harvel(c.args);
        EXPECT_EQ(result.status, c.status) << c.name;
        if (c.err.ends_with("*"))
            EXPECT_THAT(result.err, StartsWith(c.err.substr(0, c.err.size() - 1))) << c.name;
        else
            EXPECT_EQ(result.err, c.err) << c.name;
        EXPECT_TRUE(result.out.empty()) << c.name;
    }
}

// A file that is there but may not be read is never called missing: harvel says what stops it, in
// the words the engine uses, for its own MXF reader and for FFmpeg's files alike.
TEST(Failures, AFileThatMayNotBeReadSaysWhy) {
    if (::geteuid() == 0) return testing_support::again_as_nobody(UNPRIVILEGED_PATH);
    TempFolder dir;
    const fs::path closed = dir.path() / "closed";
    fs::create_directory(closed);
    for (const char* name : {"clip.wav", "clip.mxf"}) {
        write_file(dir / name,
                   MxfBuilder().descriptor({.bits = 16}).element(0, MxfBuilder::pcm({1, 2}, 2)).str());
        fs::permissions(dir / name, fs::perms::none);
        write_file(closed / name,
                   MxfBuilder().descriptor({.bits = 16}).element(0, MxfBuilder::pcm({1, 2}, 2)).str());
    }
    // Listed but not entered.
    fs::permissions(closed, fs::perms::owner_read | fs::perms::owner_write);
    if (const std::string why = testing_support::still_readable(dir / "clip.wav"); !why.empty())
        GTEST_SKIP() << why;
    const struct {
        std::string input, err;
    } cases[] = {
        {dir / "clip.wav", "cannot read " + (dir / "clip.wav") + ": permission denied\n"},
        {dir / "clip.mxf", "cannot open " + (dir / "clip.mxf") + ": permission denied\n"},
        {(closed / "clip.wav").string(),
         "cannot read " + (closed / "clip.wav").string() + ": permission denied on its folder\n"},
        {(closed / "clip.mxf").string(),
         "cannot open " + (closed / "clip.mxf").string() + ": permission denied on its folder\n"},
    };
    for (const auto& c : cases) {
        const ProcessOutput result = run_harvel({c.input});
        EXPECT_EQ(result.status, 1) << c.input;
        EXPECT_EQ(result.err, c.err);
        EXPECT_TRUE(result.out.empty()) << c.input;
    }
    fs::permissions(closed, fs::perms::owner_all);
}

TEST(Help, PrintsTheUsageAndEndsWithZero) {
    for (const char* word : {"--help", "-h"}) {
        ProcessOutput result = run_harvel({word});
        EXPECT_EQ(result.status, 0) << word << "\n" << result.err;
        EXPECT_THAT(result.out, StartsWith("usage: harvel <input> [start:duration ...]\n")) << word;
        EXPECT_EQ(result.err, "") << word;
    }
}

TEST(Failures, ABadRangeStopsBeforeAnySoundIsWritten) {
    TempFolder dir;
    std::string mxf = dir / "clip.mxf";
    std::string wav = dir / "clip.wav";
    write_file(mxf, MxfBuilder().descriptor({.bits = 16}).element(0, MxfBuilder::pcm({1, 2, 3, 4}, 2)).str());
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "sine=sample_rate=8000:duration=1", wav}));
    for (const std::string& input : {mxf, wav}) {
        for (const char* bad : {"5", "5:", ":5", "1:2:3"}) {
            ProcessOutput result = run_harvel({input, "0:1", bad});
            EXPECT_EQ(result.status, 1) << input << " " << bad;
            EXPECT_THAT(result.err, StartsWith("rate ")) << input;
            EXPECT_THAT(result.err, ::testing::EndsWith(std::string("\nbad range ") + bad +
                                                        ", expected start:duration\n"));
            EXPECT_TRUE(result.out.empty()) << input << " " << bad;
        }
    }
}

}  // namespace
}  // namespace harvel_test
