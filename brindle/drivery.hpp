// The engine entry: command dispatch, the closing `done`/`error` event and the exit status.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "brindle/events.hpp"

namespace CLI {
class App;
}

namespace brindle::drivery {

// The command words, in this order.
inline const std::vector<std::string> COMMANDS = {"inspect", "sync", "check", "shift"};

// A handler takes the words after the command word (`--json` removed) and returns the fields
// of the closing `done` event; an entry "_exit" is taken out first and becomes the exit status.
using Handler = std::function<Json(const std::vector<std::string>&, const Emitter&)>;

// Thrown by an argument parser that stops the run: a rejected command line (status 2, usage
// and message already on standard error) or a help request (status 0, help already printed).
// No event is written for it.
struct ParserStop {
    int status;
};

// Parses `args` with `app`; on a parse error or a help request prints what the parser prints
// and throws ParserStop. Every option takes the "--name=value" form too.
void parse_or_stop(CLI::App& app, const std::vector<std::string>& args);

// Refuses, before any work, an output that could not be written: EngineError "write_failed"
// ("could not write " + output + ": " + why) when it names a folder or the input, or when its
// folder does not exist or does not let a file be created in it.
void check_output(const std::string& output, const std::optional<std::string>& input = std::nullopt);

// Runs one command. `argv` absent: the process arguments after the program name.
int main(std::optional<std::vector<std::string>> argv = std::nullopt);

// The host program hands its arguments over before calling main().
void set_process_arguments(int argc, char** argv);
// The process arguments after the program name, as handed over.
const std::vector<std::string>& process_arguments();

// The handlers, by command word.
const std::map<std::string, Handler>& handlers();

// The farthest move of `shift`, in frames either way: 2^31 frames at 120 fps are 207 days, and
// turned into the edit units of any sound track they stay far inside 64-bit positions.
inline constexpr long long MAX_SHIFT_FRAMES = 2147483647;

// The frame items of `shift` ("NAME=N", split at the last "="), later items replacing
// earlier ones of the same name. Throws std::invalid_argument, naming the item, when N is not a
// whole number within MAX_SHIFT_FRAMES.
std::vector<std::pair<std::string, long long>> parse_frames(const std::vector<std::string>& items);

}  // namespace brindle::drivery
