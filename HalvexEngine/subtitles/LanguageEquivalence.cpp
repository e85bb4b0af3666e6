/*
 * Decides whether two language codes name the same language and reduces a code to its two-letter
 * form, both by a linear search of one constant table. Input is trimmed and lower-cased first,
 * because the table holds lower-case text only. Region subtags are not split off here: "en-US" is
 * found in no group, so a caller with a full tag must cut it first.
 */
#include "HalvexEngine/subtitles/LanguageEquivalence.h"

#include <algorithm>

#include "HalvexEngine/subtitles/TextScanning.h"
#include "Platform/Foundation/Text.h"

namespace halvex {

const std::vector<std::set<std::string, std::less<>>>& LanguageEquivalence::groups() {
    // Each group must keep exactly one two-character member, since twoLetterCode recognises the
    // code by its length alone.
    static const std::vector<std::set<std::string, std::less<>>> table = {
        {"en", "eng", "english"},          {"de", "deu", "ger", "german"},   {"fr", "fra", "fre", "french"},
        {"zh", "zho", "chi", "chinese"},   {"ja", "jpn", "japanese"},        {"ko", "kor", "korean"},
        {"es", "spa", "spanish"},          {"it", "ita", "italian"},         {"pt", "por", "portuguese"},
        {"ru", "rus", "russian"},          {"ar", "ara", "arabic"},          {"hi", "hin", "hindi"},
        {"nl", "nld", "dut", "dutch"},     {"sv", "swe", "swedish"},         {"no", "nor", "norwegian"},
        {"da", "dan", "danish"},           {"fi", "fin", "finnish"},         {"pl", "pol", "polish"},
        {"cs", "ces", "cze", "czech"},     {"el", "ell", "gre", "greek"},    {"tr", "tur", "turkish"},
        {"he", "heb", "hebrew"},           {"th", "tha", "thai"},            {"vi", "vie", "vietnamese"},
        {"id", "ind", "indonesian"},       {"ms", "msa", "may", "malay"},    {"hu", "hun", "hungarian"},
        {"ro", "ron", "rum", "romanian"},  {"uk", "ukr", "ukrainian"},       {"bg", "bul", "bulgarian"},
        {"hr", "hrv", "croatian"},         {"sr", "srp", "serbian"},         {"sk", "slk", "slo", "slovak"},
        {"fa", "fas", "per", "persian"},   {"ta", "tam", "tamil"},           {"is", "isl", "ice", "icelandic"},
    };
    return table;
}

namespace {
std::string normalisedCode(std::string_view code) {
    return platform::lowercased(subtitles_detail::trimWhitespace(code));
}
}  // namespace

bool LanguageEquivalence::codesMatch(std::string_view a, std::string_view b) {
    const std::string left = normalisedCode(a);
    const std::string right = normalisedCode(b);
    // Only the left side needs this test: an empty right side differs from a non-empty left one
    // and is in no group.
    if (left.empty()) return false;
    // Lets codes outside the table match themselves, as "xx" does " XX ".
    if (left == right) return true;
    return std::any_of(groups().begin(), groups().end(),
                       [&](const auto& group) { return group.count(left) && group.count(right); });
}

std::optional<std::string> LanguageEquivalence::twoLetterCode(std::string_view code) {
    const std::string key = normalisedCode(code);
    for (const auto& group : groups()) {
        if (!group.count(key)) continue;
        for (const auto& member : group) {
            // "GER" becomes "ger", is found in the German group and gives "de".
            if (member.size() == 2) return member;
        }
    }
    return std::nullopt;
}

}  // namespace halvex
