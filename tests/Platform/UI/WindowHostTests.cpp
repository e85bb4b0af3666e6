// The window host over real loopback HTTP: the run token, the page and its script, events back to
// the window, the update stream that carries only what changed, pictures by content hash, and a
// hostile local process that cannot make the host unavailable.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Foundation/SHA256.h"
#include "Platform/UI/Bitmap.h"
#include "Platform/UI/Inspector.h"
#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/WindowHost.h"
#include "tests/Platform/UI/HttpTestClient.h"
#include "tests/support/core/Eventually.h"

using namespace platform::ui;
using namespace varnu::testing;

namespace {

std::shared_ptr<const Bitmap> picture(const std::string& bytes, const std::string& mimeType = "image/png") {
    auto bitmap = std::make_shared<Bitmap>();
    bitmap->mimeType = mimeType;
    bitmap->bytes = bytes;
    return bitmap;
}

class Greeter : public View {
public:
    Node body() override {
        std::vector<Node> rows{TextField("name", name.binding()).accessibilityIdentifier("name"),
                               Button("greet", [this] { greeting = "Hello, " + name.get() + "!"; }).accessibilityIdentifier("greet"),
                               Text(greeting.get())};
        if (shown.get()) rows.push_back(Image(shown.get()).accessibilityIdentifier("picture"));
        // Rows that never change, so the page is large beside any span an update carries.
        for (int i = 0; i < 20; ++i) rows.push_back(Text("static row " + std::to_string(i)));
        // A sheet whose button changes the page below and closes the sheet in one render.
        auto sheetShown = sheet.binding();
        return VStack(std::move(rows))
            .onKeyboard(KeyboardEvent::didShow, [this] { ++keyboardShows; })
            .sheet(sheetShown, [this, sheetShown] {
                return Button("close",
                              [this, sheetShown] {
                                  greeting = "closed";
                                  sheetShown.set(false);
                              })
                    .accessibilityIdentifier("close");
            });
    }

    State<std::string> name{this, ""};
    State<std::string> greeting{this, "nobody yet"};
    State<std::shared_ptr<const Bitmap>> shown{this, nullptr};
    State<bool> sheet{this, false};
    int keyboardShows = 0;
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
    explicit HostHarness(WindowHost::Options options = {})
        : greeter(std::make_shared<Greeter>()), window(ViewNode(greeter, "Greeter"), &executor),
          inspector(window, [this] { executor.runUntilIdle(); }), host(window, options) {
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
        executor.runUntil([&] { return done.load(); }, std::chrono::seconds(60));
        t.join();
        executor.runUntilIdle();
    }
    std::string event(const std::string& type, const std::string& id, const std::string& value = {}, int seq = 0) {
        return "type=" + type + "&id=" + formEscape(id) + "&value=" + formEscape(value) + "&client=page1&seq=" + std::to_string(seq);
    }
    platform::MainExecutor executor;
    std::shared_ptr<Greeter> greeter;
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
        for (const char* target : {"/", "/app.js", "/events?client=x", "/img/" "0000000000000000000000000000000000000000000000000000000000000000"}) {
            EXPECT_EQ(httpRequest(port, "GET", target).status, 403) << target;
        }
        EXPECT_EQ(httpRequest(port, "GET", "/?token=" + std::string(token.size(), 'a')).status, 403);
        EXPECT_EQ(httpRequest(port, "POST", "/event?token=wrong", h.event("text", field, "Eve")).status, 403);
        auto page = httpRequest(port, "GET", "/?token=" + token);
        EXPECT_EQ(page.status, 200);
        EXPECT_NE(page.body.find("data-testid=\"name\""), std::string::npos);
        EXPECT_NE(page.body.find("nobody yet"), std::string::npos);
        EXPECT_NE(page.body.find("<script src=\"/app.js?token=" + token + "\">"), std::string::npos);
        for (const char* elsewhere : {"src=\"http", "href=\"http", "src=\"//", "href=\"//"}) {
            EXPECT_EQ(page.body.find(elsewhere), std::string::npos) << "the page loads nothing from elsewhere";
        }
        EXPECT_NE(page.headers["content-security-policy"].find("script-src 'self'"), std::string::npos);
        auto script = httpRequest(port, "GET", "/app.js?token=" + token);
        EXPECT_EQ(script.status, 200);
        EXPECT_NE(script.body.find("morphdom"), std::string::npos);
        EXPECT_EQ(script.headers["content-type"], "text/javascript; charset=utf-8");
    });
    EXPECT_EQ(h.inspector.value(h.inspector.byIdentifier("name")), "") << "a post without the token changed nothing";
}

TEST(WindowHost, EventsReachTheWindowAndTheStreamSendsOnlyWhatChanged) {
    HostHarness h;
    auto port = h.host.port();
    std::string token = h.host.token();
    std::string field = h.inspector.byIdentifier("name").id;
    std::string button = h.inspector.byIdentifier("greet").id;
    h.withClient([&] {
        UpdateStream stream(port, token, "page1");
        auto first = stream.next();
        ASSERT_TRUE(first);
        EXPECT_EQ(stream.status(), 200);
        ASSERT_TRUE(first->contains("html")) << "a stream starts with the whole body";
        EXPECT_NE(stream.bodyText().find("nobody yet"), std::string::npos);
        const std::size_t whole = stream.body().size();

        EXPECT_EQ(httpRequest(port, "POST", "/event?token=" + token, h.event("text", field, "Ada · 小明", 1)).status, 204);
        EXPECT_EQ(httpRequest(port, "POST", "/event?token=" + token, h.event("tap", button, "", 2)).status, 204);
        std::uint64_t ack = 0;
        ASSERT_TRUE(eventually([&] {
            auto update = stream.next(std::chrono::milliseconds(200));
            if (!update) return false;
            EXPECT_FALSE(update->contains("html")) << "later updates carry only the changed span";
            EXPECT_LT((*update)["insert"].get<std::string>().size(), whole / 2);
            ack = (*update)["ack"].get<std::uint64_t>();
            return stream.bodyText().find("Hello, Ada · 小明!") != std::string::npos && ack == 2;
        })) << stream.bodyText();
        EXPECT_NE(stream.bodyText().find("value=\"Ada · 小明\""), std::string::npos);
    });
    EXPECT_TRUE(h.inspector.hasText("Hello, Ada · 小明!"));
}

// The markup of the element keyed `key` in a body of the renderer's markup (every '<' starts a tag,
// only <input> and <img> have no end tag), as the page finds it; none when absent.
std::optional<std::pair<std::size_t, std::size_t>> keyedElement(const std::string& body, const std::string& key) {
    std::size_t start = std::string::npos;
    for (const std::string attribute : {" data-id=\"", " data-w=\""}) {
        std::size_t found = body.find(attribute + key + "\"");
        if (found != std::string::npos) start = body.rfind('<', found);
    }
    if (start == std::string::npos) return std::nullopt;
    int depth = 0;
    for (std::size_t at = start; at != std::string::npos; at = body.find('<', at + 1)) {
        const std::size_t end = body.find('>', at);
        const std::string name = body.substr(at + 1, body.find_first_of(" >", at) - at - 1);
        if (name == "input" || name == "img") continue;
        depth += name[0] == '/' ? -1 : 1;
        if (depth == 0) return std::make_pair(start, end + 1);
    }
    return std::nullopt;
}

TEST(WindowHost, TheElementAnUpdateNamesHoldsTheWholeChangeOnThePage) {
    // The page morphs only the element an update names: replacing that element of the body it
    // holds with the update's markup must give the whole new body, also when one change edits a
    // text of the page and removes the sheet drawn after it.
    HostHarness h;
    h.greeter->sheet = true;
    h.executor.runUntilIdle();
    auto port = h.host.port();
    std::string token = h.host.token();
    std::string close = h.inspector.byIdentifier("close").id;
    h.withClient([&] {
        UpdateStream stream(port, token, "page1");
        ASSERT_TRUE(stream.next());
        const std::string before = stream.bodyText();
        ASSERT_NE(before.find("data-testid=\"close\""), std::string::npos);
        EXPECT_EQ(httpRequest(port, "POST", "/event?token=" + token, h.event("tap", close, "", 1)).status, 204);
        std::optional<nlohmann::json> update;
        ASSERT_TRUE(eventually([&] {
            return (update = stream.next(std::chrono::milliseconds(200))) &&
                   stream.bodyText().find("closed") != std::string::npos;
        }));
        const std::string after = stream.bodyText();
        EXPECT_EQ(after.find("data-testid=\"close\""), std::string::npos);
        if (update->contains("key")) {
            auto element = keyedElement(before, (*update)["key"].get<std::string>());
            ASSERT_TRUE(element) << "the page has no element " << (*update)["key"];
            std::string patched = before;
            patched.replace(element->first, element->second - element->first, (*update)["element"].get<std::string>());
            EXPECT_EQ(patched, after) << "morphing only " << (*update)["key"] << " leaves the page unlike the window";
        }
    });
}

TEST(WindowHost, EventsThatChangeNothingVisibleAreAnsweredWithoutARender) {
    HostHarness h;
    auto port = h.host.port();
    std::string token = h.host.token();
    auto renders = h.window.renderCount();
    auto version = h.host.version();
    h.withClient([&] {
        UpdateStream stream(port, token, "page1");
        ASSERT_TRUE(stream.next());
        EXPECT_EQ(httpRequest(port, "POST", "/event?token=" + token, h.event("keyboard", "", "show", 7)).status, 204);
        auto update = stream.next();
        ASSERT_TRUE(update);
        EXPECT_EQ((*update)["ack"], 7) << "the page learns the event was handled";
        EXPECT_EQ((*update)["remove"], 0);
        EXPECT_EQ((*update)["insert"], "");
    });
    EXPECT_EQ(h.greeter->keyboardShows, 1);
    EXPECT_EQ(h.window.renderCount(), renders) << "the keyboard draws nothing: no render";
    EXPECT_EQ(h.host.version(), version);
}

TEST(WindowHost, PicturesAreServedByContentHashAndCachedByTheBrowser) {
    HostHarness h({.imageCacheBytes = 8});
    const std::string first = std::string("\x89PNG first picture", 18), second = std::string("\x89PNG second", 11);
    h.greeter->shown = picture(first);
    h.inspector.settle();
    auto port = h.host.port();
    std::string token = h.host.token();
    const std::string hash = platform::SHA256::hexDigest(first);
    h.withClient([&] {
        auto page = httpRequest(port, "GET", "/?token=" + token);
        EXPECT_NE(page.body.find("src=\"/img/" + hash + "?token=" + token + "\""), std::string::npos) << "not inlined: by hash";
        auto served = httpRequest(port, "GET", "/img/" + hash + "?token=" + token);
        EXPECT_EQ(served.status, 200);
        EXPECT_EQ(served.body, first);
        EXPECT_EQ(served.headers["content-type"], "image/png");
        EXPECT_NE(served.headers["cache-control"].find("immutable"), std::string::npos);
        EXPECT_EQ(httpRequest(port, "GET", "/img/" + hash).status, 403);
        EXPECT_EQ(httpRequest(port, "GET", "/img/" + std::string(64, 'f') + "?token=" + token).status, 404);
        EXPECT_EQ(httpRequest(port, "GET", "/img/" + hash + "x?token=" + token).status, 404);
    });
    // Over the cap, a picture no longer shown goes; the one shown stays, whatever its size.
    h.greeter->shown = picture(second, "text/html");
    h.inspector.settle();
    h.withClient([&] {
        EXPECT_EQ(httpRequest(port, "GET", "/img/" + hash + "?token=" + token).status, 404);
        auto served = httpRequest(port, "GET", "/img/" + platform::SHA256::hexDigest(second) + "?token=" + token);
        EXPECT_EQ(served.status, 200);
        EXPECT_EQ(served.headers["content-type"], "application/octet-stream") << "only picture types are served as such";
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

// ---- a hostile local process -------------------------------------------------------------------

TEST(WindowHostUnderAttack, AHeaderPastTheLimitIsRefusedAsItArrives) {
    HostHarness h;
    auto port = h.host.port();
    std::string token = h.host.token();
    h.withClient([&] {
        // Whole at once, ended: refused, not served.
        std::string big = "GET /?token=" + token + " HTTP/1.1\r\nX-Filler: " + std::string(20000, 'a') + "\r\n\r\n";
        RawConnection whole(port);
        whole.send(big);
        EXPECT_EQ(parseReply(whole.read(std::chrono::seconds(5))).status, 431);
        // Past the limit with no end in sight: refused at once, without waiting for the end.
        RawConnection endless(port);
        endless.send("GET /?token=" + token + " HTTP/1.1\r\nX-Filler: " + std::string(17000, 'a'));
        EXPECT_EQ(parseReply(endless.read(std::chrono::seconds(5), "\r\n\r\n")).status, 431);
        // A body over its limit.
        RawConnection body(port);
        body.send("POST /event?token=" + token + " HTTP/1.1\r\nContent-Length: 2000000\r\n\r\n");
        EXPECT_EQ(parseReply(body.read(std::chrono::seconds(5), "\r\n\r\n")).status, 413);
    });
}

TEST(WindowHostUnderAttack, ARequestThatNeverCompletesIsClosedAtItsDeadline) {
    HostHarness h({.requestDeadline = std::chrono::milliseconds(300)});
    auto port = h.host.port();
    h.withClient([&] {
        RawConnection slow(port);
        auto started = std::chrono::steady_clock::now();
        std::string request = "GET /?token=" + h.host.token() + " HTTP/1.1\r\nX-Slow: ";
        std::size_t sent = 0;
        // One byte at a time keeps every single read short; only a deadline for the whole
        // request ends it.
        EXPECT_TRUE(eventually([&] {
            if (slow.closedByPeer()) return true;
            slow.send(std::string(1, sent < request.size() ? request[sent] : 'a'));
            ++sent;
            return false;
        }, std::chrono::seconds(5)));
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    });
}

TEST(WindowHostUnderAttack, SlowConnectionsCannotStarveThePage) {
    HostHarness h;
    auto port = h.host.port();
    std::string token = h.host.token();
    std::string field = h.inspector.byIdentifier("name").id;
    h.withClient([&] {
        // Far more connections than the host keeps pending, each sending a request a byte at a time.
        std::vector<std::unique_ptr<RawConnection>> slow;
        for (int i = 0; i < 150; ++i) {
            slow.push_back(std::make_unique<RawConnection>(port));
            slow.back()->send("G");
        }
        UpdateStream stream(port, token, "page1");
        ASSERT_TRUE(stream.next()) << "the page's update stream opens";
        int served = 0, requests = 0;
        for (int round = 0; round < 40; ++round) {
            for (auto& connection : slow) connection->send("E");
            ++requests;
            if (round % 2 == 0) {
                served += httpRequest(port, "GET", "/?token=" + token).status == 200;
            } else {
                served += httpRequest(port, "POST", "/event?token=" + token, h.event("text", field, std::to_string(round), round)).status == 204;
            }
        }
        EXPECT_EQ(served, requests) << "every request of the page was answered";
        EXPECT_TRUE(eventually([&] {
            auto update = stream.next(std::chrono::milliseconds(100));
            return update && stream.bodyText().find("value=\"39\"") != std::string::npos;
        })) << "the update stream kept flowing";
    });
    EXPECT_EQ(h.inspector.value(h.inspector.byIdentifier("name")), "39");
}

}  // namespace
