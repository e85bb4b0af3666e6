/*
 * Runs the loopback HTTP server that offers a provider's HLS playlists, and builds the URLs and
 * response heads that go with it. The public object forwards to a shared Core, which owns the
 * platform server and receives its admit, handle and event callbacks through weak references. A
 * start installs the server under stateLock; a stop marks the core as stopping and stops the
 * server, and joinThreads then destroys it, an order the destructor follows. Run state is guarded
 * by stateLock and the traffic counters by byteCounterLock. The provider is held weakly and locked
 * for each use, so an expired one yields a bare playlist header or no result.
 */
#include "HalvexEngine/remux/serve/HLSLocalServer.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <map>
#include <system_error>

#include "HalvexEngine/log/EngineLogEmitter.h"
#include "HalvexEngine/remux/serve/HLSLocalServerError.h"
#include "HalvexEngine/remux/serve/HLSOriginRelay.h"
#include "HalvexEngine/remux/serve/private/HLSLocalServerCore.h"
#include "Platform/Foundation/SHA256.h"
#include "Platform/Foundation/SecureRandom.h"

namespace halvex {
namespace {

constexpr EngineLogEmitter localServerLog{EngineLog::Category::hlsServer};

std::optional<platform::URL> urlFor(std::uint16_t port, const std::string& token, std::string_view name) {
    // Port 0 is how listeningPort reports that nothing is listening, so no URL is made from it.
    if (port == 0) return std::nullopt;
    return platform::URL::parse("http://127.0.0.1:" + std::to_string(port) + "/" + token + "/" + std::string(name));
}

// The first `limit` Unicode scalars of UTF-8 text (a scalar begins at every byte that is not a
// continuation byte).
std::string firstScalars(const std::string& text, std::size_t limit) {
    // Cuts just before the scalar that would exceed the limit, so a multi-byte character is never
    // split. For "éa" with a limit of 1, byte 0 is counted, byte 1 is a continuation byte, and
    // byte 2 starts a second scalar, so the first two bytes are returned.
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

HLSLocalServer::Core::~Core() = default;

bool HLSLocalServer::Core::stopping() const {
    // Takes stateLock, which is not recursive, so this must not be called by code that already
    // holds it.
    std::lock_guard<std::mutex> lock(stateLock);
    return shouldStop;
}

std::uint16_t HLSLocalServer::Core::listeningPort() const {
    std::lock_guard<std::mutex> lock(stateLock);
    // Becomes 0 as soon as a stop is requested, even though the server object still exists until
    // joinThreads. From then on the URL methods return nothing.
    return server && !shouldStop ? server->port() : 0;
}

void HLSLocalServer::Core::start() {
    platform::LoopbackHTTPServer::Options options;
    options.name = "com.halvexengine.hls.accept";
    options.workerName = "com.halvexengine.hls.conn";
    options.limits.requestTimeout = limits.receiveTimeout;
    options.limits.sendTimeout = limits.sendTimeout;
    options.limits.maximumHeadBytes = limits.maxRequestHeadBytes;
    options.limits.maximumConnections = limits.maxConnections;
    options.limits.maximumPendingConnections = limits.maxPendingConnections;
    options.refusalAnswer =
        "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nRetry-After: 1\r\nCache-Control: no-cache\r\n"
        "Connection: close\r\n\r\n";
    // The callbacks hold the core weakly (it owns the server); an answer holds it strongly while it
    // runs.
    std::weak_ptr<Core> weak = shared_from_this();
    // If the core is already gone the connection is closed instead of admitted.
    options.admit = [weak](const platform::HTTPRequestHead& head) {
        auto self = weak.lock();
        return self ? self->admit(head) : platform::HTTPAdmission::close();
    };
    // The locked pointer keeps the core alive for the whole exchange; false is returned when there
    // is no core left to answer.
    options.handle = [weak](platform::HTTPExchange& exchange) {
        auto self = weak.lock();
        return self && self->handleAdmitted(exchange);
    };
    options.onEvent = [weak](const platform::HTTPServerEvent& event) {
        if (auto self = weak.lock()) self->noteEvent(event);
    };
    // Built and started in a local, so a failed start leaves the current server and the stop flag
    // untouched.
    auto started = std::make_unique<platform::LoopbackHTTPServer>(std::move(options));
    try {
        started->start();
    } catch (const std::system_error& error) {
        const std::string what = error.what();
        // The failing step is recognised from the start of the message, for which
        // std::system_error uses the text it was constructed with. Text with any other beginning
        // is reported as a socket creation failure, and the error number is passed on unchanged.
        const auto kind = what.starts_with("bind")          ? HLSLocalServerError::Kind::bind
                          : what.starts_with("listen")      ? HLSLocalServerError::Kind::listen
                          : what.starts_with("getsockname") ? HLSLocalServerError::Kind::getsockname
                                                            : HLSLocalServerError::Kind::socketCreate;
        throw HLSLocalServerError(kind, error.code().value());
    }
    // Read before the move below, which leaves the local pointer empty.
    const auto boundPort = started->port();
    {
        // The server and the cleared stop flag change under one lock, so listeningPort never sees
        // a new server with an old flag.
        std::lock_guard<std::mutex> lock(stateLock);
        server = std::move(started);
        shouldStop = false;
    }
    localServerLog("[HLSLocalServer] Listening on port " + std::to_string(boundPort));
}

void HLSLocalServer::Core::stop() {
    std::lock_guard<std::mutex> lock(stateLock);
    // Set under the lock before the server is stopped, so receive errors caused by the shutdown
    // find stopping() true in noteEvent and stay out of the log.
    shouldStop = true;
    // The logging flags and the build count start afresh for the next run. The byte and request
    // counters and servedMediaBytes are left as they are.
    loggedMasterPlaylist = false;
    loggedReducedMasterPlaylist = false;
    loggedMediaPlaylist = false;
    mediaPlaylistBuildCount = 0;
    // The server is stopped but not released, so the connection counts can still be read until
    // joinThreads takes it.
    if (server) server->stop();
}

void HLSLocalServer::Core::joinThreads() {
    // Ownership moves out under the lock and destruction happens after it is released. A callback
    // that needs stateLock, as noteEvent does through stopping(), could otherwise be waiting for
    // the very thread that is waiting for it. A second call finds no server and does nothing.
    std::unique_ptr<platform::LoopbackHTTPServer> stopped;
    {
        std::lock_guard<std::mutex> lock(stateLock);
        stopped = std::move(server);
    }
    stopped.reset();
}

void HLSLocalServer::Core::noteEvent(const platform::HTTPServerEvent& event) {
    using Kind = platform::HTTPServerEvent::Kind;
    const auto fd = std::to_string(event.fd);
    switch (event.kind) {
        case Kind::headTimedOut: localServerLog("[HLSLocalServer] recv timeout fd=" + fd); break;
        case Kind::headTooLarge:
            localServerLog("[HLSLocalServer] request too large fd=" + fd + " bytes=" + std::to_string(event.bytes));
            break;
        case Kind::peerClosedMidHead: localServerLog("[HLSLocalServer] peer EOF mid-request fd=" + fd); break;
        case Kind::receiveFailed:
            // During a stop, failing receives are expected and would only fill the log.
            if (!stopping())
                localServerLog("[HLSLocalServer] recv error fd=" + fd + " errno=" + std::to_string(event.error));
            break;
        case Kind::pendingDropped:
            // The number logged is the configured limit that was reached, not a count of current
            // connections; the refusal message below works the same way.
            localServerLog("[HLSLocalServer] dropping fd=" + fd + ": " + std::to_string(limits.maxPendingConnections) +
                           " connections still owe their first request");
            break;
        case Kind::refused:
            localServerLog("[HLSLocalServer] refusing fd=" + fd + ": " + std::to_string(limits.maxConnections) +
                           " connections already open");
            break;
        case Kind::sendTimedOut: localServerLog("[HLSLocalServer] send timed out fd=" + fd); break;
        case Kind::acceptFailed:
            localServerLog("[HLSLocalServer] accept failed errno=" + std::to_string(event.error));
            break;
        case Kind::admitted:
            // Opening and closing are routine, so they go out at verbose level, unlike the
            // problems above.
            EngineLog::emit("[HLSLocalServer] conn opened fd=" + fd, EngineLog::Category::hlsServer,
                            EngineLog::Level::verbose);
            break;
        case Kind::closed:
            EngineLog::emit("[HLSLocalServer] conn closed fd=" + fd, EngineLog::Category::hlsServer,
                            EngineLog::Level::verbose);
            break;
    }
}

// ---- public face -------------------------------------------------------------------------------

HLSLocalServer::HLSLocalServer(std::weak_ptr<HLSSegmentProvider> provider)
    : HLSLocalServer(std::move(provider), Limits{}) {}

// A null relay means no relaying: relayURL then returns nothing for every origin.
HLSLocalServer::HLSLocalServer(std::weak_ptr<HLSSegmentProvider> provider, Limits limits)
    : HLSLocalServer(std::move(provider), nullptr, limits) {}

HLSLocalServer::HLSLocalServer(std::weak_ptr<HLSSegmentProvider> provider, std::shared_ptr<HLSOriginRelay> relay)
    : HLSLocalServer(std::move(provider), std::move(relay), Limits{}) {}

HLSLocalServer::HLSLocalServer(std::weak_ptr<HLSSegmentProvider> provider, std::shared_ptr<HLSOriginRelay> relay,
                               Limits limits)
    : core_(std::make_shared<Core>(std::move(provider), std::move(relay), limits)) {}

HLSLocalServer::~HLSLocalServer() {
    // Stopping comes first so that the threads are told to finish before joinThreads destroys the
    // server. The core itself may live a little longer if a running answer still holds it.
    core_->stop();
    core_->joinThreads();
}

void HLSLocalServer::start() { core_->start(); }

void HLSLocalServer::stop() { core_->stop(); }

const std::string& HLSLocalServer::pathToken() const { return core_->pathToken; }

std::uint16_t HLSLocalServer::port() const { return core_->listeningPort(); }

std::optional<platform::URL> HLSLocalServer::playlistURL() const {
    // Read once, so the check and the URL use the same port even if a stop comes in between.
    const auto listening = port();
    if (listening == 0) return std::nullopt;
    bool hasMaster = false;
    if (auto provider = core_->provider.lock()) {
        // A master playlist is worth naming only if the provider has codecs to describe or brings
        // its own body. Otherwise, and when the provider has expired, the media playlist is the
        // entry point.
        hasMaster = provider->codecs().has_value() || provider->staticMasterPlaylistBody().has_value();
    }
    return urlFor(listening, core_->pathToken, hasMaster ? "master.m3u8" : "media.m3u8");
}

std::optional<platform::URL> HLSLocalServer::relayURL(const platform::URL& origin) const {
    // The relay is asked before the port is looked at, so admit runs for the origin even while the
    // server is not listening.
    if (!core_->relay || !core_->relay->admit(origin)) return std::nullopt;
    const auto listening = port();
    if (listening == 0) return std::nullopt;
    return HLSOriginRelay::relayURL(origin, "127.0.0.1", listening, core_->pathToken);
}

const std::shared_ptr<HLSOriginRelay>& HLSLocalServer::relay() const { return core_->relay; }

std::optional<platform::URL> HLSLocalServer::mediaPlaylistURL() const {
    // Needs only a listening port; unlike playlistURL it does not consult the provider.
    return urlFor(port(), core_->pathToken, "media.m3u8");
}

std::optional<platform::URL> HLSLocalServer::hdrMasterPlaylistURL() const {
    const auto listening = port();
    auto provider = core_->provider.lock();
    // Codecs are required because the reduced master is generated from them. A static master body
    // alone is not enough here, though it is for playlistURL.
    if (listening == 0 || !provider || !provider->codecs()) return std::nullopt;
    return urlFor(listening, core_->pathToken, "master_hdr.m3u8");
}

std::optional<std::string> HLSLocalServer::primaryLANIPv4Address() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return std::nullopt;
    // Frees the whole list on every return path. The entries point into it, so names and addresses
    // are copied into strings before it goes.
    std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> owner(list, ::freeifaddrs);
    std::map<std::string, std::string> byInterface;
    for (auto* entry = list; entry; entry = entry->ifa_next) {
        // An interface can be listed without an address, so the pointer is tested before its
        // family is read.
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || !entry->ifa_name) continue;
        const auto flags = entry->ifa_flags;
        // Keeps interfaces that are up and running and leaves out loopback, whose address other
        // devices cannot reach.
        if (!(flags & IFF_UP) || !(flags & IFF_RUNNING) || (flags & IFF_LOOPBACK)) continue;
        const std::string name = entry->ifa_name;
        if (name.rfind("en", 0) != 0) continue;
        char host[NI_MAXHOST] = {};
        if (::getnameinfo(entry->ifa_addr, sizeof(sockaddr_in), host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0) continue;
        // If an interface has several IPv4 addresses, the last one listed replaces the earlier
        // ones.
        byInterface[name] = host;
    }
    if (byInterface.empty()) return std::nullopt;
    if (auto en0 = byInterface.find("en0"); en0 != byInterface.end()) return en0->second;
    // The map is ordered by text, not by number: with en2 and en10 but no en0, the address of en10
    // is returned.
    return byInterface.begin()->second;
}

// Sixteen random bytes become 32 hexadecimal digits. The core makes its token once at
// construction, so URLs keep the same path across a stop and a new start, though the port may
// differ.
std::string HLSLocalServer::makePathToken() { return platform::lowercaseHexString(platform::randomBytes(16)); }

bool HLSLocalServer::servedMediaBytes() const {
    std::lock_guard<std::mutex> lock(core_->stateLock);
    return core_->servedMediaBytes;
}

int HLSLocalServer::openConnectionCount() const {
    std::lock_guard<std::mutex> lock(core_->stateLock);
    // Once joinThreads has taken the server there is nothing to ask, and the count is 0.
    return core_->server ? core_->server->figures().admitted : 0;
}

int HLSLocalServer::answeringConnectionCount() const {
    std::lock_guard<std::mutex> lock(core_->stateLock);
    return core_->server ? core_->server->figures().busy : 0;
}

std::int64_t HLSLocalServer::lifetimeBytesSent() const {
    // The traffic counters have their own lock, so reading them does not wait for a start or stop
    // that holds stateLock.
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
    // Falls back to 0 on stop. Building a body through mediaPlaylist() or finishedPlaylistBodies()
    // does not raise it.
    return core_->mediaPlaylistBuildCount;
}

std::string HLSLocalServer::masterPlaylist(bool hdr) const {
    auto provider = core_->provider.lock();
    // With no provider the answer is the bare header, the same body the core writes for a provider
    // without codecs.
    return provider ? core_->masterPlaylist(*provider, hdr) : "#EXTM3U\n";
}

std::map<std::string, std::string> HLSLocalServer::finishedPlaylistBodies() const {
    const auto provider = core_->provider.lock();
    const auto listening = port();
    if (!provider || listening == 0) return {};
    // Only generated masters are returned here; a static body or missing codecs gives an empty
    // map.
    if (provider->staticMasterPlaylistBody() || !provider->codecs()) return {};
    const auto media = core_->mediaPlaylist(*provider);
    // The end tag is the proof that the playlist will not grow. The finished text is searched, so
    // the decision holds for exactly the body that is returned, whatever the provider reports a
    // moment later.
    if (media.find("#EXT-X-ENDLIST") == std::string::npos) return {};
    const auto masterURL = urlFor(listening, core_->pathToken, "master.m3u8");
    const auto mediaURL = urlFor(listening, core_->pathToken, "media.m3u8");
    if (!masterURL || !mediaURL) return {};
    // Keyed by the full URL, token and port included, so the entries match only requests made to
    // this running server.
    return {{masterURL->absoluteString(), core_->masterPlaylist(*provider, false)},
            {mediaURL->absoluteString(), media}};
}

std::string HLSLocalServer::mediaPlaylist() const {
    auto provider = core_->provider.lock();
    // For a live-refreshing window this also notifies the provider, as serving the playlist would,
    // so it is not a pure read.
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
    // Codes without a phrase get a neutral one, for example "Status 504". The 405 and 503 heads do
    // not pass through here and spell out their own.
    default: return "Status " + std::to_string(status);
    }
}

std::string HLSLocalServer::responseHead(int status, std::int64_t contentLength,
                                         std::optional<std::string_view> contentType) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reasonPhrase(status) + "\r\n";
    // The content type also decides the cross-origin and cache lines below: without one, the head
    // carries only the length and the connection line.
    if (contentType) head += "Content-Type: " + std::string(*contentType) + "\r\n";
    head += "Content-Length: " + std::to_string(contentLength) + "\r\n";
    if (contentType) head += "Access-Control-Allow-Origin: *\r\nCache-Control: no-cache\r\n";
    // The connection stays open, so the body must be exactly contentLength bytes or the client
    // will misread where the next answer begins. The empty line ends the head.
    head += "Connection: keep-alive\r\n\r\n";
    return head;
}

std::string HLSLocalServer::partialResponseHead(std::int64_t first, std::int64_t last, std::int64_t length,
                                                std::string_view contentType) {
    // Both bounds are inclusive: first 0 and last 499 of 1200 give "bytes 0-499/1200" and a length
    // of 500. Nothing is checked here, so the caller must pass 0 <= first <= last < length.
    return "HTTP/1.1 206 Partial Content\r\nContent-Type: " + std::string(contentType) + "\r\nContent-Range: bytes " +
           std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(length) +
           "\r\nContent-Length: " + std::to_string(last - first + 1) +
           "\r\nAccept-Ranges: bytes\r\nAccess-Control-Allow-Origin: *\r\nCache-Control: no-cache\r\n"
           "Connection: keep-alive\r\n\r\n";
}

std::string HLSLocalServer::unsatisfiableResponseHead(std::int64_t length) {
    return "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" + std::to_string(length) +
           "\r\nContent-Length: 0\r\nAccept-Ranges: bytes\r\nCache-Control: no-cache\r\nConnection: "
           "keep-alive\r\n\r\n";
}

std::string HLSLocalServer::unavailableResponseHead() {
    // Keeps the connection open for the retry, whereas the refusal answer set in Core::start
    // closes it.
    return "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nRetry-After: 1\r\nCache-Control: no-cache\r\n"
           "Connection: keep-alive\r\n\r\n";
}

std::string HLSLocalServer::methodNotAllowedResponseHead() {
    // HTTP requires a 405 answer to name the permitted methods, hence the Allow line.
    return "HTTP/1.1 405 Method Not Allowed\r\nAllow: GET, HEAD\r\nContent-Length: 0\r\nConnection: keep-alive\r\n\r\n";
}

std::string HLSLocalServer::chunkedResponseHead(std::string_view contentType) {
    // Used when the size is not known in advance: there is no Content-Length, and the body has to
    // be framed with chunkSizeLine.
    return "HTTP/1.1 200 OK\r\nContent-Type: " + std::string(contentType) +
           "\r\nTransfer-Encoding: chunked\r\nAccess-Control-Allow-Origin: *\r\nCache-Control: no-cache\r\n"
           "Connection: keep-alive\r\n\r\n";
}

std::string HLSLocalServer::relayResponseHead(int status, std::string_view contentType,
                                              std::optional<std::string_view> contentRange,
                                              std::int64_t contentLength) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reasonPhrase(status) + "\r\n";
    head += "Content-Length: " + std::to_string(contentLength) + "\r\n";
    // Cleaned first and cut afterwards, so the limit of 512 applies to the text that is actually
    // sent. The range line below is treated the same way.
    head += "Content-Type: " + firstScalars(sanitizedHeaderValue(contentType), 512) + "\r\n";
    if (contentRange) head += "Content-Range: " + firstScalars(sanitizedHeaderValue(*contentRange), 512) + "\r\n";
    // Readable by the app's own window page (another loopback port), as the server's other answers.
    head +=
        "Accept-Ranges: bytes\r\nAccess-Control-Allow-Origin: *\r\nCache-Control: no-cache\r\nConnection: "
        "keep-alive\r\n\r\n";
    return head;
}

std::string HLSLocalServer::sanitizedHeaderValue(std::string_view value) {
    return platform::sanitizedHeaderValue(value);
}

std::optional<std::string> HLSLocalServer::headerValue(std::string_view name, const std::vector<std::string>& lines) {
    // Wraps the lines in a request head so that the lookup follows the same matching rules as a
    // parsed request.
    platform::HTTPRequestHead head;
    head.fieldLines = lines;
    return head.field(name);
}

std::string HLSLocalServer::chunkSizeLine(std::size_t size) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    // The digits come out lowest first and are therefore inserted at the front: 255 gives "ff" and
    // 4096 gives "1000". Testing at the end lets size 0 still produce "0", the size line that
    // opens the closing chunk; the empty line after it is up to the caller.
    do {
        hex.insert(hex.begin(), digits[size & 0x0F]);
        size >>= 4;
    } while (size != 0);
    return hex + "\r\n";
}

}  // namespace halvex
