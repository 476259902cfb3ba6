#include "mxf.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>

#include "brindle/media_open.hpp"
#include "streams.hpp"

namespace harvel {
namespace {

using Key = std::array<std::uint8_t, 16>;

// Every SMPTE universal label starts with these four bytes.
constexpr std::array<std::uint8_t, 4> UL_PREFIX = {0x06, 0x0E, 0x2B, 0x34};
// A key, its BER length byte, then at most 8 further length bytes.
constexpr std::size_t KLV_HEAD = 16 + 1 + 8;
// Local tags of the sound descriptors and of the tracks that tie them to the elements.
constexpr std::uint16_t TAG_SAMPLE_RATE = 0x3D03;    // rational, numerator then denominator
constexpr std::uint16_t TAG_QUANT_BITS = 0x3D01;     // uint32
constexpr std::uint16_t TAG_CHANNEL_COUNT = 0x3D07;  // uint32
constexpr std::uint16_t TAG_BLOCK_ALIGN = 0x3D0A;    // uint16, bytes of one sample of all channels
constexpr std::uint16_t TAG_LINKED_TRACK = 0x3006;   // uint32, the file package track described
constexpr std::uint16_t TAG_TRACK_ID = 0x4801;       // uint32
constexpr std::uint16_t TAG_TRACK_NUMBER = 0x4804;   // uint32, the last four bytes of the element keys

std::uint64_t big_endian(const std::uint8_t* bytes, std::size_t size) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < size; ++i) value = (value << 8) | bytes[i];
    return value;
}

// Generic container sound element (item type 0x16) of the wave or AES3 mapping, frame or clip
// wrapped (element types 1 to 4).
bool is_sound_element(const Key& key) {
    return key[4] == 0x01 && key[5] == 0x02 && key[12] == 0x16 && key[14] >= 0x01 && key[14] <= 0x04;
}

// AES3 (0x47) or wave (0x48) audio descriptor, a local set.
bool is_sound_descriptor(const Key& key) {
    return key[4] == 0x02 && key[5] == 0x53 && key[13] == 0x01 && (key[14] == 0x47 || key[14] == 0x48);
}

// Static (0x3A) or timeline (0x3B) track, a local set of the structural metadata.
bool is_track(const Key& key) {
    static constexpr std::array<std::uint8_t, 5> structural = {0x0D, 0x01, 0x01, 0x01, 0x01};
    return key[4] == 0x02 && key[5] == 0x53 &&
           std::equal(structural.begin(), structural.end(), key.begin() + 8) &&
           (key[14] == 0x3A || key[14] == 0x3B);
}

// Reads up to `size` bytes at `position`, fewer only at the end of the file.
std::size_t read_at(int fd, std::uint64_t position, std::uint8_t* out, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t got = ::pread(fd, out + done, size - done, static_cast<off_t>(position + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0)
            throw MxfError("read error at byte " + std::to_string(position + done) + ": " +
                           std::strerror(errno));
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

// Reads from a file through one window, so that walking many small items close together costs
// few system calls.
class WindowReader {
  public:
    explicit WindowReader(int fd) : fd_(fd), window_(WINDOW_BYTES) {}

    // Copies up to `size` bytes at `position`; fewer only at the end of the file.
    std::size_t read(std::uint64_t position, std::uint8_t* out, std::size_t size) {
        // An empty item (a local set of length 0) has no buffer to copy into: `out` may be null.
        if (size == 0) return 0;
        if (size > WINDOW_BYTES) return read_at(fd_, position, out, size);
        if (position < start_ || position + size > start_ + filled_) {
            start_ = position;
            filled_ = read_at(fd_, position, window_.data(), WINDOW_BYTES);
        }
        std::size_t available =
            static_cast<std::size_t>(std::min<std::uint64_t>(size, start_ + filled_ - position));
        std::memcpy(out, window_.data() + (position - start_), available);
        return available;
    }

  private:
    // Enough for the small items between two elements; a sound or picture element is skipped, not
    // read, so a large window would mostly copy sample data the walk never looks at.
    static constexpr std::size_t WINDOW_BYTES = 4096;
    int fd_;
    std::vector<std::uint8_t> window_;
    std::uint64_t start_ = 0;
    std::size_t filled_ = 0;
};

// What one sound descriptor says; absent fields were not in its local set (or were 0).
struct SoundFormat {
    std::optional<double> rate;
    std::optional<std::uint32_t> bits;
    std::optional<std::uint32_t> channels;
    std::optional<std::uint32_t> block_align;
    std::optional<std::uint32_t> linked_track;
};

struct Track {
    std::optional<std::uint32_t> id;
    std::optional<std::uint32_t> number;
};

// Calls `item(tag, value, size)` for each item of a local set: 2-byte tag, 2-byte length, value;
// an item running past the set is cut at its end.
template <typename Item>
void walk_local_set(const std::vector<std::uint8_t>& set, Item item) {
    std::size_t i = 0;
    while (i + 4 <= set.size()) {
        auto tag = static_cast<std::uint16_t>(big_endian(&set[i], 2));
        std::size_t size = static_cast<std::size_t>(big_endian(&set[i + 2], 2));
        std::size_t available = std::min(size, set.size() - (i + 4));
        item(tag, &set[i + 4], size, available);
        i += 4 + size;
    }
}

SoundFormat read_descriptor(const std::vector<std::uint8_t>& set) {
    SoundFormat format;
    walk_local_set(
        set, [&](std::uint16_t tag, const std::uint8_t* value, std::size_t size, std::size_t available) {
            auto u32 = [&]() -> std::optional<std::uint32_t> {
                if (size != 4 || available != 4) return std::nullopt;
                auto v = static_cast<std::uint32_t>(big_endian(value, 4));
                return v == 0 ? std::nullopt : std::optional(v);
            };
            if (tag == TAG_SAMPLE_RATE && size == 8 && available == 8) {
                auto numerator = static_cast<double>(big_endian(value, 4));
                auto denominator = static_cast<double>(big_endian(value + 4, 4));
                if (denominator != 0) format.rate = numerator / denominator;
            } else if (tag == TAG_QUANT_BITS) {
                if (auto v = u32()) format.bits = v;
            } else if (tag == TAG_CHANNEL_COUNT) {
                if (auto v = u32()) format.channels = v;
            } else if (tag == TAG_LINKED_TRACK) {
                if (auto v = u32()) format.linked_track = v;
            } else if (tag == TAG_BLOCK_ALIGN && size == 2 && available == 2) {
                if (auto v = big_endian(value, 2); v != 0) format.block_align = static_cast<std::uint32_t>(v);
            }
        });
    return format;
}

Track read_track(const std::vector<std::uint8_t>& set) {
    Track track;
    walk_local_set(
        set, [&](std::uint16_t tag, const std::uint8_t* value, std::size_t size, std::size_t available) {
            if (size != 4 || available != 4) return;
            if (tag == TAG_TRACK_ID) track.id = static_cast<std::uint32_t>(big_endian(value, 4));
            if (tag == TAG_TRACK_NUMBER) track.number = static_cast<std::uint32_t>(big_endian(value, 4));
        });
    return track;
}

// A sound element as the walk met it, before the descriptors are known.
struct FoundElement {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::uint32_t track_number = 0;
};

// Everything the walk collects; turned into an MXFSound once the whole file has been seen.
struct Walk {
    SoundFormat last;  // each field from the last descriptor that gives it
    std::vector<SoundFormat> descriptors;
    std::map<std::uint32_t, std::uint32_t> track_ids;  // track number -> track id (file package tracks)
    std::vector<std::vector<FoundElement>> packages;
};

// The format of an element: its own descriptor (through its track) where the file ties one to
// it, else the file's last descriptor, else 48 kHz 24-bit mono.
MXFElement resolve(const Walk& walk, const FoundElement& found) {
    const SoundFormat* own = nullptr;
    if (auto id = walk.track_ids.find(found.track_number); id != walk.track_ids.end()) {
        for (const auto& descriptor : walk.descriptors)
            if (descriptor.linked_track == id->second) own = &descriptor;
    }
    auto pick = [&](auto field) -> std::optional<std::uint32_t> {
        if (own && (own->*field)) return own->*field;
        return walk.last.*field;
    };
    std::uint32_t bits = pick(&SoundFormat::bits).value_or(24);
    std::uint32_t channels = pick(&SoundFormat::channels).value_or(1);
    std::optional<std::uint32_t> block_align = pick(&SoundFormat::block_align);
    auto where = [&] { return " at byte " + std::to_string(found.offset); };
    if (bits < 8 || bits > 64)
        throw MxfError("unsupported sample size of " + std::to_string(bits) + " bits" + where());
    if (channels > INT_MAX) throw MxfError("unsupported channel count " + std::to_string(channels) + where());
    // Samples are stored in whole bytes: 20-bit sound takes 3. The block align says so when present.
    std::uint32_t sample_bytes = (bits + 7) / 8;
    if (block_align && *block_align % channels == 0) {
        std::uint32_t aligned = *block_align / channels;
        if (aligned * 8 >= bits && aligned <= 8) sample_bytes = aligned;
    }
    MXFElement element;
    element.offset = found.offset;
    element.count = static_cast<std::int64_t>(found.length / (std::uint64_t{sample_bytes} * channels));
    element.channels = static_cast<int>(channels);
    element.sample_bytes = static_cast<int>(sample_bytes);
    return element;
}

// One sample of `bytes` bytes, little-endian two's complement, brought to 16 bits by dropping or
// adding low-order bits.
std::int64_t to_16_bits(const std::uint8_t* sample, int bytes) {
    std::uint64_t raw = 0;
    for (int i = 0; i < bytes; ++i) raw |= std::uint64_t{sample[i]} << (8 * i);
    int width = 8 * bytes;
    std::int64_t value = std::bit_cast<std::int64_t>(raw << (64 - width)) >> (64 - width);  // sign-extend
    return width >= 16 ? value >> (width - 16) : value * (std::int64_t{1} << (16 - width));
}

template <int BYTES>
void add_samples(const std::uint8_t* sample, std::size_t values, int channels,
                 std::vector<std::int64_t>& sums) {
    std::int64_t* sum = sums.data();
    for (std::size_t v = 0, c = 0; v < values; ++v, sample += BYTES) {
        *sum += to_16_bits(sample, BYTES);
        if (++c == static_cast<std::size_t>(channels)) {
            c = 0;
            ++sum;
        }
    }
}

void add_element(int fd, const MXFElement& element, std::int64_t first, std::int64_t n,
                 std::vector<std::int64_t>& sums, std::vector<std::uint8_t>& buffer) {
    // An element shorter than the package's first one adds nothing past its own end.
    n = std::min(n, element.count - first);
    if (n <= 0) return;
    const std::size_t frame_bytes = static_cast<std::size_t>(element.sample_bytes) * element.channels;
    const std::size_t size = static_cast<std::size_t>(n) * frame_bytes;
    const std::uint64_t position = element.offset + static_cast<std::uint64_t>(first) * frame_bytes;
    buffer.resize(size);
    if (read_at(fd, position, buffer.data(), size) != size)
        throw MxfError("the file ends inside the sound element at byte " + std::to_string(element.offset));
    const std::size_t values = static_cast<std::size_t>(n) * static_cast<std::size_t>(element.channels);
    switch (element.sample_bytes) {  // the common widths, with the byte count known to the compiler
        case 2:
            return add_samples<2>(buffer.data(), values, element.channels, sums);
        case 3:
            return add_samples<3>(buffer.data(), values, element.channels, sums);
        case 4:
            return add_samples<4>(buffer.data(), values, element.channels, sums);
        default:
            break;
    }
    const std::uint8_t* sample = buffer.data();
    for (std::int64_t k = 0; k < n; ++k) {
        std::int64_t sum = 0;
        for (int c = 0; c < element.channels; ++c, sample += element.sample_bytes)
            sum += to_16_bits(sample, element.sample_bytes);
        sums[static_cast<std::size_t>(k)] += sum;
    }
}

}  // namespace

std::int64_t MXFSound::samples() const {
    std::int64_t total = 0;
    for (const auto& package : frames)
        if (!package.empty()) total += package.front().count;
    return total;
}

MXFSound mxfScan(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) throw MxfError(std::string("cannot read the file: ") + std::strerror(errno));
    const auto file_size = static_cast<std::uint64_t>(info.st_size);
    WindowReader reader(fd);
    Walk walk;
    std::vector<FoundElement> package;
    int last_element = -1;
    std::uint64_t p = 0;
    // Why the walk stopped at an item that runs past the end of the file, if it did.
    std::optional<std::string> cut;
    while (p + 17 <= file_size) {
        std::array<std::uint8_t, KLV_HEAD> head{};
        std::size_t got = reader.read(p, head.data(), std::min<std::uint64_t>(KLV_HEAD, file_size - p));
        if (got < 17 || !std::equal(UL_PREFIX.begin(), UL_PREFIX.end(), head.begin())) break;
        Key key;
        std::copy_n(head.begin(), 16, key.begin());
        auto where = [p] { return " at byte " + std::to_string(p); };
        std::uint64_t length = head[16];
        std::uint64_t value_start = p + 17;
        if (head[16] >= 0x80) {
            std::size_t n = head[16] - 0x80u;
            if (n > 8) throw MxfError("KLV length of " + std::to_string(n) + " bytes" + where());
            if (got < 17 + n) {
                cut = "KLV length past the end of the file" + where();
                break;
            }
            length = big_endian(&head[17], n);
            value_start += n;
        }
        const bool sound = is_sound_element(key);
        // A file cut short (a copy stopped part-way, a recorder that lost power) keeps the sound
        // before the cut: the walk ends here, and a sound element keeps the bytes that are there.
        if (length > file_size - value_start) {
            cut = (sound ? "truncated sound element" : "KLV length past the end of the file") + where();
            if (!sound) break;
            length = file_size - value_start;
        }

        if (sound) {
            int element_number = key[15];
            if (last_element >= element_number && !package.empty()) {
                walk.packages.push_back(std::move(package));
                package.clear();
            }
            package.push_back({value_start, length, static_cast<std::uint32_t>(big_endian(&key[12], 4))});
            last_element = element_number;
        } else if (is_sound_descriptor(key) || is_track(key)) {
            std::vector<std::uint8_t> set(static_cast<std::size_t>(length));
            if (reader.read(value_start, set.data(), set.size()) != set.size()) {
                cut = "KLV length past the end of the file" + where();
                break;
            }
            if (is_track(key)) {
                Track track = read_track(set);
                if (track.id && track.number && *track.number != 0) walk.track_ids[*track.number] = *track.id;
            } else {
                SoundFormat format = read_descriptor(set);
                if (format.rate) walk.last.rate = format.rate;
                if (format.bits) walk.last.bits = format.bits;
                if (format.channels) walk.last.channels = format.channels;
                if (format.block_align) walk.last.block_align = format.block_align;
                walk.descriptors.push_back(format);
            }
        }
        if (cut) break;
        p = value_start + length;
    }
    if (!cut && p < file_size && file_size - p < 17) {
        // Too few bytes for a key: a key cut short when they start as one does.
        std::array<std::uint8_t, 4> rest{};
        std::size_t got = reader.read(p, rest.data(), std::min<std::uint64_t>(rest.size(), file_size - p));
        if (std::equal(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(got), UL_PREFIX.begin()))
            cut = "KLV key past the end of the file at byte " + std::to_string(p);
    }
    if (!package.empty()) walk.packages.push_back(std::move(package));
    // Cut before any sound: nothing to keep, and the cut is the reason.
    if (cut && walk.packages.empty()) throw MxfError("file cut short before its sound: " + *cut);

    MXFSound sound;
    sound.rate = walk.last.rate.value_or(48000);
    sound.bits = static_cast<int>(walk.last.bits.value_or(24));
    sound.frames.reserve(walk.packages.size());
    for (const auto& found_package : walk.packages) {
        auto& elements = sound.frames.emplace_back();
        for (const auto& found : found_package) elements.push_back(resolve(walk, found));
    }
    if (cut) {
        // The last package may be incomplete: it keeps only the samples every one of its elements
        // holds, and goes when elements the package before it had are missing, so that what is
        // kept is the same sound as in the whole file.
        auto& last = sound.frames.back();
        if (sound.frames.size() > 1 && last.size() < sound.frames[sound.frames.size() - 2].size()) {
            sound.frames.pop_back();
        } else {
            std::int64_t held = last.front().count;
            for (const auto& element : last) held = std::min(held, element.count);
            last.front().count = held;
        }
    }
    return sound;
}

std::vector<std::int16_t> mxfRead(int fd, const MXFSound& sound, std::int64_t start, std::int64_t count) {
    std::vector<std::int16_t> out(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)), 0);
    if (count < 1) return out;
    const std::int64_t end = start + count;
    std::vector<std::int64_t> sums;
    std::vector<std::uint8_t> buffer;
    std::int64_t g = 0;
    for (const auto& package : sound.frames) {
        if (g >= end) break;
        const std::int64_t h = package.empty() ? 0 : package.front().count;
        const std::int64_t lo = std::max(start, g), hi = std::min(g + h, end);
        if (lo < hi) {
            const std::int64_t n = hi - lo;
            sums.assign(static_cast<std::size_t>(n), 0);
            std::int64_t channels = 0;
            for (const auto& element : package) {
                add_element(fd, element, lo - g, n, sums, buffer);
                channels += element.channels;
            }
            for (std::int64_t k = 0; k < n; ++k) {
                // Divided before clamping: the mean of in-range values stays in range.
                std::int64_t mean = sums[static_cast<std::size_t>(k)] / std::max<std::int64_t>(channels, 1);
                out[static_cast<std::size_t>(lo - start + k)] =
                    static_cast<std::int16_t>(std::clamp<std::int64_t>(mean, INT16_MIN, INT16_MAX));
            }
        }
        g += h;
    }
    return out;
}

void mxfMain(const std::string& input, const std::vector<std::string>& range_args) {
    std::string why;
    int fd = brindle::media_open::open_regular(local_path(input), why);
    if (fd < 0) fail("cannot open " + input + ": " + why);
    MXFSound sound;
    try {
        sound = mxfScan(fd);
    } catch (const MxfError& error) {
        fail(std::string(error.what()) + " in " + input);
    }
    const std::int64_t total = sound.samples();
    // Sound elements too short for one sample each: the file was cut short inside its sound.
    if (total <= 0 && !sound.frames.empty()) fail("no whole sample of sound in " + input);
    if (total <= 0) {
        ::close(fd);
        return;
    }
    // Below 1 Hz a minute holds no whole sample and no sample position means anything.
    if (!(sound.rate >= 1))
        fail("sample rate " + describe_double(sound.rate) + " Hz is below 1 Hz in " + input);
    if (sound.rate > INT32_MAX)
        fail("unsupported sample rate " + describe_double(sound.rate) + " Hz in " + input);
    write_err("rate " + rate_text(sound.rate) + "\nduration " +
              describe_double(static_cast<double>(total) / sound.rate) + "\n");

    // Output goes out a minute at a time, so memory holds one piece whatever the range asks.
    const std::int64_t piece = static_cast<std::int64_t>(std::trunc(sound.rate)) * 60;
    auto write_span = [&](std::int64_t first, std::int64_t count) {
        for (std::int64_t done = 0; done < count; done += piece) {
            try {
                write_samples(mxfRead(fd, sound, first + done, std::min(piece, count - done)));
            } catch (const MxfError& error) {
                fail("decode failed: " + std::string(error.what()) + " in " + input);
            }
        }
    };
    if (!range_args.empty()) {
        const std::vector<RangeArg> ranges = parse_ranges(range_args);
        for (std::size_t i = 0; i < ranges.size(); ++i) {
            const std::int64_t first = std::min(total, seconds_to_samples(ranges[i].start, sound.rate));
            const std::int64_t count = std::max<std::int64_t>(
                0, std::min(total - first, seconds_to_samples(ranges[i].duration, sound.rate)));
            write_span(first, count);
            write_err("range " + std::to_string(i) + " " + std::to_string(count * 2) + "\n");
        }
    } else {
        write_span(0, total);
    }
    std::_Exit(0);
}

}  // namespace harvel
