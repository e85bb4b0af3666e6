/*
 * Draws a game's ranking card and its list of recent settlements. The ranking view keeps one flag
 * that picks today's or the total board from the pair it was given, and each change of the picker
 * goes through that flag. The settlements view cuts the history to a fixed number of entries and
 * has GameTableContent make their rows. GameSettlementRow draws a single entry and opens or closes
 * by a flag of its own, so rows do not affect each other. Nothing here sorts: boards and history
 * appear in the order they arrive.
 */
#include "VarnuIOS/games/views/GameLeaderboardView.h"

#include <algorithm>

#include "VarnuIOS/games/model/GameLobbyTexts.h"
#include "VarnuIOS/games/views/GameTableContent.h"
#include "VarnuIOS/games/views/GameTheme.h"
#include "VarnuIOS/look/SharedLook.h"

namespace varnu {

using namespace platform::ui;

namespace {

// `position` counts from 1, so positions 1 to 3 get the gold number and the stronger disc.
Node leaderboardRow(PortalGameKind kind, const PortalLeaderboardRow& row, std::size_t position) {
    const bool podium = position <= 3;
    Node badge = Text(std::to_string(position));
    badge.font(Font::headline().bold())
        .foregroundStyle(podium ? GameTheme::gold() : GameTheme::secondaryText())
        .frame(30, 30)
        .background(GameTheme::gold().opacity(podium ? 0.12 : 0.03), Shape::circle());
    Node value = Text(leaderboardRowValue(kind, row));
    value.font(Font::caption().bold()).foregroundStyle(GameTheme::gold());
    Node line = HStack(VerticalAlignment::center, 10,
                       {badge, Text(row.label).font(Font::subheadline().bold()).foregroundStyle(GameTheme::primaryText()), Spacer(), value});
    line.padding(10).background(GameTheme::field(), Shape::roundedRectangle(13, RoundedCornerStyle::continuous));
    return line;
}

// Shared by the empty message, at opacity 0.72, and the settlement rows, at 0.78. The background
// comes before the clip so that its corners are rounded, and the border after it so that the clip
// does not cut the line.
Node settlementsCard(Node content, double opacity) {
    content.background(GameTheme::surface().opacity(opacity))
        .clipShape(Shape::roundedRectangle(18, RoundedCornerStyle::continuous))
        .overlay(RoundedRectangle(18, RoundedCornerStyle::continuous).stroke(GameTheme::hairline(), 1));
    return content;
}

}  // namespace

// Uses the same function as the drawn rows, so both give the same text.
std::string GameLeaderboardView::rowValue(const PortalLeaderboardRow& row) const { return leaderboardRowValue(kind_, row); }

Node GameLeaderboardView::body() {
    const bool total = total_.get();
    // A reference into `pair_`, not a copy. The actions below capture only the flag's binding, so
    // none of them holds on to it.
    const PortalLeaderboardBoard& board = total ? pair_.total : pair_.today;
    std::vector<Node> parts;
    parts.push_back(sectionHeading(std::string(title(kind_)) + "排行榜", board.label));
    auto flag = total_.binding();
    // The picker works with text tags and the state is a bool, so this binding translates. The two
    // strings must match the tags of the options below; a tag other than "total" selects today's
    // board.
    Binding<std::string> segment([flag] { return std::string(flag.get() ? "total" : "today"); },
                                 [flag](const std::string& tag) { flag.set(tag == "total"); });
    Node picker = Picker("榜单", segment, {Text("今日榜").tag("today"), Text("总榜").tag("total")});
    picker.pickerStyle("segmented").accessibilityIdentifier("leaderboard.board");
    parts.push_back(picker);
    if (board.rows.empty()) {
        parts.push_back(Text("暂无可展示的榜单数据").foregroundStyle(GameTheme::secondaryText()).accessibilityIdentifier("leaderboard.empty"));
    }
    // Rows by their position: equal names (or the default "玩家") are still rows of their own.
    std::vector<Node> rows;
    // The rank is the place in the board as given. The first row has index 0, shows 1 and is named
    // "leaderboard.row.1"; its id stays the index.
    const std::size_t shown = std::min(board.rows.size(), shownRows);
    for (std::size_t i = 0; i < shown; ++i) {
        Node row = leaderboardRow(kind_, board.rows[i], i + 1);
        row.id(std::to_string(i)).accessibilityIdentifier("leaderboard.row." + std::to_string(i + 1));
        rows.push_back(row);
    }
    parts.push_back(Group(std::move(rows)));
    Node card = VStack(HorizontalAlignment::leading, 12, std::move(parts));
    card.padding(18)
        .background(appCardSurface(environment().colorScheme))
        .clipShape(Shape::roundedRectangle(20, RoundedCornerStyle::continuous));
    Node finished = lightCardDepth(card);
    finished.overlay(RoundedRectangle(20, RoundedCornerStyle::continuous).stroke(GameTheme::hairline(), 1))
        .accessibilityIdentifier("leaderboard");
    return finished;
}

Node GameRecentSettlements::body() {
    Node header = HStack(VerticalAlignment::firstTextBaseline, 8,
                         {Text(words_.heading).font(Font::title3().bold()).foregroundStyle(GameTheme::accent()),
                          Spacer(),
                          Text("点击单局查看详情").font(Font::caption()).foregroundStyle(GameTheme::secondaryText())});
    std::vector<Node> parts{header};
    if (history_.empty()) {
        Node empty = Text(words_.empty);
        empty.font(Font::subheadline()).foregroundStyle(GameTheme::secondaryText());
        // In the first form the text is padded by 16 and then held at the leading edge of a
        // full-width frame. In the second it is centred in that width, with 18 added above and
        // below.
        if (words_.emptyAtLeadingEdge) {
            empty.padding(16).frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()});
        } else {
            empty.frame(FrameLimits{.maxWidth = infinity}).padding(EdgeSet::vertical(), 18);
        }
        parts.push_back(settlementsCard(empty, 0.72).accessibilityIdentifier("settlements.empty"));
    } else {
        // The smaller of the two counts keeps the end iterator inside the history: with 3 entries
        // and a larger limit, 3 are copied.
        std::vector<PortalGameHistoryEntry> shown(history_.begin(), history_.begin() + std::min(history_.size(), shownEntries));
        // Rows are keyed by entry id, unlike the board's rows, so an opened row stays with its
        // entry when a newer one arrives before it. Keyed by position, the open state would pass
        // to another entry.
        parts.push_back(ForEach(shown, [](const PortalGameHistoryEntry& e) { return e.id; },
                                [this](const PortalGameHistoryEntry& e) { return GameTableContent::settlementRow(kind_, e); }));
    }
    Node section = VStack(HorizontalAlignment::leading, 12, std::move(parts));
    section.accessibilityIdentifier("settlements");
    return section;
}

std::string GameSettlementRow::settlementRowTitle(PortalGameKind kind, const PortalGameHistoryEntry& entry) {
    // The parser already writes zhajinhua's titles as "炸金花 #…"; naming the game twice reads as a stutter.
    const std::string name(title(kind));
    // rfind with start 0 can match only at the beginning, which makes it a prefix test. "炸金花 #12"
    // is returned as it is, while "#12" becomes "炸金花 #12".
    if (entry.title.rfind(name, 0) == 0) return entry.title;
    return name + " " + entry.title;
}

Node GameSettlementRow::body() {
    // Read once, so that the chevron and the details agree within one drawing.
    const bool open = expanded_.get();
    Node summary = Text(entry_.summary);
    // Gold marks a settlement the entry reports as participated in; the others stay in the
    // secondary colour.
    summary.font(Font::subheadline()).foregroundStyle(entry_.participated ? GameTheme::gold() : GameTheme::secondaryText());
    Node label = VStack(
        HorizontalAlignment::leading, 5,
        {Text(settlementRowTitle(kind_, entry_)).font(Font::headline()).foregroundStyle(GameTheme::primaryText()),
         summary});
    label.padding(EdgeSet::vertical(), 4);
    Node chevron = Image(open ? "chevron.down" : "chevron.right");
    chevron.font(Font::subheadline().bold()).foregroundStyle(GameTheme::accent());
    auto flag = expanded_.binding();
    // The button wraps the whole line, spacer included, and not just the chevron. The action reads
    // the flag at the press, so each press reverses the state of that moment.
    Node toggle = Button(HStack(VerticalAlignment::center, 8, {label, Spacer(), chevron}), [flag] { flag.set(!flag.get()); });
    toggle.buttonStyle("plain").accessibilityIdentifier("settlement.toggle." + entry_.id);
    std::vector<Node> parts{toggle};
    // The detail lines are built only while the row is open. An entry without details still opens,
    // with the chevron turned and just the padding of 10 added.
    if (open) {
        std::vector<Node> lines;
        for (std::size_t i = 0; i < entry_.details.size(); ++i) {
            // Identified by index, so two details with the same words are still two lines.
            lines.push_back(Text(entry_.details[i]).font(Font::caption()).foregroundStyle(GameTheme::secondaryText()).id(std::to_string(i)));
        }
        Node details = VStack(HorizontalAlignment::leading, 6, std::move(lines));
        details.padding(EdgeSet(Edge::top), 10).accessibilityIdentifier("settlement.details." + entry_.id);
        parts.push_back(details);
    }
    // The spacing is 0 because the details bring their own top padding; a closed row therefore has
    // no spare gap under its title.
    Node row = VStack(HorizontalAlignment::leading, 0, std::move(parts));
    row.padding(16).frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()});
    return settlementsCard(row, 0.78).accessibilityIdentifier("settlement." + entry_.id);
}

}  // namespace varnu
