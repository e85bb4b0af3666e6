#pragma once
// The four outcomes of the forum dice game, sent and keyed by their Chinese raw values. A plain
// enumeration; any thread.
#include <array>
#include <optional>
#include <string_view>

#include "Platform/Foundation/JSON.h"

namespace varnu {

enum class PortalDiceKind { small, big, triple, straight };

// In declared order, the order of every per-kind loop.
inline constexpr std::array<PortalDiceKind, 4> allPortalDiceKinds{PortalDiceKind::small, PortalDiceKind::big,
                                                                   PortalDiceKind::triple, PortalDiceKind::straight};

// "小", "大", "豹子", "顺子".
std::string_view rawValue(PortalDiceKind kind);
// Exactly one of the raw values; anything else gives none.
std::optional<PortalDiceKind> portalDiceKindFromRawValue(std::string_view text);
// A reply value: a text that, lower-cased, is a raw value or the English word ("small", "big",
// "triple", "straight"); anything else (numbers, empty text) gives none.
std::optional<PortalDiceKind> parsePortalDiceKind(const platform::JSON* value);

}  // namespace varnu
