#include "VarnuIOS/emby/EmbyRedirectPolicy.h"

#include "Platform/Foundation/URL.h"
#include "Platform/Network/HTTPURLResponse.h"
#include "Platform/Network/URLRequest.h"
#include "Platform/Network/URLSessionDataTask.h"

namespace varnu {

namespace {

// A request that only reads: following it elsewhere changes nothing on any server.
bool onlyReads(const std::string& method) { return method == "GET" || method == "HEAD"; }

}  // namespace

void EmbyRedirectPolicy::willPerformHTTPRedirection(
    platform::URLSessionTask& task, const platform::HTTPURLResponse& response, platform::URLRequest newRequest,
    std::function<void(std::optional<platform::URLRequest>)> completionHandler) {
    if (!newRequest.url.isSameOrigin(response.url())) {
        // The method the caller sent: a 301, 302 or 303 turns a POST into a body-less GET, and
        // that GET elsewhere would not be the report or mark the caller made.
        const auto* dataTask = dynamic_cast<const platform::URLSessionDataTask*>(&task);
        const std::string& sent = dataTask ? dataTask->originalRequest().httpMethod : newRequest.httpMethod;
        const bool carriesBody = newRequest.httpBody && !newRequest.httpBody->empty();
        if (carriesBody || !onlyReads(sent)) {
            completionHandler(std::nullopt);
            return;
        }
    }
    completionHandler(std::move(newRequest));
}

}  // namespace varnu
