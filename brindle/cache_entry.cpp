#include "brindle/cache_entry.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

namespace brindle::cache_entry {
namespace {

// A fast checksum over whole 64-bit words (with the tail bytes folded in); enough to tell a
// truncated or damaged entry, not meant against tampering. Fed piece by piece, every piece but
// the last a whole number of words, it gives the sum of the whole.
class Checksum {
  public:
    explicit Checksum(const std::string& key) : h_(fnv1a(key.data(), key.size())) {}

    void add(const void* data, size_t bytes) {
        const auto* p = static_cast<const unsigned char*>(data);
        size_t i = 0;
        for (; i + 8 <= bytes; i += 8) {
            uint64_t w;
            std::memcpy(&w, p + i, 8);
            h_ = (h_ ^ w) * 0x9E3779B97F4A7C15ull;
            h_ ^= h_ >> 29;
        }
        h_ = fnv1a(p + i, bytes - i, h_);
    }
    uint64_t value() const { return h_; }

  private:
    uint64_t h_;
};

// Closes a file descriptor when it goes out of scope.
struct OpenFile {
    int fd;
    ~OpenFile() {
        if (fd >= 0) ::close(fd);
    }
};

bool read_all(int fd, void* data, size_t size) {
    auto* p = static_cast<char*>(data);
    while (size > 0) {
        ssize_t n = ::read(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

bool write_all(int fd, const void* data, size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        // In pieces: one write of a whole sound (a hundred megabytes) took the kernel several
        // times the cpu of the same bytes written 128 KB at a time.
        ssize_t n = ::write(fd, p, std::min<size_t>(size, size_t(1) << 17));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

// Bytes before the first value of an entry whose key is `key_size` bytes long: the magic, the
// key's length, the key, zero bytes up to a multiple of 8, and the value count.
constexpr uint64_t header_size(uint64_t key_size) {
    return (8 + 4 + key_size + 7) / 8 * 8 + 8;
}

// The value count of an entry of `file_size` bytes whose first `header_size` bytes are `header`,
// when it holds `magic` and `key` and its size fits that count.
std::optional<uint64_t> parse_header(const unsigned char* header, uint64_t file_size, const Key& key,
                                     const Magic& magic, size_t value_size) {
    const uint64_t header_bytes = header_size(key.text.size());
    uint32_t key_size = 0;
    uint64_t count = 0;
    std::memcpy(&key_size, header + 8, 4);
    std::memcpy(&count, header + header_bytes - 8, 8);
    if (std::memcmp(header, magic, 8) != 0 || key_size != key.text.size() ||
        std::memcmp(header + 12, key.text.data(), key_size) != 0)
        return std::nullopt;
    if (file_size < header_bytes + 8 || count > (file_size - header_bytes - 8) / value_size ||
        file_size != header_bytes + count * value_size + 8)
        return std::nullopt;
    return count;
}

// The entry's file opened for reading, or -1 when there is none or it is no regular file. Opened
// without waiting: a FIFO or a device put at an entry's name would hold a blocking open until
// someone else wrote to it. (The flag changes nothing for the reads of a regular file.)
int open_entry(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The size of the regular file open at `fd` when it can hold an entry of `key`.
std::optional<uint64_t> entry_size(int fd, const Key& key) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    if (uint64_t(st.st_size) < header_size(key.text.size()) + 8) return std::nullopt;
    return uint64_t(st.st_size);
}

// The value count of the entry open at `fd` when its header holds `magic` and `key` and its size
// fits that count; the file is then positioned at the first value.
std::optional<uint64_t> read_header(int fd, const Key& key, const Magic& magic, size_t value_size) {
    const auto size = entry_size(fd, key);
    if (!size) return std::nullopt;
    std::vector<unsigned char> header(header_size(key.text.size()));
    if (!read_all(fd, header.data(), header.size())) return std::nullopt;
    return parse_header(header.data(), *size, key, magic, value_size);
}

// The values of an entry, read once: each piece passes through a small buffer, where it is
// summed while still in the processor's cache, and is appended to the result, which is sized
// once and never zero-filled. (Plain reads rather than a mapping: an entry cut short by someone
// else while being read then fails the read instead of killing the process. Whole sounds, too
// large to hold twice, are mapped instead: see `map_floats`.)
template <typename T>
std::optional<std::vector<T>> read_values(const Key& key, const Magic& magic) {
    const OpenFile file{open_entry(key.file)};
    const int fd = file.fd;
    if (fd < 0) return std::nullopt;
    const auto count = read_header(fd, key, magic, sizeof(T));
    if (!count) return std::nullopt;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    constexpr size_t PIECE_BYTES = 65536;  // a whole number of checksum words
    constexpr size_t PIECE = PIECE_BYTES / sizeof(T);
    std::vector<T> piece(std::min<uint64_t>(*count, PIECE));
    std::vector<T> values;
    values.reserve(*count);
    Checksum sum(key.text);
    for (uint64_t done = 0; done < *count;) {
        const size_t n = size_t(std::min<uint64_t>(*count - done, PIECE));
        if (!read_all(fd, piece.data(), n * sizeof(T))) return std::nullopt;
        sum.add(piece.data(), n * sizeof(T));
        values.insert(values.end(), piece.begin(), piece.begin() + std::ptrdiff_t(n));
        done += n;
    }
    uint64_t stored_sum = 0;
    if (!read_all(fd, &stored_sum, 8) || stored_sum != sum.value()) return std::nullopt;
    return values;
}

// The entries mapped now, as [first byte, end) address ranges, so that pages are given back only
// inside a live mapping: never in memory of the process's own (which would lose its contents),
// nor in an entry unmapped meanwhile (its range is left before it is unmapped).
std::mutex mapped_mutex;
std::vector<std::pair<uintptr_t, uintptr_t>> mapped_ranges;

// A read-only mapping of a whole file, unmapped when it goes.
class Mapping {
  public:
    // Nothing when the file open at `fd` cannot be mapped.
    static std::shared_ptr<const Mapping> of(int fd, uint64_t size) {
        void* base = ::mmap(nullptr, size_t(size), PROT_READ, MAP_SHARED, fd, 0);
        if (base == MAP_FAILED) return nullptr;
        std::lock_guard lock(mapped_mutex);
        mapped_ranges.emplace_back(reinterpret_cast<uintptr_t>(base),
                                   reinterpret_cast<uintptr_t>(base) + size);
        return std::shared_ptr<const Mapping>(new Mapping(base, size_t(size)));
    }
    ~Mapping() {
        {
            std::lock_guard lock(mapped_mutex);
            std::erase(mapped_ranges, std::pair(reinterpret_cast<uintptr_t>(base_),
                                                reinterpret_cast<uintptr_t>(base_) + size_));
        }
        ::munmap(base_, size_);
    }
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;

    const unsigned char* bytes() const { return static_cast<const unsigned char*>(base_); }

  private:
    Mapping(void* base, size_t size) : base_(base), size_(size) {}
    void* base_;
    size_t size_;
};

// The `count` values of `mapping`, a whole entry of `key`.
MappedFloats mapped_values(std::shared_ptr<const Mapping> mapping, const Key& key, uint64_t count) {
    const auto* first = reinterpret_cast<const float*>(mapping->bytes() + header_size(key.text.size()));
    return MappedFloats{std::move(mapping), std::span<const float>(first, size_t(count))};
}

// Writes the entry to a temporary file and renames it into place; with `map`, the file written
// is mapped before it is renamed. A null mapping when writing failed (or `map` is false).
template <typename T>
std::shared_ptr<const Mapping> write_values(const Key& key, const Magic& magic, std::span<const T> values,
                                            bool map) {
    std::error_code ec;
    std::filesystem::create_directories(key.file.parent_path(), ec);
    if (ec) return nullptr;
    std::string temp = key.file.string() + ".XXXXXX";
    int fd = ::mkstemp(temp.data());
    if (fd < 0) return nullptr;
    const uint64_t header_bytes = header_size(key.text.size());
    std::vector<unsigned char> header(header_bytes, 0);
    const auto key_size = uint32_t(key.text.size());
    const auto count = uint64_t(values.size());
    std::memcpy(header.data(), magic, 8);
    std::memcpy(header.data() + 8, &key_size, 4);
    std::memcpy(header.data() + 12, key.text.data(), key.text.size());
    std::memcpy(header.data() + header_bytes - 8, &count, 8);
    Checksum sum(key.text);
    sum.add(values.data(), values.size_bytes());
    const uint64_t sum_value = sum.value();
    bool ok = write_all(fd, header.data(), header.size()) &&
              write_all(fd, values.data(), values.size_bytes()) && write_all(fd, &sum_value, 8);
    std::shared_ptr<const Mapping> mapping;
    if (ok && map) mapping = Mapping::of(fd, header_bytes + values.size_bytes() + 8);
    ok = (::close(fd) == 0) && ok;
    if (!ok || std::rename(temp.c_str(), key.file.c_str()) != 0) {
        ::unlink(temp.c_str());
        return nullptr;
    }
    return mapping;
}

// The temporary files of `write_values` are named "<entry's name>.XXXXXX", the last six
// characters from mkstemp's letters and digits; entry names are 16 hexadecimal digits, a dot and
// an extension.
bool temporary_name(const std::string& name) {
    const auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
    const auto alnum = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
    const size_t last_dot = name.rfind('.');
    if (name.size() < 16 + 1 + 1 + 7 || last_dot != name.size() - 7 || name[16] != '.' || last_dot <= 17)
        return false;
    return std::all_of(name.begin(), name.begin() + 16, hex) &&
           std::all_of(name.begin() + 17, name.begin() + std::ptrdiff_t(last_dot), alnum) &&
           std::all_of(name.begin() + std::ptrdiff_t(last_dot) + 1, name.end(), alnum);
}

// Removes the temporary files that a run killed or cancelled while writing left in `folder`: a
// write lasts seconds, so one untouched for a day belongs to no live run. Once per folder and
// process, the first time an entry of the folder is named.
void remove_leftovers(const std::filesystem::path& folder) {
    static std::mutex mutex;
    static std::vector<std::filesystem::path> swept;
    {
        std::lock_guard lock(mutex);
        if (std::find(swept.begin(), swept.end(), folder) != swept.end()) return;
        swept.push_back(folder);
    }
    const auto day_ago = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24);
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(folder, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        std::error_code file_ec;
        if (!temporary_name(it->path().filename().string()) ||
            it->symlink_status(file_ec).type() != std::filesystem::file_type::regular)
            continue;
        const auto written = it->last_write_time(file_ec);
        if (!file_ec && written < day_ago) std::filesystem::remove(it->path(), file_ec);
    }
}

}  // namespace

uint64_t fnv1a(const void* data, size_t size, uint64_t h) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

Key named_key(const std::filesystem::path& folder, std::string text, const char* extension) {
    char name[40];
    std::snprintf(name, sizeof name, "%016llx.%s",
                  static_cast<unsigned long long>(fnv1a(text.data(), text.size())), extension);
    remove_leftovers(folder);
    return Key{std::move(text), folder / name};
}

std::optional<std::vector<float>> read_floats(const Key& key, const Magic& magic) {
    return read_values<float>(key, magic);
}

std::optional<std::vector<std::byte>> read_bytes(const Key& key, const Magic& magic) {
    return read_values<std::byte>(key, magic);
}

void write_floats(const Key& key, const Magic& magic, std::span<const float> values) {
    write_values(key, magic, values, false);
}

void write_bytes(const Key& key, const Magic& magic, std::span<const std::byte> values) {
    write_values(key, magic, values, false);
}

std::optional<MappedFloats> map_floats(const Key& key, const Magic& magic) {
    std::shared_ptr<const Mapping> mapping;
    uint64_t size = 0;
    {
        const OpenFile file{open_entry(key.file)};
        const auto found = file.fd >= 0 ? entry_size(file.fd, key) : std::nullopt;
        if (!found) return std::nullopt;
        size = *found;
        mapping = Mapping::of(file.fd, size);  // the mapping keeps the file; its descriptor can go
        if (!mapping) return std::nullopt;
    }
    const auto count = parse_header(mapping->bytes(), size, key, magic, sizeof(float));
    if (!count) return std::nullopt;
    MappedFloats mapped = mapped_values(std::move(mapping), key, *count);
    // Summed a piece at a time, each piece's pages given back once summed: verifying a long
    // sound holds a megabyte of it, not all of it.
    Checksum sum(key.text);
    constexpr size_t PIECE_BYTES = size_t{1} << 20;  // a whole number of checksum words
    const auto* bytes = reinterpret_cast<const unsigned char*>(mapped.values.data());
    for (size_t done = 0; done < mapped.values.size_bytes();) {
        const size_t n = std::min(PIECE_BYTES, mapped.values.size_bytes() - done);
        sum.add(bytes + done, n);
        give_back(bytes + done, n);
        done += n;
    }
    uint64_t stored_sum = 0;
    std::memcpy(&stored_sum, mapped.values.data() + mapped.values.size(), 8);
    if (stored_sum != sum.value()) return std::nullopt;
    return mapped;
}

void give_back(const void* data, size_t bytes) {
    static const auto page = uintptr_t(::sysconf(_SC_PAGESIZE));
    const auto first = reinterpret_cast<uintptr_t>(data);
    std::lock_guard lock(mapped_mutex);
    for (const auto& [begin, end] : mapped_ranges) {
        if (first < begin || first + bytes > end) continue;
        // Whole pages, those the bytes only share too: the mapping starts on a page and runs to the
        // end of its last one. (A page another reader still wants only costs it a fault.)
        const uintptr_t from = first / page * page;
        const uintptr_t to =
            std::min((first + bytes + page - 1) / page * page, (end + page - 1) / page * page);
        if (to > from) ::madvise(reinterpret_cast<void*>(from), size_t(to - from), MADV_DONTNEED);
        return;
    }
}

std::optional<MappedFloats> write_mapped_floats(const Key& key, const Magic& magic,
                                                std::span<const float> values) {
    auto mapping = write_values(key, magic, values, true);
    if (!mapping) return std::nullopt;
    return mapped_values(std::move(mapping), key, values.size());
}

}  // namespace brindle::cache_entry
