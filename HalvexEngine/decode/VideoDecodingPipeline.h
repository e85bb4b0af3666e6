#pragma once
// The one interface through which the software playback path turns demuxed video packets into
// pictures; implemented by HardwareVideoDecoder (the device's decompression session, HEVC only) and
// SoftwareVideoDecoder (libavcodec, every codec, with deinterlacing and captions).
//
// The host installs the callbacks, opens the decoder on the video stream, feeds packets from its
// demux thread (optionally tagged with the feedEpoch it read before obtaining the packet), flushes on
// seeks and closes the decoder when the session ends or the decoder is replaced. Packets stay the
// caller's. Callbacks may run on any thread (the decoder's output thread or the caller's) and are
// never called with a decoder lock that the callback could need; they must not call back into
// decode(), flush() or close().
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "HalvexEngine/decode/CCDataParser.h"
#include "Platform/Media/CMTime.h"
#include "Platform/Media/CVPixelBuffer.h"

struct AVPacket;
struct AVStream;

namespace halvex {

class VideoDecodingPipeline {
public:
    // (picture, presentation time (invalid when unknown), HDR10+ T.35 payload when the picture has one)
    using FrameCallback =
        std::function<void(platform::CVPixelBufferRef, platform::CMTime, std::optional<std::vector<std::uint8_t>>)>;
    using CaptionsCallback = std::function<void(std::vector<CCDataParser::CCTriplet>, double)>;

    virtual ~VideoDecodingPipeline() = default;

    // Receives every decoded picture; installed by open().
    virtual FrameCallback onFrame() const = 0;
    virtual void setOnFrame(FrameCallback callback) = 0;
    // Called once when HDR10+ dynamic metadata is first seen.
    virtual void setOnFirstHDR10PlusDetected(std::function<void()> callback) = 0;
    // The A/53 caption triplets a decoded picture carries, with its time in seconds.
    virtual void setOnA53Captions(CaptionsCallback callback) = 0;
    // Pictures presented before this time are dropped; the first at or after it clears it.
    virtual std::optional<platform::CMTime> skipUntilPTS() const = 0;
    virtual void setSkipUntilPTS(std::optional<platform::CMTime> time) = 0;
    // Incremented by every flush(); only grows over the object's life.
    virtual std::uint64_t feedEpoch() const = 0;

    // Prepares decoding of one stream (codec parameters, time base, sample aspect ratio) and
    // installs `onFrame`. Throws VideoDecoderError.
    virtual void open(const AVStream& stream, FrameCallback onFrame) = 0;
    // Feeds one packet (not consumed). A packet whose `epoch` differs from feedEpoch() belongs to a
    // flushed epoch and is ignored; without an epoch it is always decoded. Nothing happens before
    // open() or after close(). At the end of the input, the software decoder takes an empty packet
    // (no data) as the signal to deliver the pictures it still holds; flush() readies it again.
    virtual void decode(const AVPacket& packet, std::optional<std::uint64_t> epoch = std::nullopt) = 0;
    // Starts a new epoch and drains what the decoder holds.
    virtual void flush() = 0;
    // Releases the decoder; it may be opened again.
    virtual void close() = 0;
};

}  // namespace halvex
