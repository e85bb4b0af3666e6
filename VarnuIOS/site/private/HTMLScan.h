#pragma once
// Private to the site parsers: the toolkit of SiteHTMLParser over one bound of work.
//
// Pages come from outside and may be of any shape or size, so a parse must end quickly whatever it
// is given. Two things bound it. The structural scans (tags, elements, cells, markup removal,
// entity decoding, white space) are hand-written linear scans with exactly the meaning of the
// shared patterns they stand for (the tag and markup patterns, "\s+"); they never backtrack. Every
// other pattern runs on ICU with one RegexBudget for the whole parse. On top, every operation
// charges the length of its input to a byte budget proportional to the page, so that a page of
// deeply nested rows, whose rows hold one another, cannot make the row loop quadratic. Once either
// budget is spent, operations return their empty results and the page parsers stop where they are:
// the result is what was read until then.
//
// Texts given to these functions are valid UTF-8 (the parsers' entry points replace ill-formed
// bytes with U+FFFD first, as the regex engine reads them). Positions are byte offsets.
// One HTMLScan belongs to one parse on one thread.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Foundation/Regex.h"
#include "VarnuIOS/site/SiteHTMLPatterns.h"

namespace varnu::sitehtml {

// A range of bytes [begin, end) of a text.
struct Span {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::string_view of(std::string_view text) const { return text.substr(begin, end - begin); }
};

// --- Linear scans (pure) ------------------------------------------------------------------------
// The text with every ill-formed UTF-8 sequence replaced by U+FFFD (unchanged when valid).
std::string validUTF8(std::string_view text);
// The pattern `<!--[\s\S]*?-->|<[^>]+>`: every match, in order.
std::vector<Span> tagSpans(std::string_view html);
// The pattern `^<\s*/?\s*([a-zA-Z0-9]+)` (case-insensitive) on one tag: group 1, lower-cased.
std::optional<std::string> tagName(std::string_view tag);
// Elements of one (lower-case) tag name paired like brackets, listed as their closing tags come.
std::vector<Span> elementSpans(std::string_view lowercasedName, std::string_view html);
// The top-level "td" cells of one row's outer HTML (spans into `row`).
std::vector<Span> cellSpans(std::string_view row);
// The seven entity replacements, in their order.
std::string decodeEntities(std::string_view text);
// The markup pattern replaced by " ", entities decoded, `\s+` made one " ", ends trimmed.
std::string plainText(std::string_view html);
// Unicode White_Space (ICU's "\s", the platform's whitespacesAndNewlines).
bool isWhiteSpace(char32_t scalar);
// The text without White_Space at both ends.
std::string_view trimmed(std::string_view text);
// A decimal text of ASCII digits as a 64-bit integer; nothing when empty, not all ASCII digits
// (as the platform's integer parse refuses other digits) or too large.
std::optional<std::int64_t> decimalInteger(std::string_view digits);

// A compiled case-insensitive pattern with its needed texts, kept for reuse (patterns that are
// built from a name or a label are compiled once per text). Null for a pattern ICU refuses.
std::shared_ptr<const SiteHTMLPattern> caselessPattern(const std::string& pattern, std::vector<std::string> needs = {});

// --- The toolkit over one bound of work ---------------------------------------------------------
class HTMLScan {
public:
    // The bounds of work for a parse of `inputBytes` bytes.
    explicit HTMLScan(std::size_t inputBytes);

    // True once a budget ran out; every operation then returns its empty result.
    bool exhausted() const { return exhausted_; }

    std::vector<std::vector<std::string>> captureGroups(const SiteHTMLPattern& pattern, std::string_view text);
    std::optional<std::vector<std::string>> firstGroups(const SiteHTMLPattern& pattern, std::string_view text);
    std::vector<std::string> matchedTexts(const SiteHTMLPattern& pattern, std::string_view text);
    std::optional<std::string> firstMatchedText(const SiteHTMLPattern& pattern, std::string_view text);
    std::optional<Span> firstMatchSpan(const SiteHTMLPattern& pattern, std::string_view text);
    bool hasMatch(const SiteHTMLPattern& pattern, std::string_view text);
    // The text with every match replaced by the template; the text unchanged when out of budget.
    std::string replacing(const SiteHTMLPattern& pattern, std::string_view text, std::string_view replacementTemplate);

    std::vector<std::string_view> elements(std::string_view name, std::string_view html);
    std::vector<std::string_view> cells(std::string_view row);
    std::optional<std::string> attribute(std::string_view name, std::string_view html);
    std::optional<std::string> textOfClass(std::string_view className, std::string_view html);
    std::string plainText(std::string_view html);
    std::int64_t integerInCell(std::string_view html);
    std::int64_t labeledInteger(const std::vector<std::string>& labels, std::string_view html);
    std::string promotion(std::string_view html);

    // Charges a scan of `bytes`; false (and exhausted from now on) when the byte budget is spent.
    bool spend(std::size_t bytes);

private:
    template <class Run>
    auto searching(const SiteHTMLPattern& pattern, std::string_view text, Run&& run) -> decltype(run());

    std::size_t bytesLeft_;
    platform::RegexBudget regexBudget_;
    bool exhausted_ = false;
};

}  // namespace varnu::sitehtml
