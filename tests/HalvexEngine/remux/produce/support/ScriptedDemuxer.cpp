/*
 * Serves packets from a vector under one mutex. next_ is the read position: a read advances it, a
 * successful timestamp seek moves it and setPackets resets it, while a seek in seconds is only
 * recorded. appendPackets and cancel signal the condition variable on which a read at the end of
 * the script may be waiting. The streams are built once in the constructor and are read without
 * the lock.
 */
#include "tests/HalvexEngine/remux/produce/support/ScriptedDemuxer.h"

#include <cstring>
#include <stdexcept>

#include "Platform/Concurrency/CancellationError.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace varnu::testing {

// The input is a local that is gone when the constructor returns, so the codec parameters are
// deep-copied into streams of the scripted demuxer's own.
ScriptedDemuxer::ScriptedDemuxer(const std::filesystem::path& file) {
    platform::ffmpeg::Dictionary options;
    options.set("protocol_whitelist", "file");
    platform::ffmpeg::InputFormatContext input;
    if (platform::ffmpeg::openInput(input, file.c_str(), nullptr, &options) < 0 ||
        avformat_find_stream_info(input.get(), nullptr) < 0) {
        throw std::runtime_error("cannot read the streams of " + file.string());
    }
    // The output context serves only as an owner for the copied streams, since avformat_new_stream
    // needs a format context to attach them to. Nothing is written through it.
    AVFormatContext* holder = nullptr;
    avformat_alloc_output_context2(&holder, nullptr, "matroska", nullptr);
    streams_.reset(holder);
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        AVStream* copy = avformat_new_stream(holder, nullptr);
        avcodec_parameters_copy(copy->codecpar, input->streams[i]->codecpar);
        copy->time_base = input->streams[i]->time_base;
        copy->avg_frame_rate = input->streams[i]->avg_frame_rate;
    }
}

ScriptedDemuxer::~ScriptedDemuxer() = default;

// Rewinds to the first packet but keeps the recorded seeks, the enabled set, a pending failure and
// a cancellation.
void ScriptedDemuxer::setPackets(std::vector<ScriptedPacket> packets) {
    std::lock_guard guard(lock_);
    packets_ = std::move(packets);
    next_ = 0;
}

void ScriptedDemuxer::failReadAt(std::size_t index, int code) {
    std::lock_guard guard(lock_);
    failure_ = std::make_pair(index, code);
}

std::vector<std::pair<int, std::int64_t>> ScriptedDemuxer::timestampSeeks() const {
    std::lock_guard guard(lock_);
    return timestampSeeks_;
}

std::vector<double> ScriptedDemuxer::timeSeeks() const {
    std::lock_guard guard(lock_);
    return timeSeeks_;
}

std::set<int> ScriptedDemuxer::enabledStreams() const {
    std::lock_guard guard(lock_);
    return enabled_;
}

std::size_t ScriptedDemuxer::position() const {
    std::lock_guard guard(lock_);
    return next_;
}

int ScriptedDemuxer::streamCount() const { return static_cast<int>(streams_->nb_streams); }

const AVStream* ScriptedDemuxer::stream(int index) const {
    if (index < 0 || index >= streamCount()) return nullptr;
    return streams_->streams[index];
}

int ScriptedDemuxer::bestVideoStreamIndex() const {
    for (int i = 0; i < streamCount(); ++i) {
        if (isVideoStream(i)) return i;
    }
    return -1;
}

int ScriptedDemuxer::bestAudioStreamIndex() const {
    const int index = av_find_best_stream(streams_.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    return index >= 0 ? index : -1;
}

// The set is only recorded for enabledStreams(). Reads do not filter by it, so packets of other
// streams are still handed out.
void ScriptedDemuxer::setEnabledStreams(const std::set<int>& streams, int) {
    std::lock_guard guard(lock_);
    enabled_ = streams;
}

void ScriptedDemuxer::setBeforeRead(std::function<void(std::size_t)> hook) {
    std::lock_guard guard(lock_);
    beforeRead_ = std::move(hook);
}

halvex::PacketHandle ScriptedDemuxer::nextRepairedPacket() {
    if (cancelled_) throw platform::CancellationError();
    std::function<void(std::size_t)> hook;
    std::size_t index = 0;
    bool inScript = false;
    {
        // The hook is copied here and called after the lock is released, so it may call position()
        // or appendPackets(); lock_ is not recursive and would deadlock otherwise. The index is
        // only looked at, not consumed.
        std::lock_guard guard(lock_);
        hook = beforeRead_;
        index = next_;
        inScript = index < packets_.size();
    }
    if (hook && inScript) hook(index);
    std::unique_lock guard(lock_);
    // stalled_ is set under the lock before the wait, so a thread that sees stalled() return true
    // knows the read has reached the end of the script. After waking, cancellation wins over newly
    // appended packets.
    if (stallAtEnd_ && next_ >= packets_.size()) {
        stalled_ = true;
        changed_.notify_all();
        changed_.wait(guard, [&] { return cancelled_ || next_ < packets_.size(); });
        stalled_ = false;
        if (cancelled_) throw platform::CancellationError();
    }
    // The failure fires once and leaves next_ alone: with an index of 3, packets 0 to 2 are read,
    // the next read throws, and the one after it returns packet 3. It is tested before the end of
    // the script, so an index equal to the packet count fails the read that would have returned
    // null.
    if (failure_ && failure_->first == next_) {
        const int code = failure_->second;
        failure_.reset();
        throw halvex::PacketSourceError(halvex::PacketSourceError::Kind::readFailed, code, "read failed");
    }
    if (next_ >= packets_.size()) return nullptr;
    const ScriptedPacket& scripted = packets_[next_++];
    halvex::PacketHandle packet = halvex::makePacket();
    // av_new_packet resets the packet's fields to defaults, so the stream index, times and flags
    // have to be set after it.
    av_new_packet(packet.get(), static_cast<int>(scripted.payload.size()));
    if (!scripted.payload.empty()) std::memcpy(packet->data, scripted.payload.data(), scripted.payload.size());
    packet->stream_index = scripted.streamIndex;
    // INT64_MIN equals AV_NOPTS_VALUE, so a ScriptedPacket with default times goes out without
    // timestamps.
    packet->pts = scripted.pts;
    packet->dts = scripted.dts;
    packet->duration = scripted.duration;
    if (scripted.keyframe) packet->flags |= AV_PKT_FLAG_KEY;
    if (scripted.newExtradata) {
        auto* side = av_packet_new_side_data(packet.get(), AV_PKT_DATA_NEW_EXTRADATA, scripted.newExtradata->size());
        std::memcpy(side, scripted.newExtradata->data(), scripted.newExtradata->size());
    }
    return packet;
}

void ScriptedDemuxer::appendPackets(const std::vector<ScriptedPacket>& packets) {
    std::lock_guard guard(lock_);
    packets_.insert(packets_.end(), packets.begin(), packets.end());
    changed_.notify_all();
}

void ScriptedDemuxer::setStallAtEnd(bool stall) {
    std::lock_guard guard(lock_);
    stallAtEnd_ = stall;
}

bool ScriptedDemuxer::stalled() const {
    std::lock_guard guard(lock_);
    return stalled_;
}

// Permanent: every later read throws. The flag is atomic because a read tests it once before
// locking, and it is set under the lock so that a reader about to wait cannot miss the wake-up.
void ScriptedDemuxer::cancel() {
    std::lock_guard guard(lock_);
    cancelled_ = true;
    changed_.notify_all();
}

// Only keyframes of the given stream match, by pts or, without one, by dts. With keyframes at 0,
// 90 and 180, a seek to 91 lands on 180. Without a match the position stays, but the seek is
// recorded all the same.
bool ScriptedDemuxer::seek(int streamIndex, std::int64_t timestamp) {
    std::lock_guard guard(lock_);
    timestampSeeks_.emplace_back(streamIndex, timestamp);
    for (std::size_t i = 0; i < packets_.size(); ++i) {
        const auto& p = packets_[i];
        if (p.streamIndex == streamIndex && p.keyframe && (p.pts != INT64_MIN ? p.pts : p.dts) >= timestamp) {
            next_ = i;
            return true;
        }
    }
    return false;
}

bool ScriptedDemuxer::seek(double seconds) {
    std::lock_guard guard(lock_);
    timeSeeks_.push_back(seconds);
    return true;
}

bool ScriptedDemuxer::isVideoStream(int index) const {
    const AVStream* found = stream(index);
    return found && found->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
}

// The count includes the NAL header byte, so 32 gives a prefix of 0 0 0 32, the header and 31
// filler bytes. Only the last prefix byte is filled, so bytes must lie between 1 and 255. 0x65 is
// unit type 5 (IDR) and 0x41 is type 1 (non-IDR).
std::vector<std::uint8_t> h264Slice(bool idr, std::size_t bytes) {
    std::vector<std::uint8_t> payload{0, 0, 0, static_cast<std::uint8_t>(bytes)};
    payload.push_back(idr ? 0x65 : 0x41);
    payload.insert(payload.end(), bytes - 1, 0x9A);
    return payload;
}

}  // namespace varnu::testing
