#pragma once
// One in-process notification of the NotificationCenter: a name, an optional object (any value;
// texts are std::string) and a user-info dictionary. A plain value; any thread.
#include <any>
#include <string>

#include "Platform/System/UserInfo.h"

namespace platform {

struct Notification {
    std::string name;
    std::any object;
    UserInfo userInfo;

    // The object when it is a text (std::string), else nullptr.
    const std::string* objectText() const { return std::any_cast<std::string>(&object); }
};

}  // namespace platform
