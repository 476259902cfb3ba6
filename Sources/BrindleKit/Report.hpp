#pragma once
// What the engine reports about an AAF, a sync and a check, as the rest of the application reads
// it. Plain records: fields in the order the engine documents them, optional fields absent unless
// given, member-wise equality. The JSON readers live with the event decoder (EventDecoder.hpp), so
// nothing here knows about JSON.
//
// Times and lengths are seconds on the AAF timeline unless a name says otherwise; texts are shown
// as the engine wrote them.

#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

namespace brindlekit {

// One placement of a media file on a track of the AAF timeline.
struct Piece {
    QString track;  // the track as the engine names it: "V1", "A2"
    QString kind;   // "video" for a picture track, "audio" for a sound track
    double start = 0;
    double length = 0;
    double source = 0;  // where in the media file the piece begins

    bool operator==(const Piece&) const = default;
};

// One media file that the AAF timeline uses.
struct MediaFile {
    QString name;  // the file's name as the timeline knows it
    QString path;  // its path on disk
    QString kind;  // "video" or "audio"
    QString device;
    bool online = false;  // whether the engine found the file
    double duration = 0;
    std::vector<Piece> pieces;
    // Why an offline file is not read although something is at its path (a folder, a named pipe, a
    // file the user may not read), in the engine's words; absent for a file that is online or not
    // there at all.
    std::optional<QString> unreadable = std::nullopt;

    bool operator==(const MediaFile&) const = default;
};

// The payload of the `inspected` event.
struct Inspection {
    QString aaf;
    std::optional<QString> editor;    // the application that wrote the AAF, as the file names it
    std::optional<QString> timeline;  // the timeline's name
    QString fps;                      // numerator and denominator joined by a slash: "24/1"
    double duration = 0;
    std::vector<MediaFile> files;
    QString reference;  // the file proposed as reference

    // The editing application to show: "Resolve" or "Premiere" when the editor text names them
    // (case-sensitive, anywhere in the text), else the text itself, else "AAF".
    QString editorName() const;
    // The notice shown for an AAF whose editor text names "Premiere" (case-sensitive), which the
    // program does not serve yet; none otherwise. In the interface language; defined with the
    // other user-facing texts (Messages.cpp).
    std::optional<QString> comingSoon() const;

    bool operator==(const Inspection&) const = default;
};

// One clip of a sync result. Placed clips carry the optional fields the engine gives them; an
// unmatched clip has only its name, status, layer and pieces.
struct ClipResult {
    QString name;
    QString status;  // "reference", "synced" or "unmatched"
    std::optional<double> movedFrames;
    std::optional<double> confidence;  // absent for the reference clip
    std::optional<double> driftPPM;    // wire key "drift_ppm"
    std::optional<std::int64_t> driftCuts;
    std::optional<QString> anchor;             // the clip it was placed against
    std::optional<std::vector<Piece>> pieces;  // its pieces in the synced AAF
    std::optional<std::int64_t> group;
    std::optional<std::int64_t> layer;

    bool operator==(const ClipResult&) const = default;
};

// One show of a sync result.
struct ShowGroup {
    QString name;
    std::vector<QString> base;  // the show's base recordings
    double start = 0;
    double end = 0;

    bool operator==(const ShowGroup&) const = default;
};

// The payload of the `result` event.
struct SyncResult {
    QString reference;
    std::vector<ClipResult> clips;
    std::optional<std::vector<ShowGroup>> groups;

    // `groups`, or no shows when the engine gave none.
    std::vector<ShowGroup> shows() const;

    bool operator==(const SyncResult&) const = default;
};

// One clip of a check result. A clip none of whose windows could be measured has only its name
// and `windows` 0.
struct ClipCheck {
    QString name;
    std::int64_t windows = 0;
    std::optional<double> medianMs;
    std::optional<double> worstMs;
    std::optional<double> worstFrames;

    bool operator==(const ClipCheck&) const = default;
};

// The summary of a check, in milliseconds.
struct CheckSummary {
    double medianMs = 0;
    double p95Ms = 0;  // 95 % of the windows stay under it
    double worstMs = 0;
    double frameMs = 0;  // the length of one frame

    bool operator==(const CheckSummary&) const = default;
};

// The payload of the `checked` event.
struct CheckResult {
    std::vector<ClipCheck> clips;
    CheckSummary summary;

    bool operator==(const CheckResult&) const = default;
};

// One measurement of the alignment at work: the payload of the `measure` event.
struct Measurement {
    QString file;         // the file being aligned
    QString stage;        // the alignment stage that measured
    double at = 0;        // where in the file the measurement was taken
    double position = 0;  // where the file was found
    double confidence = 0;

    bool operator==(const Measurement&) const = default;
};

// The band levels of one file, from the `bands` event; never decoded on its own.
struct Bands {
    std::vector<float> low;
    std::vector<float> mid;
    std::vector<float> high;
    std::int64_t rate = 0;  // steps per second

    bool operator==(const Bands&) const = default;
};

}  // namespace brindlekit
