#include "brindle/arguments.hpp"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "brindle/events.hpp"

namespace brindle::arguments {
namespace fs = std::filesystem;

namespace {

// Absolute against the working folder, with links, "." and ".." resolved as far as the path
// exists; "" when it cannot be resolved.
fs::path resolved(const std::string& path) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    if (ec) return {};
    const fs::path normal = fs::weakly_canonical(absolute, ec);
    return ec ? fs::path() : normal;
}

// What an entry that is neither a regular file nor a folder is, in words.
std::string entry_kind(fs::file_type type) {
    switch (type) {
        case fs::file_type::character:
            return "a character device";
        case fs::file_type::block:
            return "a block device";
        case fs::file_type::fifo:
            return "a named pipe (FIFO)";
        case fs::file_type::socket:
            return "a socket";
        default:
            return "an entry of an unknown kind";
    }
}

}  // namespace

void parse_or_stop(CLI::App& app, const std::vector<std::string>& args) {
    std::vector<std::string> reversed(args.rbegin(), args.rend());  // CLI11 takes them backwards
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        throw ParserStop{0};
    } catch (const CLI::ParseError& error) {
        reject(app.get_name(), error.what());
    }
}

void reject(const std::string& program, const std::string& why) {
    std::cerr << "usage: " << program << " [options]; " << program << " --help for more\n"
              << program << ": error: " << why << '\n';
    throw ParserStop{2};
}

void check_output(const std::string& output, const std::optional<std::string>& input) {
    auto refuse = [&](const std::string& why) {
        throw EngineError("write_failed", "could not write " + output + ": " + why);
    };
    if (output.empty()) refuse("no file named");
    const fs::path target(output);
    std::error_code ec;
    const auto existing = fs::status(target, ec);
    if (fs::is_directory(existing)) refuse("it is a folder");
    // The output is written beside its path and renamed over it: that would put a file in the place
    // of a device, a pipe or a socket (run by the superuser, in the place of /dev/null itself).
    if (fs::exists(existing) && !fs::is_regular_file(existing))
        refuse("it is " + entry_kind(existing.type()) + ", not a regular file");
    if (input && replaces(output, *input)) refuse("it is the input file " + *input);
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    const auto status = fs::status(folder, ec);
    if (!fs::exists(status)) refuse("the folder " + folder.string() + " does not exist");
    if (!fs::is_directory(status)) refuse(folder.string() + " is not a folder");
    // Only creating a file tells for sure: permissions, read-only file systems and access lists
    // all have their say. The writer itself creates its temporary file the same way.
    std::string probe = (folder / ".ondrel-write-check-XXXXXX").string();
    int fd = ::mkstemp(probe.data());
    if (fd < 0) refuse("the folder " + folder.string() + " is not writable (" + std::strerror(errno) + ")");
    ::close(fd);
    ::unlink(probe.c_str());
}

bool replaces(const std::string& output, const std::string& input) {
    if (output.empty() || input.empty()) return false;
    std::error_code ec;
    if (fs::equivalent(fs::path(output), fs::path(input), ec) && !ec) return true;
    const fs::path out = resolved(output);
    return !out.empty() && out == resolved(input);
}

void refuse_media(const std::string& output, const std::vector<std::string>& media) {
    for (const auto& file : media)
        if (replaces(output, file))
            throw EngineError("write_failed", "could not write " + output +
                                                  ": it is one of the input media files (" + file + ")");
}

}  // namespace brindle::arguments
