#pragma once
// Private to the loopback HLS server: the state its threads share. The public HLSLocalServer owns
// one Core; the accept and connection threads hold it strongly while they run, and the owner joins
// them when it stops (a thread that ends the owner itself is detached instead).
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "HalvexEngine/io/HTTPRangeRules.h"  // parseDecimalInteger
#include "HalvexEngine/remux/serve/HLSLocalServer.h"
#include "HalvexEngine/remux/serve/HLSSegmentProvider.h"
#include "Platform/Dispatch/NamedThread.h"

namespace halvex {

// One request head as read from a connection, parsed just enough to route it.
struct HLSRequest {
    std::string head;                      // the bytes up to and including CR LF CR LF
    std::string requestLine;
    std::string method;
    std::string target;
    std::string path;
    std::string query;
    std::vector<std::string> headerLines;  // after the request line, up to the first empty one
};

struct HLSLocalServer::Core : std::enable_shared_from_this<HLSLocalServer::Core> {
    Core(std::weak_ptr<HLSSegmentProvider> provider, std::shared_ptr<HLSOriginRelay> relay, Limits limits);
    ~Core();

    // ---- fixed at creation
    const std::weak_ptr<HLSSegmentProvider> provider;
    const std::shared_ptr<HLSOriginRelay> relay;
    const Limits limits;
    const std::string pathToken;

    // ---- stateLock
    mutable std::mutex stateLock;
    std::uint16_t port = 0;
    int listenFd = -1;
    int wakeFd = -1;  // an eventfd that stop() signals to wake the accept thread
    bool shouldStop = false;
    std::set<int> clientFds;
    bool loggedMasterPlaylist = false;
    bool servedMediaBytes = false;
    bool loggedReducedMasterPlaylist = false;
    bool loggedMediaPlaylist = false;
    bool loggedRequestHeaders = false;
    std::set<std::string> loggedPeers;
    std::int64_t mediaPlaylistBuildCount = 0;
    int liveConnectionThreads = 0;

    // ---- byteCounterLock (never held together with stateLock)
    mutable std::mutex byteCounterLock;
    std::int64_t lifetimeBytesSent = 0;
    std::int64_t requestCount = 0;
    std::int64_t lifetimeSendfileBytes = 0;

    // ---- threadsLock: the thread objects
    std::mutex threadsLock;
    std::unique_ptr<platform::NamedThread> acceptThread;
    std::map<std::uint64_t, std::unique_ptr<platform::NamedThread>> connectionThreads;
    std::vector<std::uint64_t> finishedThreads;
    std::uint64_t nextThreadID = 1;

    // ---- lifecycle (HLSLocalServer.cpp)
    void start();
    void stop();
    void joinThreads();
    void reapFinishedThreads();
    bool stopping() const;

    // ---- accepting (HLSLocalServer+Accept.cpp)
    void acceptLoop(std::stop_token stop);
    // Hands a connection whose first request passed admit() to a thread of its own, unless the
    // server stops or already runs its maximum of connections (then it is closed unanswered).
    void startConnection(int fd, HLSRequest firstRequest);
    void markFinished(std::uint64_t threadID);

    // ---- connections (HLSLocalServer+Connections.cpp)
    // Counts the request and checks it: UTF-8, a request line, the path token. Logs and answers a
    // wrong token with 404; nothing means the connection must close.
    std::optional<HLSRequest> admit(int fd, const std::string& head);
    // Answers requests until the client goes, a request says close, or the server stops (`stop`
    // is requested and the socket shut down by stop()).
    void serveConnection(int fd, HLSRequest firstRequest, std::stop_token stop);
    std::optional<std::string> receiveRequest(int fd);
    // Answers one admitted request; false when the connection must close.
    bool handleAdmitted(int fd, const HLSRequest& request);
    bool routeRequest(int fd, const HLSRequest& request, const std::string& route, bool headOnly);
    bool serveMediaPlaylist(int fd, const HLSRequest& request, const std::string& route, bool headOnly);
    bool serveRelay(int fd, const HLSRequest& request, const std::string& route, bool headOnly);
    bool serveSegment(int fd, std::int64_t index, const std::string& route, bool headOnly);
    bool respondFile(int fd, const std::string& route, HLSSegmentProvider& provider, const std::filesystem::path& file,
                     std::int64_t index, bool headOnly);

    // ---- writing (HLSLocalServer+Connections.cpp)
    bool sendAll(int fd, std::string_view bytes, const std::string& label);
    bool respondOK(int fd, const std::string& route, std::string_view body, std::string_view contentType, bool headOnly);
    bool respondNotFound(int fd, const std::string& route, const std::string& reason);
    bool respondUnavailable(int fd, const std::string& route, const std::string& reason);
    bool respondMethodNotAllowed(int fd, const std::string& route, const std::string& method);
    bool streamFile(int fileFd, int fd, const std::string& route, std::int64_t size);
    bool respondChunkedAfterEarlyHeader(int fd, const std::string& route, std::string_view body);
    void addBytesSent(std::int64_t bytes, bool fromFile);

    // ---- playlists (HLSLocalServer+Playlists.cpp)
    std::string masterPlaylist(HLSSegmentProvider& provider, bool hdr) const;
    std::string mediaPlaylist(HLSSegmentProvider& provider) const;
    std::string subtitlePlaylist(HLSSegmentProvider& provider, std::int64_t ordinal) const;

    // ---- log text (HLSLocalServer+Connections.cpp)
    // The request line with the path token and every query value replaced, control characters
    // removed: what the log may carry of a request.
    std::string loggable(std::string_view text) const;
    std::string loggableRequestLine(const HLSRequest& request) const;
};

// Where the head of a request ends: the index just past the first CR LF CR LF, searching from
// `from`; nothing when it is not there yet.
std::optional<std::size_t> requestHeadEnd(std::string_view bytes, std::size_t from = 0);

// Parses a request head (UTF-8 already checked): the request line (method, target, path, query)
// and the header lines. Nothing when the request line has fewer than two pieces or holds a
// control character.
std::optional<HLSRequest> parseHLSRequest(std::string head);
// "%.3f" / "%.2f" with a full stop, whatever the locale.
std::string fixed3(double value);
std::string fixed2(double value);

}  // namespace halvex
