/*
 * Hashes what is left of a URL once the query items that vary by token, session and device are
 * gone. The text overload parses and hands over to the URL overload, so both give one key for the
 * same address.
 */
#include "VarnuIOS/model/emby/EmbyStableCacheKey.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "Platform/Foundation/SHA256.h"
#include "Platform/Foundation/URL.h"
#include "Platform/Foundation/URLComponents.h"

namespace varnu {

std::string embyStableCacheKey(const platform::URL& url) {
    std::optional<std::string> text;
    if (auto components = platform::URLComponents::parse(url.absoluteString())) {
        if (auto items = components->queryItems()) {
            // Names are matched exactly, case included. The remaining items keep their order, so
            // the same items in another order give another key.
            std::erase_if(*items, [](const platform::URLQueryItem& item) {
                return item.name == "api_key" || item.name == "PlaySessionId" || item.name == "DeviceId";
            });
            components->setQueryItems(*items);
        }
        if (auto rebuilt = components->url()) text = rebuilt->absoluteString();
    }
    // Reached when the URL cannot be taken apart or rebuilt: the whole query goes.
    if (!text) {
        const auto& whole = url.absoluteString();
        text = whole.substr(0, whole.find('?'));
    }
    return platform::SHA256::hexDigest(*text);
}

std::string embyStableCacheKey(std::string_view urlText) {
    if (auto url = platform::URL::parse(urlText)) return embyStableCacheKey(*url);
    return platform::SHA256::hexDigest(urlText.substr(0, urlText.find('?')));
}

}  // namespace varnu
