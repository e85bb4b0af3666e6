// The derived lists of the library screens over a 20,000-item library (12,000 films in two copies
// with provider ids, 6,000 episodes of 300 series, 2,000 loose videos named like episodes):
// grouping into one card per work, the grouped list in each order, and the memoized grid read
// (what a screen pays on every redraw) beside deriving the same list again; the group of one item
// among everything loaded (what opening a detail page pays before any request), and the memoized
// resume entry of an item beside its history scan.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/ManualClock.h"
#include "Platform/Foundation/UserDefaults.h"
#include "VarnuIOS/emby/EmbyClient.h"
#include "VarnuIOS/emby/library/EmbyModel.h"
#include "VarnuIOS/model/emby/EmbyMediaGroup.h"

namespace {

using varnu::EmbyMediaItem;
using varnu::EmbyMediaSort;

// Must equal the sum of the three loop bounds in library(), 12000 + 6000 + 2000: it is the reserve
// size there and the factor of the items-per-second rates, which would be wrong otherwise.
constexpr int itemCount = 20000;

// Built once and shared by reference. The order is relied on below: films fill 0 to 11999,
// episodes 12000 to 17999 and loose videos the rest, so front() is a film and the history picks
// its episodes from index 12000 up.
const std::vector<EmbyMediaItem>& library() {
    static const std::vector<EmbyMediaItem> items = [] {
        std::vector<EmbyMediaItem> out;
        out.reserve(itemCount);
        for (int i = 0; i < 12000; ++i) {
            EmbyMediaItem film;
            film.id = "film-" + std::to_string(i);
            film.type = "Movie";
            // Halving the index makes the two copies of a work: items 0 and 1 share the title, the
            // year and the provider id 100000 but keep their own ids, giving 6,000 works.
            film.name = "Film Title " + std::to_string(i / 2);
            film.year = 1980 + (i / 2) % 40;
            // Months run from 10 to 12 and days from 10 to 28, so both parts have two digits
            // without padding, each date exists, and comparing the strings compares the dates.
            film.dateCreated = "2024-" + std::to_string(10 + i % 3) + "-" + std::to_string(10 + i % 19) + "T10:00:00Z";
            film.providerIDs = std::map<std::string, std::string>{{"Tmdb", std::to_string(100000 + i / 2)}};
            // Uses film.id, so it has to come before the film is moved into the list.
            film.posterURL = "https://emby.example.org/emby/Items/" + film.id + "/Images/Primary?tag=t";
            out.push_back(std::move(film));
        }
        for (int i = 0; i < 6000; ++i) {
            EmbyMediaItem episode;
            episode.id = "ep-" + std::to_string(i);
            episode.type = "Episode";
            // The remainder picks the series and the quotient the episode, 20 for each of the 300
            // series: i = 301 is series 1, episode 2.
            episode.seriesName = "Series " + std::to_string(i % 300);
            episode.seriesID = "series-" + std::to_string(i % 300);
            episode.name = "Episode " + std::to_string(i / 300 + 1);
            // The season cycles through 1 to 3 while the number keeps rising, so no two episodes
            // of a series share a number: i = 301 gives season 2, number 2, and i = 901 season 1,
            // number 4.
            episode.parentIndexNumber = 1 + (i / 300) % 3;
            episode.indexNumber = i / 300 + 1;
            episode.dateCreated = "2023-05-" + std::to_string(10 + i % 19);
            out.push_back(std::move(episode));
        }
        for (int i = 0; i < 2000; ++i) {
            EmbyMediaItem video;
            video.id = "video-" + std::to_string(i);
            video.type = "Video";
            // Gives 100 shows of 20 episodes, numbered from 10 so that the number has two digits:
            // i = 1234 becomes Loose.Show.34.S01E22.1080p. Only the name tells show and episode;
            // the series fields stay unset.
            video.name = "Loose.Show." + std::to_string(i % 100) + ".S01E" + std::to_string(10 + i / 100) + ".1080p";
            video.dateCreated = "2022-01-" + std::to_string(10 + i % 19);
            out.push_back(std::move(video));
        }
        return out;
    }();
    return items;
}

void GroupLibrary(benchmark::State& state) {
    const auto& items = library();
    for (auto _ : state) benchmark::DoNotOptimize(varnu::EmbyMediaGroup::groups(items));
    state.SetItemsProcessed(state.iterations() * itemCount);
}
BENCHMARK(GroupLibrary)->Unit(benchmark::kMillisecond);

// Calls the static function on the plain list, so no model and none of its kept lists take part.
// The argument is cast straight to the sort order, whose name becomes the label of the run.
void GroupedList(benchmark::State& state) {
    const auto sort = static_cast<EmbyMediaSort>(state.range(0));
    const auto& items = library();
    for (auto _ : state) benchmark::DoNotOptimize(varnu::EmbyModel::sortedGroups(items, sort, false));
    state.SetLabel(std::string(varnu::rawValue(sort)));
}
// Each Arg registers a run of its own; an order added to the enum is measured only if its value is
// added here.
BENCHMARK(GroupedList)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// A model holding the library as its current items, without a server (nothing is requested).
struct ModelHolder {
    // The services and options hold plain pointers to the clock, executor, defaults and cache, so
    // these are made before the model. The directory carries the process id to keep simultaneous
    // runs apart; holders within one process share it.
    ModelHolder() {
        const auto directory = std::filesystem::temp_directory_path() / ("varnu-bench-emby-" + std::to_string(::getpid()));
        std::filesystem::create_directories(directory);
        defaults = std::make_unique<platform::UserDefaults>(directory / "settings.json");
        varnu::EmbyClientOptions options;
        options.defaults = defaults.get();
        options.clock = &clock;
        cache = std::make_unique<varnu::EmbyMediaLibraryCache>(directory / "snapshots", &clock);
        varnu::EmbyModelServices services;
        services.executor = &executor;
        services.clock = &clock;
        services.defaults = defaults.get();
        services.libraryCache = cache.get();
        model = varnu::EmbyModel::make(std::make_shared<varnu::EmbyClient>(std::nullopt, false, options), {}, nullptr, false, services);
        model->setItems(library());
    }
    // Members are destroyed in reverse order, so the model, declared last, lets go before the
    // objects it was given pointers to. Keep it last.
    platform::ManualClock clock;
    platform::MainExecutor executor;
    std::unique_ptr<platform::UserDefaults> defaults;
    std::unique_ptr<varnu::EmbyMediaLibraryCache> cache;
    std::shared_ptr<varnu::EmbyModel> model;
};

void MemoizedGridRead(benchmark::State& state) {
    // Static because the library calls the function repeatedly while it settles the iteration
    // count; the model is then filled only once.
    static ModelHolder holder;
    // Fills the kept list before timing starts. The arguments must match those in the loop, or the
    // first timed read would pay for the derivation.
    benchmark::DoNotOptimize(holder.model->gridItems(false, EmbyMediaSort::name, false));
    for (auto _ : state) benchmark::DoNotOptimize(holder.model->gridItems(false, EmbyMediaSort::name, false).size());
}
BENCHMARK(MemoizedGridRead)->Unit(benchmark::kNanosecond);

void GridDerivedAgain(benchmark::State& state) {
    static ModelHolder holder;
    for (auto _ : state) {
        // Without this, every read after the first would be served from the kept list, and the
        // figure would be that of MemoizedGridRead.
        holder.model->dropGridLists();
        benchmark::DoNotOptimize(holder.model->gridItems(false, EmbyMediaSort::name, false).size());
    }
}
BENCHMARK(GridDerivedAgain)->Unit(benchmark::kMillisecond);

void MediaGroupOfOneItem(benchmark::State& state) {
    static ModelHolder holder;
    // This is film-0, whose other copy, film-1, carries the same provider id.
    const EmbyMediaItem film = library().front();
    for (auto _ : state) benchmark::DoNotOptimize(holder.model->mediaGroup(film).size());
    // Counts the items loaded, not those in the group found, so the rate is library items per
    // second.
    state.SetItemsProcessed(state.iterations() * itemCount);
}
BENCHMARK(MediaGroupOfOneItem)->Unit(benchmark::kMillisecond);

// A full history (50 entries of episodes) and an episode whose entry is asked for.
ModelHolder& holderWithHistory() {
    static ModelHolder holder;
    static const bool seeded = [] {
        std::vector<varnu::EmbyHistoryEntry> entries;
        // A step of 7 takes the 50 episodes from 50 different series: the last, i = 49, is episode
        // 343, which belongs to series 43.
        for (int i = 0; i < 50; ++i) entries.push_back({library()[12000 + i * 7], 60000, 1200000, 1000 + i, true});
        holder.model->setHistory(std::move(entries));
        return true;
    }();
    (void)seeded;
    return holder;
}

void ResumeEntryMemoized(benchmark::State& state) {
    auto& holder = holderWithHistory();
    // The episode of the last entry added above; ResumeEntryScanned asks for the same one, so the
    // two differ only in the lookup.
    const EmbyMediaItem& episode = library()[12000 + 49 * 7];
    // Nothing is read beforehand here, so a first lookup that has to work out the entry falls
    // inside the timing and is spread over the iterations.
    for (auto _ : state) benchmark::DoNotOptimize(holder.model->resumeEntry(episode));
}
BENCHMARK(ResumeEntryMemoized)->Unit(benchmark::kNanosecond);

void ResumeEntryScanned(benchmark::State& state) {
    auto& holder = holderWithHistory();
    const EmbyMediaItem& episode = library()[12000 + 49 * 7];
    for (auto _ : state) benchmark::DoNotOptimize(holder.model->latestHistoryEntry(episode));
}
// Shown in microseconds while the memoized read is shown in nanoseconds; multiply by 1000 before
// comparing them.
BENCHMARK(ResumeEntryScanned)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
