/*
 * Draws the forum dice page from the model's published state and turns taps into calls on the
 * model; the lobby's entry card is built at the end. The page stacks a header card and, once an
 * overview is held, the topic, betting, automatic betting, streak and record cards, then wraps
 * them in a scroll view with a toolbar and two alerts. Ticks and edits go straight to the model,
 * while a submission or the start of automatic betting first passes through confirmation_, whose
 * alert spawns the task that sends it. A polling task attached to the page reloads the overview,
 * and the observed fields bring the result back into the next drawing.
 */
#include "VarnuIOS/games/dice/DiceForumView.h"

#include <chrono>
#include <cmath>

#include "Platform/Concurrency/Sleep.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "VarnuIOS/games/views/GameArtwork.h"
#include "VarnuIOS/look/AppTheme.h"
#include "VarnuIOS/look/SharedLook.h"
#include "VarnuIOS/model/portal/PortalDiceAutoBet.h"
#include "VarnuIOS/model/portal/PortalDiceRecord.h"
#include "VarnuIOS/model/portal/PortalDiceRound.h"
#include "VarnuIOS/model/portal/PortalNumberText.h"
#include "VarnuIOS/session/AppModel.h"

namespace varnu {

using namespace platform::ui;
using platform::Task;

// Writes the kind, a space and the grouped stake of each bet, in the order given. An empty list
// gives an empty string, and the separator stands between bets only, never first or last.
std::string DiceForumView::betsText(const std::vector<PortalDiceBet>& bets, const std::string& separator,
                                    const std::string& locale) {
    std::string text;
    for (const auto& bet : bets) {
        // Text is empty only before the first bet, since each bet adds at least the space between
        // kind and stake; that makes it a sufficient test for "not the first".
        if (!text.empty()) text += separator;
        text += std::string(rawValue(bet.kind)) + " " + groupedInteger(bet.amount, locale);
    }
    return text;
}

// A total below 1 means a job without an end, matching the rounds field where 0 stands for
// unlimited: 3 completed rounds of 10 read "3/10 轮", and 3 of 0 read "3/∞ 轮".
std::string DiceForumView::progressText(const PortalDiceAutoBet& job) {
    return std::to_string(job.completedRounds) + "/" +
           (job.totalRounds < 1 ? std::string("∞") : std::to_string(job.totalRounds)) + " 轮";
}

// Gives the balance as a grouped whole number, or nothing when there is no number that can be
// shown, in which case the topic heading goes without its detail.
std::optional<std::string> DiceForumView::magicText(std::optional<double> magic, const std::string& locale) {
    // NaN and the infinities have to go before the cast below, because converting them to an
    // integer is undefined behaviour.
    if (!magic || !std::isfinite(*magic)) return std::nullopt;
    // Cuts toward zero instead of rounding, so a balance is not shown larger than it is: 1234.9
    // becomes 1234, and -0.5 becomes 0.
    const double whole = std::trunc(*magic);
    // An int64 ends near 9.223e18, and a double beyond that cannot be cast with a defined result.
    // The limit of 9.2e18 lies a little inside the range on both sides, so the cast that follows
    // fits.
    if (whole >= 9.2e18 || whole <= -9.2e18) return std::nullopt;
    return groupedInteger(static_cast<std::int64_t>(whole), locale);
}

namespace {

std::string diceKindName(PortalDiceKind kind) { return std::string(rawValue(kind)); }

// The single-line field that selects its whole text at every tap into it, the tap that starts
// editing included, so that typing replaces what it holds instead of extending it (the page
// selects on the release of each press into it, once the press has placed its caret).
struct SelectAllAmountTextField {
    std::string placeholder;
    Binding<std::string> text;
    Node body() const {
        // The binding is passed on as it is, so the caller decides what an edit stores and what
        // the field shows afterwards.
        Node field = TextField(placeholder, text);
        field.selectsAllOnFocus();
        return field;
    }
};

// The stake field of one kind: "金额" when empty, a number pad, right-aligned, in the body font.
// Its coordinator hands every edit, raw, to the binding; the model keeps the digits (at most ten)
// and the field shows what the model stored, so removed characters vanish at once. A change from
// outside (the model restoring a stake) shows without counting as an edit.
struct DiceAmountField {
    Binding<std::string> text;
    std::string identifier;

    // Lives as long as the field; `parent` is the latest field value, so an edit goes to the
    // current binding.
    struct Coordinator;
    // Only declared here: Coordinator holds a DiceAmountField by value, so it can be defined only
    // once this struct is complete, and this function's body has to come after that definition.
    Coordinator makeCoordinator() const;
    Node body() const;
};

struct DiceAmountField::Coordinator {
    // A copy and not a reference, so the coordinator stays usable after the field value it was
    // made from is gone.
    DiceAmountField parent;
    // The field's text changed by an edit: written to the binding unchanged.
    void changed(const std::string& edited) const { parent.text.set(edited); }
};

DiceAmountField::Coordinator DiceAmountField::makeCoordinator() const { return Coordinator{*this}; }

Node DiceAmountField::body() const {
    const Coordinator coordinator = makeCoordinator();
    // Both closures capture the coordinator by value, since this function's local ends before the
    // first edit arrives. Reading goes back to the outer binding each time, which is how the field
    // comes to show the stored digits and not the typed text.
    Binding<std::string> edits([coordinator] { return coordinator.parent.text.get(); },
                               [coordinator](const std::string& edited) { coordinator.changed(edited); });
    Node field = SelectAllAmountTextField{"金额", edits}.body();
    // The text is drawn in the ink colour rather than white: the field lies on the light inset
    // fill in the light scheme, where white would not read.
    field.keyboardType("numberPad")
        .multilineTextAlignment(TextAlignment::trailing)
        .font(Font::body())
        .foregroundStyle(AppTheme::ink())
        .accessibilityLabel("下注金额")
        .accessibilityIdentifier(identifier);
    return field;
}

// One of the screen's cards: the content on the card surface, clipped, with depth and a border.
Node diceCard(Node content, double radius, Color border, ColorScheme scheme, double inset = 16) {
    // The same radius and corner style serve the clip here and the border below; if they differed,
    // the border would leave the card's edge at the corners.
    const Shape shape = Shape::roundedRectangle(radius, RoundedCornerStyle::continuous);
    // The order matters: the padding comes before the background so that the surface covers it,
    // and the full width comes before it too, so that a card with short content still spans the
    // column.
    content.padding(inset)
        .frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()})
        .background(appCardSurface(scheme))
        .clipShape(shape);
    Node card = lightCardDepth(content);
    // The border is laid over the finished card, after the clip. A stroke is centred on its path,
    // so clipping afterwards would cut off its outer half.
    card.overlay(RoundedRectangle(radius, RoundedCornerStyle::continuous).stroke(border, 1));
    return card;
}

// Adds up the stakes and stays at INT64_MAX when the sum no longer fits. The bets come from
// selectedBets(), whose stakes are at least 1, so once the limit is reached each further addition
// overflows again and the total remains there.
std::int64_t diceTotal(const std::vector<PortalDiceBet>& bets) {
    std::int64_t total = 0;
    for (const auto& bet : bets)
        if (__builtin_add_overflow(total, bet.amount, &total)) total = INT64_MAX;
    return total;
}

// The loads while the screen is shown: one at once, then one 4 s after each ends.
Task<void> diceReloads(std::shared_ptr<DiceForumModel> model, platform::Clock* clock) {
    // Loads before the first wait, so the page does not stay on its placeholder for the length of
    // a pause.
    co_await model->refresh();
    while (true) {
        // The page may have gone while the load was running; checking here ends the loop without
        // starting another wait.
        if (platform::isCancelled()) co_return;
        try {
            // The pause is counted from the end of a load, not from its start, so loads of this
            // loop never overlap: with a load of 1.5 s, the next one starts 5.5 s after the last
            // one started. The clock is passed in, so the waiting follows the app's clock.
            co_await platform::sleepFor(*clock, std::chrono::seconds(4));
        } catch (const platform::CancellationError&) {
        }
        // A cancelled sleep lands here with its exception swallowed, and this check turns it into
        // a normal return. Without it, one more load would run for a page that is no longer shown.
        if (platform::isCancelled()) co_return;
        co_await model->refresh();
    }
}

// A free function and not a capturing lambda coroutine: parameters are copied into the coroutine's
// frame, whereas a lambda's captures live in the lambda object and would dangle if that were
// destroyed while the coroutine is suspended. The two functions below take their arguments by
// value for the same reason.
Task<void> diceRefresh(std::shared_ptr<DiceForumModel> model) { co_await model->refresh(); }
// Carries only the choice between the two kinds of submission. The bets are not passed along, so
// the model determines them itself when the task runs.
Task<void> diceConfirmed(std::shared_ptr<DiceForumModel> model, bool automatic) {
    if (automatic) co_await model->startAutoBet();
    else co_await model->placeBets();
}
// The action is taken by value and moved on, since the button that was pressed may be gone before
// the request is answered.
Task<void> diceControl(std::shared_ptr<DiceForumModel> model, std::string action) {
    co_await model->controlAutoBet(std::move(action));
}

}  // namespace

// Runs anew for each drawing, so it keeps nothing in locals that must last: the pending
// confirmation lives in confirmation_ and the rest in the model. The closures made here capture
// the model's shared_ptr by value and read through it when they run, not at drawing time.
Node DiceForumView::body() {
    auto app = environmentObject<AppModel>();
    auto model = model_.get();
    const auto& overview = observe(model->overview).get();
    const auto& enabled = observe(model->enabled).get();
    // Observed for its changes alone, like the rounds and the messages below; the values are read
    // later through the model. Without this line an edited stake would not update the total or the
    // submit button.
    observe(model->amounts);
    observe(model->autoRounds);
    const auto& pauses = observe(model->autoPauseKinds).get();
    const bool busy = observe(model->busy).get();
    observe(model->errorMessage);
    observe(model->noticeMessage);
    const ColorScheme scheme = environment().colorScheme;
    const std::string locale = app->locale();
    platform::Executor* executor = &app->executor();
    // Computed once per drawing and used for both the total and the submit button, so the two
    // cannot disagree about which bets count.
    const std::vector<PortalDiceBet> selected = model->selectedBets();

    // ---- header
    const bool cookie = overview && overview->cookieConfigured;
    // The badge also shows the missing cookie state as long as no overview is held, because the
    // flag needs both an overview and its cookieConfigured.
    Node header = HStack(VerticalAlignment::center, 12,
                         {VStack(HorizontalAlignment::leading, 4,
                                 // The title keeps its one line (the caption below may wrap) and the badge its
                                 // width: where a phone leaves them less room than both need, the title is drawn
                                 // smaller, rather than pushing the badge out over the card's edge.
                                 {Text("🎲 VARNU 论坛骰子")
                                      .font(Font::title2().bold())
                                      .foregroundStyle(AppTheme::ink())
                                      .lineLimit(1)
                                      .minimumScaleFactor(0.7)
                                      .accessibilityIdentifier("dice.title"),
                                  Text("由 VPS 读取论坛开奖记录并提交回帖")
                                      .font(Font::caption())
                                      .foregroundStyle(AppTheme::inkMuted())
                                      .accessibilityIdentifier("dice.caption")}),
                          Spacer(),
                          statusBadge(cookie ? "Cookie 正常" : "需要 Cookie",
                                      cookie ? AppTheme::green() : AppTheme::red())
                              .fixedSize()
                              .accessibilityIdentifier("dice.cookie")});
    std::vector<Node> cards{
        diceCard(header, 24, AppTheme::accent().opacity(0.4), scheme, 18).accessibilityIdentifier("dice.header")};

    // A handle to the view's state that closures can copy. The submit and start buttons set it to
    // open the alert, and the alert's binding clears it.
    auto confirmation = confirmation_.binding();
    if (!overview) {
        // Holds the place of the cards with a height of at least 200. The header card above it and
        // the toolbar are there in either case, so the page can be closed or reloaded while
        // nothing has been loaded.
        Node placeholder = Spacer();
        placeholder.frame(FrameLimits{.maxWidth = infinity, .minHeight = 200}).accessibilityIdentifier("dice.loading");
        cards.push_back(placeholder);
    } else {
        // ---- topic
        const auto& round = overview->currentRound;
        const bool open = round && round->canBet;
        std::vector<Node> topicRow{
            statusBadge(open ? "开放下注" : "等待开奖", open ? AppTheme::accent() : AppTheme::inkMuted())
                .accessibilityIdentifier("dice.roundState")};
        // Without a round, or with no bets in it, the whole text is left out, so the label never
        // stands there with nothing after it.
        if (round && !round->myBets.empty())
            topicRow.push_back(Text("已下注：" + betsText(round->myBets, " · ", locale))
                                   .font(Font::caption())
                                   .foregroundStyle(AppTheme::gold())
                                   .accessibilityIdentifier("dice.myBets"));
        // Stays empty when the balance is missing or cannot be shown; the prefix is added only to
        // a real number, so the heading gets either the complete detail or none.
        std::optional<std::string> magic = magicText(overview->siteMagic, locale);
        if (magic) magic = "魔力 " + *magic;
        Node topic = VStack(HorizontalAlignment::leading, 10,
                            {sectionHeading("当前下注主题", magic),
                             Text(round ? round->title : "尚未读取到开放主题")
                                 .font(Font::headline())
                                 .foregroundStyle(AppTheme::ink())
                                 .accessibilityIdentifier("dice.topic"),
                             HStack(VerticalAlignment::center, 10, std::move(topicRow))});
        cards.push_back(diceCard(topic, 18, AppTheme::line(), scheme));

        // ---- bets
        // By the width's class, known from the first frame: a compact page (a phone upright's, at
        // most 430 wide, and the sheet the screen is presented in at every size) stacks them, a
        // regular one keeps them beside the kinds. A page that learned its width from the scroll
        // view did so only once the overview came, and moved the checkboxes from under a press.
        const bool fieldsInline = environment().horizontalSizeClass != UserInterfaceSizeClass::compact;
        std::vector<Node> cells;
        for (PortalDiceKind kind : allPortalDiceKinds) {
            const std::string name = diceKindName(kind);
            // The enum's number, not the displayed name, goes into the accessibility identifiers,
            // so they do not depend on the wording. Changing the enum's values changes the
            // identifiers of the ticks, the stake fields and the pause chips.
            const std::string raw = std::to_string(static_cast<int>(kind));
            Node box = Button(
                Image(enabled.count(kind) ? "checkmark.square.fill" : "square").foregroundStyle(AppTheme::accent()),
                [model, kind] { model->toggle(kind); });
            box.buttonStyle("plain")
                .accessibilityLabel(name)
                .accessibilityAddTraits(enabled.count(kind) ? "isSelected" : "isButton")
                .accessibilityIdentifier("dice.tick." + raw);
            // The getter looks the stake up at each read, and a kind without an entry reads as
            // empty, which brings up the field's placeholder. It uses find and not operator[],
            // because reading must not add entries to the published map.
            Binding<std::string> text(
                [model, kind] {
                    auto f = model->amounts->find(kind);
                    return f == model->amounts->end() ? std::string() : f->second;
                },
                [model, kind](std::string value) { model->setAmount(value, kind); });
            Node field = DiceAmountField{text, "dice.amount." + raw}.body();
            // The negative layout priority lets the checkbox and the kind's name take their widths
            // first and leaves the field the rest. The fixed height of 26 plus the padding of 9 on
            // each side gives a box 44 high.
            field.frame(FrameLimits{.maxWidth = infinity, .minHeight = 26, .maxHeight = 26})
                .layoutPriority(-1)
                .padding(9)
                .background(AppTheme::surfaceInset(), Shape::roundedRectangle(10, RoundedCornerStyle::continuous));
            Node kindName = Text(name).font(Font::headline()).foregroundStyle(AppTheme::ink()).fixedSize();
            // Beside the kind where the cell leaves the field room for a stake; under it on a
            // phone, whose cells left "豹子"'s field a few digits and its placeholder cut.
            Node cell = fieldsInline ? VStack(HorizontalAlignment::leading, 8,
                                              {HStack(VerticalAlignment::center, 8, {box, kindName, field})})
                                     : VStack(HorizontalAlignment::leading, 8,
                                              {HStack(VerticalAlignment::center, 8, {box, kindName, Spacer()}), field});
            cell.padding(9).background(AppTheme::surfaceMuted(),
                                       Shape::roundedRectangle(13, RoundedCornerStyle::continuous));
            cells.push_back(cell);
        }
        Node grid = LazyVGrid({GridItem::flexible(10), GridItem::flexible(10)}, 10, std::move(cells));
        // Sends nothing by itself: it stores a confirmation built from the stakes as they are at
        // the moment of the tap, and storing it is what opens the alert.
        Node submit = Button(PrimaryCapsuleButtonStyle::makeBody(Text("提交下注"), false),
                             [model, confirmation, locale] { confirmation.set(model->confirmation(false, locale)); });
        // Needs at least one ticked kind with a valid stake, a round that accepts bets and no
        // operation in flight; any one of these missing disables the button.
        submit.buttonStyle("plain").disabled(selected.empty() || !open || busy).accessibilityIdentifier("dice.submit");
        Node totalRow = HStack(VerticalAlignment::center, 10,
                               {Text("合计 " + groupedInteger(diceTotal(selected), locale))
                                    .font(Font::headline())
                                    .foregroundStyle(AppTheme::gold())
                                    .accessibilityIdentifier("dice.total"),
                                Spacer(), submit});
        Node bets = VStack(HorizontalAlignment::leading, 12,
                           {sectionHeading("本轮下注", "多选按 30 秒间隔依次回帖"), grid, totalRow});
        cards.push_back(diceCard(bets, 20, AppTheme::gold().opacity(0.4), scheme));

        // ---- automatic betting
        const PortalDiceAutoBet& job = overview->autoBet;
        // Reads and writes through the model, so the field shows what setAutoRounds kept of an
        // edit.
        Binding<std::string> rounds([model] { return model->autoRounds.get(); },
                                    [model](std::string value) { model->setAutoRounds(value); });
        Node roundsField = TextField("轮数（0=无限）", rounds);
        roundsField.keyboardType("numberPad")
            .foregroundStyle(AppTheme::ink())
            .accessibilityIdentifier("dice.rounds")
            .padding(12)
            .background(AppTheme::surfaceInset(), Shape::roundedRectangle(12, RoundedCornerStyle::continuous));
        std::vector<Node> chips{Text("命中暂停").font(Font::caption()).foregroundStyle(AppTheme::inkMuted())};
        for (PortalDiceKind kind : allPortalDiceKinds) {
            Node chip = Button(Text(diceKindName(kind)).font(Font::caption().bold()),
                               [model, kind] { model->togglePause(kind); });
            // The colour and the accessibility trait both come from the same set, so what is seen
            // and what is read out agree about which kinds pause the job.
            chip.buttonStyle("plain")
                .foregroundStyle(pauses.count(kind) ? AppTheme::accent() : AppTheme::inkMuted())
                .accessibilityAddTraits(pauses.count(kind) ? "isSelected" : "isButton")
                .accessibilityIdentifier("dice.pause." + std::to_string(static_cast<int>(kind)));
            chips.push_back(chip);
        }
        // Builds one button that controls the running job. The handler copies the action for each
        // press, so the button can be pressed repeatedly; the order of quick presses is settled in
        // the model, which is why these buttons are not disabled while it is busy.
        auto control = [model, executor](const std::string& title, std::string action, const std::string& id,
                                         ButtonRole role) {
            Node button = Button(
                title, [model, executor, action] { platform::spawn(*executor, diceControl(model, action)); }, role);
            button.buttonStyle("bordered").accessibilityIdentifier(id);
            return button;
        };
        // The job's status chooses the buttons: RUNNING offers pause and stop, PAUSED and ERROR
        // offer resume and stop, and any other text offers the start. The comparison is exact, so
        // a new status name falls into the last group until it is added here.
        std::vector<Node> buttons;
        if (job.status == "RUNNING") {
            buttons.push_back(control("暂停", "pause", "dice.auto.pause", ButtonRole::none));
            buttons.push_back(control("停止", "stop", "dice.auto.stop", ButtonRole::destructive));
        } else if (job.status == "PAUSED" || job.status == "ERROR") {
            buttons.push_back(control("继续", "resume", "dice.auto.resume", ButtonRole::none));
            buttons.push_back(control("停止", "stop", "dice.auto.stop", ButtonRole::destructive));
        } else {
            // Goes through the same confirmation state as the submit button, with the automatic
            // flag set; that flag later decides which operation the confirm button runs.
            Node start = Button("开始自动下注",
                                [model, confirmation, locale] { confirmation.set(model->confirmation(true, locale)); });
            start.buttonStyle("bordered").accessibilityIdentifier("dice.auto.start");
            buttons.push_back(start);
        }
        std::vector<Node> autoRows{sectionHeading("自动下注", job.status),
                                   HStack(VerticalAlignment::center, 10,
                                          {roundsField, Text(progressText(job))
                                                            .font(Font::caption())
                                                            .foregroundStyle(AppTheme::inkMuted())
                                                            .accessibilityIdentifier("dice.auto.progress")}),
                                   HStack(VerticalAlignment::center, 12, std::move(chips)),
                                   HStack(VerticalAlignment::center, 10, std::move(buttons))};
        if (!job.message.empty())
            autoRows.push_back(Text(job.message)
                                   .font(Font::caption())
                                   .foregroundStyle(AppTheme::inkMuted())
                                   .accessibilityIdentifier("dice.auto.message"));
        Node autoCard = VStack(HorizontalAlignment::leading, 12, std::move(autoRows));
        cards.push_back(diceCard(autoCard.accessibilityIdentifier("dice.auto"), 20, AppTheme::line(), scheme));

        // ---- statistics
        std::vector<Node> statRows{
            sectionHeading("当前未出轮数", "校验 " + std::to_string(overview->historyCount) + " 条")};
        // Walks the fixed list of kinds and not the maps, so each kind gets a row in the same
        // order even if the overview has no entry for it.
        for (PortalDiceKind kind : allPortalDiceKinds) {
            const auto exact = overview->exactKinds.find(kind);
            const auto streak = overview->missingStreaks.find(kind);
            // A kind missing from the map counts as not exact. The wording follows from this: a
            // streak of 12 reads "已连续12 轮未出" when exact and "至少连续12 轮未出" when it is only a lower
            // bound.
            const bool isExact = exact != overview->exactKinds.end() && exact->second;
            const std::int64_t n = streak == overview->missingStreaks.end() ? 0 : streak->second;
            statRows.push_back(
                HStack(VerticalAlignment::center, 8,
                       {Text(diceKindName(kind)).foregroundStyle(AppTheme::ink()),
                        Text(std::string(isExact ? "已连续" : "至少连续") + std::to_string(n) + " 轮未出")
                            .foregroundStyle(AppTheme::inkMuted())})
                    .font(Font::subheadline()));
        }
        cards.push_back(diceCard(VStack(HorizontalAlignment::leading, 10, std::move(statRows)), 20,
                                 AppTheme::gold().opacity(0.35), scheme));

        // ---- records
        std::vector<Node> recordRows{sectionHeading("最近开奖", std::to_string(overview->records.size()) + " 期")};
        // Rows are identified by the topic's ID and not by position, so a reload that puts a new
        // draw into the list does not turn the existing rows into other ones.
        recordRows.push_back(ForEach(
            overview->records, [](const PortalDiceRecord& r) { return r.topicID; },
            [&](const PortalDiceRecord& r) {
                std::vector<Node> lines{
                    Text(r.title).font(Font::subheadline().bold()).foregroundStyle(AppTheme::ink()),
                    Text(r.dice + " · " + r.at).font(Font::caption()).foregroundStyle(AppTheme::inkMuted())};
                // No line at all without a value, which is different from a result of zero.
                if (r.profitLoss) {
                    const std::int64_t pl = *r.profitLoss;
                    // Only the plus is added here; a negative number brings its own sign. Zero
                    // counts with the gains and shows as "+0" in green, since only values below
                    // zero are red.
                    lines.push_back(Text("本期盈亏 " + std::string(pl >= 0 ? "+" : "") + groupedInteger(pl, locale))
                                        .font(Font::caption())
                                        .foregroundStyle(pl < 0 ? AppTheme::red() : AppTheme::green()));
                }
                Node row = HStack(
                    VerticalAlignment::center, 10,
                    {VStack(HorizontalAlignment::leading, 4, std::move(lines)), Spacer(),
                     Text(diceKindName(r.result)).font(Font::headline().bold()).foregroundStyle(AppTheme::green())});
                row.padding(13).background(AppTheme::surfaceMuted(),
                                           Shape::roundedRectangle(14, RoundedCornerStyle::continuous));
                return row;
            }));
        cards.push_back(diceCard(
            VStack(HorizontalAlignment::leading, 10, std::move(recordRows)).accessibilityIdentifier("dice.records"), 20,
            AppTheme::line(), scheme));
    }

    Node banner = view<GameChannelBanner>(std::string("Dice"));
    // The banner lies outside the padded column, so it needs the same 18 at the sides to line up
    // with the cards.
    banner.padding(EdgeSet::horizontal(), 18);
    Node column = VStack(HorizontalAlignment::leading, 16, std::move(cards));
    column.padding(18);
    Node scroll = ScrollView(VStack(HorizontalAlignment::leading, 0, {banner, column}), Axis::vertical, true);
    // Returns the task of the load itself and does not spawn one, so the pull gesture can wait for
    // the load to end.
    scroll.background(Fill(AppTheme::pageBackground()).ignoresSafeArea()).refreshable([model]() -> Task<void> {
        return diceRefresh(model);
    });

    auto dismiss = environment().dismiss;
    Node close = Button("关闭", [dismiss] {
        if (dismiss) dismiss();
    });
    close.accessibilityIdentifier("game.back");
    // Here nothing waits for the result, so the load is spawned on the app's executor; what it
    // brings reaches the page through the observed fields.
    Node reload = Button(Image("arrow.clockwise"),
                         [model, executor] { platform::spawn(*executor, diceRefresh(model)); });
    reload.accessibilityLabel("刷新").accessibilityIdentifier("dice.refresh");
    close.attribute("toolbarPlacement", "topBarLeading");
    reload.attribute("toolbarPlacement", "topBarTrailing");
    scroll.navigationTitle("论坛骰子").toolbar({close, reload});

    // ---- the confirmation, then the message alert
    const auto& pending = confirmation_.get();
    // Turns the optional confirmation into the shown state the alert asks for. Closing the alert
    // clears the confirmation, while a request to show it is ignored, because there would be no
    // title or message to go with it.
    Binding<bool> confirming([confirmation] { return confirmation.get().has_value(); },
                             [confirmation](bool shown) {
                                 if (!shown) confirmation.set(std::nullopt);
                             });
    // Copied while the confirmation is still set. Closing the alert clears confirmation_, so a
    // handler that read it at the tap could find it empty and lose the choice between the two
    // operations.
    const bool automatic = pending && pending->automatic;
    // Spawned on the app's executor and not run in the page's own task, so closing the page while
    // bets are being sent one by one does not cancel the rest.
    Node confirm = Button("确认", [model, executor, automatic] {
        platform::spawn(*executor, diceConfirmed(model, automatic));
    });
    confirm.accessibilityIdentifier("dice.confirm");
    // Has nothing to do itself: dismissing the alert clears the confirmation through the binding
    // above, and no request has been sent yet.
    Node cancel = Button(
        "取消", [] {}, ButtonRole::cancel);
    cancel.accessibilityIdentifier("dice.cancel");
    scroll.alert(pending ? pending->title : "", confirming, {confirm, cancel}, Text(pending ? pending->message : ""));

    // One alert serves both messages and is shown while either is set; dismissing it clears them
    // together.
    Binding<bool> messages([model] { return model->errorMessage->has_value() || model->noticeMessage->has_value(); },
                           [model](bool shown) {
                               if (!shown) model->dismissMessages();
                           });
    Node understood = Button("知道了", [model] { model->dismissMessages(); });
    understood.accessibilityIdentifier("dice.alert.ok");
    // The error comes first when both messages are set. The empty text is used only while the
    // alert is hidden.
    const std::string message = model->errorMessage->value_or(model->noticeMessage->value_or(""));
    Node page = NavigationStack(scroll);
    // Attached to the navigation stack, whereas the confirmation is attached to the scroll view
    // inside it, so each of the two alerts has a node of its own.
    page.alert("提示", messages, {understood}, Text(message).accessibilityIdentifier("dice.alert.message"));

    platform::Clock* clock = &app->clock();
    // Ties the polling to the page: the loop has no end of its own and stops only through the
    // cancellation of this task.
    page.task([model, clock]() -> Task<void> { return diceReloads(model, clock); })
        .accessibilityIdentifier("game.dice");
    return page;
}

Node DiceForumEntryCard::body() {
    // The button's closure captures this copy and not the view, so it stays valid after the card
    // value that built it is gone.
    auto open = open_;
    // Only looks like a button. The whole card below is the one control, so a tap anywhere on it
    // opens the screen and no second tap target lies inside the first.
    Node enter = Text("进入");
    enter.font(Font::headline())
        .foregroundStyle(AppTheme::pageBackground())
        .padding(EdgeSet::horizontal(), 20)
        .frame(FrameLimits{.minHeight = 48})
        .background(AppTheme::accent(), Shape::capsule(RoundedCornerStyle::continuous))
        // At its ideal width: in the room a phone leaves beside the description the word would wrap.
        .fixedSize(true, false);
    Node row =
        HStack(VerticalAlignment::center, 16,
               {Image("dice.fill").font(Font::system(34)).foregroundStyle(AppTheme::gold()).frame(52, std::nullopt),
                VStack(HorizontalAlignment::leading, 4,
                       {Text("论坛骰子").font(Font::title2().bold()).foregroundStyle(AppTheme::ink()),
                        Text("开奖记录、统计、单轮与自动下注").foregroundStyle(AppTheme::inkMuted())}),
                Spacer(), enter.accessibilityIdentifier("lobby.card.dice.enter")});
    row.padding(20);
    Node card = GameArtworkCard::body(row, GameLobbyEntry::dice);
    // The callback may be empty, and calling an empty one would fail, so a card without it simply
    // does nothing when tapped.
    Node button = Button(card, [open] {
        if (open) open();
    });
    button.buttonStyle("plain").accessibilityIdentifier("lobby.card.dice");
    return button;
}

}  // namespace varnu
