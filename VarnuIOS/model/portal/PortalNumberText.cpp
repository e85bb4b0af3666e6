#include "VarnuIOS/model/portal/PortalNumberText.h"

#include "Platform/Foundation/TextFormat.h"

namespace varnu {

std::string groupedInteger(std::int64_t value, const std::string& locale) {
    return platform::formattedDecimal(static_cast<double>(value), locale, 0);
}

std::string signedAmountText(std::int64_t value, const std::string& locale) {
    if (value >= 0) return "+" + groupedInteger(value, locale);
    // The magnitude as a double: the most negative value has no 64-bit magnitude.
    return "\u2212" + platform::formattedDecimal(-static_cast<double>(value), locale, 0);
}

}  // namespace varnu
