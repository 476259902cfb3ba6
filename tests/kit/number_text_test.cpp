/*
 * Checks that numbers are formatted with a fixed count of decimals and the decimal mark of the
 * language in force.
 */
#include <gtest/gtest.h>

#include "BrindleKit/Localizer.hpp"
#include "BrindleKit/NumberText.hpp"

namespace {

using brindlekit::AppLanguage;
using brindlekit::Localizer;

TEST(NumberText, FollowsTheLanguageInForceAtEachCall) {
    struct Case {
        double value;
        int digits;
        const char* pt;
        const char* en;
        const char* es;
    };
    // Exact halves round to the even digit: 0.125 at two digits gives 0.12, and 2.5 at none gives
    // 2. Thousands are not grouped.
    const Case cases[] = {
        {0.125, 2, "0,12", "0.12", "0,12"},
        {2.5, 0, "2", "2", "2"},
        {25, 3, "25,000", "25.000", "25,000"},
        {2.5, 2, "2,50", "2.50", "2,50"},
        {-12345.678, 1, "-12345,7", "-12345.7", "-12345,7"},
    };
    for (const Case& c : cases) {
        for (const auto& [language, expected] :
             {std::pair{AppLanguage::pt, c.pt}, std::pair{AppLanguage::en, c.en},
              std::pair{AppLanguage::es, c.es}}) {
            // Renewed for each language, so a format remembered from an earlier call would fail.
            const Localizer::OverrideScope scope(language);
            EXPECT_EQ(brindlekit::pt(c.value, c.digits).toStdString(), expected)
                << c.value << " at " << c.digits << " in " << language.rawValue().toStdString();
        }
    }
}

}  // namespace
