// Every public sample export opens, and what our reader sees matches an independent reader's
// dump of the same file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "aafmodel/aafmodel.hpp"

namespace {

namespace fs = std::filesystem;
using aafmodel::Object;
using nlohmann::json;

fs::path samples() {
    return fs::path(CORVANE_SHARED_DIR) / "fixtures" / "aaf-public";
}

// Runs while the tests are being registered, so a missing folder must not throw: the error_code
// overload yields an empty range instead. The placeholder "none" keeps one test in the suite,
// which SetUp skips when the folder is absent.
std::vector<std::string> sample_names() {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(samples(), ec))
        if (e.path().extension() == ".aaf") out.push_back(e.path().stem().string());
    // Directory order is unspecified; sorting keeps the order of the tests stable.
    std::sort(out.begin(), out.end());
    if (out.empty()) out.push_back("none");
    return out;
}

// The fraction is not reduced, so numerator and denominator must both match the dump's text:
// 30000/1001 stays "30000/1001".
std::string rate(aafmodel::Rational r) {
    return std::to_string(r.num) + "/" + std::to_string(r.den);
}

// The independent dump names standard data definitions "DataDef_<kind>" (legacy ids
// "DataDef_Legacy<kind>"); we report the kind itself.
std::string kind_of_dump(const json& v) {
    // "DataDef_LegacySound" loses 8 characters, then 6, and becomes "Sound". rfind with position 0
    // tests for a prefix, so the words are left alone further inside a name. A value that is not a
    // string counts as no kind.
    if (!v.is_string()) return "";
    std::string s = v.get<std::string>();
    if (s.rfind("DataDef_", 0) == 0) s = s.substr(8);
    if (s.rfind("Legacy", 0) == 0) s = s.substr(6);
    return s;
}

// Walks the library's objects and the dump in step. The keys present in the dump decide what is
// checked, so one set of methods serves both full and brief entries. The ASSERT macros leave only
// the method they stand in; the caller goes on with the next item.
class Compare {
  public:
    explicit Compare(const aafmodel::File& f) : f_(f) {}

    // Calls itself through list() and directly for single children, extending `where` on the way,
    // so a failure deep in the tree shows its whole path, such as "slot 0/segment/components[2]".
    void component(const Object& c, const json& d, const std::string& where) {
        SCOPED_TRACE(where);
        ASSERT_TRUE(c);
        EXPECT_EQ(c.class_name(), d.at("class").get<std::string>());
        if (d.contains("media_kind")) {
            EXPECT_EQ(c.media_kind(), kind_of_dump(d["media_kind"]));
        }
        // Three outcomes: a number must match, a missing key means the object must have no length
        // either, and a null in the dump is not compared.
        if (d.contains("length") && !d["length"].is_null()) {
            ASSERT_TRUE(c.length().has_value());
            EXPECT_EQ(*c.length(), d["length"].get<std::int64_t>());
        } else if (!d.contains("length")) {
            EXPECT_FALSE(c.length().has_value());
        }
        if (d.contains("start_time") && !d["start_time"].is_null()) {
            EXPECT_EQ(c.start_time(), d["start_time"].get<std::int64_t>());
        }
        if (d.contains("ref")) reference(c, d["ref"]);
        if (d.contains("components")) list(c.components(), d["components"], where + "/components");
        if (d.contains("inputs")) list(c.input_segments(), d["inputs"], where + "/inputs");
        if (d.contains("alternates")) list(c.alternates(), d["alternates"], where + "/alternates");
        if (d.contains("slots")) list(c.slots(), d["slots"], where + "/slots");
        if (d.contains("selected")) component(c.selected(), d["selected"], where + "/selected");
        if (d.contains("operation_group"))
            component(c.get_object("OperationGroup"), d["operation_group"], where + "/og");
        if (d.contains("input")) component(c.get_object("InputSegment"), d["input"], where + "/input");
        if (d.contains("operation") && d["operation"].is_string()) {
            EXPECT_EQ(c.operation_name(), d["operation"].get<std::string>());
        }
        ++components;
    }

    // A "mob_name" key, even a null one, says that the other reader found the mob in this file.
    // Without the key the reference must resolve to nothing here too. A null name is compared as
    // an empty string.
    void reference(const Object& c, const json& ref) {
        EXPECT_EQ(c.source_id().str(), ref.at("mob_id").get<std::string>());
        const Object mob = c.referenced_mob();
        if (ref.contains("mob_name")) {
            ASSERT_TRUE(mob);
            const std::string expected = ref["mob_name"].is_null() ? "" : ref["mob_name"].get<std::string>();
            EXPECT_EQ(mob.name(), expected);
            EXPECT_EQ(mob.class_name(), ref["mob_class"].get<std::string>());
            // Following the reference and looking the id up in the file must lead to the same mob.
            EXPECT_TRUE(mob == f_.lookup_mob(c.source_id()));
        } else {
            EXPECT_FALSE(mob);
        }
    }

    void list(const std::vector<Object>& ours, const json& theirs, const std::string& where) {
        // Fatal, because the loop below indexes both lists with one counter.
        ASSERT_EQ(ours.size(), theirs.size()) << where;
        for (std::size_t i = 0; i < ours.size(); ++i)
            component(ours[i], theirs[i], where + "[" + std::to_string(i) + "]");
    }

    // The dump describes a slot's content in one of two depths: "segment" carries a whole tree for
    // component(), while "segment_class" gives just the class, with perhaps a reference and a
    // start time.
    void slot(const Object& s, const json& d, const std::string& where) {
        SCOPED_TRACE(where);
        EXPECT_EQ(s.class_name(), d.at("class").get<std::string>());
        EXPECT_EQ(s.slot_id(), d.at("slot_id").get<std::uint32_t>());
        EXPECT_EQ(s.slot_name(), d["name"].is_null() ? "" : d["name"].get<std::string>());
        if (d.contains("edit_rate")) {
            EXPECT_EQ(rate(s.edit_rate()), d["edit_rate"].get<std::string>());
        }
        if (d.contains("origin")) {
            EXPECT_EQ(s.origin(), d["origin"].get<std::int64_t>());
        }
        if (d.contains("physical_track_number")) {
            ASSERT_TRUE(s.physical_track_number());
            EXPECT_EQ(*s.physical_track_number(), d["physical_track_number"].get<std::uint32_t>());
        } else {
            // Absence is checked as well: a track number the dump lacks must not appear here.
            EXPECT_FALSE(s.physical_track_number());
        }
        if (d.contains("segment")) component(s.segment(), d["segment"], where + "/segment");
        if (d.contains("segment_class")) {
            const Object seg = s.segment();
            ASSERT_TRUE(seg);
            EXPECT_EQ(seg.class_name(), d["segment_class"].get<std::string>());
            if (d.contains("ref")) reference(seg, d["ref"]);
            if (d.contains("start_time") && !d["start_time"].is_null()) {
                EXPECT_EQ(seg.start_time(), d["start_time"].get<std::int64_t>());
            }
        }
    }

    void mob(const Object& m, const json& d) {
        SCOPED_TRACE(d.at("mob_id").get<std::string>());
        EXPECT_EQ(m.class_name(), d.at("class").get<std::string>());
        EXPECT_EQ(m.name(), d["name"].is_null() ? "" : d["name"].get<std::string>());
        const auto slots = m.slots();
        // Stops before the loop, which uses the same index for our slots and the dump's.
        ASSERT_EQ(slots.size(), d.at("slots").size());
        for (std::size_t i = 0; i < slots.size(); ++i)
            slot(slots[i], d["slots"][i], "slot " + std::to_string(i));
        if (d.contains("descriptor") && !d["descriptor"].is_null()) {
            const Object desc = m.essence_descriptor();
            ASSERT_TRUE(desc);
            EXPECT_EQ(desc.class_name(), d["descriptor"].at("class").get<std::string>());
            const auto locs = desc.locators();
            // A descriptor without a "locators" key is treated as having an empty list, so ours
            // must be empty too.
            const json dl = d["descriptor"].value("locators", json::array());
            ASSERT_EQ(locs.size(), dl.size());
            for (std::size_t i = 0; i < locs.size(); ++i) {
                EXPECT_EQ(locs[i].class_name(), dl[i].at("class").get<std::string>());
                // A locator whose "url" is not a string is compared by class alone.
                if (dl[i]["url"].is_string()) {
                    EXPECT_EQ(locs[i].url_string(), dl[i]["url"].get<std::string>());
                }
            }
        } else {
            // Reached both when the key is missing and when it is null.
            EXPECT_FALSE(m.essence_descriptor());
        }
    }

    int components = 0;

  private:
    // Held by reference, so the File must outlive the Compare.
    const aafmodel::File& f_;
};

// The parameter is a sample's name without its extension; the .aaf file and its .json dump share
// it.
class SampleFile : public ::testing::TestWithParam<std::string> {
  protected:
    void SetUp() override {
        // Skipping in SetUp keeps the test body from running, so dump() is not asked to parse a
        // file that does not exist.
        if (!fs::exists(samples())) GTEST_SKIP() << "shared sample files not present at " << samples();
    }
    fs::path aaf() const { return samples() / (GetParam() + ".aaf"); }
    json dump() const {
        std::ifstream in(samples() / "pyaaf2-dumps" / (GetParam() + ".json"));
        return json::parse(in);
    }
};

// Goes from the outside in: container fields, the identification list, mob counts, then the
// compositions and mobs that the dump lists, compared by content.
TEST_P(SampleFile, ReadsWhatAnIndependentReaderReads) {
    const json d = dump();
    const auto f = aafmodel::File::open(aaf(), "r");
    const auto info = f.container();
    EXPECT_EQ(info.sector_size, d["file"]["sector_size"].get<std::uint32_t>());
    EXPECT_EQ(info.header_clsid.str(), d["file"]["header_clsid"].get<std::string>());
    EXPECT_EQ(info.root_clsid.str(), d["file"]["root_clsid"].get<std::string>());

    const auto ids = f.identifications();
    const json& dl = d["header"]["IdentificationList"];
    // Entries are compared by position, so the order of the list matters as well as its length.
    ASSERT_EQ(ids.size(), dl.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        EXPECT_EQ(ids[i].get_string("ProductName"), dl[i]["ProductName"].get<std::string>());
    }

    EXPECT_EQ(f.mobs().size(), d["counts"]["mobs"].get<std::size_t>());
    EXPECT_EQ(f.composition_mobs().size(), d["counts"]["composition_mobs"].get<std::size_t>());
    EXPECT_EQ(f.master_mobs().size(), d["counts"]["master_mobs"].get<std::size_t>());
    EXPECT_EQ(f.source_mobs().size(), d["counts"]["source_mobs"].get<std::size_t>());

    Compare cmp(f);
    // Compositions are paired by mob id, not by position, so the order in which the library
    // returns them does not matter. The optional stays empty when no id matches, which the
    // assertion below reports with the id.
    for (const json& comp : d["compositions"]) {
        std::optional<Object> mob;
        for (const Object& m : f.composition_mobs())
            if (m.mob_id().str() == comp["mob_id"].get<std::string>()) mob = m;
        ASSERT_TRUE(mob) << comp["mob_id"];
        EXPECT_EQ(mob->name(), comp["name"].get<std::string>());
        // Checked in both directions: a composition with any other usage code must not be reported
        // as top level.
        if (comp.contains("UsageCode")) {
            EXPECT_EQ(mob->is_top_level(), comp["UsageCode"] == "Usage_TopLevel");
        }
        const auto slots = mob->slots();
        ASSERT_EQ(slots.size(), comp["slots"].size());
        for (std::size_t i = 0; i < slots.size(); ++i)
            cmp.slot(slots[i], comp["slots"][i], "slot " + std::to_string(i));
    }
    for (const json& m : d["mobs"]) {
        aafmodel::MobId id;
        // A default Object is null and stays so if no id matches, which is what the assertion
        // tests.
        Object mob;
        for (const Object& x : f.mobs())
            if (x.mob_id().str() == m["mob_id"].get<std::string>()) mob = x;
        ASSERT_TRUE(mob) << m["mob_id"];
        cmp.mob(mob, m);
    }
}

// googletest accepts only letters, digits and underscores in these names, so
// "DR_Resolve18.5_timeline" becomes "DR_Resolve18_5_timeline". Two samples that differ only in
// such characters would get the same name, and duplicates are rejected. The cast matters because
// isalnum is undefined for negative char values.
INSTANTIATE_TEST_SUITE_P(Exports, SampleFile, ::testing::ValuesIn(sample_names()), [](const auto& info) {
    std::string n = info.param;
    for (char& c : n)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return n;
});

}  // namespace
