/*
 * Draws the scratch card screen, its countdown and its lobby card, and runs the coroutines behind
 * them. Each body pass turns the model's snapshot into one set of figures that the card panel, the
 * record panel and the reveal-all alert share. A press on a game action travels through launch to
 * scratchAction, which awaits the model and then the wallet; the model's published fields bring
 * the outcome back as a new pass. A task attached to the screen resets the model, loads the card
 * and polls for expiry, while leaving the screen resets the model and then cancels the action
 * still held.
 */
#include "VarnuIOS/games/scratch/ScratchGameView.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "Platform/Concurrency/Sleep.h"
#include "VarnuIOS/games/scratch/ScratchCellView.h"
#include "VarnuIOS/games/views/GameArtwork.h"
#include "VarnuIOS/look/AppTheme.h"
#include "VarnuIOS/look/SharedLook.h"
#include "VarnuIOS/portal/ScratchServing.h"
#include "VarnuIOS/session/AppModel.h"
#include "VarnuIOS/settings/appearance/GlassBackButton.h"

namespace varnu {

using namespace platform::ui;
using platform::Task;

// ---- figures -------------------------------------------------------------------------------------

ScratchBoardFigures ScratchBoardFigures::of(const std::optional<ScratchSnapshot>& snapshot) {
    // Filled in stages: no snapshot keeps the struct's defaults, a snapshot without a card
    // supplies only the cost and the idle time, and the rest needs a card. So without a card the
    // panels show 0 opened and 9 remaining.
    ScratchBoardFigures figures;
    if (!snapshot) return figures;
    figures.cost = snapshot->cost;
    figures.idleSeconds = snapshot->idleSeconds;
    if (!snapshot->card) return figures;
    const ScratchCard& card = *snapshot->card;
    figures.openedCount = card.openedCount();
    // Counted from a board of nine, while the cost below multiplies the card's own unopened count.
    // With 4 of 9 cells open at 100 each, this gives 5 cells and a cost of 500.
    figures.remainingCells = 9 - figures.openedCount;
    figures.openedNet = card.openedNet();
    std::int64_t product = 0;
    // The count is not negative, so when the product does not fit, the sign of the cost alone
    // tells which 64-bit limit to hold it at. Signed overflow in a plain multiplication would be
    // undefined.
    if (__builtin_mul_overflow(static_cast<std::int64_t>(card.unopenedCount()), snapshot->cost, &product))
        product = snapshot->cost < 0 ? std::numeric_limits<std::int64_t>::min()
                                     : std::numeric_limits<std::int64_t>::max();
    figures.remainingCost = product;
    // Becomes true only past the card check above. A completed or abandoned card keeps its figures
    // but leaves this false, which removes the countdown and brings back the start button.
    figures.hasOpenCard = card.status == "open";
    return figures;
}

// 0 gives "+0", 250 gives "+250" and -50 gives "-50". The parentheses matter, because + binds
// tighter than the conditional operator.
std::string ScratchBoardFigures::signedNet(std::int64_t net) { return (net >= 0 ? "+" : "") + std::to_string(net); }

std::int64_t ScratchBoardFigures::secondsLeft(double expiresAtMs, double nowMs) {
    // Rounding up keeps the display above 0 until the expiry is reached: an expiry at 10500 ms
    // seen at 8400 ms leaves 2.1 s and shows 3.
    const double left = std::ceil(expiresAtMs / 1000 - nowMs / 1000);
    // Written as a negation so that a NaN, for which each comparison is false, also ends as 0
    // along with an expiry already past.
    if (!(left > 0)) return 0;
    // The bound lies just under the largest 64-bit integer, about 9.22e18, so the cast below stays
    // in range; converting a larger double would be undefined.
    if (left >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(left);
}

double ScratchBoardFigures::cardPanelWidth(double width, bool compactHeight) {
    // A width of 600 gives 420, 1000 gives 570 and 1200 gives 580. As this is at least 420, the
    // compact cap of 320 is what a window of compact height gets.
    const double panel = std::min(std::max(0.57 * width, 420.0), 580.0);
    return compactHeight ? std::min(panel, compactCardPanelWidth) : panel;
}

bool ScratchBoardFigures::wide(double width, bool compactHeight) {
    // In effect a threshold: 420 + 24 + 260 makes 704 the narrowest width with two columns, and
    // 320 + 24 + 260 makes it 604 at compact height. Above 704 the card panel grows more slowly
    // than the width, so the row keeps fitting.
    return cardPanelWidth(width, compactHeight) + 24 + 260 <= width;
}

namespace {

// Milliseconds since the clock's epoch, as a double so that they compare directly with a card's
// expiresAt. The watch and the countdown both read the time here and so judge expiry by the same
// clock.
double scratchNowMs(platform::Clock& clock) {
    return static_cast<double>(
        std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count());
}

// No profile gives nullopt, and two nullopts compare equal, so scratchAction treats signed out
// before and after as the same member.
std::optional<std::int64_t> scratchMember(const AppModel& app) {
    const auto& profile = app.profile.get();
    if (!profile) return std::nullopt;
    return profile->account.varnuUID;
}

// The card watch: a fresh model and a load whenever the member or the scene phase changes to
// active, then a reload every 3 s once an open card has run past its expiry.
Task<void> scratchCardWatch(std::shared_ptr<ScratchGameModel> model, std::shared_ptr<ScratchServing> service,
                            platform::Clock* clock, bool active) {
    // Outside the active phase the model is left untouched, so the last card stays on screen until
    // the app is active again.
    if (!active) co_return;
    // Must come before the load: load does nothing while busy, and reset clears that flag. It also
    // starts a new generation, so an answer still on its way for the previous member is dropped.
    model->reset();
    co_await model->load(service);
    while (!platform::isCancelled()) {
        try {
            // Sleeping first puts the first expiry check 3 s after the initial load. The sleep
            // reports cancellation by throwing, which ends the watch quietly.
            co_await platform::sleepFor(*clock, std::chrono::seconds(3));
        } catch (const platform::CancellationError&) {
            co_return;
        }
        // Catches a cancellation that arrives as the sleep completes normally, before another read
        // is sent.
        if (platform::isCancelled()) co_return;
        // Taken afresh each round and not used after the await below, during which the model may
        // replace the snapshot.
        const auto& snapshot = model->snapshot.get();
        // The reload repeats every round for as long as the card still reads as open past its
        // expiry. With an expiry at 30000 ms, a check at 29000 passes by and the one at 32000
        // reloads.
        if (snapshot && snapshot->card && snapshot->card->status == "open" &&
            snapshot->card->expiresAt <= scratchNowMs(*clock))
            co_await model->load(service);
    }
}

// The pointers are taken by value, so the coroutine frame keeps the model and the service alive
// for the whole read, even if the button that started it is gone.
Task<void> scratchLoad(std::shared_ptr<ScratchGameModel> model, std::shared_ptr<ScratchServing> service) {
    co_await model->load(service);
}

// One member action, then the wallet, unless the task was cancelled or the member changed.
Task<void> scratchAction(std::shared_ptr<AppModel> app, std::shared_ptr<ScratchGameModel> model, std::string action,
                         std::optional<int> position, std::optional<std::int64_t> member) {
    // Built for this one action and held by the frame until it ends, independent of the service
    // that body makes for reads.
    auto service = std::make_shared<PortalScratchService>(app->client());
    co_await model->perform(std::move(action), position, service);
    // perform reports failures through the model's fields instead of throwing, so the wallet is
    // refreshed after a failed action too, when the balance may have changed although the answer
    // was lost.
    if (platform::isCancelled()) co_return;
    if (scratchMember(*app) == member) co_await app->refreshProfile(true);
}

Node scratchPanelSurface(Node content, double radius) {
    content.background(AppTheme::surfaceInset(), Shape::roundedRectangle(radius, RoundedCornerStyle::continuous));
    return content;
}

}  // namespace

// ---- screen --------------------------------------------------------------------------------------

void ScratchGameView::launch(const std::shared_ptr<AppModel>& app, const std::shared_ptr<ScratchGameModel>& model,
                             const std::shared_ptr<Operation>& operation, std::string action,
                             std::optional<int> position) {
    // The member is read here, when the button is pressed, and travels with the task. Reading it
    // inside the coroutine after the action would compare the new member with itself.
    operation->task = platform::spawn(app->executor(),
                                      scratchAction(app, model, std::move(action), position, scratchMember(*app)));
}

Node ScratchGameView::heroHeader() const {
    Node titles = VStack(
        HorizontalAlignment::leading, 6,
        {Text("刮出今日好运").font(Font::title().bold()).foregroundStyle(AppTheme::ink()),
         Text("九格惊喜 · 与 TG /scratch 同步").font(Font::subheadline()).foregroundStyle(AppTheme::inkMuted())});
    Node hero =
        HStack(VerticalAlignment::center, 12,
               {titles, Spacer(),
                Image("sparkles.rectangle.stack.fill").font(Font::system(30)).foregroundStyle(AppTheme::gold())});
    hero.accessibilityIdentifier("scratch.hero");
    return hero;
}

// Builds the panel from its title, then either the grid and state line or the empty state, then
// the buttons that fit the card's state. The width decides only the cell size handed to each
// ScratchCellView.
Node ScratchGameView::cardPanel(const std::shared_ptr<AppModel>& app, const ScratchBoardFigures& figures,
                                double panelWidth) {
    // 28 is the panel's padding of 14 on both sides, and a further 16 comes off before the three
    // columns share the rest: a panel of 320 gives cells of 92.
    const double cellWidth = (panelWidth - 28 - 16) / 3;
    auto model = model_.get();
    const auto& snapshot = model->snapshot.get();
    const bool busy = model->busy.get();
    const bool blocked = model->needsReconciliation.get();
    const bool canOperate = model->canOperate();

    std::vector<Node> title{
        Label("VARNU 幸运刮刮卡", "sparkles").font(Font::headline()).foregroundStyle(AppTheme::gold()), Spacer()};
    if (busy) title.push_back(ProgressView().accessibilityIdentifier("scratch.busy"));
    std::vector<Node> parts{HStack(VerticalAlignment::center, 8, std::move(title))};

    // The action closures hold the app weakly, so a press after it has been released does nothing.
    // Once launched, the task itself owns the app until it finishes.
    std::weak_ptr<AppModel> weakApp = app;
    auto operation = operation_.get();
    auto act = [operation, model, weakApp](std::string action, std::optional<int> position) {
        if (auto held = weakApp.lock()) launch(held, model, operation, std::move(action), position);
    };

    if (snapshot && snapshot->card) {
        const ScratchCard& card = *snapshot->card;
        // A copy, since the snapshot is read-only here. Sorting puts the cells in the order of
        // their positions, whatever order the card lists them in.
        std::vector<ScratchCell> cells = card.cells;
        std::sort(cells.begin(), cells.end(),
                  [](const ScratchCell& a, const ScratchCell& b) { return a.position < b.position; });
        Node grid = LazyVGrid({GridItem::flexible(10), GridItem::flexible(10), GridItem::flexible(10)}, 8,
                              {ForEach(
                                  cells, [](const ScratchCell& c) { return c.position; },
                                  [&](const ScratchCell& c) {
                                      // Copied out because the reveal callback runs long after the
                                      // reference to the cell has ended.
                                      const int position = c.position;
                                      Node cell = view<ScratchCellView>(
                                          c, canOperate, figures.cost, [act, position] { act("reveal", position); },
                                          cellWidth);
                                      return cell;
                                  })});
        // The card's id is the grid's identity: a reload of the same card keeps the cell views and
        // their wiping progress, while a new card starts with fresh ones.
        grid.id("card-" + std::to_string(card.id)).accessibilityIdentifier("scratch.grid");
        parts.push_back(grid);
        // Anything other than completed or abandoned gets the prompt to scratch.
        std::string line = card.status == "completed"   ? "本张已全部揭晓"
                           : card.status == "abandoned" ? "本张已结束 · 未刮格子不扣款"
                                                        : "拖动刮开，或点击单格揭晓";
        parts.push_back(Text(line)
                            .font(Font::subheadline())
                            .foregroundStyle(AppTheme::inkMuted())
                            .accessibilityIdentifier("scratch.stateLine"));
    } else {
        // As low as the card's cells on a window of compact height.
        const bool compactHeight = environment().verticalSizeClass == UserInterfaceSizeClass::compact;
        const double emptyHeight = compactHeight ? 240 : 390;
        Node empty = VStack(HorizontalAlignment::center, 16,
                            {Image("square.grid.3x3.fill")
                                 .font(Font::system(compactHeight ? 60 : 100))
                                 .foregroundStyle(AppTheme::gold().opacity(0.8)),
                             Text("一张卡，九份期待").font(Font::title2().bold()).foregroundStyle(AppTheme::ink()),
                             Text("开卡免费，刮开时才结算").foregroundStyle(AppTheme::inkMuted())});
        // Equal minimum and maximum fix the height, so the empty state neither shrinks to its text
        // nor stretches.
        empty.frame(FrameLimits{.maxWidth = infinity, .minHeight = emptyHeight, .maxHeight = emptyHeight})
            .accessibilityIdentifier("scratch.empty");
        parts.push_back(empty);
    }

    // An open card offers reveal-all and abandon. No card, a completed one and an abandoned one
    // all lead to the start button instead.
    if (figures.hasOpenCard) {
        auto card = snapshot->card->id;
        auto confirm = confirmAll_.binding();
        auto cardID = confirmationCardID_.binding();
        Node all = Button("一键刮开 · " + std::to_string(figures.remainingCost) + " 银元", [confirm, cardID, card] {
            // The press only asks. The card's id is stored before the alert is raised, so the
            // confirm button can tell whether the same card is still there.
            cardID.set(card);
            confirm.set(true);
        });
        all.buttonStyle("borderedProminent")
            .tint(AppTheme::gold())
            .foregroundStyle(Color::black())
            .accessibilityIdentifier("scratch.all");
        // Unlike reveal-all, this launches on the press itself, without an alert.
        Node abandon = Button("放弃本张", [act] { act("abandon", std::nullopt); });
        abandon.buttonStyle("bordered").tint(AppTheme::inkMuted()).accessibilityIdentifier("scratch.abandon");
        Node row = HStack(VerticalAlignment::center, 10, {all, Spacer(), abandon});
        // Disabling the row covers both buttons, so neither responds while an action is unanswered
        // or a confirming read is due.
        row.font(Font::caption()).disabled(!canOperate);
        parts.push_back(row);
    } else {
        Node label = Label("领取新卡", "plus.circle.fill");
        label.frame(FrameLimits{.maxWidth = infinity}).padding(8);
        Node start = Button(label, [act] { act("start", std::nullopt); });
        // Tests busy and blocked separately because canOperate also requires an open card, and
        // this button is shown exactly when there is none.
        start.buttonStyle("borderedProminent")
            .tint(AppTheme::gold())
            .foregroundStyle(Color::black())
            .disabled(busy || blocked)
            .accessibilityIdentifier("scratch.start");
        parts.push_back(start);
    }
    Node panel = VStack(HorizontalAlignment::center, 18, std::move(parts));
    panel.padding(14);
    panel = scratchPanelSurface(panel, 26);
    panel.overlay(RoundedRectangle(26, RoundedCornerStyle::continuous).stroke(AppTheme::gold().opacity(0.35), 1))
        .accessibilityIdentifier("scratch.cardPanel");
    return panel;
}

// Works without a card as well, showing 0 / 9 and +0 with the default or last reported cost. The
// countdown row is added only for an open card.
Node ScratchGameView::recordPanel(const ScratchBoardFigures& figures) const {
    const auto& snapshot = model_->snapshot.get();
    std::vector<Node> rows{
        Text("本张战绩").font(Font::title2().bold()).foregroundStyle(AppTheme::ink()),
        HStack(
            VerticalAlignment::center, 8,
            {Text("已刮格子"), Spacer(),
             Text(std::to_string(figures.openedCount) + " / 9").bold().accessibilityIdentifier("scratch.openedCount")}),
        VStack(HorizontalAlignment::leading, 8,
               {Text("实际净收益").foregroundStyle(AppTheme::inkMuted()),
                Text(ScratchBoardFigures::signedNet(figures.openedNet))
                    .font(Font::system(38, Font::Weight::bold, Font::Design::rounded))
                    .foregroundStyle(AppTheme::gold())
                    .accessibilityIdentifier("scratch.net"),
                Text("银元 · 已计入结算手续费").font(Font::caption()).foregroundStyle(AppTheme::inkMuted())}),
        Divider(),
        Label("每格 " + std::to_string(figures.cost) + " 银元", "circle.dotted")
            .accessibilityIdentifier("scratch.cost"),
        Label("每张 9 格", "square.grid.3x3"),
        Text(std::to_string(figures.idleSeconds) +
             " 秒无操作结束本张，未刮格子不扣款。奖额与手续费规则和 TG 群内一致。")
            .font(Font::subheadline())
            .foregroundStyle(AppTheme::inkMuted()),
        Text("有效银元结算可触发游戏随机掉落，受概率、冷却和每小时次数限制。")
            .font(Font::subheadline())
            .foregroundStyle(AppTheme::inkMuted())};
    if (figures.hasOpenCard) rows.push_back(view<ScratchCountdown>(snapshot->card->expiresAt));
    Node panel = VStack(HorizontalAlignment::leading, 20, std::move(rows));
    panel.foregroundStyle(AppTheme::ink())
        .padding(22)
        .frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()});
    panel = scratchPanelSurface(panel, 24);
    panel.accessibilityIdentifier("scratch.recordPanel");
    return panel;
}

Node ScratchGameView::body() {
    auto app = environmentObject<AppModel>();
    auto model = model_.get();
    // The panel builders read these fields through get() alone, so a field they newly depend on
    // has to be observed here too.
    observe(model->snapshot);
    observe(model->busy);
    observe(model->error);
    observe(model->needsReconciliation);
    observe(app->profile);
    const ScratchBoardFigures figures = ScratchBoardFigures::of(model->snapshot.get());
    // Shared by the refresh button and the card watch; actions make their own in scratchAction.
    auto service = std::make_shared<PortalScratchService>(app->client());

    // The top bar: the balance and the refresh button.
    Node refresh = Button(Image("arrow.clockwise"),
                          [app, model, service] { platform::spawn(app->executor(), scratchLoad(model, service)); });
    // Disabled only while busy. A pending reconciliation must leave it enabled, since a successful
    // read is what lifts that block.
    refresh.buttonStyle("bordered")
        .disabled(model->busy.get())
        .accessibilityLabel("刷新")
        .accessibilityIdentifier("scratch.refresh");
    Node balance = Label(app->balanceText() + " 银元", "circle.dotted");
    balance.foregroundStyle(AppTheme::gold()).accessibilityIdentifier("scratch.balance");
    Node topBar = HStack(VerticalAlignment::center, 10, {Spacer(), balance, refresh});
    topBar.font(Font::caption()).tint(AppTheme::accent()).padding(EdgeSet(Edge::trailing), 58);

    std::vector<Node> column{view<GameChannelBanner>(std::string("Scratch")), topBar, heroHeader()};
    if (const auto& error = model->error.get()) {
        Node banner = Label(*error, "exclamationmark.triangle.fill");
        banner.font(Font::subheadline())
            .foregroundStyle(AppTheme::red())
            .padding(12)
            .frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()})
            .background(AppTheme::surfaceInset(), Shape::roundedRectangle(14, RoundedCornerStyle::continuous))
            .accessibilityIdentifier("scratch.error");
        column.push_back(banner);
    }
    // The board's arrangement follows the window's width (the content column is at most 1040
    // wide inside 16 points of inset).
    const bool compactHeight = environment().verticalSizeClass == UserInterfaceSizeClass::compact;
    // The card's panel stands first in a row at every width, the record's beside it when they fit
    // side by side, else under the row: a window turned or resized across the two keeps the card's
    // cells (a coating partly wiped) the views they were.
    Node board = GeometryReader([this, app, figures, compactHeight](const GeometryProxy& geometry) -> Node {
        // A reader 1200 wide is capped at 1072 and yields 1040, one of 390 yields 358, and one
        // narrower than 32 yields 0 instead of a negative width.
        const double contentWidth = std::max(0.0, std::min(geometry.width, 1040.0 + 32) - 32);
        const bool wide = ScratchBoardFigures::wide(contentWidth, compactHeight);
        // Three cases: side by side, the clamped panel width; stacked at compact height, at most
        // 320; stacked otherwise, the full width. A content width of 600 is thus 320 when compact
        // and 600 when not.
        const double cardWidth = wide            ? ScratchBoardFigures::cardPanelWidth(contentWidth, compactHeight)
                                 : compactHeight ? std::min(contentWidth, ScratchBoardFigures::compactCardPanelWidth)
                                                 : contentWidth;
        Node card = cardPanel(app, figures, cardWidth);
        if (wide || compactHeight) card.frame(cardWidth, std::nullopt);
        Node record = recordPanel(figures);
        std::vector<Node> row{card};
        if (wide) row.push_back(record.frame(260, std::nullopt));
        std::vector<Node> column{HStack(VerticalAlignment::top, 24, std::move(row))};
        if (!wide) column.push_back(record);
        Node stack = VStack(HorizontalAlignment::leading, 22, std::move(column));
        stack.accessibilityIdentifier("scratch.board");
        // The two panels are narrower than the column on a wide window: they stand at its leading
        // edge under the hero, as the column's other children do, not centred in the reader.
        if (wide) stack.frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::topLeading()});
        return stack;
    });
    column.push_back(board);
    Node content = VStack(HorizontalAlignment::leading, 22, std::move(column));
    content.padding(16)
        .padding(EdgeSet(Edge::top), 46)
        .frame(FrameLimits{.maxWidth = 1040})
        .frame(FrameLimits{.maxWidth = infinity});
    Node scroll = ScrollView(content, Axis::vertical, true);

    auto exit = onExit_;
    Node back = GlassBackButton{
        "游戏大厅", [exit] {
            if (exit) exit();
        }}.body();
    back.accessibilityIdentifier("game.back").padding(12);
    // What scrolls up under the back button fades into the page first, so the banner's title never
    // reads through the glass of the button (the column's 46 extra points keep it clear at rest).
    const Color page = AppTheme::pageBackground();
    // Solid for the first 87% of its 62 points, about 54, then fading out over the last 8.
    Node scrim = Fill(LinearGradient{{{page, 0}, {page, 0.87}, {page.opacity(0), 1}}});
    // The scrim lies above the scroll view, so it has to let touches through, or the content under
    // it could not be pressed or dragged.
    scrim.frame(FrameLimits{.maxWidth = infinity, .minHeight = 62, .maxHeight = 62})
        .allowsHitTesting(false)
        .accessibilityHidden()
        .accessibilityIdentifier("scratch.topScrim");

    // Drawn back to front: the page colour, the scrolling content, the scrim that fades it, and
    // the back button on top.
    Node screen = ZStack(Alignment::topLeading(),
                         {Fill(AppTheme::pageBackground()).ignoresSafeArea(), scroll, scrim, back});
    screen.foregroundStyle(AppTheme::ink()).frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity});

    // The reveal-all confirmation.
    auto operation = operation_.get();
    std::weak_ptr<AppModel> weakApp = app;
    auto cardID = confirmationCardID_.binding();
    Node cancel = Button(
        "取消", [] {}, ButtonRole::cancel);
    Node confirm = Button("确认刮开", [cardID, model, operation, weakApp] {
        // Read when the button is pressed, not when the alert was built, since the watch may have
        // reloaded the card in between.
        const auto& now = model->snapshot.get();
        const std::optional<std::int64_t> asked = cardID.get();
        // If card 7 was asked about and card 8 is now shown, or none after a reset, nothing is
        // sent. With no card present it matches only if no id was stored.
        const bool sameCard = now && now->card ? asked == now->card->id : !asked;
        if (!sameCard) return;  // the card changed while the alert was up
        if (auto held = weakApp.lock()) launch(held, model, operation, "all", std::nullopt);
    });
    confirm.accessibilityIdentifier("scratch.confirmAll");
    screen.alert("刮开剩余格子？", confirmAll_.binding(), {cancel, confirm},
                 Text("剩余" + std::to_string(figures.remainingCells) + "格，每格" + std::to_string(figures.cost) +
                      "银元，合计费用" + std::to_string(figures.remainingCost) + "银元。按 TG 规则逐格结算。"));

    // The card watch, keyed by the member and the scene phase; leaving resets the model and
    // cancels the running action.
    const auto& profile = app->profile.get();
    const std::int64_t uid = profile ? profile->account.varnuUID : 0;
    const ScenePhase phase = environment().scenePhase;
    platform::Clock* clock = &app->clock();
    // The key joins the member and the phase, so a change in either cancels the running watch and
    // starts a new one; 0 stands for nobody signed in.
    screen
        .task(std::to_string(uid) + "-" + std::string(rawValue(phase)), TaskPriority::userInitiated,
              [model, service, clock, phase]() -> Task<void> {
                  return scratchCardWatch(model, service, clock, phase == ScenePhase::active);
              })
        .onDisappear([model, operation] {
            // The reset starts a new generation, so a late answer cannot fill the cleared model.
            // The cancellation then keeps scratchAction from refreshing the wallet; the handle is
            // empty if no action was launched.
            model->reset();
            if (operation->task) operation->task->cancel();
        })
        .accessibilityIdentifier("game.scratch");
    return screen;
}

// ---- countdown -----------------------------------------------------------------------------------

Node ScratchCountdown::body() {
    // The counter read below has no use as a number; reading it ties this view to the ticker, so
    // each increment draws the text again.
    auto app = environmentObject<AppModel>();
    (void)tick_.get();
    platform::Clock* clock = &app->clock();
    // Worked out from the expiry on each pass instead of counted down, so a late tick cannot make
    // it drift. Past the expiry it stays at 0 until the card watch reloads the card.
    const std::int64_t left = ScratchBoardFigures::secondsLeft(expiresAtMs_, scratchNowMs(*clock));
    Node text = Text("剩余操作时间 " + std::to_string(left) + " 秒");
    text.font(Font::subheadline().bold())
        .foregroundStyle(AppTheme::accent())
        .accessibilityIdentifier("scratch.countdown");
    auto tick = tick_.binding();
    // Keyed by the expiry, so a card with a new one gets a new ticker and the old one is
    // cancelled.
    text.task(expiresAtMs_, TaskPriority::userInitiated, [tick, clock]() -> Task<void> {
        // The coroutine takes its values as parameters, which are copied into its frame. A
        // lambda's captures stay in the closure object, and a coroutine using them after its first
        // suspension would outlive that object.
        return [](Binding<int> tick, platform::Clock* clock) -> Task<void> {
            while (!platform::isCancelled()) {
                try {
                    co_await platform::sleepFor(*clock, std::chrono::seconds(1));
                } catch (const platform::CancellationError&) {
                    co_return;
                }
                tick.set(tick.get() + 1);
            }
        }(tick, clock);
    });
    return text;
}

// ---- lobby card ----------------------------------------------------------------------------------

Node ScratchLobbyEntryCard::body() {
    auto open = onOpen_;
    Node title = HStack(
        VerticalAlignment::center, 14,
        {Image("square.grid.3x3.fill").font(Font::system(34)).foregroundStyle(AppTheme::gold()).frame(52, std::nullopt),
         VStack(HorizontalAlignment::leading, 4,
                {Text("刮刮卡").font(Font::title2().bold()).foregroundStyle(AppTheme::ink()),
                 Text("九格惊喜 · TG 同步").foregroundStyle(AppTheme::inkMuted())}),
         Spacer()});
    // The price is literal text equal to the default cost in ScratchBoardFigures; the lobby card
    // has no snapshot to take it from, so the two must be changed together.
    Node price = HStack(VerticalAlignment::center, 10,
                        {statusBadge("100 银元 / 格", AppTheme::gold()),
                         Text("开卡免费").font(Font::caption()).foregroundStyle(AppTheme::green())});
    Node enter = Button(PrimaryCapsuleButtonStyle::makeBody(Text("进入刮刮卡"), false), [open] {
        if (open) open();
    });
    // The label is already drawn as a finished capsule, so the plain style keeps the button from
    // adding a look of its own.
    enter.buttonStyle("plain").accessibilityIdentifier("lobby.card.scratch.enter");
    Node column = VStack(
        HorizontalAlignment::leading, 14,
        {title, price,
         Text("手指滑动或轻点刮开，支持一键揭晓。").font(Font::subheadline()).foregroundStyle(AppTheme::inkMuted()),
         enter});
    column.padding(20).frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()});
    return GameArtworkCard::body(column, GameLobbyEntry::scratch).accessibilityIdentifier("lobby.card.scratch");
}

}  // namespace varnu
