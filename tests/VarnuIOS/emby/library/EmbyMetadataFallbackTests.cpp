// The outside-metadata fallback against a fake portal: which items qualify, the query an item
// makes, the reply's reading (lifetimes, artwork paths), one request for simultaneous lookups,
// answers kept in memory and on disk, the minute a failure is remembered (on a manual clock), the
// revision setting, the switch, at most two requests at once, and a 401 that keeps the session.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "Platform/Concurrency/ManualClock.h"
#include "Platform/Foundation/AtomicFile.h"
#include "Platform/Foundation/URLComponents.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Network/HTTPCookieStorage.h"
#include "VarnuIOS/emby/library/EmbyMetadataFallback.h"
#include "VarnuIOS/portal/PortalClient.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/core/TestEnvironment.h"
#include "tests/support/portal/FakePortal.h"
#include "tests/support/portal/RunTask.h"

namespace varnu::testing {
namespace {

using namespace std::chrono_literals;
using platform::JSON;

// A decoded query item of a request the portal received.
std::optional<std::string> queryItem(const LoopbackRequest& request, const std::string& name) {
    auto url = platform::URL::parse("http://portal.test/?" + request.query);
    if (!url) return std::nullopt;
    auto items = platform::URLComponents(*url).queryItems();
    if (!items) return std::nullopt;
    for (const auto& entry : *items)
        if (entry.name == name) return entry.value.value_or("");
    return std::nullopt;
}

EmbyMediaItem item(const std::string& type, const std::string& name) {
    EmbyMediaItem i;
    i.id = "id-" + name;
    i.type = type;
    i.name = name;
    i.posterURL = "http://emby.test/poster";
    i.overview = "Known";
    return i;
}

TEST(MetadataQueryTest, ItemsThatNeedASupplementAndTheirQueries) {
    EmbyMetadataFallback::Services services;
    services.directory = std::filesystem::path("/nonexistent");
    EmbyMetadataFallback fallback(services);
    EXPECT_FALSE(fallback.needsSupplement(item("Movie", "The Quiet Harbor")));
    EmbyMediaItem posterless = item("Movie", "The Quiet Harbor");
    posterless.posterURL.clear();
    EmbyMediaItem overviewless = item("Movie", "The Quiet Harbor");
    overviewless.overview.clear();
    for (const EmbyMediaItem& i : {posterless, overviewless, item("Video", "Show.S01E02"), item("Video", "电影2019.WEB"),
                                   item("Movie", "Some Film 1080p"), item("Movie", "x WEB-DL y"), item("Folder", "A REMUX")})
        EXPECT_TRUE(fallback.needsSupplement(i)) << i.name;

    struct Case {
        std::string what;
        EmbyMediaItem item;
        std::optional<MetadataQuery> query;
    };
    EmbyMediaItem released = item("Video", "Some.Film.2019.1080p.BluRay.x264");
    EmbyMediaItem series = item("Series", "Show");
    series.providerIDs = std::map<std::string, std::string>{{"Tmdb", "0123"}, {"IMDB", "TT0012"}};
    EmbyMediaItem film = item("Movie", "Film_Title");
    film.year = 2011;
    film.providerIDs = std::map<std::string, std::string>{{"tmdb", "603"}, {"imdb", "tt0133093"}};
    EmbyMediaItem namelessEpisode = item("Episode", "Show.S01E02");
    EmbyMediaItem episode = item("Episode", "Pilot");
    episode.seriesName = "Some Show";
    episode.providerIDs = std::map<std::string, std::string>{{"tmdb", "42"}};
    const std::vector<Case> cases{
        {"release name", released, MetadataQuery{"movie", "Some Film", 2019, "", ""}},
        {"series ids of the wrong form", series, MetadataQuery{"tv", "Show", 0, "", ""}},
        {"film with ids", film, MetadataQuery{"movie", "Film Title", 2011, "603", "tt0133093"}},
        {"box set", item("BoxSet", "Set"), std::nullopt},
        {"folder", item("Folder", "Films"), std::nullopt},
        {"episode without series name", namelessEpisode, std::nullopt},
        {"episode ids never sent", episode, MetadataQuery{"tv", "Some Show", 0, "", ""}},
        {"identified loose episode", item("Video", "Other.Show.S02E03.1080p"), MetadataQuery{"tv", "Other Show", 0, "", ""}},
        {"title that cleans to nothing", item("Movie", "._2019.1080p"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(MetadataQuery::make(c.item), c.query);
    }
    EXPECT_EQ(MetadataQuery({"movie", "A", 1, "", ""}).cacheKey(0).size(), 64u);
    EXPECT_NE(MetadataQuery({"movie", "A", 1, "", ""}).cacheKey(0), MetadataQuery({"movie", "A", 1, "", ""}).cacheKey(1));
}

TEST(MetadataQueryTest, ArtworkFieldsOnlyOfThePortalsArtworkPaths) {
    const auto base = *platform::URL::parse("https://portal.test:8443");
    const std::string hex(64, 'a');
    const JSON reply{{"poster", "/api/portal/media-artwork/" + hex},
                     {"upper", "/api/portal/media-artwork/" + std::string(64, 'A')},
                     {"other", "https://elsewhere.test/api/portal/media-artwork/" + hex},
                     {"short", "/api/portal/media-artwork/abc"},
                     {"number", 5}};
    EXPECT_EQ(EmbyMetadataFallback::artworkURL("poster", reply, base),
              "https://portal.test:8443/api/portal/media-artwork/" + hex);
    for (const char* field : {"upper", "other", "short", "number", "missing"})
        EXPECT_EQ(EmbyMetadataFallback::artworkURL(field, reply, base), "") << field;
}

class EmbyMetadataFallbackTest : public ::testing::Test {
protected:
    EmbyMetadataFallbackTest() {
        portal.on("/api/portal/media-metadata", [this](const LoopbackRequest& r) {
            const int now = ++inFlight;
            int peak = peakInFlight.load();
            while (now > peak && !peakInFlight.compare_exchange_weak(peak, now)) {
            }
            {
                std::unique_lock lock(gateMutex);
                gateOpen.wait(lock, [this] { return !held; });
            }
            --inFlight;
            if (failing) return FakePortal::failure(status, "nope");
            JSON body{{"ok", true},
                      {"matched", matched.load()},
                      {"overview", "About " + queryItem(r, "title").value_or("")},
                      {"poster", "/api/portal/media-artwork/" + std::string(64, 'b')},
                      {"title", "Outside Title"}};
            if (expiresAtMilliseconds) body["expiresAt"] = *expiresAtMilliseconds;
            return FakePortal::json(200, body.dump());
        });
    }
    ~EmbyMetadataFallbackTest() override {
        release();
        // A lookup still in flight holds its fallback and reads the clock when its answer comes:
        // it must end before the clock and the portal go.
        EXPECT_TRUE(eventually([&] {
            return std::all_of(made.begin(), made.end(), [](const auto& fallback) { return fallback.expired(); });
        }));
    }
    std::shared_ptr<EmbyMetadataFallback> make() {
        EmbyMetadataFallback::Services services;
        services.directory = scratch.path() / "metadata";
        services.defaults = &defaults;
        services.clock = &clock;
        services.makePortalClient = [this] {
            return std::make_shared<PortalClient>(portal.baseURL(), std::make_shared<platform::HTTPCookieStorage>(),
                                                  KeychainCookieStore{"test.metadata", "cookies"});
        };
        auto fallback = std::make_shared<EmbyMetadataFallback>(std::move(services));
        made.push_back(fallback);
        return fallback;
    }
    std::optional<EmbySupplement> lookUp(EmbyMetadataFallback& fallback, const EmbyMediaItem& i) {
        return runTask(fallback.supplement(i));
    }
    std::size_t requests() { return portal.requestsFor("/api/portal/media-metadata").size(); }
    void hold() {
        std::lock_guard lock(gateMutex);
        held = true;
    }
    void release() {
        {
            std::lock_guard lock(gateMutex);
            held = false;
        }
        gateOpen.notify_all();
    }
    double nowSince2001() { return platform::Date::fromSystemClock(clock.now()).timeIntervalSinceReferenceDate(); }

    ScratchDirectory scratch;
    platform::UserDefaults defaults{""};
    platform::ManualClock clock;
    FakePortal portal;
    std::atomic<int> inFlight{0}, peakInFlight{0};
    std::atomic<bool> failing{false}, matched{true};
    std::atomic<int> status{500};
    std::optional<std::int64_t> expiresAtMilliseconds;
    std::mutex gateMutex;
    std::condition_variable gateOpen;
    std::vector<std::weak_ptr<EmbyMetadataFallback>> made;
    bool held = false;
    const EmbyMediaItem film = item("Video", "Some.Film.2019.1080p.BluRay.x264");
};

TEST_F(EmbyMetadataFallbackTest, AnswersAreKeptInMemoryAndOnDiskUntilTheyExpire) {
    auto fallback = make();
    auto first = lookUp(*fallback, film);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->overview, "About Some Film");
    EXPECT_EQ(first->poster, portal.url("/api/portal/media-artwork/" + std::string(64, 'b')));
    EXPECT_EQ(first->title, std::optional<std::string>("Outside Title"));
    // Without "expiresAt" an answer lasts a minute, whatever "matched" says.
    EXPECT_NEAR(first->expires.timeIntervalSinceReferenceDate(), nowSince2001() + 60, 1);
    const auto request = portal.requestsFor("/api/portal/media-metadata").front();
    for (const char* name : {"kind", "title", "year", "tmdb", "imdb"}) EXPECT_TRUE(queryItem(request, name)) << name;
    EXPECT_EQ(queryItem(request, "year"), std::optional<std::string>("2019"));

    // Memory, then (a new object) the disk: no request while it is current.
    EXPECT_EQ(lookUp(*fallback, film), first);
    EXPECT_EQ(lookUp(*make(), film), first);
    EXPECT_EQ(requests(), 1u);
    // Expired but usable: answered at once, refreshed behind.
    clock.advance(61s);
    EXPECT_EQ(lookUp(*fallback, film), first);
    EXPECT_TRUE(eventually([&] { return requests() == 2; }));
    // A raised revision reaches none of the earlier answers.
    defaults.setInteger("varnu.emby.metadata.revision", 1);
    (void)lookUp(*fallback, film);
    EXPECT_EQ(requests(), 3u);
}

TEST_F(EmbyMetadataFallbackTest, LifetimesFollowTheReply) {
    struct Case {
        bool matched;
        std::optional<double> expiresInSeconds;  // "expiresAt" this far ahead, or absent
        double lifetime;
    };
    int n = 0;
    for (const Case& c : {Case{true, 86400 * 30.0, 604800}, Case{false, 86400.0, 300}, Case{true, 120.0, 120},
                          Case{true, std::nullopt, 60}}) {
        matched = c.matched;
        expiresAtMilliseconds = c.expiresInSeconds
                                    ? std::optional<std::int64_t>(static_cast<std::int64_t>(
                                          (platform::Date::fromSystemClock(clock.now()).timeIntervalSince1970() +
                                           *c.expiresInSeconds) * 1000))
                                    : std::nullopt;
        auto answer = lookUp(*make(), item("Movie", "Film Number " + std::to_string(++n)));
        ASSERT_TRUE(answer);
        EXPECT_NEAR(answer->expires.timeIntervalSinceReferenceDate() - nowSince2001(), c.lifetime, 1) << n;
    }
}

TEST_F(EmbyMetadataFallbackTest, SimultaneousLookupsShareOneRequestAndAtMostTwoRun) {
    auto fallback = make();
    hold();
    std::vector<std::thread> callers;
    std::vector<std::optional<EmbySupplement>> answers(6);
    for (int i = 0; i < 6; ++i) {
        // Two callers per item, three items.
        callers.emplace_back([&, i] { answers[i] = lookUp(*fallback, item("Movie", "Work " + std::to_string(i / 2))); });
    }
    EXPECT_TRUE(eventually([&] { return inFlight.load() == 2; }));
    EXPECT_TRUE(stillTrueAfter([&] { return inFlight.load() <= 2; }, 300ms));
    release();
    for (auto& t : callers) t.join();
    EXPECT_EQ(requests(), 3u);
    EXPECT_EQ(peakInFlight.load(), 2);
    for (int i = 0; i < 6; i += 2) {
        ASSERT_TRUE(answers[i]);
        EXPECT_EQ(answers[i], answers[i + 1]);
    }
}

TEST_F(EmbyMetadataFallbackTest, AFailureIsRememberedForAMinute) {
    auto fallback = make();
    failing = true;
    status = 401;
    EXPECT_FALSE(lookUp(*fallback, film));
    const auto afterFirst = requests();
    EXPECT_GE(afterFirst, 1u);
    clock.advance(59s);
    EXPECT_FALSE(lookUp(*fallback, film));
    EXPECT_EQ(requests(), afterFirst);
    clock.advance(2s);
    failing = false;
    EXPECT_TRUE(lookUp(*fallback, film));
    EXPECT_GT(requests(), afterFirst);
    EXPECT_EQ(fallback->failureCount(), 1u);  // the old entry stays until it is overwritten
}

TEST_F(EmbyMetadataFallbackTest, TheSwitchAndAStaleBackdropOnlyAnswer) {
    auto fallback = make();
    defaults.setBool("varnu.emby.metadata.enabled", false);
    EXPECT_FALSE(lookUp(*fallback, film));
    EXPECT_EQ(requests(), 0u);
    defaults.setString("varnu.emby.metadata.enabled", "false");  // not a stored boolean: still on
    EXPECT_TRUE(lookUp(*fallback, film));
    EXPECT_EQ(requests(), 1u);

    // A stored answer with only a backdrop that has expired is not served: the call waits.
    defaults.removeObject("varnu.emby.metadata.enabled");
    const EmbyMediaItem other = item("Movie", "Backdrop Only");
    const auto query = *MetadataQuery::make(other);
    EmbySupplement stale;
    stale.backdrop = "https://portal.test/b";
    stale.expires = platform::Date::fromSystemClock(clock.now()).addingTimeInterval(-10);
    std::filesystem::create_directories(scratch.path() / "metadata");
    const std::string text = stale.toJSON().dump();
    platform::writeFileAtomically(scratch.path() / "metadata" / (query.cacheKey(0) + ".json"),
                                  platform::Data(text.begin(), text.end()));
    auto answer = lookUp(*make(), other);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->overview, "About Backdrop Only");
}

}  // namespace
}  // namespace varnu::testing
