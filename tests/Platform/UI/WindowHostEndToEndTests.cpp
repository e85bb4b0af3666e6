// End to end: the window host serves a window, headless Chromium opens the page, types into the
// field and taps the button through the page's own event code, and the page shows the window's new
// render. Chromium is driven over its DevTools pipe (--remote-debugging-pipe: JSON messages ended
// by NUL on fds 3 and 4). Skipped when chromium is not installed.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/UI/Inspector.h"
#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/WindowHost.h"
#include "tests/support/core/TestEnvironment.h"

extern char** environ;

using namespace platform::ui;
using json = nlohmann::json;

namespace {

std::optional<std::string> findChromium() {
    for (const char* path : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
        if (::access(path, X_OK) == 0) return std::string(path);
    }
    return std::nullopt;
}

class Greeter : public View {
public:
    Node body() override {
        return VStack(HorizontalAlignment::leading, 12,
                      {TextField("name", name.binding()).accessibilityIdentifier("name"),
                       Button("greet", [this] { greeting = "Hello, " + name.get() + "!"; }).accessibilityIdentifier("greet"),
                       Text(greeting.get()).accessibilityIdentifier("greeting")})
            .padding(20);
    }

private:
    State<std::string> name{this, ""};
    State<std::string> greeting{this, "nobody yet"};
};

// A DevTools client over the pipe of one Chromium process.
class Browser {
public:
    Browser(const std::string& executable, const std::filesystem::path& profile) {
        int toBrowser[2], fromBrowser[2];
        if (::pipe2(toBrowser, O_CLOEXEC) != 0 || ::pipe2(fromBrowser, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toBrowser[0], 3);
        posix_spawn_file_actions_adddup2(&actions, fromBrowser[1], 4);
        int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        posix_spawn_file_actions_adddup2(&actions, devnull, 1);
        posix_spawn_file_actions_adddup2(&actions, devnull, 2);
        std::string userData = "--user-data-dir=" + profile.string();
        std::vector<std::string> args = {executable, "--headless", "--no-sandbox", "--disable-gpu",
                                         "--disable-background-networking", "--disable-component-update",
                                         "--disable-sync", "--no-first-run", "--disable-dev-shm-usage",
                                         "--remote-debugging-pipe", userData, "about:blank"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int rc = posix_spawn(&pid_, executable.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(toBrowser[0]);
        ::close(fromBrowser[1]);
        ::close(devnull);
        if (rc != 0) throw std::runtime_error("could not start chromium");
        write_ = toBrowser[1];
        read_ = fromBrowser[0];
    }

    ~Browser() {
        try {
            send("Browser.close", json::object());
        } catch (...) {
        }
        ::close(write_);
        for (int i = 0; i < 50; ++i) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                ::close(read_);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        ::close(read_);
    }

    // Sends a command and waits for its answer; throws on a DevTools error.
    json send(const std::string& method, json params, const std::string& session = {}) {
        int id = ++lastId_;
        json message = {{"id", id}, {"method", method}, {"params", std::move(params)}};
        if (!session.empty()) message["sessionId"] = session;
        std::string text = message.dump();
        text.push_back('\0');
        if (::write(write_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) throw std::runtime_error("write");
        for (;;) {
            json reply = next();
            if (reply.contains("id") && reply["id"] == id) {
                if (reply.contains("error")) throw std::runtime_error(reply["error"].dump());
                return reply["result"];
            }
        }
    }

    // Evaluates a script in the page and returns its value.
    json evaluate(const std::string& session, const std::string& expression) {
        json result = send("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}},
                           session);
        return result["result"].value("value", json());
    }

private:
    json next() {
        for (;;) {
            auto end = buffer_.find('\0');
            if (end != std::string::npos) {
                std::string text = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return json::parse(text);
            }
            char chunk[65536];
            ssize_t n = ::read(read_, chunk, sizeof chunk);
            if (n <= 0) throw std::runtime_error("chromium closed its pipe");
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    pid_t pid_ = -1;
    int write_ = -1, read_ = -1;
    int lastId_ = 0;
    std::string buffer_;
};

TEST(WindowHostEndToEnd, TypingAndTappingInChromiumChangeThePage) {
    auto chromium = findChromium();
    if (!chromium) GTEST_SKIP() << "chromium is not installed (apt-get install -y chromium); end-to-end test skipped";

    platform::MainExecutor executor;
    Window window(view<Greeter>(), &executor);
    Inspector inspector(window, [&] { executor.runUntilIdle(); });
    WindowHost host(window, {0, "E2E", std::chrono::milliseconds(2000)});
    host.start();
    varnu::testing::ScratchDirectory profile("chromium-profile");

    std::atomic<bool> done{false};
    std::string failure;
    std::string finalText;
    std::thread driver([&] {
        try {
            Browser browser(*chromium, profile.path());
            json target = browser.send("Target.createTarget", {{"url", host.url()}});
            json attached = browser.send("Target.attachToTarget", {{"targetId", target["targetId"]}, {"flatten", true}});
            std::string session = attached["sessionId"];
            auto waitFor = [&](const std::string& condition) {
                for (int i = 0; i < 200; ++i) {
                    if (browser.evaluate(session, condition) == true) return true;
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
                return false;
            };
            if (!waitFor("document.querySelector('[data-testid=name]') !== null")) throw std::runtime_error("page never loaded");
            browser.evaluate(session, "document.querySelector('[data-testid=name]').focus()");
            browser.send("Input.insertText", {{"text", "Ada"}}, session);
            if (!waitFor("document.querySelector('[data-testid=name]').value === 'Ada'")) throw std::runtime_error("typing lost");
            // The typed text has reached the window once a render shows it back in the field's value.
            if (!waitFor("document.getElementById('root').innerHTML.includes('value=\"Ada\"')")) {
                throw std::runtime_error("the window never rendered the typed text");
            }
            browser.evaluate(session, "document.querySelector('[data-testid=greet]').click()");
            if (!waitFor("document.getElementById('root').innerText.includes('Hello, Ada!')")) {
                throw std::runtime_error("the page never showed the greeting");
            }
            finalText = browser.evaluate(session, "document.querySelector('[data-testid=greeting]').innerText").get<std::string>();
        } catch (const std::exception& error) {
            failure = error.what();
        }
        done = true;
    });
    executor.runUntil([&] { return done.load(); }, std::chrono::seconds(90));
    driver.join();
    executor.runUntilIdle();
    host.stop();

    ASSERT_TRUE(failure.empty()) << failure;
    EXPECT_EQ(finalText, "Hello, Ada!");
    EXPECT_TRUE(inspector.hasText("Hello, Ada!"));
    EXPECT_EQ(inspector.value(inspector.byIdentifier("name")), "Ada");
}

}  // namespace
