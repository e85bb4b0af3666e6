/*
 * Builds small HLS test presentations with ffmpeg and describes each as a directory, its two
 * playlist names, a duration and a frame rate. Argument builders compose the encoder and segmenter
 * options, and most presentations pass them to one helper that runs ffmpeg and then writes the
 * master playlist beside its output. The ten-second presentation instead cuts a single fragmented
 * MP4 into segments itself. All of that work happens inside a callback given to the fixture cache
 * under a fixed name, so callers share the resulting directories and add further master playlists
 * through a rename.
 */
#include "tests/support/avfoundation/HLSPlaybackFixtures.h"

#include <fstream>
#include <functional>
#include <stdexcept>
#include <vector>

#include <unistd.h>

#include "tests/support/disc/FixtureTools.h"
#include "tests/support/media/FFmpegArguments.h"

namespace varnu::testing {
namespace {

namespace ff = ffmpeg_fixture;

// The master playlist of a presentation: one variant of 320x240 pictures declaring `codecs`,
// pointing at "video.m3u8".
std::string masterPlaylist(const std::string& codecs) {
    // The codecs are declared, not probed: the string goes between the quotes as it stands, so its
    // commas stay inside one attribute and it has to agree with what the encoder options produce.
    return "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-INDEPENDENT-SEGMENTS\n#EXT-X-STREAM-INF:BANDWIDTH=2000000,CODECS=\"" +
           codecs + "\",RESOLUTION=320x240\nvideo.m3u8\n";
}

// The cache is told only `name` and an opaque callback, so it cannot notice changed arguments: a
// different encode needs a different name, which is what the "-v1" endings allow for.
HLSPresentation make(const std::string& name, const std::vector<std::string>& arguments, double duration, int rate,
                     const std::string& codecs, const std::function<void(const std::filesystem::path&)>& prepare = {}) {
    const auto dir = cachedFixture(name, [&](const std::filesystem::path& work) {
        // Runs before ffmpeg because it supplies files that ffmpeg opens while encoding, such as
        // the key info of the encrypted presentation. The default is an empty function, which
        // tests false and is skipped.
        if (prepare) prepare(work);
        // The output name has to come last, since ffmpeg applies output options to the file that
        // follows them.
        runFixtureTool(ff::joined(ff::command(arguments), ff::Arguments{"video.m3u8"}), work);
        writeText(work / "master.m3u8", masterPlaylist(codecs));
    });
    return HLSPresentation{dir, "master.m3u8", "video.m3u8", duration, rate};
}

// Stereo AAC, and a finished playlist of two-second segments with the segment options given.
std::vector<std::string> withStereoAACInTwoSecondSegments(const std::vector<std::string>& segments) {
    return ff::joined(ff::aac("", 2), ff::hlsVOD(2), segments);
}

// The video and sound of `inputs` as H.264 (a keyframe every second, 4:2:0) and AAC in `channels`
// channels at 96 kb/s, in one-second MPEG-TS segments "seg000.ts", ... written with the segment
// options `segments`.
std::vector<std::string> transportStreamH264AAC(const std::vector<std::string>& inputs, int channels,
                                                const std::vector<std::string>& segments = {}) {
    // ffmpeg's HLS muxer cuts only at keyframes. At 25 frames a second, a keyframe every 25 frames
    // gives it a cut point at each whole second, which one-second segments need.
    return ff::joined(inputs, ff::videoThenAudio(), ff::h264KeyframeEvery25Frames("yuv420p"), ff::aac("96k", channels),
                      ff::hlsVOD(1), segments, ff::Arguments{"-hls_segment_filename", "seg%03d.ts"});
}

// `seconds` of the test pattern and the tone as H.264 High (level 3.0, libx264 "veryfast") with
// the keyframe options `keyframes`, and stereo AAC at 96 kb/s.
std::vector<std::string> highProfileH264AAC(int seconds, const std::vector<std::string>& keyframes) {
    // Picture content, profile and level are fixed here, so presentations built on this differ in
    // where their keyframes, and hence their segment cuts, fall.
    return ff::joined(ff::patternAndTone("testsrc2", "320x240", seconds), ff::videoThenAudio(),
                      ff::Arguments{"-c:v", "libx264", "-preset", "veryfast", "-profile:v", "high", "-level:v", "3.0",
                                    "-pix_fmt", "yuv420p"},
                      keyframes, ff::aac("96k", 2));
}

// HEVC Main 10 from libx265 at "ultrafast" with the x265 parameters `parameters` (log level error
// added), tagged "hvc1" for the player; `then` are the video options between the two (colour tags,
// a bitrate).
std::vector<std::string> hevc10(const std::string& parameters, const std::vector<std::string>& then = {}) {
    // x265 takes one colon-separated list, so `parameters` is written as "key=value:key=value"
    // with no leading colon. The tag follows `then` and applies to the MP4 sample entry.
    return ff::joined(ff::Arguments{"-c:v", "libx265", "-preset", "ultrafast", "-pix_fmt", "yuv420p10le",
                                    "-x265-params", "log-level=error:" + parameters},
                      then, ff::Arguments{"-tag:v", "hvc1"});
}

}  // namespace

std::filesystem::path writeMaster(const HLSPresentation& presentation, const std::string& name,
                                  const std::string& codecs) {
    // Replaces an existing file of that name. The temporary lies in the same directory, so the
    // rename stays within one filesystem and a reader sees either the old playlist or the whole
    // new one. The process id keeps processes apart but not threads, so calls for one name within
    // a process must not overlap.
    const auto path = presentation.directory / name;
    // Suites running at once may write the same file: each writes its own and renames it into place.
    const auto temporary = presentation.directory / (".tmp-" + std::to_string(::getpid()) + "-" + name);
    writeText(temporary, "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-STREAM-INF:BANDWIDTH=2000000,CODECS=\"" + codecs +
                             "\",RESOLUTION=320x240\n" + presentation.media + "\n");
    std::filesystem::rename(temporary, path);
    return path;
}

HLSPresentation hlsH264AAC() {
    return make("hls-play-h264-aac-v1", transportStreamH264AAC(ff::patternAndTone("testsrc2", "320x240", 6), 2), 6, 25,
                "avc1.64001e,mp4a.40.2");
}

HLSPresentation hlsH264AACFragmented() {
    // With scene-cut detection off and equal minimum and maximum intervals, keyframes fall at
    // frames 0, 25, 50 and so on, giving six one-second segments. In the declared codec, 64 hex is
    // 100, High profile, and 1e hex is 30, level 3.0, as the encoder options ask.
    return make("hls-play-h264-aac-fmp4-v1",
                ff::joined(highProfileH264AAC(6, {"-g", "25", "-keyint_min", "25", "-sc_threshold", "0"}),
                           ff::hlsVOD(1), ff::fragmentedMP4Segments()),
                6, 25, "avc1.64001e,mp4a.40.2");
}

HLSPresentation hlsH264AACUnevenFragments() {
    // An interval of 250 frames is 10 s at 25 fps, longer than the clip, so only the forced
    // keyframes at 0 and 1 s exist. The muxer is asked for one-second segments but finds no cut
    // point after 1 s, so the second segment runs from 1 to 6 s.
    return make("hls-play-h264-aac-fmp4-uneven-v1",
                ff::joined(highProfileH264AAC(6, {"-g", "250", "-keyint_min", "250", "-sc_threshold", "0",
                                                  "-force_key_frames", "0,1"}),
                           ff::hlsVOD(1), ff::fragmentedMP4Segments()),
                6, 25, "avc1.64001e,mp4a.40.2");
}

HLSPresentation hlsH264AACTenSecondFragments() {
    // As the engine's muxer cuts a film with a keyframe every 10 s: one fragmented MP4 written by
    // ffmpeg's mp4 muxer, a fragment at each keyframe, split into its init section and one segment
    // per fragment.
    const auto dir = cachedFixture("hls-play-h264-aac-fmp4-ten-second-v2", [](const std::filesystem::path& work) {
        // An empty moov up front lets the init section stand without samples, and offsets based on
        // each moof keep a fragment valid once it is moved into a file of its own.
        runFixtureTool(ff::command(
                           ff::joined(highProfileH264AAC(24, {"-g", "250", "-keyint_min", "250", "-sc_threshold", "0",
                                                              "-force_key_frames", "0,10,20"}),
                                      ff::Arguments{"-movflags", "+frag_keyframe+empty_moov+default_base_moof", "-f",
                                                    "mp4", "whole.mp4"})),
                       work);
        std::ifstream in(work / "whole.mp4", std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        std::string init;
        std::vector<std::string> segments;
        // Walks the top-level boxes. Each starts with a 4-byte size, which counts the header too,
        // and a 4-byte type, so eight bytes must remain before a header is read.
        for (std::size_t at = 0; at + 8 <= bytes.size();) {
            const auto* u = reinterpret_cast<const unsigned char*>(bytes.data() + at);
            // Sizes are big-endian: bytes 00 00 00 1c give 28, so the next box starts 28 bytes on.
            const std::size_t size = (std::size_t{u[0]} << 24) | (std::size_t{u[1]} << 16) | (std::size_t{u[2]} << 8) |
                                     u[3];
            const std::string type = bytes.substr(at + 4, 4);
            // Sizes 0 (to the end of the file) and 1 (a 64-bit size follows) are rejected along
            // with truncated boxes. Refusing 0 also keeps the loop moving forward.
            if (size < 8 || at + size > bytes.size()) throw std::runtime_error("whole.mp4: a box does not fit");
            if (type == "ftyp" || type == "moov") init += bytes.substr(at, size);
            // A moof opens a new segment and the mdat after it joins that segment. Other boxes,
            // such as a trailing index, are dropped.
            if (type == "moof") segments.emplace_back();
            if ((type == "moof" || type == "mdat") && !segments.empty()) segments.back() += bytes.substr(at, size);
            at += size;
        }
        // Also catches a file that could not be opened, which reads as no bytes and no fragments.
        // The three durations below are indexed by segment, so the count must be exact.
        if (segments.size() != 3) throw std::runtime_error("whole.mp4: not three fragments");
        writeText(work / "init.mp4", init);
        std::string playlist =
            "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-TARGETDURATION:10\n#EXT-X-MEDIA-SEQUENCE:0\n#EXT-X-PLAYLIST-TYPE:VOD\n"
            "#EXT-X-MAP:URI=\"init.mp4\"\n";
        // Written by hand from the forced keyframes at 0, 10 and 20 s of a 24 s clip; changing
        // those means changing these.
        const char* durations[] = {"10.000", "10.000", "4.000"};
        for (std::size_t i = 0; i < segments.size(); ++i) {
            const std::string name = "seg00" + std::to_string(i) + ".m4s";
            writeText(work / name, segments[i]);
            playlist += std::string("#EXTINF:") + durations[i] + ",\n" + name + "\n";
        }
        writeText(work / "video.m3u8", playlist + "#EXT-X-ENDLIST\n");
        std::filesystem::remove(work / "whole.mp4");
        writeText(work / "master.m3u8", masterPlaylist("avc1.64001e,mp4a.40.2"));
    });
    return HLSPresentation{dir, "master.m3u8", "video.m3u8", 24, 25};
}

HLSPresentation hlsH264AACEncrypted() {
    return make("hls-play-h264-aac-aes128-v1",
                transportStreamH264AAC(ff::patternAndTone("testsrc2", "320x240", 6), 2,
                                       {"-hls_key_info_file", "key.info"}),
                6, 25, "avc1.64001e,mp4a.40.2", [](const std::filesystem::path& work) {
                    // The explicit length takes the 16 bytes an AES-128 key needs and leaves out
                    // the array's terminating zero.
                    writeText(work / "key.bin", std::string(kHLSFixtureKey, 16));
                    // The key's URI as the playlist names it, then the file ffmpeg reads; no IV line:
                    // ffmpeg names each segment's sequence number as its IV.
                    writeText(work / "key.info", "key.bin\n" + (work / "key.bin").string() + "\n");
                });
}

HLSPresentation hlsHEVC10EAC3() {
    // The colour description is given twice: the x265 parameters put it in the HEVC bitstream, and
    // the ffmpeg options set it on the stream.
    return make(
        "hls-play-hevc10-eac3-v1",
        ff::joined(ff::generatedInputs("testsrc2=size=320x240:rate=25:duration=6",
                                       "sine=frequency=330:sample_rate=48000:duration=6"),
                   ff::videoThenAudio(),
                   hevc10("keyint=25:min-keyint=25:scenecut=0:colorprim=bt2020:transfer=smpte2084:colormatrix=bt2020nc",
                          {"-color_primaries", "bt2020", "-color_trc", "smpte2084", "-colorspace", "bt2020nc"}),
                   ff::Arguments{"-c:a", "eac3", "-ac", "2", "-b:a", "192k"}, ff::hlsVOD(1),
                   ff::fragmentedMP4Segments()),
        6, 25, "hvc1.2.4.L90.B0,ec-3");
}

HLSPresentation hlsHEVC10EAC3Colours() {
    // BT.709 limited-range codes of red, green and blue, by second; the first frame of each second white.
    const std::string pick =
        "if(eq(mod(N\\,25)\\,0)\\,%W\\,if(eq(mod(trunc(N/25)\\,3)\\,0)\\,%R\\,if(eq(mod(trunc(N/"
        "25)\\,3)\\,1)\\,%G\\,%B)))";
    // Fills the template for one plane. Each placeholder occurs once and is two characters long,
    // so a single replace per key is enough.
    auto plane = [&](int white, int red, int green, int blue) {
        std::string text = pick;
        for (auto [key, value] : {std::pair{"%W", white}, {"%R", red}, {"%G", green}, {"%B", blue}}) {
            text.replace(text.find(key), 2, std::to_string(value));
        }
        return text;
    };
    // The codes are 8-bit, so the picture is computed in yuv420p and then converted to 10 bits.
    // Frame 25 is white (235, 128, 128); frame 26 lies in second 1 and is green (173, 42, 26).
    return make("hls-play-hevc10-eac3-colours-v1",
                ff::joined(ff::generatedInputs("nullsrc=size=320x240:rate=25:duration=6,format=yuv420p,geq=lum='" +
                                                   plane(235, 63, 173, 32) + "':cb='" + plane(128, 102, 42, 240) +
                                                   "':cr='" + plane(128, 240, 26, 118) + "',format=yuv420p10le",
                                               ff::beepEverySecond(6, true)),
                           ff::videoThenAudio(),
                           hevc10(
                               "keyint=25:min-keyint=25:scenecut=0:colorprim=bt709:transfer=bt709:colormatrix=bt709"),
                           ff::Arguments{"-c:a", "eac3", "-b:a", "192k"}, ff::hlsVOD(1), ff::fragmentedMP4Segments()),
                6, 25, "hvc1.2.4.L90.B0,ec-3");
}

HLSPresentation hlsHEVC10EAC3Lasting(int seconds) {
    const std::string length = std::to_string(seconds);
    // The length is part of the cache name, so 10 and 20 seconds are separate fixtures.
    return make("hls-play-hevc10-eac3-bt709-" + length + "s-v1",
                ff::joined(ff::generatedInputs("testsrc2=size=320x240:rate=25:duration=" + length,
                                               "sine=frequency=330:sample_rate=48000:duration=" + length),
                           ff::videoThenAudio(),
                           hevc10(
                               "keyint=25:min-keyint=25:scenecut=0:colorprim=bt709:transfer=bt709:colormatrix=bt709"),
                           ff::Arguments{"-c:a", "eac3", "-ac", "2", "-b:a", "192k"}, ff::hlsVOD(1),
                           ff::fragmentedMP4Segments()),
                seconds, 25, "hvc1.2.4.L90.B0,ec-3");
}

HLSPresentation hlsFlashAndBeep() {
    // The white frame of each second is also its keyframe, so every segment opens on a flash and a
    // beep.
    return make("hls-play-flash-beep-v1",
                transportStreamH264AAC(ff::generatedInputs(ff::flashEverySecond("320x240", 6), ff::beepEverySecond(6)),
                                       1),
                6, 25, "avc1.64001e,mp4a.40.2");
}

HLSPresentation hlsHEVC10At1080p(int seconds) {
    const std::string d = std::to_string(seconds);
    // 48 frames at 24 fps is 2 s, so each two-second segment can begin on a keyframe.
    return make("hls-play-hevc10-1080p-" + d + "s-v1",
                ff::joined(ff::generatedInputs("testsrc2=size=1920x1080:rate=24:duration=" + d,
                                               "sine=frequency=440:sample_rate=48000:duration=" + d),
                           ff::videoThenAudio(), hevc10("keyint=48:min-keyint=48:scenecut=0", {"-b:v", "6M"}),
                           withStereoAACInTwoSecondSegments(ff::fragmentedMP4Segments())),
                seconds, 24, "hvc1.2.4.L120.B0,mp4a.40.2");
}

HLSPresentation hlsHEVC10TransportStream() {
    // Placed after the inputs, "-t" limits the output to 20 s. A keyframe every 25 frames puts two
    // in each segment. No segment file name is given, so ffmpeg derives the names from the
    // playlist's.
    return make("hls-play-hevc10-ts-20s-v1",
                ff::joined(ff::patternAndTone("testsrc2", "320x180"), ff::Arguments{"-t", "20"}, ff::videoThenAudio(),
                           ff::Arguments{"-pix_fmt", "yuv420p10le", "-c:v", "libx265", "-x265-params",
                                         "log-level=error", "-g", "25"},
                           withStereoAACInTwoSecondSegments({"-hls_segment_type", "mpegts"})),
                20, 25, "hvc1.2.4.L63.90,mp4a.40.2");
}

}  // namespace varnu::testing
