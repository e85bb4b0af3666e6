// The site cookie's two copies: the portal's three endpoints as the client reads them, and the
// sync's import, clear and reconciliation against an https fake portal that keeps a cloud copy and
// a loopback site that accepts only the good cookie.
#include "tests/VarnuIOS/site/SiteTestSupport.h"

#include <mutex>

#include "VarnuIOS/portal/PortalError.h"
#include "VarnuIOS/site/SiteCookieSync.h"
#include "VarnuIOS/site/SiteResourceError.h"

namespace site_cookie_sync_tests {

using namespace varnu;
using namespace varnu::testing;
using namespace std::chrono_literals;
using platform::JSON;

namespace {

// The fake site compares the whole Cookie header with this text, so the client has to send the
// stored cookie byte for byte to be let in.
constexpr const char* goodCookie = "uid=1; pass=good";

// Drives the sync between two servers. The portal handlers keep the cloud copy in cloud, the site
// handler judges the cookie, and tests steer both through failing, siteDown and nextStamp before
// each call.
class SiteCookieSyncTest : public SiteClientTest {
protected:
    void SetUp() override {
        SiteClientTest::SetUp();
        // The sync works on the fixture's own client, so what device() stores is the copy the sync
        // reads and changes.
        sync = std::make_shared<SiteCookieSync>(client, portalClient);
        portal.on("/api/portal/site-cookie/backup", [this](const LoopbackRequest& request) {
            std::lock_guard lock(mutex);
            // The failure is returned before cloud is touched, so a refused backup or delete
            // leaves the old cloud copy in place.
            if (failing) return FakePortal::failure(503, "门户暂不可用");
            cloud = {true, JSON::parse(request.body)["cookie"].get<std::string>(), nextStamp};
            return FakePortal::json(200, "{\"ok\":true,\"updatedAtMs\":" + std::to_string(nextStamp) + "}");
        });
        portal.on("/api/portal/site-cookie", [this](const LoopbackRequest& request) {
            std::lock_guard lock(mutex);
            if (failing) return FakePortal::failure(503, "门户暂不可用");
            // One path serves both reading and deleting, so the method decides. A delete keeps a
            // stamp beside the empty cookie, which lets a later reconcile compare the time of the
            // clearing with the device's time.
            if (request.method == "DELETE") {
                cloud = {false, "", nextStamp};
                return FakePortal::json(200, "{\"ok\":true,\"updatedAtMs\":" + std::to_string(nextStamp) + "}");
            }
            return FakePortal::json(200, JSON{{"ok", true},
                                              {"hasCookie", cloud.hasCookie},
                                              {"cookie", cloud.cookie},
                                              {"updatedAtMs", cloud.updatedAtMs}}
                                             .dump());
        });
        // A refused cookie still gets status 200, with the login page as its body, so the client
        // must judge by content. Only siteDown yields an error status.
        site.route("/torrents.php", [this](const LoopbackRequest& request) {
            std::lock_guard lock(mutex);
            if (siteDown) return htmlPage("down", 500);
            return htmlPage(request.header("Cookie") == goodCookie ? "<p>种子列表</p>"
                                                                   : siteFixture("login-page.html"));
        });
    }

    // Sets the device copy through the client and not through the sync, so the two sides can be
    // made to differ. An empty cookie becomes a clearing that carries its own time.
    void device(const std::string& cookie, std::int64_t at) {
        if (cookie.empty()) {
            runTask(client->clearCookie(at));
        } else {
            runTask(client->saveCookie(cookie, at));
        }
    }
    void setCloud(bool has, std::string cookie, std::int64_t at) {
        std::lock_guard lock(mutex);
        cloud = {has, std::move(cookie), at};
    }
    SiteCookieCloudCopy cloudCopy() {
        std::lock_guard lock(mutex);
        return cloud;
    }
    // Counts the requests that change the cloud copy: every backup, but only the DELETEs on the
    // shared path, because reconcile also reads the cloud copy there.
    std::size_t writes() const {
        return portal.requestsFor("/api/portal/site-cookie/backup").size() + [&] {
            std::size_t deletes = 0;
            for (const auto& r : portal.requestsFor("/api/portal/site-cookie")) deletes += r.method == "DELETE";
            return deletes;
        }();
    }

    std::shared_ptr<SiteCookieSync> sync;
    // Held by the portal handlers, setCloud and cloudCopy around each use of cloud.
    std::mutex mutex;
    SiteCookieCloudCopy cloud;
    // Later than any time in the reconcile table, which stops at 3000. A stored time of 9000
    // therefore proves that the device took over the portal's stamp.
    std::int64_t nextStamp = 9000;
    bool failing = false;
    bool siteDown = false;
};

}  // namespace

TEST_F(SiteClientTest, ThePortalCallsOfTheCloudCopy) {
    // The stamp arrives as a string here, and the client must still return it as a number. The
    // value does not fit in 32 bits, so it also checks the width.
    portal.script("/api/portal/site-cookie/backup",
                  {FakePortal::json(200, R"({"ok":true,"updatedAtMs":"1700000000123"})")});
    runTask(portalClient->setCsrfToken("tok"));
    EXPECT_EQ(runTask(portalClient->backupSiteCookie("uid=1")), 1700000000123);
    const auto backup = portal.requestsFor("/api/portal/site-cookie/backup").at(0);
    EXPECT_EQ(backup.method, "POST");
    // Both sides are parsed, so spacing and key order in the body do not matter.
    EXPECT_EQ(JSON::parse(backup.body), JSON::parse(R"({"cookie":"uid=1"})"));
    EXPECT_EQ(backup.header("X-CSRF-Token"), "tok");

    struct Case {
        const char* reply;
        SiteCookieCloudCopy copy;
    };
    // Pins how loosely typed replies are read. The number 1 counts as true but the string "true"
    // does not, and a cookie that is no string reads as empty. Signed decimal strings are accepted
    // as times, while "5ms" and "" give 0.
    const Case cases[] = {
        {R"({"ok":true,"hasCookie":true,"cookie":"a=1","updatedAtMs":5})", {true, "a=1", 5}},
        {R"({"ok":true,"hasCookie":1,"cookie":7,"updatedAtMs":"-42"})", {true, "", -42}},
        {R"({"ok":true,"hasCookie":"true","cookie":"a","updatedAtMs":"+5"})", {false, "a", 5}},
        {R"({"ok":true,"hasCookie":0,"updatedAtMs":"5ms"})", {false, "", 0}},
        {R"({"ok":true,"updatedAtMs":""})", {false, "", 0}},
    };
    for (const auto& c : cases) {
        portal.script("/api/portal/site-cookie", {FakePortal::json(200, c.reply)});
        EXPECT_EQ(runTask(portalClient->fetchSiteCookie()), c.copy) << c.reply;
    }
    portal.script("/api/portal/site-cookie", {FakePortal::json(200, R"({"ok":true,"updatedAtMs":77})")});
    EXPECT_EQ(runTask(portalClient->deleteSiteCookie()), 77);
    // The fetches above went to the same path, so only the last request is the delete.
    EXPECT_EQ(portal.requestsFor("/api/portal/site-cookie").back().method, "DELETE");

    portal.script("/api/portal/site-cookie", {FakePortal::failure(401, "请先登录社区")});
    EXPECT_THROW(runTask(portalClient->fetchSiteCookie()), PortalError);
    EXPECT_EQ(runTask(portalClient->csrfToken()), "tok");  // a 401 keeps the session
}

TEST_F(SiteCookieSyncTest, ReconcileLetsTheNewerSideWin) {
    // In the rows below, the outcome's first flag tells whether the device ends up with a cookie
    // and the second whether its cookie text changed. A new time alone does not set the second:
    // "device newer is uploaded" moves from 3000 to 9000 and still expects false.
    struct Case {
        const char* name;
        const char* deviceCookie;
        std::int64_t deviceTime;
        SiteCookieCloudCopy cloud;
        SiteCookieSyncOutcome outcome;
        const char* deviceAfter;
        std::int64_t deviceTimeAfter;
        bool cloudHasAfter;
        std::size_t portalWrites;
    };
    // A winning cloud copy costs no portal write, while a winning device costs one, a backup or a
    // DELETE. The refused cookie is equal on both sides at 3000, yet one DELETE clears both. The
    // cloud cookie with a line break is newer, 1000 against 0, but it is not stored, and both
    // copies stay as they were.
    const Case cases[] = {
        {"cloud restores an empty device",
         "",
         0,
         {true, goodCookie, 1000},
         {true, true, std::nullopt},
         goodCookie,
         1000,
         true,
         0},
        {"both in step",
         goodCookie,
         1000,
         {true, goodCookie, 1000},
         {true, false, std::nullopt},
         goodCookie,
         1000,
         true,
         0},
        {"cloud cleared at the same time",
         goodCookie,
         1000,
         {false, "", 1000},
         {false, true, std::nullopt},
         "",
         1000,
         false,
         0},
        {"device cleared later", "", 2000, {true, goodCookie, 1000}, {false, false, std::nullopt}, "", 9000, false, 1},
        {"device newer is uploaded",
         goodCookie,
         3000,
         {true, "uid=1; pass=old", 1000},
         {true, false, std::nullopt},
         goodCookie,
         9000,
         true,
         1},
        {"refused cookie goes everywhere",
         "uid=1; pass=bad",
         3000,
         {true, "uid=1; pass=bad", 3000},
         {false, true, std::string("VARNU Cookie 已失效，请重新登录")},
         "",
         9000,
         false,
         1},
        {"cloud copy that cannot be sent",
         "",
         0,
         {true, "uid=1\r\nX-Evil: 1", 1000},
         {false, false, std::string("VARNU Cookie 含有换行或空字符，请重新复制")},
         "",
         0,
         true,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        device(c.deviceCookie, c.deviceTime);
        setCloud(c.cloud.hasCookie, c.cloud.cookie, c.cloud.updatedAtMs);
        // Emptied after both sides are set, so writes() counts just what this row's reconcile
        // sends.
        portal.clearLog();
        EXPECT_EQ(runTask(sync->reconcile()), c.outcome);
        EXPECT_EQ(stored(), c.deviceAfter);
        EXPECT_EQ(storedTime(), c.deviceTimeAfter);
        EXPECT_EQ(cloudCopy().hasCookie, c.cloudHasAfter);
        EXPECT_EQ(writes(), c.portalWrites);
    }
}

TEST_F(SiteCookieSyncTest, ReconcileKeepsTheCookieWhenTheSiteOrThePortalCannotBeReached) {
    device(goodCookie, 1000);
    setCloud(true, goodCookie, 1000);
    // A status 500 says nothing about the cookie, so the outcome reports the error and keeps the
    // cookie.
    siteDown = true;
    // The extra parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ(runTask(sync->reconcile()), (SiteCookieSyncOutcome{true, false, std::string("VARNU 返回网络错误")}));
    EXPECT_EQ(stored(), goodCookie);

    // The site must be up again, so that the message can only come from the portal.
    siteDown = false;
    failing = true;
    EXPECT_EQ(runTask(sync->reconcile()), (SiteCookieSyncOutcome{true, false, std::string("门户暂不可用")}));
    EXPECT_EQ(stored(), goodCookie);
}

TEST_F(SiteCookieSyncTest, ImportBacksUpFirstAndStoresWithThePortalsTime) {
    failing = true;
    EXPECT_THROW(runTask(sync->importCookie(goodCookie)), PortalError);
    // Still empty after the failed backup, which shows that the device is not written before the
    // portal has accepted the cookie.
    EXPECT_EQ(stored(), "");

    failing = false;
    runTask(sync->importCookie(goodCookie));
    EXPECT_EQ(stored(), goodCookie);
    EXPECT_EQ(storedTime(), 9000);
    EXPECT_EQ(cloudCopy(), (SiteCookieCloudCopy{true, goodCookie, 9000}));

    // Earlier imports already reached the backup path. Without this the check for no request would
    // fail, though the bad cookie is refused before anything is sent.
    portal.clearLog();
    EXPECT_THROW(runTask(sync->importCookie("uid=2\nSet: x")), SiteResourceError);
    EXPECT_TRUE(portal.requestsFor("/api/portal/site-cookie/backup").empty());

    // A stamp other than 9000 is needed to see that backupLocal also stores the time of the
    // portal's reply.
    nextStamp = 9500;
    runTask(sync->backupLocal());
    EXPECT_EQ(storedTime(), 9500);
}

TEST_F(SiteCookieSyncTest, ClearingRemovesTheDeviceCopyEvenWhenThePortalFails) {
    device(goodCookie, 1000);
    setCloud(true, goodCookie, 1000);
    runTask(sync->clearCookie());
    EXPECT_EQ(stored(), "");
    EXPECT_EQ(storedTime(), 9000);
    EXPECT_FALSE(cloudCopy().hasCookie);

    // Both copies are put back, since the first half cleared them.
    device(goodCookie, 1000);
    setCloud(true, goodCookie, 1000);
    failing = true;
    // Moves the clock so that the expected time has to be the one read at this clearing. With no
    // stamp from the portal, the device falls back on its own clock.
    clock.advance(5s);
    EXPECT_THROW(runTask(sync->clearCookie()), PortalError);
    EXPECT_EQ(stored(), "");
    EXPECT_EQ(storedTime(), nowMs());
    // The two sides now disagree. A later reconcile settles it by time, as in the row "device
    // cleared later", provided the device's time is the later one.
    EXPECT_TRUE(cloudCopy().hasCookie);
}

// The later time wins. On equal times the cloud wins only if the copies differ, in the text or in
// whether a cookie exists: "" against {true, ""} differs, "" against {false, ""} does not.
TEST(SiteCookieSyncRule, WhoWins) {
    EXPECT_TRUE(SiteCookieSync::cloudWins("a", 1, {true, "a", 2}));
    EXPECT_FALSE(SiteCookieSync::cloudWins("a", 3, {true, "b", 2}));
    EXPECT_FALSE(SiteCookieSync::cloudWins("a", 2, {true, "a", 2}));
    EXPECT_TRUE(SiteCookieSync::cloudWins("a", 2, {true, "b", 2}));
    EXPECT_TRUE(SiteCookieSync::cloudWins("", 2, {true, "", 2}));
    EXPECT_TRUE(SiteCookieSync::cloudWins("a", 2, {false, "a", 2}));
    EXPECT_FALSE(SiteCookieSync::cloudWins("", 2, {false, "", 2}));
}

}  // namespace site_cookie_sync_tests
