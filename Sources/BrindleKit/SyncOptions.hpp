#pragma once
// The user's options for the next sync, and the engine flags they turn into.

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace brindlekit {

struct SyncOptions {
    // The timeline lane picked as reference; kept for the window and the diagnostics report,
    // never passed to the engine.
    std::optional<QString> referenceLane;
    // Media file names that stay put (a whole lane); one engine reference each.
    std::vector<QString> references;
    // Search every clip across the whole reference instead of around its place in the AAF.
    bool ignorePositions = false;
    double search = 5.0;          // seconds around each clip's place to search
    double maxError = 1.0;        // frames of drift error allowed before a clip is cut
    double minConfidence = 10.0;  // lowest match confidence the sync accepts

    // Picks a lane as reference: its id and its files; nothing else changes.
    void useReference(const QString& lane, const std::vector<QString>& files);

    // The engine flags for these options: "--ignore-positions", one "--reference=NAME" per
    // reference in order, then "--search", "--max-error" and "--min-confidence" with their value
    // as the next word, each only when it differs exactly from its default (the engine's own
    // default then applies). A name travels inside its option word, so a clip called "--json" or
    // "-x" is read as a name, never as an option.
    QStringList arguments() const;

    bool operator==(const SyncOptions&) const = default;
};

// The shortest decimal text that reads back as `value`, always with a point and a digit after
// it: 7 → "7.0", 0.95 → "0.95", and the double just below 0.9 → "0.8999999999999999".
QString optionNumberText(double value);

}  // namespace brindlekit
