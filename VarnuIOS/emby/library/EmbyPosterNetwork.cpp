// The poster network: which session, which headers, joined downloads and remembered misses.
#include "VarnuIOS/emby/library/EmbyPosterNetwork.h"

#include <atomic>
#include <charconv>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "Platform/Concurrency/Blocking.h"
#include "Platform/Concurrency/CancellableContinuation.h"
#include "Platform/Concurrency/SystemClock.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Concurrency/ThreadPool.h"
#include "Platform/Foundation/AtomicFile.h"
#include "Platform/Foundation/FileLocations.h"
#include "Platform/Foundation/SHA256.h"
#include "Platform/Foundation/URL.h"
#include "Platform/Network/HTTPCookie.h"
#include "Platform/Network/HTTPCookieStorage.h"
#include "Platform/Network/HTTPURLResponse.h"
#include "Platform/Network/URLError.h"
#include "Platform/Network/URLRequest.h"
#include "Platform/Network/URLSession.h"
#include "VarnuIOS/catalog/CatalogPresentation.h"
#include "VarnuIOS/emby/library/EmbyPosterImageCache.h"

#ifndef VARNU_POSTER_FILM_SITE_REFERER
#define VARNU_POSTER_FILM_SITE_REFERER "https://movie.douban.com/"
#endif

namespace varnu {

using platform::Task;
using TimePoint = std::chrono::system_clock::time_point;

namespace {

std::string lowered(std::string text) {
    for (auto& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return text;
}

bool endsWith(const std::string& text, const std::string& suffix) {
    return !suffix.empty() && text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

double secondsSince1970(TimePoint time) { return std::chrono::duration<double>(time.time_since_epoch()).count(); }

}  // namespace

EmbyPosterHosts EmbyPosterHosts::current() {
    const auto& catalog = CatalogPresentationSettings::current();
    return EmbyPosterHosts{catalog.posterOutsideFilmSiteImageDomainSuffix, VARNU_POSTER_FILM_SITE_REFERER,
                           catalog.posterOutsideFilmDatabaseImageHost, catalog.posterCommunityImageHost};
}

// One running download and the callers waiting for it. A caller that stops waiting (its task
// cancelled) leaves with no image; the download goes on and records its verdict.
class EmbyPosterNetwork::SharedDownload {
public:
    using Continuation = platform::CheckedContinuation<std::optional<platform::Data>>;

    // Waits, or answers at once when the download has ended.
    void join(std::uint64_t waiter, Continuation continuation) {
        {
            std::lock_guard guard(lock_);
            if (!finished_) {
                waiters_.emplace_back(waiter, std::move(continuation));
                return;
            }
        }
        continuation.resume(result_);
    }
    void leave(std::uint64_t waiter) {
        std::optional<Continuation> leaving;
        {
            std::lock_guard guard(lock_);
            for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
                if (it->first != waiter) continue;
                leaving = std::move(it->second);
                waiters_.erase(it);
                break;
            }
        }
        if (leaving) leaving->resume(std::optional<platform::Data>());
    }
    void finish(std::optional<platform::Data> result) {
        std::vector<std::pair<std::uint64_t, Continuation>> waiting;
        {
            std::lock_guard guard(lock_);
            result_ = std::move(result);
            finished_ = true;
            waiting.swap(waiters_);
        }
        for (auto& [waiter, continuation] : waiting) continuation.resume(result_);
    }

private:
    std::mutex lock_;
    bool finished_ = false;
    std::optional<platform::Data> result_;
    std::vector<std::pair<std::uint64_t, Continuation>> waiters_;
};

struct EmbyPosterNetwork::State {
    std::filesystem::path folder;
    EmbyPosterHosts hosts;
    std::optional<platform::URL> portal;
    platform::Clock* clock = nullptr;
    std::chrono::milliseconds downloadLimit{EmbyPosterNetwork::longestDownload};

    // The sessions are made on first use, so a stand-in that never downloads makes none.
    std::once_flag sessionsMade;
    std::shared_ptr<platform::URLSession> publicSession;
    std::shared_ptr<platform::URLSession> sharedSession;

    std::mutex lock;
    std::map<std::string, std::shared_ptr<SharedDownload>> tasks;
    std::uint64_t nextWaiter = 0;
    std::map<std::string, TimePoint> misses;
    std::atomic<bool> sweepStarted{false};

    void makeSessions() {
        std::call_once(sessionsMade, [this] {
            if (!publicSession) {
                platform::URLSessionConfiguration cookieless;
                cookieless.httpShouldSetCookies = false;
                cookieless.requestCachePolicy = platform::URLRequest::CachePolicy::reloadIgnoringLocalCacheData;
                cookieless.timeoutIntervalForResource = limitSeconds();
                publicSession = platform::URLSession::create(cookieless);
            }
            if (!sharedSession) {
                platform::URLSessionConfiguration shared;
                shared.httpCookieStorage = platform::HTTPCookieStorage::shared();
                shared.timeoutIntervalForResource = limitSeconds();
                sharedSession = platform::URLSession::create(shared);
            }
        });
    }

    double limitSeconds() const { return std::chrono::duration<double>(downloadLimit).count(); }

    bool isPublic(const platform::URL& url) const {
        if (lowered(url.scheme().value_or("")) != "https") return false;
        const std::string host = url.host().value_or("");
        if (host.empty()) return false;
        if (endsWith(lowered(host), hosts.filmSiteImageDomain)) return true;
        return (!hosts.filmDatabaseImageHost.empty() && host == hosts.filmDatabaseImageHost) ||
               (!hosts.communityImageHost.empty() && host == hosts.communityImageHost);
    }

    bool sendsCookies(const platform::URL& url) const {
        return lowered(url.scheme().value_or("")) == "https" && !isPublic(url);
    }

    std::filesystem::path file(const std::string& key) const { return folder / key; }

    std::optional<TimePoint> diskMiss(const std::string& key) const {
        auto bytes = platform::readFile(file(key));
        if (!bytes || bytes->empty()) return std::nullopt;
        const std::string text(bytes->begin(), bytes->end());
        double seconds = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
        if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
        if (!(seconds > -1e12 && seconds < 1e12)) return std::nullopt;
        return TimePoint(std::chrono::duration_cast<TimePoint::duration>(std::chrono::duration<double>(seconds)));
    }

    // Removes the address's miss file when the miss it holds is over (or it holds none): a miss
    // written again meanwhile stays.
    void removeExpiredFile(const std::string& key, TimePoint now) const {
        if (const auto end = diskMiss(key); end && *end > now) return;
        std::error_code ignored;
        std::filesystem::remove(file(key), ignored);
    }

    // The address's miss is over: it leaves memory and the folder, unless it was renewed.
    void dropExpired(const std::string& key, TimePoint now) {
        {
            std::lock_guard guard(lock);
            if (auto found = misses.find(key); found != misses.end()) {
                if (found->second > now) return;
                misses.erase(found);
            }
        }
        removeExpiredFile(key, now);
    }

    // The files of misses already over at `now`, which nothing would ask for again, go. At most
    // missSweepLimit files are looked at, so it never walks an endless folder. It reads no clock
    // (the network's may be gone by the time it runs).
    void sweep(TimePoint now) {
        std::vector<std::string> over;
        std::error_code error;
        std::size_t seen = 0;
        for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
            if (++seen > EmbyPosterNetwork::missSweepLimit) break;
            std::error_code kind;
            if (!it->is_regular_file(kind)) continue;
            const std::string name = it->path().filename().string();
            if (const auto missEnd = diskMiss(name); missEnd && *missEnd <= now) over.push_back(name);
        }
        for (const auto& key : over) dropExpired(key, now);
    }

    void remember(const std::string& key, bool isLong) {
        const TimePoint now = clock->now();
        const TimePoint end = now + (isLong ? EmbyPosterNetwork::longMiss : EmbyPosterNetwork::shortMiss);
        std::vector<std::string> pruned;
        {
            std::lock_guard guard(lock);
            if (misses.size() > EmbyPosterNetwork::missPruneThreshold) {
                for (auto it = misses.begin(); it != misses.end();) {
                    if (it->second <= now && it->first != key) {
                        pruned.push_back(it->first);
                        it = misses.erase(it);
                    } else {
                        ++it;
                    }
                }
            }
            misses[key] = end;
        }
        for (const auto& gone : pruned) removeExpiredFile(gone, now);
        std::error_code ignored;
        platform::FileLocations::createPrivateDirectory(folder, ignored);
        char text[64];
        auto written = std::to_chars(text, text + sizeof text, secondsSince1970(end));
        try {
            platform::writeFileAtomically(file(key),
                                          platform::dataFromString(
                                              std::string_view(text, static_cast<std::size_t>(written.ptr - text))));
        } catch (...) {
            // the memory record stands alone
        }
    }

    void forget(const std::string& key) {
        {
            std::lock_guard guard(lock);
            misses.erase(key);
        }
        std::error_code ignored;
        std::filesystem::remove(file(key), ignored);
    }
};

EmbyPosterNetwork::EmbyPosterNetwork() : EmbyPosterNetwork(Options{}) {}

EmbyPosterNetwork::EmbyPosterNetwork(Options options) : state_(std::make_shared<State>()) {
    state_->folder = options.folder ? *options.folder
                                    : platform::FileLocations::cachesDirectory() / "VarnuPosterMisses";
    state_->hosts = options.hosts ? *options.hosts : EmbyPosterHosts::current();
    state_->clock = options.clock ? options.clock : &platform::systemClock();
    state_->publicSession = std::move(options.publicSession);
    state_->sharedSession = std::move(options.sharedSession);
    state_->portal = options.portal ? *options.portal : CatalogPresentationSettings::current().portalBaseURL;
    if (options.downloadLimit) state_->downloadLimit = *options.downloadLimit;
}

EmbyPosterNetwork::~EmbyPosterNetwork() = default;

std::shared_ptr<EmbyPosterNetwork> EmbyPosterNetwork::shared() {
    static auto network = std::make_shared<EmbyPosterNetwork>();
    return network;
}

std::string EmbyPosterNetwork::cacheKey(const platform::URL& url) {
    return platform::SHA256::hexDigest(url.absoluteString() + "|poster-network-v2");
}

std::filesystem::path EmbyPosterNetwork::missFile(const std::string& key) const { return state_->file(key); }

void EmbyPosterNetwork::rememberMiss(const std::string& key, bool isLong) { state_->remember(key, isLong); }

bool EmbyPosterNetwork::usesPublicSession(const platform::URL& url) const { return state_->isPublic(url); }

bool EmbyPosterNetwork::sendsCookies(const platform::URL& url) const { return state_->sendsCookies(url); }

std::optional<TimePoint> EmbyPosterNetwork::missEnd(const std::string& key) const {
    {
        std::lock_guard guard(state_->lock);
        if (auto found = state_->misses.find(key); found != state_->misses.end()) return found->second;
    }
    return state_->diskMiss(key);
}

platform::URLRequest EmbyPosterNetwork::prepared(platform::URLRequest request) const {
    const platform::URL& url = request.url;
    if (lowered(url.scheme().value_or("")) != "https" || url.user() || url.password() || url.port()) return request;
    if (!endsWith(lowered(url.host().value_or("")), state_->hosts.filmSiteImageDomain)) return request;
    request.setValue(state_->hosts.filmSiteReferer, "Referer");
    request.setValue("Mozilla/5.0", "User-Agent");
    return request;
}

Task<std::optional<platform::Data>> EmbyPosterNetwork::data(platform::URLRequest request) {
    request = prepared(std::move(request));
    if (!request.url.scheme()) co_return std::nullopt;
    const std::string key = cacheKey(request.url);
    std::optional<TimePoint> end;
    const TimePoint now = state_->clock->now();
    // Once per network (the app has one), beside the run's first download and not in its way: a
    // folder of many misses is read on a worker of its own.
    if (!state_->sweepStarted.exchange(true)) {
        platform::sharedPool().enqueue(platform::Job([state = state_, now] { state->sweep(now); }));
    }
    co_await platform::blocking([&] {
        end = missEnd(key);
        if (end && *end <= now) state_->dropExpired(key, now);
    });
    if (end && *end > now) co_return std::nullopt;

    std::shared_ptr<SharedDownload> download;
    std::uint64_t waiter = 0;
    {
        std::lock_guard guard(state_->lock);
        waiter = ++state_->nextWaiter;
        if (auto running = state_->tasks.find(key); running != state_->tasks.end()) {
            download = running->second;
        } else {
            download = std::make_shared<SharedDownload>();
            state_->tasks.emplace(key, download);
            platform::spawn(platform::sharedPool(), load(state_, std::move(request), key, download));
        }
    }
    auto joined = platform::withCancellableContinuation<std::optional<platform::Data>>(
        [&](SharedDownload::Continuation continuation) { download->join(waiter, std::move(continuation)); },
        [&] { download->leave(waiter); });
    co_return co_await std::move(joined);
}

// The download itself: it leaves the joined-downloads map when it ends, so a caller that stopped
// waiting neither keeps it nor loses its verdict.
Task<void> EmbyPosterNetwork::load(std::shared_ptr<State> state, platform::URLRequest request, std::string key,
                                   std::shared_ptr<SharedDownload> download) {
    state->makeSessions();
    auto& session = state->sendsCookies(request.url) ? state->sharedSession : state->publicSession;
    // The portal keeps its cookies in the shared store too, and a cookie knows no port: a server on
    // the portal's host (or under its cookie domain) would be sent the member's portal session with
    // every poster. So the Cookie header is written here, never by the session: another origin's
    // request carries the store's cookies without those the portal is sent, and what an answer of
    // another origin sets is kept only when it would not travel to the portal. Written here, the
    // header is one the session drops on a redirect to another origin; left to the session, the
    // store's cookies would be sent again at each hop (a portal poster redirected to another port
    // of the portal's host would take the portal's session there, and that host's answer could
    // replace it). Cookies that the hops before the last one set are not kept.
    std::shared_ptr<platform::HTTPCookieStorage> ownJar;
    if (session == state->sharedSession && state->portal && request.httpShouldHandleCookies &&
        !request.value("Cookie")) {
        ownJar = session->configuration().httpShouldSetCookies ? session->configuration().httpCookieStorage : nullptr;
    }
    const auto mayTake = [&state](const platform::URL& url, const platform::HTTPCookie& cookie) {
        return url.isSameOrigin(*state->portal) || !cookie.matches(*state->portal);
    };
    if (ownJar) {
        request.httpShouldHandleCookies = false;
        std::vector<platform::HTTPCookie> kept;
        for (auto& cookie : ownJar->cookies(request.url)) {
            if (mayTake(request.url, cookie)) kept.push_back(std::move(cookie));
        }
        if (auto header = platform::HTTPCookie::requestHeaderValue(kept)) request.setValue(*header, "Cookie");
    }
    std::optional<platform::URLSessionDataResult> answer;
    std::optional<bool> failedLong;  // set: a miss to record (true: the long one)
    try {
        answer = co_await session->data(request, largestPosterBody);
        if (ownJar) {
            const platform::URL& answered = answer->response.url();
            for (const auto& cookie : platform::HTTPCookie::cookies(answer->response)) {
                if (mayTake(answered, cookie)) ownJar->setCookie(cookie);
            }
        }
        if (answer->truncated) {
            answer.reset();
            failedLong = false;
        }
    } catch (const platform::URLError& error) {
        if (error.code() != platform::URLError::cancelled) failedLong = false;
    } catch (...) {
        failedLong = false;
    }
    std::optional<platform::Data> result;
    if (answer) {
        const int status = answer->response.statusCode();
        bool accepted = false;
        if (status >= 200 && status <= 299) {
            co_await platform::blocking([&] { accepted = EmbyPosterImageCache::thumbnail(answer->data) != nullptr; });
        }
        if (accepted) {
            result = std::move(answer->data);
        } else {
            failedLong = status == 404 || status == 410;
        }
    }
    co_await platform::blocking([&] {
        if (result) state->forget(key);
        else if (failedLong) state->remember(key, *failedLong);
    });
    {
        std::lock_guard guard(state->lock);
        state->tasks.erase(key);
    }
    download->finish(std::move(result));
}

}  // namespace varnu
