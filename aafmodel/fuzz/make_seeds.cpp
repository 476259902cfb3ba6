// Writes small built timelines into a folder, as seeds for the fuzz target: a few kilobytes
// each, so that the fuzzer spends its time on the structures of a timeline rather than on
// copying megabytes of sample exports.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "aafmodel/aafmodel.hpp"
#include "aafmodel/cfb.hpp"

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

// The class and type definitions make up most of a stored file and are alike in every seed; one
// seed keeps them, the others leave them out (the reader knows the built-in classes without them).
// Storing always completes them, so they are taken out of the container: the MetaDictionary's
// collections keep their index streams, emptied, and lose their elements.
std::vector<std::uint8_t> without_definitions(const std::vector<std::uint8_t>& bytes) {
    aafmodel::cfb::Container container = aafmodel::cfb::read(bytes);
    for (auto& meta : container.root.children) {
        if (!meta.name.starts_with(u"MetaDictionary")) continue;
        std::vector<aafmodel::cfb::Entry> kept;
        for (auto& entry : meta.children) {
            if (entry.type == aafmodel::cfb::EntryType::storage) continue;  // an element of a set
            if (entry.name.ends_with(u" index") && entry.data.size() >= 15) {
                entry.data.resize(15);  // count, free keys, key property and size; no entries
                std::fill(entry.data.begin(), entry.data.begin() + 4, 0);
            }
            kept.push_back(std::move(entry));
        }
        meta.children = std::move(kept);
    }
    return aafmodel::cfb::write(container);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds <folder>\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    bool first = true;
    for (const auto& [name, timeline] : timelines()) {
        std::vector<std::uint8_t> bytes = aafmodel::build_timeline(timeline).to_bytes();
        std::string file = name + ".aaf";
        if (!first) {
            bytes = without_definitions(bytes);
            file = name + "_no_definitions.aaf";
        }
        first = false;
        const auto path = folder / file;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        std::printf("%s %zu bytes\n", path.c_str(), bytes.size());
    }
    return 0;
}
