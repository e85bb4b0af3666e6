#pragma once
// Amounts in portal texts, written with the digit grouping of a locale as the platform's default
// integer format does ("1,000" in "zh_CN" and "en_US"). Pure; any thread.
#include <cstdint>
#include <string>

#include "Platform/Foundation/Text.h"

namespace varnu {

// The integer with the locale's group separators and minus sign.
std::string groupedInteger(std::int64_t value, const std::string& locale = platform::currentLocaleIdentifier());

// "+" and the grouped value, or for a negative value "−" (U+2212) and the grouped magnitude.
std::string signedAmountText(std::int64_t value, const std::string& locale = platform::currentLocaleIdentifier());

}  // namespace varnu
