/*
 * Shows two short-lived notices, each timed by a task keyed to what it displays. The settlement
 * notice hides itself through its own visible_ state, while the drop card keeps no such state and
 * asks its owner to remove it through onDismiss_. In both, a changed key replaces the running
 * task, and a cancelled task must leave without acting, since the notice on screen may by then
 * belong to its successor.
 */
#include "VarnuIOS/chatroom/ChatNotices.h"

#include <chrono>

#include "Platform/Concurrency/Sleep.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/TextFormat.h"
#include "VarnuIOS/look/AppTheme.h"
#include "VarnuIOS/session/AppModel.h"

namespace varnu {

using namespace platform::ui;
using platform::Task;

Node SignupSettlementNotice::body() {
    auto app = environmentObject<AppModel>();
    platform::Clock& clock = app->clock();
    Node notice = EmptyView();
    // Both tests are needed: visible_ can still be true from an earlier text in the render where
    // message_ has become empty, and the text is dereferenced below.
    if (visible_.get() && message_) {
        notice = Text(*message_);
        notice.font(Font::subheadline().bold())
            .foregroundStyle(AppTheme::ink())
            .padding(12)
            .background(AppTheme::surface().opacity(0.92), Shape::capsule(RoundedCornerStyle::continuous))
            .padding(12)
            .accessibilityAddTraits("updatesFrequently")
            .accessibilityIdentifier("signup.settlement");
    }
    Node screen = content_;
    screen.overlay(notice, Alignment::top());
    auto visible = visible_.binding();
    const std::optional<std::string> message = message_;
    // Keyed by the text, so a render with the same text does not start the three seconds again.
    // The clock is held by reference and has to outlive the task.
    screen.task(message, TaskPriority::userInitiated, [visible, message, &clock]() -> Task<void> {
        visible.set(message.has_value());
        try {
            // Hiding the notice on cancellation could blank a newer text that the next task has
            // just shown.
            co_await platform::sleepFor(clock, std::chrono::seconds(3));
        } catch (const platform::CancellationError&) {
            co_return;  // the next task sets it
        }
        visible.set(false);
    });
    return screen;
}

// Searching backwards from position 0 can match only at the start: "game-ledger-7" passes,
// "x-game-ledger-7" does not.
bool RandomDropNoticeView::isGameDrop(const PortalChatRandomDrop& notice) { return notice.eventKey.rfind(gameDropPrefix, 0) == 0; }

double RandomDropNoticeView::duration(const PortalChatRandomDrop& notice) { return isGameDrop(notice) ? 5.0 : 2.8; }

// The bonus is not part of the identity, so notices that differ only in bonusAmount share one
// running timer.
std::string RandomDropNoticeView::timerIdentity(const PortalChatRandomDrop& notice) {
    return notice.eventKey + "-" + std::to_string(notice.amount) + "-" + notice.message;
}

Node RandomDropNoticeView::body() {
    auto app = environmentObject<AppModel>();
    platform::Clock& clock = app->clock();
    auto grouped = [&](std::int64_t amount) { return app->formatAmount(amount); };

    Node title = Text(isGameDrop(notice_) ? "🎮 游戏掉落" : "🎉 随机掉落");
    title.font(Font::caption().bold()).foregroundStyle(AppTheme::highlight());
    Node amount = Text("+" + grouped(notice_.amount) + " 银元");
    amount.font(Font::headline().bold()).foregroundStyle(AppTheme::ink());
    std::vector<Node> second;
    // A zero or negative bonus gets no text, and the credited line then stands alone in the row.
    if (notice_.bonusAmount >= 1) second.push_back(Text("幸运加成 +" + grouped(notice_.bonusAmount)).foregroundStyle(AppTheme::success()));
    second.push_back(Text("已到账，无需确认").foregroundStyle(AppTheme::accent()));
    Node secondRow = HStack(VerticalAlignment::center, 8, std::move(second));
    secondRow.font(Font::caption2());
    std::vector<Node> rows{HStack(VerticalAlignment::center, 8, {title, Spacer(), amount}), secondRow};
    if (!notice_.message.empty()) rows.push_back(Text(notice_.message).font(Font::caption2()).foregroundStyle(AppTheme::muted()).lineLimit(1));

    Node card = VStack(HorizontalAlignment::leading, 4, std::move(rows));
    // The card's content grows to its width limit (its first row holds a spacer), so the limit may
    // come after the card's surface: the surface is then as wide as the card, not as its host.
    card.padding(12)
        .background(AppTheme::surface().opacity(0.98), Shape::roundedRectangle(14, RoundedCornerStyle::continuous))
        .overlay(RoundedRectangle(14, RoundedCornerStyle::continuous).stroke(AppTheme::highlight().opacity(0.65), 1))
        .shadow(Color::black().opacity(0.2), 8, 0, 3)
        .padding(EdgeSet(Edge::top), 8)
        .frame(FrameLimits{.maxWidth = 340, .alignment = Alignment::leading()})
        .accessibilityIdentifier("drop.notice");
    // The callback and the time are copied out so the task does not depend on this view object.
    auto dismiss = onDismiss_;
    const double seconds = duration(notice_);
    card.task(timerIdentity(notice_), TaskPriority::userInitiated, [dismiss, seconds, &clock]() -> Task<void> {
        try {
            // Counted in milliseconds because whole seconds would cut 2.8 down to 2; here it
            // becomes 2800.
            co_await platform::sleepFor(clock, std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000)));
        } catch (const platform::CancellationError&) {
            co_return;
        }
        // Cancellation can also arrive after the sleep has finished, so it is checked once more;
        // otherwise an old timer could dismiss the notice that replaced it.
        if (!platform::isCancelled() && dismiss) dismiss();
    });
    return card;
}

}  // namespace varnu
