#pragma once
// The user-info dictionary that notifications carry (in-process notifications, notification
// contents, remote payloads): a JSON value, normally an object, kept behind a shared immutable
// pointer so this header stays light and copies are cheap. A default UserInfo is the empty
// object. A plain value; any thread.
#include <memory>

#include "Platform/Foundation/JSON.h"

namespace platform {

class UserInfo {
public:
    UserInfo();
    UserInfo(const JSON& value);  // NOLINT: implicit, so a JSON object can be passed where a UserInfo is asked

    const JSON& json() const { return *value_; }
    // True for the empty object and for null.
    bool empty() const;

    bool operator==(const UserInfo& other) const;

private:
    std::shared_ptr<const JSON> value_;
};

}  // namespace platform
