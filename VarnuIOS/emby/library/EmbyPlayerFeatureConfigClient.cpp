/*
 * Prepares the session settings and the addresses in the constructor, and creates the session
 * itself at the first session() call. The settings and addresses stay unchanged afterwards and are
 * read without a lock; the session pointer is written later, so a mutex guards it.
 */
#include "VarnuIOS/emby/library/EmbyPlayerFeatureConfigClient.h"

#include "Platform/Network/URLSession.h"
#include "VarnuIOS/settings/update/AppUpdateServiceOptions.h"

namespace varnu {

// One setting names the host for both: a deployment that moves its builds moves the configuration.
platform::URL EmbyPlayerFeatureConfigClient::releaseHostURL() {
    return *platform::URL::parse("https://" + appReleaseHost() + "/");
}

EmbyPlayerFeatureConfigClient::EmbyPlayerFeatureConfigClient(const platform::URL& releaseHost) {
    configuration_ = platform::URLSessionConfiguration::ephemeral();
    configuration_.timeoutIntervalForRequest = 5;
    configuration_.timeoutIntervalForResource = 5;
    configuration_.waitsForConnectivity = false;
    // Ephemeral: no cookies are kept or sent.
    configuration_.httpShouldSetCookies = false;
    configuration_.httpCookieStorage = nullptr;
    for (const char* path :
         {"/releases/ios/stable/player-config.json", "/releases/android/stable/player-config.json"}) {
        // An address that fails to parse is left out, so the list may hold fewer than two.
        if (auto url = platform::URL::parse(path, releaseHost)) urls_.push_back(*url);
    }
}

EmbyPlayerFeatureConfigClient::~EmbyPlayerFeatureConfigClient() = default;

std::shared_ptr<platform::URLSession> EmbyPlayerFeatureConfigClient::session() {
    std::lock_guard guard(sessionLock_);
    // Checked and set under the lock, so two first callers cannot each create a session; later
    // callers share the first one.
    if (!session_) session_ = platform::URLSession::create(configuration_);
    return session_;
}

}  // namespace varnu
