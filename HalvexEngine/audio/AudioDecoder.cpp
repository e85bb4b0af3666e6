/*
 * Feeds compressed packets to libavcodec and turns the decoded frames into float sample buffers.
 * decode() and drain() take the state lock and share receiveAll(), which passes each usable frame
 * through the converter into a pending byte run and cuts that run into a buffer once it is long
 * enough. The converter is built from the first decoded frame, not from the stream parameters, and
 * is rebuilt when a later frame differs. The pending bytes, their count and their start time
 * belong together; makeSampleBuffer() consumes them and advances the output clock. open() has to
 * succeed before decode() or drain() can yield anything.
 */
#include "HalvexEngine/audio/AudioDecoder.h"

#include <cmath>
#include <cstring>

#include "HalvexEngine/log/EngineLog.h"
#include "HalvexEngine/model/AudioChannelLayout.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

namespace halvex {

using namespace platform;

namespace {

std::string decoderDescribe(AudioDecoderError::Kind kind) {
    switch (kind) {
        case AudioDecoderError::Kind::noCodecParameters: return "AudioDecoder: audio stream has no codec parameters";
        case AudioDecoderError::Kind::unsupportedCodec: return "AudioDecoder: no decoder for the audio codec";
        case AudioDecoderError::Kind::contextAllocationFailed: return "AudioDecoder: avcodec_alloc_context3 failed";
        case AudioDecoderError::Kind::parameterCopyFailed: return "AudioDecoder: avcodec_parameters_to_context failed";
        case AudioDecoderError::Kind::openFailed: return "AudioDecoder: decoder open failed";
    }
    return "AudioDecoder: error";
}

// A timestamp times a time-base numerator, saturated instead of overflowing.
std::int64_t saturatedProduct(std::int64_t timestamp, std::int64_t numerator) {
    std::int64_t product = 0;
    if (!__builtin_mul_overflow(timestamp, numerator, &product)) return product;
    // Reached on overflow, where the sign of the true product follows from the operands: INT64_MAX
    // times 2 gives INT64_MAX, INT64_MIN times 2 gives INT64_MIN.
    return (timestamp < 0) != (numerator < 0) ? INT64_MIN : INT64_MAX;
}

}  // namespace

AudioDecoderError::AudioDecoderError(Kind kind) : kind_(kind), message_(decoderDescribe(kind)) {}

// One frame is reused for all decoding. A failed allocation leaves it null, which receiveAll()
// answers with an empty list.
AudioDecoder::AudioDecoder() : frame_(av_frame_alloc()) {}
AudioDecoder::~AudioDecoder() = default;

void AudioDecoder::open(const AVStream& stream) {
    const AVCodecParameters* parameters = stream.codecpar;
    if (!parameters) throw AudioDecoderError(AudioDecoderError::Kind::noCodecParameters);
    timeBaseNum_ = stream.time_base.num;
    timeBaseDen_ = stream.time_base.den;
    sampleRate_ = parameters->sample_rate;
    const int declared = parameters->ch_layout.nb_channels;
    // Counts outside 1 to 8 start as stereo; configureResampler() replaces the value when a
    // decoded frame carries a count in that range.
    channels_ = declared >= 1 && declared <= 8 ? declared : 2;
    const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
    if (!codec) throw AudioDecoderError(AudioDecoderError::Kind::unsupportedCodec);
    std::lock_guard guard(stateLock_);
    codecContext_.reset(avcodec_alloc_context3(codec));
    if (!codecContext_) throw AudioDecoderError(AudioDecoderError::Kind::contextAllocationFailed);
    if (avcodec_parameters_to_context(codecContext_.get(), parameters) < 0) {
        throw AudioDecoderError(AudioDecoderError::Kind::parameterCopyFailed);
    }
    // Tells the codec the unit of the packet timestamps. resample() converts frame.pts with the
    // same time base, so the two have to agree.
    codecContext_->pkt_timebase = stream.time_base;
    if (avcodec_open2(codecContext_.get(), codec, nullptr) < 0)
        throw AudioDecoderError(AudioDecoderError::Kind::openFailed);
}

bool AudioDecoder::isFormatChange(const AVFrame& frame) const { return configuredInput_.changedBy(frame); }

std::vector<CMSampleBufferRef> AudioDecoder::receiveAll() {
    std::vector<CMSampleBufferRef> buffers;
    if (!frame_) return buffers;
    // A negative result ends the loop, whether the codec wants more input, has reached its end or
    // failed.
    while (codecContext_ && avcodec_receive_frame(codecContext_.get(), frame_.get()) >= 0) {
        const AVFrame& frame = *frame_;
        bool usable = true;
        if (swrContext_ && isFormatChange(frame)) {
            // The old run is flushed first and goes out ahead of the new audio. The frame that
            // revealed the change is not lost: it is resampled below with the rebuilt converter.
            if (auto flushed = handleInputFormatChange(frame)) buffers.push_back(std::move(flushed));
            // After a failed rebuild this frame is skipped, and the next one takes the branch
            // below and tries to build the converter again.
            usable = swrContext_ != nullptr;
        } else if (!swrContext_) {
            usable = configureResampler(frame);
        }
        if (usable) {
            resample(frame);
            // With 960-sample frames the first leaves 960 pending, below 1024, and the second
            // brings the run to 1920, which goes out as one buffer.
            if (pendingSampleCount_ >= minimumBufferFrames) {
                if (auto buffer = makeSampleBuffer()) buffers.push_back(std::move(buffer));
            }
        }
        av_frame_unref(frame_.get());
    }
    return buffers;
}

std::vector<CMSampleBufferRef> AudioDecoder::decode(const AVPacket& packet) {
    std::lock_guard guard(stateLock_);
    if (!codecContext_) return {};
    if (avcodec_send_packet(codecContext_.get(), &packet) < 0) return {};
    return receiveAll();
}

std::vector<CMSampleBufferRef> AudioDecoder::drain() {
    std::lock_guard guard(stateLock_);
    if (!codecContext_) return {};
    // A null packet puts the codec into draining mode, in which it hands out its delayed frames.
    // It then refuses further packets until avcodec_flush_buffers() is called, as flush() does.
    avcodec_send_packet(codecContext_.get(), nullptr);
    auto buffers = receiveAll();
    // The remainder may be shorter than minimumBufferFrames; makeSampleBuffer() returns null if
    // nothing is pending.
    if (auto last = makeSampleBuffer()) buffers.push_back(std::move(last));
    return buffers;
}

// The converter and the format description stay, since a seek within the same stream normally
// keeps its format; receiveAll() still compares the next frame with them.
void AudioDecoder::flush() {
    std::lock_guard guard(stateLock_);
    if (!codecContext_) return;
    avcodec_flush_buffers(codecContext_.get());
    clearPending();
    clock_ = AudioClockAnchor{};
}

// The three values are reset together because resample() takes a new start time only while the
// count is 0. Bytes left behind would be played under the next run's timestamp.
void AudioDecoder::clearPending() {
    pendingBytes_.clear();
    pendingStartPTS_ = kCMTimeInvalid;
    pendingSampleCount_ = 0;
}

void AudioDecoder::close() {
    std::lock_guard guard(stateLock_);
    codecContext_.reset();
    swrContext_.reset();
    configuredInput_ = ResamplerInputParameters{};
    audioFormatDescription_.reset();
}

bool AudioDecoder::configureResampler(const AVFrame& frame) {
    // The output rate follows the frame's rate, and the same value is used as input rate below, so
    // the converter never changes the number of samples per second.
    if (frame.sample_rate > 0) sampleRate_ = frame.sample_rate;
    if (frame.ch_layout.nb_channels >= 1 && frame.ch_layout.nb_channels <= 8) channels_ = frame.ch_layout.nb_channels;
    if (channels_ < 1) channels_ = 2;
    AVChannelLayout output{};
    if (channels_ == 7) {
        // Front left, right, centre, LFE, back left, back right, back centre: Core Audio's 6.1 order.
        if (av_channel_layout_from_string(&output, "6.1(back)") < 0) {
            EngineLog::emit(
                "[AudioDecoder] no 6.1(back) layout; 7ch falls back to the default order, which no "
                "CoreAudio tag matches (#401)",
                EngineLog::Category::swPlayback);
            av_channel_layout_default(&output, 7);
        }
    } else {
        av_channel_layout_default(&output, channels_);
    }
    AVChannelLayout input{};
    // A frame without a channel count is taken to have the default layout for channels_. A frame
    // with more than 8 channels keeps its own input layout while the output stays at the earlier
    // channels_.
    if (frame.ch_layout.nb_channels > 0) {
        av_channel_layout_copy(&input, &frame.ch_layout);
    } else {
        av_channel_layout_default(&input, channels_);
    }
    const int inputRate = frame.sample_rate > 0 ? frame.sample_rate : sampleRate_;
    SwrContext* raw = nullptr;
    bool ready = swr_alloc_set_opts2(&raw, &output, AV_SAMPLE_FMT_FLT, sampleRate_, &input,
                                     static_cast<AVSampleFormat>(frame.format), inputRate, 0, nullptr) >= 0 &&
                 raw && swr_init(raw) >= 0;
    // Takes ownership before the outcome is examined, so a context whose initialisation failed is
    // freed on return.
    platform::ffmpeg::ResampleContext context(raw);
    CMFormatDescriptionRef description;
    if (ready) {
        AudioChannelLayout layout;
        layout.mChannelLayoutTag = audioChannelLayoutTag(channels_);
        ready = CMAudioFormatDescriptionCreate(
                    AudioStreamBasicDescription::float32Interleaved(sampleRate_, static_cast<std::uint32_t>(channels_)),
                    &layout, {}, {}, description) == noErr;
    }
    // The converter, its description and the input parameters are replaced together once
    // everything has succeeded, so they describe the same format.
    if (ready) {
        swrContext_ = std::move(context);
        audioFormatDescription_ = std::move(description);
        configuredInput_ = ResamplerInputParameters::of(input, frame.format, inputRate);
    }
    // Both layouts are released on the success and the failure path, because a copied custom
    // layout can own heap memory.
    av_channel_layout_uninit(&input);
    av_channel_layout_uninit(&output);
    return ready;
}

CMSampleBufferRef AudioDecoder::handleInputFormatChange(const AVFrame& frame) {
    // Has to come before configureResampler(), which overwrites sampleRate_, channels_ and the
    // format description that the pending samples were made with.
    CMSampleBufferRef flushed = makeSampleBuffer();
    const int oldChannels = channels_;
    EngineLog::emit("[AudioDecoder] input format changed mid-stream (" + std::to_string(configuredInput_.rate) + "Hz/" +
                        std::to_string(oldChannels) + "ch/fmt=" + std::to_string(configuredInput_.format) + " -> " +
                        std::to_string(frame.sample_rate) + "Hz/" + std::to_string(frame.ch_layout.nb_channels) +
                        "ch/fmt=" + std::to_string(frame.format) + "); rebuilding resampler",
                    EngineLog::Category::swPlayback);
    swrContext_.reset();
    // The emitted count is in samples of the old rate: 48000 samples are 1 s at 48000 Hz but about
    // 1.09 s at 44100 Hz. The next buffer therefore anchors afresh.
    clock_ = AudioClockAnchor{};
    configureResampler(frame);
    return flushed;
}

void AudioDecoder::resample(const AVFrame& frame) {
    if (!swrContext_ || frame.nb_samples <= 0) return;
    // Planar audio has one data pointer per channel, interleaved audio a single one; each pointer
    // is checked before the converter reads through it.
    const int planes = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(frame.format)) ? frame.ch_layout.nb_channels
                                                                                          : 1;
    if (planes < 1 || !frame.extended_data) return;
    for (int p = 0; p < planes; ++p) {
        if (!frame.extended_data[p]) return;
    }
    // An upper bound that includes samples buffered in the converter. The run is grown to this
    // size and then cut back to what was really written.
    const int capacity = swr_get_out_samples(swrContext_.get(), frame.nb_samples);
    if (capacity <= 0) return;
    // Four bytes per float sample: a stereo frame takes 8 bytes, so 1024 frames take 8192.
    const std::size_t frameBytes = static_cast<std::size_t>(channels_) * 4;
    const std::size_t before = pendingBytes_.size();
    pendingBytes_.resize(before + static_cast<std::size_t>(capacity) * frameBytes);
    std::uint8_t* out = pendingBytes_.data() + before;
    const int converted = swr_convert(swrContext_.get(), &out, capacity,
                                      const_cast<const std::uint8_t**>(frame.extended_data), frame.nb_samples);
    if (converted <= 0) {
        pendingBytes_.resize(before);
        return;
    }
    pendingBytes_.resize(before + static_cast<std::size_t>(converted) * frameBytes);
    // The first frame of a run dates the whole run; timestamps of frames appended later are not
    // read. With a time base of 1/48000, a pts of 96000 becomes 2 s.
    if (pendingSampleCount_ == 0) {
        pendingStartPTS_ = frame.pts == AV_NOPTS_VALUE
                               ? kCMTimeInvalid
                               : CMTimeMake(saturatedProduct(frame.pts, timeBaseNum_), timeBaseDen_);
    }
    pendingSampleCount_ += converted;
}

CMSampleBufferRef AudioDecoder::makeSampleBuffer() {
    if (pendingSampleCount_ <= 0 || !audioFormatDescription_ || pendingBytes_.empty()) return nullptr;
    CMBlockBufferRef block;
    if (CMBlockBufferCreateWithMemoryBlock(pendingBytes_, block) != noErr) {
        clearPending();
        return nullptr;
    }
    CMTime presentation = pendingStartPTS_;
    bool reanchor = true;
    if (clock_.anchorPTS.isValid() && pendingStartPTS_.isValid() && sampleRate_ > 0) {
        // Example: an anchor at 10 s and 48000 samples emitted at 48000 Hz give 11 s. A run
        // starting at 11.02 s is stamped 11 s, which hides timestamp rounding; one starting at
        // 11.5 s keeps its own time and becomes the new anchor.
        const CMTime expected = CMTimeAdd(clock_.anchorPTS, CMTimeMake(clock_.emittedSamplesSinceAnchor, sampleRate_));
        if (std::fabs(CMTimeGetSeconds(CMTimeSubtract(pendingStartPTS_, expected))) <= reanchorThreshold) {
            presentation = expected;
            reanchor = false;
        }
    }
    CMSampleTimingInfo timing;
    // The duration is that of one sample, not of the buffer. The lower bound of 1 keeps the
    // timescale from being zero.
    timing.duration = CMTimeMake(1, std::max(sampleRate_, 1));
    timing.presentationTimeStamp = presentation;
    CMSampleBufferRef buffer;
    const std::int64_t samples = pendingSampleCount_;
    const OSStatus status = CMSampleBufferCreate(block, true, audioFormatDescription_, samples, {timing}, {}, buffer);
    // The run is dropped even if creation failed, so the same samples are not offered again; the
    // clock moves only on success.
    clearPending();
    if (status != noErr) return nullptr;
    if (reanchor) {
        clock_.anchorPTS = presentation;
        clock_.emittedSamplesSinceAnchor = samples;
    } else {
        clock_.emittedSamplesSinceAnchor += samples;
    }
    return buffer;
}

}  // namespace halvex
