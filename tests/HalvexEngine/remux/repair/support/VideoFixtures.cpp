/*
 * Builds three small test videos by handing ffmpeg argument lists to MediaFixtures::make under
 * fixed file names and returning the resulting paths. Pictures and sound come from lavfi
 * generators, so no input media is needed, and the Matroska H.264 file is remuxed from the MP4 one
 * instead of being encoded again.
 */
#include "tests/HalvexEngine/remux/repair/support/VideoFixtures.h"

#include "tests/support/media/MediaFixtures.h"

namespace varnu::testing {

std::filesystem::path h264BFramesMP4() {
    return MediaFixtures::make("h264-bframes.mp4",
                               {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-f", "lavfi", "-i",
                                "sine=frequency=440:sample_rate=48000", "-t", "2", "-map", "0:v", "-map", "1:a", "-c:v",
                                "libx264", "-preset", "veryfast", "-bf", "3", "-g", "25", "-keyint_min", "25",
                                "-sc_threshold", "0", "-pix_fmt", "yuv420p", "-c:a", "aac", "-ac", "2"});
}

std::filesystem::path h264BFramesMatroska() {
    // Calling the MP4 fixture here makes sure the input exists first.
    return MediaFixtures::make("h264-bframes.mkv", {"-i", h264BFramesMP4().string(), "-c", "copy"});
}

std::filesystem::path untaggedHEVC10() {
    return MediaFixtures::make("hevc10-untagged.mkv", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=24", "-t", "1",
                                                       "-pix_fmt", "yuv420p10le", "-c:v", "libx265", "-x265-params",
                                                       "log-level=error:keyint=12"});
}

}  // namespace varnu::testing
