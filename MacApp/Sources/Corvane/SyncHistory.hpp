#pragma once
// The last ten finished syncs, one per AAF path, newest first, kept under "recentSyncs" so that
// they survive restarts and all windows share them. Nothing is kept in memory: each read decodes
// the stored value afresh, each addition reads, changes and writes it back. GUI thread only.

#include <QDateTime>
#include <QString>
#include <vector>

class QSettings;

namespace corvane {

namespace SyncHistory {

inline constexpr int LIMIT = 10;

struct Entry {
    QString path;    // the AAF that was synced
    QDateTime date;  // when the sync finished
    int synced = 0;  // clips the sync placed
    int total = 0;   // clips the sync handled, the reference clips not counted

    bool operator==(const Entry&) const = default;
};

// The stored entries in their order. The value is the UTF-8 text of a compact JSON array of
// objects {"path", "date", "synced", "total"}, the date in seconds since 2001-01-01 00:00 UTC
// (the form earlier versions wrote). An entry that lacks one of the four keys or holds a value of
// the wrong type is skipped and the good ones are kept; a value that is not such an array gives
// none.
std::vector<Entry> list(const QSettings& settings);

// Puts `entry` first, dropping any entry of the same path (exact text; letter case counts) and
// whatever falls beyond LIMIT.
void add(QSettings& settings, const Entry& entry);

// The stored form of a list, and back (for the settings value; exposed for tests).
QByteArray encode(const std::vector<Entry>& entries);
std::vector<Entry> decode(const QByteArray& data);

}  // namespace SyncHistory

}  // namespace corvane
