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
icu::Collator& collator(std::string_view locale) {
    thread_local std::map<std::string, std::unique_ptr<icu::Collator>, std::less<>> collators;
    auto found = collators.find(locale);
    if (found != collators.end()) return *found->second;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> made(icu::Collator::createInstance(detail::icuLocale(locale), status));
    if (U_FAILURE(status) || !made) throw std::runtime_error("ICU collator unavailable");
    made->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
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

}  // namespace platform
