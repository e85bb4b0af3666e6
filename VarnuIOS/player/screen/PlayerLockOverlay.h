#pragma once
// The two elements that enforce the player's lock. PlayerLockOverlay lies over everything while the
// player is locked: it swallows every touch, reveals its unlock button on a tap and unlocks when that
// button is pressed. PlayerDismissInterceptor refuses the interactive dismissal of the player while
// locked and reports refused attempts, at most one every 0.25 s. The browser window has no
// interactive dismissal of a full-screen presentation, so there the coordinator's rule waits for a
// presentation that asks it; the close button runs the same handler.
//
// Views made by the player screen at each render; main executor only.
#include <chrono>
#include <functional>

#include "Platform/UI/View.h"

namespace platform {
class Clock;
}

namespace varnu {

class PlayerLockOverlay : public platform::ui::View {
public:
    PlayerLockOverlay(bool unlockControlVisible, std::function<void()> onRevealUnlock, std::function<void()> onUnlock)
        : unlockControlVisible(unlockControlVisible),
          onRevealUnlock(std::move(onRevealUnlock)),
          onUnlock(std::move(onUnlock)) {}

    bool unlockControlVisible;
    std::function<void()> onRevealUnlock;
    std::function<void()> onUnlock;
    // The brightness dimming of the picture, kept while locked.
    double dimming = 0;

    platform::ui::Node body() override;
};

class PlayerDismissInterceptor {
public:
    // The presentation's delegate: refuses the interactive dismissal while locked.
    class Coordinator {
    public:
        Coordinator(bool isLocked, std::function<void()> onDismissAttempt, platform::Clock& clock)
            : isLocked(isLocked), onDismissAttempt(std::move(onDismissAttempt)), clock_(&clock) {}

        bool isLocked;
        std::function<void()> onDismissAttempt;
        std::chrono::system_clock::time_point lastAttempt = std::chrono::system_clock::time_point::min();

        // Asked before an interactive dismissal: false (and the attempt noted) while locked.
        bool shouldDismiss();
        // Told after a refused dismissal.
        void didAttemptToDismiss();
        // Calls onDismissAttempt unless the last reported attempt is 0.25 s or less ago.
        void noteDismissAttempt();

    private:
        platform::Clock* clock_;
    };

    PlayerDismissInterceptor(bool isLocked, std::function<void()> onDismissAttempt)
        : isLocked(isLocked), onDismissAttempt(std::move(onDismissAttempt)) {}
    bool isLocked;
    std::function<void()> onDismissAttempt;

    // Copies the current values into the coordinator (every update of the element).
    void update(Coordinator& coordinator) const {
        coordinator.isLocked = isLocked;
        coordinator.onDismissAttempt = onDismissAttempt;
    }
};

}  // namespace varnu
