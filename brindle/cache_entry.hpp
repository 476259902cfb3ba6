// Entries kept between runs in a cache folder: values worked out once and read back on the next
// run. One entry is one file: an 8-byte magic naming what it holds, the key's length and the key
// (the text that names what the values were worked out from), zero bytes up to a multiple of 8
// bytes from the start, the value count, the values, and a checksum over the key and the values.
// The values therefore begin 8-byte aligned, so that a mapped entry is read in place. An entry
// that is short, long, of another key or with a wrong checksum reads as absent, so a damaged entry
// is worked out again, never believed.
//
// Entries are written to a temporary file beside the entry and renamed over it, so a reader sees
// either no entry or a whole one, also while several processes fill one folder; an entry is never
// rewritten in place, so a mapping of one stays whole while it is replaced. Failures to write
// leave the folder as it was: an entry only saves time. The temporary files that a run killed
// while writing leaves are removed by a later run, once they are a day old.
//
// Only a regular file at an entry's name is an entry; it is opened without waiting, so that a FIFO
// or a device put there reads as absent rather than holding the reader.
//
// All functions are thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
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

// Sums of values a piece at a time: value i of `piece_sums` sums values [i * SUM_PIECE,
// (i + 1) * SUM_PIECE) (the last piece may be shorter), so that a part of a sound can be checked
// again by summing only the pieces it lies in.
inline constexpr size_t SUM_PIECE = size_t{1} << 18;  // values: a megabyte of floats
uint64_t piece_sum(std::span<const float> piece);
std::vector<uint64_t> piece_sums(std::span<const float> values);
// Whether `values`, from the start of a piece, still sum to `sums` taken of them before; the
// pages of each piece are given back once summed (see `give_back`).
bool unchanged(std::span<const float> values, std::span<const uint64_t> sums);

// The float values of an entry mapped read-only rather than read: they stay in the system's file
// cache, and only the pages a caller touches count as the process's memory. The checksum is
// verified over the mapping before it is returned, a megabyte at a time with each piece's pages
// given back once summed, so that verifying a long entry does not hold it.
//
// Reading a page of a mapping past the end of a file cut short kills the process (SIGBUS), and a
// file rewritten in place changes what a mapping reads. So a mapped entry is held under a read
// lease: before another program may open it for writing or cut it, the kernel tells this process
// and holds that program back (for up to lease-break-time, 45 s by default) until the lease is let
// go. On that notice the mapping's pages are first copied into the process's own memory at the
// same addresses, so that readers go on reading the values verified, whatever is written after.
// An entry that cannot be held so (no lease on its file system, a writer already at it, too many
// open files) is read into memory instead.
struct MappedFloats {
    std::shared_ptr<const void> mapping;  // the whole entry; unmapped when the last copy goes
    std::span<const float> values;        // inside `mapping`
    std::vector<uint64_t> sums;           // `piece_sums(values)`, of the values verified
};
std::optional<MappedFloats> map_floats(const Key& key, const Magic& magic);

// Lets go of the process's memory of the whole pages that hold the `bytes` bytes at `data`, when
// those lie in an entry that `map_floats` or `write_mapped_floats` mapped and that is still
// mapped: the pages stay in the system's file cache, the next read of them is a cheap fault and
// reads the same values. Nothing for any other memory. Thread-safe.
void give_back(const void* data, size_t bytes);

// `write_floats`, then the entry written mapped: the file is mapped (and held, as by
// `map_floats`) before it is renamed into place, so the mapping holds exactly the values written,
// whatever another process puts in its place later. Nothing when writing or holding failed.
std::optional<MappedFloats> write_mapped_floats(const Key& key, const Magic& magic,
                                                std::span<const float> values);

// 64-bit FNV-1a of `size` bytes, continuing from `h`.
uint64_t fnv1a(const void* data, size_t size, uint64_t h = 14695981039346656037ull);

}  // namespace brindle::cache_entry
