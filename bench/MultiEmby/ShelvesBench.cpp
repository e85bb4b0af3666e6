// The multi-server store's arranged shelves over 30 servers holding 20,000 works in all (each
// server four libraries of its films and its recently-added shelf of 20): one server's snapshot
// changes (a refresh brings its recently-added shelf anew), and the store builds the visible list
// and its posters' groups list again, as the watch page asks after every change (the groups of the
// shelves unchanged are kept; grouping the changed one is the worker's and not measured). Then the
// same with only the layout changed (a shelf hidden and shown again).
// Usage: MultiEmbyShelvesBench [--benchmark_...]
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Security/Keychain.h"
#include "VarnuIOS/multiemby/MobileEmbyShelfGroups.h"
#include "VarnuIOS/multiemby/MobileMultiEmbyStore.h"
#include "tests/support/core/TestEnvironment.h"

namespace {

using namespace varnu;

constexpr int kServers = 30;
constexpr int kWorks = 667;  // per server: 20,010 in all
constexpr int kLibraries = 4;
constexpr int kRecent = 20;

EmbyMediaItem film(const std::string& key, int w, int round) {
    EmbyMediaItem item;
    item.id = key + "-m" + std::to_string(w) + (round ? "-r" + std::to_string(round) : "");
    item.name = "影片 " + key + "-" + std::to_string(w + 1);
    item.type = "Movie";
    item.year = 1990 + w % 35;
    item.dateCreated = "2024-10-" + std::to_string(10 + w % 19) + "T10:00:00Z";
    item.providerIDs = std::map<std::string, std::string>{{"Tmdb", std::to_string(100000 + w)}};
    item.posterURL = "https://emby.example.org/emby/Items/" + item.id + "/Images/Primary?tag=p" + std::to_string(w);
    return item;
}

MobileEmbyShelf recentShelf(const MobileEmbyAccount& account, const std::string& key, int round) {
    MobileEmbyShelf recent;
    recent.account = account;
    recent.library = EmbyLibrary{"recent", "最近添加", ""};
    recent.recent = true;
    std::vector<EmbyMediaItem> items;
    for (int w = 0; w < kRecent; ++w) items.push_back(film(key, w, round));
    recent.items = std::move(items);
    recent.total = kRecent;
    return recent;
}

struct Holder {
    varnu::testing::ScratchDirectory scratch{"multiemby-shelves-bench"};
    platform::MainExecutor executor;
    std::unique_ptr<platform::UserDefaults> defaults;
    std::shared_ptr<MobileMultiEmbyStore> store;
    std::vector<MobileEmbyAccount> accounts;

    Holder() {
        platform::Keychain::setShared(std::make_shared<platform::Keychain>(scratch.path() / "keychain"));
        defaults = std::make_unique<platform::UserDefaults>(scratch.path() / "settings.json");
        MobileMultiEmbyStoreServices services;
        services.executor = &executor;
        services.defaults = defaults.get();
        store = std::make_shared<MobileMultiEmbyStore>(services);
        std::map<platform::UUID, MobileMultiEmbyStore::Snapshot> snapshots;
        for (int s = 0; s < kServers; ++s) {
            const std::string key = "s" + std::to_string(s);
            MobileEmbyAccount account{platform::UUID(), "server-" + key, "user-" + key, "https://emby.example.org",
                                      "服务器 " + std::to_string(s + 1)};
            MobileMultiEmbyStore::Snapshot snapshot;
            snapshot.shelves.push_back(recentShelf(account, key, 0));
            std::vector<std::vector<EmbyMediaItem>> libraryItems(kLibraries);
            for (int w = 0; w < kWorks; ++w)
                libraryItems[static_cast<std::size_t>(w % kLibraries)].push_back(film(key, w, 0));
            for (int k = 0; k < kLibraries; ++k) {
                MobileEmbyShelf shelf;
                shelf.account = account;
                shelf.library = EmbyLibrary{key + "-lib-" + std::to_string(k), "片库 " + std::to_string(k + 1),
                                            "movies"};
                shelf.total = static_cast<std::int64_t>(libraryItems[static_cast<std::size_t>(k)].size());
                shelf.items = std::move(libraryItems[static_cast<std::size_t>(k)]);
                snapshot.shelves.push_back(std::move(shelf));
            }
            snapshots[account.id] = std::move(snapshot);
            accounts.push_back(account);
        }
        store->accounts = accounts;
        store->snapshots = std::move(snapshots);
        // Every shelf grouped once, as the page has them before the change.
        const auto grouped = store->shelfGroups();
        for (std::size_t i = 0; i < grouped->shelves()->size(); ++i) (void)grouped->groups(i);
    }
    ~Holder() { platform::Keychain::setShared(nullptr); }
};

Holder& holder() {
    static Holder made;
    return made;
}

void SnapshotChange(benchmark::State& state) {
    Holder& h = holder();
    int round = 0;
    for (auto _ : state) {
        ++round;
        const MobileEmbyAccount& account = h.accounts[static_cast<std::size_t>(round % kServers)];
        const std::string key = account.serverID.substr(7);
        MobileEmbyShelf recent = recentShelf(account, key, round);
        state.PauseTiming();
        // The new snapshot as a refresh hands it over (its making is the refresh's, not measured).
        MobileMultiEmbyStore::Snapshot changed = h.store->snapshots->at(account.id);
        changed.shelves[0] = std::move(recent);
        state.ResumeTiming();
        h.store->snapshots.modify([&](auto& all) { all[account.id] = std::move(changed); });
        benchmark::DoNotOptimize(h.store->arrangedShelves(true));
        benchmark::DoNotOptimize(h.store->shelfGroups());
    }
}
BENCHMARK(SnapshotChange)->Unit(benchmark::kMillisecond);

void LayoutChange(benchmark::State& state) {
    Holder& h = holder();
    const std::string id = h.store->arrangedShelves(true)->back().id();
    bool shown = true;
    for (auto _ : state) {
        shown = !shown;
        h.store->setShelf(id, shown);
        benchmark::DoNotOptimize(h.store->shelfGroups());
    }
}
BENCHMARK(LayoutChange)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
