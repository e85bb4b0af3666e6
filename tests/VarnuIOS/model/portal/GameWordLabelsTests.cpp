// The seat captions of zhajinhua and showhand, the kinds' display names and the loose fold test.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "VarnuIOS/model/portal/GameLabels.h"
#include "VarnuIOS/model/portal/PortalGameKind.h"
#include "VarnuIOS/model/portal/PortalGamePlayer.h"

namespace game_word_labels_tests {

using namespace varnu;

// A leading "+digits" is split off and put behind the word, which then has a caption of its own:
// "folded" gives 已弃牌, but "+200 FOLD" gives 弃牌 +200. An amount without a word gets 操作. If anything
// but digits follows the plus, as in "+12a", the text comes back unchanged.
TEST(GameWordLabels, ZhajinhuaStatusCaptions) {
    struct Case {
        const char* status;
        const char* caption;
    } cases[] = {
        {"", ""},
        {"  ", ""},
        {"等待操作", ""},
        {"未看牌", ""},
        {" 已看牌\n", ""},
        {"报名", "已报名"},
        {"  raised  ", "加注"},
        {"CALL", "跟注"},
        {"folded", "已弃牌"},
        {"VIEW_HAND", "已看牌"},
        {"peek", "已看牌"},
        {"showdown", "发起比牌"},
        {"+200 call", "跟注 +200"},
        {"+200 FOLD", "弃牌 +200"},
        {"+1500", "操作 +1,500"},
        {"+300 open", "发起比牌 +300"},
        {"+300 掀桌", "掀桌 +300"},
        {"+abc call", "+abc call"},
        {"+ call", "+ call"},
        {"+12a", "+12a"},
        {"思考中", "思考中"},
    };
    // The locale argument does not translate: with en_US the captions stay Chinese, and the amount
    // is grouped as 1,500.
    for (const auto& c : cases) EXPECT_EQ(gameStatusWordLabel(c.status, "en_US"), c.caption) << c.status;
}

// Unlike the zhajinhua captions, a word behind an amount is not translated here: "+300 raise"
// becomes "raise +300". An unknown word is returned with its outer blanks removed.
TEST(GameWordLabels, ShowhandActionCaptions) {
    struct Case {
        const char* status;
        const char* caption;
    } cases[] = {
        {"", ""},
        {"等待操作", ""},
        {"CHECK", "已过牌"},
        {"过牌", "已过牌"},
        {"bet", "已下注"},
        {"跟注", "已跟注"},
        {"Raised", "已加注"},
        {"梭哈", "已梭哈"},
        {"showhand", "已梭哈"},
        {"fold", "已弃牌"},
        {"查看暗牌", "已看暗牌"},
        {"+300 raise", "raise +300"},
        {"+2000", "操作 +2,000"},
        {"+abc raise", "+abc raise"},
        {" 观望 ", "观望"},
    };
    for (const auto& c : cases) EXPECT_EQ(gameActionWordLabel(c.status, "zh_CN"), c.caption) << c.status;
}

TEST(GameWordLabels, KindTitles) {
    EXPECT_EQ(title(PortalGameKind::zhajinhua), "炸金花");
    EXPECT_EQ(title(PortalGameKind::showhand), "梭哈");
    EXPECT_EQ(title(PortalGameKind::tenhalf), "十点半");
    EXPECT_EQ(title(PortalGameKind::lucky), "幸运轮盘");
    EXPECT_EQ(title(PortalGameKind::horse), "养马");
}

// The strict flag compares the whole status without regard to case, so blanks or a suffix defeat
// it; hasFolded() accepts those too. A seat that is not alive counts as folded in both.
TEST(GameWordLabels, HasFoldedIsLooserThanFolded) {
    const platform::URL base = *platform::URL::parse("https://portal.example/");
    struct Case {
        const char* seat;
        bool folded, hasFolded;
    } cases[] = {
        {R"({"status":"playing"})", false, false},
        {R"({"status":" Folded "})", false, true},        // blanks around: only the loose test
        {R"({"status":"fold-pending"})", false, true},    // contains "fold"
        {R"({"status":"FOLD"})", true, true},
        {R"({"status":"已弃牌"})", true, true},
        {R"({"alive":false})", true, true},
        {R"({"folded":true})", true, true},
    };
    for (const auto& c : cases) {
        const auto player = PortalGamePlayer::fromJSON(nlohmann::json::parse(c.seat), 0, base);
        EXPECT_EQ(player.folded, c.folded) << c.seat;
        EXPECT_EQ(player.hasFolded(), c.hasFolded) << c.seat;
    }
}

}  // namespace game_word_labels_tests
