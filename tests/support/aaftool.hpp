// LibAAF's aaftool as an outside reader of the AAF files we write: the C library that digital
// audio workstations import AAF with, written by no one here. It resolves every object through
// the file's MetaDictionary, where pyaaf2 falls back on its own model. It is not part of the
// build: a test finds it through AAFTOOL (the program's path) in the environment, else where
// CMake found it at configure time, and skips with a message when neither has it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.hpp"

namespace testing_support {

inline std::filesystem::path aaftool_path() {
    if (const char* env = std::getenv("AAFTOOL"); env && *env) return env;
#ifdef AAFTOOL_PATH
    return AAFTOOL_PATH;
#else
    return {};
#endif
}

// Why a test that needs aaftool cannot run, or "" when it can.
inline std::string aaftool_missing() {
    const auto path = aaftool_path();
    if (path.empty()) return "aaftool not found: build LibAAF and set AAFTOOL to its aaftool";
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return "aaftool not found at " + path.string();
    return "";
}

// One sound clip as aaftool lists it, in samples at 48 kHz from the timeline's timecode zero.
struct AafToolClip {
    int track = 0;  // 1-based sound track
    long long start = 0;
    long long length = 0;
    long long source = 0;  // where in the media the clip begins
    bool operator==(const AafToolClip&) const = default;
};

struct AafToolRun {
    int status = -1;
    std::string output;
    std::vector<std::string> errors;  // the lines LibAAF logs as errors
    std::vector<AafToolClip> sound_clips;
};

// The number after "<key>: " in `line`.
inline long long aaftool_field(const std::string& line, const std::string& key) {
    const auto at = line.find(key + ": ");
    return at == std::string::npos ? -1 : std::atoll(line.c_str() + at + key.size() + 2);
}

// Runs `aaftool --aaf-clips` on `aaf` with positions in samples at 48 kHz.
inline AafToolRun run_aaftool(const std::filesystem::path& aaf) {
    const ProcessOutput p =
        run_program(aaftool_path().string(), {"--no-color", "--verb", "2", "--aaf-clips", "--pos-format",
                                              "samples", "--samplerate", "48000", aaf.string()});
    AafToolRun run{p.status, p.out + p.err, {}, {}};
    std::istringstream in(run.output);
    int track = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.find("[ error ]") != std::string::npos) run.errors.push_back(line);
        if (line.find("AudioTrack[") != std::string::npos) {
            track = std::atoi(line.c_str() + line.find("AudioTrack[") + 11);
        } else if (line.find("VideoTrack[") != std::string::npos) {
            track = 0;
        } else if (track > 0 && line.find("Clip (") != std::string::npos) {
            run.sound_clips.push_back(AafToolClip{track, aaftool_field(line, "Start"),
                                                  aaftool_field(line, "Len"),
                                                  aaftool_field(line, "SourceOffset")});
        }
    }
    return run;
}

// The errors that say something about the file: LibAAF also logs as errors what it cannot do
// itself (a second picture track or clip, picture transitions) and media files that are not on
// this machine.
inline std::vector<std::string> aaftool_file_errors(const AafToolRun& run) {
    std::vector<std::string> out;
    for (const auto& e : run.errors)
        if (e.find("supports only one video") == std::string::npos &&
            e.find("does not support video Transitions") == std::string::npos &&
            e.find("Could not locate external video essence") == std::string::npos)
            out.push_back(e);
    return out;
}

}  // namespace testing_support
