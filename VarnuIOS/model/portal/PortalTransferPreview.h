#pragma once
// The portal's quote for a silver transfer, handed back unchanged to confirm it. Read by
// parseTransferPreview (PortalParsers.h). A value record; any thread.
#include <cstdint>
#include <string>

namespace varnu {

struct PortalTransferPreview {
    std::string recipientName = "未知用户";
    std::int64_t recipientUID = 0;
    std::int64_t amount = 0;
    std::int64_t balanceAfter = 0;
    std::string confirmationToken;  // also the record's identity

    const std::string& id() const { return confirmationToken; }
    bool operator==(const PortalTransferPreview&) const = default;
};

}  // namespace varnu
