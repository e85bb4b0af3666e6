/*
 * Turns show and hide calls into pairs of notifications, changing the visible flag before posting
 * so that observers already read the new state.
 */
#include "Platform/System/Keyboard.h"

namespace platform {

Keyboard& Keyboard::shared() {
    static Keyboard* keyboard = new Keyboard(NotificationCenter::defaultCenter());
    return *keyboard;
}

void Keyboard::show() {
    visible_.store(true);
    center_.post(std::string(willShowNotification));
    center_.post(std::string(didShowNotification));
}

void Keyboard::hide() {
    // Reading and clearing in one step lets only one of several concurrent hide calls post.
    if (!visible_.exchange(false)) return;
    center_.post(std::string(willHideNotification));
    center_.post(std::string(didHideNotification));
}

}  // namespace platform
