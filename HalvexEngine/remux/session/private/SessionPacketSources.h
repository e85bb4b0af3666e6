#pragma once
// Private to the remux session: the session demuxer seen as the packet sources of the start-up
// scans (the keyframe spacing scan of the plan, the framing probe and parameter-set scan of the
// configuration-record preparation). Each reads repaired packets and frees them; a read failure ends
// the scan like the end of the source. Used on the session-start thread only.
#include "HalvexEngine/remux/repair/RemuxDemuxer.h"
#include "HalvexEngine/remux/session/HLSVideoEngine.h"

namespace halvex::session {

class DemuxerScanSource final : public HLSVideoEngine::PacketScanSource {
public:
    explicit DemuxerScanSource(RemuxDemuxer& demuxer) : demuxer_(demuxer) {}
    bool seek(double seconds) override { return demuxer_.seek(seconds); }
    std::optional<Packet> nextPacket() override;

private:
    RemuxDemuxer& demuxer_;
};

class DemuxerProbeSource final : public HLSVideoEngine::ProbePacketSource {
public:
    explicit DemuxerProbeSource(RemuxDemuxer& demuxer) : demuxer_(demuxer) {}
    bool seek(double seconds) override { return demuxer_.seek(seconds); }
    std::optional<Packet> nextPacket() override;

private:
    RemuxDemuxer& demuxer_;
};

}  // namespace halvex::session
