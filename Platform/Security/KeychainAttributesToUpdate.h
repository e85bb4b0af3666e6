#pragma once
// The attributes an update changes: the data, the accessibility, or both; what is absent stays as
// stored. An update with neither is refused (errSecParam).
#include <optional>

#include "Platform/Foundation/Data.h"
#include "Platform/Security/KeychainAccessibility.h"

namespace platform {

struct KeychainAttributesToUpdate {
    std::optional<Data> data;
    std::optional<KeychainAccessibility> accessibility;
    bool operator==(const KeychainAttributesToUpdate&) const = default;
};

}  // namespace platform
