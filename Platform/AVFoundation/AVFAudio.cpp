/*
 * Describes PCM formats, allocates buffers for them and converts between them with libswresample.
 * A converter fixes its two formats at creation, when each is translated to an FFmpeg sample
 * format and channel layout, and anything that cannot be translated yields null instead of a
 * converter. Conversion then pulls: the output buffer's capacity sets the goal, the input block is
 * asked repeatedly, and both sides must carry exactly the formats given at creation. The resampler
 * context keeps samples between calls, so successive calls continue one stream until a reset.
 */
#include "Platform/AVFoundation/AVFAudio.h"

#include <algorithm>
#include <cmath>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace platform {

namespace {

// FFmpeg names planar and packed samples separately. Mono is reported as packed even for a
// deinterleaved format, since one channel has the same bytes either way. Deinterleaved stereo
// float gives FLTP, deinterleaved mono float gives FLT.
AVSampleFormat sampleFormat(const AVAudioFormat& format) {
    const bool planar = !format.isInterleaved() && format.channelCount() > 1;
    switch (format.commonFormat()) {
        case AVAudioCommonFormat::pcmFormatFloat32: return planar ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_FLT;
        case AVAudioCommonFormat::pcmFormatFloat64: return planar ? AV_SAMPLE_FMT_DBLP : AV_SAMPLE_FMT_DBL;
        case AVAudioCommonFormat::pcmFormatInt16: return planar ? AV_SAMPLE_FMT_S16P : AV_SAMPLE_FMT_S16;
        case AVAudioCommonFormat::pcmFormatInt32: return planar ? AV_SAMPLE_FMT_S32P : AV_SAMPLE_FMT_S32;
        default: return AV_SAMPLE_FMT_NONE;
    }
}

// The FFmpeg layout of a format: from its Core Audio tag when one is known, else the default order
// for the count; false for a layout whose channels cannot be placed (discrete).
bool channelLayout(const AVAudioFormat& format, AVChannelLayout& out) {
    const auto& layout = format.channelLayout();
    const std::uint32_t channels = format.channelCount();
    // A discrete tag carries its channel count in the low 16 bits, so only the high half is
    // compared and a discrete layout of any size is refused.
    if (layout && (layout->mChannelLayoutTag & 0xFFFF0000u) == kAudioChannelLayoutTag_DiscreteInOrder) return false;
    const char* name = nullptr;
    if (layout) {
        switch (layout->mChannelLayoutTag) {
            case kAudioChannelLayoutTag_MPEG_5_1_A: name = "5.1(side)"; break;
            case kAudioChannelLayoutTag_MPEG_6_1_A: name = "6.1(back)"; break;
            case kAudioChannelLayoutTag_MPEG_7_1_C: name = "7.1"; break;
            case kAudioChannelLayoutTag_DVD_4: name = "2.1"; break;
            default: break;
        }
    }
    // The named layout counts only if it has exactly as many channels as the format; the caller's
    // buffers supply one plane or slot per channel, and a different count would misread them.
    if (name && av_channel_layout_from_string(&out, name) == 0 && out.nb_channels == static_cast<int>(channels)) {
        return true;
    }
    // Clears whatever the name lookup left behind before the layout is filled again. Formats
    // without a layout also come this way: two channels become plain stereo.
    av_channel_layout_uninit(&out);
    av_channel_layout_default(&out, static_cast<int>(channels));
    return out.nb_channels == static_cast<int>(channels);
}

}  // namespace

std::shared_ptr<const AVAudioFormat> AVAudioFormat::standardFormat(double sampleRate, AVAudioChannelCount channels) {
    return make(AVAudioCommonFormat::pcmFormatFloat32, sampleRate, channels, false);
}

std::shared_ptr<const AVAudioFormat> AVAudioFormat::make(AVAudioCommonFormat format, double sampleRate,
                                                         AVAudioChannelCount channels, bool interleaved) {
    // Written as a negated comparison so that a NaN rate is refused along with zero and negative
    // ones.
    if (!(sampleRate > 0) || channels == 0 || format == AVAudioCommonFormat::otherFormat) return nullptr;
    auto made = std::shared_ptr<AVAudioFormat>(new AVAudioFormat());
    made->commonFormat_ = format;
    made->sampleRate_ = sampleRate;
    made->channelCount_ = channels;
    made->interleaved_ = interleaved;
    return made;
}

std::shared_ptr<const AVAudioFormat> AVAudioFormat::initWithStreamDescription(
    const AudioStreamBasicDescription& description, const AudioChannelLayout* layout) {
    // Refusals come first, so a returned format always has a known sample type. The sample type
    // needs both the float flag and the bit depth: 32 bits is float32 with the flag and int32
    // without it, while 24 bits matches nothing and gives null.
    if (description.mFormatID != kAudioFormatLinearPCM || description.mChannelsPerFrame == 0) return nullptr;
    AVAudioCommonFormat common = AVAudioCommonFormat::otherFormat;
    const bool isFloat = description.mFormatFlags & kAudioFormatFlagIsFloat;
    if (isFloat && description.mBitsPerChannel == 32) common = AVAudioCommonFormat::pcmFormatFloat32;
    if (isFloat && description.mBitsPerChannel == 64) common = AVAudioCommonFormat::pcmFormatFloat64;
    if (!isFloat && description.mBitsPerChannel == 16) common = AVAudioCommonFormat::pcmFormatInt16;
    if (!isFloat && description.mBitsPerChannel == 32) common = AVAudioCommonFormat::pcmFormatInt32;
    if (common == AVAudioCommonFormat::otherFormat) return nullptr;
    // One or two channels have an obvious order, but from three on the speaker positions must be
    // spelled out.
    if (description.mChannelsPerFrame > 2 && !layout) return nullptr;
    if (layout && layout->numberOfChannels() != description.mChannelsPerFrame) return nullptr;
    // Casting const away is legitimate because make creates a non-const object; the layout is
    // added before anyone else can see the format. A bad sample rate still gives null here, hence
    // the check on the next line.
    auto made = std::const_pointer_cast<AVAudioFormat>(
        make(common, description.mSampleRate, description.mChannelsPerFrame,
             (description.mFormatFlags & kAudioFormatFlagIsNonInterleaved) == 0));
    if (made && layout) made->layout_ = *layout;
    return made;
}

std::uint32_t AVAudioFormat::bytesPerSample() const {
    switch (commonFormat_) {
        case AVAudioCommonFormat::pcmFormatFloat64: return 8;
        case AVAudioCommonFormat::pcmFormatInt16: return 2;
        default: return 4;
    }
}

// The frame size covers one buffer, not all channels. Stereo float32 gives 4 bytes per frame when
// deinterleaved and 8 when interleaved; with uncompressed audio a packet is one frame, so both
// sizes agree.
AudioStreamBasicDescription AVAudioFormat::streamDescription() const {
    AudioStreamBasicDescription d;
    d.mSampleRate = sampleRate_;
    d.mFormatID = kAudioFormatLinearPCM;
    const bool isFloat = commonFormat_ == AVAudioCommonFormat::pcmFormatFloat32 ||
                         commonFormat_ == AVAudioCommonFormat::pcmFormatFloat64;
    d.mFormatFlags = (isFloat ? kAudioFormatFlagIsFloat : kAudioFormatFlagIsSignedInteger) | kAudioFormatFlagIsPacked |
                     (interleaved_ ? 0 : kAudioFormatFlagIsNonInterleaved);
    d.mBitsPerChannel = bytesPerSample() * 8;
    d.mChannelsPerFrame = channelCount_;
    d.mFramesPerPacket = 1;
    d.mBytesPerFrame = interleaved_ ? bytesPerSample() * channelCount_ : bytesPerSample();
    d.mBytesPerPacket = d.mBytesPerFrame;
    return d;
}

// Storage is sized once for the full capacity. For 1024 frames of stereo float32 that is one block
// of 8192 bytes when interleaved, or two of 4096 when not. A null format leaves no buffers at all.
// The body reads format_ because the parameter has already been moved from.
AVAudioPCMBuffer::AVAudioPCMBuffer(std::shared_ptr<const AVAudioFormat> format, AVAudioFrameCount capacity)
    : format_(std::move(format)), capacity_(capacity) {
    const std::size_t channels = format_ ? format_->channelCount() : 0;
    const std::size_t bytes = format_ ? format_->bytesPerSample() : 0;
    if (!format_) return;
    if (format_->isInterleaved()) {
        buffers_.emplace_back(static_cast<std::size_t>(capacity) * channels * bytes, 0);
    } else {
        for (std::size_t c = 0; c < channels; ++c) buffers_.emplace_back(static_cast<std::size_t>(capacity) * bytes, 0);
    }
}

// The index selects a buffer, not a channel: interleaved audio has only index 0, where the samples
// of all channels alternate. An index past the end gives null.
float* AVAudioPCMBuffer::floatChannelData(std::size_t buffer) {
    if (!format_ || format_->commonFormat() != AVAudioCommonFormat::pcmFormatFloat32 || buffer >= buffers_.size()) {
        return nullptr;
    }
    return reinterpret_cast<float*>(buffers_[buffer].data());
}

const float* AVAudioPCMBuffer::floatChannelData(std::size_t buffer) const {
    return const_cast<AVAudioPCMBuffer*>(this)->floatChannelData(buffer);
}

// Owns the resampler context and frees it on destruction, including when setup fails halfway,
// since swr_free accepts a null context.
struct AVAudioConverter::Engine {
    SwrContext* context = nullptr;
    ~Engine() { swr_free(&context); }
};

// Defined here, where Engine is complete, because unique_ptr needs the full type to delete it.
AVAudioConverter::~AVAudioConverter() = default;

std::unique_ptr<AVAudioConverter> AVAudioConverter::make(std::shared_ptr<const AVAudioFormat> from,
                                                         std::shared_ptr<const AVAudioFormat> to) {
    if (!from || !to) return nullptr;
    const AVSampleFormat inFormat = sampleFormat(*from);
    const AVSampleFormat outFormat = sampleFormat(*to);
    // Both start zeroed so the failure path can release them even if channelLayout never reached
    // one of them.
    AVChannelLayout inLayout{};
    AVChannelLayout outLayout{};
    if (inFormat == AV_SAMPLE_FMT_NONE || outFormat == AV_SAMPLE_FMT_NONE || !channelLayout(*from, inLayout) ||
        !channelLayout(*to, outLayout)) {
        av_channel_layout_uninit(&inLayout);
        av_channel_layout_uninit(&outLayout);
        return nullptr;
    }
    auto engine = std::make_unique<Engine>();
    // Initialisation is tried only if the options were accepted. The context keeps its own copies
    // of the layouts, so they are released right after, whether or not it worked.
    const bool ready = swr_alloc_set_opts2(&engine->context, &outLayout, outFormat, static_cast<int>(to->sampleRate()),
                                           &inLayout, inFormat, static_cast<int>(from->sampleRate()), 0,
                                           nullptr) >= 0 &&
                       swr_init(engine->context) >= 0;
    av_channel_layout_uninit(&inLayout);
    av_channel_layout_uninit(&outLayout);
    if (!ready) return nullptr;
    auto converter = std::unique_ptr<AVAudioConverter>(new AVAudioConverter());
    converter->from_ = std::move(from);
    converter->to_ = std::move(to);
    converter->engine_ = std::move(engine);
    return converter;
}

AVAudioConverter::OutputStatus AVAudioConverter::convert(AVAudioPCMBuffer& output, const InputBlock& input,
                                                         std::string* error) {
    // Length is zeroed first and set again only at the end, so every error return leaves the
    // output reading as empty, even if some samples were already written.
    output.setFrameLength(0);
    // Formats are compared by value, channel layout included, so a separately created but equal
    // format passes while one that differs only in its layout does not.
    if (!output.format() || !(*output.format() == *to_)) {
        if (error) *error = "output buffer format differs from the converter's";
        return OutputStatus::error;
    }
    AVAudioFrameCount written = 0;
    // Bytes that one frame takes in one output buffer. At frame offset 100, interleaved stereo
    // float32 advances 800 bytes in its single buffer; deinterleaved advances 400 in each.
    const std::size_t outBytes = to_->bytesPerSample() * (to_->isInterleaved() ? to_->channelCount() : 1);
    const auto outPointers = [&](AVAudioFrameCount offset) {
        std::vector<std::uint8_t*> pointers;
        for (std::size_t b = 0; b < output.bufferCount(); ++b) pointers.push_back(output.data(b) + offset * outBytes);
        return pointers;
    };
    OutputStatus status = OutputStatus::haveData;
    while (written < output.frameCapacity()) {
        InputStatus inputStatus = InputStatus::noDataNow;
        // The requested count is the output space left and only a hint: the resampler keeps input
        // that does not fit and delivers it later. An empty block is treated as having no data
        // now.
        auto buffer = input ? input(output.frameCapacity() - written, inputStatus) : nullptr;
        if (inputStatus != InputStatus::haveData || !buffer) {
            // Drain what the resampler holds only at the end of the stream.
            if (inputStatus == InputStatus::endOfStream) {
                auto pointers = outPointers(written);
                // Null input tells the resampler that the stream is over, so it releases the tail
                // it was holding back for its filter.
                const int drained = swr_convert(engine_->context, pointers.data(),
                                                static_cast<int>(output.frameCapacity() - written), nullptr, 0);
                if (drained > 0) written += static_cast<AVAudioFrameCount>(drained);
                status = written > 0 ? OutputStatus::haveData : OutputStatus::endOfStream;
            } else {
                status = written > 0 ? OutputStatus::haveData : OutputStatus::inputRanDry;
            }
            break;
        }
        if (!buffer->format() || !(*buffer->format() == *from_)) {
            if (error) *error = "input buffer format differs from the converter's";
            return OutputStatus::error;
        }
        std::vector<const std::uint8_t*> inPointers;
        for (std::size_t b = 0; b < buffer->bufferCount(); ++b) inPointers.push_back(buffer->data(b));
        auto pointers = outPointers(written);
        const int converted = swr_convert(engine_->context, pointers.data(),
                                          static_cast<int>(output.frameCapacity() - written), inPointers.data(),
                                          static_cast<int>(buffer->frameLength()));
        if (converted < 0) {
            if (error) *error = "conversion failed";
            return OutputStatus::error;
        }
        // May add zero when the resampler only absorbed the input; the loop then simply asks for
        // more.
        written += static_cast<AVAudioFrameCount>(converted);
    }
    // What the resampler still holds for the rate change comes out with the next input; a
    // converter asked once per buffer gets it flushed here so nothing stays behind.
    if (written < output.frameCapacity() &&
        swr_get_delay(engine_->context, static_cast<std::int64_t>(to_->sampleRate())) > 0) {
        auto pointers = outPointers(written);
        const int flushed = swr_convert(engine_->context, pointers.data(),
                                        static_cast<int>(output.frameCapacity() - written), nullptr, 0);
        if (flushed > 0) written += static_cast<AVAudioFrameCount>(flushed);
    }
    output.setFrameLength(written);
    // The status was chosen before the flush above. If the block had nothing but the flush
    // produced 20 frames, the caller must hear haveData or it would ignore them.
    return status == OutputStatus::inputRanDry && written > 0 ? OutputStatus::haveData : status;
}

// Closing discards the held samples but keeps the configured options, so initialising again gives
// the same conversion with an empty history.
void AVAudioConverter::reset() {
    if (engine_ && engine_->context) {
        swr_close(engine_->context);
        swr_init(engine_->context);
    }
}

}  // namespace platform
