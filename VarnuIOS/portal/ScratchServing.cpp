// The portal client's scratch call and the checks of its reply.
#include "VarnuIOS/portal/ScratchServing.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <set>

#include "VarnuIOS/portal/PortalClient.h"
#include "VarnuIOS/portal/PortalError.h"

namespace varnu {

using platform::JSON;
using platform::Task;

namespace {

bool knownScratchAction(const std::string& action) {
    return action == "start" || action == "reveal" || action == "all" || action == "abandon";
}

// Throws on the first rule broken. A snapshot without a card is complete once cost and idle
// seconds pass, so the checks below may rely on a card being there.
void checkScratchSnapshot(const ScratchSnapshot& snapshot) {
    if (snapshot.cost < 1 || snapshot.idleSeconds < 1) throw PortalError::invalidResponse();
    if (!snapshot.card) return;
    const ScratchCard& card = *snapshot.card;
    if (card.id < 1 || !std::isfinite(card.expiresAt)) throw PortalError::invalidResponse();
    if (card.status != "open" && card.status != "completed" && card.status != "abandoned")
        throw PortalError::invalidResponse();
    if (card.cells.size() != 9) throw PortalError::invalidResponse();
    // The count and the set are both needed: nine cells with position 1 twice give a set of eight
    // and fail here, while ten cells covering 1 to 9 would give the right set and are stopped by
    // the count.
    std::set<int> positions;
    for (const auto& cell : card.cells) positions.insert(cell.position);
    if (positions != std::set<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}) throw PortalError::invalidResponse();
    // An unopened cell passes with or without a prize and net.
    for (const auto& cell : card.cells)
        if (cell.opened && (!cell.prize || !cell.net)) throw PortalError::invalidResponse();
}

}  // namespace

ScratchResponse scratchResponse(const JSON& envelope) {
    auto found = envelope.is_object() ? envelope.find("scratch") : envelope.end();
    // A non-object envelope is refused first, so found is dereferenced only when it points at a
    // real member.
    if (!envelope.is_object() || found == envelope.end() || !found->is_object()) throw PortalError::invalidResponse();
    ScratchResponse response;
    response.snapshot = decodeScratchSnapshot(*found);
    checkScratchSnapshot(response.snapshot);
    auto notice = envelope.find("notice");
    if (notice != envelope.end() && notice->is_string()) response.notice = notice->get<std::string>();
    return response;
}

Task<ScratchResponse> PortalScratchService::scratch(std::optional<std::string> action,
                                                    std::optional<std::int64_t> cardId, std::optional<int> position) {
    if (action) {
        // With no action these checks are skipped, and cardId and position are ignored: the call
        // is a plain read.
        if (!knownScratchAction(*action)) throw PortalError::invalidResponse();
        if (*action == "reveal" && (!position || *position < 1 || *position > 9)) throw PortalError::invalidResponse();
    }
    std::optional<JSON> body;
    std::string method = "GET";
    if (action) {
        JSON object = {{"action", *action}};
        // A cardId given with "start" is dropped silently. For the other actions a missing one is
        // not refused here; the body simply goes out without the key.
        if (*action != "start" && cardId) object["cardId"] = *cardId;
        if (position) object["position"] = *position;
        body = std::move(object);
        method = "POST";
    }
    platform::URL url = client_->baseURL().appendingPathComponent("api/portal/scratch");
    // The actions carry no request key, so the routine never resends them after a lost answer.
    JSON reply = co_await client_->request(std::move(url), std::move(method), std::move(body));
    // The reply to a read and to an action passes the same checks, so a caller gets either a
    // checked state or an exception.
    co_return scratchResponse(reply);
}

}  // namespace varnu
