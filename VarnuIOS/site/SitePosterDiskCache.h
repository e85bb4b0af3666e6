#pragma once
// SitePosterDiskCache: the one poster cache of the process (`shared()`). A poster is fetched once,
// kept on disk (one file per URL, named by the SHA-256 of the URL, files 0600 in a 0700 directory
// "VarnuPosters" under the caches directory) and served from there afterwards; after each download
// the directory is trimmed back under 192 MiB, oldest files first (a cookie-road file's date moves
// to now on every hit, so those go least recently used first).
//
// Two roads. The cookie road (`image(for:publicOnly:)`) asks any host, adding the site cookie only
// for the site's own origin or its image host over https (SiteSettings::mayCarrySiteCookie), and
// keeps bodies up to 24 MiB. The public road (`publicImage`) asks only safe poster addresses
// (SiteSettings::safePosterURL: https, default port, allowed image hosts, no secret query items),
// never sends a cookie or a User-Agent, follows only redirects to other safe addresses (through
// PublicPosterRedirectGuard, rebuilding the request from scratch), keeps bodies up to 10 MiB,
// shares one download between concurrent callers of a URL and, after a failure, does not ask that
// URL again for 60 seconds. A body counts only when it is a picture (decodeBitmap); nothing
// throws but clear().
//
// A poster is kept no larger than the screens ever show it (shownPoster): a still picture with
// more pixels than that, in the device pixels of the asking page, is decoded and scaled down once,
// on the blocking pool, and the smaller file is what the disk keeps and the page gets; a poster
// within that size is kept and served byte for byte as received. A file kept before posters were
// scaled is scaled (and written again) the first time it is read.
//
// A serial-executor object: operations run one at a time on its executor and interleave only at
// network waits; a public download itself runs on the shared pool. Lives for the process.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Concurrency/SerialExecutor.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Foundation/Data.h"
#include "Platform/Foundation/URL.h"
#include "Platform/UI/Bitmap.h"
#include "VarnuIOS/keychain/SecureTextStore.h"
#include "VarnuIOS/site/SiteSettings.h"

namespace platform {
class Clock;
class URLSession;
}  // namespace platform

namespace varnu {

// The seams of a SitePosterDiskCache; the app's shared cache leaves them at their defaults.
struct SitePosterDiskCacheOptions {
    std::filesystem::path directory;   // empty: the caches directory + "VarnuPosters"
    platform::Clock* clock = nullptr;  // file dates and the public back-off; null: the system clock
    std::vector<std::string> additionalTrustedRootCertificatesPEM;  // loopback https hosts in tests
    // Which addresses the public road may ask (and follow redirects to); empty: the settings'
    // safePosterURL. Tests widen it to a loopback host.
    std::function<std::optional<platform::URL>(std::string_view)> publicAddressPolicy;
};

class SitePosterDiskCache {
public:
    using Image = std::shared_ptr<const platform::ui::Bitmap>;

    static constexpr std::uint64_t capBytes = 201'326'592;            // 192 MiB over both roads
    static constexpr std::size_t largestCookieRoadBody = 25'165'824;  // 24 MiB
    static constexpr std::size_t largestPublicRoadBody = 10'485'760;  // 10 MiB
    static constexpr std::chrono::seconds publicRetryDelay{60};
    static constexpr std::size_t largestFailureMemory = 512;  // URLs remembered as failed at once

    using Options = SitePosterDiskCacheOptions;

    struct CachedFile {
        std::filesystem::path path;
        std::filesystem::file_time_type modified;
        std::uint64_t size = 0;
    };

    explicit SitePosterDiskCache(SiteSettings settings = SiteSettings::standard(), Options options = {});
    ~SitePosterDiskCache();
    SitePosterDiskCache(const SitePosterDiskCache&) = delete;
    SitePosterDiskCache& operator=(const SitePosterDiskCache&) = delete;

    // The process's cache: the one setShared() installed, else one made on first use (kept for
    // the process). Callers hold what they get while they use it. Any thread.
    static std::shared_ptr<SitePosterDiskCache> shared();
    // Installs `cache` as the process's (tests: one on a scratch directory trusting a loopback
    // host); null goes back to the made one.
    static void setShared(std::shared_ptr<SitePosterDiskCache> cache);

    const std::filesystem::path& directory() const { return directory_; }
    // Where the site and the poster hosts are (the poster views take their candidate URLs here).
    const SiteSettings& settings() const { return settings_; }

    // The frames the screens show a poster in, in points: the preview fits it into 400 × 600, the
    // detail view fills 182 × 273 with it; cards and rows show it smaller.
    static constexpr double largestFittedWidth = 400, largestFittedHeight = 600;
    static constexpr double largestFilledWidth = 182, largestFilledHeight = 273;
    // The picture a poster is decoded to at most (width × height); the site's bound.
    static constexpr std::uint64_t largestPosterPixels = 100'000'000;

    // The size a `width` × `height` poster is scaled down to for a page of `displayScale` device
    // pixels a point (taken within 1 to 4): the smallest that still gives every screen a picture
    // pixel for each device pixel. None when the poster is within it already (neither side would
    // lose more than a pixel).
    static std::optional<std::pair<int, int>> shownSize(int width, int height, double displayScale);

    // A poster body as the screens get it: the bytes and the picture they hold. A picture within
    // shownSize() comes back as it is (the same bytes); a larger still one scaled down to it (a
    // JPEG when it is opaque, else a PNG); an animation as received. None when the bytes are no
    // picture within `largest` bytes and the site's bounds, or a larger picture that does not
    // decode. CPU work (a large picture takes a second): never on the main executor. Pure; one
    // scaling at a time in the process, so that only one large picture is in memory at once.
    struct Shown {
        platform::Data bytes;
        Image image;
        bool scaled = false;  // the bytes are not the body given
    };
    static std::optional<Shown> shownPoster(platform::Data body, std::size_t largest, double displayScale);

    // The poster at `url`, or null. `publicOnly`: the public road only. `displayScale`: the asking
    // page's device pixels a point.
    platform::Task<Image> image(platform::URL url, bool publicOnly, double displayScale = 2);
    platform::Task<Image> publicImage(platform::URL url, double displayScale = 2);
    // The bytes of every cached file.
    platform::Task<std::uint64_t> totalSize();
    // Removes every cached file (the directory is made again, empty). Throws
    // std::filesystem::filesystem_error.
    platform::Task<void> clear();

    // The cookie-road file of `url`: SHA-256 hex of its text + ".image" in the directory; the
    // public road adds ".public".
    std::filesystem::path fileURL(const platform::URL& url) const;
    // The directory's regular files with their dates and sizes, in directory order.
    std::vector<CachedFile> filesByDate() const;

private:
    void trim();
    void touch(const std::filesystem::path& file) const;
    bool write(const std::filesystem::path& file, const platform::Data& body) const;
    std::chrono::system_clock::time_point now() const;
    void rememberFailure(const std::string& url);

    SiteSettings settings_;
    Options options_;
    platform::Clock* clock_;
    std::filesystem::path directory_;
    SecureTextStore secureStore_;
    std::shared_ptr<platform::URLSession> session_;
    std::shared_ptr<platform::URLSession> publicSession_;
    std::map<std::string, platform::TaskHandle<Image>> publicLoads_;
    std::map<std::string, std::chrono::system_clock::time_point> publicFailures_;
    platform::SerialExecutor executor_{"varnu.site-poster-cache"};
};

}  // namespace varnu
