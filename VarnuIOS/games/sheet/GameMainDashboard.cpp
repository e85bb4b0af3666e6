/*
 * Builds the channel page as one column of cards from the inputs held in `in_`, choosing texts,
 * colours and enabled states from the kind and the snapshot. `body` stacks the cards; the tables
 * card calls `tableRow` for its tables and shares `numberField`, `cardFrame` and `primaryButton`
 * with the sign-up card. Typed text travels through bindings, so the amount field for a sign-up
 * and the one for a new table edit the same `amountText`. Taps leave through the callbacks in
 * `in_`, and `busy` disables the buttons that submit, enter or watch. Figures are judged by the
 * functions of GameSheetRules before a button is enabled.
 */
#include "VarnuIOS/games/sheet/GameMainDashboard.h"

#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/TextFormat.h"
#include "VarnuIOS/games/sheet/GameAutoStartCard.h"
#include "VarnuIOS/games/sheet/GameSheetRules.h"
#include "VarnuIOS/games/views/GameLeaderboardView.h"
#include "VarnuIOS/games/views/GameTableContent.h"
#include "VarnuIOS/games/views/GameTheme.h"
#include "VarnuIOS/look/SharedLook.h"
#include "VarnuIOS/session/AppModel.h"

namespace varnu {

using namespace platform::ui;

namespace {

// The members point at string literals, which live as long as the program, so a copy of this
// struct can be kept freely.
struct KindTexts {
    const char* glyph;  // drawn as text, not a symbol name
    const char* tagline;
    const char* autoSignup;
    const char* createLabel;
};

// Ten-and-a-half takes the default branch, and so would a lucky or horse kind: a new card game
// needs its own case here or it shows these words.
KindTexts textsOf(PortalGameKind kind) {
    switch (kind) {
        case PortalGameKind::zhajinhua: return {"♠", "跨端实时牌桌", "按底注范围自动加入后续炸金花牌局", "底注"};
        case PortalGameKind::showhand: return {"🃏", "五张比牌·四轮下注", "按底注范围自动加入后续梭哈牌局", "底注"};
        default: return {"⑩", "轻量庄闲对决", "按牌局金额范围自动加入后续十点半", "牌局金额"};
    }
}

// Groups digits for the device's current locale, read again at each call; the function of the same
// name in GameSheetRules takes the locale from its caller instead.
std::string grouped(std::int64_t amount) {
    return platform::formattedInteger(amount, platform::currentLocaleIdentifier());
}

// The order matters: the padding comes before the fill so that the fill covers it, and the clip
// then rounds both. The border is stroked last, with the same radius of 24 as the clip, so it
// follows the card's edge; a change to one radius must be made to the other.
Node cardFrame(Node content, double padding, Color border, ColorScheme scheme) {
    content.padding(padding)
        .background(appCardSurface(scheme))
        .clipShape(Shape::roundedRectangle(24, RoundedCornerStyle::continuous));
    Node finished = lightCardDepth(content);
    finished.overlay(RoundedRectangle(24, RoundedCornerStyle::continuous).stroke(border, 1));
    return finished;
}

// The title gets an unlimited maximum width before the capsule is made around it, so the capsule
// stretches to the width its container offers. In a table row this lets the first button and the
// watch button share the line.
Node primaryButton(const std::string& title, std::function<void()> action, bool disabled,
                   const std::string& identifier) {
    // The capsule look is built into the label itself, which is why the button's own style is set
    // to "plain" below.
    Node button = Button(PrimaryCapsuleButtonStyle::makeBody(Text(title).frame(FrameLimits{.maxWidth = infinity}),
                                                             false),
                         std::move(action));
    button.buttonStyle("plain").disabled(disabled).accessibilityIdentifier(identifier);
    return button;
}

}  // namespace

// Both closures of the wrapped binding capture `text` by value, so they keep working after this
// function has returned. Reading passes the text through unchanged; writing filters it first, so
// "1a2" typed into the field is stored as "12". The filter sets no range: an empty or far too
// large figure still reaches the state and is refused later by the validity checks.
Node GameMainDashboard::numberField(const std::string& title, Binding<std::string> text,
                                    std::optional<std::string> hint, const std::string& identifier) {
    // A hardware keyboard's input method commits into a number pad's field whatever it composed: the
    // figure keeps its digits only (full-width ones as 0-9), as the wallet's do.
    Binding<std::string> numeric([text] { return text.get(); },
                                 [text](std::string value) { text.set(platform::digitsOnly(value)); });
    Node field = TextField("银元", std::move(numeric));
    field.keyboardType("numberPad")
        .lineLimit(1)
        .padding(12)
        .background(GameTheme::surface(), Shape::roundedRectangle(12, RoundedCornerStyle::continuous))
        .accessibilityIdentifier(identifier);
    std::vector<Node> parts{Text(title).font(Font::caption()).foregroundStyle(GameTheme::secondaryText()), field};
    // Without a hint no third line is added, so the paired minimum and maximum fields stay two
    // lines high.
    if (hint) parts.push_back(Text(*hint).font(Font::caption2()).foregroundStyle(GameTheme::secondaryText()));
    Node column = VStack(HorizontalAlignment::leading, 5, std::move(parts));
    column.frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()});
    return column;
}

// The badge follows the snapshot's `active` flag, not the number of tables: the page can list
// tables and still show "实时".
Node GameMainDashboard::headerCard() const {
    const KindTexts texts = textsOf(in_.kind);
    Node glyph = Text(texts.glyph);
    glyph.font(Font::system(40, Font::Weight::medium, Font::Design::rounded))
        .foregroundStyle(GameTheme::gold())
        .frame(56, std::nullopt);
    Node row =
        HStack(VerticalAlignment::center, 14,
               {glyph,
                VStack(HorizontalAlignment::leading, 4,
                       {Text(std::string(sheetGameName(in_.kind)))
                            .font(Font::title().bold())
                            .foregroundStyle(GameTheme::primaryText()),
                        Text(texts.tagline).font(Font::subheadline()).foregroundStyle(GameTheme::secondaryText()),
                        Text("TG · 网页 · APP 实时同步").font(Font::caption()).foregroundStyle(GameTheme::accent())}),
                Spacer(),
                in_.snapshot.active ? statusBadge("进行中", GameTheme::positive())
                                    : statusBadge("实时", GameTheme::accent())});
    return cardFrame(row, 18, GameTheme::gold().opacity(0.3), environment().colorScheme)
        .accessibilityIdentifier("dashboard.header");
}

// The server's `action` string for the table picks the first button: "join" gives the sign-up,
// "joined" the way in, and other values a badge saying that sign-up is closed. The watch button is
// there in all three cases. The identifiers are built from the round's number, for example
// "dashboard.table.57.join" for round 57.
Node GameMainDashboard::tableRow(const PortalGameTable& table) const {
    const bool joinable = table.action == "join";
    // Only ten-and-a-half signs up with an amount of the member's own, so only there does a bad
    // figure block the join button. With a range of 100 to 10000, "50" or an empty field disables
    // it, while entering and watching stay possible.
    const bool tenhalfAmountBad = in_.kind == PortalGameKind::tenhalf &&
                                  !amountIsValid(in_.amountText.get(), in_.snapshot);
    const std::string id = "dashboard.table." + std::to_string(table.roundID);
    Node figures = Text("底注 " + grouped(table.ante) + " · 奖池 " + grouped(table.pot) + " · " +
                        std::to_string(table.players) + "/" + std::to_string(table.maxPlayers) + " 人");
    figures.font(Font::caption()).foregroundStyle(GameTheme::secondaryText()).lineLimit(1).minimumScaleFactor(0.72);
    Node top = HStack(VerticalAlignment::top, 8,
                      {VStack(HorizontalAlignment::leading, 5,
                              {HStack(VerticalAlignment::center, 8,
                                      {Text("牌桌 #" + std::to_string(table.roundID))
                                           .font(Font::headline().bold())
                                           .foregroundStyle(GameTheme::primaryText()),
                                       statusBadge(table.phase, joinable ? GameTheme::positive() : GameTheme::gold())}),
                               figures}),
                       Spacer(),
                       Text(joinable ? "等待开局" : "实时牌局")
                           .font(Font::caption())
                           .foregroundStyle(joinable ? GameTheme::accent() : GameTheme::gold())});
    // The closures below take copies of the callback and of the table rather than `this`, so a tap
    // handled after the page was rebuilt still refers to the table that was drawn on the row.
    auto open = in_.onOpenTable;
    Node first;
    if (joinable) {
        first = primaryButton(
            "报名",
            [open, table] {
                // The second argument is the whole difference between the buttons: true asks for a
                // sign-up, false just opens the table. An unset callback turns the tap into a
                // no-op, since calling an empty std::function would throw.
                if (open) open(table, true);
            },
            in_.busy || tenhalfAmountBad, id + ".join");
    } else if (table.action == "joined") {
        first = primaryButton(
            "进入牌局",
            [open, table] {
                if (open) open(table, false);
            },
            in_.busy, id + ".enter");
    } else {
        first = statusBadge("报名关闭", GameTheme::secondaryText()).frame(FrameLimits{.maxWidth = infinity});
    }
    // The frame comes before the background and the outline, so the capsule fills the full width
    // and the 42 points of height instead of hugging the word.
    Node watchLabel = Text("观战");
    watchLabel.font(Font::subheadline().bold())
        .foregroundStyle(GameTheme::gold())
        .frame(FrameLimits{.maxWidth = infinity, .minHeight = 42, .maxHeight = 42})
        .background(GameTheme::gold().opacity(0.1), Shape::capsule())
        .overlay(Capsule().stroke(GameTheme::gold(), 1));
    // Sends the same callback with the same arguments as the enter button; what the member may do
    // at the table is not decided here.
    Node watch = Button(watchLabel, [open, table] {
        if (open) open(table, false);
    });
    watch.buttonStyle("plain").disabled(in_.busy).accessibilityIdentifier(id + ".watch");
    Node row = VStack(HorizontalAlignment::leading, 10, {top, HStack(VerticalAlignment::center, 8, {first, watch})});
    row.padding(13)
        .background(GameTheme::surface().opacity(0.86), Shape::roundedRectangle(18, RoundedCornerStyle::continuous))
        .overlay(RoundedRectangle(18, RoundedCornerStyle::continuous)
                     .stroke(joinable ? GameTheme::accent().opacity(0.48) : GameTheme::hairline(), 1))
        .accessibilityIdentifier(id);
    return row;
}

Node GameMainDashboard::tablesCard() const {
    const auto& tables = in_.snapshot.tables;
    const std::size_t count = tables.size();
    std::vector<Node> parts;
    parts.push_back(HStack(
        VerticalAlignment::firstTextBaseline, 8,
        {VStack(HorizontalAlignment::leading, 3,
                {Text("当前牌局").font(Font::title3().bold()).foregroundStyle(GameTheme::primaryText()),
                 Text("报名和观战保持在同一页").font(Font::subheadline()).foregroundStyle(GameTheme::secondaryText())}),
         Spacer(),
         statusBadge(std::to_string(count) + " 桌", count > 0 ? GameTheme::gold() : GameTheme::secondaryText())}));
    // Looks through the whole list, since one joinable table is enough to call for the amount
    // field. The field stands once above the rows and serves the join buttons of all of them.
    bool joinOffered = false;
    for (const auto& t : tables) joinOffered = joinOffered || t.action == "join";
    if (in_.kind == PortalGameKind::tenhalf && joinOffered)
        parts.push_back(numberField("报名下注金额", in_.amountText, std::string("100–10,000 银元，本机记忆上次设置"),
                                    "dashboard.signupAmount"));
    if (!tables.empty()) {
        std::vector<Node> rows;
        // At most four rows are drawn, in the snapshot's order, while the badge above counts the
        // full list: seven tables give "7 桌" and four rows. Each row is identified by its round's
        // number rather than its position, so a row keeps its identity when the tables change
        // places.
        for (std::size_t i = 0; i < tables.size() && i < 4; ++i)
            rows.push_back(tableRow(tables[i]).id(std::to_string(tables[i].roundID)));
        parts.push_back(VStack(HorizontalAlignment::leading, 10, std::move(rows)));
    } else {
        parts.push_back(Text("暂时没有开放牌桌，你可以创建第一桌。")
                            .font(Font::subheadline())
                            .foregroundStyle(GameTheme::secondaryText())
                            .padding(EdgeSet::vertical(), 8));
    }
    // Creation is offered with an empty list, and also beside listed tables while the snapshot is
    // not active. In the second case a ten-and-a-half page can show two amount fields at once;
    // both are bound to `amountText`, so typing in one changes the other.
    if (tables.empty() || !in_.snapshot.active) {
        auto create = in_.onCreateTable;
        Node box = VStack(HorizontalAlignment::leading, 9,
                          {Text("创建一桌").font(Font::headline()).foregroundStyle(GameTheme::gold()),
                           numberField(textsOf(in_.kind).createLabel, in_.amountText,
                                       "允许范围：" + grouped(in_.snapshot.minAmount) + "–" +
                                           grouped(in_.snapshot.maxAmount) + " 银元",
                                       "dashboard.amount"),
                           primaryButton(
                               "创建牌桌",
                               [create] {
                                   // The callback carries no amount: the figure stays in the bound
                                   // `amountText`, which the button's enabled state has just
                                   // checked against the snapshot's range.
                                   if (create) create();
                               },
                               in_.busy || !amountIsValid(in_.amountText.get(), in_.snapshot), "dashboard.create")});
        box.padding(13)
            .background(GameTheme::pageBackground().opacity(0.38),
                        Shape::roundedRectangle(17, RoundedCornerStyle::continuous))
            .overlay(RoundedRectangle(17, RoundedCornerStyle::continuous).stroke(GameTheme::gold().opacity(0.32), 1))
            .accessibilityIdentifier("dashboard.quickCreate");
        parts.push_back(box);
    }
    return cardFrame(VStack(HorizontalAlignment::leading, 12, std::move(parts)), 16, GameTheme::hairline(),
                     environment().colorScheme)
        .accessibilityIdentifier("dashboard.tables");
}

// Draws the form from the bound texts and switch, but takes the remaining rounds from the
// snapshot. The badge and status line can therefore show the server's old count while the member
// is still editing.
Node GameMainDashboard::autoSignupCard() const {
    // Read once, so that the badge, the status line, the fields and the save button's title agree
    // within one build of the card.
    const bool on = in_.autoSignupEnabled.get();
    const std::string remaining = std::to_string(in_.snapshot.autoSignup.remainingRounds);
    // A plain copy of the current texts, made so that the save button can be judged by
    // `autoSignupIsValid`, which knows nothing of bindings.
    const AutoSignupForm form{on, in_.autoSignupMinText.get(), in_.autoSignupMaxText.get(),
                              in_.autoSignupRoundsText.get()};
    std::vector<Node> parts;
    parts.push_back(
        HStack(VerticalAlignment::top, 8,
               {VStack(HorizontalAlignment::leading, 4,
                       {Text("自动报名").font(Font::title3().bold()).foregroundStyle(GameTheme::primaryText()),
                        Text(textsOf(in_.kind).autoSignup)
                            .font(Font::subheadline())
                            .foregroundStyle(GameTheme::secondaryText())}),
                Spacer(),
                statusBadge(on ? "剩余 " + remaining + " 局" : "未开启",
                            on ? GameTheme::positive() : GameTheme::secondaryText())
                    .accessibilityIdentifier("autoSignup.badge")}));
    // The switch writes its binding and calls no callback, so flipping it submits nothing from
    // here; the request starts at the save button.
    Node toggle = Toggle("自动报名", in_.autoSignupEnabled);
    toggle.labelStyle("hidden").tint(GameTheme::accent()).fixedSize().accessibilityIdentifier("autoSignup.switch");
    parts.push_back(HStack(VerticalAlignment::center, 8,
                           {VStack(HorizontalAlignment::leading, 3,
                                   {Text(on ? "自动报名剩余 " + remaining + " 局" : "自动报名已关闭")
                                        .font(Font::headline())
                                        .foregroundStyle(GameTheme::primaryText())
                                        .accessibilityIdentifier("autoSignup.status"),
                                    Text("由服务端执行，退出牌局或关闭 App 后仍保留设置")
                                        .font(Font::caption())
                                        .foregroundStyle(GameTheme::secondaryText())}),
                            Spacer(), toggle}));
    // Switched off, the fields vanish but their bound texts stay, and come back when it is
    // switched on again. The hidden texts cannot block saving, because `autoSignupIsValid` accepts
    // a form that is off.
    if (on) {
        parts.push_back(HStack(VerticalAlignment::center, 10,
                               {numberField("最低金额", in_.autoSignupMinText, std::nullopt, "autoSignup.min"),
                                numberField("最高金额", in_.autoSignupMaxText, std::nullopt, "autoSignup.max")}));
        parts.push_back(
            numberField("自动报名局数", in_.autoSignupRoundsText, std::string("可设置 1–100 局"), "autoSignup.rounds"));
    }
    // An empty string means no error, and then no row is added, so the column has no gap in its
    // place.
    const std::string error = in_.autoSignupError.get();
    if (!error.empty())
        parts.push_back(Text(error)
                            .font(Font::caption())
                            .foregroundStyle(GameTheme::negative())
                            .accessibilityIdentifier("autoSignup.error"));
    auto save = in_.onSaveAutoSignup;
    parts.push_back(primaryButton(
        on ? "保存并开启自动报名" : "保存并关闭自动报名",
        [save] {
            if (save) save();
        },
        in_.busy || !autoSignupIsValid(form, in_.snapshot), "autoSignup.save"));
    Node card = cardFrame(VStack(HorizontalAlignment::leading, 12, std::move(parts)), 16,
                          GameTheme::accent().opacity(0.28), environment().colorScheme);
    // Saving takes two steps: the save button calls `onSaveAutoSignup`, and the alert's button
    // calls `onConfirmAutoSignup`. Between them the alert depends on the `confirmAutoSignup`
    // binding, which no callback in this class sets, so the owner of that state must raise it.
    auto confirm = in_.onConfirmAutoSignup;
    Node confirmButton = Button("确认保存", [confirm] {
        if (confirm) confirm();
    });
    confirmButton.accessibilityIdentifier("autoSignup.confirm");
    card.alert("确认更新自动报名？", in_.confirmAutoSignup,
               {Button(
                    "取消", [] {}, ButtonRole::cancel),
                confirmButton},
               Text(in_.autoSignupConfirmationMessage));
    card.accessibilityIdentifier("autoSignup.card");
    return card;
}

// Hands over the snapshot's history as it is; the section's title and its text for an empty list
// are given here.
Node GameMainDashboard::recentRounds() const {
    Node section = view<GameRecentSettlements>(in_.kind, in_.snapshot.history,
                                               GameRecentSettlements::Words{"最近牌局", "暂无最近牌局", true});
    section.accessibilityIdentifier("dashboard.recent");
    return section;
}

// The order of this list is the order on screen. The automatic start card receives the snapshot
// and `busy` but no callback, unlike the cards built in this class.
Node GameMainDashboard::body() {
    Node page = VStack(HorizontalAlignment::leading, 16,
                       {headerCard(), tablesCard(), autoSignupCard(),
                        view<GameAutoStartCard>(in_.kind, in_.snapshot, in_.busy), recentRounds(),
                        view<GameLeaderboardView>(in_.kind, in_.leaderboard)});
    page.accessibilityIdentifier("dashboard");
    return page;
}

}  // namespace varnu
