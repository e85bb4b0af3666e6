/*
 * Prepares a loopback server that gives the player a rewritten master together with subtitles
 * decoded from external files. prepare fetches the playlists, checks that the program is finished,
 * rewrites the master, starts the server and then the fill, which decodes the files into one cue
 * store per track. A subtitle request waits for its store for a limited time and then serves the
 * cues at hand. Each store has its own lock, while the provider guards the fill task and the stop
 * flag with two more. prepareRelayOnly starts the server with a relay but no subtitle provider,
 * and Prepared::stop ends either form.
 */
#include "HalvexEngine/native/RemoteHLSSubtitleProxy.h"

#include <chrono>
#include <cmath>

#include "HalvexEngine/ingest/BoundedFetch.h"
#include "HalvexEngine/ingest/HLSIngestError.h"
#include "HalvexEngine/ingest/HLSPlaylist.h"
#include "HalvexEngine/io/CredentialHeaders.h"
#include "HalvexEngine/io/EngineTLS.h"
#include "HalvexEngine/log/EngineLog.h"
#include "HalvexEngine/log/RepairedUTF8.h"
#include "HalvexEngine/remux/serve/HLSLocalServer.h"
#include "HalvexEngine/remux/serve/HLSOriginRelay.h"
#include "HalvexEngine/subtitles/SubtitleDecoder.h"
#include "Platform/Concurrency/Blocking.h"
#include "Platform/Concurrency/CancellationError.h"
#include "Platform/Concurrency/ThreadPool.h"
#include "Platform/Foundation/ErrorText.h"
#include "Platform/Network/URLError.h"
#include "Platform/Network/URLSession.h"

namespace halvex {

using namespace platform;

// ---- fill job ---------------------------------------------------------------------------------

namespace {

void fillStore(const std::shared_ptr<NativeSubtitleCueStore>& store, const std::vector<SubtitleCue>& cues) {
    // The cues and the finished flag change under one lock, so a reader that sees finished also
    // sees the cues.
    std::lock_guard guard(store->lock);
    store->append(cues);
    store->finished = true;
}

std::string fileName(const URL& url) {
    const auto last = url.lastPathComponent();
    return last.empty() ? url.absoluteString() : last;
}

}  // namespace

// First decodes the streams of all targets in one call, then, if that fails, tries the targets one
// by one so that a single bad stream does not cost the others their cues. Cancellation is passed
// on at once and does not count as a failure. Other failures are logged and not thrown, so the
// caller can go on with its next job.
Task<void> RemoteHLSSubtitleFillJob::run() const {
    // The copy lives in the coroutine frame, so nothing after a suspension reads through this.
    const auto job = *this;
    std::vector<std::optional<std::int32_t>> indices;
    for (const auto& target : job.targets) indices.push_back(target.streamIndex);
    std::exception_ptr sharedFailure;
    try {
        auto results = co_await SubtitleDecoder::decode(job.url, job.headers, false, indices,
                                                        std::make_shared<SubtitleDecoder::CancelFlag>());
        // Results are matched to targets by position, in the order in which the indices were
        // collected above.
        for (std::size_t i = 0; i < job.targets.size() && i < results.size(); ++i) {
            fillStore(job.targets[i].store, results[i].cues);
        }
        co_return;
    } catch (const CancellationError&) {
        throw;
    } catch (...) {
        sharedFailure = std::current_exception();
    }
    // The retries stand after the handler because co_await is not allowed inside a catch block. A
    // lone target is not retried, since that would repeat the very call that has just failed.
    if (job.targets.size() >= 2) {
        EngineLog::emit("[HalvexEngine] external native store fill: shared pass over " + fileName(job.url) +
                        " failed, retrying " + std::to_string(job.targets.size()) + " targets individually");
    }
    for (const auto& target : job.targets) {
        // Ends the loop between targets once the task is cancelled, before another decode is
        // begun.
        checkCancellation();
        bool filled = false;
        if (job.targets.size() >= 2) {
            try {
                std::vector<std::optional<std::int32_t>> one{target.streamIndex};
                auto results = co_await SubtitleDecoder::decode(job.url, job.headers, false, one,
                                                                std::make_shared<SubtitleDecoder::CancelFlag>());
                if (!results.empty()) {
                    fillStore(target.store, results.front().cues);
                    filled = true;
                }
            } catch (const CancellationError&) {
                throw;
            } catch (...) {
            }
        }
        if (!filled) {
            EngineLog::emit("[HalvexEngine] external native store fill failed: " + fileName(job.url) + " stream=" +
                            (target.streamIndex ? std::to_string(*target.streamIndex) : std::string("auto")));
        }
    }
}

// ---- provider ------------------------------------------------------------------------------------

namespace {
std::vector<std::shared_ptr<NativeSubtitleCueStore>> makeStores(std::size_t count) {
    std::vector<std::shared_ptr<NativeSubtitleCueStore>> stores;
    for (std::size_t i = 0; i < count; ++i) stores.push_back(std::make_shared<NativeSubtitleCueStore>());
    return stores;
}
}  // namespace

// The stores are sized from the member tracks, because the parameter has already been moved from.
// Members are initialised in the order of their declaration, so tracks must stay declared before
// stores. The program duration is raised to at least one second.
RemoteHLSSubtitleProvider::RemoteHLSSubtitleProvider(std::vector<Track> tracks_, std::string masterBody_,
                                                     double programDuration_,
                                                     std::map<std::string, std::string> defaultHeaders_,
                                                     std::optional<URL> loadURL_)
    : tracks(std::move(tracks_)),
      masterBody(std::move(masterBody_)),
      programDuration(std::max(programDuration_, 1.0)),
      stores(makeStores(tracks.size())),
      defaultHeaders(std::move(defaultHeaders_)),
      loadURL(std::move(loadURL_)) {}

// A provider that is dropped without Prepared::stop still cancels its fill here.
RemoteHLSSubtitleProvider::~RemoteHLSSubtitleProvider() { stopFill(); }

std::vector<RemoteHLSMasterRewrite::Rendition> RemoteHLSSubtitleProvider::renditions(const std::vector<Track>& tracks) {
    std::vector<RemoteHLSMasterRewrite::Rendition> out;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        const auto& source = tracks[i].source;
        const auto info = source.trackInfo(tracks[i].externalID, static_cast<long>(i + 1));
        // The rendition's ordinal is the track's index from 0, the same index that subtitleSegment
        // uses for the stores. The number handed to trackInfo counts from 1, so the first track
        // has ordinal 0 and number 1.
        out.push_back({static_cast<int>(i), info.name, source.language, source.isForced, source.isHearingImpaired});
    }
    return out;
}

// Tracks that share both URL and headers go into one job, so a file with several streams is
// decoded in one pass. Two tracks from one file and a third from another give two jobs, the first
// with two targets. Equal URLs with different headers stay apart, since the origin may answer them
// differently.
std::vector<RemoteHLSSubtitleFillJob> RemoteHLSSubtitleProvider::fillJobs(
    const std::vector<Track>& tracks, const std::vector<std::shared_ptr<NativeSubtitleCueStore>>& stores,
    const std::map<std::string, std::string>& defaultHeaders, const std::optional<URL>& loadURL) {
    std::vector<RemoteHLSSubtitleFillJob> jobs;
    for (std::size_t i = 0; i < tracks.size() && i < stores.size(); ++i) {
        const auto& source = tracks[i].source;
        // The load's headers (its token among them) belong to the load's origin: a sidecar file
        // elsewhere is asked without them.
        std::map<std::string, std::string> headers;
        // A track's own headers replace the load's headers entirely and are not merged with them;
        // an empty map counts as none. With neither own headers nor a load URL, the file is
        // requested without any.
        if (source.httpHeaders && !source.httpHeaders->empty()) {
            headers = *source.httpHeaders;
        } else if (loadURL) {
            headers = loadHeadersForTarget(defaultHeaders, *loadURL, source.url);
        }
        auto job = std::find_if(jobs.begin(), jobs.end(),
                                [&](const auto& j) { return j.url == source.url && j.headers == headers; });
        if (job == jobs.end()) {
            jobs.push_back({source.url, headers, {}});
            job = std::prev(jobs.end());
        }
        job->targets.push_back({source.sourceStreamIndex, stores[i]});
    }
    return jobs;
}

// Cancels a fill that is still running before starting a new one. The lock covers only the
// exchange of the task handle, not the building of the jobs.
void RemoteHLSSubtitleProvider::startFill() {
    {
        std::lock_guard guard(fillLock);
        auto running = std::exchange(fillTask, {});
        running.cancel();
    }
    auto jobs = fillJobs(tracks, stores, defaultHeaders, loadURL);
    if (jobs.empty()) return;
    // The task captures the jobs and not the provider, so it does not keep the provider alive and
    // the destructor can still run and cancel it. The jobs run one after another, with a
    // cancellation check before each.
    auto task = spawn(sharedPool(), [jobs]() -> Task<void> {
        for (const auto& job : jobs) {
            if (isCancelled()) co_return;
            co_await job.run();
        }
    });
    std::lock_guard guard(fillLock);
    fillTask = task;
}

void RemoteHLSSubtitleProvider::stopFill() {
    {
        std::lock_guard guard(fillLock);
        auto running = std::exchange(fillTask, {});
        running.cancel();
    }
    {
        std::lock_guard guard(waitLock_);
        // Set under the mutex the waiters use, so a stop cannot slip in between a waiter's check
        // of the flag and its wait. From then on subtitleSegment answers without waiting.
        stopped_ = true;
    }
    waitChanged_.notify_all();
}

// Gives whole seconds, rounded up, and at least 1. Rounding to milliseconds first keeps a tiny
// excess from adding a second: 6.0004 becomes 6000 ms and gives 6, while 6.006 becomes 6006 ms and
// gives 7.
std::int64_t RemoteHLSSubtitleProvider::targetDuration(double longest) {
    const double milliseconds = std::round(std::max(longest, 1.0) * 1000);
    return static_cast<std::int64_t>(std::ceil(milliseconds / 1000));
}

// The whole program is served as one WebVTT document, so the second argument is not used. An
// ordinal outside the stores gives no answer. The call blocks its thread until the store is
// finished, the provider is stopped or the deadline has passed.
std::optional<std::string> RemoteHLSSubtitleProvider::subtitleSegment(std::int64_t ordinal, std::int64_t) {
    if (ordinal < 0 || ordinal >= static_cast<std::int64_t>(stores.size())) return std::nullopt;
    const auto& store = stores[static_cast<std::size_t>(ordinal)];
    // The store's lock is released again before waitLock_ is taken, so the two are not held
    // together here.
    const auto isFinished = [&] {
        std::lock_guard guard(store->lock);
        return store->finished;
    };
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(vttFillWaitSeconds));
    while (!isFinished() && std::chrono::steady_clock::now() < deadline) {
        std::unique_lock guard(waitLock_);
        if (stopped_) break;
        // The fill does not signal this condition, only stopFill does. The 100 ms limit is what
        // lets the loop notice a finished store.
        waitChanged_.wait_for(guard, std::chrono::milliseconds(100));
    }
    const auto cues = store->cues(0, std::numeric_limits<double>::max());
    const std::string n = std::to_string(ordinal);
    if (isFinished()) {
        EngineLog::emit("[HalvexEngine] #316: whole-program rendition ord=" + n +
                            " cues=" + std::to_string(cues.size()),
                        EngineLog::Category::hlsServer, EngineLog::Level::verbose);
    } else {
        // Logged at the default level, unlike the normal case above, because cues decoded after
        // this answer will not reach the player through it.
        EngineLog::emit("[HalvexEngine] #316: serving subtitle rendition ord=" + n + " before its decode finished (" +
                            std::to_string(cues.size()) + " cue(s)); AVPlayer does not re-fetch a whole-program .vtt",
                        EngineLog::Category::hlsServer);
    }
    return WebVTTSegment::document(cues);
}

// ---- proxy ----------------------------------------------------------------------------------------

namespace RemoteHLSSubtitleProxy {

namespace {

// The detail is left out for notVOD, whose sentence is complete without it.
std::string textFor(Refusal::Case c, const std::string& detail) {
    switch (c) {
        case Refusal::Case::fetchFailed: return "playlist fetch failed: " + detail;
        case Refusal::Case::unusablePlaylist: return "unusable playlist: " + detail;
        case Refusal::Case::serverUnavailable: return "loopback origin unavailable: " + detail;
        case Refusal::Case::notVOD: return "no EXT-X-ENDLIST, so not a finished program";
    }
    return detail;
}

struct Fetched {
    std::string text;
    URL finalURL;
};

// A playlist longer than this is refused by its parser, so no more of one is held: the load stops
// there, and an endless or huge answer fails the fetch rather than fill memory until the resource
// time-out.
constexpr std::size_t maximumPlaylistBytes = HLSPlaylist::maximumTextBytes;

// The body of an answer with an error status is never read: only its status is reported, and an
// origin may send an error page slowly or without end.
Task<Fetched> fetch(std::shared_ptr<URLSession> session, URL url, std::map<std::string, std::string> headers) {
    URLRequest request(url, URLRequest::CachePolicy::useProtocolCachePolicy, 60);
    applyHeaderMap(request, headers);
    std::optional<ingest::Fetched> answer;
    try {
        answer = co_await ingest::fetch(*session, std::move(request), maximumPlaylistBytes);
    } catch (const URLError& error) {
        // Only network errors become a refusal here. Other exceptions, cancellation among them,
        // pass through unchanged.
        throw Refusal(Refusal::Case::fetchFailed, error.localizedDescription());
    }
    const int status = answer->status;
    // The status is judged before the size and the encoding, so an error answer is reported by its
    // HTTP code.
    if (status < 200 || status > 299) throw Refusal(Refusal::Case::fetchFailed, "HTTP " + std::to_string(status));
    if (answer->overCeiling) {
        throw Refusal(Refusal::Case::fetchFailed,
                      "body longer than " + std::to_string(maximumPlaylistBytes) + " bytes");
    }
    std::string text = stringFromData(answer->body);
    if (!detail::isValidUTF8(text)) throw Refusal(Refusal::Case::fetchFailed, "body is not UTF-8");
    // The answer's URL travels with the text, because relative URIs in the playlist are resolved
    // against it and not against the address first asked for.
    co_return Fetched{std::move(text), answer->url};
}

// Turns a parser error into a Refusal, so an unreadable playlist is reported in the same type as
// the other reasons for giving up.
HLSPlaylist parsed(const std::string& text) {
    try {
        return HLSPlaylist::parse(text);
    } catch (const HLSIngestError& error) {
        throw Refusal(Refusal::Case::unusablePlaylist, error.message());
    }
}

// The sum of the segment durations of a finished (VOD) media playlist.
double programDuration(const HLSMediaPlaylist& media) {
    // Without the end tag the playlist may still grow, and the sum below would not be the length
    // of the program.
    if (!media.hasEndList) throw Refusal(Refusal::Case::notVOD);
    double duration = 0;
    for (const auto& segment : media.segments) duration += segment.duration;
    return duration;
}

HLSOriginRelay::Limits relayLimits(const LoadAddressPolicy::Hooks& addressHooks) {
    HLSOriginRelay::Limits limits;
    limits.addressHooks = addressHooks;
    return limits;
}

// The order matters: everything that can refuse the stream comes before the fill, so no subtitle
// file is decoded for a stream that is turned down. A media playlist is measured directly; for a
// master, the first variant is fetched and its length is taken for the whole program.
Task<Prepared> prepareWith(std::shared_ptr<URLSession> session, URL masterURL,
                           std::vector<RemoteHLSSubtitleProvider::Track> tracks,
                           std::map<std::string, std::string> headers, bool relayMedia,
                           LoadAddressPolicy::Hooks addressHooks) {
    const Fetched master = co_await fetch(session, masterURL, headers);
    const auto playlist = parsed(master.text);
    double duration = 0;
    if (const auto* media = playlist.media()) {
        duration = programDuration(*media);
    } else {
        const auto& variants = playlist.master()->variants;
        std::optional<URL> variantURL;
        // A variant's URI may be relative, so it is resolved against the address the master came
        // from.
        if (!variants.empty()) variantURL = URL::parse(variants.front().uri, master.finalURL);
        if (!variantURL) throw Refusal(Refusal::Case::unusablePlaylist, "master declares no resolvable variant");
        // The credentials belong to the master's origin: a variant elsewhere is asked without them.
        const auto variantHeaders = variantURL->isSameOrigin(masterURL) ? headers
                                                                        : std::map<std::string, std::string>{};
        const Fetched variant = co_await fetch(session, *variantURL, variantHeaders);
        const auto variantPlaylist = parsed(variant.text);
        const auto* variantMedia = variantPlaylist.media();
        if (!variantMedia) throw Refusal(Refusal::Case::unusablePlaylist, "variant is not a media playlist");
        duration = programDuration(*variantMedia);
    }
    // The renditions must be made before the next statement, which moves tracks into the provider.
    const auto body = RemoteHLSMasterRewrite::rewrite(master.text, master.finalURL,
                                                      RemoteHLSSubtitleProvider::renditions(tracks), 5'000'000);
    auto provider = std::make_shared<RemoteHLSSubtitleProvider>(std::move(tracks), body, duration, headers, masterURL);
    auto relay = relayMedia ? std::make_shared<HLSOriginRelay>(relayLimits(addressHooks)) : nullptr;
    // The server holds the provider only weakly. The returned Prepared owns it, so the subtitles
    // can be served only while a Prepared or another owner keeps it alive.
    auto server = relay ? std::make_shared<HLSLocalServer>(std::weak_ptr<HLSSegmentProvider>(provider), relay)
                        : std::make_shared<HLSLocalServer>(std::weak_ptr<HLSSegmentProvider>(provider));
    try {
        server->start();
    } catch (const std::exception& error) {
        throw Refusal(Refusal::Case::serverUnavailable, error.what());
    }
    const auto url = server->playlistURL();
    if (!url) {
        // No Prepared exists yet that could stop the server, so it is stopped here before the
        // refusal.
        server->stop();
        throw Refusal(Refusal::Case::serverUnavailable, "no playlist URL after start");
    }
    if (relay) {
        // The credentials go to the master's origin only; every absolute URI of that origin in the
        // served master (the variants, the origin's own renditions) is fetched through the relay.
        relay->admit(masterURL, headers);
        // The relay's addresses contain the server's port and path token, so this rewrite has to
        // follow start(). It must also come before the URL is returned, or the player could fetch
        // a master that still points straight to the origin.
        provider->masterBody =
            relay->rewritePlaylist(body, master.finalURL, "127.0.0.1", server->port(), server->pathToken(), true);
    }
    provider->startFill();
    co_return Prepared{server, provider, *url};
}

}  // namespace

std::string Refusal::message(const std::exception_ptr& error) { return platform::errorText(error); }

// The message is built from the member detail_, since the parameter has been moved from; detail_
// must therefore stay declared before text_.
Refusal::Refusal(Case c, std::string detail) : case_(c), detail_(std::move(detail)), text_(textFor(c, detail_)) {}

// The provider comes first, which wakes requests still waiting in subtitleSegment before their
// server is stopped. It is null for a relay-only Prepared, and the relay is null when media is not
// relayed.
void Prepared::stop() const {
    if (provider) provider->stopFill();
    if (!server) return;
    server->stop();
    if (server->relay()) server->relay()->invalidateSession();
}

Task<Prepared> prepare(URL masterURL, std::vector<RemoteHLSSubtitleProvider::Track> tracks,
                       std::map<std::string, std::string> httpHeaders, bool relayMedia,
                       LoadAddressPolicy::Hooks addressHooks) {
    // The session is ephemeral, so it writes no cache or cookies to disk. The resource limit
    // bounds each playlist transfer as a whole, so a slow origin cannot hold up the preparation
    // for long.
    URLSessionConfiguration configuration = URLSessionConfiguration::ephemeral();
    configuration.timeoutIntervalForRequest = 2.5;
    configuration.timeoutIntervalForResource = 5;
    configuration.requestCachePolicy = URLRequest::CachePolicy::reloadIgnoringLocalCacheData;
    // The master and its variant are fetched where the master's origin may lead, and no further.
    const auto addresses = LoadAddressPolicy::make(addressHooks);
    addresses->addLoadOrigin(masterURL);
    const auto resolve = [&addresses] { addresses->resolveLoadOrigins(); };
    // Resolving names can block, so it is handed to platform::blocking and awaited. The lambda may
    // hold addresses by reference because this frame outlives the awaited call.
    co_await platform::blocking(resolve);
    LoadAddressPolicy::install(addresses, configuration, "[HalvexEngine] #316: the subtitle proxy");
    auto session = URLSession::create(configuration, EngineTLS::SessionTrustDelegate::shared());
    try {
        Prepared prepared = co_await prepareWith(session, std::move(masterURL), std::move(tracks),
                                                 std::move(httpHeaders), relayMedia, std::move(addressHooks));
        // Both ways out invalidate the session, because a URLSession otherwise keeps its delegate
        // and resources. The failure is then rethrown as it was.
        session->finishTasksAndInvalidate();
        co_return prepared;
    } catch (...) {
        session->finishTasksAndInvalidate();
        throw;
    }
}

// Reports failure by an absent result instead of a Refusal, so the caller can send the player to
// the origin directly. The server gets an empty provider pointer, as there are no subtitles to
// serve.
std::optional<Prepared> prepareRelayOnly(const URL& masterURL, const std::map<std::string, std::string>& httpHeaders,
                                         const LoadAddressPolicy::Hooks& addressHooks) {
    auto relay = std::make_shared<HLSOriginRelay>(relayLimits(addressHooks));
    auto server = std::make_shared<HLSLocalServer>(std::weak_ptr<HLSSegmentProvider>(), relay);
    try {
        server->start();
    } catch (const std::exception& error) {
        // The server did not start, so only the relay's session has to be closed; further down,
        // after a successful start, both are shut down.
        relay->invalidateSession();
        EngineLog::emit(std::string("[HalvexEngine] HV#495: relay did not start (") + error.what() +
                            "). AVPlayer goes to the origin, which needs a certificate the system trusts",
                        EngineLog::Category::engine, EngineLog::Level::info);
        return std::nullopt;
    }
    // An origin the relay cannot take (no host, a scheme it does not speak) has no relay URL either.
    const auto url = relay->admit(masterURL, httpHeaders) ? server->relayURL(masterURL) : std::nullopt;
    if (!url) {
        server->stop();
        relay->invalidateSession();
        return std::nullopt;
    }
    const std::string host = masterURL.host().value_or("");
    EngineLog::emit("[HalvexEngine] HV#495: routing " + (host.empty() ? std::string("the origin") : host) +
                        " through the relay so the handshake runs where the evaluator is asked",
                    EngineLog::Category::engine, EngineLog::Level::info);
    return Prepared{server, nullptr, *url};
}

}  // namespace RemoteHLSSubtitleProxy

}  // namespace halvex
