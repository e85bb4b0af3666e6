/*
 * Feeds packets of one audio stream to a decoder of its own until a frame counts as Atmos, a
 * budget runs out or the source stops delivering. The stream and the decoder are checked first,
 * each early return carrying its own outcome. The loop then notes why it stopped, and that reason
 * is reported only if no frame was decoded.
 */
#include "HalvexEngine/decode/AtmosConfirmation.h"

#include <chrono>
#include <limits>

#include "HalvexEngine/decode/Demuxer.h"
#include "HalvexEngine/decode/EAC3JOCSignal.h"
#include "Platform/FFmpeg/FFmpegHandles.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace halvex {

bool JOCScanResult::confirmsAtmos() const {
    return outcome == JOCScanOutcome::decoded && lastProfile == EAC3JOCSignal::atmosProfile;
}

JOCScanResult confirmEAC3JOC(Demuxer& demuxer, std::int32_t streamIndex, std::int64_t maxPackets, std::int64_t maxBytes,
                             double timeBudget) {
    JOCScanResult result;
    const AVStream* stream = streamIndex >= 0 && demuxer.formatContext() && streamIndex < demuxer.streamCount()
                                 ? demuxer.stream(streamIndex)
                                 : nullptr;
    if (!stream || !stream->codecpar || stream->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) return result;
    if (stream->codecpar->codec_id != AV_CODEC_ID_EAC3) {
        result.outcome = JOCScanOutcome::notEAC3;
        return result;
    }
    // Set ahead of the setup so that each early return below reports it; the end of the function
    // overwrites it.
    result.outcome = JOCScanOutcome::decoderUnavailable;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_EAC3);
    platform::ffmpeg::CodecContext context(codec ? avcodec_alloc_context3(codec) : nullptr);
    if (!context || avcodec_parameters_to_context(context.get(), stream->codecpar) < 0 ||
        avcodec_open2(context.get(), codec, nullptr) < 0) {
        return result;
    }
    platform::ffmpeg::Frame frame(av_frame_alloc());
    if (!frame) return result;

    const auto start = std::chrono::steady_clock::now();
    const auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    // Done after the setup has succeeded, so a failed setup leaves the demuxer's stream selection
    // as it was.
    demuxer.setEnabledStreams({streamIndex}, -1);
    // Caps reads of packets of any stream, since packets of other streams do not count as fed: a
    // limit of 50 allows 400 reads. The comparison keeps the multiplication from overflowing.
    const std::int64_t cap = maxPackets > std::numeric_limits<std::int64_t>::max() / 8
                                 ? std::numeric_limits<std::int64_t>::max()
                                 : std::max<std::int64_t>(1, 8 * maxPackets);
    std::int64_t attempts = 0;
    std::int64_t framesDecoded = 0;
    std::optional<std::int32_t> profile;
    JOCScanOutcome stop = JOCScanOutcome::packetBudgetSpent;
    bool atmos = false;
    for (;;) {
        if (result.packetsFed >= maxPackets) {
            stop = JOCScanOutcome::packetBudgetSpent;
            break;
        }
        if (result.bytesFed >= maxBytes) {
            stop = JOCScanOutcome::byteBudgetSpent;
            break;
        }
        if (elapsed() >= timeBudget) {
            stop = JOCScanOutcome::timeBudgetSpent;
            break;
        }
        PacketHandle packet;
        try {
            packet = demuxer.readRepairedPacket();
        } catch (...) {
            stop = JOCScanOutcome::readFailed;
            break;
        }
        if (!packet) {
            stop = JOCScanOutcome::endOfStream;
            break;
        }
        // The read may have taken long, so the time is checked again and a packet that arrives too
        // late is not fed.
        if (elapsed() >= timeBudget) {
            stop = JOCScanOutcome::timeBudgetSpent;
            break;
        }
        if (packet->stream_index == streamIndex) {
            // A packet that would pass the limit is neither counted nor fed: with 900 of 1000
            // bytes used, 100 more fit and 101 stop the scan. Subtracting avoids an overflow in
            // the sum.
            if (maxBytes - result.bytesFed < packet->size) {
                stop = JOCScanOutcome::byteBudgetSpent;
                break;
            }
            ++result.packetsFed;
            result.bytesFed += packet->size;
            // The JOC signal of this packet stands for the profile the decoder would report.
            const bool signalsJOC = EAC3JOCSignal::packetSignalsJOC(packet->data,
                                                                    static_cast<std::size_t>(std::max(packet->size, 0)))
                                        .value_or(false);
            // A packet the decoder refuses yields no frame but stays in the counters, and the scan
            // goes on.
            if (avcodec_send_packet(context.get(), packet.get()) >= 0) {
                while (avcodec_receive_frame(context.get(), frame.get()) >= 0) {
                    ++framesDecoded;
                    av_frame_unref(frame.get());
                    profile = signalsJOC ? EAC3JOCSignal::atmosProfile : context->profile;
                    if (*profile == EAC3JOCSignal::atmosProfile) {
                        atmos = true;
                        // Leaves the inner loop only; `atmos` ends the outer one after the packet
                        // is released.
                        break;
                    }
                }
            }
        }
        packet.reset();
        if (atmos) break;
        if (++attempts >= cap) {
            stop = JOCScanOutcome::packetBudgetSpent;
            break;
        }
    }
    // One decoded frame outranks the stop reason: a scan that decodes three plain frames and then
    // runs out of time reports `decoded` with the last profile, which confirmsAtmos() turns into
    // false.
    if (atmos || framesDecoded > 0) {
        result.outcome = JOCScanOutcome::decoded;
        result.lastProfile = profile;
    } else {
        result.outcome = stop;
    }
    return result;
}

}  // namespace halvex
