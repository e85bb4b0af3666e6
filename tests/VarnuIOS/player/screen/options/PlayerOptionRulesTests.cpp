// The intro and credits windows among the server's markers, the external subtitle text at a
// position, and the route popover's row rules.
#include <gtest/gtest.h>

#include "VarnuIOS/player/screen/EmbyPlayerRoutePopover.h"
#include "VarnuIOS/player/screen/PlayerOptionRules.h"

namespace varnu {
namespace {

TEST(PlayerMarkerRulesTest, IntroEndAndItsSkipWindow) {
    const std::vector<EmbyPlaybackMarker> markers{{"IntroStart", 0, ""}, {"IntroEnd", 90'000, ""}};
    ASSERT_TRUE(introEndMarkerOf(markers));
    EXPECT_EQ(introEndMarkerOf(markers)->startMilliseconds, 90'000);
    EXPECT_TRUE(showsSkipIntro(markers, 0));
    EXPECT_TRUE(showsSkipIntro(markers, 89'999));
    EXPECT_FALSE(showsSkipIntro(markers, 90'000));
    EXPECT_EQ(introEndMarkerOf({{"Chapter", 5, "片头结束"}})->startMilliseconds, 5);
    EXPECT_EQ(introEndMarkerOf({{"INTROEND", 7, "x"}})->startMilliseconds, 7);
    EXPECT_FALSE(introEndMarkerOf({{"Chapter", 5, "片头"}}));
    EXPECT_FALSE(introEndMarkerOf({}));
}

TEST(PlayerMarkerRulesTest, CreditsAndTheTwoMinutesBefore) {
    const std::vector<EmbyPlaybackMarker> markers{{"CreditsStart", 1'500'000, ""}};
    struct Case {
        std::int64_t position;
        bool shown;
    };
    for (auto c : std::vector<Case>{{1'379'999, false}, {1'380'000, true}, {1'499'999, true}, {1'500'000, false}})
        EXPECT_EQ(upcomingCreditsMarkerOf(markers, c.position).has_value(), c.shown) << c.position;
    const std::vector<EmbyPlaybackMarker> early{{"Chapter", 60'000, "Outro"}};
    EXPECT_TRUE(upcomingCreditsMarkerOf(early, 0));
    EXPECT_FALSE(upcomingCreditsMarkerOf(early, -1));
    // The first match wins; a name holding 片尾 counts.
    const std::vector<EmbyPlaybackMarker> several{{"Chapter", 10, "片尾曲"}, {"CreditsStart", 20, ""}};
    EXPECT_EQ(creditsMarkerOf(several)->startMilliseconds, 10);
    EXPECT_FALSE(upcomingCreditsMarkerOf({}, 0));
    // A start near the lowest value does not wrap the window.
    EXPECT_FALSE(upcomingCreditsMarkerOf({{"Credits", INT64_MIN + 5, ""}}, 0));
}

TEST(ExternalSubtitleTextTest, FirstCueHoldingTheShiftedPosition) {
    const std::vector<ExternalSubtitleCue> cues{{1, 1'000, 3'000, "a"}, {2, 3'000, 4'000, "b"}};
    struct Case {
        std::int64_t position, delay;
        std::string text;
    };
    for (const auto& c : std::vector<Case>{{3'000, 0, "a"},
                                           {3'500, 0, "b"},
                                           {4'001, 0, ""},
                                           {1'400, 500, ""},
                                           {1'500, 500, "a"},
                                           {500, -500, "a"},
                                           {INT64_MIN, 10'000, ""},
                                           {INT64_MAX, -10'000, ""}})
        EXPECT_EQ(externalSubtitleTextAt(cues, c.position, c.delay), c.text) << c.position << " " << c.delay;
}

TEST(ExternalSubtitleTextTest, DisplayNameIsTheLastComponentWithoutControls) {
    EXPECT_EQ(externalSubtitleDisplayName("movie.ass"), "movie.ass");
    EXPECT_EQ(externalSubtitleDisplayName("C:\\subs\\a.srt"), "a.srt");
    EXPECT_EQ(externalSubtitleDisplayName("../../etc/x.vtt"), "x.vtt");
    EXPECT_EQ(externalSubtitleDisplayName("a\r\nb.srt"), "ab.srt");
    EXPECT_EQ(externalSubtitleDisplayName(""), "字幕文件");
    EXPECT_EQ(externalSubtitleDisplayName(std::string(500, 'x')).size(), 120u);
}

TEST(RoutePopoverRulesTest, StatusTextAndSelectability) {
    const std::map<std::string, EmbyRouteHealth> health{{"a", {true, false, 0, "测速中"}},
                                                        {"b", {false, true, 85, ""}},
                                                        {"c", {false, false, 0, "连接超时"}}};
    EXPECT_EQ(EmbyPlayerRoutePopover::statusText(EmbyPlayerRoutePopover::health(health, "a")), "测速中");
    EXPECT_EQ(EmbyPlayerRoutePopover::statusText(EmbyPlayerRoutePopover::health(health, "b")), "85 ms");
    EXPECT_EQ(EmbyPlayerRoutePopover::statusText(EmbyPlayerRoutePopover::health(health, "c")), "连接超时");
    EXPECT_EQ(EmbyPlayerRoutePopover::statusText(EmbyPlayerRoutePopover::health(health, "none")), "未测速");
    EXPECT_TRUE(EmbyPlayerRoutePopover::isTesting({{"a", "A", "u"}}, health));
    EXPECT_FALSE(EmbyPlayerRoutePopover::isTesting({{"b", "B", "u"}, {"x", "X", "u"}}, health));
    struct Case {
        std::string id;
        bool current, switching, selectable;
    };
    for (const auto& c : std::vector<Case>{{"b", false, false, true},
                                           {"b", true, false, false},
                                           {"b", false, true, false},
                                           {"a", false, false, false},
                                           {"c", false, false, false},
                                           {"none", false, false, false}})
        EXPECT_EQ(EmbyPlayerRoutePopover::isSelectable(EmbyPlayerRoutePopover::health(health, c.id), c.current,
                                                       c.switching),
                  c.selectable)
            << c.id;
}

}  // namespace
}  // namespace varnu
