#pragma once
// Lets the system media player fetch a remote HLS stream through the engine's loopback server
// instead of talking to the remote origin itself: every connection to the origin is then made by
// the relay's own URL session, whose TLS server-trust challenges go to the engine's trust hook
// (EngineTLS), so origins whose certificates the system refuses but the app's evaluator accepts can
// play. The loopback server mounts the relay under "/<token>/halvex-origin-relay?origin=<URL>";
// playlists are rewritten so every URI in them points back into the relay, media bodies are
// streamed through with back-pressure.
//
// What reaches which origin:
//  - The relay fetches only the origins its owner admitted (the session's own: the master
//    playlist's) and the origins that a playlist it relayed from an admitted origin names (a CDN
//    holding the variants or segments), http and https only; a request for anything else is
//    answered 403. So it is no open proxy: a crafted relay URL reaches nothing no trusted playlist
//    named. At most `maximumImpliedOrigins` origins are taken on from playlists over the relay's
//    life; URIs past that stay as written, and the player fetches them itself.
//  - Where it connects: by addresses, never by names (LoadAddressPolicy). The load's origins (those
//    admitted) lead it to this machine's own services (loopback, the unspecified addresses), the
//    link (169.254/16, a cloud metadata endpoint; fe80::/10) or a private network only when they
//    are there themselves: an origin on a public address may not take the relay to a local one, by
//    a playlist naming a host that resolves there (left as written) or by a redirect (answered 502).
//    Every connection's own address is checked as it is made, every hop, so a name that resolves
//    elsewhere after the check cannot pass either.
//  - The load's HTTP headers (its credentials) belong to the origin they were admitted with and are
//    sent to that origin only: an origin a playlist named gets none; a redirect to another origin
//    carries none of them (the URL session drops them), and the session keeps no cookies.
//  - Of the player's request only a well-formed "Range" goes upstream; one holding anything else
//    (a line break, a second header) is answered 400.
//  - A body that must be held whole (a playlist, a body without a length, an error answer) may not
//    pass `maximumBufferedBodyBytes`: a longer or endless one is cut off and answered 502.
//
// Owned by the loopback server that mounts it (or the remote-HLS proxy that made it); shared
// (std::shared_ptr). handle() runs on the server's connection threads, several at once, and blocks
// its thread until the upstream exchange is over; every other call is safe from any thread.
// `stateLock` guards the admissions, the header sets and the trust refusal code, and is held only
// for set and map operations, never across a network wait.
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "HalvexEngine/io/LoadAddressPolicy.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/URL.h"

namespace platform {
class URLError;
class URLSession;
}  // namespace platform

namespace halvex {

class OriginRequestBudget;

class HLSOriginRelay {
public:
    using HeaderMap = std::map<std::string, std::string>;

    // An answer the server writes itself.
    struct Response {
        int status = 200;
        std::string body;
        std::string contentType;
        std::optional<std::string> contentRange;
        bool operator==(const Response&) const = default;
    };
    // What handle() did: `answer` with a Response the server writes, or `streamed` when the relay
    // wrote the answer itself through the server's callbacks (`ok`: the client took all of it).
    struct Outcome {
        enum class Kind { answer, streamed };
        Kind kind = Kind::answer;
        Response response;
        bool ok = false;
        static Outcome answer(Response response) { return {Kind::answer, std::move(response), false}; }
        static Outcome streamed(bool ok) { return {Kind::streamed, {}, ok}; }
        bool operator==(const Outcome&) const = default;
    };

    // The server's writers: the head (status, content type, content range, content length) and a
    // piece of the body; each answers whether the client socket took it.
    using HeadWriter = std::function<bool(int status, std::string_view contentType,
                                          std::optional<std::string_view> contentRange, std::int64_t contentLength)>;
    using BodyWriter = std::function<bool(std::string_view bytes)>;

    struct Limits {
        std::int64_t pumpHighWaterBytes = 4 * 1024 * 1024;  // body bytes held between the network and the client
        std::int64_t maximumBufferedBodyBytes = 32 * 1024 * 1024;
        double requestTimeoutSeconds = 30;    // the session's: between two received bytes
        double resourceTimeoutSeconds = 120;  // the session's: a whole exchange
        double upstreamRequestTimeoutSeconds = 60;
        double budgetWaitSeconds = 2.5;
        // Origins a relayed playlist may add to the admitted ones over the relay's life.
        std::size_t maximumImpliedOrigins = 32;
        // Roots the relay's session trusts besides the system's (the loopback TLS suites).
        std::vector<std::string> additionalTrustedRootCertificatesPEM;
        // A resolver for names and a scope rule for addresses in place of the system's (tests: a
        // name that resolves to loopback, a loopback origin that stands for a remote one).
        LoadAddressPolicy::Hooks addressHooks;
    };

    static constexpr std::string_view kRoute = "/halvex-origin-relay";

    // `budget`: the per-origin request budget (the process's shared one when null).
    HLSOriginRelay();
    explicit HLSOriginRelay(Limits limits, std::shared_ptr<OriginRequestBudget> budget = nullptr);
    ~HLSOriginRelay();
    HLSOriginRelay(const HLSOriginRelay&) = delete;
    HLSOriginRelay& operator=(const HLSOriginRelay&) = delete;

    // Admits the URL's origin; a non-empty `headers` becomes the set of fields sent with every
    // request to that origin (fields holding a line break are left out). Returns the normalised
    // origin; nothing, and nothing admitted, for a URL without scheme or host or of a scheme other
    // than http and https.
    std::optional<std::string> admit(const platform::URL& origin, const HeaderMap& headers = {});
    bool isAdmitted(std::string_view normalisedOrigin) const;

    // One relay request: its query, the client's "Host" and "Range" values, the loopback port and
    // path token, and the server's writers. Nothing when the request names no usable origin (the
    // server answers 404). Blocks the calling connection thread until the exchange is over.
    std::optional<Outcome> handle(std::string_view query, std::optional<std::string_view> hostHeader,
                                  std::optional<std::string_view> range, std::uint16_t port, std::string_view pathToken,
                                  const HeadWriter& writeHead, const BodyWriter& writeBody);

    // Every URI of a playlist (URI lines and the first URI="..." attribute of a tag) wrapped in a
    // relay URL for `host`:`port`, resolved against `base`; with `absoluteOnly`, relative ones are
    // left as written. When `base` is of an admitted origin, the origins its URIs name are admitted
    // (http and https, without headers; whose addresses the load's origins may reach; within
    // `maximumImpliedOrigins`); otherwise only URIs of admitted origins are wrapped. May block while
    // names resolve. Every URI not wrapped stays as written. Line endings become "\n".
    // An origin's headers are spent only on addresses its own playlists name: a URI of another
    // origin admitted with headers (one stream's playlist naming the server of another stream), and
    // with `withoutCredentials` (a playlist that was itself fetched without them) every URI, is
    // wrapped as a relay URL that leaves the headers behind.
    std::string rewritePlaylist(std::string_view text, const platform::URL& base, std::string_view host,
                                std::uint16_t port, std::string_view pathToken, bool absoluteOnly,
                                bool withoutCredentials = false);

    // The TLS refusal code of the last upstream fetch that failed with one; never cleared.
    std::optional<int> upstreamTrustRefusalCode() const;
    // Cancels every upstream exchange; the relay fetches nothing more.
    void invalidateSession();

    // Whether the system itself refuses the origin's certificate (a TLS refusal code on a one-byte
    // request with the given headers): the caller then routes the stream through a relay.
    static platform::Task<bool> preflightTrust(platform::URL url, HeaderMap headers);
    static std::optional<int> trustRefusalCode(const std::exception_ptr& error);
    static std::string trustRefusalMessage(int code);

    // Scheme and host lower-cased, "://" between, ":" and the port only when the URL names one.
    static std::optional<std::string> normalisedOrigin(const platform::URL& url);
    // "http://<host>:<port>/<token>/halvex-origin-relay?origin=<target, only letters and digits
    // left unescaped>", with "&" kWithoutCredentials after it for a request to be made without the
    // origin's headers; nothing when that is no URL.
    static std::optional<platform::URL> relayURL(const platform::URL& target, std::string_view host, std::uint16_t port,
                                                 std::string_view pathToken, bool withoutCredentials = false);
    // The query item of a relay URL whose request goes without the origin's headers; it is the
    // relay's own and never reaches the origin.
    static constexpr std::string_view kWithoutCredentials = "halvex-plain=1";
    // The host part of a "Host" value ("[v6]" without brackets); "127.0.0.1" when it is absent,
    // empty or no host name or address.
    static std::string relayHost(std::optional<std::string_view> hostHeader);
    // The target of a relay query: the "origin" item, percent-decoded, with every other item carried
    // over onto the target's own query (kWithoutCredentials excepted).
    static std::optional<platform::URL> upstreamURL(std::string_view query);
    static bool isPlaylist(const platform::URL& url, const std::optional<std::string>& contentType);
    // A "Range" value the relay forwards: "bytes=" and byte ranges (digits, "-", "," and spaces).
    static bool isForwardableRange(std::string_view range);

private:
    class UpstreamPump;
    struct Fetched;
    struct Upstream;
    Upstream fetchUpstream(const platform::URL& url, const HeaderMap& headers, std::optional<std::string_view> range,
                           const HeadWriter& writeHead, const BodyWriter& writeBody);
    void noteUpstreamFailure(const platform::URL& url, const std::exception_ptr& failure);

    const Limits limits_;
    const std::shared_ptr<OriginRequestBudget> budget_;
    mutable std::mutex stateLock_;
    std::set<std::string> allowedOrigins_;
    std::set<std::string> implicitOrigins_;             // those of allowedOrigins_ a playlist named
    std::map<std::string, HeaderMap> upstreamHeaders_;  // by normalised origin
    std::optional<int> upstreamTrustRefusalCode_;
    const std::shared_ptr<LoadAddressPolicy> addresses_;  // the admitted origins are its load origins
    std::shared_ptr<platform::URLSession> session_;
};

}  // namespace halvex
