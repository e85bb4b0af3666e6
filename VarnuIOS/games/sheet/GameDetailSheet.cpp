// The game detail sheet's page: the top bar, the main sections (banner, messages, the dashboard
// or the open table), the bottom dock (action panel, game chat), the seven tasks and the overlays.
// The state and its operations are GameDetailSheetState's.
#include "VarnuIOS/games/sheet/GameDetailSheet.h"

#include <algorithm>
#include <chrono>

#include "Platform/Concurrency/CancellationError.h"
#include "Platform/Concurrency/Sleep.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/UserDefaults.h"
#include "VarnuIOS/chat/game/GameChatModel.h"
#include "VarnuIOS/games/model/GameLobbyEntry.h"
#include "VarnuIOS/games/model/GameLobbyTexts.h"
#include "VarnuIOS/games/sheet/GameMainDashboard.h"
#include "VarnuIOS/games/sheet/GameSettlementDialog.h"
#include "VarnuIOS/games/views/GameArtwork.h"
#include "VarnuIOS/games/views/GameCloudLinePanel.h"
#include "VarnuIOS/games/views/GameLeaderboardView.h"
#include "VarnuIOS/games/views/GamePalette.h"
#include "VarnuIOS/games/views/GameTableContent.h"
#include "VarnuIOS/games/views/GameTheme.h"
#include "VarnuIOS/look/SharedLook.h"
#include "VarnuIOS/model/chat/PortalChatVisibilityStore.h"
#include "VarnuIOS/model/chat/PortalGameChatRoom.h"
#include "VarnuIOS/session/AppModel.h"
#include "VarnuIOS/settings/appearance/GlassBackButton.h"

namespace varnu {

using namespace platform::ui;
using platform::Task;

namespace {

// The scroll area's padding on either side: the felt is laid out for the column it leaves.
constexpr double sheetSidePadding = 20;

// Icon and tint of the game's name in the top bar.
struct KindLook {
    const char* symbol;
    Color color;
};

// The default takes ten-and-a-half and any kind not named above it.
KindLook lookOf(PortalGameKind kind) {
    switch (kind) {
        case PortalGameKind::zhajinhua: return {"suit.spade.fill", GameTheme::secondaryText()};
        case PortalGameKind::showhand: return {"rectangle.stack.fill", GameTheme::gold()};
        default: return {"10.circle", GameTheme::primaryText()};
    }
}

// Makes a two-way binding to one published field of the sheet's state, chosen by member pointer,
// so the dashboard can edit the state without knowing its type.
template <class T>
Binding<T> bound(const std::shared_ptr<GameDetailSheetState>& sheet,
                 platform::Published<T> GameDetailSheetState::*field) {
    // Weak, because bindings are stored in views that may outlast the sheet. Once the state is
    // gone a read gives an empty T and a write is dropped.
    std::weak_ptr<GameDetailSheetState> weak = sheet;
    return Binding<T>(
        [weak, field]() -> T {
            auto s = weak.lock();
            return s ? ((*s).*field).get() : T{};
        },
        [weak, field](T value) {
            if (auto s = weak.lock()) (*s).*field = std::move(value);
        });
}

// Keeps the fraction of a second. The result is in seconds, while the snapshot's deadline is in
// milliseconds; countdownText takes each in its own unit.
double secondsSince1970(const platform::Clock& clock) {
    return std::chrono::duration<double>(clock.now().time_since_epoch()).count();
}

Node capsuleButtonLabel(Node text) { return PrimaryCapsuleButtonStyle::makeBody(std::move(text), false); }

}  // namespace

// The state and the live holder are given as factories, and the values are captured by copy, so
// nothing here depends on this view object staying alive.
GameDetailSheet::GameDetailSheet(PortalGameKind kind, std::int64_t initialRoundID, bool autoJoin,
                                 bool returnAfterSignup, platform::UserDefaults* defaults)
    : kind_(kind),
      initialRoundID_(initialRoundID),
      autoJoin_(autoJoin),
      returnAfterSignup_(returnAfterSignup),
      defaults_(defaults),
      state_(this,
             [kind, initialRoundID, autoJoin, returnAfterSignup, defaults] {
                 // The model pointer starts empty because the environment can be read only while
                 // the view is drawn; body attaches the real one.
                 return std::make_shared<GameDetailSheetState>(GameDetailSheetState::Inputs{kind, initialRoundID,
                                                                                            autoJoin,
                                                                                            returnAfterSignup},
                                                               std::weak_ptr<AppModel>(), defaults);
             }),
      live_(this, [] { return std::make_shared<Live>(); }) {}

// One look for errors and notices: the tint colours the text and, at half strength, the border.
Node GameDetailSheet::noticeBox(const std::string& text, Color tint, ColorScheme scheme) {
    Node box = Text(text);
    box.font(Font::subheadline())
        .foregroundStyle(tint)
        .padding(14)
        .frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()})
        .background(appCardSurface(scheme))
        .clipShape(Shape::roundedRectangle(16, RoundedCornerStyle::continuous))
        .overlay(RoundedRectangle(16, RoundedCornerStyle::continuous).stroke(tint.opacity(0.5), 1));
    return box;
}

// Builds the page from the inside out: state and subscriptions first, then the top bar and scroll
// area, the bars at the bottom, the tasks, and finally the alert and overlays. The order of the
// wrapping steps decides what lies around or above what.
Node GameDetailSheet::body() {
    auto app = environmentObject<AppModel>();
    const std::shared_ptr<GameDetailSheetState> sheet = state_.get();
    // Must come before anything below that asks the state for a snapshot, since the state was
    // created without a model.
    sheet->attach(app);
    // Made once and kept in the state, so drawing the page again goes on with the same chat
    // instead of opening another.
    if (!sheet->gameChat) sheet->gameChat = makeGameChat(*app);
    Live& live = *live_;
    // Created on the first draw and kept in the live holder; topBarContent relies on it being
    // there.
    if (!live.chatVisibility) live.chatVisibility = PortalChatVisibilityStore::over(defaults_);
    auto visibility = live.chatVisibility;
    const bool chatOpen = observe(visibility->isOpen).get();
    const bool collapsed = observe(visibility->isCollapsed).get();
    // Subscriptions for values that are mostly read later, in the section builders or inside the
    // state. A new value that influences the page needs a line here, or its change may not redraw
    // it.
    observe(app->gameLobby);
    observe(app->gameLoadErrors);
    observe(app->gameActionBusy);
    observe(app->errorMessage);
    observe(app->noticeMessage);
    observe(app->leaderboards);
    observe(app->randomDropNotice);
    observe(sheet->signupSettlement);
    observe(sheet->amountText);
    observe(sheet->focusedRoundID);
    observe(sheet->confirmation);
    const bool tableOpen = observe(sheet->tableOpen).get();
    observe(sheet->autoSignupEnabled);
    observe(sheet->autoSignupMinText);
    observe(sheet->autoSignupMaxText);
    observe(sheet->autoSignupRoundsText);
    observe(sheet->confirmAutoSignup);
    observe(sheet->autoSignupError);
    observe(sheet->settlementEntry);
    observe(sheet->autoSignupEntryPending);
    observe(sheet->zhajinhuaFoldConfirmationRoundID);
    observe(sheet->zhajinhuaFoldArmed);
    const ScenePhase scene = environment().scenePhase;
    // One copy for the whole draw, so the bar, the dock, the sections and the countdown agree on
    // the same snapshot.
    const std::optional<PortalGameSnapshot> snapshot = sheet->lobbySnapshot();
    // The kind's loads tell the sheet only what they change on it: the loading panel while there is
    // no snapshot, and the sign-up's result that waits for a load to end. Standing on a table or
    // the channel, the flag coming and going with each poll makes nothing again.
    if (!snapshot || sheet->signupResultAwaitsLoad()) observe(app->gameLoading);

    // Where the game chat's dock stands: below the page, or beside it on a window of compact height.
    const GameChatDockFrame dockFrame = gameChatDockFrame(collapsed, environment().verticalSizeClass ==
                                                                         UserInterfaceSizeClass::compact);
    // The dock's width plus its 8 points of trailing margin: a dock of 300 takes 308 from the
    // page. It is 0 when the chat is closed or the dock lies below, and the felt's width is
    // computed from the same value.
    const double besideWidth = chatOpen && dockFrame.besideWidth ? *dockFrame.besideWidth + 8 : 0;

    // ---- the top bar and the scroll area
    Node topBar = HStack(VerticalAlignment::center, 13, {topBarContent(sheet, chatOpen)});
    topBar.padding(EdgeSet::horizontal(), 18)
        .frame(FrameLimits{.maxWidth = infinity, .minHeight = 76, .maxHeight = 76})
        .background(GameTheme::card().opacity(0.96))
        .overlay(Rectangle().fill(GameTheme::hairline()).frame(std::nullopt, 1), Alignment::bottom())
        .fixedSize(false, true)  // its 76 points, however long the scroll area below it
        .accessibilityIdentifier("sheet.topBar");
    Node content = mainSections(app, sheet, besideWidth);
    // The same side padding is subtracted again when the felt's column is measured, so both use
    // the one constant.
    content.padding(EdgeInsets{16, sheetSidePadding, 24, sheetSidePadding});
    Node scroll = ScrollView(content, Axis::vertical, false);
    const PortalGameKind kind = kind_;
    // Awaiting the refresh keeps the pull indicator up until the load has ended.
    scroll.refreshable([app, kind]() -> Task<void> { co_await app->refreshGame(kind); });
    Node page = VStack(HorizontalAlignment::center, 0, {topBar, scroll});
    page.background(
        Fill(LinearGradient::colors({GamePalette::sheetStart(), GameTheme::pageBackground(), GamePalette::sheetEnd()},
                                    UnitPoint::top(), UnitPoint::bottom()))
            .ignoresSafeArea());

    // ---- the bottom dock
    // The action panel in a bar under the page, the game chat's dock in a bar of its own under that
    // at every height of the window, only its measures differ: a phone turned keeps the dock's
    // composer (its draft, an open picker) and its timeline the views they were.
    if (tableOpen && snapshot)
        page.safeAreaInset(Edge::bottom, VStack(HorizontalAlignment::center, 0, {actionPanel(app, sheet, *snapshot)}),
                           0);
    // The dock doesn't need a snapshot: the chat can be used while the game is still loading or
    // failed to load.
    if (chatOpen) {
        GameChatDockInputs inputs;
        platform::UserDefaults& store = defaults_ ? *defaults_ : platform::UserDefaults::standard();
        // Asks first whether the key exists, because a plain bool read can't tell an unset value
        // from a stored false; unset means the notices are shown.
        inputs.showsGameNotices = store.contains("varnu.chat.gameNoticesEnabled")
                                      ? store.boolForKey("varnu.chat.gameNoticesEnabled")
                                      : true;
        inputs.model = sheet->gameChat;
        inputs.kind = kind_;
        inputs.defaults = defaults_;
        // Without a snapshot there is no displayed table to ask for, so the round the sheet is
        // focused on stands in.
        inputs.roundID = snapshot ? sheet->displayedRoundID(*snapshot) : sheet->focusedRoundID.get();
        inputs.client = app->client();
        inputs.collapsed = collapsed;
        // Holds the visibility store itself, the same object the page observes, so collapsing from
        // within the dock redraws the page.
        inputs.onToggleCollapsed = [visibility] { visibility->toggleCollapsed(); };
        // The dock's callbacks hold the model weakly and do nothing once it is gone.
        std::weak_ptr<AppModel> weak = app;
        inputs.onTransfer = [weak]() -> Task<void> {
            if (auto model = weak.lock()) co_await model->refreshProfile(false);
        };
        inputs.onRandomDrop = [weak](const PortalChatRandomDrop& drop) {
            if (auto model = weak.lock()) model->presentRandomDrop(drop);
        };
        Node chatDock = host().gameChatDock(std::move(inputs));
        // Named, so the action panel's bar coming and going leaves it the view it was.
        chatDock.frame(FrameLimits{.minHeight = dockFrame.height, .maxHeight = dockFrame.height})
            .id("chatDock")
            .accessibilityIdentifier("sheet.chatDock");
        if (dockFrame.besideWidth) {
            // The game's bar, table and action panel in the width the dock leaves, the dock on the
            // bottom in the strip beside them: its bar takes none of the page's height, the dock
            // rises from it at the trailing edge.
            chatDock.frame(*dockFrame.besideWidth)
                .padding(EdgeInsets{0, 0, 8, 8})
                .frame(FrameLimits{.maxWidth = infinity, .maxHeight = 0, .alignment = Alignment::bottomTrailing()});
            // The padding is added outside the background the page already has, which would leave
            // the dock's strip bare; the same gradient is laid again behind the widened page.
            page.padding(EdgeSet(Edge::trailing), besideWidth)
                .background(Fill(LinearGradient::colors({GamePalette::sheetStart(), GameTheme::pageBackground(),
                                                         GamePalette::sheetEnd()},
                                                        UnitPoint::top(), UnitPoint::bottom()))
                                .ignoresSafeArea());
        }
        // Applied after the action panel's inset, which puts the dock outside it, at the very
        // bottom.
        page.safeAreaInset(Edge::bottom, chatDock, 0);
    }

    // ---- hooks and tasks
    std::weak_ptr<GameDetailSheetState> weakSheet = sheet;
    // Runs for edits from either amount field, the dashboard's or the action panel's, as both
    // write the same state.
    page.onChange(sheet->amountText.get(), [weakSheet](const std::string& now) {
        if (auto s = weakSheet.lock()) s->rememberAmount(now);
    });
    // Holds the state strongly, so the chat can still be stopped when the page is already being
    // taken apart.
    page.onDisappear([sheet] { sheet->stopGameChat(); });
    // Has no key, so redraws don't run it again; the tasks below restart whenever their key
    // changes.
    page.task([sheet]() -> Task<void> { co_await sheet->prepareOnAppear(); });
    // Keyed by the scene phase: going to the background or coming back ends the running poll and
    // starts one that knows the new phase.
    page.task(AnyEquatable(std::string(rawValue(scene))), TaskPriority::userInitiated,
              [sheet, scene]() -> Task<void> { co_await sheet->pollWhileActive(scene); });
    // The state builds the key, so redraws that leave it unchanged don't reload the form.
    page.task(AnyEquatable(sheet->autoSignupFormKey()), TaskPriority::userInitiated, [sheet]() -> Task<void> {
        sheet->loadAutoSignupForm();
        co_return;
    });
    // Following an automatic entry waits on other work, so a new key cancels the old wait instead
    // of letting two run side by side.
    page.task(AnyEquatable(sheet->autoEntryKey()), TaskPriority::userInitiated,
              [sheet]() -> Task<void> { co_await sheet->followAutoEntry(); });
    // The key joins the channel with the scene phase, so a change of either restarts the chat's
    // run with fresh values of both.
    page.task(AnyEquatable(sheet->gameChannelKey(chatOpen) + "-" + std::string(rawValue(scene))),
              TaskPriority::userInitiated,
              [sheet, scene, chatOpen]() -> Task<void> { co_await sheet->runGameChat(scene, chatOpen); });
    // The check needs no waiting; it is a task only so that it runs once per table state and
    // outside the drawing itself.
    page.task(AnyEquatable(sheet->tableStateKey()), TaskPriority::userInitiated, [sheet]() -> Task<void> {
        sheet->runSettlementCheck();
        co_return;
    });
    // Kept apart from the task above because it has a key of its own: one can change while the
    // other stands still.
    page.task(AnyEquatable(sheet->settlementKey()), TaskPriority::userInitiated, [sheet]() -> Task<void> {
        sheet->updateSignupSettlementOrCheck();
        co_return;
    });
    // The action bar's countdown: the clock read once a second while a deadline stands.
    const std::int64_t deadline = tableOpen && snapshot ? snapshot->deadlineAtMilliseconds : 0;
    // The clock's value goes through a binding, so the loop can update it without holding the
    // view.
    auto now = now_.binding();
    // Keyed by the deadline alone: polls that bring the same deadline leave the loop running, and
    // a new one starts it afresh.
    page.task(AnyEquatable(std::to_string(deadline)), TaskPriority::userInitiated,
              [app, now, deadline]() -> Task<void> {
                  // A closed table or a snapshot without a deadline gives 0, and no clock ticks.
                  if (deadline < 1) co_return;
                  while (true) {
                      // Set before the first sleep, so the countdown is right at once and not a
                      // second late.
                      now.set(secondsSince1970(app->clock()));
                      try {
                          // A cancelled sleep throws; the exception is swallowed here because the
                          // check right after it ends the loop.
                          co_await platform::sleepFor(app->clock(), std::chrono::seconds(1));
                      } catch (const platform::CancellationError&) {
                      }
                      if (platform::isCancelled()) co_return;
                  }
              });

    // ---- the confirmation alert and the overlays
    page = confirmationAlert(std::move(page), sheet);
    page.accessibilityIdentifier("game.sheet." + std::string(rawValue(kind_)));
    // The overlays over the whole page: the settlement dialog, then the drop notice above it.
    Node layered = ZStack({page, overlayLayer(app, sheet)});

    // Wraps the page together with its overlays, so the sign-up notice belongs to the whole sheet
    // and not to the scrolling part.
    Node wrapped = host().signupSettlementNotice(layered, sheet->signupSettlement.get());
    // The sheet's own top bar leads back; the stack draws no bar of its own.
    wrapped.navigationBarHidden();
    return NavigationStack(wrapped).navigationBarTitleDisplayMode("inline");
}

// Shows the pending confirmation held in the state. The alert has no flag of its own: it is open
// exactly while `confirmation` holds a value.
Node GameDetailSheet::confirmationAlert(Node page, const std::shared_ptr<GameDetailSheetState>& sheet) {
    std::weak_ptr<GameDetailSheetState> weakSheet = sheet;
    // Title and message are taken at this draw; with nothing pending the title is empty and there
    // is no message.
    const auto pending = sheet->confirmation.get();
    // Derived from the optional. Setting it to false cancels the pending action, so closing the
    // alert by any route can't leave one waiting; setting it to true does nothing, as only the
    // state can supply what to confirm.
    Binding<bool> asking(
        [weakSheet] {
            auto s = weakSheet.lock();
            return s && s->confirmation.get().has_value();
        },
        [weakSheet](bool shown) {
            if (auto s = weakSheet.lock(); s && !shown) s->cancelPending();
        });
    Node confirm = Button("确认", [weakSheet] {
        if (auto s = weakSheet.lock()) s->confirmPending();
    });
    confirm.accessibilityIdentifier("sheet.confirm");
    Node cancel = Button(
        "取消",
        [weakSheet] {
            if (auto s = weakSheet.lock()) s->cancelPending();
        },
        ButtonRole::cancel);
    cancel.accessibilityIdentifier("sheet.confirmCancel");
    return page.alert(pending ? pending->title : std::string(), asking, {confirm, cancel},
                      pending ? std::optional<Node>(Text(pending->message)) : std::nullopt);
}

// Flips whether the game chat dock is open and stores it under "varnu.chat.open".
void GameDetailSheet::toggleChat(PortalChatVisibilityStore& chatVisibility) { chatVisibility.toggleOpen(); }

// Everything here follows `tableOpen`: the same button, subtitle and labels serve the channel and
// an open table.
Node GameDetailSheet::topBarContent(const std::shared_ptr<GameDetailSheetState>& sheet, bool chatOpen) {
    const bool tableOpen = sheet->tableOpen.get();
    auto dismiss = environment().dismiss;
    std::weak_ptr<GameDetailSheetState> weak = sheet;
    // The sheet's dismiss action is handed to the state, whose goBack receives both routes: from a
    // table to the channel, and from the channel to the lobby.
    Node back = GlassBackButton{
        tableOpen ? "频道" : "大厅", [weak, dismiss] {
            if (auto s = weak.lock()) s->goBack(dismiss);
        }}.body();
    back.accessibilityLabel(tableOpen ? "返回游戏频道" : "返回游戏大厅").accessibilityIdentifier("game.back");
    const KindLook look = lookOf(kind_);
    const std::int64_t round = sheet->activeRoundID();
    // A table still without a number (0) is shown with the channel's subtitle instead of "牌桌 #0".
    Node subtitle = Text(tableOpen && round > 0 ? "牌桌 #" + std::to_string(round) : std::string("游戏频道"));
    subtitle.font(Font::caption())
        .foregroundStyle(GameTheme::secondaryText())
        .accessibilityIdentifier("sheet.subtitle");
    Node titleBlock =
        VStack(HorizontalAlignment::leading, 2,
               {Text(std::string(sheetGameName(kind_)))
                    .font(Font::title3().bold())
                    .foregroundStyle(GameTheme::primaryText())
                    // A small phone leaves the name a few points short beside the back button and the chat
                    // switch: it shrinks a little rather than break a three-character name over two lines.
                    .lineLimit(1)
                    .minimumScaleFactor(0.8),
                subtitle});
    // The switch is drawn by hand, because the whole label with icon and text is one button.
    Node knob = Circle().fill(chatOpen ? GameTheme::pageBackground() : GameTheme::secondaryText().opacity(0.35));
    knob.frame(18, 18);
    // The knob's 18 points and 3 of padding on each side make 24, the height of the track; in a
    // track 39 wide it moves 15 points between the two ends.
    Node track = ZStack(chatOpen ? Alignment::trailing() : Alignment::leading(),
                        {Capsule().fill(chatOpen ? GameTheme::accent() : GameTheme::hairline()), knob.padding(3)});
    track.frame(39, 24);
    Node chatSwitch = HStack(VerticalAlignment::center, 7,
                             {Image("message").font(Font::title3()), Text("聊天").font(Font::subheadline()), track});
    chatSwitch.foregroundStyle(chatOpen ? GameTheme::accent() : GameTheme::primaryText());
    // Precondition: body has already filled the live holder. The handler dereferences this pointer
    // without a check.
    auto visibility = live_->chatVisibility;
    Node toggle = Button(chatSwitch, [visibility] { toggleChat(*visibility); });
    // Keeps its natural width, so a tight bar shrinks the game's name and leaves the switch whole.
    toggle.buttonStyle("plain")
        .fixedSize(true, false)
        .accessibilityLabel(chatOpen ? "关闭游戏聊天" : "打开游戏聊天")
        .accessibilityIdentifier("sheet.chatToggle");
    return HStack(VerticalAlignment::center, 13,
                  {back, Image(look.symbol).font(Font::title2()).foregroundStyle(look.color), titleBlock, Spacer(),
                   toggle});
}

// Collects the scroll area's sections from top to bottom. Banner and messages come first and don't
// depend on a snapshot; then follows either a loading or failure panel, or the dashboard or table.
Node GameDetailSheet::mainSections(const std::shared_ptr<AppModel>& app,
                                   const std::shared_ptr<GameDetailSheetState>& sheet, double besideWidth) {
    const ColorScheme scheme = environment().colorScheme;
    const bool tableOpen = sheet->tableOpen.get();
    const std::string name(sheetGameName(kind_));
    std::vector<Node> sections;
    if (!tableOpen) {
        // Stays in use for a kind that has no lobby entry.
        std::string game = "Zhajinhua";
        // The banner view wants the bare game name, so the prefix is cut off:
        // "GameBannerZhajinhua" becomes "Zhajinhua". The image name must be at least as long as
        // the prefix, as substr throws beyond the end.
        if (auto entry = gameLobbyEntryFromRawValue(rawValue(kind_)))
            game = gameBannerImageName(*entry).substr(std::string("GameBanner").size());
        sections.push_back(view<GameChannelBanner>(game));
    }
    // At most one of the two is shown, and an error hides a notice.
    if (const auto& error = app->errorMessage.get()) {
        sections.push_back(noticeBox(*error, GameTheme::negative(), scheme).accessibilityIdentifier("sheet.error"));
    } else if (const auto& notice = app->noticeMessage.get()) {
        sections.push_back(noticeBox(*notice, GameTheme::positive(), scheme).accessibilityIdentifier("sheet.notice"));
    }
    const auto snapshot = sheet->lobbySnapshot();
    const auto& errors = app->gameLoadErrors.get();
    const auto loadError = errors.find(kind_);
    const PortalLeaderboardPair pair = leaderboardPair(kind_, app->leaderboards.get());
    // With nothing to show yet, a running load gives the spinner, and anything else the reason
    // with a retry button.
    if (!snapshot) {
        Node panel;
        if (app->gameLoading.get().count(kind_)) {
            panel = VStack(HorizontalAlignment::center, 12,
                           {ProgressView().tint(GameTheme::accent()),
                            Text("正在读取" + name + "牌桌状态…").foregroundStyle(GameTheme::secondaryText())});
            panel.accessibilityIdentifier("sheet.loading");
        } else {
            std::weak_ptr<AppModel> weak = app;
            const PortalGameKind kind = kind_;
            Node retry = Button(capsuleButtonLabel(Text("重新读取")), [weak, kind] {
                // The press handler can't await, so the load is spawned on the model's executor.
                // Its values travel as parameters, because a coroutine's captures would be lost
                // with the temporary lambda.
                if (auto model = weak.lock())
                    platform::spawn(model->executor(),
                                    [](std::weak_ptr<AppModel> weak, PortalGameKind kind) -> Task<void> {
                                        // The model is locked only when the task runs and then
                                        // held until the refresh ends.
                                        if (auto m = weak.lock()) co_await m->refreshGame(kind);
                                    }(weak, kind));
            });
            retry.buttonStyle("plain").accessibilityIdentifier("sheet.retry");
            // Shows the load's own error text if there is one, otherwise a general line that
            // nothing has been read yet.
            panel = VStack(HorizontalAlignment::center, 12,
                           {noticeBox(loadError != errors.end() ? loadError->second
                                                                : "尚未读取" + name + "数据，请重新读取。",
                                      GameTheme::negative(), scheme),
                            retry});
            panel.accessibilityIdentifier("sheet.unavailable");
        }
        // Both panels get the same minimum height, so switching between spinner and error doesn't
        // make the page jump.
        panel.frame(FrameLimits{.maxWidth = infinity, .minHeight = 360});
        sections.push_back(panel);
    } else {
        // A failed refresh doesn't take away the last snapshot; the page keeps showing it and says
        // above it that the data is old.
        if (loadError != errors.end())
            sections.push_back(
                noticeBox("更新失败：" + loadError->second + "；暂时显示上次数据。", GameTheme::negative(), scheme)
                    .accessibilityIdentifier("sheet.staleError"));
        if (!tableOpen) {
            std::weak_ptr<GameDetailSheetState> weak = sheet;
            // The dashboard knows nothing of the sheet's state: it edits through bindings and
            // reports through callbacks, all of which hold the state weakly.
            GameMainDashboardInputs in;
            in.kind = kind_;
            in.snapshot = *snapshot;
            // The action panel's amount field edits this same text, so a figure typed in the
            // channel is still there at the table.
            in.amountText = bound(sheet, &GameDetailSheetState::amountText);
            in.autoSignupEnabled = bound(sheet, &GameDetailSheetState::autoSignupEnabled);
            in.autoSignupMinText = bound(sheet, &GameDetailSheetState::autoSignupMinText);
            in.autoSignupMaxText = bound(sheet, &GameDetailSheetState::autoSignupMaxText);
            in.autoSignupRoundsText = bound(sheet, &GameDetailSheetState::autoSignupRoundsText);
            in.autoSignupError = bound(sheet, &GameDetailSheetState::autoSignupError);
            in.confirmAutoSignup = bound(sheet, &GameDetailSheetState::confirmAutoSignup);
            in.busy = app->gameActionBusy.get();
            // Here the ranking is handed to the dashboard; on an open table it gets a section of
            // its own at the end.
            in.leaderboard = pair;
            in.autoSignupConfirmationMessage = sheet->autoSignupConfirmationMessage();
            in.onOpenTable = [weak](const PortalGameTable& table, bool join) {
                if (auto s = weak.lock()) s->openTable(table, join);
            };
            in.onCreateTable = [weak] {
                if (auto s = weak.lock()) s->createTable();
            };
            // The request is checked against the snapshot the member was looking at when he
            // pressed save, not one that arrived since.
            const PortalGameSnapshot shown = *snapshot;
            in.onSaveAutoSignup = [weak, shown] {
                if (auto s = weak.lock()) s->requestAutoSignupConfirmation(shown);
            };
            // The second step of saving: the handler above only asks, and this one sends after the
            // member agreed.
            in.onConfirmAutoSignup = [weak] {
                if (auto s = weak.lock()) s->saveAutoSignup();
            };
            sections.push_back(view<GameMainDashboard>(std::move(in)));
        } else {
            sections.push_back(tableStrip(sheet, *snapshot));
            platform::UserDefaults* defaults = defaults_;
            // A geometry reader offers the window's width; the felt gets the column's.
            const PortalGameKind kind = kind_;
            // The reader calls its builder later, when the width is known, so it needs its own
            // copy of the snapshot.
            const PortalGameSnapshot shown = *snapshot;
            sections.push_back(GeometryReader([kind, shown, defaults, besideWidth](const GeometryProxy& proxy) {
                // What is left for the felt after the dock's strip and the padding on both sides.
                // A window 844 wide with 308 beside gives 844 - 308 - 40 = 496; without a dock,
                // 390 gives 350. The floor of 0 covers first layouts with no width yet.
                const double column = std::max(0.0, proxy.width - besideWidth - 2 * sheetSidePadding);
                return view<GameTableContent>(kind, shown, std::optional<double>(column), defaults);
            }));
            if (kind_ == PortalGameKind::zhajinhua) {
                std::weak_ptr<GameDetailSheetState> weak = sheet;
                const PortalGameSnapshot shown = *snapshot;
                // Emotes go out with the snapshot drawn here, so they belong to the table the
                // member saw.
                sections.push_back(view<GameCloudLinePanel>(*snapshot, !app->gameActionBusy.get(),
                                                            [weak, shown](const PortalGameEmote& emote) {
                                                                if (auto s = weak.lock()) s->sendEmote(emote, shown);
                                                            }));
            }
            sections.push_back(view<GameLeaderboardView>(kind_, pair));
        }
    }
    Node column = VStack(HorizontalAlignment::leading, 18, std::move(sections));
    // Takes the full width, so short sections stay at the leading edge instead of being centred.
    column.frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()});
    return column;
}

// The row of small figures above the felt; tableStripCells decides which ones, and this only draws
// them.
Node GameDetailSheet::tableStrip(const std::shared_ptr<GameDetailSheetState>& sheet,
                                 const PortalGameSnapshot& snapshot) {
    std::vector<Node> cells;
    const auto strip = tableStripCells(sheet->tableForActions(snapshot), snapshot, sheet->activeRoundID());
    // Counted by index because the position becomes part of each value's identifier,
    // "strip.value.0" onwards.
    for (std::size_t i = 0; i < strip.size(); ++i) {
        const auto& cell = strip[i];
        cells.push_back(stripCell(cell.title, cell.value, cell.gold ? GameTheme::gold() : GameTheme::primaryText(),
                                  "strip.value." + std::to_string(i)));
    }
    Node row = HStack(VerticalAlignment::center, std::nullopt, std::move(cells));
    row.padding(EdgeSet::vertical(), 12)
        .background(GameTheme::surface().opacity(0.84), Shape::roundedRectangle(18, RoundedCornerStyle::continuous))
        .overlay(RoundedRectangle(18, RoundedCornerStyle::continuous).stroke(GameTheme::hairline(), 1))
        .accessibilityIdentifier("sheet.strip");
    return row;
}

Node GameDetailSheet::stripCell(const std::string& title, const std::string& value, Color color,
                                const std::string& identifier) {
    Node shown = Text(value);
    // A long value shrinks to as little as 0.72 of its size before it is cut, as the cells can't
    // grow.
    shown.font(Font::caption().bold())
        .foregroundStyle(color)
        .lineLimit(1)
        .minimumScaleFactor(0.72)
        .accessibilityIdentifier(identifier);
    Node column = VStack(HorizontalAlignment::center, 4,
                         {Text(title).font(Font::system(10)).foregroundStyle(GameTheme::secondaryText()), shown});
    // Every cell may grow without limit, so the row shares its width among them.
    column.frame(FrameLimits{.maxWidth = infinity});
    return column;
}

Node GameDetailSheet::amountField(const std::shared_ptr<GameDetailSheetState>& sheet) {
    // The same figure as the dashboard's field, kept the same way: its digits only, full-width ones
    // from a Chinese input method as 0-9.
    Binding<std::string> amount = bound(sheet, &GameDetailSheetState::amountText);
    // Filters on the way in, so the state never receives anything but digits from this field: a
    // pasted "1,000" is stored as "1000".
    Node field = TextField("金额", Binding<std::string>([amount] { return amount.get(); },
                                                        [amount](std::string text) {
                                                            amount.set(platform::digitsOnly(text));
                                                        }));
    // The number pad alone doesn't keep other characters out, since text can be pasted or come
    // from a hardware keyboard.
    field.keyboardType("numberPad")
        .font(Font::subheadline().bold())
        .foregroundStyle(GameTheme::gold())
        .accessibilityIdentifier("sheet.amount");
    Node row = HStack(VerticalAlignment::center, 6,
                      {Text("银元").font(Font::caption()).foregroundStyle(GameTheme::secondaryText()), field});
    row.padding(EdgeSet::horizontal(), 12)
        .frame(FrameLimits{.minHeight = 42, .maxHeight = 42})
        .background(GameTheme::field(), Shape::capsule(RoundedCornerStyle::continuous))
        .overlay(Capsule(RoundedCornerStyle::continuous).stroke(GameTheme::hairline(), 1));
    return row;
}

// Zhajinhua titles may shrink further, to 0.5 instead of 0.68, because its buttons divide one
// fixed row among them while the others can scroll.
Node GameDetailSheet::actionButtonLabel(const PortalGameAction& action, const std::string& title) const {
    Node text = Text(title);
    text.font(Font::subheadline().bold())
        .lineLimit(1)
        .minimumScaleFactor(kind_ == PortalGameKind::zhajinhua ? 0.5 : 0.68)
        .accessibilityIdentifier("action." + action.key + ".title");
    // Held in a row of its own, the line's padding and frame are never wider than the button's share:
    // around the bare text they took the title's whole width, and "加注 1,000" ran past its button over
    // its neighbours where it should have shrunk.
    return HStack(VerticalAlignment::center, 0, {text});
}

Node GameDetailSheet::actionButton(const std::shared_ptr<GameDetailSheetState>& sheet, const PortalGameAction& action,
                                   const PortalGameSnapshot& snapshot, bool busy, const std::string& locale) {
    const bool zhajinhua = kind_ == PortalGameKind::zhajinhua;
    // Worked out at each draw from the round and the fold's armed state too, so the same action
    // can carry another title after a press.
    const std::string title = actionTitle(kind_, action, snapshot, sheet->activeRoundID(), sheet->foldArm(), locale);
    Node label = actionButtonLabel(action, title);
    // Two layouts: here the buttons spread to equal shares of the panel in solid colours, below
    // they keep their own width inside a scroll view.
    if (zhajinhua) {
        const Color tint = tableActionTint(action.key);
        label.foregroundStyle(Color::white())
            .padding(EdgeSet::horizontal(), 4)
            .frame(FrameLimits{.maxWidth = infinity, .minHeight = 48})
            .background(tint, Shape::capsule(RoundedCornerStyle::continuous))
            .overlay(Capsule(RoundedCornerStyle::continuous).stroke(tint.opacity(0.9), 0.8));
    } else {
        // These buttons stand in a sideways scroll view, which offers its row no width: each is as
        // wide as its title and its padding, and a row too long for the panel scrolls. Spread over
        // the panel's width instead, four of them ("跟注 500", "加注 1,000", "梭哈", "弃牌") cut
        // their stakes to "跟注 …" on a phone.
        const Color edge = action.destructive ? GameTheme::negative() : GameTheme::accent();
        label.fixedSize(true, false)
            .foregroundStyle(action.destructive ? GameTheme::negative() : GameTheme::primaryText())
            .padding(EdgeSet::horizontal(), 18)
            .frame(FrameLimits{.minHeight = 44})
            .background(action.destructive ? GameTheme::negative().opacity(0.2) : GameTheme::accent().opacity(0.13),
                        Shape::capsule(RoundedCornerStyle::continuous))
            .overlay(Capsule(RoundedCornerStyle::continuous).stroke(edge, action.destructive ? 1.5 : 1.2));
    }
    std::weak_ptr<GameDetailSheetState> weak = sheet;
    // Action and snapshot are copied, so a press carries out exactly what the button showed, even
    // if a poll has changed the table meanwhile.
    const PortalGameAction pressed = action;
    const PortalGameSnapshot shown = snapshot;
    Node button = Button(label, [weak, pressed, shown] {
        if (auto s = weak.lock()) s->perform(pressed, shown);
    });
    // Disabled while any game action is under way, so a second tap can't send the same move twice.
    // The label read aloud is the full title, even where the drawn one has shrunk.
    button.buttonStyle("plain").disabled(busy).accessibilityLabel(title).accessibilityIdentifier("action." +
                                                                                                 action.key);
    return button;
}

// The line above the buttons: the table's status on the left, and on the right the countdown, the
// busy mark or nothing.
Node GameDetailSheet::statusRow(const std::shared_ptr<AppModel>& app, const PortalGameSnapshot& snapshot) {
    const bool busy = app->gameActionBusy.get();
    // What the table waits for, and the countdown or "提交中".
    Node status = Text(actionBarStatusText(kind_, busy, snapshot));
    // Gold marks the member's own turn, in zhajinhua only.
    status.font(Font::caption().bold())
        .foregroundStyle(kind_ == PortalGameKind::zhajinhua && snapshot.selfIsTurn ? GameTheme::gold()
                                                                                   : GameTheme::secondaryText())
        .accessibilityIdentifier("bar.status");
    Node trailing = EmptyView();
    // The countdown goes before the busy mark: while a deadline stands, a running action shows
    // only in the status text on the left.
    if (snapshot.deadlineAtMilliseconds >= 1) {
        // `now_` is moved on by the once-a-second task in body, so this row needs no timer of its
        // own.
        const CountdownText countdown = countdownText(snapshot.deadlineAtMilliseconds, now_.get());
        trailing = Text(countdown.text);
        trailing.font(Font::caption().bold())
            .foregroundStyle(countdown.urgent ? GameTheme::negative() : GameTheme::secondaryText())
            .accessibilityIdentifier("bar.countdown");
    } else if (busy) {
        trailing = Text("提交中")
                       .font(Font::caption())
                       .foregroundStyle(GameTheme::secondaryText())
                       .accessibilityIdentifier("bar.busy");
    }
    return HStack(VerticalAlignment::center, std::nullopt, {status, Spacer(), trailing});
}

// Offered when the table at hand can still be joined and there is no move to make.
Node GameDetailSheet::joinRow(const std::shared_ptr<GameDetailSheetState>& sheet, const PortalGameTable& table,
                              bool busy) {
    std::weak_ptr<GameDetailSheetState> weak = sheet;
    std::vector<Node> parts;
    // Only ten-and-a-half asks for an amount when joining; in the other games the row is just the
    // button.
    if (kind_ == PortalGameKind::tenhalf) parts.push_back(amountField(sheet));
    // Captures the table itself, so the press joins the one shown here even if the lobby has moved
    // on.
    Node join = Button(capsuleButtonLabel(Text("报名")), [weak, table] {
        if (auto s = weak.lock()) s->joinTable(table);
    });
    join.buttonStyle("plain").disabled(busy).accessibilityIdentifier("bar.join");
    parts.push_back(join);
    return HStack(VerticalAlignment::center, 10, std::move(parts));
}

// Shown when there is no table at all. Creating takes an amount in every game, so the field is not
// tied to the kind as it is for joining.
Node GameDetailSheet::createRow(const std::shared_ptr<GameDetailSheetState>& sheet, bool busy) {
    std::weak_ptr<GameDetailSheetState> weak = sheet;
    Node create = Button(capsuleButtonLabel(Text("创建牌桌")), [weak] {
        if (auto s = weak.lock()) s->createTable();
    });
    create.buttonStyle("plain").disabled(busy).accessibilityIdentifier("bar.create");
    return HStack(VerticalAlignment::center, 10, {amountField(sheet), create});
}

// Picks one of four contents, the most pressing first: moves the member can make, then joining,
// then a waiting line, and creating a table only when nothing is running or listed.
Node GameDetailSheet::actionPanelContent(const std::shared_ptr<AppModel>& app,
                                         const std::shared_ptr<GameDetailSheetState>& sheet,
                                         const PortalGameSnapshot& snapshot,
                                         const std::vector<PortalGameAction>& actions) {
    const bool busy = app->gameActionBusy.get();
    const std::string locale = app->locale();
    Node area;
    const auto table = sheet->tableForActions(snapshot);
    if (!actions.empty()) {
        std::vector<Node> buttons;
        // Each button is identified by its action key, not its place, so it stays the same view
        // when others appear or vanish beside it.
        for (const auto& action : actions)
            buttons.push_back(actionButton(sheet, action, snapshot, busy, locale).id(action.key));
        if (kind_ == PortalGameKind::zhajinhua) {
            area = HStack(VerticalAlignment::center, 5, std::move(buttons));
        } else {
            // A sideways scroll view takes no height of its own: it is given the buttons' (44).
            area = ScrollView(HStack(VerticalAlignment::center, 9, std::move(buttons)), Axis::horizontal, false);
            area.frame(FrameLimits{.minHeight = 46});
        }
    } else if (table && table->action == "join") {
        // Reached only without any actions, so a member who already has a move isn't offered the
        // join button.
        area = joinRow(sheet, *table, busy);
    } else if (snapshot.active || !snapshot.tables.empty()) {
        // A round is active or tables are listed, but none of it is open to the member now, so the
        // panel only says that it waits.
        area = Text("等待牌桌操作")
                   .font(Font::subheadline())
                   .foregroundStyle(GameTheme::secondaryText())
                   .frame(FrameLimits{.maxWidth = infinity});
        area.accessibilityIdentifier("bar.waiting");
    } else {
        area = createRow(sheet, busy);
    }
    return VStack(HorizontalAlignment::center, 10, {statusRow(app, snapshot), area});
}

Node GameDetailSheet::actionPanel(const std::shared_ptr<AppModel>& app,
                                  const std::shared_ptr<GameDetailSheetState>& sheet,
                                  const PortalGameSnapshot& snapshot) {
    // sheetBarActions chooses from the snapshot's actions those that belong in the bar; an empty
    // result leads to the join, waiting or create content.
    Node panel = actionPanelContent(app, sheet, snapshot, sheetBarActions(kind_, snapshot.actions));
    panel.padding(EdgeInsets{12, 16, 8, 16})
        .background(GameTheme::pageBackground().opacity(0.9))
        .overlay(Rectangle().fill(GameTheme::hairline()).frame(std::nullopt, 1), Alignment::top())
        .accessibilityIdentifier("sheet.actionPanel");
    return panel;
}

// Gathers what lies over the page: the settlement dialog and the random drop notice, either, both
// or neither.
Node GameDetailSheet::overlayLayer(const std::shared_ptr<AppModel>& app,
                                   const std::shared_ptr<GameDetailSheetState>& sheet) {
    std::vector<Node> layers;
    if (const auto& entry = sheet->settlementEntry.get()) {
        std::weak_ptr<GameDetailSheetState> weak = sheet;
        // Copied, because dismissing clears the state's entry while the handler still needs to
        // name the one being closed.
        const PortalGameHistoryEntry shown = *entry;
        Node dialog = view<GameSettlementDialog>(shown, [weak, shown] {
            if (auto s = weak.lock()) s->dismissSettlement(shown);
        });
        // The entry's id is part of the view's identity, so a following settlement gets a fresh
        // dialog and doesn't inherit the state of the last one.
        layers.push_back(dialog.id("settlement-" + shown.id).zIndex(100));
    }
    if (auto drop = randomDropLayer(app)) layers.push_back(std::move(*drop));
    // Body always puts this layer into its stack, so with nothing to show it still needs a node to
    // return.
    if (layers.empty()) return EmptyView().id("no-overlay");
    // The stack fills the sheet: with the drop notice alone in it, it must not take the clicks
    // meant for the table below (the notice leaves by its own timer).
    const bool modal = sheet->settlementEntry.get().has_value();
    Node stack = ZStack(std::move(layers));
    // With a settlement entry the layer keeps its hits, since the dialog has to be closed by hand.
    if (!modal) stack.allowsHitTesting(false);
    return stack.id("overlays");
}

}  // namespace varnu
