#pragma once
// repliesToOwnMessages: the messages of a chat page that reply to one of the member's own messages
// and are newer than the stored cursor. Keeps, per account, the cursor, a seeded flag and the
// member's own message ids (the 1000 greatest) under "varnu.notifications.background.chat.<uid>"
// (with ".seeded" and ".own"), shared by the foreground and the background refresh. The first call
// for an account seeds without reporting. A process-wide lock covers each call; any thread.
#include <cstdint>
#include <vector>

#include "VarnuIOS/model/chat/PortalChatMessage.h"

namespace platform {
class UserDefaults;
}

namespace varnu {

std::vector<PortalChatMessage> repliesToOwnMessages(const std::vector<PortalChatMessage>& messages, std::int64_t account,
                                                    std::int64_t after, platform::UserDefaults& defaults);

}  // namespace varnu
