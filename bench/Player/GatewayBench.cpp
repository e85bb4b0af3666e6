// A timed tool, one run, same machine and same bytes:
//  - warm: a second playback of a stream whose blocks are all on disk, read through the gateway by
//    curl, against `cat` of the block files (goal: gateway at least 0.8 of cat's throughput);
//  - cold: the first playback through the gateway (blocks downloaded from the origin and the
//    read-ahead), against curl straight from the origin (goal: at least 0.9 of curl).
// The origin serves a file on loopback; `originMBps` caps it like a network would (0: no cap).
// Usage: PlayerGatewayBench [MiB=1024] [rounds=3] [originMBps=0]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Concurrency/BlockingWait.h"
#include "Platform/Foundation/URL.h"
#include "VarnuIOS/emby/model/EmbyMediaItem.h"
#include "VarnuIOS/emby/model/EmbyPlaybackSource.h"
#include "VarnuIOS/player/EmbyLocalPlaybackCache.h"
#include "tests/support/core/TestEnvironment.h"
#include "tests/support/http/CurlDownload.h"
#include "tests/support/http/LoopbackHTTPServer.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using varnu::EmbyLocalPlaybackCache;

// Runs argv with standard output to /dev/null; seconds it took.
double timedRun(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const auto start = Clock::now();
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "%s could not be started\n", argv[0]);
        std::exit(1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed\n", argv[0]);
        std::exit(1);
    }
    return seconds;
}

std::vector<std::string> blockFiles(const EmbyLocalPlaybackCache& store, const std::string& key, std::int64_t blocks) {
    std::vector<std::string> files;
    for (std::int64_t n = 0; n < blocks; ++n) files.push_back(store.blockFileURL(key, n).string());
    return files;
}

}  // namespace

int main(int argc, char** argv) {
    const std::int64_t mib = argc > 1 ? std::atoll(argv[1]) : 1024;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    const int originMBps = argc > 3 ? std::atoi(argv[3]) : 0;
    const std::int64_t size = mib * 1'048'576;
    const std::int64_t blocks = (size - 1) / EmbyLocalPlaybackCache::blockSize + 1;

    varnu::testing::ScratchDirectory scratch("gateway-bench");
    const auto media = scratch / "media.bin";
    {
        std::ofstream out(media, std::ios::binary);
        std::vector<char> chunk(1 << 20);
        for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>((i * 2654435761u) >> 13);
        for (std::int64_t i = 0; i < mib; ++i) {
            chunk[0] = static_cast<char>(i);
            out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        }
    }
    varnu::testing::LoopbackHTTPServer origin;
    auto content = varnu::testing::LoopbackContent::file(media.string());
    origin.route("/Videos/1/stream", [&](const varnu::testing::LoopbackRequest& request) {
        varnu::testing::LoopbackRangeOptions options;
        options.pieceSize = 1 << 20;
        auto response = varnu::testing::LoopbackResponse::rangedContent(request, content, options);
        if (originMBps > 0 && response.stream) {
            auto inner = response.stream;
            response.stream = [inner, originMBps](varnu::testing::LoopbackBodyWriter& writer) {
                struct Paced : varnu::testing::LoopbackBodyWriter {
                    varnu::testing::LoopbackBodyWriter& next;
                    int rate;
                    Paced(varnu::testing::LoopbackBodyWriter& n, int r) : next(n), rate(r) {}
                    bool write(std::string_view bytes) override {
                        // The network's pace: each piece takes its share of the link.
                        std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long>(bytes.size()) / rate));
                        return next.write(bytes);
                    }
                    void hangUp() override { next.hangUp(); }
                } paced(writer, originMBps);
                inner(paced);
            };
        }
        return response;
    });
    const std::string originURL = "http://127.1:" + std::to_string(origin.port()) + "/Videos/1/stream?api_key=k";

    auto store = EmbyLocalPlaybackCache::create(scratch / "blocks");
    varnu::EmbyPlaybackSource source;
    source.url = originURL;
    source.container = "mkv";
    auto registered = platform::blockingWait(store->gatewayURL(source, varnu::EmbyMediaItem{}, 2048, {}, 20));
    if (registered.url == originURL) {
        std::fprintf(stderr, "the stream was not registered\n");
        return 1;
    }
    const auto key = platform::URL::parse(registered.url)->lastPathComponent();
    auto entry = store->entry(key);

    std::printf("stream %lld MiB, %lld blocks, origin cap %s\n", static_cast<long long>(mib),
                static_cast<long long>(blocks),
                originMBps > 0 ? (std::to_string(originMBps) + " MB/s").c_str() : "none");
    double bestWarmRatio = 0, bestColdRatio = 0;
    for (int round = 0; round < rounds; ++round) {
        // Cold: no block on disk.
        store->evictBlocks(entry, blocks);
        const double curlOrigin = varnu::testing::curlDownloadSeconds(originURL, static_cast<std::uint64_t>(size));
        const double cold = varnu::testing::curlDownloadSeconds(registered.url, static_cast<std::uint64_t>(size));
        // Warm: every block on disk (the first playback deletes what it passed, so fill them again).
        for (std::int64_t n = 0; n < blocks; ++n) (void)platform::blockingWait(store->ensureBlock(n, entry));
        std::vector<std::string> cat{"cat"};
        for (auto& f : blockFiles(*store, key, blocks)) cat.push_back(f);
        const double catSeconds = timedRun(cat);
        const double warm = varnu::testing::curlDownloadSeconds(registered.url, static_cast<std::uint64_t>(size));
        const double mb = static_cast<double>(size) / 1e6;
        std::printf(
            "round %d: warm gateway %.0f MB/s vs cat %.0f MB/s (%.2fx); cold gateway %.0f MB/s vs curl from origin "
            "%.0f MB/s (%.2fx)\n",
            round + 1, mb / warm, mb / catSeconds, catSeconds / warm, mb / cold, mb / curlOrigin, curlOrigin / cold);
        bestWarmRatio = std::max(bestWarmRatio, catSeconds / warm);
        bestColdRatio = std::max(bestColdRatio, curlOrigin / cold);
    }
    std::printf("best: warm %.2fx of cat (goal 0.8), cold %.2fx of curl from the origin (goal 0.9)\n", bestWarmRatio,
                bestColdRatio);
    return 0;
}
