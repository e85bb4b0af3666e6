#pragma once
// One name/value pair of a URL query, both held decoded. A value that is absent (an item written
// without "=") differs from an empty value (an item written as "name=").
#include <optional>
#include <string>

namespace platform {

struct URLQueryItem {
    std::string name;
    std::optional<std::string> value;
    bool operator==(const URLQueryItem&) const = default;
};

}  // namespace platform
