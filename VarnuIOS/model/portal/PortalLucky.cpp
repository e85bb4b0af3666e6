// Readers of the lucky-wheel replies.
#include <nlohmann/json.hpp>

#include "Platform/Foundation/Text.h"
#include "VarnuIOS/model/portal/PortalJSONReaders.h"
#include "VarnuIOS/model/portal/PortalLuckySnapshot.h"
#include "VarnuIOS/model/portal/PortalNumberText.h"

namespace varnu {

using platform::JSON;

PortalLuckyStop PortalLuckyStop::fromJSON(const JSON& o) {
    // Filled by position: key, icon and label are all strings, so their order must follow the
    // struct. Every member is given a value, so the initialisers in the header play no part here
    // and a changed default has to be changed in both places.
    return {jsonString(jsonValue(o, "key"), ""), jsonString(jsonValue(o, "icon"), "✦"),
            jsonString(jsonValue(o, "label"), "奖励"), jsonBool(jsonValue(o, "rare"))};
}

PortalLuckyPrize PortalLuckyPrize::fromJSON(const JSON& o) {
    return {jsonString(jsonValue(o, "key"), ""), jsonString(jsonValue(o, "icon"), "✦"),
            jsonString(jsonValue(o, "label"), "奖项"), jsonString(jsonValue(o, "description"), "")};
}

std::string luckyRewardLine(const JSON& reward) {
    std::string line = jsonString(jsonValue(reward, "icon"), "✦") + " " + jsonString(jsonValue(reward, "label"), "奖励");
    const std::int64_t count = jsonInt64(jsonValue(reward, "count"), 0);
    // A count that is missing, zero or negative adds nothing. An icon "★", label "A" and count 3
    // give "★ A ×3"; count 0 gives "★ A".
    if (count >= 1) line += " ×" + std::to_string(count);
    return line;
}

PortalLuckyHistory PortalLuckyHistory::fromJSON(const JSON& o, std::int64_t index) {
    PortalLuckyHistory entry;
    entry.id = jsonString(jsonValue(o, "requestKey"), "lucky-" + std::to_string(index));
    entry.spinCount = jsonInt64(jsonValue(o, "spinCount"), 0);
    entry.freeSpinCount = jsonInt64(jsonValue(o, "freeSpinCount"), 0);
    entry.costAmount = jsonInt64(jsonValue(o, "costAmount"), 0);
    entry.silverGain = jsonInt64(jsonValue(o, "silverGain"), 0);
    for (const JSON* reward : jsonObjectList(jsonValue(o, "summary"))) entry.rewards.push_back(luckyRewardLine(*reward));
    return entry;
}

std::string luckySpinSummary(const PortalLuckyHistory& entry, const std::string& locale) {
    std::string line = std::to_string(entry.spinCount) + " 抽";
    // The free spins are not taken off the first figure: 10 spins with 2 free read "10 抽" and then
    // "免费 2 抽".
    if (entry.freeSpinCount >= 1) line += " · 免费 " + std::to_string(entry.freeSpinCount) + " 抽";
    line += " · 获得 " + groupedInteger(entry.silverGain, locale);
    line += " · 消耗 " + groupedInteger(entry.costAmount, locale);
    return line;
}

std::optional<PortalLuckyStop> PortalLuckySpinResult::landingStop() const {
    // The empty test has to come first, since back() on an empty vector is undefined.
    const std::optional<PortalLuckyStop> last = stops.empty() ? std::nullopt : std::optional(stops.back());
    // With stops A, B and featured C, "Batch" lands on C and "none" on B. With neither stops nor a
    // featured stop the result is empty, so callers must check it.
    if (platform::lowercased(animationMode) == "batch") return featured ? featured : last;
    return last ? last : featured;
}

std::optional<PortalLuckySpinResult> PortalLuckySpinResult::fromJSON(const JSON* object, std::string_view requestKey) {
    // Ends here for a null pointer or a value that is not an object; the dereference below relies
    // on this test.
    if (!jsonObjectOrNull(object)) return std::nullopt;
    const JSON& o = *object;
    PortalLuckySpinResult result;
    result.requestKey = jsonString(jsonValue(o, "requestKey"), requestKey);
    result.spinCount = jsonInt64(jsonValue(o, "spinCount"), 0);
    result.freeSpinCount = jsonInt64(jsonValue(o, "freeSpinCount"), 0);
    result.costAmount = jsonInt64(jsonValue(o, "costAmount"), 0);
    result.silverGain = jsonInt64(jsonValue(o, "silverGain"), 0);
    const JSON& animation = jsonObject(jsonValue(o, "animation"));
    // A result without a usable "animation" object still counts as a result: its mode is "none",
    // it has no stops and no featured stop, and landingStop() then gives nothing.
    result.animationMode = jsonString(jsonValue(animation, "mode"), "none");
    for (const JSON* stop : jsonObjectList(jsonValue(animation, "stops"))) result.stops.push_back(PortalLuckyStop::fromJSON(*stop));
    if (const JSON* featured = jsonObjectOrNull(jsonValue(animation, "featured")))
        result.featured = PortalLuckyStop::fromJSON(*featured);
    return result;
}

PortalLuckySnapshot PortalLuckySnapshot::fromJSON(const JSON& reply, std::string_view requestKey) {
    const JSON& lucky = jsonObject(jsonValue(reply, "lucky"));
    PortalLuckySnapshot snapshot;
    snapshot.freeSpins = jsonInt64(jsonValue(lucky, "freeSpins"), 0);
    // This fallback and the one for "maxSpins" repeat the member initialisers, so a reply without
    // "lucky" reads like a default snapshot; keep the two in step.
    snapshot.costPerSpin = jsonInt64(jsonValue(lucky, "costPerSpin"), 2000);
    snapshot.maxSpins = jsonInt64(jsonValue(lucky, "maxSpins"), 100);
    std::int64_t index = 0;
    for (const JSON* entry : jsonObjectList(jsonValue(lucky, "recent")))
        snapshot.recent.push_back(PortalLuckyHistory::fromJSON(*entry, index++));
    for (const JSON* prize : jsonObjectList(jsonValue(lucky, "prizes"))) snapshot.prizes.push_back(PortalLuckyPrize::fromJSON(*prize));
    // The result sits beside "lucky" in the reply, not inside it, so it is read from the reply
    // itself.
    snapshot.lastResult = PortalLuckySpinResult::fromJSON(jsonValue(reply, "result"), requestKey);
    return snapshot;
}

PortalLuckySnapshot PortalLuckySnapshot::keepingLastResult(const std::optional<PortalLuckySnapshot>& earlier) const {
    PortalLuckySnapshot out = *this;
    // Only the result is carried over, and a result of this snapshot's own wins. With 3 free spins
    // and no result here, and 5 free spins and result R earlier, the outcome is 3 free spins and
    // R.
    if (!out.lastResult && earlier && earlier->lastResult) out.lastResult = earlier->lastResult;
    return out;
}

}  // namespace varnu
