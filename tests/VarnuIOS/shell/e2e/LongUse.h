#pragma once
// A member who keeps the window open for hours, in rounds of the same uses: a film's page opened,
// the film played and the player closed; the chat room entered and left, its sticker panel opened
// and closed and a message sent; the six tabs walked, pages pushed and popped, sheets, menus and
// the mini-app opened and closed; each game's screen entered and left. After each round the figures
// of what a use takes are read: the process's descriptors, threads, listening sockets (the engine's
// HLS servers among them) and resident memory, the window's open connections, the main executor's
// unfinished tasks and the clock's waiting timers, and the page's DOM nodes, event listeners and
// JS heap (after a collection). What one use takes must come back: the suites assert it, the
// benchmark prints the figures round by round.
#include <nlohmann/json.hpp>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/SystemClock.h"
#include "Platform/Network/URLSessionConfiguration.h"
#include "tests/VarnuIOS/shell/e2e/ScreenTour.h"
#include "tests/support/browser/PageSteps.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/core/LoopbackPort.h"

namespace varnu::testing {

struct LongUseFigures {
    std::size_t descriptors = 0, threads = 0;
    // TCP sockets of the process listening, and connections to the window's port.
    std::size_t listening = 0, windowConnections = 0;
    std::size_t liveTasks = 0, timers = 0;
    // The clock's waiting timers by what set them ("a task's sleep", or the code whose callback a
    // timer calls), and how many of them are a task's sleep: a loop of the app waiting for its next
    // turn holds one.
    std::multiset<std::string> timerKinds;
    std::size_t sleeps = 0;
    double residentMiB = 0;
    // What each descriptor is ("tcp to the portal", "pipe", "anon_inode:[eventfd]", ...), for a
    // failure to name the ones a level is exceeded by.
    std::multiset<std::string> descriptorKinds;
    // The page's: DOM nodes, JS event listeners, the JS heap in use.
    double nodes = 0, listeners = 0, heapMiB = 0;
    // Of those nodes, the elements in the document (the rest are out of it, held by the page's
    // script), and how many of them each identifier marks: for a failure to name what the page
    // holds beyond a level.
    std::size_t attachedElements = 0;
    std::map<std::string, std::size_t> identified;

    // The identifiers whose elements the page holds more of than `level` did, most first.
    std::string identifiedBeyond(const LongUseFigures& level) const {
        std::vector<std::pair<std::size_t, std::string>> grown;
        for (const auto& [identifier, count] : identified) {
            const auto was = level.identified.find(identifier);
            const std::size_t before = was == level.identified.end() ? 0 : was->second;
            if (count > before) grown.emplace_back(count - before, identifier);
        }
        std::sort(grown.rbegin(), grown.rend());
        std::string out = "elements in the document " + std::to_string(attachedElements) + " (then " +
                          std::to_string(level.attachedElements) + ")";
        for (std::size_t i = 0; i < grown.size() && i < 20; ++i)
            out += (i == 0 ? "; more of: " : ", ") + grown[i].second + " +" + std::to_string(grown[i].first);
        return out;
    }

    std::string line() const {
        char out[256];
        std::snprintf(
            out, sizeof out,
            "fds %zu threads %zu listening %zu window-connections %zu tasks %zu timers %zu (sleeps %zu) rss %.1f MiB | "
            "nodes %.0f listeners %.0f js-heap %.2f MiB",
            descriptors, threads, listening, windowConnections, liveTasks, timers, sleeps, residentMiB, nodes,
            listeners, heapMiB);
        return out;
    }
};

class LongUse : public ScreenTour {
protected:
    // ---- the process's own figures
    static std::size_t entriesIn(const std::filesystem::path& directory) {
        std::error_code error;
        std::size_t count = 0;
        for (auto it = std::filesystem::directory_iterator(directory, error);
             !error && it != std::filesystem::directory_iterator(); ++it)
            ++count;
        return count;
    }
    // The inodes of the process's sockets (what /proc/self/fd links to as "socket:[N]").
    static std::set<std::string> socketInodes() {
        std::set<std::string> inodes;
        std::error_code error;
        for (auto it = std::filesystem::directory_iterator("/proc/self/fd", error);
             !error && it != std::filesystem::directory_iterator(); ++it) {
            std::error_code unreadable;
            const std::string target = std::filesystem::read_symlink(it->path(), unreadable).string();
            if (!unreadable && target.starts_with("socket:[")) inodes.insert(target.substr(8, target.size() - 9));
        }
        return inodes;
    }
    // Counts the process's TCP sockets that listen, and those connected on the local port `port`.
    static void countSockets(std::uint16_t port, LongUseFigures& figures) {
        const auto mine = socketInodes();
        for (const TcpSocketLine& socket : tcpSockets()) {
            if (!mine.contains(socket.inode)) continue;
            if (socket.state == "0A") ++figures.listening;
            if (socket.state == "01" && socket.localPort == port) ++figures.windowConnections;
        }
    }
    // What each descriptor of the process is: a socket by its role (a TCP one by the port it is
    // on or connected to, named for the window and the fake servers), anything else by its link.
    std::multiset<std::string> descriptorKinds() const {
        struct Socket {
            std::string state;
            unsigned long local = 0, remote = 0;
        };
        std::map<std::string, Socket> tcp;
        std::set<unsigned long> listening;
        for (const TcpSocketLine& socket : tcpSockets()) {
            tcp[socket.inode] = {socket.state, socket.localPort, socket.remotePort};
            if (socket.state == "0A") listening.insert(socket.localPort);
        }
        const auto originPort = [](const std::string& origin) {
            const auto colon = origin.rfind(':');
            return colon == std::string::npos ? 0ul : std::strtoul(origin.c_str() + colon + 1, nullptr, 10);
        };
        const std::map<unsigned long, std::string> roles{{windowPort(), "the window"},
                                                         {originPort(portal.baseURL().absoluteString()), "the portal"},
                                                         {originPort(emby.origin()), "Emby"}};
        const auto named = [&](unsigned long port) {
            const auto role = roles.find(port);
            return role != roles.end() ? role->second : "port " + std::to_string(port);
        };
        std::multiset<std::string> kinds;
        std::error_code error;
        for (auto it = std::filesystem::directory_iterator("/proc/self/fd", error);
             !error && it != std::filesystem::directory_iterator(); ++it) {
            std::error_code unreadable;
            std::string target = std::filesystem::read_symlink(it->path(), unreadable).string();
            if (unreadable) continue;  // (the directory's own descriptor, closed by now)
            if (target.starts_with("socket:[")) {
                const auto found = tcp.find(target.substr(8, target.size() - 9));
                if (found == tcp.end()) {
                    target = "a socket (not TCP)";
                } else if (const Socket& socket = found->second; socket.state == "0A") {
                    target = "tcp listening (" + named(socket.local) + ")";
                } else if (listening.contains(socket.local)) {
                    target = "tcp accepted by " + named(socket.local) + " (state " + socket.state + ")";
                } else {
                    target = "tcp to " + named(socket.remote) + " (state " + socket.state + ")";
                }
            } else if (target.starts_with("pipe:[")) {
                target = "pipe";
            } else if (target.starts_with("/proc/")) {
                continue;  // (the listing's own)
            }
            kinds.insert(target);
        }
        return kinds;
    }
    // The kinds (of descriptor, of timer) `now` has more of than `level`, and those it has fewer of.
    static std::string kindsChanged(const std::multiset<std::string>& level, const std::multiset<std::string>& now) {
        std::string out;
        for (const auto& [sign, from, to] : {std::tuple{"+", &level, &now}, std::tuple{"-", &now, &level}})
            for (auto it = to->begin(); it != to->end(); it = to->upper_bound(*it))
                if (const auto more = to->count(*it) - std::min(to->count(*it), from->count(*it)); more > 0)
                    out += std::string(out.empty() ? "" : ", ") + sign + std::to_string(more) + " " + *it;
        return out;
    }
    // What the clock's waiting timers are, by the type of their callbacks: a sleep of a task, or
    // the function that set the timer (a server's deadline, a queue's delayed job).
    static std::multiset<std::string> timerKinds() {
        std::multiset<std::string> kinds;
        for (const auto& [type, count] : platform::systemClock().scheduledTimerKinds()) {
            const bool sleep = type.starts_with("platform::SleepAwaiter::");
            const std::string kind = sleep ? "a task's sleep" : "a timer of " + type.substr(0, type.find('('));
            for (std::size_t i = 0; i < count; ++i) kinds.insert(kind);
        }
        return kinds;
    }
    static std::size_t sleepsIn(const std::multiset<std::string>& kinds) { return kinds.count("a task's sleep"); }
    static double residentMiB() {
        malloc_trim(0);
        std::ifstream in("/proc/self/statm");
        long pages = 0, resident = 0;
        in >> pages >> resident;
        return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
    }

    // What the process holds now (read from the person's thread: the app runs on the main one).
    LongUseFigures processFigures() const {
        LongUseFigures figures;
        figures.descriptors = entriesIn("/proc/self/fd");
        figures.threads = entriesIn("/proc/self/task");
        countSockets(windowPort(), figures);
        figures.liveTasks = platform::mainExecutor().lifetime()->liveRoots();
        figures.timerKinds = timerKinds();
        figures.timers = figures.timerKinds.size();
        figures.sleeps = sleepsIn(figures.timerKinds);
        figures.residentMiB = residentMiB();
        figures.descriptorKinds = descriptorKinds();
        return figures;
    }
    // The process's figures once the app is at rest: every task of the main executor waiting for
    // its next turn on a timer. A page's load (a reload takes the scene to the background and back)
    // starts the app's foreground work again: the account's loop and the watch tab's make a pass of
    // portal and server reads before they sleep, and the page's first reads run beside them. A level
    // read in that moment counts those reads as tasks and lacks the loops' sleeps, and the app,
    // back at rest, stands above it for good (two sleeps more, three tasks fewer, once under load).
    LongUseFigures figuresAtRest() const {
        LongUseFigures figures;
        const auto atRest = [&] {
            if (sleepsIn(timerKinds()) < platform::mainExecutor().lifetime()->liveRoots()) return false;
            figures = processFigures();
            return figures.sleeps >= figures.liveTasks;
        };
        if (!eventually(atRest, std::chrono::seconds(60))) {
            figures = processFigures();
            std::string kinds;
            const auto& all = figures.timerKinds;
            for (auto it = all.begin(); it != all.end(); it = all.upper_bound(*it))
                kinds += (kinds.empty() ? "" : ", ") + std::to_string(all.count(*it)) + " " + *it;
            throw std::runtime_error("the app's tasks never all waited for their next turn: " + figures.line() +
                                     " (timers: " + kinds + ")");
        }
        return figures;
    }
    std::uint16_t windowPort() const {
        const std::string address = url();
        const auto start = address.find(':', address.find("//")) + 1;
        return static_cast<std::uint16_t>(std::stoul(address.substr(start, address.find('/', start) - start)));
    }

    // The process's figures and the page's, after a garbage collection in the page.
    LongUseFigures figures(HeadlessChromium& browser) const { return withPageFigures(browser, processFigures()); }
    // The same once the app is at rest (figuresAtRest()): a level to hold later figures to.
    LongUseFigures figuresAtRest(HeadlessChromium& browser) const { return withPageFigures(browser, figuresAtRest()); }
    // `out` with the page's figures, read after a garbage collection in the page.
    static LongUseFigures withPageFigures(HeadlessChromium& browser, LongUseFigures out) {
        // The console's messages hold on to what they name (an element a warning speaks of): a
        // member's browser without DevTools keeps none of it.
        browser.devtools("Runtime.discardConsoleEntries", nlohmann::json::object());
        browser.devtools("Performance.enable", nlohmann::json::object());
        browser.devtools("HeapProfiler.collectGarbage", nlohmann::json::object());
        const auto metrics = browser.devtools("Performance.getMetrics", nlohmann::json::object());
        for (const auto& metric : metrics.value("metrics", nlohmann::json::array())) {
            const std::string name = metric.value("name", "");
            const double value = metric.value("value", 0.0);
            if (name == "Nodes") out.nodes = value;
            if (name == "JSEventListeners") out.listeners = value;
            if (name == "JSHeapUsedSize") out.heapMiB = value / (1024.0 * 1024.0);
        }
        const auto page = browser.evaluate(
            "(function(){const ids=Object.create(null);document.querySelectorAll('[data-testid]').forEach(function(e){"
            "const k=e.dataset.testid;ids[k]=(ids[k]||0)+1;});"
            "return {attached:document.getElementsByTagName('*').length,ids:ids};})()");
        if (page.is_object()) {
            if (page["attached"].is_number()) out.attachedElements = page["attached"].get<std::size_t>();
            if (page["ids"].is_object())
                for (const auto& [identifier, count] : page["ids"].items())
                    if (count.is_number()) out.identified[identifier] = count.get<std::size_t>();
        }
        return out;
    }

    // What the process holds beyond `level` (empty once it is back there): descriptors, listening
    // sockets, window connections, tasks and timers no more than then, and no more threads of a
    // name than then but for one: a process-wide queue a later round started first (the engine's
    // reader watchdogs' queue starts at their first firing) is no thread a use leaves behind.
    std::string beyond(const LongUseFigures& level, const std::multiset<std::string>& levelThreads) const {
        const auto now = processFigures();
        std::string out;
        const auto more = [&](const char* what, std::size_t was, std::size_t is) {
            if (is > was)
                out += std::string(out.empty() ? "" : ", ") + what + " " + std::to_string(is) + " > " +
                       std::to_string(was);
        };
        // The app's connections to the portal are the keep-alive pool of its HTTP session: a page's
        // load asks several things of the portal at once, and how many connections stay after that
        // depends on the order the answers came in (libcurl keeps an idle one only while it has few
        // enough for the transfers it runs), so a page opened anew can keep one more than the page
        // the level was read in, for good. They are held to the session's bound per host, not to
        // the level; each is two descriptors here (the fake portal's end too) and a thread of the
        // fake's.
        const auto portalConnections = [](const LongUseFigures& figures) {
            return figures.descriptorKinds.count("tcp to the portal (state 01)");
        };
        const auto portalDescriptors = [&](const LongUseFigures& figures) {
            return portalConnections(figures) + figures.descriptorKinds.count("tcp accepted by the portal (state 01)");
        };
        const std::size_t poolBound = platform::URLSessionConfiguration{}.httpMaximumConnectionsPerHost;
        const std::size_t levelPool = portalConnections(level), pool = portalConnections(now);
        more("descriptors beside the portal's pool", level.descriptors - portalDescriptors(level),
             now.descriptors - portalDescriptors(now));
        if (now.descriptors - portalDescriptors(now) > level.descriptors - portalDescriptors(level))
            out += " (" + kindsChanged(level.descriptorKinds, now.descriptorKinds) + ")";
        more("connections to the portal", std::max(levelPool, poolBound), pool);
        more("listening sockets", level.listening, now.listening);
        more("window connections", level.windowConnections, now.windowConnections);
        more("tasks", level.liveTasks, now.liveTasks);
        more("timers", level.timers, now.timers);
        if (now.timers > level.timers) out += " (" + kindsChanged(level.timerKinds, now.timerKinds) + ")";
        const auto threads = threadNames();
        // (The fake servers' connection threads keep the program's name.)
        std::string program;
        std::getline(std::ifstream("/proc/self/comm"), program);
        for (auto it = threads.begin(); it != threads.end(); it = threads.upper_bound(*it)) {
            // The window server's workers are a pool that keeps what the most requests at once
            // started, up to the 16 requests it answers at once: a page that asked more at once than
            // before (a reload's burst) leaves more of them, and none of them is left behind. The
            // window's connections are counted above.
            const std::size_t allowed = *it == "varnu-window.co"
                                            ? std::max<std::size_t>(levelThreads.count(*it) + 1, 16)
                                            : levelThreads.count(*it) + 1 +
                                                  (*it == program ? pool - std::min(pool, levelPool) : 0);
            if (threads.count(*it) > allowed)
                more(("threads named " + *it).c_str(), levelThreads.count(*it), threads.count(*it));
        }
        return out;
    }
    static std::multiset<std::string> threadNames() {
        std::multiset<std::string> names;
        std::error_code error;
        for (auto it = std::filesystem::directory_iterator("/proc/self/task", error);
             !error && it != std::filesystem::directory_iterator(); ++it) {
            std::ifstream in(it->path() / "comm");
            std::string name;
            std::getline(in, name);
            names.insert(name);
        }
        return names;
    }

    std::size_t listeningWhilePlaying = 0;

    // ---- the rounds (each begins and ends on the watch home, or the tab it names)

    // A film's page from the favourites' shelf, the film played until its picture shows, the
    // player closed and the page left. While the film plays, the most sockets the process has
    // listening (the engine's HLS server among them) is kept in listeningWhilePlaying.
    void filmRound(HeadlessChromium& browser) {
        using std::chrono::seconds;
        tap(browser, "tab.watch");
        see(browser, present("watch.routeButton") + "&&" + present("continue.card.0"), "the watch home", seconds(60));
        reveal(browser, "favorite.card.0");
        tap(browser, "favorite.card.0");
        see(browser, present("detail.title") + "&&" + present("detail.play"), "the film's page", seconds(60));
        tap(browser, "detail.play");
        see(browser, present("player.screen"), "the player", seconds(60));
        see(browser, "document.querySelector('[data-surface] video,[data-surface] canvas')!==null", "the picture",
            seconds(60));
        see(browser, absent("player.loading"), "the film's first picture", seconds(60));
        listeningWhilePlaying = std::max(listeningWhilePlaying, processFigures().listening);
        page::leaveFullscreen(browser, present("player.screen"));
        browser.pressKey("Escape");
        see(browser, absent("player.screen"), "the player closed", seconds(30));
        tap(browser, "detail.back");
        see(browser, absent("detail.page") + "&&" + present("favorite.card.0"), "the watch home again");
    }

    // The chat room entered, its sticker panel opened and closed, a message sent, the room left.
    static void chatRound(HeadlessChromium& browser, int round) {
        tap(browser, "tab.chat");
        // The room shows its latest messages: the first ones leave it after a few dozen rounds.
        see(browser, present("chat.timeline") + "&&" + present("chat.composer"), "the chat room");
        tap(browser, "chat.emoji");
        see(browser, present("chat.mediaPanel") + "&&" + present("chat.mediaKind"), "the media panel");
        browser.click(control("chat.mediaKind") + " .seg[aria-checked=true] + .seg");
        see(browser, present("chat.stickerPicker"), "the sticker picker");
        tap(browser, "chat.emoji");
        see(browser, absent("chat.mediaPanel"), "the media panel closed");
        const std::string said = "第 " + std::to_string(round) + " 轮";
        page::typeInto(browser, "chat.input", said);
        page::tapOffered(browser, "chat.send");
        see(browser, field("chat.input") + ".value===''&&" + page::pageShows(said), "the message sent");
        browser.click(browser.centreOf(control("chat.timeline")));
        see(browser, page::drawn("tab.home"), "the keyboard down");
        tap(browser, "tab.home");
        see(browser, present("screen.home") + "&&" + absent("chat.composer"), "the room left");
    }

    // The six tabs, a page pushed and popped under three of them, a sheet, a menu and the mini-app.
    static void tabsRound(HeadlessChromium& browser) {
        using std::chrono::seconds;
        tap(browser, "tab.home");
        see(browser, present("screen.home") + "&&" + present("home.wallet"), "the home tab");
        tap(browser, "miniApp.launcher");
        see(browser, present("miniApp.panel"), "the mini-app's panel");
        tap(browser, "miniApp.close");
        see(browser, absent("miniApp.panel"), "the panel closed");
        tap(browser, "home.wallet");
        see(browser, present("wallet.back"), "the wallet");
        tap(browser, "wallet.back");
        see(browser, absent("wallet.back"), "the home tab again");
        tap(browser, "tab.games");
        see(browser, present("lobby.table.zhajinhua.70"), "the lobby", seconds(60));
        tap(browser, "tab.watch");
        see(browser, present("watch.routeButton") + "&&" + present("continue.card.0"), "the watch home", seconds(60));
        tap(browser, "watch.more");
        see(browser, present("watch.more.sort"), "the watch menu");
        tap(browser, "watch.more.sort");
        see(browser, present("watch.sortSheet"), "the sort sheet");
        tap(browser, "watch.sortSheet.done");
        see(browser, absent("watch.sortSheet"), "the sort sheet closed");
        tap(browser, "tab.resources");
        see(browser, present("screen.resources") + "&&" + present("resources.loginCard"), "the resources tab");
        tap(browser, "resources.importCookie");
        see(browser, present("cookie.sheet"), "the cookie sheet");
        tap(browser, "cookie.close");
        see(browser, absent("cookie.sheet"), "the cookie sheet closed");
        tap(browser, "tab.chat");
        see(browser, present("chat.composer"), "the chat room");
        tap(browser, "tab.profile");
        see(browser, present("screen.profile") + "&&" + present("profile.row.appearance"), "the profile hub");
        tap(browser, "profile.row.appearance");
        see(browser, present("page.appearance"), "the appearance page");
        browser.click("button.back");
        see(browser, absent("page.appearance") + "&&" + present("profile.row.appearance"), "the profile hub again");
        tap(browser, "tab.home");
        see(browser, present("screen.home"), "the home tab again");
    }

    // Each game's screen from the lobby, entered and left.
    static void gamesRound(HeadlessChromium& browser) {
        using std::chrono::seconds;
        tap(browser, "tab.games");
        see(browser, present("lobby.table.zhajinhua.70"), "the lobby", seconds(60));
        tap(browser, "lobby.card.zhajinhua.enter");
        see(browser, present("game.sheet.zhajinhua"), "the zhajinhua page");
        tap(browser, "game.back");
        see(browser, absent("game.sheet.zhajinhua"), "the lobby again");
        for (const auto& [opener, closer] :
             {std::pair<std::string, std::string>{"lobby.card.lucky.enter", "lucky.close"},
              {"lobby.card.horse.enter", "horse.close"}}) {
            tap(browser, opener);
            see(browser, present(closer), "the game of " + opener);
            tap(browser, closer);
            see(browser, absent(closer), "the lobby again");
        }
        for (const auto& [game, opener] : {std::pair<std::string, std::string>{"dice", "lobby.card.dice.enter"},
                                           {"scratch", "lobby.card.scratch.enter"},
                                           {"texas", "texas.lobby.open"}}) {
            tap(browser, opener);
            see(browser, present("game.back"), "the " + game + " game");
            // The dice forum's notice is awaited; another game's comes with its screen if at all.
            if (game == "dice") see(browser, present("dice.alert.ok"), "the dice forum's notice");
            else settle(browser);
            if (browser.evaluateBool(present(game + ".alert.ok"))) {
                tap(browser, game + ".alert.ok");
                see(browser, absent(game + ".alert.ok"), "the notice closed");
            }
            tap(browser, "game.back");
            see(browser, present("lobby.card.zhajinhua.enter") + "&&" + absent("game.back"), "the lobby again");
        }
        tap(browser, "tab.home");
        see(browser, present("screen.home"), "the home tab again");
    }
};

}  // namespace varnu::testing
