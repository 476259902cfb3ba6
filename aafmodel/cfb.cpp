/*
 * Turns the bytes of a compound file into a tree of entries, and such a tree back into bytes.
 * Reading checks the header first and then builds the FAT, because the directory, the mini FAT,
 * the mini stream and large streams are reached by chains through it; a walk of the directory then
 * loads the streams into the tree. Writing flattens the tree into numbered directory entries,
 * sizes and places everything, fills the FAT and only then emits sectors. Both directions share
 * the little-endian helpers and the sector constants, and the comparison that orders siblings for
 * writing also serves lookups in a finished tree.
 */
#include "aafmodel/cfb.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <unordered_set>

namespace aafmodel::cfb {
namespace {

// The mini FAT and the mini stream are read only when their start is at or below this value; the
// markers that follow lie above it.
constexpr std::uint32_t MAXREGSECT = 0xFFFFFFFA;
constexpr std::uint32_t DIFSECT = 0xFFFFFFFC;
constexpr std::uint32_t FATSECT = 0xFFFFFFFD;
constexpr std::uint32_t ENDOFCHAIN = 0xFFFFFFFE;
constexpr std::uint32_t FREESECT = 0xFFFFFFFF;
// Same bits as FREESECT, but used for the links between directory entries rather than in the FAT.
constexpr std::uint32_t NOSTREAM = 0xFFFFFFFF;
constexpr std::uint32_t MINI_SECTOR = 64;
// Reader and writer both compare with "less than": 4095 bytes go into 64 mini sectors, 4096 bytes
// into regular sectors.
constexpr std::uint32_t MINI_CUTOFF = 4096;
constexpr std::uint32_t HEADER_DIFAT = 109;  // DIFAT entries held in the header itself
// A 512-byte sector holds 4 entries, a 4096-byte sector 32.
constexpr std::size_t DIR_ENTRY = 128;
// Storages nest this deep at most; AAF object trees are a few dozen levels deep.
constexpr int MAX_DEPTH = 512;

[[noreturn]] void bad(const std::string& what) {
    throw Error(ErrorKind::format, "compound file: " + what);
}

std::uint16_t u16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t u32(const std::uint8_t* p) {
    // Each byte is widened before the shift, which keeps the top byte out of the sign bit of an
    // int.
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t u64(const std::uint8_t* p) {
    return u32(p) | (static_cast<std::uint64_t>(u32(p + 4)) << 32);
}
void put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put64(std::uint8_t* p, std::uint64_t v) {
    put32(p, static_cast<std::uint32_t>(v));
    put32(p + 4, static_cast<std::uint32_t>(v >> 32));
}

// Folds ASCII and Latin-1 letters by subtracting 32, so 0xE9 becomes 0xC9. 0xF7 is the division
// sign and has no capital; 0xFF is left alone because its capital lies outside Latin-1. Other
// characters are compared by their own value.
char16_t upper(char16_t c) {
    if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 32);
    if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) return static_cast<char16_t>(c - 32);
    return c;
}

// A directory entry as stored. left, right and child are indexes into the directory, while start
// is a sector or mini sector number, depending on the size.
struct RawEntry {
    std::u16string name;
    std::uint8_t type = 0;
    std::uint32_t left = NOSTREAM, right = NOSTREAM, child = NOSTREAM;
    Auid clsid;
    std::uint32_t state = 0;
    std::uint64_t created = 0, modified = 0;
    std::uint32_t start = 0;
    std::uint64_t size = 0;
};

// The whole file held in memory.
class SpanSource : public Source {
  public:
    explicit SpanSource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::uint64_t size() const override { return bytes_.size(); }
    void read(std::uint64_t offset, std::span<std::uint8_t> out) const override {
        // An empty span may carry a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (!out.empty()) std::memcpy(out.data(), bytes_.data() + offset, out.size());
    }

  private:
    // A view, not a copy: the caller's bytes must outlive this source.
    std::span<const std::uint8_t> bytes_;
};

// Reads only what the header, the FAT, the directory and the streams' chains reach: memory follows
// what the file holds, not how large it is, and a file that is no compound file is refused after
// its first 512 bytes.
class Reader {
  public:
    Reader(const Source& source, Marks* marks) : source_(source), file_size_(source.size()), marks_(marks) {}

    // Meant to run once per Reader, since the FAT, mini FAT and entry tables are appended to and
    // not cleared first.
    Container read() {
        if (file_size_ < 512) bad("file shorter than a header");
        std::uint8_t header[512];
        source_.read(0, header);
        const std::uint8_t* h = header;
        if (std::memcmp(h, SIGNATURE, 8) != 0) bad("no compound-file signature");
        Container out;
        std::memcpy(out.header_clsid.bytes.data(), h + 8, 16);
        if (marks_) marks_->header = out.header_clsid;
        major_ = u16(h + 26);
        const std::uint16_t shift = u16(h + 30);
        if (shift != 9 && shift != 12) bad("unsupported sector size (shift " + std::to_string(shift) + ")");
        // A shift of 6 means 64 bytes, the value MINI_SECTOR fixes for the rest of the code.
        if (u16(h + 32) != 6) bad("unsupported mini sector size");
        sector_ = 1u << shift;
        out.sector_size = sector_;
        // Counts the sectors after the header, whose slot is one whole sector, and rounds a short
        // last one up: 1300 bytes with 512-byte sectors leave 788, which makes 2. The test for a
        // file of at most one sector keeps the unsigned subtraction from wrapping.
        nsect_ = file_size_ <= sector_ ? 0 : (file_size_ - sector_ + sector_ - 1) / sector_;
        read_fat(h);
        const auto dir = chain_bytes(u32(h + 48), "directory");
        // A directory start that is an end marker yields no bytes. Refusing that here is what
        // makes entries_[0] valid further down.
        if (dir.size() < DIR_ENTRY) bad("empty directory");
        for (std::size_t off = 0; off + DIR_ENTRY <= dir.size(); off += DIR_ENTRY)
            entries_.push_back(parse(&dir[off]));
        const std::uint32_t minifat_start = u32(h + 60);
        // Without a mini FAT minifat_ stays empty, and stream() then refuses any non-empty stream
        // below the cutoff.
        if (minifat_start <= MAXREGSECT) {
            const auto mf = chain_bytes(minifat_start, "mini FAT");
            for (std::size_t off = 0; off + 4 <= mf.size(); off += 4) minifat_.push_back(u32(&mf[off]));
        }
        // The reference stays valid because entries_ no longer grows after this point.
        const RawEntry& root = entries_[0];
        if (root.type != 5) bad("first directory entry is not the root");
        if (root.start <= MAXREGSECT) {
            // The root entry owns the mini stream: its start and size describe the pool from which
            // small streams are cut, so this must be loaded before children() runs.
            mini_ = chain_bytes(root.start, "mini stream");
            // Some exporters declare a mini stream size that disagrees with its chain.
            const std::uint64_t size = major_ == 3 ? (root.size & 0xFFFFFFFFu) : root.size;
            // Only ever shortens. A declared size beyond the chain leaves the chain's own length
            // in force.
            if (size < mini_.size()) mini_.resize(size);
        }
        out.root.name = root.name;
        out.root.type = EntryType::root;
        out.root.clsid = root.clsid;
        if (marks_) marks_->root = root.clsid;
        out.root.state_bits = root.state;
        out.root.created = root.created;
        out.root.modified = root.modified;
        visited_.assign(entries_.size(), false);
        // A link that leads back to the root is then refused as a cycle.
        visited_[0] = true;
        children(root.child, out.root, 1);
        return out;
    }

  private:
    // Where sector `s` starts in the file, and how many of its bytes the file holds (a short final
    // sector holds fewer).
    std::uint64_t sector_offset(std::uint32_t s) const {
        // The header takes the slot before sector 0, so with 512-byte sectors sector 3 begins at
        // byte 2048.
        return (static_cast<std::uint64_t>(s) + 1) * sector_;
    }
    std::size_t sector_bytes(std::uint32_t s) const {
        // Needs s below nsect_, or the subtraction wraps. In a 1300-byte file with 512-byte
        // sectors, sector 1 begins at 1024 and holds 276 bytes.
        return static_cast<std::size_t>(std::min<std::uint64_t>(sector_, file_size_ - sector_offset(s)));
    }

    std::vector<std::uint8_t> sector(std::uint32_t s) const {
        std::vector<std::uint8_t> out(sector_bytes(s));
        source_.read(sector_offset(s), out);
        return out;
    }

    // Lists the FAT sectors in DIFAT order, the header's 109 slots first and then those of the
    // chained DIFAT sectors, and joins their contents so that fat_[s] is the entry for sector s.
    // The order carries meaning: leaving one sector out would shift every entry after it.
    void read_fat(const std::uint8_t* h) {
        std::vector<std::uint32_t> difat;
        for (std::uint32_t i = 0; i < HEADER_DIFAT; ++i) difat.push_back(u32(h + 76 + 4 * i));
        std::uint32_t s = u32(h + 68);
        std::unordered_set<std::uint32_t> seen;
        while (s < nsect_) {  // FREESECT and ENDOFCHAIN both end the DIFAT chain
            if (!seen.insert(s).second) bad("cyclic DIFAT chain");
            const auto sec = sector(s);
            const std::uint32_t per = sector_ / 4;
            // The last slot is the link to the next DIFAT sector, so a 512-byte sector yields 127
            // entries. The second test stops at the end of a short final sector.
            for (std::uint32_t i = 0; i + 1 < per && 4 * (i + 1) <= sec.size(); ++i)
                difat.push_back(u32(&sec[4 * i]));
            // A short final sector has no link slot, so the chain ends with it.
            s = sec.size() >= sector_ ? u32(&sec[4 * (per - 1)]) : ENDOFCHAIN;
        }
        // The header's FAT count is not trusted: the DIFAT lists the FAT sectors until its
        // first free entry. Entries past those that cover real sectors are never consulted.
        const std::uint32_t per = sector_ / 4;
        for (std::uint32_t f : difat) {
            if (f >= nsect_) break;
            // Also bounds memory when the DIFAT repeats a sector: with 300 sectors and 128 entries
            // per FAT sector, reading stops after three.
            if (fat_.size() >= static_cast<std::size_t>(nsect_)) break;
            const auto sec = sector(f);
            // Entries cut off by a short final sector are filled with FREESECT, so that each FAT
            // sector still contributes exactly `per` entries and the indexes stay aligned.
            for (std::uint32_t i = 0; i < per; ++i)
                fat_.push_back(4 * (i + 1) <= sec.size() ? u32(&sec[4 * i]) : FREESECT);
        }
        if (fat_.empty()) bad("no FAT sectors");
    }

    // Marks of the chain being followed: a sector met twice in one chain is a cycle. One
    // array for all chains, told apart by a generation number, keeps reading linear.
    bool seen_before(std::vector<std::uint32_t>& marks, std::uint32_t s) {
        // Callers check s against the array's size first. A fresh array holds 0, which cannot
        // match the first chain because generation_ is raised to 1 before it is followed.
        if (marks[s] == generation_) return true;
        marks[s] = generation_;
        return false;
    }

    // Works in two passes: it collects and checks the sector numbers, then reads them, so the
    // output is allocated once at its final size. A start that is already an end marker gives an
    // empty result. The length is a whole number of sectors, and stream() cuts it to the declared
    // size.
    std::vector<std::uint8_t> chain_bytes(std::uint32_t start, const char* what) {
        // Marks only for the sectors the FAT describes: a chain cannot go past them.
        if (sector_marks_.size() != fat_.size()) sector_marks_.assign(fat_.size(), 0);
        ++generation_;
        std::vector<std::uint32_t> chain;
        std::uint32_t s = start;
        while (s != ENDOFCHAIN && s != FREESECT) {
            // Must come before the marks and the FAT are indexed with s.
            if (s >= nsect_ || s >= fat_.size()) bad(std::string(what) + " chain leaves the file");
            if (seen_before(sector_marks_, s)) bad(std::string("cyclic ") + what + " chain");
            chain.push_back(s);
            s = fat_[s];
        }
        std::vector<std::uint8_t> out(chain.size() * sector_, 0);  // a short final sector reads as zeros
        // Runs of neighbouring sectors, as writers lay chains out, are read at once.
        for (std::size_t i = 0; i < chain.size();) {
            std::size_t run = 1;
            while (i + run < chain.size() && chain[i + run] == chain[i] + run) ++run;
            const std::uint32_t last = chain[i + run - 1];
            // Only the file's final sector can be short, and in an ascending run it can only come
            // last, so the sectors before it count in full.
            const std::size_t bytes = (run - 1) * sector_ + sector_bytes(last);
            source_.read(sector_offset(chain[i]), std::span(out.data() + i * sector_, bytes));
            i += run;
        }
        return out;
    }

    // Returns exactly the declared number of bytes or throws. The size alone decides whether start
    // is looked up in the mini FAT or in the FAT.
    std::vector<std::uint8_t> stream(const RawEntry& e) {
        // In version 3 only the low half of the size field counts, so stray bits in the upper half
        // do not make a stream look huge.
        const std::uint64_t size = major_ == 3 ? (e.size & 0xFFFFFFFFu) : e.size;
        if (size == 0) return {};
        if (size > file_size_) bad("stream larger than the file");
        if (size < MINI_CUTOFF) {
            std::vector<std::uint8_t> out;
            if (mini_marks_.size() != minifat_.size()) mini_marks_.assign(minifat_.size(), 0);
            ++generation_;
            std::uint32_t s = e.start;
            // The size ends the loop, not the chain's end marker: 100 bytes take two mini sectors,
            // 128 bytes, and are then cut to 100. A chain that ends too early arrives at the range
            // check with its marker as the index and is refused there.
            while (out.size() < size) {
                if (s >= minifat_.size()) bad("mini stream chain leaves the mini FAT");
                if (seen_before(mini_marks_, s)) bad("cyclic mini stream chain");
                const std::size_t off = static_cast<std::size_t>(s) * MINI_SECTOR;
                if (off >= mini_.size()) bad("mini sector outside the mini stream");
                // The mini stream may stop inside this mini sector, since read() cuts it to the
                // root's declared size.
                const std::size_t n = std::min<std::size_t>(MINI_SECTOR, mini_.size() - off);
                out.insert(out.end(), mini_.begin() + off, mini_.begin() + off + n);
                s = minifat_[s];
            }
            out.resize(size);
            return out;
        }
        auto out = chain_bytes(e.start, "stream");
        if (out.size() < size) bad("stream shorter than its declared size");
        out.resize(size);
        return out;
    }

    RawEntry parse(const std::uint8_t* p) const {
        RawEntry e;
        std::uint16_t len = u16(p + 64);
        if (len > 64) len = 64;
        // The stored length counts bytes and includes the terminating zero, so 22 means 10
        // characters. The limit of 31 keeps the loop inside the 64-byte name field.
        const int chars = len >= 2 ? std::min(len / 2 - 1, 31) : 0;
        for (int i = 0; i < chars; ++i) {
            const char16_t c = static_cast<char16_t>(u16(p + 2 * i));
            // A zero inside the declared length ends the name early.
            if (c == 0) break;
            e.name.push_back(c);
        }
        e.type = p[66];
        e.left = u32(p + 68);
        e.right = u32(p + 72);
        e.child = u32(p + 76);
        std::memcpy(e.clsid.bytes.data(), p + 80, 16);
        e.state = u32(p + 96);
        e.created = u64(p + 100);
        e.modified = u64(p + 108);
        e.start = u32(p + 116);
        e.size = u64(p + 120);
        return e;
    }

    // Collects the sibling tree rooted at `id` in name order into `parent`.
    void children(std::uint32_t id, Entry& parent, int depth) {
        // Each level of storages costs one recursive call, so this also bounds the call stack.
        if (depth > MAX_DEPTH) bad("storages nested too deep");
        std::vector<std::uint32_t> order;
        // Siblings are walked with an explicit stack because an unbalanced tree can be as deep as
        // the directory is long.
        std::vector<std::uint32_t> stack;
        std::uint32_t cur = id;
        while (cur != NOSTREAM || !stack.empty()) {
            while (cur != NOSTREAM) {
                if (cur >= entries_.size()) bad("directory entry out of range");
                // The marks cover the whole read, not one sibling tree, so an entry reachable from
                // two storages is refused just like a loop.
                if (visited_[cur]) bad("cyclic directory tree");
                visited_[cur] = true;
                stack.push_back(cur);
                cur = entries_[cur].left;
            }
            cur = stack.back();
            stack.pop_back();
            // The left subtree has been collected by now, which is what puts the entries in tree
            // order.
            order.push_back(cur);
            cur = entries_[cur].right;
        }
        for (std::uint32_t i : order) {
            const RawEntry& r = entries_[i];
            // Only the entry itself and whatever hangs below it are dropped; its siblings are
            // already in `order`.
            if (r.type != 1 && r.type != 2) continue;  // unused or obsolete kinds
            Entry e;
            e.name = r.name;
            e.type = r.type == 1 ? EntryType::storage : EntryType::stream;
            e.clsid = r.clsid;
            e.state_bits = r.state;
            e.created = r.created;
            e.modified = r.modified;
            if (e.type == EntryType::stream) {
                e.data = stream(r);
            } else {
                children(r.child, e, depth + 1);
            }
            parent.children.push_back(std::move(e));
        }
    }

    const Source& source_;
    std::uint64_t file_size_ = 0;
    Marks* marks_ = nullptr;
    std::uint32_t sector_ = 512;
    std::uint16_t major_ = 3;
    // Sectors after the header; regular sector numbers from the file are checked against it before
    // they are read.
    std::size_t nsect_ = 0;
    std::vector<std::uint32_t> fat_;
    std::vector<std::uint32_t> minifat_;
    std::vector<std::uint8_t> mini_;
    std::vector<RawEntry> entries_;
    std::vector<bool> visited_;
    // Indexed by regular sector, while mini_marks_ is indexed by mini sector. Both draw their
    // numbers from generation_.
    std::vector<std::uint32_t> sector_marks_;
    std::vector<std::uint32_t> mini_marks_;
    std::uint32_t generation_ = 0;
};

// ---- Writer.

struct Flat {
    // Points into the caller's tree, which must not change while the list is in use. The position
    // of a Flat in its vector is the number of its directory entry.
    const Entry* entry;
    std::uint32_t left = NOSTREAM, right = NOSTREAM, child = NOSTREAM;
    std::uint8_t color = 1;  // 0 red, 1 black
    std::uint32_t start = ENDOFCHAIN;
    std::uint64_t size = 0;
};

// Lays the sorted siblings ids[lo, hi) out as a balanced tree; nodes on the deepest level of
// an incomplete tree are red, all others black, so every path holds the same number of black
// nodes and no red node has a red child.
std::uint32_t balance(std::vector<Flat>& flat, const std::vector<std::uint32_t>& ids, std::size_t lo,
                      std::size_t hi, int depth, int red_depth) {
    if (lo >= hi) return NOSTREAM;
    // The middle element becomes the subtree's root. Five ids put index 2 on top, 1 and 4 below
    // it, and 0 and 3 on the third level.
    const std::size_t mid = lo + (hi - lo) / 2;
    const std::uint32_t id = ids[mid];
    flat[id].left = balance(flat, ids, lo, mid, depth + 1, red_depth);
    flat[id].right = balance(flat, ids, mid + 1, hi, depth + 1, red_depth);
    flat[id].color = depth == red_depth ? 0 : 1;
    return id;
}

// The number of levels balance() builds for n nodes. The larger side of each split holds n / 2
// nodes, so 5, 2, 1 makes three levels.
int tree_height(std::size_t n) {
    int h = 0;
    while (n > 0) {
        n /= 2;
        ++h;
    }
    return h;
}

// Appends all children of one storage before it descends into any of them. It works with indexes
// throughout, because a reference into flat would dangle once push_back moves the vector's
// storage.
void flatten(const Entry& e, std::uint32_t self, std::vector<Flat>& flat) {
    if (e.children.empty()) return;
    std::vector<std::uint32_t> ids;
    for (const Entry& c : e.children) {
        if (c.name.empty() || c.name.size() > 31) bad("directory name empty or longer than 31 characters");
        ids.push_back(static_cast<std::uint32_t>(flat.size()));
        flat.push_back(Flat{&c});
    }
    // Only the ids are sorted. The entries keep their numbers, and the order by name lives in the
    // left and right links.
    std::sort(ids.begin(), ids.end(), [&](std::uint32_t a, std::uint32_t b) {
        return compare_names(flat[a].entry->name, flat[b].entry->name) < 0;
    });
    // After sorting, equal names are neighbours, so one pass finds them. Names that differ only in
    // case, such as "a" and "A", count as equal.
    for (std::size_t i = 1; i < ids.size(); ++i)
        if (compare_names(flat[ids[i - 1]].entry->name, flat[ids[i]].entry->name) == 0)
            throw Error(ErrorKind::usage, "compound file: two siblings named alike");
    const int height = tree_height(ids.size());
    // The deepest level is red only when it is not full (and never the root).
    const bool full = ids.size() == (std::size_t{1} << height) - 1;
    // Five siblings have height 3 and a full tree would need 7, so depth 2 is red. -1 matches no
    // depth and leaves all nodes black.
    const int red_depth = (full || height <= 1) ? -1 : height - 1;
    flat[self].child = balance(flat, ids, 0, ids.size(), 0, red_depth);
    for (std::uint32_t id : ids)
        if (flat[id].entry->type != EntryType::stream) flatten(*flat[id].entry, id, flat);
}

}  // namespace

// An exact match wins over one that differs in case, which matters because the reader accepts
// siblings that compare equal. Returns null when nothing matches; the pointer leads into children
// and lasts only until that vector changes.
const Entry* Entry::find(std::u16string_view child) const {
    for (const Entry& c : children)
        if (c.name == child) return &c;
    for (const Entry& c : children)
        if (compare_names(c.name, child) == 0) return &c;
    return nullptr;
}

int compare_names(std::u16string_view a, std::u16string_view b) {
    // Length decides before any letter does, so "Zebra" sorts before "apples".
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const char16_t x = upper(a[i]), y = upper(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

std::u16string to_u16(std::string_view s) {
    std::u16string out;
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        // This default serves ASCII and also a byte that no branch below takes, such as a lead
        // byte with too little text after it, which becomes the character of the same value.
        char32_t cp = c;
        std::size_t n = 1;
        if (c >= 0xF0 && i + 3 < s.size() + 0) {
            cp = ((c & 0x07u) << 18) | ((s[i + 1] & 0x3Fu) << 12) | ((s[i + 2] & 0x3Fu) << 6) |
                 (s[i + 3] & 0x3Fu);
            n = 4;
        } else if (c >= 0xE0 && i + 2 < s.size()) {
            cp = ((c & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu);
            n = 3;
        } else if (c >= 0xC0 && i + 1 < s.size()) {
            cp = ((c & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu);
            n = 2;
        }
        i += n;
        if (cp >= 0x10000) {
            // Splits into a surrogate pair: U+1F600 leaves 0xF600, whose upper bits give 0xD83D
            // and lower ten bits 0xDE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::string to_utf8(std::u16string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char32_t cp = s[i];
        // A surrogate without its partner is not joined; it falls through to the three-byte form
        // and so is kept.
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            // U+00E9 becomes the bytes C3 A9.
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

Container read(const Source& source, Marks* marks) {
    return Reader(source, marks).read();
}

Container read(std::span<const std::uint8_t> bytes) {
    return read(SpanSource(bytes));
}

// Places the directory, mini FAT, mini stream, large streams, FAT and DIFAT after the header in
// that order, each as one unbroken run of sectors.
std::vector<std::uint8_t> write(const Container& c) {
    const std::uint32_t S = c.sector_size;
    if (S != 512 && S != 4096)
        throw Error(ErrorKind::usage, "compound file: sector size must be 512 or 4096");
    std::vector<Flat> flat;
    // The root must be number 0: the loops below treat it apart, and the reader looks for it
    // there.
    flat.push_back(Flat{&c.root});
    flatten(c.root, 0, flat);

    // Mini stream: every stream shorter than the cutoff, each padded to whole mini sectors.
    std::vector<std::uint8_t> mini;
    std::vector<std::uint32_t> minifat;
    std::vector<std::uint32_t> big;  // flat ids of streams in regular sectors
    for (std::uint32_t i = 1; i < flat.size(); ++i) {
        const Entry& e = *flat[i].entry;
        if (e.type != EntryType::stream) {
            flat[i].start = 0;
            continue;
        }
        flat[i].size = e.data.size();
        if (e.data.empty()) {
            // No sector is used; the reader returns an empty stream on size 0 without looking at
            // the start.
            flat[i].start = ENDOFCHAIN;
        } else if (e.data.size() < MINI_CUTOFF) {
            const auto first = static_cast<std::uint32_t>(minifat.size());
            const auto n = static_cast<std::uint32_t>((e.data.size() + MINI_SECTOR - 1) / MINI_SECTOR);
            // With 4 mini sectors in use, a 150-byte stream needs 3 and adds the entries 5, 6 and
            // ENDOFCHAIN.
            for (std::uint32_t k = 0; k < n; ++k) minifat.push_back(k + 1 < n ? first + k + 1 : ENDOFCHAIN);
            flat[i].start = first;
            mini.insert(mini.end(), e.data.begin(), e.data.end());
            // Padding keeps the mini stream in step with the mini FAT, 64 bytes per entry, so the
            // next stream starts on a boundary.
            mini.resize(static_cast<std::size_t>(first + n) * MINI_SECTOR, 0);
        } else {
            big.push_back(i);
        }
    }
    auto sectors_for = [S](std::uint64_t n) { return static_cast<std::uint32_t>((n + S - 1) / S); };
    const std::uint32_t ndir = sectors_for(flat.size() * DIR_ENTRY);
    const std::uint32_t nminifat = sectors_for(minifat.size() * 4);
    const std::uint32_t nmini = sectors_for(mini.size());
    std::uint32_t base = ndir + nminifat + nmini;
    for (std::uint32_t id : big) base += sectors_for(flat[id].entry->data.size());
    const std::uint32_t per = S / 4;
    // The FAT also describes its own sectors and those of the DIFAT, so adding one can call for
    // another. The loop raises nfat until it covers the total: with 512-byte sectors, 127 other
    // sectors fit one FAT sector, but 128 make 129 in total and need two.
    std::uint32_t nfat = 1, ndif = 0;
    for (;;) {
        // Rounds up over per - 1 entries, since each DIFAT sector gives one slot to its link. With
        // 512-byte sectors, 110 to 236 FAT sectors need one DIFAT sector and 237 need two.
        ndif = nfat > HEADER_DIFAT ? (nfat - HEADER_DIFAT + per - 2) / (per - 1) : 0;
        const std::uint64_t total = static_cast<std::uint64_t>(base) + nfat + ndif;
        const auto need = static_cast<std::uint32_t>((total + per - 1) / per);
        if (need <= nfat) break;
        nfat = need;
    }
    const std::uint32_t total = base + nfat + ndif;
    std::vector<std::uint32_t> fat(static_cast<std::size_t>(nfat) * per, FREESECT);
    std::uint32_t next = 0;
    // Claims the next n sectors and chains them: n = 3 at sector 5 writes 6, 7, ENDOFCHAIN and
    // returns 5. For n = 0 it claims nothing and returns ENDOFCHAIN. The order of the calls fixes
    // the layout.
    auto run = [&](std::uint32_t n) {
        const std::uint32_t first = n ? next : ENDOFCHAIN;
        for (std::uint32_t k = 0; k < n; ++k) fat[next + k] = k + 1 < n ? next + k + 1 : ENDOFCHAIN;
        next += n;
        return first;
    };
    const std::uint32_t dir_start = run(ndir);
    const std::uint32_t minifat_start = run(nminifat);
    const std::uint32_t mini_start = run(nmini);
    for (std::uint32_t id : big) {
        flat[id].size = flat[id].entry->data.size();
        flat[id].start = run(sectors_for(flat[id].size));
    }
    const std::uint32_t fat_start = next;
    // FAT sectors are marked, not chained, because the DIFAT is what locates them.
    for (std::uint32_t k = 0; k < nfat; ++k) fat[next++] = FATSECT;
    const std::uint32_t dif_start = next;
    for (std::uint32_t k = 0; k < ndif; ++k) fat[next++] = DIFSECT;
    // The root entry carries the mini stream, so it can be filled only now that the stream has its
    // place.
    flat[0].start = mini.empty() ? ENDOFCHAIN : mini_start;
    flat[0].size = mini.size();

    // One extra slot for the header. The zero fill also pads the tail of each stream's last
    // sector.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(total + 1) * S, 0);
    auto sec = [&](std::uint32_t s) { return out.data() + (static_cast<std::size_t>(s) + 1) * S; };
    // Header.
    std::uint8_t* h = out.data();
    std::memcpy(h, SIGNATURE, 8);
    std::memcpy(h + 8, c.header_clsid.bytes.data(), 16);
    put16(h + 24, 0x003E);
    put16(h + 26, S == 512 ? 3 : 4);
    put16(h + 28, 0xFFFE);
    put16(h + 30, S == 512 ? 9 : 12);
    put16(h + 32, 6);
    // The directory's sector count is recorded in version 4 only; version 3 keeps it at zero.
    put32(h + 40, S == 512 ? 0 : ndir);
    put32(h + 44, nfat);
    put32(h + 48, dir_start);
    put32(h + 56, MINI_CUTOFF);
    put32(h + 60, nminifat ? minifat_start : ENDOFCHAIN);
    put32(h + 64, nminifat);
    put32(h + 68, ndif ? dif_start : ENDOFCHAIN);
    put32(h + 72, ndif);
    // Slots without a FAT sector must hold FREESECT, because read_fat() stops at the first number
    // that is no real sector.
    for (std::uint32_t i = 0; i < HEADER_DIFAT; ++i)
        put32(h + 76 + 4 * i, i < nfat ? fat_start + i : FREESECT);
    // DIFAT sectors: the FAT sectors after the first 109, chained by their last entry.
    for (std::uint32_t d = 0; d < ndif; ++d) {
        std::uint8_t* p = sec(dif_start + d);
        for (std::uint32_t i = 0; i + 1 < per; ++i) {
            // Continues the numbering after the header's 109 slots: with 512-byte sectors, DIFAT
            // sector 1 begins with FAT sector 109 + 127 = 236.
            const std::uint64_t f = HEADER_DIFAT + static_cast<std::uint64_t>(d) * (per - 1) + i;
            put32(p + 4 * i, f < nfat ? fat_start + static_cast<std::uint32_t>(f) : FREESECT);
        }
        put32(p + 4 * (per - 1), d + 1 < ndif ? dif_start + d + 1 : ENDOFCHAIN);
    }
    for (std::uint32_t k = 0; k < nfat; ++k)
        for (std::uint32_t i = 0; i < per; ++i)
            put32(sec(fat_start + k) + 4 * i, fat[static_cast<std::size_t>(k) * per + i]);
    // Mini FAT and mini stream.
    std::vector<std::uint8_t> mf(static_cast<std::size_t>(nminifat) * S, 0xFF);
    for (std::size_t i = 0; i < minifat.size(); ++i) put32(&mf[4 * i], minifat[i]);
    if (nminifat) std::memcpy(sec(minifat_start), mf.data(), mf.size());
    if (nmini) std::memcpy(sec(mini_start), mini.data(), mini.size());
    for (std::uint32_t id : big) std::memcpy(sec(flat[id].start), flat[id].entry->data.data(), flat[id].size);
    // Directory.
    std::vector<std::uint8_t> dir(static_cast<std::size_t>(ndir) * S, 0);
    // Spare slots at the end of the last sector need these links too, since a zero would point at
    // entry 0, the root.
    for (std::size_t off = 0; off < dir.size(); off += DIR_ENTRY) {
        put32(&dir[off + 68], NOSTREAM);
        put32(&dir[off + 72], NOSTREAM);
        put32(&dir[off + 76], NOSTREAM);
    }
    for (std::size_t i = 0; i < flat.size(); ++i) {
        std::uint8_t* p = &dir[i * DIR_ENTRY];
        const Entry& e = *flat[i].entry;
        for (std::size_t k = 0; k < e.name.size(); ++k) put16(p + 2 * k, e.name[k]);
        // Counted in bytes with the terminating zero: a child name of 31 characters gives 64 and
        // fills the field.
        put16(p + 64, static_cast<std::uint16_t>((e.name.size() + 1) * 2));
        // Entry 0 is written as the root and black, whatever its type field says.
        p[66] = i == 0 ? 5 : static_cast<std::uint8_t>(e.type);
        p[67] = i == 0 ? 1 : flat[i].color;
        put32(p + 68, flat[i].left);
        put32(p + 72, flat[i].right);
        put32(p + 76, flat[i].child);
        if (e.type != EntryType::stream) std::memcpy(p + 80, e.clsid.bytes.data(), 16);
        put32(p + 96, e.state_bits);
        if (e.type != EntryType::stream) {
            // The root's creation time is written as zero, even when one was read.
            put64(p + 100, i == 0 ? 0 : e.created);
            put64(p + 108, e.modified);
        }
        put32(p + 116, flat[i].start);
        put64(p + 120, flat[i].size);
    }
    if (ndir) std::memcpy(sec(dir_start), dir.data(), dir.size());
    return out;
}

}  // namespace aafmodel::cfb
