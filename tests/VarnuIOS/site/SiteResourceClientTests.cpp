// The site client against a loopback https site and an https fake portal: the list URL, the relay
// and its fallback, headers and where the cookie goes, the login page, the Set-Cookie merge,
// the cookie's storage, and .torrent downloads.
#include "tests/VarnuIOS/site/SiteTestSupport.h"

#include <atomic>

#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Concurrency/ThreadPool.h"
#include "Platform/Foundation/SHA256.h"
#include "Platform/Network/URLError.h"
#include "VarnuIOS/keychain/SecureTextError.h"
#include "VarnuIOS/site/SiteRecordsJSON.h"
#include "VarnuIOS/site/SiteResourceError.h"
#include "tests/support/core/AtScopeEnd.h"

namespace site_resource_client_tests {

using namespace varnu;
using namespace varnu::testing;
using namespace std::chrono_literals;

namespace {

// The head holds the bencoded keys that mark a torrent, and the rest is filled with the letter e
// up to the wanted size. A size shorter than the head would cut into those keys, so the callers
// ask for 100 bytes or more.
std::string torrentBody(std::size_t size) {
    std::string body = "d8:announce35:https://tracker.example/announce4:infod4:name1:xee";
    body.resize(size, 'e');
    return body;
}

// Errors of other types are not caught and fail the test with their own message. When nothing is
// thrown, the failure is recorded and a placeholder is returned, so that the caller's checks still
// have an object to read.
template <class Body>
SiteResourceError siteErrorOf(Body&& body) {
    try {
        body();
    } catch (const SiteResourceError& error) {
        return error;
    }
    ADD_FAILURE() << "no SiteResourceError";
    return SiteResourceError::invalidResponse("none");
}

}  // namespace

// An empty search, category 0 and page 1 add nothing to the URL. The site counts its pages from 0,
// so page 3 is sent as page=2 and page 2 as page=1.
TEST_F(SiteClientTest, TheListURLHoldsTheFixedItemsThenTheSearch) {
    const std::string base = site.origin();
    EXPECT_EQ(
        client->listURL("", 0, 1).absoluteString(),
        base + "/torrents.php?seeders=&search_area=0&search_mode=0&incldead=1&spstate=0&inclbookmarked=0&keepered=0");
    EXPECT_EQ(client->listURL("abc", 0, 3).absoluteString(),
              base +
                  "/torrents.php?seeders=&search_area=0&search_mode=0&incldead=1&spstate=0&inclbookmarked=0&keepered=0&"
                  "search=abc&page=2");
    // The search text is percent-encoded in full: a plus sign left as it is could be read as a
    // space, and a bare ampersand would begin a new item.
    EXPECT_EQ(client->listURL("C++ & 沙丘", 402, 2).query(),
              "seeders=&search_area=0&search_mode=0&incldead=1&spstate=0&inclbookmarked=0&keepered=0&search=C%2B%2B%20%"
              "26%20%E6%B2%99%E4%B8%98"
              "&cat=402&page=1");
    EXPECT_EQ(client->detailURL(123).absoluteString(), base + "/details.php?id=123&hit=1");
}

// The relay is asked first, and an answer with usable html settles the request. White space before
// the markup must not make the page count as blank.
TEST_F(SiteClientTest, PagesComeFromTheRelayAsTheyStand) {
    const std::string page = "  \n" + siteFixture("list-page.html");
    portal.on("/api/portal/site-resources/list", [page](const LoopbackRequest&) {
        return FakePortal::json(200, nlohmann::json{{"ok", true}, {"html", page}}.dump());
    });
    const SiteTorrentPage parsed = runTask(client->fetchPage("expanse", 402, 2));
    EXPECT_EQ(parsed.items.size(), 5u);
    EXPECT_EQ(parsed.page, 2);
    // The relay counts pages from 1, unlike the site's own list URL, so the page number goes into
    // this query unchanged.
    EXPECT_EQ(portal.requestsFor("/api/portal/site-resources/list").at(0).query,
              "query=expanse&categoryId=402&page=2&forceRefresh=0");
    // The site was not contacted, so a page from the relay costs no direct request.
    EXPECT_EQ(site.requestCount(), 0u);

    portal.on("/api/portal/site-resources/detail", [](const LoopbackRequest&) {
        return FakePortal::json(200, nlohmann::json{{"ok", true}, {"html", siteFixture("detail-page.html")}}.dump());
    });
    const SiteTorrentDetail detail = runTask(client->fetchDetail(2002, true));
    EXPECT_EQ(detail.torrent.title, "Dune: Part Two 2024 2160p UHD BluRay x265-GRP");
    EXPECT_EQ(portal.requestsFor("/api/portal/site-resources/detail").at(0).query, "id=2002&forceRefresh=1");
}

// Four kinds of relay failure lead to the same direct request: white space for html, html that is
// no string, a portal error, and a portal that wants a login. The last concerns the community
// account and must not be mistaken for an expired site cookie.
TEST_F(SiteClientTest, AFailedRelayFallsBackToOneDirectRequestWithTheSiteHeaders) {
    runTask(client->saveCookie("uid=1; pass=abc", 5));
    site.route("/torrents.php", [](const LoopbackRequest&) { return htmlPage(siteFixture("list-page.html")); });
    const std::pair<const char*, LoopbackResponse> relays[] = {
        {"blank html", FakePortal::json(200, R"({"ok":true,"html":"  \n "})")},
        {"html not text", FakePortal::json(200, R"({"ok":true,"html":5})")},
        {"portal error", FakePortal::failure(502, "中转失败")},
        {"signed out", FakePortal::failure(401, "请先登录社区")},
    };
    for (const auto& [name, reply] : relays) {
        SCOPED_TRACE(name);
        // The log is emptied for each case, so the count below belongs to this relay answer and
        // not to the ones before it.
        site.clearLog();
        portal.script("/api/portal/site-resources/list", {reply});
        const auto page = runTask(client->fetchPage("", 0, 2));
        EXPECT_EQ(page.items.size(), 5u);
        ASSERT_EQ(site.requestCount(), 1u);
        const LoopbackRequest request = site.requests()[0];
        // The direct URL says page=1 for page 2, because the fallback builds the site's own URL
        // and does not reuse the relay's query.
        EXPECT_EQ(request.query,
                  "seeders=&search_area=0&search_mode=0&incldead=1&spstate=0&inclbookmarked=0&keepered=0&page=1");
        EXPECT_EQ(request.header("Cookie"), "uid=1; pass=abc");
        EXPECT_EQ(request.header("User-Agent"), "VarnuIOS/0.5.6");
        EXPECT_EQ(request.header("Referer"), site.origin() + "/");
    }
}

// The whole parsed record is compared with a stored one, so a change in any field the JSON form
// carries is noticed, also for an empty list and for irregular markup.
TEST_F(SiteClientTest, PagesServedByTheSiteParseToTheirGoldenRecords) {
    struct Case {
        const char* page;
        const char* golden;
        std::int64_t number;
    };
    const Case cases[] = {{"list-page.html", "list-page.expected.json", 2},
                          {"empty-page.html", "empty-page.expected.json", 1},
                          {"odd-markup.html", "odd-markup.expected.json", 1}};
    for (const auto& c : cases) {
        site.route("/torrents.php", [page = c.page](const LoopbackRequest&) { return htmlPage(siteFixture(page)); });
        SiteTorrentPage parsed = runTask(client->fetchPage("", 0, c.number));
        // The golden records were read against https://site.example; the loopback site has its own origin.
        for (auto& item : parsed.items) item.detailURL.replace(0, site.origin().size(), "https://site.example");
        EXPECT_EQ(toJSON(parsed), nlohmann::json::parse(siteFixture(c.golden))) << c.page;
    }
    site.route("/details.php", [](const LoopbackRequest&) { return htmlPage(siteFixture("detail-page.html")); });
    SiteTorrentDetail detail = runTask(client->fetchDetail(2002, false));
    detail.torrent.detailURL.replace(0, site.origin().size(), "https://site.example");
    EXPECT_EQ(toJSON(detail), nlohmann::json::parse(siteFixture("detail-page.expected.json")));
}

// The site answers an expired cookie with a redirect and not with an error status. The client
// follows it, receives a normal 200 page and has to recognise the login form by its content.
TEST_F(SiteClientTest, TheLoginPageMeansTheCookieExpired) {
    site.route("/torrents.php", [](const LoopbackRequest&) {
        return LoopbackResponse::redirect(302, "/login.php?returnto=torrents.php");
    });
    site.route("/login.php", [](const LoopbackRequest&) { return htmlPage(siteFixture("login-page.html")); });
    const auto error = siteErrorOf([&] { runTask(client->fetchPage("", 0, 1)); });
    EXPECT_TRUE(error.isAuthenticationRequired());
    EXPECT_EQ(error.localizedDescription(), "VARNU Cookie 已失效，请重新导入");

    // Two signs are needed together: a mention of login.php, in upper or lower case, and one of
    // the words a login page shows. A link to login.php beside an ordinary 登录, or 用户名 without the
    // link, is not enough.
    EXPECT_TRUE(SiteResourceClient::isLoginPage("<a href=\"LOGIN.PHP\">x</a> 未登录"));
    EXPECT_FALSE(SiteResourceClient::isLoginPage("<a href=\"login.php\">登录</a>"));
    EXPECT_FALSE(SiteResourceClient::isLoginPage("用户名 only"));
}

TEST_F(SiteClientTest, AMembersWordsNeverPassForTheLoginPage) {
    // Anyone who uploads writes a title on the newest list (what the cookie check reads) and a
    // description on the torrent's page; a torrent's files and comment travel in its data. The login
    // page's words in them must not read as the site asking for a login: the check's verdict clears
    // the member's cookie on the device and in the cloud.
    const std::string words = "login.php 用户名 未登录";
    // The search goes on behind the inserted text. Starting at the same place again would never
    // end if the new text contained the old.
    auto replaced = [](std::string text, const std::string& from, const std::string& to) {
        for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
        return text;
    };
    const std::string list = replaced(siteFixture("list-page.html"), "The.Expanse.S01E05.1080p.WEB-DL.H264-GRP", words);
    site.route("/torrents.php", [list](const LoopbackRequest&) { return htmlPage(list); });
    // The stored cookie is the one being checked, so this is the case in which a wrong verdict
    // would cost the member the login.
    runTask(client->saveCookie("uid=1; pass=mine", 100));
    EXPECT_NO_THROW(runTask(client->validateCookie("uid=1; pass=mine")));
    const SiteTorrentPage page = runTask(client->fetchPage("", 0, 1));
    ASSERT_FALSE(page.items.empty());
    // The title has to equal the words, which proves that the replacement took place and that the
    // page really contained them when it was accepted.
    EXPECT_EQ(page.items.front().title, words);

    const std::string detail = replaced(siteFixture("detail-page.html"), "</body>", "<p>" + words + "</p></body>");
    site.route("/details.php", [detail](const LoopbackRequest&) { return htmlPage(detail); });
    EXPECT_EQ(runTask(client->fetchDetail(2002, false)).torrent.id, 2002);
    // A bencoded string begins with its length in bytes, and size() counts UTF-8 bytes and not
    // characters, so the number is right for the Chinese words too.
    std::string body = "d4:infod4:name" + std::to_string(words.size()) + ":" + words + "e";
    body.resize(256, 'e');
    site.route("/download.php", [body](const LoopbackRequest&) {
        return LoopbackResponse::text(200, body, "application/x-bittorrent");
    });
    // The download reads the detail page for its link first, so this one call passes two places
    // where the words could be misread: that page and the torrent data.
    EXPECT_EQ(platform::stringFromData(runTask(client->downloadTorrent(2002, "a.torrent")).data), body);

    // The words alone, with no torrent row or download link beside them, are still the login page.
    site.route("/torrents.php", [](const LoopbackRequest&) { return htmlPage("<a href=\"login.php\">x</a> 未登录"); });
    EXPECT_TRUE(siteErrorOf([&] { runTask(client->validateCookie("uid=1; pass=mine")); }).isAuthenticationRequired());
    site.route("/details.php", [](const LoopbackRequest&) { return htmlPage(siteFixture("login-page.html")); });
    EXPECT_TRUE(siteErrorOf([&] { runTask(client->fetchDetail(2002, false)); }).isAuthenticationRequired());
}

// The status decides before the body is looked at. A 503 gives an invalid response and not a
// request to log in, so an outage does not cost the member the cookie.
TEST_F(SiteClientTest, AnAnswerOutsideTwoHundredsIsANetworkError) {
    site.route("/details.php", [](const LoopbackRequest&) { return htmlPage("oops", 503); });
    const auto error = siteErrorOf([&] { runTask(client->fetchDetail(9, false)); });
    EXPECT_EQ(error.localizedDescription(), "VARNU 返回网络错误");
    EXPECT_EQ(error.kind(), SiteResourceError::Kind::invalidResponse);

    // A page over 16 MiB is refused the same way, without holding more than that.
    site.route("/details.php", [](const LoopbackRequest&) { return htmlPage(std::string(SiteResourceClient::largestPage + 1, 'x')); });
    EXPECT_EQ(siteErrorOf([&] { runTask(client->fetchDetail(9, false)); }).localizedDescription(), "VARNU 返回网络错误");
}

TEST_F(SiteClientTest, AnEndlessOrCutAnswerIsAFailureNeverAPartialResult) {
    // A site that never stops sending: the load ends at the bound, and nothing is read as a page
    // or a torrent.
    const auto endless = [](const LoopbackRequest&) {
        LoopbackResponse answer;
        answer.framing = LoopbackResponse::Framing::chunked;
        answer.header("Content-Type", "text/html; charset=utf-8");
        // The block is one MiB and the loop goes on until a write reports failure. Sixteen blocks
        // fill a 16 MiB bound exactly and the seventeenth goes over it, so the client has to end
        // the load by itself.
        answer.stream = [block = std::string(1 << 20, 'x')](LoopbackBodyWriter& writer) {
            while (writer.write(block)) {
            }
        };
        return answer;
    };
    // A page cut mid-body, its length promised in the head.
    const auto cut = [](const LoopbackRequest&) {
        LoopbackResponse answer = htmlPage(siteFixture("list-page.html"));
        // The head announces the full length but the connection closes after 1000 bytes. That is
        // enough markup to parse into something, which is why the missing rest has to be noticed.
        answer.hangUpAfterBodyBytes = 1000;
        return answer;
    };
    runTask(client->saveCookie("uid=1; pass=secret", 5));

    site.route("/details.php", endless);
    EXPECT_EQ(siteErrorOf([&] { runTask(client->fetchDetail(2002, false)); }).localizedDescription(),
              "VARNU 返回网络错误");

    site.route("/details.php", cut);
    // A broken connection surfaces as the network layer's own error, unlike the size bound above,
    // which gives a site error with a text for the member.
    EXPECT_THROW(runTask(client->fetchDetail(2002, false)), platform::URLError);

    site.route("/details.php", [](const LoopbackRequest&) { return htmlPage(siteFixture("detail-page.html")); });
    // The detail page works again, so the download finds its link and fails at the torrent itself,
    // with the text for downloads and not the one for pages.
    site.route("/download.php", endless);
    EXPECT_EQ(siteErrorOf([&] { runTask(client->downloadTorrent(2002, "a.torrent")); }).localizedDescription(),
              "种子文件下载失败");
    // None of these failures says anything about the login, so the stored cookie has to be what it
    // was at the start.
    EXPECT_EQ(stored(), "uid=1; pass=secret");
}

// A cancelled relay request also ends without a page, which looks like the failures that lead to
// the direct road. The client has to tell them apart, or a caller that has gone would still send a
// request to the site.
TEST_F(SiteClientTest, ACancelledCallerGetsNoFallback) {
    portal.on("/api/portal/site-resources/list", [](const LoopbackRequest&) {
        LoopbackResponse slow = FakePortal::json(200, R"({"ok":true,"html":"x"})");
        // The delay holds the relay's answer back, so the fetch is still waiting for it when the
        // cancel arrives.
        slow.delayBeforeHead = 1500ms;
        return slow;
    });
    auto handle = platform::spawn(platform::sharedPool(), client->fetchPage("", 0, 1));
    // The fetch runs on when its handle goes: also when an assertion ends the body early, it is
    // cancelled and ended before the client it runs in goes with the fixture.
    const AtScopeEnd fetchEnds([&] {
        // On the normal way out the handle was cancelled and finished before, so cancelling again
        // here changes nothing.
        handle.cancel();
        EXPECT_TRUE(eventually([&] { return handle.isFinished(); }));
    });
    // Waiting until the portal has seen the request makes the cancel fall in the middle of the
    // relay call. Cancelled any earlier, the fetch might not have started and the test would prove
    // little.
    ASSERT_TRUE(eventually([&] { return !portal.requestsFor("/api/portal/site-resources/list").empty(); }));
    handle.cancel();
    ASSERT_TRUE(eventually([&] { return handle.isFinished(); }));
    EXPECT_ANY_THROW(handle.result());
    EXPECT_EQ(site.requestCount(), 0u);
}

// The stored cookie and the Set-Cookie lines become one list with a value per name, written out
// sorted by name. The time changes only when the resulting text differs from the stored one:
// "b=2;a=1" with an answer of a=1 has no new value, but its text becomes "a=1; b=2", so it gets a
// new time.
TEST_F(SiteClientTest, SetCookieAnswersFoldIntoTheStoredCookie) {
    struct Case {
        const char* stored;
        std::vector<std::string> setCookies;
        const char* after;
        bool restamped;
    };
    const Case cases[] = {
        {"a=1; b=2", {"b=3; Path=/", "c=4; Secure; HttpOnly"}, "a=1; b=3; c=4", true},
        {"a=1; b=2", {"a=1"}, "a=1; b=2", false},
        {"b=2;a=1", {"a=1"}, "a=1; b=2", true},
        {"=x; y=; z; k=v=w; a=1", {"n=1"}, "a=1; k=v=w; n=1", true},
        {"a=1", {}, "a=1", false},
        // A cookie the answer deletes (an expiry in the past on the client's clock, which stands at
        // 2026-01-01, or a Max-Age of 0 or less) leaves the stored one; deleted, then set again in
        // the same answer, it rotates.
        {"uid=1; pass=secret", {"pass=deleted; Expires=Thu, 01 Jan 1970 00:00:01 GMT"}, "uid=1", true},
        {"uid=1; pass=old", {"pass=deleted; Max-Age=0", "pass=new"}, "pass=new; uid=1", true},
        {"uid=1; pass=old", {"pass=new", "pass=new; Max-Age=-1"}, "uid=1", true},
        {"a=1", {"a=2; Expires=Mon, 01 Jun 2026 00:00:00 GMT"}, "a=2", true},
        {"a=1", {"a=1; Expires=Wed, 31 Dec 2025 23:59:59 GMT"}, "", true},
        {"", {"s=1; Expires=Thu, 01 Jan 1970 00:00:00 GMT"}, "", false},
        {"a=1", {"b=gone; Max-Age=0"}, "a=1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        // Each case starts from a known text with the time 100. An unchanged cookie can then be
        // recognised by that time.
        if (*c.stored) {
            runTask(client->saveCookie(c.stored, 100));
        } else {
            runTask(client->clearCookie(100));
        }
        // The lines are copied into the route because it is called later by the server, and each
        // line is added as a header of its own.
        site.route("/torrents.php", [setCookies = c.setCookies](const LoopbackRequest&) {
            LoopbackResponse page = htmlPage("<p>list</p>");
            for (const auto& line : setCookies) page.header("Set-Cookie", line);
            return page;
        });
        // The clock moves on for each case, so a new time cannot be confused with the one a
        // previous case left behind.
        clock.advance(1s);
        // With no cookie passed in, the request uses the stored one, and that is the condition for
        // folding the answer back into it.
        runTask(client->fetchHTML(client->listURL("", 0, 1), std::nullopt));
        EXPECT_EQ(stored(), c.after);
        EXPECT_EQ(storedTime(), c.restamped ? nowMs() : 100);
    }
}

// The site signs the member out in two answers: the first deletes the pass and rotates the
// session, the second deletes the rest. Each later request carries only what is left, the last
// none at all, and the device then holds no cookie.
TEST_F(SiteClientTest, ACookieTheSiteDeletesIsNotSentAgain) {
    runTask(client->saveCookie("uid=1; pass=secret; session=a", 100));
    // The lines of one answer apply in order. In the first, the session is deleted and then set to
    // b, so "session=b; uid=1" is left; the second deletes both of these and leaves nothing.
    std::vector<std::vector<std::string>> answers = {{"pass=deleted; Expires=Thu, 01 Jan 1970 00:00:01 GMT; Path=/",
                                                      "session=; Max-Age=0", "session=b"},
                                                     {"uid=deleted; Max-Age=0; Path=/", "session=b; Max-Age=0"},
                                                     {}};
    // The counter is shared with the route, which may run on the server's own threads, so it is
    // atomic and held by a shared pointer.
    auto answered = std::make_shared<std::atomic<std::size_t>>(0);
    site.route("/torrents.php", [answers, answered](const LoopbackRequest&) {
        LoopbackResponse page = htmlPage("<p>list</p>");
        // The index stops at the last entry, so a request beyond the third would receive an answer
        // without cookies and not read past the end of the list.
        for (const auto& line : answers[std::min(answered->fetch_add(1), answers.size() - 1)])
            page.header("Set-Cookie", line);
        return page;
    });
    for (int i = 0; i < 3; ++i) runTask(client->fetchHTML(client->listURL("", 0, 1), std::nullopt));
    const auto requests = site.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].header("Cookie"), "uid=1; pass=secret; session=a");
    EXPECT_EQ(requests[1].header("Cookie"), "session=b; uid=1");
    // With nothing stored there must be no Cookie header at all, not an empty one. The text behind
    // the check is evaluated only when it fails, so the header exists whenever it is read there.
    EXPECT_FALSE(requests[2].header("Cookie")) << *requests[2].header("Cookie");
    EXPECT_EQ(stored(), "");
    // Ending up empty counts as a change and gets the current time, like any other new text of the
    // cookie.
    EXPECT_EQ(storedTime(), nowMs());
}

// A pasted cookie is tried out before it is saved. The site's answer to it belongs to another
// login, and folding it into the stored cookie would join parts of two accounts.
TEST_F(SiteClientTest, CheckingAnotherCookieNeverMixesItIntoTheStoredOne) {
    runTask(client->saveCookie("uid=1; pass=mine", 100));
    site.route("/torrents.php", [](const LoopbackRequest&) {
        return htmlPage("<p>ok</p>").header("Set-Cookie", "c_secure_login=fresh");
    });
    runTask(client->validateCookie("uid=2; pass=pasted"));
    EXPECT_EQ(site.requests().back().header("Cookie"), "uid=2; pass=pasted");
    EXPECT_EQ(stored(), "uid=1; pass=mine");
    EXPECT_EQ(storedTime(), 100);

    runTask(client->validateCookie("uid=1; pass=mine"));  // the stored cookie's own check keeps what the site sets
    // The new part is added and the whole is sorted by name, which is why it stands before pass
    // and uid.
    EXPECT_EQ(stored(), "c_secure_login=fresh; pass=mine; uid=1");
}

// The redirect is followed and its page is returned, but the cookie has to stay behind at the
// origin it belongs to. In the other direction, a cookie set by the foreign server must not enter
// the stored one.
TEST_F(SiteClientTest, ARedirectToAnotherOriginTakesNoCookieAndGivesNone) {
    LoopbackHTTPServer elsewhere{certificate};
    elsewhere.route("/landing", [](const LoopbackRequest&) {
        return htmlPage("<p>elsewhere</p>").header("Set-Cookie", "planted=1");
    });
    site.route("/torrents.php", [landing = elsewhere.url("/landing")](const LoopbackRequest&) {
        return LoopbackResponse::redirect(302, landing);
    });
    runTask(client->saveCookie("uid=1; pass=secret", 100));
    const std::string page = runTask(client->fetchHTML(client->listURL("", 0, 1), std::nullopt));
    EXPECT_EQ(page, "<p>elsewhere</p>");
    ASSERT_EQ(elsewhere.requestCount(), 1u);
    EXPECT_FALSE(elsewhere.requests()[0].header("Cookie"));
    // The name "planted" is missing here, so the foreign answer was not merged even though the
    // request had begun at the site.
    EXPECT_EQ(stored(), "uid=1; pass=secret");
}

TEST_F(SiteClientTest, TheCookieIsStoredTrimmedAndTextsThatCannotBeSentAreRefused) {
    EXPECT_EQ(stored(), "");
    EXPECT_EQ(storedTime(), 0);
    runTask(client->saveCookie("  uid=1; pass=x\n", 5));
    EXPECT_EQ(stored(), "uid=1; pass=x");
    EXPECT_EQ(storedTime(), 5);
    // The store is read directly and not through the client, which fixes the service and account
    // names. Renaming either would leave the members' saved cookies behind.
    EXPECT_EQ(SecureTextStore{"com.varnu.ios.site"}.read("varnu-cookie"), "uid=1; pass=x");

    // A line break could end the Cookie header and begin another one. The last text is given with
    // its length of 9, because a plain literal would end at the zero byte and arrive as a harmless
    // "uid=1".
    for (const std::string& hostile :
         {std::string("uid=1\r\nX-Injected: 1"), std::string("uid=1\nx=2"), std::string("uid=1\0x=2", 9)}) {
        const auto error = siteErrorOf([&] { runTask(client->saveCookie(hostile, 9)); });
        EXPECT_EQ(error.kind(), SiteResourceError::Kind::invalidCookie);
        EXPECT_EQ(siteErrorOf([&] { runTask(client->validateCookie(hostile)); }).kind(),
                  SiteResourceError::Kind::invalidCookie);
    }
    // A refused text changes neither the cookie nor its time, and the checks were refused before
    // any request went out to the site.
    EXPECT_EQ(stored(), "uid=1; pass=x");
    EXPECT_EQ(storedTime(), 5);
    EXPECT_EQ(site.requestCount(), 0u);

    // A locked keychain makes the save fail with the keychain's own error. The time is still 5
    // afterwards, so a cookie that was not written is not recorded as new.
    keychain->setLocked(true);
    EXPECT_THROW(runTask(client->saveCookie("uid=2", 7)), SecureTextError);
    keychain->setLocked(false);
    EXPECT_EQ(storedTime(), 5);

    clock.advance(10s);
    // Without a time from the caller, the client's clock is used. The clearing is recorded with a
    // time as well, so it can be told apart from a cookie that was never stored, whose time is 0.
    runTask(client->clearCookie(std::nullopt));
    EXPECT_EQ(stored(), "");
    EXPECT_EQ(storedTime(), nowMs());
}

// Two requests make one download: the detail page is read for its link, then the link is loaded
// with the same cookie. The link's query, including its passkey, is taken over from the page.
TEST_F(SiteClientTest, DownloadsFollowTheDetailPagesLinkOnTheSite) {
    runTask(client->saveCookie("uid=1; pass=secret", 5));
    site.route("/details.php", [](const LoopbackRequest&) { return htmlPage(siteFixture("detail-page.html")); });
    std::string body = torrentBody(2048);
    // The route reads the body the test changes: the site stops before it goes, also when an
    // assertion or a timed-out call ends the test early (a request sent before may still arrive).
    const AtScopeEnd siteStops([&] { site.stop(); });
    site.route("/download.php",
               [&](const LoopbackRequest&) { return LoopbackResponse::text(200, body, "application/x-bittorrent"); });

    const DownloadedTorrent torrent = runTask(client->downloadTorrent(2002, "自选名字.torrent"));
    EXPECT_EQ(torrent.fileName, "自选名字.torrent");
    EXPECT_EQ(platform::stringFromData(torrent.data), body);
    const auto download = site.requestsFor("/download.php").at(0);
    EXPECT_EQ(download.query, "id=2002&passkey=0123abcd");
    EXPECT_EQ(download.header("Cookie"), "uid=1; pass=secret");
    EXPECT_TRUE(portal.requestsFor("/api/portal/site-resources/detail").empty());  // always the direct road

    // The seven characters "d4:info" and 25 more make 32 bytes, the smallest body accepted here.
    // With 24 more it is 31 and refused below.
    body = "d4:info" + std::string(25, 'x');  // exactly 32 bytes
    EXPECT_EQ(runTask(client->downloadTorrent(2002, "a.torrent")).data.size(), 32u);
    const std::pair<const char*, std::string> refused[] = {
        {"31 bytes", "d4:info" + std::string(24, 'x')},
        {"no torrent keys", std::string(4096, 'x')},
        {"over 30 MiB", torrentBody(31'457'281)},
    };
    for (const auto& [name, refusedBody] : refused) {
        body = refusedBody;
        EXPECT_EQ(siteErrorOf([&] { runTask(client->downloadTorrent(2002, "a.torrent")); }).localizedDescription(),
                  "种子文件下载失败")
            << name;
    }
    // A login page in place of the data means an expired cookie and has to be reported as such.
    // The general text about a failed download would not tell the member to import a new cookie.
    body = siteFixture("login-page.html");
    EXPECT_TRUE(siteErrorOf([&] { runTask(client->downloadTorrent(2002, "a.torrent")); }).isAuthenticationRequired());
}

// The download request carries the member's cookie, so a link found in the page counts only when
// it stays on the site and names the wanted torrent.
TEST_F(SiteClientTest, ALinkThatLeavesTheSiteIsNoDownloadLink) {
    LoopbackHTTPServer elsewhere{certificate};
    elsewhere.route("/download.php",
                    [](const LoopbackRequest&) { return LoopbackResponse::text(200, torrentBody(100)); });
    // The second link has no scheme and takes the page's own, but it names another host. The third
    // has id 770, which begins with 77, so the id must be compared as a whole and not as a prefix.
    const std::vector<std::string> pages = {
        "<a href=\"" + elsewhere.url("/download.php?id=77") + "\">x</a>",
        "<a href=\"//127.0.0.2/download.php?id=77\">x</a>",
        "<a href=\"download.php?id=770\">other torrent</a><p>no link</p>",
        "<p>no link at all</p>",
    };
    for (const auto& page : pages) {
        site.route("/details.php", [page](const LoopbackRequest&) { return htmlPage(page); });
        EXPECT_EQ(siteErrorOf([&] { runTask(client->downloadTorrent(77, "a.torrent")); }).localizedDescription(),
                  "资源页没有返回种子下载地址")
            << page;
    }
    // The links were refused before they were loaded, so the other server saw no request, not even
    // one without a cookie.
    EXPECT_EQ(elsewhere.requestCount(), 0u);
    // The address may also stand in a form's action. The escaped ampersand has to be turned back
    // into a plain one, otherwise the second item would arrive under the name "amp;x".
    site.route("/details.php",
               [](const LoopbackRequest&) { return htmlPage("<form action='download.php?id=77&amp;x=1'></form>"); });
    site.route("/download.php", [](const LoopbackRequest&) { return LoopbackResponse::text(200, torrentBody(100)); });
    EXPECT_EQ(runTask(client->downloadTorrent(77, "a.torrent")).data.size(), 100u);
    EXPECT_EQ(site.requestsFor("/download.php").back().query, "id=77&x=1");
}

TEST(SiteResourceClientHelpers, LinksAndTorrentData) {
    // Each entity is replaced once and the result is not read again, so "&amp;amp;" ends as
    // "&amp;". The apostrophe is known in the form &#039; alone, and &#39; stays as it is.
    EXPECT_EQ(SiteResourceClient::unescapeLink(
                  "download.php?id=1&amp;passkey=a&amp;amp;b &nbsp;&#039;&quot;&lt;&gt;&#39;"),
              "download.php?id=1&passkey=a&amp;b  '\"<>&#39;");
    // The key has to lie near the start of the data. In 255 bytes it is found; in the second text,
    // of 257 bytes, its last letter falls behind the first 256 and the data is refused.
    EXPECT_TRUE(SiteResourceClient::isTorrentData(platform::dataFromString(std::string(255 - 7, ' ') + "d4:name")));
    EXPECT_FALSE(SiteResourceClient::isTorrentData(platform::dataFromString(std::string(256 - 6, ' ') + "d4:name")));
    // This is the widely known test value for the three letters "abc", so a faulty hash shows here
    // and not as puzzling cache keys.
    EXPECT_EQ(platform::SHA256::hexDigest("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// A download link is unescaped in one pass over it: the link of a torrent's page that holds three
// million entities (15 MB, inside a page's 16 MiB) reads at once, where each replacement moved the
// rest of the link and held the download for minutes.
TEST(SiteResourceClientHelpers, ALinkOfMillionsOfEntitiesUnescapesAtOnce) {
    // The expected link is built beside the escaped one. Five characters shrink to one each time,
    // so 15 million characters become 3 million.
    std::string entities, plain;
    for (int i = 0; i < 3'000'000; ++i) {
        entities += "&amp;";
        plain += '&';
    }
    const std::string page = "<a href='download.php?id=77" + entities + "'>下载</a>";
    // The id is followed directly by an entity, which has to count as the end of the number 77.
    // The comparison covers the full text, so a link cut short for speed would fail.
    EXPECT_EQ(SiteResourceClient::downloadLinkOf(page, 77), "download.php?id=77" + plain);
}

}  // namespace site_resource_client_tests
