#pragma once
// The lucky wheel's state as the last reply described it, with the latest batch's result. Read by
// both lucky-wheel calls. A value record; any thread.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "Platform/Foundation/JSON.h"
#include "VarnuIOS/model/portal/PortalLuckyHistory.h"
#include "VarnuIOS/model/portal/PortalLuckyPrize.h"
#include "VarnuIOS/model/portal/PortalLuckySpinResult.h"

namespace varnu {

struct PortalLuckySnapshot {
    std::int64_t freeSpins = 0;
    std::int64_t costPerSpin = 2000;
    std::int64_t maxSpins = 100;
    std::vector<PortalLuckyHistory> recent;
    std::vector<PortalLuckyPrize> prizes;
    std::optional<PortalLuckySpinResult> lastResult;

    // Reads a reply's "lucky" object and its top-level "result". `requestKey` is the key of the
    // spin call that got the reply (empty for the state call); a result without its own key
    // takes it. Never fails.
    static PortalLuckySnapshot fromJSON(const platform::JSON& reply, std::string_view requestKey);

    // This (freshly fetched) snapshot, with the earlier snapshot's result put in when this one
    // has none.
    PortalLuckySnapshot keepingLastResult(const std::optional<PortalLuckySnapshot>& earlier) const;

    bool operator==(const PortalLuckySnapshot&) const = default;
};

}  // namespace varnu
