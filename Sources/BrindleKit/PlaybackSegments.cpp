/*
 * Lists the pieces to play from the lanes that isAudible lets through, and names the files on such
 * lanes. playbackSegments looks up a block's path in a per-call name table whose keys and values
 * point into the inspection; the segments hold their own strings, so they do not depend on it
 * afterwards.
 */
#include "BrindleKit/PlaybackSegments.hpp"

#include "BrindleKit/NameTable.hpp"

namespace brindlekit {

size_t qHash(const PlaybackSegment& segment, size_t seed) noexcept {
    // Equal segments hash equally, since this uses just fields that operator== compares.
    return qHashMulti(seed, segment.file, segment.path, segment.source, segment.start, segment.length);
}

bool isAudible(const Lane& lane, const QSet<QString>& muted, const QSet<QString>& soloed) {
    return (soloed.isEmpty() || soloed.contains(lane.id)) && !muted.contains(lane.id);
}

std::vector<PlaybackSegment> playbackSegments(const Inspection& inspection,
                                              const std::optional<SyncResult>& result, bool showAfter,
                                              const QSet<QString>& muted, const QSet<QString>& soloed) {
    // Of two media files of one name, the first one's path stays.
    detail::NameTable<const QString*> paths;
    paths.reserve(inspection.files.size());
    for (const MediaFile& file : inspection.files) paths.try_emplace(file.name, &file.path);
    const std::vector<Lane> all = lanes(inspection, result, showAfter);
    // Room for every block at once: grown lane by lane, a day of one recorder lane per file would
    // move the whole list once per lane.
    std::size_t blocks = 0;
    // Counts silenced lanes and offline blocks too, so it is an upper bound.
    for (const Lane& lane : all) blocks += lane.blocks.size();
    std::vector<PlaybackSegment> segments;
    segments.reserve(blocks);
    for (const Lane& lane : all) {
        if (!isAudible(lane, muted, soloed)) continue;
        auto path = paths.cend();
        for (const Block& block : lane.blocks) {
            if (block.status == BlockStatus::offline) continue;
            // Neighbouring blocks of one file reuse the last look-up; a file that was not found is
            // searched again.
            if (path == paths.cend() || path->first != block.file) path = paths.find(block.file);
            if (path == paths.cend()) continue;
            segments.push_back(
                PlaybackSegment{block.file, *path->second, block.source, block.start, block.length});
        }
    }
    return segments;
}

QSet<QString> audibleFiles(const std::vector<Lane>& lanes, const QSet<QString>& muted,
                           const QSet<QString>& soloed) {
    QSet<QString> files;
    for (const Lane& lane : lanes) {
        if (!isAudible(lane, muted, soloed)) continue;
        // Points at the previous block's name, so a run of one file is inserted once; a name that
        // returns later changes nothing in the set.
        const QString* last = nullptr;
        for (const Block& block : lane.blocks) {
            if (last == nullptr || block.file != *last) files.insert(block.file);
            last = &block.file;
        }
    }
    return files;
}

}  // namespace brindlekit
