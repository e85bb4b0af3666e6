#pragma once
// What the app's views take from the process: the portal address, cookie storage and keychain
// item of the portal clients, the executor and clock of the models, client diagnostics, the
// notification and application stand-ins, the background-refresh scheduling of the application
// delegate, the avatar folder, the settings store, and the Emby address policy and library
// snapshot folder of the community's Emby model, and where the community site is. standard() is the app's; tests make their
// own (a fake portal, a private executor, a ManualClock). Installed by RootView as an environment
// object. A plain value shared by pointer.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Foundation/URL.h"
#include "VarnuIOS/emby/EmbyPartnerDomains.h"
#include "VarnuIOS/keychain/KeychainCookieStore.h"
#include "VarnuIOS/notifications/NotificationStore.h"
#include "VarnuIOS/portal/PortalClientOptions.h"
#include "VarnuIOS/settings/update/AppUpdateServiceOptions.h"
#include "VarnuIOS/site/SiteSettings.h"

namespace platform {
class Application;
class Camera;
class Clock;
class Executor;
class HTTPCookieStorage;
class UserDefaults;
}  // namespace platform

namespace varnu {

class ClientDiagnostics;
class EmbyClient;
class EmbyMediaLibraryCache;
class MobileDirectoryDatabase;
class MobileDirectoryMetrics;
class MobileHybridCatalogStore;
class MobileHybridDetailStore;

struct VarnuAppServices {
    explicit VarnuAppServices(platform::URL base) : baseURL(std::move(base)) {}

    platform::URL baseURL;  // the portal's
    std::shared_ptr<platform::HTTPCookieStorage> cookieStorage;
    KeychainCookieStore cookieStore{"com.varnu.ios.portal", "portal-cookies"};
    PortalClientOptions clientOptions;
    platform::Executor* executor = nullptr;        // null: the main executor
    platform::Clock* clock = nullptr;              // null: the system clock
    std::shared_ptr<ClientDiagnostics> diagnostics;  // null: ClientDiagnostics::shared()
    NotificationStore::Services notifications;
    platform::Application* application = nullptr;  // null: Application::shared()
    std::function<void()> scheduleBackgroundRefresh;
    std::function<void()> cancelBackgroundRefresh;
    std::optional<std::filesystem::path> avatarDirectory;
    platform::UserDefaults* defaults = nullptr;    // null: the standard settings
    platform::Camera* camera = nullptr;            // null: Camera::shared()
    std::optional<EmbyPartnerDomains> embyPartnerDomains;  // none: the deployment setting
    EmbyMediaLibraryCache* embyLibraryCache = nullptr;     // null: EmbyMediaLibraryCache::shared()
    // The hybrid catalog's files and directory of the community's Emby model; null: the app's.
    MobileHybridCatalogStore* catalogStore = nullptr;
    MobileDirectoryDatabase* directoryDatabase = nullptr;
    MobileHybridDetailStore* catalogDetailStore = nullptr;
    MobileDirectoryMetrics* directoryMetrics = nullptr;
    std::optional<SiteSettings> siteSettings;              // none: the deployment setting
    std::vector<std::string> siteTrustedRootCertificatesPEM;  // loopback https sites in tests
    AppUpdateServiceOptions appUpdate;                        // the release host's; tests point it at a loopback one
    // The client of the member's own Emby servers; null: the multi-server store's own (HTTPS only,
    // restricted to the request's origin, the system's roots). Tests give one that also trusts
    // their loopback certificate.
    std::shared_ptr<EmbyClient> externalEmbyClient;

    // The app's: portalBaseURL(), the shared cookie storage, the process executors and clock.
    static std::shared_ptr<VarnuAppServices> standard();

    platform::Executor& mainExecutor() const;
    platform::Clock& systemClock() const;
    platform::Application& sharedApplication() const;
    ClientDiagnostics& clientDiagnostics() const;
};

}  // namespace varnu
