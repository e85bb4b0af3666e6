/*
 * Runs ICU regular expressions over UTF-8 text and reports matches in both UTF-16 and byte
 * positions. A pattern is compiled once into a shared Compiled; each search converts its text to
 * UTF-16, makes its own matcher and steps through the matches, and SearchText turns ICU's
 * positions back into byte offsets. An optional budget is charged from ICU's callback while a
 * search runs. ICU failures, a spent budget among them, surface as RegexError.
 */
#include "Platform/Foundation/Regex.h"

#include <unicode/parseerr.h>
#include <unicode/regex.h>
#include <unicode/utf8.h>
#include <unicode/utypes.h>

#include <stdexcept>

#include "Platform/Foundation/TextICU.h"

namespace platform {

bool detail::payRegexBudgetTick(RegexBudget& budget) { return budget.payTick(); }

namespace {

uint32_t icuFlags(Regex::Options options) {
    const auto has = [options](Regex::Options flag) {
        return (static_cast<unsigned>(options) & static_cast<unsigned>(flag)) != 0;
    };
    uint32_t flags = 0;
    if (has(Regex::Options::caseInsensitive)) flags |= UREGEX_CASE_INSENSITIVE;
    if (has(Regex::Options::allowCommentsAndWhitespace)) flags |= UREGEX_COMMENTS;
    if (has(Regex::Options::ignoreMetacharacters)) flags |= UREGEX_LITERAL;
    if (has(Regex::Options::dotMatchesLineSeparators)) flags |= UREGEX_DOTALL;
    if (has(Regex::Options::anchorsMatchLines)) flags |= UREGEX_MULTILINE;
    if (has(Regex::Options::useUnixLineSeparators)) flags |= UREGEX_UNIX_LINES;
    if (has(Regex::Options::useUnicodeWordBoundaries)) flags |= UREGEX_UWORD;
    return flags;
}

// Also the way a spent budget reaches the caller: U_REGEX_STOPPED_BY_CALLER becomes a matchFailed
// error carrying that ICU name.
void checkMatcher(UErrorCode status) {
    if (U_FAILURE(status)) {
        throw RegexError(RegexError::Kind::matchFailed, std::string("regular expression match failed: ") + u_errorName(status),
                         u_errorName(status));
    }
}

// The text being searched in ICU's form. The byte offset of a UTF-16 position is found by walking
// the UTF-8 text from the nearest position already known, reading it exactly as toICU did (one
// U+FFFD per ill-formed sequence): matches come in order, so a whole search walks the text about
// once, with no table as large as the text.
class SearchText {
public:
    // `original` is only a view, so the caller's text must outlive this object.
    explicit SearchText(std::string_view utf8) : original(utf8), icu(detail::toICU(utf8)) {}

    std::string_view original;
    icu::UnicodeString icu;

    // Called with each match's start before its other positions, which lie after it.
    std::size_t byteOffset(int32_t utf16, bool startsMatch = false) const {
        // `cursor_` is the furthest position reached and `anchor_` the start of a recent match. A
        // position behind the cursor, such as a group inside the match just measured, is walked
        // again from the anchor, or from the beginning when it lies before the anchor, as a group
        // captured in a lookbehind can. In "aé😀b" the UTF-16 position 4, just before "b", gives
        // byte 7 (1 + 2 + 4).
        if (utf16 >= cursor_.units) {
            walk(cursor_, utf16);
            if (startsMatch) anchor_ = cursor_;
            return cursor_.bytes;
        }
        Position from = utf16 >= anchor_.units ? anchor_ : Position{};
        walk(from, utf16);
        return from.bytes;
    }

private:
    struct Position {
        int32_t units = 0;
        int32_t bytes = 0;
    };

    // Moves `at` forward to `units`; a position inside a surrogate pair stays at its code point.
    void walk(Position& at, int32_t units) const {
        const auto* bytes = reinterpret_cast<const uint8_t*>(original.data());
        const auto length = static_cast<int32_t>(original.size());
        while (at.units < units && at.bytes < length) {
            int32_t next = at.bytes;
            UChar32 c = bytes[next];
            if (c < 0x80) {
                ++next;
            } else {
                // U8_NEXT moves past the whole ill-formed sequence and sets a negative value;
                // counting it as one U+FFFD, one unit wide, keeps the walk in step with the
                // converted text.
                U8_NEXT(bytes, next, length, c);
                if (c < 0) c = 0xFFFD;
            }
            const int32_t width = U_IS_SUPPLEMENTARY(c) ? 2 : 1;
            // Asked for unit 1 of a text that starts with an emoji, the walk stops here at byte 0,
            // so an offset never splits a UTF-8 sequence.
            if (at.units + width > units) break;
            at.units += width;
            at.bytes = next;
        }
    }

    mutable Position cursor_;
    mutable Position anchor_;
};

}  // namespace

// Shared by the Regex and the matches it returns, so a Match can still look up group names after
// its Regex is gone.
struct Regex::Compiled {
    std::unique_ptr<icu::RegexPattern> pattern;

    // The match the matcher stands on, with UTF-16 ranges, byte ranges and substrings.
    static Match makeMatch(const icu::RegexMatcher& matcher, const SearchText& search,
                           const std::shared_ptr<const Compiled>& compiled) {
        Match match;
        match.compiled_ = compiled;
        UErrorCode status = U_ZERO_ERROR;
        // Group 0 is the whole match and groupCount leaves it out, hence `<=`. Taking it first
        // sets the anchor from which the other groups are measured.
        for (int32_t g = 0; g <= matcher.groupCount(); ++g) {
            Match::Group group;
            const int32_t start = matcher.start(g, status);
            const int32_t end = matcher.end(g, status);
            checkMatcher(status);
            // ICU gives -1 for a group that took no part in the match. Its entry is still added,
            // without text, so that indexes in `ranges_` equal group numbers; a group that matched
            // nothing gets an empty string instead.
            if (start >= 0) {
                group.utf16 = {static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)};
                const std::size_t byteStart = search.byteOffset(start, g == 0);
                const std::size_t byteEnd = search.byteOffset(end);
                group.bytes = {byteStart, byteEnd - byteStart};
                group.text = std::string(search.original.substr(byteStart, byteEnd - byteStart));
            }
            match.ranges_.push_back(std::move(group));
        }
        return match;
    }
};

Regex::Regex(std::string_view pattern, Options options) : pattern_(pattern), options_(options) {
    UParseError parseError{};
    UErrorCode status = U_ZERO_ERROR;
    auto compiled = std::make_shared<Compiled>();
    compiled->pattern.reset(icu::RegexPattern::compile(detail::toICU(pattern), icuFlags(options), parseError, status));
    if (U_FAILURE(status) || !compiled->pattern) {
        // ICU may leave the offset negative when the error has no known place; it is then reported
        // as 0.
        const std::size_t offset = parseError.offset > 0 ? static_cast<std::size_t>(parseError.offset) : 0;
        throw RegexError(RegexError::Kind::invalidPattern,
                         "invalid regular expression \"" + pattern_ + "\": " + u_errorName(status) + " at offset " +
                             std::to_string(offset),
                         u_errorName(status), offset);
    }
    compiled_ = std::move(compiled);
}

std::size_t Regex::numberOfCaptureGroups() const {
    UErrorCode status = U_ZERO_ERROR;
    // The count is asked of a matcher, so one is made here without any text to search.
    std::unique_ptr<icu::RegexMatcher> matcher(compiled_->pattern->matcher(status));
    checkMatcher(status);
    return static_cast<std::size_t>(matcher->groupCount());
}

namespace {

// ICU calls this once per tick of 10,000 steps; stopping makes the search fail with
// U_REGEX_STOPPED_BY_CALLER.
UBool payTick(const void* budget, int32_t) {
    // ICU passes its context as const, while paying a tick changes the budget. Returning false
    // stops the search.
    return static_cast<UBool>(detail::payRegexBudgetTick(*static_cast<RegexBudget*>(const_cast<void*>(budget))));
}

// The matcher refers to `text` without copying it, so the UnicodeString must outlive the matcher
// and stay unchanged. The callers keep both in the same scope, the text declared first.
std::unique_ptr<icu::RegexMatcher> makeMatcher(const icu::RegexPattern& pattern, const icu::UnicodeString& text,
                                               RegexBudget* budget) {
    // A short search can finish before its first tick, so without this check a spent budget would
    // still let it run.
    if (budget && budget->isSpent()) checkMatcher(U_REGEX_STOPPED_BY_CALLER);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(text, status));
    checkMatcher(status);
    if (budget) {
        matcher->setMatchCallback(payTick, budget, status);
        checkMatcher(status);
    }
    return matcher;
}

// Hands each match to `onMatch` until that returns false or none is left. ICU's find steps on
// after an empty match, so a pattern such as "a*" cannot hold the loop in place.
template <typename OnMatch>
void forEachMatch(const icu::RegexPattern& pattern, const SearchText& text, RegexBudget* budget, OnMatch&& onMatch) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher = makeMatcher(pattern, text.icu, budget);
    while (true) {
        const bool found = matcher->find(status);
        checkMatcher(status);
        if (!found || !onMatch(*matcher)) return;
    }
}

}  // namespace

std::optional<Regex::Match> Regex::firstMatch(std::string_view text, RegexBudget* budget) const {
    std::optional<Match> first;
    const SearchText search(text);
    forEachMatch(*compiled_->pattern, search, budget, [&](const icu::RegexMatcher& matcher) {
        first = Compiled::makeMatch(matcher, search, compiled_);
        return false;
    });
    return first;
}

std::vector<Regex::Match> Regex::matches(std::string_view text, RegexBudget* budget) const {
    std::vector<Match> all;
    const SearchText search(text);
    forEachMatch(*compiled_->pattern, search, budget, [&](const icu::RegexMatcher& matcher) {
        all.push_back(Compiled::makeMatch(matcher, search, compiled_));
        return true;
    });
    return all;
}

std::optional<Regex::Match> Regex::firstMatch(std::string_view text) const { return firstMatch(text, nullptr); }
std::optional<Regex::Match> Regex::firstMatch(std::string_view text, RegexBudget& budget) const {
    return firstMatch(text, &budget);
}
std::vector<Regex::Match> Regex::matches(std::string_view text) const { return matches(text, nullptr); }
std::vector<Regex::Match> Regex::matches(std::string_view text, RegexBudget& budget) const {
    return matches(text, &budget);
}

// Counts without building Match objects, which saves the offset walks and the substring copies.
std::size_t Regex::numberOfMatches(std::string_view text) const {
    std::size_t count = 0;
    const SearchText search(text);
    forEachMatch(*compiled_->pattern, search, nullptr, [&](const icu::RegexMatcher&) {
        ++count;
        return true;
    });
    return count;
}

std::string Regex::replacingMatches(std::string_view text, std::string_view replacementTemplate) const {
    return replacingMatches(text, replacementTemplate, nullptr);
}

std::string Regex::replacingMatches(std::string_view text, std::string_view replacementTemplate,
                                    RegexBudget& budget) const {
    return replacingMatches(text, replacementTemplate, &budget);
}

std::string Regex::replacingMatches(std::string_view text, std::string_view replacementTemplate,
                                    RegexBudget* budget) const {
    const SearchText search(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher = makeMatcher(*compiled_->pattern, search.icu, budget);
    const icu::UnicodeString replacement = detail::toICU(replacementTemplate);
    icu::UnicodeString result;
    // find returns false on failure as well as at the end, so the status is checked again after
    // the loop. appendReplacement copies the text since the previous match, then the expanded
    // template, and appendTail adds the rest. A bad template is noticed only once something
    // matches. The result comes back from UTF-16, so ill-formed input bytes return as U+FFFD even
    // where nothing matched.
    while (matcher->find(status)) {
        matcher->appendReplacement(result, replacement, status);
        if (U_FAILURE(status)) {
            throw RegexError(RegexError::Kind::invalidTemplate,
                             "invalid replacement template \"" + std::string(replacementTemplate) + "\": " + u_errorName(status),
                             u_errorName(status));
        }
    }
    checkMatcher(status);
    matcher->appendTail(result);
    return detail::fromICU(result);
}

std::string Regex::escapedPattern(std::string_view text) {
    // Every ASCII character other than letters, digits and "_" gets a backslash, which ICU reads
    // as "this character literally", inside classes and out.
    std::string out;
    for (char c : text) {
        // Bytes from 0x80 up belong to multi-byte characters, which a backslash in between would
        // break. "a.b-1é" becomes "a\.b\-1é".
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '_' || static_cast<unsigned char>(c) >= 0x80;
        if (!plain) out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

std::string Regex::escapedTemplate(std::string_view text) {
    std::string out;
    for (char c : text) {
        // In a template "$" starts a group reference and a backslash escapes the next character,
        // so "$5" must become "\$5" to appear as written.
        if (c == '$' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// The name is looked up in the pattern, not in this match, so a group that took no part still has
// its number.
std::size_t Regex::Match::groupNumber(std::string_view name) const {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t number = compiled_->pattern->groupNumberFromName(detail::toICU(name), status);
    if (U_FAILURE(status) || number < 0) {
        throw RegexError(RegexError::Kind::unknownGroupName, "no capture group named \"" + std::string(name) + "\"",
                         u_errorName(status));
    }
    return static_cast<std::size_t>(number);
}

std::optional<ByteRange> Regex::Match::byteRange(std::size_t group) const {
    // A number past the last group throws std::out_of_range; nullopt is kept for a group that
    // exists but took no part.
    const Group& found = ranges_.at(group);
    if (!found.text) return std::nullopt;
    return found.bytes;
}

}  // namespace platform
