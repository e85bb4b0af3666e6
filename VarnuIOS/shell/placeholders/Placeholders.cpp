/*
 * Supplies two small pieces of chat state: a copy of a snapshot whose last message id is taken
 * from its own list, and the one timeline shared by the process.
 */
#include "VarnuIOS/shell/placeholders/PortalChatSnapshot.h"
#include "VarnuIOS/shell/placeholders/PortalChatTimelineStore.h"

namespace varnu {

PortalChatSnapshot PortalChatSnapshot::lobbyView() const {
    PortalChatSnapshot lobby = *this;
    // The emptiness check comes first because back() on an empty vector is undefined; ids 5 and 9
    // give 9.
    lobby.lastMessageID = lobby.messages.empty() ? 0 : lobby.messages.back().id;
    return lobby;
}

const std::shared_ptr<PortalChatTimelineStore>& PortalChatTimelineStore::shared() {
    static const std::shared_ptr<PortalChatTimelineStore> store = std::make_shared<PortalChatTimelineStore>();
    return store;
}

}  // namespace varnu
