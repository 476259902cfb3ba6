// Progress while a long file loads: the `reading` events keep coming while its sound is decoded,
// instead of one line after the whole of it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <mutex>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "brindle/cli.hpp"
#include "brindle/events.hpp"
#include "media_fixtures.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Notes when each line written to it ends.
class TimedLines : public std::streambuf {
  public:
    struct Line {
        Clock::time_point at;
        std::string text;
    };
    std::vector<Line> lines;

  protected:
    int overflow(int c) override {
        if (c == traits_type::eof()) return 0;
        if (c == '\n') {
            lines.push_back({Clock::now(), current_});
            current_.clear();
        } else {
            current_.push_back(char(c));
        }
        return c;
    }

  private:
    std::string current_;
};

TEST(LoadProgress, ReadingEventsKeepComingWhileALongFileIsDecoded) {
    brindle::testing::TempFolder dir;
    const std::string cache = dir / "cache";
    ::setenv("CORVANE_AUDIO_CACHE", cache.c_str(), 1);  // a cold cache: every sound is decoded
    // Thirty minutes of an eight-track recorder, and a short camera clip after it.
    const std::string recorder = dir / "ZOOM0001.FLAC";
    const std::string camera = dir / "A001.wav";
    ASSERT_TRUE(brindle::testing::run_ffmpeg({"-f", "lavfi", "-i", "sine=f=440:d=1800:r=48000", "-ac", "8",
                                              "-c:a", "flac", "-compression_level", "0", recorder}));
    ASSERT_TRUE(brindle::testing::run_ffmpeg(
        {"-f", "lavfi", "-i", "anoisesrc=d=5:r=48000:a=0.3:seed=6", "-c:a", "pcm_s16le", camera}));

    TimedLines timed;
    std::ostream out(&timed);
    const brindle::Emitter emit(true, &out);
    const auto started = Clock::now();
    const auto clips = brindle::cli::load({{"ZOOM0001.FLAC", recorder}, {"A001.wav", camera}}, &emit).clips;
    const auto ended = Clock::now();
    ::unsetenv("CORVANE_AUDIO_CACHE");
    EXPECT_EQ(clips.size(), 2u);

    // From the start to the last reading event, no stretch without one longer than 2 s.
    std::vector<Clock::time_point> readings = {started};
    double last_part = -1;
    int reported_first = 0;
    for (const auto& line : timed.lines) {
        const auto event = nlohmann::json::parse(line.text);
        if (event["event"] != "reading") continue;
        readings.push_back(line.at);
        if (event["index"] == 1) {
            ++reported_first;
            const double part = event["part_read"].get<double>();
            EXPECT_GE(part, last_part) << "the part read goes forward";
            EXPECT_LE(part, 1.0);
            last_part = part;
        }
    }
    ASSERT_GE(readings.size(), 3u);
    double longest = 0;
    for (size_t i = 1; i < readings.size(); ++i)
        longest = std::max(longest, std::chrono::duration<double>(readings[i] - readings[i - 1]).count());
    const double took = std::chrono::duration<double>(ended - started).count();
    EXPECT_LE(longest, 2.0) << "no progress for " << longest << " s of a " << took << " s load";
    std::printf("load progress: %d reading events for the long file; longest gap %.2f s of a %.2f s load\n",
                reported_first, longest, took);
}

}  // namespace
