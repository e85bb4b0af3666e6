// The lottery creation page's load as a member meets it in Chromium (real presses through the
// DevTools input domain open the form's sheet): a portal that refuses the connection, one that
// answers the page with an error status, and one that redirects it to another page of its own
// origin show the failure state at once, with the app's clock held still so the 25-second time-out
// cannot be what shows it; a portal that never answers keeps the loading state until the time-out
// (the clock moved on by 25 s) shows its text. The redirected page speaks the bridge, and nothing it
// asks reaches the portal.
#include "tests/VarnuIOS/shell/ShellTestHarness.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "Platform/UI/Window.h"
#include "Platform/UI/WindowHost.h"
#include "VarnuIOS/lottery/LotteryFormBridge.h"
#include "VarnuIOS/lottery/LotteryFormWebView.h"
#include "tests/support/browser/Browse.h"
#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/browser/PageSteps.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/http/RefusingPort.h"
#include "tests/support/portal/FakeLottery.h"

namespace lottery_form_load_end_to_end_tests {

using namespace varnu;
using namespace varnu::testing;
using namespace platform::ui;

namespace {

using page::absent;
using page::present;
using page::see;

// A page of the portal's that is not the creation page but speaks the bridge as that page does: it
// asks for its context on load, and tells its own origin how the app answered ("/lottery/heard").
constexpr const char* strayPage = R"(<!doctype html>
<meta charset="utf-8"><title>别的页面</title>
<body style="margin:0;font:15px sans-serif;background:#fff">别的页面
<script>
window.addEventListener('message', function (e) {
  const m = e.data;
  if (e.source !== parent || !m || m.handler !== 'lottery') return;
  const said = m.error !== undefined ? 'error=' + encodeURIComponent(m.error) : 'result=1';
  fetch('/lottery/heard?' + said);
});
parent.postMessage({handler: 'lottery', id: 1, body: {action: 'context'}}, '*');
</script>)";

// One form per case, each opened from its own button in a sheet with a "完成" button above it.
struct FormCase {
    std::string name;
    std::shared_ptr<PortalClient> client;
};

class FormCases : public View {
public:
    explicit FormCases(std::vector<FormCase> cases) : cases_(std::move(cases)) {}
    Node body() override {
        std::vector<Node> buttons;
        for (std::size_t i = 0; i < cases_.size(); ++i) {
            Node open = Button(cases_[i].name, [this, i] {
                chosen_ = static_cast<int>(i);
                shown_ = true;
            });
            open.accessibilityIdentifier("case." + cases_[i].name);
            buttons.push_back(open);
        }
        Node page = VStack(HorizontalAlignment::leading, 12, std::move(buttons));
        page.padding(20).frame(
            FrameLimits{.maxWidth = infinity, .maxHeight = infinity, .alignment = Alignment::topLeading()});
        page.sheet(shown_.binding(), [this] {
            const FormCase& c = cases_[static_cast<std::size_t>(chosen_.get())];
            Node done = Button("完成", [this] { shown_ = false; });
            done.padding(10).accessibilityIdentifier("form.done");
            Node form = view<LotteryFormWebView>(c.client);
            form.id("form." + c.name).frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity});
            return VStack(HorizontalAlignment::leading, 8, {done, form});
        });
        return page;
    }

private:
    std::vector<FormCase> cases_;
    State<bool> shown_{this, false};
    State<int> chosen_{this, 0};
};

class LotteryFormLoadEndToEnd : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        serveSession(true);
        makeModel();
    }
    void TearDown() override {
        hold->open();
        window.reset();
        ShellTest::TearDown();
    }
    std::shared_ptr<PortalClient> clientOf(const platform::URL& base) {
        PortalClientOptions options;
        options.diagnostics = diagnostics;
        options.locale = "en_US";
        return std::make_shared<PortalClient>(base, storage,
                                              KeychainCookieStore{"com.varnu.ios.portal", "portal-cookies"}, options);
    }

    std::shared_ptr<LoopbackGate> hold = std::make_shared<LoopbackGate>();
    std::unique_ptr<Window> window;
};

}  // namespace

TEST_F(LotteryFormLoadEndToEnd, AFailedLoadShowsAtOnceAndAPortalThatNeverAnswersTimesOut) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    // Refused: a port bound by no server.
    const RefusingPort refusing;
    const std::string refusedOrigin = refusing.url();
    // An error status.
    LoopbackHTTPServer broken;
    broken.route("/lottery/create", [](const LoopbackRequest&) {
        return LoopbackResponse::text(500, "<h1>内部错误</h1>", "text/html; charset=utf-8");
    });
    // No answer until the test ends.
    LoopbackHTTPServer silent;
    silent.route("/lottery/create", [gate = hold](const LoopbackRequest&) {
        gate->waitOpen(std::chrono::seconds(120));
        return LoopbackResponse::text(200, "<p>太晚了</p>", "text/html; charset=utf-8");
    });
    // Redirected to another page of its own origin, which asks for its context.
    FakePortal elsewhere;
    FakeLottery lottery{elsewhere};
    elsewhere.on("/lottery/create",
                 [](const LoopbackRequest&) { return LoopbackResponse::redirect(302, "/lottery/other"); });
    elsewhere.on("/lottery/other", [](const LoopbackRequest&) {
        return LoopbackResponse::text(200, strayPage, "text/html; charset=utf-8");
    });
    elsewhere.on("/lottery/heard", [](const LoopbackRequest&) { return LoopbackResponse::text(204, ""); });

    const std::vector<FormCase> cases{
        {"refused", clientOf(*platform::URL::parse(refusedOrigin))},
        {"broken", clientOf(*platform::URL::parse(broken.origin()))},
        {"elsewhere", clientOf(elsewhere.baseURL())},
        {"silent", clientOf(*platform::URL::parse(silent.origin()))},
    };
    std::vector<std::string> sources;
    for (const auto& c : cases) sources.push_back(LotteryFormBridge::pageURL(c.client->baseURL()).absoluteString());
    window = std::make_unique<Window>(view<FormCases>(cases).environmentObject(model), &executor);
    WindowHost host(*window, {.title = "Varnu", .frameSources = sources});
    host.start();

    // The app's clock stands still unless the steps move it (on this thread, between its turns).
    std::atomic<int> secondsToAdvance{0}, secondsAdvanced{0};
    auto tick = [&] {
        if (const int seconds = secondsToAdvance.exchange(0)) {
            clock.advance(std::chrono::seconds(seconds));
            secondsAdvanced += seconds;
        }
    };
    const auto advance = [&](int seconds) {
        const int before = secondsAdvanced;
        secondsToAdvance = seconds;
        if (!eventually([&] { return secondsAdvanced == before + seconds; }))
            throw std::runtime_error("the app's clock never moved");
    };
    const auto prompt = std::chrono::seconds(12);  // well inside the 25 s the time-out would take
    const std::string failure = browse(
        executor, host.url(),
        [&](HeadlessChromium& browser) {
            see(browser, "!!window.varnuWindow&&" + present("case.refused"), "the cases");
            const auto open = [&](const std::string& name) {
                page::tap(browser, "case." + name);
                see(browser, present("lottery.form.page") + "&&" + present("form.done"), "the form of " + name);
            };
            const auto close = [&] {
                page::tap(browser, "form.done");
                see(browser, absent("form.done"), "the sheet closed");
            };

            open("refused");
            see(browser, present("lottery.form.failed") + "&&" + page::pageShows("无法连接到服务器。"),
                "the failure of a refused connection", prompt);
            page::atRest(browser);
            page::screenshot(browser, "lottery-form-refused");
            close();

            open("broken");
            see(browser, present("lottery.form.failed") + "&&" + page::pageShows("服务器请求失败（500）"),
                "the failure of an error status", prompt);
            close();

            open("elsewhere");
            see(browser,
                present("lottery.form.failed") + "&&" + page::pageShows(std::string(LotteryFormBridge::invalidSource)),
                "the failure of a page redirected away", prompt);
            if (!eventually([&] { return !elsewhere.requestsFor("/lottery/heard").empty(); }, std::chrono::seconds(20)))
                throw std::runtime_error("the redirected page never heard the app's answer");
            page::atRest(browser);
            page::screenshot(browser, "lottery-form-elsewhere");
            close();

            open("silent");
            see(browser, present("lottery.form.loading"), "the loading state");
            page::atRest(browser);
            page::screenshot(browser, "lottery-form-waiting");
            advance(24);
            page::settle(browser);
            see(browser, present("lottery.form.loading") + "&&" + absent("lottery.form.failed"),
                "still loading a second before the time-out");
            advance(1);
            see(browser,
                present("lottery.form.failed") + "&&" + page::pageShows(std::string(LotteryFormBridge::timeoutText)),
                "the time-out's failure");
            page::screenshot(browser, "lottery-form-timed-out");
            // "重新加载" builds a fresh page that waits again.
            page::tap(browser, "lottery.form.retry");
            see(browser, present("lottery.form.loading") + "&&" + absent("lottery.form.failed"), "loading again");
            close();
        },
        tick, std::chrono::seconds(200));
    hold->open();
    host.stop();
    EXPECT_EQ(failure, "");
    // The redirected page spoke, and was refused; nothing it asked reached the portal.
    EXPECT_TRUE(elsewhere.requestsFor("/api/portal/lotteries/context").empty());
    const auto heard = elsewhere.requestsFor("/lottery/heard");
    ASSERT_FALSE(heard.empty());
    for (const auto& request : heard) EXPECT_EQ(request.query.rfind("error=", 0), 0u) << request.query;
}

}  // namespace lottery_form_load_end_to_end_tests
