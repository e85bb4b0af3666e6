/*
 * Pairs one origin relay with one loopback server. Routing has the relay admit the URL before the
 * server is asked for its loopback address, and both are stopped together, by hand or on
 * destruction.
 */
#include "HalvexEngine/HalvexPageRelay.h"

#include "HalvexEngine/remux/serve/HLSLocalServer.h"
#include "HalvexEngine/remux/serve/HLSOriginRelay.h"

namespace halvex {

std::shared_ptr<HalvexPageRelay> HalvexPageRelay::start() {
    auto relay = std::make_shared<HLSOriginRelay>();
    auto server = std::make_shared<HLSLocalServer>(std::weak_ptr<HLSSegmentProvider>(), relay);
    server->start();
    // The constructor is private, which make_shared cannot reach, hence the explicit new.
    return std::shared_ptr<HalvexPageRelay>(new HalvexPageRelay(std::move(relay), std::move(server)));
}

HalvexPageRelay::HalvexPageRelay(std::shared_ptr<HLSOriginRelay> relay, std::shared_ptr<HLSLocalServer> server)
    : relay_(std::move(relay)), server_(std::move(server)) {}

HalvexPageRelay::~HalvexPageRelay() { stop(); }

std::optional<platform::URL> HalvexPageRelay::route(const platform::URL& url, const HeaderMap& headers) const {
    if (!relay_->admit(url, headers)) return std::nullopt;
    return server_->relayURL(url);
}

void HalvexPageRelay::stop() {
    server_->stop();
    relay_->invalidateSession();
}

}  // namespace halvex
