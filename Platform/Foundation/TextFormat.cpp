#include "Platform/Foundation/TextFormat.h"

#include <unicode/measunit.h>
#include <unicode/numberformatter.h>

#include <algorithm>
#include <stdexcept>

#include "Platform/Foundation/TextICU.h"

namespace platform {
namespace {

std::string format(const icu::number::LocalizedNumberFormatter& formatter, double value) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString text = formatter.formatDouble(value, status).toString(status);
    if (U_FAILURE(status)) throw std::runtime_error("ICU number formatting failed");
    return detail::fromICU(text);
}

icu::number::LocalizedNumberFormatter baseFormatter(std::string_view locale, int maximumFractionDigits) {
    return icu::number::NumberFormatter::withLocale(detail::icuLocale(locale))
        .precision(icu::number::Precision::maxFraction(std::clamp(maximumFractionDigits, 0, 100)))
        .roundingMode(UNUM_ROUND_HALFEVEN)
        .grouping(UNUM_GROUPING_AUTO);
}

}  // namespace

std::string formattedDecimal(double value, std::string_view locale, int maximumFractionDigits) {
    return format(baseFormatter(locale, maximumFractionDigits), value);
}

std::string formattedPercent(double fraction, std::string_view locale, int maximumFractionDigits) {
    return format(baseFormatter(locale, maximumFractionDigits)
                      .unit(icu::MeasureUnit::getPercent())
                      .scale(icu::number::Scale::powerOfTen(2)),
                  fraction);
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
