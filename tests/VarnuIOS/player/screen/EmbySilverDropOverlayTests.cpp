// The silver drops over the picture: where coins rest, the random schedule's bounds, the day key at
// UTC+8 and the record of used-up days; then in a window on a manual clock: a coin drops when the
// active watch time reaches its moment, a click claims it, and each answer of the portal (paid,
// used up for the day, failure) does what the member sees; a coin left alone expires silently.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/ManualClock.h"
#include "Platform/Foundation/DefaultLocale.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/UI/Inspector.h"
#include "Platform/UI/Window.h"
#include "VarnuIOS/player/screen/EmbySilverDropOverlay.h"
#include "tests/support/core/TestEnvironment.h"

namespace varnu {
namespace {

using namespace std::chrono_literals;
using Overlay = EmbySilverDropOverlay;

// The expected places are pinned to within 1e-9, so a change to the placing formula shows here
// even when its results still fall inside the allowed area.
TEST(EmbySilverDropRules, CoinsRestAtTheirIndexPlace) {
    auto [x0, y0] = Overlay::restingPlace(0);
    EXPECT_NEAR(x0, 0.49592, 1e-9);
    EXPECT_NEAR(y0, 0.535392, 1e-9);
    auto [x1, y1] = Overlay::restingPlace(1);
    EXPECT_NEAR(x1, 0.16646, 1e-9);
    EXPECT_NEAR(y1, 0.241598, 1e-9);
    // Thirteen indexes match the thirteen moments of a schedule. The lower bounds are inclusive
    // and the upper ones exclusive: an x of 0.16 passes, 0.84 fails.
    for (int i = 0; i < 13; ++i) {
        auto [x, y] = Overlay::restingPlace(i);
        EXPECT_TRUE(x >= 0.16 && x < 0.84 && y >= 0.24 && y < 0.58) << i;
    }
}

// The schedule is random, so 300 of them are drawn and the bounds checked on each. In minutes, the
// first moment lies 8 to 15 in and each gap is 7 to 18 long.
TEST(EmbySilverDropRules, EverySchedulesThirteenMomentsWithinItsBounds) {
    for (int run = 0; run < 300; ++run) {
        const auto times = Overlay::makeDropSchedule();
        // The count is asserted first because times[0] and times.back() are undefined on an empty
        // vector.
        ASSERT_EQ(times.size(), 13u);
        EXPECT_GE(times[0], 480'000);
        EXPECT_LE(times[0], 900'000);
        for (std::size_t i = 1; i < times.size(); ++i) {
            EXPECT_GE(times[i] - times[i - 1], 420'000) << run << " " << i;
            EXPECT_LE(times[i] - times[i - 1], 1'080'000) << run << " " << i;
        }
        // This cap of 178 minutes is tighter than the separate bounds together: the longest start
        // and twelve longest gaps would give 900,000 + 12 × 1,080,000 = 13,860,000. Drawing each
        // gap freely within its own range is therefore not enough.
        EXPECT_LE(times.back(), 10'680'000);
    }
    const auto id = Overlay::makeWatchSessionID();
    EXPECT_EQ(id.size(), 32u);
    // Uppercase hex digits only: a lowercase letter or a hyphen fails.
    EXPECT_EQ(id.find_first_not_of("0123456789ABCDEF"), std::string::npos) << id;
}

TEST(EmbySilverDropRules, TheDayTurnsAtSixteenHundredUTC) {
    using namespace std::chrono;
    // At UTC+8 this is 23:59:59 on 6 March, so one second more makes it midnight on the 7th. Month
    // and day are written without leading zeros.
    const auto before = sys_days{2025y / March / 6} + 15h + 59min + 59s;
    EXPECT_EQ(Overlay::accountDayKey("123456", before), "123456|2025-3-6");
    EXPECT_EQ(Overlay::accountDayKey("123456", before + 1s), "123456|2025-3-7");
}

TEST(EmbySilverDropRules, TheUsedUpRecordKeepsOneDayPerAccountAndAtMostAHundred) {
    struct Case {
        std::string record, account, day, expected;
    };
    // An account's older line is removed and its new one goes to the end, which keeps the record
    // ordered from oldest to newest. In the last case account 12 must not displace 123, so the
    // match has to cover the whole account up to the bar, and blank lines are dropped.
    const std::vector<Case> cases{
        {"", "7", "7|2025-3-7", "7|2025-3-7"},
        {"7|2025-3-6\n8|2025-3-6", "7", "7|2025-3-7", "8|2025-3-6\n7|2025-3-7"},
        {"123|2025-3-6\n\n", "12", "12|2025-3-7", "123|2025-3-6\n12|2025-3-7"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Overlay::recordingExhaustedDay(c.record, c.account, c.day), c.expected) << c.record;
    // Accounts 0 to 100 make 101 entries, one over the limit, so account 0, the oldest, falls out
    // and 1 leads. A hundred lines joined without a trailing newline hold 99 newlines.
    std::string record;
    for (int account = 0; account < 101; ++account)
        record = Overlay::recordingExhaustedDay(record, std::to_string(account), std::to_string(account) + "|2025-3-7");
    EXPECT_EQ(record.substr(0, record.find('\n')), "1|2025-3-7");
    EXPECT_EQ(std::count(record.begin(), record.end(), '\n'), 99);
}

// What the portal answers to a claim in a window test.
struct PortalScript {
    enum class Answer { paid, usedUp, failure } answer = Answer::paid;
    std::int64_t amount = 25;
    std::vector<EmbySilverDropClaimRequest> requests;
    std::vector<std::string> failures;
};

// The request is recorded before the answer is chosen, so a claim that fails still counts in
// requests. It is taken by value, which keeps it in the coroutine's own frame; the script is only
// pointed to and must outlive the task.
platform::Task<EmbySilverDropClaimResult> scriptedClaim(PortalScript* script, EmbySilverDropClaimRequest request) {
    script->requests.push_back(request);
    if (script->answer == PortalScript::Answer::failure) throw std::runtime_error("网络连接已中断");
    if (script->answer == PortalScript::Answer::usedUp) co_return EmbySilverDropClaimResult{0, false};
    co_return EmbySilverDropClaimResult{script->amount, true};
}

class EmbySilverDropWindow : public ::testing::Test {
protected:
    void SetUp() override {
        // The two callbacks capture the fixture and write into portal, so tests read the overlay's
        // claims and messages there instead of from the screen.
        overlay = std::make_shared<Overlay>(
            "123456", true, true, "play-1", "item-9",
            [this](EmbySilverDropClaimRequest request) { return scriptedClaim(&portal, std::move(request)); },
            [this](const std::string& text) { portal.failures.push_back(text); }, clock, defaults.get());
        window = std::make_unique<platform::ui::Window>(platform::ui::ViewNode(overlay, "EmbySilverDropOverlay"),
                                                        &executor);
        ui = std::make_unique<platform::ui::Inspector>(*window, [this] { executor.runUntilIdle(); });
        ui->settle();
    }
    // The inspector refers to the window, so it goes first. The executor is then drained while
    // portal, clock and defaults still exist, since work left in the queue may use them.
    void TearDown() override {
        ui.reset();
        window.reset();
        executor.runUntilIdle();
    }
    // Time moves in quarter-second steps with the window settled after each, so work woken by one
    // step runs before the next. A span that is not a multiple of 250 ms is rounded up: 1,100 ms
    // would take five steps, 1,250 ms.
    void pass(std::chrono::milliseconds span) {
        for (auto step = 0ms; step < span; step += 250ms) {
            clock.advance(250ms);
            ui->settle();
        }
    }
    // Active watching up to one second before the first coin, then that second.
    void watchUntilTheFirstCoin() {
        // The first moment is random, so it is read from the overlay's own schedule. Jumping to
        // one second before it saves stepping through at least eight minutes.
        overlay->activeWatchMilliseconds = overlay->schedule.get()[0] - 1'000;
        ui->settle();
        ASSERT_FALSE(ui->findIdentifier("silverDrop.coin"));
        pass(1'000ms);
        ASSERT_TRUE(ui->findIdentifier("silverDrop.coin"));
    }

    // Members are destroyed in reverse order, so the defaults, clock, executor and portal declared
    // ahead of the overlay outlive it.
    varnu::testing::ScratchDirectory scratch{"silver-drops"};
    std::unique_ptr<platform::UserDefaults> defaults = std::make_unique<platform::UserDefaults>(scratch.path() /
                                                                                                "defaults.json");
    platform::ManualClock clock{std::chrono::sys_days{std::chrono::March / 7 / 2025} + 4h};
    platform::MainExecutor executor;
    PortalScript portal;
    std::shared_ptr<Overlay> overlay;
    std::unique_ptr<platform::ui::Window> window;
    std::unique_ptr<platform::ui::Inspector> ui;
};

TEST_F(EmbySilverDropWindow, APaidClaimShowsTheAmountForItsMoment) {
    watchUntilTheFirstCoin();
    // A copy, because activeDrop changes once the claim is paid and the coin's id is still needed
    // to check the request.
    const auto coin = *overlay->activeDrop.get();
    EXPECT_EQ(coin.index, 0);
    ASSERT_TRUE(ui->tap(ui->byIdentifier("silverDrop.coin")));
    ui->settle();
    ASSERT_EQ(portal.requests.size(), 1u);
    EXPECT_EQ(portal.requests[0], (EmbySilverDropClaimRequest{coin.id, overlay->watchSessionID.get(), 0, "item-9"}));
    EXPECT_FALSE(ui->findIdentifier("silverDrop.coin"));
    EXPECT_TRUE(ui->hasText("+25 银元"));
    // The amount is still up after 750 ms and gone at 1,000 ms, which pins its stay to about one
    // second.
    pass(750ms);
    EXPECT_TRUE(ui->hasText("+25 银元"));
    pass(250ms);
    EXPECT_FALSE(ui->hasText("+25 银元"));
    EXPECT_TRUE(portal.failures.empty());
}

TEST_F(EmbySilverDropWindow, AUsedUpDayIsRecordedAndStopsTheWatchTime) {
    portal.answer = PortalScript::Answer::usedUp;
    watchUntilTheFirstCoin();
    ASSERT_TRUE(ui->tap(ui->byIdentifier("silverDrop.coin")));
    ui->settle();
    EXPECT_EQ(portal.failures, std::vector<std::string>{"今日已满额"});
    EXPECT_FALSE(ui->findIdentifier("silverDrop.coin"));
    // The fixture's clock stands at 04:00 UTC, noon at UTC+8, so the recorded day is 7 March.
    EXPECT_EQ(defaults->stringForKey(Overlay::exhaustedAccountDaysKey).value_or(""), "123456|2025-3-7");
    // Read after the refusal, then compared twelve steps later: with the day used up, passing time
    // must no longer count as watching.
    const auto watched = overlay->activeWatchMilliseconds.get();
    pass(3'000ms);
    EXPECT_EQ(overlay->activeWatchMilliseconds.get(), watched);
}

TEST_F(EmbySilverDropWindow, AFailedClaimLeavesTheCoinToClickAgain) {
    portal.answer = PortalScript::Answer::failure;
    watchUntilTheFirstCoin();
    ASSERT_TRUE(ui->tap(ui->byIdentifier("silverDrop.coin")));
    ui->settle();
    EXPECT_EQ(portal.failures, std::vector<std::string>{"网络连接已中断"});
    ASSERT_TRUE(overlay->activeDrop.get());
    // The claiming mark has to be cleared after a failure for the coin to take the second press.
    EXPECT_FALSE(overlay->activeDrop.get()->claiming);
    portal.answer = PortalScript::Answer::paid;
    ASSERT_TRUE(ui->tap(ui->byIdentifier("silverDrop.coin")));
    ui->settle();
    ASSERT_EQ(portal.requests.size(), 2u);
    // The retry must repeat the same drop id, session, index and item, so both presses stand for
    // one and the same drop.
    EXPECT_EQ(portal.requests[0], portal.requests[1]);
    EXPECT_TRUE(ui->hasText("+25 银元"));
}

// The coin as drawn: a radial silver disc, its rim, the countdown ring (whole when the coin drops,
// a quarter from 12 o'clock with 15 s left), fading over its last 3 seconds; the paid amount grouped.
TEST_F(EmbySilverDropWindow, TheCoinsRingCountsDownAndItFadesAtTheEnd) {
    watchUntilTheFirstCoin();
    // The outline is taken anew at each call, so every check sees the coin as drawn at that
    // moment.
    auto glyph = [&] { return ui->outline(); };
    EXPECT_NE(glyph().find("circle .fill(radial(#FFFFFF@0→#B8CCD9@0.5→#526B7D@1 (0,0) 1→48))"), std::string::npos)
        << glyph();
    EXPECT_NE(glyph().find("circle .stroke(#526B7D, lineWidth: 2.5)"), std::string::npos);
    // No trim appears here because the ring is still whole. The turn by -90 degrees moves the
    // start of the circle from 3 o'clock to 12.
    EXPECT_NE(glyph().find("circle .stroke(#FFFFFF@0.9, lineWidth: 2.5, lineCap: round) .rotationEffect(-90)"),
              std::string::npos)
        << glyph();
    EXPECT_NE(glyph().find(".shadow(color: #000000@0.45, radius: 8"), std::string::npos) << glyph();
    // A coin lasts 60 seconds, so after 45 the ring keeps 15 / 60 = 0.25. The fade has not begun,
    // hence the full opacity.
    pass(45'000ms);
    EXPECT_NE(glyph().find("circle.trim(0,0.25) .stroke(#FFFFFF@0.9"), std::string::npos) << glyph();
    EXPECT_NE(glyph().find(".opacity(1)"), std::string::npos);
    // Now 58 seconds after the drop, with two left, the coin is inside its fade.
    pass(13'000ms);
    EXPECT_NE(glyph().find(".opacity(0.565)"), std::string::npos) << glyph();
}

TEST_F(EmbySilverDropWindow, APaidAmountIsWrittenWithTheLocalesGrouping) {
    platform::adoptDefaultLocale("zh_CN");  // as the app does at start when the environment names none
    // Four digits are needed for a grouping mark to appear; the default of 25 would read the same
    // in either case.
    portal.amount = 1234;
    watchUntilTheFirstCoin();
    ASSERT_TRUE(ui->tap(ui->byIdentifier("silverDrop.coin")));
    ui->settle();
    EXPECT_TRUE(ui->hasText("+1,234 银元"));
}

TEST_F(EmbySilverDropWindow, ACoinLeftAloneExpiresAfterAMinuteWithoutAWord) {
    watchUntilTheFirstCoin();
    pass(59'000ms);
    EXPECT_TRUE(ui->findIdentifier("silverDrop.coin"));
    // This ends at 60.25 seconds, one step past the minute.
    pass(1'250ms);
    EXPECT_FALSE(ui->findIdentifier("silverDrop.coin"));
    EXPECT_TRUE(portal.failures.empty());
    EXPECT_TRUE(portal.requests.empty());
    // An expired coin uses up its turn: the overlay moves on to the second moment and does not
    // offer the first again.
    EXPECT_EQ(overlay->nextDropIndex.get(), 1);
}

}  // namespace
}  // namespace varnu
