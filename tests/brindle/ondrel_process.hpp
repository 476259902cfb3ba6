// Runs the built ondrel program as a separate process and collects what it wrote.
#pragma once

#include <filesystem>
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

}  // namespace testing_support
