#include "VarnuIOS/model/portal/PortalNumberText.h"

#include "Platform/Foundation/TextFormat.h"

namespace varnu {

std::string groupedInteger(std::int64_t value, const std::string& locale) {
    return platform::formattedInteger(value, locale);
}

std::string signedAmountText(std::int64_t value, const std::string& locale) {
    if (value >= 0) return "+" + groupedInteger(value, locale);
    // The magnitude unsigned: the most negative value has none in the signed range.
    return "\u2212" + platform::formattedUnsignedInteger(0 - static_cast<std::uint64_t>(value), locale);
}

}  // namespace varnu
