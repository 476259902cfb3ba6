/*
 * Pins down the exact text an Emitter writes and the code and message an EngineError carries.
 * Emitters here write through a pointer to a local string stream, so the tests compare real output
 * rather than inspect internal state. A table of field lists covers formatting; separate tests
 * cover key order, refused fields, disabled output and one emitter shared by several threads. The
 * error tests check the mapping between enum codes and their text in both directions.
 */
#include "brindle/events.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <thread>

namespace brindle {
namespace {

// Builds a new stream and emitter per call, so no case sees another's output. The stream is
// declared first because the emitter holds its address and must not outlive it. The result keeps
// the trailing newline.
std::string one_line(const std::string& event, const std::vector<Field>& fields) {
    std::ostringstream out;
    Emitter emit(true, &out);
    emit(event, fields);
    return out.str();
}

TEST(Emitter, WritesOneLinePerEventWithEventFirstAndSpacedSeparators) {
    struct Case {
        const char* name;
        std::string event;
        std::vector<Field> fields;
        // Expected text without its newline. In the raw literals a backslash is an ordinary
        // character, so \n there means the two-character JSON escape, not a line break.
        std::string line;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Literals with \xff and \xBD are split before "b" because a hex escape would otherwise take b
    // as another digit. The 64-bit case casts before shifting, since 1 << 40 does not fit a 32-bit
    // int.
    const Case cases[] = {
        {"no fields", "aligning", {}, R"({"event": "aligning"})"},
        {"text fields",
         "skipped",
         {{"file", "a.mov"}, {"reason", "still"}},
         R"({"event": "skipped", "file": "a.mov", "reason": "still"})"},
        {"integers stay integers",
         "reading",
         {{"file", "x"}, {"index", 1}, {"total", 3}},
         R"({"event": "reading", "file": "x", "index": 1, "total": 3})"},
        {"whole double keeps .0", "n", {{"v", 3.0}, {"w", 0.1}}, R"({"event": "n", "v": 3.0, "w": 0.1})"},
        {"accented letters raw",
         "r",
         {{"file", "Câmera Ação=1.mov"}},
         "{\"event\": \"r\", \"file\": \"Câmera Ação=1.mov\"}"},
        {"escapes", "r", {{"file", "a\"b\\c\n"}}, R"({"event": "r", "file": "a\"b\\c\n"})"},
        {"invalid utf-8 replaced",
         "r",
         {{"file", std::string("a\xff"
                               "b")}},
         "{\"event\": \"r\", \"file\": \"a\xEF\xBF\xBD"
         "b\"}"},
        {"nested arrays and objects",
         "g",
         {{"groups", Json::array({Json{{"name", "A"}, {"base", {"r"}}}})}},
         R"({"event": "g", "groups": [{"name": "A", "base": ["r"]}]})"},
        {"optional non-finite is null",
         "c",
         {{"confidence", events::optional_number(nan)}},
         R"({"event": "c", "confidence": null})"},
        {"64-bit integer",
         "c",
         {{"n", static_cast<int64_t>(1) << 40}},
         R"({"event": "c", "n": 1099511627776})"},
    };
    for (const auto& c : cases) EXPECT_EQ(one_line(c.event, c.fields), c.line + "\n") << c.name;
}

TEST(Emitter, SpreadKeepsTheMappingsOrder) {
    std::ostringstream out;
    Emitter emit(true, &out);
    Json result = Json::object();
    // Inserted against alphabetical order, so an object type that sorts its keys would put alpha
    // first and fail the comparison.
    result["zeta"] = 1;
    result["alpha"] = "x";
    emit.spread("done", result);
    EXPECT_EQ(out.str(), "{\"event\": \"done\", \"zeta\": 1, \"alpha\": \"x\"}\n");
}

TEST(Emitter, RequiredNonFiniteNumberFailsNamingTheFieldAndWritesNothing) {
    std::ostringstream out;
    Emitter emit(true, &out);
    try {
        // The bad value follows a valid field, so the empty stream checked below shows that
        // nothing is written before the failure, not even the start of a line.
        emit("measure", {{"file", "a"}, {"confidence", std::numeric_limits<double>::infinity()}});
        FAIL() << "expected a failure";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("confidence"), std::string::npos);
    }
    EXPECT_EQ(out.str(), "");
}

TEST(Emitter, PlainModeWritesNothingAndNeverFails) {
    std::ostringstream out;
    Emitter emit(false, &out);
    // Holds both a non-finite number and a field named "event", each of which makes an enabled
    // emitter throw.
    emit("measure", {{"x", std::numeric_limits<double>::quiet_NaN()}, {"event", 1}});
    EXPECT_EQ(out.str(), "");
}

TEST(Emitter, FieldNamedEventIsRefused) {
    std::ostringstream out;
    Emitter emit(true, &out);
    EXPECT_THROW(emit("x", {{"event", 1}}), std::runtime_error);
}

TEST(EngineError, CarriesCodeAndMessageAsItsText) {
    EngineError error("write_failed", "could not write /x: denied");
    EXPECT_EQ(error.code, "write_failed");
    EXPECT_STREQ(error.what(), "could not write /x: denied");
}

// The application picks its text by these words, so each code keeps its wire text.
TEST(EngineError, EveryCodeKeepsItsWireText) {
    const std::pair<ErrorCode, const char*> cases[] = {
        {ErrorCode::internal, "internal"},
        {ErrorCode::write_failed, "write_failed"},
        {ErrorCode::not_aaf, "not_aaf"},
        {ErrorCode::no_timeline, "no_timeline"},
        {ErrorCode::no_reference, "no_reference"},
        {ErrorCode::reference_offline, "reference_offline"},
        {ErrorCode::nothing_synced, "nothing_synced"},
    };
    for (const auto& [code, text] : cases) {
        EngineError error(code, "m");
        EXPECT_EQ(error.code, text);
        EXPECT_EQ(error.kind, code) << text;
    }
    // The reverse direction: an error built from text must find the matching enum value.
    EXPECT_EQ(EngineError("no_reference", "m").kind, ErrorCode::no_reference);
}

TEST(Emitter, LinesFromManyThreadsStayWhole) {
    std::ostringstream out;
    Emitter emit(true, &out);
    constexpr int threads = 4, per_thread = 2000;
    std::vector<std::thread> workers;
    // Each worker copies t, because the loop changes it while workers run; the emitter is shared
    // by reference.
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < per_thread; ++i)
                emit("measure", {{"file", "clip " + std::to_string(t)},
                                 {"stage", "near"},
                                 {"at", i * 0.5},
                                 {"position", 12.25},
                                 {"confidence", 7.5}});
        });
    // All workers must finish before the stream is read, as reading it takes no part in the
    // emitter's own coordination.
    for (auto& w : workers) w.join();
    std::istringstream in(out.str());
    int lines = 0;
    for (std::string line; std::getline(in, line); ++lines) {
        Json parsed = Json::parse(line);  // throws on a torn line
        ASSERT_EQ(parsed.begin().key(), "event");
        // Six keys are the event plus the five fields passed above.
        ASSERT_EQ(parsed.size(), 6u);
    }
    // 4 threads times 2000 events gives 8000 lines, so a lost event fails even when each remaining
    // line parses.
    EXPECT_EQ(lines, threads * per_thread);
}

}  // namespace
}  // namespace brindle
