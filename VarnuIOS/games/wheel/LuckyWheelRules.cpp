/*
 * Turns wheel snapshots, typed text and angles into labels, counts and rotations, keeping nothing
 * between calls. A typed count read here feeds the estimate, whose arithmetic stops at the 64-bit
 * limits because the figures come from a server. The settle angle is worked out on rotations first
 * reduced to a single turn.
 */
#include "VarnuIOS/games/wheel/LuckyWheelRules.h"

#include <cmath>
#include <limits>

#include "Platform/Foundation/JSONReaders.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/TextFormat.h"

namespace varnu {

namespace {

std::string grouped(std::int64_t value, const std::string& locale) { return platform::formattedInteger(value, locale); }

// Brings an angle into 0 up to but not including 360. fmod keeps the sign, so -90 becomes 270; a
// tiny negative angle can round up to exactly 360 after the addition, which the last line turns
// into 0.
double wrapped(double degrees) {
    double r = std::fmod(degrees, 360.0);
    if (r < 0) r += 360.0;
    return r >= 360.0 ? 0.0 : r;
}

}  // namespace

std::string luckyWheelLabel(std::string_view label, const std::string& locale) {
    std::string rest(label);
    for (const std::string_view gone : {std::string_view("银元 ×"), std::string_view(",")}) {
        for (std::size_t at = rest.find(gone); at != std::string::npos; at = rest.find(gone, at))
            rest.erase(at, gone.size());
    }
    rest = platform::trimmingWhitespaceAndNewlines(rest);
    if (auto number = platform::parseStrictDecimalInt64(rest)) return "×" + grouped(*number, locale);
    return std::string(label);
}

std::int64_t luckyRequestedCount(std::string_view text) { return platform::parseStrictDecimalInt64(text).value_or(0); }

std::string luckyEstimateText(const std::optional<PortalLuckySnapshot>& snapshot, std::int64_t count,
                              const std::string& locale) {
    const std::int64_t freeSpins = snapshot ? snapshot->freeSpins : 0;
    const std::int64_t price = snapshot ? snapshot->costPerSpin : 0;
    // With 3 free spins, a count of 10 and a price of 100, free is 3, paid is 7 and the cost is
    // 700. A negative count uses no free spins and pays for none.
    const std::int64_t free = std::min(freeSpins, std::max<std::int64_t>(count, 0));
    // A negative free-spin count from the server leaves more to pay for than a 64-bit count holds.
    std::int64_t paid = 0;
    if (__builtin_sub_overflow(count, free, &paid)) paid = std::numeric_limits<std::int64_t>::max();
    paid = std::max<std::int64_t>(paid, 0);
    std::int64_t cost = 0;
    if (__builtin_mul_overflow(paid, price, &cost))
        cost = price < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    return "免费 " + std::to_string(free) + " 抽，预计消耗 " + grouped(cost, locale) + " 银元";
}

std::int64_t luckyFirstCount(const PortalLuckySnapshot& snapshot, bool prefersFreeSpins, std::int64_t remembered) {
    const std::int64_t upper = snapshot.maxSpins > 0 ? snapshot.maxSpins : 1;
    const std::int64_t preferred = prefersFreeSpins ? snapshot.freeSpins : 0;
    const std::int64_t candidate = preferred > 0 ? preferred : remembered;
    // The lower bound is applied first, so a remembered 0 (nothing stored) gives 1, and 20 free
    // spins under a maximum of 10 give 10.
    return std::min(std::max<std::int64_t>(candidate, 1), upper);
}

std::optional<std::string> luckySpinCountKey(const std::string& portalAddress, std::int64_t accountID) {
    if (accountID < 1) return std::nullopt;
    return "varnu.lucky.spinCount." + portalAddress + "." + std::to_string(accountID);
}

double luckySettleRotation(double start, std::size_t index, std::size_t count) {
    if (count == 0) return std::isfinite(start) ? start : 0;
    const double segment = 360.0 / static_cast<double>(count);
    // Prize i sits i segments clockwise, so the wheel turns back by that angle. For start 100,
    // index 2 of 8: the target is 270, the remainder 170, and the result 2070, which is 270 within
    // its turn.
    const double target = wrapped(-static_cast<double>(index) * segment);
    const double from = std::isfinite(start) ? start : 0;
    const double remainder = wrapped(target - wrapped(from));
    return from + luckySettleTurns + remainder;
}

}  // namespace varnu
