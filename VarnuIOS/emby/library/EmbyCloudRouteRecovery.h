#pragma once
// EmbyCloudRouteRecovery: the helpers that find a working session from a cloud backup: the
// distinct normalised addresses of the backup, one attempt classified as refused credentials or
// another failure, and the race that runs at most three attempts at once in address order and
// takes the first session obtained. Stateless; the race runs on its caller's executor and its
// attempts as child tasks of one group.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Concurrency/Task.h"
#include "VarnuIOS/model/emby/EmbySession.h"

namespace varnu {

struct EmbyPartnerDomains;

struct EmbyCloudRouteRecovery {
    struct Attempt {
        std::optional<EmbySession> value;
        bool rejected = false;  // the server refused the credentials (401, 403, authentication required)
    };
    using Operation = std::function<platform::Task<EmbySession>(std::string url)>;

    // Each address normalised by the community's policy, refused ones and later repeats dropped.
    static std::vector<std::string> uniqueServerURLs(const std::vector<std::string>& urls,
                                                     const EmbyPartnerDomains& domains);
    // Runs the operation for one address; never throws.
    static platform::Task<Attempt> attempt(std::string url, Operation operation);
    // The first session of the attempts (at most three running, started in order). Throws
    // EmbyCloudRouteFailure credentialsRejected when every attempt was refused, unavailable
    // otherwise, and CancellationError when the calling task is cancelled.
    static platform::Task<EmbySession> firstSuccess(std::vector<std::string> urls, Operation operation);
};

}  // namespace varnu
