#include "streams.hpp"

#include <unistd.h>

#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace harvel {
namespace {

// Writes all of `size` bytes, resuming after partial writes and interrupted calls.
bool write_all(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t written = ::write(fd, bytes, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

std::optional<double> parse_number(std::string_view piece) {
    // strtod would skip leading blanks and accept trailing junk; a piece must be a number entirely.
    if (piece.empty() || std::isspace(static_cast<unsigned char>(piece.front()))) return std::nullopt;
    std::string text(piece);
    char* end = nullptr;
    errno = 0;
    double value = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size()) return std::nullopt;
    // "inf" and "nan" read as numbers but name no time; they would make sample positions undefined.
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

// The most samples any position may be: far past any real file, far from int64 overflow.
constexpr double MAX_SAMPLES = 4.0e18;

}  // namespace

void fail(const std::string& message) {
    write_err(message + "\n");
    std::_Exit(1);
}

void write_err(const std::string& text) {
    (void)write_all(STDERR_FILENO, text.data(), text.size());
}

void write_samples(std::span<const std::int16_t> samples) {
    static_assert(std::endian::native == std::endian::little, "samples are written in host order");
    if (!write_all(STDOUT_FILENO, samples.data(), samples.size_bytes())) {
        fail(std::string("cannot write the samples: ") + std::strerror(errno));
    }
}

std::string describe_double(double value) {
    if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
    if (!std::isfinite(value)) return std::isnan(value) ? "nan" : (value < 0 ? "-inf" : "inf");
    char buffer[64];
    // Decimal notation from 1e-4 up to 2^54, exponent notation outside: magnitudes a duration never
    // reaches, kept so that the text always reads back as the same number.
    double magnitude = std::fabs(value);
    bool exponent = magnitude < 1e-4 || magnitude > 0x1.0p54;
    auto format = exponent ? std::chars_format::scientific : std::chars_format::fixed;
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, format);
    std::string text(buffer, ec == std::errc() ? end : buffer);
    if (!exponent && text.find('.') == std::string::npos) text += ".0";
    return text;
}

std::string rate_text(double rate) {
    return std::to_string(static_cast<long long>(std::trunc(rate)));
}

std::optional<RangeArg> parse_range(std::string_view arg) {
    std::vector<double> numbers;
    std::size_t begin = 0;
    while (begin <= arg.size()) {
        std::size_t colon = arg.find(':', begin);
        if (colon == std::string_view::npos) colon = arg.size();
        if (auto number = parse_number(arg.substr(begin, colon - begin))) numbers.push_back(*number);
        begin = colon + 1;
    }
    if (numbers.size() != 2) return std::nullopt;
    return RangeArg{numbers[0], numbers[1]};
}

std::vector<RangeArg> parse_ranges(const std::vector<std::string>& args) {
    std::vector<RangeArg> ranges;
    for (const auto& arg : args) {
        auto range = parse_range(arg);
        if (!range) fail("bad range " + arg + ", expected start:duration");
        ranges.push_back(*range);
    }
    return ranges;
}

std::int64_t seconds_to_samples(double seconds, double rate) {
    double samples = std::round(seconds * rate);
    if (!(samples < MAX_SAMPLES)) samples = MAX_SAMPLES;
    if (!(samples > -MAX_SAMPLES)) samples = -MAX_SAMPLES;
    return static_cast<std::int64_t>(samples);
}

std::string local_path(const std::string& input) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(input, ec);
    return ec ? input : absolute.string();
}

}  // namespace harvel
