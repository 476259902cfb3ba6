/*
 * Translates pointer positions and wheel motions into timeline terms, and puts a block's sync and
 * check results into words. A wheel motion first becomes a WheelAction, whose kind says whether
 * its amount suits zoomed, scrolled or panned; areaScrolls gives the same verdict to wheelAction's
 * flag and to scrolled. Zooming and panning work on a copy of the scale and return it, leaving the
 * caller to store it. The describing half looks results up by file name, so blocks that share a
 * file share those results.
 */
#include "Corvane/TimelineInput.hpp"

#include <QStringList>
#include <algorithm>
#include <cmath>

#include "BrindleKit/Lanes.hpp"
#include "BrindleKit/Localizer.hpp"
#include "BrindleKit/NumberText.hpp"
#include "BrindleKit/Review.hpp"

namespace corvane {

using brindlekit::Block;
using brindlekit::Lane;
using brindlekit::TimelineScale;

// The returned pointer points into `rows`, so it is valid only while that list lives and its
// blocks are not changed.
const Block* blockAt(QPointF point, const std::vector<Lane>& rows, double offset, double lane_height,
                     const TimelineScale& scale) {
    // This test comes before the offset is added: with an offset of 100 and lanes of 64, a point
    // at y −10 would otherwise land on row 1.
    if (point.y() < 0) return nullptr;
    const double row = std::floor((point.y() + offset) / lane_height);
    // The row is checked as a double before it becomes an index; an infinite or NaN row, as from a
    // lane height of 0, is rejected here too.
    if (!(row >= 0 && row < static_cast<double>(rows.size()))) return nullptr;
    const double t = scale.origin + point.x() * scale.secondsPerPoint;
    // Where two blocks touch, both hold the shared instant and the earlier one in the list wins.
    for (const Block& b : rows[static_cast<std::size_t>(row)].blocks)
        if (b.start <= t && t <= b.start + b.length) return &b;
    return nullptr;
}

double seekTime(double x, const TimelineScale& scale) {
    return std::max(scale.origin + x * scale.secondsPerPoint, 0.0);
}

TimelineScale zoomed(const TimelineScale& scale, double factor, double x, double duration, double width) {
    TimelineScale s = scale;
    s.zoom(factor, x);
    // Zooming out stops at the whole timeline: for 1000 s over 1000 points, a zoom that reaches
    // 1.5 s per point is set back to 1. The zoom limits still win over the fitting value.
    const double fitting = std::max(duration, 1.0) / width;
    if (fitting < s.secondsPerPoint) {
        s.secondsPerPoint =
            std::clamp(fitting, TimelineScale::minSecondsPerPoint, TimelineScale::maxSecondsPerPoint);
        s.origin = 0;
    }
    // The allowed origin depends on secondsPerPoint, so clamping has to follow the zoom and the
    // snap.
    s.origin = s.clampedOrigin(s.origin, duration, width);
    return s;
}

TimelineScale panned(const TimelineScale& scale, double points, double duration, double width) {
    TimelineScale s = scale;
    s.pan(points, duration, width);
    return s;
}

bool areaScrolls(int lanes, double lane_height, double visible) {
    const double content = lane_height * lanes;
    // Lanes that fill the area exactly do not scroll.
    return visible > 0 && visible < content;
}

std::optional<double> scrolled(double offset, double points, int lanes, double lane_height, double visible) {
    if (!areaScrolls(lanes, lane_height, visible)) return std::nullopt;
    const double content = lane_height * lanes;
    // Four lanes of 64 in an area of 100 allow offsets up to 156, so 150 + 30 becomes 156. At an
    // end the unchanged offset is returned rather than none, which keeps the motion a scroll.
    return std::min(std::max(offset + points, 0.0), std::max(content - visible, 0.0));
}

WheelAction wheelAction(const WheelMotion& m, bool area_scrolls) {
    // The exponential makes opposite motions cancel and keeps the factor above 0: one wheel line
    // gives about 1.105 one way and 0.905 the other. The horizontal delta is ignored.
    if (m.zoomKey) return {WheelAction::Zoom, std::exp(m.dy * (m.precise ? 0.01 : 0.1))};
    const double k = m.precise ? 1 : 10;
    if (std::abs(m.dx) < std::abs(m.dy) && area_scrolls) return {WheelAction::Scroll, -m.dy * k};
    // The larger delta drives the pan, so a vertical wheel still moves the view when the lanes
    // have nothing to scroll. On a tie the horizontal one is used.
    const double d = std::abs(m.dy) <= std::abs(m.dx) ? m.dx : m.dy;
    return {WheelAction::Pan, -d * k};
}

namespace {

// Why a file that is there cannot be read, from the engine's words for it, as the left-out sheet's
// line says it.
QString unreadableWords(const QString& reason) {
    // Only the causes without a sentence of their own reach the last line, which quotes the
    // engine's reason as it stands.
    switch (brindlekit::unreadableCause(reason)) {
        case brindlekit::UnreadableCause::notRegular:
            return brindlekit::tr("está no disco, mas não pode ser lido: não é um arquivo comum");
        case brindlekit::UnreadableCause::noPermission:
            return brindlekit::tr("está no disco, mas não pode ser lido: sem permissão de leitura");
        case brindlekit::UnreadableCause::noFolderPermission:
            // Nothing behind the folder can be seen: the file is not said to be there.
            return brindlekit::tr("a pasta dele não pode ser aberta: sem permissão");
        case brindlekit::UnreadableCause::other:
            break;
    }
    return brindlekit::tr(QStringLiteral("está no disco, mas não pode ser lido (%@)"), reason);
}

// Why the sync left the block's file out without reading it, in the words of the left-out sheet's
// line for it; none for a file whose sound was read.
std::optional<QString> unreadReason(const Block& block, const DescribeContext& context) {
    const brindlekit::Notice* notice =
        context.notices ? brindlekit::unreadNotice(block.file, *context.notices) : nullptr;
    // An offline block always gets a reason: the sync's notice comes first, then what the
    // inspection recorded, and "not found" only when neither calls the file unreadable.
    if (block.status == brindlekit::BlockStatus::offline) {
        // Offline as opened: missing, or there but unreadable, as the sync or the inspection found it.
        if (notice && notice->kind == brindlekit::Notice::Kind::unreadable)
            return unreadableWords(notice->detail);
        if (context.inspection) {
            const auto& files = context.inspection->files;
            const auto file = std::find_if(files.begin(), files.end(), [&](const auto& f) {
                // Requiring `unreadable` in the match is what allows it to be dereferenced below.
                return f.name == block.file && f.unreadable;
            });
            if (file != files.end()) return unreadableWords(*file->unreadable);
        }
        return brindlekit::tr("não encontrado no disco");
    }
    // For a block that is not offline, only a notice can show that the file went unread.
    if (!notice) return std::nullopt;
    switch (notice->kind) {
        case brindlekit::Notice::Kind::offline:
            return brindlekit::tr("não encontrado no disco");
        case brindlekit::Notice::Kind::unreadable:
            return unreadableWords(notice->detail);
        case brindlekit::Notice::Kind::noAudio:
            return brindlekit::tr("sem áudio para medir");
        // These kinds do not say the file went unread, so the block counts as read and describe
        // may report it as not synchronised.
        case brindlekit::Notice::Kind::stills:
        case brindlekit::Notice::Kind::unplaced:
        case brindlekit::Notice::Kind::overlap:
        case brindlekit::Notice::Kind::other:
            break;
    }
    return std::nullopt;
}

}  // namespace

QString describe(const Block& block, const DescribeContext& context) {
    QStringList parts{block.file};
    // Worked out before the sync part, which needs it to choose its words, but appended as the
    // last part of the line.
    const std::optional<QString> unread = unreadReason(block, context);
    if (context.adjustedResult) {
        const auto& clips = context.adjustedResult->clips;
        const auto clip =
            std::find_if(clips.begin(), clips.end(), [&](const auto& c) { return c.name == block.file; });
        if (clip != clips.end()) {
            if (clip->status == "unmatched") {
                // A file never read had no sound to place: its own reason follows instead.
                if (!unread)
                    parts << brindlekit::tr("não sincronizou: foi para o fim da timeline, em vermelho");
            } else if (clip->status == "reference") {
                parts << brindlekit::tr("referência");
            } else {
                // A recorded move of 0 frames is still shown, while a drift of 0 is left out
                // below.
                if (clip->movedFrames)
                    parts << brindlekit::tr("moveu %@ qd", brindlekit::pt(*clip->movedFrames, 1));
                // The function may be unset, and calling an empty std::function throws, hence the
                // test first. Positive nudges get a plus sign: 3 reads "+3", −2 reads "-2".
                if (const auto n = context.nudgeOf ? context.nudgeOf(block.file) : std::nullopt)
                    parts << brindlekit::tr("ajuste manual %@ qd", (*n > 0 ? "+" : "") + QString::number(*n));
                if (clip->confidence) {
                    QString text = brindlekit::tr("confiança %@", brindlekit::pt(*clip->confidence, 0));
                    if (*clip->confidence < brindlekit::weakConfidence) text += brindlekit::tr(" (fraca)");
                    parts << text;
                }
                if (clip->driftPPM && *clip->driftPPM != 0)
                    parts << brindlekit::tr("deriva %@ ppm", brindlekit::pt(*clip->driftPPM, 0));
            }
        }
    }
    if (context.check) {
        const auto& clips = context.check->clips;
        const auto c =
            std::find_if(clips.begin(), clips.end(), [&](const auto& k) { return k.name == block.file; });
        if (c != clips.end()) {
            // A check entry without a worst value means the clip was checked but gave no clear
            // measurement, which differs from having no entry at all. Otherwise the error is also
            // given in frames: 50 ms at 40 ms per frame is 1.25.
            if (!c->worstMs)
                parts << brindlekit::tr("conferido: sem medição clara");
            else
                parts << brindlekit::tr("conferido: pior %@ ms (%@ qd)", brindlekit::pt(*c->worstMs, 1),
                                        brindlekit::pt(*c->worstMs / context.check->summary.frameMs, 2));
        }
    }
    if (unread) parts << *unread;
    return parts.join(QStringLiteral(" \u00B7 "));
}

}  // namespace corvane
