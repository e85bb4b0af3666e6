#pragma once
// One generic-password item as handed to add and returned by copyMatching. For add: `data`
// absent stores empty bytes, `accessibility` absent stores the platform's default
// (whenUnlocked). From copyMatching: `data` is present only when the query asked for it,
// `accessibility` only when it asked for the attributes.
#include <optional>
#include <string>

#include "Platform/Foundation/Data.h"
#include "Platform/Security/KeychainAccessibility.h"

namespace platform {

struct KeychainItem {
    std::string service;
    std::string account;
    std::optional<Data> data;
    std::optional<KeychainAccessibility> accessibility;
    bool operator==(const KeychainItem&) const = default;
};

}  // namespace platform
