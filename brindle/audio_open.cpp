#include "brindle/audio_open.hpp"

#include <filesystem>

#include "brindle/audio.hpp"

namespace brindle::audio::detail {

std::string file_name(const std::string& path) {
    std::string name = std::filesystem::path(path).filename().string();
    if (name.empty()) name = path;
    for (char& c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return name;
}

void fail(const std::string& path, const std::string& why) {
    throw LoadError(file_name(path) + ": " + why);
}

std::string refusal(const std::string& path) {
    if (path.empty()) return "no file named";
    if (path.find('\0') != std::string::npos) return "the name holds a NUL byte";
    if (!std::filesystem::path(path).is_absolute()) return "not an absolute path";
    std::error_code ec;
    auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status)) return "file not found";
    if (!std::filesystem::is_regular_file(status)) return "not a regular file";
    return "";
}

void check_request(const std::string& path, int rate) {
    if (const std::string why = refusal(path); !why.empty()) fail(path, why);
    if (rate <= 0) fail(path, "invalid sample rate " + std::to_string(rate));
}

}  // namespace brindle::audio::detail
