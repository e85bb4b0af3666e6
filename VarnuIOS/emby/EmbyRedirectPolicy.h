#pragma once
// EmbyRedirectPolicy: the URL-session delegate of the community's Emby client. Redirects are
// followed as the URL loading system does by default, with one exception: a redirect that would
// resend a request body (307 or 308 keep the method and the body) to another origin (scheme, host,
// port) is refused, and the 3xx answer itself becomes the task's answer. A sign-in body holds the
// member's password, which belongs to the server's origin only; the token headers are already
// dropped by the URL session on any redirect to another origin. No state: one instance serves the
// three sessions of one client, on their delegate queues, at once.
#include "Platform/Network/URLSessionDelegate.h"

namespace varnu {

class EmbyRedirectPolicy : public platform::URLSessionDelegate {
public:
    void willPerformHTTPRedirection(
        platform::URLSessionTask& task, const platform::HTTPURLResponse& response, platform::URLRequest newRequest,
        std::function<void(std::optional<platform::URLRequest>)> completionHandler) override;
};

}  // namespace varnu
