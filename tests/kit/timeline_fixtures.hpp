/*
 * Builds timeline records in layers: pieces go into media files, media files into an inspection,
 * and clip results into a sync result. The specific makers pass through the general ones, sound()
 * through piece() and camera() and recorder() through mediaFile(), so shared defaults are set in
 * one place. Lists are taken by value and moved on. PrintTo is in the global namespace because
 * QString is, which is how GoogleTest finds it.
 */
#pragma once
// Small inspections and sync results made by code, for the lane, review and playback suites.

#include <QString>
#include <optional>
#include <ostream>
#include <vector>

#include "BrindleKit/Report.hpp"

// Failures show texts, not arrays of UTF-16 units.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace kitfixtures {

using namespace brindlekit;

// Every piece lies on track A1; a test that needs another track has to change it afterwards.
inline Piece piece(const char* kind, double start, double length, double source = 0) {
    return Piece{QStringLiteral("A1"), QString::fromUtf8(kind), start, length, source};
}

inline Piece sound(double start, double length, double source = 0) {
    return piece("audio", start, length, source);
}

inline MediaFile mediaFile(const char* name, const char* kind, const char* device, double duration,
                           std::vector<Piece> pieces, bool online = true) {
    MediaFile file;
    file.name = QString::fromUtf8(name);
    // The path follows from the name, so two files with the same name also share a path.
    file.path = QStringLiteral("/media/") + file.name;
    file.kind = QString::fromUtf8(kind);
    file.device = QString::fromUtf8(device);
    file.online = online;
    file.duration = duration;
    file.pieces = std::move(pieces);
    return file;
}

inline MediaFile camera(const char* name, const char* device, double duration, std::vector<Piece> pieces) {
    return mediaFile(name, "video", device, duration, std::move(pieces));
}

inline MediaFile recorder(const char* name, double duration, std::vector<Piece> pieces) {
    // The file name doubles as the device, so recordings with different names count as different
    // devices.
    return mediaFile(name, "audio", name, duration, std::move(pieces));
}

inline Inspection inspection(std::vector<MediaFile> files) {
    Inspection made;
    made.aaf = QStringLiteral("/projects/show.aaf");
    made.fps = QStringLiteral("24/1");
    made.files = std::move(files);
    return made;
}

// An optional argument left out stays absent in the record, which is not the same as zero or an
// empty list. The moved frames are not set here.
inline ClipResult clip(const char* name, const char* status, std::optional<double> confidence = std::nullopt,
                       std::optional<std::vector<Piece>> pieces = std::nullopt,
                       std::optional<std::int64_t> layer = std::nullopt) {
    ClipResult made;
    made.name = QString::fromUtf8(name);
    made.status = QString::fromUtf8(status);
    made.confidence = confidence;
    made.pieces = std::move(pieces);
    made.layer = layer;
    return made;
}

inline SyncResult result(std::vector<ClipResult> clips) {
    SyncResult made;
    made.clips = std::move(clips);
    // The first clip names the reference, so the order of the list matters. It is read from
    // made.clips because the argument has been moved from, and the check keeps front() off an
    // empty list.
    if (!made.clips.empty()) made.reference = made.clips.front().name;
    return made;
}

}  // namespace kitfixtures
