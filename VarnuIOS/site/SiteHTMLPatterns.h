#pragma once
// The site parsers' patterns, exactly as written for ICU (case-insensitive, but for the two
// replacements that are case-sensitive), each compiled once, with the plain texts a match cannot
// do without. Before a pattern runs over a text, the parsers look for those texts (a linear scan,
// ASCII letters in either case): a text that lacks one cannot match, so the engine, its
// conversion and its backtracking are skipped. The needed texts are chosen so that ICU's case
// folding cannot make a match without them (no letter "s" or "k", whose folds reach U+017F and
// U+212A, no "ff", "fi" or "fl", the folds of ligatures; otherwise only ASCII and Han). Any thread.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Foundation/Regex.h"

namespace varnu {

class SiteHTMLPattern {
public:
    SiteHTMLPattern(std::string_view pattern, platform::Regex::Options options, std::vector<std::string> needs);

    const platform::Regex& regex() const { return regex_; }
    const std::vector<std::string>& needs() const { return needs_; }
    // False when `text` lacks a needed text (then the pattern has no match in it).
    bool mayMatch(std::string_view text) const;

    // The needed texts of a pattern made of `literal` (a label, an attribute or class name) and
    // more: the literal itself when case folding cannot change it (see above), else nothing.
    static std::vector<std::string> needsOfLiteral(std::string_view literal);

private:
    platform::Regex regex_;
    std::vector<std::string> needs_;
};

// Whether `text` contains `needle`, ASCII letters compared without regard to case.
bool containsIgnoringASCIICase(std::string_view text, std::string_view needle);

namespace sitepatterns {

// Shared
const SiteHTMLPattern& imageTag();  // <img\b[^>]*>
const SiteHTMLPattern& digitRun();  // \d[\d,]*
const SiteHTMLPattern& date();      // a date of 2000-2099 with an optional time
const SiteHTMLPattern& size();      // a number with a byte unit

// List page
const SiteHTMLPattern& categoryLink();         // groups: href, category id, content
const SiteHTMLPattern& detailsLink();          // groups: href, torrent id, content
const SiteHTMLPattern& anyLink();              // group: content
const SiteHTMLPattern& span();                 // groups: attributes, content
const SiteHTMLPattern& promotionTimeSuffix();  // case-sensitive

// Detail page
const SiteHTMLPattern& heading1();
const SiteHTMLPattern& heading2();
const SiteHTMLPattern& titleMark();
const SiteHTMLPattern& summary();
const SiteHTMLPattern& descriptionDiv();
const SiteHTMLPattern& descriptionID();
const SiteHTMLPattern& synopsis();
const SiteHTMLPattern& fileNameCharacter();  // case-sensitive

// Every pattern above, for suites that check their needed texts.
std::vector<const SiteHTMLPattern*> all();

}  // namespace sitepatterns
}  // namespace varnu
