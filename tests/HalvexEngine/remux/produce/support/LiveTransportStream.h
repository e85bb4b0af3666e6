#pragma once
// The MPEG-TS the live suites feed the producer and the session with.
#include <filesystem>
#include <string>

#include "tests/support/media/FFmpegArguments.h"
#include "tests/support/media/MediaFixtures.h"

namespace varnu::testing {

// `seconds` of 320x240 H.264 at 25 fps (libx264 "veryfast") with a keyframe every second and none
// at a scene cut, and stereo AAC at 64 kb/s, in MPEG-TS; made once as `name`.
inline std::filesystem::path liveTransportStreamFixture(const std::string& name, int seconds) {
    using namespace ffmpeg_fixture;
    return MediaFixtures::make(name, joined(patternAndTone("testsrc2", "320x240", seconds),
                                            Arguments{"-c:v", "libx264", "-preset", "veryfast", "-g", "25",
                                                      "-keyint_min", "25", "-sc_threshold", "0"},
                                            aac("64k"), Arguments{"-f", "mpegts"}));
}

}  // namespace varnu::testing
