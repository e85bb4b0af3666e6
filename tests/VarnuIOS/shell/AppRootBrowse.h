#pragma once
// The app's root view in a window of its own, served while a person's steps run in a browser at it.
#include <functional>
#include <memory>
#include <string>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/WindowHost.h"
#include "VarnuIOS/session/VarnuAppServices.h"
#include "VarnuIOS/shell/views/RootView.h"
#include "tests/support/browser/Browse.h"
#include "tests/support/browser/KeptBrowser.h"

namespace varnu::testing {

// What `steps` threw, empty when they went through, in a browser of `width` x `height` CSS pixels;
// the window is stopped before it returns.
inline std::string browseAppRoot(platform::MainExecutor& executor, std::shared_ptr<VarnuAppServices> services,
                                 const std::function<void(HeadlessChromium&)>& steps, int width = 480,
                                 int height = 940) {
    platform::ui::Window window(platform::ui::view<RootView>(services), &executor);
    platform::ui::WindowHost host(window, {.title = "Varnu"});
    host.start();
    std::string failure = browse(executor, host.url(), steps, width, height);
    host.stop();
    return failure;
}

// The same in `browser`, kept by the caller from one walk to the next (browse() in Browse.h).
inline std::string browseAppRoot(platform::MainExecutor& executor, std::shared_ptr<VarnuAppServices> services,
                                 const std::function<void(HeadlessChromium&)>& steps, HeadlessChromium& browser) {
    platform::ui::Window window(platform::ui::view<RootView>(services), &executor);
    platform::ui::WindowHost host(window, {.title = "Varnu"});
    host.start();
    std::string failure = browse(executor, host.url(), steps, browser);
    host.stop();
    return failure;
}

// The same in the browser `kept` holds for walks of `width` x `height` (one started for them when
// the last walk was of another size or failed).
inline std::string browseAppRoot(platform::MainExecutor& executor, std::shared_ptr<VarnuAppServices> services,
                                 const std::function<void(HeadlessChromium&)>& steps, KeptBrowser& kept, int width,
                                 int height) {
    return kept.walk(width, height,
                     [&](HeadlessChromium& browser) { return browseAppRoot(executor, services, steps, browser); });
}

}  // namespace varnu::testing
