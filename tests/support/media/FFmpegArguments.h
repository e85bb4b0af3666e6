#pragma once
// The argument groups the fixtures' ffmpeg command lines are made of, so that two fixtures made
// the same way say it once: generated inputs (a test pattern and a tone, a flash and a beep each
// second), H.264 with a keyframe every 25 frames, AAC, HLS outputs. Each returns its arguments in
// the order ffmpeg is given them, and `joined` strings groups into one command. The fixtures are
// cached by name: a group changed here changes the files of every fixture made with it, and each
// of those then needs a new name. Test support only.
#include <string>
#include <vector>

namespace varnu::testing::ffmpeg_fixture {

using Arguments = std::vector<std::string>;

// The groups one after another.
template <typename... More>
Arguments joined(Arguments first, const More&... more) {
    (first.insert(first.end(), more.begin(), more.end()), ...);
    return first;
}

// The tool run quietly, never reading its input and overwriting what it writes: "ffmpeg" and then
// `arguments`.
inline Arguments command(const Arguments& arguments) {
    return joined({"ffmpeg", "-nostdin", "-y", "-loglevel", "error"}, arguments);
}

// Two inputs made by lavfi filter graphs: "-f lavfi -i <video> -f lavfi -i <audio>".
inline Arguments generatedInputs(const std::string& video, const std::string& audio) {
    return {"-f", "lavfi", "-i", video, "-f", "lavfi", "-i", audio};
}

// lavfi's `pattern` ("testsrc", "testsrc2") in `size` pictures at 25 fps and a 440 Hz tone at
// 48 kHz, both `seconds` long (0: endless, for an output that names its own length).
inline Arguments patternAndTone(const std::string& pattern, const std::string& size, int seconds = 0) {
    const std::string length = seconds > 0 ? ":duration=" + std::to_string(seconds) : "";
    return generatedInputs(pattern + "=size=" + size + ":rate=25" + length,
                           "sine=frequency=440:sample_rate=48000" + length);
}

// `seconds` of `size` pictures at 25 fps whose frame 0 of every second is white (luma 235) and the
// rest black (16), in 4:2:0.
inline std::string flashEverySecond(const std::string& size, int seconds) {
    return "nullsrc=size=" + size + ":rate=25:duration=" + std::to_string(seconds) +
           ",format=gray,geq=lum='if(eq(mod(N\\,25)\\,0)\\,235\\,16)',format=yuv420p";
}

// `seconds` of 48 kHz sound whose every second begins with a 40 ms 1 kHz beep, silence otherwise:
// mono, or the same in both channels.
inline std::string beepEverySecond(int seconds, bool stereo = false) {
    const std::string channel = "if(lt(mod(t\\,1)\\,0.04)\\,0.8*sin(2*PI*1000*t)\\,0)";
    return "aevalsrc='" + channel + (stereo ? "|" + channel : "") + "':s=48000:d=" + std::to_string(seconds);
}

// The first input's video and the second's audio, in that order.
inline Arguments videoThenAudio() { return {"-map", "0:v", "-map", "1:a"}; }

// libx264 at "ultrafast" with a keyframe exactly every 25 frames (one a second at 25 fps), none at
// a scene cut; its pictures in `pixelFormat` when one is named (from an RGB pattern libx264 makes
// 4:4:4 otherwise).
inline Arguments h264KeyframeEvery25Frames(const std::string& pixelFormat = "") {
    Arguments arguments{"-c:v", "libx264", "-preset", "ultrafast"};
    if (!pixelFormat.empty()) arguments.insert(arguments.end(), {"-pix_fmt", pixelFormat});
    arguments.insert(arguments.end(), {"-g", "25", "-keyint_min", "25", "-sc_threshold", "0"});
    return arguments;
}

// AAC in `channels` channels (0: the source's) at `bitrate` ("64k"; empty: the encoder's own).
inline Arguments aac(const std::string& bitrate, int channels = 0) {
    Arguments arguments{"-c:a", "aac"};
    if (channels > 0) arguments.insert(arguments.end(), {"-ac", std::to_string(channels)});
    if (!bitrate.empty()) arguments.insert(arguments.end(), {"-b:a", bitrate});
    return arguments;
}

// An HLS output of `seconds`-long segments whose playlist lists the last `listed` of them (0: all).
inline Arguments hlsSegments(int seconds, int listed) {
    return {"-f", "hls", "-hls_time", std::to_string(seconds), "-hls_list_size", std::to_string(listed)};
}

// An HLS output of `seconds`-long segments in a finished playlist that lists them all.
inline Arguments hlsVOD(int seconds) { return joined(hlsSegments(seconds, 0), Arguments{"-hls_playlist_type", "vod"}); }

// Fragmented-MP4 HLS segments "seg000.m4s", ... behind the init section "init.mp4".
inline Arguments fragmentedMP4Segments() {
    return {"-hls_segment_type", "fmp4", "-hls_fmp4_init_filename", "init.mp4", "-hls_segment_filename", "seg%03d.m4s"};
}

}  // namespace varnu::testing::ffmpeg_fixture
