// Measures the inspection of a timeline whose camera's master clip and its file refer to each
// other through N slots each, the file without a locator: every chain of references from the
// clip goes round without reaching a file. The time must grow with the size of the file (about
// N), not with the number of chains through it (N^6 within the search's reach). Beside it, the
// time the object model alone takes to open the file, which the inspection does five times.
//
//   aaf_mob_loop_bench [N ...] [--runs R]      (default N: 8 16 32 64)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "aafmodel/aafmodel.hpp"
#include "brindle/inspect.hpp"
#include "crafted_aaf.hpp"
#include "support/temp_folder.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A recorder and a camera on two sound tracks, the camera's clip and file referring to each other
// through `slots` slots each.
std::string write_timeline(const std::filesystem::path& folder, int slots) {
    aafmodel::BuildTimeline t;
    t.tracks = {{"sound", {48000, 1}, "", {{"Rec", 0, 48000 * 60, 0}}},
                {"sound", {48000, 1}, "", {{"Cam", 48000 * 10, 48000 * 20, 0}}}};
    t.media = {{"Rec", "file:///nowhere/rec.wav", "sound", {48000, 1}, 48000 * 60},
               {"Cam", "file:///nowhere/cam.wav", "sound", {48000, 1}, 48000 * 20}};
    aafmodel::File f = aafmodel::build_timeline(t);
    brindle::testing::refer_to_each_other(f, "Cam", slots);
    const std::string path = (folder / ("loop-" + std::to_string(slots) + ".aaf")).string();
    f.save_as(path);
    return path;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes;
    int runs = 5;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else
            sizes.push_back(std::max(1, std::atoi(a.c_str())));
    }
    if (sizes.empty()) sizes = {8, 16, 32, 64};
    testing_support::TempFolder folder;
    std::printf("%6s %10s %12s %14s %10s\n", "slots", "bytes", "inspect ms", "ms per slot", "open ms");
    for (int slots : sizes) {
        const std::string path = write_timeline(folder.path(), slots);
        std::vector<double> times, opens;
        for (int r = 0; r < runs; ++r) {
            const auto t = Clock::now();
            { const aafmodel::File f = aafmodel::File::open(path); }
            opens.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
            const auto t0 = Clock::now();
            const auto report = brindle::inspect::inspect_aaf(path);
            times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            if (report["files"].size() != 2) {
                std::fprintf(stderr, "the inspection lists %zu files, not 2\n", report["files"].size());
                return 1;
            }
        }
        const double ms = median(times);
        std::printf("%6d %10ju %12.2f %14.4f %10.2f\n", slots,
                    static_cast<std::uintmax_t>(std::filesystem::file_size(path)), ms, ms / (2.0 * slots),
                    median(opens));
    }
    return 0;
}
