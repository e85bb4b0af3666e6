#pragma once
// The one place where a remux session opens its source as a RemuxDemuxer: at start and when a
// restart reopens a source whose demuxer is suspected dead. The engine's Demuxer answers
// (DemuxerPacketSource: its byte sources, disc images, protocol whitelists and probe repairs); tests
// install their own opener. Process-wide; any thread.
#include <functional>
#include <memory>

#include "HalvexEngine/remux/repair/RepairedPacketSource.h"

namespace halvex {

class RemuxDemuxer;

class RemuxSourceOpening {
public:
    using Opener = std::function<std::shared_ptr<RemuxDemuxer>(const PacketSourceOpenRequest&)>;
    // Opens through the installed opener (DemuxerPacketSource::open when none). Throws what the
    // opener throws (PacketSourceError, a byte-source or disc error for the default).
    static std::shared_ptr<RemuxDemuxer> open(const PacketSourceOpenRequest& request);
    // Installs an opener; an empty function restores the default.
    static void setOpener(Opener opener);

    RemuxSourceOpening() = delete;
};

}  // namespace halvex
