// One changed text in a list of 1,000 rows: what an update costs when the window host sends only
// the changed span and the page morphs it into the live document, against a full re-render (the
// whole body sent and the page's content replaced), in the same run and the same page.
// Measured per update: bytes on the update stream, the page's DOM work (script time of the patch
// or of the replacement, parsing included, layout excluded in both), the DOM nodes it changed
// (a text change counts one; a replacement counts every node removed and added), and the window's
// own render time (the same for both ways). Usage: WindowPatchBench [updates]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/WindowHost.h"
#include "tests/Platform/UI/HttpTestClient.h"
#include "tests/support/browser/HeadlessChromium.h"

using namespace platform::ui;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRows = 1000;
constexpr int kChangedRow = 500;

class Ledger : public View {
public:
    Node body() override {
        std::vector<int> rows(kRows);
        for (int i = 0; i < kRows; ++i) rows[i] = i;
        const std::string changed = note.get();
        return ScrollView(LazyVStack(HorizontalAlignment::leading, 0,
                                     {ForEach(rows, [](int r) { return r; },
                                              [&](int r) {
                                                  return HStack({Image("star.fill"), Text("第 " + std::to_string(r) + " 行"), Spacer(),
                                                                 Text(r == kChangedRow ? changed : "余额 " + std::to_string(r * 7))
                                                                     .font(Font::caption())})
                                                      .padding(8);
                                              })}))
            .accessibilityIdentifier("ledger");
    }
    State<std::string> note{this, "余额 0"};
};

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int updates = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    if (!varnu::testing::HeadlessChromium::find()) {
        std::fprintf(stderr, "%s\n", varnu::testing::HeadlessChromium::missingMessage().c_str());
        return 1;
    }
    platform::MainExecutor executor;
    auto ledger = std::make_shared<Ledger>();
    Window window(ViewNode(ledger, "Ledger"), &executor);
    executor.runUntilIdle();
    WindowHost host(window, {.title = "bench"});
    host.start();

    std::vector<double> renderMs, patchBytes, patchMs, patchMutations, fullBytes, fullMs, fullMutations;
    std::atomic<int> asked{0}, seen{0};
    std::atomic<bool> done{false};
    std::string failure;
    std::thread person([&] {
        try {
            varnu::testing::HeadlessChromium browser;
            browser.open(host.url());
            if (!browser.waitFor("window.varnuWindow&&window.varnuWindow.patches>=1&&!!document.querySelector('[data-testid=ledger]')")) {
                throw std::runtime_error("the page never showed the list");
            }
            // Counts what each update does to the document (observation only).
            browser.evaluate("window.benchCount=0;const nodes=n=>1+(n.querySelectorAll?n.querySelectorAll('*').length:0);"
                             "new MutationObserver(rs=>{for(const r of rs)window.benchCount+=r.type==='childList'?"
                             "[...r.addedNodes,...r.removedNodes].reduce((a,n)=>a+nodes(n),0):1})"
                             ".observe(document.getElementById('root'),{subtree:true,childList:true,attributes:true,characterData:true})");
            varnu::testing::UpdateStream stream(host.port(), host.token(), "bench");
            auto first = stream.next();
            if (!first) throw std::runtime_error("no update stream");
            fullBytes.push_back(static_cast<double>(first->dump().size()));
            for (int i = 1; i <= updates; ++i) {
                int from = static_cast<int>(browser.evaluateNumber("window.varnuWindow.patches"));
                browser.evaluate("window.benchCount=0");
                asked = i;
                auto update = stream.next();
                if (!update) throw std::runtime_error("no update on the stream");
                patchBytes.push_back(static_cast<double>(update->dump().size()));
                if (!browser.waitFor("window.varnuWindow.patches>" + std::to_string(from))) throw std::runtime_error("the page missed an update");
                patchMs.push_back(browser.evaluateNumber("window.varnuWindow.lastPatchMs"));
                patchMutations.push_back(browser.evaluateNumber("window.benchCount"));
                seen = i;
            }
            // The same change as a full re-render: the whole body replaces the page's content.
            std::string body = stream.bodyText();
            for (int i = 0; i < updates; ++i) {
                fullBytes.push_back(static_cast<double>(nlohmann::json{{"html", body}}.dump().size()));
                auto result = browser.evaluate("(function(){const root=document.getElementById('root');const html=" +
                                               nlohmann::json(body).dump() +
                                               ";window.benchCount=0;const t=performance.now();root.innerHTML=html;"
                                               "const ms=performance.now()-t;return new Promise(r=>setTimeout(()=>r([ms,window.benchCount]),0));})()");
                fullMs.push_back(result[0].get<double>());
                fullMutations.push_back(result[1].get<double>());
            }
        } catch (const std::exception& error) {
            failure = error.what();
        }
        done = true;
    });
    int applied = 0;
    while (!done) {
        executor.runUntil([&] { return done.load() || (asked.load() > applied && seen.load() == applied); }, std::chrono::seconds(120));
        if (asked.load() > applied && seen.load() == applied) {
            ++applied;
            ledger->note = "余额 " + std::to_string(1000 + applied);
            auto started = Clock::now();
            executor.runUntilIdle();   // the render and the host's snapshot of it
            renderMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
        }
    }
    person.join();
    host.stop();
    if (!failure.empty()) {
        std::fprintf(stderr, "WindowPatchBench: %s\n", failure.c_str());
        return 1;
    }
    std::printf("One changed text in a list of %d rows, %d updates (medians)\n", kRows, updates);
    std::printf("%-28s %14s %16s %17s\n", "", "bytes sent", "page DOM ms", "DOM nodes touched");
    std::printf("%-28s %14.0f %16.3f %17.0f\n", "patch (span + morph)", median(patchBytes), median(patchMs), median(patchMutations));
    std::printf("%-28s %14.0f %16.3f %17.0f\n", "full re-render", median(fullBytes), median(fullMs), median(fullMutations));
    std::printf("window render + snapshot (both ways): %.3f ms\n", median(renderMs));
    std::printf("bytes: patch is %.5f of full; page DOM time: patch is %.2f of full\n", median(patchBytes) / median(fullBytes),
                median(patchMs) / std::max(median(fullMs), 1e-9));
    return 0;
}
