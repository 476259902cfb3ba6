#include "brindle/cache_entry.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace brindle::cache_entry {
namespace {

// A fast checksum over 64-bit words, four running side by side (with the tail words and bytes
// folded in); enough to tell a truncated or damaged entry, not meant against tampering. Fed piece
// by piece, every piece but the last a whole number of blocks, it gives the sum of the whole.
class Checksum {
  public:
    static constexpr size_t BLOCK = 32;

    explicit Checksum(const std::string& key) : Checksum(fnv1a(key.data(), key.size())) {}
    Checksum() : Checksum(fnv1a(nullptr, 0)) {}

    void add(const void* data, size_t bytes) {
        const auto* p = static_cast<const unsigned char*>(data);
        size_t i = 0;
        uint64_t a = lanes_[0], b = lanes_[1], c = lanes_[2], d = lanes_[3];
        for (; i + BLOCK <= bytes; i += BLOCK) {
            a = mix(a, word(p + i));
            b = mix(b, word(p + i + 8));
            c = mix(c, word(p + i + 16));
            d = mix(d, word(p + i + 24));
        }
        for (; i + 8 <= bytes; i += 8) a = mix(a, word(p + i));
        lanes_ = {fnv1a(p + i, bytes - i, a), b, c, d};
    }
    uint64_t value() const { return mix(mix(mix(lanes_[0], lanes_[1]), lanes_[2]), lanes_[3]); }

  private:
    explicit Checksum(uint64_t seed)
        : lanes_{seed, seed ^ 0x243F6A8885A308D3ull, seed ^ 0x13198A2E03707344ull,
                 seed ^ 0xA4093822299F31D0ull} {}
    static uint64_t word(const unsigned char* p) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        return w;
    }
    static uint64_t mix(uint64_t h, uint64_t w) {
        h = (h ^ w) * 0x9E3779B97F4A7C15ull;
        return h ^ (h >> 29);
    }

    std::array<uint64_t, 4> lanes_;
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
    constexpr size_t PIECE_BYTES = 65536;  // a whole number of checksum blocks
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

// ---------------------------------------------------------------------------------------------
// Mapped entries and their leases

// An entry mapped now: its [first byte, end) address range, so that pages are given back only
// inside a live mapping (never in memory of the process's own, which would lose its contents, nor
// in an entry unmapped meanwhile: its range is left before it is unmapped), and the file held
// under a read lease until the lease must go.
struct Held {
    uintptr_t begin = 0;
    uintptr_t end = 0;
    int fd = -1;          // the leased file; -1 once the lease is let go
    bool copied = false;  // the pages are the process's own copy: nothing to give back
};

std::mutex held_mutex;
std::vector<Held> held;
size_t leases = 0;  // entries in `held` with a file open

// The pages of `h`'s mapping copied into memory of the process's own, put at the same addresses
// in one step: a reader sees the same bytes before and after. False when there is no memory for
// the copy (the mapping is then left as it is).
bool copy_in_place(Held& h) {
    static const auto page = size_t(::sysconf(_SC_PAGESIZE));
    const size_t bytes = size_t(h.end - h.begin);
    const size_t length = (bytes + page - 1) / page * page;
    void* copy = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (copy == MAP_FAILED) return false;
    std::memcpy(copy, reinterpret_cast<const void*>(h.begin), bytes);
    ::mprotect(copy, length, PROT_READ);
    if (::mremap(copy, length, length, MREMAP_MAYMOVE | MREMAP_FIXED, reinterpret_cast<void*>(h.begin)) ==
        MAP_FAILED) {
        ::munmap(copy, length);
        return false;
    }
    h.copied = true;
    return true;
}

void let_go(Held& h) {
    ::fcntl(h.fd, F_SETLEASE, F_UNLCK);
    ::close(h.fd);
    h.fd = -1;
    --leases;
}

// Every lease the kernel asks back: its mapping copied in place, then the lease let go, so that
// the program that asked may go on.
void let_go_of_broken_leases() {
    std::lock_guard lock(held_mutex);
    for (Held& h : held) {
        if (h.fd < 0 || ::fcntl(h.fd, F_GETLEASE) == F_RDLCK) continue;  // still ours
        copy_in_place(h);
        let_go(h);
    }
}

// The thread that hears the kernel ask for leases back. It alone receives the notices (each
// lease names it as the owner of its file), and it keeps their signals blocked and waits for them,
// so that no signal ever interrupts or ends another thread.
class LeaseWatch {
  public:
    // The watch, started on first use; nothing when it could not start.
    static const LeaseWatch* get() {
        static const LeaseWatch* watch = start();
        return watch;
    }

    // Takes a read lease on the entry open read-only at `fd`, its notices for this watch.
    bool lease(int fd) const {
        f_owner_ex owner{F_OWNER_TID, tid_};
        return ::fcntl(fd, F_SETSIG, signal_) == 0 && ::fcntl(fd, F_SETOWN_EX, &owner) == 0 &&
               ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
    }

    // How many entries may be held open at once: half of what the process may open, the rest
    // left to the decoders and the output.
    size_t most() const { return most_; }

  private:
    static const LeaseWatch* start() {
        // A held entry keeps its file open for as long as it is mapped: a day's shoot holds
        // thousands, more than the usual soft limit of open files.
        rlimit files{};
        if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
            files.rlim_cur = files.rlim_max;
            ::setrlimit(RLIMIT_NOFILE, &files);
        }
        ::getrlimit(RLIMIT_NOFILE, &files);
        auto* watch = new LeaseWatch;
        watch->signal_ = SIGRTMIN + 4;
        watch->most_ = size_t(std::min<rlim_t>(files.rlim_cur, rlim_t(1) << 20) / 2);
        auto started = std::make_shared<std::promise<pid_t>>();
        try {
            std::thread([started, signal = watch->signal_] {
                sigset_t notices;
                ::sigemptyset(&notices);
                ::sigaddset(&notices, signal);
                ::sigaddset(&notices, SIGIO);  // sent instead when the kernel's queue of notices is full
                ::pthread_sigmask(SIG_BLOCK, &notices, nullptr);
                started->set_value(pid_t(::syscall(SYS_gettid)));
                for (;;) {
                    siginfo_t info{};
                    if (::sigwaitinfo(&notices, &info) > 0) let_go_of_broken_leases();
                }
            }).detach();
        } catch (const std::system_error&) {
            delete watch;
            return nullptr;
        }
        watch->tid_ = started->get_future().get();
        return watch;
    }

    pid_t tid_ = 0;
    int signal_ = 0;
    size_t most_ = 0;
};

// A read-only mapping of a whole entry, unmapped when it goes.
class Mapping {
  public:
    // The entry open read-only at `fd` mapped and held under a lease; nothing when it cannot be
    // both, or when it is no entry of `key`. Takes `fd` in either case. `size` is set to the
    // entry's size, read once the lease holds it.
    static std::shared_ptr<const Mapping> held_of(int fd, const Key& key, uint64_t& size) {
        const LeaseWatch* watch = LeaseWatch::get();
        std::lock_guard lock(held_mutex);  // a notice is handled once the entry is listed
        const auto found =
            watch && leases < watch->most() && watch->lease(fd) ? entry_size(fd, key) : std::nullopt;
        void* base = found ? ::mmap(nullptr, size_t(*found), PROT_READ, MAP_SHARED, fd, 0) : MAP_FAILED;
        if (base == MAP_FAILED) {
            ::fcntl(fd, F_SETLEASE, F_UNLCK);
            ::close(fd);
            return nullptr;
        }
        size = *found;
        const auto begin = reinterpret_cast<uintptr_t>(base);
        held.push_back(Held{begin, begin + size_t(size), fd, false});
        ++leases;
        return std::shared_ptr<const Mapping>(new Mapping(base, size_t(size)));
    }
    ~Mapping() {
        {
            std::lock_guard lock(held_mutex);
            const auto it = std::find_if(held.begin(), held.end(), [&](const Held& h) {
                return h.begin == reinterpret_cast<uintptr_t>(base_);
            });
            if (it != held.end()) {
                if (it->fd >= 0) let_go(*it);
                held.erase(it);
            }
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

// The values of `mapping`, a whole entry of `key` of `size` bytes, when it holds `magic` and its
// checksum is right: summed a piece at a time, each piece's pages given back once summed, so that
// verifying a long sound holds a megabyte of it, not all of it.
std::optional<MappedFloats> verified(std::shared_ptr<const Mapping> mapping, uint64_t size, const Key& key,
                                     const Magic& magic) {
    const auto count = parse_header(mapping->bytes(), size, key, magic, sizeof(float));
    if (!count) return std::nullopt;
    const auto* first = reinterpret_cast<const float*>(mapping->bytes() + header_size(key.text.size()));
    const std::span<const float> values(first, size_t(*count));
    MappedFloats mapped{std::move(mapping), values, {}};
    mapped.sums.reserve((values.size() + SUM_PIECE - 1) / SUM_PIECE);
    Checksum sum(key.text);
    for (size_t done = 0; done < values.size(); done += SUM_PIECE) {
        const auto piece = values.subspan(done, std::min(SUM_PIECE, values.size() - done));
        sum.add(piece.data(), piece.size_bytes());
        mapped.sums.push_back(piece_sum(piece));
        give_back(piece.data(), piece.size_bytes());
    }
    uint64_t stored_sum = 0;
    std::memcpy(&stored_sum, values.data() + values.size(), 8);
    if (stored_sum != sum.value()) return std::nullopt;
    return mapped;
}

// The values of an entry that could not be held mapped, read into memory of their own.
std::optional<MappedFloats> read_whole(const Key& key, const Magic& magic) {
    auto values = read_values<float>(key, magic);
    if (!values) return std::nullopt;
    auto owned = std::make_shared<const std::vector<float>>(std::move(*values));
    return MappedFloats{owned, std::span<const float>(*owned), piece_sums(*owned)};
}

// Writes the entry to a temporary file and renames it into place; with `map`, the file written
// is mapped and held before it is renamed. A null mapping when writing failed, when the file
// written could not be held (the entry is written all the same), or when `map` is false.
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
    ok = (::close(fd) == 0) && ok;
    std::shared_ptr<const Mapping> mapping;
    if (ok && map) {
        // Opened again read-only, as a lease asks; no one else knows the temporary name.
        uint64_t size = 0;
        if (const int reading = open_entry(temp); reading >= 0)
            mapping = Mapping::held_of(reading, key, size);
    }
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

uint64_t piece_sum(std::span<const float> piece) {
    Checksum sum;
    sum.add(piece.data(), piece.size_bytes());
    return sum.value();
}

std::vector<uint64_t> piece_sums(std::span<const float> values) {
    std::vector<uint64_t> sums;
    sums.reserve((values.size() + SUM_PIECE - 1) / SUM_PIECE);
    for (size_t done = 0; done < values.size(); done += SUM_PIECE)
        sums.push_back(piece_sum(values.subspan(done, std::min(SUM_PIECE, values.size() - done))));
    return sums;
}

bool unchanged(std::span<const float> values, std::span<const uint64_t> sums) {
    for (size_t i = 0; i < sums.size(); ++i) {
        const size_t first = i * SUM_PIECE;
        if (first >= values.size()) return false;
        const auto piece = values.subspan(first, std::min(SUM_PIECE, values.size() - first));
        const bool same = piece_sum(piece) == sums[i];
        give_back(piece.data(), piece.size_bytes());
        if (!same) return false;
    }
    return true;
}

std::optional<MappedFloats> map_floats(const Key& key, const Magic& magic) {
    const int fd = open_entry(key.file);
    if (fd < 0) return std::nullopt;
    uint64_t size = 0;
    auto mapping = Mapping::held_of(fd, key, size);  // the mapping keeps the file while it is held
    if (!mapping) return read_whole(key, magic);
    return verified(std::move(mapping), size, key, magic);
}

void give_back(const void* data, size_t bytes) {
    static const auto page = uintptr_t(::sysconf(_SC_PAGESIZE));
    const auto first = reinterpret_cast<uintptr_t>(data);
    std::lock_guard lock(held_mutex);
    for (const Held& h : held) {
        if (first < h.begin || first + bytes > h.end) continue;
        if (h.copied) return;  // the process's own memory now: giving it back would lose it
        // Whole pages, those the bytes only share too: the mapping starts on a page and runs to the
        // end of its last one. (A page another reader still wants only costs it a fault.)
        const uintptr_t from = first / page * page;
        const uintptr_t to =
            std::min((first + bytes + page - 1) / page * page, (h.end + page - 1) / page * page);
        if (to > from) ::madvise(reinterpret_cast<void*>(from), size_t(to - from), MADV_DONTNEED);
        return;
    }
}

std::optional<MappedFloats> write_mapped_floats(const Key& key, const Magic& magic,
                                                std::span<const float> values) {
    auto mapping = write_values(key, magic, values, true);
    if (!mapping) return std::nullopt;
    const auto* first = reinterpret_cast<const float*>(mapping->bytes() + header_size(key.text.size()));
    return MappedFloats{std::move(mapping), std::span<const float>(first, values.size()), piece_sums(values)};
}

}  // namespace brindle::cache_entry
