// The answers of the loopback server: the check of each request head (on the server core's loop
// thread), routing admitted requests to the provider and writing the answers (on its workers).
#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>

#include "HalvexEngine/log/EngineLogEmitter.h"
#include "HalvexEngine/remux/serve/HLSOriginRelay.h"
#include "HalvexEngine/remux/serve/private/HLSLocalServerCore.h"
#include "Platform/Foundation/UTF8Validation.h"

namespace halvex {
namespace {

constexpr std::string_view kPlaylistType = "application/vnd.apple.mpegurl";
constexpr std::string_view kSegmentType = "video/mp4";
// Must not contain the path token: loggable puts this text in the token's place.
constexpr std::string_view kRedacted = "<redacted>";

constexpr EngineLogEmitter log{EngineLog::Category::hlsServer};

void logVerbose(const std::string& message) { log(message, EngineLog::Level::verbose); }

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The text between a prefix and a suffix that do not overlap; nothing when the text is too short.
std::optional<std::string_view> between(std::string_view text, std::string_view prefix, std::string_view suffix) {
    // Checks the length alone; callers have matched both ends with startsWith and endsWith.
    // "/seg12.mp4" has ten characters, less four and four, which leaves "12"; "/init.mp4" would
    // leave an empty text.
    if (text.size() < prefix.size() + suffix.size()) return std::nullopt;
    return text.substr(prefix.size(), text.size() - prefix.size() - suffix.size());
}

// Pieces of `text` between every `separator`, empty ones kept.
std::vector<std::string_view> piecesOf(std::string_view text, std::string_view separator) {
    // Gives one piece more than there are separators, so a text that ends in a newline has an
    // empty last piece. The separator must not be empty, or the loop would make no progress. The
    // pieces are views into the text and must not outlive it.
    std::vector<std::string_view> pieces;
    for (;;) {
        const auto at = text.find(separator);
        pieces.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return pieces;
        text.remove_prefix(at + separator.size());
    }
}

// Compares the token without stopping at the first difference.
bool sameToken(std::string_view candidate, std::string_view token) {
    // The length may be compared openly; the loop below gathers the differing bits of all bytes,
    // so its running time does not tell how many leading characters of a guess were right.
    if (candidate.size() != token.size()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < token.size(); ++i) {
        difference |= static_cast<unsigned char>(candidate[i] ^ token[i]);
    }
    return difference == 0;
}

// Header names whose values are never logged, even redacted by pattern.
bool isSecretHeader(std::string_view line) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    std::string name;
    // Header names are case-insensitive, so the name is lowered before the comparison. The cast to
    // unsigned char is required, since tolower is undefined for negative values.
    for (char c : line.substr(0, colon)) name.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    return name == "authorization" || name == "proxy-authorization" || name == "cookie" || name == "referer";
}

}  // namespace

// ---- parsing -----------------------------------------------------------------------------------

std::optional<std::pair<std::int64_t, std::optional<std::int64_t>>> HLSLocalServer::parseSubtitlePath(
    std::string_view path) {
    // Reads "/subs_2_15.vtt" as ordinal 2 and index 15, and "/subs_2.m3u8" as ordinal 2 without an
    // index. The extension is not checked here; routeRequest has chosen by it beforehand.
    if (startsWith(path, "/")) path.remove_prefix(1);
    if (!startsWith(path, "subs_")) return std::nullopt;
    path.remove_prefix(5);
    // Ends at the first dot, or takes the whole rest when there is none, so the extension cannot
    // reach the number parser.
    const auto stem = path.substr(0, path.find('.'));
    const auto underscore = stem.find('_');
    const auto first = stem.substr(0, underscore);
    if (first.empty()) return std::nullopt;
    const auto ordinal = parseDecimalInteger(first);
    if (!ordinal) return std::nullopt;
    // No underscore means a playlist name, which is valid without an index. An underscore with
    // nothing after it, as in "subs_2_", is refused below.
    if (underscore == std::string_view::npos) return std::make_pair(*ordinal, std::optional<std::int64_t>());
    const auto second = stem.substr(underscore + 1);
    if (second.empty()) return std::nullopt;
    const auto index = parseDecimalInteger(second);
    if (!index) return std::nullopt;
    return std::make_pair(*ordinal, std::optional<std::int64_t>(*index));
}

// ---- log text ----------------------------------------------------------------------------------

std::string HLSLocalServer::Core::loggable(std::string_view text) const {
    // The text is sanitized before the token is searched for, so the search sees exactly the
    // characters that will be logged.
    std::string out = HLSLocalServer::sanitizedHeaderValue(text);
    // The search resumes behind the inserted marker, so replaced text is not scanned again.
    for (auto at = out.find(pathToken); at != std::string::npos; at = out.find(pathToken, at + kRedacted.size())) {
        out.replace(at, pathToken.size(), kRedacted);
    }
    return out;
}

// Rebuilds the line from the parsed parts instead of editing the raw one. With the token "abcd",
// "GET /abcd/seg4.mp4?x=1 HTTP/1.1" keeps the method, "/seg4.mp4", the name "x" and the version,
// while "abcd" and "1" become kRedacted.
std::string HLSLocalServer::Core::loggableRequestLine(const HLSRequest& request) const {
    // The first path segment is the session token (or a guess at it); query values may carry
    // credentials in any encoding. Neither is logged. The blocking-reload keys are kept.
    std::string path = request.path;
    if (startsWith(path, "/")) {
        // Starts at 1 to skip the leading slash. Without a second slash the whole path is the
        // first segment and is hidden entirely.
        const auto slash = path.find('/', 1);
        path = "/" + std::string(kRedacted) + (slash == std::string::npos ? "" : path.substr(slash));
    }
    std::string query;
    if (!request.query.empty()) {
        std::string_view rest(request.query);
        bool firstPiece = true;
        for (;;) {
            const auto amp = rest.find('&');
            const auto piece = rest.substr(0, amp);
            if (!firstPiece) query += "&";
            firstPiece = false;
            const auto equals = piece.find('=');
            const auto name = piece.substr(0, equals);
            // Kept with its value because the reload position is needed to follow a live session
            // in the log. The final loggable call still removes the token should it appear here.
            if (startsWith(name, "_HLS_")) {
                query += std::string(piece);
            } else if (equals == std::string_view::npos) {
                // A piece without "=" may itself be a value, so not even its text is kept as a
                // name.
                query += std::string(kRedacted);
            } else {
                query += std::string(name) + "=" + std::string(kRedacted);
            }
            if (amp == std::string_view::npos) break;
            rest.remove_prefix(amp + 1);
        }
    }
    // Taken from the raw target rather than the parsed query, so a bare "?" with nothing after it
    // still shows in the log.
    const bool hasQuery = request.target.find('?') != std::string::npos;
    std::string line = request.method + " " + path + (hasQuery ? "?" + query : "");
    // What follows the target, normally the HTTP version, is copied from the raw line. It is
    // client text too, which is why the assembled line passes through loggable.
    const auto afterTarget = request.requestLine.find(request.target);
    if (afterTarget != std::string::npos) line += request.requestLine.substr(afterTarget + request.target.size());
    return loggable(line);
}

// ---- admission -----------------------------------------------------------------------------------

platform::HTTPAdmission HLSLocalServer::Core::admit(const HLSRequest& request) {
    {
        // Counted before the checks, so refused requests are in the total as well.
        std::lock_guard<std::mutex> lock(byteCounterLock);
        ++requestCount;
    }
    const std::string& head = request.bytes;
    // Comes first because the later branches log parts of the head as text; here just its size is
    // logged.
    if (!platform::detail::isValidUTF8(head)) {
        log("[HLSLocalServer] non-UTF8 request bytes (" + std::to_string(head.size()) + "B)");
        return platform::HTTPAdmission::close();
    }
    if (request.malformed) {
        // Unparsed: nothing after a "?" is logged.
        auto firstLine = head.substr(0, head.find("\r\n"));
        // Cut at the first "?" because a line that did not parse has no query that could be
        // redacted piece by piece.
        if (const auto question = firstLine.find('?'); question != std::string::npos) {
            firstLine = firstLine.substr(0, question) + "?" + std::string(kRedacted);
        }
        log("[HLSLocalServer] malformed request line: '" + loggable(firstLine) + "'");
        return platform::HTTPAdmission::close();
    }
    const std::string_view path(request.path);
    // The size is tested first, which makes the later indexing valid. For a token of four
    // characters the path needs at least six: "/abcd/" passes with its second slash at index 5,
    // while "/abcd" is refused.
    const bool tokenValid = path.size() > pathToken.size() + 1 && path[0] == '/' &&
                            sameToken(path.substr(1, pathToken.size()), pathToken) &&
                            path[pathToken.size() + 1] == '/';
    if (!tokenValid) {
        log("[HLSLocalServer] rejected request without a valid session token: " + loggableRequestLine(request));
        log("[HLSLocalServer] -> 404 /" + std::string(kRedacted) + " reason=bad session token");
        // The same 404 head that respondNotFound sends, with no body, so the status does not tell
        // a wrong token from a missing resource. The connection is then closed.
        return platform::HTTPAdmission::answerAndClose(HLSLocalServer::responseHead(404, 0, std::nullopt));
    }
    return platform::HTTPAdmission::admit();
}

// Runs for requests that admit has let through and relies on its token check. The result tells
// whether the answer went out as intended, and it comes unchanged from the respond and serve
// methods below.
bool HLSLocalServer::Core::handleAdmitted(platform::HTTPExchange& exchange) {
    const HLSRequest& request = exchange.request();
    const int fd = exchange.socket();  // for the log and the peer's address only
    // Drops the slash and the token but keeps the slash behind them: with a four-character token,
    // "/abcd/seg4.mp4" becomes "/seg4.mp4". In bounds because admit required that second slash.
    std::string route = request.path.substr(pathToken.size() + 1);
    if (route == "/audio.m3u8") route = "/media.m3u8";
    const auto line = loggableRequestLine(request);
    log("[HLSLocalServer] " + line + " fd=" + std::to_string(fd));

    sockaddr_storage peer{};
    socklen_t peerLength = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0) {
        char host[1025] = {};
        // NI_NUMERICHOST formats the address without a name lookup, which could block this worker.
        if (::getnameinfo(reinterpret_cast<sockaddr*>(&peer), peerLength, host, sizeof host, nullptr, 0, NI_NUMERICHOST) == 0) {
            bool first;
            {
                std::lock_guard<std::mutex> lock(stateLock);
                // The insert reports whether the address was new, so the test and the record are
                // one step under the lock, and two requests from one client cannot both count as
                // first.
                first = loggedPeers.insert(host).second;
            }
            if (first) log("[HLSLocalServer] #227 client " + std::string(host) + " first request: " + line);
        }
    }
    bool logHeaders;
    {
        std::lock_guard<std::mutex> lock(stateLock);
        // Read and set under one hold of the lock, so of several workers starting together just
        // one logs the headers.
        logHeaders = !loggedRequestHeaders;
        loggedRequestHeaders = true;
    }
    if (logHeaders) {
        std::string lines;
        for (const auto& header : request.fieldLines) {
            if (!lines.empty()) lines += " | ";
            // The name stays visible, so the log still shows that such a header was sent.
            if (isSecretHeader(header)) {
                lines += header.substr(0, header.find(':')) + ": " + std::string(kRedacted);
            } else {
                lines += loggable(header);
            }
        }
        log("[HLSLocalServer] first request headers fd=" + std::to_string(fd) + ": " + lines);
    }

    const bool headOnly = request.method == "HEAD";
    if (!headOnly && request.method != "GET") return respondMethodNotAllowed(exchange, route, request.method);
    return routeRequest(exchange, request, route, headOnly);
}

// ---- routing -----------------------------------------------------------------------------------

bool HLSLocalServer::Core::routeRequest(platform::HTTPExchange& exchange, const HLSRequest& request,
                                        const std::string& route, bool headOnly) {
    // The provider is held weakly and may be gone. The strong reference taken here keeps it alive
    // for this answer, and each branch that needs it handles null.
    auto provider = this->provider.lock();

    // Comes before the provider is looked at: the relay works without one.
    if (route == HLSOriginRelay::kRoute) return serveRelay(exchange, request, route, headOnly);

    if (route == "/master.m3u8") {
        // A ready-made playlist body wins and needs no codecs. Otherwise the playlist is
        // generated, which requires the codecs to be known; until then the answer is 404.
        const auto staticBody = provider ? provider->staticMasterPlaylistBody() : std::nullopt;
        if (!provider || (!staticBody && !provider->codecs()))
            return respondNotFound(exchange, route, "no masterCodecs");
        const auto body = staticBody ? *staticBody : masterPlaylist(*provider, false);
        bool logIt;
        {
            std::lock_guard<std::mutex> lock(stateLock);
            logIt = !loggedMasterPlaylist;
            loggedMasterPlaylist = true;
        }
        if (logIt) log("[HLSLocalServer] master.m3u8 body:\n" + body);
        return respondOK(exchange, route, body, kPlaylistType, headOnly);
    }
    if (route == "/master_hdr.m3u8") {
        // This variant has no ready-made form: it is generated with the second argument of
        // masterPlaylist set, so the codecs are required.
        if (!provider || !provider->codecs()) return respondNotFound(exchange, route, "no masterCodecs");
        const auto body = masterPlaylist(*provider, true);
        bool logIt;
        {
            std::lock_guard<std::mutex> lock(stateLock);
            logIt = !loggedReducedMasterPlaylist;
            loggedReducedMasterPlaylist = true;
        }
        if (logIt) log("[HLSLocalServer] " + route + " body:\n" + body);
        return respondOK(exchange, route, body, kPlaylistType, headOnly);
    }
    if (route == "/media.m3u8") return serveMediaPlaylist(exchange, request, route, headOnly);
    if (startsWith(route, "/subs_") && endsWith(route, ".m3u8")) {
        const auto parsed = HLSLocalServer::parseSubtitlePath(route);
        if (!parsed || !provider) return respondNotFound(exchange, route, "unparseable subtitle playlist path");
        log("[HLSLocalServer] subtitle rendition selected: subs_" + std::to_string(parsed->first) + ".m3u8 fetched");
        // Only the ordinal counts for a playlist, so "/subs_2_7.m3u8" gets the same body as
        // "/subs_2.m3u8".
        return respondOK(exchange, route, subtitlePlaylist(*provider, parsed->first), kPlaylistType, headOnly);
    }
    if (startsWith(route, "/subs_") && endsWith(route, ".vtt")) {
        const auto parsed = HLSLocalServer::parseSubtitlePath(route);
        std::optional<std::string> text;
        // A segment needs both numbers: "/subs_2.vtt" parses but has no index, so it ends in the
        // 404 below.
        if (parsed && parsed->second && provider) text = provider->subtitleSegment(parsed->first, *parsed->second);
        if (!text) return respondNotFound(exchange, route, "no subtitle segment for " + route);
        logVerbose("[HLSLocalServer] served subtitle .vtt ord=" + std::to_string(parsed->first) +
                   " idx=" + std::to_string(*parsed->second) + " bytes=" + std::to_string(text->size()));
        return respondOK(exchange, route, *text, "text/vtt", headOnly);
    }
    // The exact name must be tested before the numbered pattern that follows, which "/init.mp4"
    // would also match, with an empty version.
    if (route == "/init.mp4") {
        {
            std::lock_guard<std::mutex> lock(stateLock);
            // Set before the provider is asked, so it records that media was requested even if the
            // answer turns out to be 404.
            servedMediaBytes = true;
        }
        const auto data = provider ? provider->initSegmentData() : std::nullopt;
        if (!data || data->empty()) return respondNotFound(exchange, route, "init.mp4 empty (provider not ready?)");
        // Just the sent flag is passed on; init data is not reported through noteSegmentServed.
        return respondSegmentBytes(exchange, request, route, *data, headOnly).sent;
    }
    if (startsWith(route, "/init") && endsWith(route, ".mp4")) {
        const auto text = between(route, "/init", ".mp4");
        const auto version = text ? parseDecimalInteger(*text) : std::nullopt;
        // A version below 1 or one that does not parse falls through: "/init0.mp4" matches no
        // later route and ends as an unknown path.
        if (version && *version >= 1) {
            const auto data = provider ? provider->initSegmentData(version) : std::nullopt;
            if (!data || data->empty()) {
                return respondNotFound(exchange, route, "init" + std::to_string(*version) + ".mp4 not available");
            }
            return respondSegmentBytes(exchange, request, route, *data, headOnly).sent;
        }
    }
    if (startsWith(route, "/seg") && endsWith(route, ".mp4")) {
        {
            std::lock_guard<std::mutex> lock(stateLock);
            servedMediaBytes = true;
        }
        const auto text = between(route, "/seg", ".mp4");
        // An empty text is kept from the parser; "/seg.mp4" therefore gets the 404 below.
        const auto index = text && !text->empty() ? parseDecimalInteger(*text) : std::nullopt;
        if (!index || *index < 0) {
            return respondNotFound(exchange, route, "unparseable seg index '" + loggable(text.value_or("")) + "'");
        }
        return serveSegment(exchange, request, *index, route, headOnly);
    }
    return respondNotFound(exchange, route, "unknown path");
}

// For a live or event playlist this may hold the worker while the provider waits. The body is
// built after the wait, so it can include what arrived meanwhile.
bool HLSLocalServer::Core::serveMediaPlaylist(platform::HTTPExchange& exchange, const HLSRequest& request,
                                              const std::string& route, bool headOnly) {
    auto provider = this->provider.lock();
    // Without a provider the answer is still a 200 with the bare playlist header, not an error.
    if (!provider) return respondOK(exchange, route, "#EXTM3U\n", kPlaylistType, headOnly);
    const auto kind = provider->playlistKind();
    if (kind == HLSPlaylistKind::live) {
        if (const auto sequence = HLSLocalServer::blockingReloadMSN(request.query)) {
            // When the provider does not support blocking reloads, the requested sequence number
            // is ignored and the current playlist is sent at once. A supported wait that fails
            // becomes a 503.
            if (provider->supportsBlockingReload() &&
                !provider->waitForMediaSequence(*sequence, provider->blockingReloadTimeoutSeconds())) {
                return respondUnavailable(exchange, route,
                                          "blocking reload msn=" + std::to_string(*sequence) + " unsatisfiable");
            }
        } else {
            // The result is not used: the playlist is built from what there is, even if the start
            // did not come within the wait.
            provider->waitForLiveStart(30);
        }
    } else if (kind == HLSPlaylistKind::event) {
        provider->waitForSequentialStart(30);
    }
    const auto body = mediaPlaylist(*provider);
    bool logIt;
    {
        std::lock_guard<std::mutex> lock(stateLock);
        const bool loggedBefore = loggedMediaPlaylist;
        loggedMediaPlaylist = true;
        ++mediaPlaylistBuildCount;
        // A live playlist is fetched again and again, so after the first one it is logged just
        // when the build count is a multiple of 10. Other kinds are logged once.
        logIt = !loggedBefore || (kind == HLSPlaylistKind::live && mediaPlaylistBuildCount % 10 == 0);
    }
    if (logIt) {
        const auto pieces = piecesOf(body, "\n");
        // Joins the pieces from, up to but not including to, with newlines between them. Both
        // callers keep the bounds within pieces.
        auto joined = [&](std::size_t from, std::size_t to) {
            std::string out;
            for (auto i = from; i < to; ++i) {
                if (i > from) out += "\n";
                out += pieces[i];
            }
            return out;
        };
        logVerbose("[HLSLocalServer] media.m3u8 head:\n" + joined(0, std::min<std::size_t>(8, pieces.size())));
        // A short playlist appears partly in both lines: with ten pieces the head shows 0 to 7 and
        // the tail 4 to 9. A final newline counts as an empty piece.
        logVerbose("[HLSLocalServer] media.m3u8 tail:\n" + joined(pieces.size() > 6 ? pieces.size() - 6 : 0, pieces.size()));
    }
    return respondOK(exchange, route, body, kPlaylistType, headOnly);
}

// ---- the origin relay ----------------------------------------------------------------------------

bool HLSLocalServer::Core::serveRelay(platform::HTTPExchange& exchange, const HLSRequest& request,
                                      const std::string& route, bool headOnly) {
    if (!relay) return respondNotFound(exchange, route, "no relay mounted");
    const std::uint16_t listening = listeningPort();
    // Local copies of the lookups: the views handed to the relay below point into them, so they
    // must live until handle returns.
    const auto host = request.field("host");
    const auto range = request.field("range");
    // The writers may be called from the relay's session: once this answer is over they write nothing.
    auto live = std::make_shared<LiveExchange>(exchange);
    // Ends the exchange in its destructor, so each return below, and an exception as well, shuts
    // the writers off.
    struct Ending {
        std::shared_ptr<LiveExchange> live;
        ~Ending() { live->end(); }
    } ending{live};
    // Weak, so a writer the relay still holds does not keep the core alive. The writers copy the
    // route and share live for the same reason: they may outlast this call.
    std::weak_ptr<Core> weak = shared_from_this();
    const HLSOriginRelay::HeadWriter writeHead = [weak, live, route](int status, std::string_view contentType,
                                                                     std::optional<std::string_view> contentRange,
                                                                     std::int64_t contentLength) {
        auto core = weak.lock();
        if (!core) return false;
        logVerbose("[HLSLocalServer] -> " + std::to_string(status) + " relay stream bytes=" +
                   std::to_string(contentLength) + " type=" + HLSLocalServer::sanitizedHeaderValue(contentType));
        return core->sendAll(*live, HLSLocalServer::relayResponseHead(status, contentType, contentRange, contentLength),
                             route + " [header]");
    };
    // A HEAD answer ends with its head: the body is refused, which gives the upstream body up.
    const HLSOriginRelay::BodyWriter writeBody = [weak, live, route, headOnly](std::string_view bytes) {
        auto core = weak.lock();
        // Returning false is how a writer tells the relay to stop.
        if (!core || headOnly) return false;
        return core->sendAll(*live, bytes, route);
    };
    const auto outcome = relay->handle(request.query, host ? std::optional<std::string_view>(*host) : std::nullopt,
                                       range ? std::optional<std::string_view>(*range) : std::nullopt, listening,
                                       pathToken, writeHead, writeBody);
    if (!outcome) return respondNotFound(exchange, route, "relay names no origin");
    // The writers have already sent the head, so no other answer may follow. For HEAD, ok can be
    // false merely because writeBody refused the body, and that still counts as a complete answer.
    if (outcome->kind == HLSOriginRelay::Outcome::Kind::streamed) return outcome->ok || headOnly;
    const auto& response = outcome->response;
    logVerbose("[HLSLocalServer] -> " + std::to_string(response.status) +
               " relay bytes=" + std::to_string(response.body.size()) +
               " type=" + HLSLocalServer::sanitizedHeaderValue(response.contentType));
    // A view into outcome, which stays alive until this method returns.
    const auto contentRange = response.contentRange ? std::optional<std::string_view>(*response.contentRange)
                                                    : std::nullopt;
    if (!sendAll(exchange,
                 HLSLocalServer::relayResponseHead(response.status, response.contentType, contentRange,
                                                   static_cast<std::int64_t>(response.body.size())),
                 route + " [header]")) {
        return false;
    }
    // The head above states the full body length for HEAD too, as it would for GET; just the body
    // is left out.
    return headOnly || sendAll(exchange, response.body, route);
}

// ---- segments ----------------------------------------------------------------------------------

namespace {

// Whether the early chunked head of a slow segment went out; one per answer served from memory.
struct EarlyHeaderState {
    std::mutex lock;
    bool sent = false;
};

}  // namespace

// Tries three ways in turn: a file from the provider, bytes from memory with a known length, or,
// once the slow-serve callback has sent its head, a chunked answer. Which head went out decides
// the framing of the rest, so the two memory paths must not be mixed.
bool HLSLocalServer::Core::serveSegment(platform::HTTPExchange& exchange, const HLSRequest& request, std::int64_t index,
                                        const std::string& route, bool headOnly) {
    auto provider = this->provider.lock();
    // A file is available at once and its size is known, so this path needs neither the early head
    // nor the callback.
    if (provider) {
        if (auto file = provider->segmentFileURL(index))
            return respondFile(exchange, request, route, *provider, *file, index, headOnly);
    }
    // Shared, because the callback may still hold it after this method has returned.
    auto early = std::make_shared<EarlyHeaderState>();
    // The slow-serve callback may come from the producer's clock: once this answer is over it
    // writes nothing.
    auto live = std::make_shared<LiveExchange>(exchange);
    struct Ending {
        std::shared_ptr<LiveExchange> live;
        ~Ending() { live->end(); }
    } ending{live};
    std::optional<SegmentData> data;
    if (provider) {
        std::weak_ptr<Core> weak = shared_from_this();
        data = provider->segmentData(index, [weak, early, live, route, index] {
            auto core = weak.lock();
            if (!core) return;
            {
                std::lock_guard<std::mutex> lock(early->lock);
                // The flag is claimed under the lock before anything is written, so a second call
                // of the callback sends no second head.
                if (early->sent) return;
                early->sent = true;
            }
            log("[HLSLocalServer] seg" + std::to_string(index) + ": slow serve, sending early chunked header");
            core->sendAll(*live, HLSLocalServer::chunkedResponseHead(kSegmentType), route + " [early header]");
        });
    }
    bool sent;
    {
        // Read after segmentData has returned. From here a set flag means the client was promised
        // a chunked 200.
        std::lock_guard<std::mutex> lock(early->lock);
        sent = early->sent;
    }
    const bool hasData = data && !data->empty();
    // HEAD requests are left out because no segment bytes were delivered.
    auto note = [&](bool succeeded) {
        if (provider && !headOnly) provider->noteSegmentServed(index, succeeded);
    };
    if (!sent) {
        if (hasData) {
            const auto answer = respondSegmentBytes(exchange, request, route, *data, headOnly);
            // A partial answer that misses some bytes is not reported, whether it succeeded or
            // not: the segment as a whole was not served by it.
            if (answer.whole) note(answer.sent);
            return answer.sent;
        }
        const std::int64_t count = provider ? provider->segmentCount() : -1;
        const auto reason = "segment[" + std::to_string(index) + "] empty (segmentCount=" + std::to_string(count) + ")";
        // An index within the known count exists but has no data now, so 503 invites a retry;
        // anything else is 404. With a count of 10, index 4 gets 503 and index 10 gets 404. The
        // count is -1 without a provider, which leads to 404.
        if (count >= 1 && index < count) return respondUnavailable(exchange, route, reason);
        const bool ok = respondNotFound(exchange, route, reason);
        note(false);
        return ok;
    }
    if (hasData) {
        // A HEAD answer is complete with its head: a chunked answer to HEAD carries no body.
        const bool ok = headOnly || respondChunkedAfterEarlyHeader(*live, route, *data);
        note(ok);
        return ok;
    }
    // The 200 has already gone out, so no error status can follow. Returning false without the
    // closing zero chunk leaves the answer visibly incomplete to the client.
    log("[HLSLocalServer] seg" + std::to_string(index) + ": early-header serve missed; closing connection for AVPlayer retry");
    note(false);
    return false;
}

bool HLSLocalServer::Core::respondFile(platform::HTTPExchange& exchange, const HLSRequest& request,
                                       const std::string& route, HLSSegmentProvider& provider,
                                       const std::filesystem::path& file, std::int64_t index, bool headOnly) {
    // Opened before the size is read: an eviction after this point cannot cut the answer short.
    const int fileFd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    // The size is taken from the open descriptor, not the path, so it belongs to the very file
    // that will be sent. An empty file counts as missing.
    const bool usable = fileFd >= 0 && ::fstat(fileFd, &info) == 0 && info.st_size > 0;
    if (!usable) {
        if (fileFd >= 0) ::close(fileFd);
        const auto reason = "file " + file.filename().string() + " missing or empty";
        const auto count = provider.segmentCount();
        // The same rule as for segments from memory: 503 for an index within the count, 404 beyond
        // it. Just the 404 is reported to the provider as a failed serve.
        if (count > 0 && index < count) return respondUnavailable(exchange, route, reason);
        const bool ok = respondNotFound(exchange, route, reason);
        if (!headOnly) provider.noteSegmentServed(index, false);
        return ok;
    }
    const auto size = static_cast<std::int64_t>(info.st_size);
    const auto range = HLSLocalServer::requestedRange(request.fieldLines, size);
    bool ok = true;
    switch (range.kind) {
        case RequestedRange::Kind::unsatisfiable: ok = respondUnsatisfiable(exchange, route, size); break;
        case RequestedRange::Kind::part:
            logVerbose("[HLSLocalServer] -> 206 " + route + " bytes " + std::to_string(range.first) + "-" +
                       std::to_string(range.last) + "/" + std::to_string(size) + " [filestream]");
            ok = sendAll(exchange, HLSLocalServer::partialResponseHead(range.first, range.last, size, kSegmentType),
                         route + " [header]");
            // Both ends of a range are included, hence the + 1: bytes 100 to 199 are 100 bytes.
            if (ok && !headOnly) ok = streamFile(fileFd, exchange, route, range.first, range.last - range.first + 1);
            break;
        case RequestedRange::Kind::whole:
            logVerbose("[HLSLocalServer] -> 200 " + route + " bytes=" + std::to_string(size) +
                       " type=" + std::string(kSegmentType) + " [filestream]");
            ok = sendAll(exchange, HLSLocalServer::responseHead(200, size, kSegmentType), route + " [header]");
            if (ok && !headOnly) ok = streamFile(fileFd, exchange, route, 0, size);
            break;
    }
    ::close(fileFd);
    // A 206 whose range covers the whole file is reported like a 200; smaller ranges are not
    // reported.
    if (!headOnly && range.carriesEveryByteOf(size)) provider.noteSegmentServed(index, ok);
    return ok;
}

// ---- writing -----------------------------------------------------------------------------------

void HLSLocalServer::Core::addBytesSent(std::int64_t bytes, bool fromFile) {
    // The lock that also guards the request count. File bytes go into both totals, so
    // lifetimeSendfileBytes is a part of lifetimeBytesSent.
    std::lock_guard<std::mutex> lock(byteCounterLock);
    lifetimeBytesSent += bytes;
    if (fromFile) lifetimeSendfileBytes += bytes;
}

// Sends the bytes and counts them, heads included. A failed send adds nothing to the totals, even
// if some bytes had left before it failed. Empty input succeeds without touching the socket.
bool HLSLocalServer::Core::sendAll(platform::HTTPExchange& exchange, std::string_view bytes, const std::string& label) {
    if (bytes.empty()) return true;
    if (!exchange.send(bytes)) {
        // A failed send is expected while the server shuts down, so it is not logged then.
        if (!stopping()) log("[HLSLocalServer] send failed for " + label + " fd=" + std::to_string(exchange.socket()));
        return false;
    }
    addBytesSent(static_cast<std::int64_t>(bytes.size()), false);
    return true;
}

// The same rules for writers that may outlast their request. They go through the LiveExchange,
// which the serving method ends when it returns, and no descriptor is logged.
bool HLSLocalServer::Core::sendAll(LiveExchange& exchange, std::string_view bytes, const std::string& label) {
    if (bytes.empty()) return true;
    if (!exchange.send(bytes)) {
        if (!stopping()) log("[HLSLocalServer] send failed for " + label);
        return false;
    }
    addBytesSent(static_cast<std::int64_t>(bytes.size()), false);
    return true;
}

bool HLSLocalServer::Core::respondOK(platform::HTTPExchange& exchange, const std::string& route, std::string_view body,
                                     std::string_view contentType, bool headOnly) {
    logVerbose("[HLSLocalServer] -> 200 " + route + " bytes=" + std::to_string(body.size()) + " type=" +
               std::string(contentType));
    // The length is that of the full body even for HEAD, whose head must match the one GET would
    // get.
    if (!sendAll(exchange, HLSLocalServer::responseHead(200, static_cast<std::int64_t>(body.size()), contentType),
                 route + " [header]")) {
        return false;
    }
    return headOnly || sendAll(exchange, body, route);
}

namespace {

// A segment's bytes [offset, offset + count) sent a MiB at a time with `send`, each MiB's pages let
// go once it is out: a segment mapped from its file would otherwise stay whole in the process's
// memory for as long as a client takes to read it (a client reading a few MiB ahead takes most of
// a 10 MiB segment's time), beside whatever else is at its peak then.
template <class Send>
bool sendSegmentBody(const SegmentData& data, std::size_t offset, std::size_t count, Send send) {
    constexpr std::size_t kChunk = 1024 * 1024;
    // The range must lie within the segment. 2.5 MiB go out as sends of 1, 1 and 0.5 MiB; a count
    // of 0 sends nothing and succeeds.
    for (std::size_t done = 0; done < count;) {
        const std::size_t chunk = std::min(kChunk, count - done);
        if (!send(std::string_view(reinterpret_cast<const char*>(data.data()) + offset + done, chunk))) return false;
        // Must follow the send, which still reads these pages. After a failed send the method
        // returns without this step.
        data.releaseResident(offset + done, chunk);
        done += chunk;
    }
    return true;
}

}  // namespace

// Returns two facts: whether the sends succeeded, and whether the answer covered the full segment.
// serveSegment needs the second to decide if the provider is told. The callers shown pass
// non-empty bodies.
HLSLocalServer::Core::SegmentAnswer HLSLocalServer::Core::respondSegmentBytes(platform::HTTPExchange& exchange,
                                                                              const HLSRequest& request,
                                                                              const std::string& route,
                                                                              const SegmentData& body, bool headOnly) {
    const auto length = static_cast<std::int64_t>(body.size());
    auto sendBody = [&](std::int64_t first, std::int64_t last) {
        // first and last are both included, so the count is last - first + 1; a whole body of 500
        // bytes is passed as 0 and 499.
        return sendSegmentBody(body, static_cast<std::size_t>(first), static_cast<std::size_t>(last - first + 1),
                               [&](std::string_view chunk) { return sendAll(exchange, chunk, route); });
    };
    const auto range = HLSLocalServer::requestedRange(request.fieldLines, length);
    switch (range.kind) {
        // Marked as not whole: a 416 delivers none of the segment, so it does not count as a
        // serve.
        case RequestedRange::Kind::unsatisfiable: return {respondUnsatisfiable(exchange, route, length), false};
        case RequestedRange::Kind::part: {
            logVerbose("[HLSLocalServer] -> 206 " + route + " bytes " + std::to_string(range.first) + "-" +
                       std::to_string(range.last) + "/" + std::to_string(length));
            const bool sent = sendAll(exchange,
                                      HLSLocalServer::partialResponseHead(range.first, range.last, length,
                                                                          kSegmentType),
                                      route + " [header]") &&
                              (headOnly || sendBody(range.first, range.last));
            return {sent, range.carriesEveryByteOf(length)};
        }
        case RequestedRange::Kind::whole: break;
    }
    logVerbose("[HLSLocalServer] -> 200 " + route + " bytes=" + std::to_string(length) +
               " type=" + std::string(kSegmentType));
    // The order of the conditions matters: the body is sent only after the head went out, and a
    // HEAD request stops before it.
    const bool sent = sendAll(exchange, HLSLocalServer::responseHead(200, length, kSegmentType), route + " [header]") &&
                      (headOnly || sendBody(0, length - 1));
    return {sent, true};
}

bool HLSLocalServer::Core::respondUnsatisfiable(platform::HTTPExchange& exchange, const std::string& route,
                                                std::int64_t length) {
    log("[HLSLocalServer] -> 416 " + route + " length=" + std::to_string(length));
    // The full length goes into the head so the client can correct its range. The result is true
    // once the head is out: a refused range is still a complete answer.
    return sendAll(exchange, HLSLocalServer::unsatisfiableResponseHead(length), route);
}

bool HLSLocalServer::Core::respondNotFound(platform::HTTPExchange& exchange, const std::string& route,
                                           const std::string& reason) {
    log("[HLSLocalServer] -> 404 " + route + " reason=" + reason);
    // A length of 0 closes the answer at its head, so the client does not wait for a body. The
    // result tells whether the 404 was sent, not whether the resource was found.
    return sendAll(exchange, HLSLocalServer::responseHead(404, 0, std::nullopt), route);
}

bool HLSLocalServer::Core::respondUnavailable(platform::HTTPExchange& exchange, const std::string& route,
                                              const std::string& reason) {
    log("[HLSLocalServer] -> 503 " + route + " reason=" + reason);
    return sendAll(exchange, HLSLocalServer::unavailableResponseHead(), route);
}

bool HLSLocalServer::Core::respondMethodNotAllowed(platform::HTTPExchange& exchange, const std::string& route,
                                                   const std::string& method) {
    // The method is free text from the client, so it is cleaned before it reaches the log.
    log("[HLSLocalServer] -> 405 " + route + " method=" + loggable(method));
    return sendAll(exchange, HLSLocalServer::methodNotAllowedResponseHead(), route);
}

bool HLSLocalServer::Core::streamFile(int fileFd, platform::HTTPExchange& exchange, const std::string& route,
                                      std::int64_t offset, std::int64_t size) {
    // Nothing to send counts as success and spares the call.
    if (size < 1) return true;
    // The kernel copies the file's pages straight to the socket: no user-space buffer, no copy of
    // the segment in memory.
    if (!exchange.sendFile(fileFd, offset, size)) {
        if (!stopping()) log("[HLSLocalServer] send failed " + route + " fd=" + std::to_string(exchange.socket()));
        return false;
    }
    // Counted once the whole range is out; a transfer that breaks off adds nothing.
    addBytesSent(size, true);
    return true;
}

// Finishes an answer whose head the slow-serve callback has sent. The whole segment is a single
// HTTP chunk: its size line, the bytes, a line break, then the zero chunk that ends the answer.
// The body must not be empty, because a size of 0 would itself mean the end; serveSegment checks
// that first.
bool HLSLocalServer::Core::respondChunkedAfterEarlyHeader(LiveExchange& exchange, const std::string& route,
                                                          const SegmentData& body) {
    logVerbose("[HLSLocalServer] -> 200 " + route + " bytes=" + std::to_string(body.size()) +
               " type=video/mp4 [chunked, early header]");
    // The size line announces the full size, so the MiB pieces sent next are plain writes inside
    // one chunk and need no framing of their own. A failure at any step skips the rest, and the
    // missing zero chunk shows the client that the answer is incomplete.
    return sendAll(exchange, HLSLocalServer::chunkSizeLine(body.size()), route + " [chunk size]") &&
           sendSegmentBody(body, 0, body.size(),
                           [&](std::string_view chunk) { return sendAll(exchange, chunk, route); }) &&
           sendAll(exchange, "\r\n", route + " [chunk trailer]") &&
           sendAll(exchange, "0\r\n\r\n", route + " [chunk final]");
}

}  // namespace halvex
