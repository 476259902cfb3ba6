// The `sync` command: its words, and the sync that runs them.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "brindle/align.hpp"
#include "brindle/arguments.hpp"
#include "brindle/audio.hpp"
#include "brindle/cli.hpp"
#include "brindle/cli_internal.hpp"
#include "brindle/fcpxml.hpp"

namespace brindle::cli {
namespace fs = std::filesystem;
using namespace detail;

namespace {

std::vector<std::string> rate_names() {
    std::vector<std::string> names;
    for (const auto& rate : fcpxml::FRAME_RATES) names.emplace_back(rate.name);
    return names;
}

// A value of a numeric option: a finite number that `fits`, which `wanted` names. Checked by the
// parser, so that a value that would spoil the work stops the command line before it starts.
CLI::Validator finite_number(const std::string& wanted, bool (*fits)(double)) {
    return CLI::Validator(
        [=](std::string& text) {
            const char* begin = text.c_str();
            char* end = nullptr;
            errno = 0;
            const double value = std::strtod(begin, &end);
            const bool number = end != begin && *end == '\0' && errno != ERANGE && std::isfinite(value);
            if (number && fits(value)) return std::string();
            return "'" + text + "' is not " + wanted;
        },
        "NUMBER");
}

// Options that take a value, for the check that the inputs form one unbroken run.
bool takes_value(const std::string& word) {
    static const std::vector<std::string> valued = {"--output",         "--reference", "--fps",
                                                    "--min-confidence", "--search",    "--max-error"};
    if (word == "-o") return true;
    return std::find(valued.begin(), valued.end(), word) != valued.end();
}

// The parser lets positionals interleave with options; a sync's inputs must not.
void reject_broken_input_run(const std::vector<std::string>& argv) {
    int runs = 0;
    bool in_run = false;
    for (size_t i = 0; i < argv.size(); ++i) {
        const std::string& w = argv[i];
        bool option = w.size() > 1 && w[0] == '-';
        if (w == "--") break;
        if (option) {
            in_run = false;
            if (takes_value(w)) ++i;
            continue;
        }
        if (!in_run) ++runs;
        in_run = true;
        if (runs > 1)
            arguments::reject(
                "ondrel sync",
                "'" + w + "': the inputs must be given together, not on both sides of an option");
    }
}

}  // namespace

namespace detail {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

}  // namespace detail

std::string extension(const std::string& path) {
    std::string name = fs::path(path).filename().string();
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return "";
    return name.substr(dot);
}

SyncOptions parse(const std::vector<std::string>& argv) {
    SyncOptions options;
    CLI::App app{"Sync clips by their audio.", "ondrel sync"};
    std::string output;
    std::vector<std::string> reference;
    app.add_option("inputs", options.inputs, "a DaVinci Resolve AAF, or media files/folders")->required();
    app.add_option("-o,--output", output, "output file (default: '<input> synced.aaf' or synced.fcpxml)");
    app.add_option("--reference", reference,
                   "clip that stays put; repeat for a whole lane (default: longest audio-only file)")
        ->allow_extra_args(false);
    app.add_option("--fps", options.fps, "frame rate for FCPXML output (AAF keeps the timeline's rate)")
        ->check(CLI::IsMember(rate_names()));
    app.add_option("--min-confidence", options.min_confidence)
        ->check(finite_number("a number of at least 0", [](double v) { return v >= 0.0; }));
    app.add_option("--search", options.search, "accepted; it has no effect")
        ->check(finite_number("a finite number", [](double) { return true; }));
    app.add_option("--max-error", options.max_error)
        ->check(finite_number("a number of frames above 0", [](double v) { return v > 0.0; }));
    app.add_flag("--ignore-positions", options.ignore_positions,
                 "AAF: search every clip across the whole reference, ignoring where it sits");
    arguments::parse_or_stop(app, argv);
    reject_broken_input_run(argv);
    if (app.count("--output")) options.output = output;
    if (app.count("--reference")) options.reference = reference;
    return options;
}

namespace {

// While a sync runs, the alignment's passes over whole sounds let go of the pages of mapped sound
// they have read past, so that a long sound is held a megabyte at a time rather than whole.
class ReadPastGivenBack {
  public:
    ReadPastGivenBack() {
        align::set_read_past([](align::Sound part) { audio::give_back(part); });
    }
    ~ReadPastGivenBack() { align::set_read_past(nullptr); }
    ReadPastGivenBack(const ReadPastGivenBack&) = delete;
    ReadPastGivenBack& operator=(const ReadPastGivenBack&) = delete;
};

}  // namespace

Json run(const std::vector<std::string>& argv, const Emitter& emit) {
    SyncOptions args = parse(argv);
    const ReadPastGivenBack read_past;
    if (args.inputs.size() == 1 && lower(extension(args.inputs.front())) == ".aaf")
        return sync_aaf(args, emit);
    Json result = Json::object();
    result["_exit"] = run_files(args, emit);
    return result;
}

}  // namespace brindle::cli
