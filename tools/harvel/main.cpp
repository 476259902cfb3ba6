// harvel <input> [start:duration ...]
// Writes the sound of one media file to standard output as raw signed 16-bit little-endian mono
// samples at the file's own rate, and "rate", "duration" and "range" lines to standard error.
// Exit status: 0 on success, 1 after an error message, 2 when the input is missing.
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "media.hpp"
#include "mxf.hpp"
#include "streams.hpp"

namespace {

constexpr const char* USAGE = "usage: harvel <input> [start:duration ...]\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        harvel::write_err(USAGE);
        return 2;
    }
    // A file of that name is given as ./--help.
    if (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h") {
        std::fputs(USAGE, stdout);
        std::fputs(
            "Writes the sound of a media file to standard output as raw signed 16-bit little-endian\n"
            "mono samples at the file's own rate: the whole file, or the ranges given in seconds,\n"
            "one after the other. Standard error says \"rate N\" and \"duration S\", then\n"
            "\"range I BYTES\" after each range.\n",
            stdout);
        return 0;
    }
    // A reader that goes away early gets an error line and status 1, not a silent signal death.
    std::signal(SIGPIPE, SIG_IGN);
    const std::string input = argv[1];
    const std::vector<std::string> range_args(argv + 2, argv + argc);
    std::string ext = std::filesystem::path(input).extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Our own reader first; it returns only when the file holds no sound element it knows.
    if (ext == "mxf") harvel::mxfMain(input, range_args);
    harvel::mediaMain(input, range_args);
}
