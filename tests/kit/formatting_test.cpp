/*
 * Runs printf-like patterns through brindlekit::format and bare doubles through
 * brindlekit::decimalText, then compares the text with tables of expected results. The language
 * picks the decimal separator, a comma in pt and es and a period in en, and large numbers get no
 * grouping mark. The rows don't depend on each other, and EXPECT_EQ lets the loop go on after a
 * failure, so one run shows every broken row by name.
 */
#include "BrindleKit/Formatting.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace {

using brindlekit::AppLanguage;
using brindlekit::FormatArg;

// The arguments stand in the order of the conversions they fill. One list can mix text, whole
// numbers and doubles, because each converts to a FormatArg.
struct FormatCase {
    const char* name;
    const char* text;
    std::vector<FormatArg> args;
    AppLanguage language;
    const char* expected;
};

TEST(Formatting, FillsEachConversionInOrder) {
    const double tie = 0.125;  // exactly representable: a true tie
    // A width is a minimum that counts sign and separator: 0.5 under %6.2f becomes "0,50", four
    // characters, and gets two blanks in front, while 123456 under %4d is longer and stays whole.
    // Ties go to the even digit, so 2.5 gives 2 and 3.5 gives 4. An unknown conversion leaves its
    // argument for the next one: in "%s %d" the 4 goes to %d.
    const FormatCase cases[] = {
        {"scope columns pt",
         "%@  %4d trechos  conf %6.2f  %10.3f s",
         {"CAM A", 12, 0.5, 3.25},
         AppLanguage::pt,
         "CAM A    12 trechos  conf   0,50       3,250 s"},
        {"scope columns en",
         "%@  %4d windows  conf %6.2f  %10.3f s",
         {"CAM A", 12, 0.5, 3.25},
         AppLanguage::en,
         "CAM A    12 windows  conf   0.50       3.250 s"},
        {"scope columns es",
         "%@  %4d tramos  conf %6.2f  %10.3f s",
         {"CAM A", 12, 0.5, 3.25},
         AppLanguage::es,
         "CAM A    12 tramos  conf   0,50       3,250 s"},
        {"width overflows", "%4d|%6.2f", {123456, 12345.678}, AppLanguage::en, "123456|12345.68"},
        {"no grouping", "%d %.1f", {1234567, 1234567.25}, AppLanguage::pt, "1234567 1234567,2"},
        {"exact tie to even", "%.2f %.0f %.0f", {tie, 2.5, 3.5}, AppLanguage::en, "0.12 2 4"},
        {"default precision", "%f", {1.5}, AppLanguage::es, "1,500000"},
        {"negative in width", "%4d %6.1f", {-5, -2.25}, AppLanguage::pt, "  -5   -2,2"},
        {"flags",
         "[%-4d] [%04d] [%+d] [%05.1f]",
         {7, 7, 7, 3.5},
         AppLanguage::pt,
         "[7   ] [0007] [+7] [003,5]"},
        {"length modifiers", "%ld %lld", {1, 2}, AppLanguage::en, "1 2"},
        {"percent sign", "%d%% feito", {50}, AppLanguage::pt, "50% feito"},
        {"text taken whole", "%@ · %@", {"a%db", ""}, AppLanguage::en, "a%db · "},
        {"whole number for %f", "%.2f", {2}, AppLanguage::pt, "2,00"},
        {"text for %d", "%d", {"x"}, AppLanguage::en, "x"},
        {"number for %@", "%@ %@", {12, 0.5}, AppLanguage::pt, "12 0.5"},
        {"missing argument stays", "%d de %d", {3}, AppLanguage::pt, "3 de %d"},
        {"unknown conversion stays and takes nothing", "%s %d", {4}, AppLanguage::en, "%s 4"},
        {"text ends inside a conversion", "50%", {1}, AppLanguage::en, "50%"},
        {"extra arguments ignored", "%d", {1, 2}, AppLanguage::en, "1"},
        {"not finite",
         "%.1f %.1f",
         {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()},
         AppLanguage::en,
         "inf nan"},
    };
    for (const FormatCase& c : cases) {
        // Some rows hold characters outside ASCII, so the text goes in through fromUtf8 and comes
        // back through toStdString, which writes UTF-8 too.
        EXPECT_EQ(brindlekit::format(QString::fromUtf8(c.text), c.args, c.language).toStdString(), c.expected)
            << c.name;
    }
}

TEST(Formatting, DecimalTextKeepsTheDigitsAskedFor) {
    struct Case {
        const char* name;
        double value;
        int digits;
        AppLanguage language;
        const char* expected;
    };
    // A value that rounds to zero loses its sign: -0.004 at two digits is "0,00", not "-0,00". A
    // negative digit count acts as 0, so 7.25 with -3 gives "7". Values that aren't finite read
    // "NaN" and "-∞" here, where format writes "nan" and "inf".
    const Case cases[] = {
        {"tie to even below", 0.125, 2, AppLanguage::pt, "0,12"},
        {"tie to even above", 0.375, 2, AppLanguage::pt, "0,38"},
        {"no separator at 0 digits", 2.5, 0, AppLanguage::pt, "2"},
        {"whole number pt", 25, 3, AppLanguage::pt, "25,000"},
        {"whole number en", 25, 3, AppLanguage::en, "25.000"},
        {"whole number es", 25, 3, AppLanguage::es, "25,000"},
        {"two and a half en", 2.5, 2, AppLanguage::en, "2.50"},
        {"no grouping", 1234567.5, 1, AppLanguage::en, "1234567.5"},
        {"negative", -1.5, 0, AppLanguage::es, "-2"},
        // 0.1 is not exactly a tenth; the exact double is what is rounded.
        {"exact binary value", 0.1, 20, AppLanguage::en, "0.10000000000000000555"},
        {"rounds to zero without a sign", -0.004, 2, AppLanguage::pt, "0,00"},
        {"negative zero", -0.0, 1, AppLanguage::en, "0.0"},
        {"negative digits as 0", 7.25, -3, AppLanguage::en, "7"},
        {"not a number", std::numeric_limits<double>::quiet_NaN(), 2, AppLanguage::pt, "NaN"},
        {"infinity", -std::numeric_limits<double>::infinity(), 2, AppLanguage::pt, "-∞"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(brindlekit::decimalText(c.value, c.digits, c.language).toStdString(), c.expected) << c.name;
    }
}

}  // namespace
