#pragma once
// How a notification that arrives while the app is in the foreground is shown, as the centre's
// delegate answers (the platform's bits: badge 1, sound 2, list 8, banner 16). A plain value.
#include <cstdint>

namespace platform {

struct NotificationPresentationOptions {
    std::uint32_t rawValue = 0;

    static constexpr NotificationPresentationOptions badge() { return {1}; }
    static constexpr NotificationPresentationOptions sound() { return {2}; }
    static constexpr NotificationPresentationOptions list() { return {8}; }
    static constexpr NotificationPresentationOptions banner() { return {16}; }

    constexpr bool contains(NotificationPresentationOptions other) const {
        return (rawValue & other.rawValue) == other.rawValue;
    }
    constexpr NotificationPresentationOptions operator|(NotificationPresentationOptions other) const {
        return {rawValue | other.rawValue};
    }
    constexpr bool operator==(const NotificationPresentationOptions&) const = default;
};

}  // namespace platform
