// Shared helpers of the object-model tests.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "aafmodel/aafmodel.hpp"
#include "support/temp_folder.hpp"

namespace support {

using testing_support::TempFolder;

// The public sample exports among the shared fixtures; the folder may be absent.
inline std::filesystem::path samples() {
    return std::filesystem::path(CORVANE_SHARED_DIR) / "fixtures" / "aaf-public";
}

// The sample exports' files, sorted; none when the folder is absent.
inline std::vector<std::filesystem::path> sample_files() {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(samples(), ec))
        if (e.path().extension() == ".aaf") out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline void write_bytes(const std::filesystem::path& p, const std::vector<std::uint8_t>& b) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Two picture tracks (25 fps) and one sound track (48 kHz) that ends last, at 11 s.
inline aafmodel::BuildTimeline small_timeline() {
    aafmodel::BuildTimeline t;
    t.edit_rate = {25, 1};
    t.timecode_start = 90000;
    aafmodel::BuildTrack v1{"picture", {25, 1}, "", {{"A.mov", 0, 100, 0}, {"B.mov", 150, 50, 10}}};
    aafmodel::BuildTrack v2{"picture", {25, 1}, "", {{"C.mov", 10, 20, 0}}};
    aafmodel::BuildTrack a1{"sound", {48000, 1}, "", {{"rec.wav", 48000, 480000, 0}}};
    t.tracks = {v1, v2, a1};
    t.media = {{"rec.wav", "file:///Users/me/rec.wav", "sound", {48000, 1}, 2000000}};
    return t;
}

}  // namespace support
