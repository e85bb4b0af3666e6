// What a render of a page of two long lazy lists costs the window (no browser): a lobby whose
// scroll view holds a list of 3000 records and a board of 3000 members, each a view of its own
// given a callback (so the lobby's every body makes theirs again), as the Texas lobby is.
// - BM_LobbyBodyAtBuilt/<rows built>: the lobby's model publishing again with nothing changed (its
//   poll, once a second): the window's render and the renderer's page, with that many rows of each
//   list built.
// - BM_BoardBodyOnItsOwn/<rows built>: the board's own body made again (as the page asking it for
//   more rows does), with that many of its rows built: the render and the page.
// Usage: LazyListRenderBench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/UI/HtmlRenderer.h"
#include "Platform/UI/Inspector.h"
#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "Platform/UI/Window.h"

using namespace platform::ui;

namespace {

constexpr int kRows = 3000;

struct Entry {
    std::string id, title, summary;
    bool operator==(const Entry&) const = default;
};

class RecordRow : public View {
public:
    explicit RecordRow(Entry entry) : entry_(std::move(entry)) {}
    Node body() override {
        Node label = VStack(HorizontalAlignment::leading, 6,
                            {Text(entry_.title).font(Font::headline()),
                             Text(entry_.summary).font(Font::subheadline())});
        Node line = HStack(VerticalAlignment::center, 8, {label, Spacer(), Image("chevron.right")});
        line.padding(18).frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()});
        return Button(line, [] {}).buttonStyle("plain").accessibilityIdentifier("record." + entry_.id);
    }

private:
    Entry entry_;
};

class MemberRow : public View {
public:
    MemberRow(int index, std::string name) : index_(index), name_(std::move(name)) {}
    Node body() override {
        Node rank = Text(std::to_string(index_ + 1));
        rank.font(Font::headline()).lineLimit(1).fixedSize(true, false).frame(FrameLimits{.minWidth = 30});
        Node who = VStack(HorizontalAlignment::leading, 3,
                          {Text(name_).font(Font::subheadline().bold()).lineLimit(2), Text("9 局 · 3 胜")});
        Node amount = Text("+" + std::to_string((kRows - index_) * 100));
        amount.lineLimit(1).fixedSize(true, false);
        Node line = HStack(VerticalAlignment::center, 12, {rank, who, Spacer(), amount});
        return line.padding(EdgeSet::vertical(), 5).accessibilityIdentifier("member." + std::to_string(index_ + 1));
    }

private:
    int index_;
    std::string name_;
};

class Records : public View {
public:
    Records(std::vector<Entry> entries, std::function<void()> onOpen)
        : entries_(std::move(entries)), onOpen_(std::move(onOpen)) {}
    Node body() override {
        return LazyVStack(HorizontalAlignment::leading, 14,
                          {Text("最近牌局"), ForEach(
                                                 entries_, [](const Entry& e) { return e.id; },
                                                 [](const Entry& e) { return view<RecordRow>(e); })})
            .accessibilityIdentifier("records");
    }

private:
    std::vector<Entry> entries_;
    std::function<void()> onOpen_;
};

class Board : public View {
public:
    Board(std::vector<std::string> names, std::function<void()> onRefresh, std::shared_ptr<std::function<void()>> poke)
        : names_(std::move(names)), onRefresh_(std::move(onRefresh)), poke_(std::move(poke)) {}
    Node body() override {
        auto bump = pokes.binding();
        *poke_ = [bump] { bump.set(bump.get() + 1); };
        std::vector<int> ranks(names_.size());
        for (std::size_t i = 0; i < ranks.size(); ++i) ranks[i] = static_cast<int>(i);
        const auto& names = names_;
        return LazyVStack(HorizontalAlignment::leading, 14,
                          {Text("排行榜"), ForEach(
                                               ranks, [](int i) { return std::to_string(i); },
                                               [&names](int i) { return view<MemberRow>(i, names[i]); })})
            .accessibilityIdentifier("board");
    }
    State<int> pokes{this, 0};

private:
    std::vector<std::string> names_;
    std::function<void()> onRefresh_;
    std::shared_ptr<std::function<void()>> poke_;
};

class Lobby : public View {
public:
    Lobby(std::vector<Entry> entries, std::vector<std::string> names, std::shared_ptr<std::function<void()>> poke)
        : entries_(std::move(entries)), names_(std::move(names)), poke_(std::move(poke)) {}
    Node body() override {
        const int poll = polls.get();
        // Callbacks that hold something (the lobby's model), as the app's do: no two compare equal.
        Node column = VStack(HorizontalAlignment::leading, 14,
                             {view<Records>(entries_, [poll] { (void)poll; }),
                              view<Board>(
                                  names_, [poll] { (void)poll; }, poke_)});
        return ScrollView(column.padding(24), Axis::vertical, true);
    }
    State<int> polls{this, 0};

private:
    std::vector<Entry> entries_;
    std::vector<std::string> names_;
    std::shared_ptr<std::function<void()>> poke_;
};

struct Page {
    explicit Page(int built) : poke(std::make_shared<std::function<void()>>()) {
        std::vector<Entry> entries;
        std::vector<std::string> names;
        for (int i = kRows; i >= 1; --i)
            entries.push_back({std::to_string(i), "德州 #" + std::to_string(i), "阿强赢得 " + std::to_string(i * 10)});
        for (int i = 0; i < kRows; ++i) names.push_back("玩家 " + std::to_string(i + 1));
        lobby = std::make_shared<Lobby>(std::move(entries), std::move(names), poke);
        window = std::make_unique<Window>(ViewNode(lobby, "Lobby"), &executor);
        window->setMetrics(WindowMetrics{390, 844, {}});
        inspector = std::make_unique<Inspector>(*window, [this] { executor.runUntilIdle(); });
        options.reuseRendered = true;
        draw();
        window->lazyStackNeeds(inspector->byIdentifier("records").id, static_cast<std::size_t>(built));
        window->lazyStackNeeds(inspector->byIdentifier("board").id, static_cast<std::size_t>(built));
        draw();
    }
    // The renders waiting, and the page of the last (the window host's renderer keeps its nodes).
    void draw() {
        executor.runUntilIdle();
        benchmark::DoNotOptimize(HtmlRenderer::renderTree(*window, options));
    }

    platform::MainExecutor executor;
    std::shared_ptr<std::function<void()>> poke;
    std::shared_ptr<Lobby> lobby;
    std::unique_ptr<Window> window;
    std::unique_ptr<Inspector> inspector;
    HtmlRenderer::Options options;
};

void BM_LobbyBodyAtBuilt(benchmark::State& state) {
    Page page(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        page.lobby->polls = page.lobby->polls.get() + 1;
        page.draw();
    }
}
BENCHMARK(BM_LobbyBodyAtBuilt)->Arg(25)->Arg(300)->Arg(kRows + 1)->Unit(benchmark::kMillisecond);

void BM_BoardBodyOnItsOwn(benchmark::State& state) {
    Page page(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        (*page.poke)();
        page.draw();
    }
}
BENCHMARK(BM_BoardBodyOnItsOwn)->Arg(25)->Arg(300)->Arg(kRows + 1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
