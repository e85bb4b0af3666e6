#include "HalvexEngine/remux/serve/HLSLocalServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <map>
#include <thread>

#include "HalvexEngine/diagnostics/EngineLog.h"
#include "HalvexEngine/remux/serve/HLSLocalServerError.h"
#include "HalvexEngine/remux/serve/HLSOriginRelay.h"
#include "HalvexEngine/remux/serve/private/HLSLocalServerCore.h"
#include "Platform/Foundation/SecureRandom.h"

namespace halvex {
namespace {

void localServerLog(const std::string& message) { EngineLog::emit(message, EngineLog::Category::hlsServer); }

std::optional<platform::URL> urlFor(std::uint16_t port, const std::string& token, std::string_view name) {
    if (port == 0) return std::nullopt;
    return platform::URL::parse("http://127.0.0.1:" + std::to_string(port) + "/" + token + "/" + std::string(name));
}

// The first `limit` Unicode scalars of UTF-8 text (a scalar begins at every byte that is not a
// continuation byte).
std::string firstScalars(const std::string& text, std::size_t limit) {
    std::size_t scalars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (scalars == limit) return text.substr(0, i);
            ++scalars;
        }
    }
    return text;
}

}  // namespace

// ---- Core lifecycle ----------------------------------------------------------------------------

HLSLocalServer::Core::Core(std::weak_ptr<HLSSegmentProvider> p, std::shared_ptr<HLSOriginRelay> r, Limits l)
    : provider(std::move(p)), relay(std::move(r)), limits(l), pathToken(HLSLocalServer::makePathToken()) {}

HLSLocalServer::Core::~Core() {
    if (wakeFd >= 0) ::close(wakeFd);
}

bool HLSLocalServer::Core::stopping() const {
    std::lock_guard<std::mutex> lock(stateLock);
    return shouldStop;
}

void HLSLocalServer::Core::start() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) throw HLSLocalServerError(HLSLocalServerError::Kind::socketCreate, errno);
    auto fail = [fd](HLSLocalServerError::Kind kind) {
        const int error = errno;
        ::close(fd);
        throw HLSLocalServerError(kind, error);
    };
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = 0;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // loopback only: nothing on the network reaches it
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) fail(HLSLocalServerError::Kind::bind);
    if (::listen(fd, 16) != 0) fail(HLSLocalServerError::Kind::listen);
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) fail(HLSLocalServerError::Kind::getsockname);
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) fail(HLSLocalServerError::Kind::socketCreate);
    const auto boundPort = ntohs(bound.sin_port);
    {
        std::lock_guard<std::mutex> lock(stateLock);
        listenFd = fd;
        wakeFd = wake;
        port = boundPort;
        shouldStop = false;
    }
    localServerLog("[HLSLocalServer] Listening on port " + std::to_string(boundPort));
    auto self = shared_from_this();
    std::lock_guard<std::mutex> lock(threadsLock);
    acceptThread = std::make_unique<platform::NamedThread>(
        "com.halvexengine.hls.accept", platform::QualityOfService::userInitiated,
        [self, fd](std::stop_token stop) {
            self->acceptLoop(stop);
            ::close(fd);  // the accept thread owns the listening socket: its number is never reused under it
        });
}

void HLSLocalServer::Core::stop() {
    {
        std::lock_guard<std::mutex> lock(stateLock);
        shouldStop = true;
        listenFd = -1;  // the accept thread wakes on wakeFd and closes the listening socket itself
        port = 0;
        loggedMasterPlaylist = false;
        loggedReducedMasterPlaylist = false;
        loggedMediaPlaylist = false;
        mediaPlaylistBuildCount = 0;
        // Shut down, not closed: each connection thread closes its own socket (under this lock, so a
        // number is never shut down after it was reused).
        for (int fd : clientFds) ::shutdown(fd, SHUT_RDWR);
        clientFds.clear();
        if (wakeFd >= 0) {
            const std::uint64_t one = 1;
            [[maybe_unused]] auto written = ::write(wakeFd, &one, sizeof one);
        }
    }
    std::lock_guard<std::mutex> lock(threadsLock);
    if (acceptThread) acceptThread->requestStop();
    for (auto& [id, thread] : connectionThreads) thread->requestStop();
}

void HLSLocalServer::Core::reapFinishedThreads() {
    std::vector<std::unique_ptr<platform::NamedThread>> done;
    {
        std::lock_guard<std::mutex> lock(threadsLock);
        for (auto id : finishedThreads) {
            auto it = connectionThreads.find(id);
            if (it == connectionThreads.end()) continue;
            done.push_back(std::move(it->second));
            connectionThreads.erase(it);
        }
        finishedThreads.clear();
    }
    for (auto& thread : done) thread->join();  // they have returned or are returning
}

void HLSLocalServer::Core::joinThreads() {
    auto finish = [](std::unique_ptr<platform::NamedThread>& thread) {
        if (!thread) return;
        if (thread->id() == std::this_thread::get_id()) {
            thread->detach();  // this thread is ending the server itself; it holds the core until it returns
        } else {
            thread->join();
        }
    };
    std::unique_ptr<platform::NamedThread> accepting;
    {
        std::lock_guard<std::mutex> lock(threadsLock);
        accepting = std::move(acceptThread);
    }
    finish(accepting);  // no connection starts after the accept thread has gone
    std::map<std::uint64_t, std::unique_ptr<platform::NamedThread>> connections;
    {
        std::lock_guard<std::mutex> lock(threadsLock);
        connections.swap(connectionThreads);
        finishedThreads.clear();
    }
    for (auto& [id, thread] : connections) finish(thread);
}

// ---- public face -------------------------------------------------------------------------------

HLSLocalServer::HLSLocalServer(std::weak_ptr<HLSSegmentProvider> provider)
    : HLSLocalServer(std::move(provider), Limits{}) {}

HLSLocalServer::HLSLocalServer(std::weak_ptr<HLSSegmentProvider> provider, Limits limits)
    : HLSLocalServer(std::move(provider), nullptr, limits) {}

HLSLocalServer::HLSLocalServer(std::weak_ptr<HLSSegmentProvider> provider, std::shared_ptr<HLSOriginRelay> relay)
    : HLSLocalServer(std::move(provider), std::move(relay), Limits{}) {}

HLSLocalServer::HLSLocalServer(std::weak_ptr<HLSSegmentProvider> provider, std::shared_ptr<HLSOriginRelay> relay,
                               Limits limits)
    : core_(std::make_shared<Core>(std::move(provider), std::move(relay), limits)) {}

HLSLocalServer::~HLSLocalServer() {
    core_->stop();
    core_->joinThreads();
}

void HLSLocalServer::start() { core_->start(); }

void HLSLocalServer::stop() { core_->stop(); }

const std::string& HLSLocalServer::pathToken() const { return core_->pathToken; }

std::uint16_t HLSLocalServer::port() const {
    std::lock_guard<std::mutex> lock(core_->stateLock);
    return core_->port;
}

std::optional<platform::URL> HLSLocalServer::playlistURL() const {
    const auto listening = port();
    if (listening == 0) return std::nullopt;
    bool hasMaster = false;
    if (auto provider = core_->provider.lock()) {
        hasMaster = provider->codecs().has_value() || provider->staticMasterPlaylistBody().has_value();
    }
    return urlFor(listening, core_->pathToken, hasMaster ? "master.m3u8" : "media.m3u8");
}

std::optional<platform::URL> HLSLocalServer::relayURL(const platform::URL& origin) const {
    if (!core_->relay || !core_->relay->admit(origin)) return std::nullopt;
    const auto listening = port();
    if (listening == 0) return std::nullopt;
    return HLSOriginRelay::relayURL(origin, "127.0.0.1", listening, core_->pathToken);
}

const std::shared_ptr<HLSOriginRelay>& HLSLocalServer::relay() const { return core_->relay; }

std::optional<platform::URL> HLSLocalServer::mediaPlaylistURL() const {
    return urlFor(port(), core_->pathToken, "media.m3u8");
}

std::optional<platform::URL> HLSLocalServer::hdrMasterPlaylistURL() const {
    const auto listening = port();
    auto provider = core_->provider.lock();
    if (listening == 0 || !provider || !provider->codecs()) return std::nullopt;
    return urlFor(listening, core_->pathToken, "master_hdr.m3u8");
}

std::optional<std::string> HLSLocalServer::primaryLANIPv4Address() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return std::nullopt;
    std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> owner(list, ::freeifaddrs);
    std::map<std::string, std::string> byInterface;
    for (auto* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || !entry->ifa_name) continue;
        const auto flags = entry->ifa_flags;
        if (!(flags & IFF_UP) || !(flags & IFF_RUNNING) || (flags & IFF_LOOPBACK)) continue;
        const std::string name = entry->ifa_name;
        if (name.rfind("en", 0) != 0) continue;
        char host[NI_MAXHOST] = {};
        if (::getnameinfo(entry->ifa_addr, sizeof(sockaddr_in), host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0) continue;
        byInterface[name] = host;
    }
    if (byInterface.empty()) return std::nullopt;
    if (auto en0 = byInterface.find("en0"); en0 != byInterface.end()) return en0->second;
    return byInterface.begin()->second;
}

std::string HLSLocalServer::makePathToken() {
    static constexpr char digits[] = "0123456789abcdef";
    const auto bytes = platform::randomBytes(16);
    std::string token;
    token.reserve(32);
    for (auto byte : bytes) {
        token.push_back(digits[byte >> 4]);
        token.push_back(digits[byte & 0x0F]);
    }
    return token;
}

bool HLSLocalServer::servedMediaBytes() const {
    std::lock_guard<std::mutex> lock(core_->stateLock);
    return core_->servedMediaBytes;
}

int HLSLocalServer::openConnectionCount() const {
    std::lock_guard<std::mutex> lock(core_->stateLock);
    return static_cast<int>(core_->clientFds.size());
}

std::int64_t HLSLocalServer::lifetimeBytesSent() const {
    std::lock_guard<std::mutex> lock(core_->byteCounterLock);
    return core_->lifetimeBytesSent;
}

std::int64_t HLSLocalServer::requestCount() const {
    std::lock_guard<std::mutex> lock(core_->byteCounterLock);
    return core_->requestCount;
}

std::int64_t HLSLocalServer::lifetimeSendfileBytes() const {
    std::lock_guard<std::mutex> lock(core_->byteCounterLock);
    return core_->lifetimeSendfileBytes;
}

std::int64_t HLSLocalServer::mediaPlaylistBuildCount() const {
    std::lock_guard<std::mutex> lock(core_->stateLock);
    return core_->mediaPlaylistBuildCount;
}

std::string HLSLocalServer::masterPlaylist(bool hdr) const {
    auto provider = core_->provider.lock();
    return provider ? core_->masterPlaylist(*provider, hdr) : "#EXTM3U\n";
}

std::string HLSLocalServer::mediaPlaylist() const {
    auto provider = core_->provider.lock();
    return provider ? core_->mediaPlaylist(*provider) : "#EXTM3U\n";
}

std::string HLSLocalServer::subtitlePlaylist(std::int64_t ordinal) const {
    auto provider = core_->provider.lock();
    return provider ? core_->subtitlePlaylist(*provider, ordinal) : "#EXTM3U\n";
}

// ---- heads -------------------------------------------------------------------------------------

std::string HLSLocalServer::reasonPhrase(int status) {
    switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    case 502: return "Bad Gateway";
    default: return "Status " + std::to_string(status);
    }
}

std::string HLSLocalServer::responseHead(int status, std::int64_t contentLength,
                                         std::optional<std::string_view> contentType) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reasonPhrase(status) + "\r\n";
    if (contentType) head += "Content-Type: " + std::string(*contentType) + "\r\n";
    head += "Content-Length: " + std::to_string(contentLength) + "\r\n";
    if (contentType) head += "Access-Control-Allow-Origin: *\r\nCache-Control: no-cache\r\n";
    head += "Connection: keep-alive\r\n\r\n";
    return head;
}

std::string HLSLocalServer::unavailableResponseHead() {
    return "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nRetry-After: 1\r\nCache-Control: no-cache\r\n"
           "Connection: keep-alive\r\n\r\n";
}

std::string HLSLocalServer::methodNotAllowedResponseHead() {
    return "HTTP/1.1 405 Method Not Allowed\r\nAllow: GET, HEAD\r\nContent-Length: 0\r\nConnection: keep-alive\r\n\r\n";
}

std::string HLSLocalServer::chunkedResponseHead(std::string_view contentType) {
    return "HTTP/1.1 200 OK\r\nContent-Type: " + std::string(contentType) +
           "\r\nTransfer-Encoding: chunked\r\nAccess-Control-Allow-Origin: *\r\nCache-Control: no-cache\r\n"
           "Connection: keep-alive\r\n\r\n";
}

std::string HLSLocalServer::relayResponseHead(int status, std::string_view contentType,
                                              std::optional<std::string_view> contentRange,
                                              std::int64_t contentLength) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reasonPhrase(status) + "\r\n";
    head += "Content-Length: " + std::to_string(contentLength) + "\r\n";
    head += "Content-Type: " + firstScalars(sanitizedHeaderValue(contentType), 512) + "\r\n";
    if (contentRange) head += "Content-Range: " + firstScalars(sanitizedHeaderValue(*contentRange), 512) + "\r\n";
    // Readable by the app's own window page (another loopback port), as the server's other answers.
    head +=
        "Accept-Ranges: bytes\r\nAccess-Control-Allow-Origin: *\r\nCache-Control: no-cache\r\nConnection: "
        "keep-alive\r\n\r\n";
    return head;
}

std::string HLSLocalServer::sanitizedHeaderValue(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 32 || byte == 127) continue;
        out.push_back(c);
    }
    return out;
}

std::optional<std::string> HLSLocalServer::headerValue(std::string_view name, const std::vector<std::string>& lines) {
    for (const auto& line : lines) {
        if (line.size() <= name.size() || line[name.size()] != ':') continue;
        bool same = true;
        for (std::size_t i = 0; i < name.size() && same; ++i) {
            same = std::tolower(static_cast<unsigned char>(line[i])) ==
                   std::tolower(static_cast<unsigned char>(name[i]));
        }
        if (!same) continue;
        std::string_view value(line);
        value.remove_prefix(name.size() + 1);
        const auto isSpace = [](char c) { return c == ' ' || c == '\t'; };
        while (!value.empty() && isSpace(value.front())) value.remove_prefix(1);
        while (!value.empty() && isSpace(value.back())) value.remove_suffix(1);
        return std::string(value);
    }
    return std::nullopt;
}

std::string HLSLocalServer::chunkSizeLine(std::size_t size) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    do {
        hex.insert(hex.begin(), digits[size & 0x0F]);
        size >>= 4;
    } while (size != 0);
    return hex + "\r\n";
}

}  // namespace halvex
