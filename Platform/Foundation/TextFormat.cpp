#include "Platform/Foundation/TextFormat.h"

#include <unicode/measunit.h>
#include <unicode/numberformatter.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/Foundation/TextICU.h"

namespace platform {
namespace {

std::string format(const icu::number::LocalizedNumberFormatter& formatter, double value) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString text = formatter.formatDouble(value, status).toString(status);
    if (U_FAILURE(status)) throw std::runtime_error("ICU number formatting failed");
    return detail::fromICU(text);
}

// Digits go to ICU as a decimal text, which it formats exactly whatever their count.
std::string formatDigits(const icu::number::LocalizedNumberFormatter& formatter, const std::string& digits) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString text = formatter.formatDecimal(digits, status).toString(status);
    if (U_FAILURE(status)) throw std::runtime_error("ICU number formatting failed");
    return detail::fromICU(text);
}

enum class Style { decimal, percent };

icu::number::LocalizedNumberFormatter build(std::string_view locale, int maximumFractionDigits, Style style) {
    auto formatter = icu::number::NumberFormatter::withLocale(detail::icuLocale(locale))
                         .precision(icu::number::Precision::maxFraction(maximumFractionDigits))
                         .roundingMode(UNUM_ROUND_HALFEVEN)
                         .grouping(UNUM_GROUPING_AUTO);
    if (style == Style::decimal) return formatter;
    return std::move(formatter).unit(icu::MeasureUnit::getPercent()).scale(icu::number::Scale::powerOfTen(2));
}

// The formatter of a locale, precision and style, built once per thread. Building one (the
// locale's data, the pattern) costs many times what a format does, and callers format many numbers
// in a few locales: a game snapshot writes every amount of every settled round it holds. A built
// formatter is immutable, so what it writes never depends on the calls before. A thread keeps the
// few it used last.
const icu::number::LocalizedNumberFormatter& formatter(std::string_view locale, int maximumFractionDigits,
                                                       Style style) {
    struct Kept {
        std::string locale;
        int maximumFractionDigits;
        Style style;
        icu::number::LocalizedNumberFormatter formatter;
    };
    static constexpr std::size_t keptPerThread = 8;
    thread_local std::vector<Kept> kept;  // oldest first
    const int digits = std::clamp(maximumFractionDigits, 0, 100);
    for (const Kept& k : kept) {
        if (k.maximumFractionDigits == digits && k.style == style && k.locale == locale) return k.formatter;
    }
    if (kept.size() == keptPerThread) kept.erase(kept.begin());
    kept.push_back(Kept{std::string(locale), digits, style, build(locale, digits, style)});
    return kept.back().formatter;
}

}  // namespace

std::string formattedDecimal(double value, std::string_view locale, int maximumFractionDigits) {
    return format(formatter(locale, maximumFractionDigits, Style::decimal), value);
}

std::string formattedInteger(std::int64_t value, std::string_view locale) {
    return formatDigits(formatter(locale, 0, Style::decimal), std::to_string(value));
}

std::string formattedUnsignedInteger(std::uint64_t value, std::string_view locale) {
    return formatDigits(formatter(locale, 0, Style::decimal), std::to_string(value));
}

std::string formattedPercent(double fraction, std::string_view locale, int maximumFractionDigits) {
    return format(formatter(locale, maximumFractionDigits, Style::percent), fraction);
}

std::optional<std::string> languageDisplayName(std::string_view identifier, std::string_view displayLocale) {
    const icu::Locale locale = detail::icuLocale(identifier);
    const std::string language = locale.getLanguage();
    if (identifier.empty() || language.empty()) return std::nullopt;
    const icu::Locale display = detail::icuLocale(displayLocale);
    icu::UnicodeString languageName;
    locale.getDisplayLanguage(display, languageName);
    // ICU answers with the code itself when its data has no name for the language.
    if (detail::fromICU(languageName) == language) return std::nullopt;
    icu::UnicodeString name;
    locale.getDisplayName(display, name);
    return detail::fromICU(name);
}

}  // namespace platform
