// Writes small built timelines into a folder, as seeds for the fuzz target: a few kilobytes
// each, so that the fuzzer spends its time on the structures of a timeline rather than on
// copying megabytes of sample exports.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "aafmodel/aafmodel.hpp"

namespace {

using aafmodel::BuildClip;
using aafmodel::BuildMedia;
using aafmodel::BuildTimeline;
using aafmodel::BuildTrack;

BuildTrack track(const std::string& kind, std::vector<BuildClip> clips, aafmodel::Rational rate = {25, 1}) {
    BuildTrack t;
    t.kind = kind;
    t.edit_rate = rate;
    t.clips = std::move(clips);
    return t;
}

std::vector<std::pair<std::string, BuildTimeline>> timelines() {
    std::vector<std::pair<std::string, BuildTimeline>> out;
    BuildTimeline one;
    one.sector_size = 512;
    one.tracks = {track("sound", {{"A.wav", 0, 50, 0}})};
    out.emplace_back("one_clip_512", one);

    BuildTimeline two = one;
    two.tracks = {track("picture", {{"cam.mov", 0, 100, 10}, {"cam2.mov", 120, 40, 0}}),
                  track("sound", {{"rec.wav", 5, 200, 0}, {"cam.mov", 210, 25, 3}})};
    out.emplace_back("picture_and_sound_512", two);

    BuildTimeline nested = two;
    nested.nested_picture = true;
    nested.tracks.push_back(track("picture", {{"cam3.mov", 30, 60, 0}}));
    out.emplace_back("nested_picture_512", nested);

    BuildTimeline rates = one;
    rates.edit_rate = {30000, 1001};
    rates.timecode_start = 107892;
    rates.tracks = {track("sound", {{"rec.wav", 0, 96000, 48000}}, {48000, 1}),
                    track("picture", {{"cam.mov", 12, 300, 0}}, {30000, 1001})};
    rates.media = {BuildMedia{"rec.wav", "", "sound", {48000, 1}, 200000}};
    out.emplace_back("sample_rate_track_no_locator_512", rates);

    BuildTimeline big_sectors = two;
    big_sectors.sector_size = 4096;
    out.emplace_back("picture_and_sound_4096", big_sectors);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds <folder>\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    for (const auto& [name, timeline] : timelines()) {
        const auto path = folder / (name + ".aaf");
        aafmodel::build_timeline(timeline).save_as(path);
        std::printf("%s %ju bytes\n", path.c_str(), static_cast<std::uintmax_t>(std::filesystem::file_size(path)));
    }
    return 0;
}
