// The engine entry: command dispatch, the closing `done`/`error` event and the exit status.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "brindle/arguments.hpp"
#include "brindle/events.hpp"

namespace brindle::drivery {

// The command words, in this order.
inline const std::vector<std::string> COMMANDS = {"inspect", "sync", "check", "shift"};

// A handler takes the words after the command word (`--json` removed) and returns the fields
// of the closing `done` event; an entry "_exit" is taken out first and becomes the exit status.
using Handler = std::function<Json(const std::vector<std::string>&, const Emitter&)>;

// The command-line stop and the output check, where the commands have always found them.
using arguments::check_output;
using arguments::parse_or_stop;
using arguments::ParserStop;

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

// A frame item of `shift` that is not "NAME=N" with N a whole number within MAX_SHIFT_FRAMES.
class BadFrames : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};

// The frame items of `shift` ("NAME=N", split at the last "="), later items replacing
// earlier ones of the same name. Throws BadFrames, naming the item, when N is not a
// whole number within MAX_SHIFT_FRAMES.
std::vector<std::pair<std::string, long long>> parse_frames(const std::vector<std::string>& items);

}  // namespace brindle::drivery

namespace brindle::cli {

// The `sync` command's own entry: the engine entry with "sync" in front of the words. It lives
// with the engine entry that it hands the words to.
int main(std::optional<std::vector<std::string>> argv = std::nullopt);

}  // namespace brindle::cli
