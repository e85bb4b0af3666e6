// The game-drop loop, its cursor and the reading of the ledger rows.
#include "VarnuIOS/games/drops/GameDropMonitor.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>

#include "Platform/Concurrency/Clock.h"
#include "Platform/Concurrency/Sleep.h"
#include "VarnuIOS/model/chat/PortalChatRandomDrop.h"
#include "VarnuIOS/portal/PortalClient.h"
#include "VarnuIOS/portal/PortalError.h"
#include "VarnuIOS/session/AppModel.h"

namespace varnu {

using platform::JSON;
using platform::Task;
using namespace std::chrono_literals;

namespace {

// The wait between two polls; a full page that moved the cursor on is followed by the next one
// without it.
constexpr auto idlePause = 2s;

std::optional<std::int64_t> dropInteger(const JSON& row, const char* key) {
    auto found = row.find(key);
    if (found == row.end()) return std::nullopt;
    if (found->is_number_integer()) return found->get<std::int64_t>();
    if (found->is_number_unsigned() && found->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
        return static_cast<std::int64_t>(found->get<std::uint64_t>());
    return std::nullopt;
}

// Wall-clock milliseconds since 1970, the unit of the rows' "createdAtMs", so the two can be
// compared directly.
double dropNowMs(const platform::Clock& clock) {
    return std::chrono::duration<double, std::milli>(clock.now().time_since_epoch()).count();
}

}  // namespace

std::vector<GameDropLedgerEvent> gameDropEvents(const JSON& envelope, std::size_t* rowCount) {
    auto ledger = envelope.is_object() ? envelope.find("ledger") : envelope.end();
    if (!envelope.is_object() || ledger == envelope.end() || !ledger->is_object())
        throw std::runtime_error("ledger missing");
    auto rows = ledger->find("rows");
    if (rows == ledger->end() || !rows->is_array()) throw std::runtime_error("rows missing");
    // Counts the unreadable rows too, because run() compares the figure with the page size to tell
    // whether more rows may follow.
    if (rowCount) *rowCount = rows->size();
    std::vector<GameDropLedgerEvent> events;
    for (const auto& row : *rows) {
        if (!row.is_object()) continue;
        auto id = dropInteger(row, "id");
        if (!id) continue;
        GameDropLedgerEvent event;
        event.id = *id;
        auto amount = dropInteger(row, "amount");
        auto created = row.find("createdAtMs");
        auto message = row.find("message");
        const bool whole = amount && created != row.end() && created->is_number() && message != row.end() &&
                           message->is_string();
        if (whole) {
            event.amount = *amount;
            event.createdAtMs = created->get<double>();
            event.message = message->get<std::string>();
        } else {
            // With NaN the `>= cutoff` tests are false, so absorb() moves the cursor past this row
            // and never queues it.
            event.createdAtMs = std::nan("");  // read, never announced
        }
        events.push_back(std::move(event));
    }
    return events;
}

PortalChatRandomDrop gameDropNotice(const GameDropLedgerEvent& event) {
    PortalChatRandomDrop drop;
    drop.eventKey = "game-ledger-" + std::to_string(event.id);
    drop.amount = event.amount;
    drop.bonusAmount = 0;
    drop.message = event.message;
    return drop;
}

// With the cursor at 10, a page of 12, 11, 11 is sorted to 11, 11, 12: the first 11 and the 12 are
// looked at, the second 11 is skipped, and the cursor ends at 12.
void GameDropCursor::absorb(std::vector<GameDropLedgerEvent> events, double nowMs) {
    const double cutoff = nowMs - freshness;
    if (!initialized) {
        // An empty first page leaves the cursor at 0 but initialized, so every row with a positive
        // id in later pages counts as new.
        std::int64_t highest = 0;
        for (const auto& e : events) highest = std::max(highest, e.id);
        id = highest;
        initialized = true;
        return;
    }
    // Written as a negated `>=` so that a NaN time is removed as well. At nowMs 100000 the cutoff
    // is 40000: a drop from 40000 stays, one from 39999 goes.
    std::erase_if(pending, [&](const GameDropLedgerEvent& e) { return !(e.createdAtMs >= cutoff); });
    // The loop below raises the cursor as it goes, so a higher id taken first would make the lower
    // ones look already read.
    std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    for (auto& e : events) {
        if (e.id <= id) continue;
        id = e.id;
        if (e.amount >= 1 && e.createdAtMs >= cutoff) pending.push_back(std::move(e));  // NaN never passes
    }
}

// Prunes again because a queued drop can pass its 60 s while an earlier notice is still on screen.
std::optional<GameDropLedgerEvent> GameDropCursor::nextPending(double nowMs) {
    const double cutoff = nowMs - freshness;
    std::erase_if(pending, [&](const GameDropLedgerEvent& e) { return !(e.createdAtMs >= cutoff); });
    if (pending.empty()) return std::nullopt;
    GameDropLedgerEvent first = std::move(pending.front());
    pending.erase(pending.begin());
    return first;
}

// The new generation makes a run still waiting on a reply fail its next current() check; the
// request itself is not cut short.
void GameDropMonitor::reset() {
    owner_.clear();
    cursor_ = {};
    generation_ = platform::UUID();
}

// A missing profile reads as uid "0", so any other owner stops matching as soon as the profile is
// gone.
bool GameDropMonitor::current(const AppModel& app, const platform::UUID& generation, const std::string& owner) const {
    if (platform::isCancelled() || generation_ != generation || owner_ != owner) return false;
    const auto& profile = app.profile.get();
    return std::to_string(profile ? profile->account.varnuUID : 0) == owner;
}

Task<void> GameDropMonitor::run(std::shared_ptr<AppModel> app, std::string owner) {
    if (owner.empty() || !app) co_return;
    // A second run for the same owner keeps the cursor, so drops booked between two games are
    // still found while fresh.
    if (owner_ != owner) {
        reset();
        owner_ = owner;
    }
    // Renewed for the same owner too: an older loop then ends at its next check and only one goes
    // on using the cursor.
    generation_ = platform::UUID();
    const platform::UUID mine = generation_;
    while (current(*app, mine, owner)) {
        std::string path = ledgerPath;
        if (cursor_.initialized) path += "&afterId=" + std::to_string(cursor_.id);
        bool nextPageAtOnce = false;
        bool failed = false;
        try {
            auto url = app->client()->baseURL().resolving(path);
            if (!url) throw PortalError::invalidResponse();
            JSON reply = co_await app->client()->request(*url, "GET", std::nullopt);
            // The member or the run may have changed during the request, and this reply must not
            // reach another member's cursor.
            if (!current(*app, mine, owner)) co_return;
            std::size_t rows = 0;
            auto events = gameDropEvents(reply, &rows);
            const std::int64_t before = cursor_.id;
            cursor_.absorb(std::move(events), dropNowMs(app->clock()));
            // While a notice is up, new drops wait in the cursor's queue.
            if (!app->randomDropNotice.get()) {
                while (auto next = cursor_.nextPending(dropNowMs(app->clock()))) {
                    // A drop the app model turns down is already off the queue, so the loop tries
                    // the next; the first one accepted ends it.
                    if (app->presentRandomDrop(gameDropNotice(*next))) {
                        co_await app->refreshProfile(true);
                        break;
                    }
                }
            }
            // Asking for a moved cursor as well keeps a full page without new ids from being
            // requested over and over with no pause.
            nextPageAtOnce = rows == pageSize && cursor_.id > before;
        } catch (...) {
            failed = true;
        }
        if (failed && !current(*app, mine, owner)) co_return;
        if (nextPageAtOnce) continue;
        try {
            co_await platform::sleepFor(app->clock(), idlePause);
        } catch (...) {
            co_return;
        }
    }
}

}  // namespace varnu
