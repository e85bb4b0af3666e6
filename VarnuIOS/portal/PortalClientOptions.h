#pragma once
// The seams of a PortalClient towards the rest of the process; the app leaves them at their
// defaults, tests point them at a ManualClock, their own diagnostics object and a loopback https
// portal. A plain value.
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {
class Clock;
class UserDefaults;
}

namespace varnu {

class ClientDiagnostics;

struct PortalClientOptions {
    platform::Clock* clock = nullptr;                // cookie expiry and waits; null: the system clock
    std::shared_ptr<ClientDiagnostics> diagnostics;  // null: ClientDiagnostics::shared()
    // Counts a catalog-directory request by its phase; called on the main executor.
    std::function<void(const std::string& phase)> recordDirectoryRequest;
    // Where a profile's remembered forum name is kept ("varnu.identity.forum-name."); null: the
    // standard settings. The app's own settings store, so the names live beside its other keys.
    platform::UserDefaults* defaults = nullptr;
    // The locale of amounts written into messages; empty: the current locale.
    std::string locale;
    // Extra trusted roots (PEM) for a loopback https portal in tests.
    std::vector<std::string> additionalTrustedRootCertificatesPEM;
};

}  // namespace varnu
