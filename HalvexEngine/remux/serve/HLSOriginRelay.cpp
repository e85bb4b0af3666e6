/*
 * Fetches remote streams on the player's behalf and hands the answers back, rewriting playlists so
 * that the URIs in them lead through the relay again. A request enters at handle(), which decodes
 * the target from the query, refuses origins not admitted, picks the headers and calls
 * fetchUpstream(). There an UpstreamPump carries bytes from the session's delegate queue to the
 * calling thread, which either passes them straight to the player or holds the whole body. Held
 * playlists go through rewritePlaylist(), which can admit further origins and so decides what
 * later requests may ask for. The admitted origins, their headers and the last trust refusal are
 * shared between threads under stateLock_; each pump has a lock of its own.
 */
#include "HalvexEngine/remux/serve/HLSOriginRelay.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <condition_variable>

#include "HalvexEngine/io/EngineTLS.h"
#include "HalvexEngine/io/HTTPRangeRules.h"
#include "HalvexEngine/io/OriginRequestBudget.h"
#include "HalvexEngine/io/TrustRefusal.h"
#include "HalvexEngine/log/EngineLogEmitter.h"
#include "HalvexEngine/log/RepairedUTF8.h"
#include "Platform/Foundation/URLCharacterSet.h"
#include "Platform/Foundation/URLComponents.h"
#include "Platform/Network/HTTPByteRange.h"
#include "Platform/Network/URLError.h"
#include "Platform/Network/URLSession.h"
#include "Platform/Network/URLSessionDelegate.h"

namespace halvex {

namespace {

constexpr EngineLogEmitter originRelayLog{EngineLog::Category::hlsServer};

// The lambda takes unsigned char because std::tolower is undefined for a negative char, which a
// byte above 127 would be where char is signed.
std::string lowercased(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// The length 3 is spelled out so that the NUL counts as one of the characters looked for; built
// from the bare literal, the view would end before it.
bool hasLineBreak(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// A URL without a scheme gives the empty string here and so counts as not HTTP.
bool isHTTPScheme(const platform::URL& url) {
    const auto scheme = url.scheme() ? lowercased(*url.scheme()) : std::string();
    return scheme == "http" || scheme == "https";
}

// Log lines name the host alone, because the path and query of a stream URL may carry its
// credentials.
std::string hostForLog(const platform::URL& url) { return url.host().value_or("origin"); }

// A host name or an IPv4 or IPv6 address, as a relay URL may carry it.
bool isPlainHost(std::string_view host) {
    // std::all_of is true for an empty range, so without this test an empty host would pass as
    // plain.
    if (host.empty()) return false;
    const bool v6 = host.find(':') != std::string_view::npos;
    return std::all_of(host.begin(), host.end(),
                       [v6](unsigned char c) { return std::isalnum(c) || c == '.' || c == '-' || (v6 && c == ':'); });
}

// The result is a view into the caller's text and lives no longer than that text does.
std::string_view trimmedOfSpacesAndTabs(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

}  // namespace

// ---- the hand-over between the session's delegate queue and the connection thread -----------------

// One upstream exchange: the session's delegate queue produces (head, body, completion), the
// connection thread consumes. The producer never blocks its queue (other exchanges share it): past
// the high-water mark it suspends the task, and the consumer resumes it once it has taken the bytes.
// Either side gives up by setting `consumerGaveUp` or `finished` and broadcasting, so neither waits
// for ever on the other.
class HLSOriginRelay::UpstreamPump final : public platform::URLSessionDelegate {
public:
    UpstreamPump(std::int64_t highWaterBytes, std::optional<std::string> range)
        : highWaterBytes_(highWaterBytes), range_(std::move(range)) {}

    std::optional<platform::AuthChallengeDisposition> didReceiveChallenge(
        platform::URLSessionTask&, const platform::URLAuthenticationChallenge& challenge) override {
        return EngineTLS::evaluate(challenge);
    }

    // The session drops every custom header on a hop to another origin (the load's credentials
    // among them); the client's byte range is no credential and goes on.
    void willPerformHTTPRedirection(
        platform::URLSessionTask&, const platform::HTTPURLResponse&, platform::URLRequest newRequest,
        std::function<void(std::optional<platform::URLRequest>)> completionHandler) override {
        // A hop that kept the field is left as it is; only a dropped one is put back. Without it
        // the new origin would answer with the whole body where the player asked for a part.
        if (range_ && !newRequest.value("Range")) newRequest.setValue(*range_, "Range");
        // Passing the request on follows the redirect; an empty optional would stop at the 3xx
        // answer instead.
        completionHandler(std::move(newRequest));
    }

    // The head is stored before the session is told to go on, so the consumer can find it as soon
    // as the first body piece arrives. Pieces that come before the consumer calls drain() wait in
    // pending_.
    void didReceiveResponse(platform::URLSessionDataTask&, const platform::HTTPURLResponse& response,
                            std::function<void(platform::ResponseDisposition)> completionHandler) override {
        {
            std::lock_guard guard(lock_);
            head_ = response;
        }
        changed_.notify_all();
        completionHandler(platform::ResponseDisposition::allow);
    }

    void didReceiveData(platform::URLSessionDataTask& task, const platform::Data& data) override {
        bool cancel = false;
        {
            std::lock_guard guard(lock_);
            if (consumerGaveUp_) {
                cancel = true;
            } else {
                // The high-water mark is a signal and no hard limit: the piece that crosses it is
                // kept whole. With a mark of 1000 bytes, 900 pending and 300 arriving, 1200 bytes
                // are held and the task is suspended. The test of suspended_ keeps one suspend
                // outstanding at a time, to be matched by the one resume in drain().
                pending_.append(reinterpret_cast<const char*>(data.data()), data.size());
                if (static_cast<std::int64_t>(pending_.size()) >= highWaterBytes_ && !suspended_) {
                    // Posted under the lock, so the consumer's resume (posted after it takes the
                    // bytes) always comes after this suspend.
                    suspended_ = true;
                    task.suspend();
                }
            }
        }
        if (cancel) {
            task.cancel();
            return;
        }
        changed_.notify_all();
    }

    // The failure is stored under the same lock and before finished_, so a thread that sees the
    // end sees its cause too. Bytes still in pending_ stay there, and drain() delivers them before
    // it returns.
    void didCompleteWithError(platform::URLSessionTask&, const std::optional<platform::URLError>& error) override {
        {
            std::lock_guard guard(lock_);
            if (error) failure_ = std::make_exception_ptr(*error);
            finished_ = true;
        }
        changed_.notify_all();
    }

    // The head, or nothing when the exchange ended without one.
    std::optional<platform::HTTPURLResponse> waitForHead() {
        std::unique_lock guard(lock_);
        // Testing finished_ as well lets an exchange that fails while connecting wake the caller,
        // who then gets an empty optional and finds the reason in failure().
        changed_.wait(guard, [&] { return head_.has_value() || finished_; });
        return head_;
    }

    // Giving up does not end this wait; only the session's completion call does. Call it where
    // that completion is certain to come, not on a task that may still be suspended at the
    // high-water mark.
    void waitUntilFinished() {
        std::unique_lock guard(lock_);
        changed_.wait(guard, [&] { return finished_; });
    }

    // Null means either that the exchange ended well or that it has not ended yet, so the answer
    // counts only once the exchange has finished.
    std::exception_ptr failure() const {
        std::lock_guard guard(lock_);
        return failure_;
    }

    // Hands the body to `sink` piece by piece until the exchange finishes (true) or the sink refuses
    // a piece (false: the exchange is given up).
    bool drain(const std::function<bool(std::string&&)>& sink, platform::URLSessionDataTask& task) {
        for (;;) {
            std::string chunk;
            bool done = false;
            bool resume = false;
            {
                std::unique_lock guard(lock_);
                changed_.wait(guard, [&] { return !pending_.empty() || finished_; });
                // The swap takes everything gathered so far in one step and leaves pending_ empty
                // for the producer. The finished and suspended flags are read under the same lock,
                // so a chunk taken together with finished_ is the last one.
                chunk.swap(pending_);
                done = finished_;
                resume = suspended_;
                suspended_ = false;
            }
            changed_.notify_all();
            if (resume) task.resume();
            // The sink runs without the lock, since it may block on a slow player while the
            // delegate queue must still be able to append. A refusal returns false even when the
            // exchange has already finished.
            if (!chunk.empty() && !sink(std::move(chunk))) {
                giveUp();
                return false;
            }
            // Tested only after the sink has had the chunk; leaving earlier would lose the bytes
            // that arrived just before completion.
            if (done) return true;
        }
    }

    // This only raises the flag. The task itself is cancelled by the next didReceiveData(), or by
    // the caller, who must do it when the task may be suspended and no further piece will come.
    void giveUp() {
        {
            std::lock_guard guard(lock_);
            consumerGaveUp_ = true;
        }
        changed_.notify_all();
    }

private:
    const std::int64_t highWaterBytes_;
    const std::optional<std::string> range_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::optional<platform::HTTPURLResponse> head_;
    // Body bytes received and not yet taken by drain(), guarded by lock_ like the mutable fields
    // around it.
    std::string pending_;
    bool finished_ = false;
    // True from the producer's suspend until drain() takes the bytes and, after releasing the
    // lock, resumes the task.
    bool suspended_ = false;
    std::exception_ptr failure_;
    bool consumerGaveUp_ = false;
};

// A complete answer held in memory, filled only when fetchUpstream() ends with Kind::held.
struct HLSOriginRelay::Fetched {
    int status = 0;
    std::string body;
    std::optional<std::string> contentType;
    std::optional<std::string> contentRange;
    std::optional<platform::URL> answeredBy;  // where the answer came from, after any redirect
};

// What became of one fetch. The kind starts as failed, so a return from fetchUpstream() that sets
// nothing is a failure. `ok` has a meaning only for streamed: the whole body reached the player.
struct HLSOriginRelay::Upstream {
    enum class Kind { streamed, held, failed, oversized };
    Kind kind = Kind::failed;
    bool ok = false;
    Fetched fetched;
};

// ---- life and admissions ------------------------------------------------------------------------

HLSOriginRelay::HLSOriginRelay() : HLSOriginRelay(Limits{}) {}

// The `limits` parameter is moved from, so the address policy has to read the member limits_,
// which must therefore be declared ahead of addresses_. Passing no budget joins the shared one, so
// that this relay's requests are counted together with those of its other users.
HLSOriginRelay::HLSOriginRelay(Limits limits, std::shared_ptr<OriginRequestBudget> budget)
    : limits_(std::move(limits)),
      budget_(budget ? std::move(budget) : OriginRequestBudget::shared()),
      addresses_(LoadAddressPolicy::make(limits_.addressHooks)) {
    auto configuration = platform::URLSessionConfiguration::ephemeral();
    // The address policy goes into the configuration before the session is created from it. The
    // session's own delegate below is a shared one; each exchange adds its pump as the task's
    // delegate in fetchUpstream().
    LoadAddressPolicy::install(addresses_, configuration, "[HLSOriginRelay]");
    configuration.requestCachePolicy = platform::URLRequest::CachePolicy::reloadIgnoringLocalAndRemoteCacheData;
    configuration.timeoutIntervalForRequest = limits_.requestTimeoutSeconds;
    configuration.timeoutIntervalForResource = limits_.resourceTimeoutSeconds;
    configuration.httpShouldSetCookies = false;  // and no cookie storage: nothing an origin sets is kept
    configuration.additionalTrustedRootCertificatesPEM = limits_.additionalTrustedRootCertificatesPEM;
    session_ = platform::URLSession::create(configuration, EngineTLS::SessionTrustDelegate::shared());
}

HLSOriginRelay::~HLSOriginRelay() { invalidateSession(); }

// The pointer is copied under the lock and the session cancelled outside it, so stateLock_ is not
// held meanwhile. Cancelled tasks complete with an error, and that completion wakes the threads
// blocked in waitForHead() or drain().
void HLSOriginRelay::invalidateSession() {
    std::shared_ptr<platform::URLSession> session;
    {
        std::lock_guard guard(stateLock_);
        session = session_;
    }
    if (session) session->invalidateAndCancel();
}

// Returns the normalised origin under which the admission is filed, or nothing when the URL is
// refused.
std::optional<std::string> HLSOriginRelay::admit(const platform::URL& origin, const HeaderMap& headers) {
    auto normalised = normalisedOrigin(origin);
    // The relay's session loads http and https only; any other origin is refused, not admitted.
    if (!normalised || !isHTTPScheme(origin)) return std::nullopt;
    // A line break inside a name or value would end the header line early and let the rest pass as
    // another header. Such an entry is dropped alone; the others are still used. The log gives the
    // name at most, not the value, which may be a credential.
    HeaderMap usable;
    for (const auto& [name, value] : headers) {
        if (name.empty() || hasLineBreak(name) || hasLineBreak(value)) {
            originRelayLog("[HLSOriginRelay] left out a load header holding a line break: " +
                           (hasLineBreak(name) ? std::string("(unnamed)") : name));
            continue;
        }
        usable.emplace(name, value);
    }
    addresses_->addLoadOrigin(origin);
    std::lock_guard guard(stateLock_);
    allowedOrigins_.insert(*normalised);
    // The test looks at what the caller passed and not at what was usable. Admitting an origin
    // again with an empty map therefore keeps its earlier headers, while a map whose entries were
    // all dropped replaces them with none.
    if (!headers.empty()) upstreamHeaders_[*normalised] = std::move(usable);
    return normalised;
}

bool HLSOriginRelay::isAdmitted(std::string_view normalisedOrigin) const {
    std::lock_guard guard(stateLock_);
    return allowedOrigins_.count(std::string(normalisedOrigin)) != 0;
}

// Holds the latest refusal noted by noteUpstreamFailure(); a fetch that succeeds afterwards does
// not clear it.
std::optional<int> HLSOriginRelay::upstreamTrustRefusalCode() const {
    std::lock_guard guard(stateLock_);
    return upstreamTrustRefusalCode_;
}

// ---- URLs -------------------------------------------------------------------------------------

std::optional<std::string> HLSOriginRelay::normalisedOrigin(const platform::URL& url) {
    const auto& scheme = url.scheme();
    const auto host = url.host();
    if (!scheme || scheme->empty() || !host || host->empty()) return std::nullopt;
    std::string origin = lowercased(*scheme) + "://" + lowercased(*host);
    // The port is written just when the URL gives one, so two URLs share an origin only if they
    // agree on that as well.
    if (url.port()) origin += ":" + std::to_string(*url.port());
    return origin;
}

std::optional<platform::URL> HLSOriginRelay::relayURL(const platform::URL& target, std::string_view host,
                                                      std::uint16_t port, std::string_view pathToken,
                                                      bool withoutCredentials) {
    // An IPv6 address needs brackets in a URL, or its colons would be read as the start of the
    // port: "::1" becomes "[::1]". relayHost() hands the address over without them.
    const std::string authorityHost = host.find(':') != std::string_view::npos ? "[" + std::string(host) + "]"
                                                                               : std::string(host);
    const std::string encoded = platform::addingPercentEncoding(target.absoluteString(),
                                                                platform::URLCharacterSet::asciiAlphanumerics());
    // The marker is a query item of its own, which handle() compares whole and upstreamURL() keeps
    // away from the origin.
    return platform::URL::parse("http://" + authorityHost + ":" + std::to_string(port) + "/" + std::string(pathToken) +
                                std::string(kRoute) + "?origin=" + encoded +
                                (withoutCredentials ? "&" + std::string(kWithoutCredentials) : std::string()));
}

std::string HLSOriginRelay::relayHost(std::optional<std::string_view> hostHeader) {
    if (!hostHeader || hostHeader->empty()) return "127.0.0.1";
    std::string_view value = *hostHeader;
    std::string_view host;
    if (value.front() == '[') {
        const auto close = value.find(']');
        host = close == std::string_view::npos ? value.substr(1) : value.substr(1, close - 1);
    } else {
        host = value.substr(0, value.find(':'));
    }
    // The player's own request names the host; anything but a host name or address would put
    // another place into the relay URLs handed back to it.
    return isPlainHost(host) ? std::string(host) : "127.0.0.1";
}

std::optional<platform::URL> HLSOriginRelay::upstreamURL(std::string_view query) {
    std::optional<platform::URL> target;
    std::vector<std::string_view> carried;
    bool seenOrigin = false;
    std::size_t start = 0;
    for (;;) {
        const auto end = query.find('&', start);
        const auto item = query.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        const auto equals = item.find('=');
        // For an item without "=", `equals` is npos and the key is the whole item.
        const auto key = item.substr(0, equals);
        if (key == "origin") {
            // The first "origin" item decides, even when it cannot be decoded. Later ones are
            // neither tried nor carried along.
            if (!seenOrigin) {
                seenOrigin = true;
                const auto value = equals == std::string_view::npos ? std::string_view() : item.substr(equals + 1);
                if (auto decoded = platform::removingPercentEncoding(value); decoded && !decoded->empty()) {
                    target = platform::URL::parse(*decoded);
                }
            }
        } else if (!item.empty() && item != kWithoutCredentials) {
            // Kept in its percent-encoded form, and later joined through the encoded query setter
            // so that nothing is escaped twice.
            carried.push_back(item);
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    if (!target || carried.empty()) return target;
    platform::URLComponents components(*target);
    // The target's own query comes first and the carried items follow it, joined by "&" only where
    // something already stands.
    std::string joined = components.percentEncodedQuery().value_or("");
    for (const auto item : carried) {
        if (!joined.empty()) joined += "&";
        joined += item;
    }
    // If the joined query is not accepted, the target is still fetched, without the added items.
    if (!components.setPercentEncodedQuery(joined)) return target;
    auto withItems = components.url();
    return withItems ? withItems : target;
}

// Either sign is enough. The type covers "application/vnd.apple.mpegurl" and "audio/x-mpegurl",
// whatever the path; the path covers a playlist sent under a general type such as "text/plain".
// The query is not looked at.
bool HLSOriginRelay::isPlaylist(const platform::URL& url, const std::optional<std::string>& contentType) {
    if (contentType) {
        const auto type = lowercased(*contentType);
        if (type.find("mpegurl") != std::string::npos || type.find("m3u") != std::string::npos) return true;
    }
    const auto path = lowercased(url.path());
    const auto endsWith = [&](std::string_view suffix) {
        return path.size() >= suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    return endsWith(".m3u8") || endsWith(".m3u");
}

bool HLSOriginRelay::isForwardableRange(std::string_view range) { return platform::isByteRangeSet(range); }

// ---- playlists ----------------------------------------------------------------------------------

std::string HLSOriginRelay::rewritePlaylist(std::string_view text, const platform::URL& base, std::string_view host,
                                            std::uint16_t port, std::string_view pathToken, bool absoluteOnly,
                                            bool withoutCredentials) {
    // These are copies taken under the lock, so that the text can be worked through without it:
    // allowsHost() below may have to look up names, and other requests should not wait for that.
    std::set<std::string> admitted;
    std::set<std::string> credentialed;  // the admitted origins that have headers of their own
    std::size_t implicitCount = 0;
    {
        std::lock_guard guard(stateLock_);
        admitted = allowedOrigins_;
        implicitCount = implicitOrigins_.size();
        for (const auto& [origin, headers] : upstreamHeaders_) {
            // An origin filed with an empty header map has nothing to withhold, so its URLs need
            // no marker.
            if (!headers.empty()) credentialed.insert(origin);
        }
    }
    // A playlist of an admitted origin vouches for the origins it names (a CDN holding the
    // segments): those are admitted too, without any of the load's headers. A playlist of an origin
    // never admitted vouches for nothing. An origin whose addresses the load's origins may not lead
    // the relay to (this machine's own, its link's or its network's, for a load from the Internet)
    // is not taken on, however its host is written.
    const auto baseOrigin = normalisedOrigin(base);
    const bool vouches = baseOrigin && isHTTPScheme(base) && admitted.count(*baseOrigin) != 0;
    // Origins this playlist adds. They are published together after the text is done, and until
    // then only this call treats them as admitted.
    std::set<std::string> named;
    std::size_t leftDirect = 0;
    std::set<std::string> refusedHere;  // origins of this playlist on addresses the load may not reach
    std::size_t refusedLocal = 0;
    std::size_t refusedOverCap = 0;
    // Turns one reference into its relay URL. Nothing means that the caller keeps the text as it
    // was written.
    const auto wrap = [&](std::string_view reference) -> std::optional<std::string> {
        // In this mode only a reference that names a host itself is wrapped; a relative one stays
        // relative.
        if (absoluteOnly) {
            const auto parsed = platform::URL::parse(reference);
            if (!parsed || !parsed->host()) return std::nullopt;
        }
        const auto absolute = platform::URL::parse(reference, base);
        if (!absolute) return std::nullopt;
        const auto origin = normalisedOrigin(*absolute);
        if (!origin) return std::nullopt;
        if (admitted.count(*origin) == 0 && named.count(*origin) == 0) {
            // The relay is no proxy for whatever a playlist names: an origin the relay may not take
            // on stays as written and the player fetches it itself, without the load's headers.
            if (!vouches || !isHTTPScheme(*absolute)) {
                ++leftDirect;
                return std::nullopt;
            }
            // Each origin is resolved once per playlist, and no more of them than the relay may take
            // on: a playlist of countless names costs no more lookups than that.
            if (refusedHere.count(*origin)) {
                // The counters count URIs, not origins: a refused host named by fifty segments is
                // looked up once and counted fifty times.
                ++refusedLocal;
                return std::nullopt;
            }
            // Both sides are bounded. With a maximum of 8, 5 origins implied earlier and 3 new
            // ones here, the next new origin is left as written. Refused origins have the same
            // bound, so that failing names cannot go on costing lookups.
            if (implicitCount + named.size() >= limits_.maximumImpliedOrigins ||
                refusedHere.size() >= limits_.maximumImpliedOrigins) {
                ++refusedOverCap;
                return std::nullopt;
            }
            const auto target = absolute->origin();
            if (!target || !addresses_->allowsHost(target->host, target->port.value_or(0))) {
                refusedHere.insert(*origin);
                ++refusedLocal;
                return std::nullopt;
            }
            named.insert(*origin);
        }
        // The relay holds the headers of every stream it was given: a playlist of one origin must
        // not have them sent to another origin's addresses of its choosing.
        const bool spendsNoCredentials = credentialed.count(*origin) != 0 &&
                                         (withoutCredentials || !baseOrigin || *origin != *baseOrigin);
        // A URI of the playlist's own origin is marked too when withoutCredentials is set, so a
        // playlist fetched without the headers passes that on to the playlists and segments below
        // it.
        const auto relayed = relayURL(*absolute, host, port, pathToken, spendsNoCredentials);
        if (!relayed) return std::nullopt;
        return relayed->absoluteString();
    };

    std::string out;
    // Wrapped references grow through the escaping and the relay prefix; the doubled size is a
    // starting capacity, not a limit.
    out.reserve(text.size() * 2);
    std::size_t start = 0;
    for (bool first = true;; first = false) {
        const auto end = text.find('\n', start);
        std::string_view line = text.substr(start,
                                            end == std::string_view::npos ? std::string_view::npos : end - start);
        // A CR LF ending comes out as LF alone, and without this step the CR would become part of
        // the last URI on the line.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // The break is written before each line except the first, so the output has as many as the
        // input: "a\n" is read as "a" and an empty last line and comes out as "a\n".
        if (!first) out += '\n';
        const auto trimmed = trimmedOfSpacesAndTabs(line);
        if (trimmed.empty()) {
            out += line;
        } else if (trimmed.front() != '#') {
            // A line that is neither empty nor begins with "#" is a URI. Spaces and tabs around it
            // are dropped, whether or not it is wrapped.
            const auto wrapped = wrap(trimmed);
            out += wrapped ? std::string_view(*wrapped) : trimmed;
        } else {
            // For a tag line only the value between the quotes is replaced: in
            // '#EXT-X-MAP:URI="init.mp4",BYTERANGE="720@0"' the text before and after init.mp4 is
            // copied unchanged. When the attribute is missing, npos is passed down through the
            // next two values and the line is kept; an empty value is kept as well.
            const auto attribute = line.find("URI=\"");
            const auto valueStart = attribute == std::string_view::npos ? attribute : attribute + 5;
            const auto valueEnd = valueStart == std::string_view::npos ? valueStart : line.find('"', valueStart);
            std::optional<std::string> wrapped;
            if (valueEnd != std::string_view::npos && valueEnd > valueStart) {
                wrapped = wrap(line.substr(valueStart, valueEnd - valueStart));
            }
            if (wrapped) {
                out += line.substr(0, valueStart);
                out += *wrapped;
                out += line.substr(valueEnd);
            } else {
                out += line;
            }
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    // This has to be done before the text is returned, because the player may ask for these URLs
    // as soon as it has the playlist, and handle() answers 403 for an origin not yet in the set.
    if (!named.empty()) {
        std::string list;
        {
            std::lock_guard guard(stateLock_);
            for (const auto& origin : named) {
                // Another thread may have admitted the origin since the copy was taken. It then
                // counts neither as implied nor as news for the log.
                if (!allowedOrigins_.insert(origin).second) continue;
                implicitOrigins_.insert(origin);
                list += (list.empty() ? "" : ", ") + origin;
            }
        }
        if (!list.empty()) {
            originRelayLog("[HLSOriginRelay] admitted the origin(s) a playlist of " + *baseOrigin +
                           " names, without its headers: " + list);
        }
    }
    if (leftDirect > 0) {
        originRelayLog(
            "[HLSOriginRelay] left " + std::to_string(leftDirect) +
            " playlist URI(s) of origins never admitted to the relay as written; the player fetches them itself");
    }
    // Refusals are counted only when the playlist's origin vouches for others, so baseOrigin holds
    // a value here.
    if (refusedLocal > 0) {
        originRelayLog("[HLSOriginRelay] left " + std::to_string(refusedLocal) + " URI(s) a playlist of " +
                       *baseOrigin +
                       " names on loopback, link-local or private addresses as written: the load's origin is not "
                       "there, so the relay opens none of them");
    }
    if (refusedOverCap > 0) {
        originRelayLog("[HLSOriginRelay] left " + std::to_string(refusedOverCap) +
                       " playlist URI(s) as written: already " + std::to_string(limits_.maximumImpliedOrigins) +
                       " origins admitted from playlists");
    }
    return out;
}

// ---- requests -----------------------------------------------------------------------------------

std::optional<HLSOriginRelay::Outcome> HLSOriginRelay::handle(std::string_view query,
                                                              std::optional<std::string_view> hostHeader,
                                                              std::optional<std::string_view> range, std::uint16_t port,
                                                              std::string_view pathToken, const HeadWriter& writeHead,
                                                              const BodyWriter& writeBody) {
    // Nothing is returned when the query names no usable URL or one without an origin; nothing has
    // been fetched or written by then, and the answer is left to the caller.
    const auto url = upstreamURL(query);
    if (!url) return std::nullopt;
    const auto origin = normalisedOrigin(*url);
    if (!origin) return std::nullopt;
    // A relay URL that a playlist of another origin named (or one fetched without them) leaves the
    // origin's headers behind.
    bool withoutCredentials = false;
    // Looks for the marker as a whole item. `end` is held to the query's size, so the last item is
    // compared too and the step past it ends the loop.
    for (std::size_t start = 0; start <= query.size();) {
        const auto end = std::min(query.find('&', start), query.size());
        if (query.substr(start, end - start) == kWithoutCredentials) withoutCredentials = true;
        start = end + 1;
    }
    HeaderMap headers;
    bool admitted = false;
    {
        std::lock_guard guard(stateLock_);
        admitted = allowedOrigins_.count(*origin) != 0;
        // The headers admitted with this very origin, and no other's.
        if (const auto found = upstreamHeaders_.find(*origin);
            admitted && !withoutCredentials && found != upstreamHeaders_.end()) {
            // Copied, so the fetch does not depend on a later admit() that replaces the stored
            // map.
            headers = found->second;
        }
    }
    // Decided before any contact with the origin, so a refused target costs no connection and no
    // budget.
    if (!admitted) {
        originRelayLog("[HLSOriginRelay] -> 403 origin was never advertised: " + *origin);
        return Outcome::answer({403, "", "text/plain", std::nullopt});
    }
    // The field is passed on to the origin as it came, so its form is checked here first.
    if (range && !isForwardableRange(*range)) {
        originRelayLog("[HLSOriginRelay] -> 400 the request's Range is no byte range; not forwarded to " + *origin);
        return Outcome::answer({400, "", "text/plain", std::nullopt});
    }

    // The connection filter judges every address by the scopes of the load's origins.
    addresses_->resolveLoadOrigins();
    // Called on the connection's thread, which stays occupied until the answer is held, fully
    // streamed or given up.
    Upstream upstream = fetchUpstream(*url, headers, range, writeHead, writeBody);
    switch (upstream.kind) {
        // Head and body have already gone out through the writers, so there is nothing left to
        // answer; `ok` tells whether all of it did.
        case Upstream::Kind::streamed: return Outcome::streamed(upstream.ok);
        case Upstream::Kind::failed:
        // Both kinds end before the head is written, so a proper 502 can still be sent.
        case Upstream::Kind::oversized: return Outcome::answer({502, "", "text/plain", std::nullopt});
        case Upstream::Kind::held: break;
    }
    Fetched& fetched = upstream.fetched;
    // Other held answers keep their status and body: an origin's 404 reaches the player as a 404,
    // and a media body of unknown length goes out whole.
    if (fetched.status >= 200 && fetched.status <= 299 && isPlaylist(*url, fetched.contentType)) {
        const std::string body = detail::repairedUTF8(fetched.body);
        // A playlist another origin answered (the request was redirected there) speaks for that
        // origin, not for the one asked: what it names goes without the headers.
        const bool answeredElsewhere = fetched.answeredBy && normalisedOrigin(*fetched.answeredBy) != origin;
        auto rewritten = rewritePlaylist(body, *url, relayHost(hostHeader), port, pathToken, false,
                                         withoutCredentials || answeredElsewhere);
        // Rewriting changes the length, so the origin's Content-Range would no longer fit; the
        // playlist goes as a plain 200 with the usual type.
        return Outcome::answer({200, std::move(rewritten), "application/vnd.apple.mpegurl", std::nullopt});
    }
    return Outcome::answer({fetched.status, std::move(fetched.body),
                            fetched.contentType.value_or("application/octet-stream"), fetched.contentRange});
}

HLSOriginRelay::Upstream HLSOriginRelay::fetchUpstream(const platform::URL& url, const HeaderMap& headers,
                                                       std::optional<std::string_view> range,
                                                       const HeadWriter& writeHead, const BodyWriter& writeBody) {
    platform::URLRequest request(url, platform::URLRequest::CachePolicy::useProtocolCachePolicy,
                                 limits_.upstreamRequestTimeoutSeconds);
    for (const auto& [name, value] : headers) request.setValue(value, name);
    // Set after the load's headers, so the player's range replaces a Range that may stand among
    // them.
    if (range) request.setValue(*range, "Range");

    // Taken before the task exists and given back by finish(), which each return below has to
    // call, or the ticket would stay taken.
    const auto ticket = budget_->acquire(url, "relay", limits_.budgetWaitSeconds);
    auto pump = std::make_shared<UpstreamPump>(limits_.pumpHighWaterBytes,
                                               range ? std::optional<std::string>(*range) : std::nullopt);
    std::shared_ptr<platform::URLSession> session;
    {
        std::lock_guard guard(stateLock_);
        session = session_;
    }
    auto task = session->dataTask(request);
    // The pump must be attached before resume(), since the head may arrive at once and would
    // otherwise not reach it.
    task->setDelegate(pump);
    task->resume();

    Upstream result;
    // The flag goes up first, so a piece still on its way is not stored; cancelling a task that
    // has already completed does nothing. The ticket is released last.
    const auto finish = [&] {
        pump->giveUp();
        task->cancel();
        budget_->release(ticket);
    };
    // An empty head means the exchange is over, so the wait that follows returns at once and
    // failure() can be read. The result keeps its initial kind, failed.
    const auto head = pump->waitForHead();
    if (!head) {
        pump->waitUntilFinished();
        noteUpstreamFailure(url, pump->failure());
        finish();
        return result;
    }
    const platform::URL& answeredBy = head->url();
    // After a redirect the budget is told which address really answered, and a refusal below is
    // charged to that address instead of the one asked.
    if (!(answeredBy == url)) budget_->noteRedirect(url, answeredBy);
    const int status = head->statusCode();
    if (status == 429 || status == 503 || status == 509) {
        // The byte source's rule (decimal seconds, at most 15); without a usable value the
        // budget's own streak pause.
        const double retryAfter = retryAfterSeconds(*head);
        budget_->noteRefusal(answeredBy, status, retryAfter > 0 ? std::optional<double>(retryAfter) : std::nullopt);
    }
    const auto contentType = head->value("Content-Type");
    const auto contentRange = head->value("Content-Range");
    const std::int64_t length = head->expectedContentLength();

    // Only a successful answer of known length that is no playlist can be streamed, because the
    // head sent to the player states the length. A 206 of 1000 media bytes is streamed; a 404, a
    // playlist or an answer without a length (negative here) is held.
    if (length < 0 || status < 200 || status > 299 || isPlaylist(url, contentType)) {
        std::string body;
        bool oversized = false;
        const auto ceiling = limits_.maximumBufferedBodyBytes;
        pump->drain(
            [&](std::string&& chunk) {
                // Checked before appending, so the held body does not pass the ceiling: with a
                // ceiling of 10 bytes, 8 held and 3 arriving make 11 and are refused, while 2
                // arriving would still fit.
                if (static_cast<std::int64_t>(body.size() + chunk.size()) > ceiling) {
                    oversized = true;
                    return false;
                }
                body += chunk;
                return true;
            },
            *task);
        // This sink refuses for no other reason, so past this block drain() has run to the end of
        // the exchange.
        if (oversized) {
            originRelayLog("[HLSOriginRelay] upstream body from " + hostForLog(url) + " passed the " +
                           std::to_string(ceiling) + "-byte ceiling of a held answer; cut off, answering 502");
            result.kind = Upstream::Kind::oversized;
            finish();
            return result;
        }
        pump->waitUntilFinished();
        // A body cut off by an error is thrown away. Handing it on would make a shortened playlist
        // look complete to the player.
        if (auto failure = pump->failure()) {
            noteUpstreamFailure(url, failure);
            finish();
            return result;
        }
        result.kind = Upstream::Kind::held;
        result.fetched = Fetched{status, std::move(body), contentType, contentRange, answeredBy};
        finish();
        return result;
    }

    // Set before the head is written: once writing has been tried, the answer can no longer be
    // turned into a 502, so whatever goes wrong from here is reported as streamed with `ok` false.
    result.kind = Upstream::Kind::streamed;
    if (!writeHead(status, contentType.value_or("application/octet-stream"),
                   contentRange ? std::optional<std::string_view>(*contentRange) : std::nullopt, length)) {
        finish();
        return result;
    }
    const bool drained = pump->drain([&](std::string&& chunk) { return writeBody(chunk); }, *task);
    if (!drained) {
        // The player left. The exchange may be suspended at the high-water mark, so no further body
        // piece would come to see the give-up: cancel it now rather than wait for its end.
        finish();
        return result;
    }
    // The head has promised `length` bytes and fewer may have gone out; `ok` stays false so that
    // the caller can tell.
    if (auto failure = pump->failure()) {
        noteUpstreamFailure(url, failure);
        finish();
        return result;
    }
    result.ok = true;
    finish();
    return result;
}

// A certificate refusal is remembered for upstreamTrustRefusalCode() as well as logged; any other
// failure is only logged.
void HLSOriginRelay::noteUpstreamFailure(const platform::URL& url, const std::exception_ptr& failure) {
    const auto host = hostForLog(url);
    if (const auto code = trustRefusalCode(failure)) {
        {
            std::lock_guard guard(stateLock_);
            upstreamTrustRefusalCode_ = code;
        }
        originRelayLog("[HLSOriginRelay] upstream TLS refused for " + host + " (NSURLError " + std::to_string(*code) +
                       "): " + trustRefusalMessage(*code));
        return;
    }
    std::string description = "unknown error";
    try {
        // Rethrowing is the way to reach the text of a stored exception. A null pointer, or an
        // exception not derived from std::exception, leaves "unknown error".
        if (failure) std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        description = error.what();
    } catch (...) {
    }
    originRelayLog("[HLSOriginRelay] upstream failed for " + host + ": " + description);
}

// ---- trust ------------------------------------------------------------------------------------

std::optional<int> HLSOriginRelay::trustRefusalCode(const std::exception_ptr& error) {
    // The namespace has to be written out: inside the class the bare name finds this member, which
    // would call itself. The same holds for trustRefusalMessage() below.
    return halvex::trustRefusalCode(error);
}

std::string HLSOriginRelay::trustRefusalMessage(int code) { return halvex::trustRefusalMessage(code); }

// Tells whether the system's own trust evaluation refuses the host: true for a trust refusal,
// false when the load succeeds or fails for another reason, a timeout included. Both arguments are
// taken by value, because the coroutine's frame must own them across the suspension at co_await.
platform::Task<bool> HLSOriginRelay::preflightTrust(platform::URL url, HeaderMap headers) {
    auto configuration = platform::URLSessionConfiguration::ephemeral();
    configuration.requestCachePolicy = platform::URLRequest::CachePolicy::reloadIgnoringLocalAndRemoteCacheData;
    // Short limits, so that a host that does not answer delays the verdict by seconds; it then
    // counts as not refused.
    configuration.timeoutIntervalForRequest = 4;
    configuration.timeoutIntervalForResource = 4;
    configuration.httpShouldSetCookies = false;
    // No delegate: the system's own evaluation decides.
    auto session = platform::URLSession::create(configuration, nullptr);
    platform::URLRequest request(url, platform::URLRequest::CachePolicy::useProtocolCachePolicy, 60);
    for (const auto& [name, value] : headers) {
        if (!name.empty() && !hasLineBreak(name) && !hasLineBreak(value)) request.setValue(value, name);
    }
    // Asks for the first byte only, since the handshake is what matters, and comes after the
    // caller's headers so that it replaces a Range among them.
    request.setValue("bytes=0-0", "Range");
    std::exception_ptr failure;
    try {
        auto load = session->data(std::move(request), 1);
        platform::URLSessionDataResult loaded = co_await std::move(load);
        (void)loaded;
    } catch (...) {
        // Kept for later instead of being handled here, so that the session is torn down on
        // success and failure alike before the code is read.
        failure = std::current_exception();
    }
    session->invalidateAndCancel();
    const auto code = trustRefusalCode(failure);
    if (!code) co_return false;
    originRelayLog("[HLSOriginRelay] " + hostForLog(url) + " is not trusted by the system (NSURLError " +
                   std::to_string(*code) + "); the relay makes the handshake so the evaluator is asked");
    co_return true;
}

}  // namespace halvex
