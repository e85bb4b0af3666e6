/*
 * Surrounds each portal client test with objects of its own and gives the test access to them.
 * Before a test, a keychain in a scratch directory becomes the shared one, and diagnostics on a
 * manual clock are configured; afterwards the shared keychain is taken away again. Clients made on
 * a fake portal are all built from the same storage, cookie store and diagnostics, so a test can
 * seed these before making a client and read them back after a call. Errors and recorded reports
 * come back as plain values that can be compared.
 */
#pragma once
// What the portal client suites share: a scratch keychain, a fresh cookie storage, a diagnostics
// object of their own (configured for member 7) and a fake portal, with a client made on it; and
// the records the client's endpoint methods return, which PortalClient.h only declares.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>

#include "Platform/Concurrency/ManualClock.h"
#include "Platform/Network/HTTPCookieStorage.h"
#include "Platform/Security/Keychain.h"
#include "VarnuIOS/model/portal/EmbySilverDropClaimRequest.h"
#include "VarnuIOS/model/portal/EmbySilverDropClaimResult.h"
#include "VarnuIOS/model/portal/PortalDiceAutoBet.h"
#include "VarnuIOS/model/portal/PortalDiceBet.h"
#include "VarnuIOS/model/portal/PortalDiceBetOutcome.h"
#include "VarnuIOS/model/portal/PortalDiceKind.h"
#include "VarnuIOS/model/portal/PortalDiceOverview.h"
#include "VarnuIOS/model/portal/PortalGameKind.h"
#include "VarnuIOS/model/portal/PortalGameSnapshot.h"
#include "VarnuIOS/model/portal/PortalHorseSnapshot.h"
#include "VarnuIOS/model/portal/PortalLeaderboardSnapshot.h"
#include "VarnuIOS/model/portal/PortalLuckySnapshot.h"
#include "VarnuIOS/model/portal/PortalMutationResult.h"
#include "VarnuIOS/model/portal/PortalProfile.h"
#include "VarnuIOS/model/portal/PortalTransferPreview.h"
#include "VarnuIOS/model/portal/TelegramChallenge.h"
#include "VarnuIOS/model/portal/TelegramStatus.h"
#include "VarnuIOS/model/portal/WalletLedgerFilter.h"
#include "VarnuIOS/model/portal/WalletLedgerPage.h"
#include "VarnuIOS/portal/ClientDiagnostics.h"
#include "VarnuIOS/portal/CloudDownloaderConfig.h"
#include "VarnuIOS/portal/DownloaderConfig.h"
#include "VarnuIOS/portal/PortalClient.h"
#include "VarnuIOS/portal/PortalError.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/core/TestEnvironment.h"
#include "tests/support/portal/FakePortal.h"
#include "tests/support/portal/RunTask.h"

namespace varnu::testing {

class PortalClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        keychain = std::make_shared<platform::Keychain>(scratch.path() / "keychain");
        // The cookie store is constructed without a keychain, so the scratch one has to be shared
        // before a test loads or saves cookies.
        platform::Keychain::setShared(keychain);
        diagnostics = std::make_shared<ClientDiagnostics>(scratch.path() / "diagnostics", &diagnosticsClock);
        runTask(diagnostics->configure(7, true));
    }
    // The shared pointer outlives the fixture; without this reset the next user would find a
    // keychain whose scratch directory belongs to a finished test.
    void TearDown() override { platform::Keychain::setShared(nullptr); }

    std::unique_ptr<PortalClient> makeClient(FakePortal& on, PortalClientOptions options = {}) {
        // Diagnostics supplied by the test win; otherwise the client gets the fixture's, which
        // recorded() reads.
        if (!options.diagnostics) options.diagnostics = diagnostics;
        return std::make_unique<PortalClient>(on.baseURL(), storage, cookieStore, std::move(options));
    }
    std::vector<ClientDiagnosticReport> recorded() { return runTask(diagnostics->currentQueue()).reports; }
    // The PortalError `f` throws; a failure of the test when it throws none or another error.
    template <class F>
    static PortalError portalErrorOf(F&& f) {
        try {
            f();
        } catch (const PortalError& error) {
            return error;
        } catch (const std::exception& other) {
            // ADD_FAILURE marks the test as failed but does not leave the function, so a value
            // must still be returned. It may happen to equal the error the caller expects, but the
            // test has failed already.
            ADD_FAILURE() << "other error: " << other.what();
            return PortalError::invalidResponse();
        }
        ADD_FAILURE() << "no PortalError";
        return PortalError::invalidResponse();
    }

    // Declared first so that it is destroyed last, after the keychain and the diagnostics that
    // were given paths inside it.
    ScratchDirectory scratch{"portal-client"};
    std::shared_ptr<platform::Keychain> keychain;
    std::shared_ptr<platform::HTTPCookieStorage> storage = std::make_shared<platform::HTTPCookieStorage>();
    KeychainCookieStore cookieStore{"com.varnu.ios.portal", "portal-cookies"};
    // The diagnostics hold a pointer to this clock, so it is declared before them and outlives the
    // fixture's reference to them.
    platform::ManualClock diagnosticsClock;
    std::shared_ptr<ClientDiagnostics> diagnostics;
    FakePortal portal;
};

}  // namespace varnu::testing
