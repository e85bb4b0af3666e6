/*
 * Turns values handed in by a host into the cards of the Texas page and sends taps back through
 * callbacks. The action panel reads a live model: each body pass observes its busy, pending,
 * snapshot and actions values, and a tap hands a bare action key to the host, so nothing here
 * submits a move. The leaderboard, records and rules draw from data given to their constructors,
 * and what they change themselves is view state: the chosen board, or whether a row or group is
 * open. They share one card look, which takes the colour scheme from the environment of the view
 * that asks for it.
 */
#include "VarnuIOS/games/texas/TexasTableParts.h"

#include <vector>

#include "Platform/Foundation/JSONReaders.h"
#include "Platform/Foundation/Text.h"
#include "VarnuIOS/games/views/GameTheme.h"
#include "VarnuIOS/look/SharedLook.h"
#include "VarnuIOS/model/portal/PortalNumberText.h"

namespace varnu {

using namespace platform::ui;

// Chooses the short word by key, then collects the numbers of the label in one pass over its
// scalars. Unknown keys return before the scan, so their label passes through untouched.
std::string shortActionLabel(const std::string& key, const std::string& label) {
    std::string word;
    if (key == "call") word = "跟注";
    else if (key == "raise:min") word = "加注";
    else if (key == "raise:half") word = "半池";
    else if (key == "raise:pot") word = "满池";
    else if (key == "allin") word = "全下";
    else return label;
    std::vector<std::u32string> numbers;
    std::u32string run;
    // Ends the current run and stores it if a numeral is left in it. It is called for each scalar
    // that is neither comma nor numeral, so it must cope with an empty run, as between "（" and
    // "+".
    auto close = [&] {
        // Commas only group the numerals they stand between.
        while (!run.empty() && run.back() == U',') run.pop_back();
        // Trailing commas are gone by now, so a run of commas alone is empty here, gives npos and
        // adds nothing; ",500," ends up as "500".
        const auto first = run.find_first_not_of(U',');
        if (first != std::u32string::npos) numbers.push_back(run.substr(first));
        run.clear();
    };
    // Walks Unicode scalars, not bytes, because the labels hold multi-byte Chinese text and
    // full-width brackets.
    for (char32_t c : platform::unicodeScalars(label)) {
        if (c == U',' || platform::numericValue(c).has_value()) run.push_back(c);
        else close();
    }
    // A label that ends in a numeral has no later scalar to end its run; without this call "跟注
    // 200" would lose its 200.
    close();
    std::string shown = word;
    // Each number brings its own leading space, so a label without numbers leaves the bare word.
    for (const auto& number : numbers) shown += " " + platform::utf8(number);
    return shown;
}

std::optional<std::int64_t> texasWholeNumber(std::string_view text) { return platform::parseStrictDecimalInt64(text); }

Node texasCard(Node content, ColorScheme scheme) {
    // Padding goes on before the background so that the surface covers it, and the clip then
    // rounds both. The outline is laid on after the clip, which would otherwise cut off the half
    // of the stroke that lies outside the edge.
    content.padding(18)
        .background(appCardSurface(scheme))
        .clipShape(Shape::roundedRectangle(24, RoundedCornerStyle::continuous));
    Node card = lightCardDepth(content);
    card.overlay(RoundedRectangle(24, RoundedCornerStyle::continuous).stroke(GameTheme::hairline(), 1));
    return card;
}

// ---- the action panel

Node TexasActionPanel::body() {
    const auto& model = model_;
    const bool busy = observe(model->busy).get();
    const auto& pending = observe(model->pending).get();
    const auto& snapshot = observe(model->snapshot).get();
    const auto& actions = observe(model->actions).get();
    // Sending takes precedence over the turn: while busy the text stays "正在提交…" even if the
    // snapshot says it is the member's turn. The waiting text also covers the time before a first
    // snapshot.
    std::string status = "等待牌桌更新";
    if (busy) status = "正在提交…";
    else if (snapshot && snapshot->selfIsTurn) status = "轮到你行动";
    Node statusText = Text(status);
    statusText.font(Font::caption().bold())
        .foregroundStyle(GameTheme::gold())
        .accessibilityIdentifier("texas.actions.status");
    Node header = HStack(VerticalAlignment::center, 8,
                         {Label("操作面板", "hand.tap.fill").font(Font::headline()), Spacer(), statusText});
    std::vector<Node> parts{header};
    // The notice for an empty list does not end the panel, since an unconfirmed action can still
    // add its confirm button below.
    if (actions.empty()) {
        parts.push_back(Text("当前没有可执行操作")
                            .font(Font::subheadline())
                            .foregroundStyle(GameTheme::secondaryText())
                            .accessibilityIdentifier("texas.actions.none"));
    }
    // A pending action blocks new moves even after sending has stopped, because its outcome is
    // still unknown. In that state the grid is dimmed and the confirm button is the one that
    // responds.
    const bool enabled = !busy && !pending;
    std::vector<Node> cells;
    auto act = onAction_;
    for (const auto& action : actions) {
        const bool fold = action.id == "fold";
        const bool allIn = action.id == "allin";
        // All-in is the one filled button, solid gold with its text in the page's background
        // colour; the others lay their tone on at 0.16 and keep the primary text colour.
        const Color tone = fold ? GameTheme::negative() : allIn ? GameTheme::gold() : GameTheme::accent();
        Node text = Text(shortActionLabel(action.id, action.label));
        text.font(Font::subheadline().bold())
            .lineLimit(1)
            .minimumScaleFactor(0.55)
            .foregroundStyle(allIn ? GameTheme::pageBackground() : GameTheme::primaryText());
        // Held in a row of its own, the line's padding and frame keep to the grid's column and the line
        // shrinks inside them: around the bare text they took its whole width, and in a column of a
        // hundred points "加注 1,200 800" ran from outline to outline.
        Node caption = HStack(VerticalAlignment::center, 0, {text});
        caption.padding(EdgeSet::horizontal(), 6)
            .frame(FrameLimits{.maxWidth = infinity, .minHeight = 42})
            .background(tone.opacity(allIn ? 1.0 : 0.16), Shape::roundedRectangle(16, RoundedCornerStyle::continuous))
            .overlay(RoundedRectangle(16, RoundedCornerStyle::continuous).stroke(tone.opacity(0.7), 1));
        // Copied because the closure runs at a later tap, when the model may have replaced the
        // list that action refers to.
        const std::string key = action.id;
        Node button = Button(caption, [act, key] {
            if (act) act(key);
        });
        button.buttonStyle("plain")
            .disabled(!enabled)
            .opacity(enabled ? 1.0 : 0.5)
            .id(key)
            .accessibilityIdentifier("texas.action." + key);
        cells.push_back(button);
    }
    // In the narrowest column of 95 points the caption's side padding of 6 leaves 83 for the text,
    // which may shrink to 0.55 of its size before it is cut.
    if (!cells.empty()) parts.push_back(LazyVGrid({GridItem::adaptive(95)}, 12, std::move(cells)));
    if (pending) {
        // The confirm button sends the pending action's key through the same callback as a fresh
        // tap, so the host gets no separate sign that this is a confirmation. It is disabled only
        // while busy; adding the pending test used for the grid would leave it permanently dead.
        const std::string key = pending->action;
        Node confirm = Button("确认上一项操作结果", [act, key] {
            if (act) act(key);
        });
        confirm.disabled(busy).accessibilityIdentifier("texas.actions.confirm");
        parts.push_back(confirm);
    }
    Node column = VStack(HorizontalAlignment::leading, 8, std::move(parts));
    return texasCard(column, environment().colorScheme).accessibilityIdentifier("texas.actions");
}

// ---- the leaderboard

std::string TexasLeaderboardView::netAmountText(std::int64_t amount) {
    return (amount >= 0 ? "+" : "") + groupedInteger(amount) + " 银元";
}

namespace {

// One member of the board: rank (a medal for the first three), name, rounds and wins, net amount.
class TexasLeaderboardRowView : public View {
public:
    TexasLeaderboardRowView(std::size_t index, PortalLeaderboardRow row) : index_(index), row_(std::move(row)) {}
    Node body() override {
        // Indexed by the zero-based place, so the test against 3 below must match the array's
        // length. Index 2 shows the last medal and index 3 shows "4".
        static const char* const medals[] = {"🥇", "🥈", "🥉"};
        Node rank = Text(index_ < 3 ? std::string(medals[index_]) : std::to_string(index_ + 1));
        // At least the medals' width, and as wide as a rank of four or more digits needs.
        rank.font(Font::headline()).lineLimit(1).fixedSize(true, false).frame(FrameLimits{.minWidth = 30});
        Node who = VStack(HorizontalAlignment::leading, 3,
                          {Text(row_.label).font(Font::subheadline().bold()).lineLimit(2),
                           Text(std::to_string(row_.games) + " 局 · " + std::to_string(row_.wins) + " 胜")
                               .font(Font::caption())
                               .foregroundStyle(GameTheme::secondaryText())});
        Node amount = Text(TexasLeaderboardView::netAmountText(row_.netAmount));
        // Zero counts as gold, in step with the "+" that netAmountText puts before it. The fixed
        // horizontal size keeps the amount whole, so a long name wraps or is cut instead.
        amount.font(Font::headline().monospacedDigit())
            .foregroundStyle(row_.netAmount < 0 ? GameTheme::negative() : GameTheme::gold())
            .lineLimit(1)
            .fixedSize(true, false);
        Node line = HStack(VerticalAlignment::center, 12, {rank, who, Spacer(), amount});
        line.padding(EdgeSet::vertical(), 5)
            .accessibilityIdentifier("texas.leaderboard.row." + std::to_string(index_ + 1));
        return line;
    }

private:
    std::size_t index_;
    PortalLeaderboardRow row_;
};

}  // namespace

Node TexasLeaderboardView::body() {
    const bool total = total_.get();
    // Both boards arrive together in the pair, so switching only picks the other one and does not
    // call the refresh callback.
    const PortalLeaderboardBoard& board = total ? pair_.total : pair_.today;
    auto refresh = onRefresh_;
    Node reload = Button(Image("arrow.clockwise"), [refresh] {
        if (refresh) refresh();
    });
    reload.buttonStyle("plain").accessibilityLabel("刷新排行榜").accessibilityIdentifier("texas.leaderboard.refresh");
    Node title = Label("德州扑克排行榜", "trophy.fill");
    title.font(Font::title3().bold()).foregroundStyle(GameTheme::gold());
    std::vector<Node> parts{HStack(VerticalAlignment::center, 8, {title, Spacer(), reload})};
    auto flag = total_.binding();
    // The picker works with string tags while the state is a bool, so this binding translates both
    // ways. A tag other than "total" selects today's board.
    Binding<std::string> segment([flag] { return std::string(flag.get() ? "total" : "today"); },
                                 [flag](const std::string& tag) { flag.set(tag == "total"); });
    Node picker = Picker("榜单", segment, {Text("今日榜").tag("today"), Text("总榜").tag("total")});
    picker.pickerStyle("segmented").accessibilityIdentifier("texas.leaderboard.board");
    parts.push_back(picker);
    const std::string basis = "按已结算净收益排名";
    // An empty board label leaves the basis alone, without a dangling separator.
    parts.push_back(Text(board.label.empty() ? basis : board.label + " · " + basis)
                        .font(Font::caption())
                        .foregroundStyle(GameTheme::secondaryText())
                        .accessibilityIdentifier("texas.leaderboard.caption"));
    // The error is added above the rows and does not replace them, so rows that were passed in
    // stay readable. With no rows, both the error and the empty notice appear.
    if (!error_.empty())
        parts.push_back(Text(error_)
                            .font(Font::caption())
                            .foregroundStyle(GameTheme::negative())
                            .accessibilityIdentifier("texas.leaderboard.error"));
    if (board.rows.empty())
        parts.push_back(Text("暂无已结算的排行记录")
                            .font(Font::subheadline())
                            .foregroundStyle(GameTheme::secondaryText())
                            .accessibilityIdentifier("texas.leaderboard.empty"));
    // A board of thousands of members: one small row view each, built as the page is scrolled.
    std::vector<std::size_t> ranks(board.rows.size());
    for (std::size_t i = 0; i < ranks.size(); ++i) ranks[i] = i;
    // Rows are identified by place, not by member, so two members with the same label cannot
    // collide.
    parts.push_back(ForEach(
        ranks, [](std::size_t i) { return std::to_string(i); },
        [&board](std::size_t i) { return view<TexasLeaderboardRowView>(i, board.rows[i]); }));
    Node column = LazyVStack(HorizontalAlignment::leading, 14, std::move(parts));
    return texasCard(column, environment().colorScheme).accessibilityIdentifier("texas.leaderboard");
}

// ---- the recent records

Node TexasRecordRow::body() {
    // The flag belongs to this row alone, so several rounds can stand open at once.
    const bool open = expanded_.get();
    Node summary = Text(entry_.summary);
    summary.font(Font::subheadline())
        .foregroundStyle(entry_.participated ? GameTheme::gold() : GameTheme::secondaryText());
    Node label = VStack(HorizontalAlignment::leading, 6,
                        {Text(entry_.title).font(Font::headline()).foregroundStyle(GameTheme::primaryText()), summary});
    Node chevron = Image(open ? "chevron.down" : "chevron.right");
    chevron.font(Font::subheadline().bold()).foregroundStyle(GameTheme::accent());
    Node cardContent = HStack(VerticalAlignment::center, 8, {label, Spacer(), chevron});
    cardContent.frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()});
    auto flag = expanded_.binding();
    // The whole card is the button's face. The closure reads the flag at the moment of the tap
    // instead of relying on the value this body pass drew.
    Node toggle = Button(texasCard(cardContent, environment().colorScheme), [flag] { flag.set(!flag.get()); });
    toggle.buttonStyle("plain").accessibilityIdentifier("texas.record." + entry_.id);
    std::vector<Node> parts{toggle};
    // A round without detail lines still turns its chevron, but adds no empty block. The details
    // stand outside the button, so a tap on them does not close the row.
    if (open && !entry_.details.empty()) {
        std::vector<Node> lines;
        // Lines are identified by index because two of them may have the same text.
        for (std::size_t i = 0; i < entry_.details.size(); ++i)
            lines.push_back(Text(entry_.details[i])
                                .font(Font::caption())
                                .foregroundStyle(GameTheme::secondaryText())
                                .id(std::to_string(i)));
        Node details = VStack(HorizontalAlignment::leading, 5, std::move(lines));
        details.accessibilityIdentifier("texas.record.details." + entry_.id);
        parts.push_back(details);
    }
    return VStack(HorizontalAlignment::leading, 8, std::move(parts));
}

Node TexasRecentRecords::body() {
    Node header = HStack(VerticalAlignment::firstTextBaseline, 8,
                         {Text("最近牌局").font(Font::title3().bold()).foregroundStyle(GameTheme::accent()), Spacer(),
                          Text("点击单局查看详情").font(Font::caption()).foregroundStyle(GameTheme::secondaryText())});
    std::vector<Node> parts{header};
    if (entries_.empty()) {
        Node empty = Text("暂无最近结算");
        empty.foregroundStyle(GameTheme::secondaryText()).frame(FrameLimits{.maxWidth = infinity});
        parts.push_back(texasCard(empty, environment().colorScheme).accessibilityIdentifier("texas.records.empty"));
    } else {
        // Keyed by the round's id, so an open row stays with its round when newer ones are put in
        // front. The ids must be unique within the list.
        parts.push_back(ForEach(
            entries_, [](const PortalGameHistoryEntry& e) { return e.id; },
            [](const PortalGameHistoryEntry& e) { return view<TexasRecordRow>(e); }));
    }
    // Lazy: a portal that keeps thousands of rounds builds the few on screen.
    Node column = LazyVStack(HorizontalAlignment::leading, 14, std::move(parts));
    return column.accessibilityIdentifier("texas.records");
}

// ---- the rules

Node TexasRules::body() {
    const bool open = expanded_.get();
    auto flag = expanded_.binding();
    Node chevron = Image(open ? "chevron.down" : "chevron.right");
    chevron.foregroundStyle(GameTheme::accent());
    Node head = Button(HStack(VerticalAlignment::center, 8, {Text(title_).font(Font::headline()), Spacer(), chevron}),
                       [flag] { flag.set(!flag.get()); });
    head.buttonStyle("plain").accessibilityIdentifier("texas.rules.toggle");
    std::vector<Node> parts{head};
    // The text is built only while the group is open.
    if (open) {
        Node text = Text(rules_);
        // The column has no spacing, so the text brings its own gap of 10 and the collapsed group
        // carries no blank strip.
        text.font(Font::subheadline())
            .foregroundStyle(GameTheme::secondaryText())
            .padding(EdgeSet(Edge::top), 10)
            .accessibilityIdentifier("texas.rules.text");
        parts.push_back(text);
    }
    Node column = VStack(HorizontalAlignment::leading, 0, std::move(parts));
    // Full width keeps the group from shrinking to its heading when closed.
    column.frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()});
    // A host that already supplies a surface passes false for carded_; both forms keep the same
    // identifier.
    if (carded_) return texasCard(column, environment().colorScheme).accessibilityIdentifier("texas.rules");
    return column.accessibilityIdentifier("texas.rules");
}

}  // namespace varnu
