// halvex-serve SOURCE: serves one file path or http(s) URL through one remux session on the loopback
// server, prints "playlist: <URL>" (open it in any HLS player on this machine) and serves until
// SIGINT or SIGTERM, which stop the session cleanly. Exits non-zero with the error text when the
// source cannot be served (at start, or when the session fails while serving); a signal while the
// session starts (an open can wait a minute on a silent origin) ends it at once, non-zero.
// An http(s) URL of an HLS playlist (".m3u8") is ingested: a playlist without EXT-X-ENDLIST is live
// and is read as one transport stream by the live ingest reader (its demuxed audio rendition by a
// companion reader); a finite HEVC-in-MPEG-TS playlist by the VOD ingest reader; any other finite
// playlist is refused (a player opens it directly).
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

#include <unistd.h>

#include "HalvexEngine/ingest/HLSCarriageProbe.h"
#include "HalvexEngine/ingest/HLSLiveIngestReader.h"
#include "HalvexEngine/ingest/HLSVODIngestReader.h"
#include "HalvexEngine/io/DemuxerOpenProfile.h"
#include "HalvexEngine/model/PlaybackErrorKind.h"
#include "HalvexEngine/remux/repair/DemuxerPacketSource.h"
#include "HalvexEngine/remux/session/HLSVideoEngine.h"
#include "Platform/Concurrency/BlockingWait.h"
#include "Platform/Dispatch/NamedThread.h"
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
// start is ending the process on the signal thread: this thread goes no further. The signal thread
// needs the session only during the start, so the outcome lets it go: the session's failure
// callback holds the outcome, and the two holding each other were never freed.
void finishStarting(Outcome& outcome) {
    bool abandoned = false;
    {
        std::lock_guard guard(outcome.lock);
        outcome.starting = false;
        outcome.session.reset();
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

// An http(s) URL whose path names an HLS playlist.
bool isHLSPlaylistURL(const std::string& source) {
    const auto url = platform::URL::parse(source);
    if (!url || !url->scheme()) return false;
    std::string scheme = *url->scheme();
    std::string extension = url->pathExtension();
    for (auto* text : {&scheme, &extension}) {
        std::transform(text->begin(), text->end(), text->begin(), [](unsigned char c) { return std::tolower(c); });
    }
    return (scheme == "http" || scheme == "https") && (extension == "m3u8" || extension == "m3u");
}

// Whether the playlist (a master's highest-bandwidth variant) is still growing: no EXT-X-ENDLIST.
bool isLivePlaylist(const platform::URL& url) {
    const auto session = halvex::HLSCarriageProbe::sharedSession();
    auto fetched = platform::blockingWait(halvex::HLSCarriageProbe::fetchPlaylist(url, {}, url, session));
    if (const auto* master = fetched.playlist.master()) {
        const halvex::HLSVariant* best = nullptr;
        for (const auto& variant : master->variants) {
            if (!best || variant.bandwidth > best->bandwidth) best = &variant;
        }
        const auto variantURL = best ? platform::URL::parse(best->uri, fetched.baseURL) : std::nullopt;
        if (!variantURL) throw std::runtime_error("the master playlist has no usable variant");
        fetched = platform::blockingWait(halvex::HLSCarriageProbe::fetchPlaylist(*variantURL, {}, url, session));
    }
    const auto* media = fetched.playlist.media();
    if (!media) throw std::runtime_error("the variant is not a media playlist");
    return !media->hasEndList;
}

// What the session reads of an HLS source: a live or VOD ingest reader behind a demuxer opened
// here.
struct IngestedSource {
    std::shared_ptr<halvex::IOReader> reader;
    std::shared_ptr<halvex::HLSLiveIngestReader> live;
};

IngestedSource ingest(const std::string& source, halvex::HLSVideoEngine::Configuration& config) {
    const auto url = *platform::URL::parse(source);
    IngestedSource ingested;
    if (isLivePlaylist(url)) {
        auto reader = halvex::HLSLiveIngestReader::make(url);
        ingested.reader = reader;
        ingested.live = reader;
        config.preopenedDemuxer = halvex::DemuxerPacketSource::open(reader, "mpegts", halvex::DemuxerOpenProfile(),
                                                                    true);
        config.isLiveSession = true;
        config.sourceReopenableByURL = false;
        // Known once the demuxer has read the first segments (the master was resolved by then).
        config.companionAudioReader = reader->companionAudioReader();
        // A live reopen starts a fresh ingest of the same playlist (not with a separate audio reader:
        // a new main reader would leave the companion behind).
        if (!config.companionAudioReader) {
            config.customSourceReopenFactory =
                [playlist = reader->playlistURL(), headers = reader->httpHeaders(),
                 role = reader->role()]() -> std::optional<halvex::HLSVideoEngine::ReopenedCustomSource> {
                if (role != halvex::HLSLiveIngestReader::Role::mainVideo) return std::nullopt;
                return halvex::HLSVideoEngine::ReopenedCustomSource{halvex::HLSLiveIngestReader::make(playlist,
                                                                                                      headers),
                                                                    "mpegts"};
            };
        }
        config.upstreamSelfReportedTargetDuration = reader->upstreamTargetDuration();
        std::weak_ptr<halvex::HLSLiveIngestReader> weak = reader;
        config.liveCadenceObservation = [weak]() -> std::optional<double> {
            const auto r = weak.lock();
            return r ? r->observedLiveCadenceSeconds() : std::nullopt;
        };
        config.liveClosedCadenceObservation = [weak]() -> std::optional<double> {
            const auto r = weak.lock();
            return r ? r->closedLiveCadenceSeconds() : std::nullopt;
        };
        config.liveUpstreamSegmentDurationObservation = [weak]() -> std::optional<double> {
            const auto r = weak.lock();
            return r ? r->upstreamSegmentDurationSeconds() : std::nullopt;
        };
        return ingested;
    }
    auto reader = platform::blockingWait(halvex::HLSVODIngestReader::resolveMedia(url, {}));
    // The remux session reads HLS only through an ingest reader: other finite playlists are for a
    // player to open directly.
    if (!reader)
        throw std::runtime_error("a finite HLS playlist is served only when its segments carry HEVC in MPEG-TS");
    ingested.reader = reader;
    config.preopenedDemuxer = halvex::DemuxerPacketSource::open(reader, "mpegts", halvex::DemuxerOpenProfile(), false);
    config.declaredDurationSeconds = reader->resolvedDurationSeconds();
    config.sourceReopenableByURL = false;
    return ingested;
}

void closeIngested(const IngestedSource& ingested) {
    if (ingested.reader) ingested.reader->close();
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
    platform::startDetachedThread("halvex-serve.signals", [signals, outcome] {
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
    });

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
    IngestedSource ingested;
    if (isHLSPlaylistURL(argv[1])) {
        try {
            ingested = ingest(argv[1], config);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "halvex-serve: %s\n", error.what());
            return 1;
        }
    }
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
        closeIngested(ingested);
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
    closeIngested(ingested);
    if (failure) {
        std::fprintf(stderr, "halvex-serve: %s\n", failure->c_str());
        return 1;
    }
    return 0;
}
