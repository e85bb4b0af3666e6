#pragma once
// EmbyPlayerFeatureConfigClient: the player's feature configuration on the release host (the host
// of the update manifest). The Emby model makes one when it is made and keeps it; nothing fetches
// or reads the configuration yet, so the client only holds its session and the two addresses of
// the configuration file (the phone app's and the Android app's, in that order). The session is
// made on first use (a session keeps a network thread, and most models never ask for it). A
// serial-executor object; any thread may read its fields.
#include <memory>
#include <mutex>
#include <vector>

#include "Platform/Concurrency/SerialExecutor.h"
#include "Platform/Foundation/URL.h"
#include "Platform/Network/URLSessionConfiguration.h"

namespace platform {
class URLSession;
}

namespace varnu {

class EmbyPlayerFeatureConfigClient {
public:
    // An ephemeral session (request and resource time-outs 5 s, no waiting for connectivity) and
    // the two configuration addresses on `releaseHost`.
    explicit EmbyPlayerFeatureConfigClient(const platform::URL& releaseHost = releaseHostURL());
    ~EmbyPlayerFeatureConfigClient();

    // Its own session: ephemeral, request and resource time-outs 5 s, no waiting for connectivity.
    std::shared_ptr<platform::URLSession> session();
    const platform::URLSessionConfiguration& configuration() const { return configuration_; }
    const std::vector<platform::URL>& urls() const { return urls_; }

    // https://<the release host the update check reads its manifest from> (appReleaseHost()).
    static platform::URL releaseHostURL();

private:
    platform::SerialExecutor executor_{"EmbyPlayerFeatureConfigClient"};
    platform::URLSessionConfiguration configuration_;
    std::mutex sessionLock_;
    std::shared_ptr<platform::URLSession> session_;
    std::vector<platform::URL> urls_;
};

}  // namespace varnu
