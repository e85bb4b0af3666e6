#pragma once
// The stable name hash behind the chat room's rainbow member names (`RainbowChatName.stableHash`):
// the same 64-bit number for a text on every device and in every launch, so a name keeps its
// starting hue. Pure; any thread.
#include <cstdint>
#include <string_view>

namespace varnu {

// h = start; for each byte b of the UTF-8 text in order: h = h * 31 + b, wrapping modulo 2^64.
// The rainbow name starts from 0 and takes (hash % 360) / 360 as its hue offset.
std::uint64_t stableNameHash(std::uint64_t start, std::string_view seed);

// (stableNameHash(0, seed) % 360) / 360: the hue offset of a name, in [0, 1).
double stableNameHueOffset(std::string_view seed);

}  // namespace varnu
