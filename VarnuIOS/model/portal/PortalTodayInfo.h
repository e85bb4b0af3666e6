#pragma once
// The member's figures of today inside a profile reply: income, expense, drop quotas, free spins
// and medal durations, with a flag telling whether the portal sent the block at all. A value
// record; any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/JSON.h"

namespace varnu {

struct PortalTodayInfo {
    bool available = false;
    std::int64_t income = 0;
    std::int64_t expense = 0;
    std::int64_t net = 0;
    std::string remainingDrops = "暂无数据";
    std::int64_t freeSpins = 0;
    std::int64_t freeSpinLimit = 10;
    std::int64_t randomDropTotal = 0;
    std::int64_t randomDropThreshold = 2000;
    std::string medalDurations = "无";
    std::optional<std::int64_t> chatDropsRemaining;
    std::optional<std::int64_t> gameDropsRemaining;
    std::optional<std::int64_t> sharedDropsRemaining;
    std::optional<platform::Date> sharedDropResetAt;

    // Reads the today object, or none (nullptr). Without an object, or when none of its known
    // keys holds a non-null value, the result is the unavailable record (the defaults above).
    static PortalTodayInfo fromJSON(const platform::JSON* today);
    bool operator==(const PortalTodayInfo&) const = default;
};

// The count that follows `label` in a remaining-drops text ("聊天：3 次 / 游戏 2 次" gives 3 for
// "聊天"): the label, optional blanks, an optional ":" or "：", optional blanks, then digits.
std::optional<std::int64_t> dropCount(std::string_view text, std::string_view label);

// The integer reader of the today block: a number's 64-bit value; a text with every "," and "，"
// removed and then trimmed, read as strict decimal; anything else the fallback.
std::int64_t todayInt64(const platform::JSON* value, std::int64_t fallback);

}  // namespace varnu
