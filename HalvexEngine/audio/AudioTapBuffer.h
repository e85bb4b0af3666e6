#pragma once
// What the audio tap hands the app: a copy of the played audio as 48 kHz mono Float32 PCM, stamped
// with its position on the source timeline, and the chunks the tap decoders return. Plain values;
// the PCM buffer is shared and not written after it is handed on.
#include <memory>

#include "Platform/AVFoundation/AVFAudio.h"

namespace halvex {

struct AudioTapBuffer {
    std::shared_ptr<platform::AVAudioPCMBuffer> buffer;  // in the tap format
    double sourceTime = 0;                               // seconds: the first frame's time
    bool discontinuity = false;                          // not a continuation of the previous buffer
};

struct AudioTapChunk {
    std::shared_ptr<platform::AVAudioPCMBuffer> buffer;  // in the tap format
    double ptsSeconds = 0;                               // the decoder's time of the first frame
};

constexpr double audioTapSampleRate = 48000;

// The tap format: the standard (deinterleaved Float32) format at 48 kHz with one channel; a new
// object each call.
std::shared_ptr<const platform::AVAudioFormat> audioTapFormat();

}  // namespace halvex
