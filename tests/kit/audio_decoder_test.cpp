/*
 * Makes small sound files whose content reveals its own position, then checks that the decoder
 * delivers the right samples after seeks and over successive reads. The path runs from a probe in
 * AudioSourceCache, which yields a SourceInfo, to AudioFileReader::open, which needs that info,
 * and on to seek and read. Output is interleaved stereo at PLAYBACK_RATE whatever the file's rate
 * or channel count, and positions count frames at that rate. Other tests cover what the cache
 * remembers and how named pipes are refused.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <future>
#include <vector>

#include "BrindleKit/AudioDecoder.hpp"
#include "support/process.hpp"
#include "support/temp_folder.hpp"
#include "support/wav.hpp"

namespace {

using brindlekit::AudioFileReader;
using brindlekit::AudioSourceCache;
using brindlekit::PLAYBACK_RATE;

// Ramp slope: the sound's value is RAMP_PER_S times its time in seconds, so a sample tells
// where in the file it came from.
constexpr double RAMP_PER_S = 0.05;

void writeRampWav(const std::string& path, int rate, int channels, double seconds) {
    testing_support::write_float_wav(path, rate, channels, seconds,
                                     [](double t) { return float(RAMP_PER_S * t); });
}

// Null when either the probe or the open fails, so callers assert on the result before reading.
std::unique_ptr<AudioFileReader> openReader(AudioSourceCache& cache, const std::string& path) {
    const auto info = cache.track(QString::fromStdString(path));
    if (!info) return nullptr;
    return AudioFileReader::open(QString::fromStdString(path), *info);
}

TEST(AudioFileReader, SeeksToTheExactSampleAtAnyRateAndLayout) {
    testing_support::TempFolder dir;
    const struct {
        int rate;
        int channels;
    } cases[] = {{48000, 1}, {48000, 2}, {44100, 1}, {44100, 2}};
    for (const auto& c : cases) {
        const std::string path =
            dir / ("ramp" + std::to_string(c.rate) + "_" + std::to_string(c.channels) + ".wav");
        writeRampWav(path, c.rate, c.channels, 10.0);
        AudioSourceCache cache;
        auto reader = openReader(cache, path);
        ASSERT_TRUE(reader) << path;
        std::vector<float> out(64 * 2);
        // The targets go forward, back and forward again on one reader, so each seek must also
        // work from wherever the last read stopped.
        for (int64_t target :
             {int64_t(0), int64_t(48000 * 7 + 13), int64_t(48000 * 2 + 1), int64_t(48000 * 9)}) {
            reader->seek(target);
            reader->read(out.data(), 64);
            // Frame 32 is the middle of the block and starts at index 64, its left sample.
            // Dividing by the slope turns it back into a time: for target 336013 the value should
            // be about 0.35005, which gives 7.0009 s. The tolerance of 0.001 s is 48 frames.
            const double heard_s = out[2 * 32] / RAMP_PER_S;
            const double wanted_s = double(target + 32) / PLAYBACK_RATE;
            EXPECT_NEAR(heard_s, wanted_s, 0.001)
                << c.rate << " Hz, " << c.channels << " ch, frame " << target;
            EXPECT_FLOAT_EQ(out[2 * 32], out[2 * 32 + 1]) << "both sides carry the sound";
            EXPECT_EQ(reader->position(), target + 64);
        }
        // Past the end: silence, and the position still moves on.
        reader->seek(48000 * 11);
        // The buffer still holds ramp values near 0.45 from the seek to 9 s, so the zeros must
        // come from this read.
        reader->read(out.data(), 64);
        for (float v : out) EXPECT_EQ(v, 0.0f);
    }
}

TEST(AudioFileReader, SequentialReadsAreContinuous) {
    testing_support::TempFolder dir;
    const std::string path = dir / "ramp.wav";
    writeRampWav(path, 44100, 2, 3.0);
    AudioSourceCache cache;
    auto reader = openReader(cache, path);
    ASSERT_TRUE(reader);
    std::vector<float> all(size_t(2 * PLAYBACK_RATE) * 2);
    // 96000 frames in blocks of 777 take 124 reads, the last of 429 frames. The block size does
    // not divide the total, so the final count has to be cut to what the buffer still has room
    // for.
    for (size_t at = 0; at < all.size() / 2; at += 777) {
        const int64_t n = std::min<int64_t>(777, int64_t(all.size() / 2 - at));
        reader->read(all.data() + 2 * at, n);
    }
    // The tolerance is 24 frames. One frame lost or repeated at each block boundary would add up
    // to more than 100 frames by the end and fail here, though a single slip would not.
    for (size_t f = 100; f < all.size() / 2; f += 4801)
        EXPECT_NEAR(all[2 * f] / RAMP_PER_S, double(f) / PLAYBACK_RATE, 0.0005) << "frame " << f;
}

TEST(AudioSourceCache, ProbesOnceAndForgetsFailures) {
    testing_support::TempFolder dir;
    const std::string good = dir / "good.wav";
    writeRampWav(good, 48000, 1, 0.5);
    const std::string text = dir / "notes.txt";
    std::ofstream(text) << "not a sound file\n";
    AudioSourceCache cache;
    const auto first = cache.track(QString::fromStdString(good));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->sample_rate, 48000);
    EXPECT_EQ(first->channels, 1);
    EXPECT_NEAR(first->duration_s, 0.5, 0.01);
    // An equal answer with the probe count still at 1 shows that the second request came from the
    // cache. The two failures below then add one probe each, giving 3.
    EXPECT_EQ(cache.track(QString::fromStdString(good)), first);
    EXPECT_EQ(cache.probes(), 1);
    EXPECT_FALSE(cache.track(QString::fromStdString(text)));
    EXPECT_FALSE(cache.track(QString::fromStdString(text)));
    EXPECT_EQ(cache.probes(), 3) << "a failure is tried again";
    EXPECT_FALSE(cache.track(QString::fromStdString(dir / "missing.wav")));
    EXPECT_FALSE(cache.track("relative.wav")) << "only absolute local paths are opened";
}

// A named pipe where a media file should be (an AAF can name anything): refused at once, never
// waited on, by the probe and by the reader. Before, the open waited for a writer for ever and
// held a worker the window could never get back.
TEST(AudioSourceCache, NeverWaitsOnANamedPipe) {
    testing_support::TempFolder dir;
    const std::string fifo = dir / "pipe.wav";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    AudioSourceCache cache;
    auto probe = std::async(std::launch::async, [&] { return cache.track(QString::fromStdString(fifo)); });
    auto reader = std::async(std::launch::async, [&] {
        // The SourceInfo is made by hand, because a refused probe yields none and the reader's own
        // open must be tested too.
        return AudioFileReader::open(QString::fromStdString(fifo),
                                     brindlekit::SourceInfo{0, 48000, 1, 1.0}) != nullptr;
    });
    // The launch::async policy gives each open its own thread, so these waits can time out. With a
    // deferred task wait_for would never report ready.
    const bool prompt = probe.wait_for(std::chrono::seconds(3)) == std::future_status::ready &&
                        reader.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
    if (!prompt) {
        // Let the waiting opens go (a writer comes and goes), so the test ends either way.
        for (int i = 0; i < 2; ++i) ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
    }
    EXPECT_TRUE(prompt) << "opening a named pipe waited";
    EXPECT_FALSE(probe.get());
    EXPECT_FALSE(reader.get());
}

// AAC decodes with priming and from packets; a seek in the middle must give exactly the samples
// a read from the start gives there.
TEST(AudioFileReader, CompressedSeekMatchesReadingFromTheStart) {
    testing_support::TempFolder dir;
    const std::string path = dir / "noise.mov";
    // Noise with a fixed seed matches itself at one lag only, so a seek that lands a few frames
    // off shows up. A ramp would hardly change over such a distance.
    const int status = testing_support::spawn_and_wait(
        "ffmpeg",
        {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i", "anoisesrc=d=6:c=pink:r=44100:a=0.3:s=7",
         "-c:a", "aac", "-b:a", "192k", path},
        -1, -1, {});
    if (status != 0) GTEST_SKIP() << "ffmpeg could not make an AAC file";
    AudioSourceCache cache;
    auto whole = openReader(cache, path);
    auto seeker = openReader(cache, path);
    ASSERT_TRUE(whole && seeker);
    // Five of the six seconds are enough: the furthest index used is frame 144517 + 4599 + 96,
    // well below 240000.
    std::vector<float> all(size_t(5 * PLAYBACK_RATE) * 2);
    whole->read(all.data(), int64_t(all.size() / 2));
    for (int64_t target :
         {int64_t(PLAYBACK_RATE * 3 + 517), int64_t(PLAYBACK_RATE * 1), int64_t(4096 * 30)}) {
        const int64_t n = 4800;
        std::vector<float> part(size_t(n) * 2);
        seeker->seek(target);
        seeker->read(part.data(), n);
        // Best lag within ±2 ms: must be 0, with the samples equal.
        int best_lag = 0;
        double best = -1.0;
        for (int lag = -96; lag <= 96; ++lag) {
            double dot = 0.0, a2 = 0.0, b2 = 0.0;
            // Compares left samples only and leaves out 200 frames at each end of the part.
            for (int64_t i = 200; i < n - 200; ++i) {
                const double a = part[size_t(2 * i)];
                const double b = all[size_t(2 * (target + i + lag))];
                dot += a * b;
                a2 += a * a;
                b2 += b * b;
            }
            // Normalised correlation: 1 means the same shape whatever the level. The tiny term
            // avoids dividing by zero on silence. A silent part scores 0 at each lag, so best_lag
            // stays at -96 and the test fails.
            const double r = dot / std::sqrt(a2 * b2 + 1e-30);
            if (r > best) {
                best = r;
                best_lag = lag;
            }
        }
        EXPECT_EQ(best_lag, 0) << "frame " << target;
        EXPECT_GT(best, 0.999) << "frame " << target;
    }
}

}  // namespace
