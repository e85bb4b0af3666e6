#pragma once
// The Core Audio channel layout of interleaved PCM with a decoder's channel count.
#include "Platform/Media/AudioChannelLayoutTag.h"

namespace halvex {

// 1 mono, 2 stereo, 3 L R LFE, 4 MPEG 4.0 A, 5 MPEG 5.0 A, 6 MPEG 5.1 A, 7 MPEG 6.1 A, 8 MPEG 7.1 C;
// 0 or more than 8: discrete-in-order with the count in the low 16 bits.
platform::AudioChannelLayoutTag audioChannelLayoutTag(long channelCount);

}  // namespace halvex
