// What a long use keeps, round by round: the long-use rounds of the shell's suites (LongUse.h) in
// real Chromium with real input, each repeated, with the process's figures (descriptors, threads,
// listening sockets, window connections, tasks, timers, resident memory after a trim) and the
// page's (DOM nodes, event listeners, JS heap after a collection) with the browser's memory (the
// proportional set of its processes: a closed screen the page keeps holds its pictures, canvases
// and media buffers there, outside the JS heap) printed after every round, and
// at the end each use's growth from its first round to its last and over its second half (what
// still grows once the caches a use fills have filled).
// Usage: LongUseBench [rounds=50] [film|chat|tabs|games ...] (all four when none is named)
#include <sys/types.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "bench/support/ProcessTree.h"
#include "tests/VarnuIOS/shell/e2e/LongUse.h"

namespace long_use_bench {

using namespace varnu::testing;

int rounds = 50;
std::set<std::string> uses;

// The proportional set size of the browser's processes, in MiB.
double browserMiB(pid_t browser) {
    double kib = 0;
    for (const auto& process : varnu::bench::processTree(browser)) {
        std::ifstream in("/proc/" + std::to_string(process.pid) + "/smaps_rollup");
        for (std::string line; std::getline(in, line);)
            if (line.starts_with("Pss:")) kib += std::atof(line.c_str() + 4);
    }
    return kib / 1024.0;
}

class LongUseBench : public LongUse {
protected:
    void run(const std::string& what, const std::function<void(HeadlessChromium&, int)>& round) {
        if (!uses.empty() && !uses.contains(what)) GTEST_SKIP() << what << " not asked for";
        startApp();
        std::vector<LongUseFigures> seen;
        std::vector<double> browserSeen;
        const std::string failure = browse(
            [&](HeadlessChromium& browser) {
                signInToEmby(browser);
                for (int turn = 0; turn <= rounds; ++turn) {
                    round(browser, turn);
                    seen.push_back(figures(browser));
                    browserSeen.push_back(browserMiB(browser.pid()));
                    std::printf("%-5s round %2d  %s | browser %.1f MiB\n", what.c_str(), turn,
                                seen.back().line().c_str(), browserSeen.back());
                    std::fflush(stdout);
                }
            },
            430, 932, std::chrono::seconds(3600));
        ASSERT_TRUE(failure.empty()) << what << ": " << failure;
        const auto& first = seen[1];
        const auto& middle = seen[seen.size() / 2];
        const auto& last = seen.back();
        std::printf(
            "%-5s growth over rounds 1-%d: rss %+.1f MiB, js-heap %+.2f MiB, browser %+.1f MiB, nodes %+.0f, "
            "listeners %+.0f, fds %+d, threads %+d; over the second half: rss %+.1f MiB, js-heap %+.2f MiB, "
            "browser %+.1f MiB\n",
            what.c_str(), rounds, last.residentMiB - first.residentMiB, last.heapMiB - first.heapMiB,
            browserSeen.back() - browserSeen[1], last.nodes - first.nodes, last.listeners - first.listeners,
            static_cast<int>(last.descriptors) - static_cast<int>(first.descriptors),
            static_cast<int>(last.threads) - static_cast<int>(first.threads), last.residentMiB - middle.residentMiB,
            last.heapMiB - middle.heapMiB, browserSeen.back() - browserSeen[seen.size() / 2]);
    }
};

TEST_F(LongUseBench, Film) {
    run("film", [&](HeadlessChromium& browser, int) { filmRound(browser); });
}
TEST_F(LongUseBench, Chat) {
    run("chat", [](HeadlessChromium& browser, int turn) { chatRound(browser, turn); });
}
TEST_F(LongUseBench, Tabs) {
    run("tabs", [](HeadlessChromium& browser, int) { tabsRound(browser); });
}
TEST_F(LongUseBench, Games) {
    run("games", [](HeadlessChromium& browser, int) { gamesRound(browser); });
}

}  // namespace long_use_bench

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (std::atoi(argv[i]) > 0) long_use_bench::rounds = std::atoi(argv[i]);
        else long_use_bench::uses.insert(word);
    }
    if (!varnu::testing::HeadlessChromium::find()) {
        std::fprintf(stderr, "%s\n", varnu::testing::HeadlessChromium::missingMessage().c_str());
        return 1;
    }
    return RUN_ALL_TESTS();
}
