#pragma once
// ffmpeg-made files of the engine diagnostics suites (cached in the build tree by MediaFixtures).
#include <cmath>
#include <filesystem>
#include <string>

#include "Platform/Media/CGImage.h"
#include "tests/support/media/MediaFixtures.h"

namespace halvex::testing {

// 12 s of 160x120 H.264 at 25 fps (a keyframe every second) with 48 kHz AAC in MP4: frame 0 of
// every second is white and the rest black; every second begins with a 40 ms 1 kHz beep.
inline std::filesystem::path flashAndBeepMP4() {
    return varnu::testing::MediaFixtures::make(
        "engine-diagnostics-flash-beep-v1.mp4",
        {"-f",
         "lavfi",
         "-i",
         "nullsrc=size=160x120:rate=25:duration=12,format=gray,geq=lum='if(eq(mod(N\\,25)\\,0)\\,235\\,16)',"
         "format=yuv420p",
         "-f",
         "lavfi",
         "-i",
         "aevalsrc='if(lt(mod(t\\,1)\\,0.04)\\,0.8*sin(2*PI*1000*t)\\,0)':s=48000:d=12",
         "-map",
         "0:v",
         "-map",
         "1:a",
         "-c:v",
         "libx264",
         "-preset",
         "ultrafast",
         "-pix_fmt",
         "yuv420p",
         "-g",
         "25",
         "-keyint_min",
         "25",
         "-sc_threshold",
         "0",
         "-c:a",
         "aac",
         "-b:a",
         "96k",
         "-movflags",
         "+faststart"});
}

// 12 s of 160x120 H.264 at 25 fps, a keyframe every second, numbered by its grey level: every frame
// of second s has the luma 16 + 18 s (full-range grey steps of about 0.07).
inline std::filesystem::path secondNumberedMP4() {
    return varnu::testing::MediaFixtures::make(
        "engine-diagnostics-numbered-v1.mp4",
        {"-f",
         "lavfi",
         "-i",
         "nullsrc=size=160x120:rate=25:duration=12,format=gray,geq=lum='16+18*floor(N/25)',format=yuv420p",
         "-f",
         "lavfi",
         "-i",
         "anullsrc=r=48000:cl=stereo",
         "-t",
         "12",
         "-map",
         "0:v",
         "-map",
         "1:a",
         "-c:v",
         "libx264",
         "-preset",
         "ultrafast",
         "-pix_fmt",
         "yuv420p",
         "-g",
         "25",
         "-keyint_min",
         "25",
         "-sc_threshold",
         "0",
         "-c:a",
         "aac",
         "-b:a",
         "64k",
         "-movflags",
         "+faststart"});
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
