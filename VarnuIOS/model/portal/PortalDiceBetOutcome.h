#pragma once
// What the portal reports for one submitted dice bet: bets placed, bets skipped and the text to
// show. A value record; any thread.
#include <cstdint>
#include <string>

namespace varnu {

struct PortalDiceBetOutcome {
    std::int64_t successCount = 0;
    std::int64_t skippedCount = 0;
    std::string message = "下注请求已完成";
    bool operator==(const PortalDiceBetOutcome&) const = default;
};

}  // namespace varnu
