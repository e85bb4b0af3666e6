// A phone handed on: member A signs in, leaves something in every room (a sticker sent and a chat
// draft, the wallet opened, the site cookie imported, the community's Emby server signed in to and
// searched), signs out from the
// account page, and member B signs in on the same app. Nothing of A may stay, show or be sent: the
// files left in the app's folders hold none of A's secrets and keep their modes (0600 in 0700
// folders), no tab of B shows A's name, draft, films or torrents, and no request the portal, the
// site or the Emby server receives after B's sign-in carries A's session, cookie, token or uid.
// Everything runs in Chromium with real input against loopback fakes.
#include "tests/VarnuIOS/resources/ResourcesEndToEnd.h"

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <sstream>

#include "tests/support/emby/FakeEmbyServer.h"
#include "tests/support/portal/FakeChat.h"

namespace sign_out_walk_end_to_end_tests {

using namespace resources_end_to_end;
using varnu::testing::FakeChat;
using varnu::testing::FakeEmbyRequest;
using varnu::testing::FakeEmbyServer;
using varnu::testing::FakePortal;
using varnu::testing::LoopbackRequest;
using varnu::testing::LoopbackResponse;

namespace {

// One member as the fake portal knows them: their account, their portal session and what their
// cloud holds of the site cookie.
struct WalkMember {
    int id;
    int uid;
    std::string name;
    std::string session;
    bool cloudHasCookie = false;
    std::string cloudCookie{};
    std::int64_t cloudUpdatedAt = 0;
};

constexpr const char* embyToken = "token-of-member-a-5e1f";
constexpr const char* embyPassword = "pass-of-member-a";
constexpr const char* embyUserID = "emby-user-a-77";
constexpr const char* draftOfA = "甲留下的草稿";
constexpr const char* downloaderOfA = "甲的下载器";
constexpr const char* downloaderPassword = "pass-of-a-downloader";
constexpr const char* searchOfA = "甲搜过的片名";
constexpr const char* stickerID = "bqb-0000000000000a11";

std::string profileOf(const WalkMember& member) {
    return json{{"ok", true},
                {"csrfToken", "csrf-" + member.session},
                {"profile",
                 {{"account", {{"id", member.id}, {"varnuUid", member.uid}, {"displayName", member.name}}},
                  {"wallet", {{"balance", member.id * 100}}}}}}
        .dump();
}

// The text of every file under `root` that `keep` admits, with the faults of its mode.
struct FolderScan {
    std::string contents;
    std::vector<std::string> modeFaults;
};

FolderScan scanFolder(const fs::path& root, const std::function<bool(const fs::path&)>& keep) {
    FolderScan scan;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path path = it->path();
        if (!keep(path)) {
            if (it->is_directory()) it.disable_recursion_pending();
            continue;
        }
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0) continue;
        const auto mode = info.st_mode & 0777;
        if (S_ISDIR(info.st_mode)) {
            if (mode & 0077) scan.modeFaults.push_back(path.string() + " folder " + std::to_string(mode));
        } else if (S_ISREG(info.st_mode)) {
            if (mode & 0077) scan.modeFaults.push_back(path.string() + " file " + std::to_string(mode));
            std::ifstream in(path, std::ios::binary);
            std::ostringstream bytes;
            bytes << in.rdbuf();
            scan.contents += "\n==== " + path.string() + "\n" + bytes.str();
        }
    }
    return scan;
}

class SignOutWalkEndToEnd : public ResourcesEndToEndTest {
protected:
    void SetUp() override {
        ResourcesEndToEndTest::SetUp();
        members = {WalkMember{9, 111111, "甲乙", "sess-member-a-3c9d"},
                   WalkMember{10, 222222, "丙丁", "sess-member-b-8b2e"}};
        // The portal tells its members apart by their session cookie alone.
        portal.on("/api/portal/session", [this](const LoopbackRequest& request) {
            if (const WalkMember* member = memberOf(request)) return FakePortal::json(200, profileOf(*member));
            return FakePortal::failure(401, "请先使用 Varnu UID 登录", "portal_auth_required");
        });
        portal.on("/api/portal/wallet", [this](const LoopbackRequest& request) {
            if (const WalkMember* member = memberOf(request)) return FakePortal::json(200, profileOf(*member));
            return FakePortal::failure(401, "请先使用 Varnu UID 登录", "portal_auth_required");
        });
        portal.on("/api/portal/auth/start", [this](const LoopbackRequest& request) {
            const std::string uid = json::parse(request.body, nullptr, false).value("varnuUid", std::string());
            for (const auto& member : members)
                if (std::to_string(member.uid) == uid)
                    return FakePortal::json(200, json{{"ok", true}, {"displayName", member.name}}.dump());
            return FakePortal::failure(404, "没有这个 Varnu UID");
        });
        portal.on("/api/portal/auth/verify", [this](const LoopbackRequest& request) {
            const json body = json::parse(request.body, nullptr, false);
            for (const auto& member : members)
                if (std::to_string(member.uid) == body.value("varnuUid", std::string()) &&
                    body.value("code", std::string()) == "654321") {
                    LoopbackResponse reply = FakePortal::json(200, profileOf(member));
                    reply.header("Set-Cookie", "varnu_portal_session=" + member.session + "; Path=/; HttpOnly");
                    return reply;
                }
            return FakePortal::failure(400, "验证码错误");
        });
        portal.on("/api/portal/auth/logout",
                  [](const LoopbackRequest&) { return FakePortal::json(200, R"({"ok":true})"); });
        // Each member's own cloud copy of the site cookie.
        portal.on("/api/portal/site-cookie", [this](const LoopbackRequest& request) {
            std::lock_guard lock(cloudMutex);
            WalkMember* member = memberOf(request);
            if (!member) return FakePortal::failure(401, "请先使用 Varnu UID 登录", "portal_auth_required");
            if (request.method == "DELETE") {
                member->cloudHasCookie = false;
                member->cloudCookie.clear();
                member->cloudUpdatedAt = ++stamp;
                return FakePortal::json(200, json{{"ok", true}, {"updatedAtMs", member->cloudUpdatedAt}}.dump());
            }
            return FakePortal::json(200, json{{"ok", true},
                                              {"hasCookie", member->cloudHasCookie},
                                              {"cookie", member->cloudCookie},
                                              {"updatedAtMs", member->cloudUpdatedAt}}
                                             .dump());
        });
        portal.on("/api/portal/site-cookie/backup", [this](const LoopbackRequest& request) {
            std::lock_guard lock(cloudMutex);
            WalkMember* member = memberOf(request);
            if (!member) return FakePortal::failure(401, "请先使用 Varnu UID 登录", "portal_auth_required");
            member->cloudHasCookie = true;
            member->cloudCookie = json::parse(request.body, nullptr, false).value("cookie", std::string());
            member->cloudUpdatedAt = ++stamp;
            return FakePortal::json(200, json{{"ok", true}, {"updatedAtMs", member->cloudUpdatedAt}}.dump());
        });
        chat = std::make_unique<FakeChat>(portal);
        chat->post("阿青", "大家晚上好");
        portal.on("/api/portal/chat/media/catalog", [](const LoopbackRequest&) {
            return FakePortal::json(
                200,
                json{{"ok", true},
                     {"items",
                      {{{"id", stickerID}, {"type", "sticker"}, {"label", "挥手"}, {"url", ""}, {"attribution", ""}}}}}
                    .dump());
        });

        // A's account on the community's Emby server: one library with a film only A has.
        emby.addUser("member-a", embyPassword, embyUserID, embyToken);
        emby.addView(json{{"Id", "lib-a"}, {"Name", "甲的片库"}, {"CollectionType", "movies"}});
        emby.addItem(
            json{{"Id", "film-a"},
                 {"Name", "甲的私藏片"},
                 {"Type", "Movie"},
                 {"ParentId", "lib-a"},
                 {"ProductionYear", 2020},
                 {"RunTimeTicks", 400000000LL},
                 {"UserData",
                  {{"PlaybackPositionTicks", 120000000LL}, {"LastPlayedDate", "2026-12-20T20:00:00.0000000Z"}}}});
        // B's own account there, which B signs in to after A has left.
        emby.addUser("member-b", "pass-of-member-b", "emby-user-b-88", "token-of-member-b-9a0c");
    }

    WalkMember* memberOf(const LoopbackRequest& request) {
        const std::string cookies = request.header("Cookie").value_or("");
        for (auto& member : members)
            if (cookies.find("varnu_portal_session=" + member.session) != std::string::npos) return &member;
        return nullptr;
    }

    // Signs in from the sign-in screen with typed UID and code, and waits for the main shell.
    static void signIn(HeadlessChromium& browser, const WalkMember& member) {
        see(browser, present("auth.uid"), "the sign-in screen");
        typeInto(browser, "auth.uid", std::to_string(member.uid));
        tap(browser, "auth.send");
        see(browser, present("auth.code"), "the code step");
        typeInto(browser, "auth.code", "654321");
        tap(browser, "auth.verify");
        see(browser, present("mainShell") + "&&" + present("tab.home"), "the main shell of " + member.name, 60s);
    }

    // Signs out from the account page's button and its confirmation.
    static void signOut(HeadlessChromium& browser) {
        tap(browser, "tab.profile");
        tap(browser, "profile.row.account");
        tap(browser, "account.logout");
        const std::string leave = "[...document.querySelectorAll('button')].find(b=>b.textContent.trim()==='退出')";
        see(browser, leave + "!==undefined", "the confirmation");
        const json at = browser.evaluate(
            "(function(){const r=" + leave +
            ".getBoundingClientRect();return {x:r.left+r.width/2,y:r.top+r.height/2};})()");
        browser.click(Point{at["x"].get<double>(), at["y"].get<double>()});
        see(browser, present("auth.uid"), "the sign-in screen after the sign-out");
    }

    // Opens the chat's sticker panel and waits for the portal's sticker in it; true when the panel
    // offers recent picks.
    static bool stickerPanelOffersRecents(HeadlessChromium& browser) {
        tap(browser, "chat.emoji");
        see(browser, present("chat.mediaKind"), "the media panel");
        // The kinds are segments: the stickers' one pressed, unless it is the chosen one already.
        const std::string segment = "[...document.querySelectorAll('" + control("chat.mediaKind") +
                                    " .seg')].find(s=>s.textContent.trim()==='贴纸')";
        see(browser, segment + "!==undefined", "the stickers' segment");
        if (!browser.evaluateBool(segment + ".getAttribute('aria-checked')==='true'")) {
            const json at = browser.evaluate(
                "(function(){const r=" + segment +
                ".getBoundingClientRect();return {x:r.left+r.width/2,y:r.top+r.height/2};})()");
            browser.click(Point{at["x"].get<double>(), at["y"].get<double>()});
        }
        see(browser, present("chat.media." + std::string(stickerID)), "the sticker in the picker", 30s);
        return browser.evaluateBool("(" + element("chat.stickerPicker") +
                                    "||{innerText:''}).innerText.includes('最近发送')");
    }

    static void signInToEmby(HeadlessChromium& browser, const std::string& origin, const std::string& user,
                             const std::string& password) {
        tap(browser, "watch.connectNow");
        see(browser, present("emby.login.form"), "the Emby sign-in form");
        typeInto(browser, "emby.login.serverURL", origin);
        typeInto(browser, "emby.login.username", user);
        typeInto(browser, "emby.login.password", password);
        tap(browser, "emby.login.signIn");
        see(browser, absent("emby.login") + "&&" + present("watch.alert.ok"), "the watch home's notice", 60s);
        tap(browser, "watch.alert.ok");
    }

    static std::string balanceIs(int balance) {
        return "(" + element("home.balance") +
               "||{textContent:''}).textContent.replace(/\\D/g,'')===" + json(std::to_string(balance)).dump();
    }

    // What the page shows as text, inputs' values included.
    static std::string pageText(HeadlessChromium& browser) {
        return browser.evaluateString(
            "document.body.innerText+'\\n'+[...document.querySelectorAll('input,textarea')].map(e=>e.value).join('\\n'"
            ")");
    }

    std::vector<WalkMember> members;
    std::mutex cloudMutex;
    std::int64_t stamp = 20000;
    std::unique_ptr<FakeChat> chat;
    FakeEmbyServer emby;
    // A's download client: it refuses every sign-in, which leaves the configuration in place.
    varnu::testing::LoopbackHTTPServer downloader;
};

// The marks of member A: none of them may appear in what B sees, what the app sends after B's
// sign-in, or (the secrets) in the files A's sign-out leaves.
std::vector<std::string> marksOfA(const WalkMember& a) {
    return {a.name,     std::to_string(a.uid), a.session,     memberCookie,
            embyToken,  embyPassword,          embyUserID,    draftOfA,
            "甲的片库", "甲的私藏片",          downloaderOfA, downloaderPassword,
            searchOfA};
}

}  // namespace

TEST_F(SignOutWalkEndToEnd, AfterASignOutTheNextMemberSeesSendsAndFindsNothingOfTheFirst) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    serveSession(false);
    portal.on("/api/portal/session", [this](const LoopbackRequest& request) {
        if (const WalkMember* member = memberOf(request)) return FakePortal::json(200, profileOf(*member));
        return FakePortal::failure(401, "请先使用 Varnu UID 登录", "portal_auth_required");
    });
    const WalkMember a = members[0], b = members[1];
    std::size_t portalSeenBeforeB = 0, siteSeenBeforeB = 0, embySeenBeforeB = 0;
    std::size_t portalSeenAfterB = 0, siteSeenAfterB = 0, embySeenAfterB = 0;
    std::size_t downloaderSeenBeforeB = 0, downloaderSeenAfterB = 0;
    FolderScan leftAfterSignOut, leftWithB;
    // What the fixture itself made (the torrents' payloads) is not the app's.
    const auto appsOwn = [](const fs::path& path) { return path.filename() != "payloads"; };
    std::string shownToB;
    std::vector<std::string> faults;
    std::string failure;
    {
        Window window(view<RootView>(services()), &executor);
        WindowHost host(window, {.title = "Varnu"});
        host.start();
        failure = varnu::testing::browse(
            executor, host.url(),
            [&](HeadlessChromium& browser) {
                // ---- member A leaves something in every room
                signIn(browser, a);
                see(browser, balanceIs(a.id * 100), "A's balance on the home tab");
                tap(browser, "home.wallet");
                see(browser, present("wallet.balance") + "&&" + holds("wallet.uid", std::to_string(a.uid)),
                    "A's wallet");
                tap(browser, "wallet.back");
                tap(browser, "tab.chat");
                see(browser, holds("chat.timeline", "大家晚上好"), "the lobby");
                // A sends a sticker: it becomes the picker's recent pick.
                stickerPanelOffersRecents(browser);
                tap(browser, "chat.media." + std::string(stickerID));
                see(browser, absent("chat.mediaPanel"), "the panel closed by the pick");
                if (!eventually(
                        [&] {
                            for (const auto& body : chat->sentBodies())
                                if (body.value("text", "").find(stickerID) != std::string::npos) return true;
                            return false;
                        },
                        30s))
                    throw std::runtime_error("A's sticker never reached the portal");
                if (!stickerPanelOffersRecents(browser)) throw std::runtime_error("A's picker offers no recent pick");
                tap(browser, "chat.emoji");
                see(browser, absent("chat.mediaPanel"), "the panel put away");
                typeInto(browser, "chat.input", draftOfA);
                shoot(browser, "sign-out-walk-a-chat");
                // A tap on the timeline puts the keyboard away, and the tab bar comes back.
                browser.click(browser.centreOf(control("chat.timeline")));
                see(browser, "!document.activeElement||!document.activeElement.matches('input,textarea')",
                    "the keyboard away");

                tap(browser, "tab.resources");
                tap(browser, "resources.importCookie");
                see(browser, present("cookie.sheet"), "the cookie sheet");
                typeInto(browser, "cookie.editor", memberCookie);
                tap(browser, "cookie.import");
                see(browser, absent("cookie.sheet"), "the sheet closed after the import", 60s);
                tap(browser, "resources.alert.ok");
                see(browser, present("resource.card.2001"), "A's torrent list", 60s);

                // A's download client, with its password.
                tap(browser, "resources.mode.downloaders");
                see(browser, present("downloaders.empty"), "the empty downloaders' pane");
                tap(browser, "downloaders.addServer");
                see(browser, present("addServer.sheet"), "the add-downloader sheet");
                typeInto(browser, "addServer.name", downloaderOfA);
                typeInto(browser, "addServer.url", downloader.origin());
                typeInto(browser, "addServer.username", "member-a");
                typeInto(browser, "addServer.password", downloaderPassword);
                tap(browser, "addServer.save");
                see(browser, absent("addServer.sheet") + "&&" + holds("screen.resources", downloaderOfA),
                    "A's downloader on the pane", 60s);
                shoot(browser, "sign-out-walk-a-downloaders");
                // The client refuses the sign-in: its notice put away.
                if (browser.waitFor(present("resources.alert.ok"), 5s)) tap(browser, "resources.alert.ok");
                tap(browser, "resources.mode.site");
                see(browser, present("resource.card.2001"), "the site's pane again");

                tap(browser, "tab.watch");
                signInToEmby(browser, emby.serverURL(), "member-a", embyPassword);
                see(browser, holds("screen.watch", "甲的片库"), "A's library on the watch tab", 60s);
                shoot(browser, "sign-out-walk-a-watch");
                // A searches the library: the search page keeps it among the recent searches.
                tap(browser, "watch.searchButton");
                typeInto(browser, "watch.searchField", searchOfA);
                browser.pressKey("Enter");
                see(browser, present("watch.recent.0") + "&&" + holds("watch.recent.0", searchOfA), "A's recent search",
                    60s);
                shoot(browser, "sign-out-walk-a-search");

                // ---- A signs out from the account page; their portal session and site cookie are
                // gone from the files at once
                signOut(browser);
                leftAfterSignOut = scanFolder(scratch.path(), appsOwn);
                // The sign-in screen the next member finds says nothing of A's (a notice of theirs
                // would stand under the form until someone signs in).
                shoot(browser, "sign-out-walk-signed-out");
                if (browser.evaluateBool(present("auth.notice") + "||" + present("auth.error")))
                    faults.push_back("the sign-in screen shows A's line: " +
                                     browser.evaluateString("document.body.innerText"));

                // ---- member B on the same app: every tab, and nothing of A
                portalSeenBeforeB = portal.requests().size();
                siteSeenBeforeB = site.server().requests().size();
                embySeenBeforeB = emby.requestCount();
                downloaderSeenBeforeB = downloader.requests().size();
                signIn(browser, b);
                see(browser, balanceIs(b.id * 100), "B's balance on the home tab");
                shownToB += "\n[home]\n" + pageText(browser);
                tap(browser, "home.wallet");
                see(browser, holds("wallet.uid", std::to_string(b.uid)), "B's wallet");
                shownToB += "\n[wallet]\n" + pageText(browser);
                tap(browser, "wallet.back");
                tap(browser, "tab.chat");
                see(browser, holds("chat.timeline", "大家晚上好"), "the lobby for B");
                shownToB += "\n[chat]\n" + pageText(browser);
                if (stickerPanelOffersRecents(browser)) faults.push_back("B's sticker picker offers A's recent pick");
                shoot(browser, "sign-out-walk-b-stickers");
                tap(browser, "chat.emoji");
                see(browser, absent("chat.mediaPanel"), "B's panel put away");
                tap(browser, "tab.resources");
                see(browser, present("screen.resources"), "the resources tab for B");
                if (!browser.waitFor(present("resources.loginCard"), 20s))
                    faults.push_back("B's resources tab is signed in to the site");
                shownToB += "\n[resources]\n" + pageText(browser);
                shoot(browser, "sign-out-walk-b-resources");
                tap(browser, "resources.mode.downloaders");
                see(browser, present("downloaderPane"), "the downloaders' pane for B");
                if (!browser.waitFor(present("downloaders.empty"), 10s))
                    faults.push_back("B's downloaders' pane lists A's");
                shownToB += "\n[downloaders]\n" + pageText(browser);
                shoot(browser, "sign-out-walk-b-downloaders");
                if (browser.evaluateBool(present("resources.alert.ok"))) tap(browser, "resources.alert.ok");
                tap(browser, "resources.mode.site");
                tap(browser, "tab.watch");
                see(browser, present("screen.watch"), "the watch tab for B");
                if (!browser.waitFor(present("watch.connectNow"), 20s))
                    faults.push_back("B's watch tab is signed in to Emby");
                shownToB += "\n[watch]\n" + pageText(browser);
                shoot(browser, "sign-out-walk-b-watch");
                if (browser.evaluateBool(present("watch.alert.ok"))) tap(browser, "watch.alert.ok");
                // B's own Emby account on the same server: its search page offers none of A's searches.
                signInToEmby(browser, emby.serverURL(), "member-b", "pass-of-member-b");
                tap(browser, "watch.searchButton");
                see(browser, present("watch.searchField"), "B's search page");
                if (browser.evaluateBool(present("watch.recent.0")))
                    faults.push_back("B's search page offers A's searches");
                shownToB += "\n[watch search]\n" + pageText(browser);
                shoot(browser, "sign-out-walk-b-search");
                tap(browser, "tab.games");
                shownToB += "\n[games]\n" + pageText(browser);
                tap(browser, "tab.profile");
                // The settings hub from its first page: the page A had open is not B's to come back to.
                if (!browser.waitFor(present("profile.row.account"), 10s))
                    faults.push_back("B's profile tab opened on the page A had open");
                see(browser, holds("mainShell", std::to_string(b.uid)), "B's profile");
                shownToB += "\n[profile]\n" + pageText(browser);
                shoot(browser, "sign-out-walk-b-profile");
                leftWithB = scanFolder(scratch.path(), appsOwn);

                // ---- B signs out and A comes back: their site cookie returns from their cloud copy
                signOut(browser);
                portalSeenAfterB = portal.requests().size();
                siteSeenAfterB = site.server().requests().size();
                embySeenAfterB = emby.requestCount();
                downloaderSeenAfterB = downloader.requests().size();
                signIn(browser, a);
                tap(browser, "tab.resources");
                see(browser, present("resource.card.2001"), "A's torrent list again", 60s);
                shoot(browser, "sign-out-walk-a-back");
                // A's own pages from before they signed out are not kept for them either: the account
                // page they left from is not where their profile tab opens.
                tap(browser, "tab.profile");
                if (!browser.waitFor(present("profile.row.account"), 10s))
                    faults.push_back("A's profile tab opened on the page A signed out from");
                shoot(browser, "sign-out-walk-a-back-profile");
            },
            430, 932);
        host.stop();
    }
    ASSERT_TRUE(failure.empty()) << failure;
    // What the app still had on its way ends before the logs are read.
    endTasks();

    // ---- what B saw
    for (const auto& fault : faults) ADD_FAILURE() << fault;
    for (const std::string& mark : marksOfA(a))
        EXPECT_EQ(shownToB.find(mark), std::string::npos) << "B was shown " << mark << ":\n" << shownToB;

    // ---- what was sent after B's sign-in began
    const auto portalRequests = portal.requests();
    for (std::size_t i = portalSeenBeforeB; i < portalSeenAfterB; ++i) {
        const LoopbackRequest& request = portalRequests[i];
        std::string sent = request.target + "\n" + request.body;
        for (const auto& [name, value] : request.headers) sent += "\n" + name + ": " + value;
        for (const std::string& mark : marksOfA(a))
            EXPECT_EQ(sent.find(mark), std::string::npos) << "the portal was sent " << mark << ":\n" << sent;
    }
    const auto siteRequests = site.server().requests();
    for (std::size_t i = siteSeenBeforeB; i < siteSeenAfterB; ++i)
        EXPECT_EQ(siteRequests[i].header("Cookie").value_or("").find("c_secure_pass"), std::string::npos)
            << "the site was sent A's cookie for " << siteRequests[i].target;
    const auto embyRequests = emby.requests();
    for (std::size_t i = embySeenBeforeB; i < embySeenAfterB; ++i) {
        std::string sent = embyRequests[i].target;
        for (const auto& [name, value] : embyRequests[i].headers) sent += "\n" + name + ": " + value;
        EXPECT_EQ(sent.find(embyToken), std::string::npos) << "the Emby server was sent A's token:\n" << sent;
    }
    // B's cloud holds nothing of A's.
    EXPECT_FALSE(members[1].cloudHasCookie) << members[1].cloudCookie;

    // A's download client heard nothing once B signed in.
    const auto downloaderRequests = downloader.requests();
    for (std::size_t i = downloaderSeenBeforeB; i < downloaderSeenAfterB; ++i)
        ADD_FAILURE() << "A's download client was asked " << downloaderRequests[i].target << " after B's sign-in";
    // The members' portal sessions went to the portal alone.
    for (const auto& request : siteRequests)
        EXPECT_EQ(request.header("Cookie").value_or("").find("sess-member"), std::string::npos) << request.target;
    for (const auto& request : embyRequests)
        for (const auto& [name, value] : request.headers)
            EXPECT_EQ(value.find("sess-member"), std::string::npos) << request.target << " " << name;

    // ---- the files: right after A's sign-out no portal session or site cookie of theirs (their
    // Emby account stays for their return until another member signs in), after B's sign-in no
    // secret of A at all; every file of the app 0600, every folder 0700
    const auto holding = [](const FolderScan& scan, const std::string& secret) {
        const auto at = scan.contents.find(secret);
        return at == std::string::npos ? std::string()
                                       : scan.contents.substr(scan.contents.rfind("\n==== ", at), 100) + " ... " +
                                             scan.contents.substr(at > 200 ? at - 200 : 0, 300);
    };
    for (const std::string& secret : {a.session, std::string("c_secure_pass=f00d")})
        EXPECT_EQ(holding(leftAfterSignOut, secret), "") << "after the sign-out a file still holds " << secret;
    for (const std::string& secret : {std::string(embyToken), std::string(embyPassword), std::string(embyUserID),
                                      std::string(downloaderPassword), std::string(downloaderOfA)})
        EXPECT_EQ(holding(leftWithB, secret), "") << "after B's sign-in a file still holds " << secret;
    for (const FolderScan* scan : {&leftAfterSignOut, &leftWithB}) {
        std::string all;
        for (const auto& fault : scan->modeFaults) all += fault + "\n";
        EXPECT_EQ(all, "");
    }
}

// A launch that finds no portal session (expired, or the portal out of reach) is no sign-out: the
// site cookie on the device stays for the member's next sign-in.
TEST_F(SignOutWalkEndToEnd, ALaunchWithoutASessionKeepsTheSiteCookie) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    SecureTextStore{"com.varnu.ios.site"}.write(memberCookie, "varnu-cookie");
    std::string failure;
    {
        Window window(view<RootView>(services()), &executor);
        WindowHost host(window, {.title = "Varnu"});
        host.start();
        failure = varnu::testing::browse(
            executor, host.url(),
            [&](HeadlessChromium& browser) { see(browser, present("auth.uid"), "the sign-in screen"); }, 430, 932);
        host.stop();
    }
    ASSERT_TRUE(failure.empty()) << failure;
    endTasks();
    EXPECT_EQ(storedCookie(), memberCookie);
}

}  // namespace sign_out_walk_end_to_end_tests
