// The loopback media gateway of EmbyLocalPlaybackCache: registration of a stream, its server on
// 127.0.0.1 (the LoopbackHTTPServer core) and the HTTP/1.1 answers (GET and HEAD of
// "/media/token=<secret>/<cacheKey>", one request per connection, byte ranges served from the block
// files).
#include <fcntl.h>
#include <pthread.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <thread>

#include "Platform/Foundation/SHA256.h"
#include "Platform/Foundation/URLComponents.h"
#include "Platform/Network/HTTPByteRange.h"
#include "Platform/Network/LoopbackHTTPServer.h"
#include "VarnuIOS/model/emby/EmbyMediaItem.h"
#include "VarnuIOS/model/emby/EmbyPlaybackSource.h"
#include "VarnuIOS/model/emby/EmbyPlayerPreferences.h"
#include "VarnuIOS/player/EmbyLocalPlaybackCache.h"
#include "VarnuIOS/player/private/CacheParts.h"

namespace varnu {

using platform::Task;

namespace {

constexpr std::size_t maximumHeadBytes = 65'536;
constexpr int sendBufferBytes = 4 << 20;  // fewer wake-ups per 8 MiB piece

std::string lowercased(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Without the white space (any of isspace's) at either end.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

std::string uppercased(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return out;
}

// Fills `bytes` from the system's random source; false when it gives nothing.
bool systemRandomBytes(unsigned char* bytes, std::size_t count) {
    std::size_t got = 0;
    while (got < count) {
        auto n = ::getrandom(bytes + got, count - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got == count) return true;
    // A kernel without getrandom(): the same source through its device.
    int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    for (got = 0; got < count;) {
        auto n = ::read(fd, bytes + got, count - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return got == count;
}

// The path component between "/media/" and the cache key of every gateway URL: a random secret
// of this process (128 bits, lowercase hex). The key alone is derived from the stream's URL, so
// any local process could name a stream and have the gateway fetch it with the member's
// credentials; only a client that was handed the URL knows the secret. It is written as a
// "token=" item so that a log line carrying the URL masks it like any other credential. Empty
// when the system gave no random bytes: the gateway then does not start.
const std::string& gatewayPathSecret() {
    static const std::string component = [] {
        unsigned char bytes[16];
        if (!systemRandomBytes(bytes, sizeof(bytes))) return std::string();
        return "token=" + platform::lowercaseHexString(bytes);
    }();
    return component;
}

// Compares in a time that does not depend on where the texts differ.
bool sameSecret(std::string_view given, std::string_view secret) {
    if (given.size() != secret.size() || secret.empty()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < secret.size(); ++i) difference |= static_cast<unsigned char>(given[i] ^ secret[i]);
    return difference == 0;
}

std::string errorAnswer(int status, std::string_view reason) {
    return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\nConnection: close\r\n\r\n";
}

// The cache key a request names under the gateway's secret ("/media/<secret>/<key>", empty
// segments ignored, a target without its leading "/" read as if it had one); nothing otherwise.
std::optional<std::string> requestedKey(const platform::HTTPRequestHead& head) {
    std::string target = head.target;
    if (!target.starts_with("/")) target.insert(0, "/");
    auto components = platform::URLComponents::parse("http://127.0.0.1" + target);
    if (!components) return std::nullopt;
    std::vector<std::string> pieces;
    const auto path = components->path();
    for (std::size_t start = 0; start <= path.size();) {
        auto slash = std::min(path.find('/', start), path.size());
        if (slash > start) pieces.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    if (pieces.size() != 3 || pieces[0] != "media" || !sameSecret(pieces[1], gatewayPathSecret())) return std::nullopt;
    return pieces[2];
}

}  // namespace

bool EmbyLocalPlaybackCache::isGatewayAddress(const platform::URL& url) {
    if (lowercased(url.scheme().value_or("")) != "http" || url.host() != std::optional<std::string>("127.0.0.1"))
        return false;
    platform::HTTPRequestHead head;
    head.target = url.percentEncodedPath();
    return requestedKey(head).has_value();
}

bool EmbyLocalPlaybackCache::isDiscImage(const EmbyMediaItem& item, const platform::URL& url) {
    return lowercased(item.container) == "iso" || lowercased(item.videoType) == "iso" ||
           lowercased(item.path).ends_with(".iso") || lowercased(url.path()).ends_with(".iso");
}

std::pair<std::int64_t, std::int64_t> EmbyLocalPlaybackCache::byteRange(std::string_view rangeHeader,
                                                                        std::int64_t length) {
    const auto served = platform::servedByteRange(rangeHeader, length);
    return {served.first, served.last};
}

Task<EmbyPlaybackSource> EmbyLocalPlaybackCache::gatewayURL(EmbyPlaybackSource source, EmbyMediaItem item,
                                                            std::int64_t capacityMB, EmbyRequestHeaders headers,
                                                            double timeout) {
    auto url = platform::URL::parse(source.url);
    if (!url || isLoopbackHost(*url) || source.discIndex || url->path() == "/v1/disc-stream") co_return source;
    const auto container = lowercased(source.container);
    if (container == "m3u8" || container == "m3u" || container == "hls") co_return source;
    const auto extension = lowercased(url->pathExtension());
    if (extension == "m3u8" || extension == "m3u" || isDiscImage(item, *url)) co_return source;
    const auto scheme = lowercased(url->scheme().value_or(""));
    if (scheme != "http" && scheme != "https") co_return source;

    auto probe = co_await probeLength(*url, headers, timeout);
    if (!probe) co_return source;
    auto port = ensureServer();
    if (!port) co_return source;

    const auto cacheKey = stableCacheKey(*url) + "_" + std::to_string(probe->length);
    const auto capacity = EmbyPlayerPreferences::clampedPrecacheSizeMB(capacityMB);
    const std::int64_t maxBytes = capacity * 1'048'576;
    auto entry = std::make_shared<CacheEntry>(*url, cacheKey, probe->length, probe->contentType, std::move(headers),
                                              maxBytes);
    entry->entityTag = probe->entityTag;
    entry->lastModified = probe->lastModified;
    entry->cachedBlocks = storedBlocks(cacheKey + "_", probe->length);
    std::shared_ptr<CacheEntry> replaced;
    {
        std::lock_guard lock(stateLock_);
        cacheCapacityBytes_ = maxBytes;
        auto& slot = entries_[cacheKey];
        replaced = std::exchange(slot, entry);
    }
    if (replaced) {
        platform::TaskHandle<void> task;
        {
            std::lock_guard lock(stateLock_);
            task = std::exchange(replaced->prefetchTask, {});
        }
        task.cancel();
    }
    std::printf("[HalvexEngine] disk gateway registered key=%s capacity=%lldMB\n", cacheKey.substr(0, 12).c_str(),
                static_cast<long long>(capacity));
    std::fflush(stdout);
    source.url = "http://127.0.0.1:" + std::to_string(*port) + "/media/" + gatewayPathSecret() + "/" + cacheKey;
    co_return source;
}

std::optional<std::uint16_t> EmbyLocalPlaybackCache::ensureServer() {
    std::lock_guard starting(listenerLock_);
    {
        std::lock_guard lock(stateLock_);
        if (listenerPort_ != 0) return listenerPort_;
    }
    if (closing_ || gatewayPathSecret().empty()) return std::nullopt;
    // A server whose listener failed gave up its port; what it still has open is served on.
    if (server_) retiredServers_.push_back(std::move(server_));
    platform::LoopbackHTTPServer::Options options;
    options.name = "emby-cache";
    options.clock = gatewayLimits_.clock;
    options.limits.requestTimeout = gatewayLimits_.requestTimeout;
    options.limits.sendTimeout = gatewayLimits_.sendTimeout;
    options.limits.maximumHeadBytes = maximumHeadBytes;
    options.limits.maximumConnections = gatewayLimits_.maximumConnections;
    options.limits.maximumPendingConnections = gatewayLimits_.maximumPendingConnections;
    options.limits.sendBufferBytes = sendBufferBytes;
    options.admit = [this](const platform::HTTPRequestHead& head) { return admitRequest(head); };
    options.handle = [this](platform::HTTPExchange& exchange) { return answerRequest(exchange); };
    // The listener failed on its own: every URL with its port is dead. Forget the port, so that the
    // next registration starts a new server instead of handing out more dead URLs.
    options.onListenerFailure = [this] {
        std::lock_guard lock(stateLock_);
        listenerPort_ = 0;
    };
    auto server = std::make_unique<platform::LoopbackHTTPServer>(std::move(options));
    try {
        server->start();
    } catch (const std::exception&) {
        return std::nullopt;
    }
    const auto port = server->port();
    server_ = std::move(server);
    std::lock_guard lock(stateLock_);
    listenerPort_ = port;
    return port;
}

void EmbyLocalPlaybackCache::failListenerForTesting() {
    std::lock_guard lock(listenerLock_);
    if (server_) server_->failListenerForTesting();
}

EmbyLocalPlaybackCache::GatewayFigures EmbyLocalPlaybackCache::gatewayFigures() const {
    std::lock_guard lock(listenerLock_);
    GatewayFigures figures;
    auto add = [&](const platform::LoopbackHTTPServer& server) {
        const auto f = server.figures();
        figures.pendingConnections += f.pending;
        figures.admittedConnections += f.admitted;
        figures.busyConnections += f.busy;
        figures.stalledSends += f.stalledSends;
        figures.workerThreads += f.workers;
    };
    if (server_) add(*server_);
    for (const auto& old : retiredServers_) add(*old);
    return figures;
}

// On the server's loop thread, before the connection counts: the method, then the secret. A
// request that fails either is answered at once and closed; one without a usable request line is
// closed unanswered.
platform::HTTPAdmission EmbyLocalPlaybackCache::admitRequest(const platform::HTTPRequestHead& head) {
    if (head.malformed) return platform::HTTPAdmission::close();
    const auto method = uppercased(head.method);
    if (method != "GET" && method != "HEAD") {
        return platform::HTTPAdmission::answerAndClose(errorAnswer(405, "Method Not Allowed"));
    }
    if (!requestedKey(head)) return platform::HTTPAdmission::answerAndClose(errorAnswer(404, "Not Found"));
    return platform::HTTPAdmission::admit();
}

bool EmbyLocalPlaybackCache::answerRequest(platform::HTTPExchange& exchange) {
    const auto& head = exchange.request();
    const bool headOnly = uppercased(head.method) == "HEAD";
    const auto key = requestedKey(head);
    const auto found = key ? entry(*key) : nullptr;
    if (!found) {
        (void)exchange.send(errorAnswer(404, "Not Found"));
        return false;
    }
    std::string range = head.field("range").value_or("");
    range = std::string(trimmed(range));
    const auto [start, end] = byteRange(range, found->length);
    std::string contentType = found->contentType;
    std::erase_if(contentType, [](char c) { return c == '\r' || c == '\n'; });
    std::string response = "HTTP/1.1 ";
    response += range.empty() ? "200 OK" : "206 Partial Content";
    response += "\r\nContent-Type: " + contentType;
    response += "\r\nAccept-Ranges: bytes";
    response += "\r\nContent-Length: " + std::to_string(end - start + 1);
    if (!range.empty()) {
        response += "\r\nContent-Range: bytes " + std::to_string(start) + "-" + std::to_string(end) + "/" +
                    std::to_string(found->length);
    }
    response += "\r\nConnection: close\r\n\r\n";
    if (!exchange.send(response) || headOnly) return false;
    streamBody(exchange, found, start, end);
    return false;
}

void EmbyLocalPlaybackCache::streamBody(platform::HTTPExchange& exchange, const std::shared_ptr<CacheEntry>& entry,
                                        std::int64_t start, std::int64_t end) {
    const std::int64_t firstBlock = start / blockSize;
    // The body is a reader of the stream until it ends, however it ends: evictions keep the blocks
    // it is reading, and far requests meanwhile read beside it.
    const auto reader = beginReader(entry->cacheKey, firstBlock, exchange.socket());
    struct EndReading {
        EmbyLocalPlaybackCache& store;
        const std::shared_ptr<CacheEntry>& entry;
        std::uint64_t reader;
        bool completed = false;  // the whole range was sent
        ~EndReading() { store.endReader(entry, reader, completed); }
    } ending{*this, entry, reader};
    const auto note = noteRequest(firstBlock, entry, reader);
    if (note.leads) startReadAhead(entry, note.generation, firstBlock, std::nullopt);
    for (std::int64_t p = start; !closing_;) {
        if (p > end) {
            ending.completed = true;
            break;
        }
        const std::int64_t block = p / blockSize;
        // What the body needs of this block: up to the block's end or the range's.
        const std::int64_t count = std::min(end - p + 1, blockSize - p % blockSize);
        // A block already whole on disk is served at once. A missing one is sent from its download
        // (shared with the read-ahead and other readers) as the bytes arrive, from this worker,
        // holding no lock. A download that ends before it brought them (it failed, or its block went
        // before it could be opened) is followed by one more, sent as it arrives all the same.
        std::optional<OpenPiece> piece = openStoredPiece(*entry, block, p % blockSize, count);
        bool whole = false;  // the bytes of this block went out from its downloads
        const std::int64_t stop = p + count;
        for (int pass = 0; !piece && !whole && pass < 2 && !closing_; ++pass) {
            std::int64_t sent = 0;
            const auto arrival = sendAsItArrives(exchange, entry, block, p % blockSize, stop - p, sent, reader);
            if (sent > 0) {
                std::lock_guard lock(stateLock_);
                cacheReadBytes_ += sent;
            }
            if (arrival == Arrival::clientGone) return;
            p += sent;
            if (arrival == Arrival::sent) {
                whole = true;
                break;
            }
            // The download ended first: its block is on disk now, or it failed.
            piece = openStoredPiece(*entry, block, p % blockSize, stop - p);
        }
        if (whole) {
            if (p >= (block + 1) * blockSize) {
                moveReader(entry, reader, block + 1);
                evictBehindReader(entry, block - 1);
            }
            continue;
        }
        if (!piece) return;  // the client sees a body shorter than announced
        if (!exchange.sendFile(piece->file.fd(), piece->offset, piece->count)) return;
        {
            std::lock_guard lock(stateLock_);
            cacheReadBytes_ += piece->count;
        }
        if (p + piece->count >= (block + 1) * blockSize) {
            moveReader(entry, reader, block + 1);
            evictBehindReader(entry, block - 1);
        }
        p += piece->count;
    }
}

EmbyLocalPlaybackCache::Arrival EmbyLocalPlaybackCache::sendAsItArrives(platform::HTTPExchange& exchange,
                                                                        const std::shared_ptr<CacheEntry>& entry,
                                                                        std::int64_t n, std::int64_t offset,
                                                                        std::int64_t count, std::int64_t& sent,
                                                                        std::uint64_t reader) {
    // A block stored since the caller looked is read from its file (a download's record goes only
    // after its block has its name).
    if (!entry->isBlockIndex(n) || cachefiles::fileSize(blockFileURL(entry->cacheKey, n)) == entry->expectedLength(n))
        return Arrival::downloadEnded;
    const auto joined = joinDownload(entry, n);
    if (!joined) return Arrival::downloadEnded;
    const auto progress = joined->progress;
    startNextForReadAhead(entry, n + 1, reader);
    const std::int64_t stop = offset + count;
    for (std::int64_t at = offset; !closing_;) {
        std::shared_ptr<cachefiles::FileHandle> file;
        std::int64_t upTo = 0;
        bool ended = false;
        {
            std::unique_lock lock(progress->mutex);
            // The wait is in slices so that a closing store is noticed; the download itself ends
            // within its request time-outs.
            progress->changed.wait_for(lock, std::chrono::milliseconds(200),
                                       [&] { return progress->ended || (progress->file && progress->written > at); });
            ended = progress->ended;
            file = progress->file;
            upTo = std::min(progress->written, stop);
        }
        // Bytes of a later attempt count from its own start: a body waits until its new part file
        // has reached it again.
        if (file && upTo > at) {
            if (!exchange.sendFile(file->fd(), at, upTo - at)) return Arrival::clientGone;
            sent += upTo - at;
            at = upTo;
            if (at == stop) return Arrival::sent;
            continue;
        }
        if (ended) return Arrival::downloadEnded;
    }
    return Arrival::clientGone;
}

void EmbyLocalPlaybackCache::evictBehindReader(const std::shared_ptr<CacheEntry>& entry, std::int64_t m) {
    if (m < 0) return;
    {
        std::lock_guard lock(evictionLock_);
        if (closing_) return;
        evictions_.emplace_back(entry, m);
        if (!evictor_.joinable()) evictor_ = std::thread([this] { runEvictions(); });
    }
    evictionWake_.notify_one();
}

void EmbyLocalPlaybackCache::runEvictions() {
    // A name of its own (it would take its first worker's): its deletions are told apart in a profile.
    pthread_setname_np(pthread_self(), "emby-evictor");
    for (;;) {
        std::vector<std::pair<std::shared_ptr<CacheEntry>, std::int64_t>> work;
        {
            std::unique_lock lock(evictionLock_);
            evictionWake_.wait(lock, [&] { return closing_ || !evictions_.empty(); });
            if (evictions_.empty()) return;  // closing, nothing left
            work.swap(evictions_);
        }
        for (const auto& [entry, m] : work) evictBlocks(entry, m);
    }
}

}  // namespace varnu
