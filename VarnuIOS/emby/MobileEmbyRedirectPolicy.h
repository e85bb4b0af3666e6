#pragma once
// MobileEmbyRedirectPolicy: the URL-session delegate of a restricted Emby client (the member's own
// servers). A redirect is followed only when its target stays on the HTTPS origin of the answer
// that redirects (isSameEmbyOrigin); otherwise the 3xx answer itself becomes the task's answer.
// Each hop is judged against the hop before it, so an accepted chain never leaves the first
// origin. No state: one instance serves the three sessions of one client, on their delegate
// queues, at once.
#include "Platform/Network/URLSessionDelegate.h"

namespace varnu {

class MobileEmbyRedirectPolicy : public platform::URLSessionDelegate {
public:
    void willPerformHTTPRedirection(platform::URLSessionTask& task, const platform::HTTPURLResponse& response, platform::URLRequest newRequest,
                                    std::function<void(std::optional<platform::URLRequest>)> completionHandler) override;
};

}  // namespace varnu
