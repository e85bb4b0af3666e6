/*
 * Draws the lucky wheel and horse panels from the snapshots they hold and turns their presses into
 * AppModel calls. Both bodies read the model's busy flag and last error; busy switches the action
 * buttons off, and the error becomes a line in the panel. A press spawns a task on the model's
 * executor, and its handler captures the model and the values it needs instead of the panel. The
 * amount for a new player race is the one typed input: it passes through floatingMiniAmountFilter,
 * is parsed in body() and goes out with the create button.
 */
#include "VarnuIOS/miniapp/FloatingMiniWheelHorsePanels.h"

#include <algorithm>

#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Foundation/TextFormat.h"
#include "VarnuIOS/look/AppTheme.h"
#include "VarnuIOS/miniapp/FloatingMiniGameContent.h"
#include "VarnuIOS/miniapp/FloatingMiniGameVocabulary.h"
#include "VarnuIOS/model/portal/PortalNumberText.h"
#include "VarnuIOS/session/AppModel.h"

namespace varnu {

using namespace platform::ui;
using platform::Task;

namespace {

// A block of the horse panel: the rows on the canvas colour in a rounded rectangle.
Node wheelHorseBlock(std::vector<Node> rows, double spacing, double opacity, double radius) {
    // The full-width frame with leading alignment makes blocks equally wide whatever their rows
    // hold, so the status and race blocks line up.
    Node block = VStack(HorizontalAlignment::leading, spacing, std::move(rows));
    block.padding(8)
        .frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()})
        .background(
            RoundedRectangle(radius, RoundedCornerStyle::continuous).fill(AppTheme::pageBackground().opacity(opacity)));
    return block;
}

// One care bar: the label, the value clamped to 0…100 as a bar and as a number.
Node horseCareBar(const std::string& label, std::int64_t value, const std::string& identifier) {
    // Bar and number both use the clamped value, so they can't disagree: 130 gives a full bar and
    // "100", -5 an empty bar and "0".
    const std::int64_t clamped = std::clamp<std::int64_t>(value, 0, 100);
    Node bar = ProgressView(static_cast<double>(clamped) / 100.0);
    bar.tint(AppTheme::success());
    Node row = HStack(VerticalAlignment::center, 5,
                      {Text(label)
                           .font(Font::system(9))
                           .foregroundStyle(AppTheme::muted())
                           .frame(FrameLimits{.minWidth = 28, .maxWidth = 28, .alignment = Alignment::leading()}),
                       bar,
                       Text(std::to_string(clamped)).font(Font::system(9).bold()).foregroundStyle(AppTheme::ink())});
    row.accessibilityIdentifier(identifier);
    return row;
}

}  // namespace

// ---- the lucky wheel

std::string FloatingMiniLuckyPanel::resultLabel(const PortalLuckySpinResult& result) {
    // Prefers the featured prize, then the last stop, then a plain "draw finished" text, so a
    // result without either still gets a line. back() needs the test for empty before it.
    if (result.featured) return result.featured->label;
    if (!result.stops.empty()) return result.stops.back().label;
    return "已完成抽奖";
}

// Takes the first two entries in the order of the snapshot and puts the line break before the
// second, so there is none at the end. An empty list gives an empty string, which body() avoids by
// leaving the row out.
std::string FloatingMiniLuckyPanel::recentLines(const PortalLuckySnapshot& snapshot, const std::string& locale) {
    std::string lines;
    for (std::size_t i = 0; i < snapshot.recent.size() && i < 2; ++i) {
        if (i > 0) lines += "\n";
        lines += luckySpinSummary(snapshot.recent[i], locale);
    }
    return lines;
}

Node FloatingMiniLuckyPanel::body() {
    const std::string locale = model_->locale();
    const bool busy = observe(model_->luckyBusy).get();
    const auto& error = observe(model_->luckyError).get();
    // A reference, not a copy: the rows below read straight from the panel's snapshot.
    const PortalLuckySnapshot& s = snapshot_;

    std::vector<Node> rows;
    rows.push_back(Text("幸运轮盘").font(Font::headline().bold()).foregroundStyle(AppTheme::ink()));
    rows.push_back(
        HStack(VerticalAlignment::center, 5,
               {view<FloatingMiniStatPill>("免费 " + std::to_string(s.freeSpins) + " 次", AppTheme::success()),
                view<FloatingMiniStatPill>("单次 " + groupedInteger(s.costPerSpin, locale), AppTheme::gold()),
                view<FloatingMiniStatPill>("上限 " + std::to_string(s.maxSpins) + " 抽", AppTheme::muted())})
            .accessibilityIdentifier("miniApp.lucky.terms"));
    // The row exists just when there is a result, since the optional is dereferenced inside.
    if (s.lastResult) {
        rows.push_back(Text("最近结果：" + resultLabel(*s.lastResult) + " · +" +
                            groupedInteger(s.lastResult->silverGain, locale) + " 银元")
                           .font(Font::caption2())
                           .foregroundStyle(AppTheme::accent())
                           .lineLimit(2)
                           .accessibilityIdentifier("miniApp.lucky.result"));
    }
    // The heading and the strip come and go together, so an empty prize list leaves no lone title.
    // The strip stops at eight prizes and scrolls sideways.
    if (!s.prizes.empty()) {
        rows.push_back(Text("奖项").font(Font::caption().bold()).foregroundStyle(AppTheme::ink()));
        std::vector<Node> prizes;
        for (std::size_t i = 0; i < s.prizes.size() && i < 8; ++i) {
            const PortalLuckyPrize& prize = s.prizes[i];
            Node pill = Text(prize.icon + " " + prize.label);
            pill.font(Font::system(9).bold())
                .foregroundStyle(AppTheme::muted())
                .padding(EdgeInsets{5, 6, 5, 6})
                .background(Capsule().fill(AppTheme::pageBackground().opacity(0.45)))
                .id(prize.id());
            prizes.push_back(std::move(pill));
        }
        Node strip = ScrollView(HStack(VerticalAlignment::center, 5, std::move(prizes)), Axis::horizontal, false);
        strip.accessibilityIdentifier("miniApp.lucky.prizes");
        rows.push_back(strip);
    }
    if (error) {
        rows.push_back(Text(*error)
                           .font(Font::caption2())
                           .foregroundStyle(AppTheme::danger())
                           .lineLimit(2)
                           .accessibilityIdentifier("miniApp.lucky.error"));
    }
    // A local copy for the handler, which would otherwise have to capture the panel itself to
    // reach `model_`.
    auto model = model_;
    // Busy alone gates the button. The free spins and the price appear in the pills above but are
    // not tested here, so the button stays on at 0 free spins.
    Node spin = view<FloatingMiniActionButton>("单抽", !busy, false, [model] {
        platform::spawn(model->executor(), [model]() -> Task<void> { co_await model->spinLucky(1); });
    });
    // The spin has an identity of its own: the result, the prizes and the error above it come and
    // go (a failed read brings the error, the next good one or a spin takes it away), and a press
    // the page sent before it showed such a change still reaches the button.
    spin.id("spin").accessibilityIdentifier("miniApp.lucky.spin");
    rows.push_back(spin);
    if (!s.recent.empty()) {
        // The limit of three lines leaves one spare for the two summaries, should one of them
        // wrap.
        rows.push_back(Text(recentLines(s, locale))
                           .font(Font::caption2())
                           .foregroundStyle(AppTheme::muted())
                           .lineLimit(3)
                           .accessibilityIdentifier("miniApp.lucky.recent"));
    }
    Node card = VStack(HorizontalAlignment::leading, 7, std::move(rows));
    card.padding(8)
        .frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()})
        .background(RoundedRectangle(11, RoundedCornerStyle::continuous).fill(AppTheme::pageBackground().opacity(0.28)))
        .accessibilityIdentifier("miniApp.lucky");
    return card;
}

// ---- the horse race

std::int64_t FloatingMiniHorsePanel::left(std::int64_t limit, std::int64_t done) {
    // A limit below 1 counts as 1, and going past the limit gives 0, never a negative count.
    // Examples: limit 3, done 1 gives 2; limit 0, done 0 gives 1; limit 3, done 5 gives 0.
    return std::max<std::int64_t>(std::max<std::int64_t>(limit, 1) - done, 0);
}

// One rule for feeding and walking; the caller passes the limit and today's count of the care in
// question.
bool FloatingMiniHorsePanel::canCare(const PortalHorseSnapshot& snapshot, bool busy, std::int64_t limit,
                                     std::int64_t done) {
    // There is no separate flag for "no horse": a horse whose name equals `unadoptedName` stands
    // for it, here and in body().
    if (busy || snapshot.horse.name == unadoptedName || snapshot.horse.isDead) return false;
    return left(limit, done) > 0;
}

Node FloatingMiniHorsePanel::body() {
    const std::string locale = model_->locale();
    const bool busy = observe(model_->horseBusy).get();
    const auto& error = observe(model_->horseError).get();
    const PortalHorseSnapshot& s = snapshot_;
    const PortalHorseProfile& horse = s.horse;
    const bool adopted = horse.name != unadoptedName;
    // Both turn false while the model is busy, so neither feeding nor walking can be started
    // during another horse request.
    const bool canFeed = canCare(s, busy, s.feedMax, s.feedCountToday);
    const bool canWalk = canCare(s, busy, s.walkMax, s.walkCountToday);
    const std::string raceText = raceAmountText_.get();
    // A text that doesn't parse, such as the empty field, becomes 0. That is under the minimum of
    // 100 checked for the create button, so no separate test for bad input is needed. The ten
    // digits the filter allows fit easily into 64 bits.
    const std::int64_t raceAmount = AppModel::parseWholeNumber(raceText).value_or(0);
    auto model = model_;

    // ---- the horse
    std::vector<Node> status{
        HStack(
            VerticalAlignment::center, 5,
            {Text(horse.name).font(Font::headline().bold()).foregroundStyle(AppTheme::ink()),
             Text("Lv." + std::to_string(horse.level)).font(Font::caption().bold()).foregroundStyle(AppTheme::gold()),
             Spacer(),
             view<FloatingMiniStatPill>(horse.stateLabel, horse.isDead ? AppTheme::danger() : AppTheme::success())}),
        Text(std::to_string(horse.wins) + " 胜 / " + std::to_string(horse.races) + " 场 · 余额 " +
             groupedInteger(s.balance, locale) + " 银元")
            .font(Font::caption2())
            .foregroundStyle(AppTheme::muted())
            .accessibilityIdentifier("miniApp.horse.record"),
        horseCareBar("体力", horse.stamina, "miniApp.horse.stamina"),
        horseCareBar("心情", horse.mood, "miniApp.horse.mood"),
        horseCareBar("饱腹", horse.satiety, "miniApp.horse.satiety")};
    // Just a hint that sends the member to the full page. The blocks below are still drawn without
    // a horse; canCare is what turns feeding and walking off.
    if (!adopted) {
        status.push_back(Text("尚未认养马匹，请打开完整养马页面认养。")
                             .font(Font::caption2())
                             .foregroundStyle(AppTheme::gold())
                             .accessibilityIdentifier("miniApp.horse.adopt"));
    }

    // ---- today's care
    std::vector<Node> feeds;
    for (const auto& feed : s.feeds) {
        // A copy, because `feed` is a reference into the snapshot while the handler runs later, on
        // a press.
        const std::string key = feed.key;
        Node item = Button(feed.label + " · " + groupedInteger(feed.amount, locale) + " 银元", [model, key] {
            platform::spawn(model->executor(),
                            [model, key]() -> Task<void> { co_await model->horseAction("feed", key); });
        });
        // The feed's key serves as the item's identity, so an item stays the same one when the
        // list is reordered or grows.
        item.id(key).accessibilityIdentifier("miniApp.horse.feed." + key);
        feeds.push_back(std::move(item));
    }
    // Repeats the height, capsule and opacities of FloatingMiniActionButton (32, 0.16 or 0.06, 0.8
    // or 0.25), so the menu matches the walk button beside it. A change to that button's look has
    // to be made here too.
    Node feedLabel = Text("喂养（选草）");
    feedLabel.font(Font::caption2().bold())
        .foregroundStyle(canFeed ? AppTheme::ink() : AppTheme::muted())
        .frame(FrameLimits{.maxWidth = infinity, .minHeight = 32})
        .background(Capsule(RoundedCornerStyle::continuous).fill(AppTheme::accent().opacity(canFeed ? 0.16 : 0.06)))
        .overlay(Capsule(RoundedCornerStyle::continuous).stroke(AppTheme::accent().opacity(canFeed ? 0.8 : 0.25), 1));
    Node feedMenu = Menu(feedLabel, std::move(feeds));
    // The colours above merely look disabled; this call is what keeps the menu shut.
    feedMenu.disabled(!canFeed).accessibilityIdentifier("miniApp.horse.feed");
    // The second argument is empty because a walk has no variant to choose, unlike feeding, where
    // it carries the feed's key.
    Node walk = view<FloatingMiniActionButton>("遛马", canWalk, false, [model] {
        platform::spawn(model->executor(), [model]() -> Task<void> { co_await model->horseAction("walk", ""); });
    });
    walk.accessibilityIdentifier("miniApp.horse.walk");
    // The counts come straight from left(), not from canCare, so they stay visible while the
    // buttons are off because of a running request or a missing horse.
    Node care = VStack(HorizontalAlignment::leading, 5,
                       {HStack(VerticalAlignment::center, 5,
                               {Text("今日照料").font(Font::caption().bold()).foregroundStyle(AppTheme::ink()),
                                Spacer(),
                                Text("喂养 " + std::to_string(left(s.feedMax, s.feedCountToday)) + " · 遛马 " +
                                     std::to_string(left(s.walkMax, s.walkCountToday)))
                                    .font(Font::caption2())
                                    .foregroundStyle(AppTheme::gold())
                                    .accessibilityIdentifier("miniApp.horse.careLeft")}),
                        HStack(VerticalAlignment::center, 5, {feedMenu, walk})});

    // ---- races
    std::vector<Node> race{Text("养马赛").font(Font::caption().bold()).foregroundStyle(AppTheme::accent())};
    const PortalHorseRace& player = s.playerRace;
    // An active player race shows its join row, otherwise the form to create one appears. The two
    // are never on screen together, so no second race can be started from here while one is
    // active.
    if (player.active) {
        // Once joined, the button stays in place as a disabled "signed up" mark. A join sends
        // amount 0; the entry amount of the race is shown in the row beside it.
        Node join = view<FloatingMiniActionButton>(player.joined ? "已报名" : "报名本场", !player.joined && !busy,
                                                   false, [model] {
                                                       platform::spawn(model->executor(), [model]() -> Task<void> {
                                                           co_await model->horseRaceAction("join", 0);
                                                       });
                                                   });
        join.frame(82, std::nullopt).accessibilityIdentifier("miniApp.horse.join");
        // The entrant limit is shown as at least 1, so a race with limit 0 reads "0/1" instead of
        // "0/0".
        race.push_back(HStack(VerticalAlignment::center, 0,
                              {VStack(HorizontalAlignment::leading, 2,
                                      {Text("玩家赛 #" + std::to_string(player.roundID))
                                           .font(Font::caption2().bold())
                                           .foregroundStyle(AppTheme::ink()),
                                       Text(player.status + " · 报名额 " + groupedInteger(player.amount, locale) +
                                            " · " + std::to_string(player.entrants) + "/" +
                                            std::to_string(std::max<std::int64_t>(player.maxEntrants, 1)) + " 人")
                                           .font(Font::system(9))
                                           .foregroundStyle(AppTheme::muted())
                                           .lineLimit(2)}),
                               Spacer(3), join}));
    } else {
        // The typed amount keeps its digits (full-width ones as 0-9), at most ten, whoever wrote it.
        auto stored = raceAmountText_.binding();
        // Reading passes straight through and writing goes through the filter, so raw text from
        // the field never reaches the state: "12a" is stored as "12". Both lambdas hold their own
        // copy of the binding because the field uses them after body() has returned.
        Binding<std::string> typed([stored] { return stored.get(); },
                                   [stored](std::string text) { stored.set(floatingMiniAmountFilter(text)); });
        Node field = TextField("创建报名额", typed);
        field.keyboardType("numberPad")
            .font(Font::caption())
            .foregroundStyle(AppTheme::ink())
            .padding(EdgeSet::horizontal(), 8)
            .frame(FrameLimits{.minHeight = 30})
            .background(
                RoundedRectangle(8, RoundedCornerStyle::continuous).fill(AppTheme::pageBackground().opacity(0.58)))
            .accessibilityIdentifier("miniApp.horse.raceAmount");
        // 100 is the lowest amount that can be sent: at 99 or with an empty field the button is
        // off. The handler captures the parsed number, so it sends the very amount that was tested
        // for enabling.
        Node create =
            view<FloatingMiniActionButton>("创建养马赛", !busy && raceAmount >= 100, false, [model, raceAmount] {
                platform::spawn(model->executor(), [model, raceAmount]() -> Task<void> {
                    co_await model->horseRaceAction("start", raceAmount);
                });
            });
        create.frame(94, std::nullopt).accessibilityIdentifier("miniApp.horse.create");
        race.push_back(HStack(VerticalAlignment::center, 5, {field, create}));
    }
    // One value picks the button's title, the text beside it and the action sent, so a press does
    // what the button said when it was drawn: the leave title sends "official_leave", even if the
    // snapshot has changed since.
    const bool signedUp = s.officialRace.joined;
    Node official =
        Button(Text(signedUp ? "退出" : "报名").font(Font::caption2().bold()).foregroundStyle(AppTheme::accent()),
               [model, signedUp] {
                   platform::spawn(model->executor(), [model, signedUp]() -> Task<void> {
                       co_await model->horseRaceAction(signedUp ? "official_leave" : "official_join", 0);
                   });
               });
    // The official race doesn't depend on the player race: its row follows either branch above,
    // and busy alone switches its button off.
    official.buttonStyle("plain").disabled(busy).accessibilityIdentifier("miniApp.horse.official");
    race.push_back(HStack(VerticalAlignment::center, 5,
                          {Text(signedUp ? "官方赛已报名" : "今日官方赛可免费报名")
                               .font(Font::caption2())
                               .foregroundStyle(AppTheme::muted())
                               .lineLimit(1),
                           Spacer(), official}));

    // `status` and `race` are moved from here and must not be used further down; new rows for them
    // belong above this line. The care section goes in without a block of its own.
    std::vector<Node> rows{wheelHorseBlock(std::move(status), 5, 0.32, 10), care,
                           wheelHorseBlock(std::move(race), 5, 0.32, 10)};
    // The error goes last, so its coming and going doesn't shift the blocks above it.
    if (error) {
        rows.push_back(Text(*error)
                           .font(Font::caption2())
                           .foregroundStyle(AppTheme::danger())
                           .lineLimit(2)
                           .accessibilityIdentifier("miniApp.horse.error"));
    }
    Node panel = VStack(HorizontalAlignment::leading, 7, std::move(rows));
    panel.accessibilityIdentifier("miniApp.horse");
    // A stored amount written elsewhere is brought to the same form.
    auto stored = raceAmountText_.binding();
    // Catches writes that didn't come through the field's filtered binding. The comparison ends
    // the chain: "1,500" is set to "1500", and the change this causes finds nothing left to filter
    // and writes nothing. Setting the text without that test would write again on every change.
    panel.onChange(raceText, [stored](const std::string& now) {
        const std::string kept = floatingMiniAmountFilter(now);
        if (kept != now) stored.set(kept);
    });
    return panel;
}

}  // namespace varnu
