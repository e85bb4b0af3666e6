#include "VarnuIOS/miniapp/FloatingMiniGameContent.h"

#include <algorithm>

#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/TextFormat.h"
#include "Platform/Foundation/UserDefaults.h"
#include "VarnuIOS/games/sheet/FloatingMiniShowhandPanel.h"
#include "VarnuIOS/look/AppTheme.h"
#include "VarnuIOS/model/portal/GameLabels.h"
#include "VarnuIOS/session/AppModel.h"

namespace varnu {

using namespace platform::ui;
using platform::Task;

namespace {

platform::UserDefaults& store(platform::UserDefaults* defaults) {
    return defaults ? *defaults : platform::UserDefaults::standard();
}

std::string grouped(std::int64_t amount, const std::string& locale) {
    return platform::formattedDecimal(static_cast<double>(amount), locale, 0);
}

std::int64_t typedAmount(const std::string& text) { return AppModel::parseWholeNumber(text).value_or(0); }

// The lobby's table of `kind`, when the lobby holds one of that kind.
const PortalGameSnapshot* lobbySnapshot(const std::map<PortalGameKind, PortalGameSnapshot>& lobby,
                                        PortalGameKind kind) {
    auto found = lobby.find(kind);
    return found != lobby.end() && found->second.kind == kind ? &found->second : nullptr;
}

Node box(std::vector<Node> rows, double opacity) {
    Node b = VStack(HorizontalAlignment::leading, 4, std::move(rows));
    b.padding(8)
        .frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()})
        .background(
            RoundedRectangle(10, RoundedCornerStyle::continuous).fill(AppTheme::pageBackground().opacity(opacity)));
    return b;
}

// ---- game header and player rows

Node miniGameHeader(const PortalGameSnapshot& snapshot) {
    const std::int64_t round = snapshot.selectedTableID >= 1 ? snapshot.selectedTableID : snapshot.roundID;
    Node title = Text(snapshot.active ? "牌局 #" + std::to_string(round) : std::string("暂无进行中的牌局"));
    title.font(Font::caption().bold()).foregroundStyle(AppTheme::ink()).lineLimit(1).minimumScaleFactor(0.7);
    Node row = HStack(VerticalAlignment::center, 6,
                      {title, Spacer(2),
                       FloatingMiniStatPill(gamePhaseLabel(snapshot.phase, "等待开局"),
                                            snapshot.active ? AppTheme::success() : AppTheme::muted())});
    row.accessibilityIdentifier("miniApp.table.header");
    return row;
}

Node miniPlayerRow(int index, const PortalGamePlayer& player, const std::string& status, const std::string& locale) {
    const Color& own = player.isSelf ? AppTheme::accent() : AppTheme::muted();
    std::vector<Node> cells{Text(std::to_string(index) + ".")
                                .font(Font::system(9).bold())
                                .foregroundStyle(own)
                                .frame(FrameLimits{.minWidth = 18, .maxWidth = 18, .alignment = Alignment::leading()}),
                            Text(player.name + (player.isSelf ? "（你）" : ""))
                                .font(Font::caption2().bold())
                                .foregroundStyle(player.isSelf ? AppTheme::accent() : AppTheme::ink())
                                .lineLimit(1)
                                .minimumScaleFactor(0.65),
                            Spacer(2),
                            Text(grouped(player.bet, locale)).font(Font::system(9)).foregroundStyle(AppTheme::muted()),
                            Text(status)
                                .font(Font::system(9).bold())
                                .foregroundStyle(player.alive ? AppTheme::muted() : AppTheme::danger())
                                .lineLimit(1)
                                .minimumScaleFactor(0.55)};
    if (player.seen && player.alive) cells.push_back(Text("👀").font(Font::system(9)));
    Node row = HStack(VerticalAlignment::center, 5, std::move(cells));
    row.padding(EdgeSet::vertical(), 2);
    return row;
}

// ---- round controls and the last settlement

Node amountRow(const std::string& label, Binding<std::string> amountText) {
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

Node roundControls(PortalGameKind kind, const PortalGameSnapshot& snapshot, Binding<std::string> amountText, bool busy,
                   const FloatingMiniTableAction& onAction, const std::string& locale) {
    const PortalGameTable* joinable = nullptr;
    for (const auto& table : snapshot.tables) {
        if (table.action == "join") {
            joinable = &table;
            break;
        }
    }
    bool canJoin = joinable != nullptr;
    for (const auto& action : snapshot.actions) canJoin = canJoin || platform::lowercased(action.key) == "join";
    const std::int64_t targetRoundID = joinable                        ? joinable->roundID
                                       : snapshot.selectedTableID >= 1 ? snapshot.selectedTableID
                                                                       : snapshot.roundID;
    const std::int64_t typed = typedAmount(amountText.get());
    const bool stepped = kind != PortalGameKind::tenhalf;
    const bool amountValid = snapshot.minAmount <= typed && typed <= snapshot.maxAmount &&
                             (!stepped || typed % std::max<std::int64_t>(snapshot.anteStep, 1) == 0);

    std::vector<Node> rows;
    if (canJoin) {
        std::vector<Node> block;
        const std::int64_t ante = std::max(snapshot.amount, joinable ? joinable->ante : 0);
        block.push_back(Text(kind == PortalGameKind::tenhalf ? std::string("当前牌局可报名")
                                                             : "当前牌局可报名 · 底注 " + grouped(ante, locale))
                            .font(Font::caption().bold())
                            .foregroundStyle(AppTheme::accent()));
        if (kind == PortalGameKind::tenhalf) block.push_back(amountRow("报名下注金额", amountText));
        const bool enabled = !busy && targetRoundID >= 1 && (kind == PortalGameKind::zhajinhua || amountValid);
        const std::string title = kind == PortalGameKind::tenhalf
                                      ? "报名（" + grouped(std::max<std::int64_t>(typed, 0), locale) + "）"
                                      : "报名 #" + std::to_string(targetRoundID);
        const std::int64_t amount = kind == PortalGameKind::tenhalf ? typed : 0;
        Node join = FloatingMiniActionButton(title, enabled, false, [onAction, amount, targetRoundID] {
            onAction("join", amount, targetRoundID, false);
        });
        join.accessibilityIdentifier("miniApp.controls.join");
        block.push_back(join);
        rows.push_back(VStack(HorizontalAlignment::leading, 5, std::move(block)));
    } else if (!snapshot.active) {
        Node start = FloatingMiniActionButton("以 " + grouped(std::max<std::int64_t>(typed, 0), locale) + " 开局",
                                              !busy && amountValid, false,
                                              [onAction, typed] { onAction("start", typed, 0, false); });
        start.accessibilityIdentifier("miniApp.controls.start");
        Node block = VStack(HorizontalAlignment::leading, 5,
                            {Text("快速创建牌局").font(Font::caption().bold()).foregroundStyle(AppTheme::gold()),
                             amountRow(stepped ? "底注（跟随游戏页设置）" : "牌局金额", amountText), start});
        block.padding(7)
            .frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()})
            .background(
                RoundedRectangle(10, RoundedCornerStyle::continuous).fill(AppTheme::pageBackground().opacity(0.34)));
        rows.push_back(block);
    }

    const std::size_t limit = kind == PortalGameKind::zhajinhua ? 5 : kind == PortalGameKind::showhand ? 7 : 6;
    std::vector<Node> buttons;
    for (const auto& action : snapshot.actions) {
        const std::string key = platform::lowercased(action.key);
        if (key == "join" || key == "start" || key == "status") continue;
        if (buttons.size() >= limit) break;
        std::int64_t amount = 0;
        if (action.amount > 0) {
            amount = action.amount;
        } else if (kind == PortalGameKind::zhajinhua && (key == "call" || key == "raise")) {
            std::int64_t ante = 0;
            for (const auto& table : snapshot.tables) {
                if (table.selected) {
                    ante = table.ante;
                    break;
                }
            }
            if (ante == 0 && !snapshot.tables.empty() &&
                std::none_of(snapshot.tables.begin(), snapshot.tables.end(),
                             [](const PortalGameTable& t) { return t.selected; }))
                ante = snapshot.tables.front().ante;
            amount = std::max<std::int64_t>(snapshot.amount, ante);
        } else if (kind == PortalGameKind::tenhalf && key == "join") {
            amount = typed;
        }
        bool confirm = false;
        if (action.destructive || action.requiresConfirmation) {
            confirm = action.key == "fold" ? !snapshot.foldConfirm && kind != PortalGameKind::showhand : true;
        }
        const std::string word = action.key;
        Node button = FloatingMiniActionButton(floatingMiniActionLabel(action, snapshot), !busy, action.destructive,
                                               [onAction, word, amount, targetRoundID, confirm] {
                                                   onAction(word, amount, targetRoundID, confirm);
                                               });
        button.id(action.key).accessibilityIdentifier("miniApp.action." + action.key);
        buttons.push_back(std::move(button));
    }
    if (!buttons.empty()) {
        rows.push_back(LazyVGrid({GridItem::flexible(10), GridItem::flexible(10)}, 5, std::move(buttons)));
    }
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

Node recentSettlement(const std::vector<PortalGameHistoryEntry>& entries) {
    if (entries.empty()) return EmptyView();
    const PortalGameHistoryEntry& entry = entries.front();
    std::vector<Node> details;
    for (std::size_t i = 0; i < entry.details.size(); ++i) {
        details.push_back(
            Text(entry.details[i]).font(Font::system(9)).foregroundStyle(AppTheme::muted()).id(std::to_string(i)));
    }
    Node list = ScrollView(LazyVStack(HorizontalAlignment::leading, 3, std::move(details)), Axis::vertical, false);
    list.frame(FrameLimits{.maxHeight = 150});
    Node block =
        box({HStack(VerticalAlignment::center, 4,
                    {Text("最近一局结算").font(Font::caption().bold()).foregroundStyle(AppTheme::gold()), Spacer(),
                     Text(entry.title).font(Font::system(9).bold()).foregroundStyle(AppTheme::muted()).lineLimit(1)}),
             Text(entry.summary).font(Font::caption2()).foregroundStyle(AppTheme::accent()).lineLimit(1), list},
            0.42);
    block.accessibilityIdentifier("miniApp.settlement");
    return block;
}

// ---- the chat-style zhajinhua card

Node zhaLine(const std::string& line) {
    return Text(line).font(Font::system(10)).foregroundStyle(AppTheme::muted()).lineLimit(2).minimumScaleFactor(0.68);
}

Node zhaActionButton(const FloatingMiniZhaOverlayAction& action, bool enabled, std::function<void()> onTap,
                     const std::string& locale) {
    const Color green = Color::rgb(0x5F925A);
    std::string title = action.icon + " " + action.label;
    if (action.amount >= 1) title += " +" + grouped(action.amount, locale);
    Node label = Text(title);
    label.font(Font::system(10).bold())
        .foregroundStyle(Color::white().opacity(enabled ? 1 : 0.55))
        .lineLimit(1)
        .minimumScaleFactor(0.64)
        .frame(FrameLimits{.maxWidth = infinity, .minHeight = 42})
        .background(RoundedRectangle(9, RoundedCornerStyle::continuous).fill(green.opacity(enabled ? 1 : 0.36)));
    Node button = Button(label, std::move(onTap));
    button.buttonStyle("plain").disabled(!enabled).id(action.key).accessibilityIdentifier("miniApp.zha." + action.key);
    return button;
}

Node zhajinhuaTelegramCard(const PortalGameSnapshot& snapshot, bool enabled, const FloatingMiniTableAction& onAction,
                           const std::string& locale) {
    std::vector<Node> rows;
    rows.push_back(Text(floatingMiniZhaHeaderLine(snapshot, locale))
                       .font(Font::system(12).bold())
                       .foregroundStyle(AppTheme::ink())
                       .lineLimit(1)
                       .minimumScaleFactor(0.7));
    const std::vector<std::string> lines = floatingMiniZhaBodyLines(snapshot, locale);
    for (std::size_t i = 0; i < lines.size() && i < 2; ++i) rows.push_back(zhaLine(lines[i]));
    if (lines.size() > 2) {
        std::vector<Node> more;
        for (std::size_t i = 2; i < lines.size(); ++i) more.push_back(zhaLine(lines[i]).id(std::to_string(i)));
        Node list = ScrollView(LazyVStack(HorizontalAlignment::leading, 3, std::move(more)), Axis::vertical, false);
        list.frame(FrameLimits{.maxHeight = 190});
        rows.push_back(list);
    }
    const auto actions = floatingMiniZhaOverlayActions(snapshot);
    const std::int64_t roundID = snapshot.roundID >= 1 ? snapshot.roundID : snapshot.selectedTableID;
    if (!actions.empty()) {
        const bool usable = enabled && (snapshot.roundID > 0 || snapshot.selectedTableID > 0);
        const auto grouped = floatingMiniZhaActionRows(actions);
        for (std::size_t r = 0; r < grouped.size(); ++r) {
            std::vector<Node> cells;
            for (const auto& action : grouped[r]) {
                const bool fold = platform::lowercased(action.key) == "fold";
                const bool confirm = action.requiresConfirmation && (!fold || !snapshot.foldConfirm);
                const std::string key = action.key;
                const std::int64_t amount = action.amount;
                cells.push_back(zhaActionButton(
                    action, usable,
                    [onAction, key, amount, roundID, confirm] { onAction(key, amount, roundID, confirm); }, locale));
            }
            if (grouped[r].size() == 1)
                cells.push_back(Fill(Color::clear()).frame(FrameLimits{.maxWidth = infinity, .minHeight = 42}));
            rows.push_back(HStack(VerticalAlignment::center, 5, std::move(cells)).id(std::to_string(r)));
        }
    } else {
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

Node zhaPanel(const PortalGameSnapshot& snapshot, Binding<std::string> amountText, bool busy,
              const FloatingMiniTableAction& onAction, const std::string& locale) {
    std::vector<Node> rows;
    if (snapshot.active && snapshot.selfJoined) {
        rows.push_back(zhajinhuaTelegramCard(snapshot, !busy, onAction, locale));
    } else {
        std::vector<Node> column;
        column.push_back(miniGameHeader(snapshot));
        column.push_back(Text("参与方 " + std::to_string(snapshot.players.size()) + " 人 · 底注 " +
                              grouped(floatingMiniShownAnte(snapshot), locale) + " · 奖池 " +
                              grouped(snapshot.pot, locale))
                             .font(Font::caption2().bold())
                             .foregroundStyle(AppTheme::gold())
                             .lineLimit(1)
                             .minimumScaleFactor(0.72)
                             .accessibilityIdentifier("miniApp.zha.summary"));
        Node seen = snapshot.selfSeen ? FloatingMiniStatPill("👀 已看牌", AppTheme::success())
                                      : FloatingMiniStatPill("未看牌", AppTheme::muted());
        std::vector<Node> hand{
            HStack(VerticalAlignment::center, 6,
                   {Text("你的牌").font(Font::caption().bold()).foregroundStyle(AppTheme::accent()), seen, Spacer()})};
        if (snapshot.selfSeen && !snapshot.selfCards.empty()) {
            hand.push_back(FloatingMiniCardStrip(snapshot.selfCards, 0));
        } else if (snapshot.selfSeen) {
            hand.push_back(
                Text(snapshot.selfHand.empty() ? std::string("🃏 你的牌：牌面同步中") : "🃏 你的牌：" + snapshot.selfHand)
                    .font(Font::caption2())
                    .foregroundStyle(AppTheme::ink()));
        } else {
            hand.push_back(Text(snapshot.selfJoined ? "🂠 你的牌：未看牌" : "尚未报名本局")
                               .font(Font::caption2())
                               .foregroundStyle(AppTheme::muted()));
        }
        if (!snapshot.handStatus.empty())
            hand.push_back(Text(snapshot.handStatus).font(Font::caption2()).foregroundStyle(AppTheme::gold()));
        column.push_back(box(std::move(hand), 0.42));

        std::vector<Node> players{Text("玩家状态").font(Font::caption().bold()).foregroundStyle(AppTheme::ink())};
        if (snapshot.players.empty()) {
            players.push_back(Text("暂无玩家明细").font(Font::caption2()).foregroundStyle(AppTheme::muted()));
        } else {
            const auto ordered = floatingMiniOrderedPlayers(snapshot);
            std::vector<Node> entries;
            for (std::size_t i = 0; i < ordered.size(); ++i) {
                const bool out = ordered[i].hasFolded();
                std::vector<Node> entry;
                if (i > 0 && out && !ordered[i - 1].hasFolded()) {
                    entry.push_back(Text("────────────────  弃牌·小孩区")
                                        .font(Font::system(8).bold())
                                        .foregroundStyle(AppTheme::danger().opacity(0.82))
                                        .padding(EdgeSet(Edge::top), 3));
                }
                entry.push_back(miniPlayerRow(static_cast<int>(i) + 1, ordered[i],
                                              out ? std::string("已弃牌") : floatingMiniPlayerStatus(ordered[i]),
                                              locale));
                entries.push_back(VStack(HorizontalAlignment::leading, 0, std::move(entry)).id(std::to_string(i)));
            }
            Node list = ScrollView(LazyVStack(HorizontalAlignment::leading, 2, std::move(entries)), Axis::vertical,
                                   false);
            list.frame(FrameLimits{.maxHeight = 180}).accessibilityIdentifier("miniApp.zha.players");
            players.push_back(list);
        }
        column.push_back(box(std::move(players), 0.32));
        column.push_back(roundControls(PortalGameKind::zhajinhua, snapshot, amountText, busy, onAction, locale));
        rows.push_back(VStack(HorizontalAlignment::leading, 7, std::move(column)));
    }
    rows.push_back(recentSettlement(snapshot.history));
    Node panel = VStack(HorizontalAlignment::leading, 7, std::move(rows));
    panel.accessibilityIdentifier("miniApp.zha");
    return panel;
}

Node tenHalfPanel(const PortalGameSnapshot& snapshot, Binding<std::string> amountText, bool busy,
                  const FloatingMiniTableAction& onAction, const std::string& locale) {
    auto totalText = [](const std::string& total) { return total.empty() ? std::string("—") : total; };
    std::vector<Node> dealer{Text("庄家 " + (snapshot.dealer.empty() ? std::string("庄家") : snapshot.dealer))
                                 .font(Font::caption().bold())
                                 .foregroundStyle(AppTheme::gold())};
    if (snapshot.selfIsDealer || !snapshot.dealerCards.empty()) {
        dealer.push_back(
            Text("要牌 " + std::to_string(snapshot.dealerCardCount) + " 张 · 点数 " + totalText(snapshot.dealerTotal))
                .font(Font::caption2())
                .foregroundStyle(AppTheme::ink()));
        dealer.push_back(FloatingMiniCardStrip(snapshot.dealerCards, snapshot.dealerCardCount));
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
    if (!snapshot.selfCards.empty()) own.push_back(FloatingMiniCardStrip(snapshot.selfCards, 0));
    if (!snapshot.handStatus.empty())
        own.push_back(Text(snapshot.handStatus).font(Font::caption2()).foregroundStyle(AppTheme::gold()));
    Node panel = VStack(HorizontalAlignment::leading, 7,
                        {miniGameHeader(snapshot), box(std::move(dealer), 0.42), box(std::move(own), 0.42),
                         roundControls(PortalGameKind::tenhalf, snapshot, amountText, busy, onAction, locale),
                         recentSettlement(snapshot.history)});
    panel.accessibilityIdentifier("miniApp.tenhalf");
    return panel;
}

Node placeholder(const std::optional<std::string>& error, const std::string& syncText) {
    std::vector<Node> rows;
    if (error) {
        rows.push_back(Text(*error).font(Font::caption()).foregroundStyle(AppTheme::danger()));
    } else {
        rows.push_back(Text(syncText).font(Font::caption()).foregroundStyle(AppTheme::muted()));
        rows.push_back(ProgressView().tint(AppTheme::accent()));
    }
    Node p = VStack(HorizontalAlignment::leading, 6, std::move(rows));
    p.padding(EdgeSet::vertical(), 14)
        .frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()})
        .accessibilityIdentifier("miniApp.placeholder");
    return p;
}

// The wheel and the horse race are still being built in their own rooms, and the session holds no
// state of theirs yet: until they land, their compact tables are this stand-in, the game's name
// and the way to its full screen (never a blank panel).
Node comingPanel(PortalGameKind kind, const std::function<void()>& onOpenFullScreen) {
    Node open = FloatingMiniActionButton("打开" + std::string(title(kind)), true, false, onOpenFullScreen);
    open.accessibilityIdentifier("miniApp.stand-in.open");
    Node p = box(
        {Text(std::string(title(kind))).font(Font::headline().bold()).foregroundStyle(AppTheme::ink()),
         Text("小程序中的简版即将开放，可在完整游戏中游玩。").font(Font::caption2()).foregroundStyle(AppTheme::muted()),
         open},
        0.32);
    p.accessibilityIdentifier("miniApp.stand-in." + std::string(rawValue(kind)));
    return p;
}

}  // namespace

std::int64_t floatingMiniSeededAmount(PortalGameKind kind, const PortalGameSnapshot* snapshot,
                                      std::int64_t remembered) {
    const std::int64_t lowest = snapshot ? std::max<std::int64_t>(snapshot->minAmount, 1) : 100;
    const std::int64_t highest = snapshot ? std::max(lowest, snapshot->maxAmount) : 10000;
    const std::int64_t step = snapshot ? std::max<std::int64_t>(snapshot->anteStep, 1) : 100;
    if (kind == PortalGameKind::tenhalf) return remembered > lowest && remembered <= highest ? remembered : lowest;
    const std::int64_t first = (lowest + step - 1) / step * step;
    const std::int64_t last = highest / step * step;
    if (last < first) return lowest;
    return remembered % step == 0 && remembered >= first && remembered <= last ? remembered : first;
}

std::string floatingMiniAmountFilter(std::string_view text) {
    return platform::prefixGraphemes(AppModel::numericCharacters(text), 10);
}

FloatingMiniTableAction FloatingMiniGameContent::tableAction() {
    auto model = model_;
    auto pending = pendingAction_.binding();
    platform::UserDefaults* defaults = defaults_;
    const PortalGameKind kind = selectedGame_;
    return [model, pending, defaults, kind](const std::string& action, std::int64_t amount, std::int64_t roundID,
                                            bool confirm) {
        if (model->gameActionBusy.get()) return;
        if (confirm) {
            const bool fold = action == "fold";
            pending.set(FloatingMiniPendingAction{kind, action, amount, roundID, fold ? "确认弃牌？" : "确认牌桌操作？",
                                                  fold ? "确认后将直接完成弃牌。" : "操作提交后会立即生效。"});
            return;
        }
        platform::spawn(model->executor(), [model, defaults, kind, action, amount, roundID]() -> Task<void> {
            const bool accepted = co_await model->startOrJoinTable(kind, action, amount, roundID);
            if (accepted && platform::lowercased(action) == "start" && amount > 0)
                store(defaults).setInteger(floatingMiniAmountKey(kind), amount);
        });
    };
}

Node FloatingMiniGameContent::panel(const PortalGameSnapshot* snapshot) {
    const std::string locale = model_->locale();
    const bool busy = observe(model_->gameActionBusy).get();
    const auto& lobbyError = observe(model_->gameLobbyError).get();
    const FloatingMiniTableAction onAction = tableAction();
    switch (selectedGame_) {
        case PortalGameKind::zhajinhua:
            return snapshot ? zhaPanel(*snapshot, zhajinhuaAmountText_.binding(), busy, onAction, locale)
                            : placeholder(lobbyError, "正在同步炸金花牌桌…");
        case PortalGameKind::tenhalf:
            return snapshot ? tenHalfPanel(*snapshot, tenhalfAmountText_.binding(), busy, onAction, locale)
                            : placeholder(lobbyError, "正在同步十点半牌桌…");
        case PortalGameKind::showhand: {
            if (!snapshot) return placeholder(lobbyError, "正在同步梭哈牌桌…");
            FloatingMiniPanelPieces pieces;
            pieces.header = [](const PortalGameSnapshot& s) { return miniGameHeader(s); };
            pieces.playerRow = [locale](int index, const PortalGamePlayer& player, const std::string& status) {
                return miniPlayerRow(index, player, status, locale);
            };
            pieces.roundControls = [onAction, locale](PortalGameKind kind, const PortalGameSnapshot& s,
                                                      Binding<std::string> amountText, bool isBusy,
                                                      const FloatingMiniAction&) {
                return roundControls(kind, s, std::move(amountText), isBusy, onAction, locale);
            };
            pieces.recentSettlement = [](const std::vector<PortalGameHistoryEntry>& entries) {
                return recentSettlement(entries);
            };
            const std::int64_t roundID = snapshot->selectedTableID >= 1 ? snapshot->selectedTableID : snapshot->roundID;
            FloatingMiniAction threeWords = [onAction, roundID](const std::string& action, std::int64_t amount,
                                                                bool confirm) {
                onAction(action, amount, roundID, confirm);
            };
            return view<FloatingMiniShowhandPanel>(model_, *snapshot, showhandAmountText_.binding(), threeWords,
                                                   pieces);
        }
        case PortalGameKind::lucky:
        case PortalGameKind::horse: return comingPanel(selectedGame_, onOpenFullScreen_);
    }
    return EmptyView();
}

Node FloatingMiniGameContent::body() {
    const auto& lobby = observe(model_->gameLobby).get();
    const PortalGameSnapshot* snapshot = lobbySnapshot(lobby, selectedGame_);

    std::vector<Node> chips;
    for (PortalGameKind kind : allPortalGameKinds) {
        const bool current = kind == selectedGame_;
        Node label = Text(std::string(title(kind)));
        label.font(Font::caption2().bold())
            .foregroundStyle(current ? AppTheme::ink() : AppTheme::muted())
            .padding(EdgeInsets{5, 8, 5, 8})
            .background(
                Capsule(RoundedCornerStyle::continuous)
                    .fill(current ? AppTheme::accent().opacity(0.22) : AppTheme::pageBackground().opacity(0.45)))
            .overlay(
                Capsule(RoundedCornerStyle::continuous).stroke(current ? AppTheme::accent() : AppTheme::line(), 1));
        auto change = onGameChange_;
        Node chip = Button(label, [change, kind] {
            if (change) change(kind);
        });
        chip.buttonStyle("plain").accessibilityIdentifier("miniApp.game." + std::string(rawValue(kind)));
        if (current) chip.accessibilityAddTraits("isSelected");
        chips.push_back(std::move(chip));
    }
    Node picker = ScrollView(HStack(VerticalAlignment::center, 5, std::move(chips)), Axis::horizontal, false);

    Node content = ScrollView(VStack(HorizontalAlignment::leading, 8, {panel(snapshot)}), Axis::vertical, false);
    content.frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity})
        .accessibilityIdentifier("miniApp.gamePanel");

    Node open = Button(Text("打开完整游戏")
                           .font(Font::caption().bold())
                           .foregroundStyle(AppTheme::accent())
                           .frame(FrameLimits{.maxWidth = infinity, .minHeight = 32})
                           .background(
                               Capsule(RoundedCornerStyle::continuous).fill(AppTheme::pageBackground().opacity(0.62))),
                       onOpenFullScreen_);
    open.buttonStyle("plain").accessibilityIdentifier("miniApp.openGame");

    Node section = VStack(HorizontalAlignment::leading, 7, {picker, content, open});
    section.frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity, .alignment = Alignment::topLeading()})
        .accessibilityIdentifier("miniApp.games");

    // Seeds the empty stake texts of the three card tables each time the chosen game changes.
    auto model = model_;
    platform::UserDefaults* defaults = defaults_;
    std::vector<std::pair<PortalGameKind, Binding<std::string>>> texts{
        {PortalGameKind::zhajinhua, zhajinhuaAmountText_.binding()},
        {PortalGameKind::showhand, showhandAmountText_.binding()},
        {PortalGameKind::tenhalf, tenhalfAmountText_.binding()}};
    section.task(std::string(rawValue(selectedGame_)), TaskPriority::userInitiated,
                 [model, defaults, texts]() -> Task<void> {
                     for (const auto& [kind, text] : texts) {
                         if (!text.get().empty()) continue;
                         const std::int64_t remembered = floatingMiniStoredAmount(
                             kind, kind == PortalGameKind::zhajinhua ? 3000 : 100, store(defaults));
                         text.set(std::to_string(
                             floatingMiniSeededAmount(kind, lobbySnapshot(model->gameLobby.get(), kind), remembered)));
                     }
                     co_return;
                 });

    // The confirmation of a table action that asks first.
    const auto pending = pendingAction_.get();
    auto pendingBinding = pendingAction_.binding();
    Binding<bool> presented([pendingBinding] { return pendingBinding.get().has_value(); },
                            [pendingBinding](bool shown) {
                                if (!shown) pendingBinding.set(std::nullopt);
                            });
    std::vector<Node> buttons;
    if (pending) {
        const FloatingMiniPendingAction chosen = *pending;
        buttons.push_back(Button("确认", [model, defaults, chosen, pendingBinding] {
            pendingBinding.set(std::nullopt);
            platform::spawn(model->executor(), [model, defaults, chosen]() -> Task<void> {
                const bool accepted = co_await model->startOrJoinTable(chosen.kind, chosen.action, chosen.amount,
                                                                       chosen.roundID);
                if (accepted && platform::lowercased(chosen.action) == "start" && chosen.amount > 0)
                    store(defaults).setInteger(floatingMiniAmountKey(chosen.kind), chosen.amount);
            });
        }));
        buttons.push_back(Button(
            "取消", [pendingBinding] { pendingBinding.set(std::nullopt); }, ButtonRole::cancel));
    }
    section.alert(pending ? pending->title : std::string(), presented, std::move(buttons),
                  pending ? std::optional<Node>(Text(pending->message)) : std::nullopt);
    return section;
}

}  // namespace varnu
