/*
 * Builds a whole signed-in app in memory for each test and lets the test ask what a notice card
 * displays. SetUp wires cookie storage, client and model together in that order, show() puts cards
 * in a window under that model, and card() walks the resulting element tree. Work posted to the
 * fixture's executor runs when SetUp, the inspector or TearDown drives it, so a test that changes
 * something has to run the executor before it looks again. card() reads the window that show()
 * creates, so show() comes first.
 */
#pragma once
// What the lottery card suites share: the app model on a portal client against the fake portal over
// https (its test root trusted, the member's session cookie stored), on a private executor and a
// ManualClock, and a window showing lottery notice cards.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/ManualClock.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Network/HTTPCookieStorage.h"
#include "Platform/Security/Keychain.h"
#include "Platform/System/NotificationCenter.h"
#include "Platform/UI/Element.h"
#include "Platform/UI/Inspector.h"
#include "Platform/UI/Window.h"
#include "VarnuIOS/lottery/LotteryViews.h"
#include "VarnuIOS/model/chat/PortalChatTimelineStore.h"
#include "VarnuIOS/portal/PortalClient.h"
#include "VarnuIOS/session/AppModel.h"
#include "tests/support/core/TestEnvironment.h"
#include "tests/support/http/TestCertificate.h"
#include "tests/support/portal/FakeLottery.h"
#include "tests/support/portal/FakePortal.h"

namespace varnu::testing {

// A picture's header as the portal's poster endpoint would send it (enough for the app's check).
inline std::string posterBytes() {
    // The 8-byte PNG signature.
    std::string png = "\x89PNG\r\n\x1a\n";
    // Lengths are passed explicitly because a plain literal would end at its first zero byte. The
    // chunk length 0x0d is the 13 bytes of IHDR: 16 by 16 pixels, 8 bits a channel, colour type 6
    // (RGBA).
    png += std::string("\0\0\0\x0d", 4) + "IHDR" + std::string("\0\0\0\x10\0\0\0\x10\x08\x06\0\0\0", 13);
    // Zeros stand where the checksum and later chunks would be, so the result is 45 bytes with a
    // readable header and no pixel data.
    return png + std::string(16, '\0');
}

class LotteryCardsTest : public ::testing::Test {
protected:
    void SetUp() override {
        keychain = std::make_shared<platform::Keychain>(scratch.path() / "keychain");
        // Process-wide state, so TearDown has to clear it again.
        platform::Keychain::setShared(keychain);
        portal.on("/api/portal/session",
                  [](const LoopbackRequest&) { return FakePortal::json(200, R"({"ok":true,"csrfToken":"tok"})"); });
        PortalClientOptions options;
        options.locale = "en_US";
        // The certificate is self-signed, so it is its own root.
        options.additionalTrustedRootCertificatesPEM = {certificate.certificatePEM};
        client = std::make_shared<PortalClient>(portal.baseURL(), storage,
                                                KeychainCookieStore{"com.varnu.ios.portal", "portal-cookies"}, options);
        // The client already holds this same storage object, so cookies added now still reach it,
        // and they are there before the model is made.
        for (const auto& cookie :
             PortalClient::cookies("varnu_portal_session=member-9; Path=/; Secure", portal.baseURL()))
            storage->setCookie(cookie);
        AppModelServices services;
        // The model gets plain pointers to the fixture's members, which therefore have to outlive
        // it.
        services.executor = &executor;
        services.clock = &clock;
        services.chatTimeline = std::make_shared<PortalChatTimelineStore>();
        services.notificationCenter = &center;
        services.defaults = &defaults;
        services.locale = "en_US";
        app = AppModel::make(client, services);
        executor.runUntilIdle();
    }
    // The inspector refers to the window, so it goes first, and the model follows. The executor is
    // then drained while the members that queued work may touch still exist, and the shared
    // keychain is cleared last.
    void TearDown() override {
        inspector.reset();
        window.reset();
        app.reset();
        for (int i = 0; i < 20; ++i) executor.runUntilIdle();
        platform::Keychain::setShared(nullptr);
    }
    void show(std::vector<std::pair<ChatLotteryNotice, std::string>> notices) {
        std::vector<platform::ui::Node> cards;
        for (auto& [notice, text] : notices) {
            platform::ui::Node card = platform::ui::view<LotteryNoticeCard>(notice, text);
            // card() finds a card by this identifier, so ids must differ within one call.
            card.accessibilityIdentifier("card." + std::to_string(notice.id));
            cards.push_back(card);
        }
        platform::ui::Node root = platform::ui::VStack(std::move(cards));
        root.environmentObject(app);
        window = std::make_unique<platform::ui::Window>(root, &executor);
        inspector = std::make_unique<platform::ui::Inspector>(*window, [this] { executor.runUntilIdle(); });
        inspector->settle();
    }
    // What the card of lottery `id` shows in its poster's place.
    struct Seen {
        // All three stay false when the card is absent or has no poster place.
        bool poster = false, picture = false, spinner = false;
    };
    Seen card(std::int64_t id) {
        Seen seen;
        // The flags are passed by value, so they hold for an element and its descendants but not
        // its siblings. Identifiers are compared whole: id 7 matches "card.7" and not "card.70".
        std::function<void(const platform::ui::Element&, bool, bool)> walk = [&](const platform::ui::Element& e,
                                                                                 bool inCard, bool inPoster) {
            const std::string identifier = e.node->identifier();
            if (identifier == "card." + std::to_string(id)) inCard = true;
            if (inCard && identifier == "lottery.notice.poster") inPoster = seen.poster = true;
            if (inPoster && e.kind() == platform::ui::NodeKind::image && e.node->bitmap) seen.picture = true;
            if (inPoster && e.kind() == platform::ui::NodeKind::progressView) seen.spinner = true;
            for (const auto& c : e.children) walk(*c, inCard, inPoster);
        };
        walk(window->root(), false, false);
        return seen;
    }

    // Declaration order matters: the scratch path feeds the defaults, the certificate feeds the
    // portal and the portal feeds the fake lottery. Destruction runs in reverse, so the executor
    // and clock outlast the client and model.
    ScratchDirectory scratch{"lottery-notice-card"};
    std::shared_ptr<platform::Keychain> keychain;
    TestCertificate certificate = TestCertificate::selfSigned();
    FakePortal portal{certificate};
    FakeLottery fake{portal};
    std::shared_ptr<platform::HTTPCookieStorage> storage = std::make_shared<platform::HTTPCookieStorage>();
    platform::ManualClock clock;
    platform::MainExecutor executor;
    platform::NotificationCenter center;
    platform::UserDefaults defaults{scratch.path() / "settings.json"};
    std::shared_ptr<PortalClient> client;
    std::shared_ptr<AppModel> app;
    std::unique_ptr<platform::ui::Window> window;
    std::unique_ptr<platform::ui::Inspector> inspector;
};

}  // namespace varnu::testing
