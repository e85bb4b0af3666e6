#include "tests/support/media/MediaFixtures.h"

#include "tests/support/core/Process.h"

#include <fstream>
#include <stdexcept>
#include <system_error>

#include <unistd.h>

namespace varnu::testing {

std::filesystem::path MediaFixtures::directory() {
    std::filesystem::path dir = VARNU_TEST_MEDIA_DIR;
    std::filesystem::create_directories(dir);
    return dir;
}

std::filesystem::path MediaFixtures::make(const std::string& name, const std::vector<std::string>& ffmpegArguments) {
    const auto target = directory() / name;
    if (std::filesystem::exists(target)) return target;
    // The temporary keeps the real extension so ffmpeg picks the same muxer.
    const auto temporary = directory() / (".tmp-" + std::to_string(::getpid()) + "-" + name);
    const auto log = std::filesystem::path(temporary.string() + ".log");
    std::vector<std::string> command{"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
    command.insert(command.end(), ffmpegArguments.begin(), ffmpegArguments.end());
    command.push_back(temporary.string());
    ProcessOptions options;
    options.outputLog = log;
    if (runProcess(command, options).exitCode != 0) {
        std::ifstream in(log);
        std::string details((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string line;
        for (const auto& part : command) line += part + " ";
        throw std::runtime_error("fixture command failed: " + line + "\n" + details);
    }
    std::error_code ec;
    std::filesystem::remove(log, ec);
    std::filesystem::rename(temporary, target);  // atomic: a racing maker just replaces it whole
    return target;
}

std::filesystem::path MediaFixtures::hevcPQ() {
    return make("hevc-pq.mp4",
                {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=24", "-f", "lavfi", "-i",
                 "sine=frequency=440:sample_rate=48000", "-t", "1", "-map", "0:v", "-map", "1:a", "-pix_fmt",
                 "yuv420p10le", "-c:v", "libx265", "-x265-params",
                 "log-level=error:colorprim=bt2020:transfer=smpte2084:colormatrix=bt2020nc", "-color_primaries",
                 "bt2020", "-color_trc", "smpte2084", "-colorspace", "bt2020nc", "-tag:v", "hvc1", "-c:a", "aac",
                 "-ac", "2", "-metadata:s:a:0", "language=eng", "-metadata", "title=PQ Fixture"});
}

std::filesystem::path MediaFixtures::hevcHLG() {
    const auto srt = directory() / "hlg-subtitle.srt";
    if (!std::filesystem::exists(srt)) {
        const auto temporary = directory() / (".tmp-" + std::to_string(::getpid()) + "-hlg-subtitle.srt");
        std::ofstream(temporary) << "1\n00:00:00,000 --> 00:00:00,800\nHello\n";
        std::filesystem::rename(temporary, srt);
    }
    return make("hevc-hlg.mkv",
                {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-f", "lavfi", "-i",
                 "sine=frequency=220:sample_rate=48000", "-i", srt.string(), "-t", "1", "-map", "0:v", "-map", "1:a",
                 "-map", "2:s", "-pix_fmt", "yuv420p10le", "-c:v", "libx265", "-x265-params",
                 "log-level=error:colorprim=bt2020:transfer=arib-std-b67:colormatrix=bt2020nc", "-color_primaries",
                 "bt2020", "-color_trc", "arib-std-b67", "-colorspace", "bt2020nc", "-c:a", "aac", "-ac", "6",
                 "-metadata:s:a:0", "language=ger", "-c:s", "srt", "-metadata:s:s:0", "language=eng"});
}

std::filesystem::path MediaFixtures::h264TransportStream() {
    return make("h264.ts", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30000/1001", "-t", "1", "-c:v",
                            "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
}

std::filesystem::path MediaFixtures::audioOnly() {
    return make("audio-only.flac", {"-f", "lavfi", "-i", "sine=frequency=330:sample_rate=48000", "-t", "1", "-ac", "2",
                                    "-c:a", "flac", "-metadata", "artist=  The Band ", "-metadata", "album=Fixtures"});
}

}  // namespace varnu::testing
