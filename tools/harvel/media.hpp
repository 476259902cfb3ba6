// harvel's path for every file its MXF reader does not take: FFmpeg opens the file (as a local
// file only), decodes its first sound stream and converts it to 16-bit mono at the stream's rate.
#pragma once

#include <string>
#include <vector>

namespace harvel {

// Writes the sound of `input` (whole, or the ranges in argument order) and ends the process.
[[noreturn]] void mediaMain(const std::string& input, const std::vector<std::string>& range_args);

}  // namespace harvel
