#pragma once
// What the app asks to use when it requests notification authorization (the platform's bits:
// badge 1, sound 2, alert 4, provisional 64). A plain value.
#include <cstdint>

namespace platform {

struct AuthorizationOptions {
    std::uint32_t rawValue = 0;

    static constexpr AuthorizationOptions badge() { return {1}; }
    static constexpr AuthorizationOptions sound() { return {2}; }
    static constexpr AuthorizationOptions alert() { return {4}; }
    static constexpr AuthorizationOptions provisional() { return {64}; }

    constexpr bool contains(AuthorizationOptions other) const { return (rawValue & other.rawValue) == other.rawValue; }
    constexpr AuthorizationOptions operator|(AuthorizationOptions other) const { return {rawValue | other.rawValue}; }
    constexpr bool operator==(const AuthorizationOptions&) const = default;
};

}  // namespace platform
