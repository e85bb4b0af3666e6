// halvex-serve SOURCE: serves one file path or http(s) URL through one remux session on the loopback
// server, prints "playlist: <URL>" (open it in any HLS player on this machine) and serves until
// SIGINT or SIGTERM, which stop the session cleanly. Exits non-zero with the error text when the
// source cannot be served (at start, or when the session fails while serving); a signal while the
// session starts (an open can wait a minute on a silent origin) ends it at once, non-zero.
#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <unistd.h>

#include "HalvexEngine/model/PlaybackErrorKind.h"
#include "HalvexEngine/remux/session/HLSVideoEngine.h"
#include "Platform/Foundation/URL.h"

namespace {

struct Outcome {
    std::mutex lock;
    std::condition_variable changed;
    bool interrupted = false;
    bool starting = true;
    std::shared_ptr<halvex::HLSVideoEngine> session;
    std::optional<std::string> failure;
};

// The start is over: from now on a signal stops the serving session. A signal that came during the
// start is ending the process on the signal thread: this thread goes no further.
void finishStarting(Outcome& outcome) {
    bool abandoned = false;
    {
        std::lock_guard guard(outcome.lock);
        outcome.starting = false;
        abandoned = outcome.interrupted;
    }
    while (abandoned) ::pause();
}

// The scheme of a source that is not a file path or an http(s) URL ("ftp"); nothing for those.
std::optional<std::string> unsupportedScheme(const std::string& source) {
    const auto url = platform::URL::parse(source);
    if (!url || !url->scheme()) return std::nullopt;
    std::string scheme = *url->scheme();
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    if (scheme == "file" || scheme == "http" || scheme == "https") return std::nullopt;
    return scheme;
}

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
    if (const auto scheme = unsupportedScheme(argv[1])) {
        std::fprintf(stderr, "halvex-serve: the URL scheme \"%s\" is not supported (a file path or an http(s) URL)\n",
                     scheme->c_str());
        return 1;
    }
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    auto outcome = std::make_shared<Outcome>();
    std::thread([signals, outcome] {
        int received = 0;
        sigwait(&signals, &received);
        std::shared_ptr<halvex::HLSVideoEngine> session;
        {
            std::lock_guard guard(outcome->lock);
            outcome->interrupted = true;
            outcome->changed.notify_all();
            if (!outcome->starting) return;
            session = outcome->session;
        }
        // start() blocks the main thread (an open waits on its origin): the start is abandoned here.
        // What it made so far is stopped and removed; the process ends without waiting for it.
        std::fprintf(stderr, "halvex-serve: %s while starting\n", received == SIGINT ? "interrupted" : "terminated");
        if (session) {
            session->stop();
            session->waitForTeardown();
        }
        std::_Exit(128 + received);
    }).detach();

    halvex::HLSVideoEngine::Configuration config;
    config.url = argv[1];
    // The source's text subtitles are served as WebVTT renditions of the master playlist.
    config.nativeSubtitleRenditions = true;
    config.onVODSourceFailed = [outcome](std::int32_t code, const std::string& message,
                                         const halvex::PlaybackErrorKind&) {
        std::lock_guard guard(outcome->lock);
        outcome->failure = message + " (" + std::to_string(code) + ")";
        outcome->changed.notify_all();
    };
    auto session = halvex::HLSVideoEngine::make(config);
    {
        std::lock_guard guard(outcome->lock);
        outcome->session = session;
    }
    try {
        session->start();
    } catch (const std::exception& error) {
        finishStarting(*outcome);
        std::fprintf(stderr, "halvex-serve: %s\n", error.what());
        session->stop();
        session->waitForTeardown();
        return 1;
    }
    finishStarting(*outcome);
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
