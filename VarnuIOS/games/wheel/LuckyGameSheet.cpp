// The lucky wheel sheet's page: banner, header, error box, the wheel card beside or above the
// control cards (count, result, prizes, recent batches), the wheel drawing and the history detail.
#include "VarnuIOS/games/wheel/LuckyGameSheet.h"

#include <algorithm>
#include <cmath>

#include "Platform/Foundation/Text.h"
#include "VarnuIOS/games/views/GameArtwork.h"
#include "VarnuIOS/games/views/GameTheme.h"
#include "VarnuIOS/games/wheel/LuckyWheelRules.h"
#include "VarnuIOS/look/SharedLook.h"
#include "VarnuIOS/session/AppModel.h"

namespace varnu {

using namespace platform::ui;
using platform::Task;

namespace {

// These widths are measured inside the page's padding, that is the offered width less 40, so the
// side-by-side limit of 740 is met by a window 780 points wide.
constexpr double wheelMaxWidth = 390;
constexpr double sideBySideWidth = 740;
// A window of compact height: the wheel's side, and the least width that holds it beside the controls.
constexpr double lowWheelSide = 220;
constexpr double lowSideBySideWidth = 480;

// The card treatment: padded content on the card surface, clipped, outlined and with depth.
Node luckyCard(Node content, double radius, double inset, Color outline, ColorScheme scheme) {
    // The order matters. The padding and the full-width frame come before the background so that
    // the surface fills the whole card. The outline is laid over after the clip, which would
    // otherwise cut off the outer half of its stroke, and the depth goes on last, outside the
    // clip.
    content.padding(inset)
        .frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()})
        .background(appCardSurface(scheme))
        .clipShape(Shape::roundedRectangle(radius, RoundedCornerStyle::continuous))
        .overlay(RoundedRectangle(radius, RoundedCornerStyle::continuous).stroke(outline, 1));
    return lightCardDepth(std::move(content));
}

// One figure row of the detail: the label muted, a flexible space, the value semibold in `tint`.
Node luckyInfoRow(std::string label, std::string value, Color tint) {
    return HStack(VerticalAlignment::center, 8,
                  {Text(std::move(label)).foregroundStyle(GameTheme::secondaryText()), Spacer(),
                   Text(std::move(value)).fontWeight(Font::Weight::semibold).foregroundStyle(tint)});
}

// The drawing of the wheel in a square of `side` points: the wedges (even ones raised), each
// prize's icon and short label on its wedge, and the gold ring.
Node drawWheel(const std::vector<PortalLuckyPrize>& prizes, double side, const std::string& locale) {
    // The circle leaves a margin inside the square: a side of 354 gives a diameter of about 294
    // and a radius of about 147. Every size and distance below is taken from that radius, so the
    // drawing scales as one.
    const double diameter = side * 0.83;
    const double r = diameter / 2;
    std::vector<Node> layers;
    const std::size_t n = prizes.size();
    // Without prizes there is no wedge angle to compute, and dividing by the count would make no
    // sense; the ring alone is drawn.
    if (n > 0) {
        const double segment = 360.0 / static_cast<double>(n);
        std::vector<GradientStop> stops;
        for (std::size_t i = 0; i < n; ++i) {
            const Color& color = i % 2 == 0 ? GameTheme::card() : GameTheme::field();
            // Each wedge gives its colour twice, at its start and at its end, and the next wedge
            // starts at the same place with the other colour. That makes a hard edge instead of a
            // blend: with 8 prizes, wedge 1 runs from 0.125 to 0.25.
            stops.push_back({color, static_cast<double>(i) / static_cast<double>(n)});
            stops.push_back({color, static_cast<double>(i + 1) / static_cast<double>(n)});
        }
        // The start angle is turned back by half a wedge so that the middle of prize 0 is at the
        // top, under the pointer, when the rotation is 0. With 8 prizes it covers −112.5 to −67.5
        // degrees, centred on −90.
        layers.push_back(Circle()
                             .fill(AngularGradient{std::move(stops), UnitPoint::center(), -90 - segment / 2})
                             .frame(diameter, diameter));
        // The limits keep the text legible on a small wheel. With a radius of 147 the icon is
        // about 20.6 and the label about 10.3; on a side of 195 the radius is about 81 and both
        // fall back to their floors, 14 and 8.
        const double iconSize = std::max(0.14 * r, 14.0);
        const double labelSize = std::min(std::max(0.07 * r, 8.0), 13.0);
        for (std::size_t i = 0; i < n; ++i) {
            // This angle is the middle of the wedge and has to agree with the gradient's start
            // above, or the icons would sit off their wedges. Since y grows downwards the prizes
            // run clockwise: of 8, prize 2 has angle 0 and stands at the right.
            const double theta = (static_cast<double>(i) * segment - 90) * M_PI / 180;
            const double x = 0.67 * r * std::cos(theta), y = 0.67 * r * std::sin(theta);
            Node icon = Text(prizes[i].icon);
            // Icon and label share one point on the wedge and are moved apart, up by 0.075 and
            // down by 0.085 of the radius. They are not turned to suit their wedge; they turn only
            // with the drawing as a whole.
            icon.font(Font::system(iconSize)).fixedSize().offset(x, y - 0.075 * r);
            Node label = Text(luckyWheelLabel(prizes[i].label, locale));
            label.font(Font::system(labelSize, Font::Weight::bold))
                .foregroundStyle(GameTheme::primaryText())
                .lineLimit(1)
                .fixedSize()
                .offset(x, y + 0.085 * r);
            layers.push_back(icon);
            layers.push_back(label);
        }
    }
    // The ring is added last so that it covers the rim of the wedges.
    layers.push_back(Circle().stroke(GameTheme::gold(), 3).frame(diameter, diameter));
    Node drawing = ZStack(std::move(layers));
    drawing.frame(side, side);
    return drawing;
}

// The wheel view: background, the turned drawing, hub, pointer and the landing stop's label. While
// a settle runs the page moves the drawing to its rotation along the settle's curve.
struct LuckyWheelView {
    // The reference members borrow the caller's data, so a value of this type must not outlive the
    // call that makes it. The panel builds it and calls body() in one expression, while it still
    // holds the app and the locale.
    const std::vector<PortalLuckyPrize>& prizes;
    double rotation;
    const std::optional<PortalLuckySpinResult>& result;
    bool spinning;
    bool settling;
    double side;
    const std::string& locale;
    Node body() const;
};

Node LuckyWheelView::body() const {
    Node background = RoundedRectangle(24, RoundedCornerStyle::continuous).fill(GameTheme::field());
    background.frame(side, side);
    Node drawing = drawWheel(prizes, side, locale);
    // Only this layer turns; the hub, pointer and label are laid over it and stay upright. The
    // curve is given only while a settle runs. At other times there is no animation, so each new
    // rotation is shown at once and the steps of a free spin do not lag behind their values.
    drawing.rotationEffect(rotation)
        .animation(settling ? std::optional(Animation::timingCurve(0.12, 0.72, 0.16, 1.0, luckySettleSeconds))
                            : std::nullopt)
        .accessibilityIdentifier("lucky.wheel.drawing");
    Node hubText = VStack(HorizontalAlignment::center, 2,
                          {Text("V").font(Font::title().bold()).foregroundStyle(GameTheme::accent()),
                           Text(spinning ? "开奖中" : "VARNU")
                               .font(Font::caption2())
                               .foregroundStyle(GameTheme::secondaryText())
                               .accessibilityIdentifier("lucky.wheel.hub")});
    Node hub = ZStack({Circle().fill(GameTheme::pageBackground()), Circle().stroke(GameTheme::accent(), 2), hubText});
    hub.frame(78, 78);
    Node pointer = Text("▼");
    pointer.font(Font::title().bold()).foregroundStyle(GameTheme::gold()).padding(EdgeSet(Edge::top), 4);
    std::vector<Node> parts{background, drawing, hub};
    Node top = VStack({pointer, Spacer()});
    top.frame(side, side);
    parts.push_back(top);
    if (result) {
        // A result without a landing stop adds no label, so the wheel then looks as it does before
        // a first result.
        if (auto stop = result->landingStop()) {
            Node label = Text(stop->icon + " " + stop->label);
            label.font(Font::caption().bold())
                .foregroundStyle(GameTheme::gold())
                .lineLimit(1)
                .padding(EdgeSet::horizontal(), 10)
                .padding(EdgeSet::vertical(), 5)
                .background(GameTheme::pageBackground().opacity(0.9), Shape::capsule())
                .accessibilityIdentifier("lucky.wheel.stop");
            Node bottom = VStack({Spacer(), label});
            bottom.padding(EdgeSet(Edge::bottom), 8).frame(side, side);
            parts.push_back(bottom);
        }
    }
    Node wheel = ZStack(std::move(parts));
    wheel.frame(side, side).accessibilityIdentifier("lucky.wheel");
    return wheel;
}

// The wheel, a view of its own: the free spin's ticks and the settle change only its drawing, so
// they make only this body again, not the sheet's.
class LuckyWheelPanel : public View {
public:
    LuckyWheelPanel(std::shared_ptr<LuckyWheelState> sheet, double side) : sheet_(std::move(sheet)), side_(side) {}
    Node body() override {
        auto app = environmentObject<AppModel>();
        observe(app->lucky);
        observe(app->luckyBusy);
        observe(sheet_->wheelRotation);
        observe(sheet_->activeAnimationRequestKey);
        const auto& lucky = app->lucky.get();
        // The page shows its own placeholder without this state, so the check covers a panel whose
        // body runs when the state has gone.
        if (!lucky) return EmptyView();
        // The locale is kept in a local because the wheel view holds only a reference to it.
        const std::string locale = app->locale();
        return LuckyWheelView{lucky->prizes,
                              sheet_->wheelRotation.get(),
                              lucky->lastResult,
                              app->luckyBusy.get(),
                              sheet_->settling(),
                              side_,
                              locale}
            .body();
    }

private:
    std::shared_ptr<LuckyWheelState> sheet_;
    double side_;
};

// The settlement detail of one past batch, presented as a sheet of its own.
struct LuckyHistoryDetailSheet {
    std::function<void()> dismiss;
    // Borrowed from the caller, which keeps its own copy of the record until body() has returned.
    // What is built below takes texts from the record, and the button keeps only the dismiss
    // function, so nothing refers to the record afterwards.
    const PortalLuckyHistory& item;
    Node body(const std::shared_ptr<AppModel>& app, ColorScheme scheme) const;
};

Node LuckyHistoryDetailSheet::body(const std::shared_ptr<AppModel>& app, ColorScheme scheme) const {
    Node settlement =
        luckyCard(VStack(HorizontalAlignment::leading, 8,
                         {Text("单局结算").font(Font::title2().bold()).foregroundStyle(GameTheme::primaryText()),
                          Text("服务端结算编号：" + item.id)
                              .font(Font::caption())
                              .foregroundStyle(GameTheme::secondaryText())
                              .accessibilityIdentifier("lucky.detail.id")}),
                  24, 18, GameTheme::gold().opacity(0.5), scheme);
    struct Row {
        const char* label;
        std::string value;
        Color tint;
    };
    // The order here also numbers the identifiers, "lucky.detail.row.0" to "lucky.detail.row.3",
    // so a row put in between renames those after it. The gain is written with a plus sign even
    // when it is zero.
    const std::vector<Row> rows = {
        {"抽奖次数", std::to_string(item.spinCount) + " 抽", GameTheme::primaryText()},
        {"免费次数", std::to_string(item.freeSpinCount) + " 抽", GameTheme::primaryText()},
        {"实际消耗", app->formatAmount(item.costAmount) + " 银元", GameTheme::primaryText()},
        {"银元收益", "+" + app->formatAmount(item.silverGain) + " 银元", GameTheme::gold()},
    };
    std::vector<Node> figureRows;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Lines go between rows only: four rows get three.
        if (i > 0) figureRows.push_back(Divider().foregroundStyle(GameTheme::hairline()));
        Node row = luckyInfoRow(rows[i].label, rows[i].value, rows[i].tint);
        row.padding(EdgeSet::vertical(), 14).accessibilityIdentifier("lucky.detail.row." + std::to_string(i));
        figureRows.push_back(row);
    }
    Node figuresContent = VStack(HorizontalAlignment::leading, 0, std::move(figureRows));
    // The side padding is set here and the card's own inset is 0, so the height above and below
    // each figure comes from the row's 14 points alone, at the card's edges as well as at the
    // lines.
    figuresContent.padding(EdgeSet::horizontal(), 18);
    Node figures = luckyCard(figuresContent, 20, 0, GameTheme::hairline(), scheme);
    std::vector<Node> rewardRows{Text("奖励明细").font(Font::headline()).foregroundStyle(GameTheme::primaryText())};
    if (item.rewards.empty()) {
        rewardRows.push_back(Text("本局没有额外奖励明细").foregroundStyle(GameTheme::secondaryText()));
    } else {
        for (std::size_t i = 0; i < item.rewards.size(); ++i) {
            // The row's identity is its index, because two rewards of one batch may have the same
            // text.
            Node row = Text(item.rewards[i]);
            row.font(Font::subheadline())
                .foregroundStyle(GameTheme::primaryText())
                .padding(12)
                .frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()})
                .background(GameTheme::field(), Shape::roundedRectangle(12, RoundedCornerStyle::continuous))
                .id("reward-" + std::to_string(i));
            rewardRows.push_back(row);
        }
    }
    Node rewards = luckyCard(VStack(HorizontalAlignment::leading, 12, std::move(rewardRows)), 20, 18,
                             GameTheme::hairline(), scheme);
    Node column = VStack(HorizontalAlignment::leading, 16, {settlement, figures, rewards});
    column.padding(20);
    Node page = ScrollView(column);
    page.background(GameTheme::pageBackground())
        .navigationTitle("抽奖详情")
        .navigationBarTitleDisplayMode("inline")
        .toolbar({Button("完成", dismiss)
                      .attribute("toolbarPlacement", "confirmationAction")
                      .accessibilityIdentifier("lucky.detail.done")})
        .accessibilityIdentifier("lucky.detail");
    // The detail has a navigation stack of its own so that its title and its button get a bar
    // inside this sheet, apart from the page's.
    Node stack = NavigationStack(page);
    stack.presentationDetents({"medium", "large"});
    return stack;
}

}  // namespace

// The factory copies both arguments, so it does not depend on the constructor's parameters still
// being there when it runs. Of the defaults it copies the pointer only, not what it points to.
LuckyGameSheet::LuckyGameSheet(bool prefersFreeSpins, platform::UserDefaults* defaults)
    : state_(this,
             [prefersFreeSpins, defaults] { return std::make_shared<LuckyWheelState>(prefersFreeSpins, defaults); }) {}

// Works in three steps. It first attaches the shared state and observes the values that must
// rebuild the page, then prepares the cards that need no width, and then gives a geometry reader a
// closure that picks one or two columns and builds the rest. The title, close button, two tasks
// and detail sheet are put on the finished page. The wheel's rotation is left out of the observed
// values on purpose, as the panel follows it.
Node LuckyGameSheet::body() {
    auto app = environmentObject<AppModel>();
    const std::shared_ptr<LuckyWheelState> sheet = state_.get();
    // The state gets the app before it is asked for an estimate, a task id or whether a spin is
    // possible. This runs at every body call, so attach() has to bear being repeated with the same
    // app.
    sheet->attach(app);
    observe(app->lucky);
    observe(app->luckyBusy);
    observe(app->luckyError);
    // The profile is not read by name in this body. Observing it runs the body again when it
    // changes, and with it the calls to estimateText() and canSpin(); the count text is observed
    // to the same end.
    observe(app->profile);
    observe(sheet->countText);
    observe(sheet->selectedHistory);
    const ColorScheme scheme = environment().colorScheme;
    const auto sizeClass = environment().horizontalSizeClass;
    const bool compactHeight = environment().verticalSizeClass == UserInterfaceSizeClass::compact;
    const std::string locale = app->locale();
    const auto& lucky = app->lucky.get();
    // The button, binding and task handlers hold the state through this weak pointer. They do not
    // keep it alive, and once it is gone they do nothing.
    std::weak_ptr<LuckyWheelState> weak = sheet;

    Node banner = view<GameChannelBanner>(std::string("Lucky"));
    Node headerRow = HStack(
        VerticalAlignment::center, 8,
        {Image("sparkles").font(Font::title()).foregroundStyle(GameTheme::gold()),
         Text("服务端实时开奖").font(Font::title2().bold()).foregroundStyle(GameTheme::primaryText()), Spacer()});
    Node header = luckyCard(VStack(HorizontalAlignment::leading, 8,
                                   {headerRow, Text("免费次数优先使用，抽奖前显示预计消耗，结果由服务端统一开奖。")
                                                   .font(Font::subheadline())
                                                   .foregroundStyle(GameTheme::secondaryText())}),
                            24, 18, GameTheme::gold().opacity(0.55), scheme);
    std::vector<Node> column{banner, header};
    // The box joins the part of the column shared by both branches below, so an error is visible
    // even when there is no wheel to show.
    if (const auto& error = app->luckyError.get()) {
        Node box = Text(*error);
        box.font(Font::subheadline())
            .foregroundStyle(GameTheme::negative())
            .padding(14)
            .frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()})
            .background(appCardSurface(scheme))
            .clipShape(Shape::roundedRectangle(16, RoundedCornerStyle::continuous))
            .overlay(RoundedRectangle(16, RoundedCornerStyle::continuous).stroke(GameTheme::negative().opacity(0.5), 1))
            .accessibilityIdentifier("lucky.error");
        column.push_back(box);
    }

    // Capturing by copy also copies what the reference `lucky` names, so the closure lays out the
    // state as it was at this body call. The prepared column is copied again inside, since the
    // reader may run the closure more than once, at other widths.
    Node content = GeometryReader([=, this](const GeometryProxy& proxy) -> Node {
        std::vector<Node> parts = column;
        // The 40 is the inner column's padding of 20 on both sides, set near the end of this
        // closure; the two must change together. The floor keeps a width under 40 from turning
        // negative.
        const double available = std::max(proxy.width - 40, 0.0);
        if (!lucky) {
            Node empty = Rectangle().fill(Color::clear());
            empty.frame(FrameLimits{.maxWidth = infinity, .minHeight = 220}).accessibilityIdentifier("lucky.empty");
            parts.push_back(empty);
        } else {
            // The reader is offered the window's width; a sheet on a wide window is a form sheet of
            // compact width, which never holds the two columns.
            // On a phone on its side the wheel is lower than the window only beside the controls:
            // smaller, it stands at their side, so the spin button and the turning wheel are both in
            // sight.
            const bool lowSideBySide = compactHeight && available >= lowSideBySideWidth;
            // A low window needs no regular width, while a tall one needs both 740 points and a
            // size class other than compact. With 700 points available, a window of compact height
            // gets two columns and a taller one gets one.
            const bool wide = lowSideBySide ||
                              (available >= sideBySideWidth && sizeClass != UserInterfaceSizeClass::compact);
            const double wheelCardWidth = std::min(wheelMaxWidth, available);
            // The 36 is the wheel card's inset of 18 on both sides. With 350 points available the
            // wheel's side is 314; from 390 on it stays at 354.
            double side = std::max(std::min(wheelMaxWidth, wheelCardWidth - 36), 0.0);
            // Half of what is left after the 18 points between the columns, less the card's
            // insets. The least width, 480, gives 231 − 36 = 195, and the full 220 is reached at
            // 530.
            if (lowSideBySide) side = std::min(lowWheelSide, (available - 18) / 2 - 36);
            Node priceRow = HStack(VerticalAlignment::center, 8,
                                   {statusBadge("免费 " + std::to_string(lucky->freeSpins) + " 次",
                                                GameTheme::positive())
                                        .accessibilityIdentifier("lucky.free"),
                                    Spacer(),
                                    Text("每抽 " + app->formatAmount(lucky->costPerSpin) + " 银元")
                                        .font(Font::subheadline().bold())
                                        .foregroundStyle(GameTheme::gold())
                                        .accessibilityIdentifier("lucky.price")});
            Node wheel = view<LuckyWheelPanel>(sheet, side);
            Node wheelCard = luckyCard(VStack(HorizontalAlignment::center, 10, {priceRow, wheel}), 24, 18,
                                       GameTheme::accent().opacity(0.35), scheme);
            // In the low layout the card is held to the wheel plus its insets, so it does not
            // stretch and the controls get the rest: at 480 points the card takes 231 and leaves
            // 231 for them.
            wheelCard.frame(FrameLimits{.maxWidth = lowSideBySide ? side + 36 : wheelMaxWidth});

            // The count card.
            auto countBinding = Binding<std::string>(
                [weak] {
                    // With the state gone the field reads as empty.
                    auto s = weak.lock();
                    return s ? s->countText.get() : std::string();
                },
                // What a hardware keyboard's input method commits into the number pad's field keeps
                // its digits only (full-width ones as 0-9), as the other games' figures do.
                [weak](std::string text) {
                    if (auto s = weak.lock()) s->updateCountText(platform::digitsOnly(text));
                });
            // The range is only a hint in the empty field. Nothing here limits what is typed; the
            // digits go to updateCountText() as they are.
            Node field = TextField("1–" + std::to_string(lucky->maxSpins), countBinding);
            field.keyboardType("numberPad")
                .padding(14)
                .background(GameTheme::field(), Shape::roundedRectangle(14, RoundedCornerStyle::continuous))
                .accessibilityIdentifier("lucky.count");
            Node spin = Button(PrimaryCapsuleButtonStyle::makeBody(Text("开始抽奖"), false), [weak] {
                if (auto s = weak.lock()) s->startSpin();
            });
            // Whether a spin is possible is asked while the page is laid out, not at the tap, so
            // the button changes only when the page is built again. The values observed at the top
            // of body() bring that about.
            spin.buttonStyle("plain").disabled(!sheet->canSpin()).accessibilityIdentifier("lucky.spin");
            std::vector<Node> controls;
            controls.push_back(luckyCard(
                VStack(HorizontalAlignment::leading, 12,
                       {Text("抽奖次数").font(Font::headline()).foregroundStyle(GameTheme::primaryText()), field,
                        Text(sheet->estimateText())
                            .font(Font::caption())
                            .foregroundStyle(GameTheme::secondaryText())
                            .accessibilityIdentifier("lucky.estimate"),
                        spin}),
                20, 18, GameTheme::hairline(), scheme));
            // The result card: the featured stop, else the last one.
            if (const auto& result = lucky->lastResult) {
                std::vector<Node> lines{Text("本次结果").font(Font::headline()).foregroundStyle(GameTheme::accent()),
                                        Text(std::to_string(result->spinCount) + " 抽 · 获得 " +
                                             app->formatAmount(result->silverGain) + " 银元")
                                            .font(Font::title3().bold())
                                            .foregroundStyle(GameTheme::gold())
                                            .accessibilityIdentifier("lucky.result.headline"),
                                        Text("免费 " + std::to_string(result->freeSpinCount) + " 抽 · 实际消耗 " +
                                             app->formatAmount(result->costAmount) + " 银元")
                                            .font(Font::subheadline())
                                            .foregroundStyle(GameTheme::secondaryText())};
                std::optional<PortalLuckyStop> shown = result->featured;
                // The last stop stands in only when none is featured and the list is not empty, as
                // back() needs an element. With neither, the card keeps its three lines and shows
                // no stop.
                if (!shown && !result->stops.empty()) shown = result->stops.back();
                if (shown) {
                    lines.push_back(Text(shown->icon + " " + shown->label)
                                        .font(Font::headline())
                                        .foregroundStyle(shown->rare ? GameTheme::gold() : GameTheme::primaryText())
                                        .accessibilityIdentifier("lucky.result.stop"));
                }
                Node card = luckyCard(VStack(HorizontalAlignment::leading, 8, std::move(lines)), 20, 18,
                                      GameTheme::gold().opacity(0.55), scheme);
                card.accessibilityIdentifier("lucky.result");
                controls.push_back(card);
            }
            // The prize card.
            std::vector<Node> prizeRows{
                Text("奖项与说明").font(Font::headline()).foregroundStyle(GameTheme::primaryText())};
            for (std::size_t i = 0; i < lucky->prizes.size(); ++i) {
                const auto& prize = lucky->prizes[i];
                std::vector<Node> texts{
                    Text(prize.label).font(Font::subheadline().bold()).foregroundStyle(GameTheme::primaryText())};
                // A prize without a detail text gets no second line, so no empty gap is left under
                // its label.
                if (!prize.detail.empty())
                    texts.push_back(
                        Text(prize.detail).font(Font::caption()).foregroundStyle(GameTheme::secondaryText()));
                Node row = HStack(VerticalAlignment::top, 10,
                                  {Text(prize.icon).font(Font::title2()),
                                   VStack(HorizontalAlignment::leading, 3, std::move(texts))});
                // The index keeps ids distinct even if two prizes share a key, and the label
                // stands in for an empty key: the third prize, labelled A and without a key,
                // becomes "prize-2-A".
                row.id("prize-" + std::to_string(i) + "-" + (prize.key.empty() ? prize.label : prize.key));
                prizeRows.push_back(row);
            }
            controls.push_back(luckyCard(VStack(HorizontalAlignment::leading, 12, std::move(prizeRows)), 20, 18,
                                         GameTheme::hairline(), scheme));
            // The recent card: at most ten batches, each opening its detail.
            std::vector<Node> recentRows{
                Text("最近抽奖").font(Font::headline()).foregroundStyle(GameTheme::primaryText())};
            if (lucky->recent.empty())
                recentRows.push_back(Text("暂无记录").foregroundStyle(GameTheme::secondaryText()));
            // The list is taken in the order it comes, and entries past the tenth are left out
            // without a note.
            const std::size_t shownRecent = std::min<std::size_t>(lucky->recent.size(), 10);
            for (std::size_t i = 0; i < shownRecent; ++i) {
                // The entry is copied because the button's handler keeps it. A tap then opens the
                // batch the row showed, even if the list has changed in the meantime.
                const PortalLuckyHistory entry = lucky->recent[i];
                std::vector<Node> texts{Text(luckySpinSummary(entry, locale))
                                            .font(Font::subheadline())
                                            .foregroundStyle(GameTheme::primaryText())};
                if (!entry.rewards.empty()) {
                    std::string joined;
                    // The separator goes before a reward only when something is already joined, so
                    // two rewards read "a · b" with none at either end.
                    for (const auto& reward : entry.rewards) joined += (joined.empty() ? "" : " · ") + reward;
                    texts.push_back(Text(joined).font(Font::caption()).foregroundStyle(GameTheme::secondaryText()));
                }
                Node label =
                    HStack(VerticalAlignment::center, 10,
                           {VStack(HorizontalAlignment::leading, 4, std::move(texts)), Spacer(),
                            Image("chevron.right").font(Font::caption().bold()).foregroundStyle(GameTheme::accent())});
                label.padding(12)
                    .frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()})
                    .background(GameTheme::field(), Shape::roundedRectangle(14, RoundedCornerStyle::continuous));
                Node row = Button(label, [weak, entry] {
                    // Setting the record is all it takes to open the detail: the body observes it,
                    // runs again and presents the sheet at its end.
                    if (auto s = weak.lock()) s->selectedHistory = entry;
                });
                row.buttonStyle("plain")
                    .accessibilityIdentifier("lucky.recent." + std::to_string(i))
                    .id("recent-" + std::to_string(i));
                recentRows.push_back(row);
            }
            controls.push_back(luckyCard(VStack(HorizontalAlignment::leading, 12, std::move(recentRows)), 20, 18,
                                         GameTheme::hairline(), scheme));
            if (wide) {
                // Here `side` is the column of controls and hides the wheel's length of the same
                // name. Its unlimited width lets it take what the wheel card leaves.
                Node side = VStack(HorizontalAlignment::center, 16, std::move(controls));
                side.frame(FrameLimits{.maxWidth = infinity});
                parts.push_back(HStack(VerticalAlignment::top, 18, {wheelCard, side}));
            } else {
                parts.push_back(wheelCard);
                // In one column the controls become direct parts of the page, so they stand 16
                // points apart just as the cards above them do.
                for (auto& c : controls) parts.push_back(std::move(c));
            }
        }
        Node inner = VStack(HorizontalAlignment::leading, 16, std::move(parts));
        inner.padding(20);
        return ScrollView(inner).accessibilityIdentifier("lucky.scroll");
    });

    auto dismiss = environment().dismiss;
    Node page = content;
    page.background(GameTheme::pageBackground().opacity(1))
        .navigationTitle("幸运轮盘")
        .navigationBarTitleDisplayMode("inline")
        .toolbar({Button(
                      "关闭",
                      [dismiss] {
                          // The function comes from the environment and may be empty, in which
                          // case the button does nothing.
                          if (dismiss) dismiss();
                      },
                      ButtonRole::cancel)
                      .attribute("toolbarPlacement", "cancellationAction")
                      .accessibilityIdentifier("lucky.close")})
        .task([weak]() -> Task<void> {
            // The locked pointer lives as long as this coroutine, so the state cannot go away
            // while the refresh is under way.
            if (auto s = weak.lock()) co_await s->refreshOnAppear();
        })
        .task(AnyEquatable(sheet->wheelTaskID()), TaskPriority::userInitiated, [weak]() -> Task<void> {
            // This task is keyed by wheelTaskID(), so a new id replaces the running drive by a
            // fresh one, while the refresh above has no key. The id is read in the body, so a
            // change counts only once the body has run again.
            if (auto s = weak.lock()) co_await s->driveWheel();
        });
    // The flag is fixed for this body call, and the binding below answers with it. Observing the
    // selected record is what brings a new body, and so a new flag, when a batch is opened or
    // closed.
    const bool detailShown = sheet->selectedHistory.get().has_value();
    page.sheet(
        Binding<bool>([detailShown] { return detailShown; },
                      [weak](bool shown) {
                          // Only a change to false is acted on. A change to true has no record to
                          // go with it, since the sheet opens by setting the record.
                          if (auto s = weak.lock(); s && !shown) s->selectedHistory = std::nullopt;
                      }),
        [weak, app, scheme]() -> Node {
            auto s = weak.lock();
            // The record may have been cleared between the decision to present and this call, so
            // it is checked again here and an empty view is returned without it.
            if (!s || !s->selectedHistory.get()) return EmptyView();
            // A copy, because the detail view holds a reference to its record and the selected one
            // can be cleared.
            const PortalLuckyHistory item = *s->selectedHistory.get();
            auto dismiss = [weak] {
                // The detail closes by clearing the record, not through the environment's dismiss
                // function, which the outer variable of the same name holds and which belongs to
                // the whole page.
                if (auto t = weak.lock()) t->selectedHistory = std::nullopt;
            };
            return LuckyHistoryDetailSheet{dismiss, item}.body(app, scheme);
        },
        [weak] {
            // The binding, the finish button and this callback end in the same assignment.
            // Clearing an empty selection again changes nothing, so it does not matter if more
            // than one of them runs.
            if (auto s = weak.lock()) s->selectedHistory = std::nullopt;
        });
    Node stack = NavigationStack(page);
    stack.presentationDetents({"large"}).accessibilityIdentifier("game.lucky");
    return stack;
}

}  // namespace varnu
