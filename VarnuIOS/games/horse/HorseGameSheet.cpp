// The horse sheet's page: banner, the follow header or the status card, error, adoption, profile,
// races, care, rename, history and leaderboard cards, the confirmation and settlement alerts.
#include "VarnuIOS/games/horse/HorseGameSheet.h"

#include <algorithm>

#include "Platform/Foundation/Text.h"
#include "VarnuIOS/games/views/GameArtwork.h"
#include "VarnuIOS/games/views/GameTheme.h"
#include "VarnuIOS/look/SharedLook.h"
#include "VarnuIOS/session/AppModel.h"

namespace varnu {

using namespace platform::ui;
using platform::Task;

namespace {

// The snapshot's horse name is compared with this exact text to choose the adoption card; any
// other name leads to the profile, races, care and rename cards.
constexpr const char* noHorseName = "尚未认养";
// Used both as the id of the error card and as the target of the scroll in body(), so the two have
// to stay the same string.
constexpr std::string_view errorAnchor = "horse.errorCard";  // the error card, brought into view when it changes

// The card frame of the sheet: a leading column with the card's spacing, inset, on the card
// surface, clipped, with depth and a 1-point border.
Node horseCard(std::vector<Node> rows, double spacing, double inset, double radius, Color border, ColorScheme scheme,
               const std::string& identifier) {
    // The order of the modifiers matters: the inset comes before the frame, so it lies inside the
    // full width, and the border is laid on after the clipping, so the clip does not cut the outer
    // half of its stroke.
    Node content = VStack(HorizontalAlignment::leading, spacing, std::move(rows));
    content.padding(inset)
        .frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()})
        .background(appCardSurface(scheme))
        .clipShape(Shape::roundedRectangle(radius, RoundedCornerStyle::continuous))
        .overlay(RoundedRectangle(radius, RoundedCornerStyle::continuous).stroke(border, 1));
    // Depth is added to the already clipped content, so the rounded clip cannot cut off what it
    // draws around the card.
    Node card = lightCardDepth(std::move(content));
    card.accessibilityIdentifier(identifier);
    return card;
}

Node cardTitle(std::string title, std::string caption) {
    return VStack(HorizontalAlignment::leading, 4,
                  {Text(std::move(title)).font(Font::headline()).foregroundStyle(GameTheme::primaryText()),
                   Text(std::move(caption)).font(Font::subheadline()).foregroundStyle(GameTheme::secondaryText())});
}

// Automatic capitals are off so that the keyboard leaves the spelling of a horse's name to the
// member. The limits on the name are not kept here but in the binding's setter and in the button
// beside the field.
Node nameField(std::string placeholder, Binding<std::string> text, const std::string& identifier) {
    Node field = TextField(std::move(placeholder), std::move(text));
    field.textInputAutocapitalization("never")
        .padding(14)
        .background(GameTheme::field(), Shape::roundedRectangle(14, RoundedCornerStyle::continuous))
        .accessibilityIdentifier(identifier);
    return field;
}

// The capsule look is put on the label and the button itself is "plain", so that the button adds
// no look of its own around it.
Node capsuleButton(std::string title, bool enabled, std::function<void()> action, const std::string& identifier) {
    Node button = Button(PrimaryCapsuleButtonStyle::makeBody(Text(std::move(title)), false), std::move(action));
    button.buttonStyle("plain").disabled(!enabled).accessibilityIdentifier(identifier);
    return button;
}

// Binds a text field to one published text of the sheet's state, named by member pointers so that
// the adoption, rename and amount fields can share the code. The state is held weakly: once it is
// gone the field reads as empty and what is typed is dropped.
Binding<std::string> textBinding(const std::weak_ptr<HorseSheetState>& weak,
                                 platform::Published<std::string> HorseSheetState::*field,
                                 void (HorseSheetState::*setter)(std::string)) {
    return Binding<std::string>(
        [weak, field] {
            auto s = weak.lock();
            return s ? ((*s).*field).get() : std::string();
        },
        [weak, field, setter](std::string text) {
            auto s = weak.lock();
            if (!s) return;
            // With a setter the text goes through the state's own rule for that field; with null
            // it is stored as typed, which is how the race amount uses it after its digits have
            // been filtered.
            if (setter) ((*s).*setter)(std::move(text));
            else (*s).*field = std::move(text);
        });
}

}  // namespace

// A condition row: the label, the value of 100 and a bar.
Node HorseGameSheet::statRow(const std::string& label, std::int64_t value, const std::string& identifier) {
    // Clamped before both uses, so the text and the bar agree: 130 gives "100/100" and a full bar,
    // -5 gives "0/100" and an empty one.
    const std::int64_t v = std::clamp<std::int64_t>(value, 0, 100);
    Node row = VStack(HorizontalAlignment::leading, 5,
                      {HStack({Text(label).foregroundStyle(GameTheme::secondaryText()), Spacer(),
                               Text(std::to_string(v) + "/100").foregroundStyle(GameTheme::primaryText())}),
                       ProgressView(static_cast<double>(v) / 100.0).tint(GameTheme::positive())});
    row.font(Font::subheadline()).accessibilityIdentifier(identifier);
    return row;
}

namespace {

// A race row: the title column, a badge and the race's button, in the race's colour.
Node raceRow(const std::string& title, const std::string& line, const std::string& badge, Color color, Node button,
             const std::string& identifier) {
    // The line and the badge derive their identifiers from the row's, so "horse.official" yields
    // "horse.official.line" and "horse.official.badge"; the button arrives with its own. The title
    // and the line are held to one line each, so a long status cannot make the row taller.
    Node row = HStack(
        VerticalAlignment::center, 8,
        {VStack(HorizontalAlignment::leading, 3,
                {Text(title).font(Font::subheadline().bold()).foregroundStyle(GameTheme::primaryText()).lineLimit(1),
                 Text(line)
                     .font(Font::caption())
                     .foregroundStyle(GameTheme::secondaryText())
                     .lineLimit(1)
                     .accessibilityIdentifier(identifier + ".line")}),
         Spacer(4), statusBadge(badge, color).accessibilityIdentifier(identifier + ".badge"), button});
    row.accessibilityIdentifier(identifier);
    return row;
}

// The colour is the same whether the button is enabled or not, as only disabled() gets the flag.
// The fixed size keeps the title whole when the text column beside it is wide.
Node outlineButton(std::string title, Color color, bool enabled, std::function<void()> action,
                   const std::string& identifier) {
    Node label = Text(std::move(title));
    label.font(Font::caption().bold())
        .foregroundStyle(color)
        .padding(EdgeSet::horizontal(), 12)
        .padding(EdgeSet::vertical(), 7)
        .overlay(Capsule().stroke(color, 1));
    Node button = Button(label, std::move(action));
    button.buttonStyle("plain").disabled(!enabled).fixedSize().accessibilityIdentifier(identifier);
    return button;
}

}  // namespace

// The status card: the stable's title and what it keeps in step with.
Node HorseGameSheet::statusCard(ColorScheme scheme) {
    Node titleRow = HStack(VerticalAlignment::center, 8,
                           {Image("figure.equestrian.sports").font(Font::title()).foregroundStyle(GameTheme::gold()),
                            Text("Varnu 马厩").font(Font::title2().bold()).foregroundStyle(GameTheme::primaryText()),
                            Spacer()});
    return horseCard({titleRow, Text("马匹状态、玩家赛和每日官方赛与网页、Telegram 实时同步。")
                                    .font(Font::subheadline())
                                    .foregroundStyle(GameTheme::secondaryText())},
                     8, 18, 24, GameTheme::gold().opacity(0.5), scheme, "horse.status");
}

// The error card: the text in `color`, the full width, its border in the colour at 50 %.
Node HorseGameSheet::errorCard(const std::string& text, Color color, ColorScheme scheme) {
    // Sets no scroll id of its own: the caller adds the anchor, which body() needs to bring the
    // card into view.
    Node box = Text(text);
    box.font(Font::subheadline())
        .foregroundStyle(color)
        .padding(14)
        .frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()})
        .background(appCardSurface(scheme))
        .clipShape(Shape::roundedRectangle(16, RoundedCornerStyle::continuous))
        .overlay(RoundedRectangle(16, RoundedCornerStyle::continuous).stroke(color.opacity(0.5), 1))
        .accessibilityIdentifier("horse.error");
    ;
    return box;
}

// The adoption card: the name field (cut to 12 characters) and the confirmed adoption.
Node HorseGameSheet::adoptCard(const std::shared_ptr<AppModel>& app, const std::shared_ptr<HorseSheetState>& sheet,
                               ColorScheme scheme) {
    // The closures of the card outlive this call inside the nodes, so they hold the sheet's state
    // weakly and do nothing once it is gone.
    std::weak_ptr<HorseSheetState> weak = sheet;
    const bool busy = app->horseBusy.get();
    // Hands the action to the sheet's request() and not to the app model, so that adopting goes by
    // way of the confirmation alert.
    auto ask = [weak](HorsePendingMutation mutation) {
        if (auto s = weak.lock()) s->request(std::move(mutation));
    };
    // Copied for the button's closure. As body() observes the adoption name, each edit builds the
    // card again, and the name that was checked for its length is also the one the tap asks to
    // adopt.
    const std::string name = sheet->adoptionName.get();
    return horseCard(
        {Text("认养你的第一匹马").font(Font::headline()).foregroundStyle(GameTheme::primaryText()),
         Text("养马可以参加玩家赛和每日官方赛。").font(Font::subheadline()).foregroundStyle(GameTheme::secondaryText()),
         nameField("马名（2–12 个字符）",
                   textBinding(weak, &HorseSheetState::adoptionName, &HorseSheetState::setAdoptionName),
                   "horse.adopt.name"),
         capsuleButton(
             "确认认养", !busy && horseNameFits(name), [ask, name] { ask(horseAdoptMutation(name)); }, "horse.adopt")},
        12, 18, 20, GameTheme::hairline(), scheme, "horse.adoption");
}

// The profile card: name, level, record, state, balance, the three conditions and today's counts,
// with the refresh.
Node HorseGameSheet::profileCard(const PortalHorseSnapshot& s, const std::shared_ptr<AppModel>& app,
                                 ColorScheme scheme) {
    // The caller passes a snapshot only after it has ruled out a missing one and a horse not yet
    // adopted, so the card has no empty state.
    const PortalHorseProfile& h = s.horse;
    // The badge shows the state's text as the snapshot words it, while its colour comes from the
    // separate isDead flag: negative for a dead horse, positive for every other state.
    Node profileHead = HStack(VerticalAlignment::top, 8,
                              {VStack(HorizontalAlignment::leading, 4,
                                      {Text(h.name + " · Lv." + std::to_string(h.level))
                                           .font(Font::title2().bold())
                                           .foregroundStyle(GameTheme::primaryText())
                                           .accessibilityIdentifier("horse.profile.name"),
                                       Text(std::to_string(h.wins) + " 胜 / " + std::to_string(h.races) +
                                            " 场 · 经验 " + app->formatAmount(h.experience))
                                           .font(Font::caption())
                                           .foregroundStyle(GameTheme::secondaryText())}),
                               Spacer(),
                               statusBadge(h.stateLabel, h.isDead ? GameTheme::negative() : GameTheme::positive())
                                   .accessibilityIdentifier("horse.profile.state")});
    // The tap starts a task of its own on the app's executor. It holds the app model strongly, so
    // a refresh that is under way can finish after the sheet has closed.
    Node refresh = Button(Text("刷新").font(Font::subheadline().bold()).foregroundStyle(GameTheme::accent()), [app] {
        platform::spawn(app->executor(), [app]() -> Task<void> { co_await app->refreshHorse(); });
    });
    refresh.buttonStyle("plain").accessibilityIdentifier("horse.refresh");
    // Today's counts are shown as the snapshot gives them, so 4 feedings with a maximum of 3 read
    // "4/3" here, while the care card below shows 0 left for the same figures.
    return horseCard({profileHead,
                      Text("余额 " + app->formatAmount(s.balance) + " 银元")
                          .font(Font::headline())
                          .foregroundStyle(GameTheme::gold())
                          .accessibilityIdentifier("horse.balance"),
                      statRow("体力", h.stamina, "horse.stat.stamina"), statRow("心情", h.mood, "horse.stat.mood"),
                      statRow("饱腹", h.satiety, "horse.stat.satiety"),
                      HStack(VerticalAlignment::center, 8,
                             {statusBadge("喂养 " + std::to_string(s.feedCountToday) + "/" + std::to_string(s.feedMax),
                                          GameTheme::accent())
                                  .accessibilityIdentifier("horse.profile.feeds"),
                              statusBadge("遛马 " + std::to_string(s.walkCountToday) + "/" + std::to_string(s.walkMax),
                                          GameTheme::accent())
                                  .accessibilityIdentifier("horse.profile.walks"),
                              Spacer(), refresh})},
                     12, 18, 22, GameTheme::accent().opacity(0.42), scheme, "horse.profile");
}

// The confirmation of the pending action: its title and message, "确认" sends it, "取消" or any
// other dismissal drops it.
Node HorseGameSheet::confirmationAlert(Node page, const std::shared_ptr<HorseSheetState>& sheet) {
    // The alert is attached in every render, with or without a pending action, and only its
    // binding decides whether it is shown. The state is held weakly because the buttons and the
    // binding live on in the page.
    std::weak_ptr<HorseSheetState> weak = sheet;
    // A copy taken for this render: title, message and visibility all come from the same action,
    // even if the state moves on before the alert is drawn.
    const auto pending = sheet->pending.get();
    Node confirm = Button("确认", [weak] {
        if (auto s = weak.lock()) s->confirmPending();
    });
    confirm.accessibilityIdentifier("horse.confirm");
    Node cancel = Button(
        "取消",
        [weak] {
            if (auto s = weak.lock()) s->cancelPending();
        },
        ButtonRole::cancel);
    cancel.accessibilityIdentifier("horse.cancel");
    // The getter returns the value of this render, not the live state; body() observes the pending
    // action, so a change builds a new alert. The setter acts only on false, as nothing but a
    // pending action can open the alert. With none pending the title is empty and there is no
    // message.
    return page.alert(pending ? pending->title : std::string(),
                      Binding<bool>([shown = pending.has_value()] { return shown; },
                                    [weak](bool shown) {
                                        if (auto s = weak.lock(); s && !shown) s->cancelPending();
                                    }),
                      {confirm, cancel}, pending ? std::optional<Node>(Text(pending->message)) : std::nullopt);
}

// The state is made by a factory and kept by the state object, so typed names and a pending action
// survive the rebuilding of the view. A round id of 0 means that the sheet was not opened for a
// sign-up, which is the case where settlements appear as an alert.
HorseGameSheet::HorseGameSheet(std::int64_t signupRoundID)
    : state_(this, [signupRoundID] { return std::make_shared<HorseSheetState>(signupRoundID); }) {}

// Builds the whole page from the app model's snapshot and the sheet's state: first the list of
// cards, then the scroll view around them, the settlement notice, the tasks and change handlers,
// and the two alerts. Taps go back through the state or the app model, and the observed values
// then cause the next render.
Node HorseGameSheet::body() {
    auto app = environmentObject<AppModel>();
    const std::shared_ptr<HorseSheetState> sheet = state_.get();
    // Comes first because the state's methods work against the app model. It runs in every render,
    // so attach() has to bear being called again with the same model.
    sheet->attach(app);
    // Everything the page depends on is observed up front and not where it is read: many reads
    // below sit in branches or closures that a given render does not reach, and a change there
    // would otherwise go unnoticed. A new published value used below needs its line here.
    observe(app->horse);
    observe(app->horseBusy);
    observe(app->horseError);
    observe(app->horseRaceResultNotice);
    observe(sheet->followingSignup);
    observe(sheet->signupSettlement);
    observe(sheet->settlementVisible);
    observe(sheet->adoptionName);
    observe(sheet->renameText);
    observe(sheet->raceAmountText);
    observe(sheet->pending);
    observe(sheet->pageWidth);
    const ColorScheme scheme = environment().colorScheme;
    const std::string locale = app->locale();
    // A reference into the app model, good for this render only. The handlers below therefore copy
    // the figures they need or read the model again; none of them captures this reference.
    const auto& horse = app->horse.get();
    const bool busy = app->horseBusy.get();
    std::weak_ptr<HorseSheetState> weak = sheet;
    // The way to the confirmation for the cards built right here. The direct actions, joining the
    // official race and walking the horse, call the state themselves.
    auto ask = [weak](HorsePendingMutation mutation) {
        if (auto s = weak.lock()) s->request(std::move(mutation));
    };

    // The banner always stands first. While a sign-up round is followed, its header is the only
    // other section; the status, error, horse and leaderboard cards belong to the other branch.
    std::vector<Node> sections{view<GameChannelBanner>(std::string("Horse"))};
    if (sheet->followingSignup.get()) {
        // The snapshot may still carry another round. With round 42 followed and 41 in the
        // snapshot, the header says that it is syncing and does not show the status of 41 under
        // the number 42.
        const bool synced = horse && horse->playerRace.roundID == sheet->signupRoundID;
        sections.push_back(VStack(HorizontalAlignment::leading, 4,
                                  {Text("玩家养马赛 #" + std::to_string(sheet->signupRoundID))
                                       .font(Font::headline())
                                       .foregroundStyle(GameTheme::primaryText()),
                                   Text(synced ? horse->playerRace.status : std::string("正在同步场次…"))
                                       .foregroundStyle(GameTheme::secondaryText())
                                       .accessibilityIdentifier("horse.follow.status")})
                               .accessibilityIdentifier("horse.follow"));
    } else {
        sections.push_back(statusCard(scheme));
        // Stands directly under the status card and does not depend on a snapshot, so a failed
        // first load can be read as well. The id added here is the one the scroll below looks for.
        if (const auto& error = app->horseError.get())
            sections.push_back(errorCard(*error, GameTheme::negative(), scheme).id(std::string(errorAnchor)));
        // Without a snapshot a clear block of at least 220 points holds the place of the cards, so
        // the page does not collapse to its status card.
        if (!horse) {
            Node empty = Rectangle().fill(Color::clear());
            empty.frame(FrameLimits{.maxWidth = infinity, .minHeight = 220}).accessibilityIdentifier("horse.empty");
            sections.push_back(empty);
        } else if (horse->horse.name == noHorseName) {
            // Only the cards about the member's own horse are replaced here; the leaderboard
            // further down still follows, as it needs just a snapshot.
            sections.push_back(adoptCard(app, sheet, scheme));
        } else {
            const PortalHorseSnapshot& s = *horse;
            const PortalHorseProfile& h = s.horse;
            sections.push_back(profileCard(s, app, scheme));

            // The races card.
            const PortalHorseRace& official = s.officialRace;
            const PortalHorseRace& player = s.playerRace;
            // Leaving the official race goes through the confirmation, whereas joining is free and
            // starts at once. The 0 is the amount argument, as no stake belongs to leaving.
            Node officialButton = official.joined
                                      ? outlineButton(
                                            "退出", GameTheme::gold(), !busy,
                                            [ask, locale] {
                                                ask(horseRaceMutation("official_leave", 0, "确认退出官方赛？", locale));
                                            },
                                            "horse.official.button")
                                      : outlineButton(
                                            "免费报名", GameTheme::gold(), !busy,
                                            [weak] {
                                                if (auto st = weak.lock()) st->officialJoin();
                                            },
                                            "horse.official.button");
            std::vector<Node> raceRows{
                HStack({Text("赛马").font(Font::headline()).foregroundStyle(GameTheme::primaryText()), Spacer(),
                        Image("flag.checkered").foregroundStyle(GameTheme::gold())}),
                Text("官方赛 · Horse2 玩家养马赛 · 赛果自动同步")
                    .font(Font::caption())
                    .foregroundStyle(GameTheme::secondaryText()),
                raceRow("每日官方赛",
                        official.joined ? "已报名 · " + horseEntrantsLine(official.entrants, official.maxEntrants)
                                        : std::string("每日开放免费报名"),
                        official.status, GameTheme::gold(), officialButton, "horse.official"),
                Divider().foregroundStyle(GameTheme::hairline())};
            // The snapshot holds one player race. While it is active the member can join it, or
            // sees that they have; otherwise the same place offers the creation of a new one.
            if (player.active) {
                // A member who has joined gets a disabled button with an empty action, so the row
                // keeps its shape without offering a second entry.
                Node joinButton = player.joined
                                      ? outlineButton(
                                            "已加入", GameTheme::accent(), false, [] {}, "horse.player.button")
                                      : outlineButton(
                                            "加入本局", GameTheme::accent(), !busy,
                                            [ask, locale] {
                                                ask(horseRaceMutation("join", 0, "确认加入玩家赛？", locale));
                                            },
                                            "horse.player.button");
                // Once the member has joined, the badge says so in place of the race's status. The
                // entry amount is shown from the snapshot only: the join request above passes 0
                // for it.
                raceRows.push_back(raceRow("玩家养马赛 #" + std::to_string(player.roundID),
                                           "报名额 " + app->formatAmount(player.amount) + " · " +
                                               horseEntrantsLine(player.entrants, player.maxEntrants),
                                           player.joined ? std::string("已报名") : player.status, GameTheme::accent(),
                                           joinButton, "horse.player"));
            } else {
                // What a hardware keyboard's input method commits into the number pad's field keeps
                // its digits only (full-width ones as 0-9), as the other games' figures do.
                auto typed = textBinding(weak, &HorseSheetState::raceAmountText, nullptr);
                // Wraps the plain binding so that each write is filtered before it is stored:
                // "１２a" is kept as "12". Reading passes through unchanged, so the field always
                // shows what was stored.
                Binding<std::string> numeric([typed] { return typed.get(); },
                                             [typed](std::string value) { typed.set(platform::digitsOnly(value)); });
                Node amount = TextField("报名额", std::move(numeric));
                amount.keyboardType("numberPad")
                    .multilineTextAlignment(TextAlignment::trailing)
                    .padding(12)
                    .background(GameTheme::field(), Shape::roundedRectangle(12, RoundedCornerStyle::continuous))
                    .frame(FrameLimits{.maxWidth = infinity})
                    .accessibilityIdentifier("horse.race.amount");
                // Read once per render and used for both the enabled state and the tap, so the
                // amount put to the member for confirmation is the one that was checked. The
                // amount text is observed, so each edit renews it.
                const std::int64_t stake = sheet->raceAmount();
                Node createLabel = HStack(VerticalAlignment::center, 6,
                                          {Image("plus.circle.fill"),
                                           Text("快捷创建").lineLimit(1).minimumScaleFactor(0.72)});
                // The minimum of 112 by 44 points keeps the button easy to hit beside the field,
                // which takes the rest of the width; the label may shrink to 72 % before it is
                // cut.
                createLabel.font(Font::subheadline().bold())
                    .foregroundStyle(GameTheme::elevated())
                    .padding(EdgeSet::horizontal(), 12)
                    .frame(FrameLimits{.minWidth = 112, .minHeight = 44})
                    .background(GameTheme::gold(), Shape::roundedRectangle(14, RoundedCornerStyle::continuous));
                Node create = Button(createLabel, [weak, stake] {
                    if (auto st = weak.lock()) st->requestRaceConfirmation("start", stake, "确认创建玩家赛？");
                });
                // A stake of 99 leaves the button disabled and 100 enables it. A running request
                // disables it too.
                create.buttonStyle("plain")
                    .disabled(busy || stake < 100)
                    .fixedSize()
                    .accessibilityIdentifier("horse.race.create");
                raceRows.push_back(VStack(
                    HorizontalAlignment::leading, 8,
                    {Text("玩家养马赛").font(Font::subheadline().bold()).foregroundStyle(GameTheme::primaryText()),
                     HStack(VerticalAlignment::center, 10, {amount, create})}));
            }
            // Shown for an active race as well as for none, since the last result belongs to an
            // earlier race.
            if (!player.lastResult.empty()) {
                raceRows.push_back(Text("最近赛果：" + player.lastResult)
                                       .font(Font::subheadline())
                                       .foregroundStyle(GameTheme::positive())
                                       .accessibilityIdentifier("horse.race.last"));
            }
            sections.push_back(
                horseCard(std::move(raceRows), 10, 16, 20, GameTheme::gold().opacity(0.35), scheme, "horse.races"));

            // The care card.
            const std::int64_t walksLeft = std::max<std::int64_t>(s.walkMax - s.walkCountToday, 0);
            // Floored at 0 like the walks: a maximum of 3 with 4 feedings today gives 0 and not
            // -1, which would otherwise appear in the badge.
            const std::int64_t feedsLeft = std::max<std::int64_t>(s.feedMax - s.feedCountToday, 0);
            // A snapshot without a feed list falls back to the default feeds, so the care card
            // still has something to choose from.
            const std::vector<PortalHorseFeed>& feeds = s.feeds.empty() ? defaultHorseFeeds() : s.feeds;
            // Walking starts at once, without the confirmation that the feeds ask for.
            Node walk = Button("遛马", [weak] {
                if (auto st = weak.lock()) st->walk();
            });
            // At its ideal width: beside the two counts a phone's width left it room for one
            // character a line.
            walk.buttonStyle("bordered")
                .tint(GameTheme::accent())
                .disabled(busy || walksLeft <= 0 || h.isDead)
                .fixedSize()
                .accessibilityIdentifier("horse.walk");
            // Kept as strings because the same texts are shown in the badges and measured below to
            // decide between one line and two. A change of wording therefore changes the layout
            // decision with it.
            const std::string walksText = "遛马剩余 " + std::to_string(walksLeft) + " 次";
            const std::string feedsText = "喂马剩余 " + std::to_string(feedsLeft) + " 次";
            Node walks = statusBadge(walksText, walksLeft > 0 ? GameTheme::accent() : GameTheme::secondaryText())
                             .accessibilityIdentifier("horse.walksLeft");
            Node feedsBadge = statusBadge(feedsText, feedsLeft > 0 ? GameTheme::positive() : GameTheme::secondaryText())
                                  .accessibilityIdentifier("horse.feedsLeft");
            // One line where it fits; on a phone the counts keep theirs and the walk button goes
            // below them at the trailing edge.
            Node counts = horseCareCountsFitOneLine(sheet->pageWidth.get(), walksText, feedsText)
                              ? HStack(VerticalAlignment::center, 8, {walks, feedsBadge, Spacer(), walk})
                              : VStack(HorizontalAlignment::trailing, 8,
                                       {HStack(VerticalAlignment::center, 8, {walks, feedsBadge, Spacer()}), walk});
            std::vector<Node> careRows{
                cardTitle("马匹饲养", "遛马与喂马"), counts,
                Text("选择草料").font(Font::subheadline().bold()).foregroundStyle(GameTheme::primaryText())};
            // One button per feed, in the order of the list. The label shows gains and price, and
            // the tap only asks for confirmation.
            for (const PortalHorseFeed& feed : feeds) {
                Node label = HStack(VerticalAlignment::center, 8,
                                    {VStack(HorizontalAlignment::leading, 3,
                                            {Text(feed.label).bold().foregroundStyle(GameTheme::primaryText()),
                                             Text("体力 +" + std::to_string(feed.staminaGain) + " · 心情 +" +
                                                  std::to_string(feed.moodGain) + " · 饱腹 +" +
                                                  std::to_string(feed.satietyGain))
                                                 .font(Font::caption())
                                                 .foregroundStyle(GameTheme::secondaryText())}),
                                     Spacer(),
                                     // The price keeps its one line (the gains beside it may wrap):
                                     // a phone's width had broken "银元" from its amount.
                                     Text(app->formatAmount(feed.amount) + " 银元")
                                         .font(Font::subheadline().bold())
                                         .foregroundStyle(GameTheme::gold())
                                         .fixedSize()
                                         .accessibilityIdentifier("horse.feed." + feed.key + ".price")});
                // The content shape makes the whole row take the tap, including the empty space
                // between the gains and the price, where nothing is drawn by the label's own
                // children.
                label.padding(12)
                    .frame(FrameLimits{.maxWidth = infinity})
                    .background(GameTheme::field(), Shape::roundedRectangle(14, RoundedCornerStyle::continuous))
                    .contentShape(Shape::roundedRectangle(14));
                // The feed is copied into the closure, as the snapshot it comes from can be
                // replaced while the button is still on screen.
                Node option = Button(label, [ask, feed, locale] { ask(horseFeedMutation(feed, locale)); });
                // The id follows the feed's key and not its position, so a row stays the same row
                // when the list changes its order; that needs keys which are unique within the
                // list. Feeding stops for a dead horse even with feedings left.
                option.buttonStyle("plain")
                    .disabled(busy || feedsLeft <= 0 || h.isDead)
                    .accessibilityIdentifier("horse.feed." + feed.key)
                    .id("feed-" + feed.key);
                careRows.push_back(option);
            }
            // A dead horse can neither walk nor feed, so the way back is offered in the same card,
            // under the disabled feeds.
            if (h.isDead) {
                // Copied once, so that the price on the button and the price in the confirmation
                // are the same figure.
                const std::int64_t cost = h.reviveCost;
                careRows.push_back(capsuleButton(
                    "复活马匹 · " + app->formatAmount(cost) + " 银元", true,
                    [ask, cost, locale] { ask(horseReviveMutation(cost, locale)); }, "horse.revive"));
            }
            sections.push_back(horseCard(std::move(careRows), 12, 18, 20, GameTheme::hairline(), scheme, "horse.care"));

            // The rename card.
            const std::string newName = sheet->renameText.get();
            // The cost and the new name above are copied for the tap, which then asks for exactly
            // what this render checked and showed, even if a newer snapshot arrives in between.
            const std::int64_t renameCost = h.renameCost;
            Node renameField = nameField("新马名（2–12 个字符）",
                                         textBinding(weak, &HorseSheetState::renameText,
                                                     &HorseSheetState::setRenameText),
                                         "horse.rename.name");
            // Lets the field take the width that the button leaves over; nameField() sets no frame
            // because the adoption card uses it on a line of its own.
            renameField.frame(FrameLimits{.maxWidth = infinity});
            // Renaming depends on a fitting name and on no request running, not on the horse's
            // state, so it stays open for a dead horse.
            sections.push_back(
                horseCard({cardTitle("马匹改名", "独立管理马匹名称，改名后立即同步到网页和 Telegram。"),
                           HStack(VerticalAlignment::center, 10,
                                  {renameField, capsuleButton(
                                                    "改名", !busy && horseNameFits(newName),
                                                    [ask, newName, renameCost, locale] {
                                                        ask(horseRenameMutation(newName, renameCost, locale));
                                                    },
                                                    "horse.rename")})},
                          12, 18, 20, GameTheme::hairline(), scheme, "horse.renameCard"));

            // The history card.
            if (!s.recent.empty()) {
                // The card is left out altogether when there is no history, so the heading never
                // stands alone.
                std::vector<Node> lines{
                    Text("养马赛历史结算").font(Font::headline()).foregroundStyle(GameTheme::primaryText())};
                // Shows the first five entries in the order of the snapshot, or fewer if it has
                // fewer. The ids go by position, because two settlements can have the same text.
                for (std::size_t i = 0; i < std::min<std::size_t>(s.recent.size(), 5); ++i) {
                    lines.push_back(Text(s.recent[i])
                                        .foregroundStyle(GameTheme::secondaryText())
                                        .id("history-" + std::to_string(i)));
                }
                sections.push_back(
                    horseCard(std::move(lines), 10, 18, 20, GameTheme::hairline(), scheme, "horse.history"));
            }
        }
        // Needs a snapshot but no horse, so a member who has not adopted yet sees the ranking too.
        if (horse) {
            // The leaderboard: rows by position, as two entries may share owner and horse names.
            std::vector<Node> rows{Text("马匹排行榜").font(Font::headline()).foregroundStyle(GameTheme::primaryText())};
            if (horse->leaderboard.empty())
                rows.push_back(Text("暂无排行").foregroundStyle(GameTheme::secondaryText()));
            // At most ten places. Nothing is sorted here: the place is the position in the
            // snapshot's list plus one, so the list has to arrive in ranking order.
            for (std::size_t i = 0; i < std::min<std::size_t>(horse->leaderboard.size(), 10); ++i) {
                const auto& e = horse->leaderboard[i];
                Node place = Text("#" + std::to_string(i + 1));
                // A fixed width of 34 points makes the names start at the same edge after "#1" and
                // after "#10".
                place.bold().foregroundStyle(GameTheme::gold()).frame(34, std::nullopt);
                Node row = HStack(
                    VerticalAlignment::center, 8,
                    {place,
                     VStack(HorizontalAlignment::leading, 3,
                            {Text(e.horseName + " · Lv." + std::to_string(e.level))
                                 .bold()
                                 .foregroundStyle(GameTheme::primaryText()),
                             Text("马主 " + e.ownerName + " · " + std::to_string(e.wins) + " 胜 / " +
                                  std::to_string(e.races) + " 场")
                                 .font(Font::caption())
                                 .foregroundStyle(GameTheme::secondaryText())}),
                     Spacer(), Text(app->formatAmount(e.trainingPoints)).bold().foregroundStyle(GameTheme::accent())});
                // The id and the identifier count from 0 while the text counts from 1, so the
                // horse shown as "#1" is "horse.rank.0".
                row.id("rank-" + std::to_string(i)).accessibilityIdentifier("horse.rank." + std::to_string(i));
                rows.push_back(row);
            }
            sections.push_back(
                horseCard(std::move(rows), 10, 18, 20, GameTheme::hairline(), scheme, "horse.leaderboard"));
        }
    }

    Node column = VStack(HorizontalAlignment::leading, 16, std::move(sections));
    column.padding(20);
    // A refusal or failure new on the error card is brought into view: the card stands under the
    // status card, and the member who pressed a race's or the care card's button far below saw
    // nothing change. Brought to the middle: at the page's top edge the sheet's bar covers it. Asked
    // for by the render that shows it; an error the sheet opened with stays where it is. (The card is
    // not shown while a round is followed.)
    const std::optional<std::string> error = sheet->followingSignup.get()
                                                 ? std::nullopt
                                                 : std::optional<std::string>(app->horseError.get());
    // The reader supplies the proxy that the jump to the error card needs. Its closure copies the
    // finished column and the error of this render, so what it lays out and what it scrolls to
    // belong together.
    Node page = ScrollViewReader([column, weak, error, sheet](const ScrollViewProxy& proxy) -> Node {
        Node scroll = ScrollView(column);
        scroll.background(GameTheme::pageBackground())
            .onScrollGeometryChange([weak](const ScrollGeometry& geometry) {
                auto s = weak.lock();
                // A width of 0 says nothing about the layout, so it is ignored. An unchanged width
                // is not written again, because body() observes the width and each write may bring
                // another render; on a real change the care card decides its layout anew.
                if (s && geometry.containerWidth > 0 && geometry.containerWidth != s->pageWidth.get())
                    s->pageWidth = geometry.containerWidth;
            })
            .accessibilityIdentifier("horse.scroll");
        // Asked each time this closure runs, also with no error, and not only when the card is
        // shown. While a round is followed the error passed in is none, so the scroll has no
        // target that is absent from the page.
        if (sheet->errorShown.isNew(error)) proxy.scrollTo(std::string(errorAnchor), UnitPoint::center());
        return scroll;
    });
    // The flag and the text are separate values of the state, so both are tested: the text is
    // dereferenced in the next line.
    if (sheet->settlementVisible.get() && sheet->signupSettlement.get()) {
        Node notice = Text(*sheet->signupSettlement.get());
        // The notice takes no touches, so the cards beneath it can still be used while it is
        // shown.
        notice.font(Font::subheadline().bold())
            .foregroundStyle(GameTheme::primaryText())
            .padding(EdgeSet::horizontal(), 16)
            .padding(EdgeSet::vertical(), 10)
            .background(GameTheme::ultraThinMaterial(999))
            .clipShape(Shape::capsule())
            .padding(EdgeSet(Edge::top), 8)
            .allowsHitTesting(false)
            .accessibilityIdentifier("horse.settlement");
        // Laid over the page and not added to the column, so it stays at the top wherever the
        // member has scrolled to.
        page.overlay(notice, Alignment::top());
    }

    // Copied for the button. The environment may hold no dismiss action, hence the test before the
    // call.
    auto dismiss = environment().dismiss;
    // The first task has a constant key, so it is not restarted by later renders. The second is
    // keyed by the settlement text: it also runs at first with none, and again for each new text,
    // so showSettlement() has to cope with an absent one.
    page.navigationTitle("养马")
        .navigationBarTitleDisplayMode("inline")
        .toolbar({Button(
                      "关闭",
                      [dismiss] {
                          if (dismiss) dismiss();
                      },
                      ButtonRole::cancel)
                      .attribute("toolbarPlacement", "cancellationAction")
                      .accessibilityIdentifier("horse.close")})
        .task(AnyEquatable(0), TaskPriority::userInitiated,
              [weak]() -> Task<void> {
                  // The locked pointer stays in the coroutine, so the state lives until appear()
                  // has returned even if the sheet closes meanwhile.
                  if (auto s = weak.lock()) co_await s->appear();
              })
        .task(AnyEquatable(sheet->signupSettlement.get()), TaskPriority::userInitiated,
              [weak]() -> Task<void> {
                  if (auto s = weak.lock()) co_await s->showSettlement();
              })
        .onDisappear([weak] {
            if (auto s = weak.lock()) s->disappear();
        })
        .onChange(horse ? std::optional(horse->playerRace) : std::nullopt,
                  [weak](const std::optional<PortalHorseRace>& race) {
                      // Called for each change of the player race, with none when the snapshot
                      // goes away; the state decides whether the race is the followed round and
                      // what its settlement is.
                      if (auto s = weak.lock()) s->updateSignupSettlement(race);
                  })
        .onChange(busy,
                  [weak, app](bool nowBusy) {
                      // A change of the race while a request ran is decided once it ends.
                      if (nowBusy) return;
                      // Reads the app model again instead of using this render's snapshot, since
                      // the request that has just ended may have replaced it, and tests it because
                      // there may be none.
                      auto s = weak.lock();
                      if (s && app->horse.get()) s->updateSignupSettlement(app->horse.get()->playerRace);
                  })
        .onChange(app->horseRaceResultNotice.get(), [weak](const std::optional<std::string>& notice) {
            // Passes on every change of the notice, including its clearing to none.
            if (auto s = weak.lock()) s->consumeRaceResultNotice(notice);
        });

    // Attached before the settlement alert, to the same page, so each alert has its own binding
    // and closes without touching the other's state.
    page = confirmationAlert(std::move(page), sheet);
    const auto& notice = app->horseRaceResultNotice.get();
    // The alert is for sheets opened without a sign-up round. With a round followed the notice
    // goes only to consumeRaceResultNotice(), and the member sees the settlement as the notice at
    // the top of the page.
    const bool settlementAlert = sheet->signupRoundID == 0 && notice.has_value();
    // Clearing the notice is what closes the alert, because its getter returns a value fixed in
    // this render. The button and the binding's setter may both do it; a second clearing changes
    // nothing.
    Node understood = Button("知道了", [app] { app->horseRaceResultNotice = std::nullopt; });
    understood.accessibilityIdentifier("horse.settlement.ok");
    page.alert("赛马结算",
               Binding<bool>([settlementAlert] { return settlementAlert; },
                             [app](bool shown) {
                                 if (!shown) app->horseRaceResultNotice = std::nullopt;
                             }),
               {understood}, notice ? std::optional<Node>(Text(*notice)) : std::nullopt);

    // The navigation stack goes around the finished page, so the title and the close button set on
    // the page appear in its bar, while the sheet's height and identifier belong to the stack
    // outside.
    Node stack = NavigationStack(page);
    stack.presentationDetents({"large"}).accessibilityIdentifier("game.horse");
    return stack;
}

}  // namespace varnu
