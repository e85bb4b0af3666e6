/*
 * Builds the card's node tree from the top down. The body reads the selection mode and the chosen
 * ids from the model once and hands them down through the header, the format blocks and the
 * torrent rows, so one build draws from one snapshot. Taps travel the other way: the button
 * closures hold copies of the model pointer, the torrents and the callbacks, and change the model,
 * the open-format state or the owner. Nothing about the selection is stored here; ticks and counts
 * are worked out from the ids at each build.
 */
#include "VarnuIOS/resources/SiteTorrentGroupCard.h"

#include <algorithm>

#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/Text.h"
#include "VarnuIOS/look/AppTheme.h"
#include "VarnuIOS/look/SharedLook.h"
#include "VarnuIOS/resources/MobilePosterPreview.h"
#include "VarnuIOS/resources/SitePosterImage.h"
#include "VarnuIOS/site/SiteResourceGrouping.h"
#include "VarnuIOS/site/SiteResourceModel.h"

namespace varnu {

using namespace platform::ui;
using platform::Task;

// Walks the torrents, not the id set, so ids chosen in other groups add nothing: torrents 1, 2, 3
// with {2, 3, 9} selected give 2. A torrent listed twice would count twice, which keeps the result
// comparable with the list's size.
std::size_t SiteTorrentGroupCard::selectedCount(const std::vector<SiteTorrent>& torrents,
                                                const std::set<std::int64_t>& selected) {
    return static_cast<std::size_t>(
        std::count_if(torrents.begin(), torrents.end(), [&](const SiteTorrent& t) { return selected.contains(t.id); }));
}

// The two swarm figures are separate maxima, not sums, and may come from different torrents:
// seeders 5 and 12 with leechers 7 and 3 read 12 and 7. Both start at 0, so an empty list shows
// zeros.
std::string SiteTorrentGroupCard::summaryLine(const std::vector<SiteTorrent>& torrents,
                                              const std::set<std::int64_t>& selected) {
    std::int64_t seeders = 0, leechers = 0;
    for (const auto& t : torrents) {
        seeders = std::max(seeders, t.seeders);
        leechers = std::max(leechers, t.leechers);
    }
    return "已选 " + std::to_string(selectedCount(torrents, selected)) + " · 做种 " + std::to_string(seeders) +
           " · 下载 " + std::to_string(leechers);
}

// Lays out the optional tick, the poster column and the text lines in one row, then wraps the
// whole row in a single button. The mode and ids come from the body's snapshot, so the tick agrees
// with the card's outline.
Node SiteTorrentGroupCard::header(bool selectionMode, const std::set<std::int64_t>& selected) {
    auto model = environmentObject<SiteResourceModel>();
    const auto cover = group_.coverTorrent();
    // Without a cover the address is empty, and both the poster image and its preview get that
    // same empty text.
    const std::string posterURL = cover ? cover->posterURL : std::string();
    // The emptiness test comes first because a group without torrents would otherwise compare 0
    // with 0 and show as fully selected.
    const bool allSelected = !group_.torrents.empty() &&
                             selectedCount(group_.torrents, selected) == group_.torrents.size();

    std::vector<Node> row;
    if (selectionMode) {
        row.push_back(Image(allSelected ? "checkmark.circle.fill" : "circle").foregroundStyle(AppTheme::accent()));
    }
    Node poster = view<SitePosterImage>(posterURL, std::string("tv.fill"), false, ContentMode::fill);
    poster.frame(82, 116)
        .clipShape(Shape::roundedRectangle(14, RoundedCornerStyle::continuous))
        .accessibilityIdentifier("resource.group.poster." + group_.id);
    poster = mobilePosterPreview(poster, posterURL);
    std::vector<Node> posterColumn{poster};
    // Takes the first torrent, in the group's order, that has a promotion. Its text stands for the
    // whole group even when later torrents carry other promotions; with none, the column holds
    // just the poster.
    auto promoted = std::find_if(group_.torrents.begin(), group_.torrents.end(),
                                 [](const SiteTorrent& t) { return !t.promotion.empty(); });
    if (promoted != group_.torrents.end()) {
        posterColumn.push_back(
            Text(promoted->promotion).font(Font::caption2().bold()).foregroundStyle(AppTheme::gold()).lineLimit(1));
    }
    Node posterStack = VStack(HorizontalAlignment::center, 6, std::move(posterColumn));
    posterStack.frame(82);
    row.push_back(posterStack);

    std::vector<Node> lines;
    std::string heading = group_.title + " " + group_.seasonLabel;
    // White space, not line breaks, off both ends.
    heading.erase(0, heading.find_first_not_of(" \t"));
    // With an empty season label the joined heading "A " becomes "A". If the heading was all
    // blanks, the erase above has already emptied it; the search here then gives npos, npos + 1
    // wraps to 0, and erasing from 0 in an empty string is allowed.
    heading.erase(heading.find_last_not_of(" \t") + 1);
    lines.push_back(Text(heading).font(Font::headline()).foregroundStyle(AppTheme::ink()).lineLimit(2));
    if (std::string name = group_.displaySubtitle(); !name.empty()) {
        lines.push_back(Text("中文名：" + name).font(Font::caption()).foregroundStyle(AppTheme::accent()).lineLimit(1));
    }
    if (std::string cast = group_.castLine(); !cast.empty()) {
        lines.push_back(
            Text("主演：" + cast).font(Font::caption2()).foregroundStyle(AppTheme::inkMuted()).lineLimit(1));
    }
    lines.push_back(
        Text(std::to_string(group_.torrents.size()) + " 个分集 · " + (expanded_ ? "点击收起" : "点击展开浏览"))
            .font(Font::caption())
            .foregroundStyle(AppTheme::inkMuted()));
    lines.push_back(
        Text(summaryLine(group_.torrents, selected)).font(Font::caption2()).foregroundStyle(AppTheme::inkMuted()));
    // The first torrent's category speaks for the group. The emptiness check has to stay, since
    // front() on an empty vector is undefined.
    Node last = HStack({Text(group_.torrents.empty() ? std::string() : group_.torrents.front().category), Spacer(),
                        Image(expanded_ ? "chevron.up" : "chevron.down")});
    last.font(Font::caption().bold()).foregroundStyle(AppTheme::accent());
    lines.push_back(last);
    Node text = VStack(HorizontalAlignment::leading, 7, std::move(lines));
    text.frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()});
    row.push_back(text);

    Node label = HStack(VerticalAlignment::top, 12, std::move(row));
    label.frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()}).contentShape(Shape::rectangle());
    // Local copies let the closures below own what they use instead of capturing `this`, so they
    // do not depend on this card object still existing when a tap arrives.
    auto torrents = group_.torrents;
    auto onToggle = onToggle_;
    Node button = Button(label, [model, torrents, onToggle, selectionMode] {
        // The mode is the one captured at build time, so a tap does what the drawn header showed.
        // In selection mode the expansion stays as it is, and outside it an unset callback makes
        // the tap do nothing.
        if (selectionMode) model->toggleGroupSelection(torrents);
        else if (onToggle) onToggle();
    });
    // The menu entry calls the same group toggle in both modes, so a group can be selected without
    // entering selection mode first.
    button.buttonStyle("plain")
        .contextMenu({Button("选择整组", [model, torrents] { model->toggleGroupSelection(torrents); })})
        .accessibilityIdentifier("resource.group.header." + group_.id);
    return button;
}

// One episode as a button. Its tick and selected trait come from the caller's flag, so this method
// does no lookup in the selection itself.
Node SiteTorrentGroupCard::torrentRow(const SiteTorrent& torrent, bool selectionMode, bool selected) {
    auto model = environmentObject<SiteResourceModel>();
    std::vector<Node> row;
    if (selectionMode) row.push_back(Image(selected ? "checkmark.circle.fill" : "circle"));
    std::vector<Node> lines;
    // A title from which no episode label can be read falls back to the generic word, so the row
    // keeps its first line.
    lines.push_back(
        Text(SiteResourceGrouping::episodeLabel(torrent.title).value_or("分集")).foregroundStyle(AppTheme::accent()));
    lines.push_back(Text(torrent.title).foregroundStyle(AppTheme::ink()).lineLimit(2));
    if (!torrent.subtitle.empty())
        lines.push_back(Text(torrent.subtitle).foregroundStyle(AppTheme::inkMuted()).lineLimit(1));
    // Joined step by step so that an absent promotion leaves no doubled separator: "2 GB", "Free"
    // and 30 seeders give "2 GB · Free · 做种 30", and without the promotion "2 GB · 做种 30".
    std::string facts = torrent.size;
    if (!torrent.promotion.empty()) facts += " · " + torrent.promotion;
    facts += " · 做种 " + std::to_string(torrent.seeders);
    lines.push_back(Text(facts).font(Font::caption2()).foregroundStyle(AppTheme::inkMuted()));
    row.push_back(VStack(HorizontalAlignment::leading, 3, std::move(lines)));
    row.push_back(Spacer());
    Node label = HStack(VerticalAlignment::top, 8, std::move(row));
    label.font(Font::caption()).padding(8).contentShape(Shape::rectangle());
    auto onOpen = onOpen_;
    // `torrent` is a reference parameter, here captured by copy: the tap comes after this call has
    // returned, when the referenced object may be gone.
    Node button = Button(label, [model, torrent, onOpen, selectionMode] {
        if (selectionMode) model->toggleSelection(torrent);
        else if (onOpen) onOpen(torrent);
    });
    button.buttonStyle("plain")
        .contextMenu({Button("选择", [model, torrent] { model->toggleSelection(torrent); })})
        .accessibilityIdentifier("resource.row." + std::to_string(torrent.id));
    if (selected) button.accessibilityAddTraits("isSelected");
    return button;
}

// Draws a format's heading button and, when its id is in the open set, the episode rows beneath.
// The count of chosen torrents covers this format alone, while the header's covers the whole
// group.
Node SiteTorrentGroupCard::formatBlock(const SiteTorrentFormatGroup& format, bool selectionMode,
                                       const std::set<std::int64_t>& selected) {
    auto model = environmentObject<SiteResourceModel>();
    const std::size_t chosen = selectedCount(format.torrents, selected);
    const bool open = expandedFormats_.get().contains(format.id);

    std::vector<Node> row;
    if (selectionMode) row.push_back(Image(chosen == format.torrents.size() ? "checkmark.circle.fill" : "circle"));
    const std::string range = SiteResourceGrouping::episodeRangeLabel(format.torrents).value_or("分集");
    row.push_back(VStack(HorizontalAlignment::leading, 2,
                         {Text(format.label).lineLimit(2), Text(range + " · " + std::to_string(format.torrents.size()) +
                                                                " 个 · 已选 " + std::to_string(chosen))
                                                               .font(Font::caption2())
                                                               .foregroundStyle(AppTheme::inkMuted())}));
    row.push_back(Spacer());
    row.push_back(Image(open ? "chevron.up" : "chevron.down"));
    Node label = HStack(VerticalAlignment::center, 8, std::move(row));
    label.font(Font::caption())
        .foregroundStyle(AppTheme::ink())
        .padding(10)
        .background(AppTheme::surfaceMuted())
        .clipShape(Shape::roundedRectangle(12, RoundedCornerStyle::continuous));
    // The closure gets a binding, not the set read above, so a tap works on the formats open at
    // that moment and keeps changes made since this build.
    auto formats = expandedFormats_.binding();
    Node button = Button(label, [model, torrents = format.torrents, id = format.id, formats, selectionMode] {
        // Returning here keeps selection taps from opening or closing a format; one that was
        // already open stays open and its rows remain selectable.
        if (selectionMode) {
            model->toggleGroupSelection(torrents);
            return;
        }
        std::set<std::string> open = formats.get();
        // erase gives the number of ids removed: 1 means the format was open and is now closed, 0
        // means it was closed and is inserted. The changed copy is then written back as a whole.
        if (!open.erase(id)) open.insert(id);
        formats.set(std::move(open));
    });
    button.buttonStyle("plain").accessibilityIdentifier("resource.format." + group_.id + "." + format.id);

    std::vector<Node> block{button};
    if (open) {
        for (const auto& torrent : format.torrents) {
            // The row's identity is the torrent's id, not its position, so it stays with the same
            // torrent when the list's order changes.
            block.push_back(
                torrentRow(torrent, selectionMode, selected.contains(torrent.id)).id(std::to_string(torrent.id)));
        }
    }
    return VStack(HorizontalAlignment::center, 5, std::move(block));
}

// Observes the two selection values, then assembles the header and, if expanded, the format blocks
// in the group's own order. The poster lookup is attached last, to the finished card.
Node SiteTorrentGroupCard::body() {
    auto model = environmentObject<SiteResourceModel>();
    const ColorScheme scheme = environment().colorScheme;
    const bool selectionMode = observe(model->selectionMode).get();
    const std::set<std::int64_t> selected = observe(model->selectedTorrentIDs).get();
    const bool allSelected = !group_.torrents.empty() &&
                             selectedCount(group_.torrents, selected) == group_.torrents.size();

    std::vector<Node> column{header(selectionMode, selected)};
    if (expanded_) {
        for (const auto& format : group_.formatGroups) {
            column.push_back(formatBlock(format, selectionMode, selected).id("format-" + format.id));
        }
    }
    Node card = VStack(HorizontalAlignment::center, 8, std::move(column));
    card.padding(14)
        .background(appCardSurface(scheme))
        .clipShape(Shape::roundedRectangle(20, RoundedCornerStyle::continuous));
    card = lightCardDepth(card);
    card.overlay(RoundedRectangle(20, RoundedCornerStyle::continuous)
                     .stroke(allSelected ? AppTheme::accent() : AppTheme::line(), 1))
        .accessibilityIdentifier("resource.group." + group_.id);
    if (allSelected) card.accessibilityAddTraits("isSelected");

    const auto cover = group_.coverTorrent();
    // The key joins the group, the cover and the cover's address, so it changes when any of them
    // does. Without a cover the id part is 0 and the address part empty, as in "g|0|" for a group
    // "g".
    const std::string key = group_.id + "|" + std::to_string(cover ? cover->id : 0) + "|" +
                            (cover ? cover->posterURL : std::string());
    card.task(AnyEquatable(key), TaskPriority::userInitiated, [model, cover]() -> Task<void> {
        // An address of nothing but white space counts as missing. With no cover there is nothing
        // to look up, and a cover that has an address is left alone.
        if (!cover || !platform::trimmingWhitespaceAndNewlines(cover->posterURL).empty()) co_return;
        co_await model->resolvePoster(*cover);
    });
    return card;
}

}  // namespace varnu
