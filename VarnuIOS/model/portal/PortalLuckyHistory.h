#pragma once
// One past batch of lucky-wheel spins; identified by its request key. A value record; any thread.
#include <cstdint>
#include <string>
#include <vector>

#include "Platform/Foundation/JSON.h"
#include "Platform/Foundation/Text.h"

namespace varnu {

struct PortalLuckyHistory {
    std::string id;  // "requestKey", else "lucky-" + index
    std::int64_t spinCount = 0;
    std::int64_t freeSpinCount = 0;
    std::int64_t costAmount = 0;
    std::int64_t silverGain = 0;
    std::vector<std::string> rewards;  // one luckyRewardLine per "summary" entry

    static PortalLuckyHistory fromJSON(const platform::JSON& object, std::int64_t index);
    bool operator==(const PortalLuckyHistory&) const = default;
};

// "icon" (default "✦"), a blank, "label" (default "奖励"), and " ×count" when "count" is 1 or more.
std::string luckyRewardLine(const platform::JSON& reward);

// "10 抽 · 免费 2 抽 · 获得 12,500 · 消耗 16,000": the free part only with free spins; the two
// amounts grouped in `locale`, the counts plain.
std::string luckySpinSummary(const PortalLuckyHistory& entry,
                             const std::string& locale = platform::currentLocaleIdentifier());

}  // namespace varnu
