// The shared structural checker of AAF files (aafcheck.py, which reads the file through the
// pure-Python pyaaf2) as an outside judge of the files we write: required properties, Sequence
// lengths, clip → mob → slot chains, definitions that references point at, and the compound file
// itself. Without pyaaf2 on PYTHONPATH only its compound-file half runs; without Python or the
// script nothing runs and the check says why.
#pragma once

#include <filesystem>
#include <string>

#include "support/process.hpp"

namespace testing_support {

struct AafCheck {
    std::string skipped;  // why the checker did not run at all; "" when it ran
    bool whole = false;   // the object-model half ran too (pyaaf2 was found)
    int status = -1;      // 0: no errors
    std::string output;
};

inline AafCheck run_aafcheck(const std::filesystem::path& script, const std::filesystem::path& aaf) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(script, ec))
        return {"aafcheck.py not found at " + script.string(), false, -1, ""};
    ProcessOutput p = run_program("python3", {script.string(), aaf.string()});
    if (p.status == 2 && p.err.find("cannot import aaf2") != std::string::npos) {
        p = run_program("python3", {script.string(), "--cfb-only", aaf.string()});
        return {"", false, p.status, p.out + p.err};
    }
    if (p.status < 0 || p.status == 127) return {"python3 could not run " + script.string(), false, -1, ""};
    return {"", true, p.status, p.out + p.err};
}

}  // namespace testing_support
