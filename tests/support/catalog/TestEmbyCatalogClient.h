#pragma once
// An EmbyCatalogClient for tests, standing where the Emby client will: catalog requests go over a
// real URLSession (a main one and a route-probe one) to a loopback fake Emby server, with the URL
// joining and the headers the Emby client uses; items are parsed with the catalog presentation
// applied first, reading the fields the catalog relies on. The episode classifier is a simple
// "S<n>E<n>" reader unless a test sets its own. Requests it sent are on the fake server's log.
#include <functional>
#include <memory>

#include "VarnuIOS/catalog/CatalogPresentation.h"
#include "VarnuIOS/catalog/emby/EmbyCatalogClient.h"

namespace platform {
class URLSession;
}

namespace varnu::testing {

class TestEmbyCatalogClient : public EmbyCatalogClient {
public:
    explicit TestEmbyCatalogClient(CatalogPresentationSettings settings);
    ~TestEmbyCatalogClient() override;

    platform::Task<EmbyCatalogReply> sendCatalogRequest(EmbySession session, std::string path, std::vector<platform::URLQueryItem> query,
                                                        EmbyCatalogURLSession urlSession) override;
    EmbyMediaItem mediaItem(const platform::JSON& object, const EmbySession& session) const override;
    bool hasEpisodeIdentity(const EmbyMediaItem& item) const override;

    std::function<bool(const EmbyMediaItem&)> episodeClassifier;

private:
    CatalogPresentationSettings settings_;
    std::shared_ptr<platform::URLSession> main_;
    std::shared_ptr<platform::URLSession> routeProbe_;
};

// Settings with a loopback portal base and the hosts "artwork.example", "image.film-db.example",
// "img.community.example" and ".film-site.example".
CatalogPresentationSettings testPresentationSettings();

}  // namespace varnu::testing
