#include "tests/support/avfoundation/HLSPlaybackFixtures.h"

#include <fstream>
#include <functional>
#include <stdexcept>
#include <vector>

#include <unistd.h>

#include "tests/support/disc/FixtureTools.h"

namespace varnu::testing {
namespace {

HLSPresentation make(const std::string& name, const std::vector<std::string>& arguments, double duration, int rate,
                     const std::string& codecs, const std::function<void(const std::filesystem::path&)>& prepare = {}) {
    const auto dir = cachedFixture(name, [&](const std::filesystem::path& work) {
        if (prepare) prepare(work);
        std::vector<std::string> argv{"ffmpeg", "-nostdin", "-y", "-loglevel", "error"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        argv.push_back("video.m3u8");
        runFixtureTool(argv, work);
        writeText(
            work / "master.m3u8",
            "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-INDEPENDENT-SEGMENTS\n#EXT-X-STREAM-INF:BANDWIDTH=2000000,CODECS=\"" +
                codecs + "\",RESOLUTION=320x240\nvideo.m3u8\n");
    });
    return HLSPresentation{dir, "master.m3u8", "video.m3u8", duration, rate};
}

// The encoder's options, then the audio's and the playlist's that follow them.
std::vector<std::string> joined(std::vector<std::string> first, const std::vector<std::string>& then) {
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

// Stereo AAC, and a finished playlist of two-second segments with the segment options given.
std::vector<std::string> withStereoAACInTwoSecondSegments(const std::vector<std::string>& segments) {
    return joined({"-c:a", "aac", "-ac", "2", "-f", "hls", "-hls_time", "2", "-hls_list_size", "0",
                   "-hls_playlist_type", "vod"},
                  segments);
}

}  // namespace

std::filesystem::path writeMaster(const HLSPresentation& presentation, const std::string& name,
                                  const std::string& codecs) {
    const auto path = presentation.directory / name;
    // Suites running at once may write the same file: each writes its own and renames it into place.
    const auto temporary = presentation.directory / (".tmp-" + std::to_string(::getpid()) + "-" + name);
    writeText(temporary, "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-STREAM-INF:BANDWIDTH=2000000,CODECS=\"" + codecs +
                             "\",RESOLUTION=320x240\n" + presentation.media + "\n");
    std::filesystem::rename(temporary, path);
    return path;
}

HLSPresentation hlsH264AAC() {
    return make("hls-play-h264-aac-v1",
                {"-f",
                 "lavfi",
                 "-i",
                 "testsrc2=size=320x240:rate=25:duration=6",
                 "-f",
                 "lavfi",
                 "-i",
                 "sine=frequency=440:sample_rate=48000:duration=6",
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
                 "-ac",
                 "2",
                 "-b:a",
                 "96k",
                 "-f",
                 "hls",
                 "-hls_time",
                 "1",
                 "-hls_list_size",
                 "0",
                 "-hls_playlist_type",
                 "vod",
                 "-hls_segment_filename",
                 "seg%03d.ts"},
                6, 25, "avc1.64001e,mp4a.40.2");
}

namespace {

// The ffmpeg arguments of 6 s of 320x240 H.264 High (level 3.0) with stereo AAC in one-second
// fragmented-MP4 segments; `keyframes` are the video's keyframe options.
std::vector<std::string> fragmentedH264AACArguments(const std::vector<std::string>& keyframes) {
    std::vector<std::string> arguments{
        "-f",         "lavfi",   "-i",       "testsrc2=size=320x240:rate=25:duration=6",
        "-f",         "lavfi",   "-i",       "sine=frequency=440:sample_rate=48000:duration=6",
        "-map",       "0:v",     "-map",     "1:a",
        "-c:v",       "libx264", "-preset",  "veryfast",
        "-profile:v", "high",    "-level:v", "3.0",
        "-pix_fmt",   "yuv420p"};
    arguments.insert(arguments.end(), keyframes.begin(), keyframes.end());
    const std::vector<std::string> audioAndSegments{"-c:a",
                                                    "aac",
                                                    "-ac",
                                                    "2",
                                                    "-b:a",
                                                    "96k",
                                                    "-f",
                                                    "hls",
                                                    "-hls_time",
                                                    "1",
                                                    "-hls_list_size",
                                                    "0",
                                                    "-hls_playlist_type",
                                                    "vod",
                                                    "-hls_segment_type",
                                                    "fmp4",
                                                    "-hls_fmp4_init_filename",
                                                    "init.mp4",
                                                    "-hls_segment_filename",
                                                    "seg%03d.m4s"};
    arguments.insert(arguments.end(), audioAndSegments.begin(), audioAndSegments.end());
    return arguments;
}

}  // namespace

HLSPresentation hlsH264AACFragmented() {
    return make("hls-play-h264-aac-fmp4-v1",
                fragmentedH264AACArguments({"-g", "25", "-keyint_min", "25", "-sc_threshold", "0"}), 6, 25,
                "avc1.64001e,mp4a.40.2");
}

HLSPresentation hlsH264AACUnevenFragments() {
    return make("hls-play-h264-aac-fmp4-uneven-v1",
                fragmentedH264AACArguments(
                    {"-g", "250", "-keyint_min", "250", "-sc_threshold", "0", "-force_key_frames", "0,1"}),
                6, 25, "avc1.64001e,mp4a.40.2");
}

HLSPresentation hlsH264AACTenSecondFragments() {
    // As the engine's muxer cuts a film with a keyframe every 10 s: one fragmented MP4 written by
    // ffmpeg's mp4 muxer, a fragment at each keyframe, split into its init section and one segment
    // per fragment.
    const auto dir = cachedFixture("hls-play-h264-aac-fmp4-ten-second-v2", [](const std::filesystem::path& work) {
        runFixtureTool({"ffmpeg",
                        "-nostdin",
                        "-y",
                        "-loglevel",
                        "error",
                        "-f",
                        "lavfi",
                        "-i",
                        "testsrc2=size=320x240:rate=25:duration=24",
                        "-f",
                        "lavfi",
                        "-i",
                        "sine=frequency=440:sample_rate=48000:duration=24",
                        "-map",
                        "0:v",
                        "-map",
                        "1:a",
                        "-c:v",
                        "libx264",
                        "-preset",
                        "veryfast",
                        "-profile:v",
                        "high",
                        "-level:v",
                        "3.0",
                        "-pix_fmt",
                        "yuv420p",
                        "-g",
                        "250",
                        "-keyint_min",
                        "250",
                        "-sc_threshold",
                        "0",
                        "-force_key_frames",
                        "0,10,20",
                        "-c:a",
                        "aac",
                        "-ac",
                        "2",
                        "-b:a",
                        "96k",
                        "-movflags",
                        "+frag_keyframe+empty_moov+default_base_moof",
                        "-f",
                        "mp4",
                        "whole.mp4"},
                       work);
        std::ifstream in(work / "whole.mp4", std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        std::string init;
        std::vector<std::string> segments;
        for (std::size_t at = 0; at + 8 <= bytes.size();) {
            const auto* u = reinterpret_cast<const unsigned char*>(bytes.data() + at);
            const std::size_t size = (std::size_t{u[0]} << 24) | (std::size_t{u[1]} << 16) | (std::size_t{u[2]} << 8) |
                                     u[3];
            const std::string type = bytes.substr(at + 4, 4);
            if (size < 8 || at + size > bytes.size()) throw std::runtime_error("whole.mp4: a box does not fit");
            if (type == "ftyp" || type == "moov") init += bytes.substr(at, size);
            if (type == "moof") segments.emplace_back();
            if ((type == "moof" || type == "mdat") && !segments.empty()) segments.back() += bytes.substr(at, size);
            at += size;
        }
        if (segments.size() != 3) throw std::runtime_error("whole.mp4: not three fragments");
        writeText(work / "init.mp4", init);
        std::string playlist =
            "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-TARGETDURATION:10\n#EXT-X-MEDIA-SEQUENCE:0\n#EXT-X-PLAYLIST-TYPE:VOD\n"
            "#EXT-X-MAP:URI=\"init.mp4\"\n";
        const char* durations[] = {"10.000", "10.000", "4.000"};
        for (std::size_t i = 0; i < segments.size(); ++i) {
            const std::string name = "seg00" + std::to_string(i) + ".m4s";
            writeText(work / name, segments[i]);
            playlist += std::string("#EXTINF:") + durations[i] + ",\n" + name + "\n";
        }
        writeText(work / "video.m3u8", playlist + "#EXT-X-ENDLIST\n");
        std::filesystem::remove(work / "whole.mp4");
        writeText(
            work / "master.m3u8",
            "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-INDEPENDENT-SEGMENTS\n#EXT-X-STREAM-INF:BANDWIDTH=2000000,CODECS=\""
            "avc1.64001e,mp4a.40.2\",RESOLUTION=320x240\nvideo.m3u8\n");
    });
    return HLSPresentation{dir, "master.m3u8", "video.m3u8", 24, 25};
}

HLSPresentation hlsH264AACEncrypted() {
    return make("hls-play-h264-aac-aes128-v1",
                {"-f",
                 "lavfi",
                 "-i",
                 "testsrc2=size=320x240:rate=25:duration=6",
                 "-f",
                 "lavfi",
                 "-i",
                 "sine=frequency=440:sample_rate=48000:duration=6",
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
                 "-ac",
                 "2",
                 "-b:a",
                 "96k",
                 "-f",
                 "hls",
                 "-hls_time",
                 "1",
                 "-hls_list_size",
                 "0",
                 "-hls_playlist_type",
                 "vod",
                 "-hls_key_info_file",
                 "key.info",
                 "-hls_segment_filename",
                 "seg%03d.ts"},
                6, 25, "avc1.64001e,mp4a.40.2", [](const std::filesystem::path& work) {
                    writeText(work / "key.bin", std::string(kHLSFixtureKey, 16));
                    // The key's URI as the playlist names it, then the file ffmpeg reads; no IV line:
                    // ffmpeg names each segment's sequence number as its IV.
                    writeText(work / "key.info", "key.bin\n" + (work / "key.bin").string() + "\n");
                });
}

HLSPresentation hlsHEVC10EAC3() {
    return make(
        "hls-play-hevc10-eac3-v1",
        {"-f",
         "lavfi",
         "-i",
         "testsrc2=size=320x240:rate=25:duration=6",
         "-f",
         "lavfi",
         "-i",
         "sine=frequency=330:sample_rate=48000:duration=6",
         "-map",
         "0:v",
         "-map",
         "1:a",
         "-c:v",
         "libx265",
         "-preset",
         "ultrafast",
         "-pix_fmt",
         "yuv420p10le",
         "-x265-params",
         "log-level=error:keyint=25:min-keyint=25:scenecut=0:colorprim=bt2020:transfer=smpte2084:colormatrix=bt2020nc",
         "-color_primaries",
         "bt2020",
         "-color_trc",
         "smpte2084",
         "-colorspace",
         "bt2020nc",
         "-tag:v",
         "hvc1",
         "-c:a",
         "eac3",
         "-ac",
         "2",
         "-b:a",
         "192k",
         "-f",
         "hls",
         "-hls_time",
         "1",
         "-hls_list_size",
         "0",
         "-hls_playlist_type",
         "vod",
         "-hls_segment_type",
         "fmp4",
         "-hls_fmp4_init_filename",
         "init.mp4",
         "-hls_segment_filename",
         "seg%03d.m4s"},
        6, 25, "hvc1.2.4.L90.B0,ec-3");
}

HLSPresentation hlsHEVC10EAC3Colours() {
    // BT.709 limited-range codes of red, green and blue, by second; the first frame of each second white.
    const std::string pick =
        "if(eq(mod(N\\,25)\\,0)\\,%W\\,if(eq(mod(trunc(N/25)\\,3)\\,0)\\,%R\\,if(eq(mod(trunc(N/"
        "25)\\,3)\\,1)\\,%G\\,%B)))";
    auto plane = [&](int white, int red, int green, int blue) {
        std::string text = pick;
        for (auto [key, value] : {std::pair{"%W", white}, {"%R", red}, {"%G", green}, {"%B", blue}}) {
            text.replace(text.find(key), 2, std::to_string(value));
        }
        return text;
    };
    return make("hls-play-hevc10-eac3-colours-v1",
                {"-f",
                 "lavfi",
                 "-i",
                 "nullsrc=size=320x240:rate=25:duration=6,format=yuv420p,geq=lum='" + plane(235, 63, 173, 32) +
                     "':cb='" + plane(128, 102, 42, 240) + "':cr='" + plane(128, 240, 26, 118) + "',format=yuv420p10le",
                 "-f",
                 "lavfi",
                 "-i",
                 "aevalsrc='if(lt(mod(t\\,1)\\,0.04)\\,0.8*sin(2*PI*1000*t)\\,0)|if(lt(mod(t\\,1)\\,0.04)\\,0.8*sin(2*"
                 "PI*1000*t)\\,0)':s=48000:d=6",
                 "-map",
                 "0:v",
                 "-map",
                 "1:a",
                 "-c:v",
                 "libx265",
                 "-preset",
                 "ultrafast",
                 "-pix_fmt",
                 "yuv420p10le",
                 "-x265-params",
                 "log-level=error:keyint=25:min-keyint=25:scenecut=0:colorprim=bt709:transfer=bt709:colormatrix=bt709",
                 "-tag:v",
                 "hvc1",
                 "-c:a",
                 "eac3",
                 "-b:a",
                 "192k",
                 "-f",
                 "hls",
                 "-hls_time",
                 "1",
                 "-hls_list_size",
                 "0",
                 "-hls_playlist_type",
                 "vod",
                 "-hls_segment_type",
                 "fmp4",
                 "-hls_fmp4_init_filename",
                 "init.mp4",
                 "-hls_segment_filename",
                 "seg%03d.m4s"},
                6, 25, "hvc1.2.4.L90.B0,ec-3");
}

HLSPresentation hlsFlashAndBeep() {
    return make("hls-play-flash-beep-v1",
                {"-f",
                 "lavfi",
                 "-i",
                 "nullsrc=size=320x240:rate=25:duration=6,format=gray,geq=lum='if(eq(mod(N\\,25)\\,0)\\,235\\,16)',"
                 "format=yuv420p",
                 "-f",
                 "lavfi",
                 "-i",
                 "aevalsrc='if(lt(mod(t\\,1)\\,0.04)\\,0.8*sin(2*PI*1000*t)\\,0)':s=48000:d=6",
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
                 "-ac",
                 "1",
                 "-b:a",
                 "96k",
                 "-f",
                 "hls",
                 "-hls_time",
                 "1",
                 "-hls_list_size",
                 "0",
                 "-hls_playlist_type",
                 "vod",
                 "-hls_segment_filename",
                 "seg%03d.ts"},
                6, 25, "avc1.64001e,mp4a.40.2");
}

HLSPresentation hlsHEVC10At1080p(int seconds) {
    const std::string d = std::to_string(seconds);
    return make("hls-play-hevc10-1080p-" + d + "s-v1",
                joined({"-f",       "lavfi",       "-i",           "testsrc2=size=1920x1080:rate=24:duration=" + d,
                        "-f",       "lavfi",       "-i",           "sine=frequency=440:sample_rate=48000:duration=" + d,
                        "-map",     "0:v",         "-map",         "1:a",
                        "-c:v",     "libx265",     "-preset",      "ultrafast",
                        "-pix_fmt", "yuv420p10le", "-x265-params", "log-level=error:keyint=48:min-keyint=48:scenecut=0",
                        "-b:v",     "6M",          "-tag:v",       "hvc1"},
                       withStereoAACInTwoSecondSegments({"-hls_segment_type", "fmp4", "-hls_fmp4_init_filename",
                                                         "init.mp4", "-hls_segment_filename", "seg%03d.m4s"})),
                seconds, 24, "hvc1.2.4.L120.B0,mp4a.40.2");
}

HLSPresentation hlsHEVC10TransportStream() {
    return make("hls-play-hevc10-ts-20s-v1",
                joined({"-f",   "lavfi",   "-i",           "testsrc2=size=320x180:rate=25",
                        "-f",   "lavfi",   "-i",           "sine=frequency=440:sample_rate=48000",
                        "-t",   "20",      "-map",         "0:v",
                        "-map", "1:a",     "-pix_fmt",     "yuv420p10le",
                        "-c:v", "libx265", "-x265-params", "log-level=error",
                        "-g",   "25"},
                       withStereoAACInTwoSecondSegments({"-hls_segment_type", "mpegts"})),
                20, 25, "hvc1.2.4.L63.90,mp4a.40.2");
}

}  // namespace varnu::testing
