// Runs the built ondrel program as a separate process and collects what it wrote.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "support/process.hpp"

namespace testing_support {

#ifdef ONDREL_PATH
inline ProcessOutput run_ondrel(
    const std::vector<std::string>& args,
    const std::filesystem::path& workdir = std::filesystem::temp_directory_path()) {
    return run_program(ONDREL_PATH, args, workdir);
}
#endif

// Reading lines say how far the reading of a file had got when they were written, which differs
// from run to run: each file's reading is kept once, without the part read.
inline std::vector<std::string> file_readings_once(const std::vector<std::string>& lines) {
    std::vector<std::string> kept;
    std::set<std::string> read;
    for (const auto& line : lines) {
        auto event = nlohmann::json::parse(line, nullptr, false);
        if (!event.is_object() || event.value("event", "") != "reading") {
            kept.push_back(line);
            continue;
        }
        event.erase("part_read");
        if (read.insert(event.dump()).second) kept.push_back(event.dump());
    }
    return kept;
}

}  // namespace testing_support
