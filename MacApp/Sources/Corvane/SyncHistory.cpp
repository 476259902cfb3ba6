/*
 * Converts a list of finished syncs to JSON bytes and back, and keeps those bytes as one settings
 * value. Reading passes the bytes to decode, which checks each element by itself; adding reads
 * that list, changes it and writes the whole of it back through encode. Both directions must agree
 * on the four keys and on the date's epoch, or stored entries would be dropped or shifted in time.
 */
#include "Corvane/SyncHistory.hpp"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <cmath>
#include <optional>

namespace corvane::SyncHistory {

namespace {

const QString KEY = QStringLiteral("recentSyncs");
// Seconds from 1970-01-01 to 2001-01-01 UTC, the epoch of the stored dates.
constexpr double REFERENCE_EPOCH_S = 978307200.0;

// JSON has one number type, so 12.0 passes as 12 while 12.5 gives nothing. The range is tested
// before the cast, which is undefined for a double that int can't hold.
std::optional<int> wholeNumber(const QJsonValue& value) {
    if (!value.isDouble()) return std::nullopt;
    const double number = value.toDouble();
    if (number != std::floor(number) || std::abs(number) > 2147483647.0) return std::nullopt;
    return static_cast<int>(number);
}

std::optional<Entry> entryFrom(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue path = object.value(QLatin1String("path"));
    const QJsonValue date = object.value(QLatin1String("date"));
    const auto synced = wholeNumber(object.value(QLatin1String("synced")));
    const auto total = wholeNumber(object.value(QLatin1String("total")));
    if (!path.isString() || !date.isDouble() || !std::isfinite(date.toDouble()) || !synced || !total)
        return std::nullopt;
    // Rounded to the nearest millisecond, because encode's division can come back a hair low: 0.5
    // gives 978307200500.
    const double unixMs = (date.toDouble() + REFERENCE_EPOCH_S) * 1000.0;
    Entry entry;
    entry.path = path.toString();
    entry.date = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(unixMs)), Qt::UTC);
    entry.synced = *synced;
    entry.total = *total;
    return entry;
}

}  // namespace

std::vector<Entry> decode(const QByteArray& data) {
    const QJsonDocument document = QJsonDocument::fromJson(data);
    if (!document.isArray()) return {};
    std::vector<Entry> entries;
    // One damaged entry costs only itself: the others are still worth reopening.
    for (const QJsonValue& value : document.array())
        if (auto entry = entryFrom(value)) entries.push_back(std::move(*entry));
    return entries;
}

QByteArray encode(const std::vector<Entry>& entries) {
    QJsonArray array;
    for (const Entry& entry : entries) {
        QJsonObject object;
        object.insert(QLatin1String("path"), entry.path);
        object.insert(QLatin1String("date"),
                      static_cast<double>(entry.date.toMSecsSinceEpoch()) / 1000.0 - REFERENCE_EPOCH_S);
        object.insert(QLatin1String("synced"), entry.synced);
        object.insert(QLatin1String("total"), entry.total);
        array.append(object);
    }
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

std::vector<Entry> list(const QSettings& settings) {
    const QVariant value = settings.value(KEY);
    // An absent key or a value of another type, such as a string, counts as an empty list and is
    // not converted.
    if (value.typeId() != QMetaType::QByteArray) return {};
    return decode(value.toByteArray());
}

void add(QSettings& settings, const Entry& entry) {
    std::vector<Entry> entries = list(settings);
    // Erased before the insert, so a known path moves to the front: ten entries stay ten, while a
    // new path makes eleven and the last one goes.
    std::erase_if(entries, [&](const Entry& e) { return e.path == entry.path; });
    entries.insert(entries.begin(), entry);
    if (entries.size() > static_cast<std::size_t>(LIMIT)) entries.resize(LIMIT);
    settings.setValue(KEY, encode(entries));
}

}  // namespace corvane::SyncHistory
