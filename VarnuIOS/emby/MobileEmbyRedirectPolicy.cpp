/*
 * Answers each redirect exactly once, passing the new request on unchanged or refusing it with
 * nullopt.
 */
#include "VarnuIOS/emby/MobileEmbyRedirectPolicy.h"

#include "VarnuIOS/emby/EmbyServerAddress.h"

namespace varnu {

void MobileEmbyRedirectPolicy::willPerformHTTPRedirection(platform::URLSessionTask&, const platform::HTTPURLResponse& response,
                                                          platform::URLRequest newRequest,
                                                          std::function<void(std::optional<platform::URLRequest>)> completionHandler) {
    // An answer that came over http fails this test too, even when the target is the same address.
    if (isSameEmbyOrigin(newRequest.url, response.url())) {
        completionHandler(std::move(newRequest));
    } else {
        completionHandler(std::nullopt);
    }
}

}  // namespace varnu
