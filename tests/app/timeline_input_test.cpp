// What the pointer does on the timeline: hit-testing, seeking, zoom, pan, scroll, the wheel's meaning
// and the hover descriptions.
#include <gtest/gtest.h>

#include <cmath>

#include "BrindleKit/Localizer.hpp"
#include "Corvane/TimelineInput.hpp"
#include "review_lanes.hpp"

namespace corvane {
namespace {

using brindlekit::TimelineScale;
using testing::block;
using testing::lane;

// Time is x times seconds per point plus the origin: 100 × 0.5 + 30 = 80. A pointer 100 points
// left of the lanes works out at 30 − 50 = −20 s, which is held at 0.
TEST(Click, OnTheRulerSeeksToTheTimeUnderThePointerNeverBeforeZero) {
    EXPECT_EQ(seekTime(100, TimelineScale(0.5, 30)), 80);
    EXPECT_EQ(seekTime(-100, TimelineScale(0.5, 30)), 0);
}

// The row comes from y plus the scroll offset, divided by the lane height: 70 / 64 falls in row 1,
// and y 10 scrolled by 64 falls there too. Inside the row the blocks are tried in order with both
// ends counted as covered, so at 100 s both a1 and a2 match and the first one listed wins.
TEST(Click, OnTheLanesFindsTheFirstBlockCoveringTheTime) {
    // One second per point; lanes 64 high.
    const std::vector rows{
        lane("a", false, {block("a1", 0, 100), block("a2", 100, 50), block("a3", 200, 10)}),
        lane("b", false, {block("b1", 0, 300)})};
    const TimelineScale s(1, 0);
    // The edges around the rows matter as much as the hits. A y of −1 must not round towards zero
    // into row 0, and y 130 gives row 2 of a list that has only rows 0 and 1; both have to return
    // null.
    const struct {
        const char* name;
        QPointF at;
        double offset;
        const char* file;  // nullptr: nothing
    } cases[] = {
        {"inside a block", {50, 10}, 0, "a1"},
        {"where two blocks meet the earlier wins", {100, 10}, 0, "a1"},
        {"exactly on a block's end", {150, 10}, 0, "a2"},
        {"a gap", {170, 10}, 0, nullptr},
        {"second lane", {170, 70}, 0, "b1"},
        {"scrolled down one lane", {50, 10}, 64, "b1"},
        {"above the first lane", {50, -1}, 0, nullptr},
        {"past the last lane", {50, 130}, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const brindlekit::Block* b = blockAt(c.at, rows, c.offset, 64, s);
        // Null is checked apart from a name, and the other branch turns an unexpected null into an
        // empty string, so a missed block fails the comparison instead of being dereferenced.
        if (!c.file)
            EXPECT_EQ(b, nullptr);
        else
            EXPECT_EQ(b ? b->file : QString(), QString(c.file));
    }
}

// The factor divides the seconds per point, so above 1 zooms in. The new origin is the time under
// the pointer minus x times the new scale: at x 100 that time is 100 s, and 100 − 100 × 0.5 = 50.
// Only then is the origin pulled back into the timeline.
TEST(Zoom, KeepsTheTimeUnderThePointerWithinTheLimits) {
    // The limits, worked through: 0.01 / 2 is held at 0.01, so the origin stays put. 1 / 0.1 = 10
    // is coarser than the fit of 1800 / 900 = 2, so 2 is used and the origin of −400 becomes 0.
    // With 2 s per point, 900 points show 1800 s, so the last origin allowed is 3600 − 1800 =
    // 1800. One second over 1000 points would fit at 0.001, which the finest scale raises to 0.01.
    const struct {
        const char* name;
        TimelineScale from;
        double factor, x, duration, width;
        TimelineScale to;
    } cases[] = {
        {"twice around x 100", {1, 0}, 2, 100, 3600, 1000, {0.5, 50}},
        {"no finer than 0.01", {0.01, 100}, 2, 50, 3600, 1000, {0.01, 100}},
        {"zooming out past the whole timeline fits it at origin 0", {1, 100}, 0.1, 500, 1800, 900, {2, 0}},
        {"the origin is clamped at the end", {1, 2700}, 0.5, 0, 3600, 900, {2, 1800}},
        {"a second in 1000 points fits at 0.01", {0.01, 0}, 0.5, 500, 1, 1000, {0.01, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TimelineScale got = zoomed(c.from, c.factor, c.x, c.duration, c.width);
        // Scale and origin come out of divisions and products, so they are compared with a
        // tolerance for rounding, one field at a time, rather than with the exact equality the pan
        // test uses.
        EXPECT_DOUBLE_EQ(got.secondsPerPoint, c.to.secondsPerPoint);
        EXPECT_DOUBLE_EQ(got.origin, c.to.origin);
    }
}

// The furthest origin is the duration less the visible span: 3600 − 900 = 2700, so 2690 + 30 stops
// there. In the last case 900 points at 2 s each show all 1800 s, which leaves 0 as the only
// origin.
TEST(Pan, MovesByPointsWithinTheTimeline) {
    EXPECT_EQ(panned(TimelineScale(1, 0), 30, 3600, 900), TimelineScale(1, 30));
    EXPECT_EQ(panned(TimelineScale(1, 2690), 30, 3600, 900), TimelineScale(1, 2700));
    EXPECT_EQ(panned(TimelineScale(1, 0), -30, 3600, 900), TimelineScale(1, 0));
    EXPECT_EQ(panned(TimelineScale(2, 0), 30, 1800, 900), TimelineScale(2, 0));  // all of it fits
}

// The arguments are the offset, the movement, the number of lanes, the lane height and the area's
// height. Ten lanes of 64 are 640 high, so in an area of 200 the offset stays within 0 and 440.
// Three lanes are 192 high and fit: the answer is then no value at all, which is distinct from an
// offset of 0.
TEST(Scroll, OnlyAnAreaWhoseLanesOverflowScrolls) {
    EXPECT_EQ(scrolled(100, -10, 10, 64, 200), 90);
    EXPECT_EQ(scrolled(5, -10, 10, 64, 200), 0);
    EXPECT_EQ(scrolled(430, 50, 10, 64, 200), 440);  // 640 − 200
    EXPECT_EQ(scrolled(0, -10, 3, 64, 200), std::nullopt);
    EXPECT_EQ(scrolled(0, -10, 0, 64, 0), std::nullopt);  // the ruler
}

// A motion holds the horizontal and vertical deltas, whether they are precise points, and whether
// the zoom key is down. An imprecise line counts as 10 points, and the sign is turned round for
// scroll and pan. The zoom key outranks the rest; otherwise the larger delta decides, so (−30, 2)
// pans even over lanes that could scroll, and a vertical motion pans when they cannot.
TEST(Wheel, MeansZoomScrollOrPan) {
    const struct {
        const char* name;
        WheelMotion motion;
        bool scrolls;
        WheelAction action;
    } cases[] = {
        {"a wheel line over overflowing lanes scrolls 10 points up",
         {0, 1, false, false},
         true,
         {WheelAction::Scroll, -10}},
        {"the same over lanes that fit pans back", {0, 1, false, false}, false, {WheelAction::Pan, -10}},
        {"a trackpad swipe left pans forward", {-30, 2, true, false}, true, {WheelAction::Pan, 30}},
        {"a precise vertical swipe scrolls by its points",
         {0, -12, true, false},
         true,
         {WheelAction::Scroll, 12}},
        {"a wheel notch with the zoom key", {0, 1, false, true}, true, {WheelAction::Zoom, std::exp(0.1)}},
        {"a precise delta of 10 with the zoom key",
         {0, 10, true, true},
         false,
         {WheelAction::Zoom, std::exp(0.1)}},
        {"down with the zoom key zooms out",
         {0, -1, false, true},
         false,
         {WheelAction::Zoom, std::exp(-0.1)}},
    };
    // The zoom factor is exp(points / 100), so one notch of 10 points and a precise delta of 10
    // both give exp(0.1). Being exponential, a notch up and a notch down multiply to 1 and bring
    // the scale back.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const WheelAction got = wheelAction(c.motion, c.scrolls);
        EXPECT_EQ(got.kind, c.action.kind);
        EXPECT_DOUBLE_EQ(got.amount, c.action.amount);
    }
    // Three lanes of 64 take 192 of the 200 points and fit; four take 256 and overflow. An area of
    // height 0 does not scroll, although its lanes are taller than it.
    EXPECT_FALSE(areaScrolls(3, 64, 200));
    EXPECT_TRUE(areaScrolls(4, 64, 200));
    EXPECT_FALSE(areaScrolls(4, 64, 0));
}

// A synced camera clip, the reference, a checked one, and unmatched clips: one missing, one without
// sound, one the sync found missing though it was there at the opening, one read but not placed,
// and two there that could not be read (no permission, another reason of the system); and one the
// opening found there but not to be read.
struct Described : ::testing::Test {
    brindlekit::SyncResult result;
    brindlekit::CheckResult check;
    std::vector<brindlekit::Notice> notices;
    brindlekit::Inspection inspection;
    // Nudges are in frames and signed. A file absent from this map has no nudge, which the lookup
    // below reports as no value, so its description leaves that part out.
    std::map<QString, int> nudges{{"cam_a_001.mov", 2}, {"cam_c_009.mov", -1}};
    // The context points at the members above rather than at copies, so a test may still change
    // them after SetUp, and they must live as long as the context is used.
    DescribeContext context;

    void SetUp() override {
        brindlekit::ClipResult synced;
        synced.name = "cam_a_001.mov";
        synced.status = "synced";
        synced.movedFrames = 12;
        synced.confidence = 35;
        synced.driftPPM = 14;
        brindlekit::ClipResult reference;
        reference.name = "zoom_02.wav";
        reference.status = "reference";
        brindlekit::ClipResult unmatched;
        unmatched.name = "cam_b_004.mov";
        unmatched.status = "unmatched";
        // The confidence of 9.4 is shown rounded, as 9, with the weak mark. No movement is set and
        // the drift is 0, so neither part appears in this clip's text.
        brindlekit::ClipResult weak;
        weak.name = "cam_c_009.mov";
        weak.status = "synced";
        weak.confidence = 9.4;
        weak.driftPPM = 0;
        result.reference = "zoom_02.wav";
        result.clips = {synced, reference, unmatched, weak};
        // The list above already holds its own copy of each clip, so the same object can be
        // renamed and added again. The two files that only the inspection knows are kept out of
        // this list.
        for (const char* name : {"zoom_90.wav", "cam_e_002.mov", "cam_d_007.mov", "cam_f_003.mov",
                                 "cam_g_005.mov", "cam_i_008.mov"}) {
            unmatched.name = name;
            result.clips.push_back(unmatched);
        }
        // The reason in a notice goes before the block's status: cam_e_002.mov is described as
        // missing though its block is merely unmatched. An overlap gives no such reason, so
        // cam_d_007.mov falls back to the didn't-sync text.
        notices = {
            {brindlekit::Notice::Kind::offline, "cam_b_004.mov", QString(), 1},
            {brindlekit::Notice::Kind::noAudio, "zoom_90.wav", QString(), 1},
            {brindlekit::Notice::Kind::offline, "cam_e_002.mov", QString(), 1},
            {brindlekit::Notice::Kind::overlap, "cam_d_007.mov", QString(), 1},
            {brindlekit::Notice::Kind::unreadable, "cam_f_003.mov", "permission denied", 1},
            {brindlekit::Notice::Kind::unreadable, "cam_g_005.mov", "input/output error", 1},
            {brindlekit::Notice::Kind::unreadable, "cam_i_008.mov", "permission denied on its folder", 1}};
        context.notices = &notices;
        // These two have neither a clip result nor a notice, so their reason can come only from
        // the inspection's own unreadable text.
        brindlekit::MediaFile locked;
        locked.name = "cam_h_006.mov";
        locked.unreadable = "permission denied";
        brindlekit::MediaFile closed;
        closed.name = "cam_j_010.mov";
        closed.unreadable = "permission denied on its folder";
        inspection.files = {locked, closed};
        context.inspection = &inspection;
        brindlekit::ClipCheck measured;
        measured.name = "cam_a_001.mov";
        measured.windows = 4;
        measured.worstMs = 6.3;
        // Zero windows means nothing could be measured, and the description says so instead of
        // giving a worst offset.
        brindlekit::ClipCheck unclear;
        unclear.name = "zoom_02.wav";
        unclear.windows = 0;
        check.clips = {measured, unclear};
        // The frame length turns the worst offset into frames: 6.3 ms / 42 ms = 0.15.
        check.summary.frameMs = 42;
        context.adjustedResult = &result;
        context.check = &check;
        context.nudgeOf = [this](const QString& f) {
            const auto it = nudges.find(f);
            return it == nudges.end() ? std::nullopt : std::optional<int>(it->second);
        };
    }
};

TEST_F(Described, InPortuguese) {
    // The override is a named object so that it lasts through every expectation in the test; a
    // temporary would be gone at the end of this statement.
    brindlekit::Localizer::OverrideScope language(brindlekit::AppLanguage::pt);
    EXPECT_EQ(describe(block("cam_a_001.mov", 0, 10), context),
              "cam_a_001.mov · moveu 12,0 qd · ajuste manual +2 qd · confiança 35 · deriva 14 ppm · "
              "conferido: pior 6,3 ms (0,15 qd)");
    EXPECT_EQ(describe(block("zoom_02.wav", 0, 10), context),
              "zoom_02.wav · referência · conferido: sem medição clara");
    EXPECT_EQ(describe(block("cam_c_009.mov", 0, 10), context),
              "cam_c_009.mov · ajuste manual -1 qd · confiança 9 (fraca)");
    // With an empty context, nothing is known about the file and the name stands alone, with no
    // separator after it.
    EXPECT_EQ(describe(block("other.mov", 0, 10), DescribeContext{}), "other.mov");
}

// A file the sync never read gives the left-out sheet's reason, not "found no place" (it was never
// looked for) nor "in red" (a missing file stays grey); a clip read and not placed says so.
TEST_F(Described, LeftOutClipsGiveTheirOwnReasonOnce) {
    using brindlekit::AppLanguage;
    using brindlekit::BlockStatus;
    // The reason's wording depends on the text the system gave: a refused permission and a refused
    // folder each have a translated sentence, while another error, such as the one for
    // cam_g_005.mov, is quoted untranslated in brackets in all three languages.
    const struct {
        const char* file;
        BlockStatus status;
        const char* pt;
        const char* en;
        const char* es;
    } cases[] = {
        {"cam_b_004.mov", BlockStatus::offline, "cam_b_004.mov · não encontrado no disco",
         "cam_b_004.mov · not found on disk", "cam_b_004.mov · no encontrado en el disco"},
        {"zoom_90.wav", BlockStatus::unmatched, "zoom_90.wav · sem áudio para medir",
         "zoom_90.wav · no audio to measure", "zoom_90.wav · sin audio para medir"},
        {"cam_e_002.mov", BlockStatus::unmatched, "cam_e_002.mov · não encontrado no disco",
         "cam_e_002.mov · not found on disk", "cam_e_002.mov · no encontrado en el disco"},
        {"cam_d_007.mov", BlockStatus::unmatched,
         "cam_d_007.mov · não sincronizou: foi para o fim da timeline, em vermelho",
         "cam_d_007.mov · didn't sync: moved to the end of the timeline, in red",
         "cam_d_007.mov · no se sincronizó: fue al final de la línea de tiempo, en rojo"},
        {"cam_f_003.mov", BlockStatus::unmatched,
         "cam_f_003.mov · está no disco, mas não pode ser lido: sem permissão de leitura",
         "cam_f_003.mov · on disk but cannot be read: no permission to read it",
         "cam_f_003.mov · está en el disco, pero no se puede leer: sin permiso de lectura"},
        {"cam_g_005.mov", BlockStatus::unmatched,
         "cam_g_005.mov · está no disco, mas não pode ser lido (input/output error)",
         "cam_g_005.mov · on disk but cannot be read (input/output error)",
         "cam_g_005.mov · está en el disco, pero no se puede leer (input/output error)"},
        {"cam_h_006.mov", BlockStatus::offline,
         "cam_h_006.mov · está no disco, mas não pode ser lido: sem permissão de leitura",
         "cam_h_006.mov · on disk but cannot be read: no permission to read it",
         "cam_h_006.mov · está en el disco, pero no se puede leer: sin permiso de lectura"},
        {"cam_i_008.mov", BlockStatus::unmatched,
         "cam_i_008.mov · a pasta dele não pode ser aberta: sem permissão",
         "cam_i_008.mov · its folder cannot be opened: no permission",
         "cam_i_008.mov · su carpeta no se puede abrir: sin permiso"},
        {"cam_j_010.mov", BlockStatus::offline,
         "cam_j_010.mov · a pasta dele não pode ser aberta: sem permissão",
         "cam_j_010.mov · its folder cannot be opened: no permission",
         "cam_j_010.mov · su carpeta no se puede abrir: sin permiso"},
    };
    for (const auto& c : cases) {
        const std::pair<AppLanguage, const char*> languages[] = {
            {AppLanguage::pt, c.pt}, {AppLanguage::en, c.en}, {AppLanguage::es, c.es}};
        for (const auto& [language, expected] : languages) {
            // Each language gets its own scope inside the loop, so one override ends before the
            // next begins. The expected text starts with the file name, which identifies the case
            // when a comparison fails.
            brindlekit::Localizer::OverrideScope scope(language);
            EXPECT_EQ(describe(block(c.file, 0, 10, c.status), context).toStdString(), expected);
        }
    }
}

// Besides the words, the decimal sign follows the language: 12.0 and 6.3 here, 12,0 and 6,3 in
// Portuguese and Spanish. A nudge keeps its sign even when positive.
TEST_F(Described, InEnglish) {
    brindlekit::Localizer::OverrideScope language(brindlekit::AppLanguage::en);
    EXPECT_EQ(describe(block("cam_a_001.mov", 0, 10), context),
              "cam_a_001.mov · moved 12.0 fr · manual nudge +2 fr · confidence 35 · drift 14 ppm · "
              "checked: worst 6.3 ms (0.15 fr)");
    EXPECT_EQ(describe(block("cam_c_009.mov", 0, 10), context),
              "cam_c_009.mov · manual nudge -1 fr · confidence 9 (weak)");
}

TEST_F(Described, InSpanish) {
    brindlekit::Localizer::OverrideScope language(brindlekit::AppLanguage::es);
    EXPECT_EQ(describe(block("cam_a_001.mov", 0, 10), context),
              "cam_a_001.mov · movió 12,0 fot · ajuste manual +2 fot · confianza 35 · deriva 14 ppm · "
              "revisado: peor 6,3 ms (0,15 fot)");
}

}  // namespace
}  // namespace corvane
