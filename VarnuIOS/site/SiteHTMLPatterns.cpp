/*
 * Holds the regular expressions for the site's pages, each paired with literal texts that every
 * match must contain. mayMatch looks for those texts with a plain scan, so a text that lacks one
 * can be ruled out without running the regex. needsOfLiteral works out such texts for a pattern
 * built around a literal, and gives none when case folding could let a match do without it. The
 * pairing must err on the loose side: a missing need costs only time, while a wrong one silently
 * hides real matches. Each named pattern is built on its first use and shared from then on.
 */
#include "VarnuIOS/site/SiteHTMLPatterns.h"

#include <algorithm>

namespace varnu {

using platform::Regex;

namespace {

// Works without the locale and leaves bytes from 0x80 up as they are, so the Han text in a need is
// compared byte for byte.
char patternsAsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// A scalar whose case ICU's folding leaves alone and that no other single scalar folds to: ASCII
// other than the letters "s" and "k", and the Han and CJK punctuation blocks. (Pairs such as "ss",
// "st" and "ff" are the folds of single scalars; literals with "s" are refused already, the "f"
// pairs below.)
bool foldsOnlyToItself(char32_t scalar) {
    if (scalar < 0x80) {
        const char lower = patternsAsciiLower(static_cast<char>(scalar));
        return lower != 's' && lower != 'k';
    }
    // Han characters such as 剧 (U+5267) pass. Full-width letters such as U+FF21 lie outside both
    // ranges and are refused, because they have two cases.
    return (scalar >= 0x3000 && scalar <= 0x303F) || (scalar >= 0x4E00 && scalar <= 0x9FFF);
}

}  // namespace

bool containsIgnoringASCIICase(std::string_view text, std::string_view needle) {
    // Besides giving the usual answer for an empty needle, this makes reading needle[0] below
    // valid.
    if (needle.empty()) return true;
    // Without this test the unsigned subtraction for `last` would wrap: 3 - 5 becomes a huge
    // number and the loop would read far past the text.
    if (needle.size() > text.size()) return false;
    const char first = patternsAsciiLower(needle[0]);
    // Both forms of the first byte are worked out once, so that most positions are rejected by two
    // comparisons without converting the byte of the text.
    const char firstUpper = (first >= 'a' && first <= 'z') ? static_cast<char>(first - 'a' + 'A') : first;
    const std::size_t last = text.size() - needle.size();
    // `last` itself is a valid start: for a text and needle of 5 bytes each it is 0 and one
    // position is tried.
    for (std::size_t i = 0; i <= last; ++i) {
        const char c = text[i];
        if (c != first && c != firstUpper) continue;
        std::size_t k = 1;
        while (k < needle.size() && patternsAsciiLower(text[i + k]) == patternsAsciiLower(needle[k])) ++k;
        if (k == needle.size()) return true;
    }
    return false;
}

// Nothing checks `needs` against the pattern. Whoever changes a pattern must make sure that each
// text listed is still part of every possible match.
SiteHTMLPattern::SiteHTMLPattern(std::string_view pattern, Regex::Options options, std::vector<std::string> needs)
    : regex_(pattern, options), needs_(std::move(needs)) {}

// All needs must be present, in any order and place. With an empty list the answer is true, so
// such a pattern is always handed to the regex.
bool SiteHTMLPattern::mayMatch(std::string_view text) const {
    return std::all_of(needs_.begin(), needs_.end(),
                       [&](const std::string& need) { return containsIgnoringASCIICase(text, need); });
}

std::vector<std::string> SiteHTMLPattern::needsOfLiteral(std::string_view literal) {
    // Decode the UTF-8 scalars; anything unusual (ill-formed, another script) gives no need.
    for (std::size_t i = 0; i < literal.size();) {
        const auto lead = static_cast<unsigned char>(literal[i]);
        char32_t scalar = lead;
        std::size_t length = 1;
        // Decodes a three-byte sequence: E5 89 A7 gives 0x5000 | 0x240 | 0x27 = 0x5267, which is
        // 剧. Sequences of two or four bytes, stray continuation bytes and a sequence cut off at
        // the end go to the next branch and give no need.
        if (lead >= 0xE0 && lead < 0xF0 && i + 2 < literal.size()) {
            scalar = ((lead & 0x0Fu) << 12) | ((static_cast<unsigned char>(literal[i + 1]) & 0x3Fu) << 6) |
                     (static_cast<unsigned char>(literal[i + 2]) & 0x3Fu);
            length = 3;
        } else if (lead >= 0x80) {
            return {};
        }
        // One doubtful character gives up the whole literal: "leech" is returned as a need, but
        // "seed" gives none because of its "s".
        if (!foldsOnlyToItself(scalar)) return {};
        i += length;
    }
    if (literal.empty()) return {};
    // Ligatures fold to "ff", "fi" and "fl": a literal holding one of those could match one.
    for (std::size_t i = 0; i + 1 < literal.size(); ++i) {
        // The second letter is looked up in "fil", which covers the three pairs at once. "profile"
        // is refused for its "fi".
        if (patternsAsciiLower(literal[i]) == 'f' &&
            std::string_view("fil").find(patternsAsciiLower(literal[i + 1])) != std::string_view::npos) {
            return {};
        }
    }
    return {std::string(literal)};
}

namespace sitepatterns {

namespace {
constexpr Regex::Options caseless = Regex::Options::caseInsensitive;
constexpr Regex::Options exact = Regex::Options::none;
}  // namespace

// The arguments after the pattern text become its list of needs, and leaving them out gives an
// empty list. The local static is initialized once even when several threads make the first call
// together.
#define VARNU_SITE_PATTERN(name, options, text, ...)                        \
    const SiteHTMLPattern& name() {                                         \
        static const SiteHTMLPattern pattern(text, options, {__VA_ARGS__}); \
        return pattern;                                                     \
    }

// Needs leave out "s" and "k", hence fragments such as "pan" for span, "ummary" for dbsummary, and
// "de" with "cr" for kdescr. The size pattern can ask only for "b", the one letter that all its
// units share. The parsers read captures by position, so a new capturing group placed before an
// existing one would shift the indexes they use.
VARNU_SITE_PATTERN(imageTag, caseless, R"re(<img\b[^>]*>)re", "<img", ">")
VARNU_SITE_PATTERN(digitRun, caseless, R"re(\d[\d,]*)re")
VARNU_SITE_PATTERN(date, caseless, R"re(\b20\d{2}[-/]\d{1,2}[-/]\d{1,2}(?:\s+\d{1,2}:\d{2}(?::\d{2})?)?\b)re", "20")
VARNU_SITE_PATTERN(size, caseless, R"re(\b\d+(?:\.\d+)?\s*(?:Ki?B|Mi?B|Gi?B|Ti?B|Pi?B|KB|MB|GB|TB)\b)re", "b")

VARNU_SITE_PATTERN(categoryLink, caseless,
                   R"re(<a\b[^>]*href\s*=\s*[\"']([^\"']*(?:\?|&)cat=(\d+)[^\"']*)[\"'][^>]*>([\s\S]*?)</a>)re", "<a",
                   "href", "cat=", "</a>")
VARNU_SITE_PATTERN(
    detailsLink, caseless,
    R"re(<a\b[^>]*href\s*=\s*[\"']([^\"']*details\.php\?[^\"']*\bid=(\d+)[^\"']*)[\"'][^>]*>([\s\S]*?)</a>)re", "<a",
    "href", ".php?", "id=", "</a>")
VARNU_SITE_PATTERN(anyLink, caseless, R"re(<a\b[^>]*href\s*=\s*[\"'][^\"']*[\"'][^>]*>([\s\S]*?)</a>)re", "<a", "href",
                   "</a>")
VARNU_SITE_PATTERN(span, caseless, R"re(<span\b([^>]*)>([\s\S]*?)</span>)re", "pan", "</")
VARNU_SITE_PATTERN(promotionTimeSuffix, exact, R"re(\s*\[\s*优惠剩余时间[\s\S]*$)re", "[", "优惠剩余时间")

VARNU_SITE_PATTERN(heading1, caseless, R"re(<h1[^>]*>([\s\S]*?)</h1>)re", "<h1", "</h1>")
VARNU_SITE_PATTERN(heading2, caseless, R"re(<h2[^>]*>([\s\S]*?)</h2>)re", "<h2", "</h2>")
VARNU_SITE_PATTERN(titleMark, caseless, R"re(\s*\[(?:免费|free|优惠[^\]]*|2x[^\]]*|50%[^\]]*|30%[^\]]*)\])re", "[", "]")
VARNU_SITE_PATTERN(summary, caseless, R"re(<dd\b[^>]*\bid\s*=\s*[\"']dbsummary[\"'][^>]*>([\s\S]*?)</dd>)re", "<dd",
                   "ummary", "</dd>")
VARNU_SITE_PATTERN(descriptionDiv, caseless, R"re(<div\b[^>]*\bid\s*=\s*[\"']kdescr[\"'][^>]*>)re", "<div", "de", "cr")
VARNU_SITE_PATTERN(descriptionID, caseless, R"re(\bid\s*=\s*[\"']kdescr[\"'])re", "id", "de", "cr")
VARNU_SITE_PATTERN(synopsis, caseless,
                   R"re((?:\*\s*)?(?:剧情介绍|剧情简介|剧\s*情)\s*[:：]?\s*(.+?)(?=\s*(?:【影片参数】|影片参数|$)))re",
                   "剧")
VARNU_SITE_PATTERN(fileNameCharacter, exact, R"re([\\/:*?\"<>|])re")

#undef VARNU_SITE_PATTERN

std::vector<const SiteHTMLPattern*> all() {
    // The list is kept by hand, so a new pattern has to be added here too or it escapes the checks
    // that run over all of them. A call builds every pattern not used before.
    return {&imageTag(),
            &digitRun(),
            &date(),
            &size(),
            &categoryLink(),
            &detailsLink(),
            &anyLink(),
            &span(),
            &promotionTimeSuffix(),
            &heading1(),
            &heading2(),
            &titleMark(),
            &summary(),
            &descriptionDiv(),
            &descriptionID(),
            &synopsis(),
            &fileNameCharacter()};
}

}  // namespace sitepatterns
}  // namespace varnu
