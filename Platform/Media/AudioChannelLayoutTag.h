#pragma once
// Core Audio's channel-layout tags: the layout kind in the high 16 bits, the channel count in the
// low 16 bits. Only the tags the engine hands out are named.
#include <cstdint>

namespace platform {

using AudioChannelLayoutTag = std::uint32_t;

constexpr AudioChannelLayoutTag kAudioChannelLayoutTag_Mono = (100u << 16) | 1;
constexpr AudioChannelLayoutTag kAudioChannelLayoutTag_Stereo = (101u << 16) | 2;
constexpr AudioChannelLayoutTag kAudioChannelLayoutTag_MPEG_4_0_A = (115u << 16) | 4;
constexpr AudioChannelLayoutTag kAudioChannelLayoutTag_MPEG_5_0_A = (117u << 16) | 5;
constexpr AudioChannelLayoutTag kAudioChannelLayoutTag_MPEG_5_1_A = (121u << 16) | 6;
constexpr AudioChannelLayoutTag kAudioChannelLayoutTag_MPEG_6_1_A = (125u << 16) | 7;
constexpr AudioChannelLayoutTag kAudioChannelLayoutTag_MPEG_7_1_C = (128u << 16) | 8;
constexpr AudioChannelLayoutTag kAudioChannelLayoutTag_DVD_4 = (133u << 16) | 3;  // L R LFE
constexpr AudioChannelLayoutTag kAudioChannelLayoutTag_DiscreteInOrder = 147u << 16;

constexpr std::uint32_t AudioChannelLayoutTag_GetNumberOfChannels(AudioChannelLayoutTag tag) {
    return tag & 0xFFFFu;
}

}  // namespace platform
