/*
 * Builds the home tab as one scrolling column of cards fed by AppModel: the wallet and check-in,
 * today's figures, the watch section, the game strip and the community chat preview. The body
 * observes the model's values once for all cards, and refreshHome loads profile, chat and lobby
 * together when the task starts and on a pull. A game card does not open its game itself: openGame
 * stores the game's word in the settings and then selects the games tab, where GamesView picks it
 * up. The two tabs also share the lobby order through the settings store, which is why this page
 * reads it again on every appearance and every draw.
 */
#include "VarnuIOS/games/HomeView.h"

#include "Platform/Concurrency/TaskGroup.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Foundation/UserDefaults.h"
#include "VarnuIOS/chat/game/GameChatDockInputs.h"
#include "VarnuIOS/games/views/GameArtwork.h"
#include "VarnuIOS/games/views/GameTheme.h"
#include "VarnuIOS/games/wheel/LuckyGameSheet.h"
#include "VarnuIOS/look/LineWidth.h"
#include "VarnuIOS/look/SharedLook.h"
#include "VarnuIOS/model/portal/PortalNumberText.h"
#include "VarnuIOS/session/AppModel.h"

namespace varnu {

using namespace platform::ui;
using platform::Task;

namespace {

// The same rule as in GamesView: both tabs must be given the same pointer, or both null, for the
// order and the pending game to pass between them.
platform::UserDefaults& homeStore(platform::UserDefaults* defaults) { return defaults ? *defaults : platform::UserDefaults::standard(); }

// The expense tint: a fixed warm red in both appearances.
const Color& expenseTint() {
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid for any caller. The components are 255, 163 and 143 out of 255.
    static const Color tint = Color::srgb(1, 0.6392156862745098, 0.5607843137254902);
    return tint;
}

// A figure of the wallet strip: its title above its value, read as one element.
Node walletFigure(std::string title, std::string value, const Color& color, std::string identifier) {
    // The value keeps one line and may shrink to 65 percent before it is cut, so a long balance
    // does not make the strip taller. The digits all have one width, which keeps the figure from
    // shifting as it changes. The identifier sits on the value, not on the pair.
    Node shown = Text(std::move(value));
    shown.font(Font::title3().bold().monospacedDigit()).foregroundStyle(color).lineLimit(1).minimumScaleFactor(0.65).accessibilityIdentifier(identifier);
    Node figure = VStack(HorizontalAlignment::leading, 3, {Text(std::move(title)).font(Font::caption()).foregroundStyle(GameTheme::secondaryText()), shown});
    return figure;
}

// Used for the three figures of the day. As the tile stretches without a limit, the tiles share
// the row between them and do not follow the length of their numbers.
Node figureTile(std::string title, std::string value, const Color& color, std::string identifier) {
    Node shown = Text(std::move(value));
    shown.font(Font::subheadline().bold()).foregroundStyle(color).lineLimit(1).minimumScaleFactor(0.75).accessibilityIdentifier(identifier);
    Node column =
        VStack(HorizontalAlignment::leading, 4,
               {Text(std::move(title)).font(Font::caption2()).foregroundStyle(GameTheme::secondaryText()).lineLimit(1),
                shown});
    // The column is the row's item, so that the tile's width, not the figure's, bounds it: a long
    // figure shrinks and then ends in an ellipsis inside the tile.
    Node tile = HStack(VerticalAlignment::center, 0, {column, Spacer(0)});
    tile.frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()})
        .padding(EdgeInsets{10, 9, 10, 9})
        .background(GameTheme::pageBackground().opacity(0.42))
        .clipShape(Shape::roundedRectangle(14, RoundedCornerStyle::continuous))
        .overlay(RoundedRectangle(14, RoundedCornerStyle::continuous).stroke(GameTheme::hairline().opacity(0.8), 1));
    return tile;
}

// The value takes all the width the label leaves and is set against the trailing edge. It is held
// to one line, so a long text is cut instead of making the row grow.
Node detailRow(std::string label, std::string value, std::string identifier) {
    Node shown = Text(std::move(value));
    shown.font(Font::caption().bold())
        .foregroundStyle(GameTheme::primaryText())
        .lineLimit(1)
        .multilineTextAlignment(TextAlignment::trailing)
        .frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::trailing()})
        .accessibilityIdentifier(identifier);
    return HStack(VerticalAlignment::top, 12, {Text(std::move(label)).font(Font::caption()).foregroundStyle(GameTheme::secondaryText()), shown});
}

// A card of the page's closing sections: inset 20, on the card surface, radius 24, hairline.
Node hallSectionCard(Node content, ColorScheme scheme) {
    // The modifiers change the node in place, and their order counts: the padding comes first so
    // that the surface also lies under the inset, and the clip then rounds both together.
    content.padding(20).background(appCardSurface(scheme)).clipShape(Shape::roundedRectangle(24, RoundedCornerStyle::continuous));
    Node finished = lightCardDepth(content);
    finished.overlay(RoundedRectangle(24, RoundedCornerStyle::continuous).stroke(GameTheme::hairline(), 1));
    return finished;
}

// Profile, lobby chat and lobby refreshed at once; returns when all three have.
Task<void> refreshHome(std::shared_ptr<AppModel> app) {
    // Named before the await: a lambda that copies owning values must not be a temporary inside a
    // co_await expression (the toolchain note in the README).
    auto body = [app](platform::TaskGroup<void>& group) -> Task<void> {
        // Each child task copies the shared pointer, so the model outlives every load, whichever
        // ends last. The loads run side by side, and the page's wait is that of the slowest one,
        // not the sum of the three.
        group.addTask([app]() -> Task<void> { co_await app->refreshProfile(false); });
        group.addTask([app]() -> Task<void> { co_await app->refreshChat(0, false); });
        group.addTask([app]() -> Task<void> { co_await app->refreshGameLobby(); });
        // Takes the finished tasks one by one until the group has none left. The loop has no body
        // because each task writes its result into the model and returns nothing.
        while (co_await group.next()) {
        }
    };
    // The group body is a local of this coroutine and so lives until the await has ended.
    co_await platform::withTaskGroup<void>(platform::unboundedTaskGroup, body);
}

}  // namespace

// The order of this list is not the order on screen, which orderedGames takes from the member's
// lobby order. What matters is that an entry is here at all: one without a row has no title or
// symbol, and is neither shown nor counted.
std::vector<HomeView::Game> HomeView::shellGames() {
    return {
        {GameLobbyEntry::zhajinhua, "suit.spade.fill", "炸金花", "跨端实时牌桌", AppTheme::gold()},
        {GameLobbyEntry::showhand, "rectangle.stack.fill", "梭哈", "五张比牌·四轮下注", AppTheme::gold()},
        {GameLobbyEntry::tenhalf, "10.circle", "十点半", "轻量庄闲对决", AppTheme::accent()},
        {GameLobbyEntry::lucky, "sparkles", "幸运轮盘", "转动今日好运", AppTheme::green()},
        {GameLobbyEntry::horse, "figure.equestrian.sports", "养马", "培养与参加赛事", AppTheme::gold()},
        {GameLobbyEntry::scratch, "square.grid.3x3.fill", "刮刮卡", "九格惊喜·TG 同步", AppTheme::gold()},
        {GameLobbyEntry::texas, "suit.club.fill", "德州扑克", "同局公牌·主池与边池", AppTheme::gold()},
        {GameLobbyEntry::dice, "dice.fill", "论坛骰子", "站内骰子下注", AppTheme::gold()},
    };
}

// The last game, the pending game and the pending round use the keys and defaults of GamesView,
// which reads what this page writes. The lobby order starts from the store and is brought up to
// date by the handlers in body.
HomeView::HomeView(Binding<AppTab> selection, std::shared_ptr<MobileHomeWatchFeed> watchFeed,
                   std::function<void(const MobileHomeWatchDestination&)> openWatch, std::vector<Game> games,
                   platform::UserDefaults* defaults)
    : selection_(std::move(selection)),
      watchFeed_(std::move(watchFeed)),
      openWatch_(std::move(openWatch)),
      games_(std::move(games)),
      defaults_(defaults),
      lastGameRaw_(this, "varnu.lastGame", "zhajinhua", defaults),
      pendingGameRaw_(this, "varnu.pendingGame", "", defaults),
      pendingRoundID_(this, "varnu.pendingRound", 0, defaults),
      lobbyOrder_(this, loadGameLobbyOrder(homeStore(defaults))) {}

// Walks the lobby order and picks the matching game for each entry. The order dice, lucky, texas
// with a list that has no lucky gives dice, texas. A game the order does not name is left out, and
// an empty order gives an empty result.
std::vector<HomeView::Game> HomeView::orderedGames(const std::vector<GameLobbyEntry>& lobbyOrder, const std::vector<Game>& games) {
    std::vector<Game> ordered;
    for (GameLobbyEntry entry : lobbyOrder) {
        auto it = std::find_if(games.begin(), games.end(), [entry](const Game& g) { return rawValue(g.entry) == rawValue(entry); });
        if (it != games.end()) ordered.push_back(*it);
    }
    return ordered;
}

std::string HomeView::groupedNumber(std::int64_t value, const std::string& locale) { return groupedInteger(value, locale); }

// Reads the store anew on each call and keeps nothing. Body calls it on every draw to notice an
// order saved by the games tab.
std::vector<GameLobbyEntry> HomeView::reloadLobbyOrder(platform::UserDefaults* defaults) { return loadGameLobbyOrder(homeStore(defaults)); }

// A finished load wins over a failed one: with 12 messages loaded and a later refresh failed, the
// text stays "12 条" and does not turn into the retry wording. The retry wording appears only as
// long as nothing has been loaded.
std::string HomeView::chatStatusText(bool hasLoaded, bool loadFailed, std::size_t count) {
    if (hasLoaded) return std::to_string(count) + " 条";
    if (loadFailed) return "待重试";
    return "同步中";
}

// Here the messages themselves come first, whatever the two flags say, so the last one stays
// visible through a failed refresh. The flags only choose the wording of an empty chat: loaded and
// empty invites, failed asks for a pull, and neither means still loading.
std::string HomeView::chatPreviewText(const PortalChatSnapshot& chat, bool hasLoaded, bool loadFailed) {
    if (!chat.messages.empty()) {
        // A media message reads as its kind, as in the game chat's preview.
        const PortalChatMessage& last = chat.messages.back();
        // Text that chatMediaKindText does not recognise gives no value and is shown as written,
        // behind the sender's nickname.
        return last.nickname + "：" + chatMediaKindText(last.text).value_or(last.text);
    }
    if (hasLoaded) return "来和大家打个招呼，约一桌游戏吧。";
    if (loadFailed) return "聊天室同步失败，下拉刷新后重试。";
    return "正在同步社区动态…";
}

Node HomeView::body() {
    auto app = environmentObject<AppModel>();
    // The cards below read these values with a plain get, so the observing is done here for all of
    // them. A card that starts to show another value of the model needs that value observed as
    // well, or it will not be redrawn when the value changes.
    observe(app->profile);
    observe(app->busy);
    observe(app->chat);
    observe(app->chatHasLoaded);
    observe(app->chatLoadFailed);
    const ColorScheme scheme = environment().colorScheme;

    // Copied out of the view so that the closures hold the binding itself and do not depend on
    // this instance.
    auto select = selection_;
    GameHostViews::HomeWatch watch{watchFeed_, openWatch_, [select] { select.set(AppTab::watch); }};
    std::vector<Node> sections{host().appHeader("社区大厅"), hallCard(app), todayCard(app), host().homeWatchSection(std::move(watch)),
                               gamesSection(), communityCard(app), companionCard()};
    Node column = LazyVStack(HorizontalAlignment::leading, 22, std::move(sections));
    // The side insets of 20 are counted in walletStrip's choice of layout, so a change here must
    // be made there too.
    column.padding(EdgeInsets{12, 20, 24, 20});
    Node page = ScrollView(column, Axis::vertical, false);
    page.background(appPageBackdrop(scheme)).accessibilityIdentifier("screen.home");

    // The free draw opens over this tab and does not use the pending-game hand-over, so the
    // selected tab and the last game stay as they are.
    auto lucky = showLucky_.binding();
    page.sheet(lucky, [app, defaults = defaults_]() -> Node {
        Node sheet = view<LuckyGameSheet>(true, defaults);
        sheet.environmentObject(app);
        return sheet;
    });
    // The cover's builder runs later, when the wallet is opened, and so captures the host views
    // instead of reaching them through this view.
    auto hosted = hostViews();
    page.fullScreenCover(showWallet_.binding(), [hosted, app]() -> Node {
        Node screen = hosted->walletScreen();
        screen.environmentObject(app);
        return screen;
    });

    // The stored order on every appearance; a later change of it (the games tab's sheet, say) when it differs.
    auto order = lobbyOrder_.binding();
    auto defaults = defaults_;
    page.onAppear([order, defaults] { order.set(reloadLobbyOrder(defaults)); });
    // The watched value is the stored order as read on this draw, so the handler can only run
    // after something has drawn the page again. It writes only a different order: when the
    // appearance handler has already taken the new one over, there is nothing to set and no
    // further draw is caused.
    page.onChange(reloadLobbyOrder(defaults_), [order](const std::vector<GameLobbyEntry>& now) {
        if (order.get() != now) order.set(now);
    });
    // The key is fixed, so redraws do not load again. Unlike the games tab this page does not
    // poll: after this load its data is refreshed by a pull, or by whatever else updates the
    // model.
    page.task(AnyEquatable(std::string("home")), TaskPriority::userInitiated, [app]() -> Task<void> { co_await refreshHome(app); });
    // The pull is held until all three loads have returned.
    page.refreshable([app]() -> Task<void> { co_await refreshHome(app); });
    return page;
}

Node HomeView::hallCard(const std::shared_ptr<AppModel>& app) {
    Node top = HStack(VerticalAlignment::center, 8,
                      {Text("Varnu 社区大厅").font(Font::subheadline().bold()).foregroundStyle(GameTheme::accent()), Spacer(),
                       statusBadge("在线", GameTheme::positive())});
    Node greeting = Text("今天想玩点什么？");
    greeting.font(Font::system(30, Font::Weight::bold))
        .foregroundStyle(GameTheme::primaryText())
        .lineLimit(1)
        .minimumScaleFactor(0.75)
        .accessibilityIdentifier("home.greeting");
    // Nothing but a flexible space of no least length between the greeting and the button: on a
    // small phone the row leaves the greeting only just room for its shrunk one line.
    Node second = HStack(VerticalAlignment::center, 0, {greeting, Spacer(0), checkInButton(app)});
    auto select = selection_;
    // Makes the two capsules that only change the tab. Both the label and the button stretch, so
    // the two share the row equally and the whole capsule takes the press, not just its words.
    auto shortcut = [select](std::string title, std::string symbol, AppTab tab, std::string identifier) {
        Node label = Label(std::move(title), std::move(symbol));
        label.font(Font::subheadline().bold())
            .foregroundStyle(GameTheme::primaryText())
            .frame(FrameLimits{.maxWidth = infinity, .minHeight = 48})
            .background(GameTheme::accent().opacity(0.08), Shape::capsule(RoundedCornerStyle::continuous))
            .overlay(Capsule(RoundedCornerStyle::continuous).stroke(GameTheme::accent().opacity(0.42), 1));
        Node button = Button(label, [select, tab] { select.set(tab); });
        button.buttonStyle("plain").frame(FrameLimits{.maxWidth = infinity}).accessibilityIdentifier(std::move(identifier));
        return button;
    };
    Node shortcuts = HStack(VerticalAlignment::center, 12,
                            {shortcut("去聊天", "message", AppTab::chat, "home.toChat"), shortcut("去观影", "movieclapper", AppTab::watch, "home.toWatch")});
    auto wallet = showWallet_.binding();
    // The reader gives the width at layout time, so the choice between the wide and the narrow
    // strip is made again when the window is turned or resized. Only the model and the binding are
    // captured, which is enough since walletStrip uses nothing of the view.
    Node strip = GeometryReader([app, wallet](const GeometryProxy& proxy) { return walletStrip(app, wallet, proxy.width); });
    Node card = VStack(HorizontalAlignment::leading, 18,
                       {top, second, Text("边玩、边聊、边观影").foregroundStyle(GameTheme::secondaryText()), strip, shortcuts});
    // The inset of 22 is the second of the three that walletStrip subtracts from the window's
    // width.
    card.padding(22)
        .background(LinearGradient::colors({GameTheme::accentSoft(), GameTheme::card()}, UnitPoint::topLeading(), UnitPoint::bottomTrailing()))
        .clipShape(Shape::roundedRectangle(28, RoundedCornerStyle::continuous))
        .overlay(RoundedRectangle(28, RoundedCornerStyle::continuous).stroke(GameTheme::accent().opacity(0.45), 1.2))
        .accessibilityIdentifier("home.hall");
    return card;
}

Node HomeView::checkInButton(const std::shared_ptr<AppModel>& app) {
    const auto& profile = app->profile.get();
    // Before the profile has loaded this is false, so the button offers the check-in as if it were
    // still open.
    const bool done = profile && profile->dailyCheckIn.checkedIn;
    Node label = Label(done ? "已签到" : "签到", done ? "checkmark" : "calendar");
    label.font(Font::caption().bold())
        .foregroundStyle(done ? GameTheme::secondaryText() : GameTheme::accent())
        .padding(EdgeSet::horizontal(), 10)
        .frame(FrameLimits{.minHeight = 44})
        .background(GameTheme::accent().opacity(0.1), Shape::roundedRectangle(10, RoundedCornerStyle::continuous));
    // The task holds its own pointer to the model, so leaving the tab in the middle of a check-in
    // does not take the model away from it.
    Node button = Button(label, [app] {
        // Not tied to the page: the check-in runs to its end.
        platform::spawn(app->executor(), [app]() -> Task<void> { co_await app->dailyCheckIn(); });
    });
    // Disabled after today's check-in and also while the model is busy, so a second press during
    // other work starts nothing. A fixed horizontal size keeps the wording whole, and the greeting
    // beside it gives way instead.
    button.buttonStyle("plain")
        .fixedSize(true, false)
        .disabled(done || app->busy.get())
        .accessibilityLabel(done ? "今日已签到" : "每日签到")
        .accessibilityIdentifier("home.checkIn");
    return button;
}

Node HomeView::walletStrip(const std::shared_ptr<AppModel>& app, Binding<bool> wallet, double windowWidth) {
    const auto& profile = app->profile.get();
    const std::string balance = app->balanceText();
    // No profile and a profile without this figure both read as a dash, while a real zero is shown
    // as a number. The null test on profile must stay first, as the second test reads through it.
    const std::string magic = profile && profile->wallet.magic ? groupedNumber(*profile->wallet.magic, app->locale()) : std::string("—");
    // The first layout that fits: the wide one while the figures at their full size and the button
    // share the strip's row (the window less the page's insets, 20 + 20, the hall card's, 22 + 22,
    // and the strip's own, 18 + 18); else the narrow one, where the figures have the row to
    // themselves and the button stands below them.
    const double figuresWidth = std::max(estimatedLineWidth("可用银元", 12), estimatedLineWidth(balance, 20)) + 12 + 1 +
                                12 + std::max(estimatedLineWidth("站内魔力", 12), estimatedLineWidth(magic, 20)) + 12;
    // The 18 goes with the arrow glyph and the space beside the words; if the label below changes
    // its symbol or font, this estimate has to follow.
    const double buttonWidth = estimatedLineWidth("资产明细", 12) + 18;  // with the arrow and the label's spacing
    // The 14 is the space between figures and button in the wide row. A window 390 wide leaves 390
    // - 40 - 44 - 36 = 270: figures of 190 and a button of 66 need exactly 270 and stay wide,
    // while one point more gives the narrow layout.
    const bool wide = figuresWidth + 14 + buttonWidth <= windowWidth - 2 * 20 - 2 * 22 - 2 * 18;

    // The line's width of 1 is part of figuresWidth. It carries no information, so it is hidden
    // from accessibility.
    Node divider = Rectangle().fill(GameTheme::hairline());
    divider.frame(1, 25).accessibilityHidden(true);
    // The spacing here accounts for the three twelves in figuresWidth: one on each side of the
    // divider and one before the closing spacer, which itself may shrink to 0. Changing the
    // spacing or adding an item without changing that sum would let the wide layout be chosen
    // where it does not fit.
    Node figures = HStack(VerticalAlignment::center, 12,
                          {walletFigure("可用银元", balance, GameTheme::gold(), "home.balance"), divider,
                           walletFigure("站内魔力", magic, GameTheme::accent(), "home.magic"), Spacer(0)});
    figures.frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()});
    // The label holds the 44 points, so a press anywhere on that height opens the wallet: held
    // around the button, the height took no press but on the caption's line.
    Node detailsLabel =
        Label("资产明细", "arrow.right").font(Font::caption().bold()).foregroundStyle(GameTheme::accent());
    detailsLabel.frame(FrameLimits{.minHeight = 44}).contentShape(Shape::rectangle());
    Node details = Button(detailsLabel, [wallet] { wallet.set(true); });
    details.buttonStyle("plain").fixedSize(true, false).accessibilityIdentifier("home.wallet");
    // Both layouts use the same two nodes, so the figures and the button look and act alike in
    // either. In the narrow one the button stands under the figures at the trailing edge.
    Node strip = wide ? HStack(VerticalAlignment::center, 14, {figures, details})
                      : VStack(HorizontalAlignment::trailing, 6, {figures, details});
    // This inset of 18 is the last of the three in the width sum. The identifier at the end names
    // the layout that was chosen.
    strip.padding(18)
        .background(GameTheme::surface())
        .clipShape(Shape::roundedRectangle(18, RoundedCornerStyle::continuous))
        .accessibilityIdentifier(wide ? "home.walletStrip.wide" : "home.walletStrip.narrow");
    return strip;
}

Node HomeView::todayCard(const std::shared_ptr<AppModel>& app) {
    const auto& profile = app->profile.get();
    // Without a profile a default-made value takes its place, so the card keeps its full layout
    // from the first draw and nothing below has to test for null.
    const PortalTodayInfo today = profile ? profile->todayInfo : PortalTodayInfo{};
    const std::string locale = app->locale();
    // Steers the caption, the badge and, in freeSpinButton, the count. The three figures, the
    // remaining drops and the medals are shown as they stand in today, whatever this flag says.
    const bool live = today.available;
    Node title = HStack(VerticalAlignment::center, 8,
                        {VStack(HorizontalAlignment::leading, 2,
                                {Text("今日信息").font(Font::headline()).foregroundStyle(GameTheme::accent()),
                                 Text(live ? "账户数据实时同步" : "服务端今日信息字段待同步")
                                     .font(Font::caption())
                                     .foregroundStyle(live ? GameTheme::secondaryText() : GameTheme::gold())}),
                         Spacer(), statusBadge(live ? "实时" : "待同步", live ? GameTheme::positive() : GameTheme::gold())});
    // The net figure is taken from the model and not worked out from the other two. Only a value
    // below zero gets the expense tint: -5 is shown in warm red, 0 and 5 in gold.
    Node tiles = HStack(VerticalAlignment::center, 8,
                        {figureTile("今日收入", groupedNumber(today.income, locale), GameTheme::positive(), "home.today.income"),
                         figureTile("今日支出", groupedNumber(today.expense, locale), expenseTint(), "home.today.expense"),
                         figureTile("今日净收入", groupedNumber(today.net, locale), today.net < 0 ? expenseTint() : GameTheme::gold(),
                                    "home.today.net")});
    Node spin = freeSpinButton(today, locale);
    // The medal text is a ready-made string of no known length, so it gets a row of its own with
    // room for two lines.
    Node medals = VStack(HorizontalAlignment::leading, 4,
                         {Text("勋章时长").font(Font::caption2()).foregroundStyle(GameTheme::secondaryText()),
                          Text(today.medalDurations)
                              .font(Font::caption().weight(Font::Weight::semibold))
                              .foregroundStyle(GameTheme::primaryText())
                              .lineLimit(2)
                              .accessibilityIdentifier("home.medals")});
    Node card = VStack(HorizontalAlignment::leading, 12,
                       {title, tiles, detailRow("当前时段剩余掉落", today.remainingDrops, "home.remainingDrops"), spin, medals});
    card.padding(16)
        .frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()})
        .background(GameTheme::card().opacity(0.96))
        .clipShape(Shape::roundedRectangle(22, RoundedCornerStyle::continuous))
        .overlay(RoundedRectangle(22, RoundedCornerStyle::continuous).stroke(GameTheme::accent().opacity(0.26), 1))
        .accessibilityIdentifier("home.today");
    return card;
}

// Shares the test of todayCard: with live data the row shows the count and a second line with the
// running total, without it a dash and no second line, so default values are not passed off as
// real counts.
Node HomeView::freeSpinButton(const PortalTodayInfo& today, const std::string& locale) {
    const bool live = today.available;
    auto lucky = showLucky_.binding();
    Node spinRow = HStack(VerticalAlignment::center, 8,
                          {Image("sparkles").foregroundStyle(GameTheme::gold()), Text("免费抽奖"), Spacer(),
                           Text(live ? std::to_string(today.freeSpins) + " 次" : std::string("—")).accessibilityIdentifier("home.freeSpins"),
                           Image("chevron.right").foregroundStyle(GameTheme::secondaryText())});
    spinRow.font(Font::subheadline().bold()).foregroundStyle(GameTheme::primaryText());
    std::vector<Node> spinParts{spinRow};
    if (live) {
        // Only the total is grouped for the locale; the threshold and the limit are written
        // plainly. With commas as the grouping, a total of 1200, a threshold of 5000 and a limit
        // of 3 read "累计 1,200 / 5000 · 上限 3 次".
        spinParts.push_back(Text("累计 " + groupedNumber(today.randomDropTotal, locale) + " / " + std::to_string(today.randomDropThreshold) +
                                 " · 上限 " + std::to_string(today.freeSpinLimit) + " 次")
                                .font(Font::caption())
                                .foregroundStyle(GameTheme::secondaryText())
                                .accessibilityIdentifier("home.freeSpins.total"));
    }
    Node spinLabel = VStack(HorizontalAlignment::leading, 6, std::move(spinParts));
    spinLabel.padding(10)
        .frame(FrameLimits{.maxWidth = infinity, .minHeight = 44, .alignment = Alignment::leading()})
        .background(GameTheme::pageBackground().opacity(0.42), Shape::roundedRectangle(12, RoundedCornerStyle::continuous));
    // The button stays active with no spins left and without live data, since it only opens the
    // wheel's sheet and spends nothing.
    Node spin = Button(spinLabel, [lucky] { lucky.set(true); });
    spin.buttonStyle("plain").accessibilityIdentifier("home.freeSpin");
    return spin;
}

Node HomeView::gamesSection() {
    // Worked out once for both the count line and the cards, so the number announced is the number
    // of cards in the strip.
    const std::vector<Game> ordered = orderedGames(lobbyOrder_.get(), games_);
    // The heading's column already stretches (its heading row ends in a space of its own), which puts
    // the badge at the trailing edge; a second space beside it would take half of the row and wrap
    // the count line on a phone.
    Node heading = HStack(VerticalAlignment::center, 8,
                          {VStack(HorizontalAlignment::leading, 3,
                                  {sectionHeading("马上开玩"),
                                   Text("当前已接入 " + std::to_string(ordered.size()) + " 款原生游戏")
                                       .font(Font::subheadline())
                                       .foregroundStyle(GameTheme::secondaryText())
                                       .accessibilityIdentifier("home.games.count")}),
                           statusBadge("跨端同步", GameTheme::secondaryText())});
    std::vector<Node> cards;
    // The id is the entry's word, so a card keeps its identity when the order changes.
    for (const Game& game : ordered) cards.push_back(gameCard(game).id(std::string(rawValue(game.entry))));
    Node strip = ScrollView(HStack(VerticalAlignment::center, 12, std::move(cards)), Axis::horizontal, false);
    strip.accessibilityIdentifier("home.games");
    return VStack(HorizontalAlignment::leading, 14, {heading, strip});
}

Node HomeView::gameCard(const Game& game) {
    const std::string raw(rawValue(game.entry));
    // The stored word is written by openGame here and by GamesView when a game is selected there,
    // so the mark follows both tabs. With nothing stored yet the default, zhajinhua, is the marked
    // one.
    const bool last = lastGameRaw_.get() == raw;
    Node mark = Text(last ? "上次浏览" : "立即进入");
    mark.font(Font::caption().bold()).foregroundStyle(GameTheme::accent()).accessibilityIdentifier("home.game." + raw + ".mark");
    Node column = VStack(HorizontalAlignment::leading, 10,
                         {Image(game.symbol).font(Font::title2()).foregroundStyle(game.color), Spacer(),
                          Text(game.title).font(Font::headline()).foregroundStyle(GameTheme::primaryText()),
                          Text(game.subtitle).font(Font::caption()).foregroundStyle(GameTheme::secondaryText()), mark});
    // All cards have the same fixed size, so the strip stays even whatever the length of the
    // texts. The spacer under the symbol takes up the spare height and pushes the words to the
    // bottom.
    column.padding(16).frame(156, 164, Alignment::topLeading());
    Node card = GameArtworkCard::body(column, game.entry);
    auto lastGame = lastGameRaw_.binding();
    auto pendingRound = pendingRoundID_.binding();
    auto pendingGame = pendingGameRaw_.binding();
    auto select = selection_;
    // The action copies the game and the bindings and calls a static function, so it needs nothing
    // of the view that built the card.
    Node button = Button(card, [game, lastGame, pendingRound, pendingGame, select] {
        openGame(game, lastGame, pendingRound, pendingGame, select);
    });
    button.buttonStyle("plain").accessibilityIdentifier("home.game." + raw);
    return button;
}

// The hand-over to the games tab. It is static and works on bindings alone, and the order of its
// four writes matters.
void HomeView::openGame(const Game& game, Binding<std::string> lastGame, Binding<std::int64_t> pendingRound,
                        Binding<std::string> pendingGame, Binding<AppTab> selection) {
    const std::string raw(rawValue(game.entry));
    lastGame.set(raw);
    // Cleared before the word is written, since a change of the word makes GamesView read the
    // round. A round left by an earlier request would otherwise open that old table in place of
    // the plain game.
    pendingRound.set(0);
    pendingGame.set(raw);
    // The tab is changed last, so the word is already stored when the games page appears and looks
    // for it. A games page that is already there learns of it from the changed word instead.
    selection.set(AppTab::games);
}

Node HomeView::communityCard(const std::shared_ptr<AppModel>& app) {
    const bool loaded = app->chatHasLoaded.get(), failed = app->chatLoadFailed.get();
    // Refers to the model's own snapshot without copying it, which serves because it is read only
    // while this card is being built.
    const PortalChatSnapshot& chat = app->chat.get();
    Node icon = Image("person.3.fill");
    icon.font(Font::title2()).foregroundStyle(GameTheme::positive()).frame(50, 50).background(GameTheme::positive().opacity(0.12), Shape::circle());
    Node text = VStack(HorizontalAlignment::leading, 5,
                       {HStack(VerticalAlignment::center, 8,
                               {Text("社区动态").font(Font::headline()).foregroundStyle(GameTheme::primaryText()), Spacer(),
                                Text(chatStatusText(loaded, failed, chat.messages.size()))
                                    .font(Font::caption().bold())
                                    .foregroundStyle(GameTheme::accent())
                                    .accessibilityIdentifier("home.chat.status")}),
                        Text(chatPreviewText(chat, loaded, failed))
                            .font(Font::subheadline())
                            .foregroundStyle(GameTheme::secondaryText())
                            .lineLimit(2)
                            .accessibilityIdentifier("home.chat.preview")});
    // The text column stretches (its title row ends in a space), which holds the arrow at the
    // trailing edge: a second space would take half of the row and wrap the title and the count.
    Node row = HStack(VerticalAlignment::center, 14,
                      {icon, text,
                       Image("arrow.right").font(Font::title3().bold()).foregroundStyle(GameTheme::accent())});
    auto select = selection_;
    // The finished card is the button's label, so a press anywhere on it leads to the chat tab.
    Node button = Button(hallSectionCard(row, environment().colorScheme), [select] { select.set(AppTab::chat); });
    button.buttonStyle("plain").accessibilityIdentifier("home.community");
    return button;
}

// Fixed wording only: it reads nothing from the model and has no action, so the colour scheme is
// the one thing that changes it.
Node HomeView::companionCard() {
    Node content = VStack(HorizontalAlignment::leading, 7,
                          {HStack(VerticalAlignment::center, 8,
                                  {Text("边看边玩").font(Font::headline()).foregroundStyle(GameTheme::primaryText()), Spacer(),
                                   statusBadge("已支持", GameTheme::secondaryText())}),
                           Text("观影不中断，应用内迷你游戏和聊天随时打开").font(Font::subheadline()).foregroundStyle(GameTheme::secondaryText())});
    return hallSectionCard(content, environment().colorScheme).accessibilityIdentifier("home.companion");
}

}  // namespace varnu
