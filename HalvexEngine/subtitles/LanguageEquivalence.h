#pragma once
// The engine's language equivalence groups: per language its ISO 639-1 code, its ISO 639-2
// code or codes and its English name, in lower case ("de", "deu", "ger", "german"). Used to
// match the language codes of tracks, legible options and recognition languages. A table made
// once on first use, read-only afterwards; any thread.
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace halvex {

class LanguageEquivalence {
public:
    // 36 groups; each holds exactly one two-letter code.
    static const std::vector<std::set<std::string, std::less<>>>& groups();

    // Both codes trimmed and lower-cased; an empty first code never matches; equal codes match;
    // otherwise they match when one group holds both.
    static bool codesMatch(std::string_view a, std::string_view b);

    // The two-letter member of the first group holding the (trimmed, lower-cased) code.
    static std::optional<std::string> twoLetterCode(std::string_view code);

    LanguageEquivalence() = delete;
};

}  // namespace halvex
