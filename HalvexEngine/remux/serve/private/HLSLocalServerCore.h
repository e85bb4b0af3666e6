#pragma once
// Private to the loopback HLS server: the state its answers share. The public HLSLocalServer owns
// one Core, which owns the LoopbackHTTPServer (Platform/Network) that reads, checks and answers
// the connections; a worker answering a request holds the Core strongly while it runs, so a
// handler that ends the server itself finishes on a Core that is still there.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "HalvexEngine/io/HTTPRangeRules.h"  // parseDecimalInteger
#include "HalvexEngine/remux/serve/HLSLocalServer.h"
#include "HalvexEngine/remux/serve/HLSSegmentProvider.h"
#include "Platform/Network/LoopbackHTTPServer.h"

namespace halvex {

// One request head as the server core read it.
using HLSRequest = platform::HTTPRequestHead;
using RequestedRange = HLSLocalServer::RequestedRange;

// The exchange of the request being answered, for writers that may be called from another thread
// (the slow-serve callback, the relay's writers): once the answer's handler has returned they send
// nothing.
class LiveExchange {
public:
    explicit LiveExchange(platform::HTTPExchange& exchange) : exchange_(&exchange) {}
    bool send(std::string_view bytes) {
        std::lock_guard<std::mutex> guard(lock_);
        return exchange_ && exchange_->send(bytes);
    }
    void end() {
        std::lock_guard<std::mutex> guard(lock_);
        exchange_ = nullptr;
    }

private:
    std::mutex lock_;
    platform::HTTPExchange* exchange_;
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
    std::unique_ptr<platform::LoopbackHTTPServer> server;
    bool shouldStop = false;
    bool loggedMasterPlaylist = false;
    bool servedMediaBytes = false;
    bool loggedReducedMasterPlaylist = false;
    bool loggedMediaPlaylist = false;
    bool loggedRequestHeaders = false;
    std::set<std::string> loggedPeers;
    std::int64_t mediaPlaylistBuildCount = 0;

    // ---- byteCounterLock (never held together with stateLock)
    mutable std::mutex byteCounterLock;
    std::int64_t lifetimeBytesSent = 0;
    std::int64_t requestCount = 0;
    std::int64_t lifetimeSendfileBytes = 0;

    // ---- lifecycle (HLSLocalServer.cpp)
    void start();
    void stop();
    // Waits for the server's loop and workers (a worker ending the server itself goes on alone).
    void joinThreads();
    bool stopping() const;
    std::uint16_t listeningPort() const;
    // The core's own events as log lines.
    void noteEvent(const platform::HTTPServerEvent& event);

    // ---- answers (HLSLocalServer+Connections.cpp)
    // Counts the request and checks it, on the core's loop thread: UTF-8, a request line, the path
    // token. Logs and answers a wrong token with 404; anything else that fails closes unanswered.
    platform::HTTPAdmission admit(const HLSRequest& request);
    // Answers one admitted request on a worker; false when the connection must close.
    bool handleAdmitted(platform::HTTPExchange& exchange);
    bool routeRequest(platform::HTTPExchange& exchange, const HLSRequest& request, const std::string& route,
                      bool headOnly);
    bool serveMediaPlaylist(platform::HTTPExchange& exchange, const HLSRequest& request, const std::string& route,
                            bool headOnly);
    bool serveRelay(platform::HTTPExchange& exchange, const HLSRequest& request, const std::string& route,
                    bool headOnly);
    bool serveSegment(platform::HTTPExchange& exchange, const HLSRequest& request, std::int64_t index,
                      const std::string& route, bool headOnly);
    // A segment on disk: the part its Range asks for, or the whole; an answer that carries every
    // byte is noted to the provider.
    bool respondFile(platform::HTTPExchange& exchange, const HLSRequest& request, const std::string& route,
                     HLSSegmentProvider& provider, const std::filesystem::path& file, std::int64_t index,
                     bool headOnly);

    // ---- writing (HLSLocalServer+Connections.cpp)
    bool sendAll(platform::HTTPExchange& exchange, std::string_view bytes, const std::string& label);
    bool sendAll(LiveExchange& exchange, std::string_view bytes, const std::string& label);
    bool respondOK(platform::HTTPExchange& exchange, const std::string& route, std::string_view body,
                   std::string_view contentType, bool headOnly);
    // The bytes of an init or media segment the server holds, or the part of them the request's
    // Range asks for. `whole`: the answer carried every byte (a media segment's delivery).
    struct SegmentAnswer {
        bool sent = false;
        bool whole = false;
    };
    SegmentAnswer respondSegmentBytes(platform::HTTPExchange& exchange, const HLSRequest& request,
                                      const std::string& route, const SegmentData& body, bool headOnly);
    bool respondUnsatisfiable(platform::HTTPExchange& exchange, const std::string& route, std::int64_t length);
    bool respondNotFound(platform::HTTPExchange& exchange, const std::string& route, const std::string& reason);
    bool respondUnavailable(platform::HTTPExchange& exchange, const std::string& route, const std::string& reason);
    bool respondMethodNotAllowed(platform::HTTPExchange& exchange, const std::string& route, const std::string& method);
    bool streamFile(int fileFd, platform::HTTPExchange& exchange, const std::string& route, std::int64_t offset,
                    std::int64_t size);
    bool respondChunkedAfterEarlyHeader(LiveExchange& exchange, const std::string& route, const SegmentData& body);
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

// "%.3f" / "%.2f" with a full stop, whatever the locale.
std::string fixed3(double value);
std::string fixed2(double value);

}  // namespace halvex
