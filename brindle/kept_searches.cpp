#include "brindle/kept_searches.hpp"

#include <elf.h>
#include <link.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "brindle/audio.hpp"
#include "brindle/cache_entry.hpp"

namespace brindle::kept_searches {
namespace {

// The format of an entry; a change of what is kept or how gets a new magic.
constexpr cache_entry::Magic SEARCH_MAGIC = {'C', 'V', 'S', 'R', 'C', 'H', '0', '2'};

// ---------------------------------------------------------------------------------------------
// Named sounds

struct NamedSound {
    std::weak_ptr<const audio::SoundBuffer> owner;
    const float* data = nullptr;
    size_t size = 0;
    std::string key;
    std::vector<uint64_t> sums;  // what its samples sum to, a piece at a time (cache_entry::piece_sums)
};

std::mutex names_mutex;
std::vector<NamedSound> names;

// A part of a named sound, with what the pieces of the sound that hold it must sum to.
struct NamedPart {
    std::string name;
    std::shared_ptr<const audio::SoundBuffer> owner;  // keeps the samples while the part is used
    std::span<const float> pieces;                    // the whole pieces that hold the part
    std::vector<uint64_t> sums;                       // of those pieces, as named

    // The sums in one number, kept with a search made of the part.
    uint64_t digest() const { return cache_entry::fnv1a(sums.data(), sums.size() * sizeof(uint64_t)); }
};

std::optional<NamedPart> named_part(align::Sound part) {
    if (part.empty()) return std::nullopt;
    std::lock_guard lock(names_mutex);
    for (const auto& n : names) {
        const auto at = reinterpret_cast<uintptr_t>(part.data()), first = reinterpret_cast<uintptr_t>(n.data);
        if (at < first || at + part.size_bytes() > first + n.size * sizeof(float)) continue;
        auto owner = n.owner.lock();
        if (!owner || owner->data() != n.data || owner->size() != n.size) continue;
        const auto offset = size_t(part.data() - n.data);
        NamedPart named{n.key, std::move(owner), {}, {}};
        if (part.size() != n.size)
            named.name += "\nsamples " + std::to_string(offset) + " " + std::to_string(part.size());
        const size_t from = offset / cache_entry::SUM_PIECE;
        const size_t to = (offset + part.size() - 1) / cache_entry::SUM_PIECE + 1;
        const size_t end = std::min(n.size, to * cache_entry::SUM_PIECE);
        named.pieces = std::span<const float>(n.data + from * cache_entry::SUM_PIECE,
                                              end - from * cache_entry::SUM_PIECE);
        named.sums.assign(n.sums.begin() + std::ptrdiff_t(from), n.sums.begin() + std::ptrdiff_t(to));
        return named;
    }
    return std::nullopt;
}

// The path of the file whose sound a name names (the first line of its cache key).
std::string file_of(const std::string& name) {
    return name.substr(0, name.find('\n'));
}

// ---------------------------------------------------------------------------------------------
// The program

// The build id the linker wrote into the running program: the same exactly when the program's
// code is the same, so results found by another build are never recalled. Empty without one
// (nothing is kept then).
std::string program_build_id() {
    std::string id;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* out) {
            auto& found = *static_cast<std::string*>(out);
            for (int i = 0; i < info->dlpi_phnum && found.empty(); ++i) {
                const ElfW(Phdr)& segment = info->dlpi_phdr[i];
                if (segment.p_type != PT_NOTE) continue;
                const auto* at = reinterpret_cast<const char*>(info->dlpi_addr + segment.p_vaddr);
                const char* end = at + segment.p_memsz;
                while (at + sizeof(ElfW(Nhdr)) <= end) {
                    const auto* note = reinterpret_cast<const ElfW(Nhdr)*>(at);
                    const char* name = at + sizeof(ElfW(Nhdr));
                    const char* desc = name + ((note->n_namesz + 3) & ~3u);
                    if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 &&
                        std::memcmp(name, "GNU", 4) == 0)
                        for (unsigned k = 0; k < note->n_descsz; ++k) {
                            char hex[3];
                            std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(desc[k]));
                            found += hex;
                        }
                    at = desc + ((note->n_descsz + 3) & ~3u);
                }
            }
            return 1;  // the first object is the program itself
        },
        &id);
    return id;
}

// ---------------------------------------------------------------------------------------------
// Entries: a result and what its search reported, in a plain binary layout.

class Writer {
  public:
    template <class T>
    void put(const T& value) {
        const auto* p = reinterpret_cast<const std::byte*>(&value);
        bytes.insert(bytes.end(), p, p + sizeof(T));
    }
    void put(const std::string& text) {
        put(uint32_t(text.size()));
        const auto* p = reinterpret_cast<const std::byte*>(text.data());
        bytes.insert(bytes.end(), p, p + text.size());
    }
    std::vector<std::byte> bytes;
};

class Reader {
  public:
    explicit Reader(const std::vector<std::byte>& bytes)
        : at_(bytes.data()), end_(bytes.data() + bytes.size()) {}

    template <class T>
    bool get(T& value) {
        if (size_t(end_ - at_) < sizeof(T)) return false;
        std::memcpy(&value, at_, sizeof(T));
        at_ += sizeof(T);
        return true;
    }
    bool get(std::string& text) {
        uint32_t size = 0;
        if (!get(size) || size_t(end_ - at_) < size) return false;
        text.assign(reinterpret_cast<const char*>(at_), size);
        at_ += size;
        return true;
    }
    // A count of records of at least `record_bytes` each that the rest can hold.
    bool get_count(uint64_t& count, size_t record_bytes) {
        return get(count) && count <= uint64_t(end_ - at_) / record_bytes;
    }
    bool done() const { return at_ == end_; }

  private:
    const std::byte* at_;
    const std::byte* end_;
};

// Every field of the records is written below; these stop the build when a record gains one.
[[maybe_unused]] void every_field_is_kept(const align::Match& m, const align::Segment& s,
                                          const align::Segments& segments,
                                          const align::Measurement& measured) {
    [[maybe_unused]] const auto& [offset, confidence, drift] = m;
    [[maybe_unused]] const auto& [start, end, s_offset, s_drift] = s;
    [[maybe_unused]] const auto& [parts, trusted, attempted, jump_unlocated] = segments;
    [[maybe_unused]] const auto& [file, stage, at, position, m_confidence] = measured;
}

void put(Writer& w, const align::Match& m) {
    w.put(m.offset);
    w.put(m.confidence);
    w.put(m.drift);
}
bool get(Reader& r, align::Match& m) {
    return r.get(m.offset) && r.get(m.confidence) && r.get(m.drift);
}

void put(Writer& w, const std::optional<align::Match>& m) {
    w.put(uint8_t(m ? 1 : 0));
    if (m) put(w, *m);
}
bool get(Reader& r, std::optional<align::Match>& m) {
    uint8_t present = 0;
    if (!r.get(present) || present > 1) return false;
    if (present == 0) return true;
    return get(r, m.emplace());
}

void put(Writer& w, const std::vector<align::Match>& matches) {
    w.put(uint64_t(matches.size()));
    for (const auto& m : matches) put(w, m);
}
bool get(Reader& r, std::vector<align::Match>& matches) {
    uint64_t count = 0;
    if (!r.get_count(count, 3 * sizeof(double))) return false;
    matches.resize(size_t(count));
    for (auto& m : matches)
        if (!get(r, m)) return false;
    return true;
}

void put(Writer& w, const align::Segments& segments) {
    w.put(uint64_t(segments.parts.size()));
    for (const auto& s : segments.parts) {
        w.put(s.start);
        w.put(s.end);
        w.put(s.offset);
        w.put(s.drift);
    }
    w.put(int32_t(segments.trusted));
    w.put(int32_t(segments.attempted));
    w.put(uint8_t(segments.jump_unlocated ? 1 : 0));
}
bool get(Reader& r, align::Segments& segments) {
    uint64_t count = 0;
    if (!r.get_count(count, 4 * sizeof(double))) return false;
    segments.parts.resize(size_t(count));
    for (auto& s : segments.parts)
        if (!(r.get(s.start) && r.get(s.end) && r.get(s.offset) && r.get(s.drift))) return false;
    int32_t trusted = 0, attempted = 0;
    uint8_t jump = 0;
    if (!(r.get(trusted) && r.get(attempted) && r.get(jump)) || jump > 1) return false;
    segments.trusted = trusted;
    segments.attempted = attempted;
    segments.jump_unlocated = jump == 1;
    return true;
}

void put(Writer& w, const std::vector<double>& values) {
    w.put(uint64_t(values.size()));
    for (double v : values) w.put(v);
}
bool get(Reader& r, std::vector<double>& values) {
    uint64_t count = 0;
    if (!r.get_count(count, sizeof(double))) return false;
    values.resize(size_t(count));
    for (double& v : values)
        if (!r.get(v)) return false;
    return true;
}

// What a search reported, without the clip's name (the focus of the run that recalls it).
void put(Writer& w, const std::vector<align::Measurement>& measured) {
    w.put(uint64_t(measured.size()));
    for (const auto& m : measured) {
        w.put(m.stage);
        w.put(m.at);
        w.put(m.position);
        w.put(m.confidence);
    }
}
bool get(Reader& r, std::vector<align::Measurement>& measured) {
    uint64_t count = 0;
    if (!r.get_count(count, 4 + 3 * sizeof(double))) return false;
    measured.resize(size_t(count));
    for (auto& m : measured)
        if (!(r.get(m.stage) && r.get(m.at) && r.get(m.position) && r.get(m.confidence))) return false;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Focus

// The calling thread's focus as the caller set it. While a search is recorded, align's focus is
// a tag instead, so that the measurements of that search can be told from all others.
struct Focus {
    std::optional<std::string> clip;
    double reference_start = 0.0;
};
thread_local Focus current_focus;

// Tags begin with a character no file name holds.
constexpr char TAG_PREFIX[] =
    "\x1e"
    "kept search ";

}  // namespace

// ---------------------------------------------------------------------------------------------
// The keeper

struct Keeper::State {
    align::Observer observer;
    std::filesystem::path folder;
    std::string program;
    std::mutex mutex;
    struct Recording {
        std::string clip;
        std::vector<align::Measurement> measured;
    };
    std::map<std::string, Recording> recordings;  // by tag
    uint64_t next_tag = 0;
    std::atomic<int> recalled{0};
    std::atomic<int> kept{0};

    // Searches made since the sounds were last checked, written once a check finds the sounds
    // they read unchanged. Many searches read the same sound (every clip of a day reads the
    // reference): checked one search at a time, the reference would be summed once per clip.
    struct Unsettled {
        cache_entry::Key key;
        std::vector<std::byte> bytes;
        NamedPart reference, clip;
    };
    std::mutex unsettled_mutex;
    std::vector<Unsettled> unsettled;
    std::chrono::steady_clock::time_point unsettled_since;

    void hold(Unsettled search);
    void settle();

    void route(const align::Measurement& m);
    cache_entry::Key key_of(const Search& search, const NamedPart& reference, const NamedPart& clip) const;
    void report(const std::vector<align::Measurement>& measured) const;

    template <class Result>
    Result keep(const Search& search, const std::function<Result()>& run);
    template <class Result>
    std::optional<Result> recall(const cache_entry::Key& key, const NamedPart& reference,
                                 const NamedPart& clip);
    template <class Result>
    std::pair<Result, std::vector<align::Measurement>> record(const std::function<Result()>& run);
};

// A measurement of a search being recorded is kept with it and goes on under the clip's name.
void Keeper::State::route(const align::Measurement& m) {
    if (m.file.starts_with(TAG_PREFIX)) {
        std::unique_lock lock(mutex);
        if (auto it = recordings.find(m.file); it != recordings.end()) {
            it->second.measured.push_back(m);
            align::Measurement named = m;
            named.file = it->second.clip;
            lock.unlock();
            if (observer) observer(named);
            return;
        }
    }
    if (observer) observer(m);
}

cache_entry::Key Keeper::State::key_of(const Search& search, const NamedPart& reference,
                                       const NamedPart& clip) const {
    std::string text = "kept search\nprogram " + program + "\n" + search.kind + "\n" + search.parameters +
                       "\nreference " + reference.name + "\nclip " + clip.name + "\nmeasured ";
    // Measurements carry the reference's place on the timeline, and none are reported unfocused.
    text += current_focus.clip ? "at " + exact(current_focus.reference_start) : "never";
    return cache_entry::named_key(folder, std::move(text), "srch");
}

void Keeper::State::report(const std::vector<align::Measurement>& measured) const {
    if (!observer || !current_focus.clip) return;
    for (align::Measurement m : measured) {
        m.file = *current_focus.clip;
        observer(m);
    }
}

// An entry begins with what the two sounds summed to when the search was made of them: one made
// of other samples under the same names is searched again.
template <class Result>
std::optional<Result> Keeper::State::recall(const cache_entry::Key& key, const NamedPart& reference,
                                            const NamedPart& clip) {
    const auto bytes = cache_entry::read_bytes(key, SEARCH_MAGIC);
    if (!bytes) return std::nullopt;
    Reader reader(*bytes);
    uint64_t reference_sums = 0, clip_sums = 0;
    if (!reader.get(reference_sums) || !reader.get(clip_sums) || reference_sums != reference.digest() ||
        clip_sums != clip.digest())
        return std::nullopt;
    Result result{};
    std::vector<align::Measurement> measured;
    if (!get(reader, result) || !get(reader, measured) || !reader.done()) return std::nullopt;
    report(measured);
    return result;
}

template <class Result>
std::pair<Result, std::vector<align::Measurement>> Keeper::State::record(const std::function<Result()>& run) {
    if (!current_focus.clip) return {run(), {}};  // nothing is reported without a focus
    std::string tag;
    {
        std::lock_guard lock(mutex);
        tag = TAG_PREFIX + std::to_string(next_tag++);
        recordings[tag] = Recording{*current_focus.clip, {}};
    }
    const auto forget = [&] {
        align::focus(current_focus.clip, current_focus.reference_start);
        std::lock_guard lock(mutex);
        auto measured = std::move(recordings[tag].measured);
        recordings.erase(tag);
        return measured;
    };
    align::focus(tag, current_focus.reference_start);
    try {
        Result result = run();
        return {std::move(result), forget()};
    } catch (...) {
        forget();
        throw;
    }
}

template <class Result>
Result Keeper::State::keep(const Search& search, const std::function<Result()>& run) {
    if (folder.empty() || program.empty()) return run();
    auto reference = named_part(search.reference);
    auto clip = named_part(search.clip);
    if (!reference || !clip) return run();
    auto key = key_of(search, *reference, *clip);
    if (auto recalled_result = recall<Result>(key, *reference, *clip)) {
        ++recalled;
        return std::move(*recalled_result);
    }
    auto [result, measured] = record(run);
    Writer writer;
    writer.put(reference->digest());
    writer.put(clip->digest());
    put(writer, result);
    put(writer, measured);
    hold({std::move(key), std::move(writer.bytes), std::move(*reference), std::move(*clip)});
    return result;
}

// The sounds are checked after the searches, so that a result of samples that changed while
// it ran is never kept, nor believed past the run's `settle`. Searches are settled together a
// few seconds apart, each piece of sound summed once for all of them.
void Keeper::State::hold(Unsettled search) {
    constexpr auto PERIOD = std::chrono::seconds(2);
    constexpr size_t MOST = 4096;
    bool due = false;
    {
        std::lock_guard lock(unsettled_mutex);
        const auto now = std::chrono::steady_clock::now();
        if (unsettled.empty()) unsettled_since = now;
        unsettled.push_back(std::move(search));
        due = unsettled.size() >= MOST || now - unsettled_since >= PERIOD;
    }
    if (due) settle();
}

void Keeper::State::settle() {
    std::vector<Unsettled> searches;
    {
        std::lock_guard lock(unsettled_mutex);
        searches.swap(unsettled);
    }
    if (searches.empty()) return;
    // Each piece once, by where it lies: a piece of a named sound sums to one value whoever reads it.
    struct Piece {
        std::span<const float> values;
        uint64_t sum;
        const std::string* name;
    };
    std::map<const float*, Piece> pieces;
    for (const Unsettled& search : searches)
        for (const NamedPart* part : {&search.reference, &search.clip})
            for (size_t i = 0; i < part->sums.size(); ++i) {
                const size_t first = i * cache_entry::SUM_PIECE;
                const auto values = first < part->pieces.size()
                                        ? part->pieces.subspan(first, std::min(cache_entry::SUM_PIECE,
                                                                               part->pieces.size() - first))
                                        : std::span<const float>();
                pieces.try_emplace(part->pieces.data() + first, Piece{values, part->sums[i], &part->name});
            }
    for (const auto& [at, piece] : pieces)
        if (!cache_entry::unchanged(piece.values, std::span(&piece.sum, 1)))
            throw audio::SoundChanged("the cached sound of " + file_of(*piece.name) +
                                      " changed while it was read");
    for (const Unsettled& search : searches) {
        cache_entry::write_bytes(search.key, SEARCH_MAGIC, search.bytes);
        ++kept;
    }
}

Keeper::Keeper(align::Observer observer) : state_(std::make_unique<State>()) {
    state_->observer = std::move(observer);
    state_->folder = audio::cache_folder();
    state_->program = program_build_id();
    align::set_observer([state = state_.get()](const align::Measurement& m) { state->route(m); });
}

Keeper::~Keeper() {
    align::set_observer(nullptr);
}

void Keeper::settle() {
    state_->settle();
}

std::optional<align::Match> Keeper::track(const Search& search,
                                          const std::function<std::optional<align::Match>()>& run) {
    return state_->keep(search, run);
}

align::Match Keeper::align(const Search& search, const std::function<align::Match()>& run) {
    return state_->keep(search, run);
}

std::vector<align::Match> Keeper::candidates(const Search& search,
                                             const std::function<std::vector<align::Match>()>& run) {
    return state_->keep(search, run);
}

align::Segments Keeper::segments(const Search& search, const std::function<align::Segments()>& run) {
    return state_->keep(search, run);
}

std::vector<double> Keeper::heard(const Search& search, const std::function<std::vector<double>()>& run) {
    return state_->keep(search, run);
}

int Keeper::recalled() const {
    return state_->recalled;
}

int Keeper::kept() const {
    return state_->kept;
}

// ---------------------------------------------------------------------------------------------

void name_sound(const std::shared_ptr<const audio::SoundBuffer>& sound, std::string key) {
    if (!sound || sound->empty()) return;
    // Samples of the process's own cannot change: summed now, as they are.
    const auto verified = sound->piece_sums();
    std::vector<uint64_t> sums = verified.empty() ? cache_entry::piece_sums(*sound)
                                                  : std::vector<uint64_t>(verified.begin(), verified.end());
    std::lock_guard lock(names_mutex);
    std::erase_if(names, [](const NamedSound& n) { return n.owner.expired(); });
    names.push_back(NamedSound{sound, sound->data(), sound->size(), std::move(key), std::move(sums)});
}

std::optional<std::string> name_of(align::Sound part) {
    auto named = named_part(part);
    if (!named) return std::nullopt;
    return std::move(named->name);
}

void focus(std::optional<std::string> clip, double reference_start) {
    current_focus = Focus{clip, reference_start};
    align::focus(std::move(clip), reference_start);
}

std::string exact(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%a", value);
    return text;
}

}  // namespace brindle::kept_searches
