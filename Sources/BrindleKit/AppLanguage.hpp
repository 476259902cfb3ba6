#pragma once
// The three languages of the interface.

#include <QLocale>
#include <QString>
#include <QStringView>
#include <array>
#include <cstdint>
#include <optional>

namespace brindlekit {

// One interface language: `AppLanguage::pt`, `::en` or `::es`, compared by case.
class AppLanguage {
  public:
    enum class Case : std::uint8_t { pt, en, es };

    static const AppLanguage pt;
    static const AppLanguage en;
    static const AppLanguage es;
    // Every language, in the order the language lists show them.
    static const std::array<AppLanguage, 3> allCases;

    // The language whose raw value is exactly `raw` ("pt", "en", "es"; case matters), else none.
    static std::optional<AppLanguage> fromRawValue(QStringView raw);

    constexpr Case value() const { return value_; }
    // "pt", "en" or "es": the value stored in the "language" setting.
    QString rawValue() const;
    // The language's own name, as its speakers write it ("Português", "English", "Español").
    QString name() const;
    // pt_BR, en_US or es_ES: the conventions numbers are written in.
    QLocale locale() const;

    friend constexpr bool operator==(AppLanguage, AppLanguage) = default;

  private:
    constexpr explicit AppLanguage(Case value) : value_(value) {}

    Case value_;
};

inline constexpr AppLanguage AppLanguage::pt{Case::pt};
inline constexpr AppLanguage AppLanguage::en{Case::en};
inline constexpr AppLanguage AppLanguage::es{Case::es};
inline constexpr std::array<AppLanguage, 3> AppLanguage::allCases{pt, en, es};

}  // namespace brindlekit
