// The lottery notice card, through the inspector against the fake portal over https: it shows the
// poster of the portal's own poster address (fetched with the portal's cookie, a spinner until it is
// there and for good when it fails), none for a poster elsewhere or without one, the message's
// text, and a button that opens the lottery's detail loaded by its id.
#include "tests/VarnuIOS/lottery/LotteryCardsHarness.h"

namespace lottery_notice_card_tests {

using namespace varnu;
using namespace varnu::testing;

class LotteryNoticeCardTest : public LotteryCardsTest {};

TEST_F(LotteryNoticeCardTest, ShowsThePortalsPosterTheTextAndOpensTheLottery) {
    fake.putLottery(FakeLottery::lottery(7, "周末银元福利"), false);
    portal.on("/api/lottery-form/poster", [](const LoopbackRequest& r) {
        if (r.query == "id=404") return FakePortal::failure(404, "海报不存在");
        LoopbackResponse picture;
        picture.headers = {{"Content-Type", "image/png"}};
        picture.body = posterBytes();
        return picture;
    });
    const std::string base = portal.baseURL().absoluteString();
    show({{ChatLotteryNotice{7, "/api/lottery-form/poster?id=7"}, "新抽奖 #7 开始报名"},
          {ChatLotteryNotice{8, "https://elsewhere.example/api/lottery-form/poster?id=8"}, "另一处的海报"},
          {ChatLotteryNotice{9, base + "/api/lottery-form/poster?id=404"}, "海报取不到"},
          {ChatLotteryNotice{10, "/api/lottery-form/poster/more?id=10"}, "路径不对"},
          {ChatLotteryNotice{11, std::nullopt}, "没有海报"}});

    // The portal's poster loads; until then, and for the one that fails, a spinner stands there.
    EXPECT_TRUE(card(7).poster);
    ASSERT_TRUE(executor.runUntil([&] { return card(7).picture; }));
    EXPECT_FALSE(card(7).spinner);
    ASSERT_TRUE(executor.runUntil([&] { return portal.requestsFor("/api/lottery-form/poster").size() == 2; }));
    for (int i = 0; i < 5; ++i) executor.runUntilIdle();
    EXPECT_TRUE(card(9).poster && card(9).spinner && !card(9).picture);
    // A poster on another host, at another path, or none: no poster element at all.
    EXPECT_FALSE(card(8).poster);
    EXPECT_FALSE(card(10).poster);
    EXPECT_FALSE(card(11).poster);
    EXPECT_TRUE(inspector->hasText("没有海报"));
    EXPECT_TRUE(inspector->findIdentifier("lottery.notice.open.11"));
    for (const auto& request : portal.requestsFor("/api/lottery-form/poster")) {
        EXPECT_EQ(request.header("Accept").value_or(""), "image/*");
        EXPECT_NE(request.header("Cookie").value_or("").find("varnu_portal_session=member-9"), std::string::npos);
    }

    // The button opens the lottery's detail, read from the portal by its id.
    ASSERT_TRUE(inspector->tap(inspector->byIdentifier("lottery.notice.open.7")));
    ASSERT_TRUE(executor.runUntil([&] { return inspector->findIdentifier("lottery.detail.done").has_value(); }));
    ASSERT_TRUE(executor.runUntil([&] { return inspector->hasText("周末银元福利"); }));
    EXPECT_FALSE(portal.requestsFor("/api/portal/lotteries/7").empty());
    // Each poster was fetched once: the picture taking the spinner's place does not start the
    // load again.
    EXPECT_EQ(portal.requestsFor("/api/lottery-form/poster").size(), 2u);
}

// A lottery the portal cannot give: the sheet asks once, shows why with "重试", and asks again only
// when the member presses it.
TEST_F(LotteryNoticeCardTest, AFailedLoadShowsItsTextAndRetriesOnlyOnThePress) {
    portal.on("/api/portal/lotteries/12",
              [](const LoopbackRequest&) { return FakePortal::failure(404, "抽奖不存在"); });
    show({{ChatLotteryNotice{12, std::nullopt}, "新抽奖 #12"}});
    ASSERT_TRUE(inspector->tap(inspector->byIdentifier("lottery.notice.open.12")));
    ASSERT_TRUE(executor.runUntil([&] { return inspector->findIdentifier("lottery.notice.retry").has_value(); }));
    EXPECT_TRUE(inspector->hasText("抽奖不存在"));
    for (int i = 0; i < 10; ++i) executor.runUntilIdle();
    inspector->settle();
    EXPECT_EQ(portal.requestsFor("/api/portal/lotteries/12").size(), 1u);
    EXPECT_TRUE(inspector->findIdentifier("lottery.notice.retry").has_value());

    ASSERT_TRUE(inspector->tap(inspector->byIdentifier("lottery.notice.retry")));
    ASSERT_TRUE(executor.runUntil([&] { return portal.requestsFor("/api/portal/lotteries/12").size() == 2; }));
    ASSERT_TRUE(executor.runUntil([&] { return inspector->findIdentifier("lottery.notice.retry").has_value(); }));
    for (int i = 0; i < 10; ++i) executor.runUntilIdle();
    inspector->settle();
    EXPECT_EQ(portal.requestsFor("/api/portal/lotteries/12").size(), 2u);
}

}  // namespace lottery_notice_card_tests
