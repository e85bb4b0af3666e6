/*
 * Gives each test its own portal client and site client, wired to servers on the loopback
 * interface and to state that ends with the test. SetUp installs the scratch keychain as the
 * shared one, then builds the diagnostics, the portal client and last the site client, which takes
 * the portal client and the settings. Both clients run on the same manual clock, so time in a test
 * moves as the test says. The static shared keychain is the one piece of state outside the
 * fixture, and TearDown clears it.
 */
#pragma once
// What the site client suites share: a scratch keychain and in-memory settings, a manual clock, a
// loopback https site and an https fake portal (one test certificate both trust), and a portal
// client and a site client made on them. The site serves the saved pages of fixtures/.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>

#include "Platform/Concurrency/ManualClock.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Network/HTTPCookieStorage.h"
#include "Platform/Security/Keychain.h"
#include "VarnuIOS/portal/ClientDiagnostics.h"
#include "VarnuIOS/portal/PortalClient.h"
#include "VarnuIOS/site/SiteResourceClient.h"
#include "tests/VarnuIOS/site/SiteFixtures.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/core/TestEnvironment.h"
#include "tests/support/http/LoopbackHTTPServer.h"
#include "tests/support/http/TestCertificate.h"
#include "tests/support/portal/FakePortal.h"
#include "tests/support/portal/RunTask.h"

namespace varnu::testing {

inline LoopbackResponse htmlPage(std::string body, int status = 200) {
    return LoopbackResponse::text(status, std::move(body), "text/html; charset=utf-8");
}

class SiteClientTest : public ::testing::Test {
protected:
    // The order matters: the shared keychain is set before a client is made, and makeClient()
    // comes last because it reads portalClient and settings as they stand at that moment.
    void SetUp() override {
        keychain = std::make_shared<platform::Keychain>(scratch.path() / "keychain");
        platform::Keychain::setShared(keychain);
        diagnostics = std::make_shared<ClientDiagnostics>(scratch.path() / "diagnostics", &clock);
        runTask(diagnostics->configure(7, true));
        PortalClientOptions portalOptions;
        portalOptions.diagnostics = diagnostics;
        portalOptions.clock = &clock;
        portalOptions.additionalTrustedRootCertificatesPEM = {certificate.certificatePEM};
        portalClient = std::make_shared<PortalClient>(portal.baseURL(), std::make_shared<platform::HTTPCookieStorage>(),
                                                      KeychainCookieStore{"com.varnu.ios.portal", "portal-cookies"},
                                                      portalOptions);
        // The server's origin goes through the same parser as a user's setting, which keeps the
        // port. The result is dereferenced unchecked, so the origin must stay https and without a
        // path.
        settings.baseURL = *SiteSettings::baseURLFromSetting(site.origin());
        settings.imageHost = "img.site.test";
        client = makeClient();
    }
    // The shared keychain is static and would otherwise carry over into the next test. The
    // fixture's own pointer keeps the object alive until the members are destroyed.
    void TearDown() override { platform::Keychain::setShared(nullptr); }

    // A test may call this again for another client on the same portal client, clock and defaults,
    // for example after changing settings.
    std::shared_ptr<SiteResourceClient> makeClient() {
        SiteResourceClientOptions options;
        options.clock = &clock;
        options.defaults = &defaults;
        options.additionalTrustedRootCertificatesPEM = {certificate.certificatePEM};
        return std::make_shared<SiteResourceClient>(portalClient, settings, options);
    }

    std::string stored() { return runTask(client->storedCookie()); }
    std::int64_t storedTime() { return runTask(client->cookieUpdatedAt()); }
    // Whole milliseconds since the clock's epoch. The cast truncates, so 1.9 ms counts as 1.
    std::int64_t nowMs() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count();
    }

    // The order of declaration counts, because members are destroyed in reverse. The clients come
    // after the clock and defaults they hold by raw pointer, and the directory outlives what is
    // kept in it.
    ScratchDirectory scratch{"site-client"};
    std::shared_ptr<platform::Keychain> keychain;
    platform::UserDefaults defaults{""};
    platform::ManualClock clock;
    std::shared_ptr<ClientDiagnostics> diagnostics;
    // Must precede site and portal, whose initializers take it.
    TestCertificate certificate = TestCertificate::selfSigned();
    LoopbackHTTPServer site{certificate};
    FakePortal portal{certificate};
    std::shared_ptr<PortalClient> portalClient;
    SiteSettings settings;
    std::shared_ptr<SiteResourceClient> client;
};

}  // namespace varnu::testing
