#pragma once
// What ffprobe reads of the audio the tap suites record.
#include <filesystem>
#include <string>

#include "tests/support/core/Process.h"

namespace varnu::testing {

// The codec name, sample rate and channel count of the first audio stream of `file` as ffprobe
// reads them, one CSV line ("pcm_f32le,48000,1\n"); empty when it reads none.
inline std::string firstAudioStream(const std::filesystem::path& file) {
    return runProcess({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                       "stream=codec_name,sample_rate,channels", "-of", "csv=p=0", file.string()})
        .output;
}

}  // namespace varnu::testing
