/*
 * Answers what the lobby shows of a game from one constant table, and reads, repairs, rearranges
 * and writes the member's order. Lookups by entry index the table, while lookups by text scan it.
 * Portal kinds and entries are converted through their raw texts, so a game in both enums must be
 * spelled the same in both. Moving an entry changes a list in memory, and the result lasts beyond
 * it once the caller saves it.
 */
#include "VarnuIOS/games/model/GameLobbyEntry.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "Platform/Foundation/JSON.h"
#include "Platform/Foundation/UserDefaults.h"

namespace varnu {

namespace {

// The views point at string literals, so the views handed out by the accessors stay valid for the
// whole run.
struct LobbyEntryFacts {
    GameLobbyEntry entry;
    std::string_view raw, sortTitle, sortSymbol, word, bannerName;
};

// Rows must follow the enum's declaration order, because factsOf uses the enum value as the index.
// Two swapped rows would give each entry the other's texts.
constexpr std::array<LobbyEntryFacts, 8> lobbyEntryFacts{{
    {GameLobbyEntry::zhajinhua, "zhajinhua", "炸金花", "gamecontroller.fill", "Zhajinhua", "炸金花"},
    {GameLobbyEntry::showhand, "showhand", "梭哈", "gamecontroller.fill", "Showhand", "梭哈"},
    {GameLobbyEntry::tenhalf, "tenhalf", "十点半", "gamecontroller.fill", "Tenhalf", "十点半"},
    {GameLobbyEntry::lucky, "lucky", "幸运轮盘", "gamecontroller.fill", "Lucky", "幸运轮盘"},
    {GameLobbyEntry::horse, "horse", "养马赛马", "gamecontroller.fill", "Horse", "养马赛马"},
    {GameLobbyEntry::dice, "dice", "论坛骰子", "dice.fill", "Dice", "论坛骰子"},
    {GameLobbyEntry::scratch, "scratch", "刮刮卡", "square.grid.3x3.fill", "Scratch", "刮刮卡"},
    {GameLobbyEntry::texas, "texas", "德州扑克", "gamecontroller.fill", "Texas", "德州扑克"},
}};

const LobbyEntryFacts& factsOf(GameLobbyEntry entry) { return lobbyEntryFacts[static_cast<std::size_t>(entry)]; }

}  // namespace

std::string_view rawValue(GameLobbyEntry entry) { return factsOf(entry).raw; }

std::optional<GameLobbyEntry> gameLobbyEntryFromRawValue(std::string_view text) {
    for (const auto& facts : lobbyEntryFacts)
        if (facts.raw == text) return facts.entry;
    return std::nullopt;
}

std::optional<PortalGameKind> portalKind(GameLobbyEntry entry) { return portalGameKindFromRawValue(rawValue(entry)); }

GameLobbyEntry gameLobbyEntry(PortalGameKind kind) {
    // The fallback covers a kind whose raw text has no row in the table.
    return gameLobbyEntryFromRawValue(rawValue(kind)).value_or(GameLobbyEntry::zhajinhua);
}

std::string_view sortTitle(GameLobbyEntry entry) { return factsOf(entry).sortTitle; }
std::string_view sortSymbol(GameLobbyEntry entry) { return factsOf(entry).sortSymbol; }

std::optional<GamePreview> preview(GameLobbyEntry entry) {
    // These texts are kept apart from the table, so renaming a game means changing both places.
    // Without a default label, compilers can warn when a new entry is not handled.
    switch (entry) {
        case GameLobbyEntry::zhajinhua: return GamePreview{PortalGameKind::zhajinhua, "炸金花", "跨端实时牌桌", "suit.spade.fill"};
        case GameLobbyEntry::showhand:
            return GamePreview{PortalGameKind::showhand, "梭哈", "五张比牌·四轮下注", "rectangle.stack.fill"};
        case GameLobbyEntry::tenhalf: return GamePreview{PortalGameKind::tenhalf, "十点半", "轻量庄闲对决", "10.circle"};
        case GameLobbyEntry::lucky: return GamePreview{PortalGameKind::lucky, "幸运轮盘", "转动今日好运", "sparkles"};
        case GameLobbyEntry::horse:
            return GamePreview{PortalGameKind::horse, "养马", "培养与参加赛事", "figure.equestrian.sports"};
        case GameLobbyEntry::dice:
        case GameLobbyEntry::scratch:
        case GameLobbyEntry::texas: return std::nullopt;
    }
    return std::nullopt;
}

std::vector<GameLobbyEntry> completeGameLobbyOrder(std::vector<GameLobbyEntry> order) {
    // Appending all eight first lets one pass both drop repeats and fill gaps: texas, dice, texas
    // becomes texas, dice, zhajinhua, showhand, tenhalf, lucky, horse, scratch.
    order.insert(order.end(), allGameLobbyEntries.begin(), allGameLobbyEntries.end());
    std::vector<GameLobbyEntry> complete;
    for (GameLobbyEntry entry : order)
        if (std::find(complete.begin(), complete.end(), entry) == complete.end()) complete.push_back(entry);
    return complete;
}

std::vector<GameLobbyEntry> loadGameLobbyOrder(const platform::UserDefaults& defaults) {
    std::vector<GameLobbyEntry> stored;
    if (auto array = defaults.arrayForKey(gameLobbyOrderKey)) {
        // One element that is not a text discards the whole array. The check must come first,
        // since get_ref to a string throws on any other JSON type. An empty array passes and ends
        // as the default order.
        const bool texts = std::all_of(array->begin(), array->end(), [](const platform::JSON& e) { return e.is_string(); });
        if (texts) {
            for (const auto& element : *array)
                if (auto entry = gameLobbyEntryFromRawValue(element.get_ref<const std::string&>())) stored.push_back(*entry);
        }
    }
    return completeGameLobbyOrder(std::move(stored));
}

void saveGameLobbyOrder(const std::vector<GameLobbyEntry>& order, platform::UserDefaults& defaults) {
    std::vector<std::string> raw;
    // Completing here too means a caller may pass a partial or repeated list.
    for (GameLobbyEntry entry : completeGameLobbyOrder(order)) raw.emplace_back(rawValue(entry));
    defaults.setStringArray(gameLobbyOrderKey, raw);
}

std::vector<GameLobbyEntry> movedGameLobbyOrder(std::vector<GameLobbyEntry> order, std::size_t from, std::size_t to) {
    if (from >= order.size()) return order;
    // Copied before the erase, which shifts the later entries into this place.
    const GameLobbyEntry moving = order[from];
    order.erase(order.begin() + static_cast<std::ptrdiff_t>(from));
    // Clamped after the erase, when the list is one shorter. Moving 0 to 2 in A, B, C, D leaves B,
    // C, D and gives B, C, A, D; a target of 9 is held to 3 and puts A last.
    to = std::min(to, order.size());
    order.insert(order.begin() + static_cast<std::ptrdiff_t>(to), moving);
    return order;
}

std::string_view gameWord(GameLobbyEntry entry) { return factsOf(entry).word; }

std::string gameBannerImageName(GameLobbyEntry entry) { return "GameBanner" + std::string(gameWord(entry)); }

// Matches the capitalised game word, so "Horse" gives "养马赛马" while "horse" comes back as it is.
// The result is an owned string, independent of the caller's view.
std::string gameBannerDisplayName(std::string_view word) {
    for (const auto& facts : lobbyEntryFacts)
        if (facts.word == word) return std::string(facts.bannerName);
    return std::string(word);
}

}  // namespace varnu
