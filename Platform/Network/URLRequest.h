#pragma once
// URLRequest: what one load asks for (URL, method, headers, body, time-out, cache policy, cookie
// handling). A value record; header calls refuse CR/LF (std::invalid_argument).
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "Platform/Foundation/Data.h"
#include "Platform/Foundation/URL.h"
#include "Platform/Network/HTTPHeaderFields.h"

namespace platform {

class URLRequest {
public:
    enum class CachePolicy { useProtocolCachePolicy, reloadIgnoringLocalCacheData, reloadIgnoringLocalAndRemoteCacheData };

    // `timeoutInterval`: seconds allowed between bytes (0 or less: no limit from the request).
    explicit URLRequest(URL url, CachePolicy cachePolicy = CachePolicy::useProtocolCachePolicy, double timeoutInterval = 60.0)
        : url(std::move(url)), cachePolicy(cachePolicy), timeoutInterval(timeoutInterval) {}
    // The same from URL text; throws std::invalid_argument when the text is no URL.
    explicit URLRequest(std::string_view urlText, CachePolicy cachePolicy = CachePolicy::useProtocolCachePolicy,
                        double timeoutInterval = 60.0)
        : URLRequest(parsed(urlText), cachePolicy, timeoutInterval) {}

    URL url;  // loads only when absolute http or https
    std::string httpMethod = "GET";  // an HTTP token; a load with any other text fails with badURL, unsent
    CachePolicy cachePolicy = CachePolicy::useProtocolCachePolicy;
    double timeoutInterval = 60.0;
    bool httpShouldHandleCookies = true;
    std::optional<Data> httpBody;

    // Sets (replaces) a header; nullopt removes it.
    void setValue(std::optional<std::string_view> value, std::string_view field) { headers_.set(field, value); }
    void addValue(std::string_view value, std::string_view field) { headers_.add(field, value); }
    std::optional<std::string> value(std::string_view field) const { return headers_.value(field); }
    const HTTPHeaderFields& allHTTPHeaderFields() const { return headers_; }
    HTTPHeaderFields& headerFields() { return headers_; }

    bool operator==(const URLRequest&) const = default;

private:
    static URL parsed(std::string_view text) {
        auto url = URL::parse(text);
        if (!url) throw std::invalid_argument("not a URL: " + std::string(text));
        return *url;
    }
    HTTPHeaderFields headers_;
};

}  // namespace platform
