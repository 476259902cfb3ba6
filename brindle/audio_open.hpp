// Within the audio module: the rules for which paths may be opened, and the failure that names
// the file. (Not for other modules: they see only brindle/audio.hpp.)
#pragma once

#include <string>

namespace brindle::audio::detail {

// The file's name for a message: control characters (a NUL would end the text) become '?'.
std::string file_name(const std::string& path);

// Throws LoadError "<file name>: <why>".
[[noreturn]] void fail(const std::string& path, const std::string& why);

// Why `path` may not be opened, or "" when it may.
std::string refusal(const std::string& path);

// Throws LoadError when `path` may not be opened or `rate` is not a sample rate.
void check_request(const std::string& path, int rate);

}  // namespace brindle::audio::detail
