#pragma once
// The on-screen keyboard as screens observe it: the UI layer (text fields gaining and losing focus,
// the window host, tests) calls show() and hide(), which post the platform's keyboard
// notifications on a notification centre; screens observe those names. Thread-safe; the
// notifications are posted on the calling thread (the main executor in the app).
#include <atomic>
#include <string_view>

#include "Platform/System/NotificationCenter.h"

namespace platform {

class Keyboard {
public:
    static constexpr std::string_view willShowNotification = "UIKeyboardWillShowNotification";
    static constexpr std::string_view didShowNotification = "UIKeyboardDidShowNotification";
    static constexpr std::string_view willHideNotification = "UIKeyboardWillHideNotification";
    static constexpr std::string_view didHideNotification = "UIKeyboardDidHideNotification";

    explicit Keyboard(NotificationCenter& center) : center_(center) {}

    // The keyboard of the app's window, posting on the default centre.
    static Keyboard& shared();

    // Posts will-show, then did-show (every call, as a focus change to another field does).
    void show();
    // Posts will-hide, then did-hide; nothing when the keyboard is not visible.
    void hide();
    bool isVisible() const { return visible_.load(); }
    // Hidden again without posting anything (tests of the shared keyboard).
    void reset() { visible_.store(false); }

private:
    NotificationCenter& center_;
    std::atomic<bool> visible_{false};
};

}  // namespace platform
