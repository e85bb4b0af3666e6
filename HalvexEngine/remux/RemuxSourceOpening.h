#pragma once
// The one place where a remux session opens its source as a RemuxDemuxer: at start and when a
// restart reopens a source whose demuxer is suspected dead. FFmpegPacketSource answers until the
// engine's Demuxer takes over (it then installs its own opener here). Whatever opens the source
// applies the protocol whitelist: "file" for local paths and file URLs, "http,https,tcp,tls,crypto"
// for http(s) URLs; any other scheme is refused. Process-wide; any thread.
#include <functional>
#include <memory>

#include "HalvexEngine/remux/RepairedPacketSource.h"

namespace halvex {

class RemuxDemuxer;

class RemuxSourceOpening {
public:
    using Opener = std::function<std::shared_ptr<RemuxDemuxer>(const PacketSourceOpenRequest&)>;
    // Opens through the installed opener (FFmpegPacketSource::open when none). Throws what the opener
    // throws (PacketSourceError for the default).
    static std::shared_ptr<RemuxDemuxer> open(const PacketSourceOpenRequest& request);
    // Installs an opener; an empty function restores the default.
    static void setOpener(Opener opener);

    RemuxSourceOpening() = delete;
};

}  // namespace halvex
