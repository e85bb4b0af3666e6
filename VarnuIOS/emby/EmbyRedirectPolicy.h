#pragma once
// EmbyRedirectPolicy: the URL-session delegate of the community's Emby client. Redirects are
// followed as the URL loading system does by default, with two exceptions, both to another origin
// (scheme, host, port): a redirect that would resend a request body (307 or 308 keep the method and
// the body), and any redirect of a request that changes something on the server (every method but
// GET and HEAD: a playback report, a mark, the end of the encodings). The 3xx answer itself then
// becomes the task's answer, which the client reads as a failure. A sign-in body holds the
// member's password, which belongs to the server's origin only; a report turned into a GET at
// another origin would count as sent though the server never had it; the token headers are
// already dropped by the URL session on any redirect to another origin. No state: one instance
// serves the three sessions of one client, on their delegate queues, at once.
#include "Platform/Network/URLSessionDelegate.h"

namespace varnu {

class EmbyRedirectPolicy : public platform::URLSessionDelegate {
public:
    void willPerformHTTPRedirection(
        platform::URLSessionTask& task, const platform::HTTPURLResponse& response, platform::URLRequest newRequest,
        std::function<void(std::optional<platform::URLRequest>)> completionHandler) override;
};

}  // namespace varnu
