// The connection threads of the loopback server: reading request heads, routing them to the
// provider and writing the answers.
#include <netdb.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>

#include "HalvexEngine/diagnostics/EngineLog.h"
#include "HalvexEngine/remux/serve/HLSOriginRelay.h"
#include "HalvexEngine/remux/serve/private/HLSLocalServerCore.h"
#include "Platform/Foundation/UTF8Validation.h"

namespace halvex {
namespace {

constexpr std::string_view kPlaylistType = "application/vnd.apple.mpegurl";
constexpr std::string_view kSegmentType = "video/mp4";
constexpr std::string_view kRedacted = "<redacted>";
constexpr std::size_t kFileChunkBytes = 4 * 1024 * 1024;  // the most one sendfile call moves

void log(const std::string& message, EngineLog::Level level = EngineLog::Level::info) {
    EngineLog::emit(message, EngineLog::Category::hlsServer, level);
}

void logVerbose(const std::string& message) { log(message, EngineLog::Level::verbose); }

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The text between a prefix and a suffix that do not overlap; nothing when the text is too short.
std::optional<std::string_view> between(std::string_view text, std::string_view prefix, std::string_view suffix) {
    if (text.size() < prefix.size() + suffix.size()) return std::nullopt;
    return text.substr(prefix.size(), text.size() - prefix.size() - suffix.size());
}

// Pieces of `text` between every `separator`, empty ones kept.
std::vector<std::string_view> piecesOf(std::string_view text, std::string_view separator) {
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
    for (char c : line.substr(0, colon)) name.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    return name == "authorization" || name == "proxy-authorization" || name == "cookie" || name == "referer";
}

}  // namespace

// ---- parsing -----------------------------------------------------------------------------------

std::optional<std::size_t> requestHeadEnd(std::string_view bytes, std::size_t from) {
    const auto at = bytes.find("\r\n\r\n", from);
    if (at == std::string_view::npos) return std::nullopt;
    return at + 4;
}

std::optional<HLSRequest> parseHLSRequest(std::string head) {
    HLSRequest request;
    const auto lines = piecesOf(head, "\r\n");
    request.requestLine = std::string(lines.front());
    for (char c : request.requestLine) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) return std::nullopt;  // CR, LF, NUL and the like: not a request line
    }
    // Split on spaces, at most twice, empty pieces omitted.
    std::vector<std::string> pieces;
    std::string_view line(request.requestLine);
    while (!line.empty() && pieces.size() < 2) {
        while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
        if (line.empty()) break;
        const auto space = line.find(' ');
        pieces.emplace_back(line.substr(0, space));
        line = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    }
    if (pieces.size() < 2) return std::nullopt;
    request.method = pieces[0];
    request.target = pieces[1];
    const auto question = request.target.find('?');
    request.path = request.target.substr(0, question);
    request.query = question == std::string::npos ? std::string() : request.target.substr(question + 1);
    for (std::size_t i = 1; i < lines.size() && !lines[i].empty(); ++i) request.headerLines.emplace_back(lines[i]);
    request.head = std::move(head);
    return request;
}

std::optional<std::pair<std::int64_t, std::optional<std::int64_t>>> HLSLocalServer::parseSubtitlePath(
    std::string_view path) {
    if (startsWith(path, "/")) path.remove_prefix(1);
    if (!startsWith(path, "subs_")) return std::nullopt;
    path.remove_prefix(5);
    const auto stem = path.substr(0, path.find('.'));
    const auto underscore = stem.find('_');
    const auto first = stem.substr(0, underscore);
    if (first.empty()) return std::nullopt;
    const auto ordinal = parseDecimalInteger(first);
    if (!ordinal) return std::nullopt;
    if (underscore == std::string_view::npos) return std::make_pair(*ordinal, std::optional<std::int64_t>());
    const auto second = stem.substr(underscore + 1);
    if (second.empty()) return std::nullopt;
    const auto index = parseDecimalInteger(second);
    if (!index) return std::nullopt;
    return std::make_pair(*ordinal, std::optional<std::int64_t>(*index));
}

// ---- log text ----------------------------------------------------------------------------------

std::string HLSLocalServer::Core::loggable(std::string_view text) const {
    std::string out = HLSLocalServer::sanitizedHeaderValue(text);
    for (auto at = out.find(pathToken); at != std::string::npos; at = out.find(pathToken, at + kRedacted.size())) {
        out.replace(at, pathToken.size(), kRedacted);
    }
    return out;
}

std::string HLSLocalServer::Core::loggableRequestLine(const HLSRequest& request) const {
    // The first path segment is the session token (or a guess at it); query values may carry
    // credentials in any encoding. Neither is logged. The blocking-reload keys are kept.
    std::string path = request.path;
    if (startsWith(path, "/")) {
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
            if (startsWith(name, "_HLS_")) {
                query += std::string(piece);
            } else if (equals == std::string_view::npos) {
                query += std::string(kRedacted);
            } else {
                query += std::string(name) + "=" + std::string(kRedacted);
            }
            if (amp == std::string_view::npos) break;
            rest.remove_prefix(amp + 1);
        }
    }
    const bool hasQuery = request.target.find('?') != std::string::npos;
    std::string line = request.method + " " + path + (hasQuery ? "?" + query : "");
    const auto afterTarget = request.requestLine.find(request.target);
    if (afterTarget != std::string::npos) line += request.requestLine.substr(afterTarget + request.target.size());
    return loggable(line);
}

// ---- admission and the connection loop ---------------------------------------------------------

std::optional<HLSRequest> HLSLocalServer::Core::admit(int fd, const std::string& head) {
    {
        std::lock_guard<std::mutex> lock(byteCounterLock);
        ++requestCount;
    }
    if (!platform::detail::isValidUTF8(head)) {
        log("[HLSLocalServer] non-UTF8 request bytes (" + std::to_string(head.size()) + "B)");
        return std::nullopt;
    }
    auto request = parseHLSRequest(head);
    if (!request) {
        // Unparsed: nothing after a "?" is logged.
        auto firstLine = head.substr(0, head.find("\r\n"));
        if (const auto question = firstLine.find('?'); question != std::string::npos) {
            firstLine = firstLine.substr(0, question) + "?" + std::string(kRedacted);
        }
        log("[HLSLocalServer] malformed request line: '" + loggable(firstLine) + "'");
        return std::nullopt;
    }
    const std::string_view path(request->path);
    const bool tokenValid = path.size() > pathToken.size() + 1 && path[0] == '/' &&
                            sameToken(path.substr(1, pathToken.size()), pathToken) &&
                            path[pathToken.size() + 1] == '/';
    if (!tokenValid) {
        log("[HLSLocalServer] rejected request without a valid session token: " + loggableRequestLine(*request));
        respondNotFound(fd, "/" + std::string(kRedacted), "bad session token");
        return std::nullopt;
    }
    return request;
}

std::optional<std::string> HLSLocalServer::Core::receiveRequest(int fd) {
    std::string gathered;
    char buffer[4096];
    for (;;) {
        const auto received = ::recv(fd, buffer, sizeof buffer, 0);
        if (received < 0) {
            const int error = errno;
            if (error == EINTR) continue;
            if (error == EAGAIN || error == EWOULDBLOCK) {
                log("[HLSLocalServer] recv timeout fd=" + std::to_string(fd));
            } else if (!stopping()) {
                log("[HLSLocalServer] recv error fd=" + std::to_string(fd) + " errno=" + std::to_string(error));
            }
            return std::nullopt;
        }
        if (received == 0) {
            if (!gathered.empty()) log("[HLSLocalServer] peer EOF mid-request fd=" + std::to_string(fd));
            return std::nullopt;
        }
        const auto searchFrom = gathered.size() >= 3 ? gathered.size() - 3 : 0;
        gathered.append(buffer, static_cast<std::size_t>(received));
        const auto end = requestHeadEnd(gathered, searchFrom);
        if (end && *end <= limits.maxRequestHeadBytes) {
            gathered.resize(*end);  // a body or a pipelined request after the head is dropped
            return gathered;
        }
        if (end || gathered.size() > limits.maxRequestHeadBytes) {
            log("[HLSLocalServer] request too large fd=" + std::to_string(fd) +
                " bytes=" + std::to_string(end ? *end : gathered.size()));
            return std::nullopt;
        }
    }
}

void HLSLocalServer::Core::serveConnection(int fd, HLSRequest firstRequest, std::stop_token stop) {
    bool keep = handleAdmitted(fd, firstRequest);
    while (keep && !stop.stop_requested() && !stopping()) {
        auto head = receiveRequest(fd);
        if (!head) break;
        auto request = admit(fd, *head);
        if (!request) break;
        keep = handleAdmitted(fd, *request);
    }
    {
        // The slot frees with the connection, under the same lock: a client that sees the open
        // count drop is never refused for the connection that just closed.
        std::lock_guard<std::mutex> lock(stateLock);
        clientFds.erase(fd);
        ::close(fd);  // under the lock: stop() never shuts down a number that was reused
        --liveConnectionThreads;
    }
    logVerbose("[HLSLocalServer] conn closed fd=" + std::to_string(fd));
}

bool HLSLocalServer::Core::handleAdmitted(int fd, const HLSRequest& request) {
    std::string route = request.path.substr(pathToken.size() + 1);
    if (route == "/audio.m3u8") route = "/media.m3u8";
    const auto line = loggableRequestLine(request);
    log("[HLSLocalServer] " + line + " fd=" + std::to_string(fd));

    sockaddr_storage peer{};
    socklen_t peerLength = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0) {
        char host[1025] = {};
        if (::getnameinfo(reinterpret_cast<sockaddr*>(&peer), peerLength, host, sizeof host, nullptr, 0, NI_NUMERICHOST) == 0) {
            bool first;
            {
                std::lock_guard<std::mutex> lock(stateLock);
                first = loggedPeers.insert(host).second;
            }
            if (first) log("[HLSLocalServer] #227 client " + std::string(host) + " first request: " + line);
        }
    }
    bool logHeaders;
    {
        std::lock_guard<std::mutex> lock(stateLock);
        logHeaders = !loggedRequestHeaders;
        loggedRequestHeaders = true;
    }
    if (logHeaders) {
        std::string lines;
        for (const auto& header : request.headerLines) {
            if (!lines.empty()) lines += " | ";
            if (isSecretHeader(header)) {
                lines += header.substr(0, header.find(':')) + ": " + std::string(kRedacted);
            } else {
                lines += loggable(header);
            }
        }
        log("[HLSLocalServer] first request headers fd=" + std::to_string(fd) + ": " + lines);
    }

    const bool headOnly = request.method == "HEAD";
    if (!headOnly && request.method != "GET") return respondMethodNotAllowed(fd, route, request.method);
    return routeRequest(fd, request, route, headOnly);
}

// ---- routing -----------------------------------------------------------------------------------

bool HLSLocalServer::Core::routeRequest(int fd, const HLSRequest& request, const std::string& route, bool headOnly) {
    auto provider = this->provider.lock();

    if (route == HLSOriginRelay::kRoute) return serveRelay(fd, request, route, headOnly);

    if (route == "/master.m3u8") {
        const auto staticBody = provider ? provider->staticMasterPlaylistBody() : std::nullopt;
        if (!provider || (!staticBody && !provider->codecs())) return respondNotFound(fd, route, "no masterCodecs");
        const auto body = staticBody ? *staticBody : masterPlaylist(*provider, false);
        bool logIt;
        {
            std::lock_guard<std::mutex> lock(stateLock);
            logIt = !loggedMasterPlaylist;
            loggedMasterPlaylist = true;
        }
        if (logIt) log("[HLSLocalServer] master.m3u8 body:\n" + body);
        return respondOK(fd, route, body, kPlaylistType, headOnly);
    }
    if (route == "/master_hdr.m3u8") {
        if (!provider || !provider->codecs()) return respondNotFound(fd, route, "no masterCodecs");
        const auto body = masterPlaylist(*provider, true);
        bool logIt;
        {
            std::lock_guard<std::mutex> lock(stateLock);
            logIt = !loggedReducedMasterPlaylist;
            loggedReducedMasterPlaylist = true;
        }
        if (logIt) log("[HLSLocalServer] " + route + " body:\n" + body);
        return respondOK(fd, route, body, kPlaylistType, headOnly);
    }
    if (route == "/media.m3u8") return serveMediaPlaylist(fd, request, route, headOnly);
    if (startsWith(route, "/subs_") && endsWith(route, ".m3u8")) {
        const auto parsed = HLSLocalServer::parseSubtitlePath(route);
        if (!parsed || !provider) return respondNotFound(fd, route, "unparseable subtitle playlist path");
        log("[HLSLocalServer] subtitle rendition selected: subs_" + std::to_string(parsed->first) + ".m3u8 fetched");
        return respondOK(fd, route, subtitlePlaylist(*provider, parsed->first), kPlaylistType, headOnly);
    }
    if (startsWith(route, "/subs_") && endsWith(route, ".vtt")) {
        const auto parsed = HLSLocalServer::parseSubtitlePath(route);
        std::optional<std::string> text;
        if (parsed && parsed->second && provider) text = provider->subtitleSegment(parsed->first, *parsed->second);
        if (!text) return respondNotFound(fd, route, "no subtitle segment for " + route);
        logVerbose("[HLSLocalServer] served subtitle .vtt ord=" + std::to_string(parsed->first) +
                   " idx=" + std::to_string(*parsed->second) + " bytes=" + std::to_string(text->size()));
        return respondOK(fd, route, *text, "text/vtt", headOnly);
    }
    if (route == "/init.mp4") {
        {
            std::lock_guard<std::mutex> lock(stateLock);
            servedMediaBytes = true;
        }
        const auto data = provider ? provider->initSegmentData() : std::nullopt;
        if (!data || data->empty()) return respondNotFound(fd, route, "init.mp4 empty (provider not ready?)");
        return respondOK(fd, route, std::string_view(reinterpret_cast<const char*>(data->data()), data->size()),
                         kSegmentType, headOnly);
    }
    if (startsWith(route, "/init") && endsWith(route, ".mp4")) {
        const auto text = between(route, "/init", ".mp4");
        const auto version = text ? parseDecimalInteger(*text) : std::nullopt;
        if (version && *version >= 1) {
            const auto data = provider ? provider->initSegmentData(version) : std::nullopt;
            if (!data || data->empty()) {
                return respondNotFound(fd, route, "init" + std::to_string(*version) + ".mp4 not available");
            }
            return respondOK(fd, route, std::string_view(reinterpret_cast<const char*>(data->data()), data->size()),
                             kSegmentType, headOnly);
        }
    }
    if (startsWith(route, "/seg") && endsWith(route, ".mp4")) {
        {
            std::lock_guard<std::mutex> lock(stateLock);
            servedMediaBytes = true;
        }
        const auto text = between(route, "/seg", ".mp4");
        const auto index = text && !text->empty() ? parseDecimalInteger(*text) : std::nullopt;
        if (!index || *index < 0) {
            return respondNotFound(fd, route, "unparseable seg index '" + loggable(text.value_or("")) + "'");
        }
        return serveSegment(fd, *index, route, headOnly);
    }
    return respondNotFound(fd, route, "unknown path");
}

bool HLSLocalServer::Core::serveMediaPlaylist(int fd, const HLSRequest& request, const std::string& route,
                                              bool headOnly) {
    auto provider = this->provider.lock();
    if (!provider) return respondOK(fd, route, "#EXTM3U\n", kPlaylistType, headOnly);
    const auto kind = provider->playlistKind();
    if (kind == HLSPlaylistKind::live) {
        if (const auto sequence = HLSLocalServer::blockingReloadMSN(request.query)) {
            if (provider->supportsBlockingReload() &&
                !provider->waitForMediaSequence(*sequence, provider->blockingReloadTimeoutSeconds())) {
                return respondUnavailable(fd, route, "blocking reload msn=" + std::to_string(*sequence) + " unsatisfiable");
            }
        } else {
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
        logIt = !loggedBefore || (kind == HLSPlaylistKind::live && mediaPlaylistBuildCount % 10 == 0);
    }
    if (logIt) {
        const auto pieces = piecesOf(body, "\n");
        auto joined = [&](std::size_t from, std::size_t to) {
            std::string out;
            for (auto i = from; i < to; ++i) {
                if (i > from) out += "\n";
                out += pieces[i];
            }
            return out;
        };
        logVerbose("[HLSLocalServer] media.m3u8 head:\n" + joined(0, std::min<std::size_t>(8, pieces.size())));
        logVerbose("[HLSLocalServer] media.m3u8 tail:\n" + joined(pieces.size() > 6 ? pieces.size() - 6 : 0, pieces.size()));
    }
    return respondOK(fd, route, body, kPlaylistType, headOnly);
}

// ---- the origin relay ----------------------------------------------------------------------------

bool HLSLocalServer::Core::serveRelay(int fd, const HLSRequest& request, const std::string& route, bool headOnly) {
    if (!relay) return respondNotFound(fd, route, "no relay mounted");
    std::uint16_t listening = 0;
    {
        std::lock_guard<std::mutex> lock(stateLock);
        listening = port;
    }
    const auto host = HLSLocalServer::headerValue("host", request.headerLines);
    const auto range = HLSLocalServer::headerValue("range", request.headerLines);
    // The writers hold the server weakly: a relay exchange outliving the server writes nothing.
    std::weak_ptr<Core> weak = shared_from_this();
    const HLSOriginRelay::HeadWriter writeHead = [weak, fd, route](int status, std::string_view contentType,
                                                                   std::optional<std::string_view> contentRange,
                                                                   std::int64_t contentLength) {
        auto core = weak.lock();
        if (!core) return false;
        logVerbose("[HLSLocalServer] -> " + std::to_string(status) + " relay stream bytes=" +
                   std::to_string(contentLength) + " type=" + HLSLocalServer::sanitizedHeaderValue(contentType));
        return core->sendAll(fd, HLSLocalServer::relayResponseHead(status, contentType, contentRange, contentLength),
                             route + " [header]");
    };
    // A HEAD answer ends with its head: the body is refused, which gives the upstream body up.
    const HLSOriginRelay::BodyWriter writeBody = [weak, fd, route, headOnly](std::string_view bytes) {
        auto core = weak.lock();
        if (!core || headOnly) return false;
        return core->sendAll(fd, bytes, route);
    };
    const auto outcome = relay->handle(request.query, host ? std::optional<std::string_view>(*host) : std::nullopt,
                                       range ? std::optional<std::string_view>(*range) : std::nullopt, listening,
                                       pathToken, writeHead, writeBody);
    if (!outcome) return respondNotFound(fd, route, "relay names no origin");
    if (outcome->kind == HLSOriginRelay::Outcome::Kind::streamed) return outcome->ok || headOnly;
    const auto& response = outcome->response;
    logVerbose("[HLSLocalServer] -> " + std::to_string(response.status) +
               " relay bytes=" + std::to_string(response.body.size()) +
               " type=" + HLSLocalServer::sanitizedHeaderValue(response.contentType));
    const auto contentRange = response.contentRange ? std::optional<std::string_view>(*response.contentRange)
                                                    : std::nullopt;
    if (!sendAll(fd,
                 HLSLocalServer::relayResponseHead(response.status, response.contentType, contentRange,
                                                   static_cast<std::int64_t>(response.body.size())),
                 route + " [header]")) {
        return false;
    }
    return headOnly || sendAll(fd, response.body, route);
}

// ---- segments ----------------------------------------------------------------------------------

namespace {

// Whether the early chunked head of a slow segment went out; one per answer served from memory.
struct EarlyHeaderState {
    std::mutex lock;
    bool sent = false;
};

}  // namespace

bool HLSLocalServer::Core::serveSegment(int fd, std::int64_t index, const std::string& route, bool headOnly) {
    auto provider = this->provider.lock();
    if (provider) {
        if (auto file = provider->segmentFileURL(index)) return respondFile(fd, route, *provider, *file, index, headOnly);
    }
    auto early = std::make_shared<EarlyHeaderState>();
    std::optional<SegmentData> data;
    if (provider) {
        std::weak_ptr<Core> weak = shared_from_this();
        data = provider->segmentData(index, [weak, early, fd, route, index] {
            auto core = weak.lock();
            if (!core) return;
            {
                std::lock_guard<std::mutex> lock(early->lock);
                if (early->sent) return;
                early->sent = true;
            }
            log("[HLSLocalServer] seg" + std::to_string(index) + ": slow serve, sending early chunked header");
            core->sendAll(fd, HLSLocalServer::chunkedResponseHead(kSegmentType), route + " [early header]");
        });
    }
    bool sent;
    {
        std::lock_guard<std::mutex> lock(early->lock);
        sent = early->sent;
    }
    const bool hasData = data && !data->empty();
    const std::string_view body = hasData ? std::string_view(reinterpret_cast<const char*>(data->data()), data->size())
                                          : std::string_view();
    auto note = [&](bool succeeded) {
        if (provider && !headOnly) provider->noteSegmentServed(index, succeeded);
    };
    if (!sent) {
        if (hasData) {
            const bool ok = respondOK(fd, route, body, kSegmentType, headOnly);
            note(ok);
            return ok;
        }
        const std::int64_t count = provider ? provider->segmentCount() : -1;
        const auto reason = "segment[" + std::to_string(index) + "] empty (segmentCount=" + std::to_string(count) + ")";
        if (count >= 1 && index < count) return respondUnavailable(fd, route, reason);
        const bool ok = respondNotFound(fd, route, reason);
        note(false);
        return ok;
    }
    if (hasData) {
        // A HEAD answer is complete with its head: a chunked answer to HEAD carries no body.
        const bool ok = headOnly || respondChunkedAfterEarlyHeader(fd, route, body);
        note(ok);
        return ok;
    }
    log("[HLSLocalServer] seg" + std::to_string(index) + ": early-header serve missed; closing connection for AVPlayer retry");
    note(false);
    return false;
}

bool HLSLocalServer::Core::respondFile(int fd, const std::string& route, HLSSegmentProvider& provider,
                                       const std::filesystem::path& file, std::int64_t index, bool headOnly) {
    // Opened before the size is read: an eviction after this point cannot cut the answer short.
    const int fileFd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    const bool usable = fileFd >= 0 && ::fstat(fileFd, &info) == 0 && info.st_size > 0;
    if (!usable) {
        if (fileFd >= 0) ::close(fileFd);
        const auto reason = "file " + file.filename().string() + " missing or empty";
        const auto count = provider.segmentCount();
        if (count > 0 && index < count) return respondUnavailable(fd, route, reason);
        const bool ok = respondNotFound(fd, route, reason);
        if (!headOnly) provider.noteSegmentServed(index, false);
        return ok;
    }
    const auto size = static_cast<std::int64_t>(info.st_size);
    logVerbose("[HLSLocalServer] -> 200 " + route + " bytes=" + std::to_string(size) + " type=" +
               std::string(kSegmentType) + " [filestream]");
    bool ok = sendAll(fd, HLSLocalServer::responseHead(200, size, kSegmentType), route + " [header]");
    if (ok && !headOnly) ok = streamFile(fileFd, fd, route, size);
    ::close(fileFd);
    if (!headOnly) provider.noteSegmentServed(index, ok);
    return ok;
}

// ---- writing -----------------------------------------------------------------------------------

void HLSLocalServer::Core::addBytesSent(std::int64_t bytes, bool fromFile) {
    std::lock_guard<std::mutex> lock(byteCounterLock);
    lifetimeBytesSent += bytes;
    if (fromFile) lifetimeSendfileBytes += bytes;
}

bool HLSLocalServer::Core::sendAll(int fd, std::string_view bytes, const std::string& label) {
    if (bytes.empty()) return true;
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const auto n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            log("[HLSLocalServer] send failed for " + label + ": errno=" + std::to_string(errno));
            return false;
        }
        if (n == 0) {
            log("[HLSLocalServer] send returned 0 for " + label);
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    addBytesSent(static_cast<std::int64_t>(bytes.size()), false);
    return true;
}

bool HLSLocalServer::Core::respondOK(int fd, const std::string& route, std::string_view body,
                                     std::string_view contentType, bool headOnly) {
    logVerbose("[HLSLocalServer] -> 200 " + route + " bytes=" + std::to_string(body.size()) + " type=" +
               std::string(contentType));
    if (!sendAll(fd, HLSLocalServer::responseHead(200, static_cast<std::int64_t>(body.size()), contentType),
                 route + " [header]")) {
        return false;
    }
    return headOnly || sendAll(fd, body, route);
}

bool HLSLocalServer::Core::respondNotFound(int fd, const std::string& route, const std::string& reason) {
    log("[HLSLocalServer] -> 404 " + route + " reason=" + reason);
    return sendAll(fd, HLSLocalServer::responseHead(404, 0, std::nullopt), route);
}

bool HLSLocalServer::Core::respondUnavailable(int fd, const std::string& route, const std::string& reason) {
    log("[HLSLocalServer] -> 503 " + route + " reason=" + reason);
    return sendAll(fd, HLSLocalServer::unavailableResponseHead(), route);
}

bool HLSLocalServer::Core::respondMethodNotAllowed(int fd, const std::string& route, const std::string& method) {
    log("[HLSLocalServer] -> 405 " + route + " method=" + loggable(method));
    return sendAll(fd, HLSLocalServer::methodNotAllowedResponseHead(), route);
}

bool HLSLocalServer::Core::streamFile(int fileFd, int fd, const std::string& route, std::int64_t size) {
    if (size < 1) return true;
    // The kernel copies the file's pages straight to the socket: no user-space buffer, no copy of
    // the segment in memory.
    std::int64_t sent = 0;
    while (sent < size) {
        const auto want = static_cast<std::size_t>(std::min<std::int64_t>(size - sent, kFileChunkBytes));
        const auto n = ::sendfile(fd, fileFd, nullptr, want);
        if (n > 0) {
            sent += n;
            continue;
        }
        if (n == 0) {
            log("[HLSLocalServer] short file " + route + ": sent=" + std::to_string(sent) +
                " expected=" + std::to_string(size));
            return false;
        }
        if (errno == EINTR) continue;
        log("[HLSLocalServer] send failed " + route + ": errno=" + std::to_string(errno) + " sent=" + std::to_string(sent));
        return false;
    }
    addBytesSent(size, true);
    return true;
}

bool HLSLocalServer::Core::respondChunkedAfterEarlyHeader(int fd, const std::string& route, std::string_view body) {
    logVerbose("[HLSLocalServer] -> 200 " + route + " bytes=" + std::to_string(body.size()) +
               " type=video/mp4 [chunked, early header]");
    return sendAll(fd, HLSLocalServer::chunkSizeLine(body.size()), route + " [chunk size]") &&
           sendAll(fd, body, route) && sendAll(fd, "\r\n", route + " [chunk trailer]") &&
           sendAll(fd, "0\r\n\r\n", route + " [chunk final]");
}

}  // namespace halvex
