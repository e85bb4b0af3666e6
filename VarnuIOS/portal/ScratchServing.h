#pragma once
// ScratchServing: the one call through which the scratch card reaches the portal — a read of the
// member's scratch state (no action) or one of the actions "start", "reveal", "all", "abandon",
// each answered with the state after it. The portal client serves it (PortalScratchService);
// the model's suites can put anything behind it.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/JSON.h"
#include "VarnuIOS/model/portal/ScratchRecords.h"

namespace varnu {

class PortalClient;

class ScratchServing {
public:
    virtual ~ScratchServing() = default;
    virtual platform::Task<ScratchResponse> scratch(std::optional<std::string> action,
                                                    std::optional<std::int64_t> cardId,
                                                    std::optional<int> position) = 0;
};

// The portal's scratch endpoint "api/portal/scratch" (appended to the base URL as a path
// component): GET to read, POST {"action", "cardId" (not for "start"), "position"} to act. An
// unknown action, or "reveal" without a position in 1...9, fails with PortalError
// invalidResponse before anything is sent. Actions carry no request key and are never resent.
class PortalScratchService final : public ScratchServing {
public:
    explicit PortalScratchService(std::shared_ptr<PortalClient> client) : client_(std::move(client)) {}
    platform::Task<ScratchResponse> scratch(std::optional<std::string> action, std::optional<std::int64_t> cardId,
                                            std::optional<int> position) override;

private:
    std::shared_ptr<PortalClient> client_;
};

// The reply envelope read as a ScratchResponse: "scratch" must be an object that decodes
// (platform::DecodingError otherwise) and passes the card checks — cost and idle seconds of at
// least 1; a card's id of at least 1, a finite expiry, a known status, exactly the positions 1...9
// and a prize and net on every opened cell (PortalError invalidResponse otherwise). "notice" is
// taken when it is text.
ScratchResponse scratchResponse(const platform::JSON& envelope);

}  // namespace varnu
