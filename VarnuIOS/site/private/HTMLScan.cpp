/*
 * Reads tags, elements, table cells, attributes, plain text and numbers out of HTML, in two
 * layers. The free functions are hand-written scans that know nothing of budgets; the class wraps
 * them and the regex searches, and charges the length of the input before the work starts. Regex
 * searches pass through one helper that charges, asks the pattern whether it can match, runs, and
 * turns a regex error into an empty result. Once a budget is spent the scan stays exhausted, so a
 * caller must ask for that state to tell "nothing there" from "stopped early". Compiled patterns
 * sit in a cache shared by all scans and guarded by a mutex.
 */
#include "VarnuIOS/site/private/HTMLScan.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "Platform/Foundation/JSONReaders.h"
#include "Platform/Foundation/RegexError.h"
#include "Platform/Foundation/Text.h"

namespace varnu::sitehtml {

using platform::Regex;

namespace {

// Stands for "no position" throughout, also as the `begin` of a Span that found nothing.
constexpr std::size_t npos = std::string_view::npos;

// Work allowed for one parse, proportional to the page: every operation's input is charged to the
// byte budget, and the ICU steps of all searches to the regex budget. A well-formed list page of
// 100 torrents spends well under a tenth of either (see the parser tests); a hostile 5 MB page
// spends them in about a second.
constexpr std::size_t bytesPerInputByte = 16;
// The fixed part carries small inputs. A page of 100,000 bytes may spend 8,388,608 + 1,600,000 =
// 9,988,608 bytes.
constexpr std::size_t bytesBase = 8u << 20;
constexpr std::uint64_t regexStepsPerInputByte = 3;
// The same 100,000-byte page gets 4,000,000 + 300,000 = 4,300,000 regex steps, shared by all
// searches of its parse.
constexpr std::uint64_t regexStepsBase = 4'000'000;

// One scalar of valid UTF-8 at `i`, with its length in bytes.
char32_t scalarAt(std::string_view text, std::size_t i, std::size_t& length) {
    // Read as unsigned, since a plain char may be negative for bytes from 0x80 up and the range
    // tests below would then go wrong.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        length = 1;
        return lead;
    }
    // The lead byte alone decides the length, and continuation bytes are not checked, so `i` must
    // stand on the first byte of a scalar. Example: C3 A9 gives (3 << 6) | 0x29 = U+00E9, length
    // 2.
    if (lead < 0xE0 && i + 1 < text.size()) {
        length = 2;
        return ((lead & 0x1Fu) << 6) | (byte(1) & 0x3Fu);
    }
    if (lead < 0xF0 && i + 2 < text.size()) {
        length = 3;
        return ((lead & 0x0Fu) << 12) | ((byte(1) & 0x3Fu) << 6) | (byte(2) & 0x3Fu);
    }
    if (i + 3 < text.size()) {
        length = 4;
        return ((lead & 0x07u) << 18) | ((byte(1) & 0x3Fu) << 12) | ((byte(2) & 0x3Fu) << 6) | (byte(3) & 0x3Fu);
    }
    // The text ends inside a scalar. A length of 1 keeps callers moving forward, and U+FFFD is not
    // white space, so it stops a trim.
    length = 1;
    return 0xFFFD;
}

// A tag text begins with "</" (a closing tag) or ends with "/>" (a self-closing one).
bool isClosingTag(std::string_view tag) { return tag.size() >= 2 && tag[0] == '<' && tag[1] == '/'; }
bool isSelfClosingTag(std::string_view tag) {
    return tag.size() >= 2 && tag[tag.size() - 2] == '/' && tag.back() == '>';
}

// Bytes from 0x80 up pass unchanged, so multi-byte scalars stay whole, and the locale plays no
// part.
char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The end of `lowerLiteral` matched at `pos` the way ICU's case-insensitive matching compares it:
// ASCII letters in either case, and for "s" also U+017F LATIN SMALL LETTER LONG S (ICU's case
// closure of "s"); npos when it does not match there. Literals are ASCII and lower-case.
std::size_t foldedMatchEnd(std::string_view text, std::size_t pos, std::string_view lowerLiteral) {
    for (char wanted : lowerLiteral) {
        if (pos >= text.size()) return npos;
        const char c = text[pos];
        if (asciiLower(c) == wanted) {
            ++pos;
        } else if (wanted == 's' && text.compare(pos, 2, "\xC5\xBF") == 0) {
            // The long s takes two bytes, so a match can be longer than its literal: "</script>"
            // spelled with it ends 10 bytes on, not 9. Callers must use the returned end rather
            // than add the literal's size.
            pos += 2;
        } else {
            return npos;
        }
    }
    return pos;
}

// The next occurrence of a needle at or after a position, for searches whose positions only grow:
// the last answer is kept, so a scan of the whole text costs one pass.
class NextOccurrence {
public:
    // Keeps views of both texts, which must outlive the object.
    NextOccurrence(std::string_view text, std::string_view lowerLiteral, bool folded)
        : text_(text), literal_(lowerLiteral), folded_(folded) {}

    // The first occurrence that begins at `from` or later (npos when none).
    Span from(std::size_t from) {
        // A kept hit still answers while it lies at or after `from`; a kept miss answers for every
        // later start. Example: a search from 10 that found 50 serves from(30) at once, while
        // from(51) searches anew. This holds only if `from` never goes back below an earlier
        // start, as an occurrence before the kept one would be passed over.
        if (known_ && (found_.begin == npos ? searchedFrom_ <= from : found_.begin >= from)) return found_;
        known_ = true;
        searchedFrom_ = from;
        found_ = search(from);
        return found_;
    }

private:
    Span search(std::size_t from) const {
        if (!folded_) {
            const std::size_t at = text_.find(literal_, from);
            return at == npos ? Span{npos, npos} : Span{at, at + literal_.size()};
        }
        // Folded literals begin with "<", which has no other case.
        for (std::size_t at = text_.find('<', from); at != npos; at = text_.find('<', at + 1)) {
            const std::size_t end = foldedMatchEnd(text_, at, literal_);
            if (end != npos) return Span{at, end};
        }
        return Span{npos, npos};
    }

    std::string_view text_;
    std::string_view literal_;
    bool folded_;
    bool known_ = false;
    std::size_t searchedFrom_ = 0;
    Span found_{npos, npos};
};

// `from` must not be empty, because the search moves on by its length. Inserted text is not
// searched again: one call for "&amp;" turns "&amp;amp;" into "&amp;".
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    if (text.find(from) == npos) return;
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    for (std::size_t at = text.find(from); at != npos; at = text.find(from, at + from.size())) {
        out.append(text, copied, at - copied);
        out.append(to);
        copied = at + from.size();
    }
    out.append(text, copied, npos);
    text = std::move(out);
}

}  // namespace

// --- Linear scans --------------------------------------------------------------------------------

std::string validUTF8(std::string_view text) {
    // Pure ASCII is valid UTF-8 already, so only other texts pay for the round trip through
    // UTF-16.
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        return std::string(text);
    }
    return platform::utf8(platform::utf16(text));
}

bool isWhiteSpace(char32_t scalar) {
    // Tab to carriage return and the space are decided here without a platform call; the controls
    // 0x1C to 0x1F do not count as white space.
    if (scalar < 0x80) return scalar == 0x20 || (scalar >= 0x09 && scalar <= 0x0D);
    return platform::isWhitespaceOrNewline(scalar);
}

// The result is a view into `text` and must not outlive it. A text of white space alone gives an
// empty view.
std::string_view trimmed(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t length = 1;
        if (!isWhiteSpace(scalarAt(text, begin, length))) break;
        begin += length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Going backwards, the start of the last scalar is found by stepping over continuation
        // bytes (10xxxxxx). The ideographic space E3 80 80 is thus judged and removed as one
        // scalar, not byte by byte.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        std::size_t length = 1;
        if (!isWhiteSpace(scalarAt(text, start, length))) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

// At each "<" the comment form is tried first, then the tag form, and scanning goes on after the
// match. A tag may contain another "<", as in the pattern: "a < b <i>" gives the single span [2,
// 9). The two kept searches stop a page full of unclosed "<" from being rescanned to its end each
// time.
std::vector<Span> tagSpans(std::string_view html) {
    std::vector<Span> tags;
    NextOccurrence closeAngle(html, ">", false);
    NextOccurrence commentEnd(html, "-->", false);
    std::size_t pos = 0;
    for (std::size_t i = html.find('<'); i != npos; i = html.find('<', pos)) {
        std::size_t end = npos;
        if (i + 1 < html.size() && html[i + 1] == '!' && html.compare(i, 4, "<!--") == 0) {
            // The search begins after the four opening bytes, so the dashes of "<!-->" cannot also
            // close it. Without an end mark, `end` stays npos and the tag form below takes over.
            if (Span close = commentEnd.from(i + 4); close.begin != npos) end = close.end;
        }
        // The tag form needs at least one character before ">", so "<>" is no tag and the closing
        // search starts two bytes on.
        if (end == npos && i + 1 < html.size() && html[i + 1] != '>') {
            if (Span close = closeAngle.from(i + 2); close.begin != npos) end = close.end;
        }
        if (end == npos) {
            // This "<" opens nothing; the next one is tried from the following byte.
            pos = i + 1;
            continue;
        }
        tags.push_back({i, end});
        pos = end;
    }
    return tags;
}

namespace {

// Walks the tag-name pattern over one tag, handing each character of the lower-cased name to
// `take` (which returns false to stop early); the name's length, 0 when there is none.
template <class Take>
std::size_t walkTagName(std::string_view tag, Take&& take) {
    // Stopping early returns one more than the length so far, to show that the name was not read
    // to its end. White space is skipped before and after one optional slash, so "< / TD >" reads
    // as "td".
    if (tag.empty() || tag[0] != '<') return 0;
    std::size_t i = 1;
    const auto skipWhiteSpace = [&] {
        while (i < tag.size()) {
            std::size_t length = 1;
            if (!isWhiteSpace(scalarAt(tag, i, length))) break;
            i += length;
        }
    };
    skipWhiteSpace();
    if (i < tag.size() && tag[i] == '/') ++i;
    skipWhiteSpace();
    std::size_t length = 0;
    while (i < tag.size()) {
        const char c = tag[i];
        // May point at the local `ascii`, so `take` must use or copy the piece before it returns.
        std::string_view lower;
        std::size_t width = 1;
        char ascii = 0;
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            ascii = asciiLower(c);
            lower = std::string_view(&ascii, 1);
        } else if (static_cast<unsigned char>(c) == 0xC5 && i + 1 < tag.size() && tag[i + 1] == '\xBF') {
            // U+017F LONG S is in ICU's case closure of "s"; its lower case is itself.
            lower = "\xC5\xBF";
            width = 2;
        } else if (static_cast<unsigned char>(c) == 0xE2 && tag.compare(i, 3, "\xE2\x84\xAA") == 0) {
            // U+212A KELVIN SIGN is in the closure of "k" and lower-cases to it.
            lower = "k";
            // `width` counts bytes read from the tag, `lower` the bytes handed on: here three are
            // read and one goes into the name.
            width = 3;
        } else {
            // The name ends at the first other character, so "<h1-x>" is named "h1".
            break;
        }
        if (!take(lower)) return length + 1;  // stopped: the name goes on
        length += lower.size();
        i += width;
    }
    return length;
}

// Whether the tag's lower-cased name is `lowercasedName`.
bool hasTagName(std::string_view tag, std::string_view lowercasedName) {
    std::size_t matched = 0;
    bool differs = false;
    const std::size_t length = walkTagName(tag, [&](std::string_view piece) {
        // The slice is cut short at the end of the wanted name, so a longer tag name differs
        // there: for "td", the third piece of "<tdx>" is compared with "".
        if (lowercasedName.substr(matched, piece.size()) != piece) {
            differs = true;
            return false;
        }
        matched += piece.size();
        return true;
    });
    // The length test refuses a tag name that is only a beginning of the wanted one, such as "<t>"
    // for "td".
    return !differs && length != 0 && length == lowercasedName.size();
}

}  // namespace

std::optional<std::string> tagName(std::string_view tag) {
    std::string name;
    walkTagName(tag, [&](std::string_view piece) {
        name.append(piece);
        return true;
    });
    if (name.empty()) return std::nullopt;
    return name;
}

// Works as a stack: a closing tag pairs with the nearest opening still waiting, so inner elements
// are listed before outer ones. "<div><div></div></div>" gives [5, 16), then [0, 22). Openings
// that are never closed yield nothing.
std::vector<Span> elementSpans(std::string_view lowercasedName, std::string_view html) {
    std::vector<Span> elements;
    std::vector<std::size_t> openings;
    for (const Span& tag : tagSpans(html)) {
        const std::string_view text = tag.of(html);
        if (!hasTagName(text, lowercasedName)) continue;
        if (isClosingTag(text)) {
            // A closing tag with no opening is ignored; without this test `back()` would read an
            // empty vector.
            if (openings.empty()) continue;
            elements.push_back({openings.back(), tag.end});
            openings.pop_back();
        } else if (!isSelfClosingTag(text)) {
            openings.push_back(tag.begin);
        }
    }
    return elements;
}

std::vector<Span> cellSpans(std::string_view row) {
    const std::size_t openingEnd = row.find('>');
    if (openingEnd == npos) return {};
    // The last "</tr" (any case) after the opening tag.
    std::size_t closing = npos;
    // Searching from the end leaves rows of a nested table inside the outer row. The test for 0
    // keeps `at - 1` from wrapping round to npos, which would send rfind back to the end.
    for (std::size_t at = row.rfind('<'); at != npos && at >= openingEnd;
         at = at == 0 ? npos : row.rfind('<', at - 1)) {
        if (foldedMatchEnd(row, at, "</tr") != npos) {
            closing = at;
            break;
        }
    }
    // Without a closing row tag no cells are reported.
    if (closing == npos) return {};
    const std::size_t innerBegin = openingEnd + 1;
    const std::string_view inner = row.substr(innerBegin, closing - innerBegin);

    std::vector<Span> cells;
    // Counts open cells, so that cells of a nested table stay part of the outer one.
    // "<tr><td>a<td>b</td></td></tr>" gives one cell, [4, 24).
    int depth = 0;
    std::size_t cellStart = npos;
    for (const Span& tag : tagSpans(inner)) {
        const std::string_view text = tag.of(inner);
        if (!hasTagName(text, "td")) continue;
        if (!isClosingTag(text)) {
            // A self-closing cell has no closing tag to come, so counting it would leave the depth
            // one too high for the rest of the row.
            if (isSelfClosingTag(text)) continue;
            if (depth == 0) cellStart = tag.begin;
            ++depth;
        } else if (depth >= 2) {
            --depth;
        } else {
            // Tag positions are relative to `inner`; adding `innerBegin` turns them into offsets
            // in `row`. A closing tag at depth 0 adds no cell and just resets the state.
            if (depth == 1 && cellStart != npos) cells.push_back({innerBegin + cellStart, innerBegin + tag.end});
            depth = 0;
            cellStart = npos;
        }
    }
    return cells;
}

std::string decodeEntities(std::string_view text) {
    std::string out(text);
    if (out.find('&') == npos) return out;
    replaceAll(out, "&nbsp;", " ");
    // The order shows in the result. "&amp;lt;" becomes "&lt;" here and "<" further down, while
    // "&amp;nbsp;" ends as "&nbsp;", because that replacement has already run.
    replaceAll(out, "&amp;", "&");
    replaceAll(out, "&quot;", "\"");
    replaceAll(out, "&#039;", "'");
    replaceAll(out, "&apos;", "'");
    replaceAll(out, "&lt;", "<");
    replaceAll(out, "&gt;", ">");
    return out;
}

namespace {

// The markup pattern `<!--[\s\S]*?-->|<script[\s\S]*?</script>|<style[\s\S]*?</style>|<[^>]+>`
// (case-insensitive) with every match replaced by one space.
std::string withoutMarkup(std::string_view html) {
    // The alternatives are tried in the pattern's order at each "<", and the order matters: a
    // script or style block must be tried before the plain tag form, or its content would remain
    // as text.
    std::string out;
    out.reserve(html.size());
    NextOccurrence closeAngle(html, ">", false);
    NextOccurrence commentEnd(html, "-->", false);
    NextOccurrence scriptEnd(html, "</script>", true);
    NextOccurrence styleEnd(html, "</style>", true);
    std::size_t copied = 0;
    std::size_t pos = 0;
    for (std::size_t i = html.find('<'); i != npos; i = html.find('<', pos)) {
        std::size_t end = npos;
        if (i + 1 < html.size() && html[i + 1] == '!' && html.compare(i, 4, "<!--") == 0) {
            if (Span close = commentEnd.from(i + 4); close.begin != npos) end = close.end;
        }
        if (end == npos) {
            if (std::size_t open = foldedMatchEnd(html, i, "<script"); open != npos) {
                // With no closing script tag after it, the opening falls through to the plain tag
                // form: just the tag goes and what follows stays as text.
                if (Span close = scriptEnd.from(open); close.begin != npos) end = close.end;
            }
        }
        if (end == npos) {
            if (std::size_t open = foldedMatchEnd(html, i, "<style"); open != npos) {
                if (Span close = styleEnd.from(open); close.begin != npos) end = close.end;
            }
        }
        if (end == npos && i + 1 < html.size() && html[i + 1] != '>') {
            if (Span close = closeAngle.from(i + 2); close.begin != npos) end = close.end;
        }
        if (end == npos) {
            pos = i + 1;
            continue;
        }
        out.append(html, copied, i - copied);
        // The space keeps words apart: "a<br>b" becomes "a b", not "ab".
        out.push_back(' ');
        copied = pos = end;
    }
    // Also carries over each "<" that opened nothing, since `copied` moves only at a match.
    out.append(html, copied, npos);
    return out;
}

// `\s+` replaced by one space, then White_Space trimmed from both ends.
std::string collapsedWhiteSpace(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool pendingSpace = false;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t length = 1;
        const char32_t scalar = scalarAt(text, i, length);
        if (isWhiteSpace(scalar)) {
            // A run is remembered, not written. At the start `out` is still empty, so leading
            // space is dropped; a trailing run is never followed by a scalar that would write it.
            pendingSpace = !out.empty();
        } else {
            if (pendingSpace) out.push_back(' ');
            pendingSpace = false;
            out.append(text, i, length);
        }
        i += length;
    }
    return out;
}

}  // namespace

// Markup goes before entities are decoded, so "a&lt;b&gt;c" yields "a<b>c" with the decoded
// brackets kept as text. White space comes last, because both earlier steps can add spaces.
std::string plainText(std::string_view html) { return collapsedWhiteSpace(decodeEntities(withoutMarkup(html))); }

std::optional<std::int64_t> decimalInteger(std::string_view digits) {
    // A sign is refused before the platform's parse, so a result is never negative.
    if (digits.empty() || digits[0] == '+' || digits[0] == '-') return std::nullopt;
    return platform::parseStrictDecimalInt64(digits);
}

std::shared_ptr<const SiteHTMLPattern> caselessPattern(const std::string& pattern, std::vector<std::string> needs) {
    static std::mutex mutex;
    // Holds shared pointers, so a pattern still in use by a caller survives when the map is
    // cleared. The key is the pattern text alone: `needs` counts only at the first compile, so one
    // text must always come with the same needs.
    static std::map<std::string, std::shared_ptr<const SiteHTMLPattern>> compiled;
    std::lock_guard lock(mutex);
    if (auto found = compiled.find(pattern); found != compiled.end()) return found->second;
    // Patterns built from names and labels are few; a caller that builds many cannot grow this.
    if (compiled.size() >= 512) compiled.clear();
    std::shared_ptr<const SiteHTMLPattern> regex;
    try {
        regex = std::make_shared<const SiteHTMLPattern>(pattern, Regex::Options::caseInsensitive, std::move(needs));
    } catch (const platform::RegexError&) {
        // An invalid pattern matches nothing; remembered as such.
    }
    // A null is stored too, so a refused pattern is not compiled again while it stays in the map.
    compiled.emplace(pattern, regex);
    return regex;
}

// --- The toolkit over one bound of work ----------------------------------------------------------

namespace {

std::string withoutCommas(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c != ',') out.push_back(c);
    }
    return out;
}

}  // namespace

HTMLScan::HTMLScan(std::size_t inputBytes)
    : bytesLeft_(bytesBase + bytesPerInputByte * inputBytes),
      regexBudget_(regexStepsBase + regexStepsPerInputByte * static_cast<std::uint64_t>(inputBytes)) {}

// A charge equal to what is left passes: with 10 left, 10 succeeds and 11 fails. After a failure
// the scan refuses everything, even smaller charges, so call this before the work it pays for.
bool HTMLScan::spend(std::size_t bytes) {
    if (exhausted_) return false;
    if (bytes > bytesLeft_) {
        bytesLeft_ = 0;
        exhausted_ = true;
        return false;
    }
    bytesLeft_ -= bytes;
    return true;
}

// Result{} is the "nothing" of each caller: an empty vector, no value, or false. The text is
// charged even when `mayMatch` then rules the pattern out.
template <class Run>
auto HTMLScan::searching(const SiteHTMLPattern& pattern, std::string_view text, Run&& run) -> decltype(run()) {
    using Result = decltype(run());
    if (!spend(text.size()) || !pattern.mayMatch(text)) return Result{};
    try {
        return run();
    } catch (const platform::RegexError&) {
        // Out of budget (or ICU gave up on its own stack limit): nothing matched.
        if (regexBudget_.isSpent()) exhausted_ = true;
        // Matches gathered inside `run` before the error are lost with it, so a result is complete
        // or empty. An error with budget left fails this one search and later ones still run.
        return Result{};
    }
}

std::vector<std::vector<std::string>> HTMLScan::captureGroups(const SiteHTMLPattern& pattern, std::string_view text) {
    return searching(pattern, text, [&] {
        std::vector<std::vector<std::string>> all;
        for (const auto& match : pattern.regex().matches(text, regexBudget_)) {
            std::vector<std::string> groups;
            // Group 1 of the pattern lands at index 0. A group that took no part becomes "", which
            // keeps the later indexes in place.
            for (std::size_t g = 1; g < match.numberOfRanges(); ++g) groups.push_back(match.group(g).value_or(""));
            all.push_back(std::move(groups));
        }
        return all;
    });
}

std::optional<std::vector<std::string>> HTMLScan::firstGroups(const SiteHTMLPattern& pattern, std::string_view text) {
    return searching(pattern, text, [&]() -> std::optional<std::vector<std::string>> {
        auto match = pattern.regex().firstMatch(text, regexBudget_);
        // No value means no match; a pattern without groups that matches gives an empty vector.
        // Callers therefore test both before reading index 0.
        if (!match) return std::nullopt;
        std::vector<std::string> groups;
        for (std::size_t g = 1; g < match->numberOfRanges(); ++g) groups.push_back(match->group(g).value_or(""));
        return groups;
    });
}

std::vector<std::string> HTMLScan::matchedTexts(const SiteHTMLPattern& pattern, std::string_view text) {
    return searching(pattern, text, [&] {
        std::vector<std::string> all;
        for (const auto& match : pattern.regex().matches(text, regexBudget_)) all.push_back(match.group().value_or(""));
        return all;
    });
}

std::optional<std::string> HTMLScan::firstMatchedText(const SiteHTMLPattern& pattern, std::string_view text) {
    return searching(pattern, text, [&]() -> std::optional<std::string> {
        auto match = pattern.regex().firstMatch(text, regexBudget_);
        if (!match) return std::nullopt;
        return match->group().value_or("");
    });
}

std::optional<Span> HTMLScan::firstMatchSpan(const SiteHTMLPattern& pattern, std::string_view text) {
    return searching(pattern, text, [&]() -> std::optional<Span> {
        auto match = pattern.regex().firstMatch(text, regexBudget_);
        if (!match) return std::nullopt;
        // Offsets count from the start of `text`, so a caller that passed a slice must add the
        // slice's own position.
        const auto bytes = match->byteRange();
        if (!bytes) return std::nullopt;
        return Span{bytes->offset, bytes->offset + bytes->length};
    });
}

// False also comes back when the budget is spent, so it does not prove that the text lacks the
// pattern.
bool HTMLScan::hasMatch(const SiteHTMLPattern& pattern, std::string_view text) {
    return searching(pattern, text, [&] { return pattern.regex().firstMatch(text, regexBudget_).has_value(); });
}

std::string HTMLScan::replacing(const SiteHTMLPattern& pattern, std::string_view text,
                                std::string_view replacementTemplate) {
    // The optional tells a failed search from a replacement whose result is the empty string.
    std::optional<std::string> replaced = searching(pattern, text, [&]() -> std::optional<std::string> {
        return pattern.regex().replacingMatches(text, replacementTemplate, regexBudget_);
    });
    return replaced ? std::move(*replaced) : std::string(text);
}

// The views point into `html`, which must outlive them. The name is lower-cased here because the
// pairing compares it with lower-cased tag names.
std::vector<std::string_view> HTMLScan::elements(std::string_view name, std::string_view html) {
    std::vector<std::string_view> found;
    if (!spend(html.size())) return found;
    for (const Span& span : elementSpans(platform::lowercased(name), html)) found.push_back(span.of(html));
    return found;
}

std::vector<std::string_view> HTMLScan::cells(std::string_view row) {
    std::vector<std::string_view> found;
    if (!spend(row.size())) return found;
    for (const Span& span : cellSpans(row)) found.push_back(span.of(row));
    return found;
}

// The name must follow white space or the start of the text, so "src" skips "data-src" and finds
// the real one after it. An attribute that is present but empty gives "", an absent one no value.
std::optional<std::string> HTMLScan::attribute(std::string_view name, std::string_view html) {
    const auto pattern = caselessPattern("(?:^|\\s)" + Regex::escapedPattern(name) +
                                             "\\s*=\\s*[\\\"']([^\\\"']*)[\\\"']",
                                         SiteHTMLPattern::needsOfLiteral(name));
    if (!pattern) return std::nullopt;
    auto groups = firstGroups(*pattern, html);
    if (!groups || groups->empty()) return std::nullopt;
    return decodeEntities((*groups)[0]);
}

// The content runs to the first closing tag of any name, so `className` on an element with
// "a<b>b</b>c" gives "a b". The word boundaries let the class stand among others in the attribute.
std::optional<std::string> HTMLScan::textOfClass(std::string_view className, std::string_view html) {
    const auto pattern = caselessPattern("<[^>]*class\\s*=\\s*[\\\"'][^\\\"']*\\b" + Regex::escapedPattern(className) +
                                             "\\b[^\\\"']*[\\\"'][^>]*>([\\s\\S]*?)</[^>]+>",
                                         SiteHTMLPattern::needsOfLiteral(className));
    if (!pattern) return std::nullopt;
    auto groups = firstGroups(*pattern, html);
    if (!groups || groups->empty()) return std::nullopt;
    // Uncharged, as the group is a part of the `html` already paid for by the search.
    return plainText((*groups)[0]);
}

std::string HTMLScan::plainText(std::string_view html) {
    if (!spend(html.size())) return {};
    // The qualifier is needed: unqualified, the name would find this member and call itself
    // without end.
    return sitehtml::plainText(html);
}

std::int64_t HTMLScan::integerInCell(std::string_view html) {
    const std::string text = plainText(html);
    std::optional<std::string> run;
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        // ASCII only: "\d" can only be 0-9, so the digit run is found by hand.
        const std::size_t first = text.find_first_of("0123456789");
        // When the digits run to the end, `find_first_not_of` gives npos and substr clips the huge
        // count. "1,234 peers" gives "1,234", then 1234.
        if (first != npos) run = text.substr(first, text.find_first_not_of("0123456789,", first) - first);
    } else {
        // Outside ASCII the run may hold digits of other scripts, which decimalInteger refuses,
        // and the result is then 0.
        run = firstMatchedText(sitepatterns::digitRun(), text);
    }
    // 0 stands for no digits, for a number too large for 64 bits and for a spent budget alike.
    return decimalInteger(withoutCommas(run.value_or("0"))).value_or(0);
}

// Labels are tried in the order given and the first that matches decides, even if its number is
// too large and gives 0. For the label "Seeders", the text "Seeders: 1,024" gives 1024.
std::int64_t HTMLScan::labeledInteger(const std::vector<std::string>& labels, std::string_view html) {
    const std::string text = plainText(html);
    for (const auto& label : labels) {
        const auto pattern = caselessPattern(Regex::escapedPattern(label) + "\\s*[:：]?\\s*(\\d[\\d,]*)",
                                             SiteHTMLPattern::needsOfLiteral(label));
        if (!pattern) continue;
        auto groups = firstGroups(*pattern, text);
        if (!groups || groups->empty()) continue;
        return decimalInteger(withoutCommas((*groups)[0])).value_or(0);
    }
    return 0;
}

std::string HTMLScan::promotion(std::string_view html) {
    std::string probe;
    for (const auto& image : matchedTexts(sitepatterns::imageTag(), html)) {
        for (const char* name : {"class", "alt", "title"}) {
            if (auto value = attribute(name, image)) {
                if (!probe.empty()) probe.push_back(' ');
                // Attribute values come entity-decoded, so a mark written with entities is found
                // here even though the raw text appended below does not show it.
                probe += *value;
            }
        }
    }
    // A second charge for the same text, since copying and lower-casing it is another pass over
    // the page.
    if (!spend(html.size())) return {};
    probe.push_back(' ');
    probe.append(html);
    probe = platform::lowercased(probe);
    const auto has = [&](std::string_view word) { return probe.find(word) != npos; };
    std::vector<const char*> marks;
    // Marks are listed in this fixed order, whatever their order on the page: "2X Free" gives "免费
    // · 2X". The words searched for must be lower-case, as the probe is.
    if (has("free") || has("免费")) marks.push_back("免费");
    if (has("2x")) marks.push_back("2X");
    if (has("50%") || has("50")) marks.push_back("50%");
    if (has("30%")) marks.push_back("30%");
    if (has("优惠")) marks.push_back("优惠");
    std::string joined;
    for (const char* mark : marks) {
        if (!joined.empty()) joined += " · ";
        joined += mark;
    }
    return joined;
}

}  // namespace varnu::sitehtml
