// The loopback media gateway of EmbyLocalPlaybackCache: registration of a stream, the listener on
// 127.0.0.1 and the HTTP/1.1 answers (GET and HEAD of "/media/token=<secret>/<cacheKey>", one
// request per connection, byte ranges served from the block files).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/random.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>

#include "Platform/Concurrency/BlockingWait.h"
#include "Platform/Foundation/URLComponents.h"
#include "VarnuIOS/model/emby/EmbyMediaItem.h"
#include "VarnuIOS/model/emby/EmbyPlaybackSource.h"
#include "VarnuIOS/model/emby/EmbyPlayerPreferences.h"
#include "VarnuIOS/player/EmbyLocalPlaybackCache.h"
#include "VarnuIOS/player/private/CacheParts.h"

namespace varnu {

using platform::Task;

namespace {

constexpr std::size_t maximumHeadBytes = 65'536;
// A client gets this long to send its request head and to take each piece of the body; a client
// that stalls longer loses its connection instead of holding a thread forever.
constexpr int headTimeoutSeconds = 15;
constexpr int sendTimeoutSeconds = 30;

std::string lowercased(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string uppercased(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return out;
}

std::optional<std::int64_t> parseDecimal(std::string_view text) {
    std::int64_t value = 0;
    if (text.empty()) return std::nullopt;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

bool sendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        auto n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool sendFileRange(int socket, int file, std::int64_t offset, std::int64_t count) {
    off_t position = offset;
    while (count > 0) {
        auto n = ::sendfile(socket, file, &position, static_cast<std::size_t>(std::min<std::int64_t>(count, 1 << 30)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        count -= n;
    }
    return true;
}

// Errors of accept() that belong to one connection that failed before it was taken, not to the
// listener: Linux passes a new socket's pending network error on this way.
bool isConnectionError(int error) {
    constexpr int errors[] = {EINTR,       ECONNABORTED, EPROTO,       ENOPROTOOPT, ENETDOWN,
                              ENETUNREACH, EHOSTDOWN,    EHOSTUNREACH, ENONET,      EOPNOTSUPP};
    return std::find(std::begin(errors), std::end(errors), error) != std::end(errors);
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
        std::string text = "token=";
        constexpr char digits[] = "0123456789abcdef";
        for (auto byte : bytes) {
            text.push_back(digits[byte >> 4]);
            text.push_back(digits[byte & 0xf]);
        }
        return text;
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

void sendError(int fd, int status, std::string_view reason) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
                       "\r\nConnection: close\r\n\r\n";
    (void)sendAll(fd, head);
}

}  // namespace

bool EmbyLocalPlaybackCache::isDiscImage(const EmbyMediaItem& item, const platform::URL& url) {
    return lowercased(item.container) == "iso" || lowercased(item.videoType) == "iso" ||
           lowercased(item.path).ends_with(".iso") || lowercased(url.path()).ends_with(".iso");
}

std::pair<std::int64_t, std::int64_t> EmbyLocalPlaybackCache::byteRange(std::string_view rangeHeader,
                                                                        std::int64_t length) {
    const std::pair<std::int64_t, std::int64_t> whole{0, length - 1};
    if (!lowercased(rangeHeader).starts_with("bytes=")) return whole;
    std::string_view rest = rangeHeader.substr(6);
    std::string_view first;
    for (std::size_t start = 0; start <= rest.size();) {
        auto comma = std::min(rest.find(',', start), rest.size());
        if (comma > start) {
            first = rest.substr(start, comma - start);
            break;
        }
        start = comma + 1;
    }
    auto dash = first.find('-');
    std::string_view left = first.substr(0, dash);
    std::optional<std::string_view> right;
    if (dash != std::string_view::npos) right = first.substr(dash + 1, first.find('-', dash + 1) - dash - 1);
    if (left.empty()) {
        auto n = right ? parseDecimal(*right) : std::nullopt;
        if (!n) return whole;
        const std::int64_t k = *n < 2 ? 1 : std::min(*n, length);
        return {length - k, length - 1};
    }
    auto s = parseDecimal(left);
    const std::int64_t start = s ? std::clamp<std::int64_t>(*s, 0, length - 1) : 0;
    std::int64_t end = length - 1;
    if (right) {
        if (auto e = parseDecimal(*right)) end = std::clamp<std::int64_t>(*e, start, length - 1);
    }
    return {start, end};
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
    // A listener that failed has ended its loop and given up its port: reap it before starting
    // the next one.
    if (listenerQueue_.joinable()) listenerQueue_.join();
    if (listenFD_ >= 0) ::close(std::exchange(listenFD_, -1));
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t size = sizeof(address);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 64) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    const auto port = ntohs(address.sin_port);
    listenFD_ = fd;
    listenerQueue_ = std::jthread([this, fd, port](std::stop_token stop) { acceptLoop(stop, fd, port); });
    std::lock_guard lock(stateLock_);
    listenerPort_ = port;
    return port;
}

void EmbyLocalPlaybackCache::failListenerForTesting() {
    std::lock_guard lock(listenerLock_);
    if (listenFD_ >= 0) ::shutdown(listenFD_, SHUT_RDWR);
}

void EmbyLocalPlaybackCache::acceptLoop(std::stop_token stop, int listenFD, std::uint16_t port) {
    pthread_setname_np(pthread_self(), "emby-cache.lstn");
    while (!stop.stop_requested()) {
        int fd = ::accept4(listenFD, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (isConnectionError(errno)) continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // Out of descriptors: let the running connections finish before taking more.
                reapConnections();
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            break;  // the listening socket failed or was shut down
        }
        reapConnections();
        std::lock_guard lock(connectionQueueLock_);
        if (closing_) {
            ::close(fd);
            return;
        }
        acceptConnection(fd);
    }
    if (stop.stop_requested() || closing_) return;
    // The listener failed on its own: every URL with its port is dead. Refuse connections to it at
    // once and forget the port, so that the next registration starts a new listener instead of
    // handing out more dead URLs (ensureServer() reaps this thread and closes the socket).
    ::shutdown(listenFD, SHUT_RDWR);
    std::lock_guard lock(stateLock_);
    if (listenerPort_ == port) listenerPort_ = 0;
}

// Serves one new connection on a thread of its own: one request, then the connection is closed.
// Called with connectionQueueLock_ held.
void EmbyLocalPlaybackCache::acceptConnection(int fd) {
    auto connection = std::make_unique<Connection>();
    connection->fd = fd;
    auto* raw = connection.get();
    connection->thread = std::thread([this, raw, fd] {
        pthread_setname_np(pthread_self(), "emby-cache.conn");
        // sendfile() to a client that has gone raises SIGPIPE in the sending thread: kept
        // blocked here, the send fails with EPIPE instead of ending the process.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        receiveRequestHead(fd);
        {
            std::lock_guard closing(connectionQueueLock_);
            ::close(raw->fd);
            raw->fd = -1;
        }
        raw->finished = true;
    });
    connectionQueue_.push_back(std::move(connection));
}

void EmbyLocalPlaybackCache::reapConnections() {
    std::vector<std::unique_ptr<Connection>> done;
    {
        std::lock_guard lock(connectionQueueLock_);
        auto split = std::partition(connectionQueue_.begin(), connectionQueue_.end(),
                                    [](const auto& c) { return !c->finished.load(); });
        std::move(split, connectionQueue_.end(), std::back_inserter(done));
        connectionQueue_.erase(split, connectionQueue_.end());
    }
    for (auto& connection : done) connection->thread.join();
}

void EmbyLocalPlaybackCache::closeConnection(Connection& connection) {
    {
        std::lock_guard lock(connectionQueueLock_);
        if (connection.fd >= 0) ::shutdown(connection.fd, SHUT_RDWR);
    }
    if (connection.thread.joinable()) connection.thread.join();
}

void EmbyLocalPlaybackCache::receiveRequestHead(int fd) {
    timeval headLimit{headTimeoutSeconds, 0};
    timeval sendLimit{sendTimeoutSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &headLimit, sizeof(headLimit));
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof(sendLimit));
    int sendBuffer = 4 << 20;  // fewer wake-ups per 8 MiB piece
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof(sendBuffer));
    std::string buffer;
    char chunk[16384];
    while (!closing_) {
        auto n = ::recv(fd, chunk, std::min(sizeof(chunk), maximumHeadBytes - buffer.size()), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // error, time-out, or the peer finished sending: no answer
        const auto searchFrom = buffer.size() < 3 ? 0 : buffer.size() - 3;
        buffer.append(chunk, static_cast<std::size_t>(n));
        auto end = buffer.find("\r\n\r\n", searchFrom);
        if (end != std::string::npos) {
            handleRequest(fd, buffer.substr(0, end));
            break;
        }
        if (buffer.size() >= maximumHeadBytes) break;
    }
    ::shutdown(fd, SHUT_RDWR);
}

void EmbyLocalPlaybackCache::handleRequest(int fd, const std::string& head) {
    std::vector<std::string_view> lines;
    for (std::size_t start = 0; start <= head.size();) {
        auto end = std::min(head.find("\r\n", start), head.size());
        lines.push_back(std::string_view(head).substr(start, end - start));
        start = end + 2;
    }
    std::vector<std::string_view> parts;
    {
        std::string_view line = lines.front();
        std::size_t i = 0;
        while (i < line.size() && parts.size() < 3) {
            while (i < line.size() && line[i] == ' ') ++i;
            if (i >= line.size()) break;
            if (parts.size() == 2) {
                parts.push_back(line.substr(i));
                break;
            }
            auto space = std::min(line.find(' ', i), line.size());
            parts.push_back(line.substr(i, space - i));
            i = space;
        }
    }
    if (parts.size() < 2) return;  // no answer
    const auto method = uppercased(parts[0]);
    if (method != "GET" && method != "HEAD") return sendError(fd, 405, "Method Not Allowed");
    std::string target(parts[1]);
    if (!target.starts_with("/")) target.insert(0, "/");
    std::shared_ptr<CacheEntry> found;
    if (auto components = platform::URLComponents::parse("http://127.0.0.1" + target)) {
        std::vector<std::string> pieces;
        const auto path = components->path();
        for (std::size_t start = 0; start <= path.size();) {
            auto slash = std::min(path.find('/', start), path.size());
            if (slash > start) pieces.push_back(path.substr(start, slash - start));
            start = slash + 1;
        }
        if (pieces.size() == 3 && pieces[0] == "media" && sameSecret(pieces[1], gatewayPathSecret()))
            found = entry(pieces[2]);
    }
    if (!found) return sendError(fd, 404, "Not Found");

    std::string range;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        if (lowercased(lines[i]).starts_with("range:")) {
            range = std::string(trimmed(lines[i].substr(lines[i].find(':') + 1)));
            break;
        }
    }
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
    if (!sendAll(fd, response) || method == "HEAD") return;
    streamBody(fd, found, start, end);
}

void EmbyLocalPlaybackCache::streamBody(int fd, const std::shared_ptr<CacheEntry>& entry, std::int64_t start,
                                        std::int64_t end) {
    const std::int64_t firstBlock = start / blockSize;
    // The body is a reader of the stream until it ends, however it ends: evictions keep the blocks
    // it is reading, and far requests meanwhile read beside it.
    const auto reader = beginReader(entry->cacheKey, firstBlock, fd);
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
        const std::int64_t count = std::min(end - p + 1, blockSize);
        // A block already whole on disk is served at once; a missing one is waited for (a
        // download shared with the read-ahead and other readers) from this plain thread, holding
        // no lock.
        std::optional<OpenPiece> piece = openStoredPiece(*entry, block, p % blockSize, count);
        if (!piece) {
            try {
                piece = platform::blockingWait(openBlockPiece(entry, block, p % blockSize, count));
            } catch (...) {
            }
        }
        if (!piece) return;  // the client sees a body shorter than announced
        if (!sendFileRange(fd, piece->file.fd(), piece->offset, piece->count)) return;
        {
            std::lock_guard lock(stateLock_);
            cacheReadBytes_ += piece->count;
        }
        if (p + piece->count >= (block + 1) * blockSize) {
            moveReader(entry->cacheKey, reader, block + 1);
            evictBlocks(entry, block - 1);
        }
        p += piece->count;
    }
}

}  // namespace varnu
