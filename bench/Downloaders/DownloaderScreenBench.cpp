// The task list of one downloader with thousands of tasks, as the member has it open: a real
// qbittorrent-nox and a real transmission-daemon on loopback, each given N small torrents (made
// here, added through their APIs as .torrent files, paused), the app's DownloaderModel and its
// DownloaderServerDetailView in a window host whose update stream is read as a page reads it.
// The screen's own refresh loop runs on a manual clock moved 3 s at a time. Per refresh: the
// main thread's CPU time (the model's storing, the render and the host's snapshot), its longest
// single job, and the bytes of the updates the page is sent; first for refreshes in which nothing
// changed, then for refreshes in which one task changed (paused or started on the daemon just
// before). Then a change of the sort and a search text; then the whole list chosen with the
// select-all button and started, and removed (files kept where another task seeds them), each
// with the refresh after it. The process's resident memory after the list is shown and after every
// refresh (what a long-open list keeps), and what of it is freed memory the allocator keeps.
// Usage: DownloaderScreenBench [tasks=3000] [refreshes=10]
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Concurrency/BlockingWait.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/ManualClock.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Security/Keychain.h"
#include "Platform/UI/View.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/WindowHost.h"
#include "VarnuIOS/downloaders/DownloaderClient.h"
#include "VarnuIOS/downloaders/DownloaderModel.h"
#include "VarnuIOS/downloaders/DownloaderStore.h"
#include "VarnuIOS/downloadscreens/DownloaderLook.h"
#include "VarnuIOS/downloadscreens/DownloaderServerDetailView.h"
#include "bench/support/MainWork.h"
#include "bench/support/ThreadCPU.h"
#include "tests/Platform/UI/HttpTestClient.h"
#include "tests/support/core/TestEnvironment.h"
#include "tests/support/downloaders/DownloaderDaemons.h"
#include "tests/support/downloaders/TorrentFixture.h"

using namespace varnu;
using namespace varnu::testing;
using namespace std::chrono_literals;
using varnu::bench::mainThreadWork;
using varnu::bench::MainWork;
using varnu::bench::threadCpuMs;

namespace {

double residentMiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    }
    return 0;
}

// Bytes the allocator has handed out and not had back (what the process holds, apart from
// what freed memory leaves resident).
double heapMiB() { return static_cast<double>(::mallinfo2().uordblks) / (1024.0 * 1024.0); }

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}
double maximum(const std::vector<double>& values) {
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

std::string title(int i) {
    static const char* shows[] = {"Show.Name.S01E", "纪录片.第", "Movie.2024.2160p.", "动画.剧集.", "Concert.Live."};
    return std::string(shows[i % 5]) + std::to_string(i) + (i % 3 ? ".WEB-DL.mkv" : ".1080p.mkv");
}

template <class T>
T awaitOnPool(platform::Task<T> task) {
    platform::BlockingWaitOptions options;
    options.timeLimit = std::chrono::seconds(120);
    return platform::blockingWait(std::move(task), std::move(options));
}

// What the main thread spent while `until` came to hold: its CPU time and the CPU time of its
// longest job (the executor looks at the predicate before each job and after each wait, and a
// wait spends none).
MainWork drive(platform::MainExecutor& executor, const std::function<bool()>& until) {
    const MainWork work = mainThreadWork(executor, until, std::chrono::seconds(120));
    if (!work.held) throw std::runtime_error("the screen did not come to rest");
    return work;
}

// The bytes of every update the page is sent until the stream is quiet (the main thread runs
// meanwhile: the host lays a stream's first page out there).
double drain(UpdateStream& stream, platform::MainExecutor& executor, bool first = false) {
    double bytes = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(first ? 60 : 1);
    for (int quiet = 0; quiet < 4 && std::chrono::steady_clock::now() < deadline;) {
        executor.runUntilIdle();
        if (auto update = stream.next(std::chrono::milliseconds(100))) {
            bytes += static_cast<double>(update->dump().size());
            quiet = 0;
            first = false;
        } else if (!first) {
            ++quiet;
        }
    }
    return bytes;
}

struct Figures {
    int tasks = 0;
    double firstCpuMs = 0, firstBytes = 0, shownMiB = 0, endMiB = 0, trimmedMiB = 0;
    std::vector<double> idleCpu, idleJob, idleBytes, changedCpu, changedJob, changedBytes;
    std::vector<double> resident;  // after the list opened, then after each refresh
    double sortCpu = 0, sortJob = 0, sortBytes = 0, searchCpu = 0, searchBytes = 0;
    MainWork startAll, deleteAll;
};

void print(const char* kind, const Figures& f) {
    std::printf("%s, %d tasks (medians; max in brackets)\n", kind, f.tasks);
    std::printf("  the list opened: main CPU %.1f ms, its first page %.0f bytes; resident %.1f MiB after it\n",
                f.firstCpuMs, f.firstBytes, f.shownMiB);
    std::printf(
        "  refresh, nothing changed:  main CPU %7.1f ms [%.1f], longest job %6.1f ms [%.1f], bytes %8.0f [%.0f]\n",
        median(f.idleCpu), maximum(f.idleCpu), median(f.idleJob), maximum(f.idleJob), median(f.idleBytes),
        maximum(f.idleBytes));
    std::printf(
        "  refresh, one task changed: main CPU %7.1f ms [%.1f], longest job %6.1f ms [%.1f], bytes %8.0f [%.0f]\n",
        median(f.changedCpu), maximum(f.changedCpu), median(f.changedJob), maximum(f.changedJob),
        median(f.changedBytes), maximum(f.changedBytes));
    std::printf(
        "  sort by name: main CPU %.1f ms (longest job %.1f), bytes %.0f; a search text: CPU %.1f ms, bytes %.0f\n",
        f.sortCpu, f.sortJob, f.sortBytes, f.searchCpu, f.searchBytes);
    std::printf("  every task selected and started: main CPU %.1f ms, longest job %.1f ms\n", f.startAll.cpuMs,
                f.startAll.longestJobMs);
    std::printf(
        "  every task selected and removed (files kept where another task seeds them): main CPU %.1f ms, "
        "longest job %.1f ms\n",
        f.deleteAll.cpuMs, f.deleteAll.longestJobMs);
    std::printf("  resident after the refreshes %.1f MiB (%+.1f); after each:", f.endMiB, f.endMiB - f.shownMiB);
    for (double h : f.resident) std::printf(" %.1f", h);
    std::printf(" MiB; %.1f MiB once the allocator gave back what was freed\n", f.trimmedMiB);
}

Figures measure(DownloaderKind kind, const std::string& url, const std::string& user, const std::string& password,
                const std::vector<TorrentFixture>& torrents, int refreshes, const std::filesystem::path& home) {
    Figures f;
    f.tasks = static_cast<int>(torrents.size());
    auto client = std::make_shared<DownloaderClient>();
    DownloaderConfig config;
    config.id = kind == DownloaderKind::qbittorrent ? "QB-1" : "TR-1";
    config.kind = kind;
    config.name = kind == DownloaderKind::qbittorrent ? "家里的 qB" : "NAS Transmission";
    config.url = url;
    config.username = user;
    config.group = "default";
    config.isDefault = true;

    // The daemon's tasks, added one .torrent at a time as the push sheet adds them.
    for (const auto& torrent : torrents) {
        platform::Data bytes(torrent.bytes.begin(), torrent.bytes.end());
        awaitOnPool(
            client->addTask("", std::move(bytes), torrent.name + ".torrent", "", true, "", {}, 0, 0, config, password));
    }
    for (int tries = 0;; ++tries) {
        if (awaitOnPool(client->refresh(config, password)).tasks.size() == torrents.size()) break;
        if (tries > 600) throw std::runtime_error("the daemon never listed every task");
        std::this_thread::sleep_for(100ms);  // the daemon's own pace, not the measured screen's
    }

    platform::UserDefaults defaults(home / (config.id + "-settings.json"));
    DownloaderStore{&defaults, SecureTextStore{"com.varnu.ios.downloaders"}, "varnu.downloader.configs"}.save(
        {{config, password}});
    platform::MainExecutor executor;
    platform::ManualClock clock;
    DownloaderModelServices services;
    services.executor = &executor;
    services.clock = &clock;
    auto model = DownloaderModel::make(client, defaults, "com.varnu.ios.downloaders", "varnu.downloader.configs",
                                       nullptr, services);
    executor.runUntil([&] { return !model->servers->empty() && model->servers->front().connected; }, 120s);
    executor.runUntilIdle();

    const std::size_t before = model->speedHistory->size();
    const double opening = threadCpuMs();
    platform::ui::Window window(platform::ui::view<DownloaderServerDetailView>(config.id), &executor);
    window.environmentObject(model);
    executor.runUntilIdle();
    f.firstCpuMs = threadCpuMs() - opening;
    platform::ui::WindowHost host(window, {.title = "bench"});
    host.start();
    executor.runUntilIdle();
    UpdateStream stream(host.port(), host.token(), "bench", "&size=430,932");
    f.firstBytes = drain(stream, executor, true);
    // The screen's loop refreshes at once and then rests on the clock.
    std::size_t refreshed = before;
    auto rested = [&] {
        return model->speedHistory->size() > refreshed && clock.pendingTimerCount() == 1 && !model->busy.get();
    };
    auto step = [&] {
        // The speed history keeps at most 120 samples: count by the date of the last one.
        const auto at = clock.now();
        return drive(executor, [&] {
            return !model->speedHistory->empty() && model->speedHistory->back().date >= at &&
                   clock.pendingTimerCount() == 1 && !model->busy.get();
        });
    };
    // The loop's first refresh (at once) may have ended while the page opened.
    drive(executor, rested);
    drain(stream, executor);
    f.shownMiB = residentMiB();
    // The tasks in the list's order: those near its top have their cards on the page.
    std::vector<std::string> ids;
    for (const auto& task : model->visibleTasks(config.id)) ids.push_back(task.id);
    f.resident.push_back(residentMiB());
    for (int i = 0; i < refreshes; ++i) {
        clock.advance(3s);
        MainWork work = step();
        f.idleCpu.push_back(work.cpuMs);
        f.idleJob.push_back(work.longestJobMs);
        f.idleBytes.push_back(drain(stream, executor));
        f.resident.push_back(residentMiB());
    }
    for (int i = 0; i < refreshes; ++i) {
        // A task near the top of the list (its card on the page) and one far down, in turn:
        // started, then paused again.
        const std::string& id = ids[(i % 2 ? 3 : ids.size() - 5) + static_cast<std::size_t>(i / 4)];
        awaitOnPool(client->perform(i % 4 < 2 ? DownloaderTaskAction::start : DownloaderTaskAction::pause, {id}, false,
                                    config, password));
        clock.advance(3s);
        MainWork work = step();
        f.changedCpu.push_back(work.cpuMs);
        f.changedJob.push_back(work.longestJobMs);
        f.changedBytes.push_back(drain(stream, executor));
        f.resident.push_back(residentMiB());
    }
    {
        const double started = threadCpuMs();
        double last = started, longest = 0;
        model->sort = DownloadSort::name;
        executor.runUntil(
            [&] {
                const double now = threadCpuMs();
                longest = std::max(longest, now - last);
                last = now;
                return executor.pendingJobCount() == 0;
            },
            120s);
        executor.runUntilIdle();
        f.sortCpu = threadCpuMs() - started;
        f.sortJob = std::max(longest, threadCpuMs() - last);
        f.sortBytes = drain(stream, executor);
        const double searchStarted = threadCpuMs();
        model->query = std::string("Movie");
        executor.runUntilIdle();
        f.searchCpu = threadCpuMs() - searchStarted;
        f.searchBytes = drain(stream, executor);
    }
    f.endMiB = residentMiB();
    // The whole list chosen with the select-all button, started, then removed through the delete
    // sheet, each with the refresh that follows it.
    model->query = std::string();
    executor.runUntilIdle();
    drain(stream, executor);
    auto settled = [&] {
        return clock.pendingTimerCount() == 1 && !model->busy.get() && model->selectedTaskIDs->empty();
    };
    DownloaderServerDetailView::selectAll(*model, model->visibleTasks(config.id));
    if (model->selectedTaskIDs->size() != torrents.size()) throw std::runtime_error("select all chose too few");
    f.startAll = drive(executor, [&, started = false]() mutable {
        if (!started) {
            started = true;
            DownloaderLook::start(model, model->perform(DownloaderTaskAction::start));
            return false;
        }
        return settled();
    });
    drain(stream, executor);
    DownloaderServerDetailView::selectAll(*model, model->visibleTasks(config.id));
    TaskDeleteOptions removal;
    removal.reannounceBeforeDelete = false;
    removal.deleteFilesWithoutSeeds = true;
    removal.includeSeedingTasks = true;
    f.deleteAll = drive(executor, [&, started = false]() mutable {
        if (!started) {
            started = true;
            DownloaderLook::start(model, model->deleteTasks(std::nullopt, removal));
            return false;
        }
        return settled() && model->visibleTasks(config.id).size() < torrents.size();
    });
    drain(stream, executor);
    // What of it the allocator holds freed (given back here, so the next figures start afresh).
    ::malloc_trim(0);
    f.trimmedMiB = residentMiB();
    host.stop();
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::max(10, std::atoi(argv[1])) : 3000;
    const int refreshes = argc > 2 ? std::max(2, std::atoi(argv[2])) : 10;
    ScratchDirectory scratch("downloader-screen-bench");
    ::setenv("VARNU_HOME", scratch.path().c_str(), 1);
    auto keychain = std::make_shared<platform::Keychain>(scratch.path() / "keychain");
    platform::Keychain::setShared(keychain);

    std::vector<TorrentFixture> torrents;
    std::filesystem::create_directories(scratch / "payloads");
    for (int i = 0; i < count; ++i) {
        TorrentOptions options;
        options.size = 16 * 1024;
        options.seed = static_cast<std::uint32_t>(i + 1);
        torrents.push_back(makeTorrent(scratch / "payloads", title(i), options));
    }
    try {
        QBittorrentDaemon qb(scratch / "qbittorrent");
        if (!qb.start()) throw std::runtime_error("qbittorrent-nox: " + qb.log());
        Figures q = measure(DownloaderKind::qbittorrent, qb.url() + "/", QBittorrentDaemon::username,
                            QBittorrentDaemon::password, torrents, refreshes, scratch.path());
        qb.stop();
        TransmissionDaemon tr(scratch / "transmission");
        if (!tr.start()) throw std::runtime_error("transmission-daemon: " + tr.log());
        Figures t = measure(DownloaderKind::transmission, tr.url(), TransmissionDaemon::username,
                            TransmissionDaemon::password, torrents, refreshes, scratch.path());
        tr.stop();
        print("qBittorrent task list", q);
        print("Transmission task list", t);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "DownloaderScreenBench: %s\n", error.what());
        platform::Keychain::setShared(nullptr);
        return 1;
    }
    platform::Keychain::setShared(nullptr);
    return 0;
}
