#pragma once
// What the Emby model suites share: a scratch home (keychain, settings file, snapshot folder), a
// private main executor driven by the test, a ManualClock for every wait and wall time, the fake
// Emby server on two routes of one server loaded with the library fixture, and models made on it
// (community policy with the loopback hosts as partner domains).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Platform/Concurrency/BlockingWait.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/ManualClock.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Security/Keychain.h"
#include "VarnuIOS/emby/EmbyClient.h"
#include "VarnuIOS/emby/library/EmbyMediaLibraryCache.h"
#include "VarnuIOS/emby/library/EmbyModel.h"
#include "VarnuIOS/emby/library/EmbyPosterImageCache.h"
#include "VarnuIOS/emby/library/EmbyPosterNetwork.h"
#include "tests/VarnuIOS/emby/library/EmbyTestEnd.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/core/TasksEnd.h"
#include "tests/support/core/TestEnvironment.h"
#include "tests/support/emby/FakeEmbyServer.h"

namespace varnu::testing {

// A poster cache in `folder`/posters whose downloads go through a network of its own, its misses in
// `folder`/misses: the process's network keeps misses for a day in the suite's Caches folder, keyed
// by the address, and an earlier run's loopback server had the same port now and then.
inline std::shared_ptr<EmbyPosterImageCache> scratchPosterCache(const std::filesystem::path& folder) {
    auto network = std::make_shared<EmbyPosterNetwork>(EmbyPosterNetwork::Options{.folder = folder / "misses"});
    return std::make_shared<EmbyPosterImageCache>(folder / "posters", EmbyPosterCacheLimits{}, nullptr,
                                                  std::move(network));
}

class EmbyModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        keychain = std::make_shared<platform::Keychain>(scratch.path() / "keychain");
        platform::Keychain::setShared(keychain);
        emby.loadFixture("library");
    }
    void TearDown() override {
        model.reset();
        // The tasks that must end first (a model's refresh, a screen's report) resume on this
        // executor, or on the process's main executor for work started there (a tap).
        endEmbyTest(executor, clock, *libraryCache);
    }
    std::size_t tasksRunning() { return varnu::testing::tasksRunning(executor); }
    bool tasksEnd() { return varnu::testing::tasksEnd(executor); }

    EmbyClientOptions clientOptions() { return embyTestClientOptions(defaults.get(), &clock); }
    EmbyModelServices services() {
        EmbyModelServices s;
        s.executor = &executor;
        s.clock = &clock;
        s.defaults = defaults.get();
        s.libraryCache = libraryCache.get();
        s.extensions = extensions;
        return s;
    }
    std::shared_ptr<EmbyModel> makeModel(std::shared_ptr<PortalClient> portal = nullptr, bool persistsRoutes = true) {
        model = EmbyModel::make(client, EmbySessionStore{}, std::move(portal), persistsRoutes, services());
        executor.runUntilIdle();
        return model;
    }
    // Runs a task on the private main executor, driving it and the clock's due timers, until it ends.
    template <class T>
    T run(platform::Task<T> task) {
        platform::BlockingWaitOptions options;
        options.executor = &executor;
        options.timeLimit = std::chrono::seconds(30);
        options.whileWaiting = [this] {
            executor.runUntilIdle();
            clock.fireDueTimers();
        };
        return platform::blockingWait(std::move(task), std::move(options));
    }
    // Drives the executor until the condition holds.
    bool until(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(20)) {
        return eventually(condition, limit, [this] {
            executor.runUntilIdle();
            clock.fireDueTimers();
        });
    }

    EmbySession aliceOn(std::size_t route) const {
        return EmbySession{emby.serverURL(route), "token-alice", "u-alice", "alice", "device-1"};
    }

    // Signs alice in through route 0 with the login form.
    void signIn() {
        model->serverURLInput = emby.serverURL(0);
        model->usernameInput = std::string("alice");
        model->passwordInput = std::string("secret");
        run(model->login());
        ASSERT_TRUE(model->hasSession()) << model->errorMessage->value_or("");
        ASSERT_TRUE(until([&] { return libraryPrefetchLanded(); })) << "the sign-in's poster prefetch";
    }

    // Whether every poster the library load handed to the shared poster cache (the first 12
    // distinct web addresses of the held lists, posters before backdrops) has been asked of the
    // server or is held already: the cache fetches them in the background, and a test that counts
    // the server's requests after the sign-in must not see them arrive late.
    bool libraryPrefetchLanded() {
        if (!model->lastDirectLibraryRefresh) return true;  // the catalog served the sign-in
        std::vector<platform::URL> handed;
        std::set<std::string> taken;
        for (const auto& [id, list] : *model->libraryItemsByID) {
            for (const auto& item : list) {
                for (const std::string* text : {&item.posterURL, &item.backdropURL}) {
                    if (handed.size() == 12) break;
                    std::optional<platform::URL> url;
                    if (!text->empty()) url = platform::URL::parse(*text);
                    const std::string scheme = url ? url->scheme().value_or("") : "";
                    if (!url || (scheme != "http" && scheme != "https")) continue;
                    if (taken.insert(url->absoluteString()).second) handed.push_back(std::move(*url));
                }
            }
        }
        const auto asked = emby.requestsFor("GET", "/Items/*/Images/*");
        for (const auto& url : handed) {
            const std::string address = url.absoluteString();
            const bool requested = std::any_of(asked.begin(), asked.end(), [&](const FakeEmbyRequest& request) {
                return address.size() >= request.target.size() &&
                       address.compare(address.size() - request.target.size(), request.target.size(), request.target) ==
                           0;
            });
            if (!requested && !EmbyPosterImageCache::shared().memoryImage(url)) return false;
        }
        return true;
    }

    ScratchDirectory scratch{"emby-model"};
    std::shared_ptr<platform::Keychain> keychain;
    std::unique_ptr<platform::UserDefaults> defaults = std::make_unique<platform::UserDefaults>(scratch.path() /
                                                                                                "settings.json");
    platform::MainExecutor executor;
    platform::ManualClock clock;
    FakeEmbyServer emby{FakeEmbyServer::routes(2)};
    std::shared_ptr<EmbyClient> client = std::make_shared<EmbyClient>(std::nullopt, false, clientOptions());
    std::unique_ptr<EmbyMediaLibraryCache> libraryCache =
        std::make_unique<EmbyMediaLibraryCache>(scratch.path() / "Varnu" / "emby-direct-media-cache", &clock);
    std::shared_ptr<EmbyModelExtensions> extensions;  // the models' extending subsystems; none when null
    std::shared_ptr<EmbyModel> model;
};

// The ids of items, in order or as a set.
inline std::vector<std::string> idsOf(const std::vector<EmbyMediaItem>& items) {
    std::vector<std::string> ids;
    for (const auto& item : items) ids.push_back(item.id);
    return ids;
}
inline std::set<std::string> idSet(const std::vector<EmbyMediaItem>& items) {
    auto ids = idsOf(items);
    return {ids.begin(), ids.end()};
}

// The server holds a second copy of "The Quiet Harbor" in another library and the first episode of
// the pure library's copy of "Some Show"; alice is signed in with every library loaded.
class EmbyResolutionTest : public EmbyModelTest {
protected:
    void SetUp() override {
        EmbyModelTest::SetUp();
        emby.addItem(platform::JSON{{"Id", "film-1-4k"},
                                    {"Name", "The Quiet Harbor"},
                                    {"Type", "Movie"},
                                    {"ParentId", "lib-pure-anime"},
                                    {"ProductionYear", 2019},
                                    {"Path", "/anime/The.Quiet.Harbor.2019.1080p.WEB-DL.mkv"},
                                    {"Container", "mkv"}});
        emby.addItem(platform::JSON{{"Id", "pure-ep-1-1"},
                                    {"Name", "第 1 集"},
                                    {"Type", "Episode"},
                                    {"ParentId", "pure-season-1"},
                                    {"IndexNumber", 1},
                                    {"ParentIndexNumber", 1},
                                    {"SeriesName", "Some Show"},
                                    {"SeriesId", "pure-series-1"},
                                    {"Path", "/pure/Some Show/S01E01.mkv"}});
        makeModel();
        signIn();
    }

    EmbyMediaItem serverItem(const std::string& id) { return run(client->item(aliceOn(0), id)); }

    std::size_t searchRequests() {
        std::size_t count = 0;
        for (const auto& request : emby.requestsFor("GET", "/Users/*/Items"))
            count += request.query.contains("SearchTerm");
        return count;
    }
};

}  // namespace varnu::testing
