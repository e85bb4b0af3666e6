// The watch catalog's freshness: the refresh ledger (due rules, back-off, its stored form and the
// session it belongs to), the library change probe against the fake server, a refresh run that
// reloads only what changed, the watch search, and the Home page's episode-updates feed.
#include <nlohmann/json.hpp>

#include <atomic>
#include <map>
#include <random>

#include "Platform/Concurrency/ManualClock.h"
#include "Platform/Concurrency/Sleep.h"
#include "Platform/Foundation/UserDefaults.h"
#include "VarnuIOS/emby/library/MobileHomeWatchFeed.h"
#include "VarnuIOS/emby/library/MobileWatchRefresh.h"
#include "VarnuIOS/model/emby/ZeroRerid.h"
#include "tests/VarnuIOS/emby/library/EmbyModelTestSupport.h"
#include "tests/support/core/JSONCorruption.h"

namespace emby_watch_refresh_tests {

using namespace varnu;
using namespace varnu::testing;
using nlohmann::json;
using platform::Date;

namespace {

Date at(double seconds) { return Date(seconds); }

MobileWatchRefresh::Checkpoint point(std::optional<double> checked, bool pending, std::optional<double> retry) {
    MobileWatchRefresh::Checkpoint c;
    if (checked) c.checked = at(*checked);
    c.pending = pending;
    if (retry) c.retry = at(*retry);
    return c;
}

class WatchRefreshTest : public EmbyModelTest {
protected:
    Date now() const { return Date::fromSystemClock(clock.now()); }
    // Items requests that read a whole library (the paged item query of a library load).
    std::size_t libraryLoads(const std::string& libraryID) {
        std::size_t count = 0;
        for (const auto& request : emby.requestsFor("GET", "/Users/*/Items")) {
            count += request.queryItem("ParentId") == std::optional<std::string>(libraryID) &&
                     request.queryItem("Limit") != std::optional<std::string>("16");
        }
        return count;
    }
    // The requests one full read of a library takes (a library with folders takes two); clears
    // the request log.
    std::size_t requestsOfOneRead(const std::string& libraryID) {
        emby.clearLog();
        (void)run(client->items(*model->activeSession(), libraryID));
        const std::size_t count = libraryLoads(libraryID);
        emby.clearLog();
        return count;
    }
    std::size_t probes() {
        std::size_t count = 0;
        for (const auto& request : emby.requestsFor("GET", "/Users/*/Items"))
            count += request.queryItem("Limit") == std::optional<std::string>("16");
        return count;
    }
    void openGate() {
        model->mobileRefresh.available = true;
        model->mobileRefresh.scrolling = false;
        model->mobileRefresh.playing = false;
    }
    void refreshOnce(double interval = 600) {
        const EmbySession session = *model->activeSession();
        model->mobileRefresh.restore(session);
        run(model->refreshWatchCatalog(session, model->mobileRefresh.revision, interval));
    }
};

}  // namespace

// --- The ledger ------------------------------------------------------------------------------------------

TEST(MobileWatchRefreshLedger, DueRulesFollowRetryThenPendingThenAge) {
    struct Case {
        const char* name;
        MobileWatchRefresh::Checkpoint checkpoint;
        double interval, now;
        bool due;
    } cases[] = {
        {"no entry", {}, 600, 1000, true},
        {"retry ahead wins over pending", point(std::nullopt, true, 2000), 600, 1000, false},
        {"retry ahead wins over no check", point(std::nullopt, false, 1001), 600, 1000, false},
        {"retry reached, recent check", point(999, false, 1000), 600, 1000, true},
        {"pending", point(999, true, std::nullopt), 600, 1000, true},
        {"checked 599 s ago", point(401, false, std::nullopt), 600, 1000, false},
        {"checked 600 s ago", point(400, false, std::nullopt), 600, 1000, true},
        // A wall clock set back (by the member, the network or a reboot) leaves dates ahead of now
        // that no waiting should be measured from: a check after now, or a retry further ahead than
        // the longest back-off, is due at once.
        {"checked an hour ahead", point(4600, false, std::nullopt), 600, 1000, true},
        {"retry the longest back-off ahead", point(std::nullopt, false, 2800), 600, 1000, false},
        {"retry further ahead than any back-off", point(std::nullopt, false, 2801), 600, 1000, true},
        {"retry a day ahead over a recent check", point(999, false, 87400), 600, 1000, true},
    };
    for (const auto& c : cases) EXPECT_EQ(c.checkpoint.isDue(c.interval, at(c.now)), c.due) << c.name;
}

TEST_F(WatchRefreshTest, FailuresBackOffAndASuccessResetsTheCount) {
    makeModel();
    MobileWatchRefresh& ledger = model->mobileRefresh;
    ledger.restore(aliceOn(0));
    for (double expected : {60.0, 300.0, 900.0, 1800.0, 1800.0}) {
        ledger.recordFailure("library|a");
        EXPECT_DOUBLE_EQ(ledger.checkpoint("library|a").retry->timeIntervalSince(now()), expected);
    }
    EXPECT_EQ(ledger.checkpoint("library|a").failures, 5);
    ledger.recordSuccess("library|a", std::string("sig-1"), true);
    const auto success = ledger.checkpoint("library|a");
    EXPECT_EQ(success.failures, 0);
    EXPECT_FALSE(success.retry);
    EXPECT_EQ(success.signature, std::optional<std::string>("sig-1"));
    // No signature and not full: the stored ones stay.
    clock.advance(std::chrono::seconds(10));
    ledger.recordSuccess("library|a", std::nullopt, false);
    EXPECT_EQ(ledger.checkpoint("library|a").signature, std::optional<std::string>("sig-1"));
    EXPECT_EQ(ledger.checkpoint("library|a").full, success.full);
    ledger.recordFailure("library|a");
    EXPECT_DOUBLE_EQ(ledger.checkpoint("library|a").retry->timeIntervalSince(now()), 60);
}

TEST_F(WatchRefreshTest, TheLedgerFollowsTheSessionAndItsRoute) {
    makeModel();
    MobileWatchRefresh& ledger = model->mobileRefresh;
    ledger.save();  // before any restore: nothing written
    EXPECT_FALSE(defaults->dataForKey(MobileWatchRefresh::ownerKey(aliceOn(0))));

    ledger.restore(aliceOn(0));
    ledger.markPending("library|x");
    const auto revision = ledger.revision;
    ledger.restore(aliceOn(0));  // the same session: nothing happens
    EXPECT_EQ(ledger.revision, revision);
    EXPECT_TRUE(ledger.checkpoint("library|x").pending);

    ledger.restore(aliceOn(1));  // another address of the same server: another ledger
    EXPECT_NE(ledger.revision, revision);
    EXPECT_EQ(ledger.owner, "varnu.mobile-watch-refresh|" + emby.serverURL(1) + "|u-alice");
    EXPECT_FALSE(ledger.checkpoint("library|x").pending);

    ledger.restore(aliceOn(0));  // read back from the settings
    EXPECT_TRUE(ledger.checkpoint("library|x").pending);
    const std::string stored(reinterpret_cast<const char*>(defaults->dataForKey(ledger.owner)->data()),
                             defaults->dataForKey(ledger.owner)->size());
    EXPECT_EQ(json::parse(stored), json::parse(R"({"library|x":{"failures":0,"pending":true}})"));

    // A blob of another shape gives an empty ledger and stays until the next save.
    const std::string bad = R"({"library|x":{"pending":true}})";
    defaults->setData(MobileWatchRefresh::ownerKey(aliceOn(1)), platform::Data(bad.begin(), bad.end()));
    ledger.restore(aliceOn(1));
    EXPECT_TRUE(ledger.checkpoints.empty());
    EXPECT_TRUE(defaults->dataForKey(ledger.owner));
}

TEST(MobileWatchRefreshLedger, StoredFormRoundTripsAndCorruptBlobsNeverCrash) {
    std::map<std::string, MobileWatchRefresh::Checkpoint> ledger;
    ledger["libraries"] = point(12.5, false, std::nullopt);
    auto library = point(100, true, 160);
    library.signature = "3|a:2024|b:2023";
    library.full = at(90);
    library.failures = 2;
    ledger["library|lib-films"] = library;
    const std::string text = MobileWatchRefresh::encode(ledger);
    EXPECT_EQ(MobileWatchRefresh::decode(text), ledger);
    std::mt19937 random(44);
    for (int round = 0; round < 2000; ++round) {
        std::string damaged = text;
        const int edits = 1 + static_cast<int>(random() % 4);
        for (int e = 0; e < edits && !damaged.empty(); ++e) {
            const std::size_t at = random() % damaged.size();
            switch (random() % 3) {
                case 0: damaged[at] = static_cast<char>(random() % 256); break;
                case 1: damaged.erase(at, 1 + random() % 8); break;
                default: damaged.resize(at); break;
            }
        }
        (void)MobileWatchRefresh::decode(damaged);  // no crash, no throw
    }
}

// Every value of a stored ledger swapped for one of another kind (numbers at the ends of 64 bits
// among them): a ledger read back that way still backs each next try off by one of its delays, and
// its entries' due rules hold on any clock.
TEST(MobileWatchRefreshLedger, EveryStoredValueSwappedStillBacksOffWithinTheDelays) {
    std::map<std::string, MobileWatchRefresh::Checkpoint> stored;
    auto library = point(100, true, 160);
    library.signature = "3|a:2024|b:2023";
    library.full = at(90);
    library.failures = 2;
    stored["library|lib-films"] = library;
    stored["libraries"] = point(12.5, false, std::nullopt);
    platform::ManualClock clock;
    platform::UserDefaults defaults{""};
    const EmbySession session{"http://127.0.0.1:8096/emby", "token", "u", "n", "d"};
    std::size_t read = 0;
    forEachValueSwapped(json::parse(MobileWatchRefresh::encode(stored)), [&](const json& changed) {
        const std::string text = changed.dump();
        defaults.setData(MobileWatchRefresh::ownerKey(session), platform::Data(text.begin(), text.end()));
        MobileWatchRefresh ledger;
        ledger.configure(&clock, &defaults);
        ledger.restore(session);
        for (const auto& [key, unused] : std::map<std::string, MobileWatchRefresh::Checkpoint>(ledger.checkpoints)) {
            ++read;
            (void)ledger.isDue(key, 600);
            const std::int64_t before = ledger.checkpoint(key).failures;
            ledger.recordFailure(key);
            const double wait = ledger.checkpoint(key).retry->timeIntervalSince(Date::fromSystemClock(clock.now()));
            EXPECT_GE(wait, 60) << text;
            EXPECT_LE(wait, 1800) << text;
            // A count of four or more (at the top of the range too) is the longest back-off.
            if (before >= 4) {
                EXPECT_EQ(wait, 1800) << text;
            }
        }
    });
    EXPECT_GT(read, 100u);
}

// --- The change probe and a refresh run --------------------------------------------------------------------

TEST_F(WatchRefreshTest, LibraryProbeAsksForCountAndNewestItemsAndCondensesThem) {
    makeModel();
    emby.script("GET", "/Users/*/Items",
                {FakeEmbyServer::json(200, json{{"TotalRecordCount", 42},
                                                {"Items", json::array({{{"Id", "a"}, {"DateCreated", "2024-05-01"}},
                                                                       {{"Id", "b"}},
                                                                       {{"DateCreated", 7}}})}})});
    EXPECT_EQ(run(client->librarySignature(aliceOn(0), "lib-films")), "42|a:2024-05-01|b:|:");
    const auto request = emby.requestsFor("GET", "/Users/*/Items").back();
    EXPECT_EQ(request.queryNames,
              (std::vector<std::string>{"EnableImages", "EnableTotalRecordCount", "EnableUserData", "Fields",
                                        "IncludeItemTypes", "Limit", "ParentId", "Recursive", "SortBy", "SortOrder"}));
    EXPECT_EQ(request.query.at("IncludeItemTypes"), "Movie,Series,Season,Episode,Video");
    EXPECT_EQ(request.query.at("ParentId"), "lib-films");
    EXPECT_EQ(request.header("X-Emby-Token"), std::optional<std::string>("token-alice"));

    // A count written as a fraction, and counts past the 64-bit range: each keeps its own figure.
    for (const auto& [count, expected] : std::vector<std::pair<json, std::string>>{{json(42.0), "42|"},
                                                                                   {json(1e30), "1e+30|"},
                                                                                   {json(2e30), "2e+30|"}}) {
        emby.script("GET", "/Users/*/Items",
                    {FakeEmbyServer::json(200, json{{"TotalRecordCount", count}, {"Items", json::array()}})});
        EXPECT_EQ(run(client->librarySignature(aliceOn(0), "lib-films")), expected);
    }

    struct Case {
        LoopbackResponse reply;
        std::string message;
    } cases[] = {
        {FakeEmbyServer::json(200, json{{"Items", json::array()}}), "目录检查响应缺少数量或条目"},
        {FakeEmbyServer::json(200, json{{"TotalRecordCount", 1}, {"Items", json::array({1})}}),
         "目录检查响应缺少数量或条目"},
        {FakeEmbyServer::json(500, json{{"Message", "数据库忙"}}), "数据库忙"},
        {FakeEmbyServer::jsonText(502, "<html>"), "Emby 请求失败（502）"},
    };
    for (auto& c : cases) {
        emby.script("GET", "/Users/*/Items", {c.reply});
        try {
            run(client->librarySignature(aliceOn(0), "lib-films"));
            ADD_FAILURE() << c.message;
        } catch (const ZeroRerid& error) {
            EXPECT_EQ(error.text(), c.message);
        }
    }
    emby.script("GET", "/Users/*/Items", {FakeEmbyServer::json(401, json::object())});
    EXPECT_THROW(run(client->librarySignature(aliceOn(0), "lib-films")), ZeroRerid);
}

TEST_F(WatchRefreshTest, RunsReloadALibraryOnlyWhenItsFingerprintChanged) {
    makeModel();
    signIn();
    openGate();
    const std::vector<EmbyLibrary> libraries = *model->libraries;
    ASSERT_FALSE(libraries.empty());
    const std::string first = libraries.front().id;

    // The sign-in's load recorded every library as fully loaded: within the interval nothing is
    // due, neither a probe nor a second full read.
    for (const auto& library : libraries) {
        const auto loaded = model->mobileRefresh.checkpoint("library|" + library.id);
        EXPECT_TRUE(loaded.full && !loaded.signature && !loaded.pending) << library.id;
    }
    emby.clearLog();
    refreshOnce();
    EXPECT_EQ(probes(), 0u);
    for (const auto& library : libraries) EXPECT_EQ(libraryLoads(library.id), 0u) << library.id;

    // Never probed, no full load on record (a ledger without the load's records): every library is
    // probed and reloaded in full.
    model->mobileRefresh.checkpoints.clear();
    emby.clearLog();
    refreshOnce();
    EXPECT_EQ(probes(), libraries.size());
    EXPECT_EQ(libraryLoads(first), 1u);
    const auto stored = model->mobileRefresh.checkpoint("library|" + first);
    EXPECT_TRUE(stored.signature && stored.full && !stored.pending);

    // Within the interval nothing is due.
    emby.clearLog();
    refreshOnce();
    EXPECT_EQ(probes(), 0u);

    // Due again, unchanged: probed only.
    clock.advance(std::chrono::seconds(601));
    emby.clearLog();
    refreshOnce();
    EXPECT_EQ(probes(), libraries.size());
    EXPECT_EQ(libraryLoads(first), 0u);

    // A new item in the first library: only that library is read again, and the item shows.
    emby.addItem(json{{"Id", "new-film"}, {"Name", "Fresh Arrival"}, {"Type", "Movie"}, {"ParentId", first}});
    clock.advance(std::chrono::seconds(601));
    emby.clearLog();
    refreshOnce();
    EXPECT_EQ(libraryLoads(first), 1u);
    for (std::size_t i = 1; i < libraries.size(); ++i) EXPECT_EQ(libraryLoads(libraries[i].id), 0u) << libraries[i].id;
    EXPECT_TRUE(idSet(model->libraryItemsByID->at(first)).contains("new-film"));

    // A change whose reload fails stays pending with its back-off.
    clock.advance(std::chrono::seconds(601));
    emby.script("GET", "/Users/*/Items",
                {FakeEmbyServer::json(200, json{{"TotalRecordCount", 999}, {"Items", json::array()}}),
                 FakeEmbyServer::json(503, json{{"Message", "维护中"}})});
    refreshOnce();
    auto failed = model->mobileRefresh.checkpoint("library|" + first);
    EXPECT_TRUE(failed.pending);
    EXPECT_EQ(failed.failures, 1);
    EXPECT_DOUBLE_EQ(failed.retry->timeIntervalSince(now()), 60);
}

// A library's full load is trusted for a day: unchanged probes within it read nothing more, the
// first probe after a full load only stores the fingerprint, and from 86,400 s on the library is
// read again whatever the probe says.
TEST_F(WatchRefreshTest, AFullLoadIsTrustedForADay) {
    makeModel();
    signIn();
    openGate();
    const std::vector<EmbyLibrary> libraries = *model->libraries;
    ASSERT_FALSE(libraries.empty());
    // The sign-in's load put every library's full load on record; the first run due after it
    // probes them all and keeps their fingerprints.
    clock.advance(std::chrono::seconds(601));
    refreshOnce();
    const std::string first = libraries.front().id, key = "library|" + first;
    ASSERT_TRUE(model->mobileRefresh.checkpoint(key).signature.has_value());
    const std::string signature = *model->mobileRefresh.checkpoint(key).signature;
    // Only the first library is due; its last full load `age` seconds ago, its fingerprint as given.
    auto dueWith = [&](double age, std::optional<std::string> stored) {
        for (const auto& library : libraries) model->mobileRefresh.recordSuccess("library|" + library.id, {}, false);
        auto& entry = model->mobileRefresh.checkpoints[key];
        entry.checked = now().addingTimeInterval(-601);
        entry.full = now().addingTimeInterval(-age);
        entry.signature = std::move(stored);
        emby.clearLog();
    };

    dueWith(86399, signature);
    refreshOnce();
    EXPECT_EQ(probes(), 1u);
    EXPECT_EQ(libraryLoads(first), 0u);

    dueWith(86400, signature);
    refreshOnce();
    EXPECT_EQ(probes(), 1u);
    EXPECT_EQ(libraryLoads(first), 1u);
    EXPECT_DOUBLE_EQ(model->mobileRefresh.checkpoint(key).full->timeIntervalSince(now()), 0);

    // A full load dated an hour ahead (the wall clock set back since) is trusted no more: measured
    // from it, the day lasted as long again as the clock was moved.
    dueWith(-3600, signature);
    refreshOnce();
    EXPECT_EQ(probes(), 1u);
    EXPECT_EQ(libraryLoads(first), 1u);
    EXPECT_DOUBLE_EQ(model->mobileRefresh.checkpoint(key).full->timeIntervalSince(now()), 0);

    // Loaded in full 100 s ago and never probed since: the probe's fingerprint is kept, nothing read.
    dueWith(100, std::nullopt);
    refreshOnce();
    EXPECT_EQ(probes(), 1u);
    EXPECT_EQ(libraryLoads(first), 0u);
    EXPECT_EQ(model->mobileRefresh.checkpoint(key).signature, std::optional<std::string>(signature));
    EXPECT_DOUBLE_EQ(model->mobileRefresh.checkpoint(key).full->timeIntervalSince(now()), -100);
}

// The member switches to another address of the server while a probe is on its way: the answer
// belongs to the old address, and neither the ledger nor the lists take it.
TEST_F(WatchRefreshTest, ARouteSwitchDuringAProbeRecordsAndPublishesNothing) {
    makeModel();
    signIn();
    openGate();
    model->addRoutes("备用", emby.serverURL(1));
    ASSERT_EQ(model->routes->size(), 2u);
    refreshOnce();
    const std::string first = model->libraries->front().id, key = "library|" + first;
    emby.addItem(json{{"Id", "late-film"}, {"Name", "Late Arrival"}, {"Type", "Movie"}, {"ParentId", first}});
    clock.advance(std::chrono::seconds(601));
    const auto ledger = model->mobileRefresh.checkpoints;
    const EmbySession session = *model->activeSession();
    model->mobileRefresh.restore(session);
    emby.clearLog();
    // The answer is held long enough that the switch comes first even on a slow machine (the
    // run resumes only when this thread drives the executor).
    emby.setDelay("/Users/*/Items", std::chrono::milliseconds(1000));
    auto running = platform::spawn(executor, model->refreshWatchCatalog(session, model->mobileRefresh.revision, 600));
    ASSERT_TRUE(until([&] { return probes() >= 1; }));
    model->activateRoute(model->routes->at(1).id);
    ASSERT_NE(model->activeSession()->serverURL, session.serverURL);
    ASSERT_TRUE(until([&] { return running.isFinished(); }));
    emby.setDelay("/Users/*/Items", std::chrono::milliseconds(0));
    EXPECT_EQ(probes(), 1u) << "the run went on after the switch";
    EXPECT_EQ(libraryLoads(first), 0u);
    EXPECT_EQ(model->mobileRefresh.owner, MobileWatchRefresh::ownerKey(session));
    EXPECT_EQ(model->mobileRefresh.checkpoints.size(), ledger.size());
    EXPECT_EQ(model->mobileRefresh.checkpoint(key).checked, ledger.at(key).checked);
    EXPECT_EQ(model->mobileRefresh.checkpoint(key).failures, 0);
    EXPECT_FALSE(idSet(model->libraryItemsByID->at(first)).contains("late-film"));
}

// --- The library load and the ledger ------------------------------------------------------------------

namespace {

// The load for `session`, run to its end: whether it ended with a cancellation.
platform::Task<bool> libraryLoadEndsCancelled(std::shared_ptr<EmbyModel> model, EmbySession session) {
    try {
        co_await model->loadLibraries(std::move(session));
    } catch (const platform::CancellationError&) {
        co_return true;
    }
    co_return false;
}

}  // namespace

TEST_F(WatchRefreshTest, ASignInAndItsFirstWatchRefreshReadEachLibraryOnce) {
    makeModel();
    emby.clearLog();
    signIn();
    openGate();
    const std::vector<EmbyLibrary> libraries = *model->libraries;
    ASSERT_GE(libraries.size(), 2u);

    // The run right after the load, and the first one due after it: probes, no second full read;
    // the probed fingerprints become the libraries' signatures.
    refreshOnce();
    clock.advance(std::chrono::seconds(601));
    refreshOnce();
    EXPECT_EQ(probes(), libraries.size());
    std::map<std::string, std::size_t> asked;
    for (const auto& library : libraries) {
        asked[library.id] = libraryLoads(library.id);
        const auto probed = model->mobileRefresh.checkpoint("library|" + library.id);
        EXPECT_TRUE(probed.signature && probed.full && !probed.pending) << library.id;
    }
    // Sign-in and refreshes together asked each library's items as often as one read does.
    for (const auto& library : libraries) {
        const std::size_t oneRead = requestsOfOneRead(library.id);
        EXPECT_GE(oneRead, 1u);
        EXPECT_EQ(asked[library.id], oneRead) << library.id;
    }
}

TEST_F(WatchRefreshTest, ALibraryThatFailsToLoadRecordsNothingAndIsReadByTheNextRun) {
    makeModel();
    const std::string failing = "lib-films";
    auto failsNow = std::make_shared<std::atomic<bool>>(true);
    emby.failIf(
        [failing, failsNow](const FakeEmbyRequest& request) {
            return *failsNow && request.queryItem("ParentId") == std::optional<std::string>(failing) &&
                   request.queryItem("Limit") != std::optional<std::string>("16");
        },
        503);
    signIn();
    const std::vector<EmbyLibrary> libraries = *model->libraries;
    ASSERT_TRUE(std::any_of(libraries.begin(), libraries.end(), [&](const EmbyLibrary& l) { return l.id == failing; }));
    // The sign-in stands with the other libraries loaded; the failed one holds nothing and has no
    // record, so it stays due.
    EXPECT_FALSE(model->libraryItemsByID->contains(failing));
    EXPECT_FALSE(model->mobileRefresh.checkpoints.contains("library|" + failing));
    EXPECT_FALSE(model->libraryCheckedAt.contains(failing));
    for (const auto& library : libraries) {
        if (library.id == failing) continue;
        EXPECT_TRUE(model->libraryItemsByID->contains(library.id)) << library.id;
        EXPECT_TRUE(model->mobileRefresh.checkpoint("library|" + library.id).full) << library.id;
    }

    // The server answers again: the next run probes and reads that library alone.
    failsNow->store(false);
    openGate();
    emby.clearLog();
    refreshOnce();
    const std::size_t asked = libraryLoads(failing);
    for (const auto& library : libraries) {
        if (library.id != failing) {
            EXPECT_EQ(libraryLoads(library.id), 0u) << library.id;
        }
    }
    EXPECT_FALSE(model->libraryItemsByID->at(failing).empty());
    EXPECT_TRUE(model->mobileRefresh.checkpoint("library|" + failing).full);
    EXPECT_EQ(asked, requestsOfOneRead(failing));
}

TEST_F(WatchRefreshTest, ASessionChangeDuringTheLoadRecordsNothing) {
    struct Case {
        const char* name;
        bool lastRequestFails;  // the request in flight at the switch is the last one, and fails
    } cases[] = {{"the request in flight succeeds", false}, {"the last request fails", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        makeModel();
        signIn();
        model->addRoutes("", emby.serverURL(1));
        const EmbySession session = *model->activeSession();
        const std::vector<EmbyLibrary> libraries = *model->libraries;
        ASSERT_GE(libraries.size(), 2u);
        const std::string target = c.lastRequestFails ? libraries.back().id : libraries.front().id;
        std::string otherRoute;
        for (const auto& route : *model->routes) {
            if (route.url != session.serverURL) otherRoute = route.id;
        }
        ASSERT_FALSE(otherRoute.empty());
        auto failsNow = std::make_shared<std::atomic<bool>>(c.lastRequestFails);
        emby.failIf(
            [target, failsNow](const FakeEmbyRequest& request) {
                return *failsNow && request.queryItem("ParentId") == std::optional<std::string>(target);
            },
            500);
        // Nothing on record for this account before the load.
        model->mobileRefresh.restore(session);
        model->mobileRefresh.checkpoints.clear();
        defaults->removeObject(MobileWatchRefresh::ownerKey(session));
        model->libraryCheckedAt.clear();
        emby.clearLog();
        // The target's request waits at the gate until the switch has been made: its answer never
        // comes before it, however long the test is kept from running.
        emby.closeGate([target](const FakeEmbyRequest& request) {
            return request.path.ends_with("/Items") &&
                   request.queryItem("ParentId") == std::optional<std::string>(target);
        });
        auto handle = platform::spawn(executor, libraryLoadEndsCancelled(model, session));
        ASSERT_TRUE(until([&] { return emby.waitingAtGate() == 1; }));
        model->activateRoute(otherRoute);
        emby.openGate();
        ASSERT_TRUE(until([&] { return handle.isFinished(); }));
        EXPECT_TRUE(handle.result());
        EXPECT_TRUE(model->libraryCheckedAt.empty());
        for (const auto& [key, checkpoint] : model->mobileRefresh.checkpoints)
            EXPECT_TRUE(key.rfind("library|", 0) != 0) << key;
        EXPECT_FALSE(defaults->dataForKey(MobileWatchRefresh::ownerKey(session)).has_value());
        failsNow->store(false);
    }
}

TEST_F(WatchRefreshTest, ARunStopsWhenTheGateClosesOrTheSessionChanges) {
    makeModel();
    signIn();
    const EmbySession session = *model->activeSession();
    model->mobileRefresh.restore(session);
    // A ledger with nothing on record (the sign-in's load recorded its libraries): a run that went
    // on would probe every library.
    model->mobileRefresh.checkpoints.clear();
    // Gate closed: nothing asked.
    emby.clearLog();
    run(model->refreshWatchCatalog(session, model->mobileRefresh.revision, 600));
    EXPECT_EQ(probes(), 0u);
    // A superseded revision publishes and records nothing.
    openGate();
    const auto old = model->mobileRefresh.revision;
    model->cancelWatchRefresh();
    run(model->refreshWatchCatalog(session, old, 600));
    EXPECT_EQ(probes(), 0u);
    EXPECT_TRUE(model->mobileRefresh.checkpoints.empty());
    // The scrolling flag closes the gate too.
    model->mobileRefresh.scrolling = true;
    EXPECT_THROW(model->ensureWatchRefreshCurrent(session, model->mobileRefresh.revision), platform::CancellationError);
}

// --- Search ---------------------------------------------------------------------------------------------

TEST_F(WatchRefreshTest, SearchPublishesTheNewestServerAnswerOrFallsBackToHeldNames) {
    makeModel();
    signIn();
    // Blank: cancelled, idle, nothing sent or remembered.
    model->setSearchQuery("   ");
    emby.clearLog();
    run(model->submitSearch());
    EXPECT_EQ(*model->searchState, "idle");
    EXPECT_TRUE(emby.requests().empty());
    EXPECT_TRUE(model->recentSearches->empty());

    model->setSearchQuery(" Harbor ");
    run(model->submitSearch());
    EXPECT_EQ(*model->searchState, "success");
    EXPECT_EQ(*model->submittedSearch, "Harbor");
    EXPECT_FALSE(model->searchResults->empty());
    EXPECT_EQ(*model->recentSearches, std::vector<std::string>{"Harbor"});

    // Two quick submits: only the second one publishes.
    emby.setDelay("/Users/*/Items", std::chrono::milliseconds(300));
    model->setSearchQuery("Quiet");
    auto firstSearch = platform::spawn(executor, model->submitSearch());
    until([&] { return *model->searchState == "loading"; });
    model->setSearchQuery("zzz-nothing");
    run(model->submitSearch());
    until([&] { return firstSearch.isFinished(); });
    EXPECT_EQ(*model->submittedSearch, "zzz-nothing");
    EXPECT_TRUE(model->searchResults->empty());
    emby.setDelay("/Users/*/Items", std::chrono::milliseconds(0));

    // The server fails: the held items whose name holds the query, case aside.
    emby.fail("/Users/*/Items", 500);
    model->setSearchQuery("quiet harbor");
    run(model->submitSearch());
    EXPECT_EQ(*model->searchState, "failed");
    ASSERT_FALSE(model->searchResults->empty());
    for (const auto& item : *model->searchResults) EXPECT_EQ(item.name, "The Quiet Harbor");
    EXPECT_EQ(model->recentSearches->front(), "quiet harbor");
}

// The member switches to another address of the server while a search is on its way: the answer
// belongs to the old address and is not shown, and the search ends instead of staying "loading"
// (the page's spinner, and a watch refresh held back while a search loads).
TEST_F(WatchRefreshTest, ASearchOvertakenByARouteSwitchEnds) {
    makeModel();
    signIn();
    model->addRoutes("备用", emby.serverURL(1));
    ASSERT_EQ(model->routes->size(), 2u);
    auto searches = [&] {
        std::size_t count = 0;
        for (const auto& request : emby.requestsFor("GET", "/Users/*/Items"))
            count += request.queryItem("SearchTerm").has_value();
        return count;
    };
    emby.clearLog();
    // The answer is held long enough that the switch comes first even on a slow machine (the
    // search resumes only when this thread drives the executor).
    emby.setDelay("/Users/*/Items", std::chrono::milliseconds(1000));
    model->setSearchQuery("Harbor");
    auto running = platform::spawn(executor, model->submitSearch());
    ASSERT_TRUE(until([&] { return searches() >= 1; }));
    EXPECT_EQ(*model->searchState, "loading");
    model->activateRoute(model->routes->at(1).id);
    ASSERT_TRUE(until([&] { return running.isFinished(); }));
    emby.setDelay("/Users/*/Items", std::chrono::milliseconds(0));
    EXPECT_EQ(*model->searchState, "idle");
    EXPECT_TRUE(model->searchResults->empty());
    EXPECT_FALSE(model->searchTask.has_value());
    EXPECT_EQ(*model->searchQuery, "Harbor") << "the member's text stays in the field";
    // Submitted again, it searches on the new address.
    run(model->submitSearch());
    EXPECT_EQ(*model->searchState, "success");
    EXPECT_FALSE(model->searchResults->empty());
}

// --- The Home page's episode updates --------------------------------------------------------------------------

TEST(MobileHomeWatchFeedCards, OneCardPerSeriesWithItsHighestEpisode) {
    auto episode = [](std::string id, std::string series, std::optional<std::int64_t> season, std::int64_t number) {
        EmbyMediaItem item;
        item.id = std::move(id);
        item.type = "Episode";
        item.seriesID = std::move(series);
        item.parentIndexNumber = season;
        item.indexNumber = number;
        item.name = "Episode";
        return item;
    };
    std::vector<EmbyMediaItem> items{episode("a1", "A", 1, 3), episode("b1", "B", 2, 1), episode("a2", "A", 2, 1),
                                     episode("a3", "A", 2, 1), episode("", "C", 1, 1),   episode("lone", "", 1, 1),
                                     episode("b2", "B", 1, 9)};
    auto cards = MobileHomeWatchFeed::newestPerSeries(items);
    EXPECT_EQ(idsOf(cards), (std::vector<std::string>{"a2", "b1", "lone"}));
    std::vector<EmbyMediaItem> many;
    for (int i = 0; i < 12; ++i) many.push_back(episode("e" + std::to_string(i), "S" + std::to_string(i), 1, 1));
    EXPECT_EQ(MobileHomeWatchFeed::newestPerSeries(many).size(), 8u);
}

TEST_F(WatchRefreshTest, FeedFetchesWhenDueAndKeepsItsCardsAfterAFailure) {
    makeModel();
    signIn();
    for (int i = 0; i < 100; ++i) {
        emby.addItem(json{{"Id", "up-" + std::to_string(i)},
                          {"Name", "第 " + std::to_string(i + 1) + " 集"},
                          {"Type", i == 0 ? "episode" : "Episode"},
                          {"ParentId", "lib-shows"},
                          {"SeriesId", "up-series-" + std::to_string(i % 3)},
                          {"SeriesName", "Update " + std::to_string(i % 3)},
                          {"ParentIndexNumber", 1},
                          {"IndexNumber", i + 1}});
    }
    auto feed = std::make_shared<MobileHomeWatchFeed>();
    auto episodeFetches = [&] {
        std::size_t count = 0;
        for (const auto& request : emby.requestsFor("GET", "/Users/*/Items"))
            count += request.queryItem("Limit") == std::optional<std::string>("96");
        return count;
    };
    run(feed->refresh(model, false));
    EXPECT_EQ(episodeFetches(), 1u);
    EXPECT_FALSE(*feed->loading);
    EXPECT_FALSE(*feed->failed);
    EXPECT_GE(feed->updates->size(), 3u);
    const auto shown = *feed->updates;

    clock.advance(std::chrono::seconds(299));
    run(feed->refresh(model, false));
    EXPECT_EQ(episodeFetches(), 1u);
    clock.advance(std::chrono::seconds(1));
    emby.fail("/Users/*/Items", 401);
    run(feed->refresh(model, false));
    EXPECT_EQ(episodeFetches(), 2u);
    EXPECT_TRUE(*feed->failed);
    EXPECT_EQ(*feed->updates, shown);  // the cards stay
    clock.advance(std::chrono::seconds(59));
    run(feed->refresh(model, false));
    EXPECT_EQ(episodeFetches(), 2u);
    run(feed->refresh(model, true));  // forced: at once
    EXPECT_EQ(episodeFetches(), 3u);

    // Another route of the server is another session: emptied, fetched at once.
    emby.clearFailure("/Users/*/Items");
    model->addRoutes("second", emby.serverURL(1));
    for (const auto& route : *model->routes) {
        if (route.url == emby.serverURL(1)) model->activateRoute(route.id);
    }
    ASSERT_EQ(model->activeSession()->serverURL, emby.serverURL(1));
    run(feed->refresh(model, false));
    EXPECT_EQ(feed->session, model->activeSession());
    EXPECT_FALSE(*feed->failed);
    EXPECT_EQ(episodeFetches(), 4u);

    // A wall clock set back hours: the next check is not held until the clock comes round again
    // (it lay five minutes after a moment now hours ahead), and the pause runs afresh from there.
    clock.setWallTime(clock.now() - std::chrono::hours(3));
    run(feed->refresh(model, false));
    EXPECT_EQ(episodeFetches(), 5u);
    run(feed->refresh(model, false));
    EXPECT_EQ(episodeFetches(), 5u);
}

}  // namespace emby_watch_refresh_tests
