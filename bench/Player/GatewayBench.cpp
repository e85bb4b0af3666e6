// A timed tool, one run, same machine and same bytes:
//  - warm: a second playback of a stream whose blocks are all on disk, read through the gateway by
//    curl, against `cat` of the block files (goal: gateway at least 0.8 of cat's throughput);
//  - cold: the first playback through the gateway (blocks downloaded from the origin and the
//    read-ahead), against curl straight from the origin (goal: at least 0.9 of curl).
// The origin serves a file on loopback; `originMBps` caps it like a network would (0: no cap).
// Two yardsticks of the machine itself are measured beside them, so that a ratio below its goal can
// be told apart from what the machine allows: a plain server that sendfile()s the same block files
// to the same curl (about the most any loopback HTTP server gets here), and a minimal relay that
// does the least the cold path must do (receive the origin's bytes, write them into 8 MiB block
// files, sendfile() them on) with none of the gateway's checks. The gateway's own CPU time per GiB
// (this process's CPU during a transfer less the origin's) is printed too; it is steadier than
// throughput on a loaded machine.
// Last, the candidates for the loopback servers' HTTP core serve the stream's file on the same warm
// path (ServerCandidates.cpp).
// Usage: PlayerGatewayBench [MiB=1024] [rounds=3] [originMBps=0]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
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
#include "VarnuIOS/model/emby/EmbyMediaItem.h"
#include "VarnuIOS/model/emby/EmbyPlaybackSource.h"
#include "VarnuIOS/player/EmbyLocalPlaybackCache.h"
#include "bench/Player/ServerCandidates.h"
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

// CPU seconds (user and system) of this process so far: the gateway and the origin both run here.
double processCPUSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The yardstick of a loopback HTTP server: answers every GET with 200 and the given files one
// after another, each sent whole with sendfile(); nothing else (no ranges, no checks).
class PlainSendfileServer {
public:
    explicit PlainSendfileServer(std::vector<std::string> files) : files_(std::move(files)) {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof(address);
        if (::bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(listen_, 8) != 0 ||
            ::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            std::fprintf(stderr, "the plain server could not listen\n");
            std::exit(1);
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~PlainSendfileServer() {
        ::shutdown(listen_, SHUT_RDWR);
        thread_.join();
        ::close(listen_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

private:
    void serve() {
        for (;;) {
            int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            std::string head;
            char chunk[4096];
            while (head.find("\r\n\r\n") == std::string::npos) {
                auto n = ::recv(fd, chunk, sizeof(chunk), 0);
                if (n <= 0) break;
                head.append(chunk, static_cast<std::size_t>(n));
            }
            std::int64_t total = 0;
            for (const auto& file : files_) total += static_cast<std::int64_t>(fs::file_size(file));
            const auto answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(total) +
                                "\r\nConnection: close\r\n\r\n";
            bool ok = ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(answer.size());
            for (std::size_t i = 0; ok && i < files_.size(); ++i) {
                int file = ::open(files_[i].c_str(), O_RDONLY | O_CLOEXEC);
                off_t offset = 0;
                const auto size = static_cast<off_t>(fs::file_size(files_[i]));
                while (ok && offset < size) ok = ::sendfile(fd, file, &offset, static_cast<std::size_t>(size - offset)) > 0;
                ::close(file);
            }
            ::close(fd);
        }
    }
    std::vector<std::string> files_;
    int listen_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

// The yardstick of the cold path: for each GET, one plain request to the origin; its body is
// written into block files of 8 MiB in `directory` (part file, renamed when full, the block before
// deleted) and each piece, once written, is sendfile()d to the client.
class MinimalRelay {
public:
    MinimalRelay(std::uint16_t originPort, std::string path, fs::path directory)
        : originPort_(originPort), path_(std::move(path)), directory_(std::move(directory)) {
        fs::create_directories(directory_);
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = loopback(0);
        socklen_t size = sizeof(address);
        if (::bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(listen_, 8) != 0 ||
            ::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            std::fprintf(stderr, "the relay could not listen\n");
            std::exit(1);
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~MinimalRelay() {
        ::shutdown(listen_, SHUT_RDWR);
        thread_.join();
        ::close(listen_);
        fs::remove_all(directory_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

private:
    static sockaddr_in loopback(std::uint16_t port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        return address;
    }
    static std::string readHead(int fd, std::string& rest) {
        std::string buffer;
        char chunk[4096];
        for (;;) {
            auto end = buffer.find("\r\n\r\n");
            if (end != std::string::npos) {
                rest = buffer.substr(end + 4);
                return buffer.substr(0, end);
            }
            auto n = ::recv(fd, chunk, sizeof(chunk), 0);
            if (n <= 0) return {};
            buffer.append(chunk, static_cast<std::size_t>(n));
        }
    }
    void serve() {
        std::vector<char> buffer(512 * 1024);
        for (;;) {
            int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) return;
            std::string ignored;
            (void)readHead(client, ignored);
            int origin = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address = loopback(originPort_);
            const std::string request = "GET " + path_ + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
            std::string rest;
            std::string head;
            if (::connect(origin, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                ::send(origin, request.data(), request.size(), MSG_NOSIGNAL) > 0)
                head = readHead(origin, rest);
            auto length = head.find("Content-Length: ");
            if (length != std::string::npos) {
                const auto total = std::atoll(head.c_str() + length + 16);
                const auto answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(total) +
                                    "\r\nConnection: close\r\n\r\n";
                if (::send(client, answer.data(), answer.size(), MSG_NOSIGNAL) > 0) relay(origin, client, rest, buffer);
            }
            ::close(origin);
            ::close(client);
        }
    }
    void relay(int origin, int client, const std::string& first, std::vector<char>& buffer) {
        std::int64_t block = 0, inBlock = 0;
        int file = -1;
        auto name = [&](std::int64_t n, const char* extension) {
            return (directory_ / ("relay_" + std::to_string(n) + extension)).string();
        };
        auto take = [&](const char* bytes, std::size_t count) {
            while (count > 0) {
                if (file < 0) {
                    file = ::open(name(block, ".part").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
                    inBlock = 0;
                }
                const auto piece = std::min<std::size_t>(count, EmbyLocalPlaybackCache::blockSize - inBlock);
                if (::write(file, bytes, piece) != static_cast<ssize_t>(piece)) return false;
                off_t offset = inBlock;
                for (auto left = piece; left > 0;) {
                    auto sent = ::sendfile(client, file, &offset, left);
                    if (sent <= 0) return false;
                    left -= static_cast<std::size_t>(sent);
                }
                inBlock += static_cast<std::int64_t>(piece);
                bytes += piece;
                count -= piece;
                if (inBlock == EmbyLocalPlaybackCache::blockSize) {
                    ::close(file);
                    file = -1;
                    fs::rename(name(block, ".part"), name(block, ".block"));
                    if (block > 0) fs::remove(name(block - 1, ".block"));
                    ++block;
                }
            }
            return true;
        };
        bool ok = take(first.data(), first.size());
        while (ok) {
            auto n = ::recv(origin, buffer.data(), buffer.size(), 0);
            if (n <= 0) break;
            ok = take(buffer.data(), static_cast<std::size_t>(n));
        }
        if (file >= 0) ::close(file);
    }
    std::uint16_t originPort_;
    std::string path_;
    fs::path directory_;
    int listen_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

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
    const double mb = static_cast<double>(size) / 1e6;
    const double gib = static_cast<double>(size) / 1'073'741'824.0;
    for (int round = 0; round < rounds; ++round) {
        // Cold: no block on disk.
        store->evictBlocks(entry, blocks);
        double cpu = processCPUSeconds();
        const double curlOrigin = varnu::testing::curlDownloadSeconds(originURL, static_cast<std::uint64_t>(size));
        const double originCPU = processCPUSeconds() - cpu;
        double relayed = 0;
        {
            MinimalRelay relay(origin.port(), "/Videos/1/stream?api_key=k", scratch / "relay");
            relayed = varnu::testing::curlDownloadSeconds(relay.url(), static_cast<std::uint64_t>(size));
        }
        cpu = processCPUSeconds();
        const double cold = varnu::testing::curlDownloadSeconds(registered.url, static_cast<std::uint64_t>(size));
        const double coldCPU = processCPUSeconds() - cpu - originCPU;
        // Warm: every block on disk (the first playback deletes what it passed, so fill them again).
        for (std::int64_t n = 0; n < blocks; ++n) (void)platform::blockingWait(store->ensureBlock(n, entry));
        const auto files = blockFiles(*store, key, blocks);
        std::vector<std::string> cat{"cat"};
        cat.insert(cat.end(), files.begin(), files.end());
        const double catSeconds = timedRun(cat);
        double plain = 0;
        {
            PlainSendfileServer server(files);
            plain = varnu::testing::curlDownloadSeconds(server.url(), static_cast<std::uint64_t>(size));
        }
        cpu = processCPUSeconds();
        const double warm = varnu::testing::curlDownloadSeconds(registered.url, static_cast<std::uint64_t>(size));
        const double warmCPU = processCPUSeconds() - cpu;
        std::printf(
            "round %d: warm gateway %.0f MB/s vs cat %.0f MB/s (%.2fx); cold gateway %.0f MB/s vs curl from origin "
            "%.0f MB/s (%.2fx)\n",
            round + 1, mb / warm, mb / catSeconds, catSeconds / warm, mb / cold, mb / curlOrigin, curlOrigin / cold);
        std::printf(
            "         yardsticks: plain sendfile server %.0f MB/s (gateway warm at %.2fx of it); minimal relay into "
            "block files %.0f MB/s (gateway cold at %.2fx of it)\n",
            mb / plain, plain / warm, mb / relayed, relayed / cold);
        std::printf("         gateway CPU per GiB: cold %.2f s, warm %.2f s\n", coldCPU / gib, warmCPU / gib);
        bestWarmRatio = std::max(bestWarmRatio, catSeconds / warm);
        bestColdRatio = std::max(bestColdRatio, curlOrigin / cold);
    }
    std::printf("best: warm %.2fx of cat (goal 0.8), cold %.2fx of curl from the origin (goal 0.9)\n", bestWarmRatio,
                bestColdRatio);
    server_candidates::measureCandidates(media.string(), size, rounds);
    return 0;
}
