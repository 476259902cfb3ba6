// Microsoft compound files (structured storage): the container of every AAF file. Knows
// nothing of AAF. The directory and every stream are read into a tree in memory and written back
// in one pass.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "aafmodel/values.hpp"

namespace aafmodel::cfb {

// The first eight bytes of every compound file.
inline constexpr std::uint8_t SIGNATURE[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

enum class EntryType : std::uint8_t { storage = 1, stream = 2, root = 5 };

// One directory entry with its contents: a storage with children or a stream with data.
struct Entry {
    std::u16string name;
    EntryType type = EntryType::storage;
    Auid clsid;
    std::uint32_t state_bits = 0;
    std::uint64_t created = 0;
    std::uint64_t modified = 0;
    std::vector<std::uint8_t> data;  // streams only
    std::vector<Entry> children;     // storages only, in directory order as read

    const Entry* find(std::u16string_view child) const;
};

struct Container {
    std::uint32_t sector_size = 4096;  // 512 (version 3) or 4096 (version 4)
    Auid header_clsid;
    Entry root;  // type root
};

// Where a compound file's bytes come from: the whole file in memory, or an open file that is read
// only where the reader looks.
class Source {
  public:
    virtual ~Source() = default;
    virtual std::uint64_t size() const = 0;
    // Fills `out` from `offset` on; the range lies within size(). Throws Error(io) when reading fails.
    virtual void read(std::uint64_t offset, std::span<std::uint8_t> out) const = 0;
};

// The class ids a compound file is marked with: its header's and its root storage's.
struct Marks {
    Auid header;
    Auid root;
};

// Reads leniently: odd DIFAT starts, FAT counts that disagree with the DIFAT, unbalanced or
// miscoloured directory trees and short final sectors are accepted. Broken chains, cycles,
// references outside the file, storages nested too deep and absurd sizes throw Error(format).
// A file that does not begin with the compound-file signature is refused after its header.
// `marks`, when given, holds the class ids as soon as they are read, also when reading then fails.
Container read(const Source& source, Marks* marks = nullptr);
Container read(std::span<const std::uint8_t> bytes);

// Writes strictly: version 3 for 512-byte and version 4 for 4096-byte sectors, red-black
// sibling trees ordered by name length then upper-cased name, streams under 4096 bytes in the
// mini stream, consistent FAT/DIFAT/mini-FAT chains. Throws Error(usage) on names longer than
// 31 characters or duplicate sibling names.
std::vector<std::uint8_t> write(const Container& container);

// Case-insensitive ordering of sibling names used by the directory tree.
int compare_names(std::u16string_view a, std::u16string_view b);

std::u16string to_u16(std::string_view ascii_or_utf8);
std::string to_utf8(std::u16string_view text);

}  // namespace aafmodel::cfb
