// The toolkit's public calls: each reads its input as valid UTF-8 and runs within a bound of work
// of its own (the page parsers share one bound over the whole page instead).
#include "VarnuIOS/site/SiteHTMLParser.h"

#include "Platform/Foundation/URL.h"
#include "Platform/Foundation/URLCharacterSet.h"
#include "VarnuIOS/site/private/HTMLScan.h"

namespace varnu {

using sitehtml::HTMLScan;

std::vector<std::vector<std::string>> SiteHTMLParser::captureGroups(std::string_view pattern, std::string_view text) {
    // The pattern is compiled anew on each call, unlike those in sitepatterns, which are compiled
    // once. A pattern that does not compile ends the call with an empty list before the text is
    // touched.
    const auto regex = sitehtml::caselessPattern(std::string(pattern));
    if (!regex) return {};
    const std::string valid = sitehtml::validUTF8(text);
    HTMLScan scan(valid.size());
    return scan.captureGroups(*regex, valid);
}

std::vector<std::string> SiteHTMLParser::matchedTexts(std::string_view pattern, std::string_view text) {
    const auto regex = sitehtml::caselessPattern(std::string(pattern));
    if (!regex) return {};
    const std::string valid = sitehtml::validUTF8(text);
    HTMLScan scan(valid.size());
    return scan.matchedTexts(*regex, valid);
}

std::vector<std::string> SiteHTMLParser::elements(std::string_view name, std::string_view html) {
    const std::string valid = sitehtml::validUTF8(html);
    HTMLScan scan(valid.size());
    std::vector<std::string> found;
    // The scan hands out views into `valid`, which is destroyed on return, so each element is
    // copied into a string of its own.
    for (std::string_view element : scan.elements(name, valid)) found.emplace_back(element);
    return found;
}

std::vector<std::string> SiteHTMLParser::cells(std::string_view row) {
    const std::string valid = sitehtml::validUTF8(row);
    HTMLScan scan(valid.size());
    std::vector<std::string> found;
    // Copied for the same reason as in elements; the row parser works on the views directly
    // because its text outlives them.
    for (std::string_view cell : scan.cells(valid)) found.emplace_back(cell);
    return found;
}

std::optional<std::string> SiteHTMLParser::attribute(std::string_view name, std::string_view html) {
    const std::string valid = sitehtml::validUTF8(html);
    HTMLScan scan(valid.size());
    return scan.attribute(name, valid);
}

std::optional<std::string> SiteHTMLParser::text(std::string_view className, std::string_view html) {
    const std::string valid = sitehtml::validUTF8(html);
    HTMLScan scan(valid.size());
    return scan.textOfClass(className, valid);
}

std::string SiteHTMLParser::decodeEntities(std::string_view text) {
    // Decoding and plainText call the free functions directly and create no HTMLScan, so no budget
    // object is involved.
    return sitehtml::decodeEntities(sitehtml::validUTF8(text));
}

std::string SiteHTMLParser::plainText(std::string_view html) { return sitehtml::plainText(sitehtml::validUTF8(html)); }

std::int64_t SiteHTMLParser::integer(std::string_view cell) {
    const std::string valid = sitehtml::validUTF8(cell);
    HTMLScan scan(valid.size());
    // A cell such as "<b>1,234</b>" gives 1234, as tags and commas are dropped before the digits
    // are converted.
    return scan.integerInCell(valid);
}

std::int64_t SiteHTMLParser::labeledInteger(const std::vector<std::string>& labels, std::string_view html) {
    const std::string valid = sitehtml::validUTF8(html);
    HTMLScan scan(valid.size());
    return scan.labeledInteger(labels, valid);
}

std::string SiteHTMLParser::promotion(std::string_view html) {
    const std::string valid = sitehtml::validUTF8(html);
    HTMLScan scan(valid.size());
    return scan.promotion(valid);
}

std::string absoluteURLString(std::string_view reference, const platform::URL& base) {
    // The reference is tried as it stands first, so one that the parser accepts is not escaped by
    // this function.
    auto resolved = platform::URL::parse(reference, base);
    if (!resolved) {
        // Every character of RFC 3986 stays; spaces, quotes and non-ASCII bytes are escaped.
        static const platform::URLCharacterSet uriCharacters = platform::URLCharacterSet::urlQueryAllowed().adding(
            "#[]%");
        // "%" is among the characters kept, so escapes already present are not escaped twice: "a
        // b%20c" becomes "a%20b%20c", not "a%20b%2520c".
        resolved = platform::URL::parse(platform::addingPercentEncoding(reference, uriCharacters), base);
    }
    // A result without a scheme is still relative, which happens when the base has none either. It
    // gives "" like a failed parse, so callers have one value to test for.
    if (!resolved || !resolved->scheme()) return {};
    return resolved->absoluteString();
}

}  // namespace varnu
