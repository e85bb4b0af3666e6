// Sheets, full-screen covers, alerts, confirmation dialogs, navigation push and pop, and tab
// selection, driven through the inspector.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/UI/Element.h"
#include "Platform/UI/HtmlRenderer.h"
#include "Platform/UI/Inspector.h"
#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "Platform/UI/Window.h"
#include "tests/Platform/UI/InspectedWindow.h"

namespace presentation_tests {

using namespace platform::ui;
namespace {

using Harness = varnu::testing::InspectedWindow;

// Sheet content reads the dismiss action of its own environment, as on the platform.
class SheetBody : public View {
public:
    // Takes a pointer to the presenter's state but keeps the binding made from it, so "open cover"
    // inside the sheet sets the flag that the page itself reads. The pointer is dereferenced at
    // once and must not be null.
    explicit SheetBody(State<bool>* cover) : cover_(cover->binding()) {}
    Node body() override {
        return VStack({Text("sheet body"), Button("close", [this] { environment().dismiss(); }),
                       Button("open cover", [this] { cover_.set(true); })})
            .presentationDetents({"medium", "large"});
    }

private:
    Binding<bool> cover_;
};

// One page with two independent presentations. "open cover" is the title of a button on the page
// and of another in the sheet, and the sheet test relies on that clash to show that a covered
// control refuses the tap.
class SheetScreen : public View {
public:
    explicit SheetScreen(std::shared_ptr<std::vector<std::string>> log) : log_(std::move(log)) {}
    Node body() override {
        // The local copy lets the dismissal closure hold the shared log itself instead of reaching
        // it through this view.
        auto log = log_;
        return VStack({Button("open sheet", [this] { sheet = true; }), Button("open cover", [this] { cover = true; })})
            .sheet(sheet.binding(), [this] { return view<SheetBody>(&cover); },
                   [log] { log->push_back("sheet dismissed"); })
            .fullScreenCover(cover.binding(), [this] {
                return VStack({Text("cover body"), Button("done", [this] { cover = false; })});
            });
    }

private:
    std::shared_ptr<std::vector<std::string>> log_;
    // Both flags start false, so the first tree has no layer. Each is written by a button and also
    // through the binding handed to its presentation.
    State<bool> sheet{this, false};
    State<bool> cover{this, false};
};

TEST(Presentation, SheetShowsWhileBoundTrueAndClosesByDismissOrSwipe) {
    auto log = std::make_shared<std::vector<std::string>>();
    Harness h(view<SheetScreen>(log));
    auto& in = h.inspector;
    EXPECT_FALSE(in.hasText("sheet body"));

    ASSERT_TRUE(in.tap("open sheet"));
    EXPECT_TRUE(in.hasText("sheet body"));
    EXPECT_EQ(in.layerTitles(), std::vector<std::string>{"Sheet"});
    EXPECT_FALSE(in.tap("open cover")) << "the first match is under the sheet and takes no touches";

    ASSERT_TRUE(in.tap("close"));   // the environment's dismiss
    EXPECT_FALSE(in.hasText("sheet body"));
    // Exactly one entry: closing through the environment runs the sheet's dismissal callback once.
    EXPECT_EQ(*log, std::vector<std::string>{"sheet dismissed"});

    // Opening again from the page's button works because the dismissal put the bound flag back to
    // false.
    ASSERT_TRUE(in.tap("open sheet"));
    ASSERT_TRUE(in.dismissTopLayer());   // swipe down
    EXPECT_TRUE(in.layerTitles().empty());
    // One entry for each closing, so the swipe reports its dismissal just as the sheet's own
    // button did.
    EXPECT_EQ(log->size(), 2u);
}

// A preferred scheme inside a presented layer is that layer's own, as the platform has it for the
// nearest presentation: the sheet's content and what it presents read it, the window and the page
// under the sheet keep theirs, and the page marks the layer so that its panel follows; the window's
// own preference (outside every layer) still decides the window's scheme.
class SchemeText : public View {
public:
    explicit SchemeText(std::string name) : name_(std::move(name)) {}
    // Writes the scheme this view was built in into its text, as in "sheet:dark", so a test can
    // tell from text alone which scheme each part of the tree was drawn in.
    Node body() override { return Text(name_ + ":" + std::string(rawValue(environment().colorScheme))); }

private:
    std::string name_;
};

// Three levels: a page that prefers light, a sheet that prefers dark, and an inner sheet that
// states no preference. What the inner one shows must therefore come from the sheet presenting it.
class DarkSheetScreen : public View {
public:
    Node body() override {
        Node inner = VStack({view<SchemeText>("inner")});
        Node content = VStack({view<SchemeText>("sheet"), Button("more", [this] { more = true; })});
        // The inner sheet hangs on the sheet's content, not on the page, which is what makes it a
        // presentation by the dark layer. Both modifiers are applied before the closure below
        // captures the content.
        content.sheet(more.binding(), [inner] { return inner; });
        content.preferredColorScheme(ColorScheme::dark);
        return VStack({view<SchemeText>("page"), Button("open", [this] { open = true; })})
            .sheet(open.binding(), [content] { return content; })
            .preferredColorScheme(ColorScheme::light);
    }

private:
    State<bool> open{this, false};
    State<bool> more{this, false};
};

// A page whose appearance is chosen on it (light at first) and that opens a sheet kept dark.
class ChosenAppearanceScreen : public View {
public:
    Node body() override {
        // The sheet's dark preference is fixed, while the page's follows the dark flag, so the two
        // differ until "dark" is tapped.
        Node sheet = VStack({view<SchemeText>("sheet")}).preferredColorScheme(ColorScheme::dark);
        return VStack({view<SchemeText>("page"), Button("open", [this] { open = true; }),
                       Button("dark", [this] { dark = true; })})
            .sheet(open.binding(), [sheet] { return sheet; })
            .preferredColorScheme(dark.get() ? ColorScheme::dark : ColorScheme::light);
    }

private:
    State<bool> open{this, false};
    State<bool> dark{this, false};
};

// A preference is found while a tree is made and takes effect in the tree after it: that one is
// made at once, and the tree made in the schemes before is never shown (the window host sends the
// page each tree it is told of). Not a sheet's first tree in its presenter's scheme, nor the
// window's in the scheme it has just left.
TEST(Presentation, EveryTreeShownDrawsTheWindowAndEachLayerInTheSchemeTheyPrefer) {
    Harness h(view<ChosenAppearanceScreen>());
    auto& in = h.inspector;
    std::vector<std::string> shown;
    // Renders at the moment of each notification rather than at the end, so a passing tree in the
    // wrong scheme is recorded too, even if a right one follows at once.
    h.window.setRenderObserver([&] { shown.push_back(HtmlRenderer::renderBody(h.window)); });
    // The system goes dark while the page prefers light, so "page:light" can't come from the
    // system's scheme. This change is also what produces the trees that the first step reads.
    h.window.setSystemColorScheme(ColorScheme::dark);
    in.settle();
    struct Step {
        const char* tap;  // nothing: the window's first trees; "close": the sheet dismissed
        const char* drawn;
        const char* notDrawn;
    };
    // The steps run in order and each starts from what the last one left: a light page, a dark
    // sheet over it, the light page again, then the page turned dark by its own button.
    for (const Step step : {Step{nullptr, "page:light", "page:dark"}, Step{"open", "sheet:dark", "sheet:light"},
                            Step{"close", "page:light", "page:dark"}, Step{"dark", "page:dark", "page:light"}}) {
        if (step.tap) {
            // Leaves in the record just the trees that this tap causes. The first step has no tap
            // and reads those gathered above.
            shown.clear();
            // The screen has no button titled "close"; that word selects a dismissal of the top
            // layer instead of a tap.
            ASSERT_TRUE(std::string(step.tap) == "close" ? in.dismissTopLayer() : in.tap(step.tap)) << step.tap;
            in.settle();
        }
        // With nothing recorded the loop below would pass without checking anything, and back() on
        // an empty vector is undefined.
        ASSERT_FALSE(shown.empty()) << step.drawn;
        for (const std::string& html : shown) {
            // The unwanted text must be missing from every recorded tree, while the wanted text is
            // asked of the last one. An earlier tree may rightly come before the sheet is there.
            EXPECT_EQ(html.find(step.notDrawn), std::string::npos) << step.drawn << ": " << html;
            EXPECT_EQ(html.find("layer Sheet light"), std::string::npos) << html;
        }
        EXPECT_NE(shown.back().find(step.drawn), std::string::npos) << shown.back();
        if (std::string(step.drawn) == "sheet:dark") {
            EXPECT_NE(shown.back().find("class=\"layer Sheet dark\""), std::string::npos) << shown.back();
        }
    }
}

TEST(Presentation, ASchemePreferredInsideASheetIsTheSheetsAloneAndReachesWhatItPresents) {
    Harness h(view<DarkSheetScreen>());
    auto& in = h.inspector;
    h.window.setSystemColorScheme(ColorScheme::dark);
    in.settle();
    EXPECT_TRUE(in.hasText("page:light"));
    ASSERT_TRUE(in.tap("open"));
    in.settle();
    EXPECT_TRUE(in.hasText("sheet:dark"));
    EXPECT_TRUE(in.hasText("page:light"));
    // The sheet is dark by now, yet the window still reports the page's preference.
    EXPECT_EQ(h.window.colorScheme(), ColorScheme::light);
    ASSERT_TRUE(in.tap("more"));
    in.settle();
    // The inner content has no scheme of its own, so dark here is inherited from the sheet that
    // presents it.
    EXPECT_TRUE(in.hasText("inner:dark"));
    const std::string html = HtmlRenderer::renderBody(h.window);
    EXPECT_NE(html.find("class=\"layer Sheet dark\""), std::string::npos) << html;
    // Two sheets are open. The check above is met by one dark panel; this one fails if either of
    // them is light.
    EXPECT_EQ(html.find("layer Sheet light"), std::string::npos) << html;
    // Layers close from the top, so the inner sheet goes first and the dark one second.
    ASSERT_TRUE(in.dismissTopLayer());
    ASSERT_TRUE(in.dismissTopLayer());
    in.settle();
    EXPECT_TRUE(in.hasText("page:light"));
    EXPECT_EQ(HtmlRenderer::renderBody(h.window).find("layer Sheet"), std::string::npos);
}

// A sheet whose content is busy holds itself open: no swipe (a press outside or Esc in the window)
// closes it, its own button still does, and once idle it goes by a swipe again.
class BusySheet : public View {
public:
    Node body() override {
        Node content = VStack({Text("saving"), Button("busy", [this] { busy = !busy.get(); }),
                               Button("close", [this] { open = false; })});
        // The flag is read while body runs, so a change of busy takes effect with the next tree.
        // Its button sits inside the content, where it can be reached while the sheet is held
        // open.
        content.interactiveDismissDisabled(busy.get());
        return VStack({Button("open", [this] { open = true; })}).sheet(open.binding(), [content] { return content; });
    }
    State<bool> open{this, false};
    // Lives in the screen, not in the sheet, so closing doesn't reset it: a sheet closed while
    // busy is still busy when opened again.
    State<bool> busy{this, true};
};

TEST(Presentation, ABusySheetIsNotSwipedAwayButClosesByItsOwnButton) {
    Harness h(view<BusySheet>());
    auto& in = h.inspector;
    ASSERT_TRUE(in.tap("open"));
    EXPECT_FALSE(in.dismissTopLayer()) << "held open while busy";
    EXPECT_TRUE(in.hasText("saving"));
    const std::string held = HtmlRenderer::renderBody(h.window);
    // The page carries the dismiss event just when the sheet may be dismissed: absent here,
    // present below once the sheet is idle.
    EXPECT_EQ(held.find("data-ev=\"dismiss\""), std::string::npos) << "no press outside closes it";
    ASSERT_TRUE(in.tap("close"));
    EXPECT_FALSE(in.hasText("saving"));

    ASSERT_TRUE(in.tap("open"));
    // The first round left busy true, so this one tap turns it false and frees the sheet.
    ASSERT_TRUE(in.tap("busy"));  // idle now
    EXPECT_NE(HtmlRenderer::renderBody(h.window).find("data-ev=\"dismiss\""), std::string::npos);
    EXPECT_TRUE(in.dismissTopLayer());
    EXPECT_FALSE(in.hasText("saving"));
}

TEST(Presentation, FullScreenCoverCoversEverythingAndIsNotSwipedAway) {
    auto log = std::make_shared<std::vector<std::string>>();
    Harness h(view<SheetScreen>(log));
    auto& in = h.inspector;
    ASSERT_TRUE(in.tap("open cover"));
    EXPECT_TRUE(in.hasText("cover body"));
    // The same call that closes a sheet is refused for a cover, which leaves through its own
    // button setting the flag.
    EXPECT_FALSE(in.dismissTopLayer());
    EXPECT_FALSE(in.tap("open sheet"));
    ASSERT_TRUE(in.tap("done"));
    EXPECT_TRUE(in.layerTitles().empty());
}

// The error alert of a sign-in sheet: shown while the model has an error, cleared by its button.
class ErrorScreen : public View {
public:
    Node body() override {
        // Whether the alert shows is derived from the error itself, so there is no second flag to
        // keep in step. The alert's button merely counts; the error is cleared when closing the
        // alert writes false here.
        Binding<bool> presented([this] { return error.get().has_value(); },
                                [this](bool shown) {
                                    // Writing true is ignored, since there would be no message to
                                    // show.
                                    if (!shown) error = std::nullopt;
                                });
        // The alert's message is built on every pass, with an error or without, hence the value_or
        // fallback below.
        return VStack({Button("fail", [this] { error = std::string("请输入 Emby 密码"); }),
                       Button("plain", [this] { plain = true; })})
            .alert("连接失败", presented, {Button("知道了", [this] { acknowledged = acknowledged.get() + 1; })},
                   Text(error.get().value_or("")))
            .alert("提示", plain.binding(), {});
    }

    State<std::optional<std::string>> error{this, std::nullopt};
    State<bool> plain{this, false};
    State<int> acknowledged{this, 0};
};

TEST(Presentation, AlertShowsMessageBlocksContentAndClosesAfterItsAction) {
    Harness h(view<ErrorScreen>());
    auto& in = h.inspector;
    ASSERT_TRUE(in.tap("fail"));
    // An alert's layer title is its kind and its own title joined by a colon, whereas a sheet's is
    // plain "Sheet".
    EXPECT_EQ(in.layerTitles(), std::vector<std::string>{"Alert:连接失败"});
    EXPECT_TRUE(in.hasText("请输入 Emby 密码"));
    EXPECT_FALSE(in.tap("plain")) << "controls under an alert take no touches";
    EXPECT_FALSE(in.dismissTopLayer()) << "an alert closes only through its buttons";
    ASSERT_TRUE(in.tap("知道了"));
    EXPECT_TRUE(in.layerTitles().empty());
    EXPECT_FALSE(in.hasText("请输入 Emby 密码"));

    // An alert given no buttons gets one that closes it.
    ASSERT_TRUE(in.tap("plain"));
    ASSERT_TRUE(in.tap("OK"));
    EXPECT_TRUE(in.layerTitles().empty());
}

// The page's button and the dialog's destructive button share one title, so a tap by title is
// ambiguous while the dialog is open. The two actions log different words to tell which ran.
class SignOutScreen : public View {
public:
    explicit SignOutScreen(std::shared_ptr<std::vector<std::string>> log) : log_(std::move(log)) {}
    Node body() override {
        auto log = log_;
        return Button("退出 Emby", [this] { confirm = true; }, ButtonRole::destructive)
            .confirmationDialog("退出 Emby？", confirm.binding(), Visibility::visible,
                                {Button("退出 Emby", [log] { log->push_back("signOut"); }, ButtonRole::destructive),
                                 Button("取消", [log] { log->push_back("cancel"); }, ButtonRole::cancel)},
                                Text("会清除 Emby 会话和线路账号，但保留字幕与播放器偏好。"));
    }

private:
    std::shared_ptr<std::vector<std::string>> log_;
    State<bool> confirm{this, false};
};

TEST(Presentation, ConfirmationDialogRunsTheChosenActionAndCloses) {
    auto log = std::make_shared<std::vector<std::string>>();
    Harness h(view<SignOutScreen>(log));
    auto& in = h.inspector;
    ASSERT_TRUE(in.tap("退出 Emby"));
    auto layer = in.topLayer();
    ASSERT_TRUE(layer);
    EXPECT_EQ(in.element(*layer).kind(), NodeKind::confirmationDialog);
    // The dialog's own button is the one that takes the tap: the first match lies under it.
    std::optional<NodeRef> confirmButton;
    // Looks among the dialog's direct children alone, so the page's button of the same title can't
    // be picked.
    for (const auto& child : in.element(*layer).children) {
        if (child->ownText() == "退出 Emby") confirmButton = NodeRef{child->id};
    }
    // Must come before the dereference below, because the optional stays empty when no child
    // matched.
    ASSERT_TRUE(confirmButton);
    ASSERT_TRUE(in.tap(*confirmButton));
    EXPECT_EQ(*log, std::vector<std::string>{"signOut"});
    EXPECT_TRUE(in.layerTitles().empty());

    ASSERT_TRUE(in.tap("退出 Emby"));
    ASSERT_TRUE(in.dismissTopLayer());   // a tap outside cancels
    // The log is unchanged: dismissing from outside closes the dialog without running the cancel
    // button's action.
    EXPECT_EQ(*log, std::vector<std::string>{"signOut"});
    ASSERT_TRUE(in.tap("退出 Emby"));
    ASSERT_TRUE(in.tap("取消"));
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(*log, (std::vector<std::string>{"signOut", "cancel"}));
}

class Detail : public View {
public:
    explicit Detail(std::string name) : name_(std::move(name)) {}
    Node body() override {
        // Shows the name and the tap count, as in "detail a 1", so one text tells which level is
        // on screen and whether its state survived.
        return VStack({Text("detail " + name_ + " " + std::to_string(taps.get())),
                       Button("more", [this] { taps = taps.get() + 1; }),
                       Button("back to list", [this] { environment().dismiss(); }),
                       NavigationLink("deeper", [] { return Text("deepest"); })})
            .navigationTitle(name_);
    }

private:
    std::string name_;
    State<int> taps{this, 0};
};

TEST(Presentation, NavigationStackPushesLinksKeepsTheRootAndPops) {
    Harness h(NavigationStack(VStack({Text("list"), NavigationLink("item a", [] { return view<Detail>("a"); })})
                                  .navigationTitle("Items")
                                  .toolbar({Button("完成", [] {})})));
    auto& in = h.inspector;
    ASSERT_TRUE(in.tap("item a"));
    EXPECT_TRUE(in.hasText("detail a 0"));
    EXPECT_FALSE(in.hasText("list")) << "a covered level is not on screen";
    ASSERT_TRUE(in.tap("more"));
    EXPECT_TRUE(in.hasText("detail a 1"));
    ASSERT_TRUE(in.tap("deeper"));
    EXPECT_TRUE(in.hasText("deepest"));
    ASSERT_TRUE(in.navigateBack());
    EXPECT_TRUE(in.hasText("detail a 1")) << "the level below keeps its state";
    ASSERT_TRUE(in.tap("back to list"));   // dismiss pops
    EXPECT_TRUE(in.hasText("list"));
    // Back at the root there is nothing left to pop, and the call says so by returning false.
    EXPECT_FALSE(in.navigateBack());
    ASSERT_TRUE(in.tap("item a"));
    EXPECT_TRUE(in.hasText("detail a 0")) << "a new push is a new view";
}

TEST(Presentation, NavigationStackWithAPathFollowsTheBinding) {
    std::vector<std::string> path;
    // Both closures refer to the local path, which is declared before the harness and so outlives
    // it.
    Binding<std::vector<std::string>> binding([&] { return path; }, [&](std::vector<std::string> p) { path = p; });
    Harness h(NavigationStack(binding, VStack({Text("home"), NavigationLink(Text("open 7"), std::string("7"))}),
                              [](const std::string& value) { return Text("screen " + value); }));
    auto& in = h.inspector;
    ASSERT_TRUE(in.tap("open 7"));
    // The link carries a value instead of a view: tapping it puts "7" in the bound path, and the
    // function given to the stack turns that value into its screen.
    EXPECT_EQ(path, std::vector<std::string>{"7"});
    EXPECT_TRUE(in.hasText("screen 7"));
    path = {"1", "2"};
    // The path is a plain vector, not a State, so assigning to it tells the window nothing; the
    // render has to be asked for.
    h.window.setNeedsRender();
    in.settle();
    // The last element of the path is the level on screen.
    EXPECT_TRUE(in.hasText("screen 2"));
    ASSERT_TRUE(in.navigateBack());
    // Going back writes through the binding: {"1", "2"} becomes {"1"}.
    EXPECT_EQ(path, std::vector<std::string>{"1"});
    EXPECT_TRUE(in.hasText("screen 1"));
}

TEST(Presentation, TabViewShowsTheSelectedTabOnly) {
    // Starts on the second tab, so a view that simply showed its first one would fail.
    std::string selection = "chat";
    Binding<std::string> binding([&] { return selection; }, [&](std::string s) { selection = s; });
    Harness h(TabView(binding, {Text("home page").tag("home").tabItem("首页", "house.fill"),
                                Text("chat page").tag("chat").tabItem("聊天", "message.fill")}));
    auto& in = h.inspector;
    EXPECT_TRUE(in.hasText("chat page"));
    EXPECT_FALSE(in.hasText("home page"));
    auto tabs = in.findAll(NodeKind::tabView).at(0);
    // Tabs are picked by tag, not by the title on the tab item, and the choice is written back
    // through the binding.
    ASSERT_TRUE(in.pick(tabs, "home"));
    EXPECT_EQ(selection, "home");
    EXPECT_TRUE(in.hasText("home page"));
    // No tab carries this tag, so the pick is refused.
    EXPECT_FALSE(in.pick(tabs, "games"));
}

}  // namespace
}  // namespace presentation_tests
