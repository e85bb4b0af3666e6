/*
 * Decides whether a video stream is interlaced by decoding its first available pictures in
 * software and looking at each one's interlaced flag. run() opens a decoder of its own, reads
 * packets from the demuxer until a picture, packet or time limit is met, and then empties the
 * decoder. One interlaced picture settles the verdict; a progressive one needs at least
 * `minimumFrames` pictures. The packets read are consumed, since run() does not seek back.
 */
#include "HalvexEngine/decode/InterlaceProbe.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "HalvexEngine/decode/Demuxer.h"
#include "Platform/FFmpeg/FFmpegHandles.h"
#include "Platform/Foundation/ProcessInfo.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace halvex {

namespace {

// A software decode: the hardware surface format is never chosen.
AVPixelFormat refuseHardwareSurface(AVCodecContext*, const AVPixelFormat* formats) {
    if (!formats) return AV_PIX_FMT_NONE;
    // The loop has no other bound than the AV_PIX_FMT_NONE that ends libavcodec's list.
    for (const AVPixelFormat* format = formats;; ++format) {
        if (*format == AV_PIX_FMT_VIDEOTOOLBOX) continue;
        return *format == AV_PIX_FMT_NONE ? static_cast<AVPixelFormat>(0) : *format;
    }
}

}  // namespace

InterlaceProbe::Verdict InterlaceProbe::run(Demuxer& demuxer, int streamIndex, int targetFrames, int minimumFrames,
                                            int maxPackets, double timeoutSeconds) {
    const AVStream* stream = streamIndex >= 0 ? demuxer.stream(streamIndex) : nullptr;
    if (!stream || !stream->codecpar) return Inconclusive{"no video stream"};
    const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
    // A missing decoder leaves the context null, so the one check below covers both that and a
    // failed allocation.
    platform::ffmpeg::CodecContext context(decoder ? avcodec_alloc_context3(decoder) : nullptr);
    if (!context) return Inconclusive{"no decoder"};
    if (avcodec_parameters_to_context(context.get(), stream->codecpar) < 0) {
        return Inconclusive{"parameters_to_context failed"};
    }
    context->get_format = &refuseHardwareSurface;
    // Deblocking changes the pixels but not the interlaced flag, so skipping it saves time without
    // affecting the verdict.
    context->skip_loop_filter = AVDISCARD_ALL;
    context->thread_count = static_cast<int>(std::min<std::size_t>(platform::ProcessInfo::activeProcessorCount(), 4));
    context->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    platform::ffmpeg::Dictionary options;
    options.set("hwaccel", "none");
    if (const int result = avcodec_open2(context.get(), decoder, options.slot()); result < 0) {
        return Inconclusive{"decoder open failed (" + std::to_string(result) + ")"};
    }
    platform::ffmpeg::Frame frame(av_frame_alloc());
    if (!frame) return Inconclusive{"frame alloc failed"};

    int pictures = 0;
    bool interlaced = false;
    // Receives every picture the decoder has ready; stops at the first interlaced one.
    const auto drain = [&] {
        // Ends on any negative result, whether the decoder wants more input, has finished or has
        // failed.
        while (!interlaced && avcodec_receive_frame(context.get(), frame.get()) >= 0) {
            ++pictures;
            interlaced = frame->interlaced_frame != 0;
            av_frame_unref(frame.get());
        }
    };
    // A negative timeout counts as zero, in which case no packet is read. The clock is checked
    // between packets, so one slow read can run past the deadline.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(std::max(timeoutSeconds, 0.0)));
    if (targetFrames >= 1 && maxPackets >= 1) {
        int packets = 0;
        while (!interlaced && std::chrono::steady_clock::now() < deadline) {
            PacketHandle packet;
            try {
                packet = demuxer.readRepairedPacket();
            } catch (...) {
                break;  // a read error ends the reading like the end of input
            }
            if (!packet) break;
            // Packets of other streams count too, so a file with much audio before its video can
            // use up `maxPackets` early.
            ++packets;
            if (packet->stream_index == streamIndex) {
                int sent = avcodec_send_packet(context.get(), packet.get());
                // The decoder takes no input while its output is full, so its pictures are
                // collected and the same packet is sent once more.
                if (sent == AVERROR(EAGAIN)) {
                    drain();
                    if (!interlaced) avcodec_send_packet(context.get(), packet.get());
                }
                drain();
                if (interlaced || pictures >= targetFrames) break;
            }
            if (packets >= maxPackets) break;
        }
    }
    if (!interlaced) {
        // A null packet makes the decoder give up the pictures it still holds for reordering or in
        // its frame threads. The count may therefore end above `targetFrames`.
        avcodec_send_packet(context.get(), nullptr);
        drain();
    }
    // Tested before the minimum: if the third picture is the first interlaced one, the result is
    // Interlaced with 3, even when `minimumFrames` is 10.
    if (interlaced) return Interlaced{pictures};
    if (pictures < minimumFrames) return Inconclusive{"only " + std::to_string(pictures) + " frame(s) decoded"};
    return Progressive{pictures};
}

}  // namespace halvex
