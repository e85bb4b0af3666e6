/*
 * Builds ffmpeg argument lists for synthetic test clips and hands them, with a file name, to
 * MediaFixtures::make, whose path is returned. Three small helpers supply the picture input, the
 * tone input and the H.264 encoder options, and each public function joins them in ffmpeg's order:
 * both inputs, then the stream maps, then the encoder options. The video input must stay first,
 * because the maps address it as input 0 and the tone as input 1.
 */
#include "tests/support/media/RemuxSources.h"

#include <map>
#include <stdexcept>
#include <vector>

#include "tests/support/media/MediaFixtures.h"

namespace varnu::testing {
namespace {

// At 25 pictures a second, videoInput(320, 240, 10) asks for 250 pictures. The "-f lavfi" must
// come right before its "-i", since ffmpeg applies input options to the input that follows.
std::vector<std::string> videoInput(int width, int height, int seconds) {
    return {"-f", "lavfi", "-i",
            "testsrc2=size=" + std::to_string(width) + "x" + std::to_string(height) + ":rate=25:duration=" +
                std::to_string(seconds)};
}

std::vector<std::string> audioInput(int seconds) {
    return {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=" + std::to_string(seconds)};
}

// Equal keyint and min-keyint with scenecut=0 pin the distance between IDR pictures: gopFrames 25
// gives one each second, whatever the picture shows. With open-gop=0 no B-frame refers across an
// IDR, so a cut there leaves both sides decodable.
std::vector<std::string> h264Options(int gopFrames) {
    const auto gop = std::to_string(gopFrames);
    return {"-c:v", "libx264", "-preset", "veryfast", "-profile:v", "high", "-pix_fmt", "yuv420p", "-bf", "3",
            "-x264-params", "b-pyramid=normal:keyint=" + gop + ":min-keyint=" + gop + ":scenecut=0:open-gop=0"};
}

}  // namespace

std::filesystem::path h264GOPSource(int seconds, int gopFrames, const std::string& extension, int width, int height) {
    std::vector<std::string> arguments = videoInput(width, height, seconds);
    const auto audio = audioInput(seconds);
    arguments.insert(arguments.end(), audio.begin(), audio.end());
    arguments.insert(arguments.end(), {"-map", "0:v", "-map", "1:a"});
    const auto video = h264Options(gopFrames);
    arguments.insert(arguments.end(), video.begin(), video.end());
    arguments.insert(arguments.end(), {"-c:a", "aac", "-ac", "2", "-b:a", "128k"});
    // The name carries each parameter that shapes the clip, such as "h264-gop25-320x240-10s.mkv",
    // so calls with different values never share a file. A new parameter has to go into the name
    // too.
    const auto name = "h264-gop" + std::to_string(gopFrames) + "-" + std::to_string(width) + "x" +
                      std::to_string(height) + "-" + std::to_string(seconds) + "s." + extension;
    return MediaFixtures::make(name, arguments);
}

std::filesystem::path h264WithAudio(const std::string& codec, int seconds) {
    // The sine source is mono, so "-ac" sets the channel count of the track. TrueHD needs "-strict
    // -2" because ffmpeg marks that encoder as experimental.
    static const std::map<std::string, std::vector<std::string>> audioOptions{
        {"aac", {"-c:a", "aac", "-ac", "2"}},
        {"ac3", {"-c:a", "ac3", "-ac", "6"}},
        {"eac3", {"-c:a", "eac3", "-ac", "6"}},
        {"truehd", {"-c:a", "truehd", "-ac", "6", "-strict", "-2"}},
        {"mp2", {"-c:a", "mp2", "-ac", "2"}},
        {"flac", {"-c:a", "flac", "-ac", "2"}},
    };
    const auto options = audioOptions.find(codec);
    // An unknown codec throws std::invalid_argument before any ffmpeg work starts.
    if (options == audioOptions.end()) throw std::invalid_argument("no fixture audio codec " + codec);
    std::vector<std::string> arguments = videoInput(320, 240, seconds);
    const auto audio = audioInput(seconds);
    arguments.insert(arguments.end(), audio.begin(), audio.end());
    arguments.insert(arguments.end(), {"-map", "0:v", "-map", "1:a"});
    const auto video = h264Options(25);
    arguments.insert(arguments.end(), video.begin(), video.end());
    arguments.insert(arguments.end(), options->second.begin(), options->second.end());
    return MediaFixtures::make("h264-" + codec + "-" + std::to_string(seconds) + "s.mkv", arguments);
}

std::filesystem::path hevc10PQSource(int seconds) {
    std::vector<std::string> arguments = videoInput(320, 240, seconds);
    const auto audio = audioInput(seconds);
    arguments.insert(arguments.end(), audio.begin(), audio.end());
    // The 10-bit pixel format leads x265 to Main10. The colour description is given twice, to x265
    // for the bitstream and to ffmpeg for the stream; keep the two in step. These options are
    // tags, and no filter here converts the test picture to PQ.
    arguments.insert(arguments.end(),
                     {"-map", "0:v", "-map", "1:a", "-pix_fmt", "yuv420p10le", "-c:v", "libx265", "-x265-params",
                      "log-level=error:keyint=25:min-keyint=25:scenecut=0:open-gop=0:colorprim=bt2020:transfer=smpte2084:"
                      "colormatrix=bt2020nc",
                      "-color_primaries", "bt2020", "-color_trc", "smpte2084", "-colorspace", "bt2020nc", "-c:a",
                      "aac", "-ac", "2"});
    return MediaFixtures::make("hevc10-pq-closed-gop-" + std::to_string(seconds) + "s.mkv", arguments);
}

}  // namespace varnu::testing
