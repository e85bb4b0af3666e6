#pragma once
// SiteHTMLParser: the pure functions that read the community site's HTML. There is no DOM: the
// pages are read with ICU regular expressions (every pattern compiled case-insensitive, as the
// site's patterns are written for it) and plain string scans. The toolkit (tags, elements, table
// cells, attributes, plain text, integers, promotion marks) serves the list page parser and the
// detail page parser, and the site client borrows captureGroups for the download link.
//
// Parsers never fail: a value that cannot be read takes its fixed default, a row that cannot be
// read is left out, and any text (another page, a truncated one, a very large one) yields a
// result. Work is bounded: every call runs within a budget proportional to its input (see
// private/HTMLScan.h), so a hostile page ends in about a second whatever its shape; a normal page
// never comes near the bound. Input that is not valid UTF-8 is read with U+FFFD in place of each
// ill-formed sequence. Positions are those of the UTF-8 text. Stateless; any thread, concurrently.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "VarnuIOS/site/SiteTorrentDetail.h"
#include "VarnuIOS/site/SiteTorrentPage.h"

namespace platform {
class URL;
}

namespace varnu {

namespace sitehtml {
class HTMLScan;
}

class SiteHTMLParser {
public:
    SiteHTMLParser() = delete;

    // --- Toolkit ---------------------------------------------------------------------------------
    // Every match of a case-insensitive pattern, each as its groups 1..n ("" for a group that took
    // no part). An invalid pattern matches nothing.
    static std::vector<std::vector<std::string>> captureGroups(std::string_view pattern, std::string_view text);
    // The text of every whole match.
    static std::vector<std::string> matchedTexts(std::string_view pattern, std::string_view text);
    // The outer HTML of every element of that tag name, paired like brackets, in the order their
    // closing tags come (a nested element before its container); unclosed ones are not listed.
    static std::vector<std::string> elements(std::string_view name, std::string_view html);
    // The top-level <td> cells of one row's outer HTML, left to right; none without "</tr".
    static std::vector<std::string> cells(std::string_view row);
    // The entity-decoded value of the first quoted attribute of that name (standing at the start
    // or after white space, so "src" does not read "data-src"); none when absent or unquoted.
    static std::optional<std::string> attribute(std::string_view name, std::string_view html);
    // The plain text of the content of the first element whose class holds `className` as a word.
    static std::optional<std::string> text(std::string_view className, std::string_view html);
    // The seven replacements: &nbsp; &amp; &quot; &#039; &apos; &lt; &gt;, in this order.
    static std::string decodeEntities(std::string_view text);
    // One line of readable text: markup (comments, scripts, styles, tags) made spaces, entities
    // decoded, white space runs made one space, ends trimmed.
    static std::string plainText(std::string_view html);
    // The first digit run of the cell's plain text without commas; 0 when none or too large.
    static std::int64_t integer(std::string_view cell);
    // The integer right after the first of `labels` found (optional colon and spaces between).
    static std::int64_t labeledInteger(const std::vector<std::string>& labels, std::string_view html);
    // The promotion marks ("免费", "2X", "50%", "30%", "优惠") found, joined with " · ".
    static std::string promotion(std::string_view html);

    // --- Torrent list page -----------------------------------------------------------------------
    // The torrents, categories and next-page flag of one list page ("torrents.php").
    static SiteTorrentPage parseTorrentPage(std::string_view html, std::int64_t page, const platform::URL& baseURL);
    // One row's torrent, or none; adds the id it returns to `seenIDs` and refuses one already there.
    static std::optional<SiteTorrent> parseTorrentRow(std::string_view row, std::set<std::int64_t>& seenIDs,
                                                      const platform::URL& baseURL);
    static std::string imageLabelOrText(std::string_view html);
    static std::vector<std::string> categoryNames(std::string_view cell);
    static std::string subtitle(std::string_view titleCell);

    // --- Torrent detail page ---------------------------------------------------------------------
    static SiteTorrentDetail parseTorrentDetail(std::string_view html, std::int64_t id, const platform::URL& baseURL);
    static std::optional<SiteTorrentField> labeledField(std::string_view label, std::string_view text);
    static std::map<std::string, std::string> infoRows(std::string_view html);
    static std::string synopsis(std::string_view html);
    static std::string posterURL(std::string_view html, const platform::URL& baseURL);

private:
    static std::optional<SiteTorrent> parseTorrentRow(sitehtml::HTMLScan& scan, std::string_view row,
                                                      std::set<std::int64_t>& seenIDs, const platform::URL& baseURL);
    static std::string imageLabelOrText(sitehtml::HTMLScan& scan, std::string_view html);
    static std::vector<std::string> categoryNames(sitehtml::HTMLScan& scan, std::string_view cell);
    // `firstLink`: the groups of the cell's first category link, already found (null: none).
    static std::vector<std::string> categoryNames(sitehtml::HTMLScan& scan, std::string_view cell,
                                                  const std::vector<std::string>* firstLink);
    static std::string subtitle(sitehtml::HTMLScan& scan, std::string_view titleCell);
    static std::optional<SiteTorrentField> labeledField(sitehtml::HTMLScan& scan, std::string_view label,
                                                        std::string_view text);
    static std::map<std::string, std::string> infoRows(sitehtml::HTMLScan& scan, std::string_view html);
    static std::string synopsis(sitehtml::HTMLScan& scan, std::string_view html);
    static std::string posterURL(sitehtml::HTMLScan& scan, std::string_view html, const platform::URL& baseURL);
};

// `reference` resolved against `base` and written as an absolute URL, or "" when it cannot be.
// Characters a URL cannot hold (spaces, non-ASCII) are percent-encoded first, as the platform's
// URL parser does for links in pages.
std::string absoluteURLString(std::string_view reference, const platform::URL& base);

}  // namespace varnu
