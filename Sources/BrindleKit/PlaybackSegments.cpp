#include "BrindleKit/PlaybackSegments.hpp"

#include <QHash>

namespace brindlekit {

size_t qHash(const PlaybackSegment& segment, size_t seed) noexcept {
    return qHashMulti(seed, segment.file, segment.path, segment.source, segment.start, segment.length);
}

bool isAudible(const Lane& lane, const QSet<QString>& muted, const QSet<QString>& soloed) {
    return (soloed.isEmpty() || soloed.contains(lane.id)) && !muted.contains(lane.id);
}

std::vector<PlaybackSegment> playbackSegments(const Inspection& inspection, const std::optional<SyncResult>& result,
                                              bool showAfter, const QSet<QString>& muted,
                                              const QSet<QString>& soloed) {
    QHash<QString, QString> paths;
    paths.reserve(static_cast<qsizetype>(inspection.files.size()));
    for (const MediaFile& file : inspection.files) {
        if (!paths.contains(file.name)) paths.insert(file.name, file.path);
    }
    std::vector<PlaybackSegment> segments;
    for (const Lane& lane : lanes(inspection, result, showAfter)) {
        if (!isAudible(lane, muted, soloed)) continue;
        for (const Block& block : lane.blocks) {
            if (block.status == BlockStatus::offline) continue;
            const auto path = paths.constFind(block.file);
            if (path == paths.cend()) continue;
            segments.push_back(PlaybackSegment{block.file, path.value(), block.source, block.start, block.length});
        }
    }
    return segments;
}

QSet<QString> audibleFiles(const std::vector<Lane>& lanes, const QSet<QString>& muted, const QSet<QString>& soloed) {
    QSet<QString> files;
    for (const Lane& lane : lanes) {
        if (!isAudible(lane, muted, soloed)) continue;
        for (const Block& block : lane.blocks) files.insert(block.file);
    }
    return files;
}

}  // namespace brindlekit
