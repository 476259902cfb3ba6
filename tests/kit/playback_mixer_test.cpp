/*
 * Checks playback from the gains and the placing of pieces up to the stream that mixes ahead on
 * another thread. The sources live in memory: one encodes its frame number in the sample value, so
 * a wrong position shows as a wrong number, and one blocks inside read until it is released. A
 * mixer takes a plan and a list of sources in track order, then gains by track id, then render
 * calls. The stream takes such a mixer and a start frame, and pull gives 0 until something has
 * been mixed, so the tests ask again for a while.
 */
#include <gtest/gtest.h>

#include <QThreadPool>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "BrindleKit/PlaybackMixer.hpp"
#include "BrindleKit/PlaybackStream.hpp"
#include "BrindleKit/WorkPool.hpp"
#include "support/qt_loop.hpp"

namespace {

using brindlekit::PlacedPiece;
using brindlekit::PLAYBACK_CHANNELS;
using brindlekit::PlaybackMixer;
using brindlekit::PlaybackPlan;
using brindlekit::PlaybackTrack;

// A source whose frame f holds value `base + f` on both channels, and that counts its seeks.
class RampSource : public brindlekit::SampleSource {
  public:
    // A slope of 0 gives a constant level, which suits the tests of gains and clamping; the
    // default slope lets a sample tell its own frame.
    explicit RampSource(float base, float slope = 1.0f, int64_t length = 1'000'000)
        : base_(base), slope_(slope), length_(length) {}
    int64_t position() const override { return pos_; }
    void seek(int64_t frame) override {
        pos_ = frame;
        // Only explicit jumps count. A read moves the position by itself, so a mixer that reads
        // straight on leaves the counter alone.
        ++seeks;
    }
    void read(float* dst, int64_t frames) override {
        for (int64_t i = 0; i < frames; ++i, ++pos_) {
            // Past the length the source gives silence but still advances, so its position stays
            // in step with the frames asked for. A float holds whole numbers exactly up to
            // 16,777,216, well above the default length.
            const float v = pos_ < length_ ? base_ + slope_ * float(pos_) : 0.0f;
            dst[2 * i] = v;
            dst[2 * i + 1] = v;
        }
    }
    int seeks = 0;

  private:
    float base_;
    float slope_;
    int64_t length_;
    int64_t pos_ = 0;
};

// Builds a plan with ids from 1 and files named f1, f2 and so on, one track for each list of
// pieces. The sources given to a mixer must follow the same order. The pieces pass through
// placePieces first, so they may be given unsorted or overlapping.
std::shared_ptr<PlaybackPlan> planOf(std::vector<std::vector<PlacedPiece>> tracks) {
    auto plan = std::make_shared<PlaybackPlan>();
    int32_t id = 1;
    for (auto& pieces : tracks) {
        PlaybackTrack t;
        t.id = id;
        t.file = QString("f%1").arg(id);
        t.pieces = brindlekit::placePieces(std::move(pieces));
        plan->table[t.file] = id;
        plan->tracks.push_back(t);
        ++id;
    }
    return plan;
}

TEST(PlaybackMix, GainFollowsTheNumberOfAudibleFiles) {
    const struct {
        int audible;
        float gain;
    } cases[] = {{0, 1.0f}, {1, 1.0f},        {2, 0.70710678f}, {3, 0.57735027f},
                 {4, 0.5f}, {9, 0.33333333f}, {16, 0.25f},      {20, 0.25f}};
    // The gain is 1 / sqrt(n) for n audible files and stops falling at 16: sixteen give 1 / 4, and
    // twenty still give 0.25 instead of 0.224. With none audible the listed 1.0 is not used, as
    // every file is then expected at 0.
    for (const auto& c : cases) {
        std::map<QString, int32_t> table;
        QSet<QString> audible;
        for (int i = 0; i < 20; ++i) {
            table[QString("f%1").arg(i)] = i + 1;
            if (i < c.audible) audible.insert(QString("f%1").arg(i));
        }
        const auto gains = brindlekit::playbackMix(table, audible);
        ASSERT_EQ(gains.size(), 20u);
        for (int i = 0; i < 20; ++i)
            EXPECT_FLOAT_EQ(gains.at(i + 1), i < c.audible ? c.gain : 0.0f)
                << c.audible << " audible, file " << i;
    }
    // A file without a table entry gets no gain even when it is named audible.
    EXPECT_TRUE(brindlekit::playbackMix({}, {"x"}).empty());
}

TEST(PlacePieces, EachSoundPlaysAtItsOwnTime) {
    const struct {
        const char* name;
        std::vector<PlacedPiece> in;
        std::vector<PlacedPiece> out;
    } cases[] = {
        {"empty", {}, {}},
        {"two pieces with a gap", {{20, 5, 5}, {10, 0, 5}}, {{10, 0, 5}, {20, 5, 5}}},
        {"overlap trims the later head", {{0, 0, 10}, {6, 100, 10}}, {{0, 0, 10}, {10, 104, 6}}},
        {"exact repeat plays once", {{5, 0, 10}, {5, 0, 10}}, {{5, 0, 10}}},
        {"inner piece is covered", {{0, 0, 10}, {2, 50, 3}}, {{0, 0, 10}}},
        {"negative start trims the head", {{-3, 0, 10}}, {{0, 3, 7}}},
        {"wholly before zero", {{-10, 0, 5}}, {}},
        {"zero length dropped", {{4, 0, 0}}, {}},
    };
    // A piece is start, source, length. In the overlap case the first piece ends at 10 and the
    // second starts at 6, so the second loses 4 frames from its head: start 6 + 4, source 100 + 4,
    // length 10 - 4. A negative start is cut the same way, so -3, 0, 10 becomes 0, 3, 7.
    for (const auto& c : cases) EXPECT_EQ(brindlekit::placePieces(c.in), c.out) << c.name;
}

TEST(PlaybackMixer, PlacesSamplesExactlyWithSilenceBetween) {
    auto plan = planOf({{{10, 0, 5}, {20, 100, 5}}});
    std::vector<std::unique_ptr<brindlekit::SampleSource>> sources;
    sources.push_back(std::make_unique<RampSource>(1000.0f));
    PlaybackMixer mixer(plan, std::move(sources));
    std::vector<float> out(30 * PLAYBACK_CHANNELS);
    // The small gain keeps the ramp, which reaches 1104 here, far below the clamp at 1.0; a
    // clamped sample would no longer tell its frame.
    mixer.setGains({{1, 0.0001f}});
    mixer.render(out.data(), 30, 0);
    for (int f = 0; f < 30; ++f) {
        float expected = 0.0f;
        if (f >= 10 && f < 15) expected = 0.0001f * (1000.0f + float(f - 10));
        if (f >= 20 && f < 25) expected = 0.0001f * (1000.0f + 100.0f + float(f - 20));
        EXPECT_FLOAT_EQ(out[2 * f], expected) << "frame " << f;
        EXPECT_FLOAT_EQ(out[2 * f + 1], expected) << "frame " << f;
    }
}

TEST(PlaybackMixer, ContinuousBlocksNeverSeekAndJumpsDo) {
    auto plan = planOf({{{0, 0, 100000}}});
    auto source = std::make_unique<RampSource>(0.0f);
    // The mixer takes ownership of the source and outlives the checks, so this pointer stays good
    // for reading the counter.
    RampSource* raw = source.get();
    std::vector<std::unique_ptr<brindlekit::SampleSource>> sources;
    sources.push_back(std::move(source));
    PlaybackMixer mixer(plan, std::move(sources));
    mixer.setGains({{1, 1e-6f}});
    std::vector<float> out(256 * PLAYBACK_CHANNELS);
    for (int64_t f = 0; f < 256 * 10; f += 256) mixer.render(out.data(), 256, f);
    // The source starts at 0 and so does the piece, so even the first block needs no seek. Ten
    // blocks leave the source at 2560, and the render at 50000 therefore has to jump once.
    EXPECT_EQ(raw->seeks, 0);
    mixer.render(out.data(), 256, 50000);
    EXPECT_EQ(raw->seeks, 1);
    EXPECT_FLOAT_EQ(out[0], 1e-6f * 50000.0f);
}

TEST(PlaybackMixer, SumsClampAndMuteActsOnTheNextBlock) {
    auto plan = planOf({{{0, 0, 1000}}, {{0, 0, 1000}}});
    std::vector<std::unique_ptr<brindlekit::SampleSource>> sources;
    sources.push_back(std::make_unique<RampSource>(0.8f, 0.0f, 1000));
    sources.push_back(std::make_unique<RampSource>(0.7f, 0.0f, 1000));
    PlaybackMixer mixer(plan, std::move(sources));
    std::vector<float> out(4 * PLAYBACK_CHANNELS);
    mixer.setGains({{1, 1.0f}, {2, 1.0f}});
    mixer.render(out.data(), 4, 0);
    EXPECT_FLOAT_EQ(out[0], 1.0f);            // 0.8 + 0.7 clamped
    mixer.setGains({{1, -2.0f}, {2, 0.0f}});  // a negative gain is treated as silent
    mixer.render(out.data(), 4, 4);
    EXPECT_FLOAT_EQ(out[0], 0.0f);
    mixer.setGains({{1, 1.0f}, {2, 0.0f}});
    // The same four frames are rendered again, and the constant sources make the result depend on
    // the gains alone.
    mixer.render(out.data(), 4, 4);
    EXPECT_FLOAT_EQ(out[0], 0.8f);
    // Index 7 is the second channel of the fourth frame, so the gain is shown to reach the end of
    // the block on both channels.
    EXPECT_FLOAT_EQ(out[7], 0.8f);
    mixer.setGains({{1, 0.1f}});  // a track not named is silent
    mixer.render(out.data(), 1, 0);
    EXPECT_FLOAT_EQ(out[0], 0.08f);
}

TEST(PlaybackStream, PullsWhatTheMixerRendersFromTheSeekPoint) {
    auto plan = planOf({{{0, 0, 1'000'000}}});
    std::vector<std::unique_ptr<brindlekit::SampleSource>> sources;
    sources.push_back(std::make_unique<RampSource>(0.0f));
    auto mixer = std::make_shared<PlaybackMixer>(plan, std::move(sources));
    mixer->setGains({{1, 1e-6f}});
    brindlekit::PlaybackStream stream;
    stream.setMixer(mixer, 48000);
    std::vector<float> out(100 * PLAYBACK_CHANNELS);
    int64_t real = 0;
    // The stream is filled by another thread, so the first pulls may find nothing ready. 200 tries
    // of 5 ms give it about a second before the test fails.
    for (int tries = 0; tries < 200 && real == 0; ++tries) {
        real = stream.pull(out.data(), 100);
        if (real == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(real, 100);
    EXPECT_FLOAT_EQ(out[0], 1e-6f * 48000.0f);
    EXPECT_FLOAT_EQ(out[2 * 99], 1e-6f * 48099.0f);
    EXPECT_EQ(stream.nextFrame(), 48100);
    // The next frame changes at once, before anything is mixed from the new place. Sound already
    // mixed from 48100 on must not come out after this.
    stream.seek(5);
    EXPECT_EQ(stream.nextFrame(), 5);
    // Without the reset the old 100 would end the loop before its first pull.
    real = 0;
    for (int tries = 0; tries < 200 && real == 0; ++tries) {
        real = stream.pull(out.data(), 10);
        if (real == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(real, 10);
    EXPECT_FLOAT_EQ(out[0], 1e-6f * 5.0f);
}

// A source whose reads wait until it is opened: a decoder stuck on a slow disk.
class GatedSource : public brindlekit::SampleSource {
  public:
    int64_t position() const override { return pos_; }
    void seek(int64_t frame) override { pos_ = frame; }
    void read(float* dst, int64_t frames) override {
        std::unique_lock hold(lock_);
        entered_ = true;
        // One condition variable serves two kinds of waiter, the reader waiting for the gate and
        // the test waiting for the reader, so everyone is woken and each checks its own flag.
        changed_.notify_all();
        // The wait gives up the mutex, which lets open() take it. The flag stays set, so later
        // reads pass without stopping.
        changed_.wait(hold, [this] { return open_; });
        std::fill(dst, dst + frames * PLAYBACK_CHANNELS, 0.5f);
        pos_ += frames;
    }
    // Returns at once if a read has already begun, because the flag is never cleared.
    void waitUntilReading() {
        std::unique_lock hold(lock_);
        changed_.wait(hold, [this] { return entered_; });
    }
    void open() {
        std::lock_guard hold(lock_);
        open_ = true;
        changed_.notify_all();
    }

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool entered_ = false;
    bool open_ = false;
    int64_t pos_ = 0;
};

// The GUI thread asks for the mixer (to set gains, to find the end) and swaps in a new one while the
// producer mixes: neither may wait for a decoder, and what plays after the swap is the new mix.
TEST(PlaybackStream, TheMixerIsReachableWhileAStepIsBeingMixed) {
    auto plan = planOf({{{0, 0, 1'000'000}}});
    std::vector<std::unique_ptr<brindlekit::SampleSource>> stuck;
    auto* gate = new GatedSource;
    stuck.emplace_back(gate);
    auto slow = std::make_shared<PlaybackMixer>(plan, std::move(stuck));
    slow->setGains({{1, 1.0f}});
    std::vector<std::unique_ptr<brindlekit::SampleSource>> ramp;
    ramp.push_back(std::make_unique<RampSource>(0.0f));
    // Both mixers share one plan, so what differs is the sound: the stuck source would give 0.5,
    // the ramp at frame 100 gives 0.0001.
    auto next = std::make_shared<PlaybackMixer>(plan, std::move(ramp));
    next->setGains({{1, 1e-6f}});

    brindlekit::PlaybackStream stream;
    stream.setMixer(slow, 0);
    // The producer has to be inside read before the swap is tried, otherwise the swap could come
    // before the step and prove nothing.
    gate->waitUntilReading();
    auto asked = std::async(std::launch::async, [&] {
        const bool wasSlow = stream.mixer() == slow;
        stream.setMixer(next, 100);
        return wasSlow;
    });
    const bool answered = asked.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
    // This comes before the assertion because the future from std::async waits for its task when
    // destroyed: a failed assertion with the gate still shut would hang the test.
    gate->open();
    ASSERT_TRUE(answered) << "the GUI thread waited for the producer's decoder";
    EXPECT_TRUE(asked.get());
    EXPECT_EQ(stream.mixer(), next);

    std::vector<float> out(10 * PLAYBACK_CHANNELS);
    int64_t real = 0;
    for (int tries = 0; tries < 200 && real == 0; ++tries) {
        real = stream.pull(out.data(), 10);
        if (real == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(real, 10);
    EXPECT_FLOAT_EQ(out[0], 1e-6f * 100.0f) << "a step mixed by the replaced mixer was heard";
}

// A window closes while its player's producer is stuck decoding from a slow disk: the stream goes
// at once and the producer ends on the work pool once its step is done.
TEST(PlaybackStream, GoesWithoutWaitingForAStepBeingMixed) {
    testing_support::core_application();
    auto plan = planOf({{{0, 0, 1'000'000}}});
    std::vector<std::unique_ptr<brindlekit::SampleSource>> stuck;
    auto* gate = new GatedSource;
    stuck.emplace_back(gate);
    // No gain is set, yet the test relies on the source being read: otherwise waitUntilReading
    // would not return.
    auto slow = std::make_shared<PlaybackMixer>(plan, std::move(stuck));

    // Should the stream wait for the step after all, the gate opens by itself, so the test fails
    // instead of hanging.
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
    bool openedByValve = false;
    std::thread valve([&] {
        std::unique_lock hold(lock);
        if (!ended.wait_for(hold, std::chrono::seconds(20), [&] { return done; })) {
            openedByValve = true;
            gate->open();
        }
    });

    auto stream = std::make_unique<brindlekit::PlaybackStream>();
    stream->setMixer(slow, 0);
    gate->waitUntilReading();
    stream.reset();
    {
        std::lock_guard hold(lock);
        // Read under the lock and before done is set, so the valve cannot change the flag between
        // the check and the end of its wait.
        EXPECT_FALSE(openedByValve) << "the stream waited for its producer's decoder";
        done = true;
    }
    ended.notify_all();
    valve.join();
    // The gate opens only now, so the stream was destroyed while the read was still blocked. The
    // pointer is still good because the test holds the mixer.
    gate->open();
    // The count below means something only after the producer has finished and dropped its share,
    // which leaves the test's own pointer as the last one.
    brindlekit::workPool()->waitForDone();
    EXPECT_EQ(slow.use_count(), 1) << "the producer let go of the mixer";
}

}  // namespace
