// A refresh of a qBittorrent and of a Transmission server that list 2,000 tasks (loopback fakes
// answering recorded-shape replies), beside the plain fetch of the same task list (the transport
// alone); and DownloaderModel::visibleTasks over those 2,000 tasks for each sort key and with a
// search text, beside a plain std::sort of the same tasks by date; and the same lists as the task
// screen reads them (visibleTaskView: pointers into the stored list, no task copied).
// Goal: a refresh well inside the 3 s rhythm (tens of milliseconds); filter and sort of one
// screen update within a frame budget of a few milliseconds.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <random>

#include "Platform/Concurrency/BlockingWait.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Network/URLSession.h"
#include "VarnuIOS/downloaders/DownloaderClient.h"
#include "VarnuIOS/downloaders/DownloaderModel.h"
#include "tests/support/http/LoopbackHTTPServer.h"

using namespace varnu;
using namespace varnu::testing;
using platform::JSON;

namespace {

// Both list generators and the task-count checks in the refresh benchmarks use this value, so the
// fakes and the checks stay in step when it changes.
constexpr int taskCount = 2000;

// The remainder by 5 picks the prefix and the remainder by 3 the ending, so title(10) is
// "Show.Name.S01E10.WEB-DL.mkv" and title(3) is "动画 剧集 3 1080p". Latin and Chinese names are mixed
// through the list, which gives the name sort and both searches something to work on.
std::string title(int i) {
    static const char* shows[] = {"Show.Name.S01E", "纪录片 第", "Movie.2024.2160p.", "动画 剧集 ", "Concert.Live."};
    return std::string(shows[i % 5]) + std::to_string(i) + (i % 3 ? ".WEB-DL.mkv" : " 1080p");
}

// The generator has a fixed seed, so every call and every run yields the same list, and the fake
// server and listModel hold equal tasks. Values are drawn in the order the fields are written;
// adding or moving a random() call changes the values drawn after it.
JSON qbTasks() {
    JSON list = JSON::array();
    std::mt19937 random(7);
    static const char* states[] = {"stalledUP", "downloading", "pausedDL", "uploading", "queuedDL", "checkingUP"};
    for (int i = 0; i < taskCount; ++i) {
        // Seven digits plus 33 letters make 40 characters, the length of a SHA-1 in hex. Starting
        // at 1000000 keeps the number at seven digits up to the last task (1001999), and each task
        // gets a hash of its own.
        list.push_back({{"hash", std::to_string(1000000 + i) + std::string(33, 'a')},
                        {"name", title(i)},
                        {"state", states[random() % 6]},
                        {"progress", (random() % 1001) / 1000.0},
                        {"added_on", 1700000000 + static_cast<int>(random() % 5000000)},
                        {"size", static_cast<std::int64_t>(random()) * 1024},
                        {"completed", 1024},
                        {"downloaded", 2048},
                        {"uploaded", 4096},
                        {"dlspeed", random() % 100000},
                        {"upspeed", random() % 100000},
                        {"ratio", 1.25},
                        {"category", i % 7 ? "剧集" : ""},
                        {"tags", "4k, hdr"},
                        {"save_path", "/data/downloads/" + std::to_string(i % 10)},
                        {"tracker", "https://tracker.example.org:443/announce"},
                        {"num_seeds", 5},
                        {"num_leechs", 2},
                        {"eta", 8640000}});
    }
    return list;
}

// Nothing is random here: ids start at 1, dates rise by one second per task and the status cycles
// through 0 to 6.
JSON trTorrents() {
    JSON list = JSON::array();
    for (int i = 0; i < taskCount; ++i) {
        list.push_back({{"id", i + 1},
                        {"name", title(i)},
                        {"status", i % 7},
                        {"percentDone", 0.5},
                        {"addedDate", 1700000000 + i},
                        {"totalSize", 1 << 30},
                        {"sizeWhenDone", 1 << 30},
                        {"leftUntilDone", 1 << 20},
                        {"labels", JSON::array({"movies", "4k"})},
                        {"downloadDir", "/data"},
                        {"trackerStats", JSON::array({{{"announce", "udp://tracker.example.org:6969/announce"}}})},
                        {"eta", -1}});
    }
    return list;
}

// Both task lists are built and turned into text once, in the constructor, so answering a request
// never includes generating the tasks.
struct Fakes {
    Fakes() {
        // The handler below captures this text by value, because it runs long after this local
        // variable is gone.
        const std::string tasks = qbTasks().dump();
        // The login accepts whatever is posted, and no later route checks the cookie. That is why
        // the fetch-only peer can ask for the task list without logging in.
        qb.route("/api/v2/auth/login", [](const LoopbackRequest&) { return LoopbackResponse::text(200, "Ok.").header("Set-Cookie", "SID=1"); });
        qb.route("/api/v2/app/version", [](const LoopbackRequest&) { return LoopbackResponse::text(200, "v4.5.2"); });
        qb.route("/api/v2/transfer/info", [](const LoopbackRequest&) {
            return LoopbackResponse::text(200, R"({"dl_info_speed":1,"up_info_speed":2,"free_space_on_disk":99})");
        });
        qb.route("/api/v2/sync/maindata", [](const LoopbackRequest&) {
            return LoopbackResponse::text(200, R"({"server_state":{"free_space_on_disk":99,"all_time_dl":5}})");
        });
        // The request is ignored, so sort and reverse in the query change nothing: tasks arrive in
        // generated order, with their dates unsorted.
        qb.route("/api/v2/torrents/info", [tasks](const LoopbackRequest&) { return LoopbackResponse::text(200, tasks, "application/json"); });
        qb.route("/api/v2/app/preferences", [](const LoopbackRequest&) { return LoopbackResponse::text(200, R"({"save_path":"/data"})"); });
        const std::string torrents = JSON({{"result", "success"}, {"arguments", {{"torrents", trTorrents()}}}}).dump();
        // Transmission sends every call to one path and names the method in the body, so the body
        // decides the reply. Anything other than torrent-get receives one shared answer that
        // carries both the download directory and the free space.
        tr.route("/transmission/rpc", [torrents](const LoopbackRequest& request) {
            if (request.body.find("torrent-get") != std::string::npos) return LoopbackResponse::text(200, torrents);
            return LoopbackResponse::text(200, R"({"result":"success","arguments":{"download-dir":"/data","size-bytes":5}})");
        });
        // listModel selects its server by this id and the list benchmarks pass the same "QB", so
        // the three must stay equal.
        qbConfig.id = "QB", qbConfig.kind = DownloaderKind::qbittorrent, qbConfig.url = qb.origin();
        trConfig.id = "TR", trConfig.kind = DownloaderKind::transmission, trConfig.url = tr.origin();
    }
    LoopbackHTTPServer qb, tr;
    DownloaderConfig qbConfig, trConfig;
};

// One pair of servers, made on first use, serves all benchmarks in the process.
Fakes& fakes() {
    static Fakes instance;
    return instance;
}

void BM_QBittorrentRefresh(benchmark::State& state) {
    auto client = std::make_shared<DownloaderClient>();
    for (auto _ : state) {
        DownloaderServer server = platform::blockingWait(client->refresh(fakes().qbConfig, "pw"));
        // Without this check, a refresh that came back with an empty or partial list would be
        // reported as a fast one.
        if (server.tasks.size() != taskCount) state.SkipWithError("wrong task count");
        benchmark::DoNotOptimize(server);
    }
}
// Real time is what counts here: the benchmark thread mostly waits for the reply, and its own CPU
// time would leave that wait out.
BENCHMARK(BM_QBittorrentRefresh)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer: the same task-list reply fetched and not read.
void BM_QBittorrentTaskListFetchOnly(benchmark::State& state) {
    auto session = platform::URLSession::create();
    // Session and URL are prepared before the loop, so a round holds only the request and its
    // reply.
    const auto url = *platform::URL::parse(fakes().qb.url("/api/v2/torrents/info?sort=added_on&reverse=true"));
    for (auto _ : state) {
        auto [body, response] = platform::blockingWait(session->data(platform::URLRequest(url)));
        benchmark::DoNotOptimize(body);
    }
}
BENCHMARK(BM_QBittorrentTaskListFetchOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TransmissionRefresh(benchmark::State& state) {
    auto client = std::make_shared<DownloaderClient>();
    for (auto _ : state) {
        DownloaderServer server = platform::blockingWait(client->refresh(fakes().trConfig, "pw"));
        if (server.tasks.size() != taskCount) state.SkipWithError("wrong task count");
        benchmark::DoNotOptimize(server);
    }
}
BENCHMARK(BM_TransmissionRefresh)->Unit(benchmark::kMillisecond)->UseRealTime();

std::shared_ptr<DownloaderModel> listModel() {
    // Declared before the model so that it is destroyed after it; the model is given this object
    // when it is made.
    static platform::UserDefaults defaults{""};
    static std::shared_ptr<DownloaderModel> model = [] {
        auto made = DownloaderModel::make(std::make_shared<DownloaderClient>(), defaults, "bench", "bench", nullptr);
        // The tasks are put in directly through the client's own parser, with no refresh, so the
        // list benchmarks time no network traffic.
        DownloaderServer server = DownloaderServer::fresh(fakes().qbConfig);
        for (const JSON& entry : qbTasks()) server.tasks.push_back(DownloaderClient::parseQBTask(entry));
        made->servers = std::vector<DownloaderServer>{server};
        made->selectedServerID = std::string("QB");
        return made;
    }();
    // Every caller gets the same model, so the sort and query set by one benchmark are still there
    // when the next begins.
    return model;
}

// Reads the visible list with `read` (which gives its length) in every round, sorted and searched so.
template <class Read>
void readVisible(benchmark::State& state, DownloadSort sort, const std::string& query, Read read) {
    auto model = listModel();
    // The reset comes first to clear what an earlier benchmark left behind; done after the next
    // two lines, it could undo them.
    model->resetFilters();
    model->sort = sort;
    model->query = query;
    std::size_t shown = 0;
    for (auto _ : state) shown = read(*model);
    // Reports the length from the last round, which shows whether a search matched anything; an
    // empty result would look fast for the wrong reason.
    state.counters["shown"] = static_cast<double>(shown);
}

void BM_VisibleTasks(benchmark::State& state, DownloadSort sort, std::string query) {
    readVisible(state, sort, query, [](DownloaderModel& model) {
        // The result is freed when this function returns, so each round pays for building the list
        // and for releasing it.
        auto visible = model.visibleTasks("QB");
        benchmark::DoNotOptimize(visible);
        return visible.size();
    });
}
BENCHMARK_CAPTURE(BM_VisibleTasks, added, DownloadSort::added, std::string())->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_VisibleTasks, name, DownloadSort::name, std::string())->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_VisibleTasks, progress, DownloadSort::progress, std::string())->Unit(benchmark::kMicrosecond);
// Ignoring case, this text occurs in titles whose number is a multiple of 5 and begins with 1: 10,
// 15, 100 to 195 and 1000 to 1995, 222 titles in all.
BENCHMARK_CAPTURE(BM_VisibleTasks, searchLatin, DownloadSort::added, std::string("s01e1"))->Unit(benchmark::kMicrosecond);
// The text is in every fifth title (400 of them) and also in the category of each task whose
// number is not a multiple of 7.
BENCHMARK_CAPTURE(BM_VisibleTasks, searchChinese, DownloadSort::added, std::string("剧集"))->Unit(benchmark::kMicrosecond);

// The same lists as the task screen reads them at each render: pointers into the stored list,
// no task copied.
void BM_VisibleTaskView(benchmark::State& state, DownloadSort sort, std::string query) {
    readVisible(state, sort, query, [](DownloaderModel& model) {
        // The pointers lead into the model's stored tasks, so they hold only while that list is
        // unchanged; nothing alters it during the loop.
        auto visible = model.visibleTaskView("QB");
        benchmark::DoNotOptimize(visible);
        return visible.tasks.size();
    });
}
BENCHMARK_CAPTURE(BM_VisibleTaskView, added, DownloadSort::added, std::string())->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_VisibleTaskView, name, DownloadSort::name, std::string())->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_VisibleTaskView, searchLatin, DownloadSort::added, std::string("s01e1"))
    ->Unit(benchmark::kMicrosecond);

// The peer: copying the same tasks and sorting them by date, nothing else.
void BM_PlainSortByDate(benchmark::State& state) {
    auto model = listModel();
    const auto& tasks = model->servers->front().tasks;
    for (auto _ : state) {
        // Each round needs a fresh copy: sorting in place would hand every later round a list
        // already in order.
        std::vector<DownloadTask> copy = tasks;
        // Newest first; tasks with equal dates may come out in either order, since std::sort is
        // not stable.
        std::sort(copy.begin(), copy.end(), [](const DownloadTask& a, const DownloadTask& b) { return a.addedAtSeconds > b.addedAtSeconds; });
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_PlainSortByDate)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
