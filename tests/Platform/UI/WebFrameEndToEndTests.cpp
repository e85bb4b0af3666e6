// End to end in Chromium: a page of another origin embedded with WebFrame speaks to the app only
// from its own document and origin. The frame's messages reach its handler and the answers come
// back into the frame from the window's origin; a nested frame of the same origin posting to the
// top, the window's own page posting to itself, and a frame whose document came from another
// origin (a redirect the page's frame-src lets through) are all ignored; an address the frame-src
// does not name is never even asked for, directly or by a redirect; the frame's request carries
// no cookie and no referrer.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Foundation/URLComponents.h"
#include "Platform/UI/Inspector.h"
#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/WindowHost.h"
#include "tests/support/browser/Browse.h"
#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/core/TestEnvironment.h"
#include "tests/support/http/LoopbackHTTPServer.h"

namespace web_frame_end_to_end_tests {

using namespace platform::ui;
using nlohmann::json;
using varnu::testing::eventually;
using varnu::testing::HeadlessChromium;
using varnu::testing::LoopbackHTTPServer;
using varnu::testing::LoopbackRequest;
using varnu::testing::LoopbackResponse;

// What the frames' handlers heard, from any thread's point of view after the run.
struct Heard {
    std::mutex mutex;
    std::vector<json> bodies;
    int taps = 0;
};

class Frames : public View {
public:
    Frames(std::vector<std::string> urls, std::shared_ptr<Heard> heard) : urls_(std::move(urls)), heard_(heard) {}
    Node body() override {
        std::vector<Node> rows;
        Node tap = Button("点一下", [heard = heard_] {
            std::lock_guard lock(heard->mutex);
            ++heard->taps;
        });
        tap.accessibilityIdentifier("tap");
        rows.push_back(tap);
        for (std::size_t i = 0; i < urls_.size(); ++i) {
            Node frame = WebFrame(urls_[i], "echo", [heard = heard_](const std::string& body, FrameReply reply) {
                json value = json::parse(body);
                {
                    std::lock_guard lock(heard->mutex);
                    heard->bodies.push_back(value);
                }
                // One answer of each kind: a result, and a refusal for an odd number.
                if (value.is_object() && value.value("n", 0) % 2 == 1 && value.value("n", 0) > 1) {
                    reply(std::nullopt, "拒绝 " + std::to_string(value.value("n", 0)));
                } else {
                    reply(json({{"echo", value}}).dump(), {});
                }
            });
            frame.frame(320, 90).accessibilityIdentifier("frame." + std::to_string(i));
            rows.push_back(frame);
        }
        return VStack(HorizontalAlignment::leading, 8, std::move(rows)).padding(10);
    }

private:
    std::vector<std::string> urls_;
    std::shared_ptr<Heard> heard_;
};

LoopbackResponse page(std::string html) {
    return LoopbackResponse::text(200, std::move(html), "text/html; charset=utf-8");
}

std::string queryValue(const LoopbackRequest& r, const std::string& name) {
    for (const auto& item : platform::URLComponents::decodeQueryItems(r.query))
        if (item.name == name) return item.value.value_or("");
    return {};
}

TEST(WebFrameEndToEnd, OnlyTheFramesOwnDocumentOfItsOriginSpeaksToTheAppAndHearsItsAnswers) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    LoopbackHTTPServer portal, hostile, elsewhere;
    // The embedded page: three messages to the app (one to a handler it does not have), a nested
    // frame of its own origin that posts to the top, and every answer it hears reported back.
    portal.route("/form", [](const LoopbackRequest&) {
        return page(R"(<!doctype html><meta charset="utf-8"><title>form</title><body>form
<iframe src="/child"></iframe>
<script>
let heard = 0;
window.addEventListener('message', function (e) {
  heard += 1;
  fetch('/seen?origin=' + encodeURIComponent(e.origin) + '&k=' + heard + '&m=' + encodeURIComponent(JSON.stringify(e.data)));
});
parent.postMessage({handler: 'echo', id: 1, body: {n: 1}}, '*');
parent.postMessage({handler: 'other', id: 2, body: {n: 2}}, '*');
parent.postMessage({handler: 'echo', id: 'three', body: {n: 3}}, '*');
</script>)");
    });
    portal.route("/child", [](const LoopbackRequest&) {
        return page(R"(<!doctype html><script>
setInterval(function () { top.postMessage({handler: 'echo', id: 777, body: 'nested'}, '*'); fetch('/child-posted'); }, 100);
</script>)");
    });
    portal.route("/seen", [](const LoopbackRequest&) { return LoopbackResponse::text(204, ""); });
    portal.route("/child-posted", [](const LoopbackRequest&) { return LoopbackResponse::text(204, ""); });
    portal.route("/hop", [evil = hostile.url("/evil")](const LoopbackRequest&) {
        return LoopbackResponse::redirect(302, evil);
    });
    portal.route("/away",
                 [x = elsewhere.url("/x")](const LoopbackRequest&) { return LoopbackResponse::redirect(302, x); });
    hostile.route("/evil", [](const LoopbackRequest&) {
        return page(R"(<!doctype html><script>
setInterval(function () { parent.postMessage({handler: 'echo', id: 666, body: 'evil'}, '*'); fetch('/posted'); }, 100);
</script>)");
    });
    hostile.route("/posted", [](const LoopbackRequest&) { return LoopbackResponse::text(204, ""); });

    platform::MainExecutor executor;
    auto heard = std::make_shared<Heard>();
    auto view = std::make_shared<Frames>(std::vector<std::string>{portal.url("/form"), portal.url("/hop"),
                                                                  portal.url("/away"), elsewhere.url("/direct")},
                                         heard);
    Window window(ViewNode(view, "Frames"), &executor);
    WindowHost host(window, {.title = "Frames",
                             .frameSources = {portal.url("/form"), portal.url("/hop?ignored=1"), portal.url("/away"),
                                              hostile.origin()}});
    host.start();
    const std::string windowOrigin = "http://127.0.0.1:" + std::to_string(host.port());
    std::string failure;
    failure = varnu::testing::browse(
        executor, host.url(),
        [&](HeadlessChromium& browser) {
            if (!browser.waitFor("document.querySelectorAll('.webframe>iframe').length===4"))
                throw std::runtime_error("the frames were never drawn");
            // Both answers came back into the frame from the window's origin.
            if (!eventually([&] { return portal.requestsFor("/seen").size() >= 2; }, std::chrono::seconds(20)))
                throw std::runtime_error("the frame heard no answers");
            // The others have had their say several times over.
            if (!eventually([&] { return hostile.requestsFor("/posted").size() >= 3; }, std::chrono::seconds(20)))
                throw std::runtime_error("the hostile page never posted");
            if (!eventually([&] { return portal.requestsFor("/child-posted").size() >= 3; }, std::chrono::seconds(20)))
                throw std::runtime_error("the nested frame never posted");
            browser.evaluate("window.postMessage({handler: 'echo', id: 888, body: 'self'}, '*'), 1");
            browser.screenshot(varnu::testing::screenshotFolder() / "web-frames.png");
            // A press after all that: the window has handled every event the page sent before it.
            browser.click("[data-testid=\"tap\"]");
            if (!eventually([&] {
                    std::lock_guard lock(heard->mutex);
                    return heard->taps == 1;
                }))
                throw std::runtime_error("the press never arrived");
        },
        420, 600);
    host.stop();
    ASSERT_TRUE(failure.empty()) << failure;

    {
        std::lock_guard lock(heard->mutex);
        EXPECT_EQ(heard->bodies, (std::vector<json>{{{"n", 1}}, {{"n", 3}}}));
    }
    // In the order the frame heard them (its reports travel on connections of their own, so the
    // server may get them in either order).
    std::map<int, json> heardInOrder;
    for (const auto& seen : portal.requestsFor("/seen")) {
        EXPECT_EQ(queryValue(seen, "origin"), windowOrigin);
        heardInOrder[std::stoi(queryValue(seen, "k"))] = json::parse(queryValue(seen, "m"));
    }
    std::vector<json> answers;
    for (const auto& [k, answer] : heardInOrder) answers.push_back(answer);
    EXPECT_EQ(answers, (std::vector<json>{{{"handler", "echo"}, {"id", 1}, {"result", {{"echo", {{"n", 1}}}}}},
                                          {{"handler", "echo"}, {"id", "three"}, {"error", "拒绝 3"}}}));
    // Posted once each, acknowledged away.
    Inspector inspector(window);
    auto frame = inspector.findIdentifier("frame.0");
    ASSERT_TRUE(frame);
    EXPECT_TRUE(window.frameDeliveries(inspector.element(*frame).id).empty());
    // The frame was asked for without the window's cookie, address or token.
    const auto form = portal.requestsFor("/form");
    ASSERT_EQ(form.size(), 1u);
    EXPECT_FALSE(form[0].header("Cookie"));
    EXPECT_FALSE(form[0].header("Referer"));
    // The redirect to an origin the frame-src does not name was not followed, nor was the address given directly.
    EXPECT_EQ(portal.requestsFor("/away").size(), 1u);
    EXPECT_EQ(elsewhere.requestCount(), 0u);
}

// The window's script is held back (the browser's request for it paused) until the embedded page
// has spoken, and what a nested frame of its origin and a frame whose document came from another
// origin said has reached the window too: the window still hears the page's messages, the first
// of them in order up to the most it keeps, answers them, and ignores the others' as it does later.
TEST(WebFrameEndToEnd, WhatAFramePostsBeforeTheWindowsScriptRunsIsHeardWithTheSameChecks) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    LoopbackHTTPServer portal, hostile;
    // Each page speaks at once, then marks that it has (`{handler: 'other'}` the window has
    // no handler for) until it hears an answer or has marked for twenty seconds.
    const auto speaker = [](const std::string& name, const std::string& first) {
        return page(R"(<!doctype html><meta charset="utf-8"><body>)" + name + R"(
<script>
let heard = 0, marks = 0;
window.addEventListener('message', function (e) {
  heard += 1;
  fetch('/seen?origin=' + encodeURIComponent(e.origin) + '&m=' + encodeURIComponent(JSON.stringify(e.data)));
});
)" + first + R"(
const mark = setInterval(function () {
  if (heard || ++marks > 400) return clearInterval(mark);
  top.postMessage({handler: 'other', id: 'mark', body: ')" +
                    name + R"('}, '*');
}, 50);
</script>)");
    };
    portal.route("/early", [speaker](const LoopbackRequest&) {
        return speaker(
            "early",
            "for (let i = 1; i <= 100; ++i) parent.postMessage({handler: 'echo', id: i, body: {n: 2 * i}}, '*');"
            "document.body.append(Object.assign(document.createElement('iframe'), {src: '/child'}));");
    });
    portal.route("/child", [speaker](const LoopbackRequest&) {
        return speaker("nested", "top.postMessage({handler: 'echo', id: 777, body: 'nested'}, '*');");
    });
    portal.route("/seen", [](const LoopbackRequest&) { return LoopbackResponse::text(204, ""); });
    portal.route("/hop", [evil = hostile.url("/evil")](const LoopbackRequest&) {
        return LoopbackResponse::redirect(302, evil);
    });
    hostile.route("/evil", [speaker](const LoopbackRequest&) {
        return speaker("evil", "parent.postMessage({handler: 'echo', id: 666, body: 'evil'}, '*');");
    });
    hostile.route("/seen", [](const LoopbackRequest&) { return LoopbackResponse::text(204, ""); });

    platform::MainExecutor executor;
    auto heard = std::make_shared<Heard>();
    auto view = std::make_shared<Frames>(std::vector<std::string>{portal.url("/early"), portal.url("/hop")}, heard);
    Window window(ViewNode(view, "Frames"), &executor);
    WindowHost host(window,
                    {.title = "Frames", .frameSources = {portal.url("/early"), portal.url("/hop"), hostile.origin()}});
    host.start();
    const std::string failure = varnu::testing::alongside(executor, [&] {
        HeadlessChromium browser(420, 600);
        browser.open("about:blank");
        browser.devtools("Fetch.enable", {{"patterns", json::array({{{"urlPattern", "*/app.js?*"}}})}});
        browser.devtools("Page.navigate", {{"url", host.url()}});
        const json paused = browser.waitForEvent("Fetch.requestPaused");
        // Every page's mark has reached the window, so each one's first words have come before.
        const json marked = browser.evaluate(R"(new Promise(function (done) {
  const names = new Set();
  addEventListener('message', function (e) {
    if (e.data && e.data.id === 'mark') names.add(e.data.body);
    if (names.size === 3) done([...names].sort());
  });
}))");
        if (marked != json({"early", "evil", "nested"})) throw std::runtime_error("marks: " + marked.dump());
        if (browser.evaluateBool("window.varnuWindow !== undefined"))
            throw std::runtime_error("the window's script ran before it was let through");
        browser.devtools("Fetch.continueRequest", {{"requestId", paused["params"]["requestId"]}});
        if (!browser.waitFor("window.varnuWindow !== undefined && window.varnuWindow.unsent === 0"))
            throw std::runtime_error("the window's script never ran");
        if (!eventually([&] { return !portal.requestsFor("/seen").empty(); }, std::chrono::seconds(20)))
            throw std::runtime_error("the frame heard no answers");
        // A press after all that: the window has handled every event the page sent before it.
        browser.click("[data-testid=\"tap\"]");
        if (!eventually([&] {
                std::lock_guard lock(heard->mutex);
                return heard->taps == 1;
            }))
            throw std::runtime_error("the press never arrived");
        // The frame reports each answer it hears on a request of its own.
        if (!eventually(
                [&] {
                    std::lock_guard lock(heard->mutex);
                    return portal.requestsFor("/seen").size() == heard->bodies.size();
                },
                std::chrono::seconds(20)))
            throw std::runtime_error("the frame did not hear every answer");
    });
    host.stop();
    ASSERT_TRUE(failure.empty()) << failure;

    // The page's first messages, in order; the others' were held as long and then ignored. Of the
    // 64 kept, the other two pages' first words may have taken one each.
    std::vector<json> bodies;
    {
        std::lock_guard lock(heard->mutex);
        bodies = heard->bodies;
    }
    ASSERT_GE(bodies.size(), 62u);
    ASSERT_LE(bodies.size(), 64u);
    for (std::size_t i = 0; i < bodies.size(); ++i) EXPECT_EQ(bodies[i], json({{"n", 2 * (i + 1)}})) << i;
    // Its answers came back into the frame from the window's origin, one for each.
    const std::string windowOrigin = "http://127.0.0.1:" + std::to_string(host.port());
    EXPECT_EQ(portal.requestsFor("/seen").size(), bodies.size());
    for (const auto& seen : portal.requestsFor("/seen")) {
        EXPECT_EQ(queryValue(seen, "origin"), windowOrigin);
        const json answer = json::parse(queryValue(seen, "m"));
        EXPECT_EQ(answer.value("handler", ""), "echo") << answer;
        EXPECT_EQ(answer["result"]["echo"]["n"], 2 * answer.value("id", 0)) << answer;
    }
    EXPECT_TRUE(hostile.requestsFor("/seen").empty());
}

}  // namespace web_frame_end_to_end_tests
