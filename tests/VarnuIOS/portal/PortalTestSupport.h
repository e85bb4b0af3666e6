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
#include "VarnuIOS/portal/ClientDiagnostics.h"
#include "VarnuIOS/portal/CloudDownloaderConfig.h"
#include "VarnuIOS/portal/DownloaderConfig.h"
#include "VarnuIOS/portal/PortalClient.h"
#include "VarnuIOS/portal/model/EmbySilverDropClaimRequest.h"
#include "VarnuIOS/portal/model/EmbySilverDropClaimResult.h"
#include "VarnuIOS/portal/model/PortalDiceAutoBet.h"
#include "VarnuIOS/portal/model/PortalDiceBet.h"
#include "VarnuIOS/portal/model/PortalDiceBetOutcome.h"
#include "VarnuIOS/portal/model/PortalDiceKind.h"
#include "VarnuIOS/portal/model/PortalDiceOverview.h"
#include "VarnuIOS/portal/model/PortalGameKind.h"
#include "VarnuIOS/portal/model/PortalGameSnapshot.h"
#include "VarnuIOS/portal/model/PortalHorseSnapshot.h"
#include "VarnuIOS/portal/model/PortalLeaderboardSnapshot.h"
#include "VarnuIOS/portal/model/PortalLuckySnapshot.h"
#include "VarnuIOS/portal/model/PortalMutationResult.h"
#include "VarnuIOS/portal/model/PortalProfile.h"
#include "VarnuIOS/portal/model/PortalTransferPreview.h"
#include "VarnuIOS/portal/model/TelegramChallenge.h"
#include "VarnuIOS/portal/model/TelegramStatus.h"
#include "VarnuIOS/portal/model/WalletLedgerFilter.h"
#include "VarnuIOS/portal/model/WalletLedgerPage.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/core/TestEnvironment.h"
#include "tests/support/portal/FakePortal.h"
#include "tests/support/portal/RunTask.h"

namespace varnu::testing {

class PortalClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        keychain = std::make_shared<platform::Keychain>(scratch.path() / "keychain");
        platform::Keychain::setShared(keychain);
        diagnostics = std::make_shared<ClientDiagnostics>(scratch.path() / "diagnostics", &diagnosticsClock);
        runTask(diagnostics->configure(7, true));
    }
    void TearDown() override { platform::Keychain::setShared(nullptr); }

    std::unique_ptr<PortalClient> makeClient(FakePortal& on, PortalClientOptions options = {}) {
        if (!options.diagnostics) options.diagnostics = diagnostics;
        return std::make_unique<PortalClient>(on.baseURL(), storage, cookieStore, std::move(options));
    }
    std::vector<ClientDiagnosticReport> recorded() { return runTask(diagnostics->currentQueue()).reports; }

    ScratchDirectory scratch{"portal-client"};
    std::shared_ptr<platform::Keychain> keychain;
    std::shared_ptr<platform::HTTPCookieStorage> storage = std::make_shared<platform::HTTPCookieStorage>();
    KeychainCookieStore cookieStore{"com.varnu.ios.portal", "portal-cookies"};
    platform::ManualClock diagnosticsClock;
    std::shared_ptr<ClientDiagnostics> diagnostics;
    FakePortal portal;
};

}  // namespace varnu::testing
