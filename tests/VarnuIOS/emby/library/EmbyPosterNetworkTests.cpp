// The poster network against a loopback image host: misses of a day and of a minute (kept across a
// restart, ignored when their file does not read, cleared by a success), joined downloads, the
// outside film site's headers and which session an address goes through.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "Platform/Concurrency/BlockingWait.h"
#include "Platform/Concurrency/ManualClock.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Concurrency/ThreadPool.h"
#include "Platform/Foundation/AtomicFile.h"
#include "Platform/Foundation/URL.h"
#include "Platform/Network/HTTPCookie.h"
#include "Platform/Network/HTTPCookieStorage.h"
#include "Platform/Network/URLRequest.h"
#include "Platform/Network/URLSession.h"
#include "VarnuIOS/emby/library/EmbyPosterNetwork.h"
#include "tests/VarnuIOS/emby/library/PosterPNG.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/core/TestEnvironment.h"
#include "tests/support/http/LoopbackHTTPServer.h"
#include "tests/support/http/TestCertificate.h"

namespace varnu::testing {
namespace {

using namespace std::chrono_literals;

EmbyPosterHosts hosts() {
    return {".filmsite.test", "https://movie.filmsite.test/", "image.filmdb.test", "img.community.test"};
}

class PosterNetwork : public ::testing::Test {
protected:
    void SetUp() override {
        server.setFallback([this](const LoopbackRequest& request) {
            ++requests;
            if (request.path.find("/gone") == 0) return LoopbackResponse::text(404, "no such image", "text/plain");
            if (request.path.find("/removed") == 0) return LoopbackResponse::text(410, "removed", "text/plain");
            if (request.path.find("/broken") == 0) return LoopbackResponse::text(500, "oops", "text/plain");
            if (request.path.find("/page") == 0) return LoopbackResponse::text(200, "<html></html>", "text/html");
            if (request.path.find("/slow") == 0) std::this_thread::sleep_for(200ms);
            return LoopbackResponse::text(200, image, "image/png");
        });
    }
    std::unique_ptr<EmbyPosterNetwork> make() {
        return std::make_unique<EmbyPosterNetwork>(EmbyPosterNetwork::Options{.folder = scratch.path() / "misses",
                                                                              .hosts = hosts(),
                                                                              .clock = &clock,
                                                                              .publicSession = nullptr,
                                                                              .sharedSession = nullptr});
    }
    // A network that knows the portal, whose shared session keeps a store holding the portal's
    // session cookie; every session trusts `certificate`, which the portal's and the servers' hosts use.
    std::unique_ptr<EmbyPosterNetwork> portalNetwork(const TestCertificate& certificate, const platform::URL& portal) {
        auto jar = std::make_shared<platform::HTTPCookieStorage>();
        jar->setCookie(*platform::HTTPCookie::fromSetCookie("varnu_portal_session=secret; Path=/; Secure; HttpOnly",
                                                            portal.absoluteString()));
        platform::URLSessionConfiguration configuration;
        configuration.additionalTrustedRootCertificatesPEM = {certificate.certificatePEM};
        platform::URLSessionConfiguration withJar = configuration;
        withJar.httpCookieStorage = std::move(jar);
        return std::make_unique<EmbyPosterNetwork>(
            EmbyPosterNetwork::Options{.folder = scratch.path() / "misses",
                                       .hosts = hosts(),
                                       .clock = &clock,
                                       .publicSession = platform::URLSession::create(configuration),
                                       .sharedSession = platform::URLSession::create(withJar),
                                       .portal = portal});
    }
    platform::URLRequest request(const std::string& path) { return platform::URLRequest(server.url(path)); }
    std::optional<platform::Data> fetchAddress(EmbyPosterNetwork& network, std::string address) {
        return platform::blockingWait(network.data(platform::URLRequest(std::move(address))));
    }
    std::optional<platform::Data> fetch(EmbyPosterNetwork& network, const std::string& path) {
        return platform::blockingWait(network.data(request(path)));
    }

    ScratchDirectory scratch{"poster-network"};
    platform::ManualClock clock{std::chrono::system_clock::now()};
    LoopbackHTTPServer server;
    std::string image = pixbufPNG(30, 45);
    std::atomic<int> requests{0};
};

TEST_F(PosterNetwork, FailuresAreRememberedForADayOrAMinute) {
    struct Case {
        std::string path;
        std::chrono::seconds miss;
    };
    for (const auto& c : {Case{"/gone/a.png", 86400s}, Case{"/removed/b.png", 86400s}, Case{"/broken/c.png", 60s},
                          Case{"/page/d.png", 60s}}) {
        auto network = make();
        requests = 0;
        EXPECT_FALSE(fetch(*network, c.path)) << c.path;
        EXPECT_EQ(requests, 1) << c.path;
        // Within the miss: no request, also from a new object reading the miss file (a restart).
        clock.advance(c.miss - 1s);
        EXPECT_FALSE(fetch(*network, c.path)) << c.path;
        EXPECT_FALSE(fetch(*make(), c.path)) << c.path;
        EXPECT_EQ(requests, 1) << c.path;
        // Once it is over the address is tried again.
        clock.advance(2s);
        EXPECT_FALSE(fetch(*network, c.path)) << c.path;
        EXPECT_EQ(requests, 2) << c.path;
    }
}

TEST_F(PosterNetwork, AnUnreachableHostIsAShortMiss) {
    auto network = make();
    LoopbackHTTPServer closed;
    const std::string address = closed.url("/x.png");
    closed.stop();
    EXPECT_FALSE(platform::blockingWait(network->data(platform::URLRequest(address))));
    const auto end = network->missEnd(EmbyPosterNetwork::cacheKey(*platform::URL::parse(address)));
    ASSERT_TRUE(end);
    EXPECT_EQ(std::chrono::round<std::chrono::seconds>(*end - clock.now()), 60s);
}

TEST_F(PosterNetwork, ABodyPastTheLargestPosterIsCutOffAsAShortMiss) {
    // A host that sends a picture's head and then bytes without end (here: until 64 MiB or until
    // the client goes).
    constexpr std::size_t kServed = 64 << 20;
    static_assert(EmbyPosterNetwork::largestPosterBody < kServed);
    auto written = std::make_shared<std::atomic<std::size_t>>(0);
    auto finished = std::make_shared<std::atomic<bool>>(false);
    server.route("/endless.png", [this, written, finished](const LoopbackRequest&) {
        LoopbackResponse response;
        response.headers = {{"Content-Type", "image/png"}};
        response.framing = LoopbackResponse::Framing::chunked;
        response.stream = [head = image, written, finished](LoopbackBodyWriter& body) {
            const std::string piece(1 << 20, '\0');
            bool open = body.write(head);
            while (open && *written < kServed) {
                open = body.write(piece);
                if (open) *written += piece.size();
            }
            *finished = true;
        };
        return response;
    });
    auto network = make();
    EXPECT_FALSE(fetch(*network, "/endless.png"));
    ASSERT_TRUE(eventually([&] { return finished->load(); }, 20s));
    EXPECT_LT(written->load(), kServed) << "the whole endless body was taken in";
    const auto end = network->missEnd(EmbyPosterNetwork::cacheKey(request("/endless.png").url));
    ASSERT_TRUE(end);
    EXPECT_EQ(std::chrono::round<std::chrono::seconds>(*end - clock.now()), 60s);
}

TEST_F(PosterNetwork, APosterThatNeverEndsGivesUpAtTheWholeDownloadsLimit) {
    // A host that sends the picture a few bytes at a time, each well within the idle time-out, so
    // that the whole would take minutes; a short limit stands in for the app's.
    auto leftEarly = std::make_shared<std::atomic<bool>>(false);
    auto ended = std::make_shared<std::atomic<bool>>(false);
    server.route("/trickle.png", [this, leftEarly, ended](const LoopbackRequest&) {
        LoopbackResponse response;
        response.headers = {{"Content-Type", "image/png"}};
        response.framing = LoopbackResponse::Framing::chunked;
        response.stream = [bytes = image, leftEarly, ended](LoopbackBodyWriter& body) {
            // The host's own pace (a byte every 250 ms: the picture takes more than ten seconds).
            for (std::size_t at = 0; at < bytes.size(); ++at) {
                if (!body.write(bytes.substr(at, 1))) {
                    *leftEarly = true;
                    break;
                }
                std::this_thread::sleep_for(250ms);
            }
            *ended = true;
        };
        return response;
    });
    static_assert(EmbyPosterNetwork::longestDownload >= 30s);
    auto network = std::make_unique<EmbyPosterNetwork>(EmbyPosterNetwork::Options{
        .folder = scratch.path() / "misses", .hosts = hosts(), .clock = &clock, .downloadLimit = 500ms});
    ASSERT_GE(image.size(), 40u);
    EXPECT_FALSE(fetch(*network, "/trickle.png"));
    ASSERT_TRUE(eventually([&] { return ended->load(); }, 20s));
    EXPECT_TRUE(leftEarly->load()) << "the whole picture was taken in, however long it took";
    // A short miss, as for any failed download: the address is tried again a minute later.
    const auto end = network->missEnd(EmbyPosterNetwork::cacheKey(request("/trickle.png").url));
    ASSERT_TRUE(end);
    EXPECT_EQ(std::chrono::round<std::chrono::seconds>(*end - clock.now()), 60s);
}

TEST_F(PosterNetwork, ASuccessClearsTheMissAndItsFile) {
    auto network = make();
    const std::string path = "/poster.png";
    const std::string key = EmbyPosterNetwork::cacheKey(request(path).url);
    network->rememberMiss(key, false);
    ASSERT_TRUE(std::filesystem::exists(network->missFile(key)));
    EXPECT_FALSE(fetch(*network, path));
    EXPECT_EQ(requests, 0);
    clock.advance(61s);
    auto bytes = fetch(*network, path);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), image);
    EXPECT_FALSE(std::filesystem::exists(network->missFile(key)));
    EXPECT_FALSE(network->missEnd(key));
}

TEST_F(PosterNetwork, TheFilesOfMissesOverAreDeletedAndThoseStillRunningStay) {
    const std::string longKey = EmbyPosterNetwork::cacheKey(request("/gone/long.png").url);
    const std::string shortKey = EmbyPosterNetwork::cacheKey(request("/broken/short.png").url);
    {
        auto earlier = make();
        earlier->rememberMiss(longKey, true);
        earlier->rememberMiss(shortKey, false);
    }
    auto network = make();
    const auto unread = network->missFile("unread");
    platform::writeFileAtomically(unread, platform::dataFromString("soon"));
    ASSERT_TRUE(std::filesystem::exists(network->missFile(shortKey)));
    // A restart after the short miss is over: the run's first download has its file deleted beside
    // it; the day's miss and a file that is no miss stay.
    clock.advance(61s);
    EXPECT_TRUE(fetch(*network, "/poster.png"));
    EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(network->missFile(shortKey)); }, 10s));
    EXPECT_TRUE(std::filesystem::exists(network->missFile(longKey)));
    EXPECT_TRUE(std::filesystem::exists(unread));
    requests = 0;
    EXPECT_FALSE(fetch(*network, "/gone/long.png"));
    EXPECT_EQ(requests, 0);
}

TEST_F(PosterNetwork, MissFilesThatDoNotReadAreNoMiss) {
    const std::string path = "/poster.png";
    const std::string key = EmbyPosterNetwork::cacheKey(request(path).url);
    auto network = make();
    std::filesystem::create_directories(network->missFile(key).parent_path());
    const double future = std::chrono::duration<double>((clock.now() + 3600s).time_since_epoch()).count();
    for (const std::string& text : {std::string("soon"), std::string(" ") + std::to_string(future), std::string(""),
                                    std::to_string(future) + "x", std::string("1e400")}) {
        platform::writeFileAtomically(network->missFile(key), platform::dataFromString(text));
        EXPECT_FALSE(make()->missEnd(key)) << text;
    }
    // A well-formed future end is a miss; the memory record decides over the file.
    platform::writeFileAtomically(network->missFile(key), platform::dataFromString(std::to_string(future)));
    EXPECT_TRUE(make()->missEnd(key));
    requests = 0;
    EXPECT_FALSE(fetch(*make(), path));
    EXPECT_EQ(requests, 0);
}

TEST_F(PosterNetwork, ConcurrentRequestsShareOneDownload) {
    auto network = make();
    std::vector<std::optional<platform::Data>> answers(4);
    {
        std::vector<std::jthread> callers;
        for (auto& answer : answers) {
            callers.emplace_back([&, &answer = answer] { answer = fetch(*network, "/slow/p.png"); });
        }
    }
    EXPECT_EQ(requests, 1);
    for (const auto& answer : answers) {
        ASSERT_TRUE(answer);
        EXPECT_EQ(std::string(answer->begin(), answer->end()), image);
    }
}

TEST_F(PosterNetwork, ACallerThatStopsWaitingLeavesTheDownloadToTheOthers) {
    auto network = make();
    auto leaving = platform::spawn(platform::sharedPool(), network->data(request("/slow/q.png")));
    ASSERT_TRUE(server.waitForRequests(1));
    leaving.cancel();
    auto staying = fetch(*network, "/slow/q.png");
    ASSERT_TRUE(staying);
    EXPECT_EQ(std::string(staying->begin(), staying->end()), image);
    ASSERT_TRUE(eventually([&] { return leaving.isFinished(); }));
    EXPECT_FALSE(leaving.result());
    EXPECT_EQ(requests, 1);
}

// The portal keeps its cookies (the member's session among them) in the store the servers'
// posters go through, and a cookie knows no port: a server on the portal's host would be sent the
// portal's session with every poster, and what it set would be sent to the portal. The portal's
// cookies go to the portal alone; a server elsewhere still gets its own cookie back.
TEST_F(PosterNetwork, ThePortalsCookiesGoToThePortalAlone) {
    const auto certificate = TestCertificate::selfSigned();
    LoopbackHTTPServer portalHost(certificate);
    LoopbackHTTPServer embyHost(certificate);
    for (auto* host : {&portalHost, &embyHost}) {
        host->setFallback([this](const LoopbackRequest&) {
            auto answer = LoopbackResponse::text(200, image, "image/png");
            answer.header("Set-Cookie", "balancer=b1; Path=/; Secure");
            return answer;
        });
    }
    const auto portal = *platform::URL::parse(portalHost.url("/"));
    auto network = portalNetwork(certificate, portal);
    auto poster = [&](std::string address) { return fetchAddress(*network, std::move(address)); };
    // The same server by another name: a host of its own for cookies.
    auto elsewhere = [&](const std::string& path) {
        std::string address = embyHost.url(path);
        return address.replace(address.find("127.0.0.1"), 9, "localhost");
    };
    ASSERT_TRUE(poster(embyHost.url("/Items/1/Images/Primary")));  // the portal's host, another port
    ASSERT_TRUE(poster(elsewhere("/Items/2/Images/Primary")));
    ASSERT_TRUE(poster(elsewhere("/Items/3/Images/Primary")));
    ASSERT_TRUE(poster(portalHost.url("/posters/4.jpg")));

    const auto toEmby = embyHost.requests();
    ASSERT_EQ(toEmby.size(), 3u);
    EXPECT_FALSE(toEmby[0].header("Cookie")) << "the portal's session went to another port of its host";
    EXPECT_FALSE(toEmby[1].header("Cookie"));
    EXPECT_EQ(toEmby[2].header("Cookie"), std::optional<std::string>("balancer=b1"));
    const auto toPortal = portalHost.requests();
    ASSERT_EQ(toPortal.size(), 1u);
    EXPECT_EQ(toPortal[0].header("Cookie"), std::optional<std::string>("varnu_portal_session=secret"))
        << "what another port of the portal's host set went to the portal";
}

// A poster of the portal's that the portal sends on to another origin (here another port of its
// host, where its host-only cookie would also match): the hop there carries none of the portal's
// cookies, and what that origin sets under the portal's name never replaces the portal's session.
TEST_F(PosterNetwork, APortalPosterRedirectedAwayTakesNoPortalCookie) {
    const auto certificate = TestCertificate::selfSigned();
    LoopbackHTTPServer portalHost(certificate);
    LoopbackHTTPServer embyHost(certificate);
    portalHost.route("/posters/moved.jpg", [&embyHost](const LoopbackRequest&) {
        return LoopbackResponse::redirect(302, embyHost.url("/Items/5/Images/Primary"));
    });
    portalHost.setFallback([this](const LoopbackRequest&) { return LoopbackResponse::text(200, image, "image/png"); });
    embyHost.setFallback([this](const LoopbackRequest&) {
        auto answer = LoopbackResponse::text(200, image, "image/png");
        answer.header("Set-Cookie", "varnu_portal_session=planted; Path=/; Secure");
        return answer;
    });
    const auto portal = *platform::URL::parse(portalHost.url("/"));
    auto network = portalNetwork(certificate, portal);
    auto poster = [&](std::string address) { return fetchAddress(*network, std::move(address)); };
    ASSERT_TRUE(poster(portalHost.url("/posters/moved.jpg")));
    ASSERT_TRUE(poster(portalHost.url("/posters/7.jpg")));

    const auto toEmby = embyHost.requests();
    ASSERT_EQ(toEmby.size(), 1u);
    EXPECT_FALSE(toEmby[0].header("Cookie")) << "the portal's session followed its redirect to another origin";
    const auto toPortal = portalHost.requests();
    ASSERT_EQ(toPortal.size(), 2u);
    EXPECT_EQ(toPortal[0].header("Cookie"), std::optional<std::string>("varnu_portal_session=secret"));
    EXPECT_EQ(toPortal[1].header("Cookie"), std::optional<std::string>("varnu_portal_session=secret"))
        << "the origin the portal redirected to replaced the portal's session";
}

TEST_F(PosterNetwork, OutsideFilmSiteHeadersAndSessions) {
    auto network = make();
    struct Case {
        std::string url;
        bool headers;
        bool cookieless;
    };
    for (const auto& c : {Case{"https://img3.filmsite.test/view/photo/p1.jpg", true, true},
                          Case{"https://IMG3.FilmSite.test/view/photo/p1.jpg", true, true},
                          Case{"https://img3.filmsite.test:8443/p1.jpg", false, true},
                          Case{"https://user@img3.filmsite.test/p1.jpg", false, true},
                          Case{"http://img3.filmsite.test/p1.jpg", false, false},
                          Case{"https://image.filmdb.test/t/p/w500/a.jpg", false, true},
                          Case{"https://IMAGE.FILMDB.TEST/t/p/w500/a.jpg", false, false},
                          Case{"https://img.community.test/a.jpg", false, true},
                          Case{"https://emby.example.org/Items/1/Images/Primary", false, false},
                          Case{"https://notfilmsite.test/p.jpg", false, false}}) {
        const auto prepared = network->prepared(platform::URLRequest(c.url));
        EXPECT_EQ(prepared.value("Referer").has_value(), c.headers) << c.url;
        EXPECT_EQ(prepared.value("User-Agent").value_or(""), c.headers ? "Mozilla/5.0" : "") << c.url;
        if (c.headers) {
            EXPECT_EQ(*prepared.value("Referer"), "https://movie.filmsite.test/");
        }
        EXPECT_EQ(network->usesPublicSession(*platform::URL::parse(c.url)), c.cookieless) << c.url;
        EXPECT_EQ(network->sendsCookies(*platform::URL::parse(c.url)), !c.cookieless && c.url.rfind("https:", 0) == 0)
            << c.url;
    }
}

}  // namespace
}  // namespace varnu::testing
