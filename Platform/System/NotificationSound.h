#pragma once
// The sound of a notification: the platform's default sound or a named sound file. A plain value.
#include <string>

namespace platform {

struct NotificationSound {
    std::string name;  // empty: the default sound

    static NotificationSound defaultSound() { return {}; }
    bool isDefault() const { return name.empty(); }
    bool operator==(const NotificationSound&) const = default;
};

}  // namespace platform
