#pragma once
// Texts filled printf-style, and decimals written in an interface language's conventions.

#include <QString>
#include <QStringView>
#include <concepts>
#include <span>
#include <variant>

#include "BrindleKit/AppLanguage.hpp"

namespace brindlekit {

// One argument of a format: a whole number for %d, a floating value for %f, a text for %@.
class FormatArg {
  public:
    using Value = std::variant<long long, double, QString>;

    template <std::integral T>
    requires(!std::same_as<T, bool>) FormatArg(T value) : value_(static_cast<long long>(value)) {}
    template <std::floating_point T>
    FormatArg(T value) : value_(static_cast<double>(value)) {}
    FormatArg(const QString& text) : value_(text) {}
    FormatArg(QStringView text) : value_(text.toString()) {}
    FormatArg(const char* utf8) : value_(QString::fromUtf8(utf8)) {}
    FormatArg(bool) = delete;

    const Value& value() const { return value_; }
    bool operator==(const FormatArg&) const = default;

  private:
    Value value_;
};

// `text` with each conversion replaced by the next argument, in order:
//   %@ a text; %d or %i a whole number; %f a floating value (six fraction digits unless a
//   precision is given, as in %6.2f); %% a percent sign.
// Flags "-" (left-align), "0" (pad with zeros) and "+" (always a sign) and a width (%4d, %10.3f)
// are honoured; length modifiers (%ld, %lld) are accepted and ignored. Decimals use the decimal
// separator of `language` (a comma for pt and es, a point for en) and no thousands grouping; a
// tie is rounded to even on the exact value of the double, as printf does.
// An argument of another kind than its conversion asks for is written as %@ would write it; a
// conversion left without an argument, or one this grammar does not know, stays as written.
QString format(QStringView text, std::span<const FormatArg> args, AppLanguage language);

// `value` with exactly `digits` fraction digits (0 when negative) in the conventions of
// `language`, with no grouping; exact ties go to even ("0,12" for 0.125 at 2 digits). A value
// that rounds to zero is written without a minus sign; NaN and infinities as "NaN", "∞", "-∞".
QString decimalText(double value, int digits, AppLanguage language);

}  // namespace brindlekit
