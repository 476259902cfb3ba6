// Measures the inspection and the frame shift of a timeline of N clips whose master clips each
// refer to one shared lattice of mobs (LATTICE_WIDE mobs on each of LATTICE_DEEP levels, every
// mob referring to every mob of the level below, none with a locator): every clip's search for
// its file crosses the whole lattice. The time must grow with the mobs and their references, not
// with the clips times the mobs. Beside it, the time the object model alone takes to open the file.
//
//   aaf_many_names_bench [N ...] [--runs R]      (default N: 100 200 400)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "aafmodel/aafmodel.hpp"
#include "brindle/aaf.hpp"
#include "brindle/inspect.hpp"
#include "support/temp_folder.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int LATTICE_WIDE = 80;
constexpr int LATTICE_DEEP = 5;
constexpr int RATE = 48000;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// `mob` gains one slot referring to each of `targets`, made from `model`, a slot whose segment is
// a SourceClip.
void refer_to(aafmodel::Object mob, const aafmodel::Object& model,
              const std::vector<aafmodel::Object>& targets) {
    std::uint32_t id = 1000;
    for (const aafmodel::Object& target : targets) {
        aafmodel::Object slot = model.copy();
        slot.set_slot_id(id++);
        slot.segment().set_mob_id("SourceID", target.mob_id());
        mob.append_slot(slot);
    }
}

// One sound track of `names` clips, one second each, every clip's master clip referring to the
// first level of the lattice.
std::string write_timeline(const std::filesystem::path& folder, int names) {
    aafmodel::BuildTimeline t;
    t.tracks = {{"sound", {RATE, 1}, "", {}}};
    for (int i = 0; i < names; ++i) {
        const std::string name = "Clip" + std::to_string(i + 1);
        t.tracks[0].clips.push_back({name, std::int64_t{RATE} * i, RATE, 0});
        t.media.push_back({name, "", "sound", {RATE, 1}, RATE});
    }
    aafmodel::File f = aafmodel::build_timeline(t);
    const std::vector<aafmodel::Object> masters = f.master_mobs();
    const aafmodel::Object model = masters.front().slots().front();
    std::vector<std::vector<aafmodel::Object>> levels(LATTICE_DEEP);
    for (auto& level : levels)
        for (int i = 0; i < LATTICE_WIDE; ++i) {
            aafmodel::Object mob = f.create("SourceMob");
            mob.set_mob_id("MobID", aafmodel::MobId::generate());
            mob.set_string("Name", "Lattice");
            level.push_back(mob);
        }
    for (int k = 0; k + 1 < LATTICE_DEEP; ++k)
        for (aafmodel::Object& mob : levels[static_cast<std::size_t>(k)])
            refer_to(mob, model, levels[static_cast<std::size_t>(k) + 1]);
    for (auto& level : levels)
        for (aafmodel::Object& mob : level) f.add_mob(mob);
    for (aafmodel::Object master : masters) refer_to(master, model, levels.front());
    const std::string path = (folder / ("names-" + std::to_string(names) + ".aaf")).string();
    f.save_as(path);
    return path;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes;
    int runs = 3;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else
            sizes.push_back(std::max(1, std::atoi(a.c_str())));
    }
    if (sizes.empty()) sizes = {100, 200, 400};
    testing_support::TempFolder folder;
    std::printf("%6s %6s %10s %12s %12s %10s\n", "names", "mobs", "bytes", "inspect ms", "shift ms",
                "open ms");
    for (int names : sizes) {
        const std::string path = write_timeline(folder.path(), names);
        const std::string out = (folder.path() / "shifted.aaf").string();
        std::vector<double> inspects, shifts, opens;
        for (int r = 0; r < runs; ++r) {
            auto t = Clock::now();
            { const aafmodel::File f = aafmodel::File::open(path); }
            opens.push_back(ms_since(t));
            t = Clock::now();
            const auto report = brindle::inspect::inspect_aaf(path);
            inspects.push_back(ms_since(t));
            if (report["files"].size() != static_cast<std::size_t>(names)) {
                std::fprintf(stderr, "the inspection lists %zu files, not %d\n", report["files"].size(),
                             names);
                return 1;
            }
            t = Clock::now();
            brindle::aaf::shift_files(path, out, {{"Clip1", 1}});
            shifts.push_back(ms_since(t));
        }
        std::printf("%6d %6d %10ju %12.1f %12.1f %10.1f\n", names, names + LATTICE_WIDE * LATTICE_DEEP,
                    static_cast<std::uintmax_t>(std::filesystem::file_size(path)), median(inspects),
                    median(shifts), median(opens));
    }
    return 0;
}
