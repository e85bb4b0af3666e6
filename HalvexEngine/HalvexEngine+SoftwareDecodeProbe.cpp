// A diagnostic trial of the engine's own software video decoder on a source: open it as a probe
// does, feed a bounded number of packets, and report how far decoding got. Nothing is played.
#include <cstdio>
#include <mutex>

#include "HalvexEngine/HalvexEngine.h"
#include "HalvexEngine/decode/Demuxer.h"
#include "HalvexEngine/decode/SoftwareVideoDecoder.h"
#include "HalvexEngine/facade/HalvexEngineError.h"
#include "HalvexEngine/io/DataIOReader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace halvex {
namespace {

// What the decoder's frame callback gathers; read only once the decoder is stopped.
struct Accum {
    // Taken by the frame callback for each frame, by decodeOpened when it polls the count in its
    // loop, and again when it copies the results out, so no reader meets a half-written frame
    // record.
    std::mutex lock;
    long framesDecoded = 0;
    std::optional<std::string> firstFramePixelFormat;
    long firstFrameWidth = 0;
    long firstFrameHeight = 0;
    // Stops growing at maxFrameTimes while framesDecoded keeps counting, so on a long trial this
    // list is shorter than the frame count.
    std::vector<double> frameTimesSeconds;
};

// "420v (0x34323076)": the four characters (non-printable bytes as "."), then the code in hex.
std::string fourCCText(std::uint32_t code) {
    std::string text;
    // Goes from the top byte down, so 0x34323076 yields 0x34, 0x32, 0x30, 0x76, which read "420v".
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto byte = static_cast<unsigned char>((code >> shift) & 0xFF);
        text += byte >= 32 && byte <= 126 ? static_cast<char>(byte) : '.';
    }
    // A 32-bit code needs at most eight hex digits and the terminator. "%x" does not pad, so
    // leading zeros are missing from the text.
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", code);
    return text + " (0x" + hex + ")";
}

// Failures leave in two ways. A missing video stream or an exception out of decode is thrown to
// the caller; a decoder that will not open, or a packet read that throws, is written into the
// result, which is returned with what was gathered until then.
SoftwareDecodeProbeResult decodeOpened(Demuxer& demuxer, int maxPackets) {
    const AVFormatContext* format = demuxer.formatContext();
    // A missing format context becomes index -1, which fails the range check below, so it ends in
    // the same noVideoStream error as a source without video.
    const int videoIndex = format ? demuxer.bestVideoStreamIndex() : -1;
    const AVStream* video = videoIndex >= 0 && static_cast<unsigned>(videoIndex) < format->nb_streams
                                ? format->streams[videoIndex]
                                : nullptr;
    if (!video) throw HalvexEngineError::noVideoStream();

    SoftwareDecodeProbeResult result;
    const char* name = avcodec_get_name(video->codecpar->codec_id);
    result.codecName = name && *name ? name : "unknown";
    result.codecID = video->codecpar->codec_id;
    result.width = video->codecpar->width;
    result.height = video->codecpar->height;

    SoftwareVideoDecoder decoder;
    decoder.deinterlaceConfig = DeinterlaceConfig{DeinterlaceMode::software, DeinterlaceFieldRate::field};
    // Shared with the callback, which holds its own reference, so the record stays valid for as
    // long as the decoder keeps that callback.
    auto accum = std::make_shared<Accum>();
    try {
        decoder.open(*video, [accum](platform::CVPixelBufferRef buffer, platform::CMTime time,
                                     std::optional<std::vector<std::uint8_t>>) {
            std::lock_guard guard(accum->lock);
            accum->framesDecoded += 1;
            if (accum->frameTimesSeconds.size() < SoftwareDecodeProbeResult::maxFrameTimes) {
                accum->frameTimesSeconds.push_back(time.seconds());
            }
            // The first frame alone may set format and size. If it comes without a buffer they
            // keep their defaults, because the count has passed 1 when the next frame arrives.
            if (accum->framesDecoded == 1 && buffer) {
                accum->firstFramePixelFormat = fourCCText(buffer->pixelFormatType());
                accum->firstFrameWidth = static_cast<long>(buffer->width());
                accum->firstFrameHeight = static_cast<long>(buffer->height());
            }
        });
    } catch (const std::exception& error) {
        // The codec name, ID and size filled in above stay in the result, so a caller can still
        // see which codec was refused.
        result.openSucceeded = false;
        result.openError = error.what();
        result.firstError = std::string("decoder open failed: ") + error.what();
        return result;
    }
    result.openSucceeded = true;

    auto framesSoFar = [&] {
        std::lock_guard guard(accum->lock);
        return accum->framesDecoded;
    };
    try {
        // Two bounds share one number: with maxPackets 50 the loop ends at 50 frames out or 50
        // packets read, whichever is first. Frames are checked between packets, so a packet that
        // delivers several can push the count past the limit. Zero or less reads nothing.
        while (framesSoFar() < maxPackets && result.packetsRead < maxPackets) {
            PacketHandle packet;
            try {
                packet = demuxer.readRepairedPacket();
            } catch (const std::exception& error) {
                // A read error ends the trial but keeps the frames decoded so far; openSucceeded
                // stays true beside this text.
                result.firstError = error.what();
                break;
            }
            // An empty packet ends the loop without recording an error.
            if (!packet) break;
            // Packets of other streams are not decoded but still count as read, so a source with
            // much audio uses up its limit with fewer video packets.
            if (packet->stream_index == videoIndex) {
                result.packetsFedToDecoder += 1;
                decoder.decode(*packet);
            }
            result.packetsRead += 1;
        }
    } catch (...) {
        // Closes the decoder before the exception goes on to decodeAndClose, which closes the
        // demuxer.
        decoder.close();
        throw;
    }
    // Frames still in flight or buffered inside libavcodec are dropped, not counted.
    decoder.flush();
    {
        // The decoder is flushed but not yet closed here, so the copy is still made under the
        // lock.
        std::lock_guard guard(accum->lock);
        result.framesDecoded = accum->framesDecoded;
        result.firstFramePixelFormat = accum->firstFramePixelFormat;
        result.firstFrameWidth = accum->firstFrameWidth;
        result.firstFrameHeight = accum->firstFrameHeight;
        result.frameTimesSeconds = accum->frameTimesSeconds;
    }
    decoder.close();
    return result;
}

// Closes the demuxer on both the normal and the throwing path, so neither overload of
// swDecodeProbe has to do it.
SoftwareDecodeProbeResult decodeAndClose(Demuxer& demuxer, int maxPackets) {
    try {
        SoftwareDecodeProbeResult result = decodeOpened(demuxer, maxPackets);
        demuxer.close();
        return result;
    } catch (...) {
        demuxer.close();
        throw;
    }
}

}  // namespace

SoftwareDecodeProbeResult HalvexEngine::swDecodeProbe(const platform::URL& url, int maxPackets,
                                                      const LoadOptions& options) {
    Demuxer demuxer;
    // http(s) by the network path, a local disc image through recognition, anything else by
    // libavformat under the demuxer's protocol whitelist.
    demuxer.open(url, options.httpHeaders, DemuxerOpenProfile{});
    return decodeAndClose(demuxer, maxPackets);
}

SoftwareDecodeProbeResult HalvexEngine::swDecodeProbe(std::vector<std::uint8_t> data,
                                                      const std::optional<std::string>& formatHint, int maxPackets,
                                                      const LoadOptions&) {
    Demuxer demuxer;
    // The bytes are moved into the reader, which the demuxer shares. The load options have no part
    // in this overload.
    demuxer.open(std::make_shared<DataIOReader>(std::move(data)), formatHint, DemuxerOpenProfile{});
    return decodeAndClose(demuxer, maxPackets);
}

}  // namespace halvex
