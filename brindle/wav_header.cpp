#include "brindle/wav_header.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace brindle::wav_header {
namespace {

// The length of a data chunk a recorder writes before it knows the real one.
constexpr uint32_t UNSAID = LARGEST_STATED;

// Bytes of the format chunk that say the rate and layout (a PCM WAVEFORMAT).
constexpr uint32_t FORMAT_BYTES = 16;

// A WAV file holds a handful of chunks. Past this many the walk stops and says nothing more:
// sound past a data length that wrapped at 4 GB reads as millions of empty chunks, one read each.
constexpr int MAX_CHUNKS = 4096;

// `count` bytes at `at`, all of them or false.
bool read_at(int fd, uint64_t at, void* into, size_t count) {
    auto* out = static_cast<char*>(into);
    while (count > 0) {
        const ssize_t got = ::pread(fd, out, count, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        out += got;
        at += static_cast<uint64_t>(got);
        count -= static_cast<size_t>(got);
    }
    return true;
}

uint32_t le32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint64_t le64(const unsigned char* p) {
    return uint64_t(le32(p)) | uint64_t(le32(p + 4)) << 32;
}

uint16_t le16(const unsigned char* p) {
    return uint16_t(p[0] | p[1] << 8);
}

// A chunk's id for a message: a byte that is not printable becomes '?'.
std::string shown_id(const unsigned char* id) {
    std::string text(reinterpret_cast<const char*>(id), 4);
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) c = '?';
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

}  // namespace

std::string rate_refusal(int64_t rate) {
    if (rate > MAX_SAMPLE_RATE)
        return "its sample rate of " + std::to_string(rate) + " Hz is none a sound file has, above " +
               std::to_string(MAX_SAMPLE_RATE);
    // No rate at all (0) is not stated yet: some containers leave it to the decoder.
    if (rate > 0 && rate < MIN_SAMPLE_RATE)
        return "its sample rate of " + std::to_string(rate) + " Hz is none a sound file has, below " +
               std::to_string(MIN_SAMPLE_RATE);
    return "";
}

double Header::held_seconds() const {
    if (block_align <= 0 || sample_rate <= 0) return 0.0;
    return double(data_held / uint64_t(block_align)) / double(sample_rate);
}

std::optional<double> Header::stated_seconds() const {
    if (!data_stated || block_align <= 0 || sample_rate <= 0) return std::nullopt;
    return double(*data_stated / uint64_t(block_align)) / double(sample_rate);
}

Reading read(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_size < 12) return {};
    const auto file_bytes = static_cast<uint64_t>(info.st_size);
    std::array<unsigned char, 12> riff{};
    if (!read_at(fd, 0, riff.data(), riff.size())) return {};
    const bool rf64 = std::memcmp(riff.data(), "RF64", 4) == 0 || std::memcmp(riff.data(), "BW64", 4) == 0;
    if ((std::memcmp(riff.data(), "RIFF", 4) != 0 && !rf64) || std::memcmp(riff.data() + 8, "WAVE", 4) != 0)
        return {};

    Header header;
    bool format_seen = false;
    std::optional<uint64_t> long_data;  // an RF64 file's data length, from its ds64 chunk
    uint64_t at = 12;
    // Every chunk header is looked at, as FFmpeg walks them all; the sound's own data is skipped.
    for (int chunks = 0; at + 8 <= file_bytes && chunks < MAX_CHUNKS; ++chunks) {
        std::array<unsigned char, 8> chunk{};
        if (!read_at(fd, at, chunk.data(), chunk.size())) return {};
        const uint32_t stated = le32(chunk.data() + 4);
        const uint64_t body = at + 8;
        const uint64_t left = file_bytes - body;
        if (std::memcmp(chunk.data(), "data", 4) == 0) {
            header.data_at = body;
            if (rf64 && stated == UNSAID && long_data) {
                header.data_stated = *long_data;
            } else if (!rf64 && stated == UNSAID) {
                header.stated_largest = true;
            } else if (stated != 0) {
                header.data_stated = stated;
            }
            // Sound whose length is not written (0), or written as the largest there is (a
            // recorder's placeholder, or a file past what the field can say), runs to the file's
            // end, as FFmpeg reads it; so does sound cut short. Nothing follows either.
            const bool to_the_end = !header.data_stated;
            header.data_held = to_the_end ? left : std::min(*header.data_stated, left);
            if (to_the_end || header.cut_short()) break;
            at = body + *header.data_stated + (*header.data_stated & 1);
            continue;
        }
        if (stated > left)
            return {std::nullopt, "its " + shown_id(chunk.data()) + " chunk claims " +
                                      std::to_string(stated) + " bytes, more than the file's " +
                                      std::to_string(file_bytes)};
        if (std::memcmp(chunk.data(), "fmt ", 4) == 0 && stated >= FORMAT_BYTES) {
            std::array<unsigned char, FORMAT_BYTES> format{};
            if (!read_at(fd, body, format.data(), format.size())) return {};
            header.channels = le16(format.data() + 2);
            header.sample_rate = le32(format.data() + 4);
            header.block_align = le16(format.data() + 12);
            format_seen = true;
            if (std::string refused = rate_refusal(header.sample_rate); !refused.empty())
                return {std::nullopt, refused};
        }
        if (rf64 && std::memcmp(chunk.data(), "ds64", 4) == 0 && stated >= 16) {
            std::array<unsigned char, 16> sizes{};
            if (!read_at(fd, body, sizes.data(), sizes.size())) return {};
            long_data = le64(sizes.data() + 8);
        }
        at = body + stated + (stated & 1);
    }
    if (!format_seen || header.data_at == 0) return {};
    return {header, ""};
}

}  // namespace brindle::wav_header
