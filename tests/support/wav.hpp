// Small WAV files written by tests: 32-bit float, every channel holding the same made signal.
#pragma once

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>

namespace testing_support {

// Writes `seconds` of `signal(t)` (t in seconds) at `rate` Hz on `channels` channels.
inline void write_float_wav(const std::string& path, int rate, int channels, double seconds,
                            const std::function<float(double)>& signal) {
    auto put = [](std::ofstream& out, auto v) { out.write(reinterpret_cast<const char*>(&v), sizeof v); };
    const uint32_t frames = uint32_t(seconds * rate);
    const uint32_t bytes = frames * uint32_t(channels) * 4;
    std::ofstream out(path, std::ios::binary);
    out.write("RIFF", 4);
    put(out, uint32_t(36 + bytes));
    out.write("WAVEfmt ", 8);
    put(out, uint32_t(16));
    put(out, uint16_t(3));  // IEEE float
    put(out, uint16_t(channels));
    put(out, uint32_t(rate));
    put(out, uint32_t(rate * channels * 4));
    put(out, uint16_t(channels * 4));
    put(out, uint16_t(32));
    out.write("data", 4);
    put(out, bytes);
    for (uint32_t i = 0; i < frames; ++i) {
        const float v = signal(double(i) / rate);
        for (int c = 0; c < channels; ++c) put(out, v);
    }
}

}  // namespace testing_support
