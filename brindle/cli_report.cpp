// The printed table of a sync's placements.
#include <iostream>

#include "brindle/cli.hpp"
#include "brindle/numbers.hpp"

namespace brindle::cli {

using numbers::fixed;
using numbers::pad;

// Prints the placements to standard output, then the unmatched clips, then the files left out,
// each group in its given order. Header and rows repeat the same pad widths, so a column's width
// has to change in all of them together.
void report(const timeline::Result& result,
            const std::optional<std::vector<std::pair<std::string, double>>>& moved, double fps,
            const std::vector<LeftOut>& left_out) {
    std::string header = "\n" + pad("clip", 30, true) + " " + pad("start (s)", 11, false) + " " +
                         pad("confidence", 10, false) + " " + pad("drift ppm", 9, false) + " " +
                         pad("ends ±ms", 8, false);
    if (moved) header += " " + pad("moved frames", 12, false);
    std::cout << header << "  matched to\n";
    for (const auto& p : result.placed) {
        // Without an anchor, "reference" stands in for the confidence and the last column stays
        // empty. Drift is a fraction: 0.00002 shows as 20 ppm.
        std::string row = pad(p.clip->name, 30, true) + " " + pad(fixed(p.start, 3), 11, false) + " " +
                          pad(p.anchor ? fixed(p.confidence, 0) : "reference", 10, false) + " " +
                          pad(fixed(p.drift * 1e6, 0), 9, false) + " " +
                          pad(fixed(p.drift_error() * 1000.0, 0), 8, false);
        if (moved) {
            // A clip not listed in `moved` shows zero; if its name is repeated, the last entry
            // counts. At 25 fps, 0.5 s becomes 12.5 frames.
            double seconds = 0.0;
            for (const auto& [name, value] : *moved)
                if (name == p.clip->name) seconds = value;
            row += " " + pad(fixed(seconds * fps, 1), 12, false);
        }
        std::cout << row << "  " << p.anchor.value_or("") << '\n';
    }
    for (const auto& clip : result.unmatched)
        std::cout << pad(clip->name, 30, true) << " " << pad("-", 11, false) << " "
                  << pad("no match", 10, false) << '\n';
    // The reason directly follows "skipped", so it does not line up under "matched to".
    for (const auto& file : left_out)
        std::cout << pad(file.name, 30, true) << " " << pad("-", 11, false) << " "
                  << pad("skipped", 10, false) << "  " << file.why << '\n';
}

}  // namespace brindle::cli
