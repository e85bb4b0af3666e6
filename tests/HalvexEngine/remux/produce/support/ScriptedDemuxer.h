#pragma once
// A RemuxDemuxer that plays back a script of packets, for the pump's timestamp, gate and write rules:
// the streams carry the codec parameters of a real file's streams (so the muxer writes a real
// header), the packets carry the timestamps, flags and payloads a test chooses. It records every seek,
// can throw a read error at a chosen packet, and answers seeks by moving to the first scripted packet
// of the stream at or after the timestamp. With stallAtEnd, a read past the script waits, as a read
// from a silent live origin does, until more packets are appended or cancel() unblocks it. One
// reading thread; cancel(), appendPackets() and stalled() from any.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "HalvexEngine/remux/repair/RemuxDemuxer.h"
#include "Platform/FFmpeg/FFmpegHandles.h"

struct AVFormatContext;

namespace varnu::testing {

struct ScriptedPacket {
    int streamIndex = 0;
    std::int64_t pts = INT64_MIN;
    std::int64_t dts = INT64_MIN;
    std::int64_t duration = 0;
    bool keyframe = false;
    std::vector<std::uint8_t> payload;
    std::optional<std::vector<std::uint8_t>> newExtradata;  // AV_PKT_DATA_NEW_EXTRADATA side data
};

class ScriptedDemuxer final : public halvex::RemuxDemuxer {
public:
    // Streams copied from `file` (codec parameters and time bases), in its order.
    explicit ScriptedDemuxer(const std::filesystem::path& file);
    ~ScriptedDemuxer() override;

    void setPackets(std::vector<ScriptedPacket> packets);
    void appendPackets(const std::vector<ScriptedPacket>& packets);
    void setStallAtEnd(bool stall);
    // A read is waiting past the end of the script.
    bool stalled() const;
    // The read of packet `index` (0-based, counted over the script) throws readFailed with `code`.
    void failReadAt(std::size_t index, int code);
    void setDurationSeconds(double seconds) { duration_ = seconds; }
    // Called on the reading thread before packet `index` is handed out (a test moves its clock there).
    void setBeforeRead(std::function<void(std::size_t index)> hook);

    std::vector<std::pair<int, std::int64_t>> timestampSeeks() const;
    std::vector<double> timeSeeks() const;
    std::set<int> enabledStreams() const;
    std::size_t position() const;

    int streamCount() const override;
    const AVStream* stream(int index) const override;
    int bestVideoStreamIndex() const override;
    int bestAudioStreamIndex() const override;
    std::string formatName() const override { return "scripted"; }
    using halvex::RemuxDemuxer::setEnabledStreams;
    void setEnabledStreams(const std::set<int>& streams, int keyframesOnlyIndex) override;
    halvex::PacketHandle nextRepairedPacket() override;
    void cancel() override;
    bool seek(int streamIndex, std::int64_t timestamp) override;
    bool seek(double seconds) override;
    bool isVideoStream(int index) const override;
    double durationSeconds() const override { return duration_; }

private:
    platform::ffmpeg::OutputFormatContext streams_;  // holds the copied streams
    mutable std::mutex lock_;
    std::vector<ScriptedPacket> packets_;
    std::size_t next_ = 0;
    std::optional<std::pair<std::size_t, int>> failure_;
    std::vector<std::pair<int, std::int64_t>> timestampSeeks_;
    std::vector<double> timeSeeks_;
    std::set<int> enabled_;
    std::atomic<bool> cancelled_{false};
    bool stallAtEnd_ = false;
    bool stalled_ = false;
    std::condition_variable changed_;
    double duration_ = 0;
    std::function<void(std::size_t)> beforeRead_;
};

// Length-prefixed (4-byte) NAL units: an IDR or non-IDR slice of `bytes` bytes.
std::vector<std::uint8_t> h264Slice(bool idr, std::size_t bytes = 32);

}  // namespace varnu::testing
