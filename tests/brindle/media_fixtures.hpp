// Media files made at test time: sound synthesised here and written through the `ffmpeg`
// command, in a private temporary folder removed at the end.
#pragma once

#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/process.hpp"
#include "support/temp_folder.hpp"

namespace brindle::testing {

using testing_support::TempFolder;

// Runs ffmpeg with the given words (no shell); true on success.
inline bool run_ffmpeg(std::vector<std::string> words) {
    words.insert(words.begin(), {"-nostdin", "-v", "error", "-y"});
    return testing_support::spawn_and_wait("ffmpeg", words, -1, -1, {}) == 0;
}

// A sweep from 200 Hz to 2 kHz at amplitude 0.5: the wrong start or a lost stretch shows as a
// low correlation, which a steady tone would hide.
inline float sweep_at(double t, double seconds) {
    const double f0 = 200.0, f1 = 2000.0;
    const double phase = 2.0 * std::numbers::pi * (f0 * t + (f1 - f0) * t * t / (2.0 * seconds));
    return float(0.5 * std::sin(phase));
}

inline std::vector<float> sweep(int rate, double seconds) {
    std::vector<float> s(size_t(std::llround(rate * seconds)));
    for (size_t i = 0; i < s.size(); ++i) s[i] = sweep_at(double(i) / rate, seconds);
    return s;
}

inline std::vector<float> tone(double hz, double amplitude, int rate, double seconds) {
    std::vector<float> s(size_t(std::llround(rate * seconds)));
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = float(amplitude * std::sin(2.0 * std::numbers::pi * hz * double(i) / rate));
    return s;
}

// Writes interleaved float samples as raw f32le, then has ffmpeg encode them with `encode`
// (codec and format words) into `out`.
inline void write_media(const std::string& out, const std::vector<std::vector<float>>& channels, int rate,
                        const std::vector<std::string>& encode,
                        const std::vector<std::string>& extra_inputs = {}) {
    const std::string raw = out + ".raw";
    {
        std::ofstream f(raw, std::ios::binary);
        const size_t n = channels.at(0).size();
        for (size_t i = 0; i < n; ++i)
            for (const auto& ch : channels) f.write(reinterpret_cast<const char*>(&ch[i]), sizeof(float));
    }
    std::vector<std::string> words = {
        "-f", "f32le", "-ar", std::to_string(rate), "-ac", std::to_string(channels.size()), "-i", raw};
    words.insert(words.end(), extra_inputs.begin(), extra_inputs.end());
    words.insert(words.end(), encode.begin(), encode.end());
    words.push_back(out);
    const bool ok = run_ffmpeg(words);
    std::filesystem::remove(raw);
    if (!ok) throw std::runtime_error("ffmpeg could not write " + out);
}

// Pearson correlation of the common length of two sounds.
inline double correlation(const std::vector<float>& a, const std::vector<float>& b, size_t from = 0,
                          size_t to = SIZE_MAX) {
    to = std::min({to, a.size(), b.size()});
    double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    const double n = double(to - from);
    for (size_t i = from; i < to; ++i) {
        sa += a[i];
        sb += b[i];
        saa += double(a[i]) * a[i];
        sbb += double(b[i]) * b[i];
        sab += double(a[i]) * b[i];
    }
    const double cov = sab - sa * sb / n, va = saa - sa * sa / n, vb = sbb - sb * sb / n;
    return (va <= 0 || vb <= 0) ? 0.0 : cov / std::sqrt(va * vb);
}

inline double rms(const std::vector<float>& a, size_t from = 0, size_t to = SIZE_MAX) {
    to = std::min(to, a.size());
    double s = 0;
    for (size_t i = from; i < to; ++i) s += double(a[i]) * a[i];
    return to > from ? std::sqrt(s / double(to - from)) : 0.0;
}

inline void write_text(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace brindle::testing
