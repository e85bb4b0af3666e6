#pragma once
// The fixture of the suites that put one view in a window served on loopback and let a person act
// on it in headless Chromium (480 x 940), while the test's thread runs the window's executor.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include "Platform/Concurrency/Job.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/ManualClock.h"
#include "Platform/UI/View.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/WindowHost.h"
#include "tests/support/browser/Browse.h"
#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/browser/PageSteps.h"

namespace varnu::testing {

// `V` is made with the fixture's clock when it takes one (a view whose work waits on time), else
// with no arguments.
template <class V>
class ServedViewTest : public ::testing::Test {
protected:
    // `name`: the view's name in the window; `title`: the page's; `ready`: a script that is true
    // once the page shows the view, `what` the words for it when it never is.
    ServedViewTest(const char* name, const char* title, std::string ready, std::string what)
        : view(makeView(clock)),
          window(platform::ui::ViewNode(view, name), &executor),
          host(window, {.title = title}),
          ready_(std::move(ready)),
          what_(std::move(what)) {
        host.start();
    }
    ~ServedViewTest() override { host.stop(); }

    // Runs `person` in a fresh browser at the served page once it shows the view.
    template <class Person>
    void run(Person person) {
        ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
        failure = browse(
            executor, host.url(),
            [&](HeadlessChromium& browser) {
                page::see(browser, ready_, what_);
                person(browser);
            },
            480, 940, std::chrono::seconds(120));
        ASSERT_TRUE(failure.empty()) << failure;
    }

    // Runs `job` on the window's executor (which the test's thread runs while the person acts) and
    // returns once it ran.
    void onWindow(std::function<void()> job) {
        std::atomic<bool> ran{false};
        executor.enqueue(platform::Job([&] {
            job();
            ran = true;
        }));
        while (!ran) std::this_thread::yield();
    }

    platform::ManualClock clock;
    platform::MainExecutor executor;
    std::shared_ptr<V> view;
    platform::ui::Window window;
    platform::ui::WindowHost host;
    std::string failure;

private:
    static std::shared_ptr<V> makeView(platform::ManualClock& clock) {
        if constexpr (std::is_constructible_v<V, platform::ManualClock&>) {
            return std::make_shared<V>(clock);
        } else {
            return std::make_shared<V>();
        }
    }

    std::string ready_;
    std::string what_;
};

}  // namespace varnu::testing
