// The HTTP byte source (AVIOReader) reading one large loopback source, against the curl command on
// the same origin in the same run. Prints:
//  - window-mode sequential throughput (URL-session connections and held connections) and its
//    ratio to curl's (goal: at least 0.9);
//  - the reader's peak resident memory growth while it reads, the largest of any round (goal: the
//    window's bounds, 16 MiB ahead and a few MiB behind, not the file's size);
//  - random 64 KiB reads across the file, as a demuxer's seeks do: time per read, requests per read;
//  - requests issued per MiB read.
// Usage: IOByteSourceBench [MiB] [rounds] [random reads] [only: task | held | curl]
// Each round runs the data-task reader, the held reader and curl in turn (the ratios are of the
// best round of each); `only` runs one of the three, for a profiler.
#include <malloc.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "HalvexEngine/io/AVIOReader.h"
#include "HalvexEngine/io/OriginRequestBudget.h"
#include "Platform/Concurrency/SystemClock.h"
#include "tests/support/http/CurlDownload.h"
#include "tests/support/http/LoopbackHTTPServer.h"

namespace {

using Clock = std::chrono::steady_clock;
using varnu::testing::LoopbackContent;
using varnu::testing::LoopbackHTTPServer;
using varnu::testing::LoopbackRequest;
using varnu::testing::LoopbackResponse;

// Peak resident set of the process in KiB (VmHWM), and a reset of that peak to the current size.
long peakRSSKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}
long currentRSSKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}
void resetPeakRSS() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct ReadRun {
    double seconds = 0;
    std::uint64_t bytes = 0;
    long peakGrowthKiB = 0;
    std::size_t requests = 0;
};

std::shared_ptr<halvex::AVIOReader> openReader(const std::string& url, bool held) {
    halvex::AVIOReader::Configuration c(*platform::URL::parse(url));
    c.heldConnectionEnabled = held;
    c.budget = std::make_shared<halvex::OriginRequestBudget>(platform::systemClock());
    auto reader = halvex::AVIOReader::make(c);
    reader->open();
    reader->endOpenPhase();
    return reader;
}

ReadRun sequential(LoopbackHTTPServer& server, const std::string& url, std::uint64_t size, bool held) {
    server.clearLog();
    // Memory an earlier run freed may stay in the process and serve this one, so a run's growth
    // can only fall short of its reader's peak: the largest growth of any round is the figure.
    ::malloc_trim(0);
    const long before = currentRSSKiB();
    resetPeakRSS();
    auto start = Clock::now();
    auto reader = openReader(url, held);
    std::vector<std::uint8_t> buffer(256 * 1024);
    ReadRun run;
    for (;;) {
        const std::int32_t n = reader->read(buffer.data(), static_cast<std::int32_t>(buffer.size()));
        if (n <= 0) break;
        run.bytes += static_cast<std::uint64_t>(n);
    }
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.peakGrowthKiB = peakRSSKiB() - before;
    reader->close();
    run.requests = server.requestCount();
    if (run.bytes != size) {
        std::fprintf(stderr, "byte source read %llu of %llu bytes\n", static_cast<unsigned long long>(run.bytes),
                     static_cast<unsigned long long>(size));
        std::exit(1);
    }
    return run;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint64_t mebibytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    const int randomReads = argc > 3 ? std::atoi(argv[3]) : 200;
    const std::string only = argc > 4 ? argv[4] : "";
    const std::uint64_t size = mebibytes << 20;

    LoopbackHTTPServer server;
    auto content = LoopbackContent::generated(size);
    server.route("/source.mkv", [content](const LoopbackRequest& r) {
        varnu::testing::LoopbackRangeOptions options;
        options.pieceSize = 1 << 20;
        return LoopbackResponse::rangedContent(r, content, options);
    });
    const std::string url = server.url("/source.mkv");

    // Each round runs the three in turn; a round's ratios compare it with the curl run next to it,
    // so a machine whose speed drifts moves both sides of a ratio. The medians of those ratios are
    // the figures to quote; the best round of each is shown beside them.
    ReadRun bestTask, bestHeld;
    bestTask.seconds = bestHeld.seconds = 1e9;
    double bestCurl = 1e9;
    std::vector<double> taskRatios, heldRatios;
    long taskPeakKiB = 0, heldPeakKiB = 0;
    for (int i = 0; i < rounds; ++i) {
        std::optional<ReadRun> task, held;
        if (only.empty() || only == "task") task = sequential(server, url, size, false);
        if (only.empty() || only == "held") held = sequential(server, url, size, true);
        double curl = 0;
        if (only.empty() || only == "curl") curl = varnu::testing::curlDownloadSeconds(url, size);
        if (task) taskPeakKiB = std::max(taskPeakKiB, task->peakGrowthKiB);
        if (held) heldPeakKiB = std::max(heldPeakKiB, held->peakGrowthKiB);
        if (task && task->seconds < bestTask.seconds) bestTask = *task;
        if (held && held->seconds < bestHeld.seconds) bestHeld = *held;
        if (curl > 0) bestCurl = std::min(bestCurl, curl);
        if (task && curl > 0) taskRatios.push_back(curl / task->seconds);
        if (held && curl > 0) heldRatios.push_back(curl / held->seconds);
    }
    const double mib = static_cast<double>(mebibytes);
    std::printf("sequential read of %llu MiB over loopback, %d rounds\n", static_cast<unsigned long long>(mebibytes),
                rounds);
    std::printf(
        "AVIOReader (data tasks):  best %8.1f MiB/s  ratio to curl: median %.2f, best rounds %.2f (goal >= 0.90)  "
        "peak RSS growth %ld KiB  requests %zu (%.4f per MiB)\n",
        mib / bestTask.seconds, median(taskRatios), bestCurl / bestTask.seconds, taskPeakKiB, bestTask.requests,
        static_cast<double>(bestTask.requests) / mib);
    std::printf(
        "AVIOReader (held):        best %8.1f MiB/s  ratio to curl: median %.2f, best rounds %.2f (goal >= 0.90)  "
        "peak RSS growth %ld KiB  requests %zu (%.4f per MiB)\n",
        mib / bestHeld.seconds, median(heldRatios), bestCurl / bestHeld.seconds, heldPeakKiB, bestHeld.requests,
        static_cast<double>(bestHeld.requests) / mib);
    std::printf("curl:                     best %8.1f MiB/s\n", mib / bestCurl);

    // Random 64 KiB reads across the file, as a demuxer's seeks do.
    server.clearLog();
    auto reader = openReader(url, false);
    std::mt19937_64 random(42);
    std::vector<std::uint8_t> buffer(65536);
    const std::size_t opened = server.requestCount();
    auto start = Clock::now();
    for (int i = 0; i < randomReads; ++i) {
        const std::int64_t offset = static_cast<std::int64_t>(random() % (size - 65536));
        reader->seek(offset, SEEK_SET);
        std::int32_t got = 0;
        while (got < 65536) {
            const std::int32_t n = reader->read(buffer.data() + got, 65536 - got);
            if (n <= 0) break;
            got += n;
        }
        if (got != 65536) {
            std::fprintf(stderr, "random read at %lld got %d bytes\n", static_cast<long long>(offset), got);
            return 1;
        }
        for (int k = 0; k < 4; ++k) {
            if (buffer[k * 16000] != LoopbackContent::expectedByte(static_cast<std::uint64_t>(offset + k * 16000))) {
                std::fprintf(stderr, "random read at %lld returned wrong bytes\n", static_cast<long long>(offset));
                return 1;
            }
        }
    }
    const double randomSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    const std::size_t randomRequests = server.requestCount() - opened;
    reader->close();
    std::printf("random 64 KiB reads:      %d reads, %.2f ms per read, %.2f requests per read\n", randomReads,
                1000 * randomSeconds / randomReads, static_cast<double>(randomRequests) / randomReads);
    return 0;
}
