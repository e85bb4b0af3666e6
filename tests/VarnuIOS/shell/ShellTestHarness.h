#pragma once
// What the app shell's suites share: a scratch home (keychain, settings), a fake portal on
// loopback with session, sign-in and wallet routes, a portal client on it, a private main
// executor, a ManualClock and recorders of the background-refresh scheduling. A test ends once
// every task it started has ended, so none resumes after it on its freed settings, keychain,
// clock or servers.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/ManualClock.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Network/HTTPCookieStorage.h"
#include "Platform/Security/Keychain.h"
#include "VarnuIOS/model/chat/PortalChatTimelineStore.h"
#include "VarnuIOS/portal/ClientDiagnostics.h"
#include "VarnuIOS/portal/PortalClient.h"
#include "VarnuIOS/session/AppModel.h"
#include "VarnuIOS/session/VarnuAppServices.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/core/StraySettings.h"
#include "tests/support/core/TasksEnd.h"
#include "tests/support/core/TestEnvironment.h"
#include "tests/support/portal/FakePortal.h"

namespace varnu::testing {

// An account reply of the fake portal for member `id` with site uid `uid`.
inline std::string profileReply(int id, int uid, long balance = 1200) {
    return R"({"ok":true,"csrfToken":"tok","profile":{"account":{"id":)" + std::to_string(id) + R"(,"varnuUid":)" +
           std::to_string(uid) + R"(,"displayName":"小明"},"wallet":{"balance":)" + std::to_string(balance) + "}}}";
}

class ShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("VARNU_HOME", scratch.path().c_str(), 1);
        straySettings.emplace();
        keychain = std::make_shared<platform::Keychain>(scratch.path() / "keychain");
        platform::Keychain::setShared(keychain);
        diagnostics = std::make_shared<ClientDiagnostics>(scratch.path() / "diagnostics", &clock);
        PortalClientOptions options;
        options.diagnostics = diagnostics;
        options.locale = "en_US";
        client = std::make_shared<PortalClient>(portal.baseURL(), storage, KeychainCookieStore{"com.varnu.ios.portal", "portal-cookies"},
                                                options);
    }
    // Call after what the test made of the app (its window, the models it holds) is gone.
    void TearDown() override {
        model.reset();
        endTasks();
        straySettings->failOnEach();
        platform::Keychain::setShared(nullptr);
    }

    // Runs the executors until every task this test started has ended: what the released models
    // and screens cancelled (a portal reply still on its way) resumes here, before the settings,
    // keychain, clock and servers it uses go. A task still running past the limit is one that
    // outlives its owner, and fails the test.
    void endTasks() {
        if (!tasksEnd(executor))
            ADD_FAILURE() << tasksRunning(executor) << " tasks of the test still running as it ends";
    }

    AppModelServices services() {
        AppModelServices s;
        s.executor = &executor;
        s.clock = &clock;
        s.scheduleBackgroundRefresh = [this] { ++scheduledRefreshes; };
        s.cancelBackgroundRefresh = [this] { ++cancelledRefreshes; };
        s.chatTimeline = timeline;
        s.defaults = &defaults;
        s.locale = "en_US";
        return s;
    }

    // Makes the model and lets its launch restore finish.
    void makeModel() {
        model = AppModel::make(client, services());
        ASSERT_TRUE(executor.runUntil([&] { return model->phase.get() != AppPhase::loading; }));
    }
    // The portal answers the session call with member 9 (uid 123456), or with "not signed in".
    void serveSession(bool signedIn) {
        if (signedIn) {
            portal.on("/api/portal/session", [](const LoopbackRequest&) { return FakePortal::json(200, profileReply(9, 123456)); });
        } else {
            portal.on("/api/portal/session",
                      [](const LoopbackRequest&) { return FakePortal::failure(401, "请先使用 Varnu UID 登录", "portal_auth_required"); });
        }
    }

    // Runs a task of the model on the private executor until it ends.
    template <class T>
    T run(platform::Task<T> task) {
        auto handle = platform::spawn(executor, std::move(task));
        if (!executor.runUntil([&] { return handle.isFinished(); }, std::chrono::seconds(20))) {
            handle.cancel();
            throw std::runtime_error("task did not finish");
        }
        return handle.result();
    }

    ScratchDirectory scratch{"shell"};
    std::optional<StraySettings> straySettings;
    std::shared_ptr<platform::Keychain> keychain;
    std::shared_ptr<platform::HTTPCookieStorage> storage = std::make_shared<platform::HTTPCookieStorage>();
    platform::ManualClock clock;
    // The app's settings (the models and screens keep theirs here, never in the process's own).
    platform::UserDefaults defaults{scratch.path() / "settings.json"};
    std::shared_ptr<ClientDiagnostics> diagnostics;
    FakePortal portal;
    std::shared_ptr<PortalClient> client;
    platform::MainExecutor executor;
    std::shared_ptr<PortalChatTimelineStore> timeline = std::make_shared<PortalChatTimelineStore>();
    int scheduledRefreshes = 0;
    int cancelledRefreshes = 0;
    std::shared_ptr<AppModel> model;
};

}  // namespace varnu::testing
