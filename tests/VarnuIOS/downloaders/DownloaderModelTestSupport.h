#pragma once
// The downloader model's suites: a scratch home (keychain, settings file), a private main
// executor, a ManualClock, a fake portal for the cloud copies, and a scriptable Transmission RPC
// server on loopback that records every call and can hold its replies back.
#include "tests/VarnuIOS/downloaders/DownloaderTestSupport.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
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
    // Settings the session answers with besides its version and download folder (its limits, say).
    void setSession(platform::JSON settings) {
        std::lock_guard lock(mutex_);
        session_ = std::move(settings);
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
            if (session_.is_object()) arguments.update(session_);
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
    platform::JSON session_;
    std::int64_t download_ = 0, upload_ = 0;
    bool failing_ = false, held_ = false;
    std::string failingMethod_, heldMethod_ = "torrent-get";
    std::size_t waiting_ = 0;
};

// The portal's copies of downloader configurations kept as the portal keeps them: one copy per
// kind, address and user, a backup entry with the same three replacing the copy (its id kept);
// listed and downloaded by id. Installed on a FakePortal; its state outlives the handlers.
class PortalCopies {
public:
    explicit PortalCopies(FakePortal& portal) {
        auto state = state_;
        portal.on("/api/portal/downloader-configs/backup", [state](const LoopbackRequest& request) {
            const auto body = platform::JSON::parse(request.body, nullptr, false);
            std::lock_guard lock(state->mutex);
            for (platform::JSON entry :
                 body.is_object() ? body.value("servers", platform::JSON::array()) : platform::JSON::array()) {
                if (!entry.is_object()) continue;
                std::string kind = entry.value("kind", "");
                for (char& c : kind) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                entry["kind"] = kind;
                auto held = std::find_if(state->copies.begin(), state->copies.end(), [&](const platform::JSON& copy) {
                    return copy["kind"] == kind && copy["url"] == entry.value("url", "") &&
                           copy["username"] == entry.value("username", "");
                });
                entry["id"] = held != state->copies.end() ? (*held)["id"].get<std::int64_t>() : state->nextID++;
                if (held != state->copies.end()) *held = entry;
                else state->copies.push_back(entry);
            }
            return FakePortal::json(200, R"({"ok":true})");
        });
        portal.on("/api/portal/downloader-configs", [state](const LoopbackRequest&) {
            std::lock_guard lock(state->mutex);
            return FakePortal::json(200, platform::JSON{{"ok", true}, {"configs", state->copies}}.dump());
        });
        portal.on("/api/portal/downloader-configs/download", [state](const LoopbackRequest& request) {
            const auto body = platform::JSON::parse(request.body, nullptr, false);
            const auto ids = body.is_object() ? body.value("ids", platform::JSON::array()) : platform::JSON::array();
            std::lock_guard lock(state->mutex);
            platform::JSON picked = platform::JSON::array();
            for (const auto& copy : state->copies)
                if (std::find(ids.begin(), ids.end(), copy["id"]) != ids.end()) picked.push_back(copy);
            return FakePortal::json(200, platform::JSON{{"ok", true}, {"servers", picked}}.dump());
        });
    }
    // The password of the copy of (kind, url, username); none when the portal holds no such copy.
    std::optional<std::string> passwordOf(const std::string& kind, const std::string& url,
                                          const std::string& username) const {
        std::lock_guard lock(state_->mutex);
        for (const auto& copy : state_->copies)
            if (copy["kind"] == kind && copy["url"] == url && copy["username"] == username)
                return copy.value("password", "");
        return std::nullopt;
    }
    std::size_t size() const {
        std::lock_guard lock(state_->mutex);
        return state_->copies.size();
    }

private:
    struct State {
        mutable std::mutex mutex;
        std::vector<platform::JSON> copies;
        std::int64_t nextID = 1;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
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
        portal.on("/api/portal/downloader-configs",
                  [](const LoopbackRequest&) { return FakePortal::json(200, R"({"ok":true,"configs":[]})"); });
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
