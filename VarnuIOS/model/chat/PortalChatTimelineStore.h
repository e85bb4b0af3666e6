#pragma once
// PortalChatTimelineStore: the one chat timeline of the process. Every chat surface (the lobby of
// the session model, each game table's chat model, the media send) merges what it fetches or
// sends into it and shows its own view of it. Messages are kept by id, ascending, the newest 400.
// `generation` is replaced, with an emptied snapshot, when the signed-in account changes; work
// that awaited the portal compares it before merging and drops a stale answer.
//
// One shared instance (tests make their own). Main executor only; a merge runs to its end without
// suspending, so merges never interleave.
#include <memory>

#include "Platform/Combine/Published.h"
#include "Platform/Foundation/UUID.h"
#include "VarnuIOS/model/chat/PortalChatSnapshot.h"

namespace varnu {

class PortalChatTimelineStore {
public:
    platform::Published<PortalChatSnapshot> snapshot{PortalChatSnapshot::empty()};
    platform::UUID generation;

    // The app's instance, made on first use.
    static const std::shared_ptr<PortalChatTimelineStore>& shared();

    // snapshot = snapshot.combined(incoming), published once; returns the stored result.
    const PortalChatSnapshot& merge(PortalChatSnapshot incoming);
    // The reset of an account change: a new generation and the empty snapshot.
    void reset();
};

}  // namespace varnu
