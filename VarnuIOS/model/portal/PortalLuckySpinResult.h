#pragma once
// The result of one batch of lucky-wheel spins, as the portal drew it. A value record; any
// thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Foundation/JSON.h"
#include "VarnuIOS/model/portal/PortalLuckyStop.h"

namespace varnu {

struct PortalLuckySpinResult {
    std::string requestKey;  // the sheet animates each result once, keyed by it
    std::int64_t spinCount = 0;
    std::int64_t freeSpinCount = 0;
    std::int64_t costAmount = 0;
    std::int64_t silverGain = 0;
    std::string animationMode = "none";
    std::vector<PortalLuckyStop> stops;
    std::optional<PortalLuckyStop> featured;

    // The stop the wheel comes to rest on: for the mode "batch" (any case) the featured stop,
    // else the last stop; for other modes the last stop, else the featured one.
    std::optional<PortalLuckyStop> landingStop() const;

    // The reply's "result" object, or none (no result). `requestKey` stands in for a missing key.
    static std::optional<PortalLuckySpinResult> fromJSON(const platform::JSON* object, std::string_view requestKey);
    bool operator==(const PortalLuckySpinResult&) const = default;
};

}  // namespace varnu
