// The window host over real loopback HTTP: the run token, the page, events back to the window and
// the long poll that delivers new renders.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/UI/Inspector.h"
#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/WindowHost.h"
#include "tests/Platform/UI/HttpTestClient.h"

using namespace platform::ui;
using varnu::testing::httpRequest;

namespace {

class Greeter : public View {
public:
    Node body() override {
        return VStack({TextField("name", name.binding()).accessibilityIdentifier("name"),
                       Button("greet", [this] { greeting = "Hello, " + name.get() + "!"; }).accessibilityIdentifier("greet"),
                       Text(greeting.get())});
    }

private:
    State<std::string> name{this, ""};
    State<std::string> greeting{this, "nobody yet"};
};

std::string formEscape(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c)) {
            out += static_cast<char>(c);
        } else {
            char buffer[4];
            std::snprintf(buffer, sizeof buffer, "%%%02X", c);
            out += buffer;
        }
    }
    return out;
}

struct HostHarness {
    explicit HostHarness(std::chrono::milliseconds pollLimit = std::chrono::milliseconds(2000))
        : window(view<Greeter>(), &executor), inspector(window, [this] { executor.runUntilIdle(); }),
          host(window, {0, "Test", pollLimit}) {
        host.start();
    }
    // Runs `client` on another thread while this thread drives the window's executor.
    template <class F>
    void withClient(F client) {
        std::atomic<bool> done{false};
        std::thread t([&] {
            client();
            done = true;
        });
        executor.runUntil([&] { return done.load(); }, std::chrono::seconds(20));
        t.join();
        executor.runUntilIdle();
    }
    platform::MainExecutor executor;
    Window window;
    Inspector inspector;
    WindowHost host;
};

TEST(WindowHost, ServesOnLoopbackOnlyWithTheRunToken) {
    HostHarness h;
    EXPECT_EQ(h.host.url().rfind("http://127.0.0.1:", 0), 0u);
    EXPECT_GE(h.host.token().size(), 32u);
    auto port = h.host.port();
    std::string token = h.host.token();
    std::string field = h.inspector.byIdentifier("name").id;
    h.withClient([&] {
        EXPECT_EQ(httpRequest(port, "GET", "/").status, 403);
        EXPECT_EQ(httpRequest(port, "GET", "/?token=" + std::string(token.size(), 'a')).status, 403);
        EXPECT_EQ(httpRequest(port, "POST", "/event?token=wrong", "type=text&id=" + formEscape(field) + "&value=Eve").status,
                  403);
        auto page = httpRequest(port, "GET", "/?token=" + token);
        EXPECT_EQ(page.status, 200);
        EXPECT_NE(page.body.find("data-testid=\"name\""), std::string::npos);
        EXPECT_NE(page.body.find("nobody yet"), std::string::npos);
        EXPECT_EQ(page.body.find("src=\"http"), std::string::npos) << "the page loads nothing from elsewhere";
    });
    EXPECT_EQ(h.inspector.value(h.inspector.byIdentifier("name")), "") << "a post without the token changed nothing";
}

TEST(WindowHost, EventsReachTheWindowAndThePollDeliversTheNewRender) {
    HostHarness h;
    auto port = h.host.port();
    std::string token = h.host.token();
    std::string field = h.inspector.byIdentifier("name").id;
    std::string button = h.inspector.byIdentifier("greet").id;
    h.withClient([&] {
        auto page = httpRequest(port, "GET", "/?token=" + token);
        ASSERT_EQ(page.status, 200);
        EXPECT_EQ(httpRequest(port, "POST", "/event?token=" + token, "type=text&id=" + formEscape(field) + "&value=Ada").status,
                  204);
        EXPECT_EQ(httpRequest(port, "POST", "/event?token=" + token, "type=tap&id=" + formEscape(button)).status, 204);
        std::string since = "0";
        for (int i = 0; i < 20; ++i) {
            auto poll = httpRequest(port, "GET", "/poll?token=" + token + "&since=" + since);
            if (poll.status != 200) continue;
            since = poll.headers["x-version"];
            if (poll.body.find("Hello, Ada!") != std::string::npos) return;
        }
        ADD_FAILURE() << "the greeting never reached the page";
    });
    EXPECT_TRUE(h.inspector.hasText("Hello, Ada!"));
}

TEST(WindowHost, PollWithoutChangesEndsEmptyAfterItsLimit) {
    HostHarness h(std::chrono::milliseconds(200));
    auto port = h.host.port();
    std::string token = h.host.token();
    h.withClient([&] {
        auto first = httpRequest(port, "GET", "/poll?token=" + token + "&since=0");
        ASSERT_EQ(first.status, 200);
        auto idle = httpRequest(port, "GET", "/poll?token=" + token + "&since=" + first.headers["x-version"]);
        EXPECT_EQ(idle.status, 204);
    });
}

TEST(WindowHost, PortComesFromTheSetting) {
    struct Case {
        const char* value;
        std::uint16_t port;
    };
    for (Case c : {Case{"8123", 8123}, Case{"0", 0}, Case{"", 0}, Case{"70000", 0}, Case{"12ab", 0}}) {
        ::setenv("VARNU_WINDOW_PORT", c.value, 1);
        EXPECT_EQ(WindowHost::portFromEnvironment(), c.port) << c.value;
    }
    ::unsetenv("VARNU_WINDOW_PORT");
    EXPECT_EQ(WindowHost::portFromEnvironment(), 0);
}

}  // namespace
