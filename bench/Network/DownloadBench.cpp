// Downloads one large body from a loopback origin through URLSession (a delegate task that only
// counts bytes) and through the curl command, in the same run, and prints the throughputs and
// their ratio. Goal: URLSession at least 0.9 of curl. Usage: NetworkDownloadBench [MiB] [rounds]
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "Platform/Network/URLSession.h"
#include "Platform/Network/URLSessionDelegate.h"
#include "tests/support/http/CurlDownload.h"
#include "tests/support/http/LoopbackHTTPServer.h"

namespace {

using Clock = std::chrono::steady_clock;

class CountingDelegate : public platform::URLSessionDelegate {
public:
    void didReceiveData(platform::URLSessionDataTask&, const platform::Data& data) override { bytes += data.size(); }
    void didCompleteWithError(platform::URLSessionTask&, const std::optional<platform::URLError>& e) override {
        std::lock_guard lock(mutex);
        failed = e.has_value();
        done = true;
        changed.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return done; });
    }
    std::atomic<std::uint64_t> bytes{0};
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    bool failed = false;
};

double viaURLSession(const std::string& url, std::uint64_t expected) {
    auto session = platform::URLSession::create();
    auto delegate = std::make_shared<CountingDelegate>();
    auto task = session->dataTask(platform::URLRequest(*platform::URL::parse(url)));
    task->setDelegate(delegate);
    auto start = Clock::now();
    task->resume();
    delegate->wait();
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (delegate->failed || delegate->bytes != expected) {
        std::fprintf(stderr, "URLSession download failed (%llu bytes)\n", static_cast<unsigned long long>(delegate->bytes.load()));
        std::exit(1);
    }
    return seconds;
}

double viaCurl(const std::string& url, std::uint64_t expected) {
    auto seconds = varnu::testing::curlDownloadSeconds(url, expected);
    if (!seconds) std::exit(1);
    return *seconds;
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint64_t mebibytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    const std::uint64_t size = mebibytes << 20;
    const std::string block(1 << 20, 'v');

    varnu::testing::LoopbackHTTPServer server;
    server.route("/big", [&](const varnu::testing::LoopbackRequest&) {
        varnu::testing::LoopbackResponse r;
        r.header("Content-Length", std::to_string(size)).header("Content-Type", "application/octet-stream");
        r.stream = [&](varnu::testing::LoopbackBodyWriter& w) {
            for (std::uint64_t sent = 0; sent < size; sent += block.size()) {
                if (!w.write(std::string_view(block).substr(0, std::min<std::uint64_t>(block.size(), size - sent)))) return;
            }
        };
        return r;
    });
    const std::string url = server.url("/big");

    double bestSession = 1e9, bestCurl = 1e9;
    for (int i = 0; i < rounds; ++i) {
        bestSession = std::min(bestSession, viaURLSession(url, size));
        bestCurl = std::min(bestCurl, viaCurl(url, size));
    }
    const double mib = static_cast<double>(mebibytes);
    std::printf("download of %llu MiB over loopback, best of %d\n", static_cast<unsigned long long>(mebibytes), rounds);
    std::printf("URLSession: %8.1f MiB/s (%.3f s)\n", mib / bestSession, bestSession);
    std::printf("curl:       %8.1f MiB/s (%.3f s)\n", mib / bestCurl, bestCurl);
    std::printf("ratio URLSession/curl: %.2f (goal >= 0.90)\n", bestCurl / bestSession);
    return 0;
}
