#include "brindle/cache_entry.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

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
        ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

// The value count of the entry open at `fd` when its header holds `magic` and `key` and its size
// fits that count; the file is then positioned at the first value.
std::optional<uint64_t> read_header(int fd, const Key& key, const Magic& magic, size_t value_size) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    char stored_magic[8];
    uint32_t key_size = 0;
    if (!read_all(fd, stored_magic, 8) || std::memcmp(stored_magic, magic, 8) != 0) return std::nullopt;
    if (!read_all(fd, &key_size, 4) || key_size != key.text.size()) return std::nullopt;
    std::string stored(key_size, '\0');
    if (!read_all(fd, stored.data(), key_size) || stored != key.text) return std::nullopt;
    uint64_t count = 0;
    if (!read_all(fd, &count, 8)) return std::nullopt;
    const uint64_t header = 8 + 4 + uint64_t(key_size) + 8;
    if (uint64_t(st.st_size) < header + 8 || count > (uint64_t(st.st_size) - header - 8) / value_size ||
        uint64_t(st.st_size) != header + count * value_size + 8)
        return std::nullopt;
    return count;
}

// The values of an entry, read once: each piece passes through a small buffer, where it is
// summed while still in the processor's cache, and is appended to the result, which is sized
// once and never zero-filled. (Plain reads rather than a mapping: an entry cut short by someone
// else while being read then fails the read instead of killing the process.)
template <typename T>
std::optional<std::vector<T>> read_values(const Key& key, const Magic& magic) {
    const OpenFile file{::open(key.file.c_str(), O_RDONLY | O_CLOEXEC)};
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

template <typename T>
void write_values(const Key& key, const Magic& magic, std::span<const T> values) {
    std::error_code ec;
    std::filesystem::create_directories(key.file.parent_path(), ec);
    if (ec) return;
    std::string temp = key.file.string() + ".XXXXXX";
    int fd = ::mkstemp(temp.data());
    if (fd < 0) return;
    const auto key_size = uint32_t(key.text.size());
    const auto count = uint64_t(values.size());
    Checksum sum(key.text);
    sum.add(values.data(), values.size_bytes());
    const uint64_t sum_value = sum.value();
    bool ok = write_all(fd, magic, 8) && write_all(fd, &key_size, 4) &&
              write_all(fd, key.text.data(), key.text.size()) && write_all(fd, &count, 8) &&
              write_all(fd, values.data(), values.size_bytes()) && write_all(fd, &sum_value, 8);
    ok = (::close(fd) == 0) && ok;
    if (!ok || std::rename(temp.c_str(), key.file.c_str()) != 0) ::unlink(temp.c_str());
}

}  // namespace

uint64_t fnv1a(const void* data, size_t size, uint64_t h) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

Key named_key(const std::filesystem::path& folder, std::string text, const char* extension) {
    char name[40];
    std::snprintf(name, sizeof name, "%016llx.%s", static_cast<unsigned long long>(fnv1a(text.data(), text.size())),
                  extension);
    return Key{std::move(text), folder / name};
}

std::optional<std::vector<float>> read_floats(const Key& key, const Magic& magic) {
    return read_values<float>(key, magic);
}

std::optional<std::vector<std::byte>> read_bytes(const Key& key, const Magic& magic) {
    return read_values<std::byte>(key, magic);
}

void write_floats(const Key& key, const Magic& magic, std::span<const float> values) {
    write_values(key, magic, values);
}

void write_bytes(const Key& key, const Magic& magic, std::span<const std::byte> values) {
    write_values(key, magic, values);
}

}  // namespace brindle::cache_entry
