#pragma once
// The games the lobby offers, in their default order, with what the lobby and the sort sheet show
// of each, and the member's own order of them, kept in the stored settings under
// "varnu.game.order.v1" (an array of raw values, shared by every account on the device). Reading
// repairs a stored order (unknown, repeated or missing entries); writing always stores all eight.
// Pure values and functions; the store calls run on the caller's thread.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VarnuIOS/model/portal/PortalGameKind.h"

namespace platform {
class UserDefaults;
}

namespace varnu {

enum class GameLobbyEntry { zhajinhua, showhand, tenhalf, lucky, horse, dice, scratch, texas };

// Every entry in declaration order, which is also the default order.
inline constexpr std::array<GameLobbyEntry, 8> allGameLobbyEntries{
    GameLobbyEntry::zhajinhua, GameLobbyEntry::showhand, GameLobbyEntry::tenhalf, GameLobbyEntry::lucky,
    GameLobbyEntry::horse,     GameLobbyEntry::dice,     GameLobbyEntry::scratch, GameLobbyEntry::texas};

inline constexpr std::string_view gameLobbyOrderKey = "varnu.game.order.v1";

// "zhajinhua", ..., "texas".
std::string_view rawValue(GameLobbyEntry entry);
// Exactly one of the eight raw values (case-sensitive); anything else gives none.
std::optional<GameLobbyEntry> gameLobbyEntryFromRawValue(std::string_view text);

// The portal game of the first five entries; none for dice, scratch and texas.
std::optional<PortalGameKind> portalKind(GameLobbyEntry entry);
// The entry of a portal game (the same raw value).
GameLobbyEntry gameLobbyEntry(PortalGameKind kind);
// The title and system symbol of the entry's row in the sort sheet ("养马赛马" for the horse).
std::string_view sortTitle(GameLobbyEntry entry);
std::string_view sortSymbol(GameLobbyEntry entry);

// What one portal game's lobby card shows.
struct GamePreview {
    PortalGameKind kind = PortalGameKind::zhajinhua;
    std::string name;
    std::string subtitle;
    std::string symbol;  // system symbol of the card's icon
    bool operator==(const GamePreview&) const = default;
};
// The preview of the five portal games ("养马" for the horse); none for dice, scratch and texas.
std::optional<GamePreview> preview(GameLobbyEntry entry);

// The order with the eight entries appended in the default order, each kept at its first place.
std::vector<GameLobbyEntry> completeGameLobbyOrder(std::vector<GameLobbyEntry> order);
// The stored order, repaired: a missing value or one that is not an array of texts reads as
// empty; texts that are no raw value are dropped; the result is completed.
std::vector<GameLobbyEntry> loadGameLobbyOrder(const platform::UserDefaults& defaults);
// Completes the order and stores the raw values as an array of texts.
void saveGameLobbyOrder(const std::vector<GameLobbyEntry>& order, platform::UserDefaults& defaults);
// The order after the standard move of the entry at `from` to stand at `to` (a position in the
// result, held to the list); an out-of-range `from` leaves it unchanged.
std::vector<GameLobbyEntry> movedGameLobbyOrder(std::vector<GameLobbyEntry> order, std::size_t from, std::size_t to);

// The game word of the entry's artwork ("Zhajinhua", ..., "Texas"), the artwork's image name
// ("GameBanner" followed by the word) and the banner's display name of a game word (a word not in
// the table comes back unchanged).
std::string_view gameWord(GameLobbyEntry entry);
std::string gameBannerImageName(GameLobbyEntry entry);
std::string gameBannerDisplayName(std::string_view word);

}  // namespace varnu
