#pragma once
// Locale-aware ordering of texts as the platform's `localizedStandardCompare(_:)`: the order a
// file browser uses. Case and width are ignored at first, runs of digits compare by numeric value
// ("file2" < "file10"), accents still count; texts that tie that way are then ordered by case and
// finally by code points, so only identical texts compare as the same. Built on ICU's collator of
// the given locale. Any thread (each thread keeps its own collators).
#include <string_view>

namespace platform {

enum class ComparisonResult : int { orderedAscending = -1, orderedSame = 0, orderedDescending = 1 };

// `a` compared with `b` under the collation of `locale` ("" is the root collation).
ComparisonResult localizedStandardCompare(std::string_view a, std::string_view b, std::string_view locale);

// The same with the current locale (currentLocaleIdentifier(), Text.h).
ComparisonResult localizedStandardCompare(std::string_view a, std::string_view b);

// The platform's `localizedCaseInsensitiveCompare(_:)`: the locale's collation with case (and
// width) ignored, digits compared as characters; texts differing only in case are the same.
ComparisonResult localizedCaseInsensitiveCompare(std::string_view a, std::string_view b, std::string_view locale);
ComparisonResult localizedCaseInsensitiveCompare(std::string_view a, std::string_view b);

}  // namespace platform
