// The games tab's lobby cards: the five portal games' preview cards (the card games with their
// running tables, their load errors and the quick creation; the lucky wheel and the horse game
// with their sync note), and the cards of the Texas, dice and scratch modules.
#include "Platform/Concurrency/TaskHandle.h"
#include "VarnuIOS/games/GamesView.h"
#include "VarnuIOS/games/dice/DiceForumView.h"
#include "VarnuIOS/games/model/GameLobbyTexts.h"
#include "VarnuIOS/games/scratch/ScratchGameView.h"
#include "VarnuIOS/games/texas/TexasScreens.h"
#include "VarnuIOS/games/views/GameArtwork.h"
#include "VarnuIOS/games/views/GameQuickCreate.h"
#include "VarnuIOS/games/views/GameTheme.h"
#include "VarnuIOS/look/SharedLook.h"
#include "VarnuIOS/session/AppModel.h"

namespace varnu {

using namespace platform::ui;

namespace {

// Shared by the Texas card and the preview cards, so their identifiers follow one pattern; the
// enter button adds its own ending to it.
std::string cardIdentifier(std::string_view raw) { return "lobby.card." + std::string(raw); }

}  // namespace

// An entry that has a preview is drawn by previewCard() and never reaches the switch. Of the rest,
// scratch and dice have their own cards and everything else falls through to the Texas panel, so a
// new entry without a preview would also appear as Texas.
Node GamesView::lobbyCard(GameLobbyEntry entry, const std::shared_ptr<AppModel>& app, const Controls& controls) {
    if (auto shown = preview(entry)) return previewCard(*shown, app, controls);
    switch (entry) {
        case GameLobbyEntry::scratch: {
            // The binding is copied out so that the card's action does not depend on the controls
            // reference, which is only good during this call.
            auto scratch = controls.showScratch;
            return view<ScratchLobbyEntryCard>([scratch] { scratch.set(true); });
        }
        case GameLobbyEntry::dice: {
            auto dice = controls.showDice;
            return view<DiceForumEntryCard>([dice] { dice.set(true); });
        }
        default: break;
    }
    // Texas hold'em: its lobby panel under the title.
    auto texas = controls.showTexas;
    // The panel's two actions open the same screen and differ only in this flag, which tells
    // whether it starts at the table.
    auto atTable = controls.texasTableInitially;
    Node panel = view<TexasLobbyPanel>(
        [texas, atTable] {
            // The flag is written before the screen is shown, so the screen opens with this value
            // and not the one left by an earlier visit.
            atTable.set(false);
            texas.set(true);
        },
        [texas, atTable] {
            // Same order as above: the start place first, then the screen.
            atTable.set(true);
            texas.set(true);
        },
        defaults_);
    Node column = VStack(HorizontalAlignment::leading, 16,
                         {Text("德州扑克").font(Font::title2().bold()).foregroundStyle(GameTheme::primaryText()), panel});
    column.padding(20).frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()});
    return GameArtworkCard::body(column, GameLobbyEntry::texas).accessibilityIdentifier(cardIdentifier("texas"));
}

// Builds the card in two parts: a head with symbol, name and enter button, and below it either the
// sync note or the live tables. The raw name of the kind ties together the identifiers and the
// artwork.
Node GamesView::previewCard(const GamePreview& preview, const std::shared_ptr<AppModel>& app, const Controls& controls) {
    const std::string raw(rawValue(preview.kind));
    const PortalGameKind kind = preview.kind;
    // Entering from the head passes round 0 and no join, while a table row passes its own round.
    // The controls are captured by copy because the press comes after this call.
    Node enter = Button(PrimaryCapsuleButtonStyle::makeBody(Text("进入"), false), [controls, kind] { controls.openGame(kind, 0, false); });
    // Fixed in width, the button keeps its full text, and the subtitle gives way when space is
    // short.
    enter.buttonStyle("plain").fixedSize(true, false).accessibilityIdentifier(cardIdentifier(raw) + ".enter");
    Node head = HStack(
        VerticalAlignment::center, 14,
        {Image(preview.symbol).font(Font::system(34)).foregroundStyle(GameTheme::gold()).frame(52, std::nullopt),
         VStack(
             HorizontalAlignment::leading, 3,
             {Text(preview.name).font(Font::title2().bold()).foregroundStyle(GameTheme::primaryText()),
              // A one-line description: beside the button a phone leaves it a few
              // points short, and it shrinks a little rather than wrap one word (at
              // 390 points the showhand's "五张比牌·四轮下注" needs three quarters).
              Text(preview.subtitle).foregroundStyle(GameTheme::secondaryText()).lineLimit(1).minimumScaleFactor(0.7)}),
         Spacer(), enter});
    std::vector<Node> parts{head};
    // These two kinds have no table list here, so the lobby snapshot is read for the other kinds
    // only.
    if (kind == PortalGameKind::lucky || kind == PortalGameKind::horse) {
        parts.push_back(syncNote(kind));
    } else {
        parts.push_back(liveSection(preview, snapshot(kind, app->gameLobby.get()), app, controls));
    }
    Node column = VStack(HorizontalAlignment::leading, 16, std::move(parts));
    column.padding(20).frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()});
    // The kind's raw name is turned back into a lobby entry to pick the artwork. A name without an
    // entry borrows the zhajinhua artwork, while the identifier keeps the real name.
    const GameLobbyEntry entry = gameLobbyEntryFromRawValue(raw).value_or(GameLobbyEntry::zhajinhua);
    return GameArtworkCard::body(column, entry).accessibilityIdentifier(cardIdentifier(raw));
}

// Only lucky is tested, so any other kind would get the horse game's wording; previewCard() calls
// this for lucky and horse alone. The badge is fixed text and does not follow the loading state.
Node GamesView::syncNote(PortalGameKind kind) {
    const bool lucky = kind == PortalGameKind::lucky;
    Node note = HStack(VerticalAlignment::center, 8,
                       {VStack(HorizontalAlignment::leading, 5,
                               {Text(lucky ? "今日轮盘" : "我的马厩").font(Font::headline()).foregroundStyle(GameTheme::primaryText()),
                                Text(lucky ? "免费次数、奖项与开奖结果跨端同步" : "喂养、遛马、玩家赛与官方赛跨端同步")
                                    .font(Font::subheadline())
                                    .foregroundStyle(GameTheme::secondaryText())}),
                        Spacer(), statusBadge("已接入", GameTheme::positive())});
    note.padding(16)
        .background(GameTheme::ultraThinMaterial(18))
        .accessibilityIdentifier("lobby.sync." + std::string(rawValue(kind)));
    return note;
}

// The error box and the tables are decided separately. An error with a snapshot shows the box
// above the older tables, an error alone shows just the box, and a snapshot alone just the tables.
// With neither, the section is empty during a load and otherwise says that nothing has been read.
Node GamesView::liveSection(const GamePreview& preview, const std::optional<PortalGameSnapshot>& snapshot,
                            const std::shared_ptr<AppModel>& app, const Controls& controls) {
    const PortalGameKind kind = preview.kind;
    const std::string raw(rawValue(kind));
    const auto& errors = app->gameLoadErrors.get();
    const auto error = errors.find(kind);
    const bool loading = app->gameLoading.get().contains(kind);
    std::vector<Node> parts;
    if (error != errors.end()) {
        std::vector<Node> lines{Text(preview.name + "读取失败：" + error->second)};
        // Added only when there are older tables to show below; without a snapshot the sentence
        // would promise data that is not on the page.
        if (snapshot) lines.push_back(Text("暂时显示上次成功读取的数据"));
        Node retry = Button("重试", [app, kind] {
            // A button's action cannot wait for a coroutine, so the refresh is spawned on the
            // app's executor and the press returns at once. The app and kind are copied, since the
            // references end with this call.
            platform::spawn(app->executor(), [app, kind]() -> platform::Task<void> { co_await app->refreshGame(kind); });
        });
        retry.accessibilityIdentifier("lobby.retry." + raw);
        lines.push_back(retry);
        Node box = VStack(HorizontalAlignment::leading, 8, std::move(lines));
        box.font(Font::subheadline()).foregroundStyle(GameTheme::negative()).accessibilityIdentifier("lobby.error." + raw);
        parts.push_back(box);
    }
    if (snapshot) {
        // One count feeds both the badge and the choice below: 0 gives a muted badge with the
        // quick creation and the empty note, anything higher a gold badge and the rows.
        const std::size_t count = snapshot->tables.size();
        std::vector<Node> rows{HStack(VerticalAlignment::center, 8,
                                      {Text("当前牌局").font(Font::headline()).foregroundStyle(GameTheme::primaryText()), Spacer(),
                                       statusBadge(std::to_string(count) + " 桌", count > 0 ? GameTheme::gold() : GameTheme::secondaryText())
                                           .accessibilityIdentifier("lobby.tables." + raw)})};
        if (count == 0) {
            // The creation view gets the snapshot it works from and reports a round number, which
            // is opened like an existing table but without asking to join.
            rows.push_back(view<GameQuickCreate>(kind, *snapshot, [controls, kind](std::int64_t round) { controls.openGame(kind, round, false); }));
            rows.push_back(Text("暂无进行中的牌局，可以进入详情创建新牌局。")
                               .font(Font::subheadline())
                               .foregroundStyle(GameTheme::secondaryText())
                               .padding(EdgeSet::vertical(), 12)
                               .accessibilityIdentifier("lobby.none." + raw));
        } else {
            // Read once, so the figures of every row in this drawing follow the same locale.
            const std::string locale = app->locale();
            // Rows are identified by round and not by position, so a table that ends does not
            // shift the others onto its element.
            for (const auto& table : snapshot->tables)
                rows.push_back(tableRow(table, preview, locale, controls).id(std::to_string(table.roundID)));
        }
        // The tables have an identity of their own: a failed refresh's box coming above them (or
        // going with the next good one) leaves every row the element it was, so a press the page
        // sent before it showed the box still reaches its table.
        parts.push_back(VStack(HorizontalAlignment::leading, 10, std::move(rows)).id("tables"));
    } else if (!loading && error == errors.end()) {
        // Reached only with no snapshot, no error and no load running. During a first load the
        // section stays empty instead of showing this note for a moment.
        parts.push_back(Text("尚未读取牌局数据")
                            .font(Font::subheadline())
                            .foregroundStyle(GameTheme::secondaryText())
                            .padding(EdgeSet::vertical(), 12)
                            .accessibilityIdentifier("lobby.unread." + raw));
    }
    return VStack(HorizontalAlignment::leading, 10, std::move(parts));
}

// Builds one table's row; the button's title and what its press does both come from the table's
// action text.
Node GamesView::tableRow(const PortalGameTable& table, const GamePreview& preview, const std::string& locale, const Controls& controls) {
    const PortalGameKind kind = preview.kind;
    const std::int64_t round = table.roundID;
    // Only the exact text "join" asks to join. Any other action opens the same round without
    // joining.
    const bool join = table.action == "join";
    Node title = HStack(VerticalAlignment::center, 8,
                        {Text("牌桌 #" + std::to_string(round)).font(Font::subheadline().bold()).foregroundStyle(GameTheme::primaryText()),
                         statusBadge(table.phase, GameTheme::gold())});
    Node figures = Text(tableFiguresLine(table, locale));
    figures.font(Font::caption()).foregroundStyle(GameTheme::secondaryText()).lineLimit(2);
    // The action holds copies of the kind, round and join flag, so a press does not need the table
    // it was drawn from to be still in memory.
    Node action = Button(std::string(tableActionTitle(table.action)), [controls, kind, round, join] { controls.openGame(kind, round, join); });
    // The identifier carries both kind and round, so tables of two games that share a round number
    // stay apart.
    action.buttonStyle("plain")
        .font(Font::caption().bold())
        .foregroundStyle(GameTheme::gold())
        .padding(EdgeInsets{9, 14, 9, 14})
        .overlay(Capsule(RoundedCornerStyle::continuous).stroke(GameTheme::gold(), 1))
        .fixedSize(true, false)
        .accessibilityIdentifier("lobby.table." + std::string(rawValue(kind)) + "." + std::to_string(round));
    Node row = HStack(VerticalAlignment::center, 12, {VStack(HorizontalAlignment::leading, 5, {title, figures}), Spacer(), action});
    row.padding(14).background(GameTheme::ultraThinMaterial(17));
    return row;
}

}  // namespace varnu
