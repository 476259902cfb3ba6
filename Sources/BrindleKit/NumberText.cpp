/*
 * Formats a decimal by passing decimalText the localizer current at each call.
 */
#include "BrindleKit/NumberText.hpp"

#include "BrindleKit/Formatting.hpp"
#include "BrindleKit/Localizer.hpp"

namespace brindlekit {

QString pt(double value, int digits) {
    return decimalText(value, digits, Localizer::current());
}

}  // namespace brindlekit
