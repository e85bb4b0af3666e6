#pragma once
// A person at a served window: their steps run in a fresh headless Chromium on a thread of its own
// while the test's thread runs the window's executor, as the app's main thread would.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace platform {
class MainExecutor;
class ManualClock;
}

namespace varnu::testing {

class HeadlessChromium;
enum class ChromiumBuild;

// Opens `url` in a browser of `width` × `height` CSS pixels and runs `steps` there, while this
// thread runs `executor` until the steps end (at most `limit`) and then until it is idle. Returns
// what the steps threw, empty when they went through. Whatever the page sent is handled only if
// the steps waited for the window to show it.
std::string browse(platform::MainExecutor& executor, const std::string& url,
                   const std::function<void(HeadlessChromium&)>& steps, int width = 480, int height = 940,
                   std::chrono::seconds limit = std::chrono::seconds(150));
// The same in the browser `build` (the full one has tabs, so a page can be put out of sight).
std::string browse(platform::MainExecutor& executor, const std::string& url,
                   const std::function<void(HeadlessChromium&)>& steps, ChromiumBuild build, int width = 480,
                   int height = 940, std::chrono::seconds limit = std::chrono::seconds(150));
// The same in `browser`, which the caller keeps from one walk to the next (a suite's, for its walks
// of one size): `url` opens in a page of its own, which is closed once the steps end, so each walk
// starts on a fresh page of its own window without a browser started for it.
std::string browse(platform::MainExecutor& executor, const std::string& url,
                   const std::function<void(HeadlessChromium&)>& steps, HeadlessChromium& browser,
                   std::chrono::seconds limit = std::chrono::seconds(150));
// The steps of such a walk on this thread, for a suite that turns its executor itself: `url` opens
// in a page of `browser`, closed once the steps end, and the steps run once the page's script has;
// what they throw goes on to the caller.
void walkOnAPage(HeadlessChromium& browser, const std::string& url,
                 const std::function<void(HeadlessChromium&)>& steps);
// The same with `tick` run on this thread between turns of `executor` (about every millisecond):
// where the app's clock follows real time (followRealTime) or the test feeds the window as the
// person asks. "the person never finished" when `limit` passes first.
std::string browse(platform::MainExecutor& executor, const std::string& url,
                   const std::function<void(HeadlessChromium&)>& steps, const std::function<void()>& tick,
                   std::chrono::seconds limit = std::chrono::seconds(150), int width = 480, int height = 940);

// Runs `person` on a thread of its own while this thread runs `executor` (with `tick` between its
// turns, when given) until the person is done (at most `limit`) and then until it is idle: what the
// browse() overloads do with a browser, for a person who speaks to the window without one. Returns
// what `person` threw, empty when it went through.
std::string alongside(platform::MainExecutor& executor, const std::function<void()>& person,
                      const std::function<void()>& tick = {}, std::chrono::seconds limit = std::chrono::seconds(150));

// Runs `job` on `executor` from the person's thread while the test's thread runs it (in browse() or
// alongside()), and returns once it ran; throws "the main thread is stuck" when it has not run
// within 10 s.
void onExecutor(platform::MainExecutor& executor, const std::function<void()>& job);

// The window's executor held in a job of its own, queued when the hold is made, as an app's main
// thread busy elsewhere: what the page sends meanwhile (and what the window queues after the hold)
// waits behind it and is taken, in order, once the hold is released, so the person acts on the page
// as it stood before the window answered, whatever the machine's speed. `first` runs in the job
// before it holds (a change the window takes but does not draw until it is free). Released when it
// goes, if not before.
class ExecutorHold {
public:
    explicit ExecutorHold(platform::MainExecutor& executor, std::function<void()> first = {});
    ~ExecutorHold();
    ExecutorHold(const ExecutorHold&) = delete;
    ExecutorHold& operator=(const ExecutorHold&) = delete;
    // Returns once the executor has come to the hold; throws "the main thread is stuck" when it has
    // not within 10 s.
    void waitUntilHeld();
    void release();

private:
    struct State;
    std::shared_ptr<State> state_;
};

// The window's executor held as an app's main thread that turns to other work right after a render
// that shows something: from when the hold is made, a job of its own looks after each turn of the
// executor whether the window's tree `shows` it (read on the app's thread), and once it does holds
// the executor there, before anything that render queued after itself (a view's tasks, its
// appearance's actions). The render has gone to the page; a page that needs a later update to show
// it right stands without that update meanwhile, whatever the machine's speed. Released when it
// goes, if not before.
class HoldAfterRender {
public:
    HoldAfterRender(platform::MainExecutor& executor, std::function<bool()> shows);
    ~HoldAfterRender();
    HoldAfterRender(const HoldAfterRender&) = delete;
    HoldAfterRender& operator=(const HoldAfterRender&) = delete;
    // Returns once the executor is held; throws when no render showed it, or the executor did not
    // come to the hold, within 30 s.
    void waitUntilHeld();
    void release();

private:
    struct State;
    std::shared_ptr<State> state_;
};

// A tick that moves `clock` on in steps of 50 ms as real time passes, from the moment it is made;
// while `*frozen` holds, the steps pass without moving it.
std::function<void()> followRealTime(platform::ManualClock& clock, const std::atomic<bool>* frozen = nullptr);

}  // namespace varnu::testing
