#pragma once
// A set of interface orientations with the platform's raw bits: portrait 2, upside down 4,
// landscape left 16, landscape right 8; landscape 24, all but upside down 26, all 30.
// A plain value.
#include <cstdint>

namespace platform {

struct InterfaceOrientationMask {
    std::uint32_t rawValue = 0;

    static constexpr InterfaceOrientationMask portrait() { return {2}; }
    static constexpr InterfaceOrientationMask portraitUpsideDown() { return {4}; }
    static constexpr InterfaceOrientationMask landscapeRight() { return {8}; }
    static constexpr InterfaceOrientationMask landscapeLeft() { return {16}; }
    static constexpr InterfaceOrientationMask landscape() { return {24}; }
    static constexpr InterfaceOrientationMask allButUpsideDown() { return {26}; }
    static constexpr InterfaceOrientationMask all() { return {30}; }

    constexpr bool contains(InterfaceOrientationMask other) const { return (rawValue & other.rawValue) == other.rawValue; }
    constexpr InterfaceOrientationMask operator|(InterfaceOrientationMask other) const { return {rawValue | other.rawValue}; }
    constexpr bool operator==(const InterfaceOrientationMask&) const = default;
};

}  // namespace platform
