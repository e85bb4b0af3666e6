// The torrent detail page ("details.php"): title, info rows, labelled fields, description,
// poster and the .torrent file name.
#include <algorithm>

#include "Platform/Foundation/Regex.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/URL.h"
#include "VarnuIOS/site/SiteHTMLParser.h"
#include "VarnuIOS/site/SiteHTMLPatterns.h"
#include "VarnuIOS/site/private/HTMLScan.h"

namespace varnu {

using platform::Regex;
using sitehtml::HTMLScan;

namespace {

// The labelled fields looked up in the fields text, in order. The publisher ("发布者") comes from
// the element of the class "Uploader_Name" instead.
const std::vector<std::string>& fieldLabels() {
    // This list has two uses: it sets the order of the detail's fields, and labeledField ends a
    // value at any of these labels. A label added here therefore also shortens the value in front
    // of it.
    static const std::vector<std::string> labels{"大小", "类型", "媒介", "编码", "音频编码", "分辨率", "制作组"};
    return labels;
}

constexpr std::size_t descriptionCharacters = 1200;
constexpr std::size_t fileNameCharacters = 100;
constexpr std::size_t posterWindowUTF16Units = 250000;

// The prefix of `text` holding at most `units` UTF-16 code units (a scalar that would be cut in
// half stays out).
std::string_view prefixUTF16Units(std::string_view text, std::size_t units) {
    // The length is taken from the lead byte alone, so the text must be valid UTF-8. Four-byte
    // scalars cost two units: for a letter followed by an emoji and a limit of 2, the letter takes
    // 1, the emoji would make 3, and only the letter is returned.
    std::size_t counted = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        const std::size_t cost = length == 4 ? 2 : 1;
        if (counted + cost > units) break;
        counted += cost;
        i += length;
    }
    return text.substr(0, i);
}

// The first "</div>" at or after `from`, letters in any case.
std::size_t closingDiv(std::string_view html, std::size_t from) {
    // Each "</" is tried in turn. With fewer than four bytes left after it there is no match, so a
    // page cut off inside the tag gives npos.
    for (std::size_t at = html.find("</", from); at != std::string_view::npos; at = html.find("</", at + 1)) {
        const std::string_view rest = html.substr(at + 2, 4);
        if (rest.size() == 4 && platform::lowercased(rest) == "div>") return at;
    }
    return std::string_view::npos;
}

}  // namespace

SiteTorrentDetail SiteHTMLParser::parseTorrentDetail(std::string_view html, std::int64_t id,
                                                     const platform::URL& baseURL) {
    // Views and offsets taken below refer to this copy, so it must stay alive and unchanged until
    // the detail is built. The one scan is shared by all the steps.
    const std::string valid = sitehtml::validUTF8(html);
    HTMLScan scan(valid.size());

    std::string title;
    // The first heading pattern has priority over the second; with neither, the title comes from
    // the id, such as "种子 #42" for 42.
    if (auto heading = scan.firstGroups(sitepatterns::heading1(), valid); heading && !heading->empty()) {
        title = scan.plainText((*heading)[0]);
    } else if (auto heading2 = scan.firstGroups(sitepatterns::heading2(), valid); heading2 && !heading2->empty()) {
        title = scan.plainText((*heading2)[0]);
    } else {
        title = "种子 #" + std::to_string(id);
    }
    title = scan.replacing(sitepatterns::titleMark(), title, "");
    // A heading that held nothing but marks (a damaged tag swallowed the name) names no torrent.
    if (title.find_first_not_of(" \t\r\n") == std::string::npos) title = "种子 #" + std::to_string(id);

    const auto rows = infoRows(scan, valid);
    // A missing or empty basic info row widens the search to the plain text of the whole page.
    const auto basicInfo = rows.find("基本信息");
    const std::string fieldsText = basicInfo != rows.end() && !basicInfo->second.empty() ? basicInfo->second
                                                                                         : scan.plainText(valid);

    SiteTorrentDetail detail;
    // A label without a value adds no field, so the list may be shorter than fieldLabels but keeps
    // its order.
    for (const auto& label : fieldLabels()) {
        if (auto field = labeledField(scan, label, fieldsText)) detail.fields.push_back(std::move(*field));
    }
    if (auto publisher = scan.textOfClass("Uploader_Name", valid); publisher && !publisher->empty()) {
        detail.fields.push_back({"发布者", std::move(*publisher)});
    }
    // Reads back the fields collected above, so it has to run after them; an absent label gives
    // nullopt, which the callers turn into a fallback.
    const auto fieldValue = [&](std::string_view label) -> std::optional<std::string> {
        for (const auto& field : detail.fields) {
            if (field.label == label) return field.value;
        }
        return std::nullopt;
    };

    SiteTorrent& torrent = detail.torrent;
    torrent.id = id;
    torrent.title = title;
    torrent.category = fieldValue("类型").value_or("未分类");
    auto size = fieldValue("大小");
    // An unlabelled size is still found by its pattern in the same text before the placeholder is
    // used.
    if (!size) size = scan.firstMatchedText(sitepatterns::size(), fieldsText);
    torrent.size = size.value_or("未知大小");
    if (auto subtitle = rows.find("副标题"); subtitle != rows.end()) torrent.subtitle = subtitle->second;
    detail.subtitle = torrent.subtitle;

    std::string description;
    // The summary pattern is tried on the whole page first; the synopsis inside the description
    // block is only the fallback.
    if (auto summary = scan.firstGroups(sitepatterns::summary(), valid); summary && !summary->empty()) {
        description = scan.plainText((*summary)[0]);
    } else {
        description = synopsis(scan, valid);
    }
    // Counting graphemes keeps a character made of several code points whole at the cut.
    detail.description = platform::prefixGraphemes(description, descriptionCharacters);

    // The first date anywhere on the page is taken; without one the text is empty.
    torrent.published = scan.firstMatchedText(sitepatterns::date(), valid).value_or("");
    torrent.promotion = scan.promotion(valid);
    torrent.detailURL = baseURL.appendingPathComponent("details.php").absoluteString() + "?id=" + std::to_string(id) +
                        "&hit=1";
    torrent.posterURL = posterURL(scan, valid, baseURL);

    // The name is cut before the extension is added, so a long title cannot push ".torrent" off:
    // at most 100 characters plus these 8. The title already has its fallback here, so it is not
    // blank.
    const std::string safeName = sitepatterns::fileNameCharacter().regex().replacingMatches(title, "_");
    detail.downloadFileName = platform::prefixGraphemes(safeName, fileNameCharacters) + ".torrent";
    return detail;
}

std::optional<SiteTorrentField> SiteHTMLParser::labeledField(std::string_view label, std::string_view text) {
    const std::string valid = sitehtml::validUTF8(text);
    HTMLScan scan(valid.size());
    return labeledField(scan, label, valid);
}

// Builds a pattern for one label and returns its trimmed value, or nullopt when the pattern cannot
// be made, does not match or captures only blanks.
std::optional<SiteTorrentField> SiteHTMLParser::labeledField(HTMLScan& scan, std::string_view label,
                                                             std::string_view text) {
    std::string alternatives;
    for (const auto& known : fieldLabels()) {
        if (!alternatives.empty()) alternatives += "|";
        alternatives += Regex::escapedPattern(known);
    }
    // The label must follow the start, a space or a colon, so "编码" does not match inside "音频编码".
    // The value is the shortest text up to the next known label with its colon, or the end: in
    // "大小: 4.5 GB 类型: 电影", the label "大小" gives "4.5 GB".
    const auto pattern = sitehtml::caselessPattern("(?:^|[\\s：:])" + Regex::escapedPattern(label) +
                                                       "\\s*[：:]\\s*(.+?)(?=\\s+(?:" + alternatives + ")\\s*[：:]|$)",
                                                   SiteHTMLPattern::needsOfLiteral(label));
    if (!pattern) return std::nullopt;
    const auto groups = scan.firstGroups(*pattern, text);
    if (!groups || groups->empty()) return std::nullopt;
    const std::string_view value = sitehtml::trimmed((*groups)[0]);
    if (value.empty()) return std::nullopt;
    return SiteTorrentField{std::string(label), std::string(value)};
}

std::map<std::string, std::string> SiteHTMLParser::infoRows(std::string_view html) {
    const std::string valid = sitehtml::validUTF8(html);
    HTMLScan scan(valid.size());
    return infoRows(scan, valid);
}

std::map<std::string, std::string> SiteHTMLParser::infoRows(HTMLScan& scan, std::string_view html) {
    std::map<std::string, std::string> rows;
    for (std::string_view row : scan.elements("tr", html)) {
        // When the scan is exhausted, the rows found so far are still returned, so callers must
        // cope with either label being absent.
        if (scan.exhausted()) break;
        const auto cells = scan.cells(row);
        if (cells.size() < 2) continue;
        std::string label = scan.plainText(cells[0]);
        // The label has to equal one of the two exactly once its markup is gone. If a label occurs
        // twice, the later row replaces the earlier one.
        if (label == "副标题" || label == "基本信息") rows[std::move(label)] = scan.plainText(cells[1]);
    }
    return rows;
}

std::string SiteHTMLParser::synopsis(std::string_view html) {
    const std::string valid = sitehtml::validUTF8(html);
    HTMLScan scan(valid.size());
    return synopsis(scan, valid);
}

std::string SiteHTMLParser::synopsis(HTMLScan& scan, std::string_view html) {
    for (std::string_view division : scan.elements("div", html)) {
        // Only the first division that matches the description pattern is used. If it holds no
        // synopsis the result is empty, and later divisions are not tried.
        if (!scan.hasMatch(sitepatterns::descriptionID(), division)) continue;
        const std::string text = scan.plainText(division);
        const auto groups = scan.firstGroups(sitepatterns::synopsis(), text);
        return groups && !groups->empty() ? (*groups)[0] : std::string();
    }
    return {};
}

std::string SiteHTMLParser::posterURL(std::string_view html, const platform::URL& baseURL) {
    const std::string valid = sitehtml::validUTF8(html);
    HTMLScan scan(valid.size());
    return posterURL(scan, valid, baseURL);
}

std::string SiteHTMLParser::posterURL(HTMLScan& scan, std::string_view html, const platform::URL& baseURL) {
    const auto block = scan.firstMatchSpan(sitepatterns::descriptionDiv(), html);
    if (!block) return {};
    // The window runs from the end of the opening match to the first closing div. If there is
    // none, closingDiv returns npos, and the minimum turns that into the end of the page.
    const std::size_t windowEnd = std::min(closingDiv(html, block->end), html.size());
    const std::string_view window = prefixUTF16Units(html.substr(block->end, windowEnd - block->end),
                                                     posterWindowUTF16Units);

    struct Candidate {
        int rank;
        std::string url;
    };
    std::vector<Candidate> candidates;
    for (const auto& image : scan.matchedTexts(sitepatterns::imageTag(), window)) {
        auto source = scan.attribute("src", image);
        // The data-src attribute is read only when src is absent; an image with neither is
        // skipped.
        if (!source) source = scan.attribute("data-src", image);
        if (!source) continue;
        // Lower ranks win: 0 for an image whose alt text is "image", 1 for an ordinary one, 2 for
        // a trans.gif source, which is therefore used only when nothing better exists.
        int rank = 1;
        if (auto alt = scan.attribute("alt", image); alt && platform::lowercased(*alt) == "image") {
            rank = 0;
        } else if (platform::folding(*source, platform::FoldingOptions::caseInsensitive).find("trans.gif") !=
                   std::string::npos) {
            rank = 2;
        }
        candidates.push_back({rank, absoluteURLString(sitehtml::decodeEntities(*source), baseURL)});
    }
    // Stability keeps page order within a rank. Images ranked 2, 1, 0, 1 give the third one, and
    // 2, 1, 1 the second.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.rank < b.rank; });
    return candidates.empty() ? std::string() : candidates.front().url;
}

}  // namespace varnu
