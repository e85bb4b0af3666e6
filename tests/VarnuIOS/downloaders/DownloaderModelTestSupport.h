#pragma once
// The downloader model's suites: a scratch home (keychain, settings file), a private main
// executor, a ManualClock, a fake portal for the cloud copies, and a scriptable Transmission RPC
// server on loopback that records every call and can hold its replies back.
#include "tests/VarnuIOS/downloaders/DownloaderTestSupport.h"

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <mutex>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/ManualClock.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Foundation/JSON.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Network/HTTPCookieStorage.h"
#include "VarnuIOS/downloaders/DownloaderModel.h"
#include "VarnuIOS/portal/PortalClient.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/http/LoopbackHTTPServer.h"
#include "tests/support/portal/FakePortal.h"

namespace varnu::testing {

// A Transmission RPC server: session-get, session-stats, torrent-get (the torrents set here),
// free-space, and success for every other method, each call recorded. hold() makes the next
// torrent-get replies wait until release().
class FakeTransmission {
public:
    FakeTransmission() {
        server.route("/transmission/rpc", [this](const LoopbackRequest& request) { return answer(request); });
    }
    ~FakeTransmission() {
        release();
        server.stop();
    }
    std::string url() const { return server.origin(); }

    void setTorrents(platform::JSON list) {
        std::lock_guard lock(mutex_);
        torrents_ = std::move(list);
    }
    void setSpeeds(std::int64_t download, std::int64_t upload) {
        std::lock_guard lock(mutex_);
        download_ = download, upload_ = upload;
    }
    void setFailing(bool failing) {
        std::lock_guard lock(mutex_);
        failing_ = failing;
    }
    void failMethod(std::string method) {
        std::lock_guard lock(mutex_);
        failingMethod_ = std::move(method);
    }
    // Holds the answers to `method` (the task list's reads by default) until release().
    void hold(std::string method = "torrent-get") {
        std::lock_guard lock(mutex_);
        held_ = true;
        heldMethod_ = std::move(method);
    }
    void release() {
        std::lock_guard lock(mutex_);
        held_ = false;
        wake_.notify_all();
    }
    std::size_t waiting() const {
        std::lock_guard lock(mutex_);
        return waiting_;
    }
    // Every call's {"method","arguments"}, in arrival order, or those of one method.
    std::vector<platform::JSON> calls(const std::string& method = {}) const {
        std::vector<platform::JSON> list;
        for (const auto& request : server.requests()) {
            auto body = platform::JSON::parse(request.body, nullptr, false);
            if (method.empty() || body.value("method", "") == method) list.push_back(body);
        }
        return list;
    }

    LoopbackHTTPServer server;

private:
    LoopbackResponse answer(const LoopbackRequest& request) {
        auto body = platform::JSON::parse(request.body, nullptr, false);
        const std::string method = body.is_object() ? body.value("method", "") : "";
        std::unique_lock lock(mutex_);
        if (failing_ || method == failingMethod_) return LoopbackResponse::text(500, "");
        platform::JSON arguments = platform::JSON::object();
        if (method == "session-get") {
            arguments = {{"version", "3.00"}, {"download-dir", "/dl"}};
        } else if (method == "session-stats") {
            arguments = {{"downloadSpeed", download_}, {"uploadSpeed", upload_}};
        }
        if (method == heldMethod_) {
            ++waiting_;
            wake_.wait(lock, [&] { return !held_; });
            --waiting_;
        }
        if (method == "torrent-get") {
            arguments = {{"torrents", torrents_}};
        } else if (method == "free-space") {
            arguments = {{"size-bytes", 1000}};
        }
        platform::JSON reply = {{"result", "success"}, {"arguments", arguments}};
        return LoopbackResponse::text(200, reply.dump(), "application/json");
    }

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    platform::JSON torrents_ = platform::JSON::array();
    std::int64_t download_ = 0, upload_ = 0;
    bool failing_ = false, held_ = false;
    std::string failingMethod_, heldMethod_ = "torrent-get";
    std::size_t waiting_ = 0;
};

class ModelTest : public KeychainHome {
protected:
    void SetUp() override {
        KeychainHome::SetUp();
        defaults = std::make_unique<platform::UserDefaults>(scratch.path() / "settings.json");
        PortalClientOptions options;
        options.locale = "en_US";
        portalClient = std::make_shared<PortalClient>(portal.baseURL(), std::make_shared<platform::HTTPCookieStorage>(),
                                                      KeychainCookieStore{"com.varnu.ios.portal", "portal-cookies"}, options);
        portal.on("/api/portal/downloader-configs/backup", [](const LoopbackRequest&) { return FakePortal::json(200, R"({"ok":true})"); });
    }
    void TearDown() override {
        model.reset();
        // A reply still on its way resumes on this executor: every task the model started ends
        // before the settings, keychain and servers go (waiting for that, not for a spell of quiet,
        // keeps a late reply from resuming one in the next test on this test's freed state).
        const auto running = [&] { return executor.lifetime()->liveRoots(); };
        const bool ended = eventually([&] { return running() == 0; }, std::chrono::seconds(20),
                                      [&] { executor.runUntilIdle(); });
        EXPECT_TRUE(ended) << running() << " tasks of the model still running as the test ends";
        KeychainHome::TearDown();
    }

    void makeModel() {
        DownloaderModelServices services;
        services.executor = &executor;
        services.clock = &clock;
        model = DownloaderModel::make(client, *defaults, "com.varnu.ios.downloaders", "varnu.downloader.configs", portalClient, services);
    }
    // Stores `configs` (with passwords) as a previous launch left them.
    void storeConfigs(const std::vector<DownloaderStore::Entry>& entries) {
        DownloaderStore{defaults.get(), SecureTextStore{"com.varnu.ios.downloaders"}, "varnu.downloader.configs"}.save(entries);
    }
    // Makes the model with one Transmission downloader on `fake`, selected and refreshed once.
    void makeModelWith(FakeTransmission& fake, std::string id = "TR-1") {
        makeModelOn(DownloaderKind::transmission, fake.url(), std::move(id));
    }
    // The same with one downloader of `kind` at `url`.
    void makeModelOn(DownloaderKind kind, const std::string& url, std::string id) {
        auto config = downloaderConfig(kind, url, "u", std::move(id));
        config.isDefault = true;
        storeConfigs({{config, "pw"}});
        makeModel();
        ASSERT_TRUE(executor.runUntil([&] { return !model->servers->empty() && model->servers->front().connected; }));
        executor.runUntilIdle();
    }

    // Runs a task of the model on the private main executor, driving it, until the task ends.
    template <class T>
    T run(platform::Task<T> task) {
        platform::BlockingWaitOptions options;
        options.executor = &executor;
        options.timeLimit = std::chrono::seconds(30);
        options.whileWaiting = [this] { executor.runUntilIdle(); };
        return platform::blockingWait(std::move(task), std::move(options));
    }

    std::unique_ptr<platform::UserDefaults> defaults;
    platform::MainExecutor executor;
    platform::ManualClock clock;
    FakePortal portal;
    std::shared_ptr<PortalClient> portalClient;
    std::shared_ptr<DownloaderClient> client = std::make_shared<DownloaderClient>(quickClientOptions());
    std::shared_ptr<DownloaderModel> model;
};

// A torrent of the Transmission fake.
inline platform::JSON torrent(int id, std::string name, int status, std::string dir = "/dl") {
    return {{"id", id}, {"name", std::move(name)}, {"status", status}, {"downloadDir", std::move(dir)}, {"percentDone", status == 6 ? 1.0 : 0.5}};
}

}  // namespace varnu::testing
