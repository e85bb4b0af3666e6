/*
 * Builds and recognises the interleaved 32-bit float PCM description, and works out how many
 * channels a layout names from whichever of its three forms the tag selects.
 */
#include "Platform/Media/CoreAudioTypes.h"

#include <bit>

namespace platform {

AudioStreamBasicDescription AudioStreamBasicDescription::float32Interleaved(double sampleRate, std::uint32_t channels) {
    AudioStreamBasicDescription d;
    d.mSampleRate = sampleRate;
    d.mFormatID = kAudioFormatLinearPCM;
    d.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked;
    // Uncompressed audio has one frame per packet, so both sizes match: 8 bytes for stereo.
    d.mBytesPerPacket = 4 * channels;
    d.mFramesPerPacket = 1;
    d.mBytesPerFrame = 4 * channels;
    d.mChannelsPerFrame = channels;
    d.mBitsPerChannel = 32;
    return d;
}

// The packed flag, sample rate and packet fields are not checked; zero channels is refused.
bool AudioStreamBasicDescription::isFloat32Interleaved() const {
    return mFormatID == kAudioFormatLinearPCM && (mFormatFlags & kAudioFormatFlagIsFloat) &&
           !(mFormatFlags & kAudioFormatFlagIsNonInterleaved) && !(mFormatFlags & kAudioFormatFlagIsBigEndian) &&
           mBitsPerChannel == 32 && mChannelsPerFrame > 0 && mBytesPerFrame == 4 * mChannelsPerFrame;
}

std::uint32_t AudioChannelLayout::numberOfChannels() const {
    if (mChannelLayoutTag == kAudioChannelLayoutTag_UseChannelDescriptions) {
        return static_cast<std::uint32_t>(mChannelDescriptions.size());
    }
    if (mChannelLayoutTag == kAudioChannelLayoutTag_UseChannelBitmap) {
        // One channel per set bit: a bitmap of 0b1011 gives 3.
        return static_cast<std::uint32_t>(std::popcount(mChannelBitmap));
    }
    return AudioChannelLayoutTag_GetNumberOfChannels(mChannelLayoutTag);
}

}  // namespace platform
