/*
 * Builds the card-game part of the floating window as view trees drawn from one game snapshot,
 * which nothing here changes. Each panel's body reads the snapshot, the model's busy flag and the
 * locale, then hands them down to the smaller views: header, player rows, controls, settlement.
 * The static helpers settle the rules first (which round, which amount, whether to ask), and the
 * bodies turn their answers into titles, enabled states and tap closures. Taps leave through one
 * callback that takes an action key, an amount, a round number and a flag for asking first. The
 * typed amount is shared through a binding to its text, so every rebuild parses it afresh.
 */
#include "VarnuIOS/miniapp/FloatingMiniCardPanels.h"

#include <algorithm>
#include <limits>

#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/TextFormat.h"
#include "VarnuIOS/look/AppTheme.h"
#include "VarnuIOS/miniapp/FloatingMiniGameContent.h"
#include "VarnuIOS/model/portal/GameLabels.h"
#include "VarnuIOS/model/portal/PortalNumberText.h"
#include "VarnuIOS/session/AppModel.h"

namespace varnu {

using namespace platform::ui;

namespace {

// Wraps rows in the rounded box that the panels share. The opacity goes to the background fill
// alone, so the text inside keeps its full strength whatever value the caller picks.
Node miniTableBox(std::vector<Node> rows, double opacity) {
    Node b = VStack(HorizontalAlignment::leading, 4, std::move(rows));
    b.padding(8)
        .frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()})
        .background(
            RoundedRectangle(10, RoundedCornerStyle::continuous).fill(AppTheme::pageBackground().opacity(opacity)));
    return b;
}

// Labelled amount field whose edits pass through the amount filter on their way to the caller's
// binding.
Node miniAmountRow(const std::string& label, Binding<std::string> amountText) {
    // The wrapper reads the text as it stands and filters only on writing, so text set from
    // elsewhere shows unfiltered until the member edits it. Both lambdas hold their own copy of
    // the binding, because they run after this function has returned.
    Binding<std::string> filtered([amountText] { return amountText.get(); },
                                  [amountText](std::string text) { amountText.set(floatingMiniAmountFilter(text)); });
    Node field = TextField("银元", filtered);
    field.keyboardType("numberPad")
        .font(Font::caption())
        .foregroundStyle(AppTheme::ink())
        .padding(EdgeSet::horizontal(), 8)
        .frame(FrameLimits{.minHeight = 30})
        .background(RoundedRectangle(8, RoundedCornerStyle::continuous).fill(AppTheme::pageBackground().opacity(0.58)))
        .accessibilityIdentifier("miniApp.amount");
    return VStack(HorizontalAlignment::leading, 3,
                  {Text(label).font(Font::caption2()).foregroundStyle(AppTheme::muted()), field});
}

// The hint is limited to two lines, so a long range with a step cannot push the button below it
// far down.
Node miniAmountHint(const std::string& hint) {
    return Text(hint)
        .font(Font::caption2())
        .foregroundStyle(AppTheme::danger())
        .lineLimit(2)
        .accessibilityIdentifier("miniApp.controls.amountHint");
}

Node miniZhaLine(const std::string& line) {
    return Text(line).font(Font::system(10)).foregroundStyle(AppTheme::muted()).lineLimit(2).minimumScaleFactor(0.68);
}

}  // namespace

// ---- game header and player rows

Node FloatingMiniGameHeader::body() {
    const PortalGameSnapshot& snapshot = snapshot_;
    // The selected table wins over the snapshot's own round when its number is 1 or higher:
    // selected 0 and round 12 give "#12", selected 9 and round 12 give "#9". The number is shown
    // only while the snapshot is active.
    const std::int64_t round = snapshot.selectedTableID >= 1 ? snapshot.selectedTableID : snapshot.roundID;
    Node title = Text(snapshot.active ? "牌局 #" + std::to_string(round) : std::string("暂无进行中的牌局"));
    title.font(Font::caption().bold()).foregroundStyle(AppTheme::ink()).lineLimit(1).minimumScaleFactor(0.7);
    Node row = HStack(VerticalAlignment::center, 6,
                      {title, Spacer(2),
                       view<FloatingMiniStatPill>(gamePhaseLabel(snapshot.phase, "等待开局"),
                                                  snapshot.active ? AppTheme::success() : AppTheme::muted())});
    row.accessibilityIdentifier("miniApp.table.header");
    return row;
}

Node FloatingMiniPlayerRow::body() {
    // The index is printed as given, so the caller passes it counted from 1. The member's own row
    // is told apart by the accent colour and the suffix after the name.
    const int index = index_;
    const PortalGamePlayer& player = player_;
    const std::string& status = status_;
    const std::string& locale = locale_;
    const Color& own = player.isSelf ? AppTheme::accent() : AppTheme::muted();
    std::vector<Node> cells{
        Text(std::to_string(index) + ".")
            .font(Font::system(9).bold())
            .foregroundStyle(own)
            .frame(FrameLimits{.minWidth = 18, .maxWidth = 18, .alignment = Alignment::leading()}),
        Text(player.name + (player.isSelf ? "（你）" : ""))
            .font(Font::caption2().bold())
            .foregroundStyle(player.isSelf ? AppTheme::accent() : AppTheme::ink())
            .lineLimit(1)
            .minimumScaleFactor(0.65),
        Spacer(2), Text(groupedInteger(player.bet, locale)).font(Font::system(9)).foregroundStyle(AppTheme::muted()),
        Text(status)
            .font(Font::system(9).bold())
            .foregroundStyle(player.alive ? AppTheme::muted() : AppTheme::danger())
            .lineLimit(1)
            .minimumScaleFactor(0.55)};
    // A player who has looked at the cards but is out gets no eyes mark; both conditions must
    // hold.
    if (player.seen && player.alive) cells.push_back(Text("👀").font(Font::system(9)));
    Node row = HStack(VerticalAlignment::center, 5, std::move(cells));
    row.padding(EdgeSet::vertical(), 2);
    return row;
}

// ---- round controls and the last settlement

std::int64_t FloatingMiniRoundControls::typedAmount(const std::string& amountText) {
    // Text that does not parse as a whole number, an empty field for instance, counts as 0.
    // Whether 0 is then acceptable is left to the range check in amountValid.
    return AppModel::parseWholeNumber(amountText).value_or(0);
}

// Picks the actions that get a button in the grid, in the snapshot's order, up to a limit that
// depends on the game.
std::vector<PortalGameAction> FloatingMiniRoundControls::visibleActions(PortalGameKind kind,
                                                                        const PortalGameSnapshot& snapshot) {
    const std::size_t limit = kind == PortalGameKind::zhajinhua ? 5 : kind == PortalGameKind::showhand ? 7 : 6;
    std::vector<PortalGameAction> shown;
    for (const auto& action : snapshot.actions) {
        const std::string key = platform::lowercased(action.key);
        // These keys are dropped before the limit is tested, so they use up no slot: for
        // zhajinhua, a join followed by five other actions still yields five buttons. Joining and
        // starting have their own blocks in body, with their own amount and enabling rules.
        if (key == "join" || key == "start" || key == "status") continue;
        if (shown.size() >= limit) break;
        shown.push_back(action);
    }
    return shown;
}

// Returns the first table that offers joining, or null when there is none. The pointer leads into
// the snapshot's own table list, so it must not be kept beyond that snapshot or across a change to
// the list.
const PortalGameTable* FloatingMiniRoundControls::joinableTable(const PortalGameSnapshot& snapshot) {
    for (const auto& table : snapshot.tables)
        if (table.action == "join") return &table;
    return nullptr;
}

// Either source is enough: a table that offers joining, or a join action on the snapshot itself.
// In the second case there may be no joinable table, so code that follows a true result still has
// to handle a null one.
bool FloatingMiniRoundControls::canJoin(const PortalGameSnapshot& snapshot) {
    if (joinableTable(snapshot)) return true;
    return std::any_of(snapshot.actions.begin(), snapshot.actions.end(),
                       [](const PortalGameAction& action) { return platform::lowercased(action.key) == "join"; });
}

// A joinable table comes first, even when another one is selected. Without one, the selected table
// is used if its number is at least 1, then the snapshot's round. The result can still be 0, and
// body keeps the join button off in that case.
std::int64_t FloatingMiniRoundControls::targetRoundID(const PortalGameSnapshot& snapshot) {
    if (const PortalGameTable* joinable = joinableTable(snapshot)) return joinable->roundID;
    return snapshot.selectedTableID >= 1 ? snapshot.selectedTableID : snapshot.roundID;
}

// Checks the typed amount against both bounds, which are themselves allowed, and for every game
// but tenhalf against the step.
bool FloatingMiniRoundControls::amountValid(PortalGameKind kind, const PortalGameSnapshot& snapshot,
                                            std::int64_t typed) {
    const bool stepped = kind != PortalGameKind::tenhalf;
    // Multiples are counted from 0, not from the minimum: with 50 to 500 and step 100, 50 fails
    // and 100 passes. Raising the step to at least 1 keeps the remainder from dividing by zero and
    // makes a step of 0 mean that any whole amount in range will do.
    return snapshot.minAmount <= typed && typed <= snapshot.maxAmount &&
           (!stepped || typed % std::max<std::int64_t>(snapshot.anteStep, 1) == 0);
}

// Explains why amountValid refuses the amount; an empty string means it does not, and callers use
// that to leave the hint out. The cases where no amount at all could pass are tested before the
// range is offered, so the member is not sent looking for a number that does not exist.
std::string FloatingMiniRoundControls::amountHint(PortalGameKind kind, const PortalGameSnapshot& snapshot,
                                                  std::int64_t typed, const std::string& locale) {
    if (amountValid(kind, snapshot, typed)) return {};
    const std::int64_t lowest = snapshot.minAmount, highest = snapshot.maxAmount;
    // Bounds the wrong way round leave nothing to choose, and printing them as a range would
    // mislead.
    if (highest < lowest) return "当前牌桌没有可用的金额";
    const std::string range = groupedInteger(lowest, locale) + " – " + groupedInteger(highest, locale);
    if (kind == PortalGameKind::tenhalf) return "金额须在 " + range + " 之间";
    const std::int64_t step = std::max<std::int64_t>(snapshot.anteStep, 1);
    // Whether the largest multiple of the step not above the highest still reaches the lowest.
    std::int64_t below = highest % step;
    // In C++ the remainder takes the sign of the dividend, so a negative highest gives a negative
    // remainder. With highest -5 and step 10 it is -5, corrected to 5, and the multiple below is
    // then -10.
    if (below < 0) below += step;
    // With 120 to 190 and step 100 the remainder is 90, the largest multiple is 100, and that
    // misses 120, so no amount fits. The first test has to come before the subtraction: it catches
    // a highest so close to the smallest 64-bit value that subtracting would overflow.
    if (highest < std::numeric_limits<std::int64_t>::min() + below || highest - below < lowest)
        return "当前牌桌没有符合步长的底注";
    // The wording about multiples is left out at step 1, where it would say nothing.
    return step > 1 ? "底注须在 " + range + " 之间，且为 " + groupedInteger(step, locale) + " 的倍数"
                    : "底注须在 " + range + " 之间";
}

// Decides the amount sent along with an action button. A positive amount on the action itself
// overrides all the rules below it.
std::int64_t FloatingMiniRoundControls::actionAmount(PortalGameKind kind, const PortalGameSnapshot& snapshot,
                                                     const PortalGameAction& action, std::int64_t typed) {
    if (action.amount > 0) return action.amount;
    const std::string key = platform::lowercased(action.key);
    if (kind == PortalGameKind::zhajinhua && (key == "call" || key == "raise")) {
        // The first selected table's ante, the first table's when none is selected.
        const PortalGameTable* table = nullptr;
        for (const auto& t : snapshot.tables) {
            if (t.selected) {
                table = &t;
                break;
            }
        }
        if (!table && !snapshot.tables.empty()) table = &snapshot.tables.front();
        // Call and raise without an amount of their own take the larger of the snapshot's amount
        // and the table's ante: 20 and 50 give 50. With no tables the ante counts as 0, so the
        // result never drops below 0.
        return std::max<std::int64_t>(snapshot.amount, table ? table->ante : 0);
    }
    if (kind == PortalGameKind::tenhalf && key == "join") return typed;
    // All remaining actions carry 0, whatever the member has typed.
    return 0;
}

// Tells whether a tap should be confirmed first. Either flag on the action is enough to ask, with
// fold as the one exception.
bool FloatingMiniRoundControls::actionNeedsConfirmation(PortalGameKind kind, const PortalGameSnapshot& snapshot,
                                                        const PortalGameAction& action) {
    if (!action.destructive && !action.requiresConfirmation) return false;
    // A fold the server already waits to have confirmed goes out at once; showhand never asks.
    if (action.key == "fold") return !snapshot.foldConfirm && kind != PortalGameKind::showhand;
    // Every other flagged action asks, in all games; the snapshot's fold state has no bearing on
    // it.
    return true;
}

Node FloatingMiniRoundControls::body() {
    const PortalGameKind kind = kind_;
    const PortalGameSnapshot& snapshot = snapshot_;
    const Binding<std::string>& amountText = amountText_;
    const bool busy = busy_;
    const FloatingMiniTableAction& onAction = onAction_;
    const std::string& locale = locale_;
    const PortalGameTable* joinable = joinableTable(snapshot);
    // The class name is needed in this call: inside its own initializer the new local variable
    // already hides the method of the same name.
    const std::int64_t targetRoundID = FloatingMiniRoundControls::targetRoundID(snapshot);
    // Taken once per build and copied into the closures below, so a tap sends the same number that
    // the button's title and enabled state were worked out from.
    const std::int64_t typed = typedAmount(amountText.get());
    const bool stepped = kind != PortalGameKind::tenhalf;
    const bool validAmount = amountValid(kind, snapshot, typed);

    std::vector<Node> rows;
    // The join and start blocks exclude each other. Joining comes first, so an inactive snapshot
    // that can be joined offers no start; an active one that cannot be joined shows neither and
    // goes straight to the action buttons.
    if (canJoin(snapshot)) {
        std::vector<Node> block;
        // joinable may be null here, when only a join action made canJoin true; the ante then
        // comes from the snapshot's amount alone.
        const std::int64_t ante = std::max(snapshot.amount, joinable ? joinable->ante : 0);
        block.push_back(Text(kind == PortalGameKind::tenhalf ? std::string("当前牌局可报名")
                                                             : "当前牌局可报名 · 底注 " + groupedInteger(ante, locale))
                            .font(Font::caption().bold())
                            .foregroundStyle(AppTheme::accent()));
        if (kind == PortalGameKind::tenhalf) block.push_back(miniAmountRow("报名下注金额", amountText));
        // Zhajinhua joins at the ante shown above, so what stands in the amount field must not
        // block it. The round number must be at least 1 in every game, since the tap has to name a
        // round.
        const bool enabled = !busy && targetRoundID >= 1 && (kind == PortalGameKind::zhajinhua || validAmount);
        const std::string title = kind == PortalGameKind::tenhalf
                                      ? "报名（" + groupedInteger(std::max<std::int64_t>(typed, 0), locale) + "）"
                                      : "报名 #" + std::to_string(targetRoundID);
        // Only tenhalf has the member bring an own stake when joining; the other games send 0. The
        // title cuts negative values to 0 for display, while the amount sent is the typed one.
        const std::int64_t amount = kind == PortalGameKind::tenhalf ? typed : 0;
        Node join = view<FloatingMiniActionButton>(title, enabled, false, [onAction, amount, targetRoundID] {
            onAction("join", amount, targetRoundID, false);
        });
        join.accessibilityIdentifier("miniApp.controls.join");
        // Over the button it keeps off, where the eye goes from the amount.
        if (kind != PortalGameKind::zhajinhua) {
            if (auto hint = amountHint(kind, snapshot, typed, locale); !hint.empty())
                block.push_back(miniAmountHint(hint));
        }
        block.push_back(join);
        rows.push_back(VStack(HorizontalAlignment::leading, 5, std::move(block)));
    } else if (!snapshot.active) {
        // A start names no round, so 0 is passed in its place. The button's title follows the
        // typed amount as it changes, and an amount that fails the check turns the button off
        // while the hint above it tells why.
        Node start = view<FloatingMiniActionButton>("以 " + groupedInteger(std::max<std::int64_t>(typed, 0), locale) +
                                                        " 开局",
                                                    !busy && validAmount, false,
                                                    [onAction, typed] { onAction("start", typed, 0, false); });
        start.accessibilityIdentifier("miniApp.controls.start");
        std::vector<Node> lines{Text("快速创建牌局").font(Font::caption().bold()).foregroundStyle(AppTheme::gold()),
                                miniAmountRow(stepped ? "底注（跟随游戏页设置）" : "牌局金额", amountText)};
        if (auto hint = amountHint(kind, snapshot, typed, locale); !hint.empty()) lines.push_back(miniAmountHint(hint));
        lines.push_back(start);
        Node block = VStack(HorizontalAlignment::leading, 5, std::move(lines));
        block.padding(7)
            .frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()})
            .background(
                RoundedRectangle(10, RoundedCornerStyle::continuous).fill(AppTheme::pageBackground().opacity(0.34)));
        rows.push_back(block);
    }

    std::vector<Node> buttons;
    // One button for each action let through by visibleActions. While a request is running they
    // are all disabled rather than removed, so the grid keeps its shape.
    for (const auto& action : visibleActions(kind, snapshot)) {
        const std::int64_t amount = actionAmount(kind, snapshot, action, typed);
        const bool confirm = actionNeedsConfirmation(kind, snapshot, action);
        // The list being walked is a temporary that ends with the loop, while the tap comes later.
        // The closure therefore keeps its own copies of the key and the numbers instead of a
        // reference to the action.
        const std::string word = action.key;
        Node button = view<FloatingMiniActionButton>(floatingMiniActionLabel(action, snapshot), !busy,
                                                     action.destructive,
                                                     [onAction, word, amount, targetRoundID, confirm] {
                                                         onAction(word, amount, targetRoundID, confirm);
                                                     });
        button.id(action.key).accessibilityIdentifier("miniApp.action." + action.key);
        buttons.push_back(std::move(button));
    }
    // The grid is added only when it has buttons, so an empty one does not leave an extra gap in
    // the column's spacing.
    if (!buttons.empty()) {
        rows.push_back(LazyVGrid({GridItem::flexible(10), GridItem::flexible(10)}, 5, std::move(buttons)));
    }
    // The message stands below the buttons and does not depend on the blocks above, so it also
    // appears when there is nothing to join, start or press.
    if (!snapshot.actionMessage.empty()) {
        rows.push_back(Text(snapshot.actionMessage)
                           .font(Font::caption2())
                           .foregroundStyle(AppTheme::success())
                           .lineLimit(2)
                           .accessibilityIdentifier("miniApp.controls.message"));
    }
    Node controls = VStack(HorizontalAlignment::leading, 6, std::move(rows));
    controls.accessibilityIdentifier("miniApp.controls");
    return controls;
}

// Shows the first history entry under a heading that calls it the latest round, so the history has
// to arrive with the newest entry in front. An empty history yields an empty view; that check must
// stay ahead of front(), which has no defined result on an empty vector.
Node FloatingMiniRecentSettlement::body() {
    const std::vector<PortalGameHistoryEntry>& entries = entries_;
    if (entries.empty()) return EmptyView();
    const PortalGameHistoryEntry& entry = entries.front();
    std::vector<Node> details;
    // The position serves as the id because two detail lines may have the same text.
    for (std::size_t i = 0; i < entry.details.size(); ++i) {
        details.push_back(
            Text(entry.details[i]).font(Font::system(9)).foregroundStyle(AppTheme::muted()).id(std::to_string(i)));
    }
    // Long settlements scroll inside their own limited height, so they do not stretch the panel.
    Node list = ScrollView(LazyVStack(HorizontalAlignment::leading, 3, std::move(details)), Axis::vertical, false);
    list.frame(FrameLimits{.maxHeight = 150});
    Node block = miniTableBox(
        {HStack(VerticalAlignment::center, 4,
                {Text("最近一局结算").font(Font::caption().bold()).foregroundStyle(AppTheme::gold()), Spacer(),
                 Text(entry.title).font(Font::system(9).bold()).foregroundStyle(AppTheme::muted()).lineLimit(1)}),
         Text(entry.summary).font(Font::caption2()).foregroundStyle(AppTheme::accent()).lineLimit(1), list},
        0.42);
    block.accessibilityIdentifier("miniApp.settlement");
    return block;
}

// ---- the chat-style zhajinhua card

Node FloatingMiniZhajinhuaActionButton::body() {
    // One button of the zhajinhua card. The tap closure comes ready made from the card; this view
    // only draws the action and its enabled state.
    const FloatingMiniZhaOverlayAction& action = action_;
    const bool enabled = enabled_;
    const std::string& locale = locale_;
    const Color green = Color::rgb(0x5F925A);
    std::string title = action.icon + " " + action.label;
    // An amount of 1 or more is appended to the label, so 50 adds " +50"; at 0 the label stands
    // alone.
    if (action.amount >= 1) title += " +" + groupedInteger(action.amount, locale);
    Node label = Text(title);
    // The disabled look is set by hand, with fainter text and fill. The size stays the same in
    // both states, so the card does not shift when a request starts or ends.
    label.font(Font::system(10).bold())
        .foregroundStyle(Color::white().opacity(enabled ? 1 : 0.55))
        .lineLimit(1)
        .minimumScaleFactor(0.64)
        .frame(FrameLimits{.maxWidth = infinity, .minHeight = 42})
        .background(RoundedRectangle(9, RoundedCornerStyle::continuous).fill(green.opacity(enabled ? 1 : 0.36)));
    Node button = Button(label, onTap_);
    button.buttonStyle("plain").disabled(!enabled).id(action.key).accessibilityIdentifier("miniApp.zha." + action.key);
    return button;
}

// Prefers the snapshot's round over the selected table, the reverse of targetRoundID in the round
// controls: with round 7 and selected 9 the card uses 7, while the controls use 9 if no table can
// be joined.
std::int64_t FloatingMiniZhajinhuaTelegramCard::roundID(const PortalGameSnapshot& snapshot) {
    return snapshot.roundID >= 1 ? snapshot.roundID : snapshot.selectedTableID;
}

// Here the action's own flag must be set before anything is asked. With it set, a fold asks while
// foldConfirm is false and goes out directly once it is true; other keys ask every time.
bool FloatingMiniZhajinhuaTelegramCard::needsConfirmation(const PortalGameSnapshot& snapshot,
                                                          const FloatingMiniZhaOverlayAction& action) {
    if (!action.requiresConfirmation) return false;
    // Once the server waits for the fold to be confirmed, the second fold goes out at once.
    return platform::lowercased(action.key) != "fold" || !snapshot.foldConfirm;
}

// Draws the header line, the text lines and then either the action rows or a waiting line. It
// works from the snapshot alone and reports taps with the round chosen by roundID.
Node FloatingMiniZhajinhuaTelegramCard::body() {
    const PortalGameSnapshot& snapshot = snapshot_;
    const bool enabled = enabled_;
    const FloatingMiniTableAction& onAction = onAction_;
    const std::string& locale = locale_;
    std::vector<Node> rows;
    rows.push_back(Text(floatingMiniZhaHeaderLine(snapshot, locale))
                       .font(Font::system(12).bold())
                       .foregroundStyle(AppTheme::ink())
                       .lineLimit(1)
                       .minimumScaleFactor(0.7));
    const std::vector<std::string> lines = floatingMiniZhaBodyLines(snapshot, locale);
    // The first two lines stay fixed and the rest go into a scroll area: five lines give two fixed
    // and three scrolling. The loop also tests the list's size, so one line or none is fine.
    for (std::size_t i = 0; i < lines.size() && i < 2; ++i) rows.push_back(miniZhaLine(lines[i]));
    if (lines.size() > 2) {
        std::vector<Node> more;
        // The ids carry on from the position in the full list, so the first scrolling line has id
        // 2.
        for (std::size_t i = 2; i < lines.size(); ++i) more.push_back(miniZhaLine(lines[i]).id(std::to_string(i)));
        Node list = ScrollView(LazyVStack(HorizontalAlignment::leading, 3, std::move(more)), Axis::vertical, false);
        list.frame(FrameLimits{.maxHeight = 190});
        rows.push_back(list);
    }
    const auto actions = floatingMiniZhaOverlayActions(snapshot);
    // Qualified for the same reason as in the round controls: the local variable hides the
    // method's name.
    const std::int64_t roundID = FloatingMiniZhajinhuaTelegramCard::roundID(snapshot);
    if (!actions.empty()) {
        // One of the two numbers being positive is exactly the case in which roundID gives 1 or
        // more, so enabled buttons never send a round of 0.
        const bool usable = enabled && (snapshot.roundID > 0 || snapshot.selectedTableID > 0);
        const auto grouped = floatingMiniZhaActionRows(actions);
        for (std::size_t r = 0; r < grouped.size(); ++r) {
            std::vector<Node> cells;
            for (const auto& action : grouped[r]) {
                const bool confirm = needsConfirmation(snapshot, action);
                const std::string key = action.key;
                const std::int64_t amount = action.amount;
                // Everything the tap needs is copied in, as the grouped actions and the snapshot
                // reference belong to this build only.
                std::function<void()> tap = [onAction, key, amount, roundID, confirm] {
                    onAction(key, amount, roundID, confirm);
                };
                cells.push_back(view<FloatingMiniZhajinhuaActionButton>(action, usable, std::move(tap), locale));
            }
            // A lone button gets an invisible partner with the same width limit and minimum
            // height, so it takes half the row like the others instead of stretching across the
            // card.
            if (grouped[r].size() == 1)
                cells.push_back(Fill(Color::clear()).frame(FrameLimits{.maxWidth = infinity, .minHeight = 42}));
            rows.push_back(HStack(VerticalAlignment::center, 5, std::move(cells)).id(std::to_string(r)));
        }
    } else {
        // Without actions the wording depends on the turn: the member's own turn waits for actions
        // to arrive, any other waits for the table to move on.
        rows.push_back(Text(snapshot.selfIsTurn ? "⏳ 等待可用操作…" : "⏳ 等待牌桌更新…")
                           .font(Font::system(10))
                           .foregroundStyle(AppTheme::muted()));
    }
    Node card = VStack(HorizontalAlignment::leading, 5, std::move(rows));
    card.frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()})
        .padding(EdgeInsets{9, 10, 9, 10})
        .background(RoundedRectangle(12, RoundedCornerStyle::continuous).fill(AppTheme::surface().opacity(0.96)))
        .overlay(RoundedRectangle(12, RoundedCornerStyle::continuous).stroke(AppTheme::accent().opacity(0.34), 1))
        .shadow(Color::black().opacity(0.22), 3, 0, 1)
        .accessibilityIdentifier("miniApp.zha.card");
    return card;
}

// ---- the card tables

Node FloatingMiniZhaPanel::body() {
    // Takes one of two forms. A member seated in an active round gets the chat-style card with its
    // own action rows; everyone else gets the header, summary, hand, players and round controls,
    // where joining and starting are found. The last settlement follows in both.
    const PortalGameSnapshot& snapshot = snapshot_;
    const Binding<std::string>& amountText = amountText_;
    // Read once for both forms, so all their buttons go off together while a request runs. model_
    // must not be null here.
    const bool busy = observe(model_->gameActionBusy).get();
    const FloatingMiniTableAction& onAction = onAction_;
    const std::string locale = model_->locale();
    std::vector<Node> rows;
    if (snapshot.active && snapshot.selfJoined) {
        rows.push_back(view<FloatingMiniZhajinhuaTelegramCard>(snapshot, !busy, onAction, locale));
    } else {
        std::vector<Node> column;
        column.push_back(view<FloatingMiniGameHeader>(snapshot));
        column.push_back(Text("参与方 " + std::to_string(snapshot.players.size()) + " 人 · 底注 " +
                              groupedInteger(floatingMiniShownAnte(snapshot), locale) + " · 奖池 " +
                              groupedInteger(snapshot.pot, locale))
                             .font(Font::caption2().bold())
                             .foregroundStyle(AppTheme::gold())
                             .lineLimit(1)
                             .minimumScaleFactor(0.72)
                             .accessibilityIdentifier("miniApp.zha.summary"));
        Node seen = snapshot.selfSeen ? view<FloatingMiniStatPill>("👀 已看牌", AppTheme::success())
                                      : view<FloatingMiniStatPill>("未看牌", AppTheme::muted());
        std::vector<Node> hand{
            HStack(VerticalAlignment::center, 6,
                   {Text("你的牌").font(Font::caption().bold()).foregroundStyle(AppTheme::accent()), seen, Spacer()})};
        // Cards are drawn only once the member has looked at them. If the cards are missing, the
        // hand's text stands in, and if that is empty too, a line saying they are still syncing.
        if (snapshot.selfSeen && !snapshot.selfCards.empty()) {
            hand.push_back(view<FloatingMiniCardStrip>(snapshot.selfCards, 0));
        } else if (snapshot.selfSeen) {
            hand.push_back(
                Text(snapshot.selfHand.empty() ? std::string("🃏 你的牌：牌面同步中") : "🃏 你的牌：" + snapshot.selfHand)
                    .font(Font::caption2())
                    .foregroundStyle(AppTheme::ink()));
        } else {
            // A member who has joined reaches this branch only while the snapshot is not active,
            // because an active round with the member in it went to the card above.
            hand.push_back(Text(snapshot.selfJoined ? "🂠 你的牌：未看牌" : "尚未报名本局")
                               .font(Font::caption2())
                               .foregroundStyle(AppTheme::muted()));
        }
        if (!snapshot.handStatus.empty())
            hand.push_back(Text(snapshot.handStatus).font(Font::caption2()).foregroundStyle(AppTheme::gold()));
        column.push_back(miniTableBox(std::move(hand), 0.42));

        std::vector<Node> players{Text("玩家状态").font(Font::caption().bold()).foregroundStyle(AppTheme::ink())};
        if (snapshot.players.empty()) {
            players.push_back(Text("暂无玩家明细").font(Font::caption2()).foregroundStyle(AppTheme::muted()));
        } else {
            // The divider below depends on this order: folded players have to stand together at
            // the end, or the divider would appear more than once.
            const auto ordered = floatingMiniOrderedPlayers(snapshot);
            std::vector<Node> entries;
            for (std::size_t i = 0; i < ordered.size(); ++i) {
                const bool out = ordered[i].hasFolded();
                std::vector<Node> entry;
                // Placed over the first folded player who follows one still in: for A and B in, C
                // and D folded, it stands above C only. The test on i keeps the look back inside
                // the list, and also means a list in which all have folded gets no divider.
                if (i > 0 && out && !ordered[i - 1].hasFolded()) {
                    entry.push_back(Text("────────────────  弃牌·小孩区")
                                        .font(Font::system(8).bold())
                                        .foregroundStyle(AppTheme::danger().opacity(0.82))
                                        .padding(EdgeSet(Edge::top), 3));
                }
                entry.push_back(
                    view<FloatingMiniPlayerRow>(static_cast<int>(i) + 1, ordered[i],
                                                out ? std::string("已弃牌") : floatingMiniPlayerStatus(ordered[i]),
                                                locale));
                // The divider shares the entry of the player below it, so positions and ids still
                // match the players one to one.
                entries.push_back(VStack(HorizontalAlignment::leading, 0, std::move(entry)).id(std::to_string(i)));
            }
            // The player list scrolls in a limited height, which keeps the controls below within
            // reach at a full table.
            Node list = ScrollView(LazyVStack(HorizontalAlignment::leading, 2, std::move(entries)), Axis::vertical,
                                   false);
            list.frame(FrameLimits{.maxHeight = 180}).accessibilityIdentifier("miniApp.zha.players");
            players.push_back(list);
        }
        column.push_back(miniTableBox(std::move(players), 0.32));
        column.push_back(
            view<FloatingMiniRoundControls>(PortalGameKind::zhajinhua, snapshot, amountText, busy, onAction, locale));
        rows.push_back(VStack(HorizontalAlignment::leading, 7, std::move(column)));
    }
    rows.push_back(view<FloatingMiniRecentSettlement>(snapshot.history));
    Node panel = VStack(HorizontalAlignment::leading, 7, std::move(rows));
    panel.accessibilityIdentifier("miniApp.zha");
    return panel;
}

Node FloatingMiniTenHalfPanel::body() {
    // The tenhalf table: dealer box, own box, round controls and last settlement, in one fixed
    // form whether or not the member has joined.
    const PortalGameSnapshot& snapshot = snapshot_;
    const Binding<std::string>& amountText = amountText_;
    const bool busy = observe(model_->gameActionBusy).get();
    const FloatingMiniTableAction& onAction = onAction_;
    const std::string locale = model_->locale();
    // An empty total is shown as a dash, so the line does not end in a bare label.
    auto totalText = [](const std::string& total) { return total.empty() ? std::string("—") : total; };
    std::vector<Node> dealer{Text("庄家 " + (snapshot.dealer.empty() ? std::string("庄家") : snapshot.dealer))
                                 .font(Font::caption().bold())
                                 .foregroundStyle(AppTheme::gold())};
    // The dealer's total and cards appear when the member is the dealer or the snapshot carries
    // the dealer's cards. In all other cases only the number of cards is told and the line says
    // they are kept hidden, so a total in the snapshot is not shown.
    if (snapshot.selfIsDealer || !snapshot.dealerCards.empty()) {
        dealer.push_back(
            Text("要牌 " + std::to_string(snapshot.dealerCardCount) + " 张 · 点数 " + totalText(snapshot.dealerTotal))
                .font(Font::caption2())
                .foregroundStyle(AppTheme::ink()));
        dealer.push_back(view<FloatingMiniCardStrip>(snapshot.dealerCards, snapshot.dealerCardCount));
    } else {
        dealer.push_back(Text("要牌 " + std::to_string(snapshot.dealerCardCount) + " 张 · 底牌保密")
                             .font(Font::caption2())
                             .foregroundStyle(AppTheme::muted()));
    }
    std::vector<Node> own{Text("你：" + std::to_string(snapshot.selfCardCount) + " 张 · 当前点数之和 " +
                               totalText(snapshot.selfTotal))
                              .font(Font::caption().bold())
                              .foregroundStyle(AppTheme::accent())
                              .lineLimit(1)
                              .minimumScaleFactor(0.72),
                          Text(std::string("自己的牌：") + (snapshot.selfCards.empty() ? "未发牌" : "已发牌"))
                              .font(Font::caption2())
                              .foregroundStyle(AppTheme::ink())};
    // The strip is added only when there are cards, to match the line above it, which says whether
    // any were dealt; the count in the first line comes from a separate field.
    if (!snapshot.selfCards.empty()) own.push_back(view<FloatingMiniCardStrip>(snapshot.selfCards, 0));
    if (!snapshot.handStatus.empty())
        own.push_back(Text(snapshot.handStatus).font(Font::caption2()).foregroundStyle(AppTheme::gold()));
    // The controls get the game's kind here, which switches them to a free amount without a step
    // and to a typed stake for joining.
    Node panel = VStack(HorizontalAlignment::leading, 7,
                        {view<FloatingMiniGameHeader>(snapshot), miniTableBox(std::move(dealer), 0.42),
                         miniTableBox(std::move(own), 0.42),
                         view<FloatingMiniRoundControls>(PortalGameKind::tenhalf, snapshot, amountText, busy, onAction,
                                                         locale),
                         view<FloatingMiniRecentSettlement>(snapshot.history)});
    panel.accessibilityIdentifier("miniApp.tenhalf");
    return panel;
}

}  // namespace varnu
