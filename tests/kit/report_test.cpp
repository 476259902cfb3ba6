/*
 * Checks small helpers of the report types: the editor name shown to the user, the list of shows,
 * and equality when optional values are absent. Where a value is shown, absent and empty count as
 * the same; where two reports are compared, they do not.
 */
#include "BrindleKit/Report.hpp"

#include <gtest/gtest.h>

namespace {

using brindlekit::Inspection;
using brindlekit::ShowGroup;
using brindlekit::SyncResult;

TEST(Report, EditorNameShowsTheEditingApplication) {
    struct Case {
        const char* name;
        std::optional<QString> editor;
        const char* shown;
    };
    // The search is for a word inside the text and minds upper and lower case. The order matters
    // when both known words occur, and a text with neither is shown whole.
    const Case cases[] = {
        {"absent", std::nullopt, "AAF"},
        {"empty", QString(), "AAF"},
        {"resolve_with_version", QStringLiteral("DaVinci Resolve 18.6.4"), "Resolve"},
        {"premiere", QStringLiteral("Adobe Premiere Pro 2024"), "Premiere"},
        {"resolve_before_premiere", QStringLiteral("Premiere to Resolve bridge"), "Resolve"},
        {"other_application", QStringLiteral("Media Composer 2023.12"), "Media Composer 2023.12"},
        {"lower_case_is_not_resolve", QStringLiteral("resolve"), "resolve"},
    };
    for (const Case& c : cases) {
        Inspection inspection;
        inspection.editor = c.editor;
        EXPECT_EQ(inspection.editorName(), QString::fromUtf8(c.shown)) << c.name;
    }
}

TEST(Report, ShowsAreTheGroupsOrNone) {
    SyncResult result;
    // Absent groups read as an empty list, so a caller can loop over the shows without testing for
    // a value first.
    EXPECT_TRUE(result.shows().empty());
    result.groups = std::vector<ShowGroup>{};
    EXPECT_TRUE(result.shows().empty());
    const ShowGroup show{QStringLiteral("Show 1"), {QStringLiteral("REC.WAV")}, 0.0, 60.0};
    result.groups = std::vector<ShowGroup>{show};
    EXPECT_EQ(result.shows(), std::vector<ShowGroup>{show});
}

TEST(Report, AnAbsentValueEqualsOnlyAnAbsentValue) {
    SyncResult a;
    a.reference = QStringLiteral("REC.WAV");
    SyncResult b = a;
    EXPECT_EQ(a, b);
    b.groups = std::vector<ShowGroup>{};
    EXPECT_NE(a, b);  // no groups given differs from an empty list
    brindlekit::ClipResult x;
    brindlekit::ClipResult y;
    // A confidence of 0 is a value, so it must not compare equal to none.
    y.confidence = 0.0;
    EXPECT_NE(x, y);
}

}  // namespace
