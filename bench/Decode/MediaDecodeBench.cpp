// Decode throughput against the ffmpeg tool on the same files, in one run:
//  - software decode of 60 s of 1080p HEVC Main 10 and of 1080p H.264 into pixel buffers (P010 and
//    NV12, through SoftwareVideoDecoder, one thread per processor the run may use) against
//    `ffmpeg -threads N -i FILE -map 0:v -f null -` with the same N; goal: at least 0.95x its rate;
//  - deinterlace of 10 s of 1080i H.264 (decode plus bwdif, send_frame) against the same ffmpeg run
//    with `-vf bwdif=mode=send_frame:parity=auto:deint=interlaced`;
//  - audio decode of 60 s of 5.1 E-AC-3 and of 5.1 TrueHD into float sample buffers (AudioDecoder)
//    against `ffmpeg -i FILE -map 0:a -f null -`.
// Both sides run as processes of their own, timed from the start to the end of the process (this
// program starts itself with --decode for ours), so both pay a process start, and the same
// threads: N is the count of processors the run may use (pin it with taskset; ours takes that
// count itself). Runs alternate; the median wall time of each is compared (frames or seconds of
// audio per second). Sources are made with the ffmpeg tool on first use in the given directory.
//
// Usage: MediaDecodeBench [runs (default 3)] [source directory (default: ./decode-bench-media)] [video]
// ("video": only the two progressive video rows, the goal's)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "HalvexEngine/audio/AudioDecoder.h"
#include "HalvexEngine/decode/Demuxer.h"
#include "HalvexEngine/decode/SoftwareVideoDecoder.h"
#include "HalvexEngine/log/EngineLog.h"
#include "HalvexEngine/log/SystemLogger.h"
#include "Platform/Foundation/ProcessInfo.h"
#include "bench/support/BenchMedian.h"
#include "bench/support/FFmpegMade.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace fs = std::filesystem;
using namespace halvex;

namespace {

using varnu::bench::madeByFFmpeg;
using varnu::bench::runOrExit;

// Runs our side's command (this program with --decode); the units it printed.
long runOurs(const std::string& command) {
    FILE* pipe = ::popen(command.c_str(), "r");
    long units = 0;
    if (!pipe || std::fscanf(pipe, "%ld", &units) != 1 || ::pclose(pipe) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
    return units;
}

double seconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Decodes the file's video into pixel buffers; the pictures delivered.
long decodeVideo(const fs::path& file, bool deinterlace) {
    Demuxer demuxer;
    demuxer.open(platform::URL::fileURL(file), {}, DemuxerOpenProfile{});
    const int index = demuxer.bestVideoStreamIndex();
    demuxer.setEnabledStreams({index});
    SoftwareVideoDecoder decoder;
    decoder.deinterlaceConfig = {DeinterlaceMode::software, DeinterlaceFieldRate::frame};
    long pictures = 0;
    decoder.open(*demuxer.stream(index),
                 [&](platform::CVPixelBufferRef buffer, platform::CMTime, auto) { pictures += buffer != nullptr; });
    (void)deinterlace;  // interlaced pictures go through the filter by themselves
    while (auto packet = demuxer.readPacket()) {
        if (packet->stream_index == index) decoder.decode(*packet);
    }
    PacketHandle end = makePacket();
    decoder.decode(*end);
    decoder.close();
    return pictures;
}

// Decodes the file's audio into float sample buffers; the sample frames produced.
long decodeAudio(const fs::path& file) {
    Demuxer demuxer;
    demuxer.open(platform::URL::fileURL(file), {}, DemuxerOpenProfile{});
    const int index = demuxer.bestAudioStreamIndex();
    AudioDecoder decoder;
    decoder.open(*demuxer.stream(index));
    long frames = 0;
    while (auto packet = demuxer.readPacket()) {
        if (packet->stream_index != index) continue;
        for (const auto& buffer : decoder.decode(*packet)) frames += buffer->numSamples();
    }
    for (const auto& buffer : decoder.drain()) frames += buffer->numSamples();
    return frames;
}

}  // namespace

int main(int argc, char** argv) {
    struct Silent final : SystemLogSink {
        bool isEnabled(std::string_view, std::string_view, SystemLogType) override { return false; }
        void write(std::string_view, std::string_view, SystemLogType, std::string_view) override {}
    };
    SystemLogger::setSink(std::make_shared<Silent>());
    // Ours, in a process of its own: --decode video|interlaced|audio FILE; prints the units decoded.
    if (argc == 4 && std::string(argv[1]) == "--decode") {
        const std::string kind = argv[2];
        const long units = kind == "audio" ? decodeAudio(argv[3]) : decodeVideo(argv[3], kind == "interlaced");
        std::printf("%ld\n", units);
        return units > 0 ? 0 : 1;
    }
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const fs::path directory = argc > 2 ? fs::path(argv[2]) : fs::current_path() / "decode-bench-media";
    const bool goalRowsOnly = argc > 3 && std::string(argv[3]) == "video";
    fs::create_directories(directory);
    // The processors this run may use: what the decoder takes for itself, and what ffmpeg is given.
    const unsigned threads = static_cast<unsigned>(platform::ProcessInfo::activeProcessorCount());
    const std::string self = fs::read_symlink("/proc/self/exe").string();

    const auto hevc =
        madeByFFmpeg(directory, "hevc10-1080p-60s.mkv",
                     "-f lavfi -i testsrc2=size=1920x1080:rate=25 -t 60 -pix_fmt yuv420p10le -c:v libx265 "
                     "-preset ultrafast -x265-params log-level=error -b:v 8M");
    const auto h264 = madeByFFmpeg(directory, "h264-1080p-60s.mkv",
                                   "-f lavfi -i testsrc2=size=1920x1080:rate=25 -t 60 -pix_fmt yuv420p -c:v libx264 "
                                   "-preset veryfast -b:v 8M");
    const auto interlaced =
        madeByFFmpeg(directory, "h264-1080i.ts",
                     "-f lavfi -i testsrc2=size=1920x1080:rate=50 -t 10 -vf tinterlace=interleave_top,"
                     "fieldorder=tff -pix_fmt yuv420p -c:v libx264 -preset veryfast -flags +ilme+ildct "
                     "-b:v 10M");
    const auto eac3 = madeByFFmpeg(directory, "surround-eac3.mka",
                                   "-f lavfi -i anoisesrc=d=60:c=pink:r=48000:a=0.3 -ac 6 -c:a eac3 -b:a 640k");
    const auto truehd = madeByFFmpeg(directory, "surround-truehd.mka",
                                     "-f lavfi -i anoisesrc=d=60:c=pink:r=48000:a=0.3 -ac 6 -c:a truehd -strict -2");

    struct Row {
        const char* name;
        fs::path file;
        bool video;
        std::string filter;
        double goal;  // minimum ratio of our rate to ffmpeg's; 0: none given
    };
    const Row rows[] = {
        {"HEVC 10-bit 1080p", hevc, true, "", 0.95},
        {"H.264 1080p", h264, true, "", 0.95},
        {"1080i deinterlace", interlaced, true, "-vf bwdif=mode=send_frame:parity=auto:deint=interlaced", 0},
        {"E-AC-3 5.1", eac3, false, "", 0},
        {"TrueHD 5.1", truehd, false, "", 0},
    };
    std::printf("decode vs ffmpeg, %u threads each, %d runs each (median wall time of each process)\n", threads, runs);
    bool met = true;
    for (const Row& row : rows) {
        if (goalRowsOnly && row.goal == 0) continue;
        std::vector<double> ours;
        std::vector<double> theirs;
        long units = 0;
        for (int i = 0; i < runs; ++i) {
            const std::string kind = !row.video ? "audio" : row.filter.empty() ? "video" : "interlaced";
            ours.push_back(
                seconds([&] { units = runOurs(self + " --decode " + kind + " '" + row.file.string() + "'"); }));
            const std::string command = "ffmpeg -nostdin -v error " +
                                        (row.video ? "-threads " + std::to_string(threads) + " " : std::string()) +
                                        "-i '" + row.file.string() + "' -map 0:" + (row.video ? "v " : "a ") +
                                        row.filter + " -f null -";
            theirs.push_back(seconds([&] { runOrExit(command); }));
        }
        const double a = varnu::bench::median(ours);
        const double b = varnu::bench::median(theirs);
        const double ratio = b / a;  // our rate over ffmpeg's
        if (row.video) {
            std::printf("  %-18s ours %.3f s (%.1f fps, %ld pictures)   ffmpeg %.3f s (%.1f fps)   rate ratio %.2f%s\n",
                        row.name, a, units / a, units, b, units / b, ratio,
                        row.goal > 0 ? (ratio >= row.goal ? "  goal met" : "  goal NOT met") : "");
        } else {
            const double audioSeconds = units / 48000.0;
            std::printf("  %-18s ours %.3f s (%.0fx real time)   ffmpeg %.3f s (%.0fx)   rate ratio %.2f\n", row.name,
                        a, audioSeconds / a, b, audioSeconds / b, ratio);
        }
        if (row.goal > 0 && ratio < row.goal) met = false;
    }
    std::printf("goal (software decode at least 0.95x ffmpeg's frame rate): %s\n", met ? "met" : "NOT met");
    return 0;
}
