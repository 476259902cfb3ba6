#pragma once
// The one way a decimal number is shown to the user.

#include <QString>

namespace brindlekit {

// `value` with exactly `digits` fraction digits, in the conventions of the interface language
// in force at the call (a comma for Portuguese and Spanish, a point for English), no grouping,
// exact ties to even: pt(2.5, 2) is "2,50" in Portuguese and "2.50" in English.
QString pt(double value, int digits);

}  // namespace brindlekit
