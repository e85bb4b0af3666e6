#pragma once
// The engine's Demuxer as a RepairedPacketSource: what the Dolby Vision audit, the conversion probe,
// the HDR10+ scan (and the remux pump) read. It opens the request's URL with the demuxer (the same
// four ways in, protocol whitelists and probe repairs as every load) with the remux pipeline's own
// repairs installed (DemuxerRepairHooks::standard()), and reads through the demuxer's repaired read.
// It is what RepairedPacketSourceOpening::open() opens unless a test installs another opener.
//
// Owned by its caller; one reading thread at a time, cancel() from any thread.
#include <atomic>
#include <memory>

#include "HalvexEngine/remux/RepairedPacketSource.h"

namespace halvex {

class Demuxer;

class DemuxerPacketSource final : public RepairedPacketSource {
public:
    // Opens `request.url` (http(s), file URL or local path). The demuxer's open failures become
    // PacketSourceError (openFailed, streamInfoFailed) with FFmpeg's code; byte-source and disc
    // errors pass through.
    static std::unique_ptr<DemuxerPacketSource> open(const PacketSourceOpenRequest& request);
    // Wraps a demuxer someone already opened (shared with its owner, e.g. a remux session).
    explicit DemuxerPacketSource(std::shared_ptr<Demuxer> demuxer);
    ~DemuxerPacketSource() override;

    int streamCount() const override;
    const AVStream* stream(int index) const override;
    int bestVideoStreamIndex() const override;
    std::string formatName() const override;
    void setEnabledStreams(const std::set<int>& streams) override;
    // Demuxer::readRepairedPacket; a read failure as PacketSourceError(readFailed), and
    // platform::CancellationError once cancel() was called.
    PacketHandle nextRepairedPacket() override;
    void cancel() override;

    Demuxer& demuxer() const { return *demuxer_; }

private:
    std::shared_ptr<Demuxer> demuxer_;
    std::atomic<bool> cancelled_{false};
};

}  // namespace halvex
