#pragma once
// One table action waiting for the member's confirmation: what is sent (kind, action key, amount,
// round) and what the dialog says. Its identity is "<kind>-<action>-<round>": the amount, title
// and message take no part, so two asks of the same action at the same table are one. A value
// record without equality of its own; any thread.
#include <cstdint>
#include <string>

#include "VarnuIOS/model/portal/PortalGameKind.h"

namespace varnu {

struct GameActionConfirmation {
    PortalGameKind kind = PortalGameKind::zhajinhua;
    std::string action;
    std::int64_t amount = 0;
    std::int64_t roundID = 0;
    std::string title;
    std::string message;

    std::string id() const { return std::string(rawValue(kind)) + "-" + action + "-" + std::to_string(roundID); }
};

}  // namespace varnu
