// Open-to-first-packet of the demuxer on an MP4 whose index (moov) sits at the end of the file,
// served by a loopback origin, against ffprobe opening the same URL and reading its first packet,
// in the same run. Prints, per side, the median and best wall time over the rounds and the body
// bytes the origin sent for one open up to the first packet (counted where the origin copies them
// out; ffprobe's time includes starting its process).
// Usage: DecodeDemuxerOpenBench [rounds]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "HalvexEngine/decode/Demuxer.h"
#include "tests/support/core/Process.h"
#include "tests/support/http/LoopbackHTTPServer.h"
#include "tests/support/media/MediaFixtures.h"

namespace {

using Clock = std::chrono::steady_clock;
using varnu::testing::LoopbackContent;
using varnu::testing::LoopbackHTTPServer;
using varnu::testing::LoopbackRequest;
using varnu::testing::LoopbackResponse;

// The file's bytes, counting every byte the origin copies into a response body.
class CountingContent final : public LoopbackContent {
public:
    explicit CountingContent(std::shared_ptr<const LoopbackContent> inner) : inner_(std::move(inner)) {}
    std::uint64_t size() const override { return inner_->size(); }
    void copy(std::uint64_t offset, char* into, std::size_t count) const override {
        sent_ += count;
        inner_->copy(offset, into, count);
    }
    std::uint64_t takeSent() const { return sent_.exchange(0); }

private:
    std::shared_ptr<const LoopbackContent> inner_;
    mutable std::atomic<std::uint64_t> sent_{0};
};

struct Run {
    double milliseconds = 0;
    std::uint64_t bytes = 0;
};

void report(const char* name, std::vector<Run> runs) {
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.milliseconds < b.milliseconds; });
    std::uint64_t bytes = 0;
    for (const auto& run : runs) bytes += run.bytes;
    std::printf("%-28s median %8.1f ms   best %8.1f ms   bytes per open %10.0f\n", name,
                runs[runs.size() / 2].milliseconds, runs.front().milliseconds,
                static_cast<double>(bytes) / static_cast<double>(runs.size()));
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    // 120 s of 640x360 H.264 with AAC: the index of a long file, at its end.
    const auto file = varnu::testing::MediaFixtures::make(
        "bench-moov-end-120s.mp4", {"-f",      "lavfi",     "-i",   "testsrc2=size=640x360:rate=25",
                                    "-f",      "lavfi",     "-i",   "sine=frequency=440:sample_rate=48000",
                                    "-t",      "120",       "-map", "0:v",
                                    "-map",    "1:a",       "-c:v", "libx264",
                                    "-preset", "ultrafast", "-g",   "50",
                                    "-b:v",    "1500k",     "-c:a", "aac",
                                    "-ac",     "2"});
    auto content = std::make_shared<CountingContent>(LoopbackContent::file(file.string()));
    LoopbackHTTPServer server;
    server.route("/movie.mp4", [content](const LoopbackRequest& request) {
        return LoopbackResponse::rangedContent(request, content);
    });
    const std::string url = server.url("/movie.mp4");
    std::printf("source: %s, %.1f MiB, moov at the end, %d rounds\n", url.c_str(),
                static_cast<double>(content->size()) / 1048576.0, rounds);

    std::vector<Run> demuxerRuns, ffprobeRuns;
    for (int round = 0; round < rounds; ++round) {
        content->takeSent();
        auto start = Clock::now();
        {
            halvex::Demuxer demuxer;
            demuxer.open(*platform::URL::parse(url), {}, halvex::DemuxerOpenProfile{});
            if (!demuxer.readRepairedPacket()) {
                std::fprintf(stderr, "no packet\n");
                return 1;
            }
            const double milliseconds = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            // What the origin had sent when the first packet came out (the byte source's read-ahead
            // goes on filling its window until the demuxer closes).
            demuxerRuns.push_back({milliseconds, content->takeSent()});
        }
        content->takeSent();

        start = Clock::now();
        const auto result = varnu::testing::runProcess({"ffprobe", "-v", "error", "-show_entries", "packet=pts_time",
                                                        "-read_intervals", "%+#1", "-of", "csv", url});
        if (result.exitCode != 0) {
            std::fprintf(stderr, "ffprobe failed\n");
            return 1;
        }
        ffprobeRuns.push_back(
            {std::chrono::duration<double, std::milli>(Clock::now() - start).count(), content->takeSent()});
    }
    report("Demuxer open+first packet", demuxerRuns);
    report("ffprobe open+first packet", ffprobeRuns);
    return 0;
}
