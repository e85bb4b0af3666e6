/*
 * Turns the member's choices into values the sheet can show, compare and send, and settles small
 * questions of text and layout. The mutation builders fill an action with its dialog texts, most
 * of them through horseCostMessage. HorseSheetState keeps the result as its pending action and
 * dispatches it by target once confirmed. Nothing here reads the model, so callers pass in the
 * locale, costs and race.
 */
#include "VarnuIOS/games/horse/HorseSheetRules.h"

#include <algorithm>

#include "Platform/Foundation/JSONReaders.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/TextFormat.h"
#include "VarnuIOS/look/LineWidth.h"

namespace varnu {

// Feeding "weed" at 100 gives "horse-feed-weed-100". Title and message are left out, so two
// mutations that differ only in wording share an id.
std::string HorsePendingMutation::id() const {
    return std::string(target == HorseMutationTarget::horse ? "horse" : "race") + "-" + action + "-" + value + "-" +
           std::to_string(amount);
}

// Zero and negative amounts drop the prefix too, so a free action never reads as costing 0.
std::string horseCostMessage(std::string_view prefix, std::int64_t amount, const std::string& locale) {
    if (amount < 1) return "操作提交后立即生效。";
    return std::string(prefix) + platform::formattedInteger(amount, locale) + " 银元。";
}

HorsePendingMutation horseAdoptMutation(std::string name) {
    return {HorseMutationTarget::horse, "adopt", std::move(name), 0, "确认认养？", "操作提交后立即生效。"};
}

HorsePendingMutation horseFeedMutation(const PortalHorseFeed& feed, const std::string& locale) {
    return {HorseMutationTarget::horse,
            "feed",
            feed.key,
            feed.amount,
            "确认喂养 " + feed.label + "？",
            horseCostMessage("预计消耗 ", feed.amount, locale)};
}

HorsePendingMutation horseReviveMutation(std::int64_t cost, const std::string& locale) {
    return {
        HorseMutationTarget::horse, "revive", "", cost, "确认复活马匹？", horseCostMessage("预计消耗 ", cost, locale)};
}

HorsePendingMutation horseRenameMutation(std::string name, std::int64_t cost, const std::string& locale) {
    return {HorseMutationTarget::horse,
            "rename",
            std::move(name),
            cost,
            "确认改名？",
            horseCostMessage("预计消耗 ", cost, locale)};
}

HorsePendingMutation horseRaceMutation(std::string action, std::int64_t amount, std::string title,
                                       const std::string& locale) {
    std::string message = horseCostMessage("报名额为 ", amount, locale);
    return {HorseMutationTarget::race, std::move(action), "", amount, std::move(title), std::move(message)};
}

// The range is not checked here: "-5" comes back as -5, and both "0" and unreadable text as 0.
std::int64_t horseRaceAmount(std::string_view text) { return platform::parseStrictDecimalInt64(text).value_or(0); }

// Built on the first call and kept for the program's life, so the returned reference stays valid.
const std::vector<PortalHorseFeed>& defaultHorseFeeds() {
    static const std::vector<PortalHorseFeed> feeds = {
        {"weed", "杂草", 100, 6, 3, 12},
        {"fine", "精草", 300, 18, 10, 30},
        {"divine", "仙草", 1000, 50, 35, 60},
    };
    return feeds;
}

std::string horseNameLimited(std::string_view text) { return platform::prefixGraphemes(text, 12); }

bool horseNameFits(std::string_view text) {
    const std::size_t n = platform::graphemeCount(text);
    return n >= 2 && n <= 12;
}

// Following round 41: still active gives none, ended with a result gives that result, and ended
// without one, or a snapshot already on round 42, gives "已结束".
std::optional<std::string> horseSignupSettlement(const PortalHorseRace& race, std::int64_t signupRoundID) {
    if (race.active && race.roundID == signupRoundID) return std::nullopt;
    if (race.roundID == signupRoundID && !race.lastResult.empty())
        return "玩家养马赛 #" + std::to_string(signupRoundID) + "：" + race.lastResult;
    return "玩家养马赛 #" + std::to_string(signupRoundID) + " 已结束";
}

bool horseCareCountsFitOneLine(double pageWidth, std::string_view walksText, std::string_view feedsText) {
    if (pageWidth <= 0) return true;
    // A badge: its 12-point text, the dot and its gap (7 and 7), 12 of padding on each side.
    const auto badge = [](std::string_view text) { return estimatedLineWidth(text, 12) + 7 + 7 + 2 * 12; };
    // The bordered "遛马" in the body font with its padding; the row's gaps of 8 between the three.
    const double walk = estimatedLineWidth("遛马", 17) + 2 * 14;
    // The fixed parts take 120: 38 per badge, 28 of button padding and 16 of gaps. A page 390 wide
    // offers 314, which leaves 194 for the three texts.
    const double needed = badge(walksText) + badge(feedsText) + walk + 2 * 8;
    return needed <= pageWidth - 2 * 20 - 2 * 18;
}

// The limit is raised to at least 1, so 0 of 0 reads "0/1 人".
std::string horseEntrantsLine(std::int64_t entrants, std::int64_t maxEntrants) {
    return std::to_string(entrants) + "/" + std::to_string(std::max<std::int64_t>(maxEntrants, 1)) + " 人";
}

}  // namespace varnu
