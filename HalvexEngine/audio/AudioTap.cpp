// The audio tap's delivery end: the tap format, the controller, the monotonic filter and the
// software route's PCM converter.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "HalvexEngine/audio/AudioTapController.h"
#include "HalvexEngine/audio/AudioTapPCMConverter.h"
#include "HalvexEngine/log/EngineLogEmitter.h"
#include "HalvexEngine/model/AudioChannelLayout.h"

namespace halvex {

using namespace platform;

// Turns linear PCM sample buffers into 48 kHz mono buffers, screens them against the source
// timeline and yields them to a stream. The PCM converter resamples and mixes down, and marks
// breaks in the timestamps; the monotonic filter takes a buffer with such a mark and a time, and
// drops, trims or passes it on; the controller wraps a buffer for its stream and ends that stream.
// Converter and filter carry state from one buffer to the next, each under its own lock for the
// whole call, so buffers must arrive in playing order. The format built here is what the
// converter's output is made in.
std::shared_ptr<const AVAudioFormat> audioTapFormat() { return AVAudioFormat::standardFormat(audioTapSampleRate, 1); }

// ---- controller --------------------------------------------------------------------------------

void AudioTapController::tearDown() {
    if (torndown) return;
    // Set before stop() runs, so a tearDown() reached again from inside it returns at once.
    torndown = true;
    if (stopReader) {
        // Moved into a local and the member emptied first, so the callable's captures are released
        // at the end of this block. The reader is told to stop before the stream is finished.
        auto stop = std::move(stopReader);
        stopReader = nullptr;
        stop();
    }
    if (continuation) {
        continuation->finish();
        continuation.reset();
    }
    filter.reset();
}

// The tap buffer's fields are ordered time, then flag, the reverse of the parameters here.
void AudioTapController::deliver(const Stream::Continuation& continuation,
                                 const std::shared_ptr<AVAudioPCMBuffer>& buffer, bool discontinuity, double time) {
    continuation.yield(AudioTapBuffer{buffer, time, discontinuity});
}

// ---- monotonic filter --------------------------------------------------------------------------

std::optional<double> AudioTapMonotonicFilter::lastEnd() const {
    std::lock_guard guard(lock_);
    return lastEnd_;
}

// Copies the tail into a new buffer, because the one passed in is shared and must stay unchanged.
// Only channel 0 is copied, which is enough for mono. Returns null when nothing would be left.
std::shared_ptr<AVAudioPCMBuffer> AudioTapMonotonicFilter::dropLeadingFrames(const AVAudioPCMBuffer& buffer,
                                                                             AVAudioFrameCount count) {
    const float* samples = buffer.floatChannelData(0);
    if (!samples || count >= buffer.frameLength()) return nullptr;
    const AVAudioFrameCount remaining = buffer.frameLength() - count;
    auto trimmed = std::make_shared<AVAudioPCMBuffer>(buffer.format(), remaining);
    std::memcpy(trimmed->floatChannelData(0), samples + count, remaining * sizeof(float));
    trimmed->setFrameLength(remaining);
    return trimmed;
}

// Compares the buffer's start with lastEnd_, the end of what was last let through. A start at or
// after it passes, a large step back passes as a discontinuity, and a small overlap is cut off so
// that no audio is delivered twice.
void AudioTapMonotonicFilter::admit(const std::shared_ptr<AVAudioPCMBuffer>& buffer, bool discontinuity, double time) {
    if (!buffer) return;
    std::lock_guard guard(lock_);
    const double duration = buffer->frameLength() / sampleRate_;
    // Half a frame of tolerance, so rounding in the timestamps does not count as overlap.
    const double epsilon = 0.5 / sampleRate_;
    const auto pass = [&](bool flag) {
        lastEnd_ = time + duration;
        // Called with lock_ held, which keeps deliveries in step with lastEnd_; a downstream that
        // waits for another thread to enter this filter would hang.
        if (downstream_) downstream_(buffer, flag, time);
    };
    if (discontinuity || !lastEnd_ || time >= *lastEnd_ - epsilon) {
        pass(discontinuity);
        return;
    }
    const double overlap = *lastEnd_ - time;
    // Too far back to be jitter: taken as a jump in the source, and lastEnd_ moves back with it.
    if (overlap > threshold_) {
        pass(true);  // a step back
        return;
    }
    if (overlap >= duration - epsilon) return;  // already covered
    // With sampleRate_ 48000, lastEnd_ 10.0 and 1024 frames at 9.99, the overlap of 0.01 s drops
    // 480 frames; the other 544 go out stamped 10.0 and lastEnd_ becomes about 10.0113.
    const auto frames = static_cast<AVAudioFrameCount>(
        std::clamp<double>(std::round(overlap * sampleRate_), 0, static_cast<double>(buffer->frameLength())));
    if (frames == 0) {
        pass(false);
        return;
    }
    if (auto trimmed = dropLeadingFrames(*buffer, frames)) {
        // The trimmed buffer is stamped with the old end, so it joins the previous one without a
        // gap.
        const double at = *lastEnd_;
        lastEnd_ = at + (buffer->frameLength() - frames) / sampleRate_;
        if (downstream_) downstream_(trimmed, false, at);
    }
}

// ---- PCM converter -----------------------------------------------------------------------------

namespace {

constexpr EngineLogEmitter logTap{EngineLog::Category::engine};

// Converts `input` into `output` as all there is for now: the converter asks once more and hears
// that nothing more has come.
AVAudioConverter::OutputStatus convertAlone(AVAudioConverter& converter, AVAudioPCMBuffer& output,
                                            const std::shared_ptr<AVAudioPCMBuffer>& input) {
    bool given = false;
    return converter.convert(output, [&](AVAudioFrameCount, AVAudioConverter::InputStatus& inputStatus) {
        if (given) {
            // Reports no data for now rather than end of stream, so the converter can go on with
            // the next buffer and keep its resampling state.
            inputStatus = AVAudioConverter::InputStatus::noDataNow;
            return std::shared_ptr<AVAudioPCMBuffer>();
        }
        given = true;
        inputStatus = AVAudioConverter::InputStatus::haveData;
        return input;
    });
}

}  // namespace

// Accepts only packed interleaved Float32, for example 8 bytes per frame for stereo; otherwise the
// format is null and the text says why. The check for a positive sample rate also protects the
// division by it in convert().
AudioTapPCMConverter::SourceFormat AudioTapPCMConverter::sourceFormat(const AudioStreamBasicDescription& description,
                                                                      const AudioChannelLayout* layout) {
    const std::uint32_t channels = description.mChannelsPerFrame;
    const bool packedFloat = (description.mFormatFlags & kAudioFormatFlagIsFloat) &&
                             !(description.mFormatFlags & kAudioFormatFlagIsNonInterleaved) &&
                             description.mBitsPerChannel == 32 && description.mSampleRate > 0 && channels >= 1 &&
                             description.mBytesPerFrame == 4 * channels;
    if (!packedFloat) {
        return {nullptr, "not packed interleaved Float32 (" + std::to_string(channels) + "ch, " +
                             std::to_string(description.mBitsPerChannel) + "bit, flags " +
                             std::to_string(description.mFormatFlags) + ")"};
    }
    AudioChannelLayout chosen;
    if (layout) {
        chosen = *layout;
    } else {
        // Without a layout from the stream, one is chosen by channel count; tag 0 means there is
        // none for that count.
        chosen.mChannelLayoutTag = audioChannelLayoutTag(channels);
        if (chosen.mChannelLayoutTag == 0) return {nullptr, "no channel layout for " + std::to_string(channels) + "ch"};
    }
    auto format = AVAudioFormat::initWithStreamDescription(description, &chosen);
    if (!format) {
        return {nullptr, "AVAudioFormat rejected " + std::to_string(channels) + "ch layout " +
                             std::to_string(chosen.mChannelLayoutTag)};
    }
    return {format, {}};
}

// Feeds ones on every channel and looks for any nonzero output. Only output that has frames and is
// all zero counts as a missing mixdown; an error or an empty result does not.
bool AudioTapPCMConverter::converterMixesDown(AVAudioConverter& converter, const AVAudioFormat& source) {
    if (source.channelCount() < 2) return true;
    constexpr AVAudioFrameCount probeFrames = 4096;
    auto input = std::make_shared<AVAudioPCMBuffer>(converter.inputFormat(), probeFrames);
    for (std::size_t b = 0; b < input->bufferCount(); ++b) {
        float* samples = input->floatChannelData(b);
        // Interleaved stereo holds 4096 * 2 = 8192 floats in its one buffer; deinterleaved audio
        // has 4096 in each channel's buffer.
        const std::size_t count = probeFrames * (source.isInterleaved() ? source.channelCount() : 1);
        if (samples) std::fill(samples, samples + count, 1.0f);
    }
    input->setFrameLength(probeFrames);
    AVAudioPCMBuffer output(converter.outputFormat(), probeFrames + 64);
    const auto status = convertAlone(converter, output, input);
    bool silent = output.frameLength() > 0;
    if (const float* samples = output.floatChannelData(0)) {
        for (AVAudioFrameCount i = 0; i < output.frameLength() && silent; ++i) silent = samples[i] == 0;
    }
    // Clears the probe's signal from the converter, which goes on to process real audio.
    converter.reset();
    return !(status != AVAudioConverter::OutputStatus::error && output.frameLength() > 0 && silent);
}

// Writes the mean of each frame's channels, so full-scale input cannot exceed full scale: stereo
// 0.5 and 0.1 give 0.3. Channel c of frame f lies at f * channels + c.
void AudioTapPCMConverter::foldChannels(const AVAudioPCMBuffer& source, AVAudioPCMBuffer& mono) {
    const float* in = source.floatChannelData(0);
    float* out = mono.floatChannelData(0);
    const std::uint32_t channels = source.format()->channelCount();
    const AVAudioFrameCount frames = std::min(source.frameLength(), mono.frameCapacity());
    if (!in || !out || channels == 0) return;
    for (AVAudioFrameCount f = 0; f < frames; ++f) {
        float sum = 0;
        for (std::uint32_t c = 0; c < channels; ++c) sum += in[f * channels + c];
        out[f] = sum / static_cast<float>(channels);
    }
    mono.setFrameLength(frames);
}

void AudioTapPCMConverter::logRefusal(const std::string& reason) {
    // One message is enough: an unsupported stream would otherwise log for each buffer.
    if (didLogUnsupportedInput_) return;
    didLogUnsupportedInput_ = true;
    logTap("[AudioTap] SW sink cannot convert input, tap stays silent: " + reason);
}

// Tries a direct converter first and falls back to folding by hand. The old state is cleared up
// front, so a failure leaves converter_ null, which convert() checks.
void AudioTapPCMConverter::rebuildConverter(const std::shared_ptr<const AVAudioFormat>& source) {
    converter_.reset();
    converterInputFormat_.reset();
    foldsChannelsManually_ = false;
    const auto tap = audioTapFormat();
    const auto tag = source->channelLayout() ? source->channelLayout()->mChannelLayoutTag : 0;
    if (auto converter = AVAudioConverter::make(source, tap); converter && converterMixesDown(*converter, *source)) {
        converter_ = std::move(converter);
        converterInputFormat_ = source;
        return;
    }
    if (source->channelCount() > 1) {
        // Keeps the source's sample rate, so after folding the converter has only the resampling
        // left to do.
        auto mono = AVAudioFormat::make(AVAudioCommonFormat::pcmFormatFloat32, source->sampleRate(), 1, true);
        if (auto converter = AVAudioConverter::make(mono, tap)) {
            converter_ = std::move(converter);
            converterInputFormat_ = mono;
            foldsChannelsManually_ = true;
            logTap("[AudioTap] AVAudioConverter has no mixdown for layout " + std::to_string(tag) + " (" +
                   std::to_string(source->channelCount()) + "ch), folding channels in the tap");
            return;
        }
    }
    logRefusal("no usable converter from " + std::to_string(source->channelCount()) + "ch layout " +
               std::to_string(tag));
}

// Returns one chunk, or none when the input is unusable or the converter yields nothing.
std::vector<AudioTapPCMConverter::Converted> AudioTapPCMConverter::convert(const CMSampleBuffer& sampleBuffer) {
    std::lock_guard guard(lock_);
    const auto& description = sampleBuffer.formatDescription();
    const AudioStreamBasicDescription* stream = description ? description->streamBasicDescription() : nullptr;
    if (!stream || stream->mFormatID != kAudioFormatLinearPCM || sampleBuffer.numSamples() < 1 ||
        !sampleBuffer.dataBuffer()) {
        return {};
    }
    auto source = sourceFormat(*stream, description->channelLayout());
    if (!source.format) {
        logRefusal(source.refusal);
        return {};
    }
    // Formats are compared by value, since sourceFormat() builds a new object for each buffer. An
    // unchanged format keeps its converter, and after a failed build the next buffer tries again.
    if (!converter_ || !sourceFormat_ || !(*source.format == *sourceFormat_)) {
        rebuildConverter(source.format);
        sourceFormat_ = source.format;
        if (!converter_) return {};
    }
    const auto frames = static_cast<AVAudioFrameCount>(sampleBuffer.numSamples());
    auto input = std::make_shared<AVAudioPCMBuffer>(source.format, frames);
    const std::size_t bytes = static_cast<std::size_t>(frames) * stream->mBytesPerFrame;
    // The block must hold all the frames claimed, or the copy would read past its end.
    if (sampleBuffer.dataBuffer()->dataLength() < bytes) return {};
    std::memcpy(input->data(0), sampleBuffer.dataBuffer()->data(), bytes);
    input->setFrameLength(frames);
    if (foldsChannelsManually_) {
        // The converter was built for the mono format here, so the input must be folded before it
        // is handed over.
        auto mono = std::make_shared<AVAudioPCMBuffer>(converterInputFormat_, frames);
        foldChannels(*input, *mono);
        input = std::move(mono);
    }
    const double rate = stream->mSampleRate;
    // Room for the resampled length plus 64 spare frames: 1024 frames at 44100 Hz give 1115 + 64 =
    // 1179.
    auto output = std::make_shared<AVAudioPCMBuffer>(
        audioTapFormat(), static_cast<AVAudioFrameCount>(std::ceil(audioTapSampleRate / rate * frames)) + 64);
    const auto status = convertAlone(*converter_, *output, input);
    if (status == AVAudioConverter::OutputStatus::error || output->frameLength() == 0) return {};
    const double time = CMTimeGetSeconds(sampleBuffer.presentationTimeStamp());
    // The first buffer has no expected time and so counts as a break. After 1024 frames at 2.0 s
    // and 44100 Hz, about 2.023 is expected: 2.2 still continues, 2.5 does not.
    const bool continues = expectedNextPTS_ && std::fabs(time - *expectedNextPTS_) <= 0.25;
    // Counted in source frames and source rate, so the converter's output length does not shift
    // the expected time.
    expectedNextPTS_ = time + frames / rate;
    return {Converted{std::move(output), time, !continues}};
}

}  // namespace halvex
