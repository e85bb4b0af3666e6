// Hundreds of posters on one screen: the library home's shelves over 500 items (40 libraries of
// 12 or 13 films, so every poster the rows can show is on the page) against the fake Emby
// server's posters (240 × 360 JPEG files, one per item). The page is open and showing the window
// before the library home comes on; measured in one run, from the moment the shelves appear in the
// page: the time until the first screen of posters is painted (the first frame that shows every
// card the viewport holds at the end, each with its decoded picture) and until every built card is,
// from a cold poster cache and again
// with the posters in the app's memory; the same for the browser alone given the same 500 pictures
// straight from the server in a page of the same layout (the peer); the main executor's longest
// wait (a job queued every 5 ms, measured from queueing to running) and the page's longest task.
// Then the watch tab's library choice: the main executor's longest wait while a library is chosen
// and its grid is grouped (one library's works, then the recently added library of all of them).
// The cold first screen's way is printed too, in ms from the press: the window's first render and
// page update, the first card on the page, and per row of the first screen when its cards came in
// sight, when their pictures were asked for and arrived at the page and when they showed drawn,
// with the app's own requests of posters to the server, the network phases of the page's requests
// (connected, sent, answered) and the page's long tasks; with POSTER_BENCH_REQUESTS=1 in the
// environment, every card of the first screen and every request of the page until then; with
// POSTER_BENCH_SCREENSHOT=<file>, a picture of the cold home once every built card is drawn; with
// POSTER_BENCH_TRACE=<file>, the browser's trace of the cold home.
// Usage: EmbyPosterShelvesBench [items]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Concurrency/ThreadPool.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Security/Keychain.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/WindowHost.h"
#include "VarnuIOS/emby/EmbyClient.h"
#include "VarnuIOS/emby/library/EmbyMediaLibraryCache.h"
#include "VarnuIOS/emby/library/EmbyModel.h"
#include "VarnuIOS/watch/screens/EmbyLibraryHome.h"
#include "bench/support/PosterJPEG.h"
#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/core/TestEnvironment.h"
#include "tests/support/emby/FakeEmbyServer.h"

using namespace platform::ui;
using namespace varnu;
using varnu::testing::FakeEmbyServer;
using varnu::testing::HeadlessChromium;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

namespace {

constexpr int kLibraries = 40;

// The page's record of what its viewport shows, one entry per frame in which it changed: the
// poster cards of `selector` in sight (named by their test id, or their picture's address) and
// those of them that show a decoded picture. The first screen is the first frame that shows the
// cards the viewport holds once every built card is painted, each of them with its picture: a frame
// taken before a row of that screen exists (the top row comes last, say) is not it, however many
// other cards it shows. A card is in sight where it shows inside the viewport and every scroll view
// around it: one its row clips away (past the phone-wide window's edge) is not.
std::string recordFrames(const std::string& selector) {
    return "window.shownFrames=[];window.recording=true;window.longTasks=[];new PerformanceObserver(l=>{for(const e "
           "of "
           "l.getEntries())if(window.recording)longTasks.push([e.startTime,e.duration]);}).observe({type:'longtask'});"
           "window.longFrames=[];new PerformanceObserver(l=>{for(const e of l.getEntries())if(window.recording)"
           "longFrames.push([e.startTime,e.duration,e.styleAndLayoutStart?e.startTime+e.duration-e.styleAndLayoutStart:"
           "0,"
           "e.scripts.reduce((t,x)=>t+x.duration,0),e.scripts.reduce((t,x)=>t+x.forcedStyleAndLayoutDuration,0),"
           "e.scripts.map(x=>x.invoker+' '+Math.round(x.duration)).join('; "
           "')]);}).observe({type:'long-animation-frame'});"
           "(()=>{const look=()=>{if(!window.recording)return;"
           "const shown=[],drawn=[];for(const c of document.querySelectorAll(" +
           json(selector).dump() +
           ")){const r=c.getBoundingClientRect();let left=0,top=0,right=innerWidth,bottom=innerHeight;"
           "for(let "
           "s=c.parentElement&&c.parentElement.closest('.scroll');s;s=s.parentElement&&s.parentElement.closest('."
           "scroll')){"
           "const "
           "b=s.getBoundingClientRect();left=Math.max(left,b.left);top=Math.max(top,b.top);right=Math.min(right,b."
           "right);"
           "bottom=Math.min(bottom,b.bottom);}if(!(r.width>0&&r.bottom>top&&r.top<bottom&&r.right>left&&"
           "r.left<right))continue;const i=c.matches('img')?c:c.querySelector('img');"
           "const name=c.dataset.testid||c.src;shown.push(name);if(i&&i.complete&&i.naturalWidth>0)"
           "drawn.push(name);}const entry={t:performance.now(),shown:shown.join('|'),drawn:drawn.join('|')};"
           "const last=shownFrames[shownFrames.length-1];if(!last||last.shown!==entry.shown||last.drawn!==entry.drawn)"
           "shownFrames.push(entry);requestAnimationFrame(look);};look();})();true";
}
// Once every built card is painted: stops the record two frames later and answers, for the cards
// of the last frame (the first screen), the page times (ms since navigation) of the first frame
// that showed all of them drawn, and per card: when it came in sight, when its picture was asked
// for and arrived (the page's resource timing), and when it showed drawn.
const char* firstScreenOfRecord =
    "new Promise(done=>requestAnimationFrame(()=>requestAnimationFrame(()=>{window.recording=false;"
    "const last=shownFrames[shownFrames.length-1];const "
    "at=shownFrames.find(f=>f.shown===last.shown&&f.drawn===last.shown);"
    "const names=last.shown?last.shown.split('|'):[];const res=performance.getEntriesByType('resource');"
    "const cards=names.map(n=>{const seen=shownFrames.find(f=>f.shown.split('|').includes(n));"
    "const drawn=shownFrames.find(f=>f.drawn.split('|').includes(n));"
    "const el=document.querySelector('[data-testid=\"'+n+'\"]');const img=el?(el.matches('img')?el:"
    "el.querySelector('img')):document.querySelector('img[src=\"'+n+'\"]');"
    "const e=img&&res.find(r=>r.name===img.src);return{seen:seen?seen.t:0,asked:e?e.startTime:0,"
    "connected:e?e.connectEnd:0,sent:e?e.requestStart:0,answered:e?e.responseStart:0,"
    "arrived:e?e.responseEnd:0,drawn:drawn?drawn.t:0,awaited:!!img&&img.src.includes('/await/"
    "'),name:n,row:n.includes('.poster.')?"
    "n.slice(0,n.lastIndexOf('.poster.')):''};});"
    "done({at:at?at.t:0,count:names.length,cards,tasks:window.longTasks,frames:window.longFrames});})))";
// Resolves once every card of `selector` on the page shows a decoded picture (at least `count`).
std::string allPainted(const std::string& selector, int count) {
    return "new Promise(done=>{const look=()=>{const cards=[...document.querySelectorAll(" + json(selector).dump() +
           ")];if(cards.length>=" + std::to_string(count) +
           "&&cards.every(c=>{const i=c.matches('img')?c:c.querySelector('img');return "
           "!!i&&i.complete&&i.naturalWidth>0;}))"
           "return done(performance.now());setTimeout(look,20);};look();})";
}
const char* longestTask =
    "new Promise(done=>{let longest=0;new PerformanceObserver(l=>{for(const e of "
    "l.getEntries())longest=Math.max(longest,"
    "e.duration);}).observe({type:'longtask',buffered:true});setTimeout(()=>done(longest),50);})";

// The window's root: a waiting page until the bench shows the library home.
class BenchRoot : public View {
public:
    Node body() override {
        if (!shown.get()) return Text("等待").accessibilityIdentifier("bench.waiting");
        return view<EmbyLibraryHome>();
    }
    State<bool> shown{this, false};
};

// Resolves, in the page, with the time at which the first poster card appears.
const char* cardAppears =
    "window.cardAt=new Promise(done=>{const has=()=>document.querySelector('[data-testid*=\".poster.\"]');"
    "if(has())return done(performance.now());new "
    "MutationObserver((l,o)=>{if(has()){o.disconnect();done(performance.now());}})"
    ".observe(document.getElementById('root')||document.body,{childList:true,subtree:true});});true";

}  // namespace

int main(int argc, char** argv) {
    const int items = argc > 1 ? std::max(kLibraries, std::atoi(argv[1])) : 500;
    // The member's browser, the full Chromium: these figures are what it spends.
    if (!HeadlessChromium::find(varnu::testing::ChromiumBuild::full)) {
        std::fprintf(stderr, "%s\n", HeadlessChromium::missingMessage().c_str());
        return 1;
    }
    varnu::testing::ScratchDirectory scratch("poster-shelves-bench");
    ::setenv("VARNU_HOME", scratch.path().c_str(), 1);  // a cold poster cache of our own
    platform::Keychain::setShared(std::make_shared<platform::Keychain>(scratch.path() / "keychain"));

    // ---- the server: 40 libraries, `items` films, a JPEG poster each
    FakeEmbyServer emby;
    emby.addUser("alice", "secret", "u-alice", "token-alice");
    std::vector<std::string> posters(static_cast<std::size_t>(items));
    for (int i = 0; i < items; ++i) posters[static_cast<std::size_t>(i)] = varnu::bench::posterJPEG(i);
    for (int k = 0; k < kLibraries; ++k) {
        emby.addView(json{{"Id", "lib-" + std::to_string(k)},
                          {"Name", "片库 " + std::to_string(k)},
                          {"CollectionType", "movies"}});
    }
    for (int i = 0; i < items; ++i) {
        emby.addItem(json{{"Id", "m" + std::to_string(i)},
                          {"Name", "Film " + std::to_string(i)},
                          {"Type", "Movie"},
                          {"ParentId", "lib-" + std::to_string(i % kLibraries)},
                          {"ProductionYear", 1990 + i % 30},
                          {"DateCreated", "2024-01-01T00:00:00.0000000Z"},
                          {"ImageTags", {{"Primary", "p" + std::to_string(i)}}}});
    }
    // When the app asked the server for each poster (the peer's requests, tagged, are not counted).
    std::mutex askedLock;
    std::vector<Clock::time_point> askedAt;
    emby.on("GET", "/Items/*/Images/*", [&](const varnu::testing::FakeEmbyRequest& request) {
        if (request.queryItem("tag") != "peer") {
            std::lock_guard guard(askedLock);
            askedAt.push_back(Clock::now());
        }
        const std::string id = request.path.substr(7, request.path.find('/', 7) - 7);  // "/Items/m<i>/Images/..."
        varnu::testing::LoopbackResponse answer;
        const std::size_t index = id.size() > 1 ? static_cast<std::size_t>(std::atoi(id.c_str() + 1)) : 0;
        answer.body = index < posters.size() ? posters[index] : std::string();
        answer.header("Content-Type", "image/jpeg");
        return answer;
    });

    // ---- the app's model, signed in with every library loaded
    platform::MainExecutor executor;
    platform::UserDefaults defaults(scratch.path() / "settings.json");
    EmbyMediaLibraryCache libraryCache(scratch.path() / "library-cache");
    EmbyClientOptions options;
    options.defaults = &defaults;
    options.partnerDomains = EmbyPartnerDomains{"127.0.0.1", "localhost"};
    EmbyModelServices services;
    services.executor = &executor;
    services.defaults = &defaults;
    services.libraryCache = &libraryCache;
    services.worker = &platform::sharedPool();  // as the app gives it
    auto model = EmbyModel::make(std::make_shared<EmbyClient>(std::nullopt, false, options), EmbySessionStore{},
                                 nullptr, true, services);
    model->serverURLInput = emby.serverURL();
    model->usernameInput = std::string("alice");
    model->passwordInput = std::string("secret");
    auto login = platform::spawn(executor, model->login());
    executor.runUntil([&] { return login.isFinished(); }, std::chrono::seconds(120));
    if (!model->hasSession() || model->libraries->size() != kLibraries) {
        std::fprintf(stderr, "PosterShelvesBench: the sign-in did not load the libraries (%s)\n",
                     model->errorMessage->value_or("").c_str());
        return 1;
    }

    auto benchRoot = std::make_shared<BenchRoot>();
    Node root = ViewNode(benchRoot, "BenchRoot");
    root.environmentObject(model);
    Window window(root, &executor);
    executor.runUntilIdle();
    WindowHost host(window, {.title = "bench"});
    host.start();

    // ---- the main executor's responsiveness while the page loads
    std::atomic<bool> done{false}, sampled{false};
    std::atomic<long long> longestWaitMicros{0};
    // When the window rendered and when a render changed the page, as the main executor's sampling
    // job sees them (every 5 ms): the window's side of the breakdown.
    std::vector<Clock::time_point> renderedAt, publishedAt;
    std::uint64_t rendersSeen = window.renderCount(), versionsSeen = host.version();
    std::thread sampler([&] {
        while (!sampled) {
            const auto queued = Clock::now();
            executor.enqueue([&, queued] {
                const auto now = Clock::now();
                if (window.renderCount() != rendersSeen) {
                    rendersSeen = window.renderCount();
                    renderedAt.push_back(now);
                }
                if (host.version() != versionsSeen) {
                    versionsSeen = host.version();
                    publishedAt.push_back(now);
                }
                const long long waited =
                    std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - queued).count();
                long long seen = longestWaitMicros.load();
                while (waited > seen && !longestWaitMicros.compare_exchange_weak(seen, waited)) {
                }
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });

    const std::string cards = "[data-testid^=\"libraryRow.\"][data-testid*=\".poster.\"]";
    double appFirst = 0, appAll = 0, appLongest = 0, warmFirst = 0, warmAll = 0, peerFirst = 0, peerAll = 0;
    int shown = 0;
    std::atomic<int> wanted{-1};  // the library home to show (1) or hide (0), asked by the person's thread
    std::atomic<int> applied{-1};
    std::vector<double> showMs;  // the window's work when the home comes on or goes off
    std::optional<Clock::time_point> pressedAt;  // when the cold home was asked for
    double pageOffset = 0, coldCardAt = 0;
    json coldRecord;
    const auto msOf = [](Clock::time_point t) {
        return std::chrono::duration<double, std::milli>(t.time_since_epoch()).count();
    };
    std::string failure;
    std::thread person([&] {
        try {
            HeadlessChromium browser(480, 940, varnu::testing::ChromiumBuild::full);
            const std::string ready =
                "document.readyState!=='loading'&&!!window.varnuWindow&&window.varnuWindow.patches>=1";
            browser.open(host.url());
            if (!browser.waitFor(ready, std::chrono::seconds(60)))
                throw std::runtime_error("the page never showed the window");
            auto showHome = [&](bool on) {
                wanted = on ? 1 : 0;
                while (applied.load() != wanted.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            };
            // Cold: the shelves come on; their posters load from the server.
            browser.evaluate(cardAppears);
            browser.evaluate(recordFrames(cards));
            // The page's clock against the bench's (page ms = steady ms + offset), for the window's
            // side of the breakdown.
            const auto before = Clock::now();
            const double pageNow = browser.evaluate("performance.now()").get<double>();
            const auto after = Clock::now();
            pageOffset = pageNow - msOf(before + (after - before) / 2);
            // POSTER_BENCH_TRACE=<file>: the browser's trace of the cold home (its main thread's
            // tasks, layouts, animation frames and the script's samples) until every built card is drawn.
            const char* trace = std::getenv("POSTER_BENCH_TRACE");
            if (trace)
                browser.startTrace({"toplevel", "devtools.timeline", "disabled-by-default-devtools.timeline",
                                    "v8.execute", "disabled-by-default-v8.cpu_profiler", "blink"});
            showHome(true);
            const double at = browser.evaluate("window.cardAt").get<double>();
            appAll = browser.evaluate(allPainted(cards, 8)).get<double>() - at;
            if (trace) {
                auto events = browser.endTrace();
                events["varnuTimeOrigin"] = browser.evaluate("performance.timeOrigin").get<double>();
                std::ofstream(trace) << events.dump();
            }
            shown = browser.evaluate("document.querySelectorAll(" + json(cards).dump() + ").length").get<int>();
            coldRecord = browser.evaluate(firstScreenOfRecord);
            if (std::getenv("POSTER_BENCH_REQUESTS"))
                coldRecord["resources"] = browser.evaluate(
                    "performance.getEntriesByType('resource').map(r=>[(r.name.includes('/await/')?'awaited ':'')+"
                    "r.name.replace(/\\?.*/,'').slice(-16),r.startTime,"
                    "r.connectStart,r.connectEnd,r.requestStart,r.responseStart,r.responseEnd])");
            appFirst = coldRecord.at("at").get<double>() - at;
            coldCardAt = at;
            appLongest = browser.evaluate(longestTask).get<double>();
            if (const char* shot = std::getenv("POSTER_BENCH_SCREENSHOT")) browser.screenshot(shot);

            // Warm: off and on again, the posters in the app's memory.
            showHome(false);
            if (!browser.waitFor("!document.querySelector(" + json(cards).dump() + ")"))
                throw std::runtime_error("the home stayed");
            browser.evaluate(cardAppears);
            browser.evaluate(recordFrames(cards));
            showHome(true);
            const double again = browser.evaluate("window.cardAt").get<double>();
            warmAll = browser.evaluate(allPainted(cards, shown)).get<double>() - again;
            warmFirst = browser.evaluate(firstScreenOfRecord).at("at").get<double>() - again;

            // The peer: the browser alone, the same pictures in rows of the same layout.
            std::string rows = "<div style='width:480px;font:12px sans-serif'>";
            for (int row = 0; row <= kLibraries; ++row) {
                rows +=
                    "<div style='padding:12px 16px'><div>片库</div><div class='scroll' "
                    "style='display:flex;gap:12px;overflow-x:auto'>";
                for (int c = 0; c < 12; ++c) {
                    const int i = row == kLibraries ? c : row + c * kLibraries;
                    if (i >= items) break;
                    rows += "<img class='poster' style='width:124px;height:182px;object-fit:cover;flex:none' src='" +
                            emby.url("/Items/m" + std::to_string(i) + "/Images/Primary?tag=peer") + "'>";
                }
                rows += "</div></div>";
            }
            rows += "</div>";
            browser.show("<html><body style='margin:0'></body></html>");
            if (!browser.waitFor("document.readyState==='complete'"))
                throw std::runtime_error("the peer page never loaded");
            browser.evaluate(recordFrames("img.poster"));
            const double peerAt = browser
                                      .evaluate("(function(){const t=performance.now();document.body.innerHTML=" +
                                                json(rows).dump() + ";return t;})()")
                                      .get<double>();
            peerAll = browser.evaluate(allPainted("img.poster", 8)).get<double>() - peerAt;
            peerFirst = browser.evaluate(firstScreenOfRecord).at("at").get<double>() - peerAt;
        } catch (const std::exception& error) {
            failure = error.what();
        }
        done = true;
    });
    while (!done) {
        executor.runUntil([&] { return done.load() || wanted.load() != applied.load(); }, std::chrono::seconds(300));
        if (wanted.load() != applied.load()) {
            const int on = wanted.load();
            const auto started = Clock::now();
            if (!pressedAt) pressedAt = started;
            benchRoot->shown = on == 1;
            executor.runUntilIdle();
            showMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
            applied = on;
        }
    }
    person.join();
    const long long homeLongestMicros = longestWaitMicros.exchange(0);

    // ---- the library choice on the watch tab: the model fills its items and the grid's list is
    // gathered and grouped, as the tab's library page asks for it
    struct Choice {
        std::string name, id;
        double longestMs = 0, totalMs = 0;
        std::size_t groups = 0;
    };
    std::vector<Choice> choices = {{"one library (" + std::to_string(items / kLibraries) + " works)", "lib-1"},
                                   {"recently added (" + std::to_string(items) + " works)",
                                    EmbyModel::recentlyAddedLibraryID}};
    for (auto& choice : choices) {
        executor.runUntilIdle();
        longestWaitMicros = 0;
        const auto started = Clock::now();
        model->setItems({});
        auto chosen = platform::spawn(executor, model->selectLibrary(choice.id));
        const std::vector<EmbyMediaGroup>* grid = nullptr;
        executor.runUntil(
            [&] {
                grid = model->preparedLibraryItems(choice.id, EmbyMediaSort::recent, false);
                return chosen.isFinished() && grid != nullptr;
            },
            std::chrono::seconds(120));
        choice.totalMs = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
        executor.runUntilIdle();
        choice.longestMs = static_cast<double>(longestWaitMicros.load()) / 1000.0;
        choice.groups = grid ? grid->size() : 0;
        if (!grid || model->items->empty()) failure = "the library choice never filled " + choice.id;
    }
    sampled = true;
    sampler.join();
    if (!failure.empty()) {
        std::fprintf(stderr, "PosterShelvesBench: %s\n", failure.c_str());
        return 1;
    }
    std::printf("Library home over %d items in %d libraries: %d poster cards built; times from the shelves appearing\n",
                items, kLibraries, shown);
    std::printf("%-46s %16s %16s\n", "", "first screen ms", "all built ms");
    std::printf("%-46s %16.0f %16.0f\n", "app window, cold poster cache", appFirst, appAll);
    std::printf("%-46s %16.0f %16.0f\n", "app window, again (posters in memory)", warmFirst, warmAll);
    std::printf("%-46s %16.0f %16.0f\n", "peer: browser alone, same pictures (all 492)", peerFirst, peerAll);
    std::printf("window: %llu renders, %llu page updates\n", static_cast<unsigned long long>(window.renderCount()),
                static_cast<unsigned long long>(host.version()));
    std::printf("window's work showing the home: cold %.0f ms, again %.0f ms\n", showMs.size() > 0 ? showMs[0] : 0.0,
                showMs.size() > 2 ? showMs[2] : 0.0);
    std::printf("main executor, longest wait for a job: %.1f ms\n", static_cast<double>(homeLongestMicros) / 1000.0);
    for (const auto& choice : choices) {
        std::printf("library choice, %s: %zu groups in %.0f ms, main executor's longest wait %.1f ms (goal 50 ms)\n",
                    choice.name.c_str(), choice.groups, choice.totalMs, choice.longestMs);
    }
    std::printf("page, longest task: %.1f ms\n", appLongest);
    // The cold first screen's way, in ms from the press on the page's clock: the window's renders
    // and page updates, the cards' arrival on the page, their pictures' requests and arrival there,
    // and the app's own requests to the server.
    if (pressedAt && coldRecord.is_object()) {
        const double press = msOf(*pressedAt) + pageOffset;
        const double screen = coldRecord.at("at").get<double>() - press;
        const auto since = [&](Clock::time_point t) { return msOf(t) + pageOffset - press; };
        const auto firstAfter = [&](const std::vector<Clock::time_point>& list) {
            for (auto t : list)
                if (t >= *pressedAt) return since(t);
            return -1.0;
        };
        const auto countUntil = [&](const std::vector<Clock::time_point>& list) {
            return std::count_if(list.begin(), list.end(),
                                 [&](Clock::time_point t) { return t >= *pressedAt && since(t) <= screen; });
        };
        std::printf(
            "cold, ms from the press: window's first render %.0f, first page update %.0f, first card on the "
            "page %.0f, first screen %.0f (%ld renders and %ld page updates before it)\n",
            firstAfter(renderedAt), firstAfter(publishedAt), coldCardAt - press, screen,
            static_cast<long>(countUntil(renderedAt)), static_cast<long>(countUntil(publishedAt)));
        std::vector<std::string> rowsShown;
        for (const auto& card : coldRecord.at("cards")) {
            const std::string row = card.at("row").get<std::string>();
            if (std::find(rowsShown.begin(), rowsShown.end(), row) == rowsShown.end()) rowsShown.push_back(row);
        }
        for (const auto& row : rowsShown) {
            double seen = 0, askedFirst = 1e12, askedLast = 0, connected = 0, sent = 0, answered = 0, arrived = 0,
                   drawn = 0;
            int count = 0;
            for (const auto& card : coldRecord.at("cards")) {
                if (card.at("row").get<std::string>() != row) continue;
                ++count;
                seen = std::max(seen, card.at("seen").get<double>() - press);
                askedFirst = std::min(askedFirst, card.at("asked").get<double>() - press);
                askedLast = std::max(askedLast, card.at("asked").get<double>() - press);
                arrived = std::max(arrived, card.at("arrived").get<double>() - press);
                connected = std::max(connected, card.value("connected", 0.0) - press);
                sent = std::max(sent, card.value("sent", 0.0) - press);
                answered = std::max(answered, card.value("answered", 0.0) - press);
                drawn = std::max(drawn, card.at("drawn").get<double>() - press);
            }
            std::printf(
                "  %s: %d cards in sight by %.0f, their pictures asked %.0f to %.0f (connected by %.0f, sent by %.0f, "
                "answered by %.0f), arrived by %.0f, drawn by %.0f\n",
                row.c_str(), count, seen, askedFirst, askedLast, connected, sent, answered, arrived, drawn);
        }
        std::string tasks;
        for (const auto& task : coldRecord.value("tasks", json::array())) {
            const double start = task.at(0).get<double>() - press;
            if (start > screen) continue;
            tasks += (tasks.empty() ? "" : ", ") + std::to_string(static_cast<int>(start)) + "+" +
                     std::to_string(static_cast<int>(task.at(1).get<double>()));
        }
        std::printf("  the page's long tasks before the first screen (start+ms): %s\n",
                    tasks.empty() ? "none" : tasks.c_str());
        std::string frames;
        for (const auto& frame : coldRecord.value("frames", json::array())) {
            const double start = frame.at(0).get<double>() - press;
            if (start > screen) continue;
            char line[160];
            std::snprintf(line, sizeof line,
                          "%s%.0f+%.0f (scripts %.0f of which forced layout %.0f, style and layout %.0f)",
                          frames.empty() ? "" : ", ", start, frame.at(1).get<double>(), frame.at(3).get<double>(),
                          frame.at(4).get<double>(), frame.at(2).get<double>());
            frames += line;
            if (std::getenv("POSTER_BENCH_REQUESTS")) frames += " [" + frame.at(5).get<std::string>() + "]";
        }
        std::printf("  the page's long frames before the first screen: %s\n", frames.empty() ? "none" : frames.c_str());
        if (coldRecord.contains("resources")) {  // POSTER_BENCH_REQUESTS: each card and request of the page
            for (const auto& card : coldRecord.at("cards"))
                std::printf("    %s%s: seen %.0f asked %.0f sent %.0f arrived %.0f drawn %.0f\n",
                            card.value("name", std::string()).c_str(), card.value("awaited", false) ? " (awaited)" : "",
                            card.at("seen").get<double>() - press, card.at("asked").get<double>() - press,
                            card.value("sent", 0.0) - press, card.at("arrived").get<double>() - press,
                            card.at("drawn").get<double>() - press);
        }
        if (coldRecord.contains("resources"))
            for (const auto& r : coldRecord["resources"]) {
                const double t = r.at(1).get<double>() - press;
                if (t < -50 || t > screen) continue;
                std::printf("    %-26s start %5.0f connect %5.0f-%5.0f request %5.0f response %5.0f-%5.0f\n",
                            r.at(0).get<std::string>().c_str(), t, r.at(2).get<double>() - press,
                            r.at(3).get<double>() - press, r.at(4).get<double>() - press, r.at(5).get<double>() - press,
                            r.at(6).get<double>() - press);
            }
        std::lock_guard guard(askedLock);
        std::sort(askedAt.begin(), askedAt.end());
        const std::size_t screenCards = coldRecord.at("cards").size();
        if (askedAt.size() >= screenCards && screenCards > 0) {
            std::printf("  the app's poster requests to the server: first %.0f, the %zu-th %.0f, %zu in all\n",
                        since(askedAt.front()), screenCards, since(askedAt[screenCards - 1]), askedAt.size());
        }
    }
    std::printf("first screen of posters (cold): %s the 1000 ms goal\n", appFirst <= 1000 ? "within" : "OVER");
    std::printf("first screen of posters (cold), app over the browser alone: %.2fx (goal at most 1.5x)\n",
                peerFirst > 0 ? appFirst / peerFirst : 0.0);
    host.stop();
    return 0;
}
