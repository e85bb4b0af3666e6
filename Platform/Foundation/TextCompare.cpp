#include "Platform/Foundation/TextCompare.h"

#include <unicode/coll.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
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

namespace {

// The current locale's collator set to ignore case only (secondary strength, no numeric order).
// A process started in the C locale reports "en_US_POSIX", whose collation orders every
// character by code point (so "A" and "a" differ at the first level): case-insensitive order
// takes the root collation there.
icu::Collator& caseInsensitiveCollator() {
    thread_local std::unique_ptr<icu::Collator> made;
    thread_local std::string madeFor;
    std::string locale = currentLocaleIdentifier();
    if (locale.find("POSIX") != std::string::npos || locale == "C") locale.clear();
    if (!made || madeFor != locale) {
        UErrorCode status = U_ZERO_ERROR;
        made.reset(icu::Collator::createInstance(detail::icuLocale(locale), status));
        if (U_FAILURE(status) || !made) throw std::runtime_error("ICU collator unavailable");
        made->setStrength(icu::Collator::SECONDARY);
        made->setAttribute(UCOL_NORMALIZATION_MODE, UCOL_ON, status);
        madeFor = locale;
    }
    return *made;
}

bool isASCII(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Whether case folding leaves `text` as it is (no code point changes when case-folded): then
// the text is its own folded form and needs no ICU round trip. Ill-formed bytes count as changing.
bool foldsToItself(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        if (c < 0 || u_hasBinaryProperty(c, UCHAR_CHANGES_WHEN_CASEFOLDED)) return false;
    }
    return true;
}

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool asciiContains(std::string_view text, std::string_view loweredPart) {
    if (loweredPart.size() > text.size()) return false;
    auto found = std::search(text.begin(), text.end(), loweredPart.begin(), loweredPart.end(),
                             [](char a, char b) { return asciiLower(a) == b; });
    return found != text.end();
}

}  // namespace

ComparisonResult localizedCaseInsensitiveCompare(std::string_view a, std::string_view b) {
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult result = caseInsensitiveCollator().compare(detail::toICU(a), detail::toICU(b), status);
    if (U_FAILURE(status)) throw std::runtime_error("ICU collation failed");
    return fromICU(result);
}

std::string localizedCaseInsensitiveSortKey(std::string_view text) {
    icu::Collator& ordering = caseInsensitiveCollator();
    const icu::UnicodeString source = detail::toICU(text);
    std::string key(64, '\0');
    int32_t length = ordering.getSortKey(source, reinterpret_cast<uint8_t*>(key.data()), static_cast<int32_t>(key.size()));
    if (length > static_cast<int32_t>(key.size())) {
        key.resize(static_cast<std::size_t>(length));
        length = ordering.getSortKey(source, reinterpret_cast<uint8_t*>(key.data()), length);
    }
    key.resize(length > 0 ? static_cast<std::size_t>(length - 1) : 0);  // without the closing zero byte
    return key;
}

CaseInsensitiveMatcher::CaseInsensitiveMatcher(std::string_view part)
    : locale_(currentLocaleIdentifier()), turkic_(locale_.rfind("tr", 0) == 0 || locale_.rfind("az", 0) == 0) {
    if (isASCII(part) && !turkic_) {
        folded_.reserve(part.size());
        for (char c : part) folded_ += asciiLower(c);
    } else {
        folded_ = folding(part, FoldingOptions::caseInsensitive, locale_);
    }
    foldedASCII_ = isASCII(folded_);
}

bool CaseInsensitiveMatcher::matches(std::string_view text) const {
    if (folded_.empty()) return false;
    if (isASCII(text) && !turkic_) {
        // An ASCII text folds to its lower case (the Turkish dotted capital I folds outside
        // ASCII, so those locales always take ICU); a part that folds outside ASCII is not in it.
        return foldedASCII_ && asciiContains(text, folded_);
    }
    if (foldsToItself(text)) return text.find(folded_) != std::string_view::npos;
    return folding(text, FoldingOptions::caseInsensitive, locale_).find(folded_) != std::string::npos;
}

bool localizedCaseInsensitiveContains(std::string_view text, std::string_view part) { return CaseInsensitiveMatcher(part).matches(text); }

}  // namespace platform
