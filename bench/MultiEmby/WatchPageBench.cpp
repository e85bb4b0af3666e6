// The multi-server watch page of a member with 30 servers of their own, 200 works on each (four
// libraries of 50 films and the recently-added shelf of each server: 150 shelf rows), in the
// member's browser (the full Chromium) at a phone's size. The store holds every server's snapshot
// as after a refresh; every poster and picture comes from a fake Emby server (200 JPEG pictures
// of 240 × 360, a distinct address per work and server, so nothing is shared in the caches).
// Measured in one run:
// - the first screen of posters: from the moment the page is asked to show the watch page until
//   every poster card in the viewport shows its decoded picture (goal: within 1000 ms);
// - scrolling: the person turns the wheel down through all 150 rows and back up, a notch every
//   16 ms; the main executor's longest wait (a job queued every 5 ms, from queueing to running)
//   while the page scrolls (goal: never over 100 ms), the page's longest task, and how far the
//   page built its rows. WATCH_BENCH_TRACE=<file> keeps the browser's trace of the scrolling.
// Usage: MultiEmbyWatchPageBench [servers] [works per server]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/ThreadPool.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Security/Keychain.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/WindowHost.h"
#include "VarnuIOS/emby/EmbyClient.h"
#include "VarnuIOS/emby/library/EmbyMediaLibraryCache.h"
#include "VarnuIOS/emby/library/EmbyModel.h"
#include "VarnuIOS/multiemby/MobileMultiEmbyStore.h"
#include "VarnuIOS/watch/multiemby/MobileMultiEmbyWatch.h"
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

constexpr int kLibraries = 4;
constexpr int kPictures = 200;
constexpr int kRecent = 12;

// Resolves with the page time at which every poster card of `selector` in the viewport shows a
// decoded picture (at least `minimum` of them).
std::string firstScreen(const std::string& selector, int minimum) {
    return "new Promise(done=>{const look=()=>{const cards=[...document.querySelectorAll(" + json(selector).dump() +
           ")].filter(c=>{const r=c.getBoundingClientRect();return "
           "r.width>0&&r.bottom>0&&r.top<innerHeight&&r.right>0&&r.left<innerWidth;});if(cards.length>=" +
           std::to_string(minimum) +
           "&&cards.every(c=>{const i=c.matches('img')?c:c.querySelector('img');return "
           "!!i&&i.complete&&i.naturalWidth>0;}))return "
           "done(performance.now());requestAnimationFrame(look);};look();})";
}
// Starts collecting the page's long tasks from now on; `window.longest` holds the longest,
// `window.longCount` and `window.longTotal` how many there were and the time they took.
const char* watchLongTasks =
    "window.longest=0;window.longCount=0;window.longTotal=0;new PerformanceObserver(l=>{for(const e of "
    "l.getEntries()){window.longest=Math.max(window.longest,e.duration);window.longCount+=1;"
    "window.longTotal+=e.duration;}}).observe({type:'longtask'});true";
// The highest shelf row index built in the page, -1 for none.
const char* highestRow =
    "Math.max(-1,...[...document.querySelectorAll('[data-testid^=\"multiWatch.shelf.\"]')].map(e=>{const "
    "m=/^multiWatch\\.shelf\\.(\\d+)$/.exec(e.dataset.testid);return m?+m[1]:-1;}))";

// The window's root: a waiting page until the bench shows the watch page.
class BenchRoot : public View {
public:
    Node body() override {
        if (!shown.get()) return Text("等待").accessibilityIdentifier("bench.waiting");
        return view<MobileMultiEmbyWatch>(destination.binding());
    }
    State<bool> shown{this, false};
    State<std::optional<MobileMultiEmbyDestination>> destination{this, std::nullopt};
};

}  // namespace

int main(int argc, char** argv) {
    const int servers = argc > 1 ? std::clamp(std::atoi(argv[1]), 1, 30) : 30;
    const int works = argc > 2 ? std::max(kLibraries, std::atoi(argv[2])) : 200;
    if (!HeadlessChromium::find(varnu::testing::ChromiumBuild::full)) {
        std::fprintf(stderr, "%s\n", HeadlessChromium::missingMessage().c_str());
        return 1;
    }
    varnu::testing::ScratchDirectory scratch("multi-emby-watch-bench");
    ::setenv("VARNU_HOME", scratch.path().c_str(), 1);  // a cold poster cache of our own
    platform::Keychain::setShared(std::make_shared<platform::Keychain>(scratch.path() / "keychain"));

    // ---- the pictures: one fake server answers every image of every work
    FakeEmbyServer emby;
    std::vector<std::string> pictures(kPictures);
    for (int i = 0; i < kPictures; ++i) pictures[static_cast<std::size_t>(i)] = varnu::bench::posterJPEG(i);
    emby.on("GET", "/Items/*/Images/*", [&pictures](const varnu::testing::FakeEmbyRequest& request) {
        // "/Items/s<server>-m<work>/Images/..."
        const std::string id = request.path.substr(7, request.path.find('/', 7) - 7);
        const auto at = id.find("-m");
        const int work = at == std::string::npos ? 0 : std::atoi(id.c_str() + at + 2);
        varnu::testing::LoopbackResponse answer;
        answer.body = pictures[static_cast<std::size_t>(work % kPictures)];
        answer.header("Content-Type", "image/jpeg");
        return answer;
    });

    // ---- the app: the community's model (not signed in) and the store with every snapshot
    platform::MainExecutor executor;
    platform::UserDefaults defaults(scratch.path() / "settings.json");
    EmbyMediaLibraryCache libraryCache(scratch.path() / "library-cache");
    EmbyClientOptions options;
    options.defaults = &defaults;
    EmbyModelServices services;
    services.executor = &executor;
    services.defaults = &defaults;
    services.libraryCache = &libraryCache;
    services.worker = &platform::sharedPool();  // as the app gives it
    auto native = EmbyModel::make(std::make_shared<EmbyClient>(std::nullopt, false, options), EmbySessionStore{},
                                  nullptr, true, services);
    MobileMultiEmbyStoreServices storeServices;
    storeServices.executor = &executor;
    storeServices.defaults = &defaults;
    storeServices.modelServices = services;
    auto store = std::make_shared<MobileMultiEmbyStore>(storeServices);

    std::vector<MobileEmbyAccount> accounts;
    std::map<platform::UUID, MobileMultiEmbyStore::Snapshot> snapshots;
    for (int s = 0; s < servers; ++s) {
        const std::string key = "s" + std::to_string(s);
        MobileEmbyAccount account{platform::UUID(), "server-" + key, "user-" + key, emby.serverURL(),
                                  "服务器 " + std::to_string(s + 1)};
        store->sessions[account.id] = EmbySession{emby.serverURL(), "token-" + key, "user-" + key, "member",
                                                  "device-bench"};
        MobileMultiEmbyStore::Snapshot snapshot;
        std::vector<MobileEmbyShelf> libraries(kLibraries);
        for (int k = 0; k < kLibraries; ++k) {
            libraries[static_cast<std::size_t>(k)].account = account;
            libraries[static_cast<std::size_t>(k)].library = EmbyLibrary{key + "-lib-" + std::to_string(k),
                                                                         "片库 " + std::to_string(k + 1), "movies"};
        }
        MobileEmbyShelf recent;
        recent.account = account;
        recent.library = EmbyLibrary{"recent", "最近添加", ""};
        recent.recent = true;
        std::vector<EmbyMediaItem> recentItems;
        std::vector<std::vector<EmbyMediaItem>> libraryItems(kLibraries);
        for (int w = 0; w < works; ++w) {
            EmbyMediaItem item;
            item.id = key + "-m" + std::to_string(w);
            item.name = "影片 " + std::to_string(s + 1) + "-" + std::to_string(w + 1);
            item.type = "Movie";
            item.year = 1990 + w % 35;
            item.posterURL = emby.url("/Items/" + item.id + "/Images/Primary?tag=p" + std::to_string(w));
            if (w < kRecent) recentItems.push_back(item);
            libraryItems[static_cast<std::size_t>(w % kLibraries)].push_back(std::move(item));
        }
        recent.items = std::move(recentItems);
        for (int k = 0; k < kLibraries; ++k)
            libraries[static_cast<std::size_t>(k)].items = std::move(libraryItems[static_cast<std::size_t>(k)]);
        snapshot.shelves.push_back(std::move(recent));
        for (auto& shelf : libraries) {
            shelf.total = static_cast<std::int64_t>(shelf.items.size());
            snapshot.shelves.push_back(std::move(shelf));
        }
        snapshots[account.id] = std::move(snapshot);
        accounts.push_back(std::move(account));
    }
    store->accounts = accounts;
    store->snapshots = snapshots;
    const std::size_t rows = store->shelves(false).size();

    auto benchRoot = std::make_shared<BenchRoot>();
    Node root = ViewNode(benchRoot, "BenchRoot");
    root.environmentObject(native);
    root.environmentObject(store);
    Window window(root, &executor);
    executor.runUntilIdle();
    WindowHost host(window, {.title = "bench"});
    host.start();

    // ---- the main executor's responsiveness, sampled from the start; reset when scrolling starts
    std::atomic<bool> done{false};
    std::atomic<long long> longestWaitMicros{0};
    std::thread sampler([&] {
        while (!done) {
            const auto queued = Clock::now();
            executor.enqueue([queued, &longestWaitMicros] {
                const long long waited =
                    std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - queued).count();
                long long seen = longestWaitMicros.load();
                while (waited > seen && !longestWaitMicros.compare_exchange_weak(seen, waited)) {
                }
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });

    const std::string posters = "[data-testid^=\"multiWatch.shelf.\"][data-testid*=\".poster.\"]";
    double pageHeight = 0;
    double first = 0, showingWait = 0, scrollWait = 0, scrollLongest = 0, scrollSeconds = 0, scrolledTo = 0;
    int scrollLongCount = 0;
    double scrollLongTotal = 0;
    json pageBefore, pageAfter;  // the page's own account of its updates (window.varnuWindow)
    int visible = 0, deepest = -1, deepestAtEnd = -1;
    std::atomic<bool> wanted{false};
    std::string failure;
    std::thread person([&] {
        try {
            HeadlessChromium browser(430, 932, varnu::testing::ChromiumBuild::full);
            browser.open(host.url());
            if (!browser.waitFor("document.readyState!=='loading'&&!!window.varnuWindow&&window.varnuWindow.patches>=1",
                                 std::chrono::seconds(60)))
                throw std::runtime_error("the page never showed the window");
            // The first screen: timed in the page from just before the app is asked.
            const double asked = browser.evaluate("performance.now()").get<double>();
            wanted = true;
            first = browser.evaluate(firstScreen(posters, 4)).get<double>() - asked;
            visible = browser
                          .evaluate("[..." + std::string("document.querySelectorAll(") + json(posters).dump() +
                                    ")].filter(c=>{const r=c.getBoundingClientRect();return "
                                    "r.bottom>0&&r.top<innerHeight&&r.right>0&&r.left<innerWidth;}).length")
                          .get<int>();
            showingWait = static_cast<double>(longestWaitMicros.load()) / 1000.0;

            // Scrolling: down through every row, then back to the top, a notch every 16 ms.
            browser.evaluate(watchLongTasks);
            pageBefore = browser.evaluate("JSON.parse(JSON.stringify(window.varnuWindow))");
            // WATCH_BENCH_TRACE=<file>: the browser's trace of the scrolling (the page's tasks,
            // layouts and the script's samples).
            const char* trace = std::getenv("WATCH_BENCH_TRACE");
            if (trace)
                browser.startTrace({"toplevel", "devtools.timeline", "disabled-by-default-devtools.timeline",
                                    "v8.execute", "disabled-by-default-v8.cpu_profiler", "blink"});
            longestWaitMicros = 0;
            const auto started = Clock::now();
            const varnu::testing::Point over{215, 600};
            pageHeight = browser.evaluate("document.querySelector('[data-testid=\"multiWatch.scroll\"]').scrollHeight")
                             .get<double>();
            const int notches = static_cast<int>(pageHeight / 240) + 4;
            for (int direction : {1, -1}) {
                for (int n = 0; n < notches; ++n) {
                    browser.wheel(over, 0, 240 * direction);
                    if (direction == 1 && n % 20 == 0)
                        deepest = std::max(deepest, static_cast<int>(browser.evaluate(highestRow).get<double>()));
                    std::this_thread::sleep_for(std::chrono::milliseconds(16));
                }
                if (direction == 1) {
                    browser.waitFor(std::string(highestRow) + ">=" + std::to_string(rows - 1),
                                    std::chrono::seconds(10));
                    deepestAtEnd = static_cast<int>(browser.evaluate(highestRow).get<double>());
                    scrolledTo = browser
                                     .evaluate(
                                         "document.querySelector('[data-testid=\"multiWatch.scroll\"]').scrollTop")
                                     .get<double>();
                }
            }
            browser.waitFor("document.querySelector('[data-testid=\"multiWatch.scroll\"]').scrollTop===0");
            browser.evaluate("new Promise(r=>setTimeout(r,200))");
            scrollSeconds = std::chrono::duration<double>(Clock::now() - started).count();
            scrollWait = static_cast<double>(longestWaitMicros.load()) / 1000.0;
            scrollLongest = browser.evaluate("window.longest").get<double>();
            scrollLongCount = browser.evaluate("window.longCount").get<int>();
            scrollLongTotal = browser.evaluate("window.longTotal").get<double>();
            pageAfter = browser.evaluate("JSON.parse(JSON.stringify(window.varnuWindow))");
            if (trace) std::ofstream(trace) << browser.endTrace().dump();
        } catch (const std::exception& error) {
            failure = error.what();
        }
        done = true;
    });
    executor.runUntil([&] { return done.load() || wanted.load(); }, std::chrono::seconds(300));
    if (wanted.load()) {
        benchRoot->shown = true;
    }
    executor.runUntil([&] { return done.load(); }, std::chrono::seconds(600));
    person.join();
    sampler.join();
    host.stop();
    if (!failure.empty()) {
        std::fprintf(stderr, "MultiEmbyWatchPageBench: %s\n", failure.c_str());
        return 1;
    }
    std::printf("Multi-server watch page: %d servers x %d works, %zu shelf rows, phone window 430x932\n", servers,
                works, rows);
    std::printf("first screen of posters (%d cards, cold caches): %.0f ms from asking: %s the 1000 ms goal\n", visible,
                first, first <= 1000 ? "within" : "OVER");
    std::printf("main executor, longest wait while the page came on: %.1f ms\n", showingWait);
    std::printf(
        "scrolling down through every row and back up (%.1f s, to %.0f of %.0f px): rows built up to %d of %zu\n",
        scrollSeconds, scrolledTo, pageHeight, std::max(deepest, deepestAtEnd), rows - 1);
    std::printf("main executor, longest wait while scrolling: %.1f ms: %s the 100 ms goal\n", scrollWait,
                scrollWait <= 100 ? "within" : "OVER");
    std::printf("page, longest task while scrolling: %.1f ms (%d long tasks, %.0f ms in all)\n", scrollLongest,
                scrollLongCount, scrollLongTotal);
    // The page's own time applying the updates that came while it scrolled: the patches alone, and
    // the passes that applied them with the page's work after each (scroll views, lazy rows, ...).
    const auto delta = [&](const char* name) { return pageAfter.value(name, 0.0) - pageBefore.value(name, 0.0); };
    if (pageAfter.contains("passMs"))
        std::printf("page, applying updates while scrolling: %.0f passes of %.0f updates, %.0f ms (patches %.0f ms)\n",
                    delta("frames"), delta("patches"), delta("passMs"), delta("patchMs"));
    // What the page sent the window meanwhile (its scroll positions, what came into view, ...).
    if (pageAfter.contains("sent")) {
        const auto sent = [&](const char* name) {
            return pageAfter["sent"].value(name, 0.0) - pageBefore["sent"].value(name, 0.0);
        };
        std::printf("page, events to the window while scrolling: %.0f events in %.0f requests, %.0f bytes\n",
                    sent("events"), sent("requests"), sent("bytes"));
    }
    std::printf("window: %llu renders, %llu page updates\n", static_cast<unsigned long long>(window.renderCount()),
                static_cast<unsigned long long>(host.version()));
    return first <= 1000 && scrollWait <= 100 ? 0 : 2;
}
