#pragma once
// The engine's Demuxer as the remux pipeline's RemuxDemuxer (and so as a RepairedPacketSource): what
// the segment producer's pump, the Dolby Vision audit, the conversion probe and the HDR10+ scan read.
// Every call is the demuxer's operation of the same meaning (reads, seeks and discards under its
// access lock). It opens the request's URL with the demuxer (the same
// four ways in, protocol whitelists and probe repairs as every load) with the remux pipeline's own
// repairs installed (standardDemuxerRepairHooks()), and reads through the demuxer's repaired read.
// It is what RepairedPacketSourceOpening::open() opens unless a test installs another opener.
//
// Owned by its caller; one reading thread at a time, cancel() from any thread.
#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "HalvexEngine/remux/repair/RemuxDemuxer.h"
#include "Platform/Foundation/URL.h"

namespace halvex {

class Demuxer;
class H264TimestampRepairSession;
class IOReader;

class DemuxerPacketSource final : public RemuxDemuxer {
public:
    // Opens `request.url` (http(s), file URL or local path). The demuxer's open failures become
    // PacketSourceError (openFailed, streamInfoFailed) with FFmpeg's code; byte-source and disc
    // errors pass through.
    static std::unique_ptr<DemuxerPacketSource> open(const PacketSourceOpenRequest& request);
    // Opens a byte source the caller made (a live source's separate audio), with the input format
    // `formatHint` names ("mpegts", ...); failures as above. `auditSource`: the URL and headers the
    // Dolby Vision record audit may read again (none: no audit).
    static std::unique_ptr<DemuxerPacketSource> open(
        std::shared_ptr<IOReader> reader, const std::string& formatHint, const DemuxerOpenProfile& profile, bool isLive,
        std::optional<std::pair<platform::URL, std::map<std::string, std::string>>> auditSource = {});
    // Wraps a demuxer someone already opened (shared with its owner, e.g. a remux session).
    explicit DemuxerPacketSource(std::shared_ptr<Demuxer> demuxer);
    ~DemuxerPacketSource() override;

    int streamCount() const override;
    const AVStream* stream(int index) const override;
    int bestVideoStreamIndex() const override;
    int bestAudioStreamIndex() const override;
    std::optional<std::string> sourceDefect() const override;
    std::optional<SourceContinuity> sourceContinuity() const override;
    std::string formatName() const override;
    using RemuxDemuxer::setEnabledStreams;
    void setEnabledStreams(const std::set<int>& streams, int keyframesOnlyIndex) override;
    // Demuxer::readRepairedPacket; a read failure as PacketSourceError(readFailed), and
    // platform::CancellationError once cancel() was called.
    PacketHandle nextRepairedPacket() override;
    void cancel() override;
    bool seek(int streamIndex, std::int64_t timestamp) override;
    bool seek(double seconds) override;
    bool isVideoStream(int index) const override;
    // The demuxer's duration; NaN when it knows none.
    double durationSeconds() const override;
    std::optional<std::chrono::steady_clock::time_point> lastUnplannedReconnectAt() const override;
    void setSourceHooks(std::function<void(ReaderNetworkPhase)> onNetworkPhaseChanged,
                        std::function<bool()> playIntentProvider) override;
    std::vector<TrackInfo> subtitleTracks() const override;
    std::vector<TrackInfo> audioTracks() const override;
    // The demuxer's byte provider's cumulative bytes fetched.
    std::int64_t bytesFetched() const override;
    std::shared_ptr<AVIOProvider> byteProvider() const override;
    std::int64_t containerBitRate() const override;
    // The demuxer's H.264 timestamp-repair session (decided on first use, under the demuxer's lock),
    // null when none applies; for diagnostics and tests. Valid while the source lives.
    const H264TimestampRepairSession* repairSession() const;

    Demuxer& demuxer() const { return *demuxer_; }

private:
    std::shared_ptr<Demuxer> demuxer_;
    std::atomic<bool> cancelled_{false};
};

}  // namespace halvex
