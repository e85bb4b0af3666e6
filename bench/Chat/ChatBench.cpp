// The chat timeline at the sizes the room lives with.
// - Merge: 10,000 messages arrive in 200 pages of 50 (each page repeats the last 3 messages of the
//   one before, as a portal that re-sends what the client holds) and are merged into the shared
//   timeline, which keeps the newest 400; beside a plain peer that files the same pages in an
//   ordered map and copies out the newest 400 after each page (what the screen is handed).
// - Room: the chat timeline of 400 messages in a window served by the window host; its refresh
//   when nothing changed; one new message arrives (in a room still growing, and at the bound, where the oldest leaves): the
//   window's render and snapshot time, and the bytes of the update the page receives (operations on
//   what changed), beside the full re-render of the same room (render time and body bytes).
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/UI/HtmlRenderer.h"
#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/WindowHost.h"
#include "VarnuIOS/chatroom/ChatTimelineView.h"
#include "VarnuIOS/model/chat/PortalChatTimelineStore.h"
#include "bench/support/ChatRoomMessages.h"
#include "tests/Platform/UI/HttpTestClient.h"
#include "tests/support/core/TestEnvironment.h"

using namespace varnu;
using namespace platform::ui;

namespace {

constexpr int messageCount = 10000;
constexpr int pageSize = 50;
constexpr int repeated = 3;

using varnu::bench::roomMessage;

// The pages as the portal sends them: 50 new messages after the last 3 of the page before.
const std::vector<PortalChatSnapshot>& pages() {
    static const std::vector<PortalChatSnapshot> all = [] {
        std::vector<PortalChatSnapshot> out;
        for (std::int64_t first = 1; first <= messageCount; first += pageSize) {
            PortalChatSnapshot page;
            for (std::int64_t id = std::max<std::int64_t>(1, first - repeated); id < first + pageSize; ++id)
                page.messages.push_back(roomMessage(id));
            page.lastMessageID = first + pageSize - 1;
            out.push_back(std::move(page));
        }
        return out;
    }();
    return all;
}

void BM_MergePagesIntoTimeline(benchmark::State& state) {
    for (auto _ : state) {
        PortalChatTimelineStore store;
        for (const auto& page : pages()) store.merge(page);
        benchmark::DoNotOptimize(store.snapshot.get().messages.data());
        if (store.snapshot.get().messages.size() != PortalChatSnapshot::maximumMessages)
            state.SkipWithError("the timeline lost its bound");
    }
    state.SetItemsProcessed(state.iterations() * messageCount);
}
BENCHMARK(BM_MergePagesIntoTimeline)->Unit(benchmark::kMillisecond);

void BM_MergePagesPlainMap(benchmark::State& state) {
    for (auto _ : state) {
        std::map<std::int64_t, PortalChatMessage> byID;
        std::vector<PortalChatMessage> shown;
        for (const auto& page : pages()) {
            for (const auto& m : page.messages) byID.insert_or_assign(m.id, m);
            while (byID.size() > PortalChatSnapshot::maximumMessages) byID.erase(byID.begin());
            shown.clear();
            for (const auto& [id, m] : byID) shown.push_back(m);
        }
        benchmark::DoNotOptimize(shown.data());
    }
    state.SetItemsProcessed(state.iterations() * messageCount);
}
BENCHMARK(BM_MergePagesPlainMap)->Unit(benchmark::kMillisecond);

// The chat tab's list alone: the room's 400 newest messages.
class Room : public View {
public:
    explicit Room(platform::UserDefaults* defaults) : defaults_(defaults) {
        std::vector<PortalChatMessage> first;
        for (std::int64_t id = 1; id <= 400; ++id) first.push_back(roomMessage(id));
        messages = std::move(first);
    }
    Node body() override {
        return view<ChatTimelineView>(
            messages.get(), nullptr, false, scrollRequest_, [](const PortalChatMessage&) {}, std::nullopt, defaults_);
    }
    // The refresh of an unchanged room: the same list published again.
    void republish() { messages = messages.get(); }
    // One new message; at the timeline's bound the oldest leaves.
    void receive(bool atBound) {
        std::vector<PortalChatMessage> list = messages.get();
        list.push_back(roomMessage(list.back().id + 1));
        if (atBound) list.erase(list.begin());
        messages = std::move(list);
    }
    State<std::vector<PortalChatMessage>> messages{this, {}};

private:
    platform::UserDefaults* defaults_;
    platform::UUID scrollRequest_;
};

struct RoomWindow {
    varnu::testing::ScratchDirectory scratch{"chat-bench"};
    platform::UserDefaults defaults{scratch.path() / "settings.json"};
    platform::MainExecutor executor;
    std::shared_ptr<Room> room = std::make_shared<Room>(&defaults);
    Window window{ViewNode(room, "Room"), &executor};
    RoomWindow() { executor.runUntilIdle(); }
};

// Argument 1: the room at its bound of 400 (the oldest message leaves as the new one comes);
// 0: a room of 400 that may still grow.
void BM_RoomUpdateAfterOneMessage(benchmark::State& state) {
    const bool atBound = state.range(0) == 1;
    RoomWindow w;
    WindowHost host(w.window, {.title = "bench"});
    host.start();
    varnu::testing::UpdateStream stream(host.port(), host.token(), "bench");
    auto first = stream.next();
    if (!first) return state.SkipWithError("no update stream");
    const double bodyBytes = static_cast<double>(first->dump().size());
    double patchBytes = 0;
    for (auto _ : state) {
        w.room->receive(atBound);
        w.executor.runUntilIdle();  // the render and the host's snapshot of it
        state.PauseTiming();
        auto update = stream.next();
        if (!update || update->contains("html")) {
            state.ResumeTiming();
            state.SkipWithError("the page got no patch");
            break;
        }
        patchBytes += static_cast<double>(stream.lastBytes());
        state.ResumeTiming();
    }
    host.stop();
    // The update on the wire: operations on the rows that changed.
    state.counters["patch_bytes"] = benchmark::Counter(patchBytes, benchmark::Counter::kAvgIterations);
    state.counters["body_bytes"] = bodyBytes;
}
BENCHMARK(BM_RoomUpdateAfterOneMessage)
    ->ArgName("atBound")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The room's refresh when nothing changed (once a second while the room is open): the render and
// the host's snapshot, which finds nothing to send.
void BM_RoomRefreshUnchanged(benchmark::State& state) {
    RoomWindow w;
    WindowHost host(w.window, {.title = "bench"});
    host.start();
    const auto version = host.version();
    for (auto _ : state) {
        w.room->republish();
        w.executor.runUntilIdle();
    }
    if (host.version() != version) state.SkipWithError("an unchanged room changed the page");
    host.stop();
}
BENCHMARK(BM_RoomRefreshUnchanged)->Unit(benchmark::kMillisecond);

void BM_RoomFullRender(benchmark::State& state) {
    RoomWindow w;
    std::size_t bytes = 0;
    for (auto _ : state) {
        w.room->receive(true);
        w.executor.runUntilIdle();
        const std::string body = HtmlRenderer::renderBody(w.window);
        bytes = nlohmann::json{{"html", body}}.dump().size();
        benchmark::DoNotOptimize(body.data());
    }
    state.counters["body_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_RoomFullRender)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
