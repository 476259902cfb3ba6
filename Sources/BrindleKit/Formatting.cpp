/*
 * Fills printf-style texts and writes decimals without depending on the process locale. format()
 * copies the plain stretches, hands what follows each percent sign to parse(), and passes the
 * resulting Directive with the next argument to convert(), which builds the body, then its sign,
 * then its padding. Decimals from both public functions go through fixedDigits() and get the
 * language's separator afterwards, so the digits are always produced and checked with a plain
 * point. A directive that can't be converted is copied back as it was written instead of failing.
 */
#include "BrindleKit/Formatting.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>

namespace brindlekit {

namespace {

// Far beyond any text the interface shows; keeps the digit buffer bounded.
constexpr int MAX_FRACTION_DIGITS = 100;

// The exact value of `value` rounded to `digits` fraction digits, with a point, as printf's
// %.*f writes it in the C locale (ties to even), whatever the process locale is.
std::string fixedDigits(double value, int digits) {
    // The bound is what makes the buffer sufficient: the largest double has 309 integer digits, so
    // with a sign, a point and 100 fraction digits the text takes at most 411 of the 512
    // characters. Raising the limit means enlarging the buffer too.
    digits = std::clamp(digits, 0, MAX_FRACTION_DIGITS);
    char buffer[512];
    const auto [end, error] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, digits);
    if (error != std::errc{}) return std::string("nan");
    return std::string(buffer, end);
}

// The shortest text that reads back as `value`.
std::string shortestDigits(double value) {
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (error != std::errc{}) return std::string("nan");
    return std::string(buffer, end);
}

QString withSeparator(const std::string& digits, AppLanguage language) {
    QString text = QString::fromLatin1(digits);
    text.replace(QLatin1Char('.'), language.locale().decimalPoint());
    return text;
}

// A double is written here with a point in every language, because the shortest digits bypass
// withSeparator().
QString plainText(const FormatArg& arg) {
    return std::visit(
        [](const auto& value) -> QString {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, QString>) {
                return value;
            } else if constexpr (std::is_same_v<T, long long>) {
                return QString::number(value);
            } else {
                return QString::fromLatin1(shortestDigits(value));
            }
        },
        arg.value());
}

struct Directive {
    bool left = false;
    bool zeros = false;
    bool plus = false;
    int width = 0;
    std::optional<int> precision;
    QChar conversion;
};

// Reads a directive that starts after a '%' at `at`; returns the index after it, or none when
// the text ends inside it.
std::optional<qsizetype> parse(QStringView text, qsizetype at, Directive& d) {
    const qsizetype n = text.size();
    for (; at < n; ++at) {
        const QChar c = text[at];
        if (c == QLatin1Char('-')) {
            d.left = true;
        } else if (c == QLatin1Char('0')) {
            d.zeros = true;
        } else if (c == QLatin1Char('+')) {
            d.plus = true;
        } else {
            break;
        }
    }
    auto number = [&](int& out) {
        while (at < n && text[at].isDigit() && text[at].unicode() < 128) {
            // The cap is applied at every digit, so the product never exceeds 100,009 and a long
            // run of digits can't overflow the int. Digits past the cap are still consumed and do
            // not end up as the conversion character.
            out = std::min(out * 10 + (text[at].unicode() - '0'), 10000);
            ++at;
        }
    };
    number(d.width);
    if (at < n && text[at] == QLatin1Char('.')) {
        ++at;
        // A point with no digits after it means precision 0, so "%.f" differs from "%f", whose
        // empty precision becomes 6 in convert().
        int precision = 0;
        number(precision);
        d.precision = precision;
    }
    while (at < n && QStringView(u"hlqLzjt").contains(text[at])) ++at;
    if (at >= n) return std::nullopt;
    d.conversion = text[at];
    return at + 1;
}

// Left alignment is tested first and so wins over zero padding. Zeros go between the sign and the
// digits: -3.5 under "%07.2f" has the body "-3.50", two short of the width, and becomes "-003.50".
// Texts and non-finite values are passed as not numeric and get spaces.
QString padded(QString body, const Directive& d, bool numeric) {
    if (body.size() >= d.width) return body;
    const qsizetype fill = d.width - body.size();
    if (d.left) return body + QString(fill, QLatin1Char(' '));
    if (d.zeros && numeric) {
        const qsizetype sign =
            (body.startsWith(QLatin1Char('-')) || body.startsWith(QLatin1Char('+'))) ? 1 : 0;
        return body.insert(sign, QString(fill, QLatin1Char('0')));
    }
    return QString(fill, QLatin1Char(' ')) + body;
}

QString withSign(QString body, const Directive& d) {
    if (d.plus && !body.startsWith(QLatin1Char('-'))) body.prepend(QLatin1Char('+'));
    return body;
}

// The text of one conversion for `arg`, or none when the conversion is not ours.
std::optional<QString> convert(const Directive& d, const FormatArg& arg, AppLanguage language) {
    // A conversion character outside ASCII becomes 0, which matches no case below, so it can't be
    // mistaken for a known letter by truncation.
    const char c = static_cast<char>(d.conversion.unicode() < 128 ? d.conversion.unicode() : 0);
    if (c == '@') return padded(plainText(arg), d, false);
    if (c == 'd' || c == 'i') {
        if (const auto* whole = std::get_if<long long>(&arg.value())) {
            return padded(withSign(QString::number(*whole), d), d, true);
        }
        return padded(plainText(arg), d, false);
    }
    if (c == 'f' || c == 'F') {
        std::optional<double> value;
        if (const auto* real = std::get_if<double>(&arg.value())) value = *real;
        if (const auto* whole = std::get_if<long long>(&arg.value())) value = static_cast<double>(*whole);
        if (!value) return padded(plainText(arg), d, false);
        const bool finite = std::isfinite(*value);
        QString body = withSeparator(fixedDigits(*value, d.precision.value_or(6)), language);
        if (c == 'F') body = body.toUpper();
        return padded(withSign(body, d), d, finite);
    }
    return std::nullopt;
}

}  // namespace

QString format(QStringView text, std::span<const FormatArg> args, AppLanguage language) {
    QString out;
    out.reserve(text.size() + 16);
    std::size_t next = 0;
    qsizetype at = 0;
    while (at < text.size()) {
        const qsizetype percent = text.indexOf(QLatin1Char('%'), at);
        if (percent < 0) {
            out += text.mid(at);
            break;
        }
        out += text.mid(at, percent - at);
        Directive d;
        // parse() returns an index beyond the percent sign, so every round of the loop moves
        // forward.
        const std::optional<qsizetype> end = parse(text, percent + 1, d);
        if (!end) {
            out += text.mid(percent);
            break;
        }
        const QStringView written = text.mid(percent, *end - percent);
        at = *end;
        if (d.conversion == QLatin1Char('%')) {
            out += QLatin1Char('%');
            continue;
        }
        if (next >= args.size()) {
            out += written;
            continue;
        }
        // An argument is used up only by a successful conversion: "%x %d" with the single argument
        // 7 gives "%x 7".
        if (const std::optional<QString> converted = convert(d, args[next], language)) {
            out += *converted;
            ++next;
        } else {
            out += written;
        }
    }
    return out;
}

QString decimalText(double value, int digits, AppLanguage language) {
    if (std::isnan(value)) return QStringLiteral("NaN");
    if (std::isinf(value)) return value > 0 ? QStringLiteral("∞") : QStringLiteral("-∞");
    std::string text = fixedDigits(value, std::max(digits, 0));
    // "-0,00" would read as a direction that is not there.
    if (text.front() == '-' && text.find_first_not_of("-0.") == std::string::npos) text.erase(0, 1);
    // The separator is replaced last because the test for a zero result looks for a point: -0.004
    // at 2 digits goes from "-0.00" to "0.00", then to "0,00" where the language uses a comma.
    return withSeparator(text, language);
}

}  // namespace brindlekit
