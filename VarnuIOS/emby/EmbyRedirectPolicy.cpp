#include "VarnuIOS/emby/EmbyRedirectPolicy.h"

#include "Platform/Foundation/URL.h"
#include "Platform/Network/HTTPURLResponse.h"
#include "Platform/Network/URLRequest.h"

namespace varnu {

void EmbyRedirectPolicy::willPerformHTTPRedirection(
    platform::URLSessionTask&, const platform::HTTPURLResponse& response, platform::URLRequest newRequest,
    std::function<void(std::optional<platform::URLRequest>)> completionHandler) {
    const bool carriesBody = newRequest.httpBody && !newRequest.httpBody->empty();
    if (carriesBody && !newRequest.url.isSameOrigin(response.url())) {
        completionHandler(std::nullopt);
        return;
    }
    completionHandler(std::move(newRequest));
}

}  // namespace varnu
