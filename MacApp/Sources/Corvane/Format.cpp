#include "Corvane/Format.hpp"

#include <QSet>
#include <charconv>
#include <cmath>

#include "BrindleKit/NumberText.hpp"

namespace corvane {

namespace {

constexpr double LONGEST_S = 1e9;

long long wholeSeconds(double seconds) {
    if (!std::isfinite(seconds)) return seconds > 0 ? static_cast<long long>(LONGEST_S) : 0;
    return std::llround(std::clamp(seconds, -LONGEST_S, LONGEST_S));
}

std::optional<double> strictNumber(const QString& text) {
    const std::string bytes = text.toStdString();
    double value = 0;
    const auto [end, ec] = std::from_chars(bytes.data(), bytes.data() + bytes.size(), value);
    if (ec != std::errc() || end != bytes.data() + bytes.size()) return std::nullopt;
    return value;
}

}  // namespace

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
    const QStringList pieces = fps.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    std::vector<double> numbers;
    for (const QString& piece : pieces)
        if (auto n = strictNumber(piece)) numbers.push_back(*n);
    if (numbers.size() != 2 || numbers[1] == 0) return fps;
    return brindlekit::pt(numbers[0] / numbers[1], 3);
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

int offlineCount(const brindlekit::Inspection& inspection) {
    return static_cast<int>(std::count_if(inspection.files.begin(), inspection.files.end(),
                                          [](const auto& f) { return !f.online; }));
}

}  // namespace corvane
