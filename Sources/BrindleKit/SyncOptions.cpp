#include "BrindleKit/SyncOptions.hpp"

#include <array>
#include <charconv>

namespace brindlekit {

namespace {

// The engine's defaults; an option at exactly this value is left out.
constexpr double DEFAULT_SEARCH = 5.0;
constexpr double DEFAULT_MAX_ERROR = 1.0;
constexpr double DEFAULT_MIN_CONFIDENCE = 10.0;

}  // namespace

void SyncOptions::useReference(const QString& lane, const std::vector<QString>& files) {
    referenceLane = lane;
    references = files;
}

QStringList SyncOptions::arguments() const {
    QStringList args;
    if (ignorePositions) args << QStringLiteral("--ignore-positions");
    for (const QString& reference : references) args << QStringLiteral("--reference=") + reference;
    // Exact comparisons: 5.0000001 is a choice of the user and is passed on.
    if (search != DEFAULT_SEARCH) args << QStringLiteral("--search") << optionNumberText(search);
    if (maxError != DEFAULT_MAX_ERROR) args << QStringLiteral("--max-error") << optionNumberText(maxError);
    if (minConfidence != DEFAULT_MIN_CONFIDENCE)
        args << QStringLiteral("--min-confidence") << optionNumberText(minConfidence);
    return args;
}

QString optionNumberText(double value) {
    // Fixed notation, shortest digits that read back exactly: never an exponent, which keeps the
    // word a plain decimal for the engine's reader. The largest double needs 309 digits.
    std::array<char, 400> buffer{};
    const auto [end, ec] =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
    if (ec != std::errc()) return QString::number(value, 'g', 17);
    QString text = QString::fromLatin1(buffer.data(), end - buffer.data());
    const bool finite = text.front().isDigit() || (text.size() > 1 && text[1].isDigit());
    if (finite && !text.contains(QLatin1Char('.'))) text += QStringLiteral(".0");
    return text;
}

}  // namespace brindlekit
