#pragma once
// The loopback HTTP/1.1 server that hands one HLSSegmentProvider to the system media player: the
// master, media and subtitle playlists (written at each request from the provider), the init
// segments, the media segments and the WebVTT subtitle segments. Every URL lies under a random
// 32-hex-character path token: "http://127.0.0.1:<port>/<token>/master.m3u8".
//
// An init or media segment answers a request for one range of its bytes with just those (206, or
// 416 for a range past its end; see requestedRange), so a client reading a fragment's tracks apart
// fetches each run alone. A segment whose answer began before its bytes were there (the early
// chunked head of a slow one) goes whole, as does any other answer. Only an answer that carries
// the segment's every byte ("bytes=0-" as well) is its delivery, noted to the provider.
//
// Safety: the server is a LoopbackHTTPServer (Platform/Network): it listens on 127.0.0.1 only, and
// a new connection is not counted until its request head has arrived, within one deadline, and named
// the path token (unchecked heads are bounded in number, size and time; the oldest gives way); a
// wrong token is answered with 404 and closed. Only GET and HEAD are served (HEAD without a body;
// any other method gets 405). A request head is at most 8192 bytes. At most 32 checked connections:
// beyond them a connection kept alive between requests gives way, and when all 32 are being
// answered the request gets 503 (Retry-After: 1) and is closed. The token and query values never
// reach the log.
//
// A server may carry an HLSOriginRelay, which fetches admitted remote origins on the player's
// behalf under "/<token>/halvex-origin-relay?origin=<URL>" (see HLSOriginRelay for what reaches
// which origin); without one that route answers 404.
//
// Owned by its creator (the remux session, the remote subtitle proxy), which keeps the provider
// alive while the server runs and stops the server before releasing it; the server holds the
// provider weakly and the relay strongly. Threads: the core's loop "com.halvexengine.hls.accept" and
// its workers "com.halvexengine.hls.conn" (at most one per checked connection being answered; a
// connection kept alive between requests holds none), stopped by stop(). Public calls are safe from
// any thread. Figures are read under the server's locks.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Foundation/URL.h"
#include "Platform/Network/HTTPByteRange.h"

namespace halvex {

class HLSOriginRelay;
class HLSSegmentProvider;

class HLSLocalServer {
public:
    struct Limits {
        // A request must arrive whole within this of the accept or of the answer before it: an idle
        // connection is closed after it.
        std::chrono::milliseconds receiveTimeout{60000};
        std::chrono::milliseconds sendTimeout{60000};  // a client that takes nothing for this long is dropped
        std::size_t maxRequestHeadBytes = 8192;
        int maxConnections = 32;         // checked connections (and the most worker threads)
        int maxPendingConnections = 64;  // accepted, first request not yet checked
    };

    explicit HLSLocalServer(std::weak_ptr<HLSSegmentProvider> provider);
    HLSLocalServer(std::weak_ptr<HLSSegmentProvider> provider, Limits limits);
    // With a relay (and no provider for a relay-only server).
    HLSLocalServer(std::weak_ptr<HLSSegmentProvider> provider, std::shared_ptr<HLSOriginRelay> relay);
    HLSLocalServer(std::weak_ptr<HLSSegmentProvider> provider, std::shared_ptr<HLSOriginRelay> relay, Limits limits);
    // Stops and waits for the server's threads (a connection thread waiting inside the provider
    // ends when the provider lets it go: its owner releases its waiters before the server goes).
    ~HLSLocalServer();
    HLSLocalServer(const HLSLocalServer&) = delete;
    HLSLocalServer& operator=(const HLSLocalServer&) = delete;

    // Opens the listening socket on 127.0.0.1 (the system picks the port) and starts the accept
    // thread. Throws HLSLocalServerError (the socket is closed first). Called once.
    void start();
    // Stops listening and ends every connection at once (blocked reads and writes return). The URL
    // getters then give nothing.
    void stop();

    const std::string& pathToken() const;
    std::uint16_t port() const;  // 0 while not listening

    // ".../master.m3u8" when the provider has codecs or a static master body, else ".../media.m3u8";
    // nothing while not listening. This is the URL the player is given.
    std::optional<platform::URL> playlistURL() const;
    std::optional<platform::URL> mediaPlaylistURL() const;
    // ".../master_hdr.m3u8" (the reduced master) when listening and the provider has codecs.
    std::optional<platform::URL> hdrMasterPlaylistURL() const;
    // ".../halvex-origin-relay?origin=<URL>" for a remote URL, admitting its origin into the relay
    // (without headers); nothing without a relay, for a URL without an origin, or while not listening.
    std::optional<platform::URL> relayURL(const platform::URL& origin) const;
    const std::shared_ptr<HLSOriginRelay>& relay() const;

    // The dotted IPv4 address of the first running non-loopback "en" interface ("en0" first).
    static std::optional<std::string> primaryLANIPv4Address();
    // 16 random bytes as 32 lower-case hexadecimal characters.
    static std::string makePathToken();

    // Figures for diagnostics and the facade.
    bool servedMediaBytes() const;  // an init or media segment was requested
    int openConnectionCount() const;
    int answeringConnectionCount() const;  // of those, the ones a worker is answering now
    std::int64_t lifetimeBytesSent() const;
    std::int64_t requestCount() const;
    std::int64_t lifetimeSendfileBytes() const;
    std::int64_t mediaPlaylistBuildCount() const;

    // The playlists as served now (they call the provider; the media playlist counts as a refresh).
    std::string masterPlaylist(bool hdr) const;
    std::string mediaPlaylist() const;
    // The bodies its master and media playlist routes answer now, by their URL, when the media
    // playlist is finished (it ends the list: a player reads the same at any time) and the master is
    // the server's own, naming the codecs; empty otherwise, and while the server does not listen.
    std::map<std::string, std::string> finishedPlaylistBodies() const;
    std::string subtitlePlaylist(std::int64_t ordinal) const;

    // The "_HLS_msn" value of a query (exact name, not percent-decoded, a decimal integer >= 0).
    static std::optional<std::int64_t> blockingReloadMSN(std::string_view query);
    // "subs_<ordinal>[_<index>].<ext>" with or without a leading "/": the ordinal and the index.
    static std::optional<std::pair<std::int64_t, std::optional<std::int64_t>>> parseSubtitlePath(std::string_view path);

    // What a request's Range field asks of a body of `length` (> 0) bytes: one range of bytes that
    // overlaps it is a part (206), one past its end cannot be satisfied (416), anything else asks for
    // the whole (platform::requestedByteRange; this server gives no validators, so an If-Range
    // matches none).
    using RequestedRange = platform::RequestedByteRange;
    static RequestedRange requestedRange(const std::vector<std::string>& fieldLines, std::int64_t length) {
        return platform::requestedByteRange(fieldLines, length);
    }

    // Response heads, each line ended by CR LF and the head by an empty line.
    static std::string responseHead(int status, std::int64_t contentLength, std::optional<std::string_view> contentType);
    // 206 with "Content-Range: bytes <first>-<last>/<length>", and 416 with "bytes */<length>".
    static std::string partialResponseHead(std::int64_t first, std::int64_t last, std::int64_t length,
                                           std::string_view contentType);
    static std::string unsatisfiableResponseHead(std::int64_t length);
    static std::string unavailableResponseHead();
    static std::string methodNotAllowedResponseHead();
    static std::string chunkedResponseHead(std::string_view contentType);
    static std::string relayResponseHead(int status, std::string_view contentType,
                                         std::optional<std::string_view> contentRange, std::int64_t contentLength);
    static std::string reasonPhrase(int status);
    // Every character below 32 and 127 removed.
    static std::string sanitizedHeaderValue(std::string_view value);
    // The value of the first header line named `name` (any case), trimmed; nothing when none is.
    static std::optional<std::string> headerValue(std::string_view name, const std::vector<std::string>& lines);
    // `size` in lower-case hexadecimal followed by CR LF.
    static std::string chunkSizeLine(std::size_t size);

    struct Core;

private:
    std::shared_ptr<Core> core_;
};

}  // namespace halvex
