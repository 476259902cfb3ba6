/*
 * Pins down how one line of JSON from the engine becomes a typed EngineEvent, or is refused with a
 * reason. Good lines are paired with values built by hand, and one table of them feeds both the
 * value test and the kind test. The required and optional key tests instead parse a good line,
 * change one value through a JSON pointer, dump the result and decode it again. The long sample
 * lines are shared by these tests, so an edit to one has to be carried into its expected value and
 * into the pointers that index into it. The last tests cover the key rewriting and the choice of
 * report event per command.
 */
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "BrindleKit/EventDecoder.hpp"

namespace {

using brindlekit::Bands;
using brindlekit::CheckResult;
using brindlekit::CheckSummary;
using brindlekit::ClipCheck;
using brindlekit::ClipResult;
using brindlekit::EngineEvent;
using brindlekit::Inspection;
using brindlekit::Measurement;
using brindlekit::MediaFile;
using brindlekit::Piece;
using brindlekit::ShowGroup;
using brindlekit::SyncResult;
using Json = nlohmann::json;

// Decodes as UTF-8 so that a name such as "Ópera" compares equal to the text decoded from the raw
// bytes of the sample line.
QString q(const char* text) {
    return QString::fromUtf8(text);
}

// Lines written the way the engine writes them: "event" first, ", " and ": " separators, UTF-8 raw.
const char* const INSPECTED =
    R"({"event": "inspected", "aaf": "/shoots/Ópera.aaf", "editor": "DaVinci Resolve 18.6", "timeline": "Cut 3",)"
    R"( "fps": "25/1", "duration": 120.5, "files": [{"name": "A001.mov", "path": "/media/A001.mov", "kind": "video",)"
    R"( "device": "cam-a", "online": true, "duration": 60.0, "pieces": [{"track": "V1", "kind": "video", "start": 0.0,)"
    R"( "length": 60.0, "source": 1.5}]}], "reference": "ZOOM0001.WAV"})";
// The order of the clips matters to the tests below. Clip 1 has a value for each optional key
// except "layer", which is null there, so the "layer" row uses clip 0. Clip 2 leaves out most
// optional keys altogether.
const char* const RESULT =
    R"({"event": "result", "reference": "REC.WAV", "clips": [)"
    R"({"name": "REC.WAV", "group": 0, "status": "reference", "moved_frames": 0.0, "confidence": null,)"
    R"( "drift_ppm": 0.0, "drift_cuts": 0, "anchor": null, "layer": 1, "pieces": []},)"
    R"( {"name": "A001.mov", "group": 0, "status": "synced", "moved_frames": -12.34, "confidence": 25.3,)"
    R"( "drift_ppm": 4.5, "drift_cuts": 2, "anchor": "REC.WAV", "layer": null, "pieces": [{"track": "A1", "kind": "audio",)"
    R"( "start": 2.0, "length": 3.0, "source": 0.0}]},)"
    R"( {"name": "B.mov", "status": "unmatched", "layer": 2, "pieces": []}],)"
    R"( "groups": [{"name": "Show 1", "base": ["REC.WAV"], "index": 0, "start": 0.0, "end": 60.0}]})";
// Clip 0 has no timings, as its window count is 0, while clip 1 has all three. The optional key
// rows therefore point at clip 1. The clip's worst_ms keeps its sign, -3.4, and the summary holds
// 3.4.
const char* const CHECKED =
    R"({"event": "checked", "clips": [{"name": "A001.mov", "windows": 0}, {"name": "B.mov", "windows": 7,)"
    R"( "median_ms": 1.2, "worst_ms": -3.4, "worst_frames": 0.09}], "summary": {"median_ms": 1.2, "p95_ms": 3.0,)"
    R"( "worst_ms": 3.4, "frame_ms": 40.0}})";

// Must mirror INSPECTED value for value. The MediaFile initializer stops before its last member,
// the unreadable reason, which then has no value, just as the line has no such key.
Inspection expectedInspection() {
    Inspection i;
    i.aaf = q("/shoots/Ópera.aaf");
    i.editor = q("DaVinci Resolve 18.6");
    i.timeline = q("Cut 3");
    i.fps = q("25/1");
    i.duration = 120.5;
    i.files = {MediaFile{q("A001.mov"),
                         q("/media/A001.mov"),
                         q("video"),
                         q("cam-a"),
                         true,
                         60.0,
                         {Piece{q("V1"), q("video"), 0.0, 60.0, 1.5}}}};
    i.reference = q("ZOOM0001.WAV");
    return i;
}

// Must mirror RESULT. A member that is not assigned here stands for a key that is null or absent
// in the line, so the equality check also proves that the decoder invents no value for it.
SyncResult expectedResult() {
    SyncResult r;
    r.reference = q("REC.WAV");
    ClipResult ref;
    ref.name = q("REC.WAV");
    ref.status = q("reference");
    ref.movedFrames = 0.0;
    ref.driftPPM = 0.0;
    ref.driftCuts = 0;
    // An empty list is not the same as no list: "pieces": [] has to give a present, empty vector,
    // while an absent or null key gives no vector at all.
    ref.pieces = std::vector<Piece>{};
    ref.group = 0;
    ref.layer = 1;
    // The layer is left unset because this clip's "layer" is null in the line.
    ClipResult synced;
    synced.name = q("A001.mov");
    synced.status = q("synced");
    synced.movedFrames = -12.34;
    synced.confidence = 25.3;
    synced.driftPPM = 4.5;
    synced.driftCuts = 2;
    synced.anchor = q("REC.WAV");
    synced.pieces = std::vector<Piece>{Piece{q("A1"), q("audio"), 2.0, 3.0, 0.0}};
    synced.group = 0;
    // Only the status, the empty piece list and the layer are given for this clip. Its group stays
    // unset rather than becoming 0, which is a real group index used by the other two clips.
    ClipResult unmatched;
    unmatched.name = q("B.mov");
    unmatched.status = q("unmatched");
    unmatched.pieces = std::vector<Piece>{};
    unmatched.layer = 2;
    r.clips = {ref, synced, unmatched};
    // The group's "index" key in the line has no counterpart here: a key the decoder does not use
    // is ignored.
    r.groups = std::vector<ShowGroup>{ShowGroup{q("Show 1"), {q("REC.WAV")}, 0.0, 60.0}};
    return r;
}

CheckResult expectedCheck() {
    CheckResult c;
    // The empty braces are timings without a value, as opposed to timings of zero. The window
    // count is required, so 0 is written out.
    c.clips = {ClipCheck{q("A001.mov"), 0, {}, {}, {}}, ClipCheck{q("B.mov"), 7, 1.2, -3.4, 0.09}};
    c.summary = CheckSummary{1.2, 3.0, 3.4, 40.0};
    return c;
}

// One line that must decode, with the event it must give. The name only labels failures and is not
// the event's wire name, as in "peaks_empty".
struct Valid {
    const char* name;
    std::string line;
    EngineEvent expected;
};

// Besides one plain line per event, the rows fix the lenient side of decoding. Unknown keys are
// ignored, wherever they stand. A whole number may be written as a float, so "total": 1e1 gives
// 10. A part_read above 1 is cut to 1.0, so 3 gives 1.0, and without the key it has no value. For
// "done", a null output equals an absent one.
std::vector<Valid> validCases() {
    using E = EngineEvent;
    return {
        {"inspected", INSPECTED, {E::inspected{expectedInspection()}}},
        {"inspected_unreadable_file",
         R"({"event": "inspected", "aaf": "/a.aaf", "fps": "25/1", "duration": 1, "files": [{"name": "p.wav",)"
         R"( "path": "/p.wav", "kind": "audio", "device": "", "online": false, "duration": 1, "pieces": [],)"
         R"( "unreadable": "not a regular file"}], "reference": "p.wav"})",
         {E::inspected{[] {
             // Built in a lambda called on the spot because the members are assigned one at a time
             // inside an initializer.
             Inspection i;
             i.aaf = q("/a.aaf");
             i.fps = q("25/1");
             i.duration = 1;
             // The empty device is a valid value for a required string; a null device loses the
             // line, as the "device_null" row further down shows. The last member carries the
             // "unreadable" text.
             i.files = {MediaFile{
                 q("p.wav"), q("/p.wav"), q("audio"), q(""), false, 1, {}, q("not a regular file")}};
             i.reference = q("p.wav");
             return i;
         }()}}},
        {"reading",
         R"({"event": "reading", "file": "A001.mov", "index": 2, "total": 5})",
         {E::reading{q("A001.mov"), 2, 5}}},
        {"reading_extra_path",
         R"({"event": "reading", "file": "a", "index": 1, "total": 1, "path": "/x"})",
         {E::reading{q("a"), 1, 1}}},
        {"reading_part_read",
         R"({"event": "reading", "file": "a", "index": 1, "total": 2, "part_read": 0.25})",
         {E::reading{q("a"), 1, 2, 0.25}}},
        {"reading_part_read_past_the_whole",
         R"({"event": "reading", "file": "a", "index": 1, "total": 2, "part_read": 3})",
         {E::reading{q("a"), 1, 2, 1.0}}},
        {"reading_whole_float_index",
         R"({"event": "reading", "file": "a", "index": 2.0, "total": 1e1})",
         {E::reading{q("a"), 2, 10}}},
        {"peaks",
         R"({"event": "peaks", "file": "a", "rate": 10, "values": [0, 0.5, 1]})",
         {E::peaks{q("a"), 10, {0.f, .5f, 1.f}}}},
        {"peaks_empty",
         R"({"event": "peaks", "file": "a", "rate": 10, "values": []})",
         {E::peaks{q("a"), 10, {}}}},
        {"bands",
         R"({"event": "bands", "file": "a", "rate": 25, "low": [0.1], "mid": [0.2], "high": [0.3], "sub": [1]})",
         {E::bands{q("a"), 25, Bands{{.1f}, {.2f}, {.3f}, 25}}}},
        {"skipped",
         R"({"event": "skipped", "file": "a.jpg", "reason": "still"})",
         {E::skipped{q("a.jpg"), q("still")}}},
        {"skipped_unreadable",
         R"({"event": "skipped", "file": "p.mov", "reason": "media_offline", "unreadable": "not a regular file"})",
         {E::skipped{q("p.mov"), q("media_offline"), q("not a regular file")}}},
        {"aligning", R"({"event": "aligning"})", {E::aligning{}}},
        {"aligning_extra_keys",
         R"({"stage": 3, "event": "aligning", "extra": {"x": [null]}})",
         {E::aligning{}}},
        {"measure",
         R"({"event": "measure", "file": "a", "stage": "coarse", "at": 1.5, "position": 12, "confidence": 14.2})",
         {E::measure{Measurement{q("a"), q("coarse"), 1.5, 12.0, 14.2}}}},
        {"warning",
         R"({"event": "warning", "file": "a", "code": "overlap", "message": "two pieces overlap"})",
         {E::warning{q("a"), q("overlap"), q("two pieces overlap")}}},
        {"result", RESULT, {E::result{expectedResult()}}},
        {"checked", CHECKED, {E::checked{expectedCheck()}}},
        {"done_without_output", R"({"event": "done"})", {E::done{}}},
        {"done_null_output", R"({"event": "done", "output": null})", {E::done{}}},
        {"done_output",
         R"({"event": "done", "output": "/tmp/synced.aaf", "_exit": 1})",
         {E::done{q("/tmp/synced.aaf")}}},
        {"error",
         R"({"event": "error", "code": "not_aaf", "message": "not an AAF: x"})",
         {E::error{q("not_aaf"), q("not an AAF: x")}}},
    };
}

TEST(EventDecoder, DecodesEveryEvent) {
    for (const Valid& c : validCases()) {
        // Declared inside the loop so that a reason left by one case cannot show up in the message
        // of the next.
        std::string why;
        const auto event = EngineEvent::decode(c.line, &why);
        // Has to be an ASSERT: the next line dereferences the event, which is undefined when
        // decoding gave nothing. The first failing case therefore ends the whole test.
        ASSERT_TRUE(event.has_value()) << c.name << ": " << why;
        EXPECT_EQ(*event, c.expected) << c.name;
        // The same line handed over as text decodes the same way.
        EXPECT_EQ(EngineEvent::decode(QString::fromStdString(c.line)), c.expected) << c.name;
    }
}

TEST(EventDecoder, KindFollowsTheCaseAndNamesMatchTheWire) {
    for (const Valid& c : validCases()) {
        const auto event = EngineEvent::decode(c.line);
        ASSERT_TRUE(event) << c.name;
        // The expected name is read from the line itself by key, so it does not depend on the
        // decoder or on "event" coming first; one row has "stage" before it.
        const auto name = Json::parse(c.line)["event"].get<std::string>();
        EXPECT_EQ(brindlekit::eventName(event->kind()).toStdString(), name) << c.name;
    }
}

// A required key that is missing, null or of the wrong type loses the whole line. Each entry
// names a line and the JSON pointers of its required values, at every depth.
struct Required {
    const char* line;
    // Each pointer has to lead to a value that is present in the line, since the test reads that
    // value to choose a wrong type for it.
    std::vector<const char*> pointers;
};

// Returns a value of another JSON type that a loose decoder might still accept. The number becomes
// the string "7", so text must not be converted to a number, and a flag becomes 1, which must not
// pass for true. An array becomes an object; what is left, an object or null, becomes an array.
Json mistyped(const Json& original) {
    if (original.is_string()) return 5;
    if (original.is_number()) return "7";
    if (original.is_boolean()) return 1;
    if (original.is_array()) return Json::object();
    return Json::array();
}

TEST(EventDecoder, RequiredKeyMissingNullOrMistypedFailsTheLine) {
    // Pointers into nested lists show that one bad element loses the whole line instead of being
    // dropped. This holds even inside an optional list: "pieces" may be absent from a clip, but
    // "/clips/1/pieces/0/start" may not be null.
    const Required table[] = {
        {INSPECTED,
         {"/event", "/aaf", "/fps", "/duration", "/files", "/reference", "/files/0/name", "/files/0/path",
          "/files/0/kind", "/files/0/device", "/files/0/online", "/files/0/duration", "/files/0/pieces",
          "/files/0/pieces/0/track", "/files/0/pieces/0/kind", "/files/0/pieces/0/start",
          "/files/0/pieces/0/length", "/files/0/pieces/0/source"}},
        {R"({"event": "reading", "file": "a", "index": 1, "total": 2})", {"/file", "/index", "/total"}},
        {R"({"event": "peaks", "file": "a", "rate": 10, "values": [1.0]})",
         {"/file", "/rate", "/values", "/values/0"}},
        {R"({"event": "bands", "file": "a", "rate": 25, "low": [1], "mid": [1], "high": [1]})",
         {"/file", "/rate", "/low", "/mid", "/high", "/high/0"}},
        {R"({"event": "skipped", "file": "a", "reason": "still"})", {"/file", "/reason"}},
        {R"({"event": "measure", "file": "a", "stage": "s", "at": 1, "position": 2, "confidence": 3})",
         {"/file", "/stage", "/at", "/position", "/confidence"}},
        {R"({"event": "warning", "file": "a", "code": "c", "message": "m"})", {"/file", "/code", "/message"}},
        {RESULT,
         {"/reference", "/clips", "/clips/1/name", "/clips/1/status", "/clips/1/pieces/0/start",
          "/groups/0/name", "/groups/0/base", "/groups/0/base/0", "/groups/0/start", "/groups/0/end"}},
        {CHECKED,
         {"/clips", "/summary", "/clips/0/name", "/clips/0/windows", "/summary/median_ms", "/summary/p95_ms",
          "/summary/worst_ms", "/summary/frame_ms"}},
        {R"({"event": "error", "code": "internal", "message": "m"})", {"/code", "/message"}},
    };
    for (const Required& row : table) {
        const Json base = Json::parse(row.line);
        // The unchanged line must decode first. Otherwise the refusals expected below would pass
        // for a reason that has nothing to do with the changed key.
        ASSERT_TRUE(EngineEvent::decode(std::string(row.line))) << row.line;
        for (const char* pointer : row.pointers) {
            const Json::json_pointer at(pointer);
            // Each variant starts from its own copy of the base, so it differs from the good line
            // in exactly one place.
            Json null = base;
            null[at] = nullptr;
            Json wrong = base;
            wrong[at] = mistyped(base[at]);
            std::vector<std::pair<const char*, Json>> variants{{"null", null}, {"mistyped", wrong}};
            // A list element cannot be missing: without it the list is only shorter.
            if (base[at.parent_pointer()].is_object()) {
                // For "/files/0/name" the parent pointer is "/files/0" and the last token is
                // "name", so the key is erased from that file's object. For "/event" the parent is
                // the root object.
                Json missing = base;
                missing[at.parent_pointer()].erase(at.back());
                variants.emplace_back("missing", missing);
            }
            // dump() writes the keys of an object in sorted order, so these lines no longer start
            // with "event". The refusal must come from the changed value, as decoding does not
            // depend on key order.
            for (const auto& [how, variant] : variants)
                EXPECT_FALSE(EngineEvent::decode(variant.dump()))
                    << pointer << " " << how << " in " << row.line;
        }
    }
}

// An optional key that is absent or null gives no value; a present value of the wrong type still
// loses the line.
TEST(EventDecoder, OptionalKeyAbsentOrNullGivesNoValueButMistypedFails) {
    struct Row {
        const char* line;
        const char* pointer;
        // Tells whether the decoded field has no value. It is called only on an event that did
        // decode.
        std::function<bool(const EngineEvent&)> absent;
    };
    // These helpers follow the result of get without checking it, so a row has to pair each with a
    // line of the matching event. They return copies, because plain auto drops the reference.
    const auto inspection = [](const EngineEvent& e) { return e.get<EngineEvent::inspected>()->inspection; };
    // Clip 1 is the synced one, with a value for each key that is tested through this helper.
    const auto clip = [](const EngineEvent& e) { return e.get<EngineEvent::result>()->sync.clips[1]; };
    const auto check = [](const EngineEvent& e) { return e.get<EngineEvent::checked>()->check.clips[1]; };
    const char* const DONE = R"({"event": "done", "output": "/x.aaf"})";
    // The predicates capture the helpers above by reference, which holds because the rows and the
    // helpers live in the same function.
    const Row rows[] = {
        {INSPECTED, "/editor", [&](const EngineEvent& e) { return !inspection(e).editor; }},
        {INSPECTED, "/timeline", [&](const EngineEvent& e) { return !inspection(e).timeline; }},
        {RESULT, "/clips/1/moved_frames", [&](const EngineEvent& e) { return !clip(e).movedFrames; }},
        {RESULT, "/clips/1/confidence", [&](const EngineEvent& e) { return !clip(e).confidence; }},
        {RESULT, "/clips/1/drift_ppm", [&](const EngineEvent& e) { return !clip(e).driftPPM; }},
        {RESULT, "/clips/1/drift_cuts", [&](const EngineEvent& e) { return !clip(e).driftCuts; }},
        {RESULT, "/clips/1/anchor", [&](const EngineEvent& e) { return !clip(e).anchor; }},
        {RESULT, "/clips/1/pieces", [&](const EngineEvent& e) { return !clip(e).pieces; }},
        {RESULT, "/clips/1/group", [&](const EngineEvent& e) { return !clip(e).group; }},
        {RESULT, "/clips/0/layer",
         [](const EngineEvent& e) { return !e.get<EngineEvent::result>()->sync.clips[0].layer; }},
        {RESULT, "/groups", [](const EngineEvent& e) { return !e.get<EngineEvent::result>()->sync.groups; }},
        {CHECKED, "/clips/1/median_ms", [&](const EngineEvent& e) { return !check(e).medianMs; }},
        {CHECKED, "/clips/1/worst_ms", [&](const EngineEvent& e) { return !check(e).worstMs; }},
        {CHECKED, "/clips/1/worst_frames", [&](const EngineEvent& e) { return !check(e).worstFrames; }},
        {DONE, "/output", [](const EngineEvent& e) { return !e.get<EngineEvent::done>()->output; }},
    };
    for (const Row& row : rows) {
        const char* line = row.line;
        const Json base = Json::parse(line);
        const Json::json_pointer at(row.pointer);
        // Guards against a misspelt pointer. If the key were not in the line, erasing it would
        // change nothing and the absent variant would pass without testing anything.
        ASSERT_TRUE(base.contains(at)) << row.pointer;
        Json absent = base;
        absent[at.parent_pointer()].erase(at.back());
        Json null = base;
        null[at] = nullptr;
        Json wrong = base;
        wrong[at] = mistyped(base[at]);
        // Absent and null must behave alike: the line still decodes and the field is empty. Both
        // are checked here so that null is not taken for a zero or an empty text.
        for (const Json& variant : {absent, null}) {
            const auto event = EngineEvent::decode(variant.dump());
            ASSERT_TRUE(event) << row.pointer << " in " << variant.dump();
            EXPECT_TRUE(row.absent(*event)) << row.pointer;
        }
        // Optional covers only a missing value. A number where a text belongs, such as 5 for
        // "editor", is refused just as it is for a required key.
        EXPECT_FALSE(EngineEvent::decode(wrong.dump())) << row.pointer << " mistyped";
    }
}

TEST(EventDecoder, LinesThatAreNotEvents) {
    struct Row {
        const char* name;
        const char* line;
        const char* why;  // a part of the reason given
    };
    // Several rows sit on a numeric limit. 9223372036854775808 is 2^63, one more than a signed
    // 64-bit integer holds, so it parses as JSON but fails as an index. 1e39 fits a double but not
    // a 32-bit float, whose largest value is about 3.4e38. 1e400 is too large even for a double,
    // so it already fails as JSON. NaN and Infinity are not JSON literals, and the byte 0xff never
    // occurs in UTF-8.
    const Row rows[] = {
        {"unknown_event", R"({"event": "listening"})", "unknown event listening"},
        {"case_differs", R"({"event": "Reading", "file": "a", "index": 1, "total": 1})",
         "unknown event Reading"},
        {"no_event", R"({"file": "a"})", "missing \"event\""},
        {"event_number", R"({"event": 3})", "\"event\" is not a string"},
        {"bare_nan",
         R"({"event": "measure", "file": "a", "stage": "s", "at": 1, "position": 2, "confidence": NaN})",
         "not JSON"},
        {"bare_infinity", R"({"event": "peaks", "file": "a", "rate": 10, "values": [Infinity]})", "not JSON"},
        {"top_level_array", R"([{"event": "aligning"}])", "not a JSON object"},
        {"top_level_string", R"("aligning")", "not a JSON object"},
        {"empty", "", "not JSON"},
        {"text", "wrote /tmp/out.aaf", "not JSON"},
        {"two_objects", R"({"event": "aligning"} {"event": "done"})", "not JSON"},
        {"half_integer", R"({"event": "reading", "file": "a", "index": 2.5, "total": 3})", "whole number"},
        {"integer_too_large",
         R"({"event": "reading", "file": "a", "index": 9223372036854775808, "total": 3})", "out of range"},
        {"float_out_of_range", R"({"event": "peaks", "file": "a", "rate": 10, "values": [1e39]})",
         "32-bit float"},
        {"double_overflow",
         R"({"event": "measure", "file": "a", "stage": "s", "at": 1e400, "position": 2, "confidence": 3})",
         "not JSON"},
        {"bands_without_high", R"({"event": "bands", "file": "a", "rate": 25, "low": [1], "mid": [1]})",
         "missing \"high\""},
        {"device_null",
         R"({"event": "inspected", "aaf": "x", "fps": "25/1", "duration": 1, "reference": "r", "files": [{"name": "a",)"
         R"( "path": "/a", "kind": "audio", "device": null, "online": true, "duration": 1, "pieces": []}]})",
         "missing \"device\""},
        {"flag_as_number",
         R"({"event": "inspected", "aaf": "x", "fps": "25/1", "duration": 1, "reference": "r", "files": [{"name": "a",)"
         R"( "path": "/a", "kind": "audio", "device": "d", "online": 1, "duration": 1, "pieces": []}]})",
         "true or false"},
        {"invalid_utf8", "{\"event\": \"skipped\", \"file\": \"\xff\", \"reason\": \"still\"}", "not JSON"},
    };
    for (const Row& row : rows) {
        std::string why;
        // Passes a string_view, while the tests above pass std::string and QString, so the three
        // ways of handing over a line are all used.
        EXPECT_FALSE(EngineEvent::decode(std::string_view(row.line), &why)) << row.name;
        // Looks for a fragment, so the rest of the wording may change. A refusal that leaves the
        // reason empty fails here, since no fragment in the table is empty.
        EXPECT_NE(why.find(row.why), std::string::npos) << row.name << ": " << why;
    }
}

TEST(EventDecoder, KeysMatchInCamelCaseAsWellAsSnakeCase) {
    // Mixes a key already in camel case, one in upper case with an underscore, one with a doubled
    // and a trailing underscore, and one whose capitals differ from the rewritten form.
    const char* line = R"({"event": "result", "reference": "r", "clips": [{"name": "a", "status": "synced",)"
                       R"( "movedFrames": 3.5, "DRIFT_PPM": 1.5, "drift__cuts_": 1, "driftPPM": 9}]})";
    const auto event = EngineEvent::decode(std::string_view(line));
    ASSERT_TRUE(event);
    // Refers into the event, which has to outlive it; the event is a local of the whole test.
    const ClipResult& clip = event->get<EngineEvent::result>()->sync.clips.front();
    // The optional is compared with a plain number, so a field without a value fails the check
    // too.
    EXPECT_EQ(clip.movedFrames, 3.5);
    // "DRIFT_PPM" becomes "driftPpm"; "driftPPM" has no underscore and so is not rewritten, and
    // does not match.
    EXPECT_EQ(clip.driftPPM, 1.5);
    // Trailing underscores stay, so "drift__cuts_" becomes "driftCuts_" and matches nothing.
    EXPECT_FALSE(clip.driftCuts);
}

TEST(EventDecoder, CamelKey) {
    // Underscores at either end are kept and the text between them is split at runs of
    // underscores. The first part is put in lower case and each later one gets a capital first
    // letter with the rest lowered: "__a_b__" gives "__aB__" and "median_MS" gives "medianMs". A
    // key with no inner underscore is returned as it is, so "ALONE" and "movedFrames" stay. A part
    // starting with a digit has nothing to capitalize, hence "x1Y".
    const std::pair<const char*, const char*> table[] = {
        {"event", "event"},
        {"drift_ppm", "driftPpm"},
        {"p95_ms", "p95Ms"},
        {"moved_frames", "movedFrames"},
        {"movedFrames", "movedFrames"},
        {"MOVED_FRAMES", "movedFrames"},
        {"_exit", "_exit"},
        {"__a_b__", "__aB__"},
        {"a__b", "aB"},
        {"a_", "a_"},
        {"ALONE", "ALONE"},
        {"", ""},
        {"___", "___"},
        {"x_1_y", "x1Y"},
        {"median_MS", "medianMs"},
    };
    for (const auto& [in, out] : table) EXPECT_EQ(brindlekit::camelKey(in), out) << in;
}

TEST(EventDecoder, ReportEventOfEachCommand) {
    using K = EngineEvent::Kind;
    // The first argument decides which event carries the command's report.
    EXPECT_EQ(brindlekit::reportFor({q("inspect"), q("x.aaf"), q("--json")}), K::inspected);
    EXPECT_EQ(brindlekit::reportFor({q("sync"), q("x.aaf"), q("-o"), q("y.aaf"), q("--json")}), K::result);
    // With no command word in front, the arguments count as a sync, so a first argument that is a
    // file name gives the same event as the line above.
    EXPECT_EQ(brindlekit::reportFor({q("x.aaf"), q("-o"), q("y.aaf")}), K::result);
    // The answer does not depend on "--json", which is missing here.
    EXPECT_EQ(brindlekit::reportFor({q("check"), q("x.aaf"), q("--reference"), q("r")}), K::checked);
    // "shift" has no report event, so the result is empty, and a caller must check it before use.
    EXPECT_EQ(brindlekit::reportFor({q("shift"), q("x.aaf"), q("-o"), q("y.aaf")}), std::nullopt);
}

}  // namespace
