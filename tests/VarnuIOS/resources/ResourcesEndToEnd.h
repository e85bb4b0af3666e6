#pragma once
// What the resources tab's end-to-end suites share: the person's steps in the browser (a control
// clicked where it is in view and uncovered, text typed, a picker's option chosen with the keys,
// screenshots when VARNU_SCREENSHOT_DIR names a folder) and a shell fixture with a fake community
// site on loopback https (eight torrents over two pages, six with posters, each with a .torrent of
// its own), the portal's cloud copy of the site cookie and the process's poster cache trusting the
// site's test certificate.
#include "tests/VarnuIOS/shell/AppShellTest.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Platform/UI/Window.h"
#include "Platform/UI/WindowHost.h"
#include "VarnuIOS/keychain/SecureTextStore.h"
#include "VarnuIOS/shell/views/RootView.h"
#include "VarnuIOS/site/SitePosterDiskCache.h"
#include "tests/support/browser/Browse.h"
#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/core/TestEnvironment.h"
#include "tests/support/downloaders/TorrentFixture.h"
#include "tests/support/http/RefusingPort.h"
#include "tests/support/site/FakeSite.h"
#include "tests/support/site/SiteCookieCloud.h"

namespace resources_end_to_end {

using namespace varnu;
// Named one by one: other suites of the same test program keep helpers of these names
// (present, tap, see) in varnu::testing.
using varnu::testing::AppShellTest;
using varnu::testing::eventually;
using varnu::testing::FakeSite;
using varnu::testing::FakeSiteTorrent;
using varnu::testing::HeadlessChromium;
using varnu::testing::makeTorrent;
using varnu::testing::Point;
using varnu::testing::posterPNG;
using varnu::testing::RefusingPort;
using varnu::testing::ScratchDirectory;
using varnu::testing::SiteCookieCloud;
using varnu::testing::TestCertificate;
using varnu::testing::TorrentFixture;
using varnu::testing::TorrentOptions;
using namespace platform::ui;
using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

inline constexpr const char* memberCookie = "c_secure_uid=7; c_secure_pass=f00d";

inline std::string control(const std::string& identifier) { return "[data-testid=\"" + identifier + "\"]"; }
inline std::string element(const std::string& identifier) {
    return "document.querySelector(" + json(control(identifier)).dump() + ")";
}
inline std::string present(const std::string& identifier) { return element(identifier) + "!==null"; }
inline std::string absent(const std::string& identifier) { return element(identifier) + "===null"; }
inline std::string holds(const std::string& identifier, const std::string& text) {
    return "(" + element(identifier) + "||{textContent:''}).textContent.includes(" + json(text).dump() + ")";
}

inline void see(HeadlessChromium& browser, const std::string& condition, const std::string& what,
                std::chrono::milliseconds limit = 30s) {
    if (browser.waitFor(condition, limit)) return;
    const std::string seen = browser.evaluateString(
        "Array.from(document.querySelectorAll('[data-testid]')).map(e=>e.dataset.testid).slice(0,120).join(' ')");
    // An alert on show says why a step failed (an add the downloader refused, a list it did not give).
    const std::string alerts = browser.evaluateString(
        "Array.from(document.querySelectorAll('[data-testid$=\"alert.message\"]')).map(e=>e.textContent).join(' | ')");
    throw std::runtime_error("never saw: " + what + "; the page shows: " + seen +
                             (alerts.empty() ? std::string() : "; alerts: " + alerts));
}

// The windows between and beside a phone's and an upright tablet's, as width and height: a tablet
// on its side (two sizes), a narrow tablet or split view (the second at the switch to the tablet's
// layout) and a phone on its side (regular across, compact in height).
inline const std::vector<std::pair<int, int>> windowsBetweenAndBeside{
    {1366, 1024}, {1180, 820}, {700, 1000}, {640, 900}, {932, 430}};

// Where the control is not wholly inside the window (a script giving its box; empty when it is).
inline std::string outsideTheWindow(const std::string& identifier) {
    return "(function(){const e=" + element(identifier) +
           ";if(!e)return 'missing';const r=e.getBoundingClientRect();"
           "return r.left<-0.5||r.top<-0.5||r.right>innerWidth+0.5||r.bottom>innerHeight+0.5?"
           "JSON.stringify([r.left,r.top,r.right,r.bottom]):'';})()";
}

// The controls whose identifiers begin with one of `prefixes` that lie past the window's sides (a
// script naming them with their spans; empty when none does).
inline std::string pastTheSides(const std::vector<std::string>& prefixes) {
    std::string selector;
    for (const std::string& prefix : prefixes)
        selector += (selector.empty() ? "" : ",") + std::string("[data-testid^=\"") + prefix + "\"]";
    return "(function(){const out=[];for(const e of document.querySelectorAll(" + json(selector).dump() +
           ")){const r=e.getBoundingClientRect();if(r.width<1||r.height<1)continue;"
           "if(r.left<-0.5||r.right>innerWidth+0.5)out.push(e.dataset.testid+' '+Math.round(r.left)+'..'+"
           "Math.round(r.right));}return out.slice(0,8).join(', ');})()";
}

// Every text inside the control stands on one line, whole: none cut with an ellipsis, none broken
// onto a second line. `besides` names a text inside it that may give way (drawn smaller, then cut),
// on its one line all the same.
inline std::string wholeOnOneLine(const std::string& identifier, const std::string& besides = "") {
    return "(function(){const c=" + element(identifier) +
           ";if(!c)return false;const t=[...c.querySelectorAll('.text')];if(!t.length&&c.matches('.text'))t.push(c);"
           "return t.length>0&&t.every(e=>{const r=e.getBoundingClientRect(),f=parseFloat(getComputedStyle(e)"
           ".fontSize);return r.height<2*f&&(e.dataset.testid===" +
           json(besides).dump() + "||e.scrollWidth<=e.clientWidth+1);});})()";
}

// The scroll view around the control, or the page.
inline std::string scrollerOf(const std::string& identifier) {
    return "(function(){let s=" + element(identifier) +
           ";s=s&&s.parentElement;while(s&&!(s.classList&&s.classList.contains('scroll')&&s.scrollHeight>s."
           "clientHeight))"
           "s=s.parentElement;return s;})()";
}

// Turns the wheel over the control's scroll view until the control lies inside it, away from its
// edges, or the view can move no further that way.
inline void bringIntoView(HeadlessChromium& browser, const std::string& identifier) {
    see(browser, present(identifier), identifier);
    for (int turn = 0; turn < 40; ++turn) {
        const json where = browser.evaluate(
            "(function(){const e=" + element(identifier) + ",s=" + scrollerOf(identifier) +
            ";if(!s)return null;const r=e.getBoundingClientRect(),b=s.getBoundingClientRect();"
            "const top=Math.max(b.top,0),bottom=Math.min(b.bottom,innerHeight);"
            "if(r.top>=top+40&&r.bottom<=bottom-40)return "
            "null;if(r.height>bottom-top-80&&r.top>=top&&r.top<bottom-80)return null;"
            "const dy=(r.top+r.bottom)/2-(top+bottom)/2;"
            "return {dy:dy,x:(b.left+b.right)/2,y:(top+bottom)/2,at:s.scrollTop,"
            "stuck:dy<0?s.scrollTop<=0:s.scrollTop+s.clientHeight>=s.scrollHeight-1};})()");
        if (where.is_null()) return;
        browser.wheel({where["x"].get<double>(), where["y"].get<double>()}, 0, where["dy"].get<double>());
        // A view already at its end that way (a control near the edge of a view scrolled as far as
        // it goes) cannot move: the turn is the person's all the same, and once the page has drawn
        // it the control is as far in view as it comes, with no wait for a move.
        if (where.value("stuck", false)) {
            browser.evaluate("new Promise(done=>requestAnimationFrame(()=>requestAnimationFrame(done)))");
            return;
        }
        const bool moved = browser.waitFor("Math.abs(" + scrollerOf(identifier) + ".scrollTop-(" + where["at"].dump() +
                                               "))>0.5",
                                           2s);
        if (!moved) return;  // at the end of the view: as far as it goes
    }
}

// The figure field `identifier` holds `value` between its name and its unit, all on one line: the
// name's text ends before the field's input and the unit's starts after it.
inline std::string figureBetween(const std::string& identifier, const std::string& name, const std::string& unit,
                                 const std::string& value) {
    return "(function(){const f=" + element(identifier + ".field") +
           ";if(!f)return false;const i=f.querySelector('input');const t=Array.from(f.querySelectorAll('.text'));"
           "if(!i||t.length<2||i.value!==" +
           json(value).dump() + ")return false;const n=t[0],u=t[t.length-1];if(n.textContent!==" + json(name).dump() +
           "||u.textContent!==" + json(unit).dump() +
           ")return false;const a=n.getBoundingClientRect(),b=i.getBoundingClientRect(),c=u.getBoundingClientRect();"
           "return a.width>0&&c.width>0&&a.right<=b.left+0.5&&c.left>=b.right-0.5&&Math.abs((a.top+a.bottom)/2-(c.top+"
           "c.bottom)/2)<4&&c.right<=innerWidth;})()";
}

// Brings the control into view and waits until it is at rest and not covered by anything else;
// its centre then, measured at once (without the two frames more a click at a selector waits for).
inline std::optional<Point> restingCentre(HeadlessChromium& browser, const std::string& identifier) {
    bringIntoView(browser, identifier);
    browser.evaluate(
        "new Promise(done=>{let last='',same=0;const look=()=>{const e=" + element(identifier) +
        ";if(!e)return done(false);const r=e.getBoundingClientRect();const k=r.top+','+r.left;"
        "same=k===last?same+1:0;last=k;if(same>=3)return done(true);requestAnimationFrame(look);};look();})");
    see(browser,
        "(function(){const e=" + element(identifier) +
            ";if(!e)return false;const r=e.getBoundingClientRect();const h=document.elementFromPoint(r.left+r.width/2,"
            "r.top+r.height/2);return !!h&&(e.contains(h)||h.contains(e));})()",
        identifier + " uncovered");
    return browser.centreNow(control(identifier));
}

// Clicks the control once it is in view, at rest and not covered by anything else.
inline void tap(HeadlessChromium& browser, const std::string& identifier) {
    const auto at = restingCentre(browser, identifier);
    if (at) browser.click(*at);
    else browser.click(control(identifier));
}

// Double-clicks it so: both presses reach the app before it has drawn the control again.
inline void doubleTap(HeadlessChromium& browser, const std::string& identifier) {
    const auto at = restingCentre(browser, identifier);
    if (!at) throw std::runtime_error(identifier + " has no centre");
    browser.doubleClick(*at);
}

// Clicks the field and types `text` into it as a keyboard does. The window's text fields can still
// lose what was typed to an update that crosses it (a platform fault being mended apart): a field
// that does not hold the text a few seconds later is typed into again, at most twice more.
inline void typeInto(HeadlessChromium& browser, const std::string& identifier, const std::string& text) {
    const std::string field = "(" + element(identifier) + ".matches('input,textarea')?" + element(identifier) + ":" +
                              element(identifier) + ".querySelector('input,textarea'))";
    const std::string holding = field + ".value===" + json(text).dump();
    for (int attempt = 0; attempt < 3; ++attempt) {
        tap(browser, identifier);
        see(browser, "document.activeElement===" + field, identifier + " focused");
        // Select what the field holds, so the typing replaces it (a limit field's "0").
        browser.evaluate(field + ".select()");
        browser.insertText(text);
        if (browser.waitFor(holding, 5s)) return;
    }
    see(browser, holding, identifier + " holding the typed text");
}

// Opens the control's context menu with the mouse's secondary button, once the control is in view,
// and presses the menu's item `title`.
inline void menuItem(HeadlessChromium& browser, const std::string& identifier, const std::string& title) {
    bringIntoView(browser, identifier);
    const auto at = browser.centreNow(control(identifier));
    if (!at) throw std::runtime_error(identifier + " has no centre");
    browser.secondaryClick(*at);
    const std::string item =
        "Array.from(document.querySelectorAll('.ctxmenu:not([hidden]) button')).find(b=>b.textContent.trim()===" +
        json(title).dump() + ")";
    if (!browser.waitFor("!!" + item, 30s)) {
        // What the page's menus hold, and what lies under the click.
        const std::string menus = browser.evaluateString(
            "Array.from(document.querySelectorAll('.ctxmenu')).map(m=>(m.hidden?'hidden ':'shown ')+"
            "Array.from(m.querySelectorAll('button')).map(b=>b.textContent.trim()).join('/')).join(' | ')+' under the "
            "click: '+"
            "(function(){const h=document.elementFromPoint(" +
            std::to_string(at->x) + "," + std::to_string(at->y) +
            ");return h?(h.dataset.testid||h.className):'nothing';})()");
        throw std::runtime_error("never saw the context menu's " + title + " over " + identifier + "; menus: " + menus);
    }
    const json box = browser.evaluate("(function(){const r=" + item +
                                      ".getBoundingClientRect();return {x:r.left+r.width/2,y:r.top+r.height/2};})()");
    browser.click(Point{box["x"].get<double>(), box["y"].get<double>()});
}

// Chooses the option named `text` of the picker: clicked, then the arrow keys and the return key.
inline void choose(HeadlessChromium& browser, const std::string& identifier, const std::string& text) {
    const std::string select = "(" + element(identifier) + ".matches('select')?" + element(identifier) + ":" +
                               element(identifier) + ".querySelector('select'))";
    const std::string chosen = select + ".selectedOptions[0].text===" + json(text).dump();
    const std::string distance = "(function(){const s=" + select +
                                 ";const i=Array.from(s.options).findIndex(o=>o.text===" + json(text).dump() +
                                 ");return i<0?0:i-s.selectedIndex;})()";
    tap(browser, identifier);
    const double steps = browser.evaluateNumber(distance);
    for (int step = 0; step < static_cast<int>(std::abs(steps)); ++step)
        browser.pressKey(steps > 0 ? "ArrowDown" : "ArrowUp");
    browser.pressKey("Enter");
    see(browser, chosen, text + " chosen in " + identifier);
}

// Saves what the person sees when VARNU_SCREENSHOT_DIR names a folder.
inline void shoot(HeadlessChromium& browser, const std::string& name) {
    const char* folder = std::getenv("VARNU_SCREENSHOT_DIR");
    if (!folder || !*folder) return;
    fs::create_directories(folder);
    browser.evaluate("new Promise(done=>requestAnimationFrame(()=>requestAnimationFrame(done)))");
    browser.screenshot(fs::path(folder) / (name + ".png"));
}

// Every poster image inside the control has arrived and been drawn.
inline std::string postersDrawn(const std::string& identifier) {
    return "(function(){const e=" + element(identifier) +
           ";if(!e)return false;const i=e.querySelector('img.bitmap');return !!i&&i.complete&&i.naturalWidth>0;})()";
}

using varnu::testing::readTextFile;

class ResourcesEndToEndTest : public AppShellTest {
protected:
    void SetUp() override {
        AppShellTest::SetUp();
        serveSession(true);
        siteSettings.baseURL = *SiteSettings::baseURLFromSetting(site.origin());
        siteSettings.imageHost = "img.site.test";
        SitePosterDiskCacheOptions posterOptions;
        posterOptions.directory = scratch.path() / "posters";
        posterOptions.additionalTrustedRootCertificatesPEM = {certificate.certificatePEM};
        SitePosterDiskCache::setShared(std::make_shared<SitePosterDiskCache>(siteSettings, posterOptions));

        site.setCookie(memberCookie);
        site.setCategories({{401, "电影"}, {402, "剧集"}, {404, "纪录片"}, {405, "动漫"}});
        site.setPageSize(6);
        struct Row {
            std::int64_t id;
            const char* title;
            std::int64_t category;
            const char* subtitle;
            bool poster;
            bool free;
        };
        const Row rows[] = {
            {2001, "Dune.Part.Two.2024.2160p.UHD.BluRay.x265-GRP", 401, "沙丘2 | 主演: 提莫西·查拉梅 / 赞达亚", true,
             true},
            {2002, "The.Expanse.S01E01.1080p.WEB-DL.H264-GRP", 402, "苍穹浩瀚 第1集 | 主演: 托马斯·简", true, false},
            {2003, "The.Expanse.S01E02.1080p.WEB-DL.H264-GRP", 402, "苍穹浩瀚 第2集 | 主演: 托马斯·简", false, false},
            {2004, "The.Expanse.S01E01.2160p.WEB-DL.H265-GRP", 402, "苍穹浩瀚 第1集 | 主演: 托马斯·简", false, true},
            {2005, "Spirited.Away.2001.1080p.BluRay.x264-GRP", 405, "千与千寻 | 导演: 宫崎骏", true, false},
            {2006, "Oppenheimer.2023.1080p.BluRay.x264-GRP", 401, "奥本海默 | 主演: 基里安·墨菲", true, false},
            {2007, "Planet.Earth.III.2023.2160p.WEB-DL-GRP", 404, "地球脉动3", false, false},
            {2008, "Perfect.Days.2023.1080p.BluRay-GRP", 401, "完美的日子", true, false},
        };
        std::vector<FakeSiteTorrent> torrents;
        int hue = 0;
        for (const auto& r : rows) {
            TorrentOptions options;
            options.size = 32 * 1024;
            options.seed = static_cast<std::uint32_t>(r.id);
            options.tracker = "http://127.0.0.1:9/announce.php?passkey=0123abcd";  // the site's; nobody answers
            TorrentFixture fixture = makeTorrent(scratch.path() / "payloads", std::string(r.title) + ".mkv", options);
            hashes[r.id] = fixture.infoHash;
            FakeSiteTorrent t;
            t.id = r.id;
            t.title = r.title;
            t.categoryID = r.category;
            t.subtitle = r.subtitle;
            t.free = r.free;
            t.seeders = 100 + r.id % 50;
            t.size = "12.4 GB";
            t.description = std::string(r.subtitle) + "。影片简介：一段足够长的简介，讲述这部作品的故事。";
            if (r.poster) t.posterPNG = posterPNG(300, 450, hue += 45);
            t.torrentFile = fixture.bytes;
            torrents.push_back(std::move(t));
        }
        site.setTorrents(torrents);
        for (const auto& t : torrents) files[t.id] = t.torrentFile;
        siteTorrents = std::move(torrents);
    }
    void TearDown() override {
        SitePosterDiskCache::setShared(nullptr);
        AppShellTest::TearDown();
    }

    std::shared_ptr<VarnuAppServices> services() {
        auto s = appServices();
        s->siteSettings = siteSettings;
        s->siteTrustedRootCertificatesPEM = {certificate.certificatePEM};
        return s;
    }

    std::string storedCookie() { return SecureTextStore{"com.varnu.ios.site"}.read("varnu-cookie").value_or(""); }

    TestCertificate certificate = TestCertificate::selfSigned();
    FakeSite site{certificate};
    SiteCookieCloud cloud{portal};
    SiteSettings siteSettings;
    std::map<std::int64_t, std::string> hashes, files;
    std::vector<FakeSiteTorrent> siteTorrents;  // what the site serves, in its order
};

}  // namespace resources_end_to_end
