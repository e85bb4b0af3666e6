#pragma once
// Locale-aware texts for numbers and language identifiers, as the platform's number formatter
// (decimal and percent styles) and `Locale.localizedString(forIdentifier:)` give them, on ICU's
// locale data. Any thread; each thread keeps the number formatters it used last (the output never
// depends on them).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The decimal style: grouping separators of the locale, at most `maximumFractionDigits`
// fraction digits, rounded half-even, no trailing zeros (1234567.891 in "en_US" ->
// "1,234,567.891"; in "de_DE" -> "1.234.567,891").
std::string formattedDecimal(double value, std::string_view locale, int maximumFractionDigits = 3);

// A whole number in the decimal style, every digit exact (a double keeps only 53 bits of one:
// -99999999999999999 would read -100,000,000,000,000,000).
std::string formattedInteger(std::int64_t value, std::string_view locale);
// The same of a magnitude, which may pass the signed range (the magnitude of INT64_MIN).
std::string formattedUnsignedInteger(std::uint64_t value, std::string_view locale);

// The percent style of a fraction (0.256 -> "26%" in "en_US", "26 %" in "fr_FR" with a
// no-break space), at most `maximumFractionDigits` fraction digits.
std::string formattedPercent(double fraction, std::string_view locale, int maximumFractionDigits = 0);

// The display name of a language identifier in the language of `displayLocale`, as ICU words it
// ("zh-Hans" in "en" -> "Chinese (Simplified)", "en" in "zh-Hans" -> "英语"); none when the
// locale data has no name for the identifier's language.
std::optional<std::string> languageDisplayName(std::string_view identifier, std::string_view displayLocale);

}  // namespace platform
