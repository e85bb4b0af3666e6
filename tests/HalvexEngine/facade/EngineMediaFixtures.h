#pragma once
// ffmpeg-made files of the engine diagnostics suites (cached in the build tree by MediaFixtures).
#include <cmath>
#include <filesystem>
#include <string>

#include "Platform/Media/CGImage.h"
#include "tests/support/media/FFmpegArguments.h"
#include "tests/support/media/MediaFixtures.h"

namespace halvex::testing {

// 12 s of 160x120 H.264 at 25 fps (a keyframe every second) with 48 kHz AAC in MP4: frame 0 of
// every second is white and the rest black; every second begins with a 40 ms 1 kHz beep.
inline std::filesystem::path flashAndBeepMP4() {
    using namespace varnu::testing::ffmpeg_fixture;
    return varnu::testing::MediaFixtures::make(
        "engine-diagnostics-flash-beep-v1.mp4",
        joined(generatedInputs(flashEverySecond("160x120", 12), beepEverySecond(12)), videoThenAudio(),
               h264KeyframeEvery25Frames("yuv420p"), aac("96k"), Arguments{"-movflags", "+faststart"}));
}

// 12 s of 160x120 H.264 at 25 fps, a keyframe every second, numbered by its grey level: every frame
// of second s has the luma 16 + 18 s (full-range grey steps of about 0.07).
inline std::filesystem::path secondNumberedMP4() {
    using namespace varnu::testing::ffmpeg_fixture;
    return varnu::testing::MediaFixtures::make(
        "engine-diagnostics-numbered-v1.mp4",
        joined(generatedInputs(
                   "nullsrc=size=160x120:rate=25:duration=12,format=gray,geq=lum='16+18*floor(N/25)',format=yuv420p",
                   "anullsrc=r=48000:cl=stereo"),
               Arguments{"-t", "12"}, videoThenAudio(), h264KeyframeEvery25Frames("yuv420p"), aac("64k"),
               Arguments{"-movflags", "+faststart"}));
}

// The second a still of secondNumberedMP4 shows, read off its mean grey (RGBA pixels).
inline int numberedSecondOf(const platform::CGImage& image) {
    double sum = 0;
    std::size_t count = 0;
    for (std::size_t y = 0; y < image.height(); ++y) {
        const auto* row = image.pixels().data() + y * image.bytesPerRow();
        for (std::size_t x = 0; x < image.width(); ++x) {
            sum += row[x * 4 + 1];  // green carries grey
            ++count;
        }
    }
    const double grey = count ? sum / count : 0;
    return static_cast<int>(std::lround((grey - 16.0) / 18.0));
}

}  // namespace halvex::testing
