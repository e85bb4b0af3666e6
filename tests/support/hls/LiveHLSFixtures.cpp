/*
 * Makes HLS segments by running ffmpeg on a generated picture and tone, and gives them to tests in
 * memory or, for the finite HEVC stream, as a directory. Each fixture is built in a work directory
 * inside cachedFixture; for the live sets the playlist is then parsed for the order and durations
 * of the segments. Those sets sit in function-local statics, so a process loads each once and its
 * callers share one read-only copy. An unreadable file or a playlist without segments throws.
 */
#include "tests/support/hls/LiveHLSFixtures.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tests/support/core/Process.h"
#include "tests/support/disc/FixtureTools.h"
#include "tests/support/media/FFmpegArguments.h"

namespace varnu::testing {
namespace {

std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The segments a media playlist lists, loaded from `directory`.
std::vector<LiveHLSSegment> loadPlaylist(const std::filesystem::path& directory, const std::string& playlist) {
    std::istringstream lines(readAll(directory / playlist));
    std::vector<LiveHLSSegment> segments;
    std::string line;
    double duration = 0;
    while (std::getline(lines, line)) {
        if (line.rfind("#EXTINF:", 0) == 0) {
            // The duration comes before its URI line and is kept until that line arrives. stod
            // stops at the comma, so "#EXTINF:1.000000," gives 1.0.
            duration = std::stod(line.substr(8));
        } else if (!line.empty() && line[0] != '#') {
            segments.push_back({readAll(directory / line), duration});
        }
    }
    // An empty set would otherwise fail far from here, since the origin takes sequence numbers
    // modulo the segment count.
    if (segments.empty()) throw std::runtime_error("no segments in " + (directory / playlist).string());
    return segments;
}

namespace ff = ffmpeg_fixture;

// `seconds` of the small test pattern and the tone as H.264 (a keyframe every second, `maps` giving
// the streams) and AAC at 64 kb/s, in a finished playlist of one-second segments, then `outputs`.
ff::Arguments h264AACInOneSecondSegments(int seconds, const ff::Arguments& maps, const ff::Arguments& outputs) {
    return ff::command(ff::joined(ff::patternAndTone("testsrc", "160x120", seconds), maps,
                                  ff::h264KeyframeEvery25Frames(), ff::aac("64k"), ff::hlsVOD(1), outputs));
}

std::string syncsafe(std::uint32_t value) {
    return {static_cast<char>((value >> 21) & 0x7F), static_cast<char>((value >> 14) & 0x7F),
            static_cast<char>((value >> 7) & 0x7F), static_cast<char>(value & 0x7F)};
}

}  // namespace

// Built from the inside out, because each size counts the bytes after its header. The body is 44
// characters of owner name, a NUL and 8 timestamp bytes, 53 in all; the ten-byte frame header
// makes it 63, the size written in the tag header.
std::string packedAudioTimestampTag(std::int64_t timestamp90k) {
    std::string body = "com.apple.streaming.transportStreamTimestamp";
    body.push_back('\0');
    for (int shift = 56; shift >= 0; shift -= 8) body.push_back(static_cast<char>((timestamp90k >> shift) & 0xFF));
    std::string frame = "PRIV" + syncsafe(static_cast<std::uint32_t>(body.size())) + std::string(2, '\0') + body;
    // The length 6 is passed because the literal holds NULs, and the string would otherwise end at
    // the first.
    return std::string("ID3\x04\x00\x00", 6) + syncsafe(static_cast<std::uint32_t>(frame.size())) + frame;
}

const std::vector<LiveHLSSegment>& liveMuxedSegments() {
    // Initialised by the first call, and only once even when threads race; if loading throws, the
    // next call tries again.
    static const std::vector<LiveHLSSegment> segments = [] {
        const auto dir = cachedFixture("live-muxed-v1", [](const std::filesystem::path& work) {
            runFixtureTool(h264AACInOneSecondSegments(30, {}, {"-hls_segment_filename", "seg%03d.ts", "index.m3u8"}),
                           work);
        });
        return loadPlaylist(dir, "index.m3u8");
    }();
    return segments;
}

const LiveDemuxedSegments& liveDemuxedSegments() {
    static const LiveDemuxedSegments segments = [] {
        const auto dir = cachedFixture("live-demuxed-v1", [](const std::filesystem::path& work) {
            // %v is the variant's place in the stream map: 0 is the video and 1 the audio, hence
            // out_0 and out_1 below.
            runFixtureTool(h264AACInOneSecondSegments(12, ff::videoThenAudio(),
                                                      {"-var_stream_map", "v:0,agroup:aud a:0,agroup:aud",
                                                       "-hls_segment_filename", "seg_%v_%03d.ts", "out_%v.m3u8"}),
                           work);
            // Packed audio: each audio segment's ADTS frames behind an ID3 tag with its first PTS.
            const auto audio = loadPlaylist(work, "out_1.m3u8");
            std::string list;
            for (std::size_t i = 0; i < audio.size(); ++i) {
                // Rebuilds the name that %03d gave: segment 7 is seg_1_007.ts, segment 11 is
                // seg_1_011.ts. The padding holds for indexes up to 99.
                const std::string ts = "seg_1_" + std::string(i < 10 ? "00" : "0") + std::to_string(i) + ".ts";
                const std::string adts = "packed_" + std::to_string(i) + ".adts";
                runFixtureTool(ff::command({"-i", ts, "-c:a", "copy", "-f", "adts", adts}), work);
                // Reads the PTS of the first audio packet alone. MPEG-TS counts in 90 kHz ticks,
                // the unit the tag needs, so nothing is converted. No work directory is passed
                // here, hence the full path.
                const auto probe = runProcess({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                                               "packet=pts", "-of", "csv=p=0", "-read_intervals", "%+#1",
                                               (work / ts).string()});
                if (probe.exitCode != 0) throw std::runtime_error("ffprobe failed on " + ts);
                const std::int64_t pts = std::stoll(probe.output);
                writeText(work / ("packed_" + std::to_string(i) + ".aac"),
                          packedAudioTimestampTag(pts) + readAll(work / adts));
                // Kept beside the segments so that loading from the cache needs no second probe.
                list += std::to_string(pts) + "\n";
            }
            writeText(work / "packed.txt", list);
        });
        LiveDemuxedSegments result;
        result.video = loadPlaylist(dir, "out_0.m3u8");
        result.audio = loadPlaylist(dir, "out_1.m3u8");
        std::istringstream timestamps(readAll(dir / "packed.txt"));
        std::string line;
        // Line i belongs to audio segment i, so the packed segment takes over that segment's
        // duration.
        for (std::size_t i = 0; std::getline(timestamps, line) && !line.empty(); ++i) {
            result.packedTimestamps90k.push_back(std::stoll(line));
            result.packedAudio.push_back(
                {readAll(dir / ("packed_" + std::to_string(i) + ".aac")), result.audio[i].duration});
        }
        return result;
    }();
    return segments;
}

std::filesystem::path vodHEVCDirectory() {
    return cachedFixture("vod-hevc-v1", [](const std::filesystem::path& work) {
        // Equal keyint and min-keyint fix a keyframe at every 25th frame, which gives the packager
        // a place to cut each second.
        runFixtureTool(ff::command(ff::joined(ff::patternAndTone("testsrc", "160x120", 6),
                                              ff::Arguments{"-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
                                                            "keyint=25:min-keyint=25:log-level=error"},
                                              ff::aac("64k"), ff::hlsVOD(1),
                                              ff::Arguments{"-hls_segment_filename", "seg%03d.ts", "index.m3u8"})),
                       work);
    });
}

}  // namespace varnu::testing
