#include "HalvexEngine/io/CredentialHeaders.h"

#include <algorithm>

#include "HalvexEngine/io/private/ReaderText.h"
#include "Platform/Network/HTTPHeaderFields.h"
#include "Platform/Network/URLRequest.h"

namespace halvex {

const std::set<std::string>& credentialHeaderNames() {
    static const std::set<std::string> names{"authorization", "proxy-authorization",  "cookie",
                                             "x-emby-token",  "x-emby-authorization", "x-mediabrowser-token"};
    return names;
}

bool isForwardableHeader(std::string_view name) {
    return credentialHeaderNames().count(detail::asciiLowered(name)) == 0;
}

bool sameOriginForCredentials(const std::optional<platform::URL>& origin,
                              const std::optional<platform::URL>& candidate) {
    if (!origin || !candidate) return false;
    auto a = origin->origin();
    auto b = candidate->origin();
    // URLOrigin lower-cases scheme and host and fills in the scheme's default port.
    return a && b && !a->host.empty() && *a == *b;
}

HTTPHeaderMap loadHeadersForTarget(const HTTPHeaderMap& loadHeaders, const platform::URL& loadURL,
                                   const platform::URL& target) {
    if (sameOriginForCredentials(loadURL, target)) return loadHeaders;
    return {};
}

platform::URLRequest redirectedRequest(const platform::URLRequest& proposed, const platform::URL& from,
                                       const std::optional<std::string>& range, const HTTPHeaderMap& loadHeaders) {
    platform::URLRequest request = proposed;
    if (range && isSafeHeaderField("Range", *range)) request.setValue(*range, "Range");
    if (!sameOriginForCredentials(from, request.url)) {
        for (const auto& name : credentialHeaderNames()) request.setValue(std::nullopt, name);
        for (const auto& [name, value] : loadHeaders) {
            if (platform::HTTPHeaderFields::isValidName(name)) request.setValue(std::nullopt, name);
        }
        return request;
    }
    applyHeaderMap(request, loadHeaders);
    return request;
}

bool isSafeHeaderField(std::string_view name, std::string_view value) {
    return platform::HTTPHeaderFields::isValidName(name) && platform::HTTPHeaderFields::isValidValue(value);
}

HTTPHeaderMap safeHeaderMap(const HTTPHeaderMap& headers, std::vector<std::string>* refusedNames) {
    HTTPHeaderMap out;
    for (const auto& [name, value] : headers) {
        if (isSafeHeaderField(name, value)) {
            out.emplace(name, value);
        } else if (refusedNames) {
            refusedNames->push_back(name);
        }
    }
    return out;
}

void applyHeaderMap(platform::URLRequest& request, const HTTPHeaderMap& headers) {
    for (const auto& [name, value] : headers) {
        if (isSafeHeaderField(name, value)) request.setValue(value, name);
    }
}

}  // namespace halvex
