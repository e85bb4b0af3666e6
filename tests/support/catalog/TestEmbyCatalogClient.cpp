/*
 * Sends catalog requests over real URL sessions and turns item JSON into media items. Requests go
 * through one of two sessions, chosen per call, and come back as a status and raw bytes. Parsing
 * is a separate step: the caller passes an object to mediaItem, which rewrites it with the
 * presentation settings before reading any field.
 */
#include "tests/support/catalog/TestEmbyCatalogClient.h"

#include <nlohmann/json.hpp>

#include <regex>

#include "Platform/Foundation/URLComponents.h"
#include "Platform/Network/URLSession.h"
#include "VarnuIOS/model/catalog/CatalogJSON.h"
#include "VarnuIOS/model/emby/ZeroRerid.h"

namespace varnu::testing {

using platform::JSON;

namespace {

std::string trimmedSlashes(std::string text) {
    while (!text.empty() && text.front() == '/') text.erase(text.begin());
    while (!text.empty() && text.back() == '/') text.pop_back();
    return text;
}

std::shared_ptr<platform::URLSession> makeSession(double request, double resource) {
    auto configuration = platform::URLSessionConfiguration::defaultConfiguration();
    configuration.timeoutIntervalForRequest = request;
    configuration.timeoutIntervalForResource = resource;
    return platform::URLSession::create(std::move(configuration));
}

}  // namespace

CatalogPresentationSettings testPresentationSettings() {
    return {*platform::URL::parse("http://127.0.0.1:9"), "artwork.example", "image.film-db.example", "img.community.example",
            ".film-site.example"};
}

// The route probe gets much shorter limits than the main session, 5 and 8 against 30 and 90, so an
// unreachable route is given up sooner.
TestEmbyCatalogClient::TestEmbyCatalogClient(CatalogPresentationSettings settings)
    : settings_(std::move(settings)), main_(makeSession(30, 90)), routeProbe_(makeSession(5, 8)) {}

TestEmbyCatalogClient::~TestEmbyCatalogClient() {
    main_->invalidateAndCancel();
    routeProbe_->invalidateAndCancel();
}

// The arguments are taken by value so that they live in the coroutine's frame across the await.
platform::Task<EmbyCatalogReply> TestEmbyCatalogClient::sendCatalogRequest(EmbySession session, std::string path,
                                                                           std::vector<platform::URLQueryItem> query,
                                                                           EmbyCatalogURLSession urlSession) {
    auto base = platform::URLComponents::parse(trimmedSlashes(session.serverURL) + "/" + trimmedSlashes(path));
    if (!base) throw ZeroRerid::invalidServerURL();
    // Skipped for an empty list, so the parsed address is left as it was.
    if (!query.empty()) base->setQueryItems(query);
    auto url = base->url();
    if (!url) throw ZeroRerid::invalidServerURL();
    platform::URLRequest request(*url, platform::URLRequest::CachePolicy::useProtocolCachePolicy, 60);
    request.setValue("application/json", "Accept");
    request.setValue("VarnuIOS/0.7.0", "User-Agent");
    std::string authorization = "MediaBrowser Client=\"Varnu\", Device=\"iOS\", DeviceId=\"" + session.deviceID + "\", Version=\"0.7.0\"";
    // The token goes into both this header and X-Emby-Token, or into neither when the session has
    // none.
    if (!session.accessToken.empty()) authorization += ", Token=\"" + session.accessToken + "\"";
    request.setValue(authorization, "X-Emby-Authorization");
    if (!session.accessToken.empty()) request.setValue(session.accessToken, "X-Emby-Token");
    auto& chosen = urlSession == EmbyCatalogURLSession::routeProbe ? routeProbe_ : main_;
    auto [body, response] = co_await chosen->data(std::move(request));
    // An HTTP error status is not turned into an exception here; the caller has to check the code.
    co_return EmbyCatalogReply{response.statusCode(), std::move(body)};
}

EmbyMediaItem TestEmbyCatalogClient::mediaItem(const JSON& object, const EmbySession& session) const {
    // All reads below use the rewritten copy; reading from object would miss the presentation
    // changes.
    JSON rewritten = applyCatalogPresentation(object, session, settings_);
    EmbyMediaItem item;
    item.id = jsonText(rewritten, "Id").value_or("");
    item.name = jsonText(rewritten, "Name").value_or("");
    item.type = jsonText(rewritten, "Type").value_or("");
    item.overview = jsonText(rewritten, "Overview").value_or("");
    item.indexNumber = jsonInteger(rewritten, "IndexNumber").value_or(0);
    // Stays optional, unlike indexNumber, so an absent parent number can be told from 0.
    item.parentIndexNumber = jsonInteger(rewritten, "ParentIndexNumber");
    item.seriesID = jsonText(rewritten, "SeriesId").value_or("");
    item.seriesName = jsonText(rewritten, "SeriesName").value_or("");
    if (const JSON* userData = jsonObject(rewritten, "UserData")) {
        item.isFavorite = userData->value("IsFavorite", false);
        item.isPlayed = userData->value("Played", false);
    }
    // Runs after the fields above are set, so it works on an item that already has them.
    applyCatalogItemFields(item, rewritten);
    return item;
}

bool TestEmbyCatalogClient::hasEpisodeIdentity(const EmbyMediaItem& item) const {
    // A test's classifier replaces the pattern entirely; the name is not tried as a fallback.
    if (episodeClassifier) return episodeClassifier(item);
    // Matches anywhere in the name and in either case: "Show s01e02" counts, "Season 1 Episode 2"
    // does not. Being static, the regex is compiled once, on first use.
    static const std::regex marker("S\\d+E\\d+", std::regex::icase);
    return std::regex_search(item.name, marker);
}

}  // namespace varnu::testing
