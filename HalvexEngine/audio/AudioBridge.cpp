// The audio bridge: decoder -> resampler -> FIFO -> FLAC or E-AC-3 encoder, with the timeline,
// drain, reset and diagnostics rules of the header. Every FFmpeg object lives in an owning handle
// inside Codecs; close() empties them.
#include "HalvexEngine/audio/AudioBridge.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <limits>

#include "HalvexEngine/ffmpeg/FFmpegErrorDescription.h"
#include "HalvexEngine/log/EngineLogEmitter.h"
#include "Platform/FFmpeg/FFmpegHandles.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace halvex {

namespace {

// Bounds the channel count passed to the encoder and the number of plane pointers in
// SampleBuffers. Planar float needs one pointer per channel, so the constructor's cap and the
// array must share this limit.
constexpr int maxEncoderChannels = 8;

constexpr EngineLogEmitter bridgeLog{EngineLog::Category::session};

// Goes by codec id alone, not by the stream's real bit depth, so a 16-bit FLAC source takes the
// 24-bit path too. The constructor consults the answer for encoders other than E-AC-3, which gets
// float samples in either case.
bool isHighResolution(AVCodecID id) {
    switch (id) {
        case AV_CODEC_ID_DTS:
        case AV_CODEC_ID_FLAC:
        case AV_CODEC_ID_ALAC:
        case AV_CODEC_ID_MLP:
        case AV_CODEC_ID_TRUEHD:
        case AV_CODEC_ID_PCM_S24LE:
        case AV_CODEC_ID_PCM_S24BE:
        case AV_CODEC_ID_PCM_S32LE:
        case AV_CODEC_ID_PCM_S32BE: return true;
        default: return false;
    }
}

// The encoder's sample rate for a source rate: the source rate when the encoder lists it or lists
// none; else the largest listed rate below it; else (all listed rates above it) the lowest.
int chooseSampleRate(const AVCodec& encoder, int sourceRate) {
    // The encoder's list ends with a zero and need not be in order. With 48000, 44100 and 32000
    // listed, a 96000 source gets 48000, a 22050 source gets 32000, and a 44100 source keeps its
    // rate.
    std::vector<int> rates;
    for (const int* rate = encoder.supported_samplerates; rate && *rate != 0; ++rate) {
        if (*rate > 0) rates.push_back(*rate);
    }
    std::sort(rates.begin(), rates.end());
    if (rates.empty() || std::find(rates.begin(), rates.end(), sourceRate) != rates.end()) return sourceRate;
    int below = 0;
    for (int rate : rates) {
        // The list is sorted upwards, so the last rate to pass this test is the largest one below
        // the source.
        if (rate < sourceRate) below = rate;
    }
    return below > 0 ? below : rates.front();
}

// A layout the resampler can mix: an unspecified channel order stands for FFmpeg's default layout
// of that many channels (decoders of raw streams report such layouts).
void copyMixableLayout(AVChannelLayout& destination, const AVChannelLayout& source) {
    // Frees what the destination held before it is overwritten, so the destination must be zeroed
    // or hold a valid layout on entry.
    av_channel_layout_uninit(&destination);
    if (source.order == AV_CHANNEL_ORDER_UNSPEC) {
        av_channel_layout_default(&destination, source.nb_channels);
    } else if (av_channel_layout_copy(&destination, &source) < 0) {
        // A custom layout needs memory to copy. If that fails, the default layout with the same
        // channel count keeps the audio flowing, though the speaker positions may differ.
        av_channel_layout_default(&destination, source.nb_channels);
    }
}

// Owns the temporary output of one conversion. av_samples_alloc places all planes in a single
// block that starts at the first pointer, so freeing that pointer releases everything, and a
// still-null pointer is harmless.
struct SampleBuffers {
    std::array<std::uint8_t*, maxEncoderChannels> planes{};
    ~SampleBuffers() { av_freep(&planes[0]); }
};

}  // namespace

// ---- errors ---------------------------------------------------------------------------------------

AudioBridge::AudioBridgeError::AudioBridgeError(Kind kind, std::int32_t code, int codecID, std::string text)
    : platform::Error(std::move(text)), kind_(kind), code_(code), codecID_(codecID) {}

// Builds the errors that carry an FFmpeg result code; the code goes both into the text and into
// code(), while codecID() stays 0.
AudioBridge::AudioBridgeError AudioBridge::AudioBridgeError::withCode(Kind kind, std::int32_t code) {
    const std::string c = std::to_string(code);
    std::string text;
    switch (kind) {
        case Kind::decoderParametersFailed: text = "AudioBridge: avcodec_parameters_to_context returned " + c; break;
        case Kind::decoderOpenFailed: text = "AudioBridge: source decoder open failed (" + c + ")"; break;
        case Kind::encoderOpenFailed: text = "AudioBridge: encoder open failed (" + c + ")"; break;
        case Kind::resamplerAllocFailed: text = "AudioBridge: swr_alloc_set_opts2 returned " + c; break;
        case Kind::resamplerInitFailed: text = "AudioBridge: swr_init returned " + c; break;
        case Kind::sendPacketFailed: text = "AudioBridge: avcodec_send_packet (decoder) returned " + c; break;
        case Kind::sendFrameFailed: text = "AudioBridge: avcodec_send_frame (encoder) returned " + c; break;
        default: return plain(kind);
    }
    return AudioBridgeError(kind, code, 0, std::move(text));
}

// The codec id takes the place of an FFmpeg code here: code() stays 0 and codecID() tells the
// caller which source format was refused.
AudioBridge::AudioBridgeError AudioBridge::AudioBridgeError::decoderNotFound(std::uint32_t codecID) {
    return AudioBridgeError(Kind::decoderNotFound, 0, static_cast<int>(codecID),
                            "AudioBridge: no FFmpeg decoder for source codec id " + std::to_string(codecID));
}

std::string AudioBridge::codecName(int codecID) {
    const char* name = avcodec_get_name(static_cast<AVCodecID>(codecID));
    // FFmpeg answers an id it does not know with the text "unknown_codec" rather than null, so the
    // text has to be compared to reach the numeric fallback.
    if (!name || std::string_view(name) == "unknown_codec") return "id " + std::to_string(codecID);
    return name;
}

AudioBridge::AudioBridgeError AudioBridge::AudioBridgeError::encoderNotFound(int codecID) {
    const std::string name = codecName(codecID);
    return AudioBridgeError(Kind::encoderNotFound, 0, codecID,
                            "AudioBridge: bridge encoder " + name +
                                " not registered (FFmpeg build missing --enable-encoder=" + name + "?)");
}

AudioBridge::AudioBridgeError AudioBridge::AudioBridgeError::plain(Kind kind) {
    switch (kind) {
        case Kind::decoderAllocFailed:
            return AudioBridgeError(kind, 0, 0, "AudioBridge: avcodec_alloc_context3 (decoder) failed");
        case Kind::encoderAllocFailed:
            return AudioBridgeError(kind, 0, 0, "AudioBridge: avcodec_alloc_context3 (encoder) failed");
        case Kind::codecparAllocFailed:
            return AudioBridgeError(kind, 0, 0, "AudioBridge: avcodec_parameters_alloc failed");
        default: return withCode(kind, 0);
    }
}

// ---- stats ----------------------------------------------------------------------------------------

std::string AudioBridge::FeedStats::description() const {
    // The four main counters are printed even when zero; the rest appear once they are non-zero.
    // One refused packet in ten could read "fed=10 decoded=9 enqueued=9216 emitted=6 rejected=1
    // lastDecodeError=" and the error's description.
    std::string text = "fed=" + std::to_string(packetsFed) + " decoded=" + std::to_string(framesDecoded) +
                       " enqueued=" + std::to_string(samplesEnqueued) + " emitted=" + std::to_string(packetsEmitted);
    if (packetsRejected > 0) text += " rejected=" + std::to_string(packetsRejected);
    if (framesDroppedBeforeFIFO > 0) text += " droppedBeforeFIFO=" + std::to_string(framesDroppedBeforeFIFO);
    if (decodeErrors > 0) {
        text += " decodeErrors=" + std::to_string(decodeErrors) +
                " lastDecodeError=" + ffmpegErrorDescription(lastDecodeErrorCode);
    } else if (packetsRejected > 0 && lastDecodeErrorCode != 0) {
        text += " lastDecodeError=" + ffmpegErrorDescription(lastDecodeErrorCode);
    }
    if (encodeErrors > 0) {
        text += " encodeErrors=" + std::to_string(encodeErrors) +
                " lastEncodeError=" + ffmpegErrorDescription(lastEncodeErrorCode);
    }
    return text;
}

// ---- the codecs -----------------------------------------------------------------------------------

struct AudioBridge::Codecs {
    platform::ffmpeg::CodecContext decoder;
    platform::ffmpeg::CodecContext encoder;
    platform::ffmpeg::ResampleContext swr;
    // The input format, rate and layout that the current resampler was built for.
    // adoptFrameInput() compares decoded frames with these three, so they change together with
    // swr.
    AVSampleFormat swrInFmt = AV_SAMPLE_FMT_NONE;
    int swrInRate = 0;
    AVChannelLayout swrInLayout{};
    platform::ffmpeg::AudioFifo fifo;
    // The encoder's input format. The resampler output, the FIFO and the frames sent to the
    // encoder all use it, so it must be settled before any of them is created and stay fixed
    // afterwards.
    AVSampleFormat pcmSampleFmt = AV_SAMPLE_FMT_FLTP;
    // Size of one sample of one channel in pcmSampleFmt, used to turn pending sample counts into
    // bytes.
    int pcmBytesPerSample = 4;
    int pcmBitsPerRawSample = 32;
    platform::ffmpeg::CodecParameters encoderCodecpar;
    // Unit of the source packets' timestamps. receiveFrames() rescales from it to encoderTimeBase
    // when it anchors the timeline.
    AVRational srcTimeBase{1, 1};
    AVRational encoderTimeBase{1, 1};
    platform::ffmpeg::Frame resampledFrame;  // spare slot; never filled here, freed by close()
    // Timestamp for the next frame sent to the encoder. The encoder time base is one over the
    // sample rate, so one tick is one sample and sample counts can be added directly.
    std::int64_t nextEncoderPTS = 0;
    // True until a decoded frame comes from a packet with a timestamp; that packet then sets
    // nextEncoderPTS and clears the flag. reset() sets it again.
    bool rebaseFromNextSourcePTS = true;
    // Set by drainAtEOF(). It turns a second drain into a no-op and tells reset() that the encoder
    // has been flushed and must be replaced.
    bool drainedAtEOF = false;
    std::int64_t outputBytesLifetime = 0;
    FeedStats stats;
    // Keeps the silent-feed error to one log line per bridge; reset() does not clear it.
    bool silentFeedReported = false;
    // A copy of the bridge's mode, held here so that adoptFrameInput() can tell whether a format
    // mismatch breaks a lossless promise.
    AudioBridgeMode mode = AudioBridgeMode::surroundCompat;

    ~Codecs() { close(); }

    // The gate for feed() and drainAtEOF(). After close() the handles are empty, so both return no
    // packets instead of touching freed codecs.
    bool complete() const { return decoder && encoder && swr && fifo; }
    int encoderChannels() const { return encoder ? encoder->ch_layout.nb_channels : 0; }
    // Encoders that accept any frame length report a frame size of 0; they are given blocks of
    // 4096 samples.
    int encoderFrameSize() const { return encoder && encoder->frame_size >= 1 ? encoder->frame_size : 4096; }
    std::string encoderName() const {
        return encoder && encoder->codec && encoder->codec->name ? encoder->codec->name : "the encoder";
    }

    // Can run more than once: the bridge calls it and the destructor calls it again, when the
    // handles are already empty and the layout is zeroed. Counters and the timeline are left
    // alone, so the read-outs keep their last values.
    void close() {
        decoder.reset();
        encoder.reset();
        swr.reset();
        fifo.reset();
        encoderCodecpar.reset();
        resampledFrame.reset();
        av_channel_layout_uninit(&swrInLayout);
    }

    // A resampler from (layout, format, rate) to the encoder's input; empty on failure, with the
    // FFmpeg code of the step that failed.
    struct Resampler {
        platform::ffmpeg::ResampleContext context;
        int allocCode = 0;  // swr_alloc_set_opts2's result when it failed
        int initCode = 0;   // swr_init's result when it failed
    };
    // Reads the rate and layout from the encoder, so the encoder must be configured first. It does
    // not touch the current swr: the caller swaps the result in after success, and a failed
    // attempt costs nothing.
    Resampler makeResampler(AVChannelLayout& layout, AVSampleFormat format, int rate) {
        Resampler made;
        SwrContext* raw = nullptr;
        const int allocated = swr_alloc_set_opts2(&raw, &encoder->ch_layout, pcmSampleFmt, encoder->sample_rate,
                                                  &layout, format, rate, 0, nullptr);
        // The handle takes ownership before the checks, so the return after a failed swr_init
        // frees the context.
        platform::ffmpeg::ResampleContext context(raw);
        if (allocated < 0 || !context) {
            // A non-zero allocCode is how the constructor tells an allocation failure from an init
            // failure, so a null context without an error code is given one.
            made.allocCode = allocated < 0 ? allocated : AVERROR(ENOMEM);
            return made;
        }
        if (const int initialised = swr_init(context.get()); initialised < 0) {
            made.initCode = initialised;
            return made;
        }
        made.context = std::move(context);
        return made;
    }

    // Empties the decoder into the FIFO. One packet may yield no frame, one or several, so it
    // loops until the decoder wants more input or has ended. The drain passes null, as there is no
    // packet left whose timestamp could anchor the timeline.
    void receiveFrames(const AVPacket* fedPacket) {
        platform::ffmpeg::Frame frame(av_frame_alloc());
        if (!frame) return;
        while (true) {
            const int received = avcodec_receive_frame(decoder.get(), frame.get());
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return;
            if (received < 0) {
                ++stats.decodeErrors;
                stats.lastDecodeErrorCode = received;
                return;
            }
            ++stats.framesDecoded;
            if (rebaseFromNextSourcePTS && fedPacket && fedPacket->pts != AV_NOPTS_VALUE) {
                // With a 1/90000 source, a 48000 Hz encoder and 256 samples of padding, a packet
                // at 180000 gives 96000 + 256 = 96256. An encoder with priming samples stamps its
                // packets that much earlier, so adding the padding brings the first one back to
                // the source time.
                nextEncoderPTS = av_rescale_q(fedPacket->pts, srcTimeBase, encoderTimeBase) + encoder->initial_padding;
                rebaseFromNextSourcePTS = false;
            }
            enqueue(*frame);
            av_frame_unref(frame.get());
        }
    }

    // Rebuilds the resampler when a decoded frame differs from the input it was built for. If the
    // parameters said 24000 Hz and the decoder delivers 48000 Hz, the first frame triggers a
    // rebuild and the following ones match and return early.
    void adoptFrameInput(const AVFrame& frame) {
        // This local layout may own memory. The two early returns must release it, while the
        // success path hands it to swrInLayout and must not.
        AVChannelLayout layout{};
        copyMixableLayout(layout, frame.ch_layout);
        const auto format = static_cast<AVSampleFormat>(frame.format);
        const bool changed = format != swrInFmt || frame.sample_rate != swrInRate ||
                             av_channel_layout_compare(&layout, &swrInLayout) != 0;
        if (!changed) {
            av_channel_layout_uninit(&layout);
            return;
        }
        Resampler made = makeResampler(layout, format, frame.sample_rate);
        if (!made.context) {  // the stored input stays, so the next frame tries again
            av_channel_layout_uninit(&layout);
            return;
        }
        swr = std::move(made.context);
        swrInFmt = format;
        swrInRate = frame.sample_rate;
        av_channel_layout_uninit(&swrInLayout);
        swrInLayout = layout;  // takes over the layout's storage
        // The layout still points at the storage swrInLayout now owns, so it can be read here.
        // Because this code runs on a change of input, the warning is not repeated for each frame.
        if (mode == AudioBridgeMode::lossless && (frame.sample_rate != encoder->sample_rate ||
                                                  av_channel_layout_compare(&layout, &encoder->ch_layout) != 0)) {
            bridgeLog(
                "[AudioBridge] WARNING: lossless not bit-perfect - decoded " + std::to_string(frame.sample_rate) +
                "Hz/" + std::to_string(layout.nb_channels) + "ch differs from encoder " +
                std::to_string(encoder->sample_rate) + "Hz/" + std::to_string(encoder->ch_layout.nb_channels) +
                "ch; swr will resample/downmix (source codecpar under-described the stream, e.g. the probe reported "
                "the core rate/layout).");
        }
    }

    // Converts one decoded frame to the encoder's format and appends it to the FIFO. Nothing here
    // throws: a frame that yields no samples is counted and skipped, so one bad frame does not end
    // the feed.
    void enqueue(const AVFrame& frame) {
        if (frame.nb_samples <= 0 || !frame.extended_data || !frame.extended_data[0]) {
            ++stats.framesDroppedBeforeFIFO;
            return;
        }
        // Must come before the size estimate and the conversion, because it may replace the
        // resampler both of them use.
        if (frame.format >= 0 && frame.sample_rate > 0 && frame.ch_layout.nb_channels > 0) adoptFrameInput(frame);
        // An upper bound that includes samples the resampler still holds from earlier frames. It
        // sizes the buffer; swr_convert returns the real count, and that is what goes into the
        // FIFO.
        const int outSamples = swr ? swr_get_out_samples(swr.get(), frame.nb_samples) : 0;
        if (outSamples <= 0) {
            ++stats.framesDroppedBeforeFIFO;
            return;
        }
        SampleBuffers buffers;
        if (av_samples_alloc(buffers.planes.data(), nullptr, encoderChannels(), outSamples, pcmSampleFmt, 0) < 0) {
            ++stats.framesDroppedBeforeFIFO;
            return;
        }
        const int converted = swr_convert(swr.get(), buffers.planes.data(), outSamples,
                                          const_cast<const std::uint8_t**>(frame.extended_data), frame.nb_samples);
        if (converted <= 0) {
            ++stats.framesDroppedBeforeFIFO;
            return;
        }
        const int written = av_audio_fifo_write(fifo.get(), reinterpret_cast<void**>(buffers.planes.data()), converted);
        if (written > 0) {
            stats.samplesEnqueued += written;
            // Restarts the count that checkSilentFeed() uses to notice a run of packets that
            // brought no audio.
            stats.packetsFedSinceLastEnqueue = 0;
        }
    }

    // Encodes from the FIFO: whole encoder frames, or (at the drain) also the final partial one.
    void encodeFromFIFO(bool wholeFramesOnly, std::vector<PacketHandle>& out) {
        // With a frame size of 1536 and 4000 samples waiting, the loop sends two frames and leaves
        // 928 samples. feed() keeps those for the next packet; the drain sends them as a short
        // last frame.
        const int frameSize = encoderFrameSize();
        while (true) {
            const int available = av_audio_fifo_size(fifo.get());
            int take = frameSize;
            if (available < frameSize) {
                if (wholeFramesOnly || available <= 0) return;
                take = available;
            }
            platform::ffmpeg::Frame frame(av_frame_alloc());
            if (!frame) return;
            // av_frame_get_buffer sizes its allocation from the sample count, format and layout,
            // so these must be set before it is called.
            frame->nb_samples = take;
            frame->format = pcmSampleFmt;
            frame->sample_rate = encoder->sample_rate;
            if (av_channel_layout_copy(&frame->ch_layout, &encoder->ch_layout) < 0) return;
            if (av_frame_get_buffer(frame.get(), 0) < 0) return;
            const int read = av_audio_fifo_read(fifo.get(), reinterpret_cast<void**>(frame->data), take);
            if (read <= 0) return;
            frame->nb_samples = read;
            frame->pts = nextEncoderPTS;
            // Advances before the send, and the samples have already left the FIFO. A refused
            // frame therefore leaves a gap of its own length, and later audio keeps its place in
            // time.
            nextEncoderPTS += read;
            if (const int sent = avcodec_send_frame(encoder.get(), frame.get()); sent < 0) {
                throw AudioBridgeError::withCode(AudioBridgeError::Kind::sendFrameFailed, sent);
            }
            // Emptying the encoder after each frame makes room for the next one, so the loop does
            // not run into a full encoder.
            receivePackets(out, true);
        }
    }

    // Takes every packet the encoder has ready. `counted`: the packets count as emitted and a receive
    // error other than EAGAIN or end of stream is recorded; otherwise (the final flush) only bytes.
    void receivePackets(std::vector<PacketHandle>& out, bool counted) {
        while (true) {
            // A new packet is needed on each pass because the previous one has been moved into the
            // result.
            PacketHandle packet = makePacket();
            if (!packet) return;
            const int received = avcodec_receive_packet(encoder.get(), packet.get());
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return;
            if (received < 0) {
                if (counted) {
                    ++stats.encodeErrors;
                    stats.lastEncodeErrorCode = received;
                }
                return;
            }
            outputBytesLifetime += packet->size;
            if (counted) ++stats.packetsEmitted;
            out.push_back(std::move(packet));
        }
    }

    // Reports a bridge that takes packets but has emitted none. It waits until either four encoder
    // frames of samples are queued (6144 at a frame size of 1536) or 64 packets in a row added
    // nothing, so normal start-up delay stays quiet.
    void checkSilentFeed() {
        if (silentFeedReported || stats.packetsFed == 0 || stats.packetsEmitted > 0) return;
        const int frame = encoderFrameSize();
        if (stats.samplesEnqueued < 4 * static_cast<std::int64_t>(frame) && stats.packetsFedSinceLastEnqueue < 64)
            return;
        silentFeedReported = true;
        const std::string name = encoderName();
        bridgeLog(
            "[AudioBridge] ERROR: HV#396 the bridge has produced no encoded audio at all (mode=" +
            std::string(rawValue(mode)) + ", encoder=" + name + ", frame=" + std::to_string(frame) +
            "): " + stats.description() + ". The mp4 muxer can only build a " + name +
            " sample entry from a packet that was written, so this session will fail its first segment cut unless "
            "output starts.");
    }

    // A flushed encoder takes no more frames: a restart into a finished session needs a new one.
    void rebuildEncoder(int outputCodecID) {
        // The current encoder serves as the template and is replaced after the new one has opened.
        // On failure it stays in place, already flushed, and refuses further frames.
        const AVCodec* codec = avcodec_find_encoder(static_cast<AVCodecID>(outputCodecID));
        platform::ffmpeg::CodecContext fresh(codec ? avcodec_alloc_context3(codec) : nullptr);
        if (!fresh) {
            bridgeLog(
                "[AudioBridge] WARNING: encoder rebuild after EOF drain failed (alloc); subsequent feeds will fail");
            return;
        }
        fresh->sample_rate = encoder->sample_rate;
        fresh->bit_rate = encoder->bit_rate;
        fresh->time_base = encoder->time_base;
        fresh->sample_fmt = pcmSampleFmt;
        fresh->bits_per_raw_sample = pcmBitsPerRawSample;
        if (av_channel_layout_copy(&fresh->ch_layout, &encoder->ch_layout) < 0 ||
            avcodec_open2(fresh.get(), codec, nullptr) < 0) {
            bridgeLog(
                "[AudioBridge] WARNING: encoder rebuild after EOF drain failed (open); subsequent feeds will fail");
            return;
        }
        encoder = std::move(fresh);
        // Refreshes the parameters inside the existing object, so a pointer obtained earlier from
        // encoderCodecpar() stays valid.
        if (encoderCodecpar) avcodec_parameters_from_context(encoderCodecpar.get(), encoder.get());
        bridgeLog("[AudioBridge] encoder rebuilt after EOF drain (producer restart into a finished session)");
    }
};

// ---- construction ---------------------------------------------------------------------------------

AudioBridge::AudioBridge(const AVCodecParameters& source, TimeBase sourceTimeBase, AudioBridgeMode mode,
                         std::optional<int> forcedEncoder)
    : codecs_(std::make_unique<Codecs>()), mode_(mode) {
    using Kind = AudioBridgeError::Kind;
    // If anything below throws, the bridge's destructor does not run, but the codecs_ member is
    // still destroyed, and that frees whatever had been opened.
    Codecs& c = *codecs_;
    c.srcTimeBase = AVRational{sourceTimeBase.num, sourceTimeBase.den};
    c.mode = mode;
    const bool highResolution = isHighResolution(source.codec_id);

    // The decoder is opened before the encoder is chosen, because its channel count is the second
    // choice when the container gives none.
    const AVCodec* decoderCodec = avcodec_find_decoder(source.codec_id);
    if (!decoderCodec) throw AudioBridgeError::decoderNotFound(static_cast<std::uint32_t>(source.codec_id));
    c.decoder.reset(avcodec_alloc_context3(decoderCodec));
    if (!c.decoder) throw AudioBridgeError::plain(Kind::decoderAllocFailed);
    if (const int rc = avcodec_parameters_to_context(c.decoder.get(), &source); rc < 0) {
        throw AudioBridgeError::withCode(Kind::decoderParametersFailed, rc);
    }
    c.decoder->pkt_timebase = c.srcTimeBase;
    if (const int rc = avcodec_open2(c.decoder.get(), decoderCodec, nullptr); rc < 0) {
        throw AudioBridgeError::withCode(Kind::decoderOpenFailed, rc);
    }

    const int sourceRate = source.sample_rate < 1 ? 48000 : source.sample_rate;
    const int containerChannels = source.ch_layout.nb_channels;
    const int decoderChannels = c.decoder->ch_layout.nb_channels;
    int sourceChannels = 2;
    std::string channelSource = "fallback (stereo)";
    // A count outside 1 to 8 is treated as unknown. A container that says 0 with a decoder that
    // says 6 gives 6; if neither is usable, stereo is assumed.
    if (containerChannels >= 1 && containerChannels <= 8) {
        sourceChannels = containerChannels;
        channelSource = "container";
    } else if (decoderChannels >= 1 && decoderChannels <= 8) {
        sourceChannels = decoderChannels;
        channelSource = "decoder";
    } else {
        bridgeLog("[AudioBridge] WARNING: source channel layout unresolved at bridge init (container=" +
                  std::to_string(containerChannels) + ", decoder=" + std::to_string(decoderChannels) +
                  "); defaulting to stereo. Surround / Atmos sources will be downmixed. Codec: " +
                  std::to_string(source.codec_id) + ". Need to peek first packet to fix.");
    }

    // FLAC is the default. Without a forced encoder, E-AC-3 is chosen for three or more channels
    // in surroundCompat mode, so mono and stereo stay FLAC there. A forced id overrides both the
    // mode and the channel count.
    AVCodecID encoderID = AV_CODEC_ID_FLAC;
    if (forcedEncoder) {
        encoderID = static_cast<AVCodecID>(*forcedEncoder);
    } else if (mode == AudioBridgeMode::surroundCompat && sourceChannels >= 3) {
        encoderID = AV_CODEC_ID_EAC3;
    }
    outputCodecID_ = encoderID;
    if (encoderID == AV_CODEC_ID_EAC3) {
        c.pcmSampleFmt = AV_SAMPLE_FMT_FLTP;
        c.pcmBytesPerSample = 4;
        c.pcmBitsPerRawSample = 32;
    } else if (highResolution) {
        // The S32 format carries 24 significant bits, and bits_per_raw_sample is what tells the
        // FLAC encoder so.
        c.pcmSampleFmt = AV_SAMPLE_FMT_S32;
        c.pcmBytesPerSample = 4;
        c.pcmBitsPerRawSample = 24;
    } else {
        c.pcmSampleFmt = AV_SAMPLE_FMT_S16;
        c.pcmBytesPerSample = 2;
        c.pcmBitsPerRawSample = 16;
    }

    const AVCodec* encoderCodec = avcodec_find_encoder(encoderID);
    if (!encoderCodec) throw AudioBridgeError::encoderNotFound(encoderID);
    c.encoder.reset(avcodec_alloc_context3(encoderCodec));
    if (!c.encoder) throw AudioBridgeError::plain(Kind::encoderAllocFailed);

    const int encoderRate = chooseSampleRate(*encoderCodec, sourceRate);
    // E-AC-3 is capped at 5.1, so an 8-channel source is downmixed to 6 by the resampler, while
    // FLAC keeps all 8. The rate below then comes to 6 * 128000 = 768000 bits per second; 0 sets
    // no target for FLAC.
    const int encoderChannels = std::min(encoderID == AV_CODEC_ID_EAC3 ? std::min(sourceChannels, 6) : sourceChannels,
                                         maxEncoderChannels);
    const std::int64_t bitRate = encoderID == AV_CODEC_ID_EAC3 ? encoderChannels * 128000LL : 0;

    std::string line = "[AudioBridge] init: mode=" + std::string(rawValue(mode)) + " encoder=" + encoderCodec->name;
    if (forcedEncoder) line += " (forced)";
    line += " srcCodec=" + codecName(source.codec_id) + " sampleRate=" + std::to_string(encoderRate);
    if (encoderRate != sourceRate) {
        line += " (resampled from " + std::to_string(sourceRate) + ", encoder has no such rate)";
    }
    line += " sourceChannels=" + std::to_string(sourceChannels) +
            " encoderChannels=" + std::to_string(encoderChannels) +
            " bitRate=" + (bitRate > 0 ? std::to_string(bitRate / 1000) + " kbps" : std::string("VBR")) +
            " (source=" + channelSource + ", container=" + std::to_string(containerChannels) +
            ", decoder=" + std::to_string(decoderChannels) + ")";
    // Logged before the encoder opens, so the chosen settings are in the log even when the open
    // fails.
    bridgeLog(line);

    AVCodecContext& encoder = *c.encoder;
    encoder.sample_rate = encoderRate;
    encoder.sample_fmt = c.pcmSampleFmt;
    encoder.bits_per_raw_sample = c.pcmBitsPerRawSample;
    encoder.bit_rate = bitRate;
    // One tick per sample: encodeFromFIFO() and noteLiveTimelineJump() depend on this when they
    // add sample counts to the timestamp.
    encoder.time_base = AVRational{1, encoderRate};
    av_channel_layout_uninit(&encoder.ch_layout);
    av_channel_layout_default(&encoder.ch_layout, encoderChannels);
    if (encoder.ch_layout.nb_channels != encoderChannels) {
        throw AudioBridgeError::withCode(Kind::encoderOpenFailed, AVERROR(EINVAL));
    }
    if (const int rc = avcodec_open2(c.encoder.get(), encoderCodec, nullptr); rc < 0) {
        throw AudioBridgeError::withCode(Kind::encoderOpenFailed, rc);
    }
    c.encoderTimeBase = AVRational{1, encoderRate};
    encoderTimeBase_ = TimeBase{1, encoderRate};

    c.encoderCodecpar.reset(avcodec_parameters_alloc());
    if (!c.encoderCodecpar) throw AudioBridgeError::plain(Kind::codecparAllocFailed);
    if (const int rc = avcodec_parameters_from_context(c.encoderCodecpar.get(), c.encoder.get()); rc < 0) {
        throw AudioBridgeError::withCode(Kind::encoderOpenFailed, rc);
    }

    // Some decoders know their output format only after the first frame. These values are then a
    // first guess that lets the resampler exist from the start; adoptFrameInput() corrects it once
    // real frames arrive.
    c.swrInFmt = c.decoder->sample_fmt == AV_SAMPLE_FMT_NONE ? AV_SAMPLE_FMT_FLTP : c.decoder->sample_fmt;
    c.swrInRate = c.decoder->sample_rate < 1 ? sourceRate : c.decoder->sample_rate;
    if (c.decoder->ch_layout.nb_channels > 0) {
        copyMixableLayout(c.swrInLayout, c.decoder->ch_layout);
    } else {
        av_channel_layout_default(&c.swrInLayout, encoderChannels);
    }
    // Needs the opened encoder, whose rate and layout are the resampler's output side.
    Codecs::Resampler made = c.makeResampler(c.swrInLayout, c.swrInFmt, c.swrInRate);
    if (!made.context) {
        if (made.allocCode != 0) throw AudioBridgeError::withCode(Kind::resamplerAllocFailed, made.allocCode);
        throw AudioBridgeError::withCode(Kind::resamplerInitFailed, made.initCode);
    }
    c.swr = std::move(made.context);

    // Starts with room for one second of audio. This is not a limit, since av_audio_fifo_write
    // enlarges the FIFO when needed.
    c.fifo.reset(av_audio_fifo_alloc(c.pcmSampleFmt, encoderChannels, encoderRate));
    if (!c.fifo) throw AudioBridgeError::plain(Kind::encoderAllocFailed);
}

AudioBridge::~AudioBridge() {
    // close() expects the lock to be held, so the destructor waits here for an operation still
    // running on another thread.
    std::lock_guard guard(opLock_);
    close();
}

// Empties the handles but keeps the Codecs object, so later calls and read-outs still have
// something to look at.
void AudioBridge::close() { codecs_->close(); }

const AVCodecParameters* AudioBridge::encoderCodecpar() const { return codecs_->encoderCodecpar.get(); }

// ---- operations -----------------------------------------------------------------------------------

std::vector<PacketHandle> AudioBridge::feed(const AVPacket& packet) {
    std::lock_guard guard(opLock_);
    Codecs& c = *codecs_;
    std::vector<PacketHandle> out;
    if (!c.complete()) return out;
    ++c.stats.packetsFed;
    ++c.stats.packetsFedSinceLastEnqueue;

    // A packet without payload would read as the decoder's end of stream and silence every later
    // feed: it is refused like an invalid one.
    const bool blank = !packet.data || packet.size <= 0;
    // EAGAIN means the decoder has output waiting and did not take the packet. Its frames are
    // collected and the same packet is sent once more; without the second send its audio would be
    // lost.
    int sent = blank ? AVERROR(EINVAL) : avcodec_send_packet(c.decoder.get(), &packet);
    if (sent == AVERROR(EAGAIN)) {
        c.receiveFrames(&packet);
        sent = avcodec_send_packet(c.decoder.get(), &packet);
    }
    if (sent == AVERROR(EINVAL) || sent == AVERROR_INVALIDDATA) {
        ++c.stats.packetsRejected;
        c.stats.lastDecodeErrorCode = sent;
    } else if (sent < 0) {
        // Other codes end the feed with an exception. One of them is end of stream, which a
        // drained decoder returns, so reset() must come between drainAtEOF() and the next feed().
        throw AudioBridgeError::withCode(AudioBridgeError::Kind::sendPacketFailed, sent);
    } else {
        c.receiveFrames(&packet);
    }
    c.encodeFromFIFO(true, out);  // a throw frees the packets collected so far with `out`
    c.checkSilentFeed();
    return out;
}

std::vector<PacketHandle> AudioBridge::drainAtEOF() {
    std::lock_guard guard(opLock_);
    Codecs& c = *codecs_;
    std::vector<PacketHandle> out;
    if (c.drainedAtEOF || !c.complete()) return out;
    c.drainedAtEOF = true;
    // The stages are flushed in the order the audio flows: a null packet releases the decoder's
    // last frames into the FIFO, the FIFO is encoded down to its partial frame, and a null frame
    // then releases what the encoder holds. Another order would leave samples behind.
    if (avcodec_send_packet(c.decoder.get(), nullptr) >= 0) c.receiveFrames(nullptr);
    try {
        c.encodeFromFIFO(false, out);
    } catch (const AudioBridgeError&) {
        // The tail frame was refused; what was encoded before it still goes out.
    }
    if (avcodec_send_frame(c.encoder.get(), nullptr) >= 0) c.receivePackets(out, false);
    if (!out.empty()) bridgeLog("[AudioBridge] EOF flush emitted " + std::to_string(out.size()) + " tail packet(s)");
    return out;
}

void AudioBridge::reset() {
    std::lock_guard guard(opLock_);
    Codecs& c = *codecs_;
    // Must run before the flag is cleared below. An encoder that was not drained is kept and goes
    // on accepting frames.
    if (c.encoder && c.drainedAtEOF) c.rebuildEncoder(outputCodecID_);
    c.drainedAtEOF = false;
    // Old audio is discarded at each stage: the FIFO is emptied, the decoder forgets its state and
    // also leaves end-of-stream mode, and swr_init drops the resampler's buffered samples while
    // keeping its settings, so the stored input description still holds.
    if (c.fifo) av_audio_fifo_reset(c.fifo.get());
    if (c.decoder) avcodec_flush_buffers(c.decoder.get());
    if (c.swr) swr_init(c.swr.get());
    // nextEncoderPTS keeps its old value until a packet with a timestamp yields a frame; a jump
    // noted before then is overwritten by the new anchor.
    c.rebaseFromNextSourcePTS = true;
}

void AudioBridge::noteLiveTimelineJump(double seconds) {
    std::lock_guard guard(opLock_);
    Codecs& c = *codecs_;
    // Written as a negated comparison so that NaN is turned away along with zero and negative
    // gaps.
    if (!(seconds > 0) || c.encoderTimeBase.den <= 0) return;
    // The gap comes from a live source's timestamps: one that would overflow the timeline is absurd
    // and leaves it where it is.
    const double wanted = std::round(seconds * c.encoderTimeBase.den);
    // Tested before the cast, since converting an out-of-range double to an integer is undefined.
    // The max() keeps a negative timestamp from overflowing the subtraction.
    if (!std::isfinite(wanted) || wanted >= static_cast<double>(std::numeric_limits<std::int64_t>::max() -
                                                                std::max<std::int64_t>(c.nextEncoderPTS, 0))) {
        return;
    }
    const auto samples = static_cast<std::int64_t>(wanted);
    // Moves the timestamp without inserting silence: 2.5 seconds at 48000 Hz adds 120000. Samples
    // still waiting in the FIFO are stamped after the jump.
    c.nextEncoderPTS += samples;
    char secondsText[32];
    std::snprintf(secondsText, sizeof secondsText, "%.3f", seconds);
    bridgeLog("[AudioBridge] live timeline jump: +" + std::string(secondsText) + "s (" + std::to_string(samples) +
              " samples) at encoder pts " + std::to_string(c.nextEncoderPTS));
}

// ---- read-outs ------------------------------------------------------------------------------------

std::string AudioBridge::feedStatsDescription() const { return stats().description(); }

// Returns a copy taken under the lock, so feedStatsDescription() can format its text without
// holding up a feed.
AudioBridge::FeedStats AudioBridge::stats() const {
    std::lock_guard guard(opLock_);
    return codecs_->stats;
}

AudioBridge::PendingSamples AudioBridge::pendingSampleCount() const {
    std::lock_guard guard(opLock_);
    const Codecs& c = *codecs_;
    PendingSamples pending;
    // Bytes of one sample across all channels: 6 channels of float make 24, so 1000 waiting
    // samples are 24000 bytes. After close() the channel count is 0 and the results are all zero.
    const std::int64_t frameBytes = static_cast<std::int64_t>(c.encoderChannels()) * c.pcmBytesPerSample;
    if (c.fifo) pending.fifoSamples = av_audio_fifo_size(c.fifo.get());
    pending.fifoBytes = pending.fifoSamples * frameBytes;
    // The delay is requested in units of the encoder's rate, so it can be compared with or added
    // to the FIFO count.
    if (c.swr && c.encoder) pending.swrDelaySamples = swr_get_delay(c.swr.get(), c.encoder->sample_rate);
    pending.swrDelayBytes = pending.swrDelaySamples * frameBytes;
    return pending;
}

std::int64_t AudioBridge::nextEncoderPTS() const {
    std::lock_guard guard(opLock_);
    return codecs_->nextEncoderPTS;
}

// Total size of the packets taken from the encoder, including those from the final flush. reset()
// and close() leave it unchanged.
std::int64_t AudioBridge::outputBytesLifetime() const {
    std::lock_guard guard(opLock_);
    return codecs_->outputBytesLifetime;
}

}  // namespace halvex
