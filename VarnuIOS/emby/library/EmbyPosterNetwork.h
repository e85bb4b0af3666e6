#pragma once
// EmbyPosterNetwork: the one downloader of the watching screens' posters, backdrops and landscape
// artwork (the poster cache asks it). It picks the session a download goes through (a cookie-less
// one for the outside image hosts and for plain http, the one with the shared cookie store for the
// Emby servers and the portal over https; the portal's own cookies, its session among them, go to
// the portal's origin alone), adds the headers the outside film site's image servers want, joins
// concurrent downloads of one address, and remembers addresses that failed: for a day when the
// host said the image does not exist (404, 410), for a minute after any other failure (another
// status, a body that is no image, a transport error; a cancelled load records nothing). Misses
// survive restarts as one small file per address ("VarnuPosterMisses" in Caches, the miss's end
// as decimal seconds since 1970); a miss held in memory decides alone, a later success clears both,
// and the file of a miss found over is deleted.
//
// Thread-safe: any thread may call any operation; the maps are guarded by one leaf lock. A download
// runs on the shared pool and is never cancelled by a caller that stops waiting. The process
// shares one instance, shared(); a subclass may stand in for it where the poster cache is made.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/Data.h"
#include "Platform/Foundation/URL.h"

namespace platform {
class Clock;
class URLRequest;
class URLSession;
}  // namespace platform

namespace varnu {

// The outside image hosts (the deployment's; hosts compared as written, the domain suffix with its
// leading "." compared with the lower-cased host).
struct EmbyPosterHosts {
    std::string filmSiteImageDomain;    // ".<domain>" of the outside film site's image servers
    std::string filmSiteReferer;        // sent as Referer to those servers
    std::string filmDatabaseImageHost;  // the outside film database's image server
    std::string communityImageHost;     // the community's own image server

    // The app's settings (the hosts built into the app).
    static EmbyPosterHosts current();
};

class EmbyPosterNetwork {
public:
    static constexpr std::chrono::seconds longMiss{86400};
    static constexpr std::chrono::seconds shortMiss{60};
    // Expired misses are dropped from memory only once it holds more than this many.
    // Their files go with them; the first download of a process also deletes the files of misses
    // already over, looking at no more than this many files.
    static constexpr std::size_t missPruneThreshold = 5000;
    static constexpr std::size_t missSweepLimit = 20000;

    struct Options {
        std::optional<std::filesystem::path> folder{};  // none: "VarnuPosterMisses" in Caches
        std::optional<EmbyPosterHosts> hosts{};         // none: the app's
        platform::Clock* clock = nullptr;               // none: the system clock
        // The sessions (tests give their own); none: a cookie-less one and one with the shared
        // cookie store.
        std::shared_ptr<platform::URLSession> publicSession{};
        std::shared_ptr<platform::URLSession> sharedSession{};
        // The portal, whose cookies (its session among them) share the store: they go to its
        // origin alone. None: the app's.
        std::optional<platform::URL> portal{};
        // The longest a download made through the sessions made here may take, whatever its pace
        // (tests give a short one); none: longestDownload.
        std::optional<std::chrono::milliseconds> downloadLimit{};
    };

    // A host that sends a picture a few bytes at a time, each within the request's idle time-out,
    // would keep it loading (and hold one of the host's connections) for ever: a download still
    // running after this long fails as a short miss, and the poster shows its placeholder.
    static constexpr std::chrono::seconds longestDownload{60};

    // The most bytes a download may bring: a longer (or endless) body is cut off there and counts
    // as a failed download.
    static constexpr std::size_t largestPosterBody = 24 << 20;

    EmbyPosterNetwork();
    explicit EmbyPosterNetwork(Options options);
    virtual ~EmbyPosterNetwork();
    EmbyPosterNetwork(const EmbyPosterNetwork&) = delete;
    EmbyPosterNetwork& operator=(const EmbyPosterNetwork&) = delete;

    static std::shared_ptr<EmbyPosterNetwork> shared();

    // The image's bytes, or none: no image (a miss not yet over, a failed or refused download).
    // Never throws.
    virtual platform::Task<std::optional<platform::Data>> data(platform::URLRequest request);

    // The request with the outside film site's Referer and User-Agent when it goes to one of its
    // image servers over https with no user, password or explicit port; else unchanged.
    platform::URLRequest prepared(platform::URLRequest request) const;
    // Whether the address is one of the outside image hosts' (over https), which never see the
    // member's cookies.
    bool usesPublicSession(const platform::URL& url) const;
    // Whether the download carries the shared cookie store's cookies: https addresses other than
    // the outside hosts'. A plain http address goes without cookies, so no session cookie ever
    // travels in the clear.
    bool sendsCookies(const platform::URL& url) const;
    // 64 lower-case hex digits of the SHA-256 of the address followed by "|poster-network-v2".
    static std::string cacheKey(const platform::URL& url);
    std::filesystem::path missFile(const std::string& key) const;
    void rememberMiss(const std::string& key, bool isLong);
    // The end of the address's miss (memory, else its file); none when it has none.
    std::optional<std::chrono::system_clock::time_point> missEnd(const std::string& key) const;

private:
    struct State;
    class SharedDownload;
    static platform::Task<void> load(std::shared_ptr<State> state, platform::URLRequest request, std::string key,
                                     std::shared_ptr<SharedDownload> download);
    std::shared_ptr<State> state_;
};

}  // namespace varnu
