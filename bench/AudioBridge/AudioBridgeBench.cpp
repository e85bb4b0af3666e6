// Throughput of the audio bridge on 60 s of 5.1 TrueHD (pink noise, 48 kHz, in Matroska, made with
// the ffmpeg tool on first run): the file is read with libavformat and every audio packet is fed
// through an AudioBridge, then drained, once to E-AC-3 (surroundCompat, 768 kb/s) and once to FLAC
// (lossless, 24-bit); against `ffmpeg -i FILE -map 0:a -c:a eac3 -b:a 768k -f null -` and
// `... -c:a flac -sample_fmt s32 -f null -` on the same file. Runs alternate; the median wall time of
// each is compared, and the speed is given in multiples of real time. Goal: at most 1.2x ffmpeg's time.
//
// Usage: AudioBridgeBench [runs (default 5)] [source file (default: made next to the tool)]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "HalvexEngine/audio/AudioBridge.h"
#include "HalvexEngine/log/EngineLog.h"
#include "HalvexEngine/log/SystemLogger.h"
#include "Platform/FFmpeg/FFmpegHandles.h"
#include "bench/support/BenchMedian.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace fs = std::filesystem;
using namespace halvex;

namespace {

constexpr double sourceSeconds = 60;

fs::path makeSource(const fs::path& path) {
    if (fs::exists(path)) return path;
    const std::string command =
        "ffmpeg -nostdin -v error -f lavfi -i anoisesrc=d=60:c=pink:r=48000:a=0.3 -ac 6 "
        "-c:a truehd -strict -2 -y '" +
        path.string() + "'";
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "could not make %s\n", path.c_str());
        std::exit(1);
    }
    return path;
}

// Reads the file and bridges its audio: the encoded bytes (0 on failure).
std::int64_t bridgeFile(const fs::path& file, AudioBridgeMode mode) {
    platform::ffmpeg::InputFormatContext input;
    if (platform::ffmpeg::openInput(input, file.c_str(), nullptr, nullptr) < 0) return 0;
    if (avformat_find_stream_info(input.get(), nullptr) < 0) return 0;
    const int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index < 0) return 0;
    const AVStream* stream = input->streams[index];
    AudioBridge bridge(*stream->codecpar, TimeBase{stream->time_base.num, stream->time_base.den}, mode);
    platform::ffmpeg::Packet packet(av_packet_alloc());
    std::int64_t bytes = 0;
    while (av_read_frame(input.get(), packet.get()) >= 0) {
        if (packet->stream_index == index) {
            for (const auto& encoded : bridge.feed(*packet)) bytes += encoded->size;
        }
        av_packet_unref(packet.get());
    }
    for (const auto& encoded : bridge.drainAtEOF()) bytes += encoded->size;
    return bytes;
}

double timed(const std::function<bool()>& run) {
    const auto started = std::chrono::steady_clock::now();
    if (!run()) {
        std::fprintf(stderr, "run failed\n");
        std::exit(1);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

using varnu::bench::median;

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const fs::path source = argc > 2
                                ? fs::path(argv[2])
                                : makeSource(fs::absolute(fs::path(argv[0])).parent_path() / "bridge-truehd51-60s.mka");
    // The bridge's init lines stay out of the figures.
    struct Silent final : SystemLogSink {
        bool isEnabled(std::string_view, std::string_view, SystemLogType) override { return false; }
        void write(std::string_view, std::string_view, SystemLogType, std::string_view) override {}
    };
    SystemLogger::setSink(std::make_shared<Silent>());

    struct Target {
        const char* name;
        AudioBridgeMode mode;
        std::string ffmpegCodec;
    };
    const std::vector<Target> targets{
        {"E-AC-3", AudioBridgeMode::surroundCompat, "-c:a eac3 -b:a 768k"},
        {"FLAC", AudioBridgeMode::lossless, "-c:a flac -sample_fmt s32"},
    };
    std::printf("audio bridge vs ffmpeg, %.0f s of 5.1 TrueHD, %d runs each (median wall time)\n", sourceSeconds, runs);
    bool withinGoal = true;
    for (const auto& target : targets) {
        const std::string command = "ffmpeg -nostdin -v error -i '" + source.string() + "' -map 0:a " +
                                    target.ffmpegCodec + " -f null -";
        std::vector<double> ours, theirs;
        std::int64_t bytes = 0;
        for (int run = 0; run < runs; ++run) {
            ours.push_back(timed([&] { return (bytes = bridgeFile(source, target.mode)) > 0; }));
            theirs.push_back(timed([&] { return std::system(command.c_str()) == 0; }));
        }
        const double a = median(ours), b = median(theirs);
        std::printf("  %-7s bridge %.3f s (%.0fx real time, %.1f MB out)   ffmpeg %.3f s (%.0fx)   ratio %.2f\n",
                    target.name, a, sourceSeconds / a, bytes / 1e6, b, sourceSeconds / b, a / b);
        withinGoal = withinGoal && a <= 1.2 * b;
    }
    std::printf("goal (bridge at most 1.2x ffmpeg's time): %s\n", withinGoal ? "met" : "NOT met");
    return 0;
}
