#include "Platform/Foundation/TextCompare.h"

#include <unicode/coll.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/TextICU.h"

namespace platform {
namespace {

ComparisonResult fromICU(UCollationResult result) {
    switch (result) {
    case UCOL_LESS: return ComparisonResult::orderedAscending;
    case UCOL_GREATER: return ComparisonResult::orderedDescending;
    default: return ComparisonResult::orderedSame;
    }
}

// A collator is only used by the thread that made it, so its strength may be switched per call.
// `numeric`: runs of digits compare by value (the standard compare); otherwise digit by digit.
icu::Collator& collator(std::string_view locale, bool numeric = true) {
    thread_local std::map<std::string, std::unique_ptr<icu::Collator>, std::less<>> numericCollators;
    thread_local std::map<std::string, std::unique_ptr<icu::Collator>, std::less<>> plainCollators;
    auto& collators = numeric ? numericCollators : plainCollators;
    auto found = collators.find(locale);
    if (found != collators.end()) return *found->second;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> made(icu::Collator::createInstance(detail::icuLocale(locale), status));
    if (U_FAILURE(status) || !made) throw std::runtime_error("ICU collator unavailable");
    made->setAttribute(UCOL_NUMERIC_COLLATION, numeric ? UCOL_ON : UCOL_OFF, status);
    made->setAttribute(UCOL_NORMALIZATION_MODE, UCOL_ON, status);
    if (U_FAILURE(status)) throw std::runtime_error("ICU collator refused its attributes");
    return *collators.emplace(std::string(locale), std::move(made)).first->second;
}

}  // namespace

ComparisonResult localizedStandardCompare(std::string_view a, std::string_view b, std::string_view locale) {
    icu::Collator& ordering = collator(locale);
    const icu::UnicodeString left = detail::toICU(a);
    const icu::UnicodeString right = detail::toICU(b);
    // Secondary strength ignores case and width; tertiary breaks those ties by case.
    for (auto strength : {icu::Collator::SECONDARY, icu::Collator::TERTIARY}) {
        ordering.setStrength(strength);
        UErrorCode status = U_ZERO_ERROR;
        const UCollationResult result = ordering.compare(left, right, status);
        if (U_FAILURE(status)) throw std::runtime_error("ICU collation failed");
        if (result != UCOL_EQUAL) return fromICU(result);
    }
    // Forced ordering: texts that are equivalent but not identical still get a fixed order.
    const int byCodePoint = left.compareCodePointOrder(right);
    return byCodePoint < 0 ? ComparisonResult::orderedAscending
           : byCodePoint > 0 ? ComparisonResult::orderedDescending
                             : ComparisonResult::orderedSame;
}

ComparisonResult localizedStandardCompare(std::string_view a, std::string_view b) {
    return localizedStandardCompare(a, b, currentLocaleIdentifier());
}

ComparisonResult localizedCaseInsensitiveCompare(std::string_view a, std::string_view b, std::string_view locale) {
    // Case is folded before collating: some locales' rules (en_US_POSIX) order capitals apart
    // from small letters at the first level, where no strength setting can ignore them.
    icu::Collator& ordering = collator(locale, false);
    ordering.setStrength(icu::Collator::SECONDARY);
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult result = ordering.compare(detail::toICU(folding(a, FoldingOptions::caseInsensitive)),
                                                     detail::toICU(folding(b, FoldingOptions::caseInsensitive)), status);
    if (U_FAILURE(status)) throw std::runtime_error("ICU collation failed");
    return fromICU(result);
}

ComparisonResult localizedCaseInsensitiveCompare(std::string_view a, std::string_view b) {
    return localizedCaseInsensitiveCompare(a, b, currentLocaleIdentifier());
}

}  // namespace platform
