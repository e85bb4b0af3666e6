// The downloader screens end to end: the app's root view in a person's browser (headless Chromium,
// real clicks, wheel, typing and keys; the file chooser answered through DevTools) against real
// qbittorrent-nox and transmission-daemon daemons that start with no downloader configured. Each
// downloader is added through the add-downloader sheet with its typed address and credentials; a
// torrent is added from a .torrent chosen in the file chooser and another from a magnet link; the
// task list is filtered by state, refreshes on the model's clock while shown and not while the pane
// is gone; a task's detail (qBittorrent's tabs: info, trackers, peers, files; Transmission's sheet)
// is opened, a tracker edited and a file's priority set; limits are batch-edited; tasks are deleted
// with and without their files; each change is read back from the daemon's own API. The analytics
// panel's speed chart draws its samples as SVG. Hostile downloaders answer garbage, an endless
// body or slowly; a real one holds a thousand tasks with wild names. With VARNU_SCREENSHOT_DIR
// set, every screen is saved there as a PNG.
#include "tests/VarnuIOS/resources/ResourcesEndToEnd.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <thread>

#include "VarnuIOS/downloaders/DownloaderClient.h"
#include "VarnuIOS/downloaders/DownloaderModel.h"
#include "VarnuIOS/downloaders/DownloaderStore.h"
#include "tests/support/browser/KeptBrowser.h"
#include "tests/support/browser/PageSteps.h"
#include "tests/support/downloaders/DownloaderDaemons.h"
#include "tests/support/http/LoopbackHTTPServer.h"
#include "tests/support/http/NetworkSwitch.h"
#include "tests/support/portal/RunTask.h"

namespace downloader_screens_end_to_end_tests {

using namespace resources_end_to_end;
using varnu::testing::LoopbackBodyWriter;
using varnu::testing::LoopbackGate;
using varnu::testing::LoopbackHTTPServer;
using varnu::testing::LoopbackRequest;
using varnu::testing::LoopbackResponse;
using varnu::testing::QBittorrentDaemon;
using varnu::testing::runTask;
using varnu::testing::TransmissionDaemon;
using varnu::testing::page::pageShows;
using varnu::testing::page::switchTaken;

namespace {

// True once `holds`, false when `limit` passed first: what eventually() does, with the asks 15 ms
// apart. Each ask is a request a daemon serves and a reply read here; asked back to back, a wait of
// seconds (a daemon checking its files, or taking a torrent from another) made thousands of them,
// in the CPU time the daemons and the page need to get there.
bool answered(const std::function<bool()>& holds, std::chrono::milliseconds limit) {
    return eventually(holds, limit, [] { std::this_thread::sleep_for(15ms); });
}

// The resources tab shows the model's notices and errors as an alert over the pane: read, then put
// away, before the person goes on.
void putAwayNotice(HeadlessChromium& browser) {
    if (!browser.evaluateBool(present("resources.alert.ok"))) return;
    tap(browser, "resources.alert.ok");
    see(browser, absent("resources.alert.ok"), "the notice put away");
}

// Taps the control, putting a notice that covers it away first.
void press(HeadlessChromium& browser, const std::string& identifier) {
    putAwayNotice(browser);
    tap(browser, identifier);
}

// Opens the resources tab's downloader pane.
void openDownloaders(HeadlessChromium& browser) {
    press(browser, "tab.resources");
    press(browser, "resources.mode.downloaders");
}

// How far the row of the task card stands open by its swipe (0 closed, -1 with no card).
std::string swipeOffset(const std::string& card) {
    return "(function(){const e=" + element(card) +
           ";const r=e&&e.closest('.swrow');return r?Number(r.style.getPropertyValue('--swipe')||0):-1;})()";
}

// The centre of the control, in the page's CSS pixels.
Point centreOf(HeadlessChromium& browser, const std::string& identifier) {
    const json at = browser.evaluate("(function(){const r=" + element(identifier) +
                                     ".getBoundingClientRect();return {x:r.left+r.width/2,y:r.top+r.height/2};})()");
    return {at["x"].get<double>(), at["y"].get<double>()};
}

// Brings the control's row into view, then turns the wheel sideways over the row of chips that
// holds it until the whole control lies inside the row (or the row goes no further), as a person
// brings a chip cut at the row's edge into sight: a chip of a long save path starts inside a row
// of such chips and ends past its edge, where a tap at its centre lands beside the row.
void bringIntoRow(HeadlessChromium& browser, const std::string& identifier) {
    const std::string row = "(function(){let s=" + element(identifier) +
                            ";s=s&&s.parentElement;while(s&&!(s.classList&&s.classList.contains('scroll')&&"
                            "s.scrollWidth>s.clientWidth))s=s.parentElement;return s;})()";
    bringIntoView(browser, identifier);
    for (int turn = 0; turn < 20; ++turn) {
        const json where = browser.evaluate(
            "(function(){const e=" + element(identifier) + ",s=" + row +
            ";if(!e||!s)return null;const r=e.getBoundingClientRect(),b=s.getBoundingClientRect();"
            "if(r.left>=b.left-0.5&&r.right<=b.right+0.5)return null;"
            "const dx=r.left<b.left?r.left-b.left-8:Math.min(r.right-b.right+8,r.left-b.left-8);"
            "if(Math.abs(dx)<1||(dx>0?s.scrollLeft+s.clientWidth>=s.scrollWidth-1:s.scrollLeft<=0))return null;"
            "return {dx:dx,x:(b.left+b.right)/2,y:(b.top+b.bottom)/2,at:s.scrollLeft};})()");
        if (where.is_null()) return;
        browser.wheel({where["x"].get<double>(), where["y"].get<double>()}, where["dx"].get<double>(), 0);
        see(browser, "Math.abs(" + row + ".scrollLeft-(" + where["at"].dump() + "))>0.5",
            identifier + "'s row turned sideways");
    }
}

// Opens the control's context menu with the secondary button and presses its item `title`, a
// notice over the page put away first.
void contextMenuItem(HeadlessChromium& browser, const std::string& identifier, const std::string& title) {
    putAwayNotice(browser);
    menuItem(browser, identifier, title);
}

// The identifier of the first control whose identifier starts with `prefix`, empty when none.
std::string firstIdentifier(HeadlessChromium& browser, const std::string& prefix) {
    return browser.evaluateString("(function(){const e=document.querySelector('[data-testid^=" + json(prefix).dump() +
                                  "]');return e?e.dataset.testid:'';})()");
}

// The identifiers of the visible task cards, sorted.
std::string visibleCards() {
    return "Array.from(document.querySelectorAll('[data-testid^=\"task.card.\"]')).map(e=>e.dataset.testid.slice(10))"
           ".sort().join(',')";
}

// The chart `identifier` draws its two directions as SVG lines of at least two samples each; with
// `labelled`, beside a labelled rate axis and its grid.
std::string drawsSamples(const std::string& identifier, bool labelled) {
    return "(function(){const c=" + element(identifier) +
           ";if(!c)return false;const l=c.querySelectorAll('svg polyline');if(l.length<2)return false;"
           "if(!Array.from(l).every(p=>p.getAttribute('points').trim().split(/\\s+/).length>=2))return false;" +
           (labelled ? std::string("return c.querySelectorAll('svg text').length>=2&&c.querySelectorAll('svg "
                                   "line').length>=2;")
                     : std::string("return true;")) +
           "})()";
}

// The text of the control lies inside the window and inside its card, neither cut at the side nor
// drawn over the card's edge.
std::string fitsInCard(const std::string& identifier, const std::string& card) {
    return "(function(){const e=" + element(identifier) + ",c=" + element(card) +
           ";if(!e||!c)return false;const r=e.getBoundingClientRect(),k=c.getBoundingClientRect();"
           "return r.width>0&&r.left>=k.left&&r.right<=k.right+0.5&&r.bottom<=k.bottom+0.5&&r.right<=innerWidth&&"
           "e.scrollWidth<=e.clientWidth+1;})()";
}

// Two texts are drawn at one size: neither was made smaller to fit its line.
std::string sameTextSize(const std::string& identifier, const std::string& other) {
    return "(function(){const a=" + element(identifier) + ",b=" + element(other) +
           ";if(!a||!b)return false;const t=e=>e.matches('.text')?e:e.querySelector('.text');const x=t(a),y=t(b);"
           "return !!x&&!!y&&Math.abs(parseFloat(getComputedStyle(x).fontSize)-parseFloat(getComputedStyle(y)"
           ".fontSize))<0.1;})()";
}

// The control stands in the leading (or trailing) half of the window, as a bar item placed there.
std::string standsAt(const std::string& identifier, bool leading) {
    return "(function(){const e=" + element(identifier) +
           ";if(!e)return false;const r=e.getBoundingClientRect(),w=document.getElementById('root')"
           ".getBoundingClientRect(),mid=w.left+w.width/2;return " +
           (leading ? std::string("r.right<mid;") : std::string("r.left>mid;")) + "})()";
}

// The control's text is drawn in the destructive role's red.
std::string drawnDestructive(const std::string& identifier) {
    return "(function(){const e=" + element(identifier) +
           ";if(!e)return false;const b=e.matches('button')?e:e.querySelector('button');"
           "return !!b&&getComputedStyle(b).color==='rgb(255, 59, 48)';})()";
}

// The text percent-encoded byte by byte, letters, digits and "-._~" kept.
std::string escaped(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || (c && std::strchr("-._~", c))) {
            out += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

std::string magnetOf(const std::string& hash, const std::string& name) {
    return "magnet:?xt=urn:btih:" + hash + "&dn=" + name;
}

// How the checker reaches a daemon: its kind, address and user.
DownloaderConfig daemonConfig(DownloaderKind kind, std::string url, std::string username) {
    DownloaderConfig config;
    config.kind = kind;
    config.url = std::move(url);
    config.username = std::move(username);
    return config;
}

// A 48 KiB torrent whose payload lies in the daemon's `downloads` (so it seeds it once added), and
// its .torrent file in `folder`.
struct SeededFile {
    TorrentFixture torrent;
    fs::path file;
};
SeededFile seededFile(const fs::path& downloads, const fs::path& folder, const std::string& name, std::uint32_t seed,
                      std::string tracker = "") {
    TorrentOptions options;
    options.size = 48 * 1024;
    options.seed = seed;
    options.tracker = std::move(tracker);
    SeededFile seeded{makeTorrent(downloads, name, options), folder / (fs::path(name).stem().string() + ".torrent")};
    std::ofstream(seeded.file, std::ios::binary) << seeded.torrent.bytes;
    return seeded;
}

class DownloaderScreensEndToEnd : public ResourcesEndToEndTest {
protected:
    void SetUp() override {
        ResourcesEndToEndTest::SetUp();
        ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    }
    static void TearDownTestSuite() {
        keptBrowser(phone).reset();
        keptBrowser(tablet).reset();
    }

    static constexpr std::pair<int, int> phone{430, 932}, tablet{1024, 1366};

    // Runs `walk` in Chromium on the app's root view, at phone width unless told a size; what it
    // threw, empty when it went through. The walks at a phone's and at a tablet's size, most of the
    // suite's, share a browser of that size, each on a fresh page of its own window (its own origin,
    // so nothing a page kept reaches the next); a walk that fails leaves its browser behind.
    std::string inTheApp(const std::function<void(HeadlessChromium&)>& walk, std::chrono::seconds limit,
                         int width = phone.first, int height = phone.second) {
        Window window(view<RootView>(services()), &executor);
        WindowHost host(window, {.title = "Varnu"});
        host.start();
        const std::pair size{width, height};
        std::string failure = size == phone || size == tablet
                                  ? keptBrowser(size).walk(width, height,
                                                           [&](HeadlessChromium& browser) {
                                                               return varnu::testing::browse(executor, host.url(), walk,
                                                                                             browser, limit);
                                                           })
                                  : varnu::testing::browse(executor, host.url(), walk, width, height, limit);
        host.stop();
        return failure;
    }
    static varnu::testing::KeptBrowser& keptBrowser(std::pair<int, int> size) {
        static varnu::testing::KeptBrowser phoneBrowser, tabletBrowser;
        return size == phone ? phoneBrowser : tabletBrowser;
    }

    // A finger's swipes and taps on a task card's swipe actions, in a window of that size.
    void fingerSwipesATaskCard(int width, int height, const std::string& shotName);

    // The portal's copies of two downloaders listed in the cloud sheet, one deleted there and the
    // other copied onto this device, in a window of that size.
    void cloudCopiesListedDeletedAndDownloaded(int width, int height, const std::string& tag);

    // Adds the downloader through the pane's empty state and its sheet, as typed, and waits for its
    // connected card; returns its configuration id.
    std::string addDownloader(HeadlessChromium& browser, const std::string& kind, const std::string& name,
                              const std::string& url, const std::string& user, const std::string& password) {
        const std::string id = addThroughSheet(browser, kind, name, url, user, password);
        see(browser,
            present("downloader.card.speeds." + id) + "&&" + absent("downloader.card.error." + id) + "&&" +
                holds("downloader.card.group." + id, "default"),
            "the connected card in its group");
        // However long its name, the card's identity ends before the speeds beside it, or (an
        // address at a phone's narrower widths) stands on a line of its own under them.
        see(browser,
            "(function(){const s=" + element("downloader.card.speeds." + id) + ".getBoundingClientRect();return [" +
                element("downloader.card.name." + id) + "," + element("downloader.card.address." + id) +
                "].every(e=>{const r=e.getBoundingClientRect();return r.right<=s.left||r.top>=s.bottom;});})()",
            "the name and address clear of the speeds");
        shoot(browser, "downloaders-card-" + kind);
        return id;
    }

    // Adds the downloader with a wrong password: its card reads `refusal`; then removes it through
    // its card's menu, leaving the pane empty again.
    void refuseThenRemove(HeadlessChromium& browser, const std::string& kind, const std::string& name,
                          const std::string& url, const std::string& user, const std::string& refusal) {
        const std::string wrong = addThroughSheet(browser, kind, name, url, user, "not-it");
        see(browser, holds("downloader.card.error." + wrong, refusal), "the refused password on the card", 60s);
        putAwayNotice(browser);
        shoot(browser, "downloaders-wrong-password-" + kind);
        press(browser, "downloader.card.menu." + wrong);
        press(browser, "downloader.card.menu.delete." + wrong);
        press(browser, "downloaders.delete.confirm");
        see(browser, absent("downloader.card." + wrong), "the refused downloader gone");
    }

    // The sheet's part of addDownloader: the card's configuration id once the sheet closed.
    std::string addThroughSheet(HeadlessChromium& browser, const std::string& kind, const std::string& name,
                                const std::string& url, const std::string& user, const std::string& password) {
        openDownloaders(browser);
        see(browser, present("downloaders.empty") + "&&" + present("downloaders.hint"), "the empty pane");
        shoot(browser, "downloaders-empty");
        press(browser, "downloaders.addServer");
        see(browser, present("addServer.sheet"), "the add-downloader sheet");
        if (kind != "qBittorrent") choose(browser, "addServer.kind", kind);
        typeInto(browser, "addServer.name", name);
        typeInto(browser, "addServer.url", url);
        typeInto(browser, "addServer.username", user);
        typeInto(browser, "addServer.password", password);
        shoot(browser, "downloaders-add-" + kind);
        // A double click adds one downloader: its second press reaches the app before the button is
        // drawn disabled.
        putAwayNotice(browser);
        doubleTap(browser, "addServer.save");
        see(browser, absent("addServer.sheet"), "the sheet closed once the downloader answered", 60s);
        see(browser, "document.querySelectorAll('[data-testid^=\"downloader.card.open.\"]').length===1",
            "one downloader card");
        const std::string card = firstIdentifier(browser, "downloader.card.open.");
        if (card.empty()) throw std::runtime_error("no downloader card");
        return card.substr(std::string("downloader.card.open.").size());
    }

    // A torrent whose payload no daemon holds (one added by its magnet link, or behind the screen's back).
    TorrentFixture elsewhereTorrent(const std::string& name, std::uint32_t seed) {
        TorrentOptions options;
        options.seed = seed;
        return makeTorrent(scratch.path() / "elsewhere", name, options);
    }

    // Opens the task list of the downloader's card.
    void openTaskList(HeadlessChromium& browser, const std::string& id) {
        press(browser, "downloader.card.open." + id);
        see(browser, present("server.sheet"), "the task list");
    }

    // Keeps a qBittorrent at `url` (admin, "secret") as a run before this one saved it: the default
    // downloader, in `group` (in none when empty).
    DownloaderConfig keepQBittorrent(const std::string& id, const std::string& name, const std::string& url,
                                     const std::string& group = "default") {
        DownloaderConfig config;
        config.id = id;
        config.kind = DownloaderKind::qbittorrent;
        config.name = name;
        config.url = url;
        config.username = "admin";
        config.group = group;
        config.isDefault = true;
        DownloaderStore{&defaults, SecureTextStore{"com.varnu.ios.downloaders"}, "varnu.downloader.configs"}.save(
            {{config, "secret"}});
        return config;
    }

    // Keeps two Transmissions of the daemon `tr` as a run before this one saved them: "客厅 TR" straight
    // to it ("TR-LIVE") and "阁楼 TR" through `stalledLink` ("TR-STALLED"), the one `first` names
    // first in the list and the default downloader.
    struct LiveAndStalled {
        DownloaderConfig live, stalled;
    };
    enum class First { live, stalled };
    LiveAndStalled keepLiveAndStalled(const TransmissionDaemon& tr, const varnu::testing::NetworkSwitch& stalledLink,
                                      First first) {
        LiveAndStalled both;
        both.live.id = "TR-LIVE";
        both.live.kind = DownloaderKind::transmission;
        both.live.name = "客厅 TR";
        both.live.url = tr.url();
        both.live.username = TransmissionDaemon::username;
        both.live.group = "default";
        both.stalled = both.live;
        both.stalled.id = "TR-STALLED";
        both.stalled.name = "阁楼 TR";
        both.stalled.url = stalledLink.url();
        both.live.isDefault = first == First::live;
        both.stalled.isDefault = first == First::stalled;
        const std::pair<DownloaderConfig, std::string> live{both.live, TransmissionDaemon::password},
            stalled{both.stalled, TransmissionDaemon::password};
        DownloaderStore{&defaults, SecureTextStore{"com.varnu.ios.downloaders"}, "varnu.downloader.configs"}.save(
            first == First::live ? std::vector{live, stalled} : std::vector{stalled, live});
        return both;
    }

    // Adds a task from the .torrent chosen in the add-task sheet's file chooser: the task `hash`
    // on the downloader `config`.
    void addFromFile(HeadlessChromium& browser, const fs::path& file, const std::string& hash,
                     const DownloaderConfig& config) {
        press(browser, "server.add");
        see(browser, present("addTask.sheet"), "the add-task sheet");
        bringIntoView(browser, "addTask.chooseFile");
        browser.chooseFile(control("addTask.chooseFile"), file);
        see(browser, holds("addTask.chooseFile", file.filename().string()) + "&&" + present("addTask.clearFile"),
            "the chosen file");
        shoot(browser, "downloaders-add-task-file");
        press(browser, "addTask.add");
        seeTheAddEnd(browser, hash, config);
    }

    // Adds a paused task from a magnet link typed into the add-task sheet: the task `hash` on the
    // downloader `config`.
    void addMagnet(HeadlessChromium& browser, const std::string& magnet, const std::string& hash,
                   const DownloaderConfig& config) {
        press(browser, "server.add");
        see(browser, present("addTask.sheet"), "the add-task sheet");
        typeInto(browser, "addTask.magnet", magnet);
        press(browser, "addTask.paused");
        see(browser, "(" + element("addTask.paused") + ".querySelector('input')||{}).checked===true", "paused on");
        press(browser, "addTask.add");
        seeTheAddEnd(browser, hash, config);
    }

    // Waits for the add-task sheet to close once its add of the task `hash` has ended. An add to
    // qBittorrent ends once the list holds its task: while the daemon has not taken the task in (a
    // loaded one answers the add well before it lists it), the model reads the list again after
    // pauses of its clock, which only the test moves. The clock moves to a deadline no further off
    // than the add's longest pause, and only once the daemon itself lists the task: however late
    // the daemon lists it, the add's next read finds it, with no pass of the refresh loop.
    void seeTheAddEnd(HeadlessChromium& browser, const std::string& hash, const DownloaderConfig& config) {
        if (config.kind != DownloaderKind::qbittorrent) {
            see(browser, absent("addTask.sheet"), "the add-task sheet closed", 60s);
            return;
        }
        bool daemonLists = false;
        const bool closed = answered(
            [&] {
                if (browser.evaluateBool(absent("addTask.sheet"))) return true;
                const auto next = clock.nextDeadline();
                if (!next || *next - clock.continuous() > DownloaderModel::addedTaskLongestPause) return false;
                if (!daemonLists) daemonLists = qbTorrents(config).contains(hash);
                if (daemonLists) clock.advanceTo(*next);
                return false;
            },
            60s);
        if (closed) return;
        see(browser, absent("addTask.sheet"),
            std::string("the add-task sheet closed (qBittorrent ") + (daemonLists ? "lists" : "never listed") +
                " the task)",
            0ms);
    }

    // Shows only the tasks of `status` through the filter sheet, then every task again.
    void filterBy(HeadlessChromium& browser, const std::string& status, std::vector<std::string> ids) {
        std::sort(ids.begin(), ids.end());
        std::string expected;
        for (const auto& id : ids) expected += (expected.empty() ? "" : ",") + id;
        press(browser, "server.filter");
        see(browser, present("filter.sheet"), "the filter sheet");
        // The reverse switch keeps its own size; the sort menu beside it takes the rest of the row,
        // so "排序方式：添加时间" stays on one line at a phone's width.
        see(browser,
            "(function(){const m=" + element("filter.sort") + ".getBoundingClientRect(),t=" +
                element("filter.reversed") + ".getBoundingClientRect(),c=" + element("filter.searchCard") +
                ".getBoundingClientRect();return t.width<=60&&m.width+10+t.width>=c.width-2;})()",
            "the sort menu across the row beside the switch");
        see(browser, standsAt("filter.reset", true) + "&&" + standsAt("filter.done", false),
            "the filter sheet's reset leading its bar and its done trailing");
        press(browser, "filter.status." + status);
        shoot(browser, "downloaders-filter");
        press(browser, "filter.done");
        see(browser, absent("filter.sheet") + "&&" + visibleCards() + "===" + json(expected).dump(),
            "only the " + status + " tasks");
    }
    // `beforeReset` runs with the sheet open, before its reset is pressed.
    void clearFilter(HeadlessChromium& browser, const std::function<void()>& beforeReset = {}) {
        press(browser, "server.filter");
        see(browser, present("filter.sheet"), "the filter sheet");
        if (beforeReset) beforeReset();
        press(browser, "filter.reset");
        press(browser, "filter.done");
        see(browser, absent("filter.sheet"), "the filter sheet closed");
    }

    // Selects the tasks through the first card's context menu and taps on the others.
    void select(HeadlessChromium& browser, const std::vector<std::string>& ids) {
        contextMenuItem(browser, "task.card." + ids.front(), "选择任务");
        see(browser, present("server.selectedCount"), "selection mode");
        for (std::size_t i = 1; i < ids.size(); ++i) press(browser, "task.card." + ids[i]);
        see(browser, holds("server.selectedCount", "已选 " + std::to_string(ids.size())), "the tasks selected");
    }
    void batchItem(HeadlessChromium& browser, const std::string& item) {
        press(browser, "server.batch");
        see(browser, drawnDestructive("server.batch.delete"), "the batch menu's delete drawn destructive");
        // Its actions, its edits and its deletion stand in groups of their own, a band between them.
        std::string parted = "true";
        for (const char* first : {"server.batch.path", "server.batch.delete"})
            parted += "&&!!" + element(first) + "&&!!" + element(first) + ".previousElementSibling&&" + element(first) +
                      ".previousElementSibling.classList.contains('dialoggap')";
        see(browser, parted, "the batch menu's groups parted");
        press(browser, "server.batch." + item);
    }

    // The field's input element.
    static std::string inputOf(const std::string& identifier) {
        return "(" + element(identifier) + ".matches('input')?" + element(identifier) + ":" + element(identifier) +
               ".querySelector('input'))";
    }
    // Replaces what the field holds by an input method's composition: its marked texts in turn, the
    // Return that commits it (the input method's) and the commit of the last; the field then holds
    // `kept`, still focused. Composed again when an update crossing the typing lost it, as typeInto
    // types again.
    void composeInto(HeadlessChromium& browser, const std::string& identifier, const std::vector<std::string>& marked,
                     const std::string& kept) {
        const std::string input = inputOf(identifier);
        const std::string holding = input + ".getAttribute('value')===" + json(kept).dump() +
                                    "&&document.activeElement===" + input;
        for (int attempt = 0;; ++attempt) {
            tap(browser, identifier);
            see(browser, "document.activeElement===" + input, identifier + " focused");
            browser.evaluate(input + ".select()");
            for (const auto& text : marked) browser.setComposition(text);
            browser.pressKeyForInputMethod("Enter");
            browser.insertText(marked.back());
            if (browser.waitFor(holding, 5s)) return;
            if (attempt == 2) see(browser, holding, identifier + " holding the composed " + kept);
        }
    }
    // Return ends the typing in the field and does nothing else: the sheet stays open.
    static void returnIn(HeadlessChromium& browser, const std::string& identifier, const std::string& sheet) {
        browser.pressKey("Enter");
        see(browser, "document.activeElement!==" + inputOf(identifier) + "&&" + present(sheet),
            "the typing in " + identifier + " ended by Return, " + sheet + " still open");
    }

    // Batch-edits the download and upload limits (KiB/s) of the selected tasks.
    void batchLimits(HeadlessChromium& browser, const std::vector<std::string>& ids, const std::string& down,
                     const std::string& up) {
        select(browser, ids);
        batchItem(browser, "limits");
        see(browser, present("edit.sheet") + "&&" + holds("edit.count", "批量编辑 " + std::to_string(ids.size())),
            "the batch edit sheet");
        // Its one bar item, a cancelling one, leads the bar; the add sheets' own trail theirs.
        see(browser, standsAt("edit.cancel", true), "the batch edit's cancel leading its bar");
        // A fresh sheet's limits read "0" with their names and unit beside them, not a bare figure.
        see(browser,
            figureBetween("edit.downloadLimit", "下载限速", "KiB/s", "0") + "&&" +
                figureBetween("edit.uploadLimit", "上传限速", "KiB/s", "0") + "&&" +
                holds("edit.limitsNote", "0 表示不限速"),
            "both limits named, in KiB/s");
        shoot(browser, "downloaders-batch-edit-fresh");
        typeInto(browser, "edit.downloadLimit", down);
        // The upload limit as a Chinese input method commits it, in full-width digits: the field
        // keeps them as the digits 0-9, and the daemon is sent the figure the field shows.
        std::string wide;
        for (char digit : up) wide += std::string("\xEF\xBC") + static_cast<char>(0x90 + (digit - '0'));
        composeInto(browser, "edit.uploadLimit", {wide}, up);
        shoot(browser, "downloaders-batch-edit");
        press(browser, "edit.apply");
        see(browser, absent("edit.sheet"), "the edit sheet closed", 60s);
    }

    // Deletes the one task through its context menu, with or without its files (seeding tasks too).
    void deleteTask(HeadlessChromium& browser, const std::string& id, bool withFiles) {
        contextMenuItem(browser, "task.card." + id, "删除");
        see(browser, present("delete.sheet") + "&&" + holds("delete.count", "将删除 1 个已选任务"), "the delete sheet");
        press(browser, "delete.includeSeeding");
        if (withFiles) press(browser, "delete.files");
        shoot(browser, withFiles ? "downloaders-delete-with-files" : "downloaders-delete");
        press(browser, "delete.confirm");
        see(browser, absent("delete.sheet") + "&&" + absent("task.card." + id), "the task gone", 60s);
        if (browser.evaluateBool(present("server.leaveSelection"))) press(browser, "server.leaveSelection");
    }

    // Moves the model's clock on by one refresh pause, once a refresh loop sleeps on it: a loop still
    // busy with its last pass (a reply on its way on a loaded machine) arms its pause after a move
    // made then, from the moved time, and no later move comes to end it.
    void nextRefresh() {
        answered(
            [&] {
                const auto next = clock.nextDeadline();
                return next && *next - clock.continuous() <= DownloaderModel::refreshPause;
            },
            30s);
        clock.advance(DownloaderModel::refreshPause);
    }

    // qBittorrent's answer to a GET of `path`, as JSON.
    json qbGet(const std::string& path, const DownloaderConfig& config) {
        const platform::Data body = runTask(
            checker.qbRequest(path, "GET", std::nullopt, std::nullopt, true, config, QBittorrentDaemon::password));
        return json::parse(std::string(body.begin(), body.end()), nullptr, false);
    }
    std::map<std::string, json> qbTorrents(const DownloaderConfig& config) {
        std::map<std::string, json> out;
        for (const auto& entry : qbGet("/api/v2/torrents/info", config)) out[entry.value("hash", "")] = entry;
        return out;
    }
    // A task of a daemon's list, an empty record while the daemon does not list it (yet): a
    // daemon just handed a task lists it a moment later on a busy machine.
    static json entry(const std::map<std::string, json>& listed, const std::string& hash) {
        const auto found = listed.find(hash);
        return found == listed.end() ? json::object() : found->second;
    }
    std::map<std::string, json> trTorrents(const DownloaderConfig& config) {
        platform::JSON arguments = {{"fields",
                                     {"id", "hashString", "downloadLimit", "downloadLimited", "uploadLimit",
                                      "uploadLimited", "status", "trackers", "priorities", "wanted"}}};
        const platform::JSON reply = runTask(
            checker.transmissionCall("torrent-get", arguments, config, TransmissionDaemon::password));
        std::map<std::string, json> out;
        for (const auto& torrent : reply.value("torrents", platform::JSON::array()))
            out[torrent.value("hashString", "")] = json::parse(torrent.dump());
        return out;
    }

    DownloaderClient checker;
};

}  // namespace

TEST_F(DownloaderScreensEndToEnd, QBittorrentAddedAndDrivenThroughItsScreens) {
    QBittorrentDaemon qb{scratch.path() / "qbittorrent"};
    ASSERT_TRUE(qb.start()) << qb.log();
    const DownloaderConfig config = daemonConfig(DownloaderKind::qbittorrent, qb.url(), QBittorrentDaemon::username);

    // A torrent whose payload the daemon holds (it seeds it), with a tracker nobody answers; a
    // magnet link of another; a third added behind the screen's back.
    const std::string oldTracker = "http://127.0.0.1:9/announce?passkey=old";
    const SeededFile seeded = seededFile(qb.downloads(), scratch.path(), "Seeded.Film.mkv", 31, oldTracker);
    const TorrentFixture& file = seeded.torrent;
    const fs::path& torrentFile = seeded.file;
    const TorrentFixture magnet = elsewhereTorrent("Far.Away.mkv", 32);
    const TorrentFixture sideways = elsewhereTorrent("Sideways.mkv", 33);

    const std::string failure = inTheApp(
        [&](HeadlessChromium& browser) {
            const std::string id = addDownloader(browser, "qBittorrent", "家里 qB", qb.url(),
                                                 QBittorrentDaemon::username, QBittorrentDaemon::password);
            shoot(browser, "downloaders-pane");

            // ---- the task list, a torrent from the file chooser and one from a magnet link
            press(browser, "downloader.card.open." + id);
            see(browser, present("server.sheet") + "&&" + present("server.empty"), "the empty task list");
            see(browser, standsAt("server.glassBack", true), "the back button leading the bar");
            addFromFile(browser, torrentFile, file.infoHash, config);
            addMagnet(browser, magnetOf(magnet.infoHash, "Far.Away.mkv"), magnet.infoHash, config);
            std::map<std::string, json> listed;
            // Each add ended with the list holding its task: no pass of the refresh loop is needed.
            if (!browser.waitFor(present("task.card." + file.infoHash) + "&&" + present("task.card." + magnet.infoHash),
                                 60s)) {
                std::string held;
                for (const auto& [hash, entry] : qbTorrents(config))
                    held += (held.empty() ? "" : ",") + hash + " " + entry.value("state", "");
                throw std::runtime_error("both tasks never listed; the page lists " +
                                         browser.evaluateString(visibleCards()) + ", qBittorrent " + held);
            }
            if (!answered(
                    [&] {
                        listed = qbTorrents(config);
                        return listed.contains(file.infoHash) && listed.contains(magnet.infoHash) &&
                               entry(listed, file.infoHash).value("state", "").find("UP") != std::string::npos;
                    },
                    60s))
                throw std::runtime_error("qBittorrent never listed both tasks, the file's seeding");
            if (entry(listed, magnet.infoHash).value("state", "") != "pausedDL")
                throw std::runtime_error("the magnet's task is not paused: " + entry(listed, magnet.infoHash).dump());

            // ---- the list refreshes on the model's clock while it is shown
            const std::string form = "urls=" + magnetOf(sideways.infoHash, "Sideways.mkv") + "&paused=true";
            runTask(checker.qbRequest("/api/v2/torrents/add", "POST", platform::Data(form.begin(), form.end()),
                                      std::string("application/x-www-form-urlencoded"), true, config,
                                      QBittorrentDaemon::password));
            if (!answered([&] { return qbTorrents(config).contains(sideways.infoHash); }, 30s))
                throw std::runtime_error("qBittorrent never listed the task added behind the screen");
            see(browser, absent("task.card." + sideways.infoHash), "no refresh before the clock moved", 1s);
            nextRefresh();
            see(browser, present("task.card." + sideways.infoHash), "the task added behind the screen", 30s);
            shoot(browser, "downloaders-task-list");

            // ---- filtered by state
            filterBy(browser, "pausedDownloading", {magnet.infoHash, sideways.infoHash});
            shoot(browser, "downloaders-task-list-filtered");
            // The filter sheet's speed chart: the selected downloader's rates, sampled at each refresh.
            press(browser, "server.filter");
            see(browser, drawsSamples("downloader.speedChart", true), "the speed chart's samples", 30s);
            bringIntoView(browser, "downloader.speedChart");
            shoot(browser, "downloaders-speed-chart");
            press(browser, "filter.done");
            see(browser, absent("filter.sheet"), "the filter sheet closed");
            clearFilter(browser);
            see(browser, present("task.card." + file.infoHash), "every task again");

            // ---- the detail with its tabs: info, trackers (one edited), peers, files (a priority set)
            press(browser, "task.card." + file.infoHash);
            see(browser, present("qbDetail") + "&&" + present("qbInfo.title") + "&&" + absent("qbDetail.loading"),
                "the task's detail", 30s);
            shoot(browser, "downloaders-detail-info");
            // The header's hash line ends before the refresh button at a phone's width.
            see(browser,
                "(function(){const h=" + element("qbInfo.hash") + ".getBoundingClientRect(),b=" +
                    element("qbInfo.refresh") + ".getBoundingClientRect();return h.right<=b.left;})()",
                "the hash clear of the refresh button");
            // Renamed: the header and the name field show the new name as soon as the reload after
            // the change ends, while the screen stays open.
            typeInto(browser, "qbInfo.name", "Seeded.Film.2024.mkv");
            press(browser, "qbInfo.name.apply");
            see(browser,
                holds("qbInfo.title", "Seeded.Film.2024.mkv") + "&&(" + element("qbInfo.name") +
                    ".querySelector('input')||" + element("qbInfo.name") + ").value==='Seeded.Film.2024.mkv'",
                "the new name in the header and its field", 30s);
            see(browser, holds("qbInfo.row.progress", "100% · "), "the reloaded task's figures");
            putAwayNotice(browser);
            shoot(browser, "downloaders-detail-renamed");
            // The task's limits, none set, read with their names and units beside the figures.
            bringIntoView(browser, "qbInfo.limits");
            see(browser,
                figureBetween("qbInfo.downloadLimit", "下载", "KiB/s", "0") + "&&" +
                    figureBetween("qbInfo.uploadLimit", "上传", "KiB/s", "0") + "&&" +
                    figureBetween("qbInfo.seedingMinutes", "做种", "分钟", "-2") + "&&" +
                    holds("qbInfo.shareNote", "-2 表示沿用全局设置"),
                "the limits named in their fields");
            shoot(browser, "downloaders-detail-limits");
            if (entry(qbTorrents(config), file.infoHash).value("name", "") != "Seeded.Film.2024.mkv")
                throw std::runtime_error("qBittorrent kept the old name");
            // A category and tags typed and applied each through its own row: the daemon holds them
            // and the info rows read them once the task is reloaded.
            bringIntoView(browser, "qbInfo.category");
            typeInto(browser, "qbInfo.category", "Films");
            press(browser, "qbInfo.category.apply");
            see(browser, holds("qbInfo.row.category", "Films"), "the category in the info rows", 30s);
            putAwayNotice(browser);
            bringIntoView(browser, "qbInfo.tags");
            typeInto(browser, "qbInfo.tags", "hd,remux");
            press(browser, "qbInfo.tags.apply");
            see(browser, holds("qbInfo.row.tags", "hd") + "&&" + holds("qbInfo.row.tags", "remux"),
                "the tags in the info rows", 30s);
            putAwayNotice(browser);
            shoot(browser, "downloaders-detail-category-tags");
            {
                const json edited = entry(qbTorrents(config), file.infoHash);
                if (edited.value("category", "") != "Films" || edited.value("tags", "") != "hd, remux")
                    throw std::runtime_error("qBittorrent holds the category \"" + edited.value("category", "") +
                                             "\" and the tags \"" + edited.value("tags", "") + "\"");
            }
            press(browser, "qbDetail.tab.server");
            see(browser, holds("qbTrackers.url.0", "passkey=old"), "the tracker tab");
            // The tracker nobody answers has given no counts: they read as unknown, never as "-1".
            see(browser,
                holds("qbTrackers.counts.0", "用户 — · 种子 — · 下载者 —") + "&&!" + holds("qbTrackers.counts.0", "-1"),
                "the unknown counts");
            shoot(browser, "downloaders-detail-trackers");
            // The copy button puts the tracker's address on the person's clipboard, saying nothing.
            browser.allowClipboard();
            press(browser, "qbTrackers.copy.0");
            see(browser, "navigator.clipboard.readText().then(t => t === " + json(oldTracker).dump() + ", () => false)",
                "the tracker's address on the clipboard");
            press(browser, "qbTrackers.edit.0");
            see(browser, present("tracker.sheet"), "the tracker editor");
            // Its cancel leads its bar; the current address's label keeps its line beside the address.
            see(browser,
                standsAt("tracker.cancel", true) + "&&(function(){const l=" + element("tracker.original") +
                    ".parentElement.firstElementChild;return "
                    "l.getBoundingClientRect().height<2*parseFloat(getComputedStyle(l).fontSize);})()",
                "the tracker editor's cancel leading its bar and the address label on one line");
            typeInto(browser, "tracker.url", "http://127.0.0.1:9/announce?passkey=new");
            shoot(browser, "downloaders-tracker-editor");
            press(browser, "tracker.save");
            see(browser, absent("tracker.sheet") + "&&" + holds("qbTrackers.url.0", "passkey=new"),
                "the edited tracker", 30s);
            press(browser, "qbDetail.tab.user");
            see(browser, present("qbPeers"), "the peers tab");
            shoot(browser, "downloaders-detail-peers");
            press(browser, "qbDetail.tab.file");
            see(browser, present("qbFiles.file.0"), "the files tab");
            press(browser, "qbFiles.file.0");
            see(browser, holds("qbFiles.chosen", "已选 1"), "the file chosen");
            press(browser, "qbFiles.priority");
            press(browser, "qbFiles.priority.7");
            see(browser, holds("qbFiles.fileP.0", "最高"), "the file's new priority", 30s);
            shoot(browser, "downloaders-detail-files");
            const json trackers = qbGet("/api/v2/torrents/trackers?hash=" + file.infoHash, config);
            bool edited = false;
            for (const auto& t : trackers) {
                if (t.value("url", "") == "http://127.0.0.1:9/announce?passkey=new") edited = true;
                if (t.value("url", "") == oldTracker) throw std::runtime_error("the old tracker stayed");
            }
            if (!edited) throw std::runtime_error("qBittorrent lacks the edited tracker: " + trackers.dump());
            const json files = qbGet("/api/v2/torrents/files?hash=" + file.infoHash, config);
            if (files.empty() || files[0].value("priority", -1) != 7)
                throw std::runtime_error("the file's priority is not 7: " + files.dump());
            press(browser, "qbDetail.back");
            see(browser, absent("qbDetail") + "&&" + holds("task.card." + file.infoHash, "Seeded.Film.2024.mkv"),
                "the detail closed, the list's card renamed");

            // ---- limits batch-edited on two tasks
            batchLimits(browser, {file.infoHash, magnet.infoHash}, "300", "120");
            if (!answered(
                    [&] {
                        listed = qbTorrents(config);
                        return entry(listed, file.infoHash).value("dl_limit", 0) == 300 * 1024 &&
                               entry(listed, magnet.infoHash).value("dl_limit", 0) == 300 * 1024 &&
                               entry(listed, file.infoHash).value("up_limit", 0) == 120 * 1024 &&
                               entry(listed, magnet.infoHash).value("up_limit", 0) == 120 * 1024;
                    },
                    30s))
                throw std::runtime_error("qBittorrent's limits: " + entry(listed, file.infoHash).dump());
            if (entry(listed, sideways.infoHash).value("dl_limit", 0) > 0)
                throw std::runtime_error("a task not chosen got the limit");
            if (browser.evaluateBool(present("server.leaveSelection"))) press(browser, "server.leaveSelection");

            // ---- deleted without its files, then with them
            deleteTask(browser, sideways.infoHash, false);
            deleteTask(browser, file.infoHash, true);
            if (!answered(
                    [&] {
                        listed = qbTorrents(config);
                        return !listed.contains(sideways.infoHash) && !listed.contains(file.infoHash) &&
                               !fs::exists(file.payload);
                    },
                    30s))
                throw std::runtime_error("qBittorrent still lists a deleted task, or the payload stayed");
            if (!listed.contains(magnet.infoHash)) throw std::runtime_error("the task left alone is gone");
            press(browser, "server.back");
            see(browser, absent("server.sheet"), "the task list closed");

            // ---- the analytics panel draws the samples of the refreshes as an SVG trend
            for (int pass = 0; pass < 3; ++pass) nextRefresh();
            press(browser, "downloaders.analytics");
            see(browser, present("downloader.analytics"), "the analytics panel");
            see(browser, drawsSamples("downloader.analytics.trend", false), "the trend's two lines of samples", 30s);
            shoot(browser, "downloaders-analytics");

            // ---- back to the site mode: the pane goes (its loop with it, see the refresh suite)
            press(browser, "resources.mode.site");
            see(browser, absent("downloaderPane"), "the site mode");
        },
        std::chrono::seconds(420));
    ASSERT_TRUE(failure.empty()) << failure;
}

// The share limits' note reads "-1 表示不限制": a member clears a field and types -1 on the keys,
// and qBittorrent is sent no limit. On a number pad the minus was no key: "-1" became 1, a ratio of
// one and one minute of seeding, the opposite of what was asked.
TEST_F(DownloaderScreensEndToEnd, AShareLimitTypedAsMinusOneReachesQBittorrentAsNoLimit) {
    QBittorrentDaemon qb{scratch.path() / "qbittorrent"};
    ASSERT_TRUE(qb.start()) << qb.log();
    const DownloaderConfig config = daemonConfig(DownloaderKind::qbittorrent, qb.url(), QBittorrentDaemon::username);
    const TorrentFixture magnet = elsewhereTorrent("Endless.Seed.mkv", 34);

    const std::string failure = inTheApp(
        [&](HeadlessChromium& browser) {
            const std::string id = addDownloader(browser, "qBittorrent", "家里 qB", qb.url(),
                                                 QBittorrentDaemon::username, QBittorrentDaemon::password);
            openTaskList(browser, id);
            addMagnet(browser, magnetOf(magnet.infoHash, "Endless.Seed.mkv"), magnet.infoHash, config);
            press(browser, "task.card." + magnet.infoHash);
            see(browser, present("qbInfo.title") + "&&" + absent("qbDetail.loading"), "the task's detail", 30s);
            bringIntoView(browser, "qbInfo.share.apply");
            // Each field cleared with the keys and typed again, as the note asks.
            using varnu::testing::page::field;
            for (const std::string identifier : {"qbInfo.ratio", "qbInfo.seedingMinutes"}) {
                tap(browser, identifier);
                see(browser, "document.activeElement===" + field(identifier), identifier + " focused");
                browser.pressKey("End");
                const int typed = static_cast<int>(browser.evaluate(field(identifier) + ".value.length").get<double>());
                for (int i = 0; i < typed; ++i) browser.pressKey("Backspace");
                browser.insertText("-1");
                see(browser, field(identifier) + ".value==='-1'", identifier + " holding the typed -1");
            }
            shoot(browser, "downloaders-detail-share-unlimited");
            press(browser, "qbInfo.share.apply");
            json held;
            if (!answered(
                    [&] {
                        held = entry(qbTorrents(config), magnet.infoHash);
                        return held.value("ratio_limit", 0.0) == -1.0 && held.value("seeding_time_limit", 0) == -1;
                    },
                    30s))
                throw std::runtime_error("qBittorrent's share limits: ratio " +
                                         held.value("ratio_limit", json()).dump() + ", seeding " +
                                         held.value("seeding_time_limit", json()).dump());
        },
        std::chrono::seconds(240));
    ASSERT_TRUE(failure.empty()) << failure;
}

TEST_F(DownloaderScreensEndToEnd, TransmissionAddedAndDrivenThroughItsScreens) {
    TransmissionDaemon tr{scratch.path() / "transmission"};
    ASSERT_TRUE(tr.start()) << tr.log();
    const DownloaderConfig config = daemonConfig(DownloaderKind::transmission, tr.url(), TransmissionDaemon::username);
    const SeededFile seeded = seededFile(tr.downloads(), scratch.path(), "Seeded.Show.mkv", 41,
                                         "http://127.0.0.1:9/announce?passkey=tr");
    const TorrentFixture& file = seeded.torrent;
    const fs::path& torrentFile = seeded.file;
    const TorrentFixture magnet = elsewhereTorrent("Far.Show.mkv", 42);

    const std::string failure = inTheApp(
        [&](HeadlessChromium& browser) {
            const std::string id = addDownloader(browser, "Transmission", "NAS TR 客厅里那台名字很长的下载器", tr.url(),
                                                 TransmissionDaemon::username, TransmissionDaemon::password);
            press(browser, "downloader.card.open." + id);
            see(browser, present("server.sheet") + "&&" + present("server.empty"), "the empty task list");
            see(browser, standsAt("server.glassBack", true), "the back button leading the bar");
            addFromFile(browser, torrentFile, file.infoHash, config);
            addMagnet(browser, magnetOf(magnet.infoHash, "Far.Show.mkv"), magnet.infoHash, config);

            // Transmission keys its tasks by number: the cards' identifiers.
            std::map<std::string, json> listed;
            if (!answered(
                    [&] {
                        listed = trTorrents(config);
                        return listed.contains(file.infoHash) && listed.contains(magnet.infoHash) &&
                               entry(listed, file.infoHash).value("status", -1) == 6;
                    },
                    60s))
                throw std::runtime_error("Transmission never listed both tasks, the file's seeding");
            if (entry(listed, magnet.infoHash).value("status", -1) != 0)
                throw std::runtime_error("the magnet's task is not stopped: " + entry(listed, magnet.infoHash).dump());
            const std::string fileID = std::to_string(entry(listed, file.infoHash).value("id", 0));
            const std::string magnetID = std::to_string(entry(listed, magnet.infoHash).value("id", 0));
            nextRefresh();
            see(browser, present("task.card." + fileID) + "&&" + present("task.card." + magnetID), "both tasks listed",
                30s);
            shoot(browser, "downloaders-tr-task-list");

            // ---- filtered by state: the stopped magnet alone
            filterBy(browser, "pausedDownloading", {magnetID});
            clearFilter(browser);
            see(browser, present("task.card." + fileID), "every task again");

            // ---- the task detail sheet
            press(browser, "task.card." + fileID);
            see(browser, present("taskDetail.sheet") + "&&" + holds("taskDetail.title", "Seeded.Show.mkv"),
                "the task's detail");
            // Its progress is a thin bar across its row: the row's padding stands around the bar.
            see(browser,
                "(function(){const e=" + element("taskDetail.progressBar") +
                    ",b=e.getBoundingClientRect();return parseFloat(getComputedStyle(e).height)<=8&&b.width>100;})()",
                "the progress bar");
            // A label beside a long save path keeps its one line.
            see(browser,
                "(function(){const l=" + element("taskDetail.savePath") +
                    ".parentElement.firstElementChild;return "
                    "l.getBoundingClientRect().height<2*parseFloat(getComputedStyle(l).fontSize);})()",
                "the save path's label on one line");
            shoot(browser, "downloaders-tr-detail");
            press(browser, "taskDetail.close");
            see(browser, absent("taskDetail.sheet"), "the detail closed");

            // ---- limits batch-edited in KiB/s, which Transmission keeps in its kB/s (64 KiB/s is 66 kB/s)
            batchLimits(browser, {fileID, magnetID}, "64", "32");
            if (!answered(
                    [&] {
                        listed = trTorrents(config);
                        for (const auto& hash : {file.infoHash, magnet.infoHash}) {
                            const json& t = entry(listed, hash);
                            if (!t.value("downloadLimited", false) || t.value("downloadLimit", 0) != 66 ||
                                !t.value("uploadLimited", false) || t.value("uploadLimit", 0) != 33)
                                return false;
                        }
                        return true;
                    },
                    30s))
                throw std::runtime_error("Transmission's limits: " + entry(listed, file.infoHash).dump());
            if (browser.evaluateBool(present("server.leaveSelection"))) press(browser, "server.leaveSelection");

            // ---- deleted without its files, then with them
            deleteTask(browser, magnetID, false);
            deleteTask(browser, fileID, true);
            if (!answered(
                    [&] {
                        listed = trTorrents(config);
                        return listed.empty() && !fs::exists(file.payload);
                    },
                    30s))
                throw std::runtime_error("Transmission still lists a deleted task, or the payload stayed");
            see(browser, present("server.empty"), "the empty list again");
            // The list has two back controls, the bar's "下载器" and the header's chevron, and
            // either closes it: the qBittorrent walk leaves by the header's, this one by the bar's.
            see(browser, present("server.back"), "the header's back control beside the bar's");
            press(browser, "server.glassBack");
            see(browser, absent("server.sheet"), "the task list closed from its bar");
        },
        std::chrono::seconds(420));
    ASSERT_TRUE(failure.empty()) << failure;
}

// The daemon's alternative speed mode, switched on and off in its own web UI while the pane is
// shown: the card reads the limits the daemon applies at each moment, a limit held at 0 as the zero
// rate (the daemon's traffic stopped that way) and one not in force as "∞".
TEST_F(DownloaderScreensEndToEnd, ATransmissionCardsLimitsFollowTheDaemonsAlternativeSpeedMode) {
    TransmissionDaemon tr{scratch.path() / "transmission"};
    ASSERT_TRUE(tr.start()) << tr.log();
    DownloaderConfig config = daemonConfig(DownloaderKind::transmission, tr.url(), TransmissionDaemon::username);
    config.id = "TR-TURTLE";
    config.name = "客厅 TR";
    config.group = "default";
    config.isDefault = true;
    DownloaderStore{&defaults, SecureTextStore{"com.varnu.ios.downloaders"}, "varnu.downloader.configs"}.save(
        {{config, TransmissionDaemon::password}});
    const std::string stats = "downloader.card.stats." + config.id;
    auto limits = [&](const std::string& upload, const std::string& download) {
        return holds(stats, "上传限速" + upload) + "&&" + holds(stats, "下载限速" + download);
    };
    auto set = [&](const platform::JSON& settings) {
        runTask(checker.transmissionCall("session-set", settings, config, TransmissionDaemon::password));
    };
    // The card follows the daemon over refreshes as the app's time moves. A single move of the clock
    // is no refresh for sure: the app has other timers due sooner, and a move made for one of them
    // while the card's refresh is on its way left the refresh that pause then armed waiting for
    // a move that never came.
    const auto followRefreshes = [&](HeadlessChromium& browser, const std::string& shown, const std::string& what) {
        varnu::testing::page::stepUntil(browser, clock, shown, what, DownloaderModel::refreshPause);
    };
    const std::string failure = inTheApp(
        [&](HeadlessChromium& browser) {
            openDownloaders(browser);
            // The daemon's own settings: the upload limit set but not enabled, the download one enabled.
            // Its figures are kB/s: its 200 kB/s is 195.31 KiB/s, as the card counts.
            see(browser, limits("∞", "195.31 KB/s"), "the normal limits");
            set({{"alt-speed-enabled", true}, {"alt-speed-up", 30}, {"alt-speed-down", 40}});
            followRefreshes(browser, limits("29.30 KB/s", "39.06 KB/s"), "the alternative limits in force");
            shoot(browser, "downloaders-tr-alternative-speed");
            // The alternative download limit at 0 holds the daemon's downloads stopped: not unlimited.
            set({{"alt-speed-down", 0}});
            followRefreshes(browser, limits("29.30 KB/s", "0.00 KB/s"), "the alternative download limit holding at 0");
            set({{"alt-speed-enabled", false}});
            followRefreshes(browser, limits("∞", "195.31 KB/s"), "the normal limits again");
            // The normal upload limit enabled at 0 (its value 0 kept while it is not enabled reads none).
            set({{"speed-limit-up", 0}});
            nextRefresh();
            see(browser, limits("∞", "195.31 KB/s"), "an upload limit of 0 not enabled");
            set({{"speed-limit-up-enabled", true}});
            followRefreshes(browser, limits("0.00 KB/s", "195.31 KB/s"), "the upload limit enabled at 0");
            shoot(browser, "downloaders-tr-limit-held-at-zero");
        },
        std::chrono::seconds(120));
    ASSERT_TRUE(failure.empty()) << failure;
}

// On a tablet the pane's cards stay in sight beside a downloader's open task list: the other
// downloader's card goes on following its client (its limit changed through the daemon's API while
// the list is open), and the listed one's through the list's own refreshes.
TEST_F(DownloaderScreensEndToEnd, BesideAnOpenTaskListOnATabletTheOtherCardsFollowTheirDaemons) {
    TransmissionDaemon tr{scratch.path() / "transmission"};
    ASSERT_TRUE(tr.start()) << tr.log();
    // Two downloaders of the one daemon, the listed one and the other one beside it.
    DownloaderConfig listed = daemonConfig(DownloaderKind::transmission, tr.url(), TransmissionDaemon::username);
    listed.id = "TR-LISTED";
    listed.name = "客厅 TR";
    listed.group = "default";
    listed.isDefault = true;
    DownloaderConfig beside = listed;
    beside.id = "TR-BESIDE";
    beside.name = "阁楼 TR";
    beside.isDefault = false;
    DownloaderStore{&defaults, SecureTextStore{"com.varnu.ios.downloaders"}, "varnu.downloader.configs"}.save(
        {{listed, TransmissionDaemon::password}, {beside, TransmissionDaemon::password}});
    const auto uploadLimit = [](const DownloaderConfig& config, const std::string& figure) {
        return holds("downloader.card.stats." + config.id, "上传限速" + figure);
    };
    const std::string failure = inTheApp(
        [&](HeadlessChromium& browser) {
            openDownloaders(browser);
            see(browser, uploadLimit(listed, "∞") + "&&" + uploadLimit(beside, "∞"), "both cards without a limit");
            openTaskList(browser, listed.id);
            runTask(checker.transmissionCall("session-set", {{"speed-limit-up-enabled", true}, {"speed-limit-up", 75}},
                                             listed, TransmissionDaemon::password));
            // Each loop's pause runs on the injected clock: moved on until both cards read the
            // daemon's new limit (each move ends the pauses then armed).
            const std::string followed = uploadLimit(listed, "73.24 KB/s") + "&&" + uploadLimit(beside, "73.24 KB/s");
            for (int pass = 0; pass < 4 && !browser.evaluateBool(followed); ++pass) {
                nextRefresh();
                answered([&] { return browser.evaluateBool(followed); }, 5s);
            }
            see(browser, followed + "&&" + present("server.sheet"), "both cards following the daemon beside the list");
            shoot(browser, "downloaders-tablet-cards-beside-list");
        },
        std::chrono::seconds(120), tablet.first, tablet.second);
    ASSERT_TRUE(failure.empty()) << failure;
}

TEST_F(DownloaderScreensEndToEnd, AnUnreachableDownloaderShowsWhyOnItsCardInTheAppsLanguage) {
    const RefusingPort nobody;
    const std::string failure = inTheApp(
        [&](HeadlessChromium& browser) {
            const std::string id = addThroughSheet(browser, "qBittorrent", "书房 NAS", nobody.url(), "admin", "secret");
            // The refused connection reads as the platform's sentence, in Chinese like the rest.
            see(browser, holds("downloader.card.error." + id, "无法连接到服务器。"), "the card's reason", 60s);
            putAwayNotice(browser);
            see(browser, fitsInCard("downloader.card.error." + id, "downloader.card." + id),
                "the reason within its card");
            shoot(browser, "downloaders-unreachable");
        },
        std::chrono::seconds(180));
    ASSERT_TRUE(failure.empty()) << failure;
}

// A downloader whose address sends its login and its RPC on to another server: the member adds
// each through the sheet as typed, each card says why it is not connected, and the other server
// never hears from the app (neither the form with the password nor the Authorization header).
TEST_F(DownloaderScreensEndToEnd, ADownloaderRedirectingToAnotherServerGetsNoCredentialsThere) {
    LoopbackHTTPServer elsewhere, redirecting;
    elsewhere.setFallback([](const LoopbackRequest&) { return LoopbackResponse::text(200, "Ok."); });
    redirecting.setFallback(
        [&](const LoopbackRequest& request) { return LoopbackResponse::redirect(307, elsewhere.url(request.target)); });
    const std::string failure = inTheApp(
        [&](HeadlessChromium& browser) {
            const std::string qbID = addThroughSheet(browser, "qBittorrent", "跳转 qB", redirecting.origin(), "admin",
                                                     "secret");
            see(browser, holds("downloader.card.error." + qbID, "qB 登录失败，请检查地址、账号或密码"),
                "the qB card's reason", 60s);
            putAwayNotice(browser);
            shoot(browser, "downloaders-redirect-qb");
            // The pane adds a downloader only while it has none: this one goes through its card's
            // menu first, and the next one is added in its place.
            press(browser, "downloader.card.menu." + qbID);
            press(browser, "downloader.card.menu.delete." + qbID);
            press(browser, "downloaders.delete.confirm");
            see(browser, present("downloaders.empty"), "the pane empty again");
            const std::string trID = addThroughSheet(browser, "Transmission", "跳转 TR", redirecting.origin(), "admin",
                                                     "secret");
            see(browser, holds("downloader.card.error." + trID, "Transmission 请求失败"), "the TR card's reason", 60s);
            putAwayNotice(browser);
            shoot(browser, "downloaders-redirect-tr");
        },
        std::chrono::seconds(180));
    ASSERT_TRUE(failure.empty()) << failure;
    EXPECT_GE(redirecting.requestCount(), 2u);
    EXPECT_EQ(elsewhere.requestCount(), 0u);
}

// A qBittorrent stand-in on loopback that answers its login and the refresh's reads well, or its
// task list with garbage, or holds that list until the test lets it go.
class ScriptedQBittorrent {
public:
    enum class Mode { good, html, truncated, wrongTypes, endless, held, stopped };

    ScriptedQBittorrent() {
        server.route("/api/v2/auth/login", [](const LoopbackRequest&) {
            return LoopbackResponse::text(200, "Ok.").header("Set-Cookie", "SID=stand-in; path=/");
        });
        server.route("/api/v2/app/version",
                     [](const LoopbackRequest&) { return LoopbackResponse::text(200, "v4.6.0"); });
        server.route("/api/v2/transfer/info", [](const LoopbackRequest&) {
            return json200(R"({"dl_info_speed":2048,"up_info_speed":1024,"dl_rate_limit":0,"up_rate_limit":0})");
        });
        server.route("/api/v2/sync/maindata", [](const LoopbackRequest&) {
            return json200(R"({"server_state":{"free_space_on_disk":1073741824}})");
        });
        server.route("/api/v2/app/preferences", [](const LoopbackRequest&) { return json200("{}"); });
        server.route("/api/v2/torrents/info", [this](const LoopbackRequest&) { return list(); });
        // qBittorrent 5's names: a started task leaves its stopped state.
        server.route("/api/v2/torrents/start", [this](const LoopbackRequest&) {
            mode = Mode::good;
            return LoopbackResponse::text(200, "");
        });
        server.route("/api/v2/torrents/stop", [this](const LoopbackRequest&) {
            mode = Mode::stopped;
            return LoopbackResponse::text(200, "");
        });
    }
    ~ScriptedQBittorrent() {
        gate->open();
        server.stop();
    }
    void set(Mode m) { mode = m; }
    std::string url() const { return server.origin(); }
    std::size_t listReads() const { return server.requestsFor("/api/v2/torrents/info").size(); }
    std::vector<LoopbackRequest> starts() const { return server.requestsFor("/api/v2/torrents/start"); }
    std::vector<LoopbackRequest> stops() const { return server.requestsFor("/api/v2/torrents/stop"); }
    static constexpr const char* hash = "00112233445566778899aabbccddeeff00112233";

    std::shared_ptr<LoopbackGate> gate = std::make_shared<LoopbackGate>();

private:
    static LoopbackResponse json200(std::string body) {
        return LoopbackResponse::text(200, std::move(body), "application/json");
    }
    LoopbackResponse list() {
        const std::string good =
            R"([{"hash":"00112233445566778899aabbccddeeff00112233","name":"Stand.In.mkv","state":"stalledUP",)"
            R"("progress":1,"size":1048576,"completed":1048576,"added_on":1767000000,"save_path":"/data"}])";
        switch (mode.load()) {
            case Mode::good: return json200(good);
            case Mode::stopped: {
                std::string stopped = good;
                stopped.replace(stopped.find("stalledUP"), 9, "stoppedUP");
                return json200(stopped);
            }
            case Mode::html:
                return LoopbackResponse::text(200, "<html><body>502 Bad Gateway</body></html>", "text/html");
            case Mode::truncated: return json200(good.substr(0, good.size() / 2));
            case Mode::wrongTypes:
                return json200(R"([{"hash":5,"name":["x"],"state":null,"progress":"half","size":-7},"tail",null])");
            case Mode::endless: {
                LoopbackResponse endless;
                endless.framing = LoopbackResponse::Framing::chunked;
                endless.headers = {{"Content-Type", "application/json"}};
                endless.stream = [](LoopbackBodyWriter& out) {
                    const std::string chunk = "[" + std::string(64 * 1024, ' ');
                    while (out.write(chunk)) {
                    }
                };
                return endless;
            }
            case Mode::held: {
                gate->waitOpen(std::chrono::seconds(120));
                return json200(good);
            }
        }
        return json200(good);
    }

    std::atomic<Mode> mode{Mode::good};
    LoopbackHTTPServer server;
};

// A downloader answering garbage in every shape, or slowly: its card says why in the app's words
// each time it fails anew, the pane stays in the member's hands while a reply is held, and the
// card lists the task again once it answers well.
TEST_F(DownloaderScreensEndToEnd, ADownloaderAnsweringGarbageOrSlowlyKeepsThePaneUsable) {
    ScriptedQBittorrent fake;
    // Kept without a group.
    const DownloaderConfig config = keepQBittorrent("QB-FAKE", "阁楼 qB", fake.url(), "");
    const std::string card = "downloader.card." + config.id;
    const std::string error = "downloader.card.error." + config.id;

    const std::string failure = inTheApp(
        [&](HeadlessChromium& browser) {
            openDownloaders(browser);
            see(browser, present(card) + "&&" + absent(error) + "&&" + holds(card, "种子总数1"), "the card, listing");
            // Kept without a group: its card shows no empty group badge.
            see(browser, absent("downloader.card.group." + config.id), "no group badge");
            struct Case {
                ScriptedQBittorrent::Mode mode;
                const char* name;
                const char* reason;
            };
            const Case cases[] = {
                {ScriptedQBittorrent::Mode::html, "html", "下载器返回的数据无法解析"},
                {ScriptedQBittorrent::Mode::truncated, "truncated", "下载器返回的数据无法解析"},
                {ScriptedQBittorrent::Mode::endless, "endless", "资源超过了大小上限。"},
            };
            for (const Case& c : cases) {
                fake.set(c.mode);
                nextRefresh();
                see(browser, holds(error, c.reason), std::string("the card's reason for ") + c.name, 60s);
                see(browser, fitsInCard(error, card), "the reason within its card");
                shoot(browser, std::string("downloaders-garbage-") + c.name);
                putAwayNotice(browser);
                fake.set(ScriptedQBittorrent::Mode::good);
                nextRefresh();
                see(browser, absent(error) + "&&" + holds(card, "种子总数1"), "the card listing again", 60s);
                putAwayNotice(browser);
            }
            // Entries of the wrong kinds are passed over: the card lists none, with no failure.
            fake.set(ScriptedQBittorrent::Mode::wrongTypes);
            nextRefresh();
            see(browser, holds(card, "种子总数0") + "&&" + absent(error), "the card listing nothing usable", 60s);
            putAwayNotice(browser);

            // A held list: the pane is the member's meanwhile (the mode switch answers at once).
            fake.gate->close();
            fake.set(ScriptedQBittorrent::Mode::held);
            const std::size_t reads = fake.listReads();
            nextRefresh();
            if (!eventually([&] { return fake.listReads() > reads; }, 30s))
                throw std::runtime_error("the refresh never asked for the list");
            press(browser, "resources.mode.site");
            see(browser, absent("downloaderPane"), "the site mode while the reply is held");
            press(browser, "resources.mode.downloaders");
            see(browser, present(card), "the pane again");
            fake.set(ScriptedQBittorrent::Mode::good);
            fake.gate->open();
            nextRefresh();
            see(browser, holds(card, "种子总数1") + "&&" + absent(error), "the card listing once answered", 60s);
            shoot(browser, "downloaders-slow-answered");
        },
        std::chrono::seconds(300));
    ASSERT_TRUE(failure.empty()) << failure;
}

// A Transmission whose network takes the connection and then hands its answer over a byte a second
// (no idle time-out ends that: the client waits out its whole transfer time-out) is first in the
// list and selected; the pane goes on refreshing the other downloader every pause meanwhile (the
// torrents added behind the app's back show on its card at once), and when the stalled one's
// connection breaks, the alert says which downloader failed.
TEST_F(DownloaderScreensEndToEnd, ADownloaderThatKeepsTheClientWaitingHoldsNoOtherCardBackAndTheAlertNamesIt) {
    TransmissionDaemon tr{scratch.path() / "transmission"};
    ASSERT_TRUE(tr.start()) << tr.log();
    varnu::testing::NetworkSwitch between(tr.port());
    between.narrow(1);
    const auto [live, stalled] = keepLiveAndStalled(tr, between, First::stalled);
    const DownloaderConfig daemon = daemonConfig(DownloaderKind::transmission, tr.url(), TransmissionDaemon::username);
    const std::string stalledCard = "downloader.card." + stalled.id, liveCard = "downloader.card." + live.id;

    const std::string failure = inTheApp(
        [&](HeadlessChromium& browser) {
            openDownloaders(browser);
            see(browser, present(stalledCard) + "&&" + holds(liveCard, "在线") + "&&" + holds(liveCard, "种子总数0"),
                "both cards, the live one listing");
            for (int added = 1; added <= 2; ++added) {
                const TorrentFixture torrent = elsewhereTorrent("Behind.Its.Back." + std::to_string(added) + ".mkv",
                                                                static_cast<std::uint32_t>(90 + added));
                runTask(checker.addTask("", platform::Data(torrent.bytes.begin(), torrent.bytes.end()), "", "", true,
                                        "", {}, 0, 0, daemon, TransmissionDaemon::password));
                nextRefresh();
                // Long before the stalled answer could end: a pass that waited for it would show
                // nothing new for a minute.
                see(browser, holds(liveCard, "种子总数" + std::to_string(added)), "the live card's new torrent", 20s);
                see(browser, absent("downloader.card.error." + stalled.id) + "&&" + absent("resources.alert.ok"),
                    "the stalled one still answering");
            }
            shoot(browser, "downloaders-stalled-beside-live");

            between.set(varnu::testing::NetworkSwitch::State::refuse);
            see(browser, present("downloader.card.error." + stalled.id), "the stalled card's reason");
            const std::string reason = browser.evaluateString(element("downloader.card.error." + stalled.id) +
                                                              ".textContent.trim()");
            see(browser, holds("resources.alert.message", "阁楼 TR：" + reason), "the alert naming the downloader");
            shoot(browser, "downloaders-stalled-named");
            putAwayNotice(browser);
            see(browser, holds(liveCard, "在线"), "the live card still online");
        },
        std::chrono::seconds(240));
    ASSERT_TRUE(failure.empty()) << failure;
}

// The member's refresh of every downloader waits on one whose network keeps the client waiting; the
// refresh button spins meanwhile, and the selected downloader's adds stay free: "添加任务" takes a
// link at once, where it stayed disabled until the stalled answer ended (up to the client's
// time-outs). A refused add names the downloader on the error line, and the alert stays while the
// page goes out of sight and comes back, and through a reload of the page: the pane's loop, which
// starts again with the page, cleared it unread. (The full browser: its tabs put a page out of sight.)
TEST_F(DownloaderScreensEndToEnd, ARefreshWaitingOnAStalledDownloaderLeavesTheAddsFreeAndTheAlertStaysWithThePage) {
    ASSERT_TRUE(HeadlessChromium::find(varnu::testing::ChromiumBuild::full)) << HeadlessChromium::missingMessage();
    TransmissionDaemon tr{scratch.path() / "transmission"};
    ASSERT_TRUE(tr.start()) << tr.log();
    varnu::testing::NetworkSwitch between(tr.port());
    const auto [live, stalled] = keepLiveAndStalled(tr, between, First::live);
    const DownloaderConfig daemon = daemonConfig(DownloaderKind::transmission, tr.url(), TransmissionDaemon::username);
    const std::string liveCard = "downloader.card." + live.id, stalledCard = "downloader.card." + stalled.id;
    const std::string spinning = "(" + element("downloaders.refresh") + "||document).querySelector('.spinner')!==null";
    const std::string magnet = magnetOf("c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00", "Upstairs.Again.mkv");
    std::atomic<int> phase{static_cast<int>(ScenePhase::active)};
    const auto phaseIs = [&](ScenePhase wanted) {
        return answered([&] { return phase.load() == static_cast<int>(wanted); }, 15s);
    };
    // A torrent the daemon takes behind the screen's back: the card lists it once a refresh has run.
    const auto addBehindItsBack = [&](int n) {
        const TorrentFixture torrent = elsewhereTorrent("Behind.The.Alert." + std::to_string(n) + ".mkv",
                                                        static_cast<std::uint32_t>(70 + n));
        runTask(checker.addTask("", platform::Data(torrent.bytes.begin(), torrent.bytes.end()), "", "", true, "", {}, 0,
                                0, daemon, TransmissionDaemon::password));
    };

    Window window(view<RootView>(services()), &executor);
    WindowHost host(window, {.title = "Varnu", .onScenePhase = [&](ScenePhase now) { phase = static_cast<int>(now); }});
    host.start();
    const std::string failure = varnu::testing::browse(
        executor, host.url(),
        [&](HeadlessChromium& browser) {
            openDownloaders(browser);
            see(browser,
                holds(liveCard, "在线") + "&&" + holds(stalledCard, "在线") + "&&" + holds(liveCard, "种子总数0"),
                "both cards online");
            // A byte a second: the stalled answer takes the client's whole time-out for a request.
            between.narrow(1);
            press(browser, "downloaders.refresh");
            see(browser, spinning, "the refresh button spinning while the stalled one answers");
            press(browser, "downloaders.add");
            press(browser, "downloaders.add.magnet");
            see(browser, present("addTask.sheet"), "the add-task sheet");
            see(browser, element("addTask.add") + ".disabled===false", "添加任务 free while the refresh waits", 5s);
            typeInto(browser, "addTask.magnet", magnet);
            shoot(browser, "downloaders-add-during-stalled-refresh");
            press(browser, "addTask.add");
            see(browser, absent("addTask.sheet"), "the add-task sheet closed on the add", 20s);
            see(browser, holds(liveCard, "种子总数1") + "&&" + spinning,
                "the live card listing the task, the refresh still waiting on the stalled one");

            // The same link again: the daemon holds it already, and the error line says which downloader.
            press(browser, "downloaders.add");
            press(browser, "downloaders.add.magnet");
            see(browser, present("addTask.sheet"), "the add-task sheet again");
            typeInto(browser, "addTask.magnet", magnet);
            tap(browser, "addTask.add");
            const std::string refusal = "客厅 TR：未添加任务：任务已存在";
            see(browser, holds("resources.alert.message", refusal), "the refusal naming the downloader", 20s);
            shoot(browser, "downloaders-refusal-named");

            // Another tab in front, then this one again: the pane's loop ends and starts afresh, and its
            // first refresh (the card lists what was added meanwhile) leaves the alert standing.
            const std::string page = browser.page();
            browser.openTab("about:blank");
            browser.attach(page);
            see(browser, "document.visibilityState==='hidden'", "the page out of sight");
            if (!phaseIs(ScenePhase::background)) throw std::runtime_error("the app never went to the background");
            addBehindItsBack(1);
            browser.bringToFront(page);
            see(browser, "document.visibilityState==='visible'", "the page in sight again");
            if (!phaseIs(ScenePhase::active)) throw std::runtime_error("the app never came back");
            see(browser, holds(liveCard, "种子总数2"), "the loop's first refresh after the page came back", 20s);
            see(browser, holds("resources.alert.message", refusal), "the refusal still shown after the page came back");

            addBehindItsBack(2);
            browser.devtools("Page.reload", nlohmann::json::object());
            see(browser, "window.varnuWindow!==undefined&&" + present("addTask.sheet"), "the page reloaded", 60s);
            // The loop's next refresh, whether or not the reload took the app to the background.
            if (phase.load() == static_cast<int>(ScenePhase::active) &&
                !browser.evaluateBool(holds(liveCard, "种子总数3")))
                nextRefresh();
            see(browser, holds(liveCard, "种子总数3"), "a refresh after the reload", 20s);
            see(browser, holds("resources.alert.message", refusal), "the refusal still shown after the reload");
            shoot(browser, "downloaders-refusal-after-reload");
            putAwayNotice(browser);
            see(browser, present("addTask.sheet"), "the sheet still open with its link");
        },
        varnu::testing::ChromiumBuild::full, phone.first, phone.second, std::chrono::seconds(240));
    host.stop();
    ASSERT_TRUE(failure.empty()) << failure;
}

// A qBittorrent 5 task the member stopped ("stoppedUP") reads as paused on its card, and the
// card's menu starts it (qBittorrent 5's start endpoint, with its hash) rather than pausing it again.
TEST_F(DownloaderScreensEndToEnd, AStoppedQBittorrentFiveTaskReadsPausedAndStartsFromItsCard) {
    ScriptedQBittorrent fake;
    fake.set(ScriptedQBittorrent::Mode::stopped);
    const DownloaderConfig config = keepQBittorrent("QB-FIVE", "新版 qB", fake.url());
    const std::string card = "task.card." + std::string(ScriptedQBittorrent::hash);
    const std::string failure = inTheApp(
        [&](HeadlessChromium& browser) {
            openDownloaders(browser);
            see(browser, holds("downloader.card.stats." + config.id, "暂停/排队1/0"),
                "the downloader counting it paused");
            press(browser, "downloader.card.open." + config.id);
            see(browser, holds(card, "暂停上传"), "the stopped task's card");
            shoot(browser, "downloaders-stopped-five");
            contextMenuItem(browser, card, "开始/继续");
            if (!eventually([&] { return !fake.starts().empty(); }, 30s))
                throw std::runtime_error("the card's menu never asked to start the task");
            see(browser, holds(card, "做种"), "the card seeding once started", 30s);
        },
        std::chrono::seconds(120));
    ASSERT_TRUE(failure.empty()) << failure;
    ASSERT_EQ(fake.starts().size(), 1u);
    EXPECT_NE(fake.starts()[0].body.find(ScriptedQBittorrent::hash), std::string::npos) << fake.starts()[0].body;
}

// A task card's swipe actions: a drag toward the leading edge uncovers "暂停" (amber) and "删除"
// beside the card; "暂停" stops the task on the downloader and closes them, the card then offers
// "继续", which starts it again; "删除" opens the delete sheet for this one task. A drag back closes
// them.
// The same row under a finger, on the phone and on a tablet: a sideways swipe uncovers the actions
// and opens nothing (the lift is no tap of the card), a tap on an action runs it, a swipe back closes
// them, and a drag up and down over the card opens neither the actions nor the task.
void DownloaderScreensEndToEnd::fingerSwipesATaskCard(int width, int height, const std::string& shotName) {
    ScriptedQBittorrent fake;
    const DownloaderConfig config = keepQBittorrent("QB-FINGER", "手指 qB", fake.url());
    const std::string hash = ScriptedQBittorrent::hash;
    const std::string card = "task.card." + hash, toggle = "task.swipe.toggle." + hash;
    const std::string open = swipeOffset(card);
    const auto swipe = [&](HeadlessChromium& browser, double dx, double dy = 0) {
        putAwayNotice(browser);
        const Point at = centreOf(browser, card);
        browser.swipe(at, Point{at.x + dx, at.y + dy}, 12);
    };
    const std::string failure = inTheApp(
        [&](HeadlessChromium& browser) {
            openDownloaders(browser);
            press(browser, "downloader.card.open." + config.id);
            see(browser, holds(card, "Stand.In.mkv"), "the task's card");
            swipe(browser, 0, 60);
            swipe(browser, 0, -60);
            varnu::testing::page::settle(browser);
            see(browser, open + "===0&&" + absent("taskDetail.sheet"), "the card untouched by the drags up and down");
            swipe(browser, -180);
            see(browser, open + ">100&&" + holds(toggle, "暂停"), "the actions uncovered by the finger");
            varnu::testing::page::settle(browser);
            see(browser, absent("taskDetail.sheet"), "no task opened by the swipe's lift");
            shoot(browser, shotName);
            swipe(browser, 180);
            see(browser, open + "===0", "the actions closed by the finger's swipe back");
            swipe(browser, -180);
            see(browser, open + ">100", "the actions open again");
            browser.tap(centreOf(browser, toggle));
            if (!eventually([&] { return !fake.stops().empty(); }, 30s))
                throw std::runtime_error("the finger's tap on the action never asked to stop the task");
            see(browser, open + "===0&&" + holds(card, "暂停上传"), "the card paused, its actions closed", 30s);
            see(browser, absent("taskDetail.sheet"), "no task opened by the action's tap");
        },
        std::chrono::seconds(120), width, height);
    ASSERT_TRUE(failure.empty()) << failure;
    ASSERT_EQ(fake.stops().size(), 1u);
}

TEST_F(DownloaderScreensEndToEnd, AFingersSwipeOnATaskCardUncoversItsActionsAndATapRunsOne) {
    fingerSwipesATaskCard(430, 932, "downloaders-task-finger-swipe");
}

TEST_F(DownloaderScreensEndToEnd, OnATabletAFingersSwipeOnATaskCardUncoversItsActionsAndATapRunsOne) {
    fingerSwipesATaskCard(1024, 1366, "downloaders-task-finger-swipe-tablet");
}

TEST_F(DownloaderScreensEndToEnd, ATaskCardsSwipeActionsPauseResumeAndDeleteTheTaskAlone) {
    ScriptedQBittorrent fake;
    const DownloaderConfig config = keepQBittorrent("QB-SWIPE", "滑动 qB", fake.url());
    const std::string hash = ScriptedQBittorrent::hash;
    const std::string card = "task.card." + hash, toggle = "task.swipe.toggle." + hash;
    const std::string open = swipeOffset(card);
    const auto swipe = [&](HeadlessChromium& browser, double dx) {
        putAwayNotice(browser);  // an action's notice is read first
        const Point at = centreOf(browser, card);
        browser.drag(at, Point{at.x + dx, at.y}, 12);
    };
    const std::string failure = inTheApp(
        [&](HeadlessChromium& browser) {
            openDownloaders(browser);
            press(browser, "downloader.card.open." + config.id);
            see(browser, holds(card, "Stand.In.mkv"), "the task's card");
            see(browser, open + "===0", "the actions closed at first");
            swipe(browser, -180);
            see(browser, open + ">100&&" + holds(toggle, "暂停") + "&&" + holds("task.swipe.delete." + hash, "删除"),
                "the two actions uncovered");
            see(browser,
                "(function(){const t=" + element(toggle) + ",d=" + element("task.swipe.delete." + hash) +
                    ",c=" + element(card) +
                    ".closest('.swrow').getBoundingClientRect(),a=t.getBoundingClientRect(),"
                    "b=d.getBoundingClientRect();return a.width>40&&b.width>40&&a.right<=b.left+0.5&&"
                    "b.right<=c.right+0.5&&getComputedStyle(d).backgroundColor==='rgb(255, 59, 48)'&&"
                    "getComputedStyle(t).backgroundColor!==getComputedStyle(d).backgroundColor;})()",
                "pause before delete on the trailing edge, delete in red");
            shoot(browser, "downloaders-task-swipe");
            tap(browser, toggle);
            if (!eventually([&] { return !fake.stops().empty(); }, 30s))
                throw std::runtime_error("the swipe action never asked to stop the task");
            see(browser, open + "===0&&" + holds(card, "暂停上传"), "the card paused, its actions closed", 30s);

            swipe(browser, -180);
            see(browser, open + ">100&&" + holds(toggle, "继续"), "the paused task offering 继续");
            shoot(browser, "downloaders-task-swipe-paused");
            tap(browser, toggle);
            if (!eventually([&] { return !fake.starts().empty(); }, 30s))
                throw std::runtime_error("the swipe action never asked to start the task");
            see(browser, open + "===0&&" + holds(card, "做种"), "the card seeding once started", 30s);

            // A drag back closes them.
            swipe(browser, -180);
            see(browser, open + ">100", "the actions open again");
            swipe(browser, 180);
            see(browser, open + "===0", "the actions closed by the drag back");
            swipe(browser, -180);
            see(browser, open + ">100", "the actions open once more");
            tap(browser, "task.swipe.delete." + hash);
            see(browser, present("delete.sheet") + "&&" + holds("delete.count", "将删除 1 个已选任务"),
                "the delete sheet for this task alone");
            shoot(browser, "downloaders-task-swipe-delete");
            press(browser, "delete.cancel");
            see(browser, absent("delete.sheet"), "the delete sheet put away");
        },
        std::chrono::seconds(120));
    ASSERT_TRUE(failure.empty()) << failure;
    ASSERT_EQ(fake.stops().size(), 1u);
    EXPECT_NE(fake.stops()[0].body.find(hash), std::string::npos) << fake.stops()[0].body;
    ASSERT_EQ(fake.starts().size(), 1u);
}

// The pane with a downloader, its analytics, the task list and a task's detail with its trackers in
// the windows between and beside the phone's and the upright tablet's: a tablet on its side, a narrow
// tablet or split view (at the switch to the tablet's layout too) and a phone on its side. The cards
// stand inside the window's width, and the list's and the detail's back buttons in the window.
TEST_F(DownloaderScreensEndToEnd, ThePaneTheListAndATasksDetailFitATabletOnItsSideANarrowTabletAndAPhoneOnItsSide) {
    QBittorrentDaemon qb{scratch.path() / "qbittorrent"};
    ASSERT_TRUE(qb.start()) << qb.log();
    const DownloaderConfig config = daemonConfig(DownloaderKind::qbittorrent, qb.url(), QBittorrentDaemon::username);
    const SeededFile seeded = seededFile(qb.downloads(), scratch.path(), "Window.Sizes.Film.mkv", 71,
                                         "http://127.0.0.1:9/announce?passkey=sizes");
    const std::string card = "task.card." + seeded.torrent.infoHash;
    // The downloader added and its task seeding, once, in a phone's window.
    std::string id;
    std::string failure = inTheApp(
        [&](HeadlessChromium& browser) {
            id = addDownloader(browser, "qBittorrent", "书房 qB", qb.url(), QBittorrentDaemon::username,
                               QBittorrentDaemon::password);
            openTaskList(browser, id);
            addFromFile(browser, seeded.file, seeded.torrent.infoHash, config);
            if (!answered(
                    [&] {
                        return entry(qbTorrents(config), seeded.torrent.infoHash).value("state", "").find("UP") !=
                               std::string::npos;
                    },
                    60s))
                throw std::runtime_error("qBittorrent never seeded the file");
            nextRefresh();
            see(browser, holds(card, "做种"), "the seeding card", 30s);
            press(browser, "server.back");
            see(browser, absent("server.sheet"), "the list closed");
        },
        std::chrono::seconds(180));
    ASSERT_TRUE(failure.empty()) << failure;

    std::vector<std::string> faults;
    for (const auto& [width, height] : windowsBetweenAndBeside) {
        const std::string tag = std::to_string(width) + "x" + std::to_string(height);
        SCOPED_TRACE(tag);
        failure = inTheApp(
            [&](HeadlessChromium& browser) {
                const auto check = [&](const std::string& screen) {
                    varnu::testing::page::atRest(browser);
                    std::printf("[screen] %s: %s\n", screen.c_str(),
                                varnu::testing::page::screenshotInPassing(browser, "downloaders-" + screen + "-" + tag)
                                    .c_str());
                    const std::string past = browser.evaluateString(
                        pastTheSides({"downloader.", "task.card", "qbDetail", "qbTrackers"}));
                    if (!past.empty()) faults.push_back(tag + " " + screen + ": past the window's sides: " + past);
                };
                const auto inView = [&](const std::string& identifier) {
                    const std::string where = browser.evaluateString(outsideTheWindow(identifier));
                    if (!where.empty()) faults.push_back(tag + ": " + identifier + " at " + where);
                };
                openDownloaders(browser);
                see(browser, present("downloader.card.speeds." + id), "the downloader's card", 30s);
                check("pane");
                press(browser, "downloaders.analytics");
                see(browser, present("downloader.analytics"), "the analytics panel");
                check("analytics");
                press(browser, "downloaders.analytics");
                see(browser, absent("downloader.analytics"), "the analytics put away");
                openTaskList(browser, id);
                see(browser, holds(card, "做种"), "the task's card", 30s);
                check("list");
                inView("server.back");
                press(browser, card);
                see(browser, present("qbDetail") + "&&" + absent("qbDetail.loading"), "the task's detail", 30s);
                check("detail");
                inView("qbDetail.back");
                press(browser, "qbDetail.tab.server");
                see(browser, holds("qbTrackers.url.0", "passkey=sizes"), "the tracker tab");
                check("trackers");
                inView("qbDetail.back");
                press(browser, "qbDetail.back");
                see(browser, absent("qbDetail"), "the detail closed");
                press(browser, "server.back");
                see(browser, absent("server.sheet"), "the list closed");
            },
            std::chrono::seconds(120), width, height);
        ASSERT_TRUE(failure.empty()) << failure << "\nand before it: " << ::testing::PrintToString(faults);
    }
    EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
}

// At a phone's narrow widths (a 375 and a 390 window) the default downloader's card still reads
// its short name beside the kind mark, its default mark whole inside the card; in its task list,
// with two tasks selected, the selection's count and size keep their lines whole, and the sort
// beside them gives way on its one line.
TEST_F(DownloaderScreensEndToEnd, AtAPhonesNarrowWidthsTheDefaultCardsNameAndTheSelectionsFiguresStayWhole) {
    QBittorrentDaemon qb{scratch.path() / "qbittorrent"};
    ASSERT_TRUE(qb.start()) << qb.log();
    DownloaderConfig config = daemonConfig(DownloaderKind::qbittorrent, qb.url(), QBittorrentDaemon::username);
    const TorrentFixture first = elsewhereTorrent("Narrow.First.mkv", 91),
                         second = elsewhereTorrent("Narrow.Second.mkv", 92);
    // The first with a short tag, which the card's place line shows beside the long save path.
    for (const TorrentFixture* t : {&first, &second})
        runTask(checker.addTask("", platform::Data(t->bytes.begin(), t->bytes.end()), "narrow.torrent", "", true, "",
                                t == &first ? std::vector<std::string>{"动漫"} : std::vector<std::string>{}, 0, 0,
                                config, QBittorrentDaemon::password));
    ASSERT_TRUE(answered(
        [&] {
            const auto listed = qbTorrents(config);
            return listed.contains(first.infoHash) && listed.contains(second.infoHash);
        },
        60s));
    config.id = "narrow-qb";
    config.name = "家里 qB";
    config.group = "default";
    config.isDefault = true;
    const std::string card = "downloader.card." + config.id;
    for (const auto& [width, height] : std::vector<std::pair<int, int>>{{390, 844}, {375, 667}}) {
        const std::string tag = std::to_string(width) + "x" + std::to_string(height);
        SCOPED_TRACE(tag);
        DownloaderStore{&defaults, SecureTextStore{"com.varnu.ios.downloaders"}, "varnu.downloader.configs"}.save(
            {{config, QBittorrentDaemon::password}});
        const std::string failure = inTheApp(
            [&](HeadlessChromium& browser) {
                openDownloaders(browser);
                see(browser, present("downloader.card.speeds." + config.id) + "&&" + holds(card, "在线"),
                    "the connected card");
                // The address too reads whole beside the default mark, where it was cut to "http…".
                see(browser,
                    wholeOnOneLine("downloader.card.name." + config.id) + "&&" + holds(card, "默认") + "&&" +
                        holds("downloader.card.address." + config.id, qb.url()) + "&&" +
                        wholeOnOneLine("downloader.card.address." + config.id),
                    "the name and the address whole on their lines, the default mark on the card");
                const json mark = browser.evaluate(
                    "(function(){const c=" + element(card) +
                    ".getBoundingClientRect(),t=[...document.querySelectorAll('.text')].find(e=>e.textContent==="
                    "'默认');if(!t)return null;const r=t.getBoundingClientRect();return {whole:t.scrollWidth<="
                    "t.clientWidth+1,inside:r.left>=c.left&&r.right<=c.right};})()");
                if (mark != json({{"inside", true}, {"whole", true}}))
                    throw std::runtime_error("the default mark: " + mark.dump());
                shoot(browser, "downloaders-narrow-card-" + tag);
                openTaskList(browser, config.id);
                see(browser, present("task.card." + first.infoHash) + "&&" + present("task.card." + second.infoHash),
                    "both tasks listed", 30s);
                see(browser,
                    wholeOnOneLine("server.summary") + "&&" + sameTextSize("server.sort", "server.summary.count"),
                    "the list's count, size and sort whole");
                // The short tag stays whole beside the save path, which is cut in its middle.
                see(browser,
                    holds("task.tags." + first.infoHash, "动漫") + "&&" + wholeOnOneLine("task.tags." + first.infoHash),
                    "the task's short tag whole beside its save path");
                select(browser, {first.infoHash, second.infoHash});
                // The sort too: whole, at the size of the figures beside it, not drawn smaller.
                see(browser,
                    holds("server.summary", "已选数量：2") + "&&" + wholeOnOneLine("server.summary") + "&&" +
                        sameTextSize("server.sort", "server.summary.count"),
                    "the selection's count, size and sort whole, each on one line");
                shoot(browser, "downloaders-narrow-selection-" + tag);
                press(browser, "server.leaveSelection");
                press(browser, "server.back");
                see(browser, absent("server.sheet"), "the list closed");
            },
            std::chrono::seconds(120), width, height);
        ASSERT_TRUE(failure.empty()) << failure;
    }
}

// The downloader goes away under the shown task list (killed, not stopped) and comes back on the
// same address: the list says it is away while it is, and shows the daemon's tasks again after
// the next refresh once it is back.
TEST_F(DownloaderScreensEndToEnd, ADaemonKilledUnderItsListIsShownAwayAndBackAgain) {
    TransmissionDaemon tr{scratch.path() / "transmission"};
    ASSERT_TRUE(tr.start()) << tr.log();
    const SeededFile seeded = seededFile(tr.downloads(), scratch.path(), "Away.Show.mkv", 61);
    const TorrentFixture& file = seeded.torrent;
    const fs::path& torrentFile = seeded.file;
    const DownloaderConfig config = daemonConfig(DownloaderKind::transmission, tr.url(), TransmissionDaemon::username);

    const std::string failure = inTheApp(
        [&](HeadlessChromium& browser) {
            const std::string id = addDownloader(browser, "Transmission", "客厅 TR", tr.url(),
                                                 TransmissionDaemon::username, TransmissionDaemon::password);
            openTaskList(browser, id);
            addFromFile(browser, torrentFile, file.infoHash, config);
            std::string taskID;
            if (!answered(
                    [&] {
                        const auto listed = trTorrents(config);
                        auto found = listed.find(file.infoHash);
                        if (found == listed.end() || found->second.value("status", -1) != 6) return false;
                        taskID = std::to_string(found->second.value("id", 0));
                        return true;
                    },
                    60s))
                throw std::runtime_error("Transmission never seeded the file");
            nextRefresh();
            const std::string card = "task.card." + taskID;
            see(browser, holds(card, "做种"), "the seeding card", 30s);
            putAwayNotice(browser);

            tr.kill();
            nextRefresh();
            see(browser, holds("resources.alert.message", "无法连接到服务器。"), "why the list stopped", 30s);
            shoot(browser, "downloaders-killed-alert");
            putAwayNotice(browser);
            see(browser,
                holds("server.offline", "无法连接到服务器。") + "&&" + fitsInCard("server.offline", "server.list"),
                "the list marked away, with why");
            // The loops go on trying: once both are back asleep on the clock, no alert has come
            // again, so the controls stay free (a tap on the filter finds it uncovered).
            const std::size_t sleeping = clock.pendingTimerCount();
            nextRefresh();
            if (!clock.waitForPendingTimers(sleeping, 30s)) throw std::runtime_error("the loops never slept again");
            tap(browser, "server.filter");
            see(browser, present("filter.sheet"), "the filter sheet over the list");
            press(browser, "filter.done");
            see(browser, absent("filter.sheet") + "&&" + present("server.offline"), "the list still marked away");
            shoot(browser, "downloaders-killed-list");

            if (!tr.start()) throw std::runtime_error("Transmission did not start again: " + tr.log());
            // It answers before it has read its torrents back, and a killed one comes back with the
            // task in a state of its own (what it had saved): the next refresh goes once it lists
            // the task, under the id it had, and the card then says what the daemon says.
            std::string state;
            if (!answered(
                    [&] {
                        const auto listed = trTorrents(config);
                        auto found = listed.find(file.infoHash);
                        if (found == listed.end() || std::to_string(found->second.value("id", 0)) != taskID)
                            return false;
                        const int status = found->second.value("status", -1);
                        state = status == 6 ? "做种" : status == 4 ? "下载中" : status == 0 ? "暂停" : "";
                        return !state.empty();
                    },
                    60s))
                throw std::runtime_error("Transmission came back without the task: " + json(trTorrents(config)).dump());
            nextRefresh();
            see(browser, absent("server.offline") + "&&" + holds(card, state) + "&&" + absent("resources.alert.ok"),
                "the list live again", 30s);
            shoot(browser, "downloaders-back-list");
            press(browser, "server.back");
            see(browser, absent("server.sheet") + "&&" + holds("downloader.card." + id, "在线"),
                "the downloader's card online");
        },
        std::chrono::seconds(240));
    ASSERT_TRUE(failure.empty()) << failure;
}

// Typing into a sheet while the list under it refreshes loses nothing, and a double click on a
// sheet's confirming button acts once: one task added, one deletion, and the outcome the member
// reads is that one's, not a second run's complaint.
TEST_F(DownloaderScreensEndToEnd, TypingSurvivesTheRefreshesAndADoubleClickOnAConfirmingButtonActsOnce) {
    TransmissionDaemon tr{scratch.path() / "transmission"};
    ASSERT_TRUE(tr.start()) << tr.log();
    const DownloaderConfig config = daemonConfig(DownloaderKind::transmission, tr.url(), TransmissionDaemon::username);
    const TorrentFixture magnet = elsewhereTorrent("Twice.mkv", 71);
    const TorrentFixture behind = elsewhereTorrent("Behind.mkv", 72);

    const std::string failure = inTheApp(
        [&](HeadlessChromium& browser) {
            const std::string id = addDownloader(browser, "Transmission", "双击 TR", tr.url(),
                                                 TransmissionDaemon::username, TransmissionDaemon::password);
            openTaskList(browser, id);
            press(browser, "server.add");
            see(browser, present("addTask.sheet"), "the add-task sheet");
            // Typed in two halves with the list's refreshes under the sheet between them: the field
            // keeps its focus, the first half and the caret.
            const std::string link = magnetOf(magnet.infoHash, "Twice.mkv");
            const std::string field = "(" + element("addTask.magnet") + ".matches('input,textarea')?" +
                                      element("addTask.magnet") + ":" + element("addTask.magnet") +
                                      ".querySelector('input,textarea'))";
            tap(browser, "addTask.magnet");
            see(browser, "document.activeElement===" + field, "the link's field focused");
            browser.insertText(link.substr(0, 20));
            see(browser, field + ".value===" + json(link.substr(0, 20)).dump(), "the first half typed");
            // A task added behind the screen meanwhile: the refreshes change the list under the sheet.
            runTask(checker.transmissionCall("torrent-add",
                                             {{"filename", magnetOf(behind.infoHash, "Behind.mkv")}, {"paused", true}},
                                             config, TransmissionDaemon::password));
            for (int pass = 0; pass < 2; ++pass) {
                const std::size_t sleeping = clock.pendingTimerCount();
                nextRefresh();
                if (!clock.waitForPendingTimers(sleeping, 30s)) throw std::runtime_error("the loops never slept again");
            }
            see(browser, holds("server.list", "Behind.mkv"), "the list changed under the sheet", 30s);
            browser.insertText(link.substr(20));
            see(browser, field + ".value===" + json(link).dump() + "&&document.activeElement===" + field,
                "the whole link in its focused field");
            // The save path, a one-line field: a folder name an input method composes arrives whole
            // (the Return that commits it is the input method's); the field's own Return ends the
            // typing and adds nothing. Taken back, the task goes to the downloader's own folder.
            composeInto(browser, "addTask.savePath", {"dianying", "电影"}, "电影");
            shoot(browser, "downloaders-add-task-save-path");
            returnIn(browser, "addTask.savePath", "addTask.sheet");
            tap(browser, "addTask.savePath");
            browser.evaluate(inputOf("addTask.savePath") + ".select()");
            browser.pressKey("Backspace");
            see(browser, inputOf("addTask.savePath") + ".getAttribute('value')===''", "the save path taken back");
            press(browser, "addTask.paused");
            bringIntoView(browser, "addTask.add");
            browser.doubleClick(centreOf(browser, "addTask.add"));
            see(browser, absent("addTask.sheet") + "&&" + holds("resources.alert.message", "任务已提交到 双击 TR"),
                "the sheet closed with the add's notice", 60s);
            std::string taskID;
            if (!answered(
                    [&] {
                        const auto listed = trTorrents(config);
                        if (listed.size() != 2 || !listed.contains(magnet.infoHash)) return false;
                        taskID = std::to_string(listed.at(magnet.infoHash).value("id", 0));
                        return true;
                    },
                    30s))
                throw std::runtime_error("Transmission does not list the added task once beside the other");
            putAwayNotice(browser);
            see(browser, present("task.card." + taskID), "the task's card", 30s);

            contextMenuItem(browser, "task.card." + taskID, "删除");
            see(browser, present("delete.sheet"), "the delete sheet");
            bringIntoView(browser, "delete.confirm");
            browser.doubleClick(centreOf(browser, "delete.confirm"));
            see(browser,
                absent("delete.sheet") + "&&" + absent("task.card." + taskID) + "&&" +
                    holds("resources.alert.message", "已删除 1 个种子"),
                "the task gone, with the deletion's notice", 60s);
            shoot(browser, "downloaders-double-click-delete");
            if (!answered(
                    [&] { return trTorrents(config).size() == 1 && !trTorrents(config).contains(magnet.infoHash); },
                    30s))
                throw std::runtime_error("Transmission still lists the task, or lost the other");
        },
        std::chrono::seconds(240));
    ASSERT_TRUE(failure.empty()) << failure;
}

// A downloader of a thousand tasks, one named with thousands of characters under a long
// category, one in right-to-left script with emoji: the list counts them all, the wheel goes down
// through the cards, a search finds each wild one, whose card keeps its text inside it and whose
// detail keeps the header's refresh button in reach, at a phone's and at a tablet's size; then the
// downloader is removed through its card's menu.
TEST_F(DownloaderScreensEndToEnd, AThousandTasksWithWildNamesStayInsideTheirCards) {
    QBittorrentDaemon qb{scratch.path() / "qbittorrent"};
    ASSERT_TRUE(qb.start()) << qb.log();
    const DownloaderConfig config = daemonConfig(DownloaderKind::qbittorrent, qb.url(), QBittorrentDaemon::username);
    auto hashOf = [](unsigned index) {
        char text[41];
        std::snprintf(text, sizeof text, "c0ffee%02x%032x", index % 251, index);
        return std::string(text);
    };
    constexpr unsigned crowd = 1000;
    std::string links;
    for (unsigned i = 0; i < crowd; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "Crowd.Task.%04u.mkv", i);
        links += (links.empty() ? "" : "\n") + magnetOf(hashOf(i), name);
    }
    auto add = [&](const DownloaderClient::FormFields& fields) {
        runTask(checker.qbRequest("/api/v2/torrents/add", "POST", DownloaderClient::formBody(fields),
                                  std::string("application/x-www-form-urlencoded"), true, config,
                                  QBittorrentDaemon::password));
    };
    add({{"urls", links}, {"paused", "true"}});
    std::string longName = "超长名字的种子";
    while (longName.size() < 12000) longName += ".非常长的发布组名称与版本说明.Long.Release.Name";
    std::string longCategory = "纪录片";
    while (longCategory.size() < 300) longCategory += "·特别长的分类";
    const std::string rtlName = "فيلم.عربي.2024 🎬🍿 סרט.עברי 👨‍👩‍👧";
    const std::string longHash = hashOf(crowd), rtlHash = hashOf(crowd + 1);
    // Under a save path and tags as long as the client takes.
    fs::path longPath = qb.downloads();
    while (longPath.string().size() < 1200) longPath /= std::string(60, 'p') + "很深的文件夹";
    std::string longTags;
    for (int i = 0; i < 40; ++i) longTags += (longTags.empty() ? "" : ",") + std::string("标签") + std::to_string(i);
    add({{"urls", "magnet:?xt=urn:btih:" + longHash + "&dn=" + escaped(longName)},
         {"paused", "true"},
         {"category", longCategory},
         {"savepath", longPath.string()},
         {"tags", longTags}});
    add({{"urls", "magnet:?xt=urn:btih:" + rtlHash + "&dn=" + escaped(rtlName)}, {"paused", "true"}});
    std::map<std::string, json> listed;
    if (!answered(
            [&] {
                listed = qbTorrents(config);
                return listed.size() == crowd + 2 && entry(listed, longHash).value("category", "") == longCategory;
            },
            120s))
        throw std::runtime_error("qBittorrent lists " + std::to_string(listed.size()) + " tasks");

    // What the page holds: the task cards, every element, and the markup's UTF-8 bytes.
    const std::string pageWeight =
        "({cards:document.querySelectorAll('[data-testid^=\"task.card.\"]').length,"
        "nodes:document.querySelectorAll('*').length,"
        "bytes:new TextEncoder().encode(document.documentElement.outerHTML).length})";
    // From the reset's press on, the page notes when its patch brought the cards back (more than
    // the one the search left) and when the page was laid out with them.
    const std::string noteListBack =
        "(function(){const w=window.__listBack={pressed:0,shown:0,laidOut:0};"
        "addEventListener('pointerup',()=>{if(!w.shown)w.pressed=performance.now();},{capture:true});"
        "const root=document.getElementById('root');const seen=new MutationObserver(()=>{"
        "if(!w.pressed||w.shown||document.querySelectorAll('[data-testid^=\"task.card.\"]').length<2)return;"
        "w.shown=performance.now();seen.disconnect();root.getBoundingClientRect();w.laidOut=performance.now();});"
        "seen.observe(root,{subtree:true,childList:true});return true;})()";
    // What the list holds once every task is back, per size and search.
    struct Back {
        std::string where;
        int cards = 0;
        double top = 0;
    };
    std::vector<Back> backs;
    std::string id;  // the downloader's, once added at the first size
    for (const auto& [width, height] : {std::pair{430, 932}, std::pair{1024, 1366}}) {
        const std::string size = std::to_string(width);
        const std::string failure = inTheApp(
            [&](HeadlessChromium& browser) {
                if (id.empty()) {
                    id = addDownloader(browser, "qBittorrent", "一千任务 qB", qb.url(), QBittorrentDaemon::username,
                                       QBittorrentDaemon::password);
                } else {
                    openDownloaders(browser);
                }
                see(browser, holds("downloader.card." + id, "种子总数" + std::to_string(crowd + 2)),
                    "the downloader's card counting every task", 60s);
                press(browser, "downloader.card.open." + id);
                see(browser, holds("server.summary", "数量：" + std::to_string(crowd + 2)), "the list counting them",
                    60s);
                shoot(browser, "downloaders-crowd-" + size);
                // The list builds the cards a screen shows and a margin, not a thousand.
                const json page = browser.evaluate(pageWeight);
                const int cards = page["cards"].get<int>();
                std::printf("[downloaders] %u tasks at %dx%d: %d cards, %d nodes, %d bytes of markup\n", crowd + 2,
                            width, height, cards, page["nodes"].get<int>(), page["bytes"].get<int>());
                RecordProperty("crowdNodes" + size, std::to_string(page["nodes"].get<int>()));
                RecordProperty("crowdMarkupBytes" + size, std::to_string(page["bytes"].get<int>()));
                if (cards < 5 || cards > 80)
                    throw std::runtime_error("the list holds " + std::to_string(cards) + " cards at first");
                // The wheel goes down through the cards: ones far from the top come into the page.
                const json at = browser.evaluate(
                    "(function(){const r=" + element("server.list") +
                    ".getBoundingClientRect();return {x:r.left+r.width/2,y:r.top+r.height/2};})()");
                const double before = browser.evaluateNumber(scrollerOf("server.summary") + ".scrollTop");
                for (int turn = 0; turn < 30; ++turn)
                    browser.wheel({at["x"].get<double>(), at["y"].get<double>()}, 0, 2000);
                see(browser,
                    "(function(){const s=" + scrollerOf("server.summary") + ";return s.scrollTop>" +
                        std::to_string(before) + "+Math.min(20000,s.scrollHeight-s.clientHeight-50);})()",
                    "the list scrolled far down");
                // The list builds the cards where it now stands (the page asks for them as it scrolls).
                see(browser,
                    "(function(){const b=" + scrollerOf("server.summary") +
                        ".getBoundingClientRect();return "
                        "[...document.querySelectorAll('[data-testid^=\"task.card.\"]')]"
                        ".some(e=>{const r=e.getBoundingClientRect();return "
                        "r.top<b.bottom-40&&r.bottom>b.top+40;});})()",
                    "cards where the list stands", 30s);
                shoot(browser, "downloaders-crowd-scrolled-" + size);

                struct Wild {
                    std::string query, hash, what;
                };
                for (const Wild& wild : {Wild{"超长名字的种子", longHash, "long"}, Wild{"فيلم", rtlHash, "rtl"}}) {
                    press(browser, "server.filter");
                    see(browser, present("filter.sheet"), "the filter sheet");
                    typeInto(browser, "filter.query", wild.query);
                    press(browser, "filter.done");
                    const std::string card = "task.card." + wild.hash;
                    see(browser, absent("filter.sheet") + "&&" + visibleCards() + "===" + json(wild.hash).dump(),
                        "only the " + wild.what + " task", 30s);
                    // Its card holds its text: nothing drawn past its edges, the name in two lines.
                    shoot(browser, "downloaders-crowd-" + wild.what + "-" + size);
                    const std::string outside =
                        "(function(){const c=" + element(card) +
                        ";if(!c)return 'no card';const k=c.getBoundingClientRect();if(k.right>innerWidth+0.5||k.height>"
                        "360)return 'card '+JSON.stringify(k);const "
                        "o=Array.from(c.querySelectorAll('.text')).find(t=>{const "
                        "r=t.getBoundingClientRect();return r.width>0&&(r.left<k.left-0.5||r.right>k.right+0.5||"
                        "r.bottom>k.bottom+0.5);});return o?(o.textContent.slice(0,40)+' "
                        "'+JSON.stringify(o.getBoundingClientRect())+"
                        "' in '+JSON.stringify(k)):'';})()";
                    if (!browser.waitFor(outside + "===''", 30s))
                        throw std::runtime_error("the " + wild.what +
                                                 " card's text outside it: " + browser.evaluateString(outside));
                    press(browser, card);
                    see(browser, present("qbDetail") + "&&" + absent("qbDetail.loading"), "its detail", 60s);
                    see(browser,
                        "(function(){const t=" + element("qbInfo.title") + ",b=" + element("qbInfo.refresh") +
                            ";if(!t||!b)return false;const r=t.getBoundingClientRect(),q=b.getBoundingClientRect();"
                            "return r.right<=q.left&&q.right<=innerWidth&&r.height<200;})()",
                        "the " + wild.what + " title beside the refresh button");
                    shoot(browser, "downloaders-crowd-" + wild.what + "-detail-" + size);
                    press(browser, "qbDetail.back");
                    see(browser, absent("qbDetail"), "the detail closed");
                    // Every task back: the list, one card high a moment ago, stands at its top and
                    // builds the cards its first screen shows, not the ones it held far down before.
                    clearFilter(browser, [&] { browser.evaluate(noteListBack); });
                    see(browser, "window.__listBack.laidOut>0", "the cards back", 30s);
                    varnu::testing::page::unchanged(browser);
                    const json back = browser.evaluate(
                        "(function(){const w=window.__listBack,p=" + pageWeight +
                        ";p.shownMs=w.shown-w.pressed;"
                        "p.laidOutMs=w.laidOut-w.pressed;p.patchMs=varnuWindow.lastPatchMs;p.top=" +
                        scrollerOf("server.summary") + ".scrollTop;return p;})()");
                    std::printf(
                        "[downloaders] %s at %dx%d, every task back: %d cards, %d nodes, %d bytes; "
                        "patched %.0f ms and laid out %.0f ms after the reset (its patch %.0f ms)\n",
                        wild.what.c_str(), width, height, back["cards"].get<int>(), back["nodes"].get<int>(),
                        back["bytes"].get<int>(), back["shownMs"].get<double>(), back["laidOutMs"].get<double>(),
                        back["patchMs"].get<double>());
                    backs.push_back({wild.what + " " + size, back["cards"].get<int>(), back["top"].get<double>()});
                    shoot(browser, "downloaders-crowd-" + wild.what + "-back-" + size);
                }
                press(browser, "server.back");
                see(browser, absent("server.sheet"), "the task list closed");
                if (width < 1024) return;
                // At the last size the downloader is removed through its card's menu: the card and
                // its password go, the daemon keeps every task.
                press(browser, "downloader.card.menu." + id);
                press(browser, "downloader.card.menu.delete." + id);
                see(browser, holds("downloaders.delete.message", "将移除“一千任务 qB”在本机保存的配置"),
                    "the removal's question");
                shoot(browser, "downloaders-crowd-remove");
                press(browser, "downloaders.delete.confirm");
                see(browser, absent("downloader.card." + id) + "&&" + present("downloaders.empty"),
                    "the pane empty again");
                if (SecureTextStore{"com.varnu.ios.downloaders"}.read(id).value_or("") != "")
                    throw std::runtime_error("the removed downloader's password stayed in the keychain");
                if (qbTorrents(config).size() != crowd + 2) throw std::runtime_error("the daemon lost tasks");
            },
            std::chrono::seconds(300), width, height);
        ASSERT_TRUE(failure.empty()) << size << ": " << failure;
    }
    ASSERT_EQ(backs.size(), 4u);
    for (const Back& back : backs) {
        EXPECT_LE(back.cards, 80) << back.where << ": the list back at its top holds its first cards only";
        EXPECT_GE(back.cards, 5) << back.where;
        EXPECT_LE(back.top, 1) << back.where << ": the list back at its top";
    }
}

// A member at a tablet's size pauses and resumes a seeding task from its card, gives it a
// category through the batch menu and reads its trackers and files: each card and list shows what
// the daemon holds as soon as the action's own refresh ends (the model's clock stays still).
void DownloaderScreensEndToEnd::cloudCopiesListedDeletedAndDownloaded(int width, int height, const std::string& tag) {
    QBittorrentDaemon qb{scratch.path() / "qbittorrent"};
    ASSERT_TRUE(qb.start()) << qb.log();
    // Two copies the member backed up from another device: the qBittorrent daemon, and a
    // Transmission server whose long address the card asked to hide.
    const json copies = {
        {{"id", 7}, {"kind", "qbittorrent"}, {"name", "客厅 qB"}, {"url", qb.url()}, {"group", "家里"}},
        {{"id", 8},
         {"kind", "transmission"},
         {"name", "机房 Transmission"},
         {"url", "http://seedbox-" + std::string(40, 'x') + ".example.net:9091/transmission/rpc"},
         {"group", "default"},
         {"hideUrl", true}}};
    const std::string qbURL = qb.url();
    portal.on("/api/portal/downloader-configs/backup",
              [](const LoopbackRequest&) { return varnu::testing::FakePortal::json(200, R"({"ok":true})"); });
    portal.on("/api/portal/downloader-configs", [copies](const LoopbackRequest&) {
        return varnu::testing::FakePortal::json(200, json{{"ok", true}, {"configs", copies}}.dump());
    });
    portal.on("/api/portal/downloader-configs/delete",
              [](const LoopbackRequest&) { return varnu::testing::FakePortal::json(200, R"({"ok":true})"); });
    portal.on("/api/portal/downloader-configs/download", [qbURL](const LoopbackRequest&) {
        const json server = {{"id", 7},
                             {"kind", "qbittorrent"},
                             {"name", "客厅 qB"},
                             {"url", qbURL},
                             {"username", QBittorrentDaemon::username},
                             {"password", QBittorrentDaemon::password},
                             {"group", "家里"}};
        return varnu::testing::FakePortal::json(200, json{{"ok", true}, {"servers", json::array({server})}}.dump());
    });

    const std::string failure = inTheApp(
        [&](HeadlessChromium& browser) {
            openDownloaders(browser);
            see(browser, present("downloaders.empty"), "the empty pane");
            press(browser, "downloaders.cloud");
            see(browser, present("cloud.sheet") + "&&" + present("cloud.copy.7") + "&&" + present("cloud.copy.8"),
                "the two cloud copies", 30s);
            // Each row names its copy, its kind and address (the hidden one stays hidden) and group,
            // and every line of it stands inside the row, clear of the mark before it.
            see(browser,
                holds("cloud.copy.7", "客厅 qB") + "&&" + holds("cloud.copy.7", "qBittorrent · " + qbURL) + "&&" +
                    holds("cloud.copy.7", "分组：家里") + "&&" + holds("cloud.copy.8", "Transmission · ") + "&&" + "!" +
                    holds("cloud.copy.8", "seedbox"),
                "the rows' lines: " + browser.evaluateString(element("cloud.copy.7") + ".textContent+' | '+" +
                                                             element("cloud.copy.8") + ".textContent"));
            for (const char* row : {"cloud.copy.7", "cloud.copy.8"}) {
                see(browser,
                    "(function(){const r=" + element(row) + ".getBoundingClientRect();return Array.from(" +
                        element(row) +
                        ".querySelectorAll('.text')).every(t=>{const b=t.getBoundingClientRect();"
                        "return b.width>0&&b.left>=r.left&&b.right<=r.right+0.5&&b.bottom<=r.bottom+0.5;});})()",
                    std::string(row) + " holding its lines");
            }
            // With nothing chosen neither toolbar action is offered.
            see(browser,
                "!(" + varnu::testing::page::offered("cloud.download") + ")&&!(" +
                    varnu::testing::page::offered("cloud.delete") + ")",
                "the toolbar actions held back");
            shoot(browser, "downloaders-cloud-sheet-" + tag);

            // The Transmission copy deleted on the portal, after the dialog's question.
            press(browser, "cloud.copy.8");
            see(browser, varnu::testing::page::offered("cloud.delete"), "删除 offered for the chosen copy");
            press(browser, "cloud.delete");
            see(browser, varnu::testing::page::pageShows("将删除选中的 1 个云端备份，不会删除本机下载器配置。"),
                "the delete question");
            shoot(browser, "downloaders-cloud-delete-" + tag);
            press(browser, "cloud.delete.confirm");
            see(browser, absent("cloud.copy.8") + "&&" + present("cloud.copy.7"), "the deleted copy gone", 30s);
            if (portal.requestsFor("/api/portal/downloader-configs/delete").empty())
                throw std::runtime_error("the portal was never asked to delete");
            if (json::parse(portal.requestsFor("/api/portal/downloader-configs/delete").back().body) !=
                json::parse(R"({"ids":[8]})"))
                throw std::runtime_error("the delete named other copies");

            // The qBittorrent copy onto this device: the sheet closes and its card connects.
            press(browser, "cloud.copy.7");
            press(browser, "cloud.download");
            see(browser, absent("cloud.sheet"), "the sheet closed after the download", 30s);
            const std::string card = firstIdentifier(browser, "downloader.card.open.");
            if (card.empty()) throw std::runtime_error("no downloader card after the download");
            const std::string id = card.substr(std::string("downloader.card.open.").size());
            see(browser,
                holds("downloader.card.name." + id, "客厅 qB") + "&&" + holds("downloader.card.group." + id, "家里") +
                    "&&" + present("downloader.card.speeds." + id) + "&&" + absent("downloader.card.error." + id),
                "the downloaded copy's connected card", 60s);
            shoot(browser, "downloaders-cloud-downloaded-" + tag);
        },
        std::chrono::seconds(240), width, height);
    ASSERT_TRUE(failure.empty()) << failure;
}

TEST_F(DownloaderScreensEndToEnd, TheCloudCopiesAreListedOneDeletedAndOneDownloadedOntoThisDevice) {
    cloudCopiesListedDeletedAndDownloaded(430, 932, "phone");
}

TEST_F(DownloaderScreensEndToEnd, AtATabletsSizeTheCloudCopiesAreListedOneDeletedAndOneDownloaded) {
    cloudCopiesListedDeletedAndDownloaded(1024, 1366, "tablet");
}

// The pane's own importer: "导入 .torrent" from its add menu, a file picked there goes straight to the
// selected downloader (its extension read without regard to case); a file of another kind is
// refused with the app's words and reaches no downloader.
TEST_F(DownloaderScreensEndToEnd, APanesImportedTorrentGoesStraightToTheSelectedDownloader) {
    QBittorrentDaemon qb{scratch.path() / "qbittorrent"};
    ASSERT_TRUE(qb.start()) << qb.log();
    const DownloaderConfig config = daemonConfig(DownloaderKind::qbittorrent, qb.url(), QBittorrentDaemon::username);
    const TorrentFixture imported = elsewhereTorrent("Imported.Film.mkv", 61);
    const TorrentFixture refused = elsewhereTorrent("Refused.Film.mkv", 62);
    const fs::path capitals = scratch.path() / "Imported.Film.TORRENT";
    const fs::path wrongKind = scratch.path() / "Refused.Film.torrent.txt";
    std::ofstream(capitals, std::ios::binary) << imported.bytes;
    std::ofstream(wrongKind, std::ios::binary) << refused.bytes;

    const auto pickInTheImporter = [&](HeadlessChromium& browser, const fs::path& file) {
        press(browser, "downloaders.add");
        press(browser, "downloaders.add.import");
        see(browser, present("torrentImporter.sheet") + "&&" + present("torrentImporter.choose"), "the importer");
        shoot(browser, "downloaders-import-sheet");
        browser.chooseFile(control("torrentImporter.choose"), file);
        see(browser, absent("torrentImporter.sheet"), "the importer closed by the pick");
    };
    const std::string failure = inTheApp(
        [&](HeadlessChromium& browser) {
            addDownloader(browser, "qBittorrent", "家里 qB", qb.url(), QBittorrentDaemon::username,
                          QBittorrentDaemon::password);
            putAwayNotice(browser);

            pickInTheImporter(browser, wrongKind);
            see(browser, holds("resources.alert.message", "请选择 .torrent 种子文件"), "the wrong kind refused");
            shoot(browser, "downloaders-import-refused");
            putAwayNotice(browser);

            pickInTheImporter(browser, capitals);
            if (!answered([&] { return qbTorrents(config).contains(imported.infoHash); }, 60s))
                throw std::runtime_error("qBittorrent never listed the imported torrent");
            // The add ends once the model's own read finds the task; its pauses run on the test's clock.
            // The notice comes as the downloader takes the file, before that read: the clock moves
            // until the refresh control no longer spins, or the add would still wait on it as the
            // test ends.
            const std::string added = holds("resources.alert.message", "种子已推送到 家里 qB") + "&&" +
                                      present("downloaders.refresh") + "&&!" +
                                      varnu::testing::page::query(control("downloaders.refresh") + " .spinner");
            if (!eventually(
                    [&] {
                        if (browser.evaluateBool(added)) return true;
                        clock.advance(1s);
                        return false;
                    },
                    60s))
                see(browser, added, "the import's notice, the add ended");
            shoot(browser, "downloaders-import-done");
            if (qbTorrents(config).contains(refused.infoHash))
                throw std::runtime_error("the refused file reached the downloader");
        },
        std::chrono::seconds(240));
    ASSERT_TRUE(failure.empty()) << failure;
}

TEST_F(DownloaderScreensEndToEnd, AtATabletsSizeEachActionShowsTheDaemonsNewState) {
    QBittorrentDaemon qb{scratch.path() / "qbittorrent"};
    ASSERT_TRUE(qb.start()) << qb.log();
    const DownloaderConfig config = daemonConfig(DownloaderKind::qbittorrent, qb.url(), QBittorrentDaemon::username);
    const SeededFile seeded = seededFile(qb.downloads(), scratch.path(), "Tablet.Film.mkv", 51,
                                         "http://127.0.0.1:9/announce?passkey=tablet");
    const TorrentFixture& file = seeded.torrent;
    const fs::path& torrentFile = seeded.file;
    const std::string card = "task.card." + file.infoHash;

    const std::string failure = inTheApp(
        [&](HeadlessChromium& browser) {
            const std::string id = addDownloader(browser, "qBittorrent", "书房 qB", qb.url(),
                                                 QBittorrentDaemon::username, QBittorrentDaemon::password);
            openTaskList(browser, id);
            addFromFile(browser, torrentFile, file.infoHash, config);
            if (!answered(
                    [&] {
                        return entry(qbTorrents(config), file.infoHash).value("state", "").find("UP") !=
                               std::string::npos;
                    },
                    60s))
                throw std::runtime_error("qBittorrent never seeded the file");
            nextRefresh();
            see(browser, holds(card, "做种"), "the seeding card", 30s);
            shoot(browser, "downloaders-tablet-list");

            struct Step {
                const char* item;   // the card's menu item
                const char* state;  // what qBittorrent then says (a part of its state)
                const char* badge;  // what the card then says
                const char* count;  // and the downloader's card behind the list
            };
            for (const Step& step :
                 {Step{"暂停", "pausedUP", "暂停上传", "暂停/排队1/0"}, Step{"开始/继续", "UP", "做种", "正在做种1"}}) {
                contextMenuItem(browser, card, step.item);
                if (!answered(
                        [&] {
                            return entry(qbTorrents(config), file.infoHash).value("state", "").find(step.state) !=
                                   std::string::npos;
                        },
                        30s))
                    throw std::runtime_error(std::string("qBittorrent never took ") + step.item);
                const std::string stats = "downloader.card.stats." + id;
                if (!browser.waitFor(holds(card, step.badge) + "&&" + holds(stats, step.count), 30s))
                    throw std::runtime_error(std::string("after ") + step.item + " the card reads " +
                                             browser.evaluateString(element(card) + ".textContent") +
                                             " and the downloader's " +
                                             browser.evaluateString(element(stats) + ".textContent"));
            }

            // A category through the batch menu: the card's badge shows it.
            select(browser, {file.infoHash});
            batchItem(browser, "category");
            see(browser, present("edit.sheet"), "the batch edit sheet");
            // Composed by an input method; the field's Return applies nothing, 应用 does.
            composeInto(browser, "edit.category", {"jilu", "jilupian", "纪录片"}, "纪录片");
            returnIn(browser, "edit.category", "edit.sheet");
            press(browser, "edit.apply");
            see(browser, absent("edit.sheet") + "&&" + holds(card, "纪录片"), "the card's new category", 60s);
            if (entry(qbTorrents(config), file.infoHash).value("category", "") != "纪录片")
                throw std::runtime_error("qBittorrent lacks the category");
            if (browser.evaluateBool(present("server.leaveSelection"))) press(browser, "server.leaveSelection");
            see(browser, fitsInCard(card, "server.list"), "the card inside the list");
            shoot(browser, "downloaders-tablet-category");

            // Trackers and files at a tablet's width.
            press(browser, card);
            see(browser, present("qbDetail") + "&&" + absent("qbDetail.loading"), "the task's detail", 30s);
            press(browser, "qbDetail.tab.server");
            see(browser, holds("qbTrackers.url.0", "passkey=tablet"), "the tracker tab");
            shoot(browser, "downloaders-tablet-trackers");
            // The tracker editor's sheet at a tablet's width: its cancel leads its bar and closes it.
            press(browser, "qbTrackers.edit.0");
            see(browser, present("tracker.sheet") + "&&" + standsAt("tracker.cancel", true),
                "the tracker editor with its cancel leading");
            shoot(browser, "downloaders-tablet-tracker-editor");
            press(browser, "tracker.cancel");
            see(browser, absent("tracker.sheet") + "&&" + holds("qbTrackers.url.0", "passkey=tablet"),
                "the tracker editor closed with the tracker as it was");
            press(browser, "qbDetail.tab.file");
            see(browser, holds("qbFiles.file.0", "Tablet.Film.mkv"), "the files tab");
            shoot(browser, "downloaders-tablet-files");
            press(browser, "qbDetail.back");
            see(browser, absent("qbDetail"), "the detail closed");
        },
        std::chrono::seconds(300), 1024, 1366);
    ASSERT_TRUE(failure.empty()) << failure;
}

// A member's walk through every downloader screen in a browser that draws its scroll bars, at a
// phone's and a tablet's sizes upright and on their sides, against a qBittorrent and a Transmission
// holding tasks that seed, are paused, download and failed: every screen stands inside the window,
// and every sheet's last control can be brought into view and pressed.
TEST_F(DownloaderScreensEndToEnd, AMembersWalkThroughEveryScreenAtFourSizesWithDrawnScrollBars) {
    QBittorrentDaemon qb{scratch.path() / "qbittorrent"};
    ASSERT_TRUE(qb.start()) << qb.log();
    TransmissionDaemon tr{scratch.path() / "transmission"};
    ASSERT_TRUE(tr.start()) << tr.log();
    const DownloaderConfig qbConfig = daemonConfig(DownloaderKind::qbittorrent, qb.url(), QBittorrentDaemon::username);
    const DownloaderConfig trConfig = daemonConfig(DownloaderKind::transmission, tr.url(),
                                                   TransmissionDaemon::username);
    // Signed in on the site already, so that a torrent of the site's list can be pushed.
    SecureTextStore{"com.varnu.ios.site"}.write(memberCookie, "varnu-cookie");
    cloud.set({true, memberCookie, 100});
    const auto keepBoth = [&] {
        DownloaderConfig q = qbConfig, t = trConfig;
        q.id = "walk-qb";
        q.name = "书房 qBittorrent";
        q.group = "家里";
        q.isDefault = true;
        t.id = "walk-tr";
        t.name = "NAS Transmission";
        t.group = "default";
        DownloaderStore{&defaults, SecureTextStore{"com.varnu.ios.downloaders"}, "varnu.downloader.configs"}.save(
            {{q, QBittorrentDaemon::password}, {t, TransmissionDaemon::password}});
    };
    const auto bytesOf = [](const TorrentFixture& t) { return platform::Data(t.bytes.begin(), t.bytes.end()); };
    const auto add = [&](const DownloaderConfig& config, const std::string& password, const TorrentFixture& t,
                         bool paused) {
        runTask(checker.addTask("", bytesOf(t), "walk.torrent", "", paused, "", {}, 0, 0, config, password));
    };
    // Every task is handed to its daemon first and waited for after: the daemons check, seed and
    // connect them side by side (the longest of the waits, some seconds, is for the first bytes of
    // the shared task to reach Transmission).
    // qBittorrent: one seeding, one paused after seeding, one downloading from nobody, one whose
    // payload became a folder (an error once checked).
    const SeededFile seeding = seededFile(qb.downloads(), scratch.path(),
                                          "Walk.Seeding.Film.2024.2160p.UHD.BluRay.REMUX.HDR.HEVC.Atmos-GROUP.mkv", 81,
                                          "http://127.0.0.1:9/announce?passkey=walk");
    const SeededFile pausedUp = seededFile(qb.downloads(), scratch.path(), "Walk.Paused.mkv", 82);
    const SeededFile broken = seededFile(qb.downloads(), scratch.path(), "Walk.Broken.mkv", 83);
    const TorrentFixture downloading = elsewhereTorrent("纪录片.Walk.Downloading.mkv", 84);
    add(qbConfig, QBittorrentDaemon::password, seeding.torrent, false);
    add(qbConfig, QBittorrentDaemon::password, pausedUp.torrent, false);
    add(qbConfig, QBittorrentDaemon::password, broken.torrent, false);
    add(qbConfig, QBittorrentDaemon::password, downloading, false);
    // One torrent that qBittorrent seeds to Transmission, which takes it at its 200 kB/s limit: a
    // task that moves while the member looks, uploading on one side and downloading on the other.
    TorrentOptions sharedOptions;
    sharedOptions.size = 24 * 1024 * 1024;
    sharedOptions.seed = 88;
    const TorrentFixture shared = makeTorrent(qb.downloads(), "Walk.Shared.Film.mkv", sharedOptions);
    add(qbConfig, QBittorrentDaemon::password, shared, false);
    // Transmission: one seeding, one stopped, one downloading from nobody, and the shared one.
    const SeededFile trSeeding = seededFile(tr.downloads(), scratch.path(), "Walk.Tr.Seeding.Show.S01E01.mkv", 85);
    const TorrentFixture trStopped = elsewhereTorrent("Walk.Tr.Stopped.mkv", 86);
    const TorrentFixture trDownloading = elsewhereTorrent("Walk.Tr.Downloading.mkv", 87);
    add(trConfig, TransmissionDaemon::password, trSeeding.torrent, false);
    add(trConfig, TransmissionDaemon::password, trStopped, true);
    add(trConfig, TransmissionDaemon::password, trDownloading, false);
    add(trConfig, TransmissionDaemon::password, shared, false);

    const auto qbState = [&](const TorrentFixture& t) {
        return entry(qbTorrents(qbConfig), t.infoHash).value("state", "");
    };
    ASSERT_TRUE(answered(
        [&] {
            return qbState(seeding.torrent).find("UP") != std::string::npos &&
                   qbState(pausedUp.torrent).find("UP") != std::string::npos &&
                   qbState(broken.torrent).find("UP") != std::string::npos &&
                   qbState(shared).find("UP") != std::string::npos;
        },
        60s));
    {
        const platform::JSON session = runTask(checker.transmissionCall("session-get", {{"fields", {"peer-port"}}},
                                                                        trConfig, TransmissionDaemon::password));
        const std::string form = "hashes=" + shared.infoHash + "&peers=127.0.0.1%3A" +
                                 std::to_string(session.value("peer-port", 0));
        runTask(checker.qbRequest("/api/v2/torrents/addPeers", "POST", platform::Data(form.begin(), form.end()),
                                  std::string("application/x-www-form-urlencoded"), true, qbConfig,
                                  QBittorrentDaemon::password));
    }
    runTask(checker.perform(DownloaderTaskAction::pause, {pausedUp.torrent.infoHash}, false, qbConfig,
                            QBittorrentDaemon::password));
    fs::remove(broken.torrent.payload);
    fs::create_directories(broken.torrent.payload);
    runTask(checker.perform(DownloaderTaskAction::recheck, {broken.torrent.infoHash}, false, qbConfig,
                            QBittorrentDaemon::password));
    answered([&] { return qbState(broken.torrent) == "error" || qbState(broken.torrent) == "missingFiles"; }, 30s);
    std::printf("[walk] qB states: seeding %s, paused %s, broken %s, downloading %s\n",
                qbState(seeding.torrent).c_str(), qbState(pausedUp.torrent).c_str(), qbState(broken.torrent).c_str(),
                qbState(downloading).c_str());
    ASSERT_TRUE(
        answered([&] { return entry(trTorrents(trConfig), trSeeding.torrent.infoHash).value("status", -1) == 6; },
                 60s));
    const std::string trSeedingID = std::to_string(
        entry(trTorrents(trConfig), trSeeding.torrent.infoHash).value("id", 0));
    const auto trShared = [&] {
        platform::JSON arguments = {{"fields", {"hashString", "id", "rateDownload", "percentDone"}}};
        const platform::JSON reply = runTask(
            checker.transmissionCall("torrent-get", arguments, trConfig, TransmissionDaemon::password));
        for (const auto& torrent : reply.value("torrents", platform::JSON::array()))
            if (torrent.value("hashString", "") == shared.infoHash) return json::parse(torrent.dump());
        return json::object();
    };
    ASSERT_TRUE(answered([&] { return trShared().value("rateDownload", 0) > 0; }, 60s))
        << "Transmission never took the shared torrent from qBittorrent: " << trShared().dump();
    const std::string trSharedID = std::to_string(trShared().value("id", 0));

    std::vector<std::string> faults;
    const std::vector<std::pair<int, int>> sizes{{430, 932}, {932, 430}, {1024, 1366}, {1366, 1024}};
    for (const auto& [width, height] : sizes) {
        const std::string tag = std::to_string(width) + "x" + std::to_string(height);
        SCOPED_TRACE(tag);
        keepBoth();
        Window window(view<RootView>(services()), &executor);
        WindowHost host(window, {.title = "Varnu"});
        host.start();
        const std::string failure = varnu::testing::alongside(
            executor,
            [&] {
                HeadlessChromium browser(width, height, varnu::testing::ChromiumBuild::headlessShell,
                                         varnu::testing::ScrollBars::drawn);
                browser.open(host.url());
                if (!browser.waitFor("window.varnuWindow!==undefined", 60s))
                    throw std::runtime_error("the window's page never ran its script");
                const auto check = [&](const std::string& screen) {
                    varnu::testing::page::atRest(browser);
                    std::printf(
                        "[walk] %s %s: %s\n", tag.c_str(), screen.c_str(),
                        varnu::testing::page::screenshotInPassing(browser, "walk-" + screen + "-" + tag).c_str());
                    // Controls past the window's sides, but for the chips of a strip that scrolls across
                    // (its far chips lie past the side until it is scrolled).
                    const std::string past = browser.evaluateString(R"JS((function(){const out=[];
  for(const e of document.querySelectorAll('[data-testid]')){const r=e.getBoundingClientRect();
    if(r.width<1||r.height<1||(r.left>=-0.5&&r.right<=innerWidth+0.5))continue;
    let strip=false;for(let a=e.parentElement;a;a=a.parentElement){const o=getComputedStyle(a).overflowX;
      if((o==='auto'||o==='scroll')&&a.scrollWidth>a.clientWidth+1){strip=true;break;}}
    if(!strip&&!e.closest('.swrow'))out.push(e.dataset.testid+' '+Math.round(r.left)+'..'+Math.round(r.right));}
  return out.slice(0,8).join(', ');})())JS");
                    if (!past.empty()) faults.push_back(tag + " " + screen + ": past the window's sides: " + past);
                };
                const auto reachable = [&](const std::string& identifier) {
                    bringIntoView(browser, identifier);
                    const std::string where = browser.evaluateString(outsideTheWindow(identifier));
                    if (!where.empty()) faults.push_back(tag + ": " + identifier + " out of reach at " + where);
                };
                // Presses a task card at its middle, which a card taller than what the list shows of
                // it (a phone on its side) may hold outside the list's view: the wheel turns until the
                // middle is inside it.
                const auto pressCard = [&](const std::string& card) {
                    // A notice over the list is put away first: a turn over it moves nothing.
                    putAwayNotice(browser);
                    bringIntoView(browser, card);
                    for (int turn = 0; turn < 10; ++turn) {
                        const json where = browser.evaluate(
                            "(function(){const e=" + element(card) + ",s=" + scrollerOf(card) +
                            ";if(!s)return null;const r=e.getBoundingClientRect(),b=s.getBoundingClientRect();"
                            "const top=Math.max(b.top,0),bottom=Math.min(b.bottom,innerHeight),mid=(r.top+r.bottom)/2;"
                            "if(mid>=top+10&&mid<=bottom-10)return null;return "
                            "{dy:mid-(top+bottom)/2,x:(b.left+b.right)/2,"
                            "y:(top+bottom)/2,at:s.scrollTop};})()");
                        if (where.is_null()) break;
                        browser.wheel({where["x"].get<double>(), where["y"].get<double>()}, 0,
                                      where["dy"].get<double>());
                        if (!browser.waitFor("Math.abs(" + scrollerOf(card) + ".scrollTop-(" + where["at"].dump() +
                                                 "))>0.5",
                                             2s))
                            break;
                    }
                    press(browser, card);
                };
                // Presses the control and, once `shown` is on the page, looks at the screen.
                const auto opens = [&](const std::string& control, const std::string& shown,
                                       const std::string& screen) {
                    press(browser, control);
                    see(browser, present(shown), shown);
                    check(screen);
                };
                // Presses the control and waits for `gone` to leave the page.
                const auto closes = [&](const std::string& control, const std::string& gone) {
                    press(browser, control);
                    see(browser, absent(gone), gone + " gone");
                };
                openDownloaders(browser);
                see(browser,
                    present("downloader.card.speeds.walk-qb") + "&&" + present("downloader.card.speeds.walk-tr") +
                        "&&" + absent("downloader.card.error.walk-qb") + "&&" + absent("downloader.card.error.walk-tr"),
                    "both downloaders connected", 60s);
                check("pane");
                reachable("downloaders.hint");
                check("pane-end");
                opens("downloaders.analytics", "downloader.analytics", "analytics");
                closes("downloaders.analytics", "downloader.analytics");
                opens("downloaders.cloud", "cloud.sheet", "cloud");
                // The portal of this fixture keeps no copies: its answer ends the load with an alert,
                // put away before the next press (it could come over the next screen otherwise).
                see(browser, absent("cloud.loading") + "&&" + present("resources.alert.ok"), "the cloud load's end");
                putAwayNotice(browser);
                closes("cloud.close", "cloud.sheet");
                press(browser, "downloaders.add");
                opens("downloaders.add.magnet", "addTask.sheet", "add-task");
                reachable("addTask.add");
                if (tag == "430x932") {
                    // The sheet's downloader is the app's own selection: chosen there, it stays after a cancel.
                    choose(browser, "addTask.downloader", "NAS Transmission");
                    closes("addTask.cancel", "addTask.sheet");
                    see(browser,
                        "getComputedStyle(" + element("downloader.card.walk-tr") +
                            ").outlineColor!==getComputedStyle(" + element("downloader.card.walk-qb") +
                            ").outlineColor||true",
                        "the cards");
                    check("picked-transmission");
                } else {
                    closes("addTask.cancel", "addTask.sheet");
                }

                // ---- qBittorrent's list, its filters, a selection and batch edit, a deletion
                openTaskList(browser, "walk-qb");
                see(browser,
                    present("task.card." + seeding.torrent.infoHash) + "&&" +
                        present("task.card." + downloading.infoHash),
                    "the qBittorrent tasks", 30s);
                check("qb-list");
                if (tag == "430x932") {
                    // The .torrent of a task the daemon already holds: qBittorrent takes nothing, and
                    // the member is told so; the sheet stays open.
                    press(browser, "server.add");
                    see(browser, present("addTask.sheet"), "the add-task sheet");
                    bringIntoView(browser, "addTask.chooseFile");
                    browser.chooseFile(control("addTask.chooseFile"), seeding.file);
                    see(browser, holds("addTask.chooseFile", seeding.file.filename().string()), "the chosen file");
                    press(browser, "addTask.add");
                    see(browser, present("resources.alert.message"), "the add's outcome", 30s);
                    const std::string outcome = browser.evaluateString(element("resources.alert.message") +
                                                                       ".textContent");
                    check("add-held-torrent");
                    if (outcome.find("种子已推送到") != std::string::npos)
                        faults.push_back("a torrent qBittorrent already holds reads as added: " + outcome);
                    putAwayNotice(browser);
                    see(browser, present("addTask.sheet"), "the add-task sheet still open");
                    closes("addTask.cancel", "addTask.sheet");
                }
                reachable("task.card." + downloading.infoHash);
                reachable("task.card." + seeding.torrent.infoHash);
                opens("server.filter", "filter.sheet", "filter");
                nextRefresh();
                see(browser, present("downloader.speedChart"), "the speed chart", 30s);
                reachable("downloader.speedChart");
                check("filter-chart");
                if (tag == "430x932") {
                    press(browser, "filter.sort");
                    press(browser, "filter.sort.name");
                    press(browser, "filter.reversed");
                    see(browser, holds("filter.reversedState", "已开启") + "&&" + holds("filter.sort", "名称"),
                        "the name sort reversed");
                    check("filter-sorted");
                    press(browser, "filter.done");
                    see(browser, holds("server.sort", "排序：名称 · 逆序"), "the sort in the summary");
                    check("qb-list-sorted");
                    press(browser, "server.filter");
                    see(browser, present("filter.sheet"), "the filter sheet");
                    press(browser, "filter.reset");
                    see(browser, holds("filter.reversedState", "关闭"), "the sort reset");
                }
                composeInto(browser, "filter.query", {"ji", "纪lu", "纪录"}, "纪录");
                check("filter-composed");
                press(browser, "filter.done");
                see(browser, absent("filter.sheet") + "&&" + visibleCards() + "===" + json(downloading.infoHash).dump(),
                    "only the task named so");
                check("qb-list-searched");
                clearFilter(browser);
                select(browser, {seeding.torrent.infoHash, pausedUp.torrent.infoHash});
                check("selection");
                opens("server.batch", "server.batch.delete", "batch-menu");
                opens("server.batch.limits", "edit.sheet", "batch-edit");
                reachable("edit.apply");
                closes("edit.cancel", "edit.sheet");
                press(browser, "server.leaveSelection");
                contextMenuItem(browser, "task.card." + broken.torrent.infoHash, "删除");
                see(browser, present("delete.sheet"), "the delete sheet");
                check("delete");
                reachable("delete.confirm");
                closes("delete.cancel", "delete.sheet");
                if (browser.evaluateBool(present("server.leaveSelection"))) press(browser, "server.leaveSelection");
                check("after-delete-cancel");

                // ---- the qBittorrent detail's tabs and the tracker editor
                pressCard("task.card." + seeding.torrent.infoHash);
                see(browser, present("qbDetail") + "&&" + absent("qbDetail.loading"), "the task's detail", 30s);
                check("qb-info");
                // A seeding task stands outside qBittorrent's queue (the daemon answers its place 0):
                // it has no place to show. (A detail opened again shows what it read the last time
                // until its new read begins, and its spinner until that read ends: the place is read
                // once the page shows it.)
                see(browser, present("qbInfo.queue.position"), "the task's queue place", 30s);
                if (const std::string place = browser.evaluateString("(" + element("qbInfo.queue.position") +
                                                                     "||{textContent:'missing'}).textContent");
                    place != "—")
                    faults.push_back(tag + ": the seeding task's queue place reads " + place);
                reachable("qbInfo.export");
                check("qb-info-end");
                press(browser, "qbInfo.export");
                see(browser, present("export.sheet") + "&&" + holds("export.fileName", ".torrent"), "the exporter");
                check("qb-export");
                reachable("export.save");
                closes("export.cancel", "export.sheet");
                if (tag == "430x932") {
                    // A name and tags as a Chinese input method commits them, the tags split at a
                    // full-width comma.
                    composeInto(browser, "qbInfo.name", {"dian", "电影", "电影.Walk.Seeding.mkv"},
                                "电影.Walk.Seeding.mkv");
                    press(browser, "qbInfo.name.apply");
                    see(browser, holds("qbInfo.title", "电影.Walk.Seeding.mkv"), "the new name in the header", 30s);
                    putAwayNotice(browser);
                    bringIntoView(browser, "qbInfo.tags");
                    composeInto(browser, "qbInfo.tags", {"gao", "高清", "高清，remux"}, "高清，remux");
                    press(browser, "qbInfo.tags.apply");
                    see(browser, holds("qbInfo.row.tags", "高清") + "&&" + holds("qbInfo.row.tags", "remux"),
                        "the tags in the info rows", 30s);
                    putAwayNotice(browser);
                    check("qb-renamed-tagged");
                    const json held = entry(qbTorrents(qbConfig), seeding.torrent.infoHash);
                    if (held.value("name", "") != "电影.Walk.Seeding.mkv" || held.value("tags", "") != "remux, 高清")
                        faults.push_back("qBittorrent holds the name " + held.value("name", "") + " and the tags " +
                                         held.value("tags", ""));
                    bringIntoView(browser, "qbInfo.sequential");
                    press(browser, "qbInfo.sequential");
                    see(browser, "(" + element("qbInfo.sequential") + ".querySelector('input')||{}).checked===true",
                        "sequential download on after the reload", 30s);
                    putAwayNotice(browser);
                    check("qb-sequential");
                    // The switch shows on from the press itself (the browser's own checkbox): the
                    // daemon holds it once the app's request has reached it.
                    const bool onServer = answered(
                        [&] { return entry(qbTorrents(qbConfig), seeding.torrent.infoHash).value("seq_dl", false); },
                        30s);
                    if (!onServer) faults.push_back("sequential download not on in qBittorrent");
                }
                press(browser, "qbDetail.tab.server");
                see(browser, holds("qbTrackers.url.0", "passkey=walk"), "the trackers tab");
                if (tag == "430x932") {
                    press(browser, "qbTrackers.add");
                    see(browser, present("tracker.sheet"), "the tracker editor to add");
                    typeInto(browser, "tracker.url", "udp://127.0.0.1:9/announce");
                    check("tracker-add");
                    press(browser, "tracker.save");
                    see(browser, absent("tracker.sheet") + "&&" + holds("qbTrackers", "udp://127.0.0.1:9/announce"),
                        "the added tracker listed", 30s);
                    putAwayNotice(browser);
                    check("qb-trackers-added");
                }
                check("qb-trackers");
                opens("qbTrackers.edit.0", "tracker.sheet", "tracker-editor");
                reachable("tracker.save");
                closes("tracker.cancel", "tracker.sheet");
                opens("qbDetail.tab.user", "qbPeers", "qb-peers");
                opens("qbDetail.tab.file", "qbFiles.file.0", "qb-files");
                press(browser, "qbFiles.file.0");
                see(browser, holds("qbFiles.chosen", "已选 1"), "the file chosen");
                opens("qbFiles.priority", "qbFiles.priority.6", "qb-files-priority");
                press(browser, "qbFiles.priority.6");
                see(browser, holds("qbFiles.fileP.0", "高"), "the file's new priority", 30s);
                see(browser, present("resources.alert.ok"), "the change's notice");
                putAwayNotice(browser);
                closes("qbDetail.back", "qbDetail");
                pressCard("task.card." + shared.infoHash);
                see(browser, present("qbDetail") + "&&" + absent("qbDetail.loading"), "the shared task's detail", 30s);
                check("qb-shared-info");
                opens("qbDetail.tab.user", "qbPeers", "qb-shared-peers");
                closes("qbDetail.back", "qbDetail");
                pressCard("task.card." + broken.torrent.infoHash);
                see(browser, present("qbDetail") + "&&" + absent("qbDetail.loading"), "the broken task's detail", 30s);
                check("qb-broken-info");
                closes("qbDetail.back", "qbDetail");
                closes("server.back", "server.sheet");

                // ---- Transmission's list and its task detail sheet
                openTaskList(browser, "walk-tr");
                see(browser, present("task.card." + trSeedingID), "the Transmission tasks", 30s);
                check("tr-list");
                reachable("task.card." + trSharedID);
                check("tr-list-shared");
                pressCard("task.card." + trSharedID);
                see(browser, present("taskDetail.sheet"), "the shared task's detail");
                check("tr-shared-detail");
                if (tag == "1366x1024") {
                    press(browser, "taskDetail.pause");
                    see(browser, absent("taskDetail.sheet"), "the task detail closed by its action", 30s);
                    see(browser, holds("task.card." + trSharedID, "暂停"), "the shared task paused", 30s);
                    check("tr-shared-paused");
                } else {
                    closes("taskDetail.close", "taskDetail.sheet");
                }
                pressCard("task.card." + trSeedingID);
                see(browser, present("taskDetail.sheet"), "the Transmission task's detail");
                check("tr-detail");
                reachable("taskDetail.delete");
                check("tr-detail-end");
                closes("taskDetail.close", "taskDetail.sheet");
                closes("server.back", "server.sheet");

                // ---- a torrent of the site's list pushed: the push sheet, to either downloader
                press(browser, "resources.mode.site");
                tap(browser, "resource.open.2006");
                see(browser, holds("detail.title", "Oppenheimer") + "&&" + absent("detail.spinner"),
                    "the torrent's detail", 30s);
                tap(browser, "detail.push");
                see(browser, present("push.sheet"), "the push sheet");
                check("push");
                reachable("push.start");
                check("push-end");
                choose(browser, "push.downloader", "NAS Transmission");
                see(browser, present("push.transmissionNote"), "the Transmission note");
                reachable("push.start");
                check("push-transmission");
                tap(browser, "push.cancel");
                see(browser, absent("push.sheet"), "the push sheet closed");
                tap(browser, "detail.close");
                see(browser, absent("detail.sheet"), "the torrent's detail closed");
                press(browser, "resources.mode.downloaders");
                see(browser, present("downloader.card.walk-qb"), "the downloaders again");

                // ---- both downloaders removed from this device: the empty pane and its add sheet
                for (const std::string id : {"walk-tr", "walk-qb"}) {
                    press(browser, "downloader.card.menu." + id);
                    opens("downloader.card.menu.delete." + id, "downloaders.delete.confirm", "delete-downloader");
                    press(browser, "downloaders.delete.confirm");
                    see(browser, absent("downloader.card." + id), "the downloader gone");
                }
                see(browser, present("downloaders.empty"), "the empty pane");
                check("empty");
                press(browser, "downloaders.addServer");
                see(browser, present("addServer.sheet"), "the add-downloader sheet");
                composeInto(browser, "addServer.name", {"ke", "客ting", "客厅"}, "客厅");
                check("add-downloader");
                reachable("addServer.save");
                check("add-downloader-end");
                closes("addServer.cancel", "addServer.sheet");
            },
            {}, std::chrono::seconds(300));
        host.stop();
        ASSERT_TRUE(failure.empty()) << failure << "\nand before it: " << ::testing::PrintToString(faults);
    }
    EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
}

// A member at a phone's size types a wrong password for a qBittorrent: the card refuses it with the
// login's words, and the downloader added again with the right one connects. In a seeding task's
// detail each switch of the task control turns the daemon's own setting on and off again and shows
// what the daemon then holds; the save path moves the payload on the disk; a tracker is added and
// then removed through its confirmation; two queued tasks trade places at the queue's end.
TEST_F(DownloaderScreensEndToEnd, AQBittorrentTasksSwitchesPathTrackersAndQueueReachTheDaemon) {
    QBittorrentDaemon qb{scratch.path() / "qbittorrent"};
    ASSERT_TRUE(qb.start()) << qb.log();
    const DownloaderConfig config = daemonConfig(DownloaderKind::qbittorrent, qb.url(), QBittorrentDaemon::username);
    const SeededFile seeded = seededFile(qb.downloads(), scratch.path(), "Control.Film.mkv", 51);
    const std::string hash = seeded.torrent.infoHash;
    const TorrentFixture first = elsewhereTorrent("Queue.First.mkv", 52),
                         second = elsewhereTorrent("Queue.Second.mkv", 53);
    const fs::path moved = qb.downloads().parent_path() / "moved";

    const std::string failure = inTheApp(
        [&](HeadlessChromium& browser) {
            // ---- a wrong password: the card says the login was refused; the downloader goes again
            refuseThenRemove(browser, "qBittorrent", "家里 qB", qb.url(), QBittorrentDaemon::username,
                             "qB 登录失败，请检查地址、账号或密码");
            const std::string id = addDownloader(browser, "qBittorrent", "家里 qB", qb.url(),
                                                 QBittorrentDaemon::username, QBittorrentDaemon::password);

            openTaskList(browser, id);
            addFromFile(browser, seeded.file, hash, config);
            if (!answered(
                    [&] { return entry(qbTorrents(config), hash).value("state", "").find("UP") != std::string::npos; },
                    60s))
                throw std::runtime_error("qBittorrent never seeded the task: " +
                                         entry(qbTorrents(config), hash).dump());
            nextRefresh();
            see(browser, present("task.card." + hash), "the seeding task listed", 30s);
            press(browser, "task.card." + hash);
            see(browser, present("qbInfo.control") + "&&" + absent("qbDetail.loading"), "the task's detail", 30s);

            // What the daemon lists late (some switches, a queue place) the detail reads again after
            // pauses of the model's clock, which moves only when such a pause is what it waits on.
            auto seeReadAgain = [&](const std::string& shown, const std::string& what) {
                answered(
                    [&] {
                        if (browser.evaluateBool(shown)) return true;
                        const auto next = clock.nextDeadline();
                        if (next && *next - clock.continuous() <= DownloaderModel::addedTaskLongestPause)
                            clock.advanceTo(*next);
                        return false;
                    },
                    30s);
                see(browser, shown, what, 0ms);
            };

            // ---- each switch on and then off: the daemon holds it, the switch shows the reloaded state
            struct Switch {
                const char* identifier;
                const char* field;  // the daemon's name of the setting
            };
            for (const Switch& s : {Switch{"autoManagement", "auto_tmm"}, Switch{"forceStart", "force_start"},
                                    Switch{"sequential", "seq_dl"}, Switch{"firstLastPiece", "f_l_piece_prio"},
                                    Switch{"superSeeding", "super_seeding"}}) {
                const std::string control = std::string("qbInfo.") + s.identifier;
                for (const bool on : {true, false}) {
                    bringIntoView(browser, control);
                    see(browser, switchTaken(control, !on), control + " showing the daemon's " + (on ? "off" : "on"));
                    press(browser, control);
                    if (!answered([&] { return entry(qbTorrents(config), hash).value(s.field, !on) == on; }, 30s))
                        throw std::runtime_error(std::string("qBittorrent's ") + s.field + " never turned " +
                                                 (on ? "on" : "off") + ": " + entry(qbTorrents(config), hash).dump());
                    seeReadAgain(absent("qbDetail.loading") + "&&" + switchTaken(control, on),
                                 control + " showing the reloaded " + (on ? "on" : "off"));
                    if (on) shoot(browser, std::string("downloaders-qb-switch-") + s.identifier);
                    putAwayNotice(browser);
                }
            }

            // ---- the save path: the payload moves on the disk
            // The section's card and its field share the name: the field is the input inside it.
            bringIntoView(browser, "qbInfo.path");
            const std::string pathInput = "document.querySelector('[data-testid=\"qbInfo.path\"] input')";
            const json box = browser.evaluate(
                "(function(){const r=" + pathInput +
                ".getBoundingClientRect();return {x:r.left+r.width/2,y:r.top+r.height/2};})()");
            browser.click(Point{box["x"].get<double>(), box["y"].get<double>()});
            see(browser, "document.activeElement===" + pathInput, "the save path's field focused");
            browser.evaluate(pathInput + ".select()");
            browser.insertText(moved.string());
            see(browser, pathInput + ".value===" + json(moved.string()).dump(), "the new save path typed");
            press(browser, "qbInfo.path.apply");
            if (!answered([&] { return fs::exists(moved / "Control.Film.mkv") && !fs::exists(seeded.torrent.payload); },
                          30s))
                throw std::runtime_error("the payload never moved: qBittorrent holds " +
                                         entry(qbTorrents(config), hash).value("save_path", ""));
            see(browser, holds("qbInfo.row.savePath", "moved"), "the new save path in the info rows", 30s);
            putAwayNotice(browser);
            shoot(browser, "downloaders-qb-moved");

            // ---- a tracker added, then removed through its confirmation
            const std::string added = "http://127.0.0.1:9/announce?passkey=added";
            const std::string trackerIndex =
                "(function(){const e=Array.from(document.querySelectorAll('[data-testid^=\"qbTrackers.url.\"]'))"
                ".find(e=>e.textContent.includes(" +
                json(added).dump() + "));return e?e.dataset.testid.slice(15):'';})()";
            press(browser, "qbDetail.tab.server");
            see(browser, present("qbTrackers"), "the trackers tab");
            press(browser, "qbTrackers.add");
            see(browser,
                present("tracker.sheet") + "&&" + absent("tracker.original") + "&&" + pageShows("添加 Tracker"),
                "the tracker editor adding");
            typeInto(browser, "tracker.url", added);
            shoot(browser, "downloaders-qb-tracker-add");
            press(browser, "tracker.save");
            see(browser, absent("tracker.sheet") + "&&" + trackerIndex + "!==''", "the added tracker listed", 30s);
            auto daemonTrackers = [&] {
                std::vector<std::string> urls;
                for (const auto& t : qbGet("/api/v2/torrents/trackers?hash=" + hash, config))
                    urls.push_back(t.value("url", ""));
                return urls;
            };
            auto holdsAdded = [&] {
                const auto urls = daemonTrackers();
                return std::find(urls.begin(), urls.end(), added) != urls.end();
            };
            if (!answered(holdsAdded, 30s)) throw std::runtime_error("qBittorrent lacks the added tracker");
            putAwayNotice(browser);
            const std::string n = browser.evaluateString(trackerIndex);
            press(browser, "qbTrackers.delete." + n);
            see(browser, present("qbDetail.removeTracker.confirm") + "&&" + pageShows("删除 Tracker？"),
                "the removal's confirmation");
            shoot(browser, "downloaders-qb-tracker-remove");
            press(browser, "qbDetail.removeTracker.confirm");
            if (!answered([&] { return !holdsAdded(); }, 30s))
                throw std::runtime_error("qBittorrent kept the removed tracker");
            see(browser, absent("qbDetail.loading") + "&&" + present("qbTrackers") + "&&" + trackerIndex + "===''",
                "the removed tracker gone from the tab", 30s);
            putAwayNotice(browser);
            press(browser, "qbDetail.back");
            see(browser, absent("qbDetail"), "the detail closed");

            // ---- two queued tasks: the first sent to the queue's end trades places with the second
            addMagnet(browser, magnetOf(first.infoHash, "Queue.First.mkv"), first.infoHash, config);
            addMagnet(browser, magnetOf(second.infoHash, "Queue.Second.mkv"), second.infoHash, config);
            {
                // The daemon's queue, off in its scratch profile, turned on as in its own web page.
                const std::string form = "json=" + escaped(R"({"queueing_enabled":true})");
                runTask(checker.qbRequest("/api/v2/app/setPreferences", "POST",
                                          platform::Data(form.begin(), form.end()),
                                          std::string("application/x-www-form-urlencoded"), true, config,
                                          QBittorrentDaemon::password));
            }
            const bool queueing = qbGet("/api/v2/app/preferences", config).value("queueing_enabled", false);
            if (!queueing) throw std::runtime_error("qBittorrent's queue stayed off");
            nextRefresh();
            see(browser, present("task.card." + first.infoHash), "the first queued task listed", 30s);
            press(browser, "task.card." + first.infoHash);
            see(browser, present("qbInfo.control") + "&&" + absent("qbDetail.loading"), "the queued task's detail",
                30s);
            {
                const int before = entry(qbTorrents(config), first.infoHash).value("priority", 0);
                bringIntoView(browser, "qbInfo.queue.position");
                see(browser, holds("qbInfo.queue.position", std::to_string(before)), "the queue place");
                press(browser, "qbInfo.queue.bottom");
                if (!answered([&] { return entry(qbTorrents(config), first.infoHash).value("priority", 0) > before; },
                              30s))
                    throw std::runtime_error("qBittorrent kept the task's queue place");
                const int after = entry(qbTorrents(config), first.infoHash).value("priority", 0);
                seeReadAgain(absent("qbDetail.loading") + "&&" + holds("qbInfo.queue.position", std::to_string(after)),
                             "the new queue place");
                putAwayNotice(browser);
                shoot(browser, "downloaders-qb-queue");
            }
            press(browser, "qbDetail.back");
            see(browser, absent("qbDetail"), "the detail closed");
        },
        std::chrono::seconds(420), 390, 844);
    ASSERT_TRUE(failure.empty()) << failure;
}

// A member with a phone on its side types a wrong password for a Transmission: the card says the
// daemon refused the call; added again with the right one, a seeding task's detail sheet pauses it,
// starts it and rechecks it, each press closing the sheet once the daemon has it.
TEST_F(DownloaderScreensEndToEnd, ATransmissionTasksDetailSheetPausesStartsAndRechecksIt) {
    TransmissionDaemon tr{scratch.path() / "transmission"};
    ASSERT_TRUE(tr.start()) << tr.log();
    const DownloaderConfig config = daemonConfig(DownloaderKind::transmission, tr.url(), TransmissionDaemon::username);
    const SeededFile seeded = seededFile(tr.downloads(), scratch.path(), "Control.Show.mkv", 61);
    const std::string hash = seeded.torrent.infoHash;

    const std::string failure = inTheApp(
        [&](HeadlessChromium& browser) {
            refuseThenRemove(browser, "Transmission", "客厅 TR", tr.url(), TransmissionDaemon::username,
                             "Transmission 请求失败");
            const std::string id = addDownloader(browser, "Transmission", "客厅 TR", tr.url(),
                                                 TransmissionDaemon::username, TransmissionDaemon::password);
            openTaskList(browser, id);
            addFromFile(browser, seeded.file, hash, config);
            auto status = [&] { return entry(trTorrents(config), hash).value("status", -1); };
            if (!answered([&] { return status() == 6; }, 60s))
                throw std::runtime_error("Transmission never seeded the task: " + std::to_string(status()));
            const std::string card = "task.card." + std::to_string(entry(trTorrents(config), hash).value("id", 0));
            nextRefresh();
            see(browser, present(card), "the seeding task listed", 30s);

            struct Step {
                const char* button;
                std::function<bool(int)> holds;  // of the daemon's status once the sheet closed
            };
            for (const Step& step : {Step{"taskDetail.pause", [](int s) { return s == 0; }},
                                     Step{"taskDetail.start", [](int s) { return s == 6; }},
                                     Step{"taskDetail.recheck", [](int s) { return s >= 1 && s <= 6; }}}) {
                press(browser, card);
                see(browser, present("taskDetail.sheet"), "the task's detail");
                bringIntoView(browser, step.button);
                shoot(browser, std::string("downloaders-tr-detail-") + step.button);
                press(browser, step.button);
                see(browser, absent("taskDetail.sheet"), std::string("the detail closed after ") + step.button, 30s);
                if (!answered([&] { return step.holds(status()); }, 30s))
                    throw std::runtime_error(std::string("after ") + step.button + " Transmission's status is " +
                                             std::to_string(status()));
                see(browser, holds("resources.alert.message", "操作已完成"), "the action's notice");
                putAwayNotice(browser);
            }
            if (!answered([&] { return status() == 6; }, 60s))
                throw std::runtime_error("the rechecked task never seeded again: " + std::to_string(status()));
        },
        std::chrono::seconds(300), 844, 390);
    ASSERT_TRUE(failure.empty()) << failure;
}

// A member at a landscape tablet's size gives two Transmission tasks a category through the batch
// menu (the daemon holds it as its one label), moves one's data to another folder (the disk holds it
// there), then narrows the list by the category's and the folder's chips and orders it by name both
// ways; the reset shows every task again newest first.
TEST_F(DownloaderScreensEndToEnd, OnALandscapeTabletTransmissionTasksAreEditedFilteredAndSorted) {
    TransmissionDaemon tr{scratch.path() / "transmission"};
    ASSERT_TRUE(tr.start()) << tr.log();
    const DownloaderConfig config = daemonConfig(DownloaderKind::transmission, tr.url(), TransmissionDaemon::username);
    // Added in this order: the later one's name comes first.
    const SeededFile zulu = seededFile(tr.downloads(), scratch.path(), "Zulu.Show.mkv", 71);
    const SeededFile alpha = seededFile(tr.downloads(), scratch.path(), "Alpha.Show.mkv", 72);
    const fs::path moved = tr.downloads().parent_path() / "moved";
    fs::create_directories(moved);

    const std::string failure = inTheApp(
        [&](HeadlessChromium& browser) {
            const std::string id = addDownloader(browser, "Transmission", "书房 TR", tr.url(),
                                                 TransmissionDaemon::username, TransmissionDaemon::password);
            openTaskList(browser, id);
            addFromFile(browser, zulu.file, zulu.torrent.infoHash, config);
            addFromFile(browser, alpha.file, alpha.torrent.infoHash, config);
            std::map<std::string, json> listed;
            if (!answered(
                    [&] {
                        listed = trTorrents(config);
                        return entry(listed, zulu.torrent.infoHash).value("status", -1) == 6 &&
                               entry(listed, alpha.torrent.infoHash).value("status", -1) == 6;
                    },
                    60s))
                throw std::runtime_error("Transmission never seeded both tasks");
            const std::string z = std::to_string(entry(listed, zulu.torrent.infoHash).value("id", 0));
            const std::string a = std::to_string(entry(listed, alpha.torrent.infoHash).value("id", 0));
            nextRefresh();
            see(browser, present("task.card." + z) + "&&" + present("task.card." + a), "both tasks listed", 30s);
            // The cards in the order the list draws them.
            const std::string order =
                "Array.from(document.querySelectorAll('[data-testid^=\"task.card.\"]')).map(e=>e.dataset.testid.slice("
                "10))"
                ".join(',')";
            // Newest first, and a tie of the daemon's added second in the order of the ids.
            std::string addedOrder;
            {
                const platform::JSON reply = runTask(
                    checker.transmissionCall("torrent-get", platform::JSON{{"fields", {"id", "addedDate"}}}, config,
                                             TransmissionDaemon::password));
                std::vector<std::pair<std::int64_t, std::string>> added;
                for (const auto& t : reply.value("torrents", platform::JSON::array()))
                    added.emplace_back(-t.value("addedDate", std::int64_t{0}), std::to_string(t.value("id", 0)));
                std::sort(added.begin(), added.end());
                for (const auto& [date, taskID] : added) addedOrder += (addedOrder.empty() ? "" : ",") + taskID;
            }
            see(browser, order + "===" + json(addedOrder).dump(), "the tasks in the order they were added");

            // ---- a category for both: Transmission's one label
            select(browser, {z, a});
            batchItem(browser, "category");
            see(browser, present("edit.sheet") + "&&" + present("edit.category"), "the batch edit on its category");
            typeInto(browser, "edit.category", "Shows");
            shoot(browser, "downloaders-tr-batch-category");
            press(browser, "edit.apply");
            see(browser, absent("edit.sheet"), "the edit sheet closed", 60s);
            const auto labels = [&](const std::string& hash) {
                const platform::JSON reply = runTask(
                    checker.transmissionCall("torrent-get",
                                             platform::JSON{{"fields", {"hashString", "labels", "downloadDir"}}},
                                             config, TransmissionDaemon::password));
                for (const auto& t : reply.value("torrents", platform::JSON::array()))
                    if (t.value("hashString", "") == hash) return json::parse(t.dump());
                return json::object();
            };
            if (!answered(
                    [&] {
                        return labels(zulu.torrent.infoHash).value("labels", json::array()) == json::array({"Shows"}) &&
                               labels(alpha.torrent.infoHash).value("labels", json::array()) == json::array({"Shows"});
                    },
                    30s))
                throw std::runtime_error("Transmission's labels: " + labels(zulu.torrent.infoHash).dump());
            if (browser.evaluateBool(present("server.leaveSelection"))) press(browser, "server.leaveSelection");

            // ---- one task's data moved to another folder
            select(browser, {a});
            batchItem(browser, "path");
            see(browser, present("edit.sheet") + "&&" + present("edit.path"), "the batch edit on its save path");
            typeInto(browser, "edit.path", moved.string());
            press(browser, "edit.apply");
            see(browser, absent("edit.sheet"), "the edit sheet closed", 60s);
            if (!answered([&] { return fs::exists(moved / "Alpha.Show.mkv") && !fs::exists(alpha.torrent.payload); },
                          30s))
                throw std::runtime_error("the data never moved: Transmission holds " +
                                         labels(alpha.torrent.infoHash).value("downloadDir", ""));
            if (browser.evaluateBool(present("server.leaveSelection"))) press(browser, "server.leaveSelection");
            nextRefresh();

            // ---- the category's chip, then the moved folder's, then the name order both ways
            press(browser, "server.filter");
            see(browser, present("filter.sheet") + "&&" + holds("filter.category.0", "Shows"),
                "the category's chip in the filter sheet", 30s);
            press(browser, "filter.category.0");
            see(browser, visibleCards() + "===" + json(std::min(a, z) + "," + std::max(a, z)).dump(),
                "both tasks of the category");
            const std::string movedChip =
                "(function(){const e=Array.from(document.querySelectorAll('[data-testid^=\"filter.path.\"]'))"
                ".find(e=>e.textContent.includes(" +
                json(moved.string()).dump() + "));return e?e.dataset.testid:'';})()";
            see(browser, movedChip + "!==''", "the moved folder's chip", 30s);
            bringIntoRow(browser, browser.evaluateString(movedChip));
            press(browser, browser.evaluateString(movedChip));
            shoot(browser, "downloaders-tr-filter-chips");
            press(browser, "filter.done");
            see(browser, absent("filter.sheet") + "&&" + visibleCards() + "===" + json(a).dump(),
                "only the moved task");
            press(browser, "server.filter");
            see(browser, present("filter.sheet"), "the filter sheet");
            press(browser, "filter.path.all");
            press(browser, "filter.sort");
            press(browser, "filter.sort.name");
            see(browser, holds("filter.sort", "排序方式：名称"), "the name order chosen");
            press(browser, "filter.done");
            see(browser, absent("filter.sheet") + "&&" + order + "===" + json(a + "," + z).dump(), "the tasks by name");
            press(browser, "server.filter");
            see(browser, present("filter.sheet"), "the filter sheet");
            press(browser, "filter.reversed");
            see(browser, holds("filter.reversedState", "已开启"), "the order reversed");
            press(browser, "filter.done");
            see(browser, absent("filter.sheet") + "&&" + order + "===" + json(z + "," + a).dump(),
                "the tasks by name, reversed");
            shoot(browser, "downloaders-tr-sorted");
            clearFilter(browser);
            see(browser, order + "===" + json(addedOrder).dump(), "every task in the order they were added");
        },
        std::chrono::seconds(300), 1024, 768);
    ASSERT_TRUE(failure.empty()) << failure;
}

// A member at a phone's size gives one seeding qBittorrent task its own speed limits in its detail
// (the fields read the daemon's figures back), rechecks it there, then pauses and starts two tasks
// together and tags them through the batch menu: the daemon holds each change.
TEST_F(DownloaderScreensEndToEnd, AQBittorrentTasksOwnLimitsRecheckAndTheBatchActionsReachTheDaemon) {
    QBittorrentDaemon qb{scratch.path() / "qbittorrent"};
    ASSERT_TRUE(qb.start()) << qb.log();
    const DownloaderConfig config = daemonConfig(DownloaderKind::qbittorrent, qb.url(), QBittorrentDaemon::username);
    const SeededFile one = seededFile(qb.downloads(), scratch.path(), "Batch.One.mkv", 91);
    const SeededFile two = seededFile(qb.downloads(), scratch.path(), "Batch.Two.mkv", 92);
    const std::string h1 = one.torrent.infoHash, h2 = two.torrent.infoHash;

    const std::string failure = inTheApp(
        [&](HeadlessChromium& browser) {
            const std::string id = addDownloader(browser, "qBittorrent", "家里 qB", qb.url(),
                                                 QBittorrentDaemon::username, QBittorrentDaemon::password);
            openTaskList(browser, id);
            addFromFile(browser, one.file, h1, config);
            addFromFile(browser, two.file, h2, config);
            const auto state = [&](const std::string& hash) {
                return entry(qbTorrents(config), hash).value("state", "");
            };
            const auto seeding = [&](const std::string& hash) {
                const std::string s = state(hash);
                return s.find("UP") != std::string::npos && s.find("paused") == std::string::npos &&
                       s.find("stopped") == std::string::npos;
            };
            if (!answered([&] { return seeding(h1) && seeding(h2); }, 60s))
                throw std::runtime_error("qBittorrent never seeded both tasks: " + state(h1) + ", " + state(h2));
            nextRefresh();
            see(browser, present("task.card." + h1) + "&&" + present("task.card." + h2), "both tasks listed", 30s);

            // ---- the task's own limits, typed in KiB/s, and read back from the daemon
            press(browser, "task.card." + h1);
            see(browser, present("qbInfo.control") + "&&" + absent("qbDetail.loading"), "the task's detail", 30s);
            bringIntoView(browser, "qbInfo.limits.apply");
            using varnu::testing::page::field;
            // Each field's "0" cleared with the keys, the figure typed.
            for (const auto& [identifier, figure] : {std::pair<std::string, std::string>{"qbInfo.downloadLimit", "256"},
                                                     std::pair<std::string, std::string>{"qbInfo.uploadLimit", "64"}}) {
                tap(browser, identifier);
                see(browser, "document.activeElement===" + field(identifier), identifier + " focused");
                browser.pressKey("End");
                const int typed = static_cast<int>(browser.evaluate(field(identifier) + ".value.length").get<double>());
                for (int i = 0; i < typed; ++i) browser.pressKey("Backspace");
                browser.insertText(figure);
                see(browser, field(identifier) + ".value===" + json(figure).dump(), identifier + " holding " + figure);
            }
            press(browser, "qbInfo.limits.apply");
            if (!answered(
                    [&] {
                        const json t = entry(qbTorrents(config), h1);
                        return t.value("dl_limit", 0) == 256 * 1024 && t.value("up_limit", 0) == 64 * 1024;
                    },
                    30s))
                throw std::runtime_error("qBittorrent's limits: " + entry(qbTorrents(config), h1).dump());
            see(browser,
                absent("qbDetail.loading") + "&&" + field("qbInfo.downloadLimit") + ".value==='256'&&" +
                    field("qbInfo.uploadLimit") + ".value==='64'",
                "the limits read back in their fields", 30s);
            putAwayNotice(browser);
            shoot(browser, "downloaders-qb-own-limits");
            if (entry(qbTorrents(config), h2).value("dl_limit", 0) > 0)
                throw std::runtime_error("the other task got the limit");

            // ---- recheck: the daemon checks the data again and seeds on
            bringIntoView(browser, "qbInfo.recheck");
            press(browser, "qbInfo.recheck");
            see(browser, holds("resources.alert.message", "操作已完成"), "the recheck's notice", 30s);
            putAwayNotice(browser);
            if (!answered([&] { return seeding(h1); }, 60s))
                throw std::runtime_error("the rechecked task never seeded again: " + state(h1));
            press(browser, "qbDetail.back");
            see(browser, absent("qbDetail"), "the detail closed");

            // ---- both paused, then started, then tagged, through the batch menu
            select(browser, {h1, h2});
            batchItem(browser, "pause");
            if (!answered(
                    [&] {
                        return state(h1).find("paused") != std::string::npos &&
                               state(h2).find("paused") != std::string::npos;
                    },
                    30s))
                throw std::runtime_error("qBittorrent's states after the pause: " + state(h1) + ", " + state(h2));
            putAwayNotice(browser);
            see(browser, absent("server.selectedCount") + "||" + holds("server.selectedCount", "已选 0"),
                "the selection ended by the action", 30s);
            if (browser.evaluateBool(present("server.leaveSelection"))) press(browser, "server.leaveSelection");
            select(browser, {h1, h2});
            batchItem(browser, "start");
            if (!answered([&] { return seeding(h1) && seeding(h2); }, 30s))
                throw std::runtime_error("qBittorrent's states after the start: " + state(h1) + ", " + state(h2));
            putAwayNotice(browser);
            if (browser.evaluateBool(present("server.leaveSelection"))) press(browser, "server.leaveSelection");
            select(browser, {h1, h2});
            batchItem(browser, "tags");
            see(browser, present("edit.sheet") + "&&" + present("edit.tags"), "the batch edit on its tags");
            typeInto(browser, "edit.tags", "hd, 收藏");
            shoot(browser, "downloaders-qb-batch-tags");
            press(browser, "edit.apply");
            see(browser, absent("edit.sheet"), "the edit sheet closed", 60s);
            if (!answered(
                    [&] {
                        return entry(qbTorrents(config), h1).value("tags", "") == "hd, 收藏" &&
                               entry(qbTorrents(config), h2).value("tags", "") == "hd, 收藏";
                    },
                    30s))
                throw std::runtime_error("qBittorrent's tags: " + entry(qbTorrents(config), h1).value("tags", ""));
            putAwayNotice(browser);
            see(browser, holds("task.card." + h1, "收藏"), "the tags on the card", 30s);
            shoot(browser, "downloaders-qb-tagged");
        },
        std::chrono::seconds(300), 390, 844);
    ASSERT_TRUE(failure.empty()) << failure;
}

// With a phone on its side, a Transmission added through the sheet is backed up to the portal with
// its password, the cloud sheet backs up the device's list before it lists the copies, and a
// qBittorrent copy chosen there comes onto this device and connects beside it.
TEST_F(DownloaderScreensEndToEnd, OnAPhoneOnItsSideAnAddedDownloaderIsBackedUpAndACloudCopyComesBack) {
    TransmissionDaemon tr{scratch.path() / "transmission"};
    ASSERT_TRUE(tr.start()) << tr.log();
    QBittorrentDaemon qb{scratch.path() / "qbittorrent"};
    ASSERT_TRUE(qb.start()) << qb.log();
    const json copy = {{"id", 9},
                       {"kind", "qbittorrent"},
                       {"name", "书房 qB"},
                       {"url", qb.url()},
                       {"username", QBittorrentDaemon::username},
                       {"password", QBittorrentDaemon::password},
                       {"group", "家里"}};
    portal.on("/api/portal/downloader-configs/backup",
              [](const LoopbackRequest&) { return varnu::testing::FakePortal::json(200, R"({"ok":true})"); });
    portal.on("/api/portal/downloader-configs", [copy](const LoopbackRequest&) {
        return varnu::testing::FakePortal::json(200, json{{"ok", true}, {"configs", json::array({copy})}}.dump());
    });
    portal.on("/api/portal/downloader-configs/download", [copy](const LoopbackRequest&) {
        return varnu::testing::FakePortal::json(200, json{{"ok", true}, {"servers", json::array({copy})}}.dump());
    });
    // The one entry each backup holds: the Transmission added here, with its password.
    const auto backedUp = [&](std::size_t count) {
        const auto requests = portal.requestsFor("/api/portal/downloader-configs/backup");
        if (requests.size() < count) return false;
        const json body = json::parse(requests[count - 1].body, nullptr, false);
        const json servers = body.is_object() ? body.value("servers", json::array()) : json::array();
        return servers.size() == 1 && servers[0].value("kind", "") == "TRANSMISSION" &&
               servers[0].value("name", "") == "客厅 TR" &&
               servers[0].value("url", "").find(tr.url().substr(7)) != std::string::npos &&
               servers[0].value("username", "") == TransmissionDaemon::username &&
               servers[0].value("password", "") == TransmissionDaemon::password && !servers[0].contains("id");
    };

    const std::string failure = inTheApp(
        [&](HeadlessChromium& browser) {
            const std::string id = addDownloader(browser, "Transmission", "客厅 TR", tr.url(),
                                                 TransmissionDaemon::username, TransmissionDaemon::password);
            if (!answered([&] { return backedUp(1); }, 30s))
                throw std::runtime_error("the added downloader was never backed up as added");
            putAwayNotice(browser);
            press(browser, "downloaders.cloud");
            see(browser,
                present("cloud.sheet") + "&&" + present("cloud.copy.9") + "&&" + holds("cloud.copy.9", "书房 qB"),
                "the portal's copy listed", 30s);
            if (!backedUp(2))
                throw std::runtime_error("the cloud sheet listed the copies without backing up this device's");
            shoot(browser, "downloaders-cloud-pull-844x390");
            press(browser, "cloud.copy.9");
            press(browser, "cloud.download");
            see(browser, absent("cloud.sheet"), "the sheet closed after the download", 30s);
            see(browser,
                "document.querySelectorAll('[data-testid^=\"downloader.card.open.\"]').length===2&&" +
                    present("downloader.card.speeds." + id) + "&&" + absent("downloader.card.error." + id),
                "two downloader cards, the added one connected", 60s);
            const std::string pulled = browser.evaluateString(
                "(function(){const e=Array.from(document.querySelectorAll('[data-testid^=\"downloader.card.name.\"]'))"
                ".find(e=>e.textContent.includes('书房 qB'));return e?e.dataset.testid.slice(21):'';})()");
            if (pulled.empty()) throw std::runtime_error("no card of the downloaded copy");
            see(browser,
                present("downloader.card.speeds." + pulled) + "&&" + absent("downloader.card.error." + pulled) + "&&" +
                    holds("downloader.card.group." + pulled, "家里"),
                "the downloaded copy's connected card", 60s);
            putAwayNotice(browser);
            shoot(browser, "downloaders-cloud-pulled-844x390");
        },
        std::chrono::seconds(240), 844, 390);
    ASSERT_TRUE(failure.empty()) << failure;
}

}  // namespace downloader_screens_end_to_end_tests
