#pragma once
// Feeds the tap from the software route: each decoded PCM sample buffer (interleaved Float32, any
// channel count) becomes one buffer in the tap format, stamped with its presentation time and
// flagged when it does not continue the previous one. Mixes down through AVAudioConverter, or by a
// plain average of the channels when the converter cannot mix the layout. Thread-safe (a lock).
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "HalvexEngine/audio/AudioTapBuffer.h"
#include "Platform/Media/CMSampleBuffer.h"

namespace halvex {

class AudioTapPCMConverter {
public:
    struct Converted {
        std::shared_ptr<platform::AVAudioPCMBuffer> buffer;
        double time = 0;
        bool discontinuity = false;
    };

    // Zero or one result.
    std::vector<Converted> convert(const platform::CMSampleBuffer& sampleBuffer);

    // The source format of a stream description, or the reason it is refused.
    struct SourceFormat {
        std::shared_ptr<const platform::AVAudioFormat> format;
        std::string refusal;
    };
    static SourceFormat sourceFormat(const platform::AudioStreamBasicDescription& description,
                                     const platform::AudioChannelLayout* layout);
    // Whether the converter really mixes a multichannel source down (it does not when all-ones
    // input comes out as silence).
    static bool converterMixesDown(platform::AVAudioConverter& converter, const platform::AVAudioFormat& source);
    // Each frame's channels averaged into `mono` (frameLength set).
    static void foldChannels(const platform::AVAudioPCMBuffer& source, platform::AVAudioPCMBuffer& mono);

    bool foldsChannelsManually() const { return foldsChannelsManually_; }

private:
    void rebuildConverter(const std::shared_ptr<const platform::AVAudioFormat>& source);
    void logRefusal(const std::string& reason);

    std::mutex lock_;
    std::unique_ptr<platform::AVAudioConverter> converter_;
    std::shared_ptr<const platform::AVAudioFormat> sourceFormat_;
    std::shared_ptr<const platform::AVAudioFormat> converterInputFormat_;
    bool foldsChannelsManually_ = false;
    std::optional<double> expectedNextPTS_;
    bool didLogUnsupportedInput_ = false;
};

}  // namespace halvex
