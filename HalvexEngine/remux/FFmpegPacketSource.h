#pragma once
// The default RepairedPacketSource, and the RemuxDemuxer the producer reads until the engine's Demuxer
// implements that interface: opens a source with libavformat itself, the way the engine's
// demuxer opens it: http(s) URLs over FFmpeg's HTTP input with the load's headers (only the
// protocols "http,https,tcp,tls,crypto"), local files and file URLs through the "file" protocol
// alone, and disc images (ISO 9660 / UDF) through disc recognition and the title's byte extents.
// Any other scheme is refused. After opening, the best video stream gets the recordless Dolby Vision
// audit (when the profile asks for it) and the H.264 timestamp-repair session, through
// DemuxerRepairHooks::standard(). Owned by its caller; one reading thread, cancel() from any.
#include <memory>

#include "HalvexEngine/remux/RemuxDemuxer.h"

namespace halvex {

class H264TimestampRepairSession;

class FFmpegPacketSource final : public RemuxDemuxer {
public:
    // Throws PacketSourceError (openFailed, streamInfoFailed) when the source cannot be opened.
    static std::unique_ptr<FFmpegPacketSource> open(const PacketSourceOpenRequest& request);
    ~FFmpegPacketSource() override;

    int streamCount() const override;
    const AVStream* stream(int index) const override;
    int bestVideoStreamIndex() const override;
    std::string formatName() const override;
    using RemuxDemuxer::setEnabledStreams;
    void setEnabledStreams(const std::set<int>& streams, int keyframesOnlyIndex) override;
    PacketHandle nextRepairedPacket() override;
    void cancel() override;
    bool seek(int streamIndex, std::int64_t timestamp) override;
    bool seek(double seconds) override;
    bool isVideoStream(int index) const override;
    double durationSeconds() const override;
    std::int64_t containerBitRate() const override;

    // The repair session in force, null when none applies (for diagnostics and tests).
    const H264TimestampRepairSession* repairSession() const;

private:
    struct State;
    explicit FFmpegPacketSource(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace halvex
