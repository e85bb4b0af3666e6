/*
 * Has ffmpeg write a synthetic HLS stream, then reads the playlist back into two parallel lists of
 * segment files and durations.
 */
#include "tests/support/remux/RemuxFixtures.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tests/support/disc/FixtureTools.h"

namespace varnu::testing {

FMP4HLSFixture fmp4HLS(const std::string& name, int seconds, int width, int height, int segmentSeconds) {
    const auto size = std::to_string(width) + "x" + std::to_string(height);
    // The cache key holds only the name, so a call with another size or length needs another name.
    const auto dir = cachedFixture("fmp4-hls-" + name, [&](const std::filesystem::path& work) {
        // 25 frames between keyframes at 25 fps, with scene cuts off, puts a keyframe on each
        // whole second, where segments can be cut.
        runFixtureTool({"ffmpeg", "-nostdin", "-y", "-loglevel", "error",
                        "-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=25:duration=" + std::to_string(seconds),
                        "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=" + std::to_string(seconds),
                        "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "25",
                        "-keyint_min", "25", "-sc_threshold", "0", "-c:a", "aac", "-b:a", "64k",
                        "-f", "hls", "-hls_time", std::to_string(segmentSeconds), "-hls_playlist_type", "vod",
                        "-hls_segment_type", "fmp4", "-hls_fmp4_init_filename", "init.mp4",
                        "-hls_segment_filename", "seg%d.m4s", "index.m3u8"},
                       work);
    });
    FMP4HLSFixture fixture;
    fixture.directory = dir;
    fixture.playlist = dir / "index.m3u8";
    fixture.initSegment = dir / "init.mp4";
    std::ifstream in(fixture.playlist);
    std::string line;
    // Negative means no duration is waiting for its file; a file line without one before it is
    // skipped.
    double pending = -1;
    while (std::getline(in, line)) {
        if (line.rfind("#EXTINF:", 0) == 0) {
            // stod stops at the comma, so "#EXTINF:1.000000," gives 1.0.
            pending = std::stod(line.substr(8));
        } else if (!line.empty() && line[0] != '#' && pending >= 0) {
            fixture.segments.push_back(dir / line);
            fixture.durations.push_back(pending);
            fixture.totalSeconds += pending;
            pending = -1;
        }
    }
    // Stops a test here rather than letting it run on an empty stream.
    if (fixture.segments.empty()) throw std::runtime_error("fixture playlist lists no segments: " + fixture.playlist.string());
    return fixture;
}

FMP4HLSFixture smallFMP4HLS() { return fmp4HLS("small", 6, 320, 240, 1); }

}  // namespace varnu::testing
