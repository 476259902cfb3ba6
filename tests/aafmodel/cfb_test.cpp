// The compound-file writer: directory trees that strict readers accept, chains that add up,
// and streams placed by size; checked on the raw bytes, independently of our reader.
#include "aafmodel/cfb.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>

namespace {

using aafmodel::cfb::Container;
using aafmodel::cfb::Entry;
using aafmodel::cfb::EntryType;
using Bytes = std::vector<std::uint8_t>;

// Copies the bytes as they lie, which needs no alignment but gives the right value only on a
// little-endian host. The caller must keep off + 4 within `b`.
std::uint32_t get32(const Bytes& b, std::size_t off) {
    std::uint32_t v;
    std::memcpy(&v, &b[off], 4);
    return v;
}
std::uint16_t get16(const Bytes& b, std::size_t off) {
    return static_cast<std::uint16_t>(b[off] | (b[off + 1] << 8));
}

// NOSTREAM marks an absent link in a directory tree, ENDOFCHAIN the end of a chain of sectors.
constexpr std::uint32_t NOSTREAM = 0xFFFFFFFF;
constexpr std::uint32_t ENDOFCHAIN = 0xFFFFFFFE;

// One directory entry as stored. `left`, `right` and `child` are indices into Parsed::dir, while
// `start` is a sector number.
struct Raw {
    std::u16string name;
    std::uint8_t type, color;
    std::uint32_t left, right, child, start;
    std::uint64_t size;
};

// A minimal reader of the written layout, separate from the library's.
struct Parsed {
    std::size_t sector;
    std::vector<std::uint32_t> fat;
    std::vector<Raw> dir;

    explicit Parsed(const Bytes& b) {
        // The header stores the size as a power of two: 9 for 512 bytes, 12 for 4096.
        sector = std::size_t{1} << get16(b, 30);
        const std::uint32_t nfat = get32(b, 44);
        // The header lists at most 109 FAT sectors. Those beyond it are not read here, so chains
        // can be followed only in files that need no DIFAT sectors.
        for (std::uint32_t i = 0; i < nfat && i < 109; ++i) {
            const std::uint32_t s = get32(b, 76 + 4 * i);
            // The header takes up the first sector's space, so sector s starts at (s + 1) *
            // sector.
            for (std::size_t k = 0; k < sector / 4; ++k) fat.push_back(get32(b, (s + 1) * sector + 4 * k));
        }
        // Needs the FAT filled above, as the directory is itself a chain. Entries are 128 bytes
        // each, and unused ones are kept too, so that an entry's index stays its ID.
        for (std::uint32_t s : chain(get32(b, 48)))
            for (std::size_t off = 0; off < sector; off += 128) {
                const std::size_t e = (s + 1) * sector + off;
                Raw r;
                // The stored length is in bytes and includes the closing zero: "big" has 8, and 8
                // / 2 - 1 = 3 characters. An unused entry with length 0 gives -1 and reads none.
                for (int i = 0; i < get16(b, e + 64) / 2 - 1; ++i)
                    r.name.push_back(static_cast<char16_t>(get16(b, e + 2 * i)));
                r.type = b[e + 66];
                r.color = b[e + 67];
                r.left = get32(b, e + 68);
                r.right = get32(b, e + 72);
                r.child = get32(b, e + 76);
                r.start = get32(b, e + 116);
                std::memcpy(&r.size, &b[e + 120], 8);
                dir.push_back(r);
            }
    }

    std::vector<std::uint32_t> chain(std::uint32_t s) const {
        std::vector<std::uint32_t> out;
        while (s != ENDOFCHAIN) {
            EXPECT_LT(s, fat.size());
            // The expectation above only records a failure, so this has to end the walk: at a
            // number outside the FAT, or when a loop has made the chain longer than the FAT
            // itself.
            if (s >= fat.size() || out.size() > fat.size()) break;
            out.push_back(s);
            s = fat[s];
        }
        return out;
    }

    // Checks the red-black rules and the name order of one sibling tree; returns its black
    // height and fills `names` in order.
    int check_tree(std::uint32_t id, std::vector<std::u16string>& names, bool parent_red) const {
        // An absent child counts as a black leaf of height 1. A black node with no children
        // therefore returns 2, a red one 1.
        if (id == NOSTREAM) return 1;
        const Raw& r = dir.at(id);
        const bool red = r.color == 0;
        EXPECT_FALSE(red && parent_red) << "red node with a red parent";
        const int lh = check_tree(r.left, names, red);
        // Added between the left and right subtrees, so the names come out in the tree's order.
        names.push_back(r.name);
        const int rh = check_tree(r.right, names, red);
        EXPECT_EQ(lh, rh) << "black heights differ";
        return lh + (red ? 0 : 1);
    }
};

Entry stream(std::u16string name, std::size_t size) {
    Entry e;
    e.name = std::move(name);
    e.type = EntryType::stream;
    e.data.resize(size);
    // The pattern depends on the size as well as the position, so that streams swapped by mistake
    // are likely to differ in content.
    for (std::size_t i = 0; i < size; ++i) e.data[i] = static_cast<std::uint8_t>(i * 7 + size);
    return e;
}

Container sample(std::uint32_t sector, int siblings) {
    Container c;
    c.sector_size = sector;
    c.root.type = EntryType::root;
    c.root.name = u"Root Entry";
    Entry folder;
    folder.name = u"folder";
    // The last two letters differ for each i, so no two siblings clash, even when case is ignored.
    // The run of x varies the length, which compound files compare before the letters.
    for (int i = 0; i < siblings; ++i) {
        std::u16string n = u"n";
        for (int k = 0; k < i % 5; ++k) n += u'x';
        n += static_cast<char16_t>(u'a' + i % 26);
        n += static_cast<char16_t>(u'A' + i / 26);
        folder.children.push_back(stream(n, static_cast<std::size_t>(i * 97 % 5000)));
    }
    c.root.children.push_back(folder);
    c.root.children.push_back(stream(u"big", 70000));
    c.root.children.push_back(stream(u"empty", 0));
    // These two sit on either side of the 4096-byte cutoff between the mini stream and sectors of
    // their own.
    c.root.children.push_back(stream(u"just under", 4095));
    c.root.children.push_back(stream(u"at cutoff", 4096));
    return c;
}

TEST(CompoundFile, DirectoryTreesAreRedBlackAndOrdered) {
    for (const std::uint32_t sector : {512u, 4096u})
        for (const int n : {1, 2, 3, 7, 8, 100, 333}) {
            SCOPED_TRACE(std::to_string(sector) + " bytes, " + std::to_string(n) + " siblings");
            const Bytes b = aafmodel::cfb::write(sample(sector, n));
            const Parsed p(b);
            EXPECT_EQ(p.dir[0].color, 1);
            for (const Raw& r : p.dir) {
                // Only folders (1) and the root (5) have children.
                if (r.type != 1 && r.type != 5) continue;
                std::vector<std::u16string> names;
                if (r.child != NOSTREAM) {
                    EXPECT_EQ(p.dir[r.child].color, 1) << "tree root must be black";
                }
                p.check_tree(r.child, names, false);
                // Strictly less, so two equal names would fail as well.
                for (std::size_t i = 1; i < names.size(); ++i)
                    EXPECT_LT(aafmodel::cfb::compare_names(names[i - 1], names[i]), 0);
            }
        }
}

TEST(CompoundFile, VersionMatchesSectorSize) {
    for (const std::uint32_t sector : {512u, 4096u}) {
        const Bytes b = aafmodel::cfb::write(sample(sector, 5));
        EXPECT_EQ(get16(b, 26), sector == 512 ? 3 : 4);
        EXPECT_EQ(std::size_t{1} << get16(b, 30), sector);
        // Version 3 keeps the directory sector count zero.
        if (sector == 512) {
            EXPECT_EQ(get32(b, 40), 0u);
        }
        EXPECT_EQ(b.size() % sector, 0u);
    }
}

TEST(CompoundFile, StreamsSitByTheirSizeAndChainsAddUp) {
    for (const std::uint32_t sector : {512u, 4096u}) {
        SCOPED_TRACE(sector);
        const Container c = sample(sector, 40);
        const Bytes b = aafmodel::cfb::write(c);
        const Parsed p(b);
        std::set<std::uint32_t> used;
        for (const Raw& r : p.dir) {
            if (r.type != 2 && r.type != 5) continue;
            // Its start counts mini sectors, not FAT sectors, so it cannot be followed here. The
            // root entry is checked at whatever size, because its chain holds the mini stream
            // itself.
            if (r.type == 2 && r.size < 4096) continue;  // mini stream
            if (r.size == 0) {
                EXPECT_EQ(r.start, ENDOFCHAIN);
                continue;
            }
            const auto ch = p.chain(r.start);
            // Rounded up to whole sectors: 70000 bytes take 137 sectors of 512, or 18 of 4096.
            EXPECT_EQ(ch.size(), (r.size + sector - 1) / sector);
            for (std::uint32_t s : ch) EXPECT_TRUE(used.insert(s).second) << "sector in two chains";
        }
        // Round trip through the library's reader.
        const Container back = aafmodel::cfb::read(b);
        EXPECT_EQ(back.sector_size, sector);
        const Entry* folder = back.root.find(u"folder");
        ASSERT_NE(folder, nullptr);
        EXPECT_EQ(folder->children.size(), 40u);
        for (const Entry& e : c.root.children) {
            const Entry* got = back.root.find(e.name);
            ASSERT_NE(got, nullptr);
            EXPECT_TRUE(got->data == e.data);
        }
    }
}

TEST(CompoundFile, RefusesNamesItCannotStore) {
    Container c = sample(512, 1);
    c.root.children.push_back(stream(u"a name that is much longer than thirty-one", 1));
    EXPECT_THROW(aafmodel::cfb::write(c), aafmodel::Error);
    Container twins = sample(512, 1);
    // The sample already has "big" in the root, and siblings that differ only in case count as the
    // same name.
    twins.root.children.push_back(stream(u"BIG", 1));
    EXPECT_THROW(aafmodel::cfb::write(twins), aafmodel::Error);
}

TEST(CompoundFile, ManyFatSectorsNeedDifatSectors) {
    // More than 109 FAT sectors of 512 bytes: the FAT must be listed in DIFAT sectors.
    Container c = sample(512, 1);
    // A FAT sector of 512 bytes maps 128 sectors, so 109 of them cover 109 * 128 * 512 = 7143424
    // bytes. The extra 4096 bytes force a 110th.
    c.root.children.push_back(stream(u"huge", 109 * 128 * 512 + 4096));
    const Bytes b = aafmodel::cfb::write(c);
    // Only the header's counts of FAT and DIFAT sectors are read raw; the content is compared
    // through the library's reader, since Parsed stops at 109 FAT sectors.
    EXPECT_GT(get32(b, 44), 109u);
    EXPECT_GE(get32(b, 72), 1u);
    const Container back = aafmodel::cfb::read(b);
    EXPECT_TRUE(back.root.find(u"huge")->data == c.root.children.back().data);
}

}  // namespace
