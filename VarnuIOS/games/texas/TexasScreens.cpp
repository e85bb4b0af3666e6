// The Texas screens: the round route, the channel face, the lobby panel and the table page.
#include "VarnuIOS/games/texas/TexasScreens.h"

#include <algorithm>

#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/UserDefaults.h"
#include "VarnuIOS/chat/game/GameChatModel.h"
#include "VarnuIOS/games/sheet/GameSettlementDialog.h"
#include "VarnuIOS/games/texas/TexasTableParts.h"
#include "VarnuIOS/games/views/GameArtwork.h"
#include "VarnuIOS/games/views/GameChildTable.h"
#include "VarnuIOS/games/views/GameCloudLinePanel.h"
#include "VarnuIOS/games/views/GameFeltTable.h"
#include "VarnuIOS/games/views/GameTheme.h"
#include "VarnuIOS/look/SharedLook.h"
#include "VarnuIOS/model/chat/PortalChatVisibilityStore.h"
#include "VarnuIOS/model/chat/PortalGameChatRoom.h"
#include "VarnuIOS/model/portal/PortalNumberText.h"
#include "VarnuIOS/session/AppModel.h"

namespace varnu {

using namespace platform::ui;
using platform::Task;

namespace {

// The table page's padding and its widest column (a wide tablet window).
constexpr double texasPagePadding = 24;
// The table page uses this both to cap its scrolling column and to compute the width handed to the
// felt. The two must stay equal, or the felt is laid out for a column of another size.
constexpr double texasColumnMaxWidth = 1360;

// Gives the bounds without a unit; the callers add the currency word after it.
std::string plainRange(const PortalGameSnapshot& s) {
    return groupedInteger(s.minAmount) + "–" + groupedInteger(s.maxAmount);
}

// A buy-in's text as typed, but for full-width digits (what a Chinese input method commits for 0-9),
// which are written as the digits they are: the amount reads as it shows. Anything else stays, and a
// text that is no whole number is refused as before.
Binding<std::string> texasDigits(Binding<std::string> text) {
    // Reading passes straight through and the conversion happens on writing, so the stored text
    // already holds plain digits when the range checks read it: typing "５００" stores "500".
    // Converting at display time would leave those checks with the full-width text.
    return Binding<std::string>([text] { return text.get(); },
                                [text](std::string value) { text.set(platform::withHalfWidthDigits(value)); });
}

Node texasField(const std::string& placeholder, Binding<std::string> text, const std::string& identifier) {
    Node field = TextField(placeholder, texasDigits(std::move(text)));
    // This keyboard eases typing digits but does not keep other characters out, so the callers
    // still have to parse the text and check its range.
    field.keyboardType("numbersAndPunctuation")
        .padding(EdgeSet::horizontal(), 10)
        .frame(FrameLimits{.minHeight = 36})
        .background(GameTheme::card(), Shape::roundedRectangle(8, RoundedCornerStyle::continuous))
        .overlay(RoundedRectangle(8, RoundedCornerStyle::continuous).stroke(GameTheme::hairline(), 1))
        .accessibilityIdentifier(identifier);
    return field;
}

// The member's site uid, 0 without a profile.
std::int64_t memberUID(const AppModel& app) {
    // The 0 is what the callers rely on as "nobody signed in": runTexasModel() quits on it, and it
    // is part of the tasks' keys, so the key changes from "…-0" to "…-42" when member 42's profile
    // arrives.
    const auto& profile = app.profile.get();
    return profile ? profile->account.varnuUID : 0;
}

// The model's loop while the scene is active and a member is signed in.
Task<void> runTexasModel(std::shared_ptr<TexasGameModel> model, std::shared_ptr<AppModel> app, ScenePhase scene,
                         std::int64_t uid) {
    // A scene change alters the key of the task that called this. The old task is cancelled, which
    // makes run() return, and the new one either starts the loop again or ends here at once, so no
    // polling goes on in an inactive scene.
    if (scene != ScenePhase::active || uid == 0 || !app->profile.get()) co_return;
    co_await model->run(app->client(), uid);
}

void refreshWallet(const std::shared_ptr<AppModel>& app) {
    // The app goes in as an argument and is not captured. The lambda is a temporary that is gone
    // after this statement, while a coroutine's parameters are copied into its frame and outlive
    // every suspension. The other spawned lambdas here follow the same rule.
    platform::spawn(app->executor(),
                    [](std::shared_ptr<AppModel> app) -> Task<void> { co_await app->refreshProfile(false); }(app));
}

// Decides whether a player sits at the felt or is listed below it. The flags are checked first,
// then the status text in both languages, because a fold may be told by the text alone. The text
// is lowercased, so " Folded " matches "fold" and counts as out of the hand.
bool inHand(const PortalGamePlayer& p) {
    if (p.folded || !p.alive) return false;
    const std::string status = platform::lowercased(platform::trimmingWhitespaceAndNewlines(p.status));
    return status.find("弃牌") == std::string::npos && status.find("fold") == std::string::npos;
}

}  // namespace

// ---- the route

bool TexasTableRoute::signupRoundReady(const TexasGameModel& model) const {
    // Without a signup to follow, any state of the table will do. While following, the snapshot
    // must be active and show that very round: with signup round 57, no snapshot, an inactive
    // table or round 58 all give false. Sending actions, the table's content and the action panel
    // all wait for this.
    if (!followingSignup.get()) return true;
    const auto& s = model.snapshot.get();
    return s && s->active && s->roundID == signupRoundID;
}

// Gives 0 on the channel face, before the first snapshot and for a round number below 1. The
// result goes into the chat task's key, so a change here makes the chat start again with another
// room.
std::int64_t TexasTableRoute::chatRoundID(const TexasGameModel& model) const {
    if (!tableOpen.get()) return 0;
    const auto& s = model.snapshot.get();
    return s && s->roundID > 0 ? s->roundID : 0;
}

void TexasTableRoute::applyInitialRoute() {
    // This is called when the route is made and again whenever the page appears. Without the flag,
    // coming back to the page would reopen the table for a member who had already gone back to the
    // channel.
    if (initialRouteApplied) return;
    tableOpen = openTableInitially;
    // A signup round of 0 or less means there is none to follow, so the table opens on whatever
    // round it has.
    followingSignup = signupRoundID > 0;
    initialRouteApplied = true;
}

// Runs after a new snapshot or a change of the settled rounds and does one of two things: it ends
// the following of a signup round that is over, or it opens the settlement dialog for the round
// watched until now. The order matters, since the last line replaces the observed round that the
// search before it needs.
void TexasTableRoute::updateRoundTracking(const TexasGameModel& model) {
    const auto& snapshot = model.snapshot.get();
    const auto& history = model.history.get();
    // A snapshot is required here because signupRoundReady() is also false while the first poll is
    // still under way, and that must not count as the end of the round.
    if (tableOpen.get() && followingSignup.get() && snapshot && !signupRoundReady(model)) {
        tableOpen = false;
        // Once this is cleared, signupRoundReady() is true again, so actions from the channel face
        // are no longer held back or tied to the old round.
        followingSignup = false;
        // With 0 the dialog search below is skipped until a later call has recorded a round, so
        // the notice set here is not followed by a dialog left over from an earlier round.
        observedRoundID = 0;
        // The fallback text, for example "牌局 #57 已结束" for round 57. It stays when the history has
        // no entry of that round or just one with an empty summary.
        std::string text = "牌局 #" + std::to_string(signupRoundID) + " 已结束";
        const std::string id = std::to_string(signupRoundID);
        for (const auto& entry : history)
            if (entry.id == id && !entry.summary.empty()) {
                text = entry.summary;
                break;
            }
        signupSettlement = text;
        return;
    }
    // While a signup round is followed, its end is told by the notice above, so neither the dialog
    // nor the observed round is touched.
    if (followingSignup.get()) return;
    // Looks for the round recorded by an earlier call. With 57 observed, a reply that shows round
    // 58 and lists 57 as settled opens the dialog for 57, and only then does the observed round
    // become 58. A dialog already on screen is not replaced.
    if (tableOpen.get() && observedRoundID >= 1 && !settlementEntry.get()) {
        const std::string id = std::to_string(observedRoundID);
        for (const auto& entry : history)
            if (entry.id == id) {
                // A settled round is still in the history at later polls. Without this comparison
                // the dialog would come back right after the member closed it.
                if (entry.id != shownSettlementID) settlementEntry = entry;
                break;
            }
    }
    // A snapshot without a round leaves the old number in place. If round 57 ends and the table
    // goes idle before 57 shows up in the history, the search above can still find it on a later
    // call.
    if (snapshot && snapshot->roundID >= 1) observedRoundID = snapshot->roundID;
}

// Remembers which entry was closed before clearing it, so updateRoundTracking() does not open the
// same one again. Entries opened by hand from the records list are closed through here as well.
void TexasTableRoute::dismissSettlement(const PortalGameHistoryEntry& entry) {
    shownSettlementID = entry.id;
    settlementEntry = std::nullopt;
}

// Leaving the table also ends the following of the signup round. Otherwise submit() would go on
// refusing or redirecting what the member does on the channel face.
void TexasTableRoute::backToChannel() {
    tableOpen = false;
    followingSignup = false;
}

// ---- the channel face

bool TexasChannelView::buyInValid(const std::string& text, const PortalGameSnapshot& snapshot) {
    // Both bounds are included. Empty or unreadable text gives no number and is invalid here,
    // whereas createAmount() on the table page takes empty text as the minimum.
    const auto value = texasWholeNumber(text);
    return value && *value >= snapshot.minAmount && *value <= snapshot.maxAmount;
}

// Builds the card from the model's current values with plain get() calls. Redrawing depends on
// body() observing the same fields, so a field newly read here has to be observed there too.
Node TexasChannelView::tableCard(const std::optional<PortalGameSnapshot>& snapshot) {
    const auto& model = model_;
    const bool busy = model->busy.get();
    const auto& pending = model->pending.get();
    // No snapshot and an idle table both give false and the "0 桌" badge, but they part ways below:
    // the first shows the syncing line, the second the form for creating a table.
    const bool active = snapshot && snapshot->active;
    Node titles =
        VStack(HorizontalAlignment::leading, 4,
               {Text("当前牌局").font(Font::title3().bold()),
                Text("报名和观战保持在同一页").font(Font::subheadline()).foregroundStyle(GameTheme::secondaryText())});
    std::vector<Node> parts{HStack(VerticalAlignment::center, 8,
                                   {titles, Spacer(), statusBadge(active ? "1 桌" : "0 桌", GameTheme::gold())})};
    // The callbacks are copied into locals so that the buttons' closures own what they call and do
    // not depend on this view object still being there when a press arrives.
    auto act = onAction_;
    auto open = onOpenTable_;
    if (!snapshot) {
        parts.push_back(HStack(VerticalAlignment::center, 8, {ProgressView(), Text("正在同步牌局…")})
                            .accessibilityIdentifier("texas.channel.syncing"));
    } else if (active) {
        Node heading = HStack(VerticalAlignment::center, 8,
                              {Text("牌桌 #" + std::to_string(snapshot->roundID)).font(Font::headline()),
                               statusBadge(snapshot->phase, GameTheme::positive())});
        Node line = Text("买入 " + groupedInteger(snapshot->amount) + " · 奖池 " + groupedInteger(snapshot->pot) +
                         " · " + std::to_string(snapshot->players.size()) + "/6 人");
        line.font(Font::caption())
            .foregroundStyle(GameTheme::secondaryText())
            .accessibilityIdentifier("texas.channel.line");
        std::vector<Node> buttons;
        // Whether joining is possible is taken from the portal's list of offered actions, not
        // worked out from the player count or from selfJoined.
        const bool joinOffered = std::any_of(model->actions.get().begin(), model->actions.get().end(),
                                             [](const TexasAction& a) { return a.id == "join"; });
        if (joinOffered) {
            Node join = Button("报名", [act] {
                if (act) act("join", 0);
            });
            join.buttonStyle("borderedProminent")
                .tint(GameTheme::accent())
                .disabled(busy || pending.has_value())
                .accessibilityIdentifier("texas.channel.join");
            buttons.push_back(join);
        }
        // Opening the table sends nothing to the portal, so this button stays usable while an
        // action is under way or pending.
        Node watch = Button(Text(snapshot->selfJoined ? "进入牌桌" : "观战").frame(FrameLimits{.maxWidth = infinity}),
                            [open] {
                                if (open) open();
                            });
        watch.buttonStyle("bordered").tint(GameTheme::gold()).accessibilityIdentifier("texas.channel.open");
        buttons.push_back(watch);
        Node panel = VStack(HorizontalAlignment::leading, 12,
                            {heading, line, HStack(VerticalAlignment::center, 10, std::move(buttons))});
        panel.padding(14)
            .background(appCardSurface(environment().colorScheme))
            .clipShape(Shape::roundedRectangle(18, RoundedCornerStyle::continuous));
        Node framed = lightCardDepth(panel);
        framed.overlay(RoundedRectangle(18, RoundedCornerStyle::continuous).stroke(GameTheme::accent().opacity(0.4), 1))
            .accessibilityIdentifier("texas.channel.table");
        parts.push_back(framed);
    } else {
        parts.push_back(Text("暂无进行中的牌局，可创建第一桌。").foregroundStyle(GameTheme::secondaryText()));
        const std::string typed = buyIn_.get();
        const bool valid = buyInValid(typed, *snapshot);
        // Unreadable text becomes 0 here, but `valid` is then false and the button is disabled, so
        // that 0 is not sent.
        const std::int64_t amount = texasWholeNumber(typed).value_or(0);
        Node label = Label("快捷创建", "plus.circle.fill");
        label.font(Font::headline()).padding(EdgeSet::vertical(), 8).foregroundStyle(GameTheme::pageBackground());
        // The amount is fixed when the button is built, together with the check that enabled it,
        // so what is sent is the amount that was checked.
        Node create = Button(label, [act, amount] {
            if (act) act("create", amount);
        });
        create.buttonStyle("borderedProminent")
            .tint(GameTheme::gold())
            .disabled(busy || pending.has_value() || !valid)
            .accessibilityIdentifier("texas.channel.create");
        parts.push_back(HStack(VerticalAlignment::center, 10,
                               {texasField("买入金额", buyIn_.binding(), "texas.channel.buyIn"), create}));
        parts.push_back(Text(plainRange(*snapshot) + " 银元")
                            .font(Font::caption())
                            .foregroundStyle(GameTheme::secondaryText())
                            .accessibilityIdentifier("texas.channel.range"));
    }
    // The message comes and goes with the member's moves: the confirmation below it has an
    // identity of its own, so a press the page sent before it showed the change still reaches it.
    if (!model->message.get().empty())
        parts.push_back(Text(model->message.get())
                            .font(Font::caption())
                            .foregroundStyle(GameTheme::gold())
                            .accessibilityIdentifier("texas.channel.message"));
    if (pending) {
        // A copy, because `pending` refers to the model's live value, which may be replaced or
        // cleared before the button is pressed.
        const TexasPendingAction again = *pending;
        Node confirm = Button("确认上一项操作结果", [act, again] {
            if (act) act(again.action, again.amount);
        });
        // Disabled only while a call is running. A pending action blocks join and create, so this
        // button must stay usable for the member to settle it.
        confirm.disabled(busy).id("confirm").accessibilityIdentifier("texas.channel.confirm");
        parts.push_back(confirm);
    }
    return texasCard(VStack(HorizontalAlignment::leading, 14, std::move(parts)), environment().colorScheme);
}

Node TexasChannelView::body() {
    const auto& model = model_;
    const auto& snapshot = observe(model->snapshot).get();
    // The values of this and the next three calls are read in tableCard(); observing them here is
    // what redraws the card.
    observe(model->actions);
    observe(model->busy);
    observe(model->pending);
    observe(model->message);
    const auto& history = observe(model->history).get();
    const auto& leaderboard = observe(model->leaderboard).get();
    const auto& leaderboardError = observe(model->leaderboardError).get();
    const auto& rules = observe(model->rules).get();

    std::weak_ptr<TexasGameModel> weak = model;
    auto app = environmentObject<AppModel>();
    platform::Executor* executor = &app->executor();
    // The closure holds the model weakly, so the leaderboard view does not keep it alive. Once the
    // model is locked, the task's own parameter holds it until the load has ended.
    auto reload = [weak, executor] {
        if (auto m = weak.lock())
            platform::spawn(*executor, [](std::shared_ptr<TexasGameModel> m) -> Task<void> {
                co_await m->refreshLeaderboard();
            }(m));
    };
    Node first = VStack(HorizontalAlignment::leading, 18,
                        {tableCard(snapshot), view<TexasRules>(std::string("德州扑克玩法规则"), rules, true)});
    Node second = VStack(HorizontalAlignment::leading, 14,
                         {view<TexasRecentRecords>(history, onHistory_),
                          view<TexasLeaderboardView>(leaderboard, leaderboardError, reload)});
    auto groups = [first, second](double width) {
        // The modifiers change a node in place and this closure may run again for each new size,
        // so it works on copies. Otherwise the frames would pile up on the shared groups.
        Node a = first, b = second;
        // The width is what the chat dock leaves over. A 1200-point window shows two columns, but
        // with 328 points taken by the dock 872 remain and the groups are stacked.
        if (width >= 900) {
            a.frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::topLeading()});
            b.frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::topLeading()});
            return HStack(VerticalAlignment::top, 18, {a, b});
        }
        return VStack(HorizontalAlignment::leading, 18, {a, b});
    };
    const double besideWidth = besideWidth_;
    Node page = GeometryReader([groups, besideWidth](const GeometryProxy& proxy) {
        Node column = VStack(HorizontalAlignment::center, 18,
                             {view<GameChannelBanner>(std::string("Texas")), groups(proxy.width - besideWidth)});
        column.padding(24)
            .frame(FrameLimits{.maxWidth = 1360})
            .frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::top()});
        return ScrollView(column, Axis::vertical, true);
    });
    // The buy-in takes the table's minimum when it first becomes known and whenever it changes
    // while the field is empty; a typed amount stays.
    auto buyIn = buyIn_.binding();
    // Kept optional so that the first snapshot counts as a change, from none to a value, and
    // triggers the prefill.
    const std::optional<std::int64_t> minimum = snapshot ? std::optional<std::int64_t>(snapshot->minAmount)
                                                         : std::nullopt;
    auto prefill = [buyIn](const std::optional<std::int64_t>& now) {
        if (now && buyIn.get().empty()) buyIn.set(std::to_string(*now));
    };
    page.onChange(minimum, prefill);
    // onChange reacts to later changes alone. When the channel face is opened with a snapshot
    // already loaded, as after coming back from the table, the minimum has to be filled in here.
    page.onAppear([buyIn, minimum] {
        if (minimum && buyIn.get().empty()) buyIn.set(std::to_string(*minimum));
    });
    return page.accessibilityIdentifier("texas.channel");
}

// ---- the lobby panel

std::int64_t TexasLobbyPanel::buyInAmount(const std::string& text) { return texasWholeNumber(text).value_or(0); }

// Shows the lobby's summary of the table and starts the model's loop. The model lives in the
// view's kept state, so rebuilding the panel after each poll neither loses its data nor restarts
// it.
Node TexasLobbyPanel::body() {
    auto app = environmentObject<AppModel>();
    Live& live = *live_;
    if (!live.model) live.model = TexasGameModel::make({&app->clock(), defaults_});
    auto model = live.model;
    const auto& snapshot = observe(model->snapshot).get();
    const auto& actions = observe(model->actions).get();
    const auto& message = observe(model->message).get();
    const bool busy = observe(model->busy).get();
    const auto& pending = observe(model->pending).get();
    // The uid below is read from the profile and is part of the task's key, so the panel must be
    // rebuilt when the profile changes.
    observe(app->profile);
    const ScenePhase scene = environment().scenePhase;
    const std::int64_t uid = memberUID(*app);

    auto open = onOpen_;
    // Without a callback of its own, entering the table falls back to opening the game's page.
    auto enter = onEnterTable_ ? onEnterTable_ : onOpen_;
    // Sends a lobby action; a confirmed one refreshes the wallet and enters the table.
    auto perform = [app, model, enter](std::string key, std::int64_t amount, std::int64_t shownRound) {
        platform::spawn(app->executor(),
                        [](std::shared_ptr<AppModel> app, std::shared_ptr<TexasGameModel> model,
                           std::function<void()> enter, std::string key, std::int64_t amount,
                           std::int64_t round) -> Task<void> {
                            // The round passed is the one on screen when the button was built. If
                            // the member sees round 57 and a poll brings 58 before the press is
                            // handled, the join still names 57. A round of 0 leaves the choice to
                            // the model's snapshot.
                            const bool confirmed = co_await model->submit(key, amount, round, true);
                            // An unconfirmed action leaves the member in the lobby, where the
                            // message and the confirm button show what came of it.
                            if (!confirmed) co_return;
                            // The wallet is reloaded in a task of its own, so entering the table
                            // does not wait for the profile.
                            refreshWallet(app);
                            if (enter) enter();
                        }(app, model, enter, std::move(key), amount, shownRound));
    };
    std::vector<Node> parts;
    // Until the first snapshot the buy-in range is unknown, so there is nothing to check an amount
    // against and just the way into the game is offered.
    if (!snapshot) {
        Node button = Button(PrimaryCapsuleButtonStyle::makeBody(Text("进入德州扑克"), false), [open] {
            if (open) open();
        });
        button.buttonStyle("plain").accessibilityIdentifier("texas.lobby.open");
        parts.push_back(button);
    } else {
        if (snapshot->active) {
            Node texts = VStack(
                HorizontalAlignment::leading, 5,
                {Text("牌桌 #" + std::to_string(snapshot->roundID) + " · " + snapshot->phase).font(Font::headline()),
                 Text("买入 " + groupedInteger(snapshot->amount) + " · " + std::to_string(snapshot->players.size()) +
                      "/6 人 · 奖池 " + groupedInteger(snapshot->pot))
                     .font(Font::caption())
                     .foregroundStyle(GameTheme::secondaryText())});
            Node button;
            if (std::any_of(actions.begin(), actions.end(), [](const TexasAction& a) { return a.id == "join"; })) {
                Node label = Label("报名", "person.badge.plus");
                label.font(Font::headline().bold())
                    .padding(EdgeInsets{10, 14, 10, 14})
                    .foregroundStyle(GameTheme::pageBackground());
                // Copied out because the button may be pressed after the snapshot it was built
                // from has been replaced.
                const std::int64_t round = snapshot->roundID;
                button = Button(label, [perform, round] { perform("join", 0, round); });
                button.buttonStyle("borderedProminent")
                    .tint(GameTheme::gold())
                    .disabled(busy || pending.has_value())
                    .accessibilityIdentifier("texas.lobby.join");
            } else {
                button = Button(snapshot->selfJoined ? "进入牌桌" : "观战", [enter] {
                    if (enter) enter();
                });
                button.buttonStyle("bordered").tint(GameTheme::accent()).accessibilityIdentifier("texas.lobby.enter");
            }
            Node row = HStack(VerticalAlignment::center, 12, {texts, Spacer(4), button});
            row.padding(12)
                .background(GameTheme::card().opacity(0.72),
                            Shape::roundedRectangle(16, RoundedCornerStyle::continuous))
                .accessibilityIdentifier("texas.lobby.table");
            parts.push_back(row);
        } else {
            parts.push_back(Text("暂无进行中的牌局，可设置买入并快捷创建。")
                                .font(Font::subheadline())
                                .foregroundStyle(GameTheme::secondaryText()));
        }
        const std::string typed = amountText_.get();
        const std::int64_t amount = buyInAmount(typed);
        // With a range of 100 to 5000, "abc" reads as 0 and keeps the create button disabled, as
        // does 99, while 100 and 5000 both enable it.
        const bool inRange = amount >= snapshot->minAmount && amount <= snapshot->maxAmount;
        Node field = TextField("买入金额", texasDigits(amountText_.binding()));
        field.padding(14)
            .background(GameTheme::card().opacity(0.72), Shape::roundedRectangle(14, RoundedCornerStyle::continuous))
            .accessibilityIdentifier("texas.lobby.amount");
        Node label = Label("快捷创建", "plus.circle.fill");
        label.font(Font::headline()).padding(EdgeSet::vertical(), 8).foregroundStyle(GameTheme::pageBackground());
        // A new table has no round yet. Passing 0 lets the model use its snapshot's round.
        Node create = Button(label, [perform, amount] { perform("create", amount, 0); });
        create.buttonStyle("borderedProminent")
            .tint(GameTheme::gold())
            .disabled(snapshot->active || busy || pending.has_value() || !inRange)
            .accessibilityIdentifier("texas.lobby.create");
        parts.push_back(HStack(VerticalAlignment::center, 10, {field, create}));
        Node lobby = Button("进入德州扑克", [open] {
            if (open) open();
        });
        lobby.buttonStyle("bordered").tint(GameTheme::accent()).accessibilityIdentifier("texas.lobby.open");
        parts.push_back(HStack(
            VerticalAlignment::center, 8,
            {Text(plainRange(*snapshot) + " 银元").font(Font::caption()).foregroundStyle(GameTheme::secondaryText()),
             Spacer(), lobby}));
    }
    // As on the channel: the confirmation keeps its identity when the message above it comes or goes.
    if (!message.empty())
        parts.push_back(Text(message)
                            .font(Font::caption())
                            .foregroundStyle(GameTheme::gold())
                            .accessibilityIdentifier("texas.lobby.message"));
    if (pending) {
        const std::string key = pending->action;
        Node confirm = Button("确认上一项操作结果", [perform, key] { perform(key, 0, 0); });
        confirm.disabled(busy).id("confirm").accessibilityIdentifier("texas.lobby.confirm");
        parts.push_back(confirm);
    }
    Node panel = VStack(HorizontalAlignment::leading, 14, std::move(parts));
    auto amountText = amountText_.binding();
    const std::optional<std::int64_t> minimum = snapshot ? std::optional<std::int64_t>(snapshot->minAmount)
                                                         : std::nullopt;
    // The model starts without a snapshot, so the first successful poll changes this from none to
    // a value and fills the empty field.
    panel.onChange(minimum, [amountText](const std::optional<std::int64_t>& now) {
        if (now && amountText.get().empty()) amountText.set(std::to_string(*now));
    });
    // Keyed by the member too: a profile that arrives after the scene became active still starts it.
    panel.task(AnyEquatable(std::string(rawValue(scene)) + "-" + std::to_string(uid)), TaskPriority::userInitiated,
               [model, app, scene, uid]() -> Task<void> { return runTexasModel(model, app, scene, uid); });
    return panel.accessibilityIdentifier("texas.lobby");
}

// ---- the table page

TexasGameView::TexasGameView(std::function<void()> onExit, bool openTableInitially, std::int64_t signupRoundID,
                             platform::UserDefaults* defaults)
    : onExit_(std::move(onExit)),
      openTableInitially_(openTableInitially),
      signupRoundID_(signupRoundID),
      defaults_(defaults),
      live_(this, [] { return std::make_shared<Live>(); }),
      seatScale_(this, GameFeltTable::seatScaleKey, 1.0, defaults) {}

// Empty text means the minimum, which is also the field's placeholder. With a minimum of 100, ""
// gives 100, "250" gives 250 and "12x" gives none. The range is not checked here; the create
// button does that before sending.
std::optional<std::int64_t> TexasGameView::createAmount(const std::string& text, const PortalGameSnapshot& snapshot) {
    if (text.empty()) return snapshot.minAmount;
    return texasWholeNumber(text);
}

// The one way for actions from the channel face, the create form and the action panel to reach the
// model. It fixes the round, sends, and on confirmation moves to the table and reloads the
// balance.
void TexasGameView::submit(const std::shared_ptr<AppModel>& app, const Live& live, std::string key, std::int64_t amount,
                           std::int64_t shownRound) {
    const auto& route = live.route;
    // While a signup round is followed and not yet in the snapshot, the press is dropped without
    // sending, so it cannot land on another round.
    if (!route->signupRoundReady(*live.model)) return;
    // The round arguments are those of this moment.
    const bool following = route->followingSignup.get();
    // Following round 57 calls the model with 57 and its round check on. Otherwise the round
    // shown, say 58, goes out with the check skipped. Both values are taken before the task
    // starts, because going back to the channel while the call runs clears the following flag.
    const std::int64_t round = following ? route->signupRoundID : shownRound;
    platform::spawn(app->executor(),
                    [](std::shared_ptr<AppModel> app, std::shared_ptr<TexasGameModel> model,
                       std::shared_ptr<TexasTableRoute> route, std::string key, std::int64_t amount, std::int64_t round,
                       bool following) -> Task<void> {
                        const bool confirmed = co_await model->submit(key, amount, round, !following);
                        if (!confirmed) co_return;
                        // The face changes before the profile is awaited, so a slow reload does
                        // not keep the member on the channel after a confirmed join.
                        if (key == "join" || key == "create") route->tableOpen = true;
                        co_await app->refreshProfile(false);
                    }(app, live.model, route, std::move(key), amount, round, following));
}

Node TexasGameView::header(const std::shared_ptr<AppModel>& app, Live& live, bool chatOpen) {
    auto route = live.route;
    auto exit = onExit_;
    const bool tableOpen = route->tableOpen.get();
    Node back = Button(Label(tableOpen ? "频道" : "大厅", "chevron.left"), [route, exit] {
        // The state is read at the moment of the press, not when the label was built, so the press
        // acts on the face that is open then.
        if (route->tableOpen.get()) {
            route->backToChannel();
        } else if (exit) {
            exit();
        }
    });
    back.buttonStyle("bordered").tint(GameTheme::accent()).accessibilityIdentifier("game.back");
    Node titles = VStack(HorizontalAlignment::leading, 3,
                         {Text("德州扑克").font(Font::headline().bold()).accessibilityIdentifier("game.title"),
                          Text("银元 " + app->balanceText())
                              .font(Font::caption())
                              .foregroundStyle(GameTheme::gold())
                              .accessibilityIdentifier("texas.balance")});
    // The knob's 18 points plus 3 of padding on each side fill the track's height of 24. In the
    // track's width of 39 that leaves 15 points to slide, which the ZStack's alignment does.
    Node knob =
        Circle().fill(chatOpen ? GameTheme::pageBackground() : GameTheme::secondaryText().opacity(0.35)).frame(18, 18);
    Node track = ZStack(chatOpen ? Alignment::trailing() : Alignment::leading(),
                        {Capsule().fill(chatOpen ? GameTheme::accent() : GameTheme::hairline()), knob.padding(3)});
    track.frame(39, 24);
    Node chatLabel = HStack(VerticalAlignment::center, 7,
                            {Image("message").font(Font::title3()), Text("聊天").font(Font::subheadline()), track});
    chatLabel.foregroundStyle(chatOpen ? GameTheme::accent() : GameTheme::primaryText());
    auto visibility = live.chatVisibility;
    Node chat = Button(chatLabel, [visibility] { visibility->toggleOpen(); });
    // The switch is drawn from plain shapes, so the label below tells assistive technology what a
    // press will do in the current state.
    chat.buttonStyle("plain")
        .accessibilityLabel(chatOpen ? "关闭游戏聊天" : "打开游戏聊天")
        .accessibilityIdentifier("texas.chatToggle");
    Node bar = HStack(VerticalAlignment::center, 12, {back, titles, Spacer(4), chat});
    bar.padding(EdgeSet::horizontal(), 18)
        .frame(FrameLimits{.maxWidth = infinity, .minHeight = 76, .maxHeight = 76})
        .background(Fill(GameTheme::pageBackground()).ignoresSafeArea())
        .zIndex(1)  // seats near the felt's top edge scroll under the bar, never over it
        .accessibilityIdentifier("texas.header");
    return bar;
}

// Builds the scrolling part of the table page. It has two forms: a waiting face with a retry
// button, and the full table once a usable snapshot is there. The values it reads are observed by
// body().
Node TexasGameView::tableFace(const std::shared_ptr<AppModel>& app, Live& live, double besideWidth) {
    const auto& model = live.model;
    const auto& route = live.route;
    const auto& snapshot = model->snapshot.get();
    std::weak_ptr<TexasGameModel> weak = model;
    platform::Executor* executor = &app->executor();
    std::vector<Node> parts;
    // A snapshot of another round than the one signed up for counts as not loaded, so the member
    // does not see or act on the wrong round.
    if (!snapshot || !route->signupRoundReady(*model)) {
        parts.push_back(HStack(VerticalAlignment::center, 8, {ProgressView(), Text("正在同步德州牌桌…")})
                            .accessibilityIdentifier("texas.waiting"));
        if (!model->message.get().empty())
            parts.push_back(Text(model->message.get())
                                .foregroundStyle(GameTheme::negative())
                                .accessibilityIdentifier("texas.message"));
        // Asks for one extra poll; the model's own loop goes on regardless.
        Node retry = Button("重试", [weak, executor] {
            if (auto m = weak.lock())
                platform::spawn(*executor,
                                [](std::shared_ptr<TexasGameModel> m) -> Task<void> { co_await m->refresh(); }(m));
        });
        retry.id("retry").accessibilityIdentifier("texas.retry");
        parts.push_back(retry);
    } else {
        const PortalGameSnapshot& s = *snapshot;
        std::vector<Node> head{Text(s.active ? "牌局 #" + std::to_string(s.roundID) + " · " + s.phase
                                             : std::string("等待开局"))
                                   .font(Font::headline())
                                   .accessibilityIdentifier("texas.round"),
                               Spacer()};
        if (s.active)
            head.push_back(Text("剩余 " + std::to_string(model->remainingSeconds.get()) + " 秒")
                               .font(Font::body().monospacedDigit())
                               .foregroundStyle(GameTheme::gold())
                               .accessibilityIdentifier("texas.remaining"));
        parts.push_back(HStack(VerticalAlignment::center, 8, std::move(head)));
        // The message comes and goes with the member's moves (a refused buy-in brings it, the next
        // move clears it), the buy-in with the round and the emote line with each emote: what stands
        // below them has identities of their own, so each is the element it was and a press or
        // typing the page sent before it showed the change still reaches its control.
        if (!model->message.get().empty())
            parts.push_back(Text(model->message.get())
                                .font(Font::subheadline())
                                .foregroundStyle(GameTheme::gold())
                                .accessibilityIdentifier("texas.message"));
        if (!s.active) {
            const bool blocked = model->busy.get() || model->pending.get().has_value();
            Node field = texasField(std::to_string(s.minAmount), buyIn_.binding(), "texas.buyIn");
            field.frame(FrameLimits{.maxWidth = 180});
            auto appRef = app;
            // `live` is a reference that the button's closure must not keep. The copy shares the
            // same model and route objects and holds them for as long as the button exists.
            const Live copy = live;
            auto buyIn = buyIn_.binding();
            Node create = Button("创建牌桌", [appRef, copy, buyIn] {
                // The press checks against the newest snapshot and the current text. The range may
                // have changed since the button was drawn.
                const auto& shot = copy.model->snapshot.get();
                if (!shot) return;
                const std::optional<std::int64_t> amount = createAmount(buyIn.get(), *shot);
                // Never a buy-in outside the table's range, or other than the one typed, to the
                // money endpoint.
                if (!amount || *amount < shot->minAmount || *amount > shot->maxAmount) {
                    // Refused on the device: nothing is sent or stored as pending, and the reason
                    // appears in the same line as the model's own messages.
                    copy.model->message = "买入金额需在 " + plainRange(*shot) + " 银元之间";
                    return;
                }
                submit(appRef, copy, "create", *amount, 0);
            });
            create.buttonStyle("borderedProminent")
                .tint(GameTheme::gold())
                .disabled(blocked)
                .accessibilityIdentifier("texas.create");
            parts.push_back(HStack(VerticalAlignment::center, 10, {Text("买入"), field, create}).id("buyIn"));
            parts.push_back(Text("允许买入 " + plainRange(s) + " 银元；报名后由服务端开局时扣款。")
                                .font(Font::caption())
                                .foregroundStyle(GameTheme::secondaryText())
                                .id("buyInRange"));
        }
        parts.push_back(view<GameTableSeatSizeControl>(seatScale_.binding()).id("seatSize"));
        std::vector<PortalGamePlayer> seated, out;
        // Each player goes into exactly one list and keeps the snapshot's order. The first list is
        // drawn around the felt, the second below it.
        for (const auto& p : s.players) (inHand(p) ? seated : out).push_back(p);
        // The scale comes from the settings, so it is limited before it is used for seat sizes and
        // padding.
        const double scale = std::clamp(seatScale_.get(), 0.7, 2.0);
        const auto cards = model->communityCards.get();
        const auto bubbleID = model->actionBubblePlayerID.get();
        const auto bubbleText = model->actionBubbleText.get();
        // A 1600-point window is capped at 1360 and gives the felt 1312 after 24 points of padding
        // on each side. A window of 844 with 328 taken by the dock gives 468. The outer maximum
        // keeps a very narrow window from producing a negative width.
        Node felt = GeometryReader([s, seated, scale, cards, bubbleID, bubbleText,
                                    besideWidth](const GeometryProxy& proxy) {
            // The reader offers the window's width; the felt gets the padded column's.
            const double column = std::max(0.0, std::min(proxy.width - besideWidth, texasColumnMaxWidth) -
                                                    2 * texasPagePadding);
            return view<GameFeltTable>(PortalGameKind::zhajinhua, s, seated, scale,
                                       std::optional<std::vector<PortalGameCard>>(cards), bubbleID, bubbleText, column);
        });
        // The room below the felt grows with the seats: 200 points at scale 2.0 and 100 at 1.0.
        // Below 0.85 the floor of 85 applies, so scale 0.7 gets 85 rather than 70.
        felt.padding(EdgeInsets{70, 0, std::max(scale * 100, 85.0), 0}).id("felt");
        parts.push_back(felt);
        parts.push_back(Text(model->blinds.get())
                            .font(Font::subheadline())
                            .foregroundStyle(GameTheme::gold())
                            .id("blinds")
                            .accessibilityIdentifier("texas.blinds"));
        // The bubble is passed here too, because a player who has just folded has already moved
        // from the felt to this list.
        parts.push_back(view<GameChildTable>(out, bubbleID, bubbleText).id("outOfHand"));
        if (!s.emotes.empty() || !s.cloudLines.empty()) {
            // Emotes have a busy flag of their own, so a running table action does not block them.
            // Members who only watch see the panel disabled.
            const bool enabled = s.selfJoined && !model->emoteBusy.get();
            // The emote's key is copied into the task, since the reference handed to this callback
            // need not last beyond the call.
            Node lines = view<GameCloudLinePanel>(s, enabled, [weak, executor](const PortalGameEmote& emote) {
                if (auto m = weak.lock())
                    platform::spawn(*executor, [](std::shared_ptr<TexasGameModel> m, std::string key) -> Task<void> {
                        co_await m->sendEmote(key);
                    }(m, emote.key));
            });
            parts.push_back(lines.id("cloudLines"));
        } else {
            Node hint = VStack(HorizontalAlignment::leading, 8,
                               {Text("云端台词").font(Font::headline()).foregroundStyle(GameTheme::accent()),
                                Text("开局后，本局玩家可以发送台词，与 TG 同步。")
                                    .font(Font::subheadline())
                                    .foregroundStyle(GameTheme::secondaryText())});
            hint.padding(16)
                .frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()})
                .overlay(RoundedRectangle(20, RoundedCornerStyle::continuous).stroke(GameTheme::hairline(), 1))
                .id("cloudLines");
            parts.push_back(hint);
        }
        if (!model->emoteMessage.get().empty())
            parts.push_back(Text(model->emoteMessage.get())
                                .font(Font::caption())
                                .foregroundStyle(GameTheme::gold())
                                .accessibilityIdentifier("texas.emoteMessage"));
        auto routeRef = route;
        // A record opened by hand uses the same state as the automatic dialog. While it is open,
        // updateRoundTracking() leaves it in place.
        Node records = view<TexasRecentRecords>(model->history.get(), [routeRef](const PortalGameHistoryEntry& e) {
            routeRef->settlementEntry = e;
        });
        parts.push_back(records.id("records"));
        auto reload = [weak, executor] {
            if (auto m = weak.lock())
                platform::spawn(*executor, [](std::shared_ptr<TexasGameModel> m) -> Task<void> {
                    co_await m->refreshLeaderboard();
                }(m));
        };
        parts.push_back(view<TexasLeaderboardView>(model->leaderboard.get(), model->leaderboardError.get(), reload)
                            .id("leaderboard"));
        parts.push_back(view<TexasRules>(std::string("玩法规则"), model->rules.get(), false).id("rules"));
    }
    Node stack = VStack(HorizontalAlignment::leading, 18, std::move(parts));
    // The padding comes before the cap, so the 1360 points include it, just as the felt's width
    // calculation assumes. The second frame then centres the column in a wider window.
    stack.padding(texasPagePadding)
        .frame(FrameLimits{.maxWidth = texasColumnMaxWidth})
        .frame(FrameLimits{.maxWidth = infinity});
    return ScrollView(stack, Axis::vertical, true).accessibilityIdentifier("texas.table");
}

// Puts the page together: it makes the longer-lived objects once, observes what its parts read,
// picks the channel or the table face, adds the bars at the bottom and ties the model, the chat
// and the round tracking to the page's life.
Node TexasGameView::body() {
    auto app = environmentObject<AppModel>();
    Live& live = *live_;
    // The page has a model separate from the lobby panel's. What the two share about a pending
    // action goes through the settings, so both must be given the same store.
    if (!live.model) live.model = TexasGameModel::make({&app->clock(), defaults_});
    if (!live.route) {
        // The page's first appearance: made once per presentation, so a sheet over it and back
        // does not route again (and the first frame already shows the chosen face).
        live.route = std::make_shared<TexasTableRoute>(openTableInitially_, signupRoundID_);
        live.route->applyInitialRoute();
    }
    if (!live.gameChat) live.gameChat = makeGameChat(*app);
    if (!live.chatVisibility) live.chatVisibility = PortalChatVisibilityStore::over(defaults_);
    auto model = live.model;
    auto route = live.route;
    auto visibility = live.chatVisibility;
    const bool chatOpen = observe(visibility->isOpen).get();
    const bool collapsed = observe(visibility->isCollapsed).get();
    const auto& snapshot = observe(model->snapshot).get();
    const auto& history = observe(model->history).get();
    // These calls are for the functions that read the fields with get(). A value used in
    // tableFace(), header() or the channel's callbacks without being observed here would not
    // redraw the page when it changes.
    observe(model->communityCards);
    observe(model->actionBubblePlayerID);
    observe(model->actionBubbleText);
    observe(model->leaderboard);
    observe(model->leaderboardError);
    observe(model->rules);
    observe(model->blinds);
    observe(model->message);
    observe(model->emoteBusy);
    observe(model->emoteMessage);
    observe(model->busy);
    observe(model->remainingSeconds);
    observe(model->pending);
    observe(model->actions);
    observe(app->profile);
    observe(app->randomDropNotice);
    const bool tableOpen = observe(route->tableOpen).get();
    observe(route->followingSignup);
    const auto& settlement = observe(route->settlementEntry).get();
    const auto& signupSettlement = observe(route->signupSettlement).get();
    const ScenePhase scene = environment().scenePhase;
    const std::int64_t uid = memberUID(*app);

    // Where the game chat's dock stands: below the page, or beside it on a window of compact height.
    const GameChatDockFrame dockFrame = gameChatDockFrame(collapsed, environment().verticalSizeClass ==
                                                                         UserInterfaceSizeClass::compact);
    // The 8 points are the dock's distance from the trailing edge, set again in its padding below.
    // A dock 320 wide takes 328 from the page; a closed chat or a dock below the page takes
    // nothing.
    const double besideWidth = chatOpen && dockFrame.besideWidth ? *dockFrame.besideWidth + 8 : 0;

    // Taken after the model, the route and the chat objects have been made above. An earlier copy
    // could hold null pointers, which the buttons would then use.
    const Live copy = live;
    Node body;
    if (tableOpen) {
        body = tableFace(app, live, besideWidth);
    } else {
        body = view<TexasChannelView>(
            model, [route] { route->tableOpen = true; },
            [route](const PortalGameHistoryEntry& e) { route->settlementEntry = e; },
            [app, copy](const std::string& key, std::int64_t amount) {
                const auto& shot = copy.model->snapshot.get();
                // The round is read at the press, so it is the latest one polled, or 0 without a
                // snapshot.
                submit(app, copy, key, amount, shot ? shot->roundID : 0);
            },
            besideWidth);
    }
    Node page = VStack(HorizontalAlignment::center, 0, {header(app, live, chatOpen), body});

    // The action panel in a bar under the page, the game chat's dock in a bar of its own under that
    // at every height of the window, only its measures differ: a phone turned keeps the dock's
    // composer (its draft, an open picker) and its timeline the views they were.
    if (tableOpen && snapshot && route->signupRoundReady(*model)) {
        Node panel = view<TexasActionPanel>(model, [app, copy](const std::string& key) {
            const auto& shot = copy.model->snapshot.get();
            submit(app, copy, key, 0, shot ? shot->roundID : 0);
        });
        panel.padding(EdgeInsets{8, 16, 8, 16}).background(Fill(GameTheme::pageBackground()).ignoresSafeArea());
        // The order of the two insets sets their places: the one added later lies further out, so
        // the chat's dock ends up below this panel.
        page.safeAreaInset(Edge::bottom, VStack(HorizontalAlignment::center, 0, {panel}), 0);
    }
    if (chatOpen) {
        GameChatDockInputs inputs;
        platform::UserDefaults& store = defaults_ ? *defaults_ : platform::UserDefaults::standard();
        // A missing setting would read as false, so its presence is checked first and notices are
        // shown until the member has turned them off.
        inputs.showsGameNotices = store.contains("varnu.chat.gameNoticesEnabled")
                                      ? store.boolForKey("varnu.chat.gameNoticesEnabled")
                                      : true;
        inputs.model = live.gameChat;
        inputs.kind = PortalGameKind::zhajinhua;
        inputs.roundID = route->chatRoundID(*model);
        inputs.client = app->client();
        inputs.collapsed = collapsed;
        inputs.gameTitle = "德州扑克";
        inputs.defaults = defaults_;
        inputs.onToggleCollapsed = [visibility] { visibility->toggleCollapsed(); };
        // Held weakly, so the callbacks kept by the dock do not extend the app model's life.
        std::weak_ptr<AppModel> weakApp = app;
        inputs.onTransfer = [weakApp]() -> Task<void> {
            if (auto a = weakApp.lock()) co_await a->refreshProfile(false);
        };
        inputs.onRandomDrop = [weakApp](const PortalChatRandomDrop& drop) {
            // Drops without a positive amount are ignored.
            if (auto a = weakApp.lock(); a && drop.amount >= 1) a->presentRandomDrop(drop);
        };
        Node chatDock = host().gameChatDock(std::move(inputs));
        // The action panel above it comes with the table's face and its snapshot: the dock keeps its
        // identity (its composer, what is typed there) when it does.
        chatDock.frame(FrameLimits{.minHeight = dockFrame.height, .maxHeight = dockFrame.height})
            .id("chatDock")
            .accessibilityIdentifier("texas.chatDock");
        if (dockFrame.besideWidth) {
            // The table's header, felt and action panel in the width the dock leaves, the dock on
            // the bottom in the strip beside them: its bar takes none of the page's height, the dock
            // rises from it at the trailing edge.
            chatDock.frame(*dockFrame.besideWidth)
                .padding(EdgeInsets{0, 0, 8, 8})
                .frame(FrameLimits{.maxWidth = infinity, .maxHeight = 0, .alignment = Alignment::bottomTrailing()});
            // Applied before the dock's inset is added, so it narrows the header, the felt and the
            // action panel but not the bar that holds the dock.
            page.padding(EdgeSet(Edge::trailing), besideWidth);
        }
        page.safeAreaInset(Edge::bottom, chatDock, 0);
    }
    page.frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity})
        .background(Fill(GameTheme::pageBackground()).ignoresSafeArea());

    // Round tracking after each new snapshot or change of the settled rounds.
    std::vector<std::string> historyIDs;
    // The ids alone are compared, so the tracking also runs when a round is settled in the history
    // while the snapshot stays the same.
    for (const auto& entry : history) historyIDs.push_back(entry.id);
    std::weak_ptr<TexasGameModel> weakModel = model;
    // The tracking changes route state that body() observes, so it runs from onChange and not
    // while the page is being built. A reply that changes both values runs it twice, but the
    // second run finds the dialog set or the following ended and repeats neither.
    auto track = [route, weakModel] {
        if (auto m = weakModel.lock()) route->updateRoundTracking(*m);
    };
    page.onChange(snapshot, track);
    page.onChange(historyIDs, track);
    // The table's buy-in takes the minimum while it is empty.
    auto buyIn = buyIn_.binding();
    const std::optional<std::int64_t> minimum = snapshot ? std::optional<std::int64_t>(snapshot->minAmount)
                                                         : std::nullopt;
    page.onChange(minimum, [buyIn](const std::optional<std::int64_t>& now) {
        if (now && buyIn.get().empty()) buyIn.set(std::to_string(*now));
    });
    page.onAppear([route] { route->applyInitialRoute(); });
    auto chatModel = live.gameChat;
    // The app and the chat model are held by the task, so stopping the chat can finish after the
    // page is gone.
    page.onDisappear([app, chatModel] {
        platform::spawn(app->executor(),
                        [](std::shared_ptr<AppModel> app, std::shared_ptr<GameChatModel> chat) -> Task<void> {
                            co_await chat->stop(app->client());
                        }(app, chatModel));
    });
    const std::int64_t chatRound = route->chatRoundID(*model);
    // Opening or closing the chat, moving to another round or a scene change gives a new key, for
    // example from "true-57-…" to "true-58-…". That ends the running chat and starts it for the
    // new room.
    page.task(AnyEquatable(std::string(chatOpen ? "true" : "false") + "-" + std::to_string(chatRound) + "-" +
                           std::string(rawValue(scene))),
              TaskPriority::userInitiated, [app, chatModel, chatOpen, chatRound, scene]() -> Task<void> {
                  // The outer lambda only passes its captures on as arguments. The chat loop runs
                  // for long, and this way it works on copies in its own frame and does not need
                  // the closure to stay alive.
                  return [](std::shared_ptr<AppModel> app, std::shared_ptr<GameChatModel> chat, bool open,
                            std::int64_t round, ScenePhase scene) -> Task<void> {
                      if (scene != ScenePhase::active || !open) co_return;
                      PortalGameChatRoom room;
                      room.kind = PortalGameKind::zhajinhua;
                      room.roundID = round;
                      // The kind is the same one given to the felt and the dock; this override is
                      // what marks the room as a Texas one.
                      room.gameKindOverride = std::string("texas");
                      co_await chat->run(room, app->client());
                  }(app, chatModel, chatOpen, chatRound, scene);
              });
    // Keyed by the member too: a profile that arrives after the scene became active still starts it.
    page.task(AnyEquatable(std::string(rawValue(scene)) + "-" + std::to_string(uid)), TaskPriority::userInitiated,
              [model, app, scene, uid]() -> Task<void> { return runTexasModel(model, app, scene, uid); });

    std::vector<Node> layers{page};
    if (settlement) {
        // `settlement` refers to the route's value, which dismissSettlement() clears. The dialog
        // and its closure therefore work on a copy.
        const PortalGameHistoryEntry shown = *settlement;
        Node dialog = view<GameSettlementDialog>(shown, [route, app, shown] {
            route->dismissSettlement(shown);
            // The balance in the header comes from the profile, so it is reloaded once the result
            // has been seen.
            refreshWallet(app);
        });
        // The entry's id is part of the identity, so another round's result gets a dialog of its
        // own and does not inherit the state of the last one.
        layers.push_back(dialog.id("settlement-" + shown.id).zIndex(100));
    }
    if (auto drop = randomDropLayer(app)) layers.push_back(std::move(*drop));
    Node layered = ZStack(std::move(layers));
    layered.accessibilityIdentifier("game.texas");
    // The text set when a followed signup round ended is shown around the whole page, so it is
    // still seen after the switch back to the channel face.
    return host().signupSettlementNotice(layered, signupSettlement);
}

}  // namespace varnu
