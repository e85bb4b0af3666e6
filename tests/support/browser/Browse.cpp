/*
 * Runs a person's steps on a second thread while the calling thread turns the window's executor,
 * and gives tests ways to stall that executor at a chosen moment. The browse() overloads differ in
 * where the browser comes from and whether a tick runs, and they meet in alongside(), which owns
 * the thread and turns what it threw into the returned text. onExecutor() and the two holds work
 * from the person's side by queueing jobs. A hold shares its state with its queued job and blocks
 * the executor inside that job until release().
 */
#include "tests/support/browser/Browse.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/ManualClock.h"
#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/core/Eventually.h"

namespace varnu::testing {

namespace {

// Waits for the window's page to run its script: the page's markup stands before the script has
// run, and a click on it then reaches nothing.
void awaitWindowScript(HeadlessChromium& browser) {
    if (!browser.waitFor("window.varnuWindow!==undefined", std::chrono::seconds(60))) {
        throw std::runtime_error("the window's page never ran its script");
    }
}

// Opens the window's page and waits for its script.
void openWindow(HeadlessChromium& browser, const std::string& url) {
    browser.open(url);
    awaitWindowScript(browser);
}

}  // namespace

std::string browse(platform::MainExecutor& executor, const std::string& url,
                   const std::function<void(HeadlessChromium&)>& steps, int width, int height,
                   std::chrono::seconds limit) {
    return browse(executor, url, steps, ChromiumBuild::headlessShell, width, height, limit);
}

std::string browse(platform::MainExecutor& executor, const std::string& url,
                   const std::function<void(HeadlessChromium&)>& steps, ChromiumBuild build, int width, int height,
                   std::chrono::seconds limit) {
    return alongside(
        executor,
        [&] {
            // Made on the person's thread, so a browser that fails to start comes back as returned
            // text like a failed step. It is gone before the person counts as done.
            HeadlessChromium browser(width, height, build);
            openWindow(browser, url);
            steps(browser);
        },
        {}, limit);
}

std::string browse(platform::MainExecutor& executor, const std::string& url,
                   const std::function<void(HeadlessChromium&)>& steps, HeadlessChromium& browser,
                   std::chrono::seconds limit) {
    return alongside(
        executor, [&] { walkOnAPage(browser, url, steps); }, {}, limit);
}

void walkOnAPage(HeadlessChromium& browser, const std::string& url,
                 const std::function<void(HeadlessChromium&)>& steps) {
    browser.open(url);
    // Stands after open(), which sets the page that closePage() closes; the page then goes also
    // when the script wait or a step throws.
    HeadlessChromium::PageClosedAtTheEnd closed{browser};
    awaitWindowScript(browser);
    steps(browser);
}

std::string browse(platform::MainExecutor& executor, const std::string& url,
                   const std::function<void(HeadlessChromium&)>& steps, const std::function<void()>& tick,
                   std::chrono::seconds limit, int width, int height) {
    return alongside(
        executor,
        [&] {
            HeadlessChromium browser(width, height);
            openWindow(browser, url);
            steps(browser);
        },
        tick, limit);
}

std::string alongside(platform::MainExecutor& executor, const std::function<void()>& person,
                      const std::function<void()>& tick, std::chrono::seconds limit) {
    std::atomic<bool> done{false};
    // Needs no lock: the person's thread writes it and this thread reads it only after join().
    std::string failure;
    std::thread thread([&] {
        try {
            person();
        } catch (const std::exception& error) {
            failure = error.what();
        }
        done = true;
    });
    bool finished = true;
    if (tick) {
        finished = eventually([&] { return done.load(); }, limit,
                              [&] {
                                  // Drained before the tick so it sees what the page's messages
                                  // led to, and again after it so what the tick queued is handled
                                  // in the same round.
                                  executor.runUntilIdle();
                                  tick();
                                  executor.runUntilIdle();
                              });
    } else {
        executor.runUntil([&] { return done.load(); }, limit);
    }
    thread.join();
    // Takes what was still queued when the person finished.
    executor.runUntilIdle();
    return finished ? failure : "the person never finished";
}

// Not for the executor's own thread: the wait below would block the thread that has to run the
// job.
void onExecutor(platform::MainExecutor& executor, const std::function<void()>& job) {
    std::atomic<bool> done{false};
    executor.enqueue(platform::Job([&] {
        job();
        done = true;
    }));
    if (!eventually([&] { return done.load(); }, std::chrono::seconds(10)))
        throw std::runtime_error("the main thread is stuck");
}

// Where a hold's job stands on the executor until it is released, and the test's side that waits
// for it to get there.
struct HoldPoint {
    std::mutex mutex;
    std::condition_variable changed;
    // Both only go from false to true, so a release that comes before the job makes hold() pass
    // straight through, and a late waitUntilHeld() returns at once.
    bool held = false, released = false;
    // On the executor: holds it here until released.
    void hold() {
        std::unique_lock lock(mutex);
        held = true;
        changed.notify_all();
        // The wait gives up the mutex, which lets the other side see held and set released.
        changed.wait(lock, [&] { return released; });
    }
    bool isReleased() {
        std::lock_guard lock(mutex);
        return released;
    }
    void waitUntilHeld(std::chrono::seconds limit, const char* failure) {
        std::unique_lock lock(mutex);
        if (!changed.wait_for(lock, limit, [&] { return held; })) throw std::runtime_error(failure);
    }
    void release() {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
};

struct ExecutorHold::State : HoldPoint {};

ExecutorHold::ExecutorHold(platform::MainExecutor& executor, std::function<void()> first)
    : state_(std::make_shared<State>()) {
    // The job owns a share of the state, so the hold may be destroyed before the executor reaches
    // it.
    executor.enqueue(platform::Job([state = state_, first = std::move(first)] {
        // Runs before held is set: once waitUntilHeld() returns, first has finished.
        if (first) first();
        state->hold();
    }));
}

ExecutorHold::~ExecutorHold() { release(); }

void ExecutorHold::waitUntilHeld() { state_->waitUntilHeld(std::chrono::seconds(10), "the main thread is stuck"); }

void ExecutorHold::release() { state_->release(); }

struct HoldAfterRender::State : HoldPoint {
    platform::MainExecutor* executor = nullptr;
    std::function<bool()> shows;
    // Looks once and holds when the tree shows it; else looks again on the next turn. There is one
    // look in the queue at a time, queued before the executor took the job after it: a render that
    // queues work is followed by a look, and then by that work.
    static void look(const std::shared_ptr<State>& state) {
        // Ends the chain of looks; without it a look that never succeeds would queue itself again
        // after the hold is gone.
        if (state->isReleased()) return;
        if (!state->shows()) {
            // With look and render queued, the look fails and goes behind the render; the render
            // then queues its task behind the look, which holds before that task.
            state->executor->enqueue(platform::Job([state] { look(state); }));
            return;
        }
        state->hold();
    }
};

HoldAfterRender::HoldAfterRender(platform::MainExecutor& executor, std::function<bool()> shows)
    : state_(std::make_shared<State>()) {
    // Filled in before the first look is queued, as the executor may run it on another thread at
    // once.
    state_->executor = &executor;
    state_->shows = std::move(shows);
    executor.enqueue(platform::Job([state = state_] { State::look(state); }));
}

HoldAfterRender::~HoldAfterRender() { release(); }

void HoldAfterRender::waitUntilHeld() {
    state_->waitUntilHeld(std::chrono::seconds(30),
                          "no render showed what the hold waits for, or the main thread is stuck");
}

void HoldAfterRender::release() { state_->release(); }

std::function<void()> followRealTime(platform::ManualClock& clock, const std::atomic<bool>* frozen) {
    return [&clock, frozen, ticked = std::chrono::steady_clock::now()]() mutable {
        const std::chrono::milliseconds step(50);
        // Whole steps only, the rest carried over: 120 ms since the last step gives two steps and
        // leaves 20 ms. Frozen steps still move ticked, so the clock does not catch up on them
        // after thawing.
        for (auto now = std::chrono::steady_clock::now(); now - ticked >= step; ticked += step)
            if (!frozen || !frozen->load()) clock.advance(step);
    };
}

}  // namespace varnu::testing
