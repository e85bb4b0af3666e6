#include "VarnuIOS/site/SitePosterDiskCache.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <system_error>

#include "Platform/Concurrency/Blocking.h"
#include "Platform/Concurrency/SystemClock.h"
#include "Platform/Concurrency/ThreadPool.h"
#include "Platform/Foundation/AtomicFile.h"
#include "Platform/Foundation/FileLocations.h"
#include "Platform/Foundation/SHA256.h"
#include "Platform/Network/URLRequest.h"
#include "Platform/Network/URLSession.h"
#include "Platform/Network/URLSessionDelegate.h"
#include "Platform/UI/BitmapDecoding.h"
#include "VarnuIOS/chat/media/ChatImageCodec.h"
#include "VarnuIOS/site/SiteResourceClient.h"

namespace varnu {

namespace fs = std::filesystem;
using namespace platform;

namespace {

constexpr double posterRequestTimeout = 60;

// The bounds only keep absurd headers out; a picture within them but larger than the screens
// show it is scaled down (shownPoster).
constexpr ui::BitmapBounds posterBounds{SitePosterDiskCache::largestCookieRoadBody, 16384,
                                        SitePosterDiskCache::largestPosterPixels};

SitePosterDiskCache::Image picture(const Data& bytes, std::size_t largest) {
    if (bytes.size() > largest) return nullptr;
    return ui::decodeBitmap(bytes, posterBounds);
}

// A scaled poster's JPEG quality: the scaled file stands in for the received one at full view.
constexpr double scaledJPEGQuality = 0.9;

bool opaque(const ChatImage& image) {
    for (std::size_t at = 3; at < image.rgba.size(); at += 4) {
        if (image.rgba[at] != 0xff) return false;
    }
    return true;
}

// Loads `request` and gives its body: an HTTP 2xx answer of at most `largest` bytes; a transport
// failure or anything else gives none.
Task<std::optional<Data>> loadBody(std::shared_ptr<URLSession> session, URLRequest request, std::size_t largest) {
    std::optional<URLSessionDataResult> loaded;
    try {
        loaded = co_await session->data(request, largest + 1);
    } catch (const URLError&) {
        co_return std::nullopt;
    }
    const int status = loaded->response.statusCode();
    if (status < 200 || status > 299 || loaded->truncated || loaded->data.size() > largest) co_return std::nullopt;
    co_return std::move(loaded->data);
}

// The body as the screens get it. A picture to be scaled is scaled on the blocking pool (a large
// one decodes for a while; the caller's executor goes on meanwhile); any other body is settled
// here, from its header alone.
Task<std::optional<SitePosterDiskCache::Shown>> shownPosterOffExecutor(Data body, std::size_t largest,
                                                                       double displayScale) {
    SitePosterDiskCache::Image received = picture(body, largest);
    if (!received) co_return std::nullopt;
    if (!SitePosterDiskCache::shownSize(received->pixelWidth, received->pixelHeight, displayScale))
        co_return SitePosterDiskCache::Shown{std::move(body), std::move(received), false};
    std::optional<SitePosterDiskCache::Shown> shown;
    co_await blocking([&] { shown = SitePosterDiskCache::shownPoster(std::move(body), largest, displayScale); });
    co_return shown;
}

URLRequest publicRequest(const URL& url, const SiteSettings& settings) {
    URLRequest request(url, URLRequest::CachePolicy::useProtocolCachePolicy, posterRequestTimeout);
    request.httpShouldHandleCookies = false;
    request.setValue(settings.referer(), "Referer");
    return request;
}

}  // namespace

// Follows a redirect of the public road only to another safe address, with a request built from
// scratch: no header of the first request goes along. Called on the session's delegate queue;
// keeps no state.
class PublicPosterRedirectGuard : public URLSessionDelegate {
public:
    PublicPosterRedirectGuard(SiteSettings settings, std::function<std::optional<URL>(std::string_view)> policy)
        : settings_(std::move(settings)), policy_(std::move(policy)) {}

    void willPerformHTTPRedirection(URLSessionTask&, const HTTPURLResponse&, URLRequest newRequest,
                                    std::function<void(std::optional<URLRequest>)> completionHandler) override {
        auto safe = policy_(newRequest.url.absoluteString());
        if (!safe) {
            completionHandler(std::nullopt);  // the 3xx becomes the answer, which the road refuses
            return;
        }
        completionHandler(publicRequest(*safe, settings_));
    }

private:
    SiteSettings settings_;
    std::function<std::optional<URL>(std::string_view)> policy_;
};

SitePosterDiskCache::SitePosterDiskCache(SiteSettings settings, Options options)
    : settings_(std::move(settings)),
      options_(std::move(options)),
      clock_(options_.clock ? options_.clock : &systemClock()),
      secureStore_{std::string(SiteResourceClient::keychainService)} {
    if (!options_.publicAddressPolicy) {
        options_.publicAddressPolicy = [settings = settings_](std::string_view text) {
            return settings.safePosterURL(text);
        };
    }
    directory_ = options_.directory;
    if (directory_.empty()) {
        try {
            directory_ = FileLocations::cachesDirectory() / "VarnuPosters";
        } catch (const fs::filesystem_error&) {
            directory_ = fs::path();  // no caches directory: nothing is kept
        }
    }
    try {
        if (!directory_.empty()) FileLocations::createPrivateDirectory(directory_);
    } catch (const fs::filesystem_error&) {
        // Writes fail later and posters are then only shown.
    }

    URLSessionConfiguration cookieRoad = URLSessionConfiguration::defaultConfiguration();
    cookieRoad.timeoutIntervalForRequest = 20;
    cookieRoad.timeoutIntervalForResource = 45;
    cookieRoad.httpShouldSetCookies = false;
    cookieRoad.additionalTrustedRootCertificatesPEM = options_.additionalTrustedRootCertificatesPEM;
    session_ = URLSession::create(std::move(cookieRoad));

    URLSessionConfiguration publicRoad = URLSessionConfiguration::ephemeral();
    publicRoad.timeoutIntervalForRequest = 15;
    publicRoad.timeoutIntervalForResource = 20;
    publicRoad.httpShouldSetCookies = false;
    publicRoad.httpCookieStorage = nullptr;
    publicRoad.additionalTrustedRootCertificatesPEM = options_.additionalTrustedRootCertificatesPEM;
    publicSession_ = URLSession::create(std::move(publicRoad),
                                        std::make_shared<PublicPosterRedirectGuard>(settings_,
                                                                                    options_.publicAddressPolicy));
}

SitePosterDiskCache::~SitePosterDiskCache() {
    if (session_) session_->invalidateAndCancel();
    if (publicSession_) publicSession_->invalidateAndCancel();
}

namespace {

std::mutex& sharedPosterCacheLock() {
    static std::mutex lock;
    return lock;
}
std::shared_ptr<SitePosterDiskCache>& installedPosterCache() {
    static std::shared_ptr<SitePosterDiskCache> installed;
    return installed;
}

}  // namespace

std::shared_ptr<SitePosterDiskCache> SitePosterDiskCache::shared() {
    std::lock_guard lock(sharedPosterCacheLock());
    if (auto& installed = installedPosterCache()) return installed;
    // Made once and never destroyed: tasks may still hold it while the process exits.
    static auto* made = new std::shared_ptr<SitePosterDiskCache>(std::make_shared<SitePosterDiskCache>());
    return *made;
}

void SitePosterDiskCache::setShared(std::shared_ptr<SitePosterDiskCache> cache) {
    std::lock_guard lock(sharedPosterCacheLock());
    installedPosterCache() = std::move(cache);
}

std::chrono::system_clock::time_point SitePosterDiskCache::now() const { return clock_->now(); }

fs::path SitePosterDiskCache::fileURL(const URL& url) const {
    return directory_ / (SHA256::hexDigest(url.absoluteString()) + ".image");
}

void SitePosterDiskCache::touch(const fs::path& file) const {
    std::error_code error;
    fs::last_write_time(file, std::chrono::file_clock::from_sys(now()), error);  // a failure is ignored
}

bool SitePosterDiskCache::write(const fs::path& file, const Data& body) const {
    try {
        FileLocations::createPrivateDirectory(directory_);
        writeFileAtomically(file, body, 0600);
        touch(file);
        return true;
    } catch (const fs::filesystem_error&) {
        return false;
    }
}

std::optional<std::pair<int, int>> SitePosterDiskCache::shownSize(int width, int height, double displayScale) {
    if (width < 1 || height < 1) return std::nullopt;
    const double scale = std::isfinite(displayScale) ? std::clamp(displayScale, 1.0, 4.0) : 2.0;
    const double w = width, h = height;
    // The preview shows the whole poster in its frame, the detail view covers its frame with it:
    // the larger of the two needs is what the poster must keep.
    const double fitted = std::min(largestFittedWidth * scale / w, largestFittedHeight * scale / h);
    const double filled = std::max(largestFilledWidth * scale / w, largestFilledHeight * scale / h);
    const double factor = std::max(fitted, filled);
    if (factor >= 1) return std::nullopt;
    // Rounded up (past the error of the division), so that no screen gets less than it shows.
    const int shownWidth = std::max(1, static_cast<int>(std::ceil(w * factor - 1e-6)));
    const int shownHeight = std::max(1, static_cast<int>(std::ceil(h * factor - 1e-6)));
    if (width - shownWidth <= 1 && height - shownHeight <= 1) return std::nullopt;
    return std::pair{shownWidth, shownHeight};
}

std::optional<SitePosterDiskCache::Shown> SitePosterDiskCache::shownPoster(Data body, std::size_t largest,
                                                                           double displayScale) {
    Image received = picture(body, largest);
    if (!received) return std::nullopt;
    const auto size = shownSize(received->pixelWidth, received->pixelHeight, displayScale);
    if (!size) return Shown{std::move(body), std::move(received), false};

    ChatImageLimits limits;
    limits.maximumBytes = largest;
    // The header passed the site's bound already; the decoders count the rows they allocate, whose
    // widths they round up to their alignment, so the bound of a frame leaves room for that.
    limits.maximumFramePixels = static_cast<std::int64_t>(largestPosterPixels + largestPosterPixels / 16);
    limits.maximumFrames = 1;
    limits.maximumDecodedPixels = limits.maximumFramePixels;
    const int side = std::max(size->first, size->second);
    std::optional<ChatImageFrames> decoded;
    {
        // A poster of the site's bound decoded whole is hundreds of megabytes: one at a time. A
        // still PNG or WebP and a GIF's first frame are shrunk while they are read instead, and a
        // JPEG decoded at a fraction of its size (an animated PNG is still decoded whole).
        static std::mutex scaling;
        std::lock_guard guard(scaling);
        if (received->mimeType == "image/gif") {
            decoded = decodeChatGIFShrunk(body, size->first, size->second, limits);
        } else if (isRowByRowPNG(body) || received->mimeType == "image/webp") {
            // The header reader took a still WebP only.
            auto shrunk = isRowByRowPNG(body) ? decodeChatPNGShrunk(body, size->first, size->second, limits)
                                              : decodeChatWebPShrunk(body, size->first, size->second, limits);
            if (shrunk) decoded = ChatImageFrames{1, {std::move(*shrunk)}, {std::nullopt}};
        } else {
            decoded = decodeChatImage(
                body, [side](std::size_t) { return side; }, limits);
        }
    }
    // An animation stays as it came (its first picture alone would stand still); a large picture
    // that does not decode here is not handed to the page either.
    if (!decoded || decoded->frames.empty()) return std::nullopt;
    if (decoded->sourceFrameCount > 1) return Shown{std::move(body), std::move(received), false};
    const ChatImage& frame = decoded->frames.front();
    Data file = opaque(frame) ? encodeChatImageJPEG(frame, scaledJPEGQuality) : encodeChatImagePNG(frame);
    Image scaled = file.empty() ? nullptr : picture(file, largest);
    if (!scaled) return std::nullopt;
    return Shown{std::move(file), std::move(scaled), true};
}

Task<SitePosterDiskCache::Image> SitePosterDiskCache::image(URL url, bool publicOnly, double displayScale) {
    co_await resumeOn(executor_);
    if (publicOnly) co_return co_await publicImage(std::move(url), displayScale);

    const fs::path file = fileURL(url);
    if (auto bytes = readFile(file)) {
        if (auto cached = co_await shownPosterOffExecutor(std::move(*bytes), largestCookieRoadBody, displayScale)) {
            // A file kept at its received size is kept scaled from now on.
            if (!cached->scaled || !write(file, cached->bytes)) touch(file);
            co_return cached->image;
        }
    }

    URLRequest request(url, URLRequest::CachePolicy::useProtocolCachePolicy, posterRequestTimeout);
    request.setValue(SiteResourceClient::userAgent, "User-Agent");
    request.setValue(settings_.referer(), "Referer");
    if (settings_.mayCarrySiteCookie(url)) {
        const std::string cookie = secureStore_.read(SiteResourceClient::cookieAccount).value_or("");
        if (!cookie.empty() && SiteResourceClient::isSendableCookie(cookie)) request.setValue(cookie, "Cookie");
    }
    auto body = co_await loadBody(session_, std::move(request), largestCookieRoadBody);
    if (!body) co_return nullptr;
    auto loaded = co_await shownPosterOffExecutor(std::move(*body), largestCookieRoadBody, displayScale);
    if (!loaded || !write(file, loaded->bytes)) co_return nullptr;
    trim();
    co_return loaded->image;
}

Task<SitePosterDiskCache::Image> SitePosterDiskCache::publicImage(URL url, double displayScale) {
    co_await resumeOn(executor_);
    const auto safe = options_.publicAddressPolicy(url.absoluteString());
    if (!safe) co_return nullptr;
    const std::string key = url.absoluteString();

    fs::path file = fileURL(url);
    file += ".public";
    if (auto bytes = readFile(file)) {
        if (auto cached = co_await shownPosterOffExecutor(std::move(*bytes), largestPublicRoadBody, displayScale)) {
            if (cached->scaled) write(file, cached->bytes);
            co_return cached->image;
        }
    }
    // A failure's wait holds until its date, but never longer than the wait itself: a date further
    // ahead was set before the wall clock went back.
    if (auto failed = publicFailures_.find(key); failed != publicFailures_.end()) {
        const auto current = now();
        if (failed->second > current && failed->second - current <= publicRetryDelay) co_return nullptr;
    }
    if (auto running = publicLoads_.find(key); running != publicLoads_.end()) {
        auto handle = running->second;
        co_return co_await handle.value();  // the caller that started it keeps the books
    }

    // The download runs outside the cache (on the pool), so other calls go on meanwhile.
    auto load = [session = publicSession_, request = publicRequest(*safe, settings_), file,
                 displayScale]() -> Task<Image> {
        auto body = co_await loadBody(session, request, largestPublicRoadBody);
        if (!body) co_return nullptr;
        auto loaded = co_await shownPosterOffExecutor(std::move(*body), largestPublicRoadBody, displayScale);
        if (!loaded) co_return nullptr;
        try {
            writeFileAtomically(file, loaded->bytes, 0600);
        } catch (const fs::filesystem_error&) {
            // Shown all the same.
        }
        co_return loaded->image;
    };
    auto handle = spawn(sharedPool(), std::move(load));
    publicLoads_[key] = handle;
    Image result = co_await handle.value();

    publicLoads_.erase(key);
    if (result) {
        touch(file);
        trim();
        publicFailures_.erase(key);
    } else {
        rememberFailure(key);
    }
    co_return result;
}

void SitePosterDiskCache::rememberFailure(const std::string& url) {
    const auto current = now();
    // Forget the failures whose wait is over; keep the memory bounded.
    std::erase_if(publicFailures_, [&](const auto& entry) { return entry.second <= current; });
    while (publicFailures_.size() >= largestFailureMemory) {
        auto earliest = std::min_element(publicFailures_.begin(), publicFailures_.end(),
                                         [](const auto& a, const auto& b) { return a.second < b.second; });
        publicFailures_.erase(earliest);
    }
    publicFailures_[url] = current + publicRetryDelay;
}

std::vector<SitePosterDiskCache::CachedFile> SitePosterDiskCache::filesByDate() const {
    std::vector<CachedFile> files;
    std::error_code error;
    for (fs::directory_iterator it(directory_, error), end; !error && it != end; it.increment(error)) {
        std::error_code entryError;
        if (!it->is_regular_file(entryError) || entryError) continue;
        CachedFile file;
        file.path = it->path();
        const auto size = it->file_size(entryError);
        file.size = entryError ? 0 : size;
        const auto modified = it->last_write_time(entryError);
        file.modified = entryError ? fs::file_time_type::min() : modified;
        files.push_back(std::move(file));
    }
    return files;
}

void SitePosterDiskCache::trim() {
    auto files = filesByDate();
    std::uint64_t total = 0;
    for (const auto& file : files) total += file.size;
    if (total <= capBytes) return;
    std::stable_sort(files.begin(), files.end(),
                     [](const CachedFile& a, const CachedFile& b) { return a.modified < b.modified; });
    for (const auto& file : files) {
        if (total <= capBytes) break;
        std::error_code error;
        fs::remove(file.path, error);  // a failure is ignored
        total -= file.size;
    }
}

Task<std::uint64_t> SitePosterDiskCache::totalSize() {
    co_await resumeOn(executor_);
    std::uint64_t total = 0;
    for (const auto& file : filesByDate()) total += file.size;
    co_return total;
}

Task<void> SitePosterDiskCache::clear() {
    co_await resumeOn(executor_);
    if (fs::exists(directory_)) fs::remove_all(directory_);
    FileLocations::createPrivateDirectory(directory_);
}

}  // namespace varnu
