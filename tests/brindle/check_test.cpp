#include "brindle/check.hpp"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

#include "brindle/inspect.hpp"

namespace brindle::check {
namespace {

std::string printed(const Json& report) {
    std::ostringstream out;
    auto* saved = std::cout.rdbuf(out.rdbuf());
    print_table(report);
    std::cout.rdbuf(saved);
    return out.str();
}

TEST(CheckTable, PrintsRowsSignsAndTheSummary) {
    Json report = Json::parse(R"({
      "clips": [
        {"name": "A001_câmera.mov", "windows": 3, "median_ms": 1.2, "worst_ms": -0.0, "worst_frames": -0.08},
        {"name": "offline.mov", "windows": 0},
        {"name": "a-clip-name-longer-than-twenty-eight.mov", "windows": 1, "median_ms": 0.0, "worst_ms": 20.0,
         "worst_frames": 0.5}
      ],
      "summary": {"median_ms": 1.2, "p95_ms": 19.1, "worst_ms": 20.0, "frame_ms": 40.0}})");
    EXPECT_EQ(printed(report),
              "clip                         windows median ms  worst ms worst fr\n"
              "A001_câmera.mov                    3      +1.2      -0.0    -0.08\n"
              "offline.mov                        0  no clear match\n"
              "a-clip-name-longer-than-twenty-eight.mov       1      +0.0     +20.0    +0.50\n"
              "\n"
              "all windows: median 1.2 ms, 95% under 19.1 ms, worst 20.0 ms (one frame = 40.0 ms)\n");
}

TEST(CheckTable, NothingMeasuredIsSaidInWords) {
    Json report = Json::parse(R"({"clips": [{"name": "cam.mov", "windows": 0}],
      "summary": {"median_ms": 0.0, "p95_ms": 0.0, "worst_ms": 0.0, "frame_ms": 41.7}})");
    std::string text = printed(report);
    EXPECT_EQ(text.find("median 0.0 ms"), std::string::npos);
    EXPECT_NE(text.find("no window could be measured"), std::string::npos);
}

TEST(Own, LargestOverlapThenNearestThenFirstNamed) {
    using detail::own;
    std::vector<detail::Span> refs = {{0, 100}, {200, 300}, {0, 100}};
    EXPECT_EQ(own({50, 250}, refs), 0u) << "equal overlap: the first named";
    EXPECT_EQ(own({210, 220}, refs), 1u);
    EXPECT_EQ(own({130, 140}, refs), 0u) << "no overlap: gap 30 to the first beats 60 to the second";
    EXPECT_EQ(own({170, 180}, refs), 1u) << "gap 20 to the second beats 70 to the first";
}

TEST(PickReference, LongestAudioFirstAmongEqualsElseLongestOfAll) {
    Json files = Json::parse(R"([
      {"name": "a", "kind": "audio", "duration": 60.0}, {"name": "b", "kind": "audio", "duration": 90.0},
      {"name": "c", "kind": "audio", "duration": 90.0}, {"name": "v", "kind": "video", "duration": 300.0}])");
    EXPECT_EQ(inspect::pick_reference(files), "b");
    Json video = Json::parse(R"([{"name": "x", "kind": "video", "duration": 10.0},
                                 {"name": "y", "kind": "video", "duration": 20.0}])");
    EXPECT_EQ(inspect::pick_reference(video), "y");
}

}  // namespace
}  // namespace brindle::check
