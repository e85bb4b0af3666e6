#pragma once
// One card game's state as one portal reply describes it: round, tables, actions, limits, seats,
// hands, events, emotes, table lines, settled rounds and the automatic sign-up and start. Read by
// parseGameSnapshot (PortalParsers.h). A value record; any thread.
#include <cstdint>
#include <string>
#include <vector>

#include "VarnuIOS/model/portal/PortalCloudLine.h"
#include "VarnuIOS/model/portal/PortalGameAction.h"
#include "VarnuIOS/model/portal/PortalGameAutoSignup.h"
#include "VarnuIOS/model/portal/PortalGameAutoStart.h"
#include "VarnuIOS/model/portal/PortalGameCard.h"
#include "VarnuIOS/model/portal/PortalGameEmote.h"
#include "VarnuIOS/model/portal/PortalGameEvent.h"
#include "VarnuIOS/model/portal/PortalGameHistoryEntry.h"
#include "VarnuIOS/model/portal/PortalGameKind.h"
#include "VarnuIOS/model/portal/PortalGamePlayer.h"
#include "VarnuIOS/model/portal/PortalGameTable.h"

namespace varnu {

struct PortalGameSnapshot {
    PortalGameKind kind = PortalGameKind::zhajinhua;  // the kind asked for
    bool active = false;
    std::int64_t roundID = 0;
    std::int64_t selectedTableID = 0;
    std::string phase = "等待开局";
    std::int64_t roundNo = 0;
    std::int64_t deadlineAtMilliseconds = 0;
    std::int64_t amount = 0;
    std::int64_t pot = 0;
    std::int64_t minAmount = 100;
    std::int64_t maxAmount = 10000;
    std::int64_t anteStep = 100;  // never under 1
    std::vector<PortalGameTable> tables;
    std::vector<PortalGameAction> actions;
    std::string revision;
    std::vector<PortalGameEvent> events;
    std::vector<PortalGameEmote> emotes;
    std::vector<PortalCloudLine> cloudLines;
    std::string dealer;
    std::vector<PortalGameCard> dealerCards;
    std::int64_t dealerCardCount = 0;
    std::string dealerTotal;
    std::string handStatus;
    std::string selfHand;
    std::string selfTotal;
    std::vector<PortalGameCard> selfCards;
    std::int64_t selfCardCount = 0;
    bool selfIsDealer = false;
    bool selfJoined = false;
    bool selfSeen = false;
    bool foldConfirm = false;
    bool selfIsTurn = false;
    std::string currentPlayerName;
    std::vector<PortalGamePlayer> players;
    std::vector<PortalGameHistoryEntry> history;
    std::string actionMessage;
    PortalGameAutoSignup autoSignup;
    bool showhandActive = false;
    std::int64_t showhandTarget = 0;
    std::int64_t showhandConfirmed = 0;
    std::int64_t showhandRequired = 0;
    PortalGameAutoStart autoStart;

    bool operator==(const PortalGameSnapshot&) const = default;
};

}  // namespace varnu
