// A page of another origin embedded with WebFrame, without a browser: what the window takes from
// the page's relay (only a well-formed envelope naming the frame's handler, also under corruption),
// its answers waiting for the page (once per message, to the page that asked, acknowledged away,
// bounded, gone with the frame), and how the frame is drawn (sandboxed, credentialless, no referrer, its origin; an
// address that is no http(s) one draws no frame).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/UI/HtmlRenderer.h"
#include "Platform/UI/Inspector.h"
#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "Platform/UI/Window.h"
#include "tests/support/core/ByteCorruption.h"

namespace web_frame_tests {

using namespace platform::ui;
using nlohmann::json;

// A screen with one embedded page; `shown` takes it away.
class FramePage : public View {
public:
    explicit FramePage(std::string url) : url_(std::move(url)) {}
    Node body() override {
        if (!shown.get()) return Text("没有页面");
        Node frame = WebFrame(url_, "echo", [this](const std::string& body, FrameReply reply) {
            bodies.push_back(body);
            replies.push_back(reply);
        });
        frame.accessibilityLabel("嵌入页").accessibilityIdentifier("frame");
        return frame;
    }
    State<bool> shown{this, true};
    std::vector<std::string> bodies;
    std::vector<FrameReply> replies;

private:
    std::string url_;
};

struct Harness {
    explicit Harness(std::string url = "https://Portal.Example:443/lottery/create?portal=1")
        : page(std::make_shared<FramePage>(std::move(url))),
          window(ViewNode(page, "FramePage"), &executor),
          inspector(window, [this] { executor.runUntilIdle(); }) {
        inspector.settle();
    }
    std::string frameId() { return inspector.element(inspector.byIdentifier("frame")).id; }
    platform::MainExecutor executor;
    std::shared_ptr<FramePage> page;
    Window window;
    Inspector inspector;
};

TEST(WebFrame, OnlyAWellFormedEnvelopeNamingTheHandlerReachesIt) {
    Harness h;
    const std::string id = h.frameId();
    struct Case {
        std::string envelope;
        bool reaches;
    };
    const std::vector<Case> cases = {
        {R"({"handler":"echo","id":1,"body":{"action":"context"}})", true},
        {R"({"handler":"echo","id":"a7","body":[1,2]})", true},
        {R"({"handler":"echo","id":2})", true},  // no body: null
        {R"({"handler":"Echo","id":3,"body":{}})", false},
        {R"({"handler":"other","id":3,"body":{}})", false},
        {R"({"id":3,"body":{}})", false},
        {R"({"handler":"echo","body":{}})", false},
        {R"({"handler":"echo","id":{"x":1},"body":{}})", false},
        {R"({"handler":"echo","id":null,"body":{}})", false},
        {R"(["echo",1,{}])", false},
        {R"({"handler":"echo","id":1,"body":{})", false},  // cut short
        {"", false},
    };
    for (const auto& c : cases) {
        const auto before = h.page->bodies.size();
        EXPECT_EQ(h.window.frameMessage(id, c.envelope, "p1"), c.reaches) << c.envelope;
        EXPECT_EQ(h.page->bodies.size(), before + (c.reaches ? 1 : 0)) << c.envelope;
    }
    ASSERT_EQ(h.page->bodies.size(), 3u);
    EXPECT_EQ(json::parse(h.page->bodies[0]), json({{"action", "context"}}));
    EXPECT_EQ(h.page->bodies[2], "null");
    // Not a frame: a text, or nothing at all.
    EXPECT_FALSE(h.window.frameMessage("r.nothing", R"({"handler":"echo","id":1})"));
}

// What a page posts is outside input: corrupted envelopes never reach the handler unless they are
// still a well-formed envelope naming it, and what reaches it is JSON.
TEST(WebFrame, CorruptedEnvelopesReachTheHandlerOnlyWhenStillWellFormed) {
    Harness h;
    const std::string id = h.frameId();
    const std::string envelope =
        R"({"handler":"echo","id":12,"body":{"action":"create","input":{"title":"新年抽奖"}}})";
    std::mt19937 random(74);
    for (int round = 0; round < 3000; ++round) {
        const std::vector<std::uint8_t> original(envelope.begin(), envelope.end());
        const auto bytes = varnu::testing::corruptBytes(original, random);
        const std::string text(bytes.begin(), bytes.end());
        const auto before = h.page->bodies.size();
        const bool reached = h.window.frameMessage(id, text, "p1");
        ASSERT_EQ(h.page->bodies.size(), before + (reached ? 1 : 0));
        if (!reached) continue;
        const json parsed = json::parse(text);
        EXPECT_EQ(parsed["handler"], "echo") << text;
        EXPECT_TRUE(json::accept(h.page->bodies.back())) << text;
    }
}

TEST(WebFrame, AnAnswerGoesOnceToThePageThatAskedAndLeavesWhenThatPageHasPostedIt) {
    Harness h;
    const std::string id = h.frameId();
    ASSERT_TRUE(h.window.frameMessage(id, R"({"handler":"echo","id":1,"body":{}})", "p1"));
    ASSERT_TRUE(h.window.frameMessage(id, R"({"handler":"echo","id":"two","body":{}})", "p2"));
    ASSERT_TRUE(h.window.frameMessage(id, R"({"handler":"echo","id":3,"body":{}})", "p1"));
    h.page->replies[0](R"({"ok":true,"context":{"silver":5000}})", {});
    h.page->replies[0](R"({"ok":false})", {});  // a second answer to the same message does nothing
    h.page->replies[1](std::nullopt, "抽奖页面来源无效");
    h.page->replies[2]("not json", {});
    h.inspector.settle();

    const auto& waiting = h.window.frameDeliveries(id);
    ASSERT_EQ(waiting.size(), 3u);
    EXPECT_EQ(waiting[0].route, "p1");
    EXPECT_EQ(json::parse(waiting[0].message),
              json({{"handler", "echo"}, {"id", 1}, {"result", {{"ok", true}, {"context", {{"silver", 5000}}}}}}));
    EXPECT_EQ(waiting[1].route, "p2");
    EXPECT_EQ(json::parse(waiting[1].message),
              json({{"handler", "echo"}, {"id", "two"}, {"error", "抽奖页面来源无效"}}));
    EXPECT_EQ(json::parse(waiting[2].message)["error"], "the app's answer is not JSON");

    // The page draws them, each for its own page, hidden beside the frame.
    const std::string body = HtmlRenderer::renderBody(h.window);
    EXPECT_NE(body.find("data-to=\"p2\""), std::string::npos);
    EXPECT_NE(body.find("data-seq=\"" + std::to_string(waiting[0].sequence) + "\""), std::string::npos);

    // p1 posted up to its second answer: both of its answers leave, p2's stays.
    const auto p1Last = waiting[2].sequence;
    EXPECT_TRUE(h.window.frameDelivered(id, "p1", p1Last));
    h.inspector.settle();
    ASSERT_EQ(h.window.frameDeliveries(id).size(), 1u);
    EXPECT_EQ(h.window.frameDeliveries(id)[0].route, "p2");
    EXPECT_FALSE(h.window.frameDelivered(id, "p1", p1Last));
    EXPECT_EQ(HtmlRenderer::renderBody(h.window).find("data-seq=\"" + std::to_string(p1Last) + "\""),
              std::string::npos);
}

TEST(WebFrame, AnswersAreBoundedAndGoWithTheFrame) {
    Harness h;
    const std::string id = h.frameId();
    const std::size_t asked = Window::keptFrameDeliveries + 6;
    for (std::size_t i = 0; i < asked; ++i) {
        ASSERT_TRUE(h.window.frameMessage(id, R"({"handler":"echo","id":)" + std::to_string(i) + "}", "gone"));
    }
    for (auto& reply : h.page->replies) reply("{}", {});
    h.inspector.settle();
    const auto& waiting = h.window.frameDeliveries(id);
    ASSERT_EQ(waiting.size(), Window::keptFrameDeliveries);
    EXPECT_EQ(json::parse(waiting.front().message)["id"], 6);  // the oldest went first

    // An answer that comes after the frame left reaches nobody and is not kept.
    ASSERT_TRUE(h.window.frameMessage(id, R"({"handler":"echo","id":"late"})", "p1"));
    h.page->shown = false;
    h.inspector.settle();
    EXPECT_TRUE(h.window.frameDeliveries(id).empty());
    h.page->replies.back()("{}", {});
    h.inspector.settle();
    EXPECT_TRUE(h.window.frameDeliveries(id).empty());
}

TEST(WebFrame, IsDrawnSandboxedWithoutCredentialsOrReferrerAndOnlyForAnHttpAddress) {
    {
        Harness h;
        const std::string body = HtmlRenderer::renderBody(h.window);
        EXPECT_NE(body.find("data-frame-origin=\"https://portal.example\""), std::string::npos) << body;
        EXPECT_NE(body.find("src=\"https://Portal.Example:443/lottery/create?portal=1\""), std::string::npos);
        EXPECT_NE(body.find("sandbox=\"allow-scripts allow-forms allow-same-origin\""), std::string::npos);
        EXPECT_NE(body.find(" credentialless"), std::string::npos);
        EXPECT_NE(body.find("referrerpolicy=\"no-referrer\""), std::string::npos);
        EXPECT_NE(body.find("title=\"嵌入页\""), std::string::npos);
        EXPECT_NE(body.find("data-owned"), std::string::npos);
    }
    struct Case {
        std::string url, origin;
    };
    const std::vector<Case> cases = {
        {"http://127.0.0.1:8080/a", "http://127.0.0.1:8080"},
        {"HTTP://Host.Example:80/", "http://host.example"},
        {"https://[::1]:8443/x", "https://[::1]:8443"},
        {"javascript:alert(1)", ""},
        {"data:text/html,<b>x</b>", ""},
        {"https://user:secret@portal.example/", ""},
        {"https://@portal.example/", ""},
        {"https://portal.example\\@evil.example/", ""},
        {"https://portal.%2Fexample/", ""},
        {"https:///nohost", ""},
        // As the browser reads them: an empty port or one written with a leading zero is the default.
        {"https://portal.example:/", "https://portal.example"},
        {"https://Portal.Example:0443/x", "https://portal.example"},
        {"/lottery/create", ""},
    };
    for (const auto& c : cases) {
        Harness h(c.url);
        const std::string body = HtmlRenderer::renderBody(h.window);
        if (c.origin.empty()) {
            EXPECT_EQ(body.find("<iframe"), std::string::npos) << c.url;
        } else {
            EXPECT_NE(body.find("data-frame-origin=\"" + c.origin + "\""), std::string::npos) << c.url << body;
        }
    }
}

}  // namespace web_frame_tests
