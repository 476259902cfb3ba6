// Damaged and hostile input: every failure is the library's own error, never a crash or a hang.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstring>
#include <functional>
#include <random>

#include "aafmodel/aafmodel.hpp"
#include "support.hpp"

namespace {

using aafmodel::Error;
using aafmodel::File;
using aafmodel::Object;
using Bytes = std::vector<std::uint8_t>;

// Copying through memcpy allows any offset, aligned or not. The value is taken in host byte order,
// which matches the container's little-endian fields on a little-endian machine. Nothing checks
// bounds: off + 4 must not pass the end of b.
std::uint32_t get32(const Bytes& b, std::size_t off) {
    std::uint32_t v;
    std::memcpy(&v, &b[off], 4);
    return v;
}
void put32(Bytes& b, std::size_t off, std::uint32_t v) {
    std::memcpy(&b[off], &v, 4);
}

// The few header values the damage cases need to find their targets. Sector numbers count from
// after the header, which takes up one whole sector, hence the + 1: with 512-byte sectors, sector
// 0 starts at byte 512 and sector 3 at byte 2048.
struct Layout {
    std::size_t sector;
    std::uint32_t dir_start;
    std::uint32_t fat0;
    std::size_t at(std::uint32_t s) const { return (s + 1) * sector; }
};
// Byte 30 stores the sector size as a power of two, so 9 gives 512 and 12 gives 4096. Offset 48
// holds the first directory sector, and 76 the first FAT sector. The header must still be intact,
// so damage cases call this before they change anything.
Layout layout(const Bytes& b) {
    return {std::size_t{1} << b[30], get32(b, 48), get32(b, 76)};
}

Bytes sample(std::uint32_t sector) {
    aafmodel::BuildTimeline t = support::small_timeline();
    t.sector_size = sector;
    return build_timeline(t).to_bytes();
}

// Walks everything a reader of timelines touches, and stores it again.
void walk(File& f) {
    // A std::function, captured by reference, because the lambda has to call itself by name.
    std::function<void(const Object&, int)> visit = [&](const Object& c, int depth) {
        // A null object ends its branch. The depth limit ends the recursion when damaged
        // references lead an object back to itself.
        if (!c || depth > 100) return;
        (void)c.class_name();
        (void)c.length();
        (void)c.media_kind();
        (void)c.referenced_mob();
        for (const Object& x : c.components()) visit(x, depth + 1);
        for (const Object& x : c.input_segments()) visit(x, depth + 1);
        // A slot list can hold MobSlots, which wrap their segment, or segments directly; both end
        // up as a segment to visit.
        for (const Object& x : c.slots()) visit(x.is_a("MobSlot") ? x.segment() : x, depth + 1);
        visit(c.selected(), depth + 1);
    };
    for (const Object& m : f.mobs()) {
        (void)m.name();
        for (const Object& s : m.slots()) visit(s.segment(), 0);
        if (Object d = m.essence_descriptor())
            for (const Object& l : d.locators()) (void)l.url_string();
    }
    (void)f.to_bytes();
}

struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
};

// Damage may surface while opening or only later in walk(), so both sit in the same try block.
// Either may raise the error, but one of them must.
TEST(Damage, NamedFaultsGiveTheLibrarysError) {
    const Case cases[] = {
        {"empty", [](Bytes& b) { b.clear(); }},
        {"shorter than a header", [](Bytes& b) { b.resize(100); }},
        {"header only", [](Bytes& b) { b.resize(512); }},
        {"cut in half", [](Bytes& b) { b.resize(b.size() / 2); }},
        {"cut to one sector", [](Bytes& b) { b.resize(layout(b).sector * 2); }},
        {"not a compound file", [](Bytes& b) { b[0] = 'X'; }},
        {"odd sector size", [](Bytes& b) { b[30] = 7; }},
        {"directory chain points at itself",
         [](Bytes& b) {
             // FAT entries are 4 bytes, indexed by sector number, so this is the link that follows
             // the first directory sector. Aimed at itself, the chain never reaches an end mark.
             // The address holds while dir_start falls within the first FAT sector, which covers
             // 128 sectors at 512 bytes.
             const Layout l = layout(b);
             put32(b, l.at(l.fat0) + 4 * l.dir_start, l.dir_start);
         }},
        {"directory chain leaves the file",
         [](Bytes& b) {
             const Layout l = layout(b);
             // Sector 16,777,200 would start beyond 8 GB even with 512-byte sectors, far past the
             // end of the sample, yet the number is not one of the format's reserved marks.
             put32(b, l.at(l.fat0) + 4 * l.dir_start, 0x00FFFFF0);
         }},
        {"directory tree loops",
         [](Bytes& b) {
             const Layout l = layout(b);
             const std::size_t root = l.at(l.dir_start);
             // Directory entries are 128 bytes and the root is entry 0. Offset 76 names a
             // storage's child and offset 68 an entry's left sibling, so the child becomes its own
             // sibling and a walk of the tree would not end.
             const std::uint32_t child = get32(b, root + 76);
             put32(b, root + 128 * child + 68, child);
         }},
        {"storage holds itself",
         [](Bytes& b) {
             const Layout l = layout(b);
             const std::size_t root = l.at(l.dir_start);
             // Entry 0 is the root, which thereby becomes its own child.
             put32(b, root + 76, 0);
         }},
        {"no FAT",
         [](Bytes& b) {
             // The header lists up to 109 FAT sectors, from byte 76 to byte 511. Marking them all
             // free leaves no chain that can be followed.
             for (int i = 0; i < 109; ++i) put32(b, 76 + 4 * i, 0xFFFFFFFF);
         }},
        {"DIFAT chain loops",
         [](Bytes& b) {
             const Layout l = layout(b);
             // The FAT sector is passed off as the first DIFAT sector. A DIFAT sector's last 4
             // bytes name the next one, so pointing them back at the same sector closes the loop,
             // and the claimed count of 1,000,000 does not cut it short early.
             put32(b, 68, l.fat0);
             put32(b, 72, 1000000);
             put32(b, l.at(l.fat0) + l.sector - 4, l.fat0);
         }},
        {"huge stream size",
         [](Bytes& b) {
             const Layout l = layout(b);
             // Entry 1 follows the root directly; offset 120 holds the low half of its stream
             // size, set here to one byte under 2 GB.
             const std::size_t e = l.at(l.dir_start) + 128 * 1;
             put32(b, e + 120, 0x7FFFFFFF);
         }},
    };
    for (const std::uint32_t sector : {512u, 4096u}) {
        const Bytes good = sample(sector);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " / " + std::to_string(sector));
            Bytes bad = good;
            c.damage(bad);
            try {
                File f = File::from_bytes(bad);
                walk(f);
                // A non-fatal failure, so the remaining cases still run. An exception of another
                // type is not caught below and fails the test as well.
                ADD_FAILURE() << "damage went unnoticed";
            } catch (const Error&) {
            }
        }
    }
}

TEST(Damage, FileErrorsNameTheFile) {
    support::TempFolder dir;
    try {
        (void)File::open(dir.path() / "absent.aaf");
        FAIL();
    } catch (const Error& e) {
        // A file that is missing is an io error, while one that is present but has the wrong
        // content, as below, is a format error.
        EXPECT_EQ(e.kind(), aafmodel::ErrorKind::io);
        EXPECT_NE(std::string(e.what()).find("absent.aaf"), std::string::npos);
    }
    support::write_bytes(dir.path() / "text.aaf", {'h', 'e', 'l', 'l', 'o'});
    try {
        (void)File::open(dir.path() / "text.aaf");
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), aafmodel::ErrorKind::format);
        EXPECT_NE(std::string(e.what()).find("text.aaf"), std::string::npos);
    }
    EXPECT_THROW((void)File::open(dir.path() / "text.aaf", "w"), Error);
}

// Peak memory of this process so far, in bytes.
std::int64_t peak_memory() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux reports ru_maxrss in kilobytes. The figure is a high-water mark that never falls, so
    // the difference between two calls shows only growth beyond the earlier peak.
    return std::int64_t{usage.ru_maxrss} * 1024;
}

// Large files made sparse: their holes read as zeros and cost no disk. Opening reads only what the
// container's header, FAT, directory and chains reach, so neither their size nor their holes
// are ever read whole.
TEST(Damage, LargeFilesAreReadOnlyWhereTheContainerLooks) {
    support::TempFolder dir;
    const std::uintmax_t two_gb = std::uintmax_t{1} << 31;
    const auto timeline = dir.path() / "timeline.aaf";
    aafmodel::build_timeline(support::small_timeline()).save_as(timeline);
    // Counted on the small file, to compare with the same timeline once it has a long tail.
    const auto mobs = File::open(timeline).mobs().size();
    struct Case {
        const char* name;
        std::vector<std::uint8_t> start;  // the file's first bytes; the rest is a hole
        std::uintmax_t size;
        std::string refusal;  // part of the error's text; "" when the file opens
    };
    // The first case expects the signature message although the file is also too large, so the
    // content has to be judged before the size.
    const Case cases[] = {
        {"not a compound file, past 2 GB",
         {'h', 'e', 'l', 'l', 'o'},
         two_gb + 4096,
         "no compound-file signature"},
        {"not a compound file, just under 2 GB",
         {'h', 'e', 'l', 'l', 'o'},
         two_gb - 512,
         "no compound-file signature"},
        {"a timeline with a long tail", support::read_bytes(timeline), two_gb - 4096, ""},
        {"a timeline past 2 GB", support::read_bytes(timeline), two_gb + 4096, "too large for an AAF file"},
    };
    for (const auto& c : cases) {
        const auto path = dir.path() / "large.aaf";
        support::write_bytes(path, c.start);
        std::filesystem::resize_file(path, c.size);
        const std::int64_t before = peak_memory();
        try {
            File f = File::open(path);
            EXPECT_EQ(c.refusal, "") << c.name;
            EXPECT_EQ(f.mobs().size(), mobs) << c.name;
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), aafmodel::ErrorKind::format) << c.name;
            // This catches a refusal where the file should have opened. The search below cannot,
            // because an empty string is found in any text.
            EXPECT_NE(c.refusal, "") << c.name << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << c.name << ": " << e.what();
        }
        // A few megabytes for the model; reading the file whole would take gigabytes.
        EXPECT_LT(peak_memory() - before, std::int64_t{64} << 20) << c.name;
    }
}

// Random damage to a small real file: whatever is hit, the outcome is a readable file or the
// library's error. Seeded, so a failure repeats.
TEST(Damage, RandomDamageNeverEscapes) {
    for (const std::uint32_t sector : {512u, 4096u}) {
        const Bytes good = sample(sector);
        // Seeding with the sector size gives the two sizes different but repeatable damage.
        std::mt19937 rng(sector);
        for (int round = 0; round < 300; ++round) {
            Bytes bad = good;
            const int hits = 1 + static_cast<int>(rng() % 16);
            for (int i = 0; i < hits; ++i) {
                const std::size_t at = rng() % bad.size();
                // About a third of the hits write 0xFF, the byte that fills the format's reserved
                // sector marks; the others write the low byte of a random draw.
                bad[at] = static_cast<std::uint8_t>(rng() % 3 == 0 ? 0xFF : rng());
            }
            // About one round in eight also cuts the file, to anything from 0 bytes to one less
            // than its full size.
            if (rng() % 8 == 0) bad.resize(rng() % bad.size());
            try {
                File f = File::from_bytes(bad);
                walk(f);
            } catch (const Error&) {
            }
        }
    }
}

}  // namespace
