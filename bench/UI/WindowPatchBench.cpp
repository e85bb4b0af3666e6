// What a window update costs, measured in real Chromium against the window host, in one run:
// - Chat room: the chat timeline (the app's own ChatTimelineView and message rows) with 400
//   messages; one new message arrives at a time. Per message: the bytes of the update on the
//   stream, the time from the model change to the new row drawn in the page (the page stamps the
//   first animation frame after the row is in its document; both clocks are the machine's), and the
//   page's own time to apply the update. Beside it, the whole room as the first update sends it.
// - Idle room: the same room while its refresh publishes the unchanged list every second, as the
//   app does: the updates and bytes sent, and the process's CPU time (all threads) over the time.
// - Player screen: a screen whose time label and position change four times a second: the bytes
//   of each update and the process's CPU time.
// Usage: WindowPatchBench [messages=10] [idle seconds=10] [player seconds=5]
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/WindowHost.h"
#include "VarnuIOS/chatroom/ChatTimelineView.h"
#include "bench/support/ChatRoomMessages.h"
#include "tests/Platform/UI/HttpTestClient.h"
#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/core/TestEnvironment.h"

using namespace platform::ui;
using varnu::PortalChatMessage;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRoomSize = 400;

using varnu::bench::roomMessage;

// The chat tab's room: a header, the timeline of the room's messages and a field under it.
class Room : public View {
public:
    explicit Room(platform::UserDefaults* defaults) : defaults_(defaults) {
        std::vector<PortalChatMessage> first;
        for (std::int64_t id = 1; id <= kRoomSize; ++id) first.push_back(roomMessage(id));
        messages = std::move(first);
    }
    Node body() override {
        Node header = VStack(HorizontalAlignment::leading, 6,
                             {Text("Varnu 公共聊天室").font(Font::title3().bold()), Text("默认昵称 · 长按消息可回复")});
        header.padding(20);
        Node timeline = view<varnu::ChatTimelineView>(
            messages.get(), nullptr, false, scrollRequest_, [](const PortalChatMessage&) {}, header, defaults_);
        timeline.frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity});
        Node field = TextField("说点什么…", draft.binding());
        field.padding(10).accessibilityIdentifier("chat.input");
        return VStack(HorizontalAlignment::center, 0, {timeline, field});
    }
    // One new message.
    void receive() {
        std::vector<PortalChatMessage> list = messages.get();
        list.push_back(roomMessage(list.back().id + 1));
        messages = std::move(list);
    }
    // The refresh of an unchanged room: the same list published again.
    void republish() { messages = messages.get(); }

    State<std::vector<PortalChatMessage>> messages{this, {}};
    State<std::string> draft{this, ""};

private:
    platform::UserDefaults* defaults_;
    platform::UUID scrollRequest_;
};

std::string clockText(int seconds) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d", seconds / 60, seconds % 60);
    return text;
}

// A player-like screen: a title, a picture's place, the position slider with the time labels,
// the controls and a list of episodes; the position moves four times a second.
class Player : public View {
public:
    Node body() override {
        const int at = quarterSeconds.get();
        std::vector<int> episodes;
        for (int i = 1; i <= 24; ++i) episodes.push_back(i);
        Node list = VStack(HorizontalAlignment::leading, 8,
                           {ForEach(
                               episodes, [](int e) { return e; },
                               [](int e) {
                                   return HStack({Image("play.fill"), Text("第 " + std::to_string(e) + " 集"), Spacer(),
                                                  Text("45:00").font(Font::caption())})
                                       .padding(8);
                               })});
        return VStack(HorizontalAlignment::leading, 12,
                      {Text("示例剧集 第 3 集").font(Font::title2().bold()),
                       Rectangle().fill(Color::black()).frame(std::nullopt, 200),
                       Slider(Binding<double>::constant(at / 4.0), 0, 2700),
                       HStack({Text(clockText(at / 4)).font(Font::caption()).accessibilityIdentifier("player.time"),
                               Spacer(), Text(clockText(2700 - at / 4)).font(Font::caption())}),
                       HStack({Button(Image("chevron.left"), [] {}), Spacer(), Button(Image("play.fill"), [] {}),
                               Spacer(), Button(Image("chevron.right"), [] {})}),
                       ScrollView(list)})
            .padding(16);
    }
    State<int> quarterSeconds{this, 0};
};

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}
double maximum(const std::vector<double>& values) {
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

double cpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The share of a core the process uses over `seconds` while the executor runs as the app's main
// thread does (waiting for work) and `change` runs `perSecond` times a second on it.
double cpuShare(platform::MainExecutor& executor, int seconds, int perSecond, const std::function<void()>& change) {
    const double before = cpuSeconds();
    const auto started = Clock::now();
    std::thread ticker([&] {
        for (int tick = 1; tick <= seconds * perSecond; ++tick) {
            std::this_thread::sleep_until(started + std::chrono::milliseconds(1000 * tick / perSecond));
            executor.enqueue(platform::Job([&change] { change(); }));
        }
        std::this_thread::sleep_until(started + std::chrono::seconds(seconds) + std::chrono::milliseconds(500));
        executor.stop();
    });
    executor.run();
    ticker.join();
    const double wall = std::chrono::duration<double>(Clock::now() - started).count();
    return (cpuSeconds() - before) / wall;
}

double epochMilliseconds() {
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// What one phase of the person's thread waits for from the main thread.
struct Handoff {
    std::mutex mutex;
    std::condition_variable changed;
    bool idleOver = false;
    void finishIdle() {
        std::lock_guard lock(mutex);
        idleOver = true;
        changed.notify_all();
    }
    void awaitIdleOver() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return idleOver; });
    }
};

}  // namespace

int main(int argc, char** argv) {
    const int messages = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const int idleSeconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
    const int playerSeconds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    // The member's browser, the full Chromium: these figures are what it spends.
    if (!varnu::testing::HeadlessChromium::find(varnu::testing::ChromiumBuild::full)) {
        std::fprintf(stderr, "%s\n", varnu::testing::HeadlessChromium::missingMessage().c_str());
        return 1;
    }
    varnu::testing::ScratchDirectory scratch("window-patch-bench");
    platform::UserDefaults defaults(scratch.path() / "settings.json");

    // ---- the chat room: new messages, then the room at rest
    std::vector<double> messageBytes, messageLatency, messagePageMs, modelMs;
    double wholeRoomBytes = 0;
    int idleUpdates = 0;
    double idleBytes = 0, idleCpu = 0, idleRenderMs = 0;
    {
        platform::MainExecutor executor;
        auto room = std::make_shared<Room>(&defaults);
        Window window(ViewNode(room, "Room"), &executor);
        executor.runUntilIdle();
        WindowHost host(window, {.title = "bench"});
        host.start();

        std::atomic<int> asked{0}, seen{0};
        std::atomic<bool> idleAsked{false}, done{false};
        std::vector<double> changedAt(messages + 1, 0);
        Handoff handoff;
        std::string failure;
        std::thread person([&] {
            try {
                varnu::testing::HeadlessChromium browser(480, 940, varnu::testing::ChromiumBuild::full);
                browser.open(host.url());
                const std::string last = "[data-testid=\"chat.text." + std::to_string(kRoomSize) + "\"]";
                if (!browser.waitFor("window.varnuWindow!==undefined&&!!document.querySelector('" + last + "')",
                                     std::chrono::seconds(60))) {
                    throw std::runtime_error("the page never showed the room");
                }
                // Stamps the first frame drawn after the awaited row is in the document.
                browser.evaluate(
                    "window.benchSeen=0;window.benchTarget='';new "
                    "MutationObserver(()=>{if(window.benchTarget&&!window.benchSeen&&"
                    "!window.benchPending&&document.querySelector(window.benchTarget)){window.benchPending=true;"
                    "requestAnimationFrame(()=>{window.benchSeen=performance.timeOrigin+performance.now();window."
                    "benchPending=false;});}})"
                    ".observe(document.getElementById('root'),{subtree:true,childList:true,characterData:true,"
                    "attributes:true})");
                varnu::testing::UpdateStream stream(host.port(), host.token(), "bench");
                auto first = stream.next();
                if (!first) throw std::runtime_error("no update stream");
                wholeRoomBytes = static_cast<double>(first->dump().size());
                for (int i = 1; i <= messages; ++i) {
                    const std::string row = "[data-testid=\"chat.text." + std::to_string(kRoomSize + i) + "\"]";
                    browser.evaluate("window.benchSeen=0;window.benchTarget='" + row + "'");
                    asked = i;
                    double bytes = 0;
                    // Every update until the one that carries the row (a render may come in parts).
                    for (;;) {
                        auto update = stream.next();
                        if (!update) throw std::runtime_error("no update on the stream");
                        bytes += static_cast<double>(update->dump().size());
                        if (stream.bodyText().find("chat.text." + std::to_string(kRoomSize + i) + "\"") !=
                            std::string::npos)
                            break;
                    }
                    messageBytes.push_back(bytes);
                    if (!browser.waitFor("window.benchSeen>0"))
                        throw std::runtime_error("the page never drew message " + std::to_string(i));
                    messageLatency.push_back(browser.evaluateNumber("window.benchSeen") - changedAt[i]);
                    messagePageMs.push_back(browser.evaluateNumber("window.varnuWindow.lastPatchMs"));
                    seen = i;
                }
                // Let the last scroll and report settle, then the room rests.
                browser.evaluate("new Promise(r=>setTimeout(r,1500))");
                while (stream.next(std::chrono::milliseconds(200))) {
                }
                idleAsked = true;
                handoff.awaitIdleOver();  // the person only looks: no script runs meanwhile
                while (auto update = stream.next(std::chrono::milliseconds(200))) {
                    ++idleUpdates;
                    idleBytes += static_cast<double>(update->dump().size());
                }
            } catch (const std::exception& error) {
                failure = error.what();
            }
            done = true;
        });
        int applied = 0;
        while (!done && !idleAsked) {
            executor.runUntil(
                [&] { return done.load() || idleAsked.load() || (asked.load() > applied && seen.load() == applied); },
                std::chrono::seconds(120));
            if (asked.load() > applied && seen.load() == applied) {
                ++applied;
                const auto started = Clock::now();
                changedAt[applied] = epochMilliseconds();
                room->receive();
                executor.runUntilIdle();  // the render and the host's snapshot of it
                modelMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
            }
        }
        if (idleAsked) {
            executor.runUntilIdle();
            // The render of a refresh that changes nothing, timed alone.
            std::vector<double> renders;
            for (int i = 0; i < 10; ++i) {
                const auto renderStarted = Clock::now();
                room->republish();
                executor.runUntilIdle();
                renders.push_back(std::chrono::duration<double, std::milli>(Clock::now() - renderStarted).count());
            }
            idleRenderMs = median(renders);
            // The room at rest as the app runs it: the executor waits for work; a refresh every second.
            idleCpu = cpuShare(executor, idleSeconds, 1, [&] { room->republish(); });
            handoff.finishIdle();
        }
        executor.runUntil([&] { return done.load(); }, std::chrono::seconds(60));
        person.join();
        host.stop();
        if (!failure.empty()) {
            std::fprintf(stderr, "WindowPatchBench (chat room): %s\n", failure.c_str());
            return 1;
        }
    }

    // ---- the player screen
    std::vector<double> playerBytes;
    double playerCpu = 0;
    int playerChanges = 0;
    {
        platform::MainExecutor executor;
        auto player = std::make_shared<Player>();
        Window window(ViewNode(player, "Player"), &executor);
        executor.runUntilIdle();
        WindowHost host(window, {.title = "bench"});
        host.start();
        std::atomic<bool> ready{false}, over{false}, done{false};
        std::string failure;
        std::thread person([&] {
            try {
                varnu::testing::HeadlessChromium browser(480, 940, varnu::testing::ChromiumBuild::full);
                browser.open(host.url());
                if (!browser.waitFor(
                        "window.varnuWindow!==undefined&&!!document.querySelector('[data-testid=\"player.time\"]')")) {
                    throw std::runtime_error("the page never showed the player");
                }
                varnu::testing::UpdateStream stream(host.port(), host.token(), "bench");
                if (!stream.next()) throw std::runtime_error("no update stream");
                ready = true;
                while (!over) {
                    if (auto update = stream.next(std::chrono::milliseconds(100)))
                        playerBytes.push_back(static_cast<double>(update->dump().size()));
                }
                while (auto update = stream.next(std::chrono::milliseconds(300)))
                    playerBytes.push_back(static_cast<double>(update->dump().size()));
                if (browser.evaluateString("document.querySelector('[data-testid=\"player.time\"]').textContent") !=
                    clockText(playerChanges / 4)) {
                    throw std::runtime_error("the page does not show the last time");
                }
            } catch (const std::exception& error) {
                failure = error.what();
            }
            done = true;
        });
        executor.runUntil([&] { return ready.load() || done.load(); }, std::chrono::seconds(60));
        if (ready) {
            playerCpu = cpuShare(executor, playerSeconds, 4, [&] {
                player->quarterSeconds = player->quarterSeconds.get() + 1;
                playerChanges = player->quarterSeconds.get();
            });
        }
        over = true;
        executor.runUntil([&] { return done.load(); }, std::chrono::seconds(60));
        person.join();
        host.stop();
        if (!failure.empty()) {
            std::fprintf(stderr, "WindowPatchBench (player): %s\n", failure.c_str());
            return 1;
        }
    }

    std::printf("Chat room of %d messages, %d new messages one at a time (medians; max in brackets)\n", kRoomSize,
                messages);
    std::printf("  bytes sent per message        %10.0f  [%.0f]\n", median(messageBytes), maximum(messageBytes));
    std::printf("  model change -> row drawn ms  %10.1f  [%.1f]\n", median(messageLatency), maximum(messageLatency));
    std::printf("  window render + snapshot ms   %10.1f  [%.1f]\n", median(modelMs), maximum(modelMs));
    std::printf("  page applies the update ms    %10.2f  [%.2f]\n", median(messagePageMs), maximum(messagePageMs));
    std::printf("  the whole room (first update) %10.0f bytes\n", wholeRoomBytes);
    std::printf("Idle room, %d s, the unchanged list published every second\n", idleSeconds);
    std::printf("  updates sent %d, bytes %.0f, CPU %.2f%% of a core; the render of one refresh %.2f ms\n", idleUpdates,
                idleBytes, idleCpu * 100, idleRenderMs);
    std::printf("Player screen, time label and position changed 4 times a second for %d s (%d changes)\n",
                playerSeconds, playerChanges);
    std::printf("  updates %zu, bytes per update median %.0f max %.0f, CPU %.2f%% of a core\n", playerBytes.size(),
                median(playerBytes), maximum(playerBytes), playerCpu * 100);
    return 0;
}
