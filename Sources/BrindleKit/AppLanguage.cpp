/*
 * Maps each language to its stored code, its own name and its locale, with one switch for each.
 * Reading a code back compares it with rawValue(), so both directions share one spelling.
 */
#include "BrindleKit/AppLanguage.hpp"

namespace brindlekit {

std::optional<AppLanguage> AppLanguage::fromRawValue(QStringView raw) {
    for (const AppLanguage language : allCases) {
        if (raw == language.rawValue()) return language;
    }
    // The whole text must match, so "pt_BR" ends here too; the caller picks the fallback.
    return std::nullopt;
}

QString AppLanguage::rawValue() const {
    switch (value_) {
        case Case::pt:
            return QStringLiteral("pt");
        case Case::en:
            return QStringLiteral("en");
        case Case::es:
            return QStringLiteral("es");
    }
    // Reached only by a value outside the enumerators; having no default label lets the compiler
    // warn about an unhandled case.
    return {};
}

QString AppLanguage::name() const {
    switch (value_) {
        case Case::pt:
            return QStringLiteral("Português");
        case Case::en:
            return QStringLiteral("English");
        case Case::es:
            return QStringLiteral("Español");
    }
    return {};
}

QLocale AppLanguage::locale() const {
    switch (value_) {
        case Case::pt:
            return QLocale(QLocale::Portuguese, QLocale::Brazil);
        case Case::en:
            return QLocale(QLocale::English, QLocale::UnitedStates);
        case Case::es:
            return QLocale(QLocale::Spanish, QLocale::Spain);
    }
    return QLocale::c();
}

}  // namespace brindlekit
