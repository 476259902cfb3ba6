/*
 * Turns seconds, frame rate texts and an inspection's file list into the short texts and counts of
 * the interface. Both time texts go through one rounding step first, so their units are picked
 * from whole seconds. The counts read the file list afresh at each call and keep nothing between
 * calls.
 */
#include "Corvane/Format.hpp"

#include <QSet>
#include <cmath>

#include "BrindleKit/NumberText.hpp"
#include "BrindleKit/SyncDocument.hpp"

namespace corvane {

namespace {

constexpr double LONGEST_S = 1e9;

// Clamping comes before rounding because llround has no defined result for a value outside long
// long. Positive infinity gives the cap; negative infinity and NaN give 0, as NaN > 0 is false.
long long wholeSeconds(double seconds) {
    if (!std::isfinite(seconds)) return seconds > 0 ? static_cast<long long>(LONGEST_S) : 0;
    return std::llround(std::clamp(seconds, -LONGEST_S, LONGEST_S));
}

}  // namespace

// The unit is chosen after rounding, so 3599.5 becomes 3600 and reads "1h00", not "60 min".
// Minutes are cut, not rounded: 119 reads "1 min". Negative values stay in the seconds form.
QString durationText(double seconds) {
    const long long s = wholeSeconds(seconds);
    if (s < 60) return QString::number(s) + QStringLiteral(" s");
    if (s < 3600) return QString::number(s / 60) + QStringLiteral(" min");
    return QString::asprintf("%lldh%02lld", s / 3600, (s % 3600) / 60);
}

QString elapsedText(double seconds) {
    const long long s = wholeSeconds(seconds);
    if (s < 60) return QString::number(s) + QStringLiteral(" s");
    return QString::number(s / 60) + QStringLiteral(" min ") + QString::number(s % 60) + QStringLiteral(" s");
}

QString fpsText(const QString& fps) {
    const std::optional<double> rate = brindlekit::fpsRatio(fps);
    return rate ? brindlekit::pt(*rate, 3) : fps;
}

int cameraCount(const brindlekit::Inspection& inspection) {
    QSet<QString> devices;
    for (const auto& file : inspection.files)
        if (file.kind == QLatin1String("video")) devices.insert(file.device);
    return static_cast<int>(devices.size());
}

int recorderCount(const brindlekit::Inspection& inspection) {
    return static_cast<int>(std::count_if(inspection.files.begin(), inspection.files.end(),
                                          [](const auto& f) { return f.kind == QLatin1String("audio"); }));
}

// Splits the files that are not online with unreadableCount: the unreadable flag decides which of
// the two counts a file.
int offlineCount(const brindlekit::Inspection& inspection) {
    return static_cast<int>(std::count_if(inspection.files.begin(), inspection.files.end(),
                                          [](const auto& f) { return !f.online && !f.unreadable; }));
}

int unreadableCount(const brindlekit::Inspection& inspection) {
    return static_cast<int>(std::count_if(inspection.files.begin(), inspection.files.end(),
                                          [](const auto& f) { return !f.online && f.unreadable; }));
}

}  // namespace corvane
