#pragma once
// What an AppUpdateService takes from its surroundings: the release host (the deployment's
// setting unless given), the executor of its state, the clock of the manifest read's limit and,
// for the test suites' loopback release host only, extra trusted roots,
// a resolver of the host's name and the port its well-known port stands for, and the folder saved
// packages go to. The app leaves all of them empty. A plain value.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Network/IPAddress.h"

namespace platform {
class Clock;
class Executor;
}  // namespace platform

namespace varnu {

struct AppUpdateServiceOptions {
    std::string releaseHost;                 // empty: appReleaseHost()
    platform::Executor* executor = nullptr;  // where the card starts the service's work; null: the main executor
    platform::Clock* clock = nullptr;        // null: the system's
    std::vector<std::string> additionalTrustedRootCertificatesPEM;
    std::function<std::optional<std::vector<platform::IPAddress>>(const std::string& host)> hostResolver;
    std::function<std::optional<int>(const std::string& host, int port)> connectPort;
    std::optional<std::filesystem::path> downloadsDirectory;  // none: "Downloads" in Documents
};

// The host name that publishes the app's builds: VARNU_RELEASE_HOST when it is set to a host name
// (letters, digits, "-" and "." only; lower-cased), else the build's VARNU_RELEASE_DEFAULT_HOST.
// Read once; any thread.
const std::string& appReleaseHost();
// `text` lower-cased when it is a plain host name (no scheme, port, path or user), else empty.
std::string releaseHostFromSetting(std::string_view text);

}  // namespace varnu
