/*
 * Pins the language list to a fixed table: order, raw value, display name and locale must match
 * row by row, and each raw value must lead back to its language. A second test holds that lookup
 * to exact matches.
 */
#include <gtest/gtest.h>

#include "BrindleKit/AppLanguage.hpp"

namespace {

using brindlekit::AppLanguage;

TEST(AppLanguage, CasesInMenuOrderWithTheirNamesAndLocales) {
    struct Row {
        AppLanguage language;
        const char* raw;
        const char* name;
        const char* locale;
    };
    const Row rows[] = {
        {AppLanguage::pt, "pt", "Português", "pt_BR"},
        {AppLanguage::en, "en", "English", "en_US"},
        {AppLanguage::es, "es", "Español", "es_ES"},
    };
    // Ends the test on a length mismatch, because the loop indexes both arrays with the same i.
    ASSERT_EQ(AppLanguage::allCases.size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const AppLanguage language = AppLanguage::allCases[i];
        EXPECT_EQ(language, rows[i].language);
        EXPECT_EQ(language.rawValue().toStdString(), rows[i].raw);
        EXPECT_EQ(language.name().toStdString(), rows[i].name);
        EXPECT_EQ(language.locale().name().toStdString(), rows[i].locale);
        EXPECT_EQ(AppLanguage::fromRawValue(language.rawValue()), rows[i].language);
    }
}

TEST(AppLanguage, OnlyTheExactRawValuesName) {
    // Letter case and spaces count, and a locale name is no substitute: "pt" is found, "pt_BR" is
    // not.
    for (const char* raw : {"PT", "Pt", "fr", "", " pt", "pt_BR", "english"}) {
        EXPECT_FALSE(AppLanguage::fromRawValue(QString::fromUtf8(raw)).has_value()) << raw;
    }
}

}  // namespace
