#include "VarnuIOS/games/sheet/GameSettlementDialog.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "Platform/Concurrency/CancellationError.h"
#include "Platform/Concurrency/Sleep.h"
#include "VarnuIOS/games/views/GameTheme.h"
#include "VarnuIOS/look/SharedLook.h"
#include "VarnuIOS/session/AppModel.h"

namespace varnu {

using namespace platform::ui;
using platform::Task;

namespace {

bool holdsTrophy(const std::string& text) { return text.find("🏆") != std::string::npos; }

}  // namespace

void GameSettlementDialog::close(const Binding<bool>& didDismiss, const std::function<void()>& onDismiss) {
    if (didDismiss.get()) return;
    didDismiss.set(true);
    if (onDismiss) onDismiss();
}

Task<void> GameSettlementDialog::runCountdown(platform::Clock& clock, Binding<int> remainingSeconds,
                                              Binding<bool> didDismiss, std::function<void()> onDismiss) {
    remainingSeconds.set(countdownSeconds);
    for (int step = 0; step < countdownSeconds; ++step) {
        try {
            co_await platform::sleepFor(clock, std::chrono::seconds(1));
        } catch (const platform::CancellationError&) {
        }
        if (platform::isCancelled()) co_return;
        remainingSeconds.set(std::max(remainingSeconds.get() - 1, 0));
    }
    close(didDismiss, onDismiss);
}

GameSettlementDialog::HeightLimits GameSettlementDialog::heightLimits(double screenHeight) {
    return {std::min(0.88 * screenHeight, 720.0), std::min(0.58 * screenHeight, 480.0)};
}

Node GameSettlementDialog::detailRow(const std::string& line) {
    const bool trophy = holdsTrophy(line);
    Node row = Text(line);
    row.font(trophy ? Font::subheadline().bold() : Font::subheadline())
        .foregroundStyle(line == "玩家明细" || trophy ? GameTheme::gold() : GameTheme::secondaryText())
        .frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()});
    return row;
}

Node GameSettlementDialog::body() {
    auto app = environmentObject<AppModel>();
    const auto done = didDismiss.binding();
    const auto remaining = remainingSeconds.binding();
    const auto onDismiss = onDismiss_;

    std::vector<Node> lines, probeLines;
    for (std::size_t i = 0; i < entry_.details.size(); ++i) {
        lines.push_back(detailRow(entry_.details[i]).id(std::to_string(i)));
        probeLines.push_back(detailRow(entry_.details[i]));
    }
    const auto measured = linesHeight_.binding();
    const double linesHeight = linesHeight_.get();

    Node heading = Text(entry_.participated ? "参与牌局结算" : "观战牌局结算");
    heading.font(Font::caption().bold())
        .foregroundStyle(GameTheme::gold())
        .accessibilityIdentifier("settlement.heading");
    Node title = Text(entry_.title);
    title.font(Font::title2().weight(Font::Weight::heavy))
        .foregroundStyle(holdsTrophy(entry_.title) ? GameTheme::gold() : GameTheme::primaryText())
        .lineLimit(2)
        .minimumScaleFactor(0.75)
        .accessibilityIdentifier("settlement.title");
    Node summary = Text(entry_.summary);
    summary.font(Font::headline().bold())
        .foregroundStyle(GameTheme::accent())
        .lineLimit(2)
        .minimumScaleFactor(0.75)
        .accessibilityIdentifier("settlement.summary");
    Node close = Button(PrimaryCapsuleButtonStyle::makeBody(Text("确认（" + std::to_string(remainingSeconds.get()) +
                                                                 " 秒后自动关闭）")
                                                                .frame(FrameLimits{.maxWidth = infinity}),
                                                            false),
                        [done, onDismiss] { GameSettlementDialog::close(done, onDismiss); });
    close.buttonStyle("plain").accessibilityIdentifier("settlement.close");

    // Both height caps follow the screen's height (the window's, offered to a geometry reader).
    Node card = GeometryReader([heading, title, summary, close, lines, probeLines, measured,
                                linesHeight](const GeometryProxy& screen) {
        const HeightLimits limits = heightLimits(screen.height);
        // The detail lines' area is as tall as its lines up to its cap, and scrolls past it. A scroll
        // view takes the room it is offered up to its frame's most, so a few lines stood in an area
        // of the cap's height, and the card at its own cap with an empty band under them: the area's
        // most is the lines' height where that is less, measured by a copy of them laid out at the
        // column's width in a scroll view one point high (its content's height is theirs). Held to a
        // most, the area still gives way where the card's own cap leaves it less (a phone on its
        // side), and the title, summary and button keep their lines.
        const double most = linesHeight > 0 ? std::min(limits.details, linesHeight) : limits.details;
        Node details = ScrollView(VStack(HorizontalAlignment::leading, 8, lines), Axis::vertical, true);
        details.frame(FrameLimits{.maxHeight = most}).accessibilityIdentifier("settlement.details");
        Node probe = ScrollView(VStack(HorizontalAlignment::leading, 8, probeLines), Axis::vertical, false);
        probe.frame(std::nullopt, 1)
            .opacity(0)
            .allowsHitTesting(false)
            .accessibilityHidden()
            .onScrollGeometryChange([measured](const ScrollGeometry& geometry) {
                if (geometry.contentHeight > 0 && std::abs(geometry.contentHeight - measured.get()) > 0.5)
                    measured.set(geometry.contentHeight);
            });
        Node column = VStack(HorizontalAlignment::leading, 14, {heading, title, summary, details, close});
        column.background(probe, Alignment::top());  // as wide as the area, which fills the column
        // The card's fill, outline and shadow are laid on the padded column, which fills the capped
        // frame around them: the page carries a frame's width cap to the boxes of what follows it,
        // not its height cap, so a fill laid after the frame was drawn the window's whole height.
        column.padding(20)
            .background(GameTheme::card())
            .clipShape(Shape::roundedRectangle(24, RoundedCornerStyle::continuous))
            .overlay(RoundedRectangle(24, RoundedCornerStyle::continuous).stroke(GameTheme::accent().opacity(0.62), 1))
            .shadow(Color::black().opacity(0.4), 24, 0, 0)
            .frame(FrameLimits{.maxWidth = 360, .maxHeight = limits.card})
            .padding(24)
            .accessibilityIdentifier("settlement.card");
        return column;
    });
    Node dim = Fill(Color::black().opacity(0.56));
    dim.ignoresSafeArea().onTapGesture([] {});
    Node layer = ZStack({dim, card});
    layer.accessibilityLabel("牌局结算：" + entry_.title).accessibilityIdentifier("settlement.dialog");

    // The countdown of this entry: six steps of one second on the session's clock.
    layer.task(AnyEquatable(entry_.id), TaskPriority::userInitiated, [app, done, remaining, onDismiss]() -> Task<void> {
        co_await runCountdown(app->clock(), remaining, done, onDismiss);
    });
    return layer;
}

}  // namespace varnu
