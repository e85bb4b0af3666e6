#pragma once
// A compiled regular expression with ICU's engine, the engine behind the platform's
// NSRegularExpression, so patterns mean the same here: ICU syntax, Unicode properties (\p{Han}),
// lookahead and lookbehind, named groups, inline flags such as (?i). Ranges come in UTF-16 code
// units as the platform reports them (`UTF16Range`, like NSRange) and, for C++ callers, as byte
// ranges of the UTF-8 text that was searched, with the matched substrings.
//
// A Regex is immutable once made; one value may be used from any number of threads at once (each
// call makes its own matcher). Texts are UTF-8; ill-formed bytes are searched as U+FFFD each and
// keep their byte positions.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Foundation/RegexError.h"

namespace platform {

// A range in UTF-16 code units; `location == notFound` for a group that took no part in a match
// (the platform's NSRange with NSNotFound).
struct UTF16Range {
    static constexpr std::size_t notFound = SIZE_MAX;
    std::size_t location = notFound;
    std::size_t length = 0;
    bool found() const { return location != notFound; }
    bool operator==(const UTF16Range&) const = default;
};

// A range of bytes in the UTF-8 text that was searched.
struct ByteRange {
    std::size_t offset = 0;
    std::size_t length = 0;
    bool operator==(const ByteRange&) const = default;
};

class RegexBudget;
namespace detail {
bool payRegexBudgetTick(RegexBudget& budget);
}

// A budget of engine work shared by the searches of one job over outside input (one parse of a
// downloaded page), so that a pattern that backtracks badly on hostile text ends instead of
// running for minutes. ICU counts its backtracking steps in ticks of 10,000; each search given the
// budget pays one tick at a time, and a search that finds the budget spent stops and throws
// RegexError (matchFailed, icuError "U_REGEX_STOPPED_BY_CALLER"); once spent, every later search
// with it throws at once. Steps, not time, so the cut falls at the same place on every machine. A
// search of fewer than 10,000 steps costs nothing. Owned by the job; one thread at a time.
class RegexBudget {
public:
    static constexpr std::uint64_t stepsPerTick = 10'000;

    explicit RegexBudget(std::uint64_t steps) : ticks_(steps / stepsPerTick) {}

    std::uint64_t remainingSteps() const { return ticks_ * stepsPerTick; }
    // True once a search ran out of budget.
    bool isSpent() const { return spent_; }

private:
    friend bool detail::payRegexBudgetTick(RegexBudget& budget);
    // Pays one tick; false (and spent from now on) when none was left.
    bool payTick() {
        if (ticks_ == 0) {
            spent_ = true;
            return false;
        }
        --ticks_;
        return true;
    }

    std::uint64_t ticks_;
    bool spent_ = false;
};

class Regex {
    struct Compiled;  // the ICU pattern, shared by the Regex and its matches

public:
    // The platform's NSRegularExpression.Options, each mapped to ICU's flag of the same meaning.
    enum class Options : unsigned {
        none = 0,
        caseInsensitive = 1u << 0,             // (?i)
        allowCommentsAndWhitespace = 1u << 1,  // (?x)
        ignoreMetacharacters = 1u << 2,        // the whole pattern is literal text
        dotMatchesLineSeparators = 1u << 3,    // (?s)
        anchorsMatchLines = 1u << 4,           // (?m): ^ and $ at every line
        useUnixLineSeparators = 1u << 5,       // only \n ends a line
        useUnicodeWordBoundaries = 1u << 6,    // \b by Unicode word rules
    };

    // One match: the whole match is group 0, capture groups follow in pattern order.
    class Match {
    public:
        // 1 + the number of capture groups of the pattern.
        std::size_t numberOfRanges() const { return ranges_.size(); }
        // The UTF-16 range of a group; notFound when the group took no part. Throws
        // std::out_of_range for a group number the pattern does not have.
        UTF16Range range(std::size_t group = 0) const { return ranges_.at(group).utf16; }
        // The same for a named group; throws RegexError (unknownGroupName) for a name the
        // pattern does not have (the platform raises on it too).
        UTF16Range range(std::string_view name) const { return range(groupNumber(name)); }
        // The byte range of a group in the searched UTF-8 text; none when it took no part.
        std::optional<ByteRange> byteRange(std::size_t group = 0) const;
        std::optional<ByteRange> byteRange(std::string_view name) const { return byteRange(groupNumber(name)); }
        // The matched text of a group; none when it took no part (empty when it matched empty).
        std::optional<std::string> group(std::size_t group = 0) const { return ranges_.at(group).text; }
        std::optional<std::string> group(std::string_view name) const { return group(groupNumber(name)); }

    private:
        friend class Regex;
        struct Group {
            UTF16Range utf16;
            ByteRange bytes;
            std::optional<std::string> text;
        };
        std::size_t groupNumber(std::string_view name) const;
        std::vector<Group> ranges_;
        std::shared_ptr<const Compiled> compiled_;  // for group names
    };

    // Compiles the pattern; throws RegexError (invalidPattern) when ICU refuses it.
    explicit Regex(std::string_view pattern, Options options = Options::none);

    const std::string& pattern() const { return pattern_; }
    Options options() const { return options_; }
    std::size_t numberOfCaptureGroups() const;

    // The first match in the text, or none (`firstMatch(in:options:range:)` over the whole text).
    // The forms with a budget pay for their work from it (see RegexBudget).
    std::optional<Match> firstMatch(std::string_view text) const;
    std::optional<Match> firstMatch(std::string_view text, RegexBudget& budget) const;
    // Whether the pattern matches anywhere in the text.
    bool hasMatch(std::string_view text) const { return firstMatch(text).has_value(); }
    // Every non-overlapping match, in order (`matches(in:options:range:)`).
    std::vector<Match> matches(std::string_view text) const;
    std::vector<Match> matches(std::string_view text, RegexBudget& budget) const;
    std::size_t numberOfMatches(std::string_view text) const;

    // The text with every match replaced by the template (`stringByReplacingMatches(in:...
    // withTemplate:)`): "$0".."$n" and "${name}" insert groups, "\" makes the next character
    // literal ("\$"). Throws RegexError (invalidTemplate) when the template names a group the
    // pattern does not have.
    std::string replacingMatches(std::string_view text, std::string_view replacementTemplate) const;
    std::string replacingMatches(std::string_view text, std::string_view replacementTemplate,
                                 RegexBudget& budget) const;

    // The pattern that matches `text` literally, and the template that inserts it literally.
    static std::string escapedPattern(std::string_view text);
    static std::string escapedTemplate(std::string_view text);

private:
    std::optional<Match> firstMatch(std::string_view text, RegexBudget* budget) const;
    std::vector<Match> matches(std::string_view text, RegexBudget* budget) const;
    std::string replacingMatches(std::string_view text, std::string_view replacementTemplate,
                                 RegexBudget* budget) const;

    std::string pattern_;
    Options options_;
    std::shared_ptr<const Compiled> compiled_;
};

constexpr Regex::Options operator|(Regex::Options a, Regex::Options b) {
    return static_cast<Regex::Options>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}

}  // namespace platform
