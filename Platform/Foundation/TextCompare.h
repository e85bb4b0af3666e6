#pragma once
// Locale-aware ordering of texts as the platform's `localizedStandardCompare(_:)`: the order a
// file browser uses. Case and width are ignored at first, runs of digits compare by numeric value
// ("file2" < "file10"), accents still count; texts that tie that way are then ordered by case and
// finally by code points, so only identical texts compare as the same. Built on ICU's collator of
// the given locale. Any thread (each thread keeps its own collators).
#include <string>
#include <string_view>

namespace platform {

enum class ComparisonResult : int { orderedAscending = -1, orderedSame = 0, orderedDescending = 1 };

// `a` compared with `b` under the collation of `locale` ("" is the root collation).
ComparisonResult localizedStandardCompare(std::string_view a, std::string_view b, std::string_view locale);

// The same with the current locale (currentLocaleIdentifier(), Text.h).
ComparisonResult localizedStandardCompare(std::string_view a, std::string_view b);

// The platform's `localizedCaseInsensitiveCompare(_:)`: the collation of the current locale
// with case ignored (accents still count), texts equal but for case compare as the same; digits
// are compared one by one, not as numbers.
ComparisonResult localizedCaseInsensitiveCompare(std::string_view a, std::string_view b);
// A key whose byte order is that order: comparing the keys of two texts (std::string's <)
// gives what localizedCaseInsensitiveCompare gives, so a list sorted many times over keys its
// texts once.
std::string localizedCaseInsensitiveSortKey(std::string_view text);

// The platform's `localizedCaseInsensitiveContains(_:)`: whether `text` holds `part` once both
// are case-folded by the current locale's rules. An empty `part` is never contained. Texts of
// ASCII alone, and texts that folding leaves unchanged (Chinese, for one), take a path without an
// ICU round trip.
bool localizedCaseInsensitiveContains(std::string_view text, std::string_view part);

// The same test against one `part` many times: the part is folded once.
class CaseInsensitiveMatcher {
public:
    explicit CaseInsensitiveMatcher(std::string_view part);
    bool matches(std::string_view text) const;
    bool empty() const { return folded_.empty(); }

private:
    std::string folded_;
    std::string locale_;
    bool turkic_ = false;       // Turkish and Azeri fold I and i outside ASCII
    bool foldedASCII_ = true;
};

}  // namespace platform
