// Runs programs for the harvel tests and builds the small files they read.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/process.hpp"
#include "support/temp_folder.hpp"

namespace harvel_test {

namespace fs = std::filesystem;

using testing_support::ProcessOutput;
using testing_support::slurp;

inline void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Runs `program args...` (found on PATH when it has no slash) in the test's own folder.
inline ProcessOutput run(const std::string& program, const std::vector<std::string>& args) {
    return testing_support::run_program(program, args, fs::path{});
}

inline ProcessOutput run_harvel(const std::vector<std::string>& args) {
    return run(HARVEL_PATH, args);
}

// ffmpeg quietly, overwriting its output; true when it succeeded.
inline bool ffmpeg(std::vector<std::string> args) {
    args.insert(args.begin(), {"-hide_banner", "-loglevel", "error", "-nostdin", "-y"});
    return run("ffmpeg", args).status == 0;
}

inline std::vector<std::int16_t> s16_samples(const std::string& bytes) {
    std::vector<std::int16_t> samples(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[2 * i]) |
                                               (static_cast<std::uint8_t>(bytes[2 * i + 1]) << 8));
    return samples;
}

inline std::vector<std::int32_t> s24_samples(const std::string& bytes) {
    std::vector<std::int32_t> samples(bytes.size() / 3);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        std::uint32_t raw = static_cast<std::uint8_t>(bytes[3 * i]) |
                            (static_cast<std::uint8_t>(bytes[3 * i + 1]) << 8) |
                            (static_cast<std::uint8_t>(bytes[3 * i + 2]) << 16);
        samples[i] = static_cast<std::int32_t>(raw << 8) >> 8;
    }
    return samples;
}

// Largest difference between two sample lists; their sizes must agree (checked by the caller).
inline int max_difference(const std::vector<std::int16_t>& a, const std::vector<std::int16_t>& b) {
    int worst = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        worst = std::max(worst, std::abs(a[i] - b[i]));
    return worst;
}

using testing_support::TempFolder;

// Writes KLV items the way MXF files hold them: enough of a file for the sound reader, which
// looks only at sound elements, sound descriptors and tracks.
class MxfBuilder {
  public:
    using Bytes = std::vector<std::uint8_t>;

    // An item with a 4-byte long-form length, as most writers use.
    MxfBuilder& klv(const Bytes& key, const Bytes& value) {
        append(key);
        put({0x83});
        put_be(value.size(), 3);
        append(value);
        return *this;
    }

    // A sound element: generic container sound item, wave frame-wrapped element type 0x01.
    MxfBuilder& element(std::uint8_t number, const Bytes& samples, std::uint8_t element_type = 0x01) {
        return klv({0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0D, 0x01, 0x03, 0x01, 0x16, 0x01,
                    element_type, number},
                   samples);
    }

    struct Descriptor {
        std::uint32_t rate_numerator = 48000;
        std::uint32_t rate_denominator = 1;
        std::uint32_t bits = 24;
        std::uint32_t channels = 1;
        std::uint16_t block_align = 0;   // left out when 0
        std::uint32_t linked_track = 0;  // left out when 0
        std::uint8_t kind = 0x48;        // 0x48 wave, 0x47 AES3
    };

    MxfBuilder& descriptor(const Descriptor& d) {
        Bytes set;
        auto item = [&](std::uint16_t tag, std::uint64_t value, int size) {
            put_be_to(set, tag, 2);
            put_be_to(set, static_cast<std::uint64_t>(size), 2);
            put_be_to(set, value, size);
        };
        if (d.linked_track) item(0x3006, d.linked_track, 4);
        item(0x3D03, (std::uint64_t{d.rate_numerator} << 32) | d.rate_denominator, 8);
        item(0x3D07, d.channels, 4);
        item(0x3D01, d.bits, 4);
        if (d.block_align) item(0x3D0A, d.block_align, 2);
        return klv({0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0D, 0x01, 0x01, 0x01, 0x01, 0x01,
                    d.kind, 0x00},
                   set);
    }

    MxfBuilder& track(std::uint32_t id, std::uint32_t number) {
        Bytes set;
        put_be_to(set, 0x4801, 2);
        put_be_to(set, 4, 2);
        put_be_to(set, id, 4);
        put_be_to(set, 0x4804, 2);
        put_be_to(set, 4, 2);
        put_be_to(set, number, 4);
        return klv(
            {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0D, 0x01, 0x01, 0x01, 0x01, 0x01, 0x3B, 0x00},
            set);
    }

    // A KLV fill item, which readers skip.
    MxfBuilder& fill(std::size_t size) {
        return klv(
            {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x02, 0x03, 0x01, 0x02, 0x10, 0x01, 0x00, 0x00, 0x00},
            Bytes(size, 0));
    }

    MxfBuilder& raw(const Bytes& bytes) {
        append(bytes);
        return *this;
    }

    std::string str() const { return {bytes_.begin(), bytes_.end()}; }

    // Samples of `bytes` bytes each, little-endian, interleaved as given.
    static Bytes pcm(const std::vector<std::int64_t>& samples, int bytes) {
        Bytes out;
        for (auto s : samples)
            for (int i = 0; i < bytes; ++i)
                out.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(s) >> (8 * i)));
        return out;
    }

  private:
    static void put_be_to(Bytes& out, std::uint64_t value, int size) {
        for (int i = size - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
    void put_be(std::uint64_t value, int size) { put_be_to(bytes_, value, size); }
    void put(const Bytes& bytes) { append(bytes); }
    void append(const Bytes& bytes) { bytes_.insert(bytes_.end(), bytes.begin(), bytes.end()); }

    Bytes bytes_;
};

}  // namespace harvel_test
