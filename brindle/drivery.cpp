/*
 * Turns the words of a command line into one command run: `main` picks a handler, passes it the
 * words and an event writer, and closes with an event and an exit status. Handlers parse their own
 * words and report failure by throwing, which `main` turns into the status. The stored arguments
 * and the buffer of std::cout belong to the whole process, so `set_process_arguments` has to come
 * before a `main` called without words. In JSON mode std::cout is diverted while a handler runs,
 * and events go through a stream set up before that.
 */
#include "brindle/drivery.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "brindle/aaf.hpp"
#include "brindle/check.hpp"
#include "brindle/cli.hpp"
#include "brindle/inspect.hpp"

namespace brindle::drivery {
namespace fs = std::filesystem;
namespace {

// Built on first use, so it exists whenever another static initialiser asks for it.
std::vector<std::string>& stored_arguments() {
    static std::vector<std::string> args;
    return args;
}

// Points std::cout (the engine's printed output) at standard error for its lifetime.
class PrintedToStderr {
  public:
    // rdbuf(new) returns the buffer it replaces. A null `saved_` means nothing was diverted, and
    // the destructor then leaves std::cout alone.
    explicit PrintedToStderr(bool active) : saved_(active ? std::cout.rdbuf(std::cerr.rdbuf()) : nullptr) {}
    ~PrintedToStderr() {
        if (saved_) {
            // Flushed while still diverted, so that pending text does not end up on standard
            // output.
            std::cout.flush();
            std::cout.rdbuf(saved_);
        }
    }
    PrintedToStderr(const PrintedToStderr&) = delete;
    PrintedToStderr& operator=(const PrintedToStderr&) = delete;

  private:
    std::streambuf* saved_;
};

constexpr const char* OVERVIEW =
    "usage: ondrel <command> [arguments] [--json]\n"
    "  inspect <file.aaf>                 reports the timeline, its media files and the reference\n"
    "  sync <inputs...> [options]         syncs an AAF, or media files and folders into FCPXML;\n"
    "                                     the command when the first word is none of these\n"
    "  check <file.aaf> --reference NAME  measures how well a timeline is in sync\n"
    "  shift <file.aaf> -o <out.aaf> --frames NAME=N\n"
    "                                     moves the pieces of named files by whole frames\n"
    "With --json (anywhere after the command) standard output carries JSON event lines only.\n"
    "\"ondrel <command> --help\" tells a command's options.\n";

Json inspect_handler(const std::vector<std::string>& args, const Emitter& emit) {
    CLI::App app{"Reports an AAF's timeline, its media files and the file to sync against.",
                 "ondrel inspect"};
    std::string aaf;
    app.add_option("aaf", aaf, "the AAF to inspect")->required();
    // A ParserStop thrown here passes through the handler to `main`, which returns its status
    // without a closing event.
    parse_or_stop(app, args);
    emit.spread("inspected", inspect::inspect_aaf(aaf));
    return Json::object();
}

Json sync_handler(const std::vector<std::string>& args, const Emitter& emit) {
    return cli::run(args, emit);
}

Json check_handler(const std::vector<std::string>& args, const Emitter& emit) {
    CLI::App app{"Measures how well a timeline is in sync, window by window.", "ondrel check"};
    std::string aaf;
    std::vector<std::string> references;
    app.add_option("aaf", aaf, "the AAF to check")->required();
    app.add_option("--reference", references, "repeat for a festival: one recorder per show")
        ->required()
        ->take_all();
    parse_or_stop(app, args);
    // `measure` gets the emitter too, so it can send events of its own before the closing report.
    Json report = check::measure(aaf, references, emit);
    emit.spread("checked", report);
    if (!emit.json_mode()) check::print_table(report);
    return Json::object();
}

// A `--frames` item whose NAME is no file of the timeline moves nothing: a mistyped name, or an
// item without one, would leave the user believing the clip moved.
void refuse_unknown_names(const std::vector<std::string>& items, const std::vector<std::string>& names) {
    for (const auto& item : items) {
        // One item gives exactly one pair, so front() exists, and the name is cut by the same rule
        // as in the real parse. An item without "=" has the empty name.
        const std::string name = parse_frames({item}).front().first;
        if (std::find(names.begin(), names.end(), name) != names.end()) continue;
        std::string known;
        for (const auto& n : names) known += (known.empty() ? "" : ", ") + n;
        arguments::reject("ondrel shift", "--frames: '" + item +
                                              "' names no file of the timeline (its files: " + known + ")");
    }
}

Json shift_handler(const std::vector<std::string>& args, const Emitter& emit) {
    CLI::App app{"Writes a copy of an AAF with the pieces of named files moved by whole frames.",
                 "ondrel shift"};
    std::string aaf, output;
    std::vector<std::string> items;
    app.add_option("aaf", aaf, "the AAF to read; it is never changed")->required();
    app.add_option("-o,--output", output, "where the shifted copy is written")->required();
    app.add_option("--frames", items, "move every piece of file NAME by N frames")
        ->type_name("NAME=N")
        ->take_all()
        ->check(CLI::Validator(
            [](std::string& item) {
                // A validator answers with an error text, and an empty text accepts the item.
                // Catching BadFrames here makes a bad item a usage error of the parser instead of
                // an internal failure in `main`.
                try {
                    parse_frames({item});
                    return std::string();
                } catch (const BadFrames& error) {
                    return std::string(error.what());
                }
            },
            "NAME=N"));
    parse_or_stop(app, args);
    // Every item has passed the validator by now. Names are unique in the result, so building the
    // argument of `shift_files` from it drops nothing.
    auto frames = parse_frames(items);
    check_output(output, aaf);
    arguments::refuse_media(output, inspect::inspectable_media(aaf));
    // A timeline the shift cannot rewrite is refused as such before its names are looked at: the
    // inspection passes over what it cannot read, and would miss a name the timeline does hold.
    aaf::require_rewritable(aaf);
    refuse_unknown_names(items, inspect::media_names(aaf));
    aaf::WriteReport report;
    try {
        report = aaf::shift_files(aaf, output, {frames.begin(), frames.end()});
    } catch (const std::filesystem::filesystem_error& error) {
        throw EngineError("write_failed", "could not write " + output + ": " + error.what());
    } catch (const aafmodel::Error& error) {
        // Only input/output errors count as a failed write; other kinds are rethrown unchanged.
        if (error.kind() != aafmodel::ErrorKind::io) throw;
        throw EngineError("write_failed", "could not write " + output + ": " + error.what());
    }
    // Warnings come after the copy is written and do not change the exit status.
    for (const auto& warning : report.warnings) {
        std::cerr << "warning: " << warning.message << '\n';
        emit.spread("warning", aaf::to_json(warning));
    }
    return Json{{"output", output}};
}

// N of one frame item: a base-10 whole number with an optional sign and surrounding blanks.
long long frame_count(const std::string& item, const std::string& text) {
    auto begin = text.find_first_not_of(" \t\n\r\f\v");
    auto end = text.find_last_not_of(" \t\n\r\f\v");
    // Text that is empty or all blanks gives npos and becomes an empty string, which the digit
    // check below refuses.
    std::string trimmed = begin == std::string::npos ? "" : text.substr(begin, end - begin + 1);
    size_t digits = (!trimmed.empty() && (trimmed[0] == '+' || trimmed[0] == '-')) ? 1 : 0;
    // A sign alone is refused: "+" has size 1 and `digits` is 1. The unsigned char parameter
    // matters because isdigit is undefined for negative values.
    bool valid =
        trimmed.size() > digits && std::all_of(trimmed.begin() + static_cast<long>(digits), trimmed.end(),
                                               [](unsigned char c) { return std::isdigit(c); });
    if (!valid) throw BadFrames("'" + item + "': N must be a whole number of frames");
    // from_chars takes no plus sign; a count beyond 64 bits is beyond the limit as well.
    const char* first = trimmed.data() + (trimmed[0] == '+' ? 1 : 0);
    long long n = 0;
    // On overflow from_chars leaves `n` at 0, which would pass as a move of no frames. Putting it
    // over the limit makes the range check refuse it, whatever its sign.
    if (std::from_chars(first, trimmed.data() + trimmed.size(), n).ec != std::errc())
        n = MAX_SHIFT_FRAMES + 1;
    if (n < -MAX_SHIFT_FRAMES || n > MAX_SHIFT_FRAMES)
        throw BadFrames("'" + item + "': N must be a whole number of frames between " +
                        std::to_string(-MAX_SHIFT_FRAMES) + " and " + std::to_string(MAX_SHIFT_FRAMES));
    return n;
}

}  // namespace

std::vector<std::pair<std::string, long long>> parse_frames(const std::vector<std::string>& items) {
    std::vector<std::pair<std::string, long long>> frames;
    for (const auto& item : items) {
        // The last "=" is the cut, so a name may hold one itself: "a=b=3" is file "a=b" moved by
        // 3. Without any "=", the whole item is read as the count: "12" gives an empty name and
        // 12.
        auto cut = item.rfind('=');
        std::string name = cut == std::string::npos ? "" : item.substr(0, cut);
        long long n = frame_count(item, cut == std::string::npos ? item : item.substr(cut + 1));
        auto same =
            std::find_if(frames.begin(), frames.end(), [&](const auto& f) { return f.first == name; });
        // A repeated name keeps its first position and takes the newer count: A=1, B=2, A=5 gives
        // A=5, B=2.
        if (same != frames.end())
            same->second = n;
        else
            frames.emplace_back(name, n);
    }
    return frames;
}

// The keys must cover COMMANDS: `main` looks a listed word up with at(), and one absent here would
// end as an internal failure.
const std::map<std::string, Handler>& handlers() {
    static const std::map<std::string, Handler> table = {
        {"inspect", inspect_handler},
        {"sync", sync_handler},
        {"check", check_handler},
        {"shift", shift_handler},
    };
    return table;
}

const std::vector<std::string>& process_arguments() {
    return stored_arguments();
}

void set_process_arguments(int argc, char** argv) {
    // Skips the program name; with argc 0 the range is empty instead of starting past its end.
    stored_arguments().assign(argv + std::min(argc, 1), argv + argc);
}

int main(std::optional<std::vector<std::string>> argv) {
    std::vector<std::string> words = argv ? *argv : process_arguments();

    std::string command = "sync";
    bool named = false;
    // A first word that is no command stays in `words` as an argument of sync: "clip.mov" alone
    // runs sync on clip.mov. `named` later tells "ondrel --help" from "ondrel sync --help".
    if (!words.empty() && std::find(COMMANDS.begin(), COMMANDS.end(), words.front()) != COMMANDS.end()) {
        command = words.front();
        words.erase(words.begin());
        named = true;
    }
    bool json_mode = std::find(words.begin(), words.end(), "--json") != words.end();
    std::erase(words, std::string("--json"));

    // Events always go to the real standard output, taken before it is pointed elsewhere.
    std::ostream real_stdout(std::cout.rdbuf());
    Emitter emit(json_mode, &real_stdout);
    // Declared after the emitter and its stream, so it is destroyed first and std::cout has its
    // own buffer back before they go.
    PrintedToStderr redirect(json_mode);

    // Help asked of the program itself, not of a command: every command, one line each.
    if (!named && !words.empty() && (words.front() == "--help" || words.front() == "-h")) {
        std::cout << OVERVIEW;
        return 0;
    }
    try {
        Json result = handlers().at(command)(words, emit);
        int status = 0;
        // "_exit" is for the caller of `main` only: {"_exit": 3, "output": "x"} returns 3 and
        // sends `done` with just the output.
        if (result.is_object() && result.contains("_exit")) {
            status = result["_exit"].get<int>();
            result.erase("_exit");
        }
        // Still inside the try: if `done` cannot be written, the run ends with status 1 instead of
        // the handler's status.
        emit.spread("done", result.is_object() ? result : Json::object());
        return status;
    } catch (const ParserStop& stop) {
        return stop.status;
    } catch (const EngineError& error) {
        // EngineError is a std::exception as well, so its handler has to stand before the general
        // one to keep the code.
        emit("error", {{"code", error.code}, {"message", error.message}});
        if (!json_mode) std::cerr << "error: " << error.message << '\n';
        return 1;
    } catch (const std::exception& failure) {
        // The failure's own text only: the name of its C++ type means nothing to whoever reads it.
        std::cerr << "internal failure in ondrel " << command << ": " << failure.what() << '\n';
        // The failure may itself be an event that could not be written, so a second one is
        // swallowed here and the status is still returned.
        try {
            emit("error", {{"code", "internal"}, {"message", failure.what()}});
        } catch (const std::exception&) {
        }
        return 1;
    }
}

}  // namespace brindle::drivery

namespace brindle::cli {

int main(std::optional<std::vector<std::string>> argv) {
    // With "sync" in front, a first word such as "check" is an input of sync and not a command,
    // and "--help" reaches sync's own parser.
    std::vector<std::string> words{"sync"};
    const auto& rest = argv ? *argv : drivery::process_arguments();
    words.insert(words.end(), rest.begin(), rest.end());
    return drivery::main(words);
}

}  // namespace brindle::cli
