#include "tests/support/browser/Browse.h"

#include <atomic>
#include <exception>
#include <thread>

#include "Platform/Concurrency/MainExecutor.h"
#include "tests/support/browser/HeadlessChromium.h"

namespace varnu::testing {

std::string browse(platform::MainExecutor& executor, const std::string& url,
                   const std::function<void(HeadlessChromium&)>& steps, int width, int height,
                   std::chrono::seconds limit) {
    return browse(executor, url, steps, ChromiumBuild::headlessShell, width, height, limit);
}

std::string browse(platform::MainExecutor& executor, const std::string& url,
                   const std::function<void(HeadlessChromium&)>& steps, ChromiumBuild build, int width, int height,
                   std::chrono::seconds limit) {
    std::atomic<bool> done{false};
    std::string failure;
    std::thread person([&] {
        try {
            HeadlessChromium browser(width, height, build);
            browser.open(url);
            steps(browser);
        } catch (const std::exception& error) {
            failure = error.what();
        }
        done = true;
    });
    executor.runUntil([&] { return done.load(); }, limit);
    person.join();
    executor.runUntilIdle();
    return failure;
}

}  // namespace varnu::testing
