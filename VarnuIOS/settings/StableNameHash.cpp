/*
 * Folds a text's bytes into a wrapping 64-bit number and its remainder into a fraction: "ab" gives
 * 3105, remainder 225, offset 0.625.
 */
#include "VarnuIOS/settings/StableNameHash.h"

namespace varnu {

std::uint64_t stableNameHash(std::uint64_t start, std::string_view seed) {
    std::uint64_t h = start;
    for (char c : seed) h = h * 31u + static_cast<unsigned char>(c);  // unsigned: wraps by definition
    return h;
}

double stableNameHueOffset(std::string_view seed) {
    return static_cast<double>(stableNameHash(0, seed) % 360u) / 360.0;
}

}  // namespace varnu
