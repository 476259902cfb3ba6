// Entries kept between runs in a cache folder: values worked out once and read back on the next
// run. One entry is one file: an 8-byte magic naming what it holds, the key's length and the key
// (the text that names what the values were worked out from), the value count, the values, and a
// checksum over the key and the values. An entry that is short, long, of another key or with a
// wrong checksum reads as absent, so a damaged entry is worked out again, never believed.
//
// Entries are written to a temporary file beside the entry and renamed over it, so a reader sees
// either no entry or a whole one, also while several processes fill one folder. Failures to write
// leave the folder as it was: an entry only saves time.
//
// All functions are thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace brindle::cache_entry {

// The 8 bytes at the start of an entry that tell what kind of values it holds.
using Magic = char[8];

struct Key {
    std::string text;            // what the values were worked out from
    std::filesystem::path file;  // where the entry lives
};

// The entry for `text` in `folder`: a file named by a hash of the text, with `extension`.
Key named_key(const std::filesystem::path& folder, std::string text, const char* extension);

// The values of the entry, or nothing when it is absent, damaged or of another key or magic.
// Read once, straight into the result, and checksummed on the way.
std::optional<std::vector<float>> read_floats(const Key& key, const Magic& magic);
std::optional<std::vector<std::byte>> read_bytes(const Key& key, const Magic& magic);

void write_floats(const Key& key, const Magic& magic, std::span<const float> values);
void write_bytes(const Key& key, const Magic& magic, std::span<const std::byte> values);

// 64-bit FNV-1a of `size` bytes, continuing from `h`.
uint64_t fnv1a(const void* data, size_t size, uint64_t h = 14695981039346656037ull);

}  // namespace brindle::cache_entry
