#pragma once
// GameDropMonitor: watches the member's wallet ledger for silver-coin drops won in games and turns
// each new one into the app model's drop notice, once, never for drops booked before its first
// read for the member, never for one older than 60 s, one notice at a time, refreshing the wallet
// after each. The shell owns one for its whole life and runs it while a game is on screen. A row
// the monitor cannot read is skipped (its id, when it has one, still counts as read), so one bad
// row never stalls the ledger. Main executor only.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/JSON.h"
#include "Platform/Foundation/UUID.h"

namespace varnu {

class AppModel;
struct PortalChatRandomDrop;

struct GameDropLedgerEvent {
    std::int64_t id = 0;
    std::int64_t amount = 0;
    double createdAtMs = 0;  // ms since 1970; NaN for a row whose time could not be read
    std::string message;
    bool operator==(const GameDropLedgerEvent&) const = default;
};

struct GameDropCursor {
    static constexpr double freshness = 60000;  // ms
    bool initialized = false;
    std::int64_t id = 0;  // the highest ledger id seen
    std::vector<GameDropLedgerEvent> pending;

    // Folds one page in (`nowMs`: ms since 1970). The first page only sets the high-water mark.
    void absorb(std::vector<GameDropLedgerEvent> events, double nowMs);
    // The next drop to announce, dropping the stale ones first.
    std::optional<GameDropLedgerEvent> nextPending(double nowMs);
};

// The events of a ledger reply: "ledger" must be an object holding a "rows" array (std::runtime_error
// otherwise). A row with an integer "id", "amount", a numeric "createdAtMs" and a text "message"
// is an event; a row without them is kept as read only (amount 0) when its "id" is an integer,
// and left out otherwise.
std::vector<GameDropLedgerEvent> gameDropEvents(const platform::JSON& envelope, std::size_t* rowCount = nullptr);
// "game-ledger-<id>", the amount, no bonus and the message.
PortalChatRandomDrop gameDropNotice(const GameDropLedgerEvent& event);

class GameDropMonitor {
public:
    static constexpr std::size_t pageSize = 50;
    static constexpr const char* ledgerPath = "/api/portal/wallet/ledger?gameDrops=1";

    const std::string& owner() const { return owner_; }
    const GameDropCursor& cursor() const { return cursor_; }

    // Polls for `owner` (the decimal site uid) until cancelled, reset, replaced by a newer run, or
    // until the signed-in member is someone else. Never throws.
    platform::Task<void> run(std::shared_ptr<AppModel> appModel, std::string owner);
    void reset();

private:
    bool current(const AppModel& app, const platform::UUID& generation, const std::string& owner) const;
    std::string owner_;
    GameDropCursor cursor_;
    platform::UUID generation_;
};

}  // namespace varnu
