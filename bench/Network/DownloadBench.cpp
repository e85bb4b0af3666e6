// Downloads one large body from a loopback origin through URLSession (a delegate task that only
// counts bytes) and through the curl command, in the same run, and prints the throughputs and
// their ratio; also through a byte stream (bytes()/next()), with the largest piece it gave.
// Goal: URLSession at least 0.9 of curl. Usage: NetworkDownloadBench [MiB] [rounds]
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>

#include "Platform/Concurrency/SerialExecutor.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Network/URLSession.h"
#include "Platform/Network/URLSessionDelegate.h"
#include "tests/support/http/CurlDownload.h"
#include "tests/support/http/LoopbackHTTPServer.h"

namespace {

using Clock = std::chrono::steady_clock;

// Each transfer is timed by blocking the calling thread until its whole body has arrived, and a
// failed or short one ends the process, so a printed figure stands for complete downloads. The
// main function serves the body from an in-process server, runs the three ways of downloading in
// turn each round and keeps the shortest time of each. CountingDelegate links the session's
// callbacks to the blocked thread: the byte count is atomic, while the mutex guards the two
// completion flags. Nothing resets these fields, so each download needs a new delegate.
class CountingDelegate : public platform::URLSessionDelegate {
public:
    void didReceiveData(platform::URLSessionDataTask&, const platform::Data& data) override { bytes += data.size(); }
    void didCompleteWithError(platform::URLSessionTask&, const std::optional<platform::URLError>& e) override {
        std::lock_guard lock(mutex);
        // Set under the same lock as done, so whoever sees done set also sees the right outcome.
        failed = e.has_value();
        done = true;
        changed.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex);
        // The predicate covers a completion that came before this call as well as spurious
        // wake-ups.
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
    // Creating the session and the task stays outside the measured time.
    auto start = Clock::now();
    task->resume();
    delegate->wait();
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // The count also catches a body that ended short without reporting an error.
    if (delegate->failed || delegate->bytes != expected) {
        std::fprintf(stderr, "URLSession download failed (%llu bytes)\n", static_cast<unsigned long long>(delegate->bytes.load()));
        std::exit(1);
    }
    return seconds;
}

// The same body read through a byte stream (bytes()/next()), which keeps about 1 MiB unread.
double viaByteStream(const std::string& url, std::uint64_t expected, std::size_t& largestPiece) {
    auto session = platform::URLSession::create();
    platform::SerialExecutor executor;
    std::promise<std::uint64_t> done;
    largestPiece = 0;
    auto start = Clock::now();
    // The coroutine works on this function's locals by reference, so the function must block on
    // the future below before it returns.
    auto handle = platform::spawn(executor, [&]() -> platform::Task<void> {
        std::uint64_t bytes = 0;
        try {
            auto stream = co_await session->bytes(platform::URLRequest(*platform::URL::parse(url)));
            while (auto piece = co_await stream->next()) {
                bytes += piece->size();
                largestPiece = std::max(largestPiece, piece->size());
            }
        } catch (...) {
            // A failure becomes a count of 0 rather than an escaping exception, so the promise is
            // still fulfilled, the waiting thread wakes, and the size check rejects any non-empty
            // download.
            bytes = 0;
        }
        done.set_value(bytes);
    });
    const std::uint64_t bytes = done.get_future().get();
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (bytes != expected) {
        std::fprintf(stderr, "byte stream download failed (%llu bytes)\n", static_cast<unsigned long long>(bytes));
        std::exit(1);
    }
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint64_t mebibytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    const std::uint64_t size = mebibytes << 20;
    // One block is sent over and over, so the server never holds the whole body in memory.
    const std::string block(1 << 20, 'v');

    varnu::testing::LoopbackHTTPServer server;
    server.route("/big", [&](const varnu::testing::LoopbackRequest&) {
        varnu::testing::LoopbackResponse r;
        r.header("Content-Length", std::to_string(size)).header("Content-Type", "application/octet-stream");
        // This writer outlives the handler call, but it refers only to size and block, which
        // belong to main and are declared before the server.
        r.stream = [&](varnu::testing::LoopbackBodyWriter& w) {
            for (std::uint64_t sent = 0; sent < size; sent += block.size()) {
                // The last piece is cut to what remains, keeping the body equal to the announced
                // Content-Length; a failed write ends the body early.
                if (!w.write(std::string_view(block).substr(0, std::min<std::uint64_t>(block.size(), size - sent)))) return;
            }
        };
        return r;
    });
    const std::string url = server.url("/big");

    // In seconds, large enough that the first real measurement replaces it.
    double bestSession = 1e9, bestStream = 1e9, bestCurl = 1e9;
    std::size_t largestPiece = 0;
    for (int i = 0; i < rounds; ++i) {
        bestSession = std::min(bestSession, viaURLSession(url, size));
        // Kept apart from the overall maximum because viaByteStream resets its output to 0 on
        // every call.
        std::size_t largest = 0;
        bestStream = std::min(bestStream, viaByteStream(url, size, largest));
        largestPiece = std::max(largestPiece, largest);
        bestCurl = std::min(bestCurl, varnu::testing::curlDownloadSeconds(url, size));
    }
    const double mib = static_cast<double>(mebibytes);
    std::printf("download of %llu MiB over loopback, best of %d\n", static_cast<unsigned long long>(mebibytes), rounds);
    std::printf("URLSession delegate: %8.1f MiB/s (%.3f s)\n", mib / bestSession, bestSession);
    std::printf("URLSession bytes():  %8.1f MiB/s (%.3f s), largest piece %.2f MiB\n", mib / bestStream, bestStream,
                static_cast<double>(largestPiece) / (1 << 20));
    std::printf("curl:                %8.1f MiB/s (%.3f s)\n", mib / bestCurl, bestCurl);
    // The sizes are equal, so the throughput ratio is the inverse ratio of times: curl at 0.50 s
    // against URLSession at 0.40 s gives 1.25, and above 1 URLSession is the faster.
    std::printf("ratio URLSession/curl: delegate %.2f, bytes() %.2f (goal >= 0.90)\n", bestCurl / bestSession, bestCurl / bestStream);
    // Missing the goal does not change the exit status; only a failed download does.
    return 0;
}
