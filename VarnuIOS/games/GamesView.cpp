// The games tab's page, its presentations, its tasks and the pending-game rules. The lobby cards
// are in GamesView+Cards.cpp.
#include "VarnuIOS/games/GamesView.h"

#include <algorithm>
#include <chrono>
#include <iterator>

#include "Platform/Concurrency/CancellationError.h"
#include "Platform/Concurrency/Sleep.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Foundation/UserDefaults.h"
#include "VarnuIOS/chat/game/GameChatModel.h"
#include "VarnuIOS/games/dice/DiceForumView.h"
#include "VarnuIOS/games/drops/GameDropOverlay.h"
#include "VarnuIOS/games/horse/HorseGameSheet.h"
#include "VarnuIOS/games/model/GameLobbyTexts.h"
#include "VarnuIOS/games/scratch/ScratchGameView.h"
#include "VarnuIOS/games/sheet/GameDetailSheet.h"
#include "VarnuIOS/games/texas/TexasScreens.h"
#include "VarnuIOS/games/views/GameLobbySortSheet.h"
#include "VarnuIOS/games/views/GameTheme.h"
#include "VarnuIOS/games/wheel/LuckyGameSheet.h"
#include "VarnuIOS/look/SharedLook.h"
#include "VarnuIOS/model/chat/PortalChatVisibilityStore.h"
#include "VarnuIOS/model/chat/PortalGameChatRoom.h"
#include "VarnuIOS/session/AppModel.h"

namespace varnu {

using namespace platform::ui;
using platform::Task;

namespace {

// Counted from the end of one refresh to the start of the next, since the lobby loop awaits the
// refresh before it sleeps again. A refresh that takes 2 s therefore gives a start every 3.5 s,
// and two of the loop's refreshes never overlap.
constexpr auto lobbyRefreshPause = std::chrono::milliseconds(1500);

// The constructor loads the lobby order through this and the page saves it through this, so both
// reach the same store even when the view was built with null.
platform::UserDefaults& storeOf(platform::UserDefaults* defaults) { return defaults ? *defaults : platform::UserDefaults::standard(); }

// A flag binding over an optional selection: true while something is selected; closing clears it.
template <class T>
Binding<bool> presenting(Binding<std::optional<T>> selection) {
    // The flag is derived from the selection on every read, so there is no second value that could
    // fall out of step with it.
    return Binding<bool>([selection] { return selection.get().has_value(); },
                         [selection](bool shown) {
                             // Setting the flag to true does nothing, because a bare true does not
                             // say which value to select. A presentation is opened by setting the
                             // selection itself, and only its closing comes through here.
                             if (!shown) selection.set(std::nullopt);
                         });
}

// A game sheet covers the shell and the drop notice it shows over the tab: the sheet shows the
// notice itself while it is up (over its top, taking no clicks from it), the shell's then drawing none.
void overDropNotice(Node& sheet, const std::shared_ptr<AppModel>& app) {
    // The handlers hold the model weakly, so the sheet's closures do not prolong its life, and
    // they do nothing once it is gone.
    std::weak_ptr<AppModel> weak = app;
    sheet.overlay(view<GameDropOverlay>(), Alignment::top())
        .environmentObject(app)
        .onAppear([weak] {
            // A count and not a flag: when one sheet appears before another has disappeared, the
            // value goes 1, 2, 1 and stays above 0 throughout. A flag would be cleared by the
            // first sheet to leave.
            if (auto model = weak.lock()) model->gameSheetsOverShell = model->gameSheetsOverShell.get() + 1;
        })
        .onDisappear([weak] {
            // Held at 0 so that a disappearance without a matching appearance cannot drive the
            // count to -1, from where the next sheet would only bring it back to 0 and count as
            // none.
            if (auto model = weak.lock())
                model->gameSheetsOverShell = std::max(model->gameSheetsOverShell.get() - 1, 0);
        });
}

// Decides which of the two selections a game goes to. These three kinds open over the whole screen
// and carry a round; the other kinds go to the plain sheet, which has no use for one.
bool isCardGame(PortalGameKind kind) {
    return kind == PortalGameKind::zhajinhua || kind == PortalGameKind::showhand || kind == PortalGameKind::tenhalf;
}

}  // namespace

// The keys and defaults of the last game, the pending game and the pending round are the same as
// in HomeView. That pair of stored values is how the home tab hands a game over, so a key changed
// here must be changed there too.
GamesView::GamesView(platform::UserDefaults* defaults, std::optional<PortalGameKind> debugDetailKind, bool debugOpenDice)
    : defaults_(defaults),
      debugDetailKind_(debugDetailKind),
      debugOpenDice_(debugOpenDice),
      live_(this, [] { return std::make_shared<Live>(); }),
      lobbyOrder_(this, loadGameLobbyOrder(storeOf(defaults))),
      lastGameRaw_(this, "varnu.lastGame", "zhajinhua", defaults),
      pendingGameRaw_(this, "varnu.pendingGame", "", defaults),
      pendingRoundID_(this, "varnu.pendingRound", 0, defaults),
      showsGameNotices_(this, "varnu.chat.gameNoticesEnabled", true, defaults) {}

void GamesView::toggleChatOpen(PortalChatVisibilityStore& chatVisibility) { chatVisibility.toggleOpen(); }

void GamesView::toggleChatCollapsed(PortalChatVisibilityStore& chatVisibility) { chatVisibility.toggleCollapsed(); }

// An entry filed under the wrong kind counts as absent, so callers have a single empty case to
// handle. The result is a copy and stays valid when the lobby map is replaced by a later refresh.
std::optional<PortalGameSnapshot> GamesView::snapshot(PortalGameKind kind, const std::map<PortalGameKind, PortalGameSnapshot>& lobby) {
    auto it = lobby.find(kind);
    if (it == lobby.end() || it->second.kind != kind) return std::nullopt;
    return it->second;
}

// Filled by position, so the order must follow the declaration of Controls. Several neighbours
// share a type (selectedAutoJoin to texasTableInitially are all flags), and two of them swapped
// would still compile and open the wrong screen.
GamesView::Controls GamesView::controls() const {
    return Controls{selectedGame_.binding(),     selectedFullScreenGame_.binding(), selectedRoundID_.binding(),
                    selectedAutoJoin_.binding(), showDice_.binding(),               showScratch_.binding(),
                    showTexas_.binding(),        texasTableInitially_.binding(),    lastGameRaw_.binding(),
                    pendingGameRaw_.binding(),   pendingRoundID_.binding()};
}

void GamesView::Controls::openGame(PortalGameKind kind, std::int64_t roundID, bool autoJoin) const {
    // The round and the join wish are dropped here, and the selections for the full-screen cover
    // stay as they are.
    if (!isCardGame(kind)) {
        selectedGame.set(kind);
        return;
    }
    // The round and the join flag are written before the selection, because the selection presents
    // the cover, whose builder reads them. Round 42 with autoJoin gives 42 and true; round 0 or -3
    // with autoJoin gives 0 and false, as there is no table to join.
    selectedRoundID.set(roundID < 0 ? 0 : roundID);
    selectedAutoJoin.set(roundID > 0 && autoJoin);
    selectedFullScreenGame.set(kind);
}

// Called from three places: the page's appearance, a change of the stored word and the start of
// the lobby task. Whichever comes first takes the word and clears it, so one request does not open
// its screen once per caller.
void GamesView::Controls::consumePendingGame() const {
    const PendingGame pending = varnu::pendingGame(pendingGameRaw.get());
    if (pending.screen == PendingGame::Screen::none) return;
    // Read before the pair is cleared; read afterwards it would be 0 and a requested table would
    // be lost.
    const std::int64_t round = pendingRoundID.get();
    pendingGameRaw.set("");
    pendingRoundID.set(0);
    switch (pending.screen) {
        case PendingGame::Screen::texas:
            // Set before showTexas, since body hands this flag to the Texas screen when it builds
            // it.
            texasTableInitially.set(false);
            showTexas.set(true);
            break;
        case PendingGame::Screen::dice: showDice.set(true); break;
        case PendingGame::Screen::scratch: showScratch.set(true); break;
        // The only branch that uses the round, and openGame keeps it only for a card game. It
        // never joins by itself: a pending request shows the table and leaves joining to the
        // member.
        case PendingGame::Screen::portal: openGame(pending.kind, round, false); break;
        // Not reached, as none has returned above; it is listed so that the switch names this
        // value as well.
        case PendingGame::Screen::none: break;
    }
}

// Both selections report here, also when they are cleared on closing, which is why an empty value
// is let through without a write. The lobby chat's kind is read from the same stored word, so
// opening another card game can also move the lobby chat to that game's room.
void GamesView::Controls::rememberLastGame(const std::optional<PortalGameKind>& kind) const {
    if (kind) lastGameRaw.set(std::string(rawValue(*kind)));
}

Node GamesView::body() {
    auto app = environmentObject<AppModel>();
    const Controls controls = this->controls();
    Live& live = *live_;
    // Made by the first body and kept in Live, so later redraws go on with the same chat model and
    // visibility store. The rest of the page relies on both being set before lobbyPage runs.
    if (!live.chat) live.chat = makeGameChat(*app);
    if (!live.chatVisibility) live.chatVisibility = PortalChatVisibilityStore::over(defaults_);
    // Written on every body, because the lobby loop holds this same Live object and looks at both
    // values on each round; it needs no restart to learn that the app went to the background or a
    // game was opened.
    live.active = environment().scenePhase == ScenePhase::active;
    live.gameOpen = selectedFullScreenGame_->has_value() || selectedGame_->has_value();

    // The scratch and Texas screens are returned instead of the lobby, so none of the lobby's
    // sheets, handlers or tasks are attached to them. Scratch is tested first: with both flags set
    // it is shown, and Texas follows once it is closed. Closing clears the flag, and the next body
    // builds the lobby again.
    if (showScratch_.get()) {
        auto shown = showScratch_.binding();
        Node screen = view<ScratchGameView>([shown] { shown.set(false); });
        screen.environmentObject(app).accessibilityIdentifier("screen.games");
        return screen;
    }
    if (showTexas_.get()) {
        auto shown = showTexas_.binding();
        Node screen = view<TexasGameView>([shown] { shown.set(false); }, texasTableInitially_.get(), 0, defaults_);
        screen.accessibilityIdentifier("screen.games");
        return screen;
    }
    return lobbyPage(app, controls);
}

Node GamesView::lobbyPage(const std::shared_ptr<AppModel>& app, const Controls& controls) {
    std::shared_ptr<Live> live = live_.get();
    const bool dockOpen = observe(live->chatVisibility->isOpen).get();
    const bool collapsed = observe(live->chatVisibility->isCollapsed).get();
    const auto& lobbyError = observe(app->gameLobbyError).get();
    const auto& lobby = observe(app->gameLobby).get();
    observe(app->gameLoadErrors);
    // A card game's card tells of its load only while it has no tables to show: once each has, the
    // loads of the lobby's polls, coming and going every second and a half, change nothing here.
    constexpr PortalGameKind cardGames[] = {PortalGameKind::zhajinhua, PortalGameKind::showhand,
                                            PortalGameKind::tenhalf};
    if (std::any_of(std::begin(cardGames), std::end(cardGames),
                    [&](PortalGameKind kind) { return !snapshot(kind, lobby); }))
        observe(app->gameLoading);
    observe(app->profile);
    const ScenePhase scene = environment().scenePhase;
    const bool gameOpen = live->gameOpen;
    // The class name is needed here, since the local variable of the same name hides the static
    // function.
    const PortalGameKind chatKind = GamesView::chatKind(lastGameRaw_.get());

    std::vector<Node> items{headerCard(app, dockOpen), orderRow()};
    if (lobbyError) {
        Node banner = Label(*lobbyError, "exclamationmark.triangle.fill");
        banner.font(Font::subheadline())
            .foregroundStyle(GameTheme::negative())
            .padding(16)
            .frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()})
            .background(appCardSurface(environment().colorScheme))
            .clipShape(Shape::roundedRectangle(18, RoundedCornerStyle::continuous))
            .overlay(RoundedRectangle(18, RoundedCornerStyle::continuous).stroke(GameTheme::negative().opacity(0.45), 1))
            .accessibilityIdentifier("games.lobbyError");
        items.push_back(banner);
    }
    // The id is the entry's own word and not its position, so a card keeps its identity when the
    // member changes the order.
    for (GameLobbyEntry entry : lobbyOrder_.get()) items.push_back(lobbyCard(entry, app, controls).id(std::string(rawValue(entry))));
    Node column = LazyVStack(HorizontalAlignment::leading, 20, std::move(items));
    column.padding(EdgeInsets{12, 20, 24, 20});
    Node page = ScrollView(column, Axis::vertical, false);
    page.background(appPageBackdrop(environment().colorScheme));

    if (dockOpen && !gameOpen) {
        // The dock's actions capture the store and the model instead of this view, so they still
        // work after the view instance that made them is gone.
        auto visibility = live->chatVisibility;
        GameChatDockInputs dock;
        dock.showsGameNotices = showsGameNotices_.get();
        dock.model = live->chat;
        dock.kind = chatKind;
        dock.roundID = 0;
        dock.defaults = defaults_;
        dock.client = app->client();
        dock.demo = false;
        dock.collapsed = collapsed;
        dock.onToggleCollapsed = [visibility] { toggleChatCollapsed(*visibility); };
        std::weak_ptr<AppModel> weak = app;
        // The locked pointer lives in the coroutine, so the model stays alive until the profile
        // refresh has ended.
        dock.onTransfer = [weak]() -> Task<void> {
            if (auto model = weak.lock()) co_await model->refreshProfile(false);
        };
        dock.onRandomDrop = [weak](const PortalChatRandomDrop& drop) {
            if (auto model = weak.lock()) model->presentRandomDrop(drop);
        };
        Node chatDock = host().gameChatDock(std::move(dock));
        const GameChatDockFrame frame = gameChatDockFrame(collapsed, environment().verticalSizeClass ==
                                                                         UserInterfaceSizeClass::compact);
        // Equal least and greatest heights pin the dock to the measure chosen for its collapsed
        // state and the window's height class.
        chatDock.frame(FrameLimits{.minHeight = frame.height, .maxHeight = frame.height});
        // The dock stands in the bar under the lobby at every height of the window, only its
        // measures differ: a phone turned keeps the dock's composer (its draft, an open picker) and
        // its timeline the views they were.
        if (frame.besideWidth) {
            // The lobby in the width the dock leaves, the dock on the bottom in the strip beside it:
            // the bar takes none of the lobby's height, the dock rises from it at the trailing edge.
            chatDock.frame(*frame.besideWidth)
                .padding(EdgeInsets{0, 0, 8, 12})
                .accessibilityIdentifier("games.chatDock")
                .frame(FrameLimits{.maxWidth = infinity, .maxHeight = 0, .alignment = Alignment::bottomTrailing()});
            // The 12 is the trailing inset given to the dock just above: a dock 300 wide keeps 312
            // clear of the lobby. The backdrop is drawn once more because the padding lies outside
            // the one already set and would leave the strip bare.
            page.padding(EdgeSet(Edge::trailing), *frame.besideWidth + 12)
                .background(appPageBackdrop(environment().colorScheme));
        } else {
            chatDock.padding(EdgeSet::horizontal(), 12)
                .padding(EdgeSet(Edge::bottom), 8)
                .accessibilityIdentifier("games.chatDock");
        }
        page.safeAreaInset(Edge::bottom, chatDock, 0);
    }

    // ---- presentations
    auto selectedGame = controls.selectedGame;
    page.sheet(presenting(selectedGame), [app, selectedGame, defaults = defaults_]() -> Node {
        const auto kind = selectedGame.get();
        Node sheet;
        // The comparison is with an optional, so an empty selection matches neither game and falls
        // through to the empty view, as do the kinds that have no sheet here. The builder can thus
        // run while the sheet is closing.
        if (kind == PortalGameKind::lucky) sheet = view<LuckyGameSheet>(false, defaults);
        else if (kind == PortalGameKind::horse) sheet = view<HorseGameSheet>();
        else return EmptyView();
        overDropNotice(sheet, app);
        return sheet;
    });
    auto fullScreen = controls.selectedFullScreenGame;
    auto round = controls.selectedRoundID;
    auto autoJoin = controls.selectedAutoJoin;
    // This cover sets the model itself and does not go through overDropNotice, so
    // gameSheetsOverShell is not raised by it here.
    page.fullScreenCover(
        presenting(fullScreen),
        [app, fullScreen, round, autoJoin, defaults = defaults_]() -> Node {
            const auto kind = fullScreen.get();
            // Guards the dereference below for a build that happens after the selection was
            // cleared.
            if (!kind) return EmptyView();
            Node sheet = view<GameDetailSheet>(*kind, std::max<std::int64_t>(0, round.get()), autoJoin.get(), false,
                                               defaults);
            sheet.environmentObject(app);
            return sheet;
        },
        [round, autoJoin] {
            // Runs when the cover is dismissed, so the round and the join flag of a closed table
            // do not linger in the page's state.
            round.set(0);
            autoJoin.set(false);
        });
    page.sheet(showDice_.binding(), [app, defaults = defaults_]() -> Node {
        Node dice = view<DiceForumView>(app->client(), defaults);
        overDropNotice(dice, app);
        return dice;
    });
    // Copied into locals because the sheet and the handlers below capture them by value and must
    // not reach back into the view.
    auto order = lobbyOrder_.binding();
    auto defaults = defaults_;
    page.sheet(showSorting_.binding(), [order, defaults]() -> Node { return view<GameLobbySortSheet>(order, defaults); });

    // ---- events
    page.onAppear([controls] { controls.consumePendingGame(); })
        .onChange(pendingGameRaw_.get(), [controls] { controls.consumePendingGame(); })
        .onChange(lobbyOrder_.get(), [defaults](const std::vector<GameLobbyEntry>& now) { saveGameLobbyOrder(now, storeOf(defaults)); })
        .onChange(selectedGame_.get(), [controls](const std::optional<PortalGameKind>& now) { controls.rememberLastGame(now); })
        .onChange(selectedFullScreenGame_.get(),
                  [controls](const std::optional<PortalGameKind>& now) { controls.rememberLastGame(now); });
    // The shared pointer is captured by the task started on leaving the page, which keeps the chat
    // model alive until its stop has finished.
    auto chat = live->chat;
    page.onDisappear([app, chat] {
        // Not tied to the page: the unsubscription runs to its end.
        platform::spawn(app->executor(), [app, chat]() -> Task<void> { co_await chat->stop(app->client()); });
    });
    page.refreshable([app]() -> Task<void> { co_await app->refreshGameLobby(); });

    // The lobby task: the pending game, a refresh, then one 1.5 s after the end of each while the
    // app is active and no game is open.
    const auto debugKind = debugDetailKind_;
    const bool debugDice = debugOpenDice_;
    // The key never changes, so a redraw does not start the loop over. What does change in the
    // meantime reaches it through the bindings in controls and through live.
    page.task(AnyEquatable(std::string("lobby")), TaskPriority::userInitiated, [app, controls, live, debugKind, debugDice]() -> Task<void> {
        controls.consumePendingGame();
        co_await app->refreshGameLobby();
        // Checked before anything is opened, as the refresh may return after the page's task was
        // cancelled.
        if (platform::isCancelled()) co_return;
        if (debugDice) controls.showDice.set(true);
        if (debugKind) {
            try {
                // A cancelled sleep is only caught here; the check after the handler is what ends
                // the task. The same pattern is used in the loop below.
                co_await platform::sleepFor(app->clock(), std::chrono::milliseconds(500));
            } catch (const platform::CancellationError&) {
            }
            if (platform::isCancelled()) co_return;
            controls.openGame(*debugKind, 0, false);
        }
        // Sleeps before it refreshes, since a refresh has just been awaited above.
        while (true) {
            try {
                co_await platform::sleepFor(app->clock(), lobbyRefreshPause);
            } catch (const platform::CancellationError&) {
            }
            if (platform::isCancelled()) co_return;
            // While the app is inactive or a game is open the loop keeps ticking and merely skips
            // the request. After a game is closed the next refresh therefore starts within about
            // 1.5 s, without the task being started anew.
            if (live->active && !live->gameOpen) co_await app->refreshGameLobby();
        }
    });
    // The chat task: the lobby room's loop while the app is active, the dock open and no game open.
    const std::string chatKey = chatRoomKey(dockOpen, gameOpen, chatKind) + "-" + std::string(rawValue(scene));
    // The key above joins the room key and the scene, so a change of the dock, the open game, the
    // chat's kind or the scene starts this task again with fresh values. Collapsing the dock is
    // not part of it, so the chat keeps running while collapsed. With the dock closed the room key
    // is the same for every kind, and a new last game restarts nothing.
    const bool runsChat = scene == ScenePhase::active && dockOpen && !gameOpen;
    page.task(AnyEquatable(chatKey), TaskPriority::userInitiated, [app, chat, runsChat, chatKind]() -> Task<void> {
        // The task stays attached even when no chat is wanted: the new key ends the earlier run,
        // and this one returns at once in its place.
        if (!runsChat) co_return;
        PortalGameChatRoom room;  // named: no braced temporary inside a co_await expression
        room.kind = chatKind;
        co_await chat->run(room, app->client());
    });
    page.accessibilityIdentifier("screen.games");
    return page;
}

Node GamesView::headerCard(const std::shared_ptr<AppModel>& app, bool dockOpen) {
    Node balance = Text("银元 " + app->balanceText());
    balance.font(Font::headline()).foregroundStyle(GameTheme::gold()).accessibilityIdentifier("games.balance");
    // The title keeps one line beside the chat toggle: a phone's card leaves it short (a small
    // phone's a fifth), so it shrinks, as far as the home's greeting may, rather than leave its last
    // character alone on a second line or end in an ellipsis.
    Node title = Text("Varnu 游戏大厅");
    title.font(Font::title().bold())
        .foregroundStyle(GameTheme::primaryText())
        .lineLimit(1)
        .minimumScaleFactor(0.75)
        .accessibilityIdentifier("games.title");
    Node text = VStack(HorizontalAlignment::leading, 8,
                       {title,
                        Text("选一款游戏，查看牌局、报名、观战或直接开始").foregroundStyle(GameTheme::secondaryText()),
                        balance});

    // The switch is drawn by hand. The knob is 18 points with 3 of padding on each side, which
    // makes 24, the height of the track; on a track 39 wide it moves 15 points between the two
    // ends.
    Node knob = Circle().fill(dockOpen ? GameTheme::pageBackground() : GameTheme::secondaryText().opacity(0.35));
    knob.frame(18, 18);
    Node track = ZStack(dockOpen ? Alignment::trailing() : Alignment::leading(), {Capsule().fill(dockOpen ? GameTheme::accent() : GameTheme::hairline()), knob.padding(3)});
    track.frame(39, 24);
    Node toggleLabel = HStack(VerticalAlignment::center, 7,
                              {Image("message").font(Font::title3()), Text("聊天").font(Font::subheadline()), track});
    toggleLabel.foregroundStyle(dockOpen ? GameTheme::accent() : GameTheme::primaryText());
    // Set by body before lobbyPage calls this, so it is not null here.
    auto visibility = live_->chatVisibility;
    // The action only flips the stored flag. The page observes that flag, and the redraw it causes
    // moves the knob, adds or removes the dock and changes the chat task's key.
    Node toggle = Button(toggleLabel, [visibility] { toggleChatOpen(*visibility); });
    toggle.buttonStyle("plain")
        .fixedSize(true, false)
        .accessibilityLabel(dockOpen ? "关闭游戏聊天" : "打开游戏聊天")
        .accessibilityIdentifier("games.chatToggle");

    // The toggle at the trailing end, at least the standard 8 points from the text.
    Node card = HStack(VerticalAlignment::top, 0, {text, Spacer(8), toggle});
    card.padding(20)
        .background(appCardSurface(environment().colorScheme))
        .clipShape(Shape::roundedRectangle(24, RoundedCornerStyle::continuous));
    // The outline goes on the node that lightCardDepth returns, which is the one handed to the
    // page.
    Node finished = lightCardDepth(card);
    finished.overlay(RoundedRectangle(24, RoundedCornerStyle::continuous).stroke(GameTheme::accent().opacity(0.45), 1))
        .accessibilityIdentifier("games.header");
    return finished;
}

// Sorting has no save step of its own. The button raises the flag, the sheet edits lobbyOrder_
// through its binding, and the page's change handler writes each new order to the store.
Node GamesView::orderRow() {
    auto sorting = showSorting_.binding();
    Node sort = Button(Text("排序").font(Font::subheadline().bold()).foregroundStyle(GameTheme::accent()), [sorting] { sorting.set(true); });
    sort.buttonStyle("plain")
        .padding(EdgeInsets{11, 16, 11, 16})
        .overlay(Capsule(RoundedCornerStyle::continuous).stroke(GameTheme::accent(), 1))
        .fixedSize(true, false)
        .accessibilityIdentifier("games.sort");
    Node row = HStack(VerticalAlignment::center, 14,
                      {Image("line.3.horizontal").font(Font::title2()).foregroundStyle(GameTheme::accent()),
                       VStack(HorizontalAlignment::leading, 4,
                              {Text("自定义游戏顺序").font(Font::headline()).foregroundStyle(GameTheme::primaryText()),
                               Text("把常玩的游戏放到前面，顺序会自动保存").font(Font::caption()).foregroundStyle(GameTheme::secondaryText())}),
                       Spacer(), sort});
    row.padding(18)
        .background(appCardSurface(environment().colorScheme))
        .clipShape(Shape::roundedRectangle(20, RoundedCornerStyle::continuous));
    Node finished = lightCardDepth(row);
    finished.overlay(RoundedRectangle(20, RoundedCornerStyle::continuous).stroke(GameTheme::hairline(), 1))
        .accessibilityIdentifier("games.orderRow");
    return finished;
}

}  // namespace varnu
