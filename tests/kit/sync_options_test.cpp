// The sync options' engine flags and the document's pure helpers: frame rate, nudged result,
// shift items and check references.
#include <gtest/gtest.h>

#include <QStringList>
#include <string>
#include <vector>

#include "BrindleKit/SyncDocument.hpp"
#include "BrindleKit/SyncOptions.hpp"

namespace {

using brindlekit::ClipResult;
using brindlekit::Nudges;
using brindlekit::Piece;
using brindlekit::ShowGroup;
using brindlekit::SyncOptions;
using brindlekit::SyncResult;

// Converts through UTF-8, so expected lists can be written as plain literals and still compare
// equal to the QString words that arguments() and shiftItems() return.
QStringList words(std::initializer_list<const char*> list) {
    QStringList out;
    for (const char* w : list) out << QString::fromUtf8(w);
    return out;
}

// One row of the table below: the options to turn into arguments and the exact word list they must
// give. The name is printed when a row fails, as the loop has no other way to tell rows apart.
struct ArgumentsCase {
    const char* name;
    SyncOptions options;
    QStringList expected;
};

// Starts from default options and lets the callable change them, so a row states just the fields
// that differ from the defaults. The options are passed by reference; a lambda that took them by
// value would change a copy and the row would test the defaults.
SyncOptions with(auto change) {
    SyncOptions o;
    change(o);
    return o;
}

TEST(SyncOptions, ArgumentsLeaveDefaultsOutAndKeepTheirOrder) {
    // Two steps of 0.05 down from 1.0 land just below 0.9; its text must read back the same.
    const double belowPointNine = 1.0 - 0.05 - 0.05;
    // The row that expects 0.8999999999999999 is worth something only if the two subtractions miss
    // 0.9. Text cut to six digits would read "0.9", which is a different double.
    ASSERT_NE(belowPointNine, 0.9);
    const std::vector<ArgumentsCase> cases = {
        {"defaults", SyncOptions(), {}},
        {"everything in order", with([](SyncOptions& o) {
             // Fields at their defaults give no words, so a row lists just what was changed. The
             // expected order is the switch, then one --reference word per file in list order,
             // then each number as two words, flag and value. The whole number 8 is written "8.0".
             o.ignorePositions = true;
             o.references = {QStringLiteral("A.wav"), QStringLiteral("B.wav")};
             o.search = 8;
             o.maxError = 0.5;
         }),
         words({"--ignore-positions", "--reference=A.wav", "--reference=B.wav", "--search", "8.0",
                "--max-error", "0.5"})},
        {"min confidence at its default", with([](SyncOptions& o) { o.minConfidence = 10; }), {}},
        {"min confidence 10.5", with([](SyncOptions& o) { o.minConfidence = 10.5; }),
         words({"--min-confidence", "10.5"})},
        {"only the exact default is left out", with([](SyncOptions& o) { o.search = 5.0000001; }),
         words({"--search", "5.0000001"})},
        {"shortest text that reads back", with([&](SyncOptions& o) { o.maxError = belowPointNine; }),
         words({"--max-error", "0.8999999999999999"})},
        {"0.95", with([](SyncOptions& o) { o.maxError = 0.95; }), words({"--max-error", "0.95"})},
        {"the lane is never passed",
         with([](SyncOptions& o) { o.referenceLane = QStringLiteral("Sound"); }),
         {}},
        {"names that look like options stay names", with([](SyncOptions& o) {
             // The name shares one word with its flag. As a word of its own, a file called
             // "--json" would look like another option to whatever parses the list.
             o.references = {QStringLiteral("--json"), QStringLiteral("-x")};
         }),
         words({"--reference=--json", "--reference=-x"})},
        {"tiny and huge values need no exponent", with([](SyncOptions& o) {
             // Both values lie where common shortest formatting may switch to an exponent, such as
             // 1e-04 or 1e+16. The expected words spell out all digits, and 1e16 still ends in
             // ".0".
             o.search = 0.0001;
             o.maxError = 1e16;
         }),
         words({"--search", "0.0001", "--max-error", "10000000000000000.0"})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.options.arguments(), c.expected) << c.name;
    }
}

TEST(SyncOptions, UseReferenceSetsTheLaneAndItsFilesOnly) {
    SyncOptions o;
    // A value that is not the default, so the last check can tell an untouched search from one
    // that was reset.
    o.search = 3;
    o.useReference(QStringLiteral("lane-1"), {QStringLiteral("A.wav")});
    EXPECT_EQ(o.referenceLane, QStringLiteral("lane-1"));
    EXPECT_EQ(o.references, std::vector<QString>{QStringLiteral("A.wav")});
    EXPECT_EQ(o.search, 3);
    // Equality sees every field, the lane included.
    SyncOptions other = o;
    // The lane never reaches arguments(), so two options that differ only here give the same
    // words; equality has to tell them apart.
    other.referenceLane = QStringLiteral("lane-2");
    EXPECT_NE(o, other);
}

TEST(DocumentHelpers, FpsParsing) {
    // The rate needs a numerator and a denominator, both above zero; otherwise the result is 24. A
    // bare "25" therefore gives 24, not 25. Empty parts between slashes are skipped, and "x/30/1"
    // still gives 30, while the blank in " 25/1" spoils its number.
    const std::vector<std::pair<const char*, double>> cases = {
        {"25/1", 25.0},
        {"30000/1001", 30000.0 / 1001.0},
        {"25", 24.0},
        {"", 24.0},
        {"25/0", 24.0},
        {"a/b", 24.0},
        {"x/30/1", 30.0},
        {"//25//1//", 25.0},
        {"24000/1001", 24000.0 / 1001.0},
        {"0/1", 24.0},  // no rate at all: nudges would go nowhere
        {"-25/1", 24.0},
        {" 25/1", 24.0},
    };
    for (const auto& [text, expected] : cases) {
        // Exact equality is intended: the expected values are the same divisions, so 30000/1001
        // must come out as the identical double and not as a rounded 29.97.
        EXPECT_EQ(brindlekit::parseFps(QString::fromUtf8(text)), expected) << text;
    }
    EXPECT_DOUBLE_EQ(brindlekit::parseFps(QStringLiteral("30000/1001")), 29.97002997002997);
}

// Both optionals are passed straight through, so a case can tell an absent move from 0 and an
// absent piece list from an empty one.
ClipResult clip(const char* name, std::optional<double> moved, std::optional<std::vector<Piece>> pieces) {
    ClipResult c;
    c.name = QString::fromUtf8(name);
    c.status = QStringLiteral("synced");
    c.movedFrames = moved;
    c.pieces = std::move(pieces);
    return c;
}

TEST(DocumentHelpers, AdjustedMovesNudgedClipsOnly) {
    SyncResult r;
    r.reference = QStringLiteral("REF.wav");
    // The start of 10.0 is what a nudge moves. A.mov gets this piece twice, so a shift applied to
    // just the first piece would show.
    const Piece piece{QStringLiteral("A2"), QStringLiteral("audio"), 10.0, 4.0, 1.5};
    r.clips = {clip("A.mov", 12.5, std::vector<Piece>{piece, piece}),
               clip("B.mov", std::nullopt, std::nullopt), clip("C.mov", 1.0, std::vector<Piece>{}),
               clip("D.mov", 2.0, std::vector<Piece>{piece})};
    r.groups = std::vector<ShowGroup>{ShowGroup{QStringLiteral("show"), {QStringLiteral("REF.wav")}, 0, 9}};

    // D.mov is left out on purpose as the clip that must come back unchanged. B.mov is nudged
    // although it has neither a move nor pieces, and C.mov has a list with nothing in it to shift.
    const Nudges nudges{
        {QStringLiteral("A.mov"), 3}, {QStringLiteral("B.mov"), -2}, {QStringLiteral("C.mov"), 1}};
    const SyncResult a = brindlekit::adjusted(r, nudges, 25.0);

    EXPECT_EQ(a.clips[0].movedFrames, 15.5);
    for (const Piece& p : *a.clips[0].pieces) {
        // Three frames at 25 fps are 0.12 s, so the start goes from 10.0 to 10.12. Length and
        // source stay, which means the same stretch of sound is placed later and is not trimmed.
        EXPECT_DOUBLE_EQ(p.start, 10.0 + 3 * (1.0 / 25.0));
        EXPECT_EQ(p.length, 4.0);
        EXPECT_EQ(p.source, 1.5);
        EXPECT_EQ(p.track, QStringLiteral("A2"));
    }
    EXPECT_EQ(a.clips[1].movedFrames, -2.0);  // absent counts as 0
    EXPECT_FALSE(a.clips[1].pieces);          // absent stays absent
    EXPECT_TRUE(a.clips[2].pieces && a.clips[2].pieces->empty());
    EXPECT_EQ(a.clips[3], r.clips[3]);  // not nudged
    EXPECT_EQ(a.reference, r.reference);
    EXPECT_EQ(a.groups, r.groups);
    // With no nudges the whole result must compare equal to its input, fields not checked above
    // included.
    EXPECT_EQ(brindlekit::adjusted(r, {}, 25.0), r);
}

TEST(DocumentHelpers, ShiftItemsAreOrderedByNameWithTheNameInsideTheOption) {
    // The names are listed out of order, so the sorted output below cannot come from the order
    // given here.
    const Nudges nudges{{QStringLiteral("B.wav"), 1},
                        {QStringLiteral("A.wav"), -3},
                        {QStringLiteral("--json"), 2},
                        {QStringLiteral("x=y"), 4}};
    // The frame count follows the last "=", since a name may contain one: "x=y" with 4 gives
    // "--frames=x=y=4". The "-" of "--json" has a lower code than the letters, so that item comes
    // first.
    EXPECT_EQ(brindlekit::shiftItems(nudges),
              words({"--frames=--json=2", "--frames=A.wav=-3", "--frames=B.wav=1", "--frames=x=y=4"}));
    // Code point order, not UTF-16 order: U+1F3AC sorts after U+FF21 though its first UTF-16 unit
    // (a surrogate) is smaller; a decomposed "é" sorts as the composed one.
    const Nudges wide{{QString::fromUcs4(U"\U0001F3AC.wav"), 1},
                      {QString::fromUcs4(U"\uFF21.wav"), 1},
                      {QString::fromUcs4(U"e\u0301.wav"), 1},
                      {QString::fromUcs4(U"f.wav"), 1}};
    const QStringList items = brindlekit::shiftItems(wide);
    // Stops the test on a wrong count, before the indexing below could run past the end.
    ASSERT_EQ(items.size(), 4);
    EXPECT_EQ(items[0], QStringLiteral("--frames=f.wav=1"));
    // Compared by its composed form, U+00E9, the name sorts after "f" (U+0066); by its bare "e" it
    // would come first. The item still carries the decomposed spelling, so normalising serves the
    // order and does not alter the name.
    EXPECT_EQ(items[1], QString::fromUcs4(U"--frames=e\u0301.wav=1"));
    EXPECT_EQ(items[2], QString::fromUcs4(U"--frames=\uFF21.wav=1"));
    EXPECT_EQ(items[3], QString::fromUcs4(U"--frames=\U0001F3AC.wav=1"));
}

// Builds a show that differs from the others in its base list alone, the part the reference cases
// vary.
ShowGroup show(std::vector<QString> base) {
    return ShowGroup{QStringLiteral("show"), std::move(base), 0, 1};
}

TEST(DocumentHelpers, CheckReferences) {
    SyncResult r;
    r.reference = QStringLiteral("REF.wav");
    // Writes the groups into the captured r, so each call replaces those of the call before while
    // r.reference stays REF.wav.
    const auto refs = [&](std::optional<std::vector<ShowGroup>> groups) {
        r.groups = std::move(groups);
        return brindlekit::checkReferences(r);
    };
    const QString r1 = QStringLiteral("R1.wav"), r2 = QStringLiteral("R2.wav"), r3 = QStringLiteral("R3.wav");
    // R2 is named by two shows but listed once, at its first appearance.
    EXPECT_EQ(refs(std::vector<ShowGroup>{show({r1, r2}), show({r2}), show({r3})}),
              (std::vector<QString>{r1, r2, r3}));
    // A single show falls back to the overall reference although it names R1 as its base. With two
    // shows, one of them without a base, the base that is named is used instead, as the R2 case
    // below expects.
    EXPECT_EQ(refs(std::vector<ShowGroup>{show({r1})}), std::vector<QString>{r.reference});
    EXPECT_EQ(refs(std::nullopt), std::vector<QString>{r.reference});
    EXPECT_EQ(refs(std::vector<ShowGroup>{show({}), show({r2})}), std::vector<QString>{r2});
    // Shows that name no base would leave the engine without a reference.
    EXPECT_EQ(refs(std::vector<ShowGroup>{show({}), show({})}), std::vector<QString>{r.reference});
}

}  // namespace
