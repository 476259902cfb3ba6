/*
 * Turns a refused path or a bad sample rate into a LoadError that names the file without its
 * folders. check_request looks at the path first, so a refused path is reported before a bad rate.
 */
#include "brindle/audio_open.hpp"

#include <filesystem>

#include "brindle/audio.hpp"
#include "brindle/media_open.hpp"

namespace brindle::audio::detail {

std::string file_name(const std::string& path) {
    std::string name = std::filesystem::path(path).filename().string();
    // A path that ends in a slash has no filename part.
    if (name.empty()) name = path;
    for (char& c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return name;
}

void fail(const std::string& path, const std::string& why) {
    throw LoadError(file_name(path) + ": " + why);
}

std::string refusal(const std::string& path) {
    return media_open::refusal(path);
}

void check_request(const std::string& path, int rate) {
    if (const std::string why = refusal(path); !why.empty()) fail(path, why);
    if (rate <= 0) fail(path, "invalid sample rate " + std::to_string(rate));
}

}  // namespace brindle::audio::detail
