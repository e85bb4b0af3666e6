// The wallet's full ledger in a window host, its page read as a browser reads it, over the fake
// portal on loopback holding `rows` rows in pages of `page` rows (a portal that answers far more
// than the 30 it is asked for). Per round: the screen opened and its first page in, then the next
// page asked for with "加载更多" and in, then the page pulled again (a reload of the first page)
// and in. For each, the main thread's CPU time and its longest single job (what a tap waits for
// at most). Medians of the rounds; max in brackets.
// Usage: WalletLedgerBench [rows=150000] [page=100000] [rounds=5] [seconds a step may take=300]
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Network/HTTPCookieStorage.h"
#include "Platform/Security/Keychain.h"
#include "Platform/UI/Inspector.h"
#include "Platform/UI/View.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/WindowHost.h"
#include "VarnuIOS/account/wallet/WalletLedgerView.h"
#include "VarnuIOS/keychain/KeychainCookieStore.h"
#include "VarnuIOS/portal/ClientDiagnostics.h"
#include "VarnuIOS/portal/PortalClient.h"
#include "bench/support/BenchMedian.h"
#include "bench/support/MainWork.h"
#include "bench/support/ThreadCPU.h"
#include "tests/Platform/UI/HttpTestClient.h"
#include "tests/support/core/TestEnvironment.h"
#include "tests/support/portal/FakePortal.h"
#include "tests/support/portal/FakeWallet.h"

using namespace varnu;
using namespace varnu::testing;
using namespace std::chrono_literals;
using varnu::bench::mainThreadWork;
using varnu::bench::MainWork;
using varnu::bench::median;
using varnu::bench::threadCpuMs;

namespace {

double maximum(const std::vector<double>& values) {
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

// How long a step may take before the bench gives up.
int limitSeconds = 300;

// What the main thread spent until `until` held.
MainWork drive(platform::MainExecutor& executor, const std::function<bool()>& until,
               const std::function<std::string()>& shown, const char* step) {
    const MainWork work = mainThreadWork(executor, until, std::chrono::seconds(limitSeconds));
    if (!work.held)
        throw std::runtime_error(std::string(step) + ": the ledger did not come in; the screen shows: " + shown());
    return work;
}

// Reads the page's updates until the stream is quiet (the host lays them out on the main thread).
void drain(UpdateStream& stream, platform::MainExecutor& executor) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    for (int quiet = 0; quiet < 3 && std::chrono::steady_clock::now() < deadline;) {
        executor.runUntilIdle();
        if (stream.next(100ms)) {
            quiet = 0;
        } else {
            ++quiet;
        }
    }
}

struct Figures {
    std::vector<double> openCpu, openJob, moreCpu, moreJob, reloadCpu, reloadJob;
};

void round(Figures& f, const std::shared_ptr<PortalClient>& client, FakePortal& portal, int rows, int page) {
    // (Before the window: its first body may ask for the first page at once.)
    const std::size_t asked = portal.requestsFor("/api/portal/wallet/ledger").size();
    platform::MainExecutor executor;
    const std::string firstTotal = "共 " + std::to_string(rows) + " 条";
    // The window's first body (which asks for the first page) counts as one job of the opening.
    const double opening = threadCpuMs();
    platform::ui::Window window(platform::ui::view<WalletLedgerView>(client, &executor, nullptr), &executor);
    const double made = threadCpuMs() - opening;
    platform::ui::Inspector inspector(window, [&] { executor.runUntilIdle(); });
    platform::ui::WindowHost host(window, {.title = "bench"});
    host.start();
    UpdateStream stream(host.port(), host.token(), "bench", "&size=430,932");
    auto shows = [&](const std::string& identifier) { return inspector.findIdentifier(identifier).has_value(); };
    auto shown = [&] {
        std::string texts;
        for (const auto& text : inspector.texts()) texts += text + " | ";
        texts += " (pages asked:";
        const auto requests = portal.requestsFor("/api/portal/wallet/ledger");
        for (std::size_t i = asked; i < requests.size(); ++i) texts += " ?" + requests[i].query;
        return texts + ")";
    };
    auto in = [&](const char* footer) {
        return !shows("ledger.loading") && shows(footer) &&
               inspector.value(inspector.byIdentifier("ledger.total")) == firstTotal;
    };
    const char* footer = rows > page ? "ledger.more" : "ledger.end";
    MainWork open = drive(
        executor, [&] { return in(footer); }, shown, "open");
    drain(stream, executor);
    f.openCpu.push_back(open.cpuMs + made);
    f.openJob.push_back(std::max(open.longestJobMs, made));
    if (rows > page) {
        MainWork more = drive(
            executor,
            [&, pressed = false]() mutable {
                if (!pressed) {
                    pressed = inspector.tap(inspector.byIdentifier("ledger.more"));
                    return false;
                }
                return portal.requestsFor("/api/portal/wallet/ledger").size() > asked + 1 && in("ledger.end");
            },
            shown, "next page");
        drain(stream, executor);
        f.moreCpu.push_back(more.cpuMs);
        f.moreJob.push_back(more.longestJobMs);
    }
    MainWork reload = drive(
        executor,
        [&, pressed = false]() mutable {
            if (!pressed) {
                pressed = inspector.tap(inspector.byIdentifier("ledger.reload"));
                return false;
            }
            return portal.requestsFor("/api/portal/wallet/ledger").size() > asked + (rows > page ? 2 : 1) && in(footer);
        },
        shown, "refresh");
    drain(stream, executor);
    f.reloadCpu.push_back(reload.cpuMs);
    f.reloadJob.push_back(reload.longestJobMs);
    host.stop();
}

void line(const char* what, const std::vector<double>& cpu, const std::vector<double>& job) {
    std::printf("  %-28s main CPU %8.1f ms [%.1f], longest job %7.1f ms [%.1f]\n", what, median(cpu), maximum(cpu),
                median(job), maximum(job));
}

}  // namespace

int main(int argc, char** argv) {
    const int rows = argc > 1 ? std::max(1, std::atoi(argv[1])) : 150000;
    const int page = argc > 2 ? std::max(1, std::atoi(argv[2])) : 100000;
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    if (argc > 4) limitSeconds = std::max(1, std::atoi(argv[4]));
    ScratchDirectory scratch("wallet-ledger-bench");
    ::setenv("VARNU_HOME", scratch.path().c_str(), 1);
    auto keychain = std::make_shared<platform::Keychain>(scratch.path() / "keychain");
    platform::Keychain::setShared(keychain);
    int status = 0;
    try {
        FakePortal portal;
        FakeWallet wallet(portal);
        std::vector<nlohmann::json> records;
        records.reserve(static_cast<std::size_t>(rows));
        for (int i = 1; i <= rows; ++i) {
            records.push_back({{"id", i},
                               {"label", "流水 " + std::to_string(i)},
                               {"amount", i % 3 ? 10 * i : -10 * i},
                               {"createdAtMs", 1788000000000LL + i},
                               {"source", i % 2 ? "game" : "transfer"}});
        }
        wallet.pageSize = page;
        wallet.setLedger(std::move(records));
        PortalClientOptions options;
        options.diagnostics = std::make_shared<ClientDiagnostics>(scratch.path() / "diagnostics");
        options.locale = "en_US";
        Figures f;
        for (int i = 0; i < rounds; ++i) {
            // A client of its own each round: the pages come from the portal, not from a cache.
            auto client = std::make_shared<PortalClient>(portal.baseURL(),
                                                         std::make_shared<platform::HTTPCookieStorage>(),
                                                         KeychainCookieStore{"com.varnu.ios.portal", "portal-cookies"},
                                                         options);
            round(f, client, portal, rows, page);
        }
        std::printf("wallet ledger, %d rows in pages of %d, %d rounds (medians; max in brackets)\n", rows, page,
                    rounds);
        line("opened, first page in:", f.openCpu, f.openJob);
        if (rows > page) line("next page in (加载更多):", f.moreCpu, f.moreJob);
        line("first page again (refresh):", f.reloadCpu, f.reloadJob);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "WalletLedgerBench: %s\n", error.what());
        status = 1;
    }
    platform::Keychain::setShared(nullptr);
    return status;
}
