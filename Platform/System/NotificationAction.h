#pragma once
// A button of a notification category. Options are the platform's bits (authentication required 1,
// destructive 2, foreground 4: the tap opens the app). A plain value.
#include <cstdint>
#include <string>

namespace platform {

struct NotificationAction {
    static constexpr std::uint32_t authenticationRequired = 1;
    static constexpr std::uint32_t destructive = 2;
    static constexpr std::uint32_t foreground = 4;

    std::string identifier;
    std::string title;
    std::uint32_t options = 0;

    bool operator==(const NotificationAction&) const = default;
};

}  // namespace platform
