#pragma once
// What the Emby client suites share: a scratch keychain and defaults file, the fake Emby server
// loaded with the library fixture, the signed-in session of its user "alice", and clients made on
// it whose partner domains are the loopback hosts.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>

#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Security/Keychain.h"
#include "VarnuIOS/emby/EmbyClient.h"
#include "VarnuIOS/model/emby/EmbyMediaItem.h"
#include "VarnuIOS/model/emby/EmbySession.h"
#include "VarnuIOS/model/emby/ZeroRerid.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/core/TestEnvironment.h"
#include "tests/support/emby/FakeEmbyServer.h"
#include "tests/support/portal/RunTask.h"

namespace varnu::testing {

inline const EmbyPartnerDomains loopbackDomains{"127.0.0.1", "localhost"};

// A film item with the fields that decide how it is played.
inline EmbyMediaItem itemOf(std::string id, std::string container, std::string path) {
    EmbyMediaItem item;
    item.id = std::move(id);
    item.type = "Movie";
    item.container = std::move(container);
    item.path = std::move(path);
    return item;
}

class EmbyClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        keychain = std::make_shared<platform::Keychain>(scratch.path() / "keychain");
        platform::Keychain::setShared(keychain);
        server().loadFixture(fixture());
    }
    void TearDown() override { platform::Keychain::setShared(nullptr); }

    virtual FakeEmbyServer& server() { return emby; }
    virtual std::string fixture() const { return "library"; }

    EmbyClientOptions options() {
        EmbyClientOptions o;
        o.defaults = &defaults;
        o.partnerDomains = loopbackDomains;
        return o;
    }
    std::unique_ptr<EmbyClient> makeClient() { return std::make_unique<EmbyClient>(std::nullopt, false, options()); }

    EmbySession session(std::size_t route = 0) { return EmbySession{server().serverURL(route), "token-alice", "u-alice", "alice", "device-1"}; }

    // The ZeroRerid a task fails with (fails the test when it succeeds or fails otherwise).
    template <class T>
    ZeroRerid embyError(platform::Task<T> task) {
        try {
            runTask(std::move(task));
        } catch (const ZeroRerid& error) {
            return error;
        } catch (const std::exception& other) {
            ADD_FAILURE() << "failed otherwise: " << other.what();
            return ZeroRerid::message("<other>");
        }
        ADD_FAILURE() << "did not fail";
        return ZeroRerid::message("<none>");
    }

    ScratchDirectory scratch{"emby-client"};
    std::shared_ptr<platform::Keychain> keychain;
    platform::UserDefaults defaults{scratch.path() / "defaults.json"};
    FakeEmbyServer emby;
};

}  // namespace varnu::testing
