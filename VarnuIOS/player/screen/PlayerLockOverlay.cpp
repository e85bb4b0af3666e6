/*
 * Shields the locked player from touches and limits how often refused dismissals are reported. The
 * overlay stacks the unlock button above a full-size shield, so the button gets its press while
 * taps elsewhere reach the shield. In the coordinator, shouldDismiss() and didAttemptToDismiss()
 * share noteDismissAttempt(), so one gesture that triggers both within 250 ms is reported once.
 */
#include "VarnuIOS/player/screen/PlayerLockOverlay.h"

#include <algorithm>

#include "Platform/Concurrency/Clock.h"
#include "Platform/UI/Color.h"
#include "Platform/UI/Font.h"

namespace varnu {

platform::ui::Node PlayerLockOverlay::body() {
    using namespace platform::ui;
    // Every touch lands on the shield: a tap reveals the unlock button, nothing reaches the player.
    Node shield = Fill(Color::black().opacity(std::clamp(dimming, 0.0, 0.8)));
    shield.contentShape(Shape::rectangle())
        .onTapGesture([reveal = onRevealUnlock] {
            if (reveal) reveal();
        })
        .ignoresSafeArea()
        .accessibilityIdentifier("player.lock");
    Node unlock = EmptyView();
    if (unlockControlVisible) {
        Node circle = Image("lock.open.fill");
        circle.font(Font::headline())
            .foregroundStyle(Color::white())
            .frame(44, 44)
            .background(Color::black().opacity(0.7), Shape::circle());
        // The tappable area is 56 points square, larger than the 44-point circle drawn.
        unlock = Button(ZStack({circle}).frame(56, 56).contentShape(Shape::rectangle()), [action = onUnlock] {
            if (action) action();
        });
        unlock.buttonStyle("plain")
            .accessibilityLabel("解除播放器锁定")
            .accessibilityIdentifier("player.unlock")
            .padding(Edge::top, 8)
            .padding(Edge::trailing, 8);
    }
    Node layers = ZStack(Alignment::topTrailing(), {shield, unlock});
    layers.frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity, .alignment = Alignment::topTrailing()})
        .ignoresSafeArea();
    return layers;
}

bool PlayerDismissInterceptor::Coordinator::shouldDismiss() {
    if (!isLocked) return true;
    noteDismissAttempt();
    return false;
}

void PlayerDismissInterceptor::Coordinator::didAttemptToDismiss() {
    if (isLocked) noteDismissAttempt();
}

void PlayerDismissInterceptor::Coordinator::noteDismissAttempt() {
    const auto now = clock_->now();
    // The min() start value means no report yet; it is tested first because subtracting it from
    // now would overflow.
    if (lastAttempt != std::chrono::system_clock::time_point::min() &&
        now - lastAttempt <= std::chrono::milliseconds(250)) {
        return;
    }
    // Suppressed attempts do not move this time, so attempts every 100 ms are reported at 0, 300
    // and 600 ms.
    lastAttempt = now;
    if (onDismissAttempt) onDismissAttempt();
}

}  // namespace varnu
