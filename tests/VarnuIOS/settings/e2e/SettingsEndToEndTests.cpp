// The settings end to end, as a member uses them: the app's root view served by the window host
// and a person's browser (headless Chromium) clicking, dragging and turning the wheel at points,
// against the fake portal and a fake release host. The navigation style and the icon theme are
// changed and kept across a restart, the floating menu opens and switches tabs and its toggle is
// dragged to a new place that is kept; a library avatar is chosen and an uploaded photo cropped
// and saved; an update is found, downloaded with its progress shown and kept, and a tampered one
// refused; the error diagnostics switched off drop the reports waiting to be sent.
#include "tests/VarnuIOS/shell/AppRootBrowse.h"
#include "tests/VarnuIOS/shell/AppShellTest.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include "Platform/System/Bundle.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/WindowHost.h"
#include "VarnuIOS/avatars/AvatarCrop.h"
#include "VarnuIOS/settings/navigation/FloatingNavigationPosition.h"
#include "VarnuIOS/shell/views/RootView.h"
#include "tests/VarnuIOS/settings/update/FakeReleaseHost.h"
#include "tests/support/browser/Browse.h"
#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/browser/PageSteps.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/core/Process.h"
#include "tests/support/emby/FakeEmbyServer.h"
#include "tests/support/portal/FakeWallet.h"

namespace settings_end_to_end_tests {

using namespace varnu;
using namespace varnu::testing;
using namespace varnu::testing::page;
using namespace platform::ui;
using nlohmann::json;
namespace fs = std::filesystem;

// A click near the control's leading edge, where the floating toggle (which lies over the page)
// does not cover it.
void tapLeading(HeadlessChromium& browser, const std::string& identifier) {
    reveal(browser, identifier);
    const json r = browser.evaluate("(function(){const r=" + element(identifier) +
                                    ".getBoundingClientRect();return {x:r.left+24,y:r.top+r.height/2};})()");
    browser.click(Point{r["x"].get<double>(), r["y"].get<double>()});
}
// Moves the choice of a segmented picker by one segment with the arrow `key`, after a tap on the
// chosen segment (which takes the focus and changes nothing), and waits for the window's answer to
// show the new choice: until then the page still marks the old one chosen, and a second move's
// tap there would choose it again.
void pickNext(HeadlessChromium& browser, const std::string& identifier, const char* key) {
    inSight(browser, identifier);
    const std::string chosen = control(identifier) + " .seg[aria-checked=true]";
    const std::string before = browser.evaluate(query(chosen) + ".dataset.value").get<std::string>();
    browser.click(browser.centreOf(chosen));
    see(browser, "document.activeElement===" + query(chosen), "the chosen segment focused");
    browser.pressKey(key);
    see(browser, "(" + query(chosen) + "||{dataset:{}}).dataset.value!==" + json(before).dump(),
        "the choice moved from " + before);
}
// Where the screenshots go: "screenshots/" of the working directory.
fs::path shot(const std::string& name) {
    fs::create_directories("screenshots");
    return fs::path("screenshots") / ("settings-" + name);
}
json rectOf(HeadlessChromium& browser, const std::string& identifier) {
    return browser.evaluate("(function(){const r=" + element(identifier) +
                            ".getBoundingClientRect();return {x:r.left,y:r.top,w:r.width,h:r.height};})()");
}

class SettingsEndToEnd : public AppShellTest {
protected:
    void SetUp() override {
        AppShellTest::SetUp();
        wallet = std::make_unique<FakeWallet>(portal);
        platform::Bundle::main().setInfoDictionaryValue(platform::Bundle::shortVersionKey, "1.4.0");
        platform::Bundle::main().setInfoDictionaryValue(platform::Bundle::versionKey, "40");
    }
    void TearDown() override {
        platform::Bundle::main().reset();
        AppShellTest::TearDown();
    }
    std::string browse(WindowHost& host, const std::function<void(HeadlessChromium&)>& steps) {
        return varnu::testing::browse(executor, host.url(), steps);
    }
    std::unique_ptr<FakeWallet> wallet;
};

TEST_F(SettingsEndToEnd, TheNavigationStyleThemeAndPlaceAreKeptAcrossARestart) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    wallet->setToday({{"chatDropsRemaining", 2}, {"gameDropsRemaining", 5}});
    json before;
    {
        Window window(view<RootView>(appServices()), &executor);
        WindowHost host(window, {.title = "Varnu"});
        host.start();
        std::string failure = browse(host, [&](HeadlessChromium& browser) {
            see(browser, present("tab.profile"), "the tab bar");
            tap(browser, "tab.profile");
            tap(browser, "profile.row.appearance");
            see(browser, present("navigation.style") + "&&" + present("iconTheme.cat"), "the navigation card");
            pickNext(browser, "navigation.style", "ArrowDown");
            see(browser, present("floating-navigation-toggle") + "&&" + absent("tab.profile"),
                "the floating toggle in place of the tab bar");
            tap(browser, "iconTheme.anime");
            see(browser,
                element("iconTheme.anime") + ".textContent.includes('二次元')&&" + element("iconTheme.anime") +
                    ".querySelector('[data-testid]')===null",
                "the anime tile");
            browser.screenshot(shot("navigation-card.png"));
            // A tap on the toggle opens the menu; a row switches the tab and leaves it open.
            browser.click(browser.centreOf(control("floating-navigation-toggle")));
            see(browser, present("floating-navigation-menu"), "the open menu");
            // It comes and goes with a fade along an ease-out of 0.18 s.
            see(browser,
                "((" + element("floating-navigation-menu") +
                    ".closest('[style*=\"--fade\"]')||document.body).style.getPropertyValue('--fade')||'').trim()"
                    "==='0.18s cubic-bezier(0,0,0.58,1)'",
                "the menu's fade");
            tap(browser, "floating-navigation-chat");
            see(browser,
                present("floating-navigation-menu") + "&&" + present("floating-navigation-chat") + "&&" +
                    absent("profile.row.appearance"),
                "the chat tab with the menu still open");
            browser.screenshot(shot("floating-menu.png"));
            browser.click(browser.centreOf(control("floating-navigation-toggle")));
            see(browser, absent("floating-navigation-menu"), "the menu closed");
            // A drag moves the toggle and does not open the menu.
            const Point from = browser.centreOf(control("floating-navigation-toggle"));
            browser.drag(from, {from.x + 160, from.y + 240}, 12);
            see(browser,
                "Math.abs(" + element("floating-navigation-toggle") + ".getBoundingClientRect().left-" +
                    std::to_string(from.x - 26 + 160) + ")<3",
                "the toggle at its new place");
            see(browser, absent("floating-navigation-menu"), "the menu still closed after the drag");
            // Back to the home tab, where the app starts again.
            browser.click(browser.centreOf(control("floating-navigation-toggle")));
            tap(browser, "floating-navigation-home");
            browser.click(browser.centreOf(control("floating-navigation-toggle")));
            see(browser, absent("floating-navigation-menu"), "the menu closed on the home tab");
            before = rectOf(browser, "floating-navigation-toggle");
        });
        host.stop();
        ASSERT_TRUE(failure.empty()) << failure;
    }
    EXPECT_EQ(defaults.stringForKey("varnu.navigation.style"), "floating");
    EXPECT_EQ(defaults.stringForKey("varnu.navigation.iconTheme"), "anime");
    ASSERT_TRUE(defaults.storedNumber(navigationPositionXKey));
    EXPECT_GT(*defaults.storedNumber(navigationPositionXKey), 0.3);

    // Started again: the floating menu, the theme and the place are as they were left.
    std::string failure = browseAppRoot(executor, appServices(), [&](HeadlessChromium& browser) {
        see(browser, present("floating-navigation-toggle"), "the floating toggle after the restart");
        browser.waitFor("Math.abs(" + element("floating-navigation-toggle") + ".getBoundingClientRect().top-" +
                            before["y"].dump() + ")<2",
                        std::chrono::seconds(5));
        const json after = rectOf(browser, "floating-navigation-toggle");
        if (std::abs(after["x"].get<double>() - before["x"].get<double>()) > 2 ||
            std::abs(after["y"].get<double>() - before["y"].get<double>()) > 2)
            throw std::runtime_error("the toggle moved across the restart: " + before.dump() + " then " + after.dump() +
                                     " in " +
                                     browser
                                         .evaluate("(function(){const r=" + element("floating.navigation") +
                                                   ".getBoundingClientRect();return [r.top,r.height,innerHeight];})()")
                                         .dump());
        browser.click(browser.centreOf(control("floating-navigation-toggle")));
        tap(browser, "floating-navigation-profile");
        see(browser, present("profile.row.appearance"), "the profile hub");
        // The open menu lies over the page: closed before the page is used.
        browser.click(browser.centreOf(control("floating-navigation-toggle")));
        see(browser, absent("floating-navigation-menu"), "the menu closed");
        tapLeading(browser, "profile.row.appearance");
        see(browser, present("iconTheme.anime") + "&&" + element("iconTheme.anime") + ".textContent.includes('二次元')",
            "the anime tile");
        see(browser,
            "[...document.querySelectorAll('[data-testid=\"navigation.style\"] "
            ".seg')].find(o=>o.getAttribute('aria-checked')==='true').dataset.value==='floating'",
            "the floating segment chosen");
    });
    ASSERT_TRUE(failure.empty()) << failure;
}

std::string posterWidthIs(const std::string& identifier, int width) {
    return "(function(){const e=" + element(identifier) + ";return !!e&&Math.abs(e.getBoundingClientRect().width-" +
           std::to_string(width) + ")<1.5;})()";
}

class SettingsPosterEndToEnd : public SettingsEndToEnd {
protected:
    void SetUp() override {
        SettingsEndToEnd::SetUp();
        emby.loadFixture("library");
    }
    FakeEmbyServer emby{FakeEmbyServer::routes(1)};
};

// The watch tab's shelves follow the poster size chosen on the playback page, without a restart.
TEST_F(SettingsPosterEndToEnd, TheShelvesFollowThePosterSizeChosenOnThePlaybackPage) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    Window window(view<RootView>(appServices()), &executor);
    WindowHost host(window, {.title = "Varnu"});
    host.start();
    const std::string poster = "libraryRow.lib-films.poster.0";
    std::string failure = browse(host, [&](HeadlessChromium& browser) {
        tap(browser, "tab.profile");
        tap(browser, "profile.row.services");
        tap(browser, "services.emby");
        see(browser, present("emby.login.form"), "the sign-in form");
        typeInto(browser, "emby.login.serverURL", emby.serverURL(0));
        typeInto(browser, "emby.login.username", "alice");
        typeInto(browser, "emby.login.password", "secret");
        tap(browser, "emby.login.signIn");
        see(browser, absent("emby.login"), "the sheet closed");
        browser.click("button.back");
        see(browser, present("profile.row.playback"), "the hub again");

        tap(browser, "tab.watch");
        see(browser, posterWidthIs(poster, 124), "medium posters");
        browser.screenshot(shot("poster-medium.png"));
        tap(browser, "watch.alert.ok");  // the sign-in's notice
        see(browser, absent("watch.alert.ok"), "the notice closed");
        tap(browser, "tab.profile");
        tap(browser, "profile.row.playback");
        pickNext(browser, "posterSize.picker", "ArrowUp");
        see(browser,
            "[...document.querySelectorAll('[data-testid=\"posterSize.picker\"] "
            ".seg')].find(o=>o.getAttribute('aria-checked')==='true').dataset.value==='small'",
            "小 chosen");
        browser.screenshot(shot("poster-size.png"));
        // The subtitle size slider offers the sizes the setting keeps: dragged to its end, 75.
        reveal(browser, "player.subtitleScale");
        inSight(browser, "player.subtitleScale");
        const Point thumb = browser.centreOf(control("player.subtitleScale"));
        browser.drag(thumb, {425, thumb.y}, 10);
        see(browser, textOf("player.subtitleScale.value") + "==='75'", "the largest subtitle size");
        browser.screenshot(shot("subtitle-size.png"));
        tap(browser, "tab.watch");
        see(browser, posterWidthIs(poster, 104), "small posters on the shelves");
        browser.screenshot(shot("poster-small.png"));
        tap(browser, "tab.profile");
        pickNext(browser, "posterSize.picker", "ArrowDown");
        pickNext(browser, "posterSize.picker", "ArrowDown");
        see(browser,
            "[...document.querySelectorAll('[data-testid=\"posterSize.picker\"] "
            ".seg')].find(o=>o.getAttribute('aria-checked')==='true').dataset.value==='large'",
            "大 chosen");
        tap(browser, "tab.watch");
        see(browser, posterWidthIs(poster, 152), "large posters on the shelves");
        // The whole large poster and its caption fit the row: nothing of the card is cut off.
        see(browser,
            "(function(){const e=" + element(poster) +
                ";const r=e.getBoundingClientRect();"
                "let s=e.parentElement;while(s&&!(s.classList&&s.classList.contains('scroll')))s=s.parentElement;"
                "const v=s.getBoundingClientRect();return r.height>223&&r.bottom<=v.bottom+1;})()",
            "a large poster inside its row");
        browser.screenshot(shot("poster-large.png"));
    });
    host.stop();
    ASSERT_TRUE(failure.empty()) << failure;
    EXPECT_EQ(defaults.stringForKey("varnu.ios.posterSize"), "large");
}

// The device's light or dark appearance as the browser has it (as a person switches it in their
// system's settings).
void preferScheme(HeadlessChromium& browser, const char* scheme) {
    browser.devtools("Emulation.setEmulatedMedia",
                     {{"features", json::array({{{"name", "prefers-color-scheme"}, {"value", scheme}}})}});
}
// Opens the window in a page of its own whose browser prefers `scheme` from the start.
void openPreferring(HeadlessChromium& browser, const std::string& url, const char* scheme) {
    browser.open("about:blank");
    preferScheme(browser, scheme);
    browser.devtools("Page.navigate", {{"url", url}});
    see(browser, "window.varnuWindow!==undefined", "the window's script");
}
// The same, and the page records the app area's colour and whether its body shows in each frame it
// draws from its very start (window.shownFrames, "rgb(...)" or "rgb(...) hidden").
void openRecordingFrames(HeadlessChromium& browser, const std::string& url, const char* scheme) {
    browser.open("about:blank");
    preferScheme(browser, scheme);
    browser.devtools("Page.addScriptToEvaluateOnNewDocument",
                     {{"source",
                       "window.shownFrames=[];(function frame(){const r=document.getElementById('root');"
                       "if(r){const first=r.firstElementChild;window.shownFrames.push(getComputedStyle(r)."
                       "backgroundColor+(first&&getComputedStyle(first).visibility==='hidden'?' hidden':''));}"
                       "if(window.shownFrames.length<2000)requestAnimationFrame(frame);})();"}});
    browser.devtools("Page.navigate", {{"url", url}});
    see(browser, "window.varnuWindow!==undefined", "the window's script");
}
std::string drawnIn(const std::string& scheme) {
    return "document.getElementById('root').className==='" + scheme + "'";
}
// Chooses the appearance segment titled `title` on the appearance page, with a click on it.
void chooseAppearance(HeadlessChromium& browser, const std::string& title) {
    inSight(browser, "appearance.mode");
    const std::string segment = "[...document.querySelectorAll('" + control("appearance.mode") +
                                " .seg')].find(s=>s.textContent.trim()==='" + title + "')";
    const json at = browser.evaluate("(function(){const s=" + segment +
                                     ";if(!s)return null;const r=s.getBoundingClientRect();"
                                     "return {x:(r.left+r.right)/2,y:(r.top+r.bottom)/2};})()");
    if (at.is_null()) throw std::runtime_error("no segment titled " + title);
    browser.click(Point{at["x"].get<double>(), at["y"].get<double>()});
    see(browser, "(function(){const s=" + segment + ";return !!s&&s.getAttribute('aria-checked')==='true';})()",
        title + " chosen");
}

// Under 跟随系统 the app is drawn in the device's scheme from the page's first load and follows
// each switch of it at once, in every page of the window; a scheme the member chose holds against
// the device.
TEST_F(SettingsEndToEnd, FollowingTheSystemTheAppTakesTheDevicesSchemeAtOnceInEveryPage) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    Window window(view<RootView>(appServices()), &executor);
    WindowHost host(window, {.title = "Varnu"});
    host.start();
    const std::string failure = alongside(executor, [&] {
        HeadlessChromium browser(390, 844);
        openPreferring(browser, host.url(), "dark");
        const std::string first = browser.page();
        see(browser, present("tab.profile"), "the tab bar");
        see(browser, drawnIn("dark"), "a fresh install in the dark appearance");
        tap(browser, "tab.profile");
        tap(browser, "profile.row.appearance");
        chooseAppearance(browser, "跟随系统");
        // The device was dark before the page loaded: no switch of it told the window since.
        see(browser, drawnIn("dark"), "following a dark device");
        browser.screenshot(shot("appearance-system-dark.png"));
        preferScheme(browser, "light");
        see(browser, drawnIn("light"), "the device switched to light");
        browser.screenshot(shot("appearance-system-light.png"));
        preferScheme(browser, "dark");
        see(browser, drawnIn("dark"), "the device switched to dark again");

        // A second page of the window, opened on the dark device, and the device switched under both.
        openPreferring(browser, host.url(), "dark");
        const std::string second = browser.page();
        see(browser, present("appearance.mode") + "&&" + drawnIn("dark"), "the second page, dark");
        preferScheme(browser, "light");
        browser.attach(first);
        preferScheme(browser, "light");
        see(browser, drawnIn("light"), "the first page after the device turned light");
        browser.attach(second);
        see(browser, drawnIn("light"), "the second page after the device turned light");

        // A page opened on a dark device while the window follows a light one: its very first frames
        // are the dark app's (the app area black until the dark body shows), never a light screen.
        openRecordingFrames(browser, host.url(), "dark");
        see(browser, present("appearance.mode") + "&&" + drawnIn("dark"), "the third page, dark");
        browser.screenshot(shot("appearance-new-page-dark-device.png"));
        const json frames = browser.evaluate("window.shownFrames");
        ASSERT_FALSE(frames.empty());
        bool shown = false;
        for (const auto& frame : frames) {
            const std::string seen = frame.get<std::string>();
            EXPECT_EQ(seen.substr(0, 12), "rgb(0, 0, 0)") << "a frame of the new page: " << frames.dump();
            shown = shown || seen.find("hidden") == std::string::npos;
        }
        EXPECT_TRUE(shown) << frames.dump();
        browser.closePage();
        browser.attach(second);
        see(browser, drawnIn("dark"), "the second page, the window following the dark device told last");

        // The member's own choice holds whatever the device does.
        chooseAppearance(browser, "明亮");
        preferScheme(browser, "dark");
        browser.attach(first);
        preferScheme(browser, "dark");
        // The window heard the dark device: its next draw of the page is what the member sees.
        tap(browser, "tab.home");
        tap(browser, "tab.profile");
        see(browser, present("appearance.mode") + "&&" + drawnIn("light"), "明亮 held on a dark device");
        browser.screenshot(shot("appearance-light-on-dark-device.png"));
        chooseAppearance(browser, "深色");
        preferScheme(browser, "light");
        tap(browser, "tab.home");
        see(browser, present("screen.home") + "&&" + drawnIn("dark"), "深色 held on a light device");
    });
    host.stop();
    ASSERT_TRUE(failure.empty()) << failure;
    EXPECT_EQ(defaults.stringForKey("varnu.appearance.mode"), "dark");
}

class SettingsUpdateEndToEnd : public SettingsEndToEnd {
protected:
    FakeReleaseHost release;
};

TEST_F(SettingsUpdateEndToEnd, AnUpdateIsFoundDownloadedWithItsProgressAndATamperedOneRefused) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    std::string package(6 * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < package.size(); ++i) package[i] = static_cast<char>((i * 97) >> 3);
    release.publish("1.5.0", 50, package);
    // Served slowly, so the member sees the download under way.
    release.servePackage([package](const LoopbackRequest&) {
        LoopbackResponse r = LoopbackResponse::text(200, package, "application/octet-stream");
        r.framing = LoopbackResponse::Framing::chunked;
        r.chunkSize = 256 * 1024;
        r.delayBetweenChunks = std::chrono::milliseconds(60);
        return r;
    });
    auto services = appServices();
    services->appUpdate = release.options();
    Window window(view<RootView>(services), &executor);
    WindowHost host(window, {.title = "Varnu"});
    host.start();
    std::string failure = browse(host, [&](HeadlessChromium& browser) {
        tap(browser, "tab.profile");
        tap(browser, "profile.row.support");
        see(browser, shows("update.card", "当前 1.4.0（40）"), "the running version");
        tap(browser, "update.check");
        see(browser, present("update.download"), "the download prompt");
        see(browser,
            "document.body.textContent.includes('1.5.0（50）')&&document.body.textContent.includes('IPA "
            "需签名后安装。')",
            "the prompt's message");
        browser.screenshot(shot("update-prompt.png"));
        tap(browser, "update.download");
        see(browser, shows("update.status", "正在下载 1.5.0（50）…") + "&&" + present("update.spinner"),
            "the download under way");
        browser.screenshot(shot("update-downloading.png"));
        see(browser,
            shows("update.status", "已保存：文件 → 我的 iPhone → Varnu 社区 → Downloads") + "&&" +
                present("update.share"),
            "the saved package", std::chrono::seconds(30));
        browser.screenshot(shot("update-saved.png"));

        // A newer build whose package is not the one the manifest describes.
        std::string tampered = package;
        tampered[4096] ^= 0x01;
        release.publish("1.6.0", 60, package);
        release.servePackage([tampered](const LoopbackRequest&) { return LoopbackResponse::text(200, tampered); });
        tap(browser, "update.check");
        see(browser, present("update.download"), "the second prompt");
        tap(browser, "update.download");
        see(browser, shows("update.status", "下载文件校验失败，请重新下载。"), "the tampered package refused",
            std::chrono::seconds(30));
        see(browser, present("update.share"), "the earlier package still offered");
        browser.screenshot(shot("update-refused.png"));
    });
    host.stop();
    ASSERT_TRUE(failure.empty()) << failure;
    const fs::path downloads = scratch.path() / "Documents" / "Downloads";
    ASSERT_TRUE(fs::exists(downloads / "Varnu-1.5.0.ipa"));
    EXPECT_EQ(fs::file_size(downloads / "Varnu-1.5.0.ipa"), package.size());
    EXPECT_FALSE(fs::exists(downloads / "Varnu-1.6.0.ipa"));
    EXPECT_EQ(std::distance(fs::directory_iterator(downloads), fs::directory_iterator()), 1);
}

class SettingsAvatarEndToEnd : public AppShellTest {
protected:
    void SetUp() override {
        AppShellTest::SetUp();
        wallet = std::make_unique<FakeWallet>(secure);
        secure.on("/api/portal/avatar/state",
                  [this](const LoopbackRequest&) { return FakePortal::json(200, stateReply()); });
        secure.on("/api/portal/avatar/library", [this](const LoopbackRequest&) {
            json list = json::array();
            for (int i = 1; i <= libraryCount; ++i)
                list.push_back(
                    {{"id", "v1-bottts-" + std::to_string(i)}, {"url", "/avatars/" + std::to_string(i) + ".png"}});
            list.push_back({{"id", "v1-bottts-33"}, {"url", "/avatars/33.png"}});  // not in the library's range
            return FakePortal::json(200, json{{"ok", true}, {"avatars", list}}.dump());
        });
        secure.on("/api/portal/avatar/select", [this](const LoopbackRequest& request) {
            std::lock_guard lock(mutex);
            selections.push_back(json::parse(request.body));
            if (otherDeviceFirst) {
                // Another device changed the avatar meanwhile: the portal refuses the stale revision.
                revision += 5;
                return FakePortal::failure(409, "头像已在其他设备更新，请重新选择后保存", "avatar_conflict");
            }
            ++revision;
            source = "system";
            return FakePortal::json(200, stateReplyLocked());
        });
        secure.on("/api/portal/avatar", [this](const LoopbackRequest& request) {
            std::lock_guard lock(mutex);
            if (request.method == "POST") {
                uploads.push_back(request.body);
                uploadRevisions.push_back(request.header("X-Avatar-Revision").value_or(""));
                ++revision;
                source = "upload";
                return FakePortal::json(200, "{}");
            }
            LoopbackResponse r;
            r.headers = {{"Content-Type", "image/png"}};
            r.body = uploads.empty() ? picture : uploads.back();
            return r;
        });
    }
    std::string stateReply() {
        std::lock_guard lock(mutex);
        return stateReplyLocked();
    }
    std::string stateReplyLocked() const {
        return json{{"ok", true},
                    {"avatar",
                     {{"accountId", 9}, {"source", source}, {"avatarId", "v1-bottts-1"}, {"revision", revision}}}}
            .dump();
    }
    std::shared_ptr<VarnuAppServices> secureServices() {
        auto services = appServices();
        services->baseURL = secure.baseURL();
        services->clientOptions.additionalTrustedRootCertificatesPEM = {authority.root().certificatePEM};
        return services;
    }
    std::string browse(WindowHost& host, const std::function<void(HeadlessChromium&)>& steps) {
        return varnu::testing::browse(executor, host.url(), steps);
    }

    TestCertificateAuthority authority;
    FakePortal secure{authority.issue()};
    std::unique_ptr<FakeWallet> wallet;
    std::mutex mutex;
    std::int64_t revision = 4;
    int libraryCount = 6;  // the portal's library avatars (its whole range is 32)
    std::string source = "system";
    bool otherDeviceFirst = false;
    std::vector<json> selections;
    std::vector<std::string> uploads, uploadRevisions;
    std::string picture;
};

TEST_F(SettingsAvatarEndToEnd, ALibraryAvatarIsChosenAndAnUploadedPhotoCroppedAndSaved) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    const fs::path photo = scratch.path() / "photo.png";
    ASSERT_EQ(runProcess({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=800x500:rate=1", "-frames:v", "1",
                          photo.string()})
                  .exitCode,
              0);
    {
        std::ifstream in(photo, std::ios::binary);
        picture.assign(std::istreambuf_iterator<char>(in), {});
    }
    Window window(view<RootView>(secureServices()), &executor);
    WindowHost host(window, {.title = "Varnu"});
    host.start();
    std::string failure = browse(host, [&](HeadlessChromium& browser) {
        tap(browser, "tab.profile");
        tap(browser, "profile.avatar");
        see(browser,
            present("avatar.editor") + "&&" + present("avatar.choice.v1-bottts-6") + "&&" +
                absent("avatar.choice.v1-bottts-33"),
            "the editor with the library");
        see(browser, absent("avatar.loading"), "the library read");
        tap(browser, "avatar.choice.v1-bottts-2");
        see(browser, offered("avatar.save"), "保存并同步 enabled");
        browser.screenshot(shot("avatar-library.png"));
        tap(browser, "avatar.save");
        see(browser, absent("avatar.editor"), "the editor closed after the save");

        // A photo from the file chooser, moved with the pointer and zoomed with the wheel.
        tap(browser, "profile.avatar");
        see(browser, present("avatar.photo"), "the photo picker");
        inSight(browser, "avatar.photo");
        browser.chooseFile(control("avatar.photo"), photo);
        see(browser, present("avatar.crop"), "the crop area");
        const Point centre = browser.centreOf(control("avatar.crop"));
        const std::string imageLeft = element("avatar.crop.image") + ".getBoundingClientRect().left";
        const double leftBefore = browser.evaluate(imageLeft).get<double>();
        browser.drag(centre, {centre.x + 60, centre.y}, 10);
        see(browser, imageLeft + ">" + std::to_string(leftBefore + 40), "the photo moved right");
        const double widthBefore =
            browser.evaluate(element("avatar.crop.image") + ".getBoundingClientRect().width").get<double>();
        browser.wheel(centre, 0, -300);
        see(browser,
            element("avatar.crop.image") + ".getBoundingClientRect().width>" + std::to_string(widthBefore * 1.2),
            "the photo zoomed");
        browser.screenshot(shot("avatar-crop.png"));
        tap(browser, "avatar.save");
        see(browser, absent("avatar.editor"), "the editor closed after the upload", std::chrono::seconds(20));

        // A choice saved after another device changed the avatar: refused, cleared, and asked again.
        {
            std::lock_guard lock(mutex);
            otherDeviceFirst = true;
        }
        tap(browser, "profile.avatar");
        see(browser, present("avatar.choice.v1-bottts-3"), "the library again");
        // The reopened editor reads the cloud state and its library again before it saves against
        // them; a press on a greyed choice or save is dropped. The person waits for that read to
        // end and for the save to be offered, as after the first choice.
        see(browser, absent("avatar.loading"), "the library read again");
        tapOffered(browser, "avatar.choice.v1-bottts-3");
        tapOffered(browser, "avatar.save");
        see(browser,
            shows("avatar.message", "云端头像已更新，请重新选择并确认保存。") + "&&" + present("avatar.editor"),
            "the conflict named in the editor");
        see(browser, element("avatar.save") + ".closest('[disabled],.off')!==null",
            "保存并同步 disabled until a new choice");
        browser.screenshot(shot("avatar-conflict.png"));
        tap(browser, "avatar.choice.v1-bottts-4");
        {
            std::lock_guard lock(mutex);
            otherDeviceFirst = false;
        }
        tapOffered(browser, "avatar.save");
        see(browser, absent("avatar.editor"), "the editor closed after saving against the new revision");
    });
    host.stop();
    ASSERT_TRUE(failure.empty()) << failure;
    std::lock_guard lock(mutex);
    ASSERT_EQ(selections.size(), 3u);
    EXPECT_EQ(selections[1]["expectedRevision"], 6);
    EXPECT_EQ(selections[2]["avatarId"], "v1-bottts-4");
    EXPECT_EQ(selections[2]["expectedRevision"], 11);  // the revision read again after the refusal
    EXPECT_EQ(selections[0]["avatarId"], "v1-bottts-2");
    EXPECT_EQ(selections[0]["expectedRevision"], 4);
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploadRevisions[0], "5");
    auto saved = AvatarCrop::validatedPhoto(platform::Data(uploads[0].begin(), uploads[0].end()));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->width, 512);
    EXPECT_EQ(saved->height, 512);
}

// With the portal's whole library (32 avatars) the editor's message line lies under the grid, below
// what a phone's sheet shows: a refused photo is said where the person is looking, and said again
// for a second refused pick after the person scrolled back up.
TEST_F(SettingsAvatarEndToEnd, ARefusedPhotoIsSaidInSightUnderTheWholeLibraryOnAPhone) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    libraryCount = 32;
    const fs::path notAPicture = scratch.path() / "holiday.png";
    {
        std::ofstream out(notAPicture, std::ios::binary);
        out << "not a picture at all";
    }
    // Hit at its centre by what the page draws there: in the sheet's sight, not under the save button.
    const std::string messageSeen = "(function(){const e=" + element("avatar.message") +
                                    ";if(!e)return false;const r=e.getBoundingClientRect();"
                                    "if(r.bottom>innerHeight||r.top<0)return false;"
                                    "const h=document.elementFromPoint(r.left+r.width/2,r.top+r.height/2);"
                                    "return !!h&&e.contains(h);})()";
    Window window(view<RootView>(secureServices()), &executor);
    WindowHost host(window, {.title = "Varnu"});
    host.start();
    std::string failure = varnu::testing::browse(
        executor, host.url(),
        [&](HeadlessChromium& browser) {
            tap(browser, "tab.profile");
            tap(browser, "profile.avatar");
            see(browser, present("avatar.choice.v1-bottts-32") + "&&" + absent("avatar.loading"),
                "the editor with the whole library");
            inSight(browser, "avatar.photo");
            browser.chooseFile(control("avatar.photo"), notAPicture);
            see(browser, shows("avatar.message", "请选择 5 MB 以内、8192 像素以内的静态图片。"), "the refusal");
            see(browser, messageSeen, "the refusal in sight");
            browser.screenshot(shot("avatar-refused-photo.png"));

            // Back up to the picker, and the same file again.
            const Point over = browser.centreOf(control("avatar.library"));
            for (int turn = 0; turn < 6; ++turn) browser.wheel(over, 0, -400);
            inSight(browser, "avatar.photo");
            see(browser, "!" + messageSeen, "the refusal out of sight after scrolling up");
            browser.chooseFile(control("avatar.photo"), notAPicture);
            see(browser, messageSeen, "the second refusal in sight");
        },
        390, 844);
    host.stop();
    ASSERT_TRUE(failure.empty()) << failure;
}

// A photo zoomed with the slider and moved with the pointer: the crop area keeps its 240-point
// square, and the photo stays centred on it (as far as it was moved) and covers all of it, as the
// picture saved is cut: what the member sees in the circle is what the avatar shows.
TEST_F(SettingsAvatarEndToEnd, AZoomedPhotoStaysCentredOnTheCropSquareAndCoversIt) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    const fs::path photo = scratch.path() / "square.png";
    ASSERT_EQ(runProcess({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=600x600:rate=1", "-frames:v", "1",
                          photo.string()})
                  .exitCode,
              0);
    Window window(view<RootView>(secureServices()), &executor);
    WindowHost host(window, {.title = "Varnu"});
    host.start();
    std::string failure = browse(host, [&](HeadlessChromium& browser) {
        tap(browser, "tab.profile");
        tap(browser, "profile.avatar");
        see(browser, present("avatar.photo") + "&&" + absent("avatar.loading"), "the photo picker");
        inSight(browser, "avatar.photo");
        browser.chooseFile(control("avatar.photo"), photo);
        see(browser, present("avatar.crop") + "&&" + present("avatar.zoom"), "the crop area and its zoom");
        const std::string boxes = "(function(){const b=e=>{const r=" + element("avatar.crop") +
                                  ".getBoundingClientRect(),i=" + element("avatar.crop.image") +
                                  ".getBoundingClientRect();return "
                                  "{x:r.left,y:r.top,w:r.width,h:r.height,il:i.left,it:i.top,iw:i.width,ih:i.height};};"
                                  "return b();})()";
        const json start = browser.evaluate(boxes);
        // Checks the crop square stands where it stood, and the photo covers it, centred on it plus
        // the move (dx, dy).
        auto check = [&](const std::string& when, double dx, double dy) {
            const json now = browser.evaluate(boxes);
            const double x = now["x"].get<double>(), y = now["y"].get<double>();
            const double w = now["w"].get<double>(), h = now["h"].get<double>();
            const double il = now["il"].get<double>(), it = now["it"].get<double>();
            const double iw = now["iw"].get<double>(), ih = now["ih"].get<double>();
            if (std::abs(w - 240) > 1 || std::abs(h - 240) > 1 || std::abs(x - start["x"].get<double>()) > 1 ||
                std::abs(y - start["y"].get<double>()) > 1)
                throw std::runtime_error(when + ": the crop square moved or changed its size: " + now.dump());
            if (il > x + 1 || it > y + 1 || il + iw < x + w - 1 || it + ih < y + h - 1)
                throw std::runtime_error(when + ": the photo leaves part of the crop square bare: " + now.dump());
            if (std::abs(il + iw / 2 - (x + w / 2 + dx)) > 2 || std::abs(it + ih / 2 - (y + h / 2 + dy)) > 2)
                throw std::runtime_error(when + ": the photo is not centred on the square as moved: " + now.dump());
        };
        check("at first", 0, 0);
        // The zoom slider dragged from its start to two thirds along: about twice as large.
        const json slider = browser.evaluate("(function(){const r=" + element("avatar.zoom") +
                                             ".getBoundingClientRect();return [r.left,r.top,r.width,r.height];})()");
        const double sy = slider[1].get<double>() + slider[3].get<double>() / 2;
        browser.drag({slider[0].get<double>() + 4, sy}, {slider[0].get<double>() + slider[2].get<double>() * 0.6, sy},
                     10);
        see(browser, element("avatar.crop.image") + ".getBoundingClientRect().width>400", "the photo zoomed");
        settle(browser);
        check("zoomed", 0, 0);
        const Point centre{start["x"].get<double>() + 120, start["y"].get<double>() + 120};
        const std::string imageCentre = "(function(){const i=" + element("avatar.crop.image") +
                                        ".getBoundingClientRect();return i.left+i.width/2;})()";
        browser.drag(centre, {centre.x + 50, centre.y + 40}, 10);
        see(browser, imageCentre + ">" + std::to_string(centre.x + 30), "the photo moved");
        settle(browser);
        browser.screenshot(shot("avatar-crop-zoomed-moved.png"));
        check("zoomed and moved", 50, 40);
    });
    host.stop();
    ASSERT_TRUE(failure.empty()) << failure;
}

// The suite's secure portal (diagnostics go only to an https portal) without the avatars' part.
class SettingsDiagnosticsEndToEnd : public SettingsAvatarEndToEnd {
protected:
    void SetUp() override {
        SettingsAvatarEndToEnd::SetUp();
        secure.on("/api/portal/client/diagnostics", [this](const LoopbackRequest& request) {
            const json body = json::parse(request.body, nullptr, false);
            json accepted = json::array();
            std::lock_guard lock(mutex);
            for (const json& report : body.value("reports", json::array())) {
                accepted.push_back(report.value("id", ""));
                reported.push_back(report);
            }
            return FakePortal::json(200, json{{"ok", true}, {"acceptedIds", accepted}}.dump());
        });
    }
    std::vector<json> reports() {
        std::lock_guard lock(mutex);
        return reported;
    }
    std::vector<json> reported;
};

// 自动上传错误诊断 switched off on the diagnostics page drops what waited to be sent: a failure the
// member saw before is never sent, not even once the switch is on again, when the next one is.
TEST_F(SettingsDiagnosticsEndToEnd, SwitchedOffTheReportsWaitingAreDroppedAndOnAgainOnlyTheNextIsSent) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    Window window(view<RootView>(secureServices()), &executor);
    WindowHost host(window, {.title = "Varnu"});
    host.start();
    // The wallet refreshed against a portal that refuses it with `message`, read on the wallet.
    auto failedRefresh = [&](HeadlessChromium& browser, const std::string& message) {
        tap(browser, "tab.home");
        see(browser, present("home.wallet"), "the home tab");
        tap(browser, "home.wallet");
        see(browser, present("wallet.refresh"), "the wallet");
        settle(browser);
        secure.script("/api/portal/wallet", {FakePortal::failure(400, message)});
        tap(browser, "wallet.refresh");
        see(browser, shows("wallet.error", message), "the refusal on the wallet");
        tap(browser, "wallet.back");
        see(browser, absent("wallet.back"), "the home tab again");
    };
    auto switchDiagnostics = [](HeadlessChromium& browser, bool on) {
        tap(browser, "tab.profile");
        see(browser, present("profile.row.support"), "the profile hub");
        tap(browser, "profile.row.support");
        see(browser, present("diagnostics.enabled"), "the diagnostics page");
        tap(browser, "diagnostics.enabled");
        see(browser, switchTaken("diagnostics.enabled", on),
            on ? "the switch on in the app" : "the switch off in the app");
        browser.click("button.back");
        see(browser, present("profile.row.support"), "the hub again");
    };
    // The upload's schedule runs on the app's clock: moved on until `sent` holds.
    auto waitOnTheClock = [&](const std::function<bool()>& sent) {
        for (int step = 0; step < 40; ++step) {
            if (eventually(sent, std::chrono::milliseconds(250))) return true;
            clock.advance(std::chrono::seconds(5));
        }
        return false;
    };
    std::int64_t onAt = 0;  // when the switch came on again, in the app's milliseconds since 1970
    std::string failure = browse(host, [&](HeadlessChromium& browser) {
        see(browser, present("tab.home"), "the tab bar");
        failedRefresh(browser, "第一次刷新被拒");
        switchDiagnostics(browser, false);
        // Long past the repeat window of a report, and past the upload's next round while off.
        clock.advance(std::chrono::minutes(6));
        onAt = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count();
        switchDiagnostics(browser, true);
        failedRefresh(browser, "第二次刷新被拒");
        if (!waitOnTheClock([&] { return !reports().empty(); }))
            throw std::runtime_error("the failure after the switch came on again was never sent");
    });
    host.stop();
    ASSERT_TRUE(failure.empty()) << failure;
    // Only the failure after the switch came on again: the one before it went with the switch.
    const std::vector<json> sent = reports();
    ASSERT_FALSE(sent.empty());
    for (const json& report : sent)
        EXPECT_GE(report.value("time", std::int64_t{0}), onAt)
            << "a report dropped by the switch was sent: " << report.dump();
    EXPECT_EQ(sent.back().value("title", ""), "community");
}

}  // namespace settings_end_to_end_tests
