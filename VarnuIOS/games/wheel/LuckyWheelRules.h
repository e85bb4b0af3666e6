#pragma once
// The lucky wheel sheet's rules that hold no view: the short prize label drawn on the wheel, the
// count field's reading and the batch's estimate, the first count offered, the remembered-count
// key and the settle target that puts the drawn prize under the pointer. Pure functions; any
// thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "VarnuIOS/model/portal/PortalLuckySnapshot.h"

namespace varnu {

// The spin of the settle: five whole turns and the way round to the prize.
inline constexpr double luckySettleTurns = 1800;
inline constexpr double luckySettleSeconds = 2.45;
// Degrees a second of the free spin while a request runs, and the longest tick it moves for.
inline constexpr double luckyFreeSpinSpeed = 540;
inline constexpr double luckyFreeSpinLongestTick = 0.05;

// "银元 ×1000" → "×1,000" (in a locale that groups with commas): removes every "银元 ×" and ",",
// trims, and shows a whole number that is left as "×" and the grouped number; anything else is
// the label unchanged.
std::string luckyWheelLabel(std::string_view label, const std::string& locale);

// The count field's text as a whole decimal number (an optional sign and ASCII digits, in 64
// bits); 0 for anything else.
std::int64_t luckyRequestedCount(std::string_view text);

// "免费 <free> 抽，预计消耗 <cost> 银元": free spins first, the rest at the state's price (a product
// beyond 64 bits is held at the 64-bit end of its sign).
std::string luckyEstimateText(const std::optional<PortalLuckySnapshot>& snapshot, std::int64_t count,
                              const std::string& locale);

// The count the sheet offers once the first state is in: the free spins when the home page asked
// for them and there are any, else the remembered count; at least 1 and at most the maximum (1
// when the maximum is not above 0).
std::int64_t luckyFirstCount(const PortalLuckySnapshot& snapshot, bool prefersFreeSpins, std::int64_t remembered);

// "varnu.lucky.spinCount.<portal address>.<account id>"; none for an account id below 1.
std::optional<std::string> luckySpinCountKey(const std::string& portalAddress, std::int64_t accountID);

// The rotation that ends a settle started at `start` (0 when not finite) with prize `index` of
// `count` under the pointer: five turns clockwise and the remainder.
double luckySettleRotation(double start, std::size_t index, std::size_t count);

}  // namespace varnu
