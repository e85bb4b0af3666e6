/*
 * Builds the process's own set of services and resolves its optional overrides. An accessor hands
 * back the injected object when its pointer is set and the process-wide one otherwise, so a
 * default is looked up only when it is needed.
 */
#include "VarnuIOS/session/VarnuAppServices.h"

#include <string>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/SystemClock.h"
#include "Platform/Network/HTTPCookieStorage.h"
#include "Platform/System/Application.h"
#include "VarnuIOS/catalog/MobileDirectoryMetrics.h"
#include "VarnuIOS/portal/ClientDiagnostics.h"
#include "VarnuIOS/portal/PortalBaseURL.h"

namespace varnu {

std::shared_ptr<VarnuAppServices> VarnuAppServices::standard() {
    auto services = std::make_shared<VarnuAppServices>(portalBaseURL());
    services->cookieStorage = platform::HTTPCookieStorage::shared();
    // The portal's catalog-directory requests count in the directory's metrics report.
    services->clientOptions.recordDirectoryRequest = [](const std::string& phase) {
        // Looks up the shared metrics at each request, so the callback captures nothing and
        // doesn't keep these services alive.
        MobileDirectoryMetrics::shared().recordRequest(phase);
    };
    return services;
}

// The reference is to an object that this struct doesn't own, so an injected executor must outlive
// its users.
platform::Executor& VarnuAppServices::mainExecutor() const { return executor ? *executor : platform::mainExecutor(); }
platform::Clock& VarnuAppServices::systemClock() const { return clock ? *clock : platform::systemClock(); }
platform::Application& VarnuAppServices::sharedApplication() const {
    return application ? *application : platform::Application::shared();
}
ClientDiagnostics& VarnuAppServices::clientDiagnostics() const {
    return diagnostics ? *diagnostics : *ClientDiagnostics::shared();
}

}  // namespace varnu
