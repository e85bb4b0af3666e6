// The option panels as the member sees them: what each row shows and marks, what a tap calls and in
// which order, and the panel sizes worked out from character counts.
#include <gtest/gtest.h>

#include "Platform/UI/OutlineRenderer.h"
#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "VarnuIOS/player/screen/PlayerOptionPanels.h"
#include "tests/VarnuIOS/player/screen/options/OptionsTestSupport.h"

namespace varnu {
namespace {

using namespace platform::ui;
using testing::OptionsWindow;

// `number` goes to indexNumber as given. The tests pass 0 or a negative value to get an item whose
// label carries no episode number.
EmbyMediaItem episode(std::string id, std::int64_t number, std::string name) {
    EmbyMediaItem item;
    item.id = std::move(id);
    item.indexNumber = number;
    item.name = std::move(name);
    return item;
}

// Both title fields get the same text, so a check holds whichever of them a row or a width is
// built from. `title` is copied first and moved second; the other order would leave s.title with a
// moved-from string.
EmbyPlaybackStream stream(std::int64_t index, std::string title) {
    EmbyPlaybackStream s;
    s.index = index;
    s.title = title;
    s.displayTitle = std::move(title);
    return s;
}

// No id is set here. A test that needs one asks the finished variant through id().
EmbyPlaybackVariant variant(std::string url, std::string name) {
    EmbyPlaybackVariant v;
    v.url = std::move(url);
    v.name = std::move(name);
    return v;
}

// Builds n characters, not n bytes: the character takes three bytes in UTF-8, so repeated(30) is
// 90 bytes long. A size worked out from the byte count would miss the widths expected below.
std::string repeated(std::size_t n) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) text += "字";
    return text;
}

TEST(PlayerOptionPageTest, RawValuesRoundTripAndUnknownTextsGiveNoPage) {
    // Listed in the order of the enumerators' values, because the loop compares each position with
    // the page's number. Reordering or inserting a page in the enum means changing this list too.
    const std::vector<std::string> raws{"playbackRate", "aspectRatio", "audio",     "subtitle",
                                        "chapter",      "episode",     "discTitle", "variant"};
    for (std::size_t i = 0; i < raws.size(); ++i) {
        // The text goes to a page and back again, so the parser and rawValue cannot drift apart;
        // id must give the same text as well.
        auto page = playerOptionPageFromRawValue(raws[i]);
        ASSERT_TRUE(page) << raws[i];
        EXPECT_EQ(static_cast<std::size_t>(*page), i);
        EXPECT_EQ(rawValue(*page), raws[i]);
        EXPECT_EQ(id(*page), raws[i]);
    }
    // Matching is exact: a capital letter or a trailing space is enough to give no page.
    for (auto raw : {"", "Audio", "rate", "discTitle "}) EXPECT_FALSE(playerOptionPageFromRawValue(raw)) << raw;
}

// The "第 N 集 · " prefix appears for the positive numbers 3 and 12. With 0 and -2 the label is the
// bare name.
TEST(PlayerOptionPanelsRulesTest, EpisodeLabels) {
    EXPECT_EQ(playerEpisodeTitle(episode("a", 3, "Reunion")), "第 3 集 · Reunion");
    EXPECT_EQ(playerEpisodeTitle(episode("a", 12, "X")), "第 12 集 · X");
    EXPECT_EQ(playerEpisodeTitle(episode("a", 0, "Pilot")), "Pilot");
    EXPECT_EQ(playerEpisodeTitle(episode("a", -2, "Pilot")), "Pilot");
}

TEST(PlayerOptionPanelsRulesTest, PanelSizesFollowTheLongestLabel) {
    auto titles = [](std::vector<std::size_t> lengths) {
        std::vector<VarnuPlaybackTitle> out;
        // The id is the size before the push, so titles are numbered 0, 1, 2 and no two in a list
        // share an id.
        for (auto n : lengths) out.push_back(VarnuPlaybackTitle{static_cast<std::int64_t>(out.size()), repeated(n)});
        return out;
    };
    struct SheetCase {
        std::vector<std::size_t> lengths;
        double width, height;
    };
    // Width and height vary separately. In {30, 2} the 30-character title alone gives the width of
    // 490, while the second row lifts the height from 170 to 182. Ten one-character titles stay at
    // the 340 of an empty list but reach a height of 360.
    for (const auto& c : std::vector<SheetCase>{{{}, 340, 170},
                                                {{10}, 340, 170},
                                                {{30, 2}, 490, 182},
                                                {{40}, 560, 170},
                                                {{1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 340, 360}}) {
        EXPECT_EQ(SystemPlayerOptionSheet::preferredWidth(titles(c.lengths)), c.width);
        EXPECT_EQ(SystemPlayerOptionSheet::preferredHeight(titles(c.lengths)), c.height);
    }

    // One stream with an ASCII title of n letters, so here bytes and characters are the same
    // number.
    auto streams = [](std::size_t n) { return std::vector<EmbyPlaybackStream>{stream(1, std::string(n, 'a'))}; };
    EXPECT_EQ(PlayerStreamPicker::preferredWidth(PlayerOptionPage::audio, streams(12)), 260);
    EXPECT_EQ(PlayerStreamPicker::preferredWidth(PlayerOptionPage::audio, streams(20)), 372);
    EXPECT_EQ(PlayerStreamPicker::preferredWidth(PlayerOptionPage::audio, streams(40)), 500);
    // With no streams there is no label to measure, and the result is the same 260 that a
    // 12-letter title gives.
    EXPECT_EQ(PlayerStreamPicker::preferredWidth(PlayerOptionPage::subtitle, {}), 260);
    EXPECT_EQ(PlayerStreamPicker::preferredWidth(PlayerOptionPage::audio, {}), 260);
    EXPECT_EQ(PlayerStreamPicker::maximumHeight(PlayerOptionPage::audio), 340);
    EXPECT_EQ(PlayerStreamPicker::maximumHeight(PlayerOptionPage::subtitle), 390);

    EXPECT_EQ(PlayerEpisodePicker::preferredWidth({}), 280);
    // "第 1 集 · " is 8 characters.
    EXPECT_EQ(PlayerEpisodePicker::preferredWidth({episode("a", 1, std::string(12, 'n'))}), 376);
    // Number 0 adds no prefix, so the label is exactly the 40 letters of the name.
    EXPECT_EQ(PlayerEpisodePicker::preferredWidth({episode("a", 0, std::string(40, 'n'))}), 520);

    // One popover serves all the checks down to rowTitles, so what an earlier step sets stays set.
    // The order matters: the height of 84 is read while `variants` is still empty, and the 12
    // variants are added after it.
    PlayerCompactOptionPopover popover;
    popover.page = PlayerOptionPage::playbackRate;
    EXPECT_EQ(popover.preferredWidth(), 270);
    EXPECT_EQ(popover.preferredHeight(), 263);
    popover.page = PlayerOptionPage::aspectRatio;
    EXPECT_EQ(popover.preferredWidth(), 270);
    EXPECT_EQ(popover.preferredHeight(), 152);
    popover.page = PlayerOptionPage::variant;
    EXPECT_EQ(popover.preferredHeight(), 84);
    for (int i = 0; i < 12; ++i) popover.variants.push_back(variant("u", "v" + std::to_string(i)));
    EXPECT_EQ(popover.preferredHeight(), 300);
    // Replaces the twelve variants, so that this single 30-character name is what the width is
    // taken from.
    popover.variants = {variant("u", repeated(30))};
    EXPECT_EQ(popover.preferredWidth(), 452);
    popover.variants = {variant("u", repeated(40))};
    EXPECT_EQ(popover.preferredWidth(), 540);
    popover.page = PlayerOptionPage::chapter;
    // There are no chapters in this popover, so its chapter page lists the markers; the row's
    // title here is the marker's type.
    popover.markers = {EmbyPlaybackMarker{"IntroEnd", 0, ""}};
    EXPECT_EQ(popover.rowTitles(), std::vector<std::string>{"IntroEnd"});

    PlayerMediaInformationPopover info;
    // Two characters, so whenever a version label is given below it is the longer text and decides
    // the width.
    info.itemName = "短名";
    struct InfoCase {
        double screen;
        std::optional<std::string> version;
        double width;
    };
    // The same 30-character label gives 470 on a 1024 screen but 358 on a 390 one, which is 32
    // less than the screen. On a 260 screen that subtraction would give 228, yet the width
    // expected is 240, so a narrow screen does not shrink the panel below that.
    for (const auto& c : std::vector<InfoCase>{{390, std::nullopt, 280},
                                               {390, repeated(30), 358},
                                               {1024, repeated(40), 500},
                                               {260, repeated(30), 240},
                                               {1024, repeated(30), 470}}) {
        // `info` is reused, so both inputs are written on each round; a case with nullopt also
        // clears the label of the case before.
        info.screenWidth = c.screen;
        info.versionLabel = c.version;
        EXPECT_EQ(info.preferredWidth(), c.width) << c.screen;
    }
}

TEST(PlayerOptionPanelsRulesTest, RateLabelsTimesAndDeliveryTexts) {
    std::vector<std::string> labels;
    // Goes through the real list of rates, so adding, dropping or reordering a rate shows up here
    // as well as a change of label format.
    for (float rate : PlayerCompactOptionPopover::rates())
        labels.push_back(PlayerCompactOptionPopover::rateLabel(rate));
    EXPECT_EQ(labels, (std::vector<std::string>{"0.5×", "0.75×", "1×", "1.25×", "1.5×", "2×"}));
    struct TimeCase {
        double chapterSeconds;
        std::string text;
    };
    // Seconds are rounded to whole milliseconds first, and the text then drops what is left below
    // a second. 59.9996 s becomes 60000 ms and reads 01:00; 59.9994 s becomes 59999 ms and reads
    // 00:59. A negative start reads 00:00, and minutes run on past 59, so 3725 s is 62:05.
    for (const auto& c :
         std::vector<TimeCase>{{59.9996, "01:00"}, {59.9994, "00:59"}, {-3, "00:00"}, {3725, "62:05"}}) {
        auto ms = PlayerCompactOptionPopover::chapterStartMilliseconds(c.chapterSeconds);
        ASSERT_TRUE(ms);
        EXPECT_EQ(PlayerCompactOptionPopover::startTimeText(*ms), c.text) << c.chapterSeconds;
    }
    EXPECT_EQ(PlayerCompactOptionPopover::startTimeText(3'725'000), "62:05");
    EXPECT_EQ(PlayerCompactOptionPopover::startTimeText(999), "00:00");
    // NaN and a number of milliseconds too large for a 64-bit integer give no value at all, so a
    // caller has to test the result before using it.
    EXPECT_FALSE(PlayerCompactOptionPopover::chapterStartMilliseconds(std::nan("")));
    EXPECT_FALSE(PlayerCompactOptionPopover::chapterStartMilliseconds(1e300));
    EXPECT_EQ(PlayerMediaInformationPopover::deliveryLabel("DirectPlay", true), "原画");
    EXPECT_EQ(PlayerMediaInformationPopover::deliveryLabel("DirectStream", true), "直接串流");
    EXPECT_EQ(PlayerMediaInformationPopover::deliveryLabel("Transcode", true), "服务器转码");
    EXPECT_EQ(PlayerMediaInformationPopover::deliveryLabel("", true), "自动");
    EXPECT_EQ(PlayerMediaInformationPopover::deliveryLabel("", false), "正在获取");
    // Unlike the start times above, a duration of an hour or more gets an hours field: 3725 s is 1
    // h, 2 min and 5 s. Below an hour the field is left out.
    EXPECT_EQ(PlayerMediaInformationPopover::durationText(3725), "01:02:05");
    EXPECT_EQ(PlayerMediaInformationPopover::durationText(65), "01:05");
    // Both 300 and -100 pass unchanged, while 412 is brought down to 300. Fractions go to the
    // nearest whole number with halves away from zero, so -4.5 becomes -5.
    EXPECT_EQ(PlayerStreamPicker::sliderMargin(300), 300);
    EXPECT_EQ(PlayerStreamPicker::sliderMargin(-100), -100);
    EXPECT_EQ(PlayerStreamPicker::sliderMargin(412), 300);
    EXPECT_EQ(PlayerStreamPicker::sliderMargin(-4.5), -5);
}

// Presents the disc-title sheet while shown, as the screen does.
class SheetPresenter : public View {
public:
    // Takes a factory and not a finished sheet, so each building of the sheet reads the test's
    // current values.
    explicit SheetPresenter(std::function<std::shared_ptr<SystemPlayerOptionSheet>()> make) : make_(std::move(make)) {}
    Node body() override {
        Node root = Text("player");
        // The binding lets the sheet's own closing write false into `shown`; that is why the test
        // can set it to true again for a second showing. The factory is copied into the closure,
        // which therefore does not depend on this view.
        root.sheet(shown.binding(), [make = make_] { return optionPanelNode(make()); });
        return root;
    }
    State<bool> shown{this, true};

private:
    std::function<std::shared_ptr<SystemPlayerOptionSheet>()> make_;
};

TEST(PlayerOptionPanelsTest, DiscTitleSheetMarksThePlayingTitleAndReportsATapBeforeClosing) {
    OptionsWindow w;
    std::vector<std::string> calls;
    // Captured by reference in the factory below, so a change made while the sheet is closed is
    // seen at the next showing.
    std::optional<std::int64_t> selected = 2;
    auto presenter = std::make_shared<SheetPresenter>([&] {
        auto sheet = std::make_shared<SystemPlayerOptionSheet>();
        sheet->discTitles = {{1, "Main"}, {2, "Extras"}};
        sheet->selectedDiscTitle = selected;
        sheet->onDiscTitle = [&](std::int64_t id) { calls.push_back("title " + std::to_string(id)); };
        // Recorded only to prove it stays silent: a title tap that also reached this callback
        // would add an entry and fail the comparison of `calls`.
        sheet->onRate = [&](float) { calls.push_back("rate"); };
        return sheet;
    });
    w.show(ViewNode(presenter, "SheetPresenter"));
    EXPECT_NE(OutlineRenderer::render(*w.window).find("原盘标题"), std::string::npos);
    EXPECT_TRUE(w.marked("Extras"));
    EXPECT_FALSE(w.marked("Main"));
    // The row already marked still reports, then the sheet closes.
    EXPECT_TRUE(w.ui().tap("Extras"));
    EXPECT_EQ(calls, std::vector<std::string>{"title 2"});
    EXPECT_FALSE(w.ui().hasText("Extras"));

    // The second showing has no playing title, so neither row may be marked.
    selected.reset();
    presenter->shown = true;
    w.ui().settle();
    EXPECT_FALSE(w.marked("Main"));
    EXPECT_FALSE(w.marked("Extras"));
    EXPECT_TRUE(w.ui().tap("完成"));
    // Still the one call from the first showing: the button that closes the sheet chooses no
    // title.
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_FALSE(w.ui().hasText("Main"));
}

TEST(PlayerOptionPanelsTest, DiscTitleSheetWithoutTitlesSaysSo) {
    OptionsWindow w;
    auto sheet = std::make_shared<SystemPlayerOptionSheet>();
    w.show(optionPanelNode(sheet));
    EXPECT_TRUE(w.ui().hasText("当前媒体没有可选择的原盘标题"));
}

TEST(PlayerOptionPanelsTest, EpisodePickerMarksThePlayingEpisodeAndOnlyReports) {
    OptionsWindow w;
    std::vector<std::string> calls;
    // The arguments are the episodes, the id of the playing one, the callback for a choice and the
    // callback for closing. The third episode has number 0, so its row shows just "Special".
    w.show(view<PlayerEpisodePicker>(
        std::vector<EmbyMediaItem>{episode("e1", 1, "One"), episode("e2", 2, "Two"), episode("e3", 0, "Special")},
        std::string("e2"),
        std::function<void(const EmbyMediaItem&)>([&](const EmbyMediaItem& e) { calls.push_back(e.id); }),
        std::function<void()>([&] { calls.push_back("dismiss"); })));
    EXPECT_TRUE(w.ui().hasText("选集"));
    // This picker's mark is the play symbol, so it is named here in place of the checkmark that
    // marked() looks for by default.
    EXPECT_TRUE(w.marked("第 2 集 · Two", "play.fill"));
    EXPECT_FALSE(w.marked("第 1 集 · One", "play.fill"));
    EXPECT_TRUE(w.ui().hasText("Special"));
    EXPECT_TRUE(w.ui().tap("第 1 集 · One"));
    EXPECT_TRUE(w.ui().hasText("选集"));  // the picker does not close itself
    EXPECT_TRUE(w.ui().tap("完成"));
    EXPECT_EQ(calls, (std::vector<std::string>{"e1", "dismiss"}));
    // Two episodes but the last get a divider.
    EXPECT_EQ(w.ui().findAll(NodeKind::divider).size(), 1u + 2u);
}

// The picker shown over the player, as the screen shows it when the member opens the page.
class EpisodePickerHost : public View {
public:
    explicit EpisodePickerHost(std::vector<EmbyMediaItem> episodes) : episodes_(std::move(episodes)) {}
    Node body() override {
        // While closed, the picker is not in the tree at all, so opening it again is a new
        // appearance and not an update of the old one.
        if (!shown.get()) return Text("player");
        // `playing` is read within body, so a change of it redraws the open picker with the new
        // id.
        return view<PlayerEpisodePicker>(episodes_, playing.get(),
                                         std::function<void(const EmbyMediaItem&)>([](const EmbyMediaItem&) {}),
                                         std::function<void()>([] {}));
    }
    State<bool> shown{this, false};
    State<std::string> playing{this, "e30"};

private:
    std::vector<EmbyMediaItem> episodes_;
};

// The playing episode, far down a long season, is brought to the middle with the very update that
// shows the list, and built there to be brought to; asked for once the list had appeared, it came
// an update later, after the list was drawn at its top, and a press in that moment chose whichever
// episode the late move brought under it. Asked once for each showing and each episode playing.
TEST(PlayerOptionPanelsTest, EpisodePickerOpensOnThePlayingEpisodeWithTheUpdateThatShowsIt) {
    std::vector<EmbyMediaItem> episodes;
    // Ids run from e1 to e60 with matching numbers, which puts e30 well away from the top of the
    // list.
    for (int i = 1; i <= 60; ++i) episodes.push_back(episode("e" + std::to_string(i), i, "Ep"));
    OptionsWindow w;
    auto host = std::make_shared<EpisodePickerHost>(episodes);
    // `shown` starts as false, so the window settles on the plain text and the next update is the
    // one that brings in the list.
    w.show(ViewNode(host, "EpisodePickerHost"));
    // A request made since the last one seen, for `id`, to the middle.
    std::uint64_t seen = 0;
    // Comparing with `seen` keeps an old request from counting: on the second showing the last
    // request already names e30, and only a higher sequence proves a new one. The tests for an
    // empty list and for an anchor come before the reads that need them.
    const auto centredOn = [&](const std::string& id) {
        const auto& requests = w.window->scrollRequests();
        return !requests.empty() && requests.back().sequence > seen && requests.back().targetId == id &&
               requests.back().anchor && *requests.back().anchor == UnitPoint::center();
    };
    // Opened, closed and opened again on the same episode: each showing goes to it.
    for (int showing = 0; showing < 2; ++showing) {
        SCOPED_TRACE(showing);
        host->shown = true;
        w.window->renderPending();  // the update that shows the list, nothing run after it
        // Asserted, not just expected: the lines below read the last scroll request, which must
        // exist by then.
        ASSERT_TRUE(w.ui().findIdentifier("player.options.episodes"));
        ASSERT_TRUE(centredOn("e30"));
        EXPECT_TRUE(w.ui().findIdentifier("player.options.episode.e30")) << "built to be brought to";
        seen = w.window->scrollRequests().back().sequence;
        // Now the remaining work runs. The last sequence must stay where it was, as a repeated
        // request would move the list again under the member's finger.
        w.ui().settle();
        EXPECT_EQ(w.window->scrollRequests().back().sequence, seen) << "asked once";
        host->shown = false;
        w.ui().settle();
    }
    // Another episode playing while the list is open: the list goes to it with that update.
    host->shown = true;
    w.ui().settle();
    // Taken after the third showing has settled, so its own request for e30 is already counted and
    // only one caused by the change to e45 can pass.
    seen = w.window->scrollRequests().back().sequence;
    host->playing = std::string("e45");
    w.window->renderPending();
    EXPECT_TRUE(centredOn("e45"));
    EXPECT_TRUE(w.ui().findIdentifier("player.options.episode.e45"));
}

TEST(PlayerOptionPanelsTest, StreamPickerPages) {
    struct Case {
        PlayerOptionPage page;
        // Compared with a stream's index, not with its place in the list; -1 is the index of no
        // stream here.
        std::int64_t selected;
        std::string external;
        std::vector<std::string> markedRows;
        // Rows that must be on screen without a mark, unlike those in `absent`, which must not be
        // there at all.
        std::vector<std::string> unmarkedRows;
        std::vector<std::string> absent;
    };
    const std::vector<EmbyPlaybackStream> streams{stream(7, "English"), stream(3, "简体中文")};
    // In the second case, index 3 marks the second stream in the list, and the external file's row
    // is marked along with it. The audio case checks that none of the subtitle page's own rows and
    // texts leak onto that page.
    for (const auto& c : std::vector<Case>{
             {PlayerOptionPage::subtitle, -1, "", {"关闭字幕"}, {"English", "简体中文", "加载外挂字幕"}, {}},
             {PlayerOptionPage::subtitle,
              3,
              "movie.ass",
              {"简体中文", "外挂字幕 · movie.ass"},
              {"关闭字幕", "English"},
              {}},
             {PlayerOptionPage::audio, 7, "", {"English"}, {"简体中文"}, {"关闭字幕", "加载外挂字幕", "字幕显示位置"}},
         }) {
        OptionsWindow w;
        auto picker = std::make_shared<PlayerStreamPicker>();
        picker->page = c.page;
        picker->streams = streams;
        picker->selectedIndex = c.selected;
        picker->externalSubtitleName = c.external;
        w.show(optionPanelNode(picker));
        EXPECT_TRUE(w.ui().hasText(c.page == PlayerOptionPage::audio ? "音轨" : "字幕"));
        for (const auto& row : c.markedRows) EXPECT_TRUE(w.marked(row)) << row;
        for (const auto& row : c.unmarkedRows) {
            // Needed before the next check, because marked() also gives false for a text that is
            // not on screen; a missing row would otherwise pass as unmarked.
            EXPECT_TRUE(w.ui().hasText(row)) << row;
            EXPECT_FALSE(w.marked(row)) << row;
        }
        for (const auto& text : c.absent) EXPECT_FALSE(w.ui().hasText(text)) << text;
    }
}

TEST(PlayerOptionPanelsTest, StreamPickerActionsAndSlider) {
    OptionsWindow w;
    std::vector<std::string> calls;
    auto picker = std::make_shared<PlayerStreamPicker>();
    picker->page = PlayerOptionPage::subtitle;
    picker->streams = {stream(3, "简体中文")};
    // Above the 300 to which sliderMargin brings larger values. The panel still shows the stored
    // 350 as it is, until the slider is moved.
    picker->subtitleMargin = 350;
    picker->onSelect = [&](const EmbyPlaybackStream& s) { calls.push_back("select " + std::to_string(s.index)); };
    picker->onDisableSubtitle = [&] { calls.push_back("off"); };
    picker->onImportSubtitle = [&] { calls.push_back("import"); };
    picker->onSubtitleMargin = [&](std::int64_t m) { calls.push_back("margin " + std::to_string(m)); };
    picker->onDismiss = [&] { calls.push_back("dismiss"); };
    w.show(optionPanelNode(picker));
    EXPECT_TRUE(w.ui().hasText("350"));
    EXPECT_TRUE(w.ui().hasText("向左更靠下，向右向上移动"));
    w.ui().tap("简体中文");
    w.ui().tap("关闭字幕");
    w.ui().tap("加载外挂字幕");
    auto slider = w.ui().byIdentifier("player.options.subtitleMargin");
    // Goes to 300 and then to -100, and each move must report its own value once.
    w.ui().slide(slider, 300);
    w.ui().slide(slider, -100);
    w.ui().tap("完成");
    // There is a single "dismiss", and it comes last: choosing a stream, turning subtitles off and
    // asking for an import all leave the panel open.
    EXPECT_EQ(calls, (std::vector<std::string>{"select 3", "off", "import", "margin 300", "margin -100", "dismiss"}));
}

TEST(PlayerOptionPanelsTest, CompactPopoverReportsTheChoiceThenCloses) {
    struct Case {
        PlayerOptionPage page;
        std::string tap;
        std::string expected;
        std::string markedRow;  // empty: no row marked
    };
    // Each case builds its own window and popover, since a choice also asks to close. The last
    // case taps the variant already marked, which must still be reported.
    for (const auto& c : std::vector<Case>{
             {PlayerOptionPage::playbackRate, "1.25×", "rate 1.25×", "1×"},
             {PlayerOptionPage::aspectRatio, "拉伸铺满", "gravity stretch", ""},
             {PlayerOptionPage::chapter, "Opening", "chapter 4", ""},
             {PlayerOptionPage::variant, "4K", "variant 4K", "1080p"},
             {PlayerOptionPage::variant, "1080p", "variant 1080p", "1080p"},
         }) {
        OptionsWindow w;
        std::vector<std::string> calls;
        auto popover = std::make_shared<PlayerCompactOptionPopover>();
        popover->page = c.page;
        // The chapter's id is 4 although it is the only one, so the expected "chapter 4" shows
        // that the id is reported and not the row's position.
        popover->chapters = {{4, "Opening", 59.9996, 10}};
        popover->markers = {{"IntroEnd", 90'000, "Skip"}};
        popover->variants = {variant("u1", "1080p"), variant("u2", "4K")};
        popover->selectedVariantID = popover->variants[0].id();
        popover->playbackRate = 1.0f;
        popover->videoGravity = "";
        popover->onRate = [&](float r) { calls.push_back("rate " + PlayerCompactOptionPopover::rateLabel(r)); };
        popover->onGravity = [&](const std::string& g) { calls.push_back("gravity " + g); };
        popover->onChapter = [&](std::int64_t id) { calls.push_back("chapter " + std::to_string(id)); };
        popover->onSeek = [&](std::int64_t ms) { calls.push_back("seek " + std::to_string(ms)); };
        popover->onVariant = [&](const EmbyPlaybackVariant& v) { calls.push_back("variant " + v.name); };
        popover->onDismiss = [&] { calls.push_back("dismiss"); };
        w.show(optionPanelNode(popover));
        EXPECT_TRUE(w.ui().hasText(PlayerCompactOptionPopover::title(c.page)));
        if (c.page == PlayerOptionPage::chapter) {
            // The start of 59.9996 s rounds to 60000 ms before it is turned into text.
            EXPECT_TRUE(w.ui().hasText("01:00"));
            EXPECT_FALSE(w.ui().hasText("Skip"));  // chapters win over markers
        }
        if (!c.markedRow.empty()) {
            EXPECT_TRUE(w.marked(c.markedRow)) << c.markedRow;
        }
        // Goes through all the texts on screen, the heading and the closing button among them, so
        // a stray mark anywhere fails. marked() looks at the whole button around a text, so this
        // relies on a marked row holding just one text.
        for (const auto& text : w.ui().texts()) {
            if (text != c.markedRow) {
                EXPECT_FALSE(w.marked(text)) << text;
            }
        }
        ASSERT_TRUE(w.ui().tap(c.tap));
        // The choice must come before the dismissal: a screen that removes the panel on "dismiss"
        // has by then received what was chosen.
        EXPECT_EQ(calls, (std::vector<std::string>{c.expected, "dismiss"}));
    }
}

TEST(PlayerOptionPanelsTest, CompactPopoverMarkersAndEmptyStates) {
    OptionsWindow w;
    std::vector<std::string> calls;
    auto popover = std::make_shared<PlayerCompactOptionPopover>();
    popover->page = PlayerOptionPage::chapter;
    // 3,725,000 ms is 62 min 5 s. A marker has no chapter id to report, so a tap on it seeks to
    // this position through onSeek.
    popover->markers = {{"IntroEnd", 3'725'000, ""}};
    popover->onSeek = [&](std::int64_t ms) { calls.push_back("seek " + std::to_string(ms)); };
    popover->onDismiss = [&] { calls.push_back("dismiss"); };
    w.show(optionPanelNode(popover));
    EXPECT_TRUE(w.ui().hasText("62:05"));
    w.ui().tap("IntroEnd");
    EXPECT_EQ(calls, (std::vector<std::string>{"seek 3725000", "dismiss"}));

    OptionsWindow empty;
    auto chapters = std::make_shared<PlayerCompactOptionPopover>();
    chapters->page = PlayerOptionPage::chapter;
    empty.show(optionPanelNode(chapters));
    EXPECT_TRUE(empty.ui().hasText("没有章节信息"));

    OptionsWindow other;
    auto versions = std::make_shared<PlayerCompactOptionPopover>();
    versions->page = PlayerOptionPage::variant;
    // Extra content supplied by the screen. It stands above the message about missing variants and
    // does not replace it.
    versions->externalSources = Text("其他服务器");
    other.show(optionPanelNode(versions));
    EXPECT_EQ(other.ui().texts(), (std::vector<std::string>{"媒体源", "完成", "其他服务器", "当前媒体没有可切换源"}));
}

TEST(PlayerOptionPanelsTest, MediaInformationLinesInOrder) {
    OptionsWindow w;
    bool dismissed = false;
    // versionLabel is left unset, so the "片源" line shows a dash. A count of zero is a real value
    // and is shown as "0".
    auto info = std::make_shared<PlayerMediaInformationPopover>();
    info->itemName = "Film";
    info->delivery = "原画";
    info->container = "MKV";
    info->audioCount = 2;
    info->subtitleCount = 3;
    info->chapterCount = 0;
    info->duration = "01:02:05";
    info->onDismiss = [&] { dismissed = true; };
    w.show(optionPanelNode(info));
    // Two header texts, then a label and a value for each of the eight lines, 18 in all. The exact
    // list fixes the order as well as the content.
    EXPECT_EQ(w.ui().texts(),
              (std::vector<std::string>{"播放信息", "完成", "媒体", "Film", "片源", "—", "传输", "原画", "容器", "MKV",
                                        "音轨", "2", "字幕", "3", "章节", "0", "时长", "01:02:05"}));
    // The hairline under the header and one divider between each two of the eight lines.
    EXPECT_EQ(w.ui().findAll(NodeKind::divider).size(), 1u + 7u);
    w.ui().tap("完成");
    EXPECT_TRUE(dismissed);
}

}  // namespace
}  // namespace varnu
