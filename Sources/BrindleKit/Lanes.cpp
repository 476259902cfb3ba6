/*
 * Turns an inspection and an optional sync result into timeline rows. lanes() indexes the result's
 * clips by name, then groups the files either by the layer their clip was given, or by device for
 * video with a row of its own for each audio file. Both ways end in appendBlocks(), which picks
 * the positions and stamps the status. The index and the groups hold pointers into the inspection
 * and the result, so neither may change while lanes are built; the lanes returned own their data.
 * Labels follow a lane's rank, ids do not, so a label can move to another lane while the id stays.
 */
#include "BrindleKit/Lanes.hpp"

#include <QStringList>
#include <algorithm>
#include <map>

#include "BrindleKit/NameTable.hpp"

namespace brindlekit {

namespace {

using ClipTable = detail::NameTable<const ClipResult*>;

// Clip name to clip; of repeated names the first clip in the result's order stays.
ClipTable clipTable(const std::optional<SyncResult>& result) {
    ClipTable table;
    // An empty table makes every look-up miss, so without a result online files are normal and
    // stand at their own pieces.
    if (!result) return table;
    table.reserve(result->clips.size());
    for (const ClipResult& clip : result->clips) table.try_emplace(clip.name, &clip);
    return table;
}

BlockStatus statusOf(const MediaFile& file, const ClipResult* clip) {
    if (!file.online) return BlockStatus::offline;
    if (clip == nullptr) return BlockStatus::normal;
    if (clip->status == QLatin1String("unmatched")) return BlockStatus::unmatched;
    if (clip->confidence && *clip->confidence < weakConfidence) return BlockStatus::weak;
    return BlockStatus::normal;
}

// The blocks of one media file, appended to `out`: its sound pieces (all pieces when it has none),
// at the synced positions when `showAfter` and the result gives them, else at the AAF's.
void appendBlocks(const MediaFile& file, const ClipTable& clips, bool showAfter, std::vector<Block>& out) {
    const auto found = clips.find(file.name);
    const ClipResult* clip = found == clips.end() ? nullptr : found->second;
    const BlockStatus status = statusOf(file, clip);
    const std::vector<Piece>& pieces =
        showAfter && clip != nullptr && clip->pieces ? *clip->pieces : file.pieces;
    // A take with one video piece and two audio pieces gives two blocks, while a take with only a
    // video piece still gives that one. The test runs on the chosen pieces, so synced pieces are
    // judged by their own kinds.
    const bool anyAudio = std::any_of(pieces.begin(), pieces.end(), [](const Piece& piece) {
        return piece.kind == QLatin1String("audio");
    });
    for (const Piece& piece : pieces) {
        if (anyAudio && piece.kind != QLatin1String("audio")) continue;
        out.push_back(Block{file.name, piece.start, piece.length, piece.source, status});
    }
}

// Blocks with equal starts keep the order in which they were appended, so the drawing order does
// not vary between rebuilds.
void sortByStart(std::vector<Block>& blocks) {
    std::stable_sort(blocks.begin(), blocks.end(),
                     [](const Block& a, const Block& b) { return a.start < b.start; });
}

// Ranks past the alphabet continue as numbers through letter(): 0 gives "CAM A", 25 "CAM Z" and 26
// "CAM 27".
QString cameraLabel(std::size_t index) {
    return QStringLiteral("CAM ") + letter(static_cast<int>(index));
}
QString recorderLabel(std::size_t index) {
    return QString::asprintf("WAV %02d", static_cast<int>(index + 1));
}

std::vector<Lane> cameraLanes(const Inspection& inspection, const ClipTable& clips, bool showAfter) {
    struct Camera {
        QString device;
        std::vector<const MediaFile*> files;
        double mean = 0;
        double sum = 0;
    };
    std::vector<Camera> cameras;
    // Holds positions in the camera list, not pointers, because adding a camera can move the
    // earlier ones in memory.
    detail::NameTable<std::size_t> byDevice;
    for (const MediaFile& file : inspection.files) {
        if (file.kind != QLatin1String("video")) continue;
        // The current size is the index a new camera is about to get; for a known device the
        // stored index stays and the size is ignored.
        const auto [found, added] = byDevice.try_emplace(file.device, cameras.size());
        if (added) cameras.push_back(Camera{file.device, {}, 0, 0});
        Camera& camera = cameras[found->second];
        camera.files.push_back(&file);
        camera.sum += file.duration;
    }
    // A camera is created only together with its first file, so the divisor is at least 1.
    for (Camera& camera : cameras) camera.mean = camera.sum / static_cast<double>(camera.files.size());
    // The camera that filmed the longest takes comes first: it is most likely the main angle.
    std::sort(cameras.begin(), cameras.end(), [](const Camera& a, const Camera& b) {
        // The mean decides before the total: two takes of 600 seconds rank ahead of ten takes of
        // 100, though the second camera filmed just as many files and more would not help it.
        // Devices are unique here, so the last comparison settles every remaining tie and the
        // lettering is repeatable.
        if (a.mean != b.mean) return a.mean > b.mean;
        if (a.sum != b.sum) return a.sum > b.sum;
        return a.device < b.device;
    });
    std::vector<Lane> out;
    out.reserve(cameras.size());
    for (std::size_t i = 0; i < cameras.size(); ++i) {
        Lane lane{
            cameras[i].device, cameraLabel(i), cameraLabel(i), cameraName(cameras[i].device), false, {}};
        for (const MediaFile* file : cameras[i].files) appendBlocks(*file, clips, showAfter, lane.blocks);
        sortByStart(lane.blocks);
        out.push_back(std::move(lane));
    }
    return out;
}

std::vector<Lane> recorderLanes(const Inspection& inspection, const ClipTable& clips, bool showAfter) {
    std::vector<const MediaFile*> recorders;
    for (const MediaFile& file : inspection.files) {
        if (file.kind == QLatin1String("audio")) recorders.push_back(&file);
    }
    // Longest recording first, then by name; files equal in both keep the inspection's order, so
    // "WAV 01" stays with the same file on each rebuild.
    std::stable_sort(recorders.begin(), recorders.end(), [](const MediaFile* a, const MediaFile* b) {
        if (a->duration != b->duration) return a->duration > b->duration;
        return a->name < b->name;
    });
    std::vector<Lane> out;
    out.reserve(recorders.size());
    for (std::size_t i = 0; i < recorders.size(); ++i) {
        Lane lane{recorders[i]->name, recorderLabel(i), recorderLabel(i), recorders[i]->name, true, {}};
        appendBlocks(*recorders[i], clips, showAfter, lane.blocks);  // in piece order, not sorted
        out.push_back(std::move(lane));
    }
    return out;
}

// The layer view: one lane per placement row of the result, camera layers first.
std::vector<Lane> layerLanes(const Inspection& inspection, const SyncResult& result, const ClipTable& clips) {
    detail::NameTable<std::int64_t> layerOf;
    for (const ClipResult& clip : result.clips) {
        if (clip.layer) layerOf.try_emplace(clip.name, *clip.layer);
    }
    // The ordered map walks the layers by ascending number, and the labels given below depend on
    // that. Files whose name has no clip in the result are left out of this view.
    std::map<std::int64_t, std::vector<const MediaFile*>> layers;
    for (const MediaFile& file : inspection.files) {
        const auto found = layerOf.find(file.name);
        if (found != layerOf.end()) layers[found->second].push_back(&file);
    }
    std::vector<Lane> cameraList;
    std::vector<Lane> soundList;
    for (auto& [layer, files] : layers) {
        // A single file that is not audio makes the whole layer a camera layer. No layer is empty
        // here, since an entry is created only when a file is added to it.
        const bool sound = std::all_of(files.begin(), files.end(), [](const MediaFile* file) {
            return file->kind == QLatin1String("audio");
        });
        std::stable_sort(files.begin(), files.end(),
                         [](const MediaFile* a, const MediaFile* b) { return a->name < b->name; });
        QStringList names;
        // The id carries the result's layer number, while the labels stay empty until the layers
        // are divided by kind. With layers 1 and 3 for cameras and 2 for sound, the lanes become
        // "CAM A", "CAM B" and "WAV 01", with the ids "layer 1", "layer 3" and "layer 2".
        Lane lane{QStringLiteral("layer ") + QString::number(layer), {}, {}, {}, sound, {}};
        for (const MediaFile* file : files) {
            const QString name = sound ? file->name : cameraName(file->device);
            if (!names.contains(name)) names.append(name);
            // Synced positions are requested outright because lanes() chooses this view only when
            // showAfter is set.
            appendBlocks(*file, clips, true, lane.blocks);
        }
        lane.detail = names.join(QStringLiteral(", "));
        sortByStart(lane.blocks);
        (sound ? soundList : cameraList).push_back(std::move(lane));
    }
    for (std::size_t i = 0; i < cameraList.size(); ++i) {
        cameraList[i].label = cameraLabel(i);
        cameraList[i].shortName = cameraList[i].label;
    }
    for (std::size_t i = 0; i < soundList.size(); ++i) {
        soundList[i].label = recorderLabel(i);
        soundList[i].shortName = soundList[i].label;
    }
    cameraList.insert(cameraList.end(), std::make_move_iterator(soundList.begin()),
                      std::make_move_iterator(soundList.end()));
    return cameraList;
}

}  // namespace

const QRegularExpression& genericFolder() {
    // Compiled once; matching a shared compiled expression from several threads is safe.
    static const QRegularExpression expression = [] {
        QRegularExpression compiled(QString::fromLatin1(GENERIC_FOLDER_PATTERN),
                                    QRegularExpression::CaseInsensitiveOption);
        compiled.optimize();
        return compiled;
    }();
    return expression;
}

std::vector<Lane> lanes(const Inspection& inspection, const std::optional<SyncResult>& result,
                        bool showAfter) {
    const ClipTable clips = clipTable(result);
    // The emptiness test is needed because all_of is true for no clips, and an empty result would
    // otherwise replace the camera and recorder lanes with no lanes at all. One clip without a
    // layer is enough to fall back to those lanes.
    const bool layered = result && showAfter && !result->clips.empty() &&
                         std::all_of(result->clips.begin(), result->clips.end(),
                                     [](const ClipResult& clip) { return clip.layer.has_value(); });
    if (layered) return layerLanes(inspection, *result, clips);
    std::vector<Lane> out = cameraLanes(inspection, clips, showAfter);
    std::vector<Lane> recorders = recorderLanes(inspection, clips, showAfter);
    out.insert(out.end(), std::make_move_iterator(recorders.begin()),
               std::make_move_iterator(recorders.end()));
    return out;
}

// The two passes separate the kinds whatever order they arrive in: CAM A, CAM B, WAV 01, WAV 02
// becomes CAM B, CAM A, WAV 01, WAV 02.
std::vector<Lane> stacked(const std::vector<Lane>& lanes) {
    std::vector<Lane> out;
    out.reserve(lanes.size());
    for (auto lane = lanes.rbegin(); lane != lanes.rend(); ++lane) {
        if (!lane->isRecorder) out.push_back(*lane);
    }
    for (const Lane& lane : lanes) {
        if (lane.isRecorder) out.push_back(lane);
    }
    return out;
}

QString cameraName(const QString& device) {
    const QStringList components = device.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // Nothing is left after the split for an empty text or one made only of slashes; returning it
    // unchanged also keeps last() from being called on an empty list.
    if (components.isEmpty()) return device;
    const QRegularExpression& generic = genericFolder();
    // Searches from the deepest folder upwards: "Cards/Blue/M4ROOT/CLIP" skips CLIP and M4ROOT and
    // gives "Blue", while "DCIM/100ABC" has only generic parts and gives "100ABC".
    for (auto component = components.crbegin(); component != components.crend(); ++component) {
        if (!generic.match(*component).hasMatch()) return *component;
    }
    return components.last();
}

QString letter(int index) {
    static constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    if (index >= 0 && index < 26) return QString(QLatin1Char(letters[index]));
    return QString::number(index + 1);
}

// Builds a new set from the lanes that exist and leaves the caller's set as it was, so the caller
// has to store the result for the pruning to take effect.
QSet<QString> prunedLaneIds(const QSet<QString>& ids, const std::vector<Lane>& lanes) {
    QSet<QString> kept;
    for (const Lane& lane : lanes) {
        if (ids.contains(lane.id)) kept.insert(lane.id);
    }
    return kept;
}

}  // namespace brindlekit
