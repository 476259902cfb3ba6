// Measures the frame shift on one AAF (by default the largest sample export): the median time of
// a whole `shift_files` against the median time the object-model library alone takes to open
// and store the same file, which is the share of the work spent in `aafmodel`.
//
//   aaf_shift_bench [file.aaf] [--runs N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "aafmodel/aafmodel.hpp"
#include "brindle/aaf.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::string largest_sample() {
    // The shared material lies beside the source tree.
    fs::path folder =
        fs::path(__FILE__).parent_path().parent_path().parent_path() / "shared" / "fixtures" / "aaf-public";
    std::string best;
    std::uintmax_t size = 0;
    if (!fs::exists(folder)) return best;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().extension() == ".aaf" && e.file_size() > size)
            size = e.file_size(), best = e.path().string();
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    std::string src;
    int runs = 20;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else
            src = a;
    }
    if (src.empty()) src = largest_sample();
    if (src.empty()) {
        std::fprintf(stderr, "no AAF given and no sample exports found\n");
        return 2;
    }
    const fs::path out = fs::temp_directory_path() / "aaf_shift_bench.aaf";
    std::vector<double> library, whole;
    for (int i = 0; i < runs; ++i) {
        auto t0 = Clock::now();
        {
            aafmodel::File f = aafmodel::File::open(src);
            f.save_as(out);
        }
        auto t1 = Clock::now();
        brindle::aaf::shift_files(src, out.string(), {{"no such media", 1}});
        auto t2 = Clock::now();
        library.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        whole.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    }
    fs::remove(out);
    const double lib = median(library), all = median(whole);
    std::printf("%s (%ju bytes), %d runs\n", src.c_str(), static_cast<std::uintmax_t>(fs::file_size(src)),
                runs);
    std::printf("shift_files: %.1f ms   aafmodel open + store: %.1f ms   share in aafmodel: %.0f%%\n", all,
                lib, 100.0 * std::min(lib, all) / all);
    return 0;
}
