#pragma once
// The few AVFAudio types the engine's audio tap uses: PCM formats, PCM buffers and a converter
// between formats (rate, sample format, channel count, interleaving), backed by libswresample.
// A converter to fewer channels mixes down by the source layout; a layout libswresample cannot
// place (a discrete layout) makes the converter refuse at creation, as the platform's converter
// refuses layouts it cannot map.
//
// Formats are immutable and shared; a buffer belongs to one thread at a time; a converter is used
// by one thread at a time.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Media/CoreAudioTypes.h"

namespace platform {

enum class AVAudioCommonFormat { otherFormat, pcmFormatFloat32, pcmFormatFloat64, pcmFormatInt16, pcmFormatInt32 };
using AVAudioFrameCount = std::uint32_t;
using AVAudioChannelCount = std::uint32_t;

class AVAudioFormat {
public:
    // Deinterleaved 32-bit float (the platform's standard format); none for a zero rate or count.
    static std::shared_ptr<const AVAudioFormat> standardFormat(double sampleRate, AVAudioChannelCount channels);
    static std::shared_ptr<const AVAudioFormat> make(AVAudioCommonFormat format, double sampleRate,
                                                     AVAudioChannelCount channels, bool interleaved);
    // From a stream description and a layout; none when the description is not linear PCM of a
    // common format, or when it has more than two channels and no layout, or a layout whose channel
    // count differs.
    static std::shared_ptr<const AVAudioFormat> initWithStreamDescription(
        const AudioStreamBasicDescription& description, const AudioChannelLayout* layout);

    AVAudioCommonFormat commonFormat() const { return commonFormat_; }
    double sampleRate() const { return sampleRate_; }
    AVAudioChannelCount channelCount() const { return channelCount_; }
    bool isInterleaved() const { return interleaved_; }
    bool isStandard() const { return commonFormat_ == AVAudioCommonFormat::pcmFormatFloat32 && !interleaved_; }
    // One channel lays out the same either way: one buffer.
    const std::optional<AudioChannelLayout>& channelLayout() const { return layout_; }
    std::uint32_t bytesPerSample() const;
    AudioStreamBasicDescription streamDescription() const;

    bool operator==(const AVAudioFormat&) const = default;

private:
    AVAudioFormat() = default;
    AVAudioCommonFormat commonFormat_ = AVAudioCommonFormat::otherFormat;
    double sampleRate_ = 0;
    AVAudioChannelCount channelCount_ = 0;
    bool interleaved_ = false;
    std::optional<AudioChannelLayout> layout_;
};

class AVAudioPCMBuffer {
public:
    // A buffer of `capacity` frames, all zero, frameLength 0.
    AVAudioPCMBuffer(std::shared_ptr<const AVAudioFormat> format, AVAudioFrameCount capacity);

    const std::shared_ptr<const AVAudioFormat>& format() const { return format_; }
    AVAudioFrameCount frameCapacity() const { return capacity_; }
    AVAudioFrameCount frameLength() const { return length_; }
    void setFrameLength(AVAudioFrameCount length) { length_ = std::min(length, capacity_); }
    // The buffers: one per channel for a deinterleaved format, one for an interleaved one.
    std::size_t bufferCount() const { return buffers_.size(); }
    std::uint8_t* data(std::size_t buffer) { return buffers_[buffer].data(); }
    const std::uint8_t* data(std::size_t buffer) const { return buffers_[buffer].data(); }
    // Float formats only (null otherwise): the samples of buffer `buffer`.
    float* floatChannelData(std::size_t buffer);
    const float* floatChannelData(std::size_t buffer) const;

private:
    std::shared_ptr<const AVAudioFormat> format_;
    AVAudioFrameCount capacity_;
    AVAudioFrameCount length_ = 0;
    std::vector<std::vector<std::uint8_t>> buffers_;
};

class AVAudioConverter {
public:
    enum class InputStatus { haveData, noDataNow, endOfStream };
    enum class OutputStatus { haveData, inputRanDry, endOfStream, error };
    // Asked for input with the frames the converter would like; sets the status and returns a
    // buffer (or null with noDataNow / endOfStream).
    using InputBlock = std::function<std::shared_ptr<AVAudioPCMBuffer>(AVAudioFrameCount, InputStatus&)>;

    // None when the formats cannot be converted (unknown sample formats, a layout that cannot be mixed).
    static std::unique_ptr<AVAudioConverter> make(std::shared_ptr<const AVAudioFormat> from,
                                                  std::shared_ptr<const AVAudioFormat> to);
    ~AVAudioConverter();

    // Fills `output` (from frame 0; frameLength set) with what the input block supplies until the
    // block has nothing now, the stream ends or the output is full.
    OutputStatus convert(AVAudioPCMBuffer& output, const InputBlock& input, std::string* error = nullptr);
    // Drops samples held for rate conversion.
    void reset();

    const std::shared_ptr<const AVAudioFormat>& inputFormat() const { return from_; }
    const std::shared_ptr<const AVAudioFormat>& outputFormat() const { return to_; }

private:
    struct Engine;
    AVAudioConverter() = default;
    std::shared_ptr<const AVAudioFormat> from_;
    std::shared_ptr<const AVAudioFormat> to_;
    std::unique_ptr<Engine> engine_;
};

}  // namespace platform
