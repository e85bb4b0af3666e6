/*
 * Opens sources through a replaceable process-wide opener, with the built-in one answering while
 * none is installed.
 */
#include "HalvexEngine/remux/produce/RemuxSourceOpening.h"

#include <mutex>

#include "HalvexEngine/remux/repair/DemuxerPacketSource.h"

namespace halvex {
namespace {

std::mutex& openerLock() {
    static std::mutex lock;
    return lock;
}

RemuxSourceOpening::Opener& installedOpener() {
    static RemuxSourceOpening::Opener opener;
    return opener;
}

}  // namespace

std::shared_ptr<RemuxDemuxer> RemuxSourceOpening::open(const PacketSourceOpenRequest& request) {
    Opener opener;
    {
        std::lock_guard guard(openerLock());
        // The opener is copied so that opening runs without the lock; replacing the opener
        // meanwhile does not disturb a call under way.
        opener = installedOpener();
    }
    if (opener) return opener(request);
    return std::shared_ptr<RemuxDemuxer>(DemuxerPacketSource::open(request));
}

void RemuxSourceOpening::setOpener(Opener opener) {
    std::lock_guard guard(openerLock());
    installedOpener() = std::move(opener);
}

}  // namespace halvex
