#include "VarnuIOS/emby/EmbyDiscIndexClient.h"

#include <cstdlib>

#include "Platform/Network/URLSession.h"
#include "VarnuIOS/model/emby/EmbyText.h"

#ifndef VARNU_EMBY_DISC_INDEX_URL
#define VARNU_EMBY_DISC_INDEX_URL "http://disc-index.varnu.invalid:9876"
#endif

namespace varnu {

namespace {

std::optional<platform::URL> serviceURL(std::string_view text) {
    auto url = platform::URL::parse(text);
    if (!url || !url->scheme() || text::lower(*url->scheme()) != "http" || !url->host() || url->host()->empty()) return std::nullopt;
    return url;
}

}  // namespace

std::size_t EmbyDiscIndexClient::CacheKeyHash::operator()(const CacheKey& key) const noexcept {
    std::hash<std::string> hash;
    std::size_t h = hash(key.userID);
    h = h * 31 + hash(key.itemID);
    return h * 31 + hash(key.mediaSourceID);
}

const platform::URL& EmbyDiscIndexClient::defaultServiceURL() {
    static const platform::URL url = [] {
        if (const char* setting = std::getenv("VARNU_EMBY_DISC_INDEX_URL"); setting && *setting) {
            if (auto chosen = serviceURL(setting)) return *chosen;
        }
        if (auto built = serviceURL(VARNU_EMBY_DISC_INDEX_URL)) return *built;
        return *platform::URL::parse("http://disc-index.varnu.invalid:9876");
    }();
    return url;
}

EmbyDiscIndexClient::EmbyDiscIndexClient(platform::URL baseURL) : baseURL_(std::move(baseURL)) {
    platform::URLSessionConfiguration configuration = platform::URLSessionConfiguration::ephemeral();
    configuration.timeoutIntervalForRequest = 4;
    configuration.timeoutIntervalForResource = 4;
    configuration.waitsForConnectivity = false;
    session_ = platform::URLSession::create(std::move(configuration));
}

EmbyDiscIndexClient::~EmbyDiscIndexClient() {
    if (session_) session_->finishTasksAndInvalidate();
}

}  // namespace varnu
