#pragma once
// The horse sheet's rules that hold no view: the action awaiting the member's confirmation and its
// identity, the cost messages, the race amount's reading, the built-in fodder, the name field's
// limit and the settlement message of a followed sign-up round. Pure; any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VarnuIOS/model/portal/PortalHorseFeed.h"
#include "VarnuIOS/model/portal/PortalHorseRace.h"
#include "VarnuIOS/model/portal/PortalHorseSnapshot.h"

namespace varnu {

// The model operation a confirmed action goes to.
enum class HorseMutationTarget { horse, race };

// One horse action awaiting the member's confirmation.
struct HorsePendingMutation {
    HorseMutationTarget target = HorseMutationTarget::horse;
    std::string action;
    std::string value;        // a care action's fodder key or name; empty for race actions
    std::int64_t amount = 0;  // a race action's amount; for care actions only the cost shown
    std::string title;
    std::string message;
    // "<horse|race>-<action>-<value>-<amount>".
    std::string id() const;
    bool operator==(const HorsePendingMutation&) const = default;
};

// "操作提交后立即生效。" for an amount below 1, else `prefix`, the grouped amount and " 银元。".
std::string horseCostMessage(std::string_view prefix, std::int64_t amount, const std::string& locale);

HorsePendingMutation horseAdoptMutation(std::string name);
HorsePendingMutation horseFeedMutation(const PortalHorseFeed& feed, const std::string& locale);
HorsePendingMutation horseReviveMutation(std::int64_t cost, const std::string& locale);
HorsePendingMutation horseRenameMutation(std::string name, std::int64_t cost, const std::string& locale);
// A race action with the race-start message rule ("报名额为 <amount> 银元。").
HorsePendingMutation horseRaceMutation(std::string action, std::int64_t amount, std::string title,
                                       const std::string& locale);

// The race amount field's text as a whole number (an optional sign and ASCII digits, in 64 bits,
// no trimming); 0 otherwise.
std::int64_t horseRaceAmount(std::string_view text);
// The fodder the care card offers when the portal lists none.
const std::vector<PortalHorseFeed>& defaultHorseFeeds();
// A name field's text cut to its first 12 user-perceived characters.
std::string horseNameLimited(std::string_view text);
// Whether a name field's text, as typed, has 2 to 12 characters.
bool horseNameFits(std::string_view text);

// The message that ends following `signupRoundID` when the snapshot's player race shows it over;
// none while it still runs.
std::optional<std::string> horseSignupSettlement(const PortalHorseRace& race, std::int64_t signupRoundID);

// Whether the care card's counts ("遛马剩余 …", "喂马剩余 …", as badges) and its walk button fit
// one line of a card in a sheet page `pageWidth` wide (the page's 20 and the card's 18 on each
// side), by the badges' and the button's estimated widths. A width of 0 (not measured yet) fits.
bool horseCareCountsFitOneLine(double pageWidth, std::string_view walksText, std::string_view feedsText);

// "#<n>" place labels and the other texts of the sheet's cards.
std::string horseEntrantsLine(std::int64_t entrants, std::int64_t maxEntrants);

}  // namespace varnu
