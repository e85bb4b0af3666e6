// The lucky wheel sheet's state against the session model and the fake portal, on the test's
// clock: the free spin at 540° a second with a long stall capped, the settle onto the drawn prize
// once per result (never for a stop that names no prize or a result without a key), its end after
// 2.45 s, and the count field: remembered only within the range, the first count offered after
// the first load unless the member typed one.
#include "tests/VarnuIOS/shell/ShellTestHarness.h"

#include <nlohmann/json.hpp>

#include "Platform/Foundation/UserDefaults.h"
#include "VarnuIOS/games/wheel/LuckyWheelState.h"

namespace lucky_wheel_state_tests {

using namespace varnu;
using namespace varnu::testing;
using nlohmann::json;
using namespace std::chrono_literals;

class LuckyWheelStateTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        serveSession(true);
        makeModel();
        sheet = std::make_shared<LuckyWheelState>(false, &defaults);
        sheet->attach(model);
    }
    static PortalLuckySnapshot wheel(std::string key, std::string stop) {
        PortalLuckySnapshot s;
        for (const char* k : {"a", "b", "c", "d"}) s.prizes.push_back({k, "✦", k, ""});
        PortalLuckySpinResult result;
        result.requestKey = std::move(key);
        result.stops.push_back({std::move(stop), "✦", "奖", false});
        s.lastResult = result;
        return s;
    }
    std::shared_ptr<LuckyWheelState> sheet;
};

TEST_F(LuckyWheelStateTest, TheFreeSpinTurnsByTimeAndALongStallMovesItAtMostTwentySevenDegrees) {
    model->luckyBusy = true;
    auto spin = platform::spawn(executor, sheet->driveWheel());
    ASSERT_TRUE(executor.runUntil([&] { return clock.pendingTimerCount() >= 1; }));
    EXPECT_DOUBLE_EQ(sheet->wheelRotation.get(), 0);
    clock.advance(16ms);
    ASSERT_TRUE(executor.runUntil([&] { return sheet->wheelRotation.get() > 0 && clock.pendingTimerCount() >= 1; }));
    EXPECT_NEAR(sheet->wheelRotation.get(), 0.016 * 540, 1e-9);
    clock.advance(1s);
    ASSERT_TRUE(executor.runUntil([&] { return sheet->wheelRotation.get() > 9 && clock.pendingTimerCount() >= 1; }));
    EXPECT_NEAR(sheet->wheelRotation.get(), 0.016 * 540 + 27, 1e-9);
    model->luckyBusy = false;
    clock.advance(16ms);
    ASSERT_TRUE(executor.runUntil([&] { return spin.isFinished(); }));
    EXPECT_NEAR(sheet->wheelRotation.get(), 0.016 * 540 + 27, 1e-9) << "no tick after the busy flag cleared";
}

TEST_F(LuckyWheelStateTest, EachResultSettlesOnceOntoItsPrizeAndEndsAfterItsTime) {
    sheet->wheelRotation = 100;
    model->lucky = wheel("k1", "c");
    EXPECT_EQ(sheet->wheelTaskID(), std::string("false|k1|a") + '\0' + "b" + '\0' + "c" + '\0' + "d");
    sheet->settleWheel();
    EXPECT_EQ(sheet->activeAnimationRequestKey.get(), "k1");
    EXPECT_DOUBLE_EQ(sheet->wheelRotation.get(), 100 + 1800 + 80);  // prize c of 4 (at 90°) under the pointer
    sheet->settleWheel();
    EXPECT_DOUBLE_EQ(sheet->wheelRotation.get(), 1980) << "a running settle is not started again";
    clock.advance(2400ms);
    executor.runUntilIdle();
    EXPECT_TRUE(sheet->settling());
    clock.advance(50ms);
    ASSERT_TRUE(executor.runUntil([&] { return !sheet->settling(); }));
    EXPECT_EQ(sheet->animatedRequestKey.get(), "k1");
    sheet->settleWheel();
    EXPECT_FALSE(sheet->settling()) << "the same result never twice";

    // A newer result during a settle starts from the earlier target; the earlier end does nothing.
    model->lucky = wheel("k2", "a");
    sheet->settleWheel();
    model->lucky = wheel("k3", "b");
    sheet->settleWheel();
    EXPECT_EQ(sheet->activeAnimationRequestKey.get(), "k3");
    clock.advance(2450ms);
    ASSERT_TRUE(executor.runUntil([&] { return !sheet->settling(); }));
    EXPECT_EQ(sheet->animatedRequestKey.get(), "k3");

    // A stop that names no prize, or a result without a key: nothing moves, nothing is marked.
    const double resting = sheet->wheelRotation.get();
    for (const auto& [key, stop] : std::vector<std::pair<std::string, std::string>>{{"k4", "zz"}, {"", "a"}}) {
        model->lucky = wheel(key, stop);
        sheet->settleWheel();
        EXPECT_FALSE(sheet->settling()) << key;
        EXPECT_DOUBLE_EQ(sheet->wheelRotation.get(), resting);
        EXPECT_EQ(sheet->animatedRequestKey.get(), "k3");
    }
    // No prizes: nothing at all.
    PortalLuckySnapshot bare = wheel("k5", "a");
    bare.prizes.clear();
    model->lucky = bare;
    sheet->settleWheel();
    EXPECT_FALSE(sheet->settling());
}

TEST_F(LuckyWheelStateTest, TheCountIsRememberedInRangeAndTheFirstCountFollowsTheLoad) {
    portal.on("/api/portal/lucky", [](const LoopbackRequest&) {
        return FakePortal::json(200, R"({"ok":true,"lucky":{"freeSpins":4,"maxSpins":20}})");
    });
    const auto key = sheet->spinCountKey();
    ASSERT_TRUE(key);
    EXPECT_EQ(*key, "varnu.lucky.spinCount." + client->baseURL().absoluteString() + ".9");
    // Before any state nothing is remembered.
    sheet->updateCountText("6");
    EXPECT_FALSE(defaults.contains(*key));
    run(sheet->refreshOnAppear());
    EXPECT_EQ(sheet->countText.get(), "6") << "a typed count is never overwritten";
    for (const auto& [text, stored] :
         std::vector<std::pair<std::string, std::int64_t>>{{"7", 7}, {"21", 7}, {"0", 7}, {"x", 7}, {"+12", 12}}) {
        sheet->updateCountText(text);
        EXPECT_EQ(defaults.integerForKey(*key), stored) << text;
    }

    auto fresh = std::make_shared<LuckyWheelState>(false, &defaults);
    fresh->attach(model);
    run(fresh->refreshOnAppear());
    EXPECT_EQ(fresh->countText.get(), "12") << "the games tab offers the remembered count";
    auto home = std::make_shared<LuckyWheelState>(true, &defaults);
    home->attach(model);
    run(home->refreshOnAppear());
    EXPECT_EQ(home->countText.get(), "4") << "the home page offers the free spins";
    EXPECT_EQ(home->estimateText(), "免费 4 抽，预计消耗 0 银元");
    EXPECT_TRUE(home->canSpin());
    model->luckyBusy = true;
    EXPECT_FALSE(home->canSpin());
}

}  // namespace lucky_wheel_state_tests
