/*
 * Decides from a table snapshot whether a signed-up round is over and which text reports its
 * outcome. The settlement step runs its guards first, then asks whether the round is open, and
 * only then searches the history. It changes the caller's state only when it returns true.
 */
#include "VarnuIOS/model/chat/GameRoundRules.h"

#include <array>

#include "Platform/Foundation/Text.h"

namespace varnu {

namespace {

// The phases, trimmed and lower-cased, of a round that is over.
constexpr std::array<std::string_view, 11> closedRoundPhases{"已结束",    "结算中",     "已取消",   "closed",
                                                             "settled",   "settlement", "finished", "complete",
                                                             "completed", "cancelled",  "canceled"};

}  // namespace

bool isClosedGamePhase(std::string_view phase) {
    // Normalizing first makes " Closed" match "closed"; an empty or unknown phase matches nothing
    // and so counts as not closed.
    const std::string normalized = platform::lowercased(platform::trimmingWhitespaceAndNewlines(phase));
    for (auto word : closedRoundPhases) {
        if (normalized == word) return true;
    }
    return false;
}

bool isRoundOpen(std::int64_t roundID, const PortalGameSnapshot& snapshot) {
    for (const auto& table : snapshot.tables) {
        if (table.roundID == roundID) return !isClosedGamePhase(table.phase);
    }
    if (snapshot.active && (snapshot.roundID == roundID || snapshot.selectedTableID == roundID)) return !isClosedGamePhase(snapshot.phase);
    return false;
}

namespace {

// "#<round>" in the title, not followed by another digit (round 57 is not round 571).
bool namesRound(const std::string& title, std::int64_t roundID) {
    const std::string mark = "#" + std::to_string(roundID);
    // The search resumes after a rejected match, so for round 57 the title "#571, #57" skips the
    // first mark and accepts the second.
    for (auto at = title.find(mark); at != std::string::npos; at = title.find(mark, at + 1)) {
        const auto after = at + mark.size();
        if (after == title.size() || title[after] < '0' || title[after] > '9') return true;
    }
    return false;
}

}  // namespace

std::optional<PortalGameHistoryEntry> settlementEntry(std::int64_t roundID, const PortalGameSnapshot& snapshot) {
    const std::string id = "history-" + std::to_string(roundID);
    for (const auto& entry : snapshot.history) {
        if (entry.id == id) return entry;
    }
    // A second pass, so that an exact id anywhere in the list wins over an earlier title that
    // merely mentions the round.
    for (const auto& entry : snapshot.history) {
        if (namesRound(entry.title, roundID)) return entry;
    }
    return std::nullopt;
}

bool updateSignupSettlement(SignupSettlementState& state, PortalGameKind kind, const std::set<PortalGameKind>& loading,
                            const std::map<PortalGameKind, std::string>& loadErrors,
                            const std::optional<PortalGameSnapshot>& snapshot) {
    if (!state.returnAfterSignup || !state.tableOpen) return false;
    const std::int64_t round = state.focusedRoundID;
    if (round != state.initialRoundID) return false;
    // A round absent from the snapshot counts as over, so settling during a load or after a failed
    // one could close a table on incomplete data.
    if (loading.count(kind) || loadErrors.count(kind)) return false;
    if (!snapshot || isRoundOpen(round, *snapshot)) return false;
    auto entry = settlementEntry(round, *snapshot);
    // An entry with an empty summary is treated like no entry and gets the fallback text.
    state.signupSettlement = entry && !entry->summary.empty() ? entry->summary : "牌局 #" + std::to_string(round) + " 已结束";
    state.focusedRoundID = 0;
    // With tableOpen false, the first guard turns away a repeated call, so a round settles once
    // until the caller opens a table again.
    state.tableOpen = false;
    state.settlementEntry.reset();
    return true;
}

}  // namespace varnu
