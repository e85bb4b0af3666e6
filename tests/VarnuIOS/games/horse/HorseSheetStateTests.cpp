// The horse sheet's state against the session model and the fake portal: a followed round ends
// once its race shows it over (decided after a horse request rather than dropped while one runs),
// a sheet following a round takes over the race notice, a confirmed action outlives its sheet, and
// a cancelled or refused one sends nothing.
#include "tests/VarnuIOS/shell/ShellTestHarness.h"

#include <nlohmann/json.hpp>

#include "VarnuIOS/games/horse/HorseSheetState.h"

namespace horse_sheet_state_tests {

using namespace varnu;
using namespace varnu::testing;
using nlohmann::json;

// Drives a HorseSheetState directly, without a view. The fixture prepares a session and one model
// before each test, and every sheet is attached to that model. Horse data, the busy flag and the
// race notice live on the model, while the settlement text and the pending action live on the
// sheet. The tests therefore change the model's fields and then call the sheet's update methods
// themselves. Results of requests are checked only after run or executor.runUntil has let the work
// proceed.
class HorseSheetStateTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        serveSession(true);
        makeModel();
    }
    // Round 0 makes a lobby sheet that follows nothing; any other number is the round the sheet
    // follows. Shared ownership lets a test drop the sheet with reset() while its request is still
    // under way.
    std::shared_ptr<HorseSheetState> sheetFor(std::int64_t round) {
        auto sheet = std::make_shared<HorseSheetState>(round);
        sheet->attach(model);
        return sheet;
    }
    void serveMatch(json match) {
        // The match is captured by value because the handler answers later, when the caller's
        // temporary no longer exists.
        portal.on("/api/portal/horse", [match](const LoopbackRequest&) {
            return FakePortal::json(
                200, json{{"ok", true},
                          {"horse", {{"profile", {{"horse_name", "赤兔"}}}, {"competitions", {{"match", match}}}}}}
                         .dump());
        });
    }
};

TEST_F(HorseSheetStateTest, AFollowedRoundEndsWhenItsRaceIsOverAndAChangeDuringARequestIsDecidedAfterIt) {
    serveMatch({{"active", true}, {"roundId", 42}, {"status", "报名中"}});
    auto sheet = sheetFor(42);
    // The answer names round 42 as active, so the sheet keeps following it, has no settlement and
    // leaves the model polling the race.
    run(sheet->appear());
    EXPECT_TRUE(sheet->followingSignup.get());
    EXPECT_EQ(sheet->signupSettlement.get(), std::nullopt);
    EXPECT_TRUE(static_cast<bool>(model->horseRacePollingTask()));

    PortalHorseRace over{.active = false, .roundID = 42, .lastResult = "赤兔"};
    // The flag is set by hand in place of a real request. The finished race passed next must
    // change nothing while it is set.
    model->horseBusy = true;
    sheet->updateSignupSettlement(over);
    EXPECT_TRUE(sheet->followingSignup.get()) << "not decided while a request runs";
    model->horseBusy = false;
    // The snapshot is copied, edited and assigned back whole, so the model itself now holds the
    // finished race and the sheet can decide from it.
    PortalHorseSnapshot s = *model->horse.get();
    s.playerRace = over;
    model->horse = s;
    sheet->updateSignupSettlement(model->horse.get()->playerRace);  // what the sheet does when the request ends
    EXPECT_FALSE(sheet->followingSignup.get());
    EXPECT_EQ(sheet->signupSettlement.get(), std::optional<std::string>("玩家养马赛 #42：赤兔"));
    sheet->disappear();
    EXPECT_FALSE(static_cast<bool>(model->horseRacePollingTask()));
}

TEST_F(HorseSheetStateTest, ASheetOpenedOnAnotherRoundEndsFollowingAtOnce) {
    // Round 43 in the answer means round 42 is no longer running. No result for 42 comes with it,
    // so the settlement falls back to the plain "已结束" text instead of naming a winner.
    serveMatch({{"active", true}, {"roundId", 43}});
    auto sheet = sheetFor(42);
    run(sheet->appear());
    EXPECT_FALSE(sheet->followingSignup.get());
    EXPECT_EQ(sheet->signupSettlement.get(), std::optional<std::string>("玩家养马赛 #42 已结束"));
    sheet->disappear();
}

TEST_F(HorseSheetStateTest, AFollowingSheetTakesOverTheRaceNoticeAndALobbySheetLeavesItForItsAlert) {
    auto lobby = sheetFor(0);
    model->horseRaceResultNotice = std::string("玩家养马赛 #42：赤兔");
    lobby->consumeRaceResultNotice(model->horseRaceResultNotice.get());
    EXPECT_TRUE(model->horseRaceResultNotice.get().has_value()) << "the lobby sheet's alert shows it";

    auto following = sheetFor(42);
    // The notice is cleared although the sheet has no settlement, and its text is not adopted as
    // one.
    following->consumeRaceResultNotice(model->horseRaceResultNotice.get());
    EXPECT_EQ(model->horseRaceResultNotice.get(), std::nullopt);
    EXPECT_EQ(following->signupSettlement.get(), std::nullopt) << "no settlement yet: nothing to replace";
    following->signupSettlement = std::string("玩家养马赛 #42 已结束");
    // Notices about another round or the daily race are cleared as well, but they must not
    // overwrite the text of round 42. Only the notice for #42 further down replaces the plain
    // ending with the winner.
    for (const char* notice : {"玩家养马赛 #43：乌骓", "每日官方赛：绝影"}) {
        model->horseRaceResultNotice = std::string(notice);
        following->consumeRaceResultNotice(model->horseRaceResultNotice.get());
        EXPECT_EQ(model->horseRaceResultNotice.get(), std::nullopt) << notice;
        EXPECT_EQ(following->signupSettlement.get(), std::optional<std::string>("玩家养马赛 #42 已结束")) << notice;
    }
    model->horseRaceResultNotice = std::string("玩家养马赛 #42：赤兔");
    following->consumeRaceResultNotice(model->horseRaceResultNotice.get());
    EXPECT_EQ(following->signupSettlement.get(), std::optional<std::string>("玩家养马赛 #42：赤兔"));
}

TEST_F(HorseSheetStateTest, AConfirmedActionOutlivesItsSheetAndACancelledOrRefusedOneSendsNothing) {
    portal.on("/api/portal/horse/action", [](const LoopbackRequest&) {
        return FakePortal::json(200, R"({"ok":true,"horse":{"profile":{"horse_name":"乌骓"}}})");
    });
    auto sheet = sheetFor(0);
    sheet->request(horseRenameMutation("乌", 1500, "en_US"));
    sheet->cancelPending();
    EXPECT_EQ(sheet->pending.get(), std::nullopt);
    // One character is below the minimum of two, so the confirmed rename ends in an error on the
    // model. The pending action is already cleared when confirmPending returns, before the
    // executor runs.
    sheet->request(horseRenameMutation("乌", 1500, "en_US"));
    sheet->confirmPending();
    EXPECT_EQ(sheet->pending.get(), std::nullopt);
    // Waiting for the error comes first; an empty request list checked earlier would prove
    // nothing.
    ASSERT_TRUE(executor.runUntil([&] { return model->horseError.get().has_value(); }));
    EXPECT_EQ(model->horseError.get(), std::optional<std::string>("马名需为 2–12 个字符"));
    EXPECT_TRUE(portal.requestsFor("/api/portal/horse/action").empty());

    // Fourteen characters go in and twelve stay, the same upper limit the error message names.
    sheet->setRenameText("乌骓乌骓乌骓乌骓乌骓乌骓乌骓");
    EXPECT_EQ(sheet->renameText.get(), "乌骓乌骓乌骓乌骓乌骓乌骓");
    // The blanks around the name are gone in the body that is sent.
    sheet->request(horseRenameMutation("  乌骓 ", 1500, "en_US"));
    sheet->confirmPending();
    sheet.reset();  // the sheet closes right after the confirmation
    // This test never loads the horse, so the model's value appears only with the answer to the
    // action. The wait looks at the model because the sheet is gone.
    ASSERT_TRUE(executor.runUntil([&] { return model->horse.get().has_value(); }));
    const auto sent = portal.requestsFor("/api/portal/horse/action");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(json::parse(sent[0].body)["name"], "乌骓");
    EXPECT_EQ(model->horse.get()->horse.name, "乌骓");
}

}  // namespace horse_sheet_state_tests
