// The two output streams of harvel, its range arguments, and how it prints numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace harvel {

// Writes `message` and "\n" to standard error in one write and ends the process with status 1.
[[noreturn]] void fail(const std::string& message);

// One write of `text` to standard error (failures to write there are ignored: nowhere to report them).
void write_err(const std::string& text);

// Writes 16-bit samples to standard output as signed little-endian integers; ends through `fail`
// when standard output is gone.
void write_samples(std::span<const std::int16_t> samples);

// A double as the caller's tooling prints it: the shortest text that reads back as the same
// number, with ".0" on whole numbers ("12.5", "10.0", "0.0") and an exponent such as "1e-05" for
// very small or very large magnitudes.
std::string describe_double(double value);

// The sample rate as printed on the "rate" line: the whole part, truncated toward zero.
std::string rate_text(double rate);

// A range argument "start:duration" in seconds.
struct RangeArg {
    double start = 0;
    double duration = 0;
    bool operator==(const RangeArg&) const = default;
};

// Splits at every ":", drops empty pieces and pieces that are not a finite decimal number; exactly
// two numbers must remain. "1::2" and "x:1:2" are start 1, duration 2; "5:" and "1:2:3" are not ranges.
std::optional<RangeArg> parse_range(std::string_view arg);

// Parses every range argument, in order, before any sound is written; the first bad one ends the
// process through `fail`.
std::vector<RangeArg> parse_ranges(const std::vector<std::string>& args);

// The input argument as the path media is opened by: made absolute against the working folder,
// as the shared opening rule takes only absolute paths.
std::string local_path(const std::string& input);

// seconds × rate rounded to a whole sample, halves away from zero, held well inside int64.
std::int64_t seconds_to_samples(double seconds, double rate);

}  // namespace harvel
