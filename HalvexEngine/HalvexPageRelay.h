#pragma once
// The engine's origin relay on a loopback server of its own, for a page that plays an HLS stream
// itself (the window's <video> path): a page can send no header field of the stream's asset and
// reach no other origin than loopback, so it loads the stream through this relay, which admits the
// asset's origin with the asset's header fields, sends them to that origin only and rewrites the
// playlists so that the page's requests of that origin come back through it
// (HalvexEngine/remux/serve/HLSOriginRelay.h says what reaches which origin).
//
// Shared: whoever routes a page through it keeps it; any thread.
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Foundation/URL.h"

namespace halvex {

class HLSLocalServer;
class HLSOriginRelay;

class HalvexPageRelay {
public:
    using HeaderMap = std::map<std::string, std::string>;

    // A relay with its loopback server listening on 127.0.0.1. Throws what starting the server
    // throws (HLSLocalServerError).
    static std::shared_ptr<HalvexPageRelay> start();
    // Stops as stop() does.
    ~HalvexPageRelay();
    HalvexPageRelay(const HalvexPageRelay&) = delete;
    HalvexPageRelay& operator=(const HalvexPageRelay&) = delete;

    // The loopback address the page loads `url` through, its origin admitted into the relay with
    // `headers`; nothing for a URL the relay cannot fetch (no http or https origin) or after stop().
    std::optional<platform::URL> route(const platform::URL& url, const HeaderMap& headers) const;
    // Stops the server (every connection ends at once) and cancels every upstream exchange.
    void stop();

private:
    HalvexPageRelay(std::shared_ptr<HLSOriginRelay> relay, std::shared_ptr<HLSLocalServer> server);
    std::shared_ptr<HLSOriginRelay> relay_;
    std::shared_ptr<HLSLocalServer> server_;
};

}  // namespace halvex
