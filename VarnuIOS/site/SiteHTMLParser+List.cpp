// The torrent list page ("torrents.php"): categories, rows and the next-page link.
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

// The label words serve just the rows without the standard layout, where a count is found by its
// label instead of its cell. Being static, each list is built once and not again for every row.
const std::vector<std::string>& seederLabels() {
    static const std::vector<std::string> labels{"做种", "seed"};
    return labels;
}
const std::vector<std::string>& leecherLabels() {
    static const std::vector<std::string> labels{"下载", "leech"};
    return labels;
}
const std::vector<std::string>& completedLabels() {
    static const std::vector<std::string> labels{"完成", "completed"};
    return labels;
}

// The separator goes in once `out` holds text, so an empty first part brings none with it: {"",
// "A"} gives "A". The list parser passes names that categoryNames has already cleared of empty
// ones.
std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (const auto& part : parts) {
        if (!out.empty()) out += separator;
        out += part;
    }
    return out;
}

// The first image's "alt", or else its "title"; none for an image with neither.
std::optional<std::string> imageLabel(HTMLScan& scan, std::string_view image) {
    // The test is for presence, not for content: an "alt" that is read as an empty string is still
    // returned, and "title" is then not looked at.
    if (auto alt = scan.attribute("alt", image)) return alt;
    return scan.attribute("title", image);
}

}  // namespace

// Three passes over the same text (categories, next-page link, rows) draw on one HTMLScan, so work
// spent on the links leaves less for the rows. The two sets keep ids unique within this page only;
// the same torrent on another page is not noticed here.
SiteTorrentPage SiteHTMLParser::parseTorrentPage(std::string_view html, std::int64_t page,
                                                 const platform::URL& baseURL) {
    // `valid` has to stay alive and unchanged until the return, because the rows and their cells
    // are views and not copies.
    const std::string valid = sitehtml::validUTF8(html);
    HTMLScan scan(valid.size());
    SiteTorrentPage result;
    result.page = page;

    std::set<std::int64_t> seenCategories;
    for (const auto& groups : scan.captureGroups(sitepatterns::categoryLink(), valid)) {
        // The groups leave out the whole match: 0 is the href, 1 the category id and 2 the link's
        // content.
        if (groups.size() < 3) continue;
        const auto id = sitehtml::decimalInteger(groups[1]);
        // The first link for an id decides its entry. Two links with cat=401 give one category, at
        // the place of the first.
        if (!id || !seenCategories.insert(*id).second) continue;
        std::string name = imageLabelOrText(scan, groups[2]);
        if (name.empty()) continue;
        result.categories.push_back({*id, std::move(name)});
    }

    // Plain text holds "下一页" only when the page does (markup and entities become other text).
    const bool mayHaveNextPage = valid.find("下一页") != std::string::npos;
    for (const auto& groups : mayHaveNextPage ? scan.captureGroups(sitepatterns::anyLink(), valid)
                                              : std::vector<std::vector<std::string>>()) {
        if (groups.empty()) continue;
        // The label is sought in plain text so that markup around it does no harm: "<b>下一页</b>" is
        // read as "下一页". A label with more text beside it counts as well.
        if (scan.plainText(groups[0]).find("下一页") != std::string::npos) {
            result.hasNextPage = true;
            break;
        }
    }

    std::set<std::int64_t> seenTorrents;
    // Elements come in the order of their closing tags, so a row inside a nested table is tried
    // before the row around it. The shared id set then stops both from giving the same torrent.
    for (std::string_view row : scan.elements("tr", valid)) {
        // When the budget is spent the loop ends and the torrents read so far are returned.
        if (scan.exhausted()) break;
        if (auto torrent = parseTorrentRow(scan, row, seenTorrents, baseURL))
            result.items.push_back(std::move(*torrent));
    }
    return result;
}

std::optional<SiteTorrent> SiteHTMLParser::parseTorrentRow(std::string_view row, std::set<std::int64_t>& seenIDs,
                                                           const platform::URL& baseURL) {
    const std::string valid = sitehtml::validUTF8(row);
    HTMLScan scan(valid.size());
    return parseTorrentRow(scan, valid, seenIDs, baseURL);
}

// The details link is what makes a row a torrent. Its cell and the number of cells then choose
// between two ways of reading: fixed cell positions in the standard layout, or searches over the
// whole row. After the id is accepted nothing can refuse the row any more; missing values take
// defaults.
std::optional<SiteTorrent> SiteHTMLParser::parseTorrentRow(HTMLScan& scan, std::string_view row,
                                                           std::set<std::int64_t>& seenIDs,
                                                           const platform::URL& baseURL) {
    const std::vector<std::string_view> cells = scan.cells(row);
    // The first cell in which a pattern matches, with the groups of that first match.
    struct CellMatch {
        std::size_t index;
        std::vector<std::string> groups;
    };
    const auto firstCellMatching = [&](const SiteHTMLPattern& pattern) -> std::optional<CellMatch> {
        for (std::size_t i = 0; i < cells.size(); ++i) {
            if (auto groups = scan.firstGroups(pattern, cells[i])) return CellMatch{i, std::move(*groups)};
        }
        return std::nullopt;
    };

    const auto title = firstCellMatching(sitepatterns::detailsLink());
    // This turns away heading rows and small layout rows before their id could be entered in
    // `seenIDs`.
    if (!title || cells.size() < 4) return std::nullopt;
    // More than 8 cells means that the fixed indexes used below, up to 7, are in range. A row of 9
    // cells with its title in cell 1 is standard; one of 8 cells is searched instead.
    const bool standardLayout = title->index == 1 && cells.size() > 8;
    const auto category = firstCellMatching(sitepatterns::categoryLink());
    // Without a category link a row needs at least 7 cells to pass for a torrent: 6 cells and no
    // category are refused, 7 are accepted.
    if (!category && cells.size() < 7) return std::nullopt;

    const std::string_view titleCell = cells[title->index];
    const std::vector<std::string>& link = title->groups;
    if (link.size() < 3) return std::nullopt;
    const auto id = sitehtml::decimalInteger(link[1]);
    // The insert is also the duplicate test, and it changes the caller's set. It stands after
    // every other refusal, so an id enters the set only with a torrent that is returned.
    if (!id || !seenIDs.insert(*id).second) return std::nullopt;

    SiteTorrent torrent;
    torrent.id = *id;

    // The category cell is cell 0 in the standard layout, else the first cell with a category link.
    // Its first category link is the match above when that was found in the same cell.
    std::string_view categoryCell;
    // Points into `category`, which lives until the end of the method. Null means that the chosen
    // cell has no category link; the name then comes from the images alone and no category id is
    // set here.
    const std::vector<std::string>* categoryLink = nullptr;
    if (standardLayout) {
        categoryCell = cells[0];
        if (category && category->index == 0) categoryLink = &category->groups;
    } else if (category) {
        categoryCell = cells[category->index];
        categoryLink = &category->groups;
    }
    torrent.category = joined(categoryNames(scan, categoryCell, categoryLink), " · ");
    if (torrent.category.empty()) torrent.category = "未分类";
    if (categoryLink && categoryLink->size() >= 2)
        torrent.categoryID = sitehtml::decimalInteger((*categoryLink)[1]).value_or(0);

    // A "title" attribute is tried before the cell's own markup, since it can hold the full time:
    // for title="2024-05-01 12:30:00" around a text such as "3天", the whole timestamp is taken.
    const std::string_view timeSource = standardLayout ? cells[3] : row;
    const std::string titleAttribute = scan.attribute("title", timeSource).value_or("");
    auto published = scan.firstMatchedText(sitepatterns::date(), titleAttribute);
    if (!published) published = scan.firstMatchedText(sitepatterns::date(), timeSource);
    torrent.published = published.value_or("");

    if (standardLayout) {
        torrent.size = scan.plainText(cells[4]);
    } else {
        // With no known size cell, the first number with a byte unit anywhere in the row is taken,
        // for example "1.5 GB".
        torrent.size = scan.firstMatchedText(sitepatterns::size(), row).value_or("");
    }
    if (torrent.size.empty()) torrent.size = "未知大小";

    torrent.title = scan.plainText(link[2]);
    if (torrent.title.empty()) torrent.title = "种子 #" + std::to_string(*id);
    torrent.subtitle = subtitle(scan, titleCell);

    if (standardLayout) {
        torrent.seeders = scan.integerInCell(cells[5]);
        torrent.leechers = scan.integerInCell(cells[6]);
        torrent.completed = scan.integerInCell(cells[7]);
    } else {
        // The counts have no fixed place here, so each is the number after its label: "做种: 12"
        // gives 12 seeders.
        torrent.seeders = scan.labeledInteger(seederLabels(), row);
        torrent.leechers = scan.labeledInteger(leecherLabels(), row);
        torrent.completed = scan.labeledInteger(completedLabels(), row);
    }
    // In the standard layout only the title cell is searched, so that marks in other cells do not
    // count for this torrent.
    torrent.promotion = scan.promotion(standardLayout ? titleCell : row);
    // The href is still HTML text, so entities are decoded before it is resolved:
    // "details.php?id=5&amp;hit=1" must become "details.php?id=5&hit=1", or the second parameter
    // would have the wrong name.
    torrent.detailURL = absoluteURLString(sitehtml::decodeEntities(link[0]), baseURL);
    return torrent;
}

std::string SiteHTMLParser::imageLabelOrText(std::string_view html) {
    const std::string valid = sitehtml::validUTF8(html);
    HTMLScan scan(valid.size());
    return imageLabelOrText(scan, valid);
}

// Images with neither attribute are passed over, and the first one with a label decides the
// result. Only when no image has a label does the text of the markup itself count.
std::string SiteHTMLParser::imageLabelOrText(HTMLScan& scan, std::string_view html) {
    for (const auto& image : scan.matchedTexts(sitepatterns::imageTag(), html)) {
        if (auto label = imageLabel(scan, image)) return scan.plainText(*label);
    }
    return scan.plainText(html);
}

std::vector<std::string> SiteHTMLParser::categoryNames(std::string_view cell) {
    const std::string valid = sitehtml::validUTF8(cell);
    HTMLScan scan(valid.size());
    return categoryNames(scan, valid);
}

std::vector<std::string> SiteHTMLParser::categoryNames(HTMLScan& scan, std::string_view cell) {
    const auto link = scan.firstGroups(sitepatterns::categoryLink(), cell);
    return categoryNames(scan, cell, link ? &*link : nullptr);
}

// Collects the labels of all images in the cell, then the text of the category link, and keeps the
// first of each distinct name in that order. Candidates "Movie", "HD", "Movie" and "" give "Movie"
// and "HD".
std::vector<std::string> SiteHTMLParser::categoryNames(HTMLScan& scan, std::string_view cell,
                                                       const std::vector<std::string>* firstLink) {
    std::vector<std::string> candidates;
    for (const auto& image : scan.matchedTexts(sitepatterns::imageTag(), cell)) {
        if (auto label = imageLabel(scan, image)) candidates.push_back(scan.plainText(*label));
    }
    // With no link an empty candidate is added, which the loop below drops.
    candidates.push_back(firstLink && firstLink->size() >= 3 ? scan.plainText((*firstLink)[2]) : std::string());

    std::vector<std::string> names;
    for (auto& candidate : candidates) {
        if (candidate.empty() || std::find(names.begin(), names.end(), candidate) != names.end()) continue;
        names.push_back(std::move(candidate));
    }
    return names;
}

std::string SiteHTMLParser::subtitle(std::string_view titleCell) {
    const std::string valid = sitehtml::validUTF8(titleCell);
    HTMLScan scan(valid.size());
    return subtitle(scan, valid);
}

// Takes the first span after the title link that still has text once the promotion countdown is
// cut off. Spans before the link's end are not considered.
std::string SiteHTMLParser::subtitle(HTMLScan& scan, std::string_view titleCell) {
    // After the first "</a>" (any case).
    std::size_t linkEnd = std::string_view::npos;
    for (std::size_t at = titleCell.find("</"); at != std::string_view::npos; at = titleCell.find("</", at + 1)) {
        // Only the exact four characters count, so "</abbr>" is stepped over. The length test
        // keeps a text cut off after "</a" from being read past its end.
        if (at + 3 < titleCell.size() && (titleCell[at + 2] == 'a' || titleCell[at + 2] == 'A') &&
            titleCell[at + 3] == '>') {
            linkEnd = at + 4;
            break;
        }
    }
    if (linkEnd == std::string_view::npos) return {};
    const std::string_view after = titleCell.substr(linkEnd);
    for (const auto& groups : scan.captureGroups(sitepatterns::span(), after)) {
        if (groups.size() < 2) continue;
        // Group 0 is the span's whole attribute text, so the mark is found in any attribute and
        // any case, as in class="OptionTag".
        if (platform::folding(groups[0], platform::FoldingOptions::caseInsensitive).find("optiontag") !=
            std::string::npos) {
            continue;
        }
        // The suffix is cut from the plain text, where tags can no longer split it: "Extended cut
        // [优惠剩余时间:1天]" leaves "Extended cut". A span that held only the countdown becomes empty
        // and the next one is tried.
        std::string text = scan.replacing(sitepatterns::promotionTimeSuffix(), scan.plainText(groups[1]), "");
        if (!text.empty()) return text;
    }
    return {};
}

}  // namespace varnu
