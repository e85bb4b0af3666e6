/*
 * Turns the compressed audio of one segment into mono float chunks with start times. The segment
 * is demuxed from memory and the packets of its best audio stream go one by one into the codec;
 * receiveChunks() drains the decoded frames, resample() converts them and appends them to
 * pending_, and takeChunk() cuts chunks from that buffer. flush() comes once, after the last
 * packet, for what the codec and pending_ still hold. A segment that cannot be opened or read to
 * its end gives fewer chunks or none, not an exception.
 */
#include "HalvexEngine/audio/AudioTapDecoder.h"

#include <cmath>
#include <cstring>

#include "HalvexEngine/decode/Demuxer.h"
#include "HalvexEngine/io/DataIOReader.h"
#include "HalvexEngine/io/DemuxerOpenProfile.h"
#include "HalvexEngine/log/EngineLog.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

namespace halvex {

using namespace platform;

namespace {

std::string tapDecoderDescribe(AudioTapDecoder::TapDecoderError::Kind kind) {
    using Kind = AudioTapDecoder::TapDecoderError::Kind;
    switch (kind) {
        case Kind::noCodecParameters: return "AudioTapDecoder: stream has no codec parameters";
        case Kind::unsupportedCodec: return "AudioTapDecoder: no decoder for the tap codec";
        case Kind::allocFailed: return "AudioTapDecoder: avcodec_alloc_context3 failed";
        case Kind::openFailed: return "AudioTapDecoder: decoder open failed";
    }
    return "AudioTapDecoder: error";
}

}  // namespace

AudioTapDecoder::TapDecoderError::TapDecoderError(Kind kind) : kind_(kind), message_(tapDecoderDescribe(kind)) {}

// Codec parameters and time base are copied out of the stream, so the decoder keeps no pointer
// into the demuxer.
AudioTapDecoder::AudioTapDecoder(const AVStream& stream) {
    const AVCodecParameters* parameters = stream.codecpar;
    if (!parameters) throw TapDecoderError(TapDecoderError::Kind::noCodecParameters);
    timeBaseNum_ = stream.time_base.num;
    timeBaseDen_ = stream.time_base.den;
    const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
    if (!codec) throw TapDecoderError(TapDecoderError::Kind::unsupportedCodec);
    codecContext_.reset(avcodec_alloc_context3(codec));
    if (!codecContext_) throw TapDecoderError(TapDecoderError::Kind::allocFailed);
    // The parameters go in before the open because codecs read their setup data (extradata) while
    // opening.
    if (avcodec_parameters_to_context(codecContext_.get(), parameters) < 0 ||
        avcodec_open2(codecContext_.get(), codec, nullptr) < 0) {
        codecContext_.reset();
        throw TapDecoderError(TapDecoderError::Kind::openFailed);
    }
}

AudioTapDecoder::~AudioTapDecoder() { releaseResources(); }

// Takes no lock, so no decode may be running. Afterwards receiveChunks() and flush() find no codec
// context and return nothing; a second call, such as the destructor's, is harmless.
void AudioTapDecoder::releaseResources() {
    codecContext_.reset();
    swrContext_.reset();
    pending_.clear();
    anchorPTS_.reset();
    samplesSinceAnchor_ = 0;
    configuredInput_ = ResamplerInputParameters{};
}

// Takes the input format from a decoded frame, not from the stream's parameters. receiveChunks()
// calls it with swrContext_ empty; a failure leaves it empty, so that frame is skipped and the
// next one tries again.
bool AudioTapDecoder::configureResampler(const AVFrame& frame) {
    AVChannelLayout input{};
    if (frame.ch_layout.nb_channels >= 1) {
        av_channel_layout_copy(&input, &frame.ch_layout);
    } else {
        input = AV_CHANNEL_LAYOUT_STEREO;
    }
    AVChannelLayout output = AV_CHANNEL_LAYOUT_MONO;
    SwrContext* raw = nullptr;
    const bool ready = swr_alloc_set_opts2(&raw, &output, AV_SAMPLE_FMT_FLT, static_cast<int>(audioTapSampleRate),
                                           &input, static_cast<AVSampleFormat>(frame.format), frame.sample_rate, 0,
                                           nullptr) >= 0 &&
                       raw && swr_init(raw) >= 0;
    // Takes ownership before `ready` is tested, so a context that was allocated but failed to
    // initialise is released on return.
    platform::ffmpeg::ResampleContext context(raw);
    if (ready) {
        swrContext_ = std::move(context);
        configuredInput_ = ResamplerInputParameters::of(input, frame.format, frame.sample_rate);
    }
    av_channel_layout_uninit(&input);
    return ready;
}

void AudioTapDecoder::resample(const AVFrame& frame) {
    if (!swrContext_ || frame.nb_samples <= 0 || !frame.extended_data) return;
    // Planar formats hold one plane per channel, packed ones interleave all channels in plane 0.
    // The converter reads through each plane pointer, so a frame with a null one is dropped.
    const int planes = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(frame.format)) ? frame.ch_layout.nb_channels
                                                                                          : 1;
    for (int p = 0; p < planes; ++p) {
        if (!frame.extended_data[p]) return;
    }
    if (frame.pts != AV_NOPTS_VALUE && timeBaseDen_ > 0) {
        const double t = static_cast<double>(frame.pts) * timeBaseNum_ / timeBaseDen_;
        // The expected time is the anchor plus the samples produced since. With an anchor of 10.0
        // s and 96000 samples at 48 kHz it is 12.0 s: a frame at 12.2 s keeps the anchor and its
        // jitter is ignored, one at 12.3 s sets a new anchor.
        const bool keeps = anchorPTS_ &&
                           std::fabs(t - (*anchorPTS_ + samplesSinceAnchor_ / audioTapSampleRate)) <= reanchorTolerance;
        if (!keeps) {
            // A chunk has a single start time, so samples from before the jump cannot share one
            // with those after it.
            pending_.clear();
            anchorPTS_ = t;
            samplesSinceAnchor_ = 0;
        }
    } else if (!anchorPTS_) {
        // Without a usable timestamp the count runs on from the existing anchor, or from 0 if
        // there is none. From here on anchorPTS_ has a value.
        anchorPTS_ = 0;
    }
    // Must be computed before samplesSinceAnchor_ grows by this frame, as it is the time of the
    // first sample about to be appended.
    if (pending_.empty()) pendingStartPTS_ = *anchorPTS_ + samplesSinceAnchor_ / audioTapSampleRate;
    // An upper bound that includes samples the resampler still buffers; swr_convert returns the
    // real count, and just that many are kept.
    const int capacity = swr_get_out_samples(swrContext_.get(), frame.nb_samples);
    if (capacity <= 0) return;
    std::vector<float> converted(static_cast<std::size_t>(capacity), 0.0f);
    std::uint8_t* out = reinterpret_cast<std::uint8_t*>(converted.data());
    const int count = swr_convert(swrContext_.get(), &out, capacity,
                                  const_cast<const std::uint8_t**>(frame.extended_data), frame.nb_samples);
    if (count <= 0) return;
    pending_.insert(pending_.end(), converted.begin(), converted.begin() + count);
    samplesSinceAnchor_ += count;
}

// Hands out all of pending_ once it holds 4800 samples, not exactly 4800: with 1024-sample frames
// at 48 kHz, four frames (4096) wait and the fifth gives a chunk of 5120. With `flush` any
// non-empty rest goes out.
std::optional<AudioTapChunk> AudioTapDecoder::takeChunk(bool flush) {
    if (pending_.empty() || (!flush && static_cast<std::int64_t>(pending_.size()) < minimumChunkSamples))
        return std::nullopt;
    auto buffer = std::make_shared<AVAudioPCMBuffer>(audioTapFormat(), static_cast<AVAudioFrameCount>(pending_.size()));
    std::memcpy(buffer->floatChannelData(0), pending_.data(), pending_.size() * sizeof(float));
    buffer->setFrameLength(static_cast<AVAudioFrameCount>(pending_.size()));
    AudioTapChunk chunk{buffer, pendingStartPTS_};
    pendingStartPTS_ += pending_.size() / audioTapSampleRate;
    pending_.clear();
    return chunk;
}

// Takes no lock itself; the caller holds stateLock(). It reads until the codec has no more frames,
// which also makes room for the next packet.
std::vector<AudioTapChunk> AudioTapDecoder::receiveChunks() {
    std::vector<AudioTapChunk> chunks;
    platform::ffmpeg::Frame frame(av_frame_alloc());
    if (!frame || !codecContext_) return chunks;
    while (avcodec_receive_frame(codecContext_.get(), frame.get()) >= 0) {
        bool usable = swrContext_ || configureResampler(*frame);
        if (usable) {
            const bool changed = configuredInput_.changedBy(*frame);
            if (changed) {
                EngineLog::emit("[AudioTap] input format changed mid-stream (" + std::to_string(configuredInput_.rate) +
                                "Hz/" + std::to_string(configuredInput_.layoutChannels) + "ch/fmt=" +
                                std::to_string(configuredInput_.format) + " -> " + std::to_string(frame->sample_rate) +
                                "Hz/" + std::to_string(frame->ch_layout.nb_channels) +
                                "ch/fmt=" + std::to_string(frame->format) + "); rebuilding resampler");
                swrContext_.reset();
                usable = configureResampler(*frame);
            }
        }
        if (usable) {
            resample(*frame);
            if (auto chunk = takeChunk(false)) chunks.push_back(std::move(*chunk));
        }
        av_frame_unref(frame.get());
    }
    return chunks;
}

// Locks stateLock() itself, and the mutex is not recursive, so the caller must not hold it. The
// null packet puts the codec into draining mode, after which it accepts no further packets.
std::vector<AudioTapChunk> AudioTapDecoder::flush() {
    std::lock_guard guard(stateLock_);
    if (!codecContext_) return {};
    avcodec_send_packet(codecContext_.get(), nullptr);
    auto chunks = receiveChunks();
    if (auto chunk = takeChunk(true)) chunks.push_back(std::move(*chunk));
    return chunks;
}

namespace {

std::vector<AudioTapChunk> decodeBytes(std::vector<std::uint8_t> bytes) {
    std::vector<AudioTapChunk> chunks;
    Demuxer demuxer;
    try {
        DemuxerOpenProfile profile;  // the pump's: 50 MiB / 60 s, prefetch on, 4 MiB, 35 s, 3 retries
        profile.readerLabel = "pump";
        demuxer.open(std::make_shared<DataIOReader>(std::move(bytes)), std::nullopt, profile);
    } catch (...) {
        return chunks;
    }
    const int index = demuxer.formatContext() ? demuxer.bestAudioStreamIndex() : -1;
    if (index < 0) {
        demuxer.close();
        return chunks;
    }
    std::optional<AudioTapDecoder> decoder;
    try {
        decoder.emplace(*demuxer.stream(index));
    } catch (const AudioTapDecoder::TapDecoderError&) {
        demuxer.close();
        return chunks;
    }
    for (;;) {
        PacketHandle packet;
        // A read error ends the loop like the end of the segment: chunks decoded so far are kept
        // and the flush below still runs.
        try {
            packet = demuxer.readRepairedPacket();
        } catch (...) {
            break;
        }
        if (!packet) break;
        if (packet->stream_index != index) continue;
        std::lock_guard guard(decoder->stateLock());
        // A packet the codec refuses is skipped, and decoding goes on with the next.
        if (avcodec_send_packet(decoder->codecContext(), packet.get()) >= 0) {
            for (auto& chunk : decoder->receiveChunks()) chunks.push_back(std::move(chunk));
        }
    }
    for (auto& chunk : decoder->flush()) chunks.push_back(std::move(chunk));
    decoder->releaseResources();
    demuxer.close();
    return chunks;
}

}  // namespace

std::vector<AudioTapChunk> AudioTapSegmentDecoder::decode(const std::vector<std::uint8_t>& initSegment,
                                                          const std::vector<std::uint8_t>& mediaSegment) {
    std::vector<std::uint8_t> joined;
    joined.reserve(initSegment.size() + mediaSegment.size());
    // The init section describes the tracks that the media fragments refer to, so the demuxer has
    // to meet it first.
    joined.insert(joined.end(), initSegment.begin(), initSegment.end());
    joined.insert(joined.end(), mediaSegment.begin(), mediaSegment.end());
    return decodeBytes(std::move(joined));
}

std::vector<AudioTapChunk> AudioTapSegmentDecoder::decode(const std::vector<std::uint8_t>& segment) {
    return decodeBytes(segment);
}

}  // namespace halvex
