#pragma once
// Core Audio's description of a stream of audio and of its channel layout, as audio format
// descriptions carry them. Plain values.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Platform/Media/AudioChannelLayoutTag.h"
#include "Platform/Media/FourCharCode.h"

namespace platform {

// Audio format identifiers (mFormatID).
constexpr FourCharCode kAudioFormatLinearPCM = fourCharCode("lpcm");
constexpr FourCharCode kAudioFormatMPEG4AAC = fourCharCode("aac ");
constexpr FourCharCode kAudioFormatAC3 = fourCharCode("ac-3");
constexpr FourCharCode kAudioFormatEnhancedAC3 = fourCharCode("ec-3");
constexpr FourCharCode kAudioFormatFLAC = fourCharCode("flac");
constexpr FourCharCode kAudioFormatOpus = fourCharCode("opus");
constexpr FourCharCode kAudioFormatMPEGLayer3 = fourCharCode(".mp3");
constexpr FourCharCode kAudioFormatAppleLossless = fourCharCode("alac");

// Linear PCM flags (mFormatFlags).
constexpr std::uint32_t kAudioFormatFlagIsFloat = 1u << 0;
constexpr std::uint32_t kAudioFormatFlagIsBigEndian = 1u << 1;
constexpr std::uint32_t kAudioFormatFlagIsSignedInteger = 1u << 2;
constexpr std::uint32_t kAudioFormatFlagIsPacked = 1u << 3;
constexpr std::uint32_t kAudioFormatFlagIsNonInterleaved = 1u << 5;

struct AudioStreamBasicDescription {
    double mSampleRate = 0;
    FourCharCode mFormatID = 0;
    std::uint32_t mFormatFlags = 0;
    std::uint32_t mBytesPerPacket = 0;
    std::uint32_t mFramesPerPacket = 0;
    std::uint32_t mBytesPerFrame = 0;
    std::uint32_t mChannelsPerFrame = 0;
    std::uint32_t mBitsPerChannel = 0;
    std::uint32_t mReserved = 0;

    bool operator==(const AudioStreamBasicDescription&) const = default;

    // Interleaved 32-bit float PCM (flags float | packed), the output of the engine's decoders.
    static AudioStreamBasicDescription float32Interleaved(double sampleRate, std::uint32_t channels);
    bool isFloat32Interleaved() const;
};

// One channel of a layout described channel by channel (tag 0, kAudioChannelLayoutTag_UseChannelDescriptions).
struct AudioChannelDescription {
    std::uint32_t mChannelLabel = 0;
    std::uint32_t mChannelFlags = 0;
    std::array<float, 3> mCoordinates{};
    bool operator==(const AudioChannelDescription&) const = default;
};

constexpr AudioChannelLayoutTag kAudioChannelLayoutTag_UseChannelDescriptions = 0;
constexpr AudioChannelLayoutTag kAudioChannelLayoutTag_UseChannelBitmap = 1u << 16;

struct AudioChannelLayout {
    AudioChannelLayoutTag mChannelLayoutTag = 0;
    std::uint32_t mChannelBitmap = 0;
    std::vector<AudioChannelDescription> mChannelDescriptions;

    bool operator==(const AudioChannelLayout&) const = default;

    // The size of the platform's variable-length layout record: 12 bytes of header and 20 per
    // description, with room for one description at least (so never below 32).
    std::size_t byteSize() const { return 12 + 20 * (mChannelDescriptions.empty() ? 1 : mChannelDescriptions.size()); }
    // The channel count the layout names: from the tag, or the descriptions for tag 0.
    std::uint32_t numberOfChannels() const;
};

}  // namespace platform
