/*
 * Checks the rules that help a user judge a finished sync: how far off a clip is in frames, which
 * files a lane holds, which clips found no place, and what name an export is offered. The helpers
 * above the tests build values with just the fields a rule looks at. The unplaced clips come from
 * two inputs together, the result and the notices, since the result alone does not tell an unread
 * file from an unmatched one.
 */
#include "BrindleKit/Review.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "timeline_fixtures.hpp"

namespace {

using namespace kitfixtures;

ClipCheck measured(std::int64_t windows, std::optional<double> worstMs) {
    ClipCheck check;
    check.name = QStringLiteral("a.mov");
    check.windows = windows;
    check.medianMs = 0.0;  // the median never decides
    check.worstMs = worstMs;
    return check;
}

TEST(Review, CheckLevel) {
    struct Case {
        const char* name;
        std::int64_t windows;
        std::optional<double> worstMs;
        double frameMs;
        CheckLevel level;
    };
    // The offset is judged in frames without its sign, and both limits belong to the better level:
    // with 40 ms frames, 20 is still good and 80 still warn. A comparison with NaN is false, so a
    // NaN offset must fall through to bad and not pass as good; 0 / 0 gives NaN as well. Missing
    // measurements are sorted out first as unknown.
    const Case cases[] = {
        {"no windows, even with a worst offset", 0, 5.0, 40.0, CheckLevel::unknown},
        {"windows but no worst offset", 3, std::nullopt, 40.0, CheckLevel::unknown},
        {"exactly half a frame", 3, 20.0, 40.0, CheckLevel::good},
        {"sign ignored", 3, -20.0, 40.0, CheckLevel::good},
        {"just over half a frame", 3, 20.1, 40.0, CheckLevel::warn},
        {"exactly two frames", 3, 80.0, 40.0, CheckLevel::warn},
        {"just over two frames", 3, 80.1, 40.0, CheckLevel::bad},
        {"no offset at all", 1, 0.0, 40.0, CheckLevel::good},
        {"frame length 0, offset 0 is not a number", 3, 0.0, 0.0, CheckLevel::bad},
        {"frame length 0, any offset", 3, 1.0, 0.0, CheckLevel::bad},
        {"NaN offset", 3, std::numeric_limits<double>::quiet_NaN(), 40.0, CheckLevel::bad},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(checkLevel(measured(c.windows, c.worstMs), c.frameMs), c.level) << c.name;
    }
}

Lane laneOf(const char* id, std::vector<const char*> files) {
    Lane lane{QString::fromUtf8(id), QString::fromUtf8(id), QString::fromUtf8(id), {}, true, {}};
    // The blocks are one second long and follow one another from 0, so the order of the names is
    // also the order in time.
    double start = 0;
    for (const char* file : files)
        lane.blocks.push_back(Block{QString::fromUtf8(file), start++, 1, 0, BlockStatus::normal});
    return lane;
}

TEST(Review, LaneFilesOnceInFirstBlockOrder) {
    // The order is that of first appearance, not of the alphabet, and the second B adds nothing.
    EXPECT_EQ(laneFiles(laneOf("x", {"B", "A", "B"})), (std::vector<QString>{"B", "A"}));
    EXPECT_TRUE(laneFiles(laneOf("x", {})).empty());
}

TEST(Review, LaneContaining) {
    const std::vector<Lane> lanes = {laneOf("one", {"a", "b"}), laneOf("two", {"c", "b"})};
    ASSERT_TRUE(laneContaining("b", lanes));
    EXPECT_EQ(laneContaining("b", lanes)->id, "one");  // the first of two lanes holding it
    EXPECT_EQ(laneContaining("c", lanes)->id, "two");
    EXPECT_FALSE(laneContaining("d", lanes));
    EXPECT_FALSE(laneContaining("B", lanes));  // exact text
    EXPECT_FALSE(laneContaining("a", {}));
}

ClipResult clipOf(const char* name, const char* status) {
    ClipResult clip;
    clip.name = QString::fromUtf8(name);
    clip.status = QString::fromUtf8(status);
    return clip;
}

// The engine lists every file of the timeline in its result, the ones it never read among the
// unmatched; only a clip whose sound was read and found no place is unplaced.
TEST(Review, UnplacedClipsAreTheUnmatchedThatWereRead) {
    SyncResult result;
    // The reference and the synced clip are there to show that a clip with a place is not listed,
    // even when a notice names it, as one does for cam.mov.
    result.clips = {clipOf("ref.wav", "reference"),         clipOf("cam.mov", "synced"),
                    clipOf("missing.mov", "unmatched"),     clipOf("silent.wav", "unmatched"),
                    clipOf("other_scene.mov", "unmatched"), clipOf("warned.mov", "unmatched")};
    const std::vector<Notice> notices = {
        {Notice::Kind::offline, QStringLiteral("missing.mov"), QString(), 1},
        {Notice::Kind::noAudio, QStringLiteral("silent.wav"), QString(), 1},
        {Notice::Kind::stills, QString(), QString(), 3},
        // Warnings name files that were read: they stay unplaced.
        {Notice::Kind::overlap, QStringLiteral("cam.mov"), QString(), 1},
        {Notice::Kind::other, QStringLiteral("warned.mov"), QStringLiteral("odd frame rate"), 1},
    };
    EXPECT_EQ(unplacedClips(result, notices), (QStringList{"other_scene.mov", "warned.mov"}));
    // Without notices nothing is known to be unread, so the four unmatched clips come back in the
    // order of the result.
    EXPECT_EQ(unplacedClips(result, {}),
              (QStringList{"missing.mov", "silent.wav", "other_scene.mov", "warned.mov"}));
    // No result means nothing has been tried yet, so the list is empty whatever the notices say.
    EXPECT_TRUE(unplacedClips(std::nullopt, notices).isEmpty());

    // A null pointer stands for no such notice, so this has to hold before the next line looks
    // through it.
    ASSERT_NE(unreadNotice("silent.wav", notices), nullptr);
    EXPECT_EQ(unreadNotice("silent.wav", notices)->kind, Notice::Kind::noAudio);
    // This file does have a notice, but of a kind that does not mean unread, so the lookup passes
    // over it.
    EXPECT_EQ(unreadNotice("warned.mov", notices), nullptr);
}

TEST(Review, ExportName) {
    struct Case {
        const char* name;
        std::optional<QString> timeline;
        const char* aaf;
        QString proposed;
    };
    // The timeline name comes first, and a blank one gives way to the file name without its last
    // extension. No-break and wide spaces count as blank, a line break does not. Blanks around a
    // real name stay, which is why one case has two spaces before the suffix. A slash or NUL
    // becomes a dash, so ../../etc/a/b turns into one plain file name. The NUL case states its
    // length of 3 because the text would otherwise end at the NUL.
    const Case cases[] = {
        {"timeline name", "Wedding day", "/Projects/show.aaf", "Wedding day Corva.aaf"},
        {"padded name kept as stored", " Wedding ", "/Projects/show.aaf", " Wedding  Corva.aaf"},
        {"no timeline name", std::nullopt, "/Projects/show.aaf", "show Corva.aaf"},
        {"empty", "", "/Projects/show.aaf", "show Corva.aaf"},
        {"spaces and tabs", " \t \u00a0\u2003", "/Projects/show.aaf", "show Corva.aaf"},
        {"a line break is a name", "\n", "/Projects/show.aaf", "\n Corva.aaf"},
        {"slashes cannot leave the folder", "../../etc/a/b", "/Projects/show.aaf", "..-..-etc-a-b Corva.aaf"},
        {"NUL", QString::fromUtf16(u"a\0b", 3), "/Projects/show.aaf", "a-b Corva.aaf"},
        {"only the last extension goes", std::nullopt, "/Projects/show.v2.aaf", "show.v2 Corva.aaf"},
        {"no extension", std::nullopt, "/Projects/show", "show Corva.aaf"},
        {"leading dot is part of the name", std::nullopt, "/Projects/.aaf", ".aaf Corva.aaf"},
    };
    for (const Case& c : cases) {
        Inspection made = inspection({});
        made.timeline = c.timeline;
        EXPECT_EQ(exportName(made, QString::fromUtf8(c.aaf)), c.proposed) << c.name;
    }
}

}  // namespace
