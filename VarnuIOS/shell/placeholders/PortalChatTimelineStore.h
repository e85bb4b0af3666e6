#pragma once
// Placeholder until the chat room subsystem lands: the process-wide chat timeline. The session
// model follows its `snapshot` and renews `generation` (so running chat loads know their result is
// stale) when the member changes or signs out. Main executor only; one shared instance, tests make
// their own.
#include <memory>

#include "Platform/Combine/Published.h"
#include "Platform/Foundation/UUID.h"
#include "VarnuIOS/shell/placeholders/PortalChatSnapshot.h"

namespace varnu {

class PortalChatTimelineStore {
public:
    platform::Published<PortalChatSnapshot> snapshot{PortalChatSnapshot::empty()};
    platform::UUID generation;

    // The app's instance, made on first use.
    static const std::shared_ptr<PortalChatTimelineStore>& shared();
};

}  // namespace varnu
