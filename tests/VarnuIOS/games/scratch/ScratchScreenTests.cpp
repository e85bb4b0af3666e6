// The scratch screen in the app, through the UI inspector on the test's clock: the card watch
// (nothing read while the app is in the background, a fresh read when it is active again; an open
// card read again once past its expiry, a settled one never), the reveal-all confirmation that
// sends nothing once the card has changed, the accessibility action of a cell, and the lobby card.
#include "tests/VarnuIOS/games/GamesScreenHarness.h"

#include <nlohmann/json.hpp>

#include <mutex>

namespace scratch_screen_tests {

using namespace varnu;
using namespace varnu::testing;
using namespace platform::ui;
using nlohmann::json;

constexpr const char* scratchPath = "/api/portal/scratch";

class ScratchScreen : public GamesScreenTest {
protected:
    void SetUp() override {
        GamesScreenTest::SetUp();
        portal.on(scratchPath, [this](const LoopbackRequest& request) {
            std::lock_guard lock(mutex);
            if (request.method == "POST") posts.push_back(json::parse(request.body));
            return FakePortal::json(200, json{{"ok", true}, {"scratch", scratch}}.dump());
        });
    }
    double nowMs() const {
        return static_cast<double>(
            std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count());
    }
    void setCard(std::int64_t id, const std::string& status, double expiresAt) {
        json cells = json::array();
        for (int p = 1; p <= 9; ++p) cells.push_back({{"position", p}, {"opened", false}});
        std::lock_guard lock(mutex);
        scratch = {{"cost", 100},
                   {"idleSeconds", 30},
                   {"card", {{"id", id}, {"status", status}, {"expiresAt", expiresAt}, {"cells", cells}}}};
    }
    std::size_t reads() {
        std::size_t n = 0;
        for (const auto& r : portal.requestsFor(scratchPath)) n += r.method == "GET";
        return n;
    }
    void openScratch() {
        open();
        ASSERT_TRUE(inspector->tap(inspector->byIdentifier("tab.games")));
        ASSERT_TRUE(waitFor("lobby.card.scratch.enter"));
        EXPECT_TRUE(inspector->hasText("100 银元 / 格"));
        EXPECT_TRUE(inspector->hasText("开卡免费"));
        ASSERT_TRUE(inspector->tap(inspector->byIdentifier("lobby.card.scratch.enter")));
        ASSERT_TRUE(waitFor("game.scratch"));
    }
    // Lets the clock run on by `seconds`, one second at a time, settling between.
    void pass(int seconds) {
        for (int i = 0; i < seconds; ++i) {
            clock.advance(std::chrono::seconds(1));
            executor.runUntilIdle();
            inspector->settle();
        }
    }

    std::mutex mutex;
    json scratch = {{"cost", 100}, {"idleSeconds", 30}, {"card", nullptr}};
    std::vector<json> posts;
};

TEST_F(ScratchScreen, TheCardIsReadWhileActiveAndAnOpenCardAgainOncePastItsExpiry) {
    setCard(5, "open", nowMs() + 4000);
    openScratch();
    ASSERT_TRUE(waitUntil([&] { return reads() == 1 && inspector->findIdentifier("scratch.cell.9"); }));
    pass(3);
    EXPECT_EQ(reads(), 1u) << "not expired yet";
    pass(3);
    // Read again within 3 s of the expiry; the next wait of the watch starts once that answer is in.
    ASSERT_TRUE(waitUntil([&] { return reads() == 2 && !inspector->findIdentifier("scratch.busy"); }));

    // The server has settled it: no more reads, however old the expiry.
    setCard(5, "abandoned", nowMs() - 60000);
    pass(3);
    ASSERT_TRUE(waitUntil([&] { return reads() == 3 && inspector->hasText("本张已结束 · 未刮格子不扣款"); }));
    pass(12);
    EXPECT_EQ(reads(), 3u);

    // In the background nothing is read; back in the foreground the model starts over.
    window->setScenePhase(ScenePhase::background);
    inspector->settle();
    pass(10);
    EXPECT_EQ(reads(), 3u);
    window->setScenePhase(ScenePhase::active);
    ASSERT_TRUE(waitUntil([&] { return reads() == 4; }));
}

TEST_F(ScratchScreen, RevealingAllAfterTheCardChangedSendsNothingAndACellsActionRevealsIt) {
    setCard(5, "open", nowMs() + 2000);
    openScratch();
    ASSERT_TRUE(waitFor("scratch.all"));
    ASSERT_TRUE(waitUntil([&] { return inspector->isEnabled(inspector->byIdentifier("scratch.all")); }));
    EXPECT_TRUE(inspector->hasText("一键刮开 · 900 银元"));
    ASSERT_TRUE(inspector->tap(inspector->byIdentifier("scratch.all")));
    ASSERT_TRUE(waitUntil([&] { return inspector->hasText("刮开剩余格子？"); }));
    EXPECT_TRUE(inspector->hasText("剩余9格，每格100银元，合计费用900银元。按 TG 规则逐格结算。"));

    // Another card arrives (the watch reads the expired one again) while the alert is up:
    // confirming sends nothing.
    setCard(6, "open", nowMs() + 600000);
    pass(3);
    ASSERT_TRUE(waitUntil([&] { return reads() == 2 && !inspector->findIdentifier("scratch.busy"); }));
    ASSERT_TRUE(inspector->tap(inspector->byIdentifier("scratch.confirmAll")));
    executor.runUntilIdle();
    inspector->settle();
    {
        std::lock_guard lock(mutex);
        EXPECT_TRUE(posts.empty()) << posts.front().dump();
    }

    // The cell's accessibility action asks for its reveal, with the current card.
    ASSERT_TRUE(waitUntil([&] { return inspector->isEnabled(inspector->byIdentifier("scratch.cell.3")); }));
    ASSERT_TRUE(inspector->accessibilityAction(inspector->byIdentifier("scratch.cell.3"), "default"));
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard lock(mutex);
        return posts.size() == 1;
    }));
    std::lock_guard lock(mutex);
    EXPECT_EQ(posts[0], (json{{"action", "reveal"}, {"cardId", 6}, {"position", 3}}));
}

}  // namespace scratch_screen_tests
