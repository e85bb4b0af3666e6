// The window host over real loopback HTTP: the run token, the page and its script, events back to
// the window, the update stream that carries only operations on what changed (and brings the page
// to what the window shows, whatever changed), elements named by short keys, the page's own
// elements, pictures by content hash, and a hostile local process that cannot make the host
// unavailable.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Foundation/SHA256.h"
#include "Platform/System/Pasteboard.h"
#include "Platform/UI/AwaitedPicture.h"
#include "Platform/UI/Bitmap.h"
#include "Platform/UI/HtmlRenderer.h"
#include "Platform/UI/Inspector.h"
#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/WindowHost.h"
#include "Platform/UI/WindowMediaChannel.h"
#include "tests/Platform/UI/HttpTestClient.h"
#include "tests/support/core/AtScopeEnd.h"
#include "tests/support/core/ByteCorruption.h"
#include "tests/support/core/Eventually.h"

namespace window_host_tests {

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

// Runs `client` on another thread while this thread drives the window's executor.
template <class F>
void runClient(platform::MainExecutor& executor, F client) {
    std::atomic<bool> done{false};
    std::thread t([&] {
        client();
        done = true;
    });
    executor.runUntil([&] { return done.load(); }, std::chrono::seconds(60));
    t.join();
    executor.runUntilIdle();
}

struct HostHarness {
    explicit HostHarness(WindowHost::Options options = {})
        : greeter(std::make_shared<Greeter>()), window(ViewNode(greeter, "Greeter"), &executor),
          inspector(window, [this] { executor.runUntilIdle(); }), host(window, options) {
        host.start();
    }
    template <class F>
    void withClient(F client) {
        runClient(executor, std::move(client));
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
        // Every other route too: the media channels and their reports, chosen files, downloads, the
        // page's other scripts, and the same with a wrong token or one sent from another site.
        const std::string hash(64, '0');
        for (const auto& [method, target] :
             std::vector<std::pair<std::string, std::string>>{{"GET", "/media?surface=main"},
                                                              {"GET", "/media?surface=main&optional=1"},
                                                              {"POST", "/media-report?surface=main"},
                                                              {"POST", "/file?id=x&seq=1"},
                                                              {"POST", "/event"},
                                                              {"GET", "/download/" + hash + "?name=a"},
                                                              {"GET", "/await/" + std::string(32, '0')},
                                                              {"GET", "/hls.js"},
                                                              {"GET", "/media-worklet.js"},
                                                              {"GET", "/media-reader.js"},
                                                              {"GET", "/picture-pick.js"},
                                                              {"GET",
                                                               "/media?token=" + token.substr(1) + "&surface=main"},
                                                              {"POST", "/file?token=" + token + "x&id=x&seq=1"}}) {
            EXPECT_EQ(httpRequest(port, method, target, "x", "Origin: https://evil.example\r\n").status, 403)
                << method << " " << target;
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

// The page's frame-src names only the addresses the host was given (query and fragment left out,
// scheme and host in lower case), never the window's own origin however it is written, and nothing
// that is no plain http(s) address; without any, none.
TEST(WindowHost, ThePageMayEmbedOnlyTheAddressesItWasGivenAndNeverItsOwnOrigin) {
    // The host's own address is given before it starts, so its port is one a probe host was just
    // given: another process may take it in between (a connection's local port, another server),
    // and then the next probe's port is tried.
    std::uint16_t port = 0;
    std::unique_ptr<HostHarness> h;
    for (int attempt = 0; !h && attempt < 20; ++attempt) {
        {
            HostHarness probe;
            port = probe.host.port();
        }
        const std::string own = std::to_string(port);
        try {
            h = std::make_unique<HostHarness>(WindowHost::Options{
                .port = port,
                .frameSources = {"https://portal.example/lottery/create?portal=1#form", "http://127.0.0.1:" + own,
                                 "http://localhost:" + own + "/page", "https://evil.example; script-src *",
                                 "javascript:alert(1)", "https://a.example/it's", "ftp://files.example",
                                 "http://127.0.0.1:9/other", "http://LocalHost:" + own + "/x",
                                 "https://user@portal.example/", "HTTPS://Portal.Example:443/Page"}});
        } catch (const std::system_error& error) {
            if (error.code() != std::errc::address_in_use) throw;
        }
    }
    ASSERT_TRUE(h) << "no free port held still long enough to start on";
    HostHarness none;
    h->withClient([&] {
        const auto csp = httpRequest(port, "GET", "/?token=" + h->host.token()).headers["content-security-policy"];
        EXPECT_NE(csp.find("; frame-src https://portal.example/lottery/create http://127.0.0.1:9/other "
                           "https://portal.example/Page; "),
                  std::string::npos)
            << csp;
        EXPECT_NE(csp.find("default-src 'none'"), std::string::npos);
    });
    none.withClient([&] {
        const auto csp =
            httpRequest(none.host.port(), "GET", "/?token=" + none.host.token()).headers["content-security-policy"];
        EXPECT_NE(csp.find("; frame-src 'none'; "), std::string::npos) << csp;
    });
}

// The #root content of the page the host serves now (what a page opened now would show).
std::string servedBody(std::uint16_t port, const std::string& token) {
    const std::string page = httpRequest(port, "GET", "/?token=" + token).body;
    const std::size_t open = page.find(" id=\"root\">");
    const std::size_t close = page.rfind("</div><script");
    if (open == std::string::npos || close == std::string::npos) return "(no root in the page)";
    return page.substr(open + 11, close - open - 11);
}

TEST(WindowHost, EventsReachTheWindowAndTheStreamSendsOnlyWhatChanged) {
    HostHarness h;
    auto port = h.host.port();
    std::string token = h.host.token();
    // The page names elements by their keys; an identity path is taken too.
    std::string field = h.window.element(h.inspector.byIdentifier("name").id)->key;
    std::string button = h.inspector.byIdentifier("greet").id;
    EXPECT_LE(field.size(), 4u) << "a key is short: " << field;
    h.withClient([&] {
        UpdateStream stream(port, token, "page1");
        auto first = stream.next();
        ASSERT_TRUE(first);
        EXPECT_EQ(stream.status(), 200);
        ASSERT_TRUE(first->contains("html")) << "a stream starts with the whole body";
        EXPECT_NE(stream.bodyText().find("nobody yet"), std::string::npos);
        const std::size_t whole = stream.lastBytes();

        EXPECT_EQ(httpRequest(port, "POST", "/event?token=" + token, h.event("text", field, "Ada · 小明", 1)).status, 204);
        EXPECT_EQ(httpRequest(port, "POST", "/event?token=" + token, h.event("tap", button, "", 2)).status, 204);
        std::uint64_t ack = 0;
        ASSERT_TRUE(eventually([&] {
            auto update = stream.next(std::chrono::milliseconds(200));
            if (!update) return false;
            EXPECT_FALSE(update->contains("html")) << "later updates carry only operations";
            EXPECT_LT(stream.lastBytes(), whole / 4) << update->dump();
            ack = (*update)["ack"].get<std::uint64_t>();
            return stream.bodyText().find("Hello, Ada · 小明!") != std::string::npos && ack == 2;
        })) << stream.bodyText();
        EXPECT_NE(stream.bodyText().find("value=\"Ada · 小明\""), std::string::npos);
        EXPECT_EQ(stream.bodyText(), servedBody(port, token))
            << "the operations bring the page to what the window shows";
    });
    EXPECT_TRUE(h.inspector.hasText("Hello, Ada · 小明!"));
}

TEST(WindowHost, EventsThatWaitedTogetherComeInOneRequestAndAreHandledInTheirOrder) {
    HostHarness h;
    auto port = h.host.port();
    std::string token = h.host.token();
    std::string field = h.window.element(h.inspector.byIdentifier("name").id)->key;
    std::string button = h.inspector.byIdentifier("greet").id;
    h.withClient([&] {
        UpdateStream stream(port, token, "page1");
        ASSERT_TRUE(stream.next());
        // One event a line; a line that is no event is passed over.
        const std::string body = h.event("text", field, "Bo", 1) + "\n\nnot an event\n" +
                                 h.event("tap", button, "", 2) + "\n" + h.event("text", field, "Cy", 3) +
                                 "\nnot an event either";
        EXPECT_EQ(httpRequest(port, "POST", "/event?token=" + token, body).status, 204);
        ASSERT_TRUE(eventually([&] {
            auto update = stream.next(std::chrono::milliseconds(200));
            return update && (*update)["ack"].get<std::uint64_t>() == 3;
        })) << stream.bodyText();
    });
    // The tap came after the first text and before the second.
    EXPECT_TRUE(h.inspector.hasText("Hello, Bo!"));
    EXPECT_EQ(h.inspector.value(h.inspector.byIdentifier("name")), "Cy");
}

// A page that goes sends the events of its request still on its way once more with those that
// waited behind it, and either copy may arrive first: an event of a page is taken once. The late
// copy of a text changes the field back to nothing; another page's events and those of no page
// (a tool's, without a number) are taken as they come.
TEST(WindowHost, AnEventAPageSentTwiceIsTakenOnce) {
    HostHarness h;
    auto port = h.host.port();
    std::string token = h.host.token();
    std::string field = h.window.element(h.inspector.byIdentifier("name").id)->key;
    std::string button = h.inspector.byIdentifier("greet").id;
    const auto post = [&](const std::string& body) {
        EXPECT_EQ(httpRequest(port, "POST", "/event?token=" + token, body).status, 204);
    };
    const auto other = [&](const std::string& line) {
        return std::regex_replace(line, std::regex("client=page1"), "client=page2");
    };
    h.withClient([&] {
        UpdateStream stream(port, token, "page1");
        ASSERT_TRUE(stream.next());
        post(h.event("text", field, "Bo", 1) + "\n" + h.event("text", field, "Cy", 2) + "\n" +
             h.event("tap", button, "", 3));
        // The request that was on its way comes last, and a tap already taken once more with it.
        post(h.event("text", field, "Bo", 1) + "\n" + h.event("tap", button, "", 3));
        ASSERT_TRUE(eventually([&] {
            auto update = stream.next(std::chrono::milliseconds(200));
            return update && (*update)["ack"].get<std::uint64_t>() == 3;
        })) << stream.bodyText();
    });
    EXPECT_TRUE(h.inspector.hasText("Hello, Cy!"));
    EXPECT_EQ(h.inspector.value(h.inspector.byIdentifier("name")), "Cy");
    h.withClient([&] { post(other(h.event("text", field, "Di", 1)) + "\n" + other(h.event("tap", button, "", 2))); });
    ASSERT_TRUE(eventually([&] { return h.inspector.hasText("Hello, Di!"); }, std::chrono::seconds(5),
                           [&] { h.executor.runUntilIdle(); }));
    h.withClient([&] {
        post(h.event("text", field, "Ed") + "\n" + h.event("tap", button) + "\n" + h.event("text", field, "Fy"));
    });
    ASSERT_TRUE(eventually([&] { return h.inspector.value(h.inspector.byIdentifier("name")) == "Fy"; },
                           std::chrono::seconds(5), [&] { h.executor.runUntilIdle(); }));
    EXPECT_TRUE(h.inspector.hasText("Hello, Ed!"));
}

// A page the window has not heard from before hears that its events were handled, however many
// pages came before it and wherever its id sorts among theirs: the window forgets the pages it
// heard from longest ago. (Forgetting the one whose id sorted first, a page opened after many
// others kept answer 0 for ever: its fields never again showed the window's text, a chat's draft
// stood in the field after its send.)
TEST(WindowHost, ANewPageHearsItsEventsAnsweredAfterManyPagesBeforeIt) {
    HostHarness h;
    auto port = h.host.port();
    std::string token = h.host.token();
    std::string field = h.window.element(h.inspector.byIdentifier("name").id)->key;
    auto event = [&](const std::string& client, const std::string& value, int seq) {
        return "type=text&id=" + formEscape(field) + "&value=" + formEscape(value) + "&client=" + client +
               "&seq=" + std::to_string(seq);
    };
    h.withClient([&] {
        UpdateStream watcher(port, token, "watcher");
        ASSERT_TRUE(watcher.next());
        // Forty pages, one after the other, each typing once.
        for (int i = 0; i < 40; ++i) {
            const std::string value = "page " + std::to_string(i);
            EXPECT_EQ(httpRequest(port, "POST", "/event?token=" + token, event("m" + std::to_string(100 + i), value, 1))
                          .status,
                      204);
            ASSERT_TRUE(eventually([&] {
                watcher.next(std::chrono::milliseconds(100));
                return watcher.bodyText().find("value=\"" + value + "\"") != std::string::npos;
            })) << value;
        }
        // A page whose id sorts before every one of theirs.
        UpdateStream stream(port, token, "a");
        ASSERT_TRUE(stream.next());
        EXPECT_EQ(httpRequest(port, "POST", "/event?token=" + token, event("a", "newest", 1)).status, 204);
        std::uint64_t ack = 0;
        EXPECT_TRUE(eventually([&] {
            if (auto update = stream.next(std::chrono::milliseconds(200))) ack = (*update)["ack"].get<std::uint64_t>();
            return ack == 1;
        })) << "the newest page's answer stays "
            << ack;
    });
}

// A view with a control of every kind the page's events reach, and what its handlers were given.
class EveryInput : public View {
public:
    Node body() override {
        std::vector<Node> rows{
            TextField("name", name.binding()).accessibilityIdentifier("name"),
            Button("greet", [this] { greeting = "Hello, " + name.get() + "!"; }).accessibilityIdentifier("greet"),
            Text(greeting.get()),
            Toggle("on", on.binding()).accessibilityIdentifier("toggle"),
            Picker("pick", choice.binding(), {Text("a").tag("a"), Text("b").tag("b")})
                .accessibilityIdentifier("picker"),
            Slider(level.binding(), 0, 10, 0.5).accessibilityIdentifier("slider"),
            Text(std::vector<TextRun>{{.text = "link", .link = "https://a.example/"}}).accessibilityIdentifier("link"),
            Rectangle()
                .onPointer([this](const PointerEvent& event) { pointers.push_back(event); })
                .onMagnify([this](double scale) { scales.push_back(scale); })
                .onLongPressGesture(0.5, 10, [this] { ++longPresses; })
                .accessibilityIdentifier("pad"),
            ScrollView(LazyVStack(HorizontalAlignment::leading, std::nullopt,
                                  LazyChildren{200, [](std::size_t i) { return Text("row " + std::to_string(i)); },
                                               [](std::size_t i) { return "row-" + std::to_string(i); }})
                           .accessibilityIdentifier("lazy"))
                .onScrollGeometryChange([this](const ScrollGeometry& geometry) { geometries.push_back(geometry); })
                .accessibilityIdentifier("scroll"),
        };
        return VStack(std::move(rows));
    }

    State<std::string> name{this, ""};
    State<std::string> greeting{this, "nobody yet"};
    State<bool> on{this, false};
    State<std::string> choice{this, "a"};
    State<double> level{this, 1};
    std::vector<PointerEvent> pointers;
    std::vector<double> scales;
    std::vector<ScrollGeometry> geometries;
    int longPresses = 0;
};

// The page's events are the page's word, and a page's script, a browser extension or another
// local process holding the run token may send any: bodies of event lines of every kind, cut,
// with bytes flipped and with bits (separators, escapes, numbers no control can take) spliced
// in, are answered and reach the controls only as values they can hold; the window then takes
// ordinary events as before.
TEST(WindowHostUnderAttack, DamagedEventLinesReachTheControlsOnlyAsValuesTheyHold) {
    platform::MainExecutor executor;
    auto view = std::make_shared<EveryInput>();
    Window window(ViewNode(view, "EveryInput"), &executor);
    Inspector probe(window, [&] { executor.runUntilIdle(); });
    WindowHost host(window, {});
    host.start();
    auto key = [&](const char* identifier) { return window.element(probe.byIdentifier(identifier).id)->key; };
    const std::string name = key("name"), greet = key("greet"), toggle = key("toggle"), picker = key("picker"),
                      slider = key("slider"), link = key("link"), pad = key("pad"), scroll = key("scroll"),
                      lazy = key("lazy");
    auto line = [](const std::string& type, const std::string& id, const std::string& value, int seq) {
        return "type=" + type + "&id=" + formEscape(id) + "&value=" + formEscape(value) +
               "&client=page1&seq=" + std::to_string(seq);
    };
    const std::vector<std::string> seeds = {
        line("text", name, "Ada · 小明", 1),
        line("tap", greet, "", 2),
        line("toggle", toggle, "1", 3),
        line("pick", picker, "b", 4),
        line("value", slider, "7.5", 5),
        line("adjust", slider, "increment", 6),
        line("link", link, "0", 7),
        line("pointer", pad, "down,10,20,100,50,30,40,touch", 8),
        line("pointer", pad, "up,10,20,100,50,30,40,tapping", 9),
        line("magnify", pad, "1.5,pinching", 10),
        line("longpress", pad, "", 11),
        line("scroll", scroll, "interacting,4000,120,600,390,0", 12),
        line("lazy", lazy, "40", 13),
        line("metrics", "", "390,844,2", 14),
        line("visibles", "", pad + "=1 " + name + "=0", 15),
        line("visibility", "", "visible", 16),
        line("key", pad, "ArrowLeft", 17),
        line("keyboard", "", "show", 18),
        line("frame-ack", pad, "3", 19),
    };
    const std::vector<std::string> splices = {"&",
                                              "=",
                                              "%",
                                              "%0",
                                              "%ZZ",
                                              "%00",
                                              "%0A",
                                              ",",
                                              "\n",
                                              "+",
                                              "nan",
                                              "-nan",
                                              "inf",
                                              "-inf",
                                              "1e308",
                                              "-1e308",
                                              "1e-320",
                                              "0x1p99999",
                                              "18446744073709551616",
                                              "-1",
                                              "type=value&id=" + slider + "&value=",
                                              "type=scroll&id=" + scroll + "&value=idle,"};
    // Values no control can take, each in a line of its own first.
    const std::vector<std::string> hostile = {
        line("value", slider, "nan", 20),
        line("value", slider, "-inf", 21),
        line("scroll", scroll, "idle,nan,120,600", 22),
        line("scroll", scroll, "interacting,4000,inf,600,390", 23),
        line("pointer", pad, "move,nan,1,2,3", 24),
        line("pointer", pad, "down,1e999,1,2,3,4,5", 25),
        line("magnify", pad, "nan", 26),
        line("metrics", "", "nan,844", 27),
        line("lazy", lazy, "18446744073709551615", 28),
        line("link", link, "99999999999999999999", 29),
    };
    runClient(executor, [&] {
        for (const auto& event : hostile)
            ASSERT_EQ(httpRequest(host.port(), "POST", "/event?token=" + host.token(), event).status, 204) << event;
    });
    EXPECT_EQ(view->level.get(), 1) << "the slider kept its value";
    std::mt19937 random(20270107);
    runClient(executor, [&] {
        for (int round = 0; round < 400; ++round) {
            std::string body;
            for (int i = 0; i < 4; ++i) body += seeds[random() % seeds.size()] + "\n";
            auto bytes = corruptBytes(std::vector<std::uint8_t>(body.begin(), body.end()), random);
            body.assign(bytes.begin(), bytes.end());
            for (int i = static_cast<int>(random() % 4); i > 0; --i)
                body.insert(body.empty() ? 0 : random() % body.size(), splices[random() % splices.size()]);
            ASSERT_EQ(httpRequest(host.port(), "POST", "/event?token=" + host.token(), body).status, 204)
                << "round " << round;
        }
        // Damaged lines may have taken any number for the page (the window takes each number of a
        // page once): the controls' later work is asked by a page opened anew, as after a reload.
        auto fresh = [&](const std::string& type, const std::string& id, int seq) {
            std::string event = line(type, id, type == "text" ? "Bo" : "", seq);
            event.replace(event.find("client=page1"), 12, "client=page2");
            return event;
        };
        EXPECT_EQ(httpRequest(host.port(), "POST", "/event?token=" + host.token(),
                              fresh("text", name, 1) + "\n" + fresh("tap", greet, 2))
                      .status,
                  204);
    });
    executor.runUntilIdle();
    EXPECT_TRUE(probe.hasText("Hello, Bo!"));
    const double level = view->level.get();
    EXPECT_TRUE(std::isfinite(level) && level >= 0 && level <= 10) << level;
    for (double scale : view->scales) EXPECT_TRUE(std::isfinite(scale) && scale >= 0.25 && scale <= 4) << scale;
    for (const auto& event : view->pointers) {
        for (double v : {event.x, event.y, event.width, event.height, event.windowX, event.windowY})
            EXPECT_TRUE(std::isfinite(v)) << v;
    }
    for (const auto& g : view->geometries) {
        for (double v : {g.contentHeight, g.contentOffsetY, g.containerHeight, g.containerWidth})
            EXPECT_TRUE(std::isfinite(v)) << v;
    }
    const auto metrics = window.metrics();
    EXPECT_TRUE(std::isfinite(metrics.width) && std::isfinite(metrics.height) && std::isfinite(metrics.displayScale));
    EXPECT_FALSE(view->pointers.empty());
    EXPECT_FALSE(view->geometries.empty());
}

TEST(WindowHost, OperationsBringThePageToTheWindowWhateverChangedAtOnce) {
    // One render edits a text of the page, removes the sheet drawn after it and its layer: the page
    // the operations make is the page the host serves.
    HostHarness h;
    h.greeter->sheet = true;
    h.executor.runUntilIdle();
    auto port = h.host.port();
    std::string token = h.host.token();
    std::string close = h.window.element(h.inspector.byIdentifier("close").id)->key;
    h.withClient([&] {
        UpdateStream stream(port, token, "page1");
        ASSERT_TRUE(stream.next());
        ASSERT_NE(stream.bodyText().find("data-testid=\"close\""), std::string::npos);
        EXPECT_EQ(httpRequest(port, "POST", "/event?token=" + token, h.event("tap", close, "", 1)).status, 204);
        ASSERT_TRUE(eventually([&] {
            return stream.next(std::chrono::milliseconds(200)) && stream.bodyText().find("closed") != std::string::npos;
        }));
        EXPECT_EQ(stream.bodyText().find("data-testid=\"close\""), std::string::npos);
        EXPECT_EQ(stream.bodyText(), servedBody(port, token));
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
        EXPECT_TRUE((*update)["ops"].empty());
    });
    EXPECT_EQ(h.greeter->keyboardShows, 1);
    EXPECT_EQ(h.window.renderCount(), renders) << "the keyboard draws nothing: no render";
    EXPECT_EQ(h.host.version(), version);
}

TEST(WindowHost, ThePageHearsOfItsScrollReportsWithTheNextAnswerNotEachAlone) {
    HostHarness h;
    auto port = h.host.port();
    std::string token = h.host.token();
    auto renders = h.window.renderCount();
    h.withClient([&] {
        UpdateStream stream(port, token, "page1");
        ASSERT_TRUE(stream.next());
        const std::string post = "/event?token=" + token;
        // A report alone, then one more beside an event that is answered.
        EXPECT_EQ(httpRequest(port, "POST", post, h.event("scroll", "list", "interacting,900,40,300", 1)).status, 204);
        EXPECT_EQ(httpRequest(port, "POST", post, h.event("visibles", "", "a=1 b=0", 2)).status, 204);
        EXPECT_EQ(httpRequest(port, "POST", post,
                              h.event("keyboard", "", "show", 3) + "\n" +
                                  h.event("scroll", "list", "idle,900,60,300", 4))
                      .status,
                  204);
        auto update = stream.next();
        ASSERT_TRUE(update);
        EXPECT_EQ((*update)["ack"], 4) << "the first answer covers the reports before it and beside it";
        EXPECT_TRUE((*update)["ops"].empty());
    });
    EXPECT_EQ(h.greeter->keyboardShows, 1);
    EXPECT_EQ(h.window.renderCount(), renders);
}

// A long list in a scroll view whose identity a generation names (a new generation: a new list).
class RestingList : public View {
public:
    Node body() override {
        std::vector<Node> rows;
        for (int i = 0; i < 50; ++i) rows.push_back(Text("row " + std::to_string(i)));
        Node list = ScrollView(VStack(std::move(rows)));
        list.onScrollPhaseChange([this](ScrollPhase, ScrollPhase now) { phase = now; })
            .onScrollGeometryChange([this](const ScrollGeometry& g) { offset = g.contentOffsetY; })
            .accessibilityIdentifier("list")
            .id("list-" + std::to_string(generation.get()));
        Node page = VStack({Text("title").accessibilityIdentifier("title"), list});
        page.fullScreenCover(covered.binding(), [] { return Text("a player over the list"); });
        return page;
    }
    State<int> generation{this, 0};
    State<bool> covered{this, false};
    // What the list's own handlers last heard (the window's executor only).
    ScrollPhase phase = ScrollPhase::idle;
    double offset = 0;
};

// A page opened anew (a reload, another window) is given, with its first body, where each list on
// screen last came to rest in a page (down and across), and stands it there: not a scroll still moving, not a place a
// hostile page made up (no number, or past any list), not a list that went, nor an element that is
// no list. A list under a layer presented over it (a film's player opened from it) still stands on
// the page: a rest told while the layer covers it counts as any other, whether it came before the
// layer or after.
TEST(WindowHost, APageOpenedAnewIsGivenWhereEachListLastCameToRest) {
    platform::MainExecutor executor;
    auto lists = std::make_shared<RestingList>();
    Window window(ViewNode(lists, "RestingList"), &executor);
    Inspector inspector(window, [&] { executor.runUntilIdle(); });
    executor.runUntilIdle();
    WindowHost host(window, {});
    host.start();
    const auto keyOf = [&](const std::string& identifier) {
        return window.element(inspector.byIdentifier(identifier).id)->key;
    };
    const std::string list = keyOf("list"), title = keyOf("title");
    const std::string post = "/event?token=" + host.token();
    int seq = 0, pages = 1;
    const auto event = [&](const std::string& type, const std::string& id, const std::string& value) {
        return "type=" + type + "&id=" + formEscape(id) + "&value=" + formEscape(value) +
               "&client=page1&seq=" + std::to_string(++seq);
    };
    // The page's reports, then a report the window answers: once its answer comes, all were handled.
    const auto report = [&](UpdateStream& page, std::vector<std::pair<std::string, std::string>> scrolls) {
        std::string body;
        for (const auto& [id, value] : scrolls) body += event("scroll", id, value) + "\n";
        body += event("keyboard", "", seq % 4 < 2 ? "show" : "hide");
        ASSERT_EQ(httpRequest(host.port(), "POST", post, body).status, 204);
        const auto answer = page.next();
        ASSERT_TRUE(answer);
        ASSERT_EQ((*answer)["ack"], seq);
    };
    // What a new page is given with its first body.
    const auto given = [&]() -> nlohmann::json {
        UpdateStream fresh(host.port(), host.token(), "page" + std::to_string(++pages));
        const auto first = fresh.next();
        if (!first || !first->contains("html")) return "no first body";
        return first->value("scrolls", nlohmann::json::object());
    };
    runClient(executor, [&] {
        UpdateStream page(host.port(), host.token(), "page1");
        ASSERT_TRUE(page.next());
        EXPECT_EQ(given(), nlohmann::json::object()) << "a list never scrolled stands at its top";
        report(page, {{list, "interacting,2000,300,400"}});
        EXPECT_EQ(given(), nlohmann::json::object()) << "a scroll still moving";
        report(page, {{list, "idle,2000,480,400,320"}, {title, "idle,2000,700,400"}});
        EXPECT_EQ(given(), (nlohmann::json{{list, {480.0, 1120.0, 0.0}}})) << "where the list came to rest";
        report(page, {{list, "idle,2000,0,400,320,250"}});
        EXPECT_EQ(given(), (nlohmann::json{{list, {0.0, 1600.0, 250.0}}})) << "a list at rest across";
        report(page, {{list, "idle,2000,0,400"}});
        EXPECT_EQ(given(), nlohmann::json::object()) << "a list back at its top";
        for (const char* made : {"idle,2000,nan,400", "idle,2000,inf,400", "idle,2000,-50,400",
                                 "idle,2000,0,400,320,nan", "idle,2000,0,400,320,-9"}) {
            report(page, {{list, "idle,2000,480,400"}, {list, made}});
            EXPECT_EQ(given(), nlohmann::json::object()) << made;
        }
        report(page, {{list, "idle,1e300,1e300,400"}});
        EXPECT_EQ(given(), (nlohmann::json{{list, {1e7, 0.0, 0.0}}})) << "a place past any list is held to a bound";
        report(page, {{list, "idle,2000,480,400,320,640,7"}});
        EXPECT_EQ(given(), (nlohmann::json{{list, {1e7, 0.0, 0.0}}})) << "a report of more numbers than a place";
        report(page, {{list, "idle,2000,480,400"}});
        report(page, {{list, "interacting,2000,700,400"}});
    });
    // A layer comes over the list while its scroll still moves: where it comes to rest then is
    // kept, and the list's own view hears it.
    ASSERT_EQ(lists->phase, ScrollPhase::interacting);
    lists->covered = true;
    executor.runUntilIdle();
    ASSERT_FALSE(window.reachable(*window.element(inspector.byIdentifier("list").id)));
    runClient(executor, [&] {
        UpdateStream page(host.port(), host.token(), "page1");
        ASSERT_TRUE(page.next());
        report(page, {{list, "idle,2000,900,400"}});
        EXPECT_EQ(given(), (nlohmann::json{{list, {900.0, 700.0, 0.0}}})) << "a rest told under the layer";
    });
    EXPECT_EQ(lists->phase, ScrollPhase::idle);
    EXPECT_EQ(lists->offset, 900);
    runClient(executor, [&] {
        UpdateStream page(host.port(), host.token(), "page1");
        ASSERT_TRUE(page.next());
        report(page, {{list, "interacting,2000,300,400"}, {list, "idle,2000,0,400"}});
        EXPECT_EQ(given(), nlohmann::json::object()) << "a list back at its top under the layer";
    });
    EXPECT_EQ(lists->offset, 0);
    lists->covered = false;
    executor.runUntilIdle();
    // The list goes and another takes its place: the place of the one that went is given no more.
    lists->generation = 1;
    executor.runUntilIdle();
    const std::string next = keyOf("list");
    ASSERT_NE(next, list);
    runClient(executor, [&] { EXPECT_EQ(given(), nlohmann::json::object()) << "the place of a list that went"; });
}

// ---- a list that changes in every way a list changes -----------------------------------------------

// Where two bodies part, with some of each from there.
std::string firstDifference(const std::string& page, const std::string& window) {
    std::size_t at = 0;
    while (at < page.size() && at < window.size() && page[at] == window[at]) ++at;
    const std::size_t from = at > 80 ? at - 80 : 0;
    return "at " + std::to_string(at) + ", the page: …" + page.substr(from, 240) + "…, the window: …" +
           window.substr(from, 240) + "…";
}

struct Item {
    int id = 0;
    std::string text;
    bool flagged = false;
    bool operator==(const Item&) const = default;
};

class ItemRow : public View {
public:
    explicit ItemRow(Item item) : item_(std::move(item)) {}
    Node body() override {
        ++bodies;
        Node row = HStack({Image(item_.flagged ? "star.fill" : "star"),
                           Text(item_.text).accessibilityIdentifier("row." + std::to_string(item_.id))});
        if (item_.flagged) row.padding(6).background(Color::rgb(0xFFEEAA));
        return row;
    }
    static inline int bodies = 0;

private:
    Item item_;
};

class ItemList : public View {
public:
    Node body() override {
        return ScrollView(VStack(HorizontalAlignment::leading, 4,
                                 {Text(title.get()), ForEach(
                                                         items.get(), [](const Item& i) { return i.id; },
                                                         [](const Item& i) { return view<ItemRow>(i); })}));
    }
    State<std::vector<Item>> items{this, {}};
    State<std::string> title{this, "list"};
};

TEST(WindowHost, RowsInsertedRemovedMovedAndChangedArriveAsOperationsOnThoseRows) {
    platform::MainExecutor executor;
    auto list = std::make_shared<ItemList>();
    std::vector<Item> items;
    for (int i = 0; i < 40; ++i) items.push_back({i, "row " + std::to_string(i) + " · 行", false});
    list->items = items;
    Window window(ViewNode(list, "ItemList"), &executor);
    executor.runUntilIdle();
    WindowHost host(window, {});
    host.start();
    std::atomic<int> asked{0}, seen{0};
    std::atomic<bool> done{false};
    std::string failure;
    std::vector<std::size_t> bytes;
    std::size_t whole = 0;
    int nextId = 1000;
    std::mt19937 random(47);
    std::thread page([&] {
        try {
            UpdateStream stream(host.port(), host.token(), "page1");
            if (!stream.next()) throw std::runtime_error("no stream");
            whole = stream.lastBytes();
            for (int round = 1; round <= 120; ++round) {
                asked = round;
                while (seen.load() < round) std::this_thread::yield();
                // Every render that changed the page arrives; the last one brings it to the window's.
                std::string served = servedBody(host.port(), host.token());
                while (stream.bodyText() != served) {
                    auto update = stream.next(std::chrono::seconds(5));
                    if (!update)
                        throw std::runtime_error(
                            "round " + std::to_string(round) +
                            ": the page stays unlike the window: " + firstDifference(stream.bodyText(), served));
                    bytes.push_back(stream.lastBytes());
                }
            }
        } catch (const std::exception& error) {
            failure = error.what();
        }
        done = true;
    });
    int applied = 0;
    while (!done) {
        executor.runUntil([&] { return done.load() || asked.load() > applied; }, std::chrono::seconds(30));
        if (asked.load() <= applied) continue;
        ++applied;
        // One to three changes of one kind or another, as a room changes between two refreshes.
        for (int change = random() % 3; change >= 0; --change) {
            const std::size_t at = items.empty() ? 0 : random() % items.size();
            switch (random() % 6) {
                case 0:
                    items.insert(items.begin() + static_cast<long>(at),
                                 Item{nextId++, "new " + std::to_string(nextId), false});
                    break;
                case 1:
                    if (!items.empty()) items.erase(items.begin() + static_cast<long>(at));
                    break;
                case 2:
                    if (items.size() > 1) std::swap(items[at], items[random() % items.size()]);
                    break;
                case 3:
                    if (!items.empty()) items[at].text += " <&\"'>";
                    break;
                case 4:
                    if (!items.empty()) items[at].flagged = !items[at].flagged;
                    break;
                default: items.push_back(Item{nextId++, "tail", true}); break;
            }
        }
        if (applied % 17 == 0) list->title = "list " + std::to_string(applied);
        list->items = items;
        executor.runUntilIdle();
        seen = applied;
    }
    page.join();
    host.stop();
    ASSERT_TRUE(failure.empty()) << failure;
    ASSERT_FALSE(bytes.empty());
    std::sort(bytes.begin(), bytes.end());
    EXPECT_LT(bytes[bytes.size() / 2], whole / 8) << "an update carries the changed rows, not the list";
}

TEST(WindowHost, RowsWhoseItemsDidNotChangeAreNotMadeAgain) {
    platform::MainExecutor executor;
    auto list = std::make_shared<ItemList>();
    std::vector<Item> items;
    for (int i = 0; i < 30; ++i) items.push_back({i, "row " + std::to_string(i), false});
    list->items = items;
    Window window(ViewNode(list, "ItemList"), &executor);
    executor.runUntilIdle();
    Inspector inspector(window, [&] { executor.runUntilIdle(); });
    const std::string key = window.element(inspector.byIdentifier("row.7").id)->key;

    ItemRow::bodies = 0;
    items.push_back({30, "row 30", false});
    items[7].text = "changed";
    list->items = items;
    inspector.settle();
    EXPECT_EQ(ItemRow::bodies, 2) << "the new row and the changed one; 29 rows keep their bodies";
    EXPECT_EQ(window.element(inspector.byIdentifier("row.7").id)->key, key) << "the key stays while the identity lives";

    ItemRow::bodies = 0;
    list->items = items;   // the same list published again
    list->title = "list";  // and the same title
    inspector.settle();
    EXPECT_EQ(ItemRow::bodies, 0);
}

// ---- the page's own elements ------------------------------------------------------------------------

class Surface : public View {
public:
    Node body() override {
        Node surface = VStack({Text("frame " + std::to_string(frame.get()))});
        surface.ownedByPage().id("surface").accessibilityIdentifier("surface");
        return VStack({Text("time " + std::to_string(frame.get())).accessibilityIdentifier("time"), surface});
    }
    State<int> frame{this, 0};
};

TEST(WindowHost, AnElementOwnedByThePageIsNeverChangedByAnUpdate) {
    platform::MainExecutor executor;
    auto surface = std::make_shared<Surface>();
    Window window(ViewNode(surface, "Surface"), &executor);
    executor.runUntilIdle();
    Inspector inspector(window, [&] { executor.runUntilIdle(); });
    WindowHost host(window, {});
    host.start();
    const std::string key = window.element(inspector.byIdentifier("surface").id)->key;
    std::atomic<int> asked{0}, seen{0};
    std::atomic<bool> done{false};
    std::string failure, pageBody;
    std::thread page([&] {
        try {
            UpdateStream stream(host.port(), host.token(), "page1");
            if (!stream.next()) throw std::runtime_error("no stream");
            if (!stream.page().find(key))
                throw std::runtime_error("no owned element " + key + " in " + stream.bodyText());
            stream.page().addChildTo(key, "canvas");  // what the page draws into it
            for (int frame = 1; frame <= 3; ++frame) {
                asked = frame;
                while (seen.load() < frame) std::this_thread::yield();
                auto update = stream.next();
                if (!update) throw std::runtime_error("no update for frame " + std::to_string(frame));
                for (const auto& op : (*update)["ops"]) {
                    if (op.dump().find("frame ") != std::string::npos)
                        throw std::runtime_error("an update changes the surface: " + op.dump());
                }
            }
            pageBody = stream.bodyText();
        } catch (const std::exception& error) {
            failure = error.what();
        }
        done = true;
    });
    int applied = 0;
    while (!done) {
        executor.runUntil([&] { return done.load() || asked.load() > applied; }, std::chrono::seconds(30));
        if (asked.load() <= applied) continue;
        surface->frame = ++applied;
        executor.runUntilIdle();
        seen = applied;
    }
    page.join();
    host.stop();
    ASSERT_TRUE(failure.empty()) << failure;
    EXPECT_NE(pageBody.find("time 3"), std::string::npos) << "the rest of the page follows the window";
    EXPECT_NE(pageBody.find("frame 0"), std::string::npos) << "the surface stays as first drawn: " << pageBody;
    EXPECT_NE(pageBody.find("<canvas>"), std::string::npos) << "what the page drew into it stays";
    EXPECT_TRUE(inspector.hasText("frame 3")) << "the window itself has the new content";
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

// A shelf of pictures the app is still loading, and one it shows as a plain picture.
class AwaitedShelf : public View {
public:
    Node body() override {
        std::vector<Node> rows;
        for (std::size_t i = 0; i < pictures.size(); ++i) {
            rows.push_back(Image(shown.get()[i], pictures[i]).accessibilityIdentifier("awaited" + std::to_string(i)));
        }
        if (plain.get()) rows.push_back(Image(plain.get()).accessibilityIdentifier("plain"));
        return VStack(std::move(rows));
    }
    std::vector<std::shared_ptr<AwaitedPicture>> pictures;
    State<std::vector<std::shared_ptr<const Bitmap>>> shown{this, {}};
    State<std::shared_ptr<const Bitmap>> plain{this, nullptr};
};

struct AwaitedHarness {
    explicit AwaitedHarness(int count) : shelf(std::make_shared<AwaitedShelf>()) {
        for (int i = 0; i < count; ++i) shelf->pictures.push_back(std::make_shared<AwaitedPicture>());
        shelf->shown = std::vector<std::shared_ptr<const Bitmap>>(static_cast<std::size_t>(count));
        window.emplace(ViewNode(shelf, "AwaitedShelf"), &executor);
        inspector.emplace(*window, [this] { executor.runUntilIdle(); });
        host.emplace(*window, WindowHost::Options{});
        host->start();
        inspector->settle();
    }
    // The path and query the page is given for picture `i` (as attribute `attribute`).
    std::string address(std::size_t i, const std::string& attribute) {
        const std::string body = servedBody(host->port(), host->token());
        const std::string origin = "http://pictures.localhost:" + std::to_string(host->port());
        const std::string marker = attribute + "=\"" + origin + "/await/" + shelf->pictures[i]->id();
        const std::size_t at = body.find(marker);
        if (at == std::string::npos) return {};
        const std::size_t from = at + attribute.size() + 2 + origin.size();
        std::string target = body.substr(from, body.find('"', from) - from);
        for (std::size_t amp; (amp = target.find("&amp;")) != std::string::npos;) target.replace(amp, 5, "&");
        return target;
    }
    static std::string get(const std::string& target, const std::string& connection = {}) {
        return "GET " + target + " HTTP/1.1\r\nHost: pictures.localhost\r\n" + connection + "\r\n";
    }
    platform::MainExecutor executor;
    std::shared_ptr<AwaitedShelf> shelf;
    std::optional<Window> window;
    std::optional<Inspector> inspector;
    std::optional<WindowHost> host;
};

// A picture the app is still loading is given to the page at once, from the pictures' own host
// name, and the page's request for it is held until the app has it: the answer is the picture's
// bytes, on a connection kept for the next picture; one the app will not have is a 404. Once known,
// the picture keeps its address, also where a later render shows it as a plain picture (the page
// holds that answer already).
TEST(WindowHost, APictureTheAppIsStillLoadingIsAskedForAtOnceAndAnsweredWhenItComes) {
    AwaitedHarness h(2);
    const std::uint16_t port = h.host->port();
    std::string first, second;
    std::atomic<bool> done{false};
    std::thread page([&] {
        first = h.address(0, "data-await-src");
        second = h.address(1, "data-await-src");
        done = true;
    });
    h.executor.runUntil([&] { return done.load(); }, std::chrono::seconds(30));
    page.join();
    ASSERT_FALSE(first.empty()) << servedBody(port, h.host->token());
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(first.find("?token=" + h.host->token()), 32u + 7u);

    RawConnection connection(port);
    ASSERT_TRUE(connection.connected());
    ASSERT_TRUE(connection.send(AwaitedHarness::get(first)));
    ASSERT_TRUE(eventually([&] { return h.shelf->pictures[0]->waiting() == 1; })) << "the request is held";
    const std::string jpeg = std::string("\xff\xd8\xff\xe0 a poster", 12);
    h.shelf->pictures[0]->fulfil(picture(jpeg, "image/jpeg"));
    HttpReply answer = parseReply(connection.read(std::chrono::seconds(10), jpeg));
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, jpeg);
    EXPECT_EQ(answer.headers["content-type"], "image/jpeg");
    EXPECT_NE(answer.headers["cache-control"].find("immutable"), std::string::npos);
    EXPECT_EQ(answer.headers.count("connection"), 0u) << "kept for the next picture";

    // The next picture on the same connection: the app gives up on it.
    connection.received().clear();
    ASSERT_TRUE(connection.send(AwaitedHarness::get(second, "Connection: close\r\n")));
    ASSERT_TRUE(eventually([&] { return h.shelf->pictures[1]->waiting() == 1; }));
    h.shelf->pictures[1]->fail();
    EXPECT_EQ(parseReply(connection.read(std::chrono::seconds(10))).status, 404);

    // Known now: the page asks for it at once at the same address, and a plain picture of the same
    // bytes names that address too.
    auto shown = h.shelf->shown.get();
    shown[0] = h.shelf->pictures[0]->picture();
    h.shelf->shown = shown;
    h.shelf->plain = picture(jpeg, "image/jpeg");
    h.inspector->settle();
    done = false;
    std::string asSource, body;
    std::thread again([&] {
        asSource = h.address(0, "src");
        body = servedBody(port, h.host->token());
        done = true;
    });
    h.executor.runUntil([&] { return done.load(); }, std::chrono::seconds(30));
    again.join();
    EXPECT_EQ(asSource, first);
    const std::string address = "\"http://pictures.localhost:" + std::to_string(port) + "/await/" +
                                h.shelf->pictures[0]->id();
    std::size_t count = 0;
    for (std::size_t at = body.find(address); at != std::string::npos; at = body.find(address, at + 1)) ++count;
    EXPECT_EQ(count, 2u) << body;
}

// The page's policy lets it load pictures from the pictures' host name and from nowhere else; a
// held request needs the run token, names a picture the window showed, and ends when its page
// hangs up or the host stops, so no worker stays with it.
TEST(WindowHostUnderAttack, AHeldPictureRequestNeedsTheTokenAndEndsWithItsPageOrTheHost) {
    AwaitedHarness h(1);
    const std::uint16_t port = h.host->port();
    const std::string token = h.host->token();
    const std::string id = h.shelf->pictures[0]->id();
    std::atomic<bool> done{false};
    std::thread page([&] {
        auto served = httpRequest(port, "GET", "/?token=" + token);
        EXPECT_NE(served.headers["content-security-policy"].find(
                      "img-src 'self' data: http://pictures.localhost:" + std::to_string(port) + ";"),
                  std::string::npos)
            << served.headers["content-security-policy"];
        EXPECT_EQ(httpRequest(port, "GET", "/await/" + id).status, 403);
        EXPECT_EQ(httpRequest(port, "GET", "/await/" + std::string(32, 'a') + "?token=" + token).status, 404);
        EXPECT_EQ(httpRequest(port, "GET", "/await/" + id + "0?token=" + token).status, 404);
        done = true;
    });
    h.executor.runUntil([&] { return done.load(); }, std::chrono::seconds(30));
    page.join();

    const long alone = h.shelf->pictures[0].use_count();
    {
        RawConnection left(port);
        ASSERT_TRUE(left.send(AwaitedHarness::get("/await/" + id + "?token=" + token)));
        ASSERT_TRUE(eventually([&] { return h.shelf->pictures[0]->waiting() == 1; }));
    }  // the page hangs up
    EXPECT_TRUE(eventually([&] { return h.shelf->pictures[0].use_count() == alone; })) << "its worker let it go";
    EXPECT_EQ(h.shelf->pictures[0]->outcome(), AwaitedPicture::Outcome::pending);

    RawConnection held(port);
    ASSERT_TRUE(held.send(AwaitedHarness::get("/await/" + id + "?token=" + token)));
    ASSERT_TRUE(eventually([&] { return h.shelf->pictures[0]->waiting() == 1; }));
    h.host->stop();  // returns: the held request does not keep the host
    EXPECT_EQ(held.read(std::chrono::seconds(10)), "") << "closed unanswered";
    EXPECT_EQ(h.shelf->pictures[0].use_count(), alone);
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

TEST(WindowHost, ASurfaceStartedBeforeItsPageOpensItsChannelStartsWithTheUpdates) {
    HostHarness h;
    auto port = h.host.port();
    std::string token = h.host.token();
    auto channel = h.host.mediaChannel("surface-1");
    const std::string load = R"({"type":"load","url":"http://127.0.0.1:9/a \"b\"\n.m3u8"})";
    channel->holdStart(load);
    h.withClient([&] {
        // A page given the surface's element gets its start with the update, before its channel
        // is open; a newer start comes on its own, and only once.
        UpdateStream page(port, token, "page1");
        auto first = page.next();
        ASSERT_TRUE(first && first->contains("html"));
        ASSERT_TRUE(first->contains("starts")) << first->dump();
        EXPECT_EQ((*first)["starts"]["surface-1"], load);
        const std::string again = R"({"type":"load","url":"http://127.0.0.1:9/b.m3u8"})";
        channel->holdStart(again);
        auto next = page.next();
        ASSERT_TRUE(next);
        EXPECT_EQ((*next)["starts"], nlohmann::json({{"surface-1", again}})) << next->dump();
        EXPECT_EQ((*next)["ops"], nlohmann::json::array()) << "nothing else changed";
        EXPECT_FALSE(page.next(std::chrono::milliseconds(300))) << "a start is handed on once";

        // Once a page opens the channel, the channel carries what the app sends: nothing is held.
        RawConnection media(port);
        media.send("GET /media?token=" + token + "&surface=surface-1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        ASSERT_NE(media.read(std::chrono::seconds(5), "\r\n\r\n").find("200 OK"), std::string::npos);
        ASSERT_TRUE(eventually([&] { return channel->isAttached(); }));
        EXPECT_FALSE(channel->heldStart());
        channel->holdStart(load);
        EXPECT_FALSE(channel->heldStart()) << "a held page takes the channel's messages";
        UpdateStream later(port, token, "page2");
        auto whole = later.next();
        ASSERT_TRUE(whole);
        EXPECT_FALSE(whole->contains("starts")) << whole->dump();
    });
}

// The reports that reached the channel, in the order they reached it.
class ReportLog : public WindowMediaChannel::Listener {
public:
    void mediaChannelReported(std::string_view report) override {
        std::lock_guard guard(lock);
        reports.emplace_back(report);
    }
    std::vector<std::string> taken() {
        std::lock_guard guard(lock);
        return reports;
    }
    std::mutex lock;
    std::vector<std::string> reports;
};

TEST(WindowHost, ReportsThatWaitedTogetherReachTheChannelOneALineInTheirOrder) {
    HostHarness h;
    auto port = h.host.port();
    std::string token = h.host.token();
    auto channel = h.host.mediaChannel("surface-1");
    auto log = std::make_shared<ReportLog>();
    channel->setListener(log);
    const std::string url = "/media-report?token=" + token + "&surface=surface-1";
    h.withClient([&] {
        // A report alone, then reports that waited together: empty lines are passed over, a line
        // that is no JSON text reaches the listener as it came (its listener judges it), and the
        // last line needs no line break after it.
        EXPECT_EQ(httpRequest(port, "POST", url, R"({"event":"decision","mode":"canvas"})").status, 204);
        EXPECT_EQ(httpRequest(port, "POST", url,
                              "{\"event\":\"tracks\"}\n\n{\"prepared\":9,\n{\"width\":390,\"height\":844}")
                      .status,
                  204);
        // An unknown surface, an empty body, and a request without the token reach no channel.
        EXPECT_EQ(httpRequest(port, "POST", "/media-report?token=" + token + "&surface=surface-2", "{}").status, 204);
        EXPECT_EQ(httpRequest(port, "POST", url, "").status, 204);
        EXPECT_EQ(httpRequest(port, "POST", "/media-report?surface=surface-1", "{}").status, 403);
    });
    EXPECT_EQ(log->taken(),
              (std::vector<std::string>{R"({"event":"decision","mode":"canvas"})", R"({"event":"tracks"})",
                                        R"({"prepared":9,)", R"({"width":390,"height":844})"}));
}

TEST(WindowHostUnderAttack, OpenPagesNeverUseUpThePlacesMeantForRequests) {
    HostHarness h;
    auto port = h.host.port();
    std::string token = h.host.token();
    auto channel = h.host.mediaChannel("screen");
    h.withClient([&] {
        // Far more update and media streams than requests are answered at once: each is held by the
        // loop, not by a place for a request, and the newest of each kind stay.
        std::vector<std::unique_ptr<UpdateStream>> pages;
        for (int i = 0; i < 24; ++i) {
            pages.push_back(std::make_unique<UpdateStream>(port, token, "page" + std::to_string(i)));
            ASSERT_TRUE(pages.back()->next()) << i;
        }
        std::vector<std::unique_ptr<RawConnection>> media;
        for (int i = 0; i < 24; ++i) {
            media.push_back(std::make_unique<RawConnection>(port));
            media.back()->send("GET /media?token=" + token + "&surface=screen HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
            ASSERT_NE(media.back()->read(std::chrono::seconds(5), "\r\n\r\n").find("200 OK"), std::string::npos) << i;
        }
        int served = 0;
        for (int i = 0; i < 40; ++i) served += httpRequest(port, "GET", "/?token=" + token).status == 200;
        EXPECT_EQ(served, 40);
        // The host keeps its most update streams (8) and one media stream per surface: the older
        // pages were closed, the newest still get updates.
        auto openPages = [&] {
            int open = 0;
            for (auto& page : pages) open += !page->connection().closedByPeer();
            return open;
        };
        EXPECT_TRUE(eventually([&] { return openPages() == 8; })) << openPages();
        for (int i = 16; i < 24; ++i)
            EXPECT_FALSE(pages[static_cast<std::size_t>(i)]->connection().closedByPeer()) << i;
        EXPECT_TRUE(eventually([&] {
            for (std::size_t i = 0; i + 1 < media.size(); ++i) {
                if (!media[i]->closedByPeer()) return false;
            }
            return true;
        }));
        EXPECT_FALSE(media.back()->closedByPeer());
    });
}

}  // namespace

namespace {
// A file control that keeps what the chosen file was called and what it held.
class FilePicker : public View {
public:
    Node body() override {
        return FileImporter(Text("choose"), {".srt"},
                            std::function<void(const std::string&, const std::string&)>(
                                [this](const std::string& name, const std::string& bytes) {
                                    picked.set(name + "=" + bytes);
                                }))
            .accessibilityIdentifier("file");
    }
    State<std::string> picked{this, ""};
};
}  // namespace

TEST(WindowHost, AChosenFileArrivesWithTheNameTheBrowserGaveIt) {
    platform::MainExecutor executor;
    auto picker = std::make_shared<FilePicker>();
    Window window(ViewNode(picker, "FilePicker"), &executor);
    Inspector inspector(window, [&] { executor.runUntilIdle(); });
    WindowHost host(window, {});
    host.start();
    const std::string control = window.element(inspector.byIdentifier("file").id)->key;
    std::atomic<bool> done{false};
    std::thread client([&] {
        const std::string target = "/file?token=" + host.token() + "&id=" + formEscape(control) +
                                   "&seq=1&client=page1&name=" + formEscape("字幕 a.srt");
        EXPECT_EQ(httpRequest(host.port(), "POST", target, "1\n00:00:01,000 --> 00:00:02,000\nhi\n").status, 204);
        done = true;
    });
    executor.runUntil([&] { return done.load(); }, std::chrono::seconds(30));
    client.join();
    executor.runUntilIdle();
    EXPECT_EQ(picker->picked.get(), "字幕 a.srt=1\n00:00:01,000 --> 00:00:02,000\nhi\n");
    // The inspector chooses a named file as the page does.
    EXPECT_TRUE(inspector.pickFile(inspector.byIdentifier("file"), "x", "b.srt"));
    EXPECT_EQ(picker->picked.get(), "b.srt=x");
    host.stop();
}

namespace {
// A screen that says the window's size it was laid out for.
class SizeLine : public View {
public:
    Node body() override {
        return GeometryReader([](const GeometryProxy& proxy) {
            return Text("laid out for " + std::to_string(std::lround(proxy.width)) + "x" +
                        std::to_string(std::lround(proxy.height)) + (proxy.measured ? " measured" : ""));
        });
    }
};

struct SizeHarness {
    explicit SizeHarness(WindowHost::Options options = {})
        : window(view<SizeLine>(), &executor), host(window, std::move(options)) {
        host.start();
        executor.runUntilIdle();
    }
    template <class F>
    void withClient(F client) {
        runClient(executor, std::move(client));
    }
    HttpReply post(const std::string& type, const std::string& value, int seq) {
        return httpRequest(host.port(), "POST", "/event?token=" + host.token(),
                           "type=" + type + "&id=&value=" + formEscape(value) +
                               "&client=page1&seq=" + std::to_string(seq));
    }
    platform::MainExecutor executor;
    Window window;
    WindowHost host;
};
}  // namespace

// The page's markup is the window's layout for the size it knows, marked with that size and hidden
// by the page's own style until its script sees that the size is the page's. A page that has shown
// nothing yet states its size as its stream opens, after its report of the size: the stream's first
// update is the window's layout for that size, whenever the window gets to it, never the layout it
// had when the stream opened. A later size (the window resized) comes as an update.
TEST(WindowHost, AStreamThatStatesThePagesSizeStartsWithTheWindowsLayoutForIt) {
    SizeHarness h({.firstLayoutWait = std::chrono::seconds(60)});
    const auto port = h.host.port();
    const std::string token = h.host.token();
    h.withClient([&] {
        const std::string page = httpRequest(port, "GET", "/?token=" + token).body;
        EXPECT_NE(page.find("<style>#root[data-size]>*{visibility:hidden}"), std::string::npos);
        EXPECT_NE(page.find("data-size=\"390,844\" id=\"root\">"), std::string::npos)
            << page.substr(page.find("</svg>"), 120);
        EXPECT_NE(page.find("laid out for 390x844<"), std::string::npos);

        UpdateStream stream(port, token, "page1", "&size=500,700");
        EXPECT_EQ(h.post("metrics", "500,700", 1).status, 204);
        const auto first = stream.next();
        ASSERT_TRUE(first && first->contains("html"));
        EXPECT_NE(stream.bodyText().find("laid out for 500x700 measured"), std::string::npos) << stream.bodyText();
        EXPECT_NE(servedBody(port, token).find("500x700"), std::string::npos);
        EXPECT_NE(httpRequest(port, "GET", "/?token=" + token).body.find("data-size=\"500,700\" id=\"root\">"),
                  std::string::npos);

        EXPECT_EQ(h.post("metrics", "1024,768", 2).status, 204);
        ASSERT_TRUE(eventually([&] {
            stream.next(std::chrono::milliseconds(200));
            return stream.bodyText().find("laid out for 1024x768 measured") != std::string::npos;
        })) << stream.bodyText();
    });
}

// A stated size the window never lays out for (another page told it its own since) waits only the
// host's bound, then the stream starts with the layout there is; a size that is no size (garbage,
// zero, beyond any screen) does not wait at all; and a host that stops ends a waiting stream with
// nothing sent, neither the stream's head nor a render, whether the stop finds it waiting or not yet
// taken up.
TEST(WindowHost, AStatedSizeTheWindowNeverLaysOutForWaitsOnlyTheBound) {
    {
        SizeHarness h({.firstLayoutWait = std::chrono::milliseconds(300)});
        h.withClient([&] {
            UpdateStream stream(h.host.port(), h.host.token(), "page1", "&size=800,600");
            const auto first = stream.next();
            ASSERT_TRUE(first && first->contains("html"));
            EXPECT_NE(stream.bodyText().find("laid out for 390x844"), std::string::npos) << stream.bodyText();
        });
    }
    SizeHarness h({.firstLayoutWait = std::chrono::seconds(600)});
    h.withClient([&] {
        for (const char* size : {"abc", "0,0", "500", "500,", ",700", "1e9,700", "500,700x", "-500,700", "nan,700"}) {
            UpdateStream stream(h.host.port(), h.host.token(), "page1", std::string("&size=") + size);
            const auto first = stream.next();
            EXPECT_TRUE(first && first->contains("html")) << size;
        }
    });
    std::atomic<bool> waiting{false};
    std::thread page([&] {
        UpdateStream stream(h.host.port(), h.host.token(), "page1", "&size=800,600");
        waiting = true;
        EXPECT_TRUE(eventually([&] { return stream.connection().closedByPeer(); }, std::chrono::seconds(60)));
        EXPECT_EQ(stream.connection().received(), "") << "a stopping host opens no stream";
    });
    // Also when an assertion ends the body early: the host's stop ends the stream and the page's
    // thread is joined (one left joinable ends the program without the failure's message).
    const varnu::testing::AtScopeEnd pageEnds([&] {
        if (!page.joinable()) return;
        h.host.stop();
        page.join();
    });
    ASSERT_TRUE(eventually([&] { return waiting.load(); }));
    h.host.stop();
    page.join();
}

// A page that measures just the stand-in size (390 x 844) still makes it the window's measured size.
TEST(WindowHost, APageOfTheStandInSizeMakesItTheWindowsMeasuredSize) {
    SizeHarness h;
    ASSERT_FALSE(h.window.metricsMeasured());
    h.withClient([&] { EXPECT_EQ(h.post("metrics", "390,844", 1).status, 204); });
    EXPECT_TRUE(h.window.metricsMeasured());
    EXPECT_EQ(h.window.metrics().width, 390);
    EXPECT_EQ(h.window.metrics().height, 844);
}

// A page's report may carry its device pixels a point after its size: the window takes them (a size
// alone keeps the scale it has); a scale that is none (garbage, zero, beyond any screen) makes the
// whole report none, and the window keeps its size and scale.
TEST(WindowHost, APagesReportedScaleIsTheWindowsDisplayScale) {
    SizeHarness h;
    EXPECT_EQ(h.window.metrics().displayScale, 2);
    h.withClient([&] {
        EXPECT_EQ(h.post("metrics", "500,700,1", 1).status, 204);
        EXPECT_EQ(h.post("metrics", "600,700", 2).status, 204);
    });
    EXPECT_EQ(h.window.metrics().width, 600);
    EXPECT_EQ(h.window.metrics().displayScale, 1);
    h.withClient([&] { EXPECT_EQ(h.post("metrics", "600,700,1.5", 3).status, 204); });
    EXPECT_EQ(h.window.metrics().displayScale, 1.5);
    int seq = 4;
    for (const char* none : {"700,800,", "700,800,x", "700,800,0", "700,800,-2", "700,800,17", "700,800,nan",
                             "700,800,1,2", "700,800,inf"}) {
        SCOPED_TRACE(none);
        h.withClient([&] { EXPECT_EQ(h.post("metrics", none, seq++).status, 204); });
        EXPECT_EQ(h.window.metrics().width, 600);
        EXPECT_EQ(h.window.metrics().displayScale, 1.5);
    }
}

// The device's light or dark scheme a page tells becomes the window's system scheme, the one told
// last; a word that is neither leaves it as it was.
TEST(WindowHost, TheSchemeAPageTellsIsTheWindowsSystemScheme) {
    struct Case {
        const char* told;
        ColorScheme after;
    };
    const Case cases[] = {
        {"dark", ColorScheme::dark},   {"dark", ColorScheme::dark},       {"Dark", ColorScheme::dark},
        {"", ColorScheme::dark},       {"dark,light", ColorScheme::dark}, {"light", ColorScheme::light},
        {"night", ColorScheme::light}, {"dark", ColorScheme::dark},
    };
    SizeHarness h;
    EXPECT_EQ(h.window.colorScheme(), ColorScheme::light);
    int seq = 0;
    for (const Case& c : cases) {
        h.withClient([&] { EXPECT_EQ(h.post("scheme", c.told, ++seq).status, 204); });
        h.executor.runUntilIdle();
        EXPECT_EQ(h.window.colorScheme(), c.after) << "told " << c.told;
    }
}

// A window following the system's scheme marks its markup so (data-system): the page shows that body
// at once only on a device of the same scheme. A page opening on a dark device states "dark" as its
// stream opens, and the stream's first update is the window's body once it took the dark scheme the
// page tells, never the light one it had as the stream opened; a scheme that is no scheme waits for
// nothing.
TEST(WindowHost, AStreamThatStatesTheDevicesSchemeStartsWithTheWindowsBodyInIt) {
    SizeHarness h({.firstLayoutWait = std::chrono::seconds(60)});
    const auto port = h.host.port();
    const std::string token = h.host.token();
    h.withClient([&] {
        const std::string page = httpRequest(port, "GET", "/?token=" + token).body;
        EXPECT_NE(page.find("data-system=\"1\""), std::string::npos) << page.substr(page.find("</svg>"), 160);
        EXPECT_NE(page.find("@media (prefers-color-scheme:dark){#root.light[data-system]{background:#000}}"),
                  std::string::npos);

        UpdateStream stream(port, token, "page1", "&scheme=dark");
        EXPECT_FALSE(stream.next(std::chrono::milliseconds(300))) << "a light body before the window was dark";
        EXPECT_EQ(h.post("scheme", "dark", 1).status, 204);
        const auto first = stream.next();
        ASSERT_TRUE(first && first->contains("html"));
        EXPECT_EQ(first->value("scheme", ""), "dark");

        UpdateStream garbage(port, token, "page2", "&scheme=night");
        const auto other = garbage.next();
        ASSERT_TRUE(other && other->contains("html"));
        EXPECT_EQ(other->value("scheme", ""), "dark");
    });
}

// Two pages of different sizes: the window is laid out for the one that reported last. An event of
// the other page that is a person's act done there gives the window that page's size (after the act
// was handled); a press still held, a release whose tap is still to come, a pinch's step while its
// fingers are down, and the page's own reports
// (scrolling, what is in view, its visibility, a pointer moving or hovering, ...) leave it. So does
// an act of a page that never reported its size.
TEST(WindowHost, AnActDoneInAPageGivesTheWindowThatPagesSizeAndNothingElseDoes) {
    struct Case {
        const char* type;
        const char* value;
        bool takesTheSize;
    };
    const Case cases[] = {
        {"tap", "", true},
        {"text", "hello", true},
        {"submit", "", true},
        {"toggle", "1", true},
        {"pick", "a", true},
        {"select", "a", true},
        {"value", "0.5", true},
        {"back", "", true},
        {"dismiss", "", true},
        {"key", "escape", true},
        {"refresh", "", true},
        {"longpress", "", true},
        {"magnify", "1.25", true},
        {"magnify", "end", true},
        {"magnify", "1.25,pinching", false},
        {"file", "bytes", true},
        {"paste", "bytes", true},
        {"pointer", "up,1,2,10,10,5,6", true},
        {"pointer", "tap,1,2,10,10,5,6", true},
        {"pointer", "doubletap,1,2,10,10,5,6", true},
        {"pointer", "cancel,1,2,10,10,5,6", true},
        {"pointer", "down,1,2,10,10,5,6", false},
        {"pointer", "up,1,2,10,10,5,6,tapping", false},
        {"pointer", "move,1,2,10,10,5,6", false},
        {"pointer", "hover,1,2,10,10,5,6", false},
        {"scroll", "idle,400,10,100", false},
        {"visible", "1", false},
        {"visibles", "a=1", false},
        {"lazy", "10", false},
        {"visibility", "visible", false},
        {"keyboard", "show", false},
        {"scheme", "dark", false},
        {"fullscreen", "1", false},
        {"frame", "{}", false},
        {"frame-ack", "1", false},
        {"clipboard", "refused", false},
    };
    for (const Case& c : cases) {
        SizeHarness h;
        const auto port = h.host.port();
        const std::string token = h.host.token();
        h.withClient([&] {
            const auto send = [&](const std::string& client, const std::string& type, const std::string& value,
                                  int seq) {
                if (type == "file" || type == "paste") {
                    return httpRequest(port, "POST",
                                       "/file?token=" + token + "&id=&seq=" + std::to_string(seq) +
                                           "&client=" + client + (type == "paste" ? "&kind=paste" : ""),
                                       value)
                        .status;
                }
                return httpRequest(port, "POST", "/event?token=" + token,
                                   "type=" + type + "&id=&value=" + formEscape(value) + "&client=" + client +
                                       "&seq=" + std::to_string(seq))
                    .status;
            };
            EXPECT_EQ(send("tablet", "metrics", "1024,768", 1), 204);
            EXPECT_EQ(send("phone", "metrics", "390,900", 1), 204);
            EXPECT_EQ(send("tablet", c.type, c.value, 2), 204);
            // Of a page whose size the window never heard: nothing to take.
            EXPECT_EQ(send("unsized", c.type, c.value, 1), 204);
        });
        h.executor.runUntilIdle();
        const auto& metrics = h.window.metrics();
        EXPECT_EQ(metrics.width, c.takesTheSize ? 1024 : 390) << c.type << " " << c.value;
        EXPECT_EQ(metrics.height, c.takesTheSize ? 768 : 900) << c.type << " " << c.value;
    }
}

// A message built in its place goes as one sent whole: same framing on the stream, same bound,
// and a refused one stays with its sender.
// A page another window took the surface from may still report what its element did as it let
// the film go: none of it is the item's. It is heard again once it opens the surface again; a
// report that names no page is always heard.
TEST(WindowMediaChannel, APageAnotherTookTheSurfaceFromIsHeardNoMoreUntilItOpensItAgain) {
    WindowMediaChannel channel("surface-1", 1024, [] {});
    auto log = std::make_shared<ReportLog>();
    channel.setListener(log);
    const std::uint64_t phone = channel.attach("phone");
    channel.report("phone 1", "phone");
    const std::uint64_t tablet = channel.attach("tablet");
    channel.detach(phone);  // the phone's stream ends after the tablet's began: the tablet holds it
    EXPECT_TRUE(channel.isAttached());
    channel.report("phone 2", "phone");
    channel.report("tablet 1", "tablet");
    channel.report("unnamed 1", "");
    channel.detach(tablet);
    channel.report("phone 3", "phone");  // nobody holds it: the phone is still one that was left
    channel.attach("phone");
    channel.report("phone 4", "phone");
    channel.report("tablet 2", "tablet");
    EXPECT_EQ(log->taken(), (std::vector<std::string>{"phone 1", "tablet 1", "unnamed 1", "phone 4"}));
}

// A listener that tells pages apart hears each report with the page that sent it, and the channel
// names the page holding the surface while one does (as it named itself).
TEST(WindowMediaChannel, AReportComesWithItsPageAndTheChannelNamesThePageHoldingIt) {
    struct PageLog : WindowMediaChannel::Listener {
        void mediaChannelReportedBy(std::string_view report, const std::string& page) override {
            heard.push_back(page + ": " + std::string(report));
        }
        std::vector<std::string> heard;
    };
    WindowMediaChannel channel("audio", 1024, [] {});
    auto log = std::make_shared<PageLog>();
    channel.setListener(log);
    EXPECT_EQ(channel.holder(), "");
    channel.report("before any", "tablet");
    const std::uint64_t phone = channel.attach("phone");
    EXPECT_EQ(channel.holder(), "phone");
    channel.report("taking over", "tablet");  // not yet holding it, and not one that was left
    const std::uint64_t tablet = channel.attach("tablet");
    channel.detach(phone);
    EXPECT_EQ(channel.holder(), "tablet");
    channel.report("holding", "tablet");
    channel.report("unnamed", "");
    channel.detach(tablet);
    EXPECT_EQ(channel.holder(), "");
    channel.attach();
    EXPECT_EQ(channel.holder(), "") << "a page that did not name itself";
    EXPECT_EQ(log->heard,
              (std::vector<std::string>{"tablet: before any", "tablet: taking over", "tablet: holding", ": unnamed"}));
}

TEST(WindowMediaChannel, AMessageBuiltInItsPlaceGoesAsOneSentWholeAndARefusedOneStaysWithItsSender) {
    int wakes = 0;
    WindowMediaChannel channel("surface-1", 64, [&] { ++wakes; });
    std::string framed(WindowMediaChannel::kFramingBytes, '\0');
    framed += "picture";
    EXPECT_FALSE(channel.sendFramed(WindowMediaChannel::Kind::video, std::move(framed))) << "no page holds the surface";
    EXPECT_EQ(framed.size(), WindowMediaChannel::kFramingBytes + 7);
    channel.attach();

    ASSERT_TRUE(channel.send(WindowMediaChannel::Kind::video, "picture"));
    const std::string whole = channel.take(1024);
    ASSERT_TRUE(channel.sendFramed(WindowMediaChannel::Kind::video, std::move(framed)));
    EXPECT_EQ(channel.take(1024), whole);
    EXPECT_EQ(whole, std::string("\x08\0\0\0\x02picture", 12));
    EXPECT_EQ(wakes, 2);

    // Past the bound (a queue that holds something): refused, left whole to the sender.
    ASSERT_TRUE(channel.send(WindowMediaChannel::Kind::video, std::string(40, 'a')));
    std::string big(WindowMediaChannel::kFramingBytes + 40, 'b');
    EXPECT_FALSE(channel.sendFramed(WindowMediaChannel::Kind::video, std::move(big)));
    EXPECT_EQ(big, std::string(WindowMediaChannel::kFramingBytes + 40, 'b'));
    EXPECT_EQ(channel.queuedBytes(), 45u);
    // Shorter than its framing: nothing to send.
    EXPECT_FALSE(channel.sendFramed(WindowMediaChannel::Kind::video, std::string(3, 'c')));
    EXPECT_EQ(channel.queuedBytes(), 45u);
}

namespace {

// A copy button as the screens have them: its press copies and changes nothing on the page.
class Copier : public View {
public:
    static inline const std::string text = "口令：\"抽奖#7\"\r\n</script> \\ 🎁";
    Node body() override {
        return VStack(
            {Button("copy", [] { platform::Pasteboard::general().setString(text); }).accessibilityIdentifier("copy"),
             Text("nothing changes")});
    }
};

// The copy the next updates of `stream` carry within `limit`, if any.
std::optional<std::string> copyIn(UpdateStream& stream, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                std::chrono::steady_clock::now());
        auto update = stream.next(left);
        if (!update) break;
        if (update->contains("copy")) return (*update)["copy"].get<std::string>();
    }
    return std::nullopt;
}

}  // namespace

// A copy goes to the page the person pressed in, alone, with its next update (one the press made
// though it changed nothing on the page), exactly as copied; a copy from another thread too; a copy
// before any page was pressed in goes to none. A page's word that the browser refused is noted once.
TEST(WindowHost, ACopyGoesWithTheNextUpdateOfThePagePressedInAlone) {
    platform::MainExecutor executor;
    Window window(ViewNode(std::make_shared<Copier>(), "Copier"), &executor);
    Inspector inspector(window, [&] { executor.runUntilIdle(); });
    std::vector<std::string> notes;
    WindowHost host(window, {.log = [&](const std::string& line) { notes.push_back(line); }});
    host.start();
    const auto port = host.port();
    const std::string token = host.token();
    const std::string button = window.element(inspector.byIdentifier("copy").id)->key;
    const auto post = [&](const std::string& client, const std::string& type, const std::string& id,
                          const std::string& value, int seq) {
        return httpRequest(port, "POST", "/event?token=" + token,
                           "type=" + type + "&id=" + formEscape(id) + "&value=" + formEscape(value) +
                               "&client=" + client + "&seq=" + std::to_string(seq))
            .status;
    };
    runClient(executor, [&] {
        UpdateStream pressed(port, token, "page1"), other(port, token, "page2");
        ASSERT_TRUE(pressed.next());
        ASSERT_TRUE(other.next());
        platform::Pasteboard::general().setString("before any press");
        EXPECT_EQ(copyIn(pressed, std::chrono::milliseconds(300)), std::nullopt) << "no page was pressed in";
        EXPECT_EQ(post("page2", "metrics", "", "390,844", 1), 204);  // a report, no act
        EXPECT_EQ(post("page1", "tap", button, "", 1), 204);
        EXPECT_EQ(copyIn(pressed, std::chrono::seconds(10)), Copier::text);
        platform::Pasteboard::general().setString("from a worker");
        EXPECT_EQ(copyIn(pressed, std::chrono::seconds(10)), "from a worker");
        EXPECT_EQ(copyIn(other, std::chrono::milliseconds(300)), std::nullopt) << "the other page copies nothing";
        EXPECT_EQ(post("page1", "clipboard", "", "refused", 2), 204);
        EXPECT_EQ(post("page1", "clipboard", "", "refused", 3), 204);
    });
    EXPECT_EQ(platform::Pasteboard::general().string(), "from a worker");
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("refused"), std::string::npos) << notes[0];
    host.stop();
    platform::Pasteboard::general().setString("after the host stopped");  // reaches no host
    EXPECT_EQ(platform::Pasteboard::general().string(), "after the host stopped");
}

namespace {

// A line cut to one, and one held at its ideal width: views of their own, kept while their page's
// body is made again.
class CutLine : public View {
public:
    Node body() override { return HStack({Text("一行放不下的很长很长很长很长很长很长的文字").lineLimit(1)}); }
};
class OwnLine : public View {
public:
    Node body() override { return HStack({Text("+1,200 银元").fixedSize(true, false)}); }
};
class LeastWidthPage : public View {
public:
    Node body() override {
        Node cut = VStack({view<CutLine>()});
        Node own = VStack({view<OwnLine>()});
        own.frame(FrameLimits{.maxWidth = infinity});
        return VStack({Text("render " + std::to_string(n.get())), cut, HStack({own, Spacer()})});
    }
    State<int> n{this, 0};
};

}  // namespace

// The host's renderer keeps what it made of each element: the stacks made again around a kept view
// (a row of a long list) read its least width from what was kept, and the page draws as one made
// anew ("cutw" around the cut line, "lw" on the box of its own width in a row).
TEST(WindowHost, StacksAroundKeptViewsDrawAsWhenEverythingIsMadeAnew) {
    platform::MainExecutor executor;
    auto page = std::make_shared<LeastWidthPage>();
    Window window(ViewNode(page, "LeastWidthPage"), &executor);
    Inspector inspector(window, [&] { executor.runUntilIdle(); });
    WindowHost host(window, {});
    host.start();
    for (int n = 0; n <= 2; ++n) {
        page->n = n;
        inspector.settle();
        const std::string fresh = HtmlRenderer::renderBody(window);
        ASSERT_NE(fresh.find("render " + std::to_string(n)), std::string::npos);
        ASSERT_NE(fresh.find("cutw"), std::string::npos);
        ASSERT_NE(fresh.find(" lw"), std::string::npos);
        runClient(executor, [&] {
            const auto shown = httpRequest(host.port(), "GET", "/?token=" + host.token());
            EXPECT_NE(shown.body.find(fresh), std::string::npos) << "render " << n << ":\n"
                                                                 << shown.body.substr(0, 4000);
        });
    }
}

}  // namespace window_host_tests
