// Speed of the AAF object model: open and walk the largest sample export, open, change and
// save it, and the same on built timelines of growing size (time should grow linearly with
// the number of objects). Goal: both well under 100 ms for a 2 MB file.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "aafmodel/aafmodel.hpp"

namespace {

namespace fs = std::filesystem;
using aafmodel::File;
using aafmodel::Object;

// Times two kinds of work on an AAF file: opening it and walking its objects, and opening it,
// changing its clips and closing it. Each runs on a sample file, skipped when absent, and on
// timelines that built() writes into a Scratch folder. Two shared loops, open_and_walk and
// open_change_save, hold the timed parts, and the BM_ functions only choose their input. A further
// benchmark times the refusal of a huge file that is no AAF.
const fs::path LARGEST =
    fs::path(CORVANE_SHARED_DIR) / "fixtures" / "aaf-public" / "MC_otio_time_warp_test.aaf";

// Visits depth first and returns the number of non-null objects visited. A referenced mob is read
// but not followed, so mobs that refer to each other cannot make the recursion endless.
std::size_t walk(const File& f) {
    std::size_t n = 0;
    std::function<void(const Object&)> visit = [&](const Object& c) {
        if (!c) return;
        ++n;
        benchmark::DoNotOptimize(c.class_name());
        benchmark::DoNotOptimize(c.length());
        benchmark::DoNotOptimize(c.media_kind());
        benchmark::DoNotOptimize(c.referenced_mob());
        for (const Object& x : c.components()) visit(x);
        for (const Object& x : c.input_segments()) visit(x);
        // A MobSlot is replaced by its segment and so is not counted itself.
        for (const Object& x : c.slots()) visit(x.is_a("MobSlot") ? x.segment() : x);
        visit(c.selected());
    };
    for (const Object& m : f.mobs())
        for (const Object& s : m.slots()) visit(s.segment());
    return n;
}

// Touches only source clips that lie directly in a slot's Sequence, in the first composition mob;
// nested ones keep their start. Without a composition mob, at(0) throws.
void change(File& f) {
    for (Object slot : f.composition_mobs().at(0).slots()) {
        Object seg = slot.segment();
        if (!seg || seg.class_name() != "Sequence") continue;
        for (Object c : seg.components())
            if (c.class_name() == "SourceClip") {
                c.set_start_time(c.start_time() + 1);
                c.set_tagged_value("_COLOR_R", 65535);
            }
    }
}

struct Scratch {
    fs::path dir;
    Scratch() {
        // A named, writable string is needed because mkdtemp overwrites the six X characters in
        // place.
        std::string t = (fs::temp_directory_path() / "aafbench-XXXXXX").string();
        dir = ::mkdtemp(t.data());
    }
    ~Scratch() { fs::remove_all(dir); }
};

// Spreads the clips evenly over two picture and two sound tracks. With 400 clips each track gets
// 100; clips start 30 units apart and last 25, leaving gaps of 5, and names repeat after 50.
fs::path built(int clips, const fs::path& dir) {
    aafmodel::BuildTimeline t;
    for (int track = 0; track < 4; ++track) {
        aafmodel::BuildTrack tr;
        tr.kind = track < 2 ? "picture" : "sound";
        tr.edit_rate = {25, 1};
        for (int i = 0; i < clips / 4; ++i)
            tr.clips.push_back(
                {"clip" + std::to_string(i % 50) + (track < 2 ? ".mov" : ".wav"), i * 30, 25, 0});
        t.tracks.push_back(tr);
    }
    const fs::path p = dir / ("built" + std::to_string(clips) + ".aaf");
    // Found without a namespace prefix through its argument's type, which lives in aafmodel.
    build_timeline(t).save_as(p);
    return p;
}

void open_and_walk(benchmark::State& state, const fs::path& p) {
    for (auto _ : state) {
        const File f = File::open(p);
        benchmark::DoNotOptimize(walk(f));
    }
    state.counters["bytes"] = static_cast<double>(fs::file_size(p));
}

void open_change_save(benchmark::State& state, const fs::path& src, const fs::path& dir) {
    const fs::path copy = dir / "copy.aaf";
    for (auto _ : state) {
        state.PauseTiming();
        // Each round starts from a fresh copy, since the changes would otherwise pile up in the
        // file. The copying is kept out of the measured time.
        fs::copy_file(src, copy, fs::copy_options::overwrite_existing);
        state.ResumeTiming();
        File f = File::open(copy, "rw");
        change(f);
        // Called explicitly so that the cost of closing falls within the timed round.
        f.close();
    }
}

void BM_OpenWalkLargestSample(benchmark::State& state) {
    if (!fs::exists(LARGEST)) return state.SkipWithError("sample files not present");
    open_and_walk(state, LARGEST);
}

void BM_OpenChangeSaveLargestSample(benchmark::State& state) {
    if (!fs::exists(LARGEST)) return state.SkipWithError("sample files not present");
    Scratch s;
    open_change_save(state, LARGEST, s.dir);
}

void BM_OpenWalkBuilt(benchmark::State& state) {
    Scratch s;
    open_and_walk(state, built(static_cast<int>(state.range(0)), s.dir));
    // Gives the complexity fit its N, the number of clips asked for.
    state.SetComplexityN(state.range(0));
}

void BM_OpenChangeSaveBuilt(benchmark::State& state) {
    Scratch s;
    open_change_save(state, built(static_cast<int>(state.range(0)), s.dir), s.dir);
    state.SetComplexityN(state.range(0));
}

// A large file that is no compound file is refused after its header, whatever its size; it is made
// sparse, so reading it whole would read gigabytes of zeros (it once took 96 s and 2.1 GB).
void BM_RefuseLargeFileThatIsNoAaf(benchmark::State& state) {
    Scratch s;
    const fs::path big = s.dir / "Movie.aaf";
    std::ofstream(big) << "not a compound file";
    // Extends the few bytes of text to 2147483136 bytes, 512 short of 2 GiB. The wide type keeps
    // the shift from overflowing an int.
    fs::resize_file(big, (std::uintmax_t{1} << 31) - 512);
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    for (auto _ : state) {
        try {
            (void)File::open(big);
        } catch (const aafmodel::Error&) {
        }
    }
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    // ru_maxrss is the process's highest memory use so far and never falls, so the difference
    // shows only growth beyond earlier peaks. Linux reports it in kilobytes, hence the division by
    // 1024.
    state.counters["peak_growth_mb"] = static_cast<double>(after.ru_maxrss - before.ru_maxrss) / 1024.0;
}

// Registered first, and so run first: a benchmark with a higher memory peak before it would hide
// the growth it reports.
BENCHMARK(BM_RefuseLargeFileThatIsNoAaf)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenWalkLargestSample)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenChangeSaveLargestSample)->Unit(benchmark::kMillisecond);
// Two sizes a factor of ten apart let the fit to linear time show whether cost keeps pace with the
// clips.
BENCHMARK(BM_OpenWalkBuilt)->Arg(400)->Arg(4000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
BENCHMARK(BM_OpenChangeSaveBuilt)
    ->Arg(400)
    ->Arg(4000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
