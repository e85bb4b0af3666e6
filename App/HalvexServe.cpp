// halvex-serve SOURCE: serves one file path or http(s) URL through one remux session on the loopback
// server, prints "playlist: <URL>" (open it in any HLS player on this machine) and serves until
// SIGINT or SIGTERM, which stop the session cleanly. Exits non-zero with the error text when the
// source cannot be served (at start, or when the session fails while serving).
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "HalvexEngine/model/PlaybackErrorKind.h"
#include "HalvexEngine/remux/session/HLSVideoEngine.h"

namespace {

struct Outcome {
    std::mutex lock;
    std::condition_variable changed;
    bool interrupted = false;
    std::optional<std::string> failure;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: halvex-serve SOURCE   (a file path or an http(s) URL)\n");
        return 2;
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    auto outcome = std::make_shared<Outcome>();
    std::thread([signals, outcome] {
        int received = 0;
        sigwait(&signals, &received);
        std::lock_guard guard(outcome->lock);
        outcome->interrupted = true;
        outcome->changed.notify_all();
    }).detach();

    halvex::HLSVideoEngine::Configuration config;
    config.url = argv[1];
    config.onVODSourceFailed = [outcome](std::int32_t code, const std::string& message,
                                         const halvex::PlaybackErrorKind&) {
        std::lock_guard guard(outcome->lock);
        outcome->failure = message + " (" + std::to_string(code) + ")";
        outcome->changed.notify_all();
    };
    auto session = halvex::HLSVideoEngine::make(config);
    try {
        session->start();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "halvex-serve: %s\n", error.what());
        session->stop();
        session->waitForTeardown();
        return 1;
    }
    const auto playlist = session->masterPlaylistURL();
    std::printf("playlist: %s\n", playlist ? playlist->absoluteString().c_str() : "");
    std::fflush(stdout);

    std::unique_lock guard(outcome->lock);
    outcome->changed.wait(guard, [&] { return outcome->interrupted || outcome->failure.has_value(); });
    const auto failure = outcome->failure;
    guard.unlock();
    session->stop();
    session->waitForTeardown();
    if (failure) {
        std::fprintf(stderr, "halvex-serve: %s\n", failure->c_str());
        return 1;
    }
    return 0;
}
