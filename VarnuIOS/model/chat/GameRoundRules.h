#pragma once
// The round rules that a game screen opened from a chat sign-up uses to notice that the signed-up
// round is over and to name its outcome: whether a round is still open in a table snapshot, the
// settled round's history entry, and the one-way step from "following the signed-up round" to
// "settled". Pure; any thread. (The game sheets own the state; they call these.)
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "VarnuIOS/model/portal/PortalGameHistoryEntry.h"
#include "VarnuIOS/model/portal/PortalGameKind.h"
#include "VarnuIOS/model/portal/PortalGameSnapshot.h"

namespace varnu {

// A table of the snapshot with that round decides: open unless its phase, trimmed and lower-cased,
// is one of the 11 closed phases. Without such a table: open when the snapshot is active, the
// round is its roundID or selectedTableID, and its phase is not closed. Found nowhere: over.
bool isRoundOpen(std::int64_t roundID, const PortalGameSnapshot& snapshot);
bool isClosedGamePhase(std::string_view phase);

// The history entry whose id is "history-<round>"; when no entry has that id, the first whose title
// names "#<round>" as a whole number ("#57" in "牌局 #57 · …", never in "#571"). Another round's
// title may mention the round and be listed before the round's own entry.
std::optional<PortalGameHistoryEntry> settlementEntry(std::int64_t roundID, const PortalGameSnapshot& snapshot);

// What a game sheet opened from a chat sign-up keeps for the settlement path.
struct SignupSettlementState {
    bool returnAfterSignup = false;
    bool tableOpen = false;
    std::int64_t initialRoundID = 0;
    std::int64_t focusedRoundID = 0;
    std::optional<std::string> signupSettlement;
    std::optional<PortalGameHistoryEntry> settlementEntry;
    bool operator==(const SignupSettlementState&) const = default;
};

// The sheet's updateSignupSettlement(): true (and the state settled: the text set, the table closed,
// the focus cleared, the sheet's own settlement entry dropped) when the sheet follows its
// signed-up round on an open table, no load of `kind` runs or failed, a snapshot is there and the
// round is no longer open; the text is the round's settlement summary, else "牌局 #<round> 已结束".
bool updateSignupSettlement(SignupSettlementState& state, PortalGameKind kind, const std::set<PortalGameKind>& loading,
                            const std::map<PortalGameKind, std::string>& loadErrors,
                            const std::optional<PortalGameSnapshot>& snapshot);

}  // namespace varnu
