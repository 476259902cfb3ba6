// What every command does with its words before any work: parse them, stopping the run on a
// rejected command line or a help request, and refuse an output that could not be written.
// Below the commands and the engine entry, which both use it.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace brindle::arguments {

// Thrown by an argument parser that stops the run: a rejected command line (status 2, usage
// and message already on standard error) or a help request (status 0, help already printed).
// No event is written for it.
struct ParserStop {
    int status;
};

// Parses `args` with `app`; on a parse error or a help request prints what the parser prints
// and throws ParserStop. Every option takes the "--name=value" form too.
void parse_or_stop(CLI::App& app, const std::vector<std::string>& args);

// Rejects a command line of `program` that its parser accepted but the command cannot: prints
// the usage line and "<program>: error: <why>" to standard error and throws ParserStop{2}.
[[noreturn]] void reject(const std::string& program, const std::string& why);

// Refuses, before any work, an output that could not be written: EngineError "write_failed"
// ("could not write " + output + ": " + why) when it names a folder, a device, a pipe or a socket
// (links followed), or would replace the input, or when its folder does not exist or does not let
// a file be created in it.
void check_output(const std::string& output, const std::optional<std::string>& input = std::nullopt);

// Whether writing `output` would replace `input`, a file that a command reads: the same file
// (device and inode) through any link and any spelling of either path, or, when either names no
// file, the same path once both are made absolute and their links, "." and ".." resolved. Media
// that a timeline names may be offline, and a file written at such a path would be taken for the
// original. An empty `input` names nothing.
bool replaces(const std::string& output, const std::string& input);

// Refuses an output that would replace one of `media`, the media files a command reads (as the
// timeline or the command line names them), offline ones included: EngineError "write_failed"
// ("could not write " + output + ": it is one of the input media files (" + that file + ")").
// Camera and recorder originals are often the only copy, so this is asked before any sound is read.
void refuse_media(const std::string& output, const std::vector<std::string>& media);

}  // namespace brindle::arguments
