// aafdump: what the object-model library sees in an AAF file, as JSON (one document on
// standard output). A debugging aid: the composition tree, the mobs and their locators.
#include <iostream>
#include <nlohmann/json.hpp>

#include "aafmodel/aafmodel.hpp"

namespace {

using aafmodel::Object;
using nlohmann::ordered_json;

std::string rate(aafmodel::Rational r) {
    return std::to_string(r.num) + "/" + std::to_string(r.den);
}

// Describes one component and recurses into its children. Keys for missing lengths, empty lists
// and absent tags are left out, so a reader must not expect them.
ordered_json component(const Object& c, int depth) {
    ordered_json d;
    d["class"] = c.class_name();
    d["media_kind"] = c.media_kind();
    if (auto l = c.length()) d["length"] = *l;
    // Bounds the recursion: a component at depth 65 still shows its class, kind and length, but
    // nothing below it.
    if (depth > 64) return d;
    if (c.is_a("SourceReference")) {
        d["start_time"] = c.start_time();
        d["source_id"] = c.source_id().str();
        d["source_slot"] = c.source_mob_slot_id();
        const Object mob = c.referenced_mob();
        // Only the mob's name is given, so the walk never crosses into another mob; null marks a
        // reference whose mob is not in the file.
        d["mob"] = mob ? ordered_json(mob.name()) : ordered_json();
    }
    if (c.class_name() == "OperationGroup") d["operation"] = c.operation_name();
    auto list = [&](const char* key, const std::vector<Object>& xs) {
        if (xs.empty()) return;
        ordered_json a = ordered_json::array();
        // A slot is replaced by its segment, so the slots of a nested scope appear as plain
        // components without their ids.
        for (const Object& x : xs) a.push_back(component(x.is_a("MobSlot") ? x.segment() : x, depth + 1));
        d[key] = a;
    };
    list("components", c.components());
    list("inputs", c.input_segments());
    list("slots", c.slots());
    list("alternates", c.alternates());
    if (Object s = c.selected()) d["selected"] = component(s, depth + 1);
    const auto tags = c.tagged_values();
    // Entries are keyed by name, so of two tags with the same name the later value stays. A value
    // that is neither integer nor text becomes null.
    for (const auto& [name, value] : tags) {
        if (auto* i = std::get_if<std::int64_t>(&value))
            d["tags"][name] = *i;
        else if (auto* s = std::get_if<std::string>(&value))
            d["tags"][name] = *s;
        else
            d["tags"][name] = nullptr;
    }
    return d;
}

// With `with_tree` each slot's segment is expanded through component(); without it only the
// segment's class name is written.
ordered_json mob(const Object& m, bool with_tree) {
    ordered_json d;
    d["class"] = m.class_name();
    d["name"] = m.name();
    d["mob_id"] = m.mob_id().str();
    for (const Object& s : m.slots()) {
        ordered_json sd;
        sd["class"] = s.class_name();
        sd["slot_id"] = s.slot_id();
        sd["name"] = s.slot_name();
        // edit_rate() throws on a slot without one, which would end the whole dump.
        if (s.has("EditRate")) sd["edit_rate"] = rate(s.edit_rate());
        if (auto n = s.physical_track_number()) sd["physical_track_number"] = *n;
        if (Object seg = s.segment())
            sd["segment"] = with_tree ? component(seg, 0) : ordered_json(seg.class_name());
        d["slots"].push_back(sd);
    }
    if (Object desc = m.essence_descriptor()) {
        d["descriptor"]["class"] = desc.class_name();
        // A locator without a URLString still adds a null, so the list keeps one entry per
        // locator.
        for (const Object& l : desc.locators())
            d["descriptor"]["locators"].push_back(l.has("URLString") ? ordered_json(l.url_string())
                                                                     : ordered_json());
    }
    return d;
}

}  // namespace

// Exits with 2 on wrong usage, 1 on a model error and 0 on success. The JSON is printed only once
// it is complete, so a model error leaves standard output empty.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: aafdump FILE.aaf\n";
        return 2;
    }
    try {
        const aafmodel::File f = aafmodel::File::open(argv[1], "r");
        ordered_json out;
        const auto info = f.container();
        out["file"] = {{"sector_size", info.sector_size},
                       {"version", info.major_version},
                       {"header_clsid", info.header_clsid.str()}};
        for (const Object& id : f.identifications())
            out["products"].push_back(id.has("ProductName") ? id.get_string("ProductName") : "");
        // Set up front so that a file with no compositions gives an empty list instead of a
        // missing key.
        out["compositions"] = ordered_json::array();
        for (const Object& m : f.composition_mobs()) out["compositions"].push_back(mob(m, true));
        out["mobs"] = ordered_json::array();
        for (const Object& m : f.mobs())
            if (!m.is_a("CompositionMob")) out["mobs"].push_back(mob(m, false));
        std::cout << out.dump(1) << "\n";
    } catch (const aafmodel::Error& e) {
        std::cerr << "aafdump: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
