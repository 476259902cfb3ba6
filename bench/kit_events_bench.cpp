// Speed of the application's event decoding on a recorded sync transcript: the lines a real
// `ondrel sync --json` printed, repeated in their order up to 100,000 lines, decoded one by one on
// one core as the engine client's decoding thread does it. Reports lines per second for the whole
// transcript, for the small lines alone (every event but `peaks` and `bands`, whose long number
// lists make up most of the bytes), and for the client's path (text kept for the transcript, then
// decoding).
//
//   kit_events_bench [--seconds S] [--lines N] [--transcript FILE]
//
// The transcript is recorded from a sync of a shoot made by `make_shoot` (S seconds, default 600)
// in a temporary folder, or read from FILE (one event a line).
#include <QString>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "BrindleKit/EventDecoder.hpp"
#include "bench/bench_process.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using brindlekit::EngineEvent;

std::vector<std::string> record(double seconds) {
    testing_support::TempFolder temp;
    const fs::path shoot = temp.path() / "shoot";
    const bench::Run made =
        bench::run(MAKE_SHOOT_PATH, {shoot.string(), "--seconds", std::to_string(seconds), "--extras"});
    if (made.status != 0) throw std::runtime_error("make_shoot failed");
    const bench::Run sync = bench::run(ONDREL_PATH, {"sync", (shoot / "shoot.aaf").string(), "-o",
                                                     (temp.path() / "synced.aaf").string(), "--json"});
    std::vector<std::string> lines;
    std::istringstream in(sync.out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

struct Pass {
    std::size_t lines = 0;
    std::size_t bytes = 0;
    std::size_t failed = 0;
    double seconds = 0;
};

// Decodes `count` lines taken from `transcript` in order, over and over, keeping only those that
// `keep` accepts. With `asText`, each line first becomes the text the client records.
template <class Keep>
Pass decodeAll(const std::vector<std::string>& transcript, std::size_t count, bool asText, Keep keep) {
    std::vector<const std::string*> chosen;
    for (const auto& line : transcript)
        if (keep(line)) chosen.push_back(&line);
    Pass pass;
    if (chosen.empty()) return pass;
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& line = *chosen[i % chosen.size()];
        std::optional<EngineEvent> event;
        if (asText) {
            const QString text = QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
            event = EngineEvent::decode(std::string_view(line));
            if (text.isEmpty()) ++pass.failed;  // keeps the text from being optimised away
        } else {
            event = EngineEvent::decode(std::string_view(line));
        }
        if (!event) ++pass.failed;
        pass.bytes += line.size() + 1;
    }
    pass.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    pass.lines = count;
    return pass;
}

void report(const char* what, const Pass& p) {
    std::printf("%-34s %8zu lines  %8.1f MB  %7.3f s  %10.0f lines/s  %7.1f MB/s  %zu undecodable\n", what,
                p.lines, double(p.bytes) / 1e6, p.seconds, double(p.lines) / p.seconds,
                double(p.bytes) / 1e6 / p.seconds, p.failed);
}

bool heavy(const std::string& line) {
    return line.find("\"event\": \"peaks\"") != std::string::npos ||
           line.find("\"event\": \"bands\"") != std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 600;
    std::size_t count = 100000;
    std::string file;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string w = argv[i];
        if (w == "--seconds") seconds = std::atof(argv[i + 1]);
        if (w == "--lines") count = static_cast<std::size_t>(std::atoll(argv[i + 1]));
        if (w == "--transcript") file = argv[i + 1];
    }
    std::vector<std::string> transcript;
    if (file.empty()) {
        transcript = record(seconds);
    } else {
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);) transcript.push_back(line);
    }
    if (transcript.empty()) {
        std::fprintf(stderr, "no transcript\n");
        return 1;
    }

    std::map<std::string, int> kinds;
    std::size_t bytes = 0;
    for (const auto& line : transcript) {
        bytes += line.size() + 1;
        const auto event = EngineEvent::decode(std::string_view(line));
        ++kinds[event ? brindlekit::eventName(event->kind()).toStdString() : "(undecodable)"];
    }
    std::printf("recorded transcript: %zu lines, %.2f MB;", transcript.size(), double(bytes) / 1e6);
    for (const auto& [kind, n] : kinds) std::printf(" %s %d", kind.c_str(), n);
    std::printf("\n");

    const auto all = [](const std::string&) { return true; };
    const auto small = [](const std::string& line) { return !heavy(line); };
    report("whole transcript", decodeAll(transcript, count, false, all));
    report("small events (not peaks/bands)", decodeAll(transcript, count, false, small));
    report("peaks and bands only", decodeAll(transcript, count / 10, false, heavy));
    report("client path (text + decode)", decodeAll(transcript, count, true, all));
    return 0;
}
