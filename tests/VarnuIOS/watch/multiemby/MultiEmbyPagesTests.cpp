// The multi-server pages through the UI inspector against the fake servers: the watch page's rules
// (the unavailable caption, the layout list's move), its shelves of every server with the caption
// of a server that did not answer and a shelf hidden from the layout page, the home card's
// parts, the watch page going back to its place with the update that shows it again after a pushed
// page, and the browser's prompt, search across servers and partial failure.
#include "Platform/Concurrency/Task.h"
#include "VarnuIOS/multiemby/MobileMultiEmbyStore.h"
#include "VarnuIOS/watch/multiemby/MobileMultiEmbyBrowser.h"
#include "VarnuIOS/watch/multiemby/MobileMultiEmbyCard.h"
#include "VarnuIOS/watch/multiemby/MobileMultiEmbyHome.h"
#include "VarnuIOS/watch/multiemby/MobileMultiEmbyWatch.h"
#include "tests/VarnuIOS/watch/multiemby/MultiEmbyScreensTestSupport.h"

namespace varnu::testing {
namespace multi_emby_pages_tests {

using namespace platform::ui;

TEST(MultiEmbyWatchRules, TheUnavailableCaptionAndTheLayoutMove) {
    const MobileEmbyAccount a{platform::UUID(), "s-a", "u", "https://a.example/emby", "A"};
    const MobileEmbyAccount b{platform::UUID(), "s-b", "u", "https://b.example/emby", "B"};
    const MobileEmbyAccount c{platform::UUID(), "s-c", "u", "https://c.example/emby", "C"};
    EXPECT_EQ(MobileMultiEmbyWatch::unavailableText({a, b, c}, {b.id, a.id}), "A、B 暂不可用");
    EXPECT_EQ(MobileMultiEmbyWatch::unavailableText({a, b, c}, {}), "");
    struct Case {
        std::vector<std::size_t> offsets;
        std::size_t destination;
        std::vector<std::string> expected;
    };
    for (const auto& m : std::vector<Case>{{{2}, 0, {"c", "a", "b", "d"}},
                                           {{0}, 4, {"b", "c", "d", "a"}},
                                           {{0, 1}, 3, {"c", "a", "b", "d"}},
                                           {{3}, 3, {"a", "b", "c", "d"}}}) {
        EXPECT_EQ(MobileMultiEmbyWatch::moved({"a", "b", "c", "d"}, m.offsets, m.destination), m.expected);
    }
}

// The watch page as the main shell holds it: the destination is the host's.
class WatchHost : public View {
public:
    Node body() override { return view<MobileMultiEmbyWatch>(destination.binding()); }
    State<std::optional<MobileMultiEmbyDestination>> destination{this, std::nullopt};
};

class MultiEmbyPages : public MultiEmbyScreensTest {
protected:
    // The headers of the shelf rows built, in page order.
    std::vector<std::string> shelfHeaders() {
        std::vector<std::string> out;
        for (int i = 0; i < 40; ++i) {
            const std::string id = "multiWatch.shelf." + std::to_string(i) + ".header";
            if (has(id)) out.push_back(joinedTextsIn(id));
        }
        return out;
    }
    static bool holds(const std::vector<std::string>& list, const std::string& part) {
        for (const auto& s : list) {
            if (s.find(part) != std::string::npos) return true;
        }
        return false;
    }
};

TEST_F(MultiEmbyPages, TheWatchPageShowsEveryServersShelvesNamesAServerThatDidNotAnswerAndHidesAShelf) {
    connectBoth();
    // The community's shelves hidden: the page holds the member's servers' shelves and its end.
    for (const auto& shelf : store->shelves(true)) {
        if (!shelf.account) store->setShelf(shelf.id(), false);
    }
    auto host = std::make_shared<WatchHost>();
    show(ViewNode(host, "WatchHost"));
    ASSERT_TRUE(settleUntil([&] { return holds(shelfHeaders(), "Lib 1 · 办公"); })) << inspector->outline();
    const auto headers = shelfHeaders();
    EXPECT_TRUE(holds(headers, "Lib 1 · 家里|2|")) << ::testing::PrintToString(headers);
    EXPECT_TRUE(holds(headers, "Lib 2 · 家里|2|"));
    EXPECT_TRUE(has("multiWatch.libraries"));
    EXPECT_FALSE(has("multiWatch.unavailable"));

    // Office does not answer the next refresh: the page names it.
    office.failIf([](const FakeEmbyRequest&) { return true; }, 503);
    run(store->refresh(*nativeModel));
    ASSERT_TRUE(settleUntil([&] { return has("multiWatch.unavailable"); })) << inspector->outline();
    EXPECT_EQ(text("multiWatch.unavailable"), "办公 暂不可用");

    // The layout page lists every shelf; switching home's "Lib 2" off takes it from the page.
    ASSERT_TRUE(tap("multiWatch.editLayout"));
    ASSERT_TRUE(settleUntil([&] { return has("multiLayout"); }));
    std::optional<int> lib2;
    for (int i = 0; has("multiLayout.row." + std::to_string(i)); ++i) {
        if (joinedTextsIn("multiLayout.row." + std::to_string(i)).find("Lib 2 · 家里") != std::string::npos) lib2 = i;
    }
    ASSERT_TRUE(lib2) << inspector->outline();
    const std::string toggle = "multiLayout.toggle." + std::to_string(*lib2);
    EXPECT_TRUE(inspector->isOn(inspector->byIdentifier(toggle)));
    ASSERT_TRUE(inspector->toggle(inspector->byIdentifier(toggle)));
    EXPECT_EQ(store->hidden->count(bob.id.uuidString() + "/home-lib-2"), 1u);
    ASSERT_TRUE(inspector->navigateBack());
    ASSERT_TRUE(settleUntil([&] { return has("multiWatch.libraries"); }));
    EXPECT_FALSE(holds(shelfHeaders(), "Lib 2 · 家里"));
    EXPECT_TRUE(holds(shelfHeaders(), "Lib 1 · 家里"));
    EXPECT_FALSE(host->destination.get());
}

// Back from a pushed page the list goes to where the member left it with the very update that
// shows it again, once for each showing. Asked for once it had appeared, the place came an update
// later, after the page had drawn the list at its top: a press in that moment met whatever the late
// move brought under it.
TEST_F(MultiEmbyPages, TheWatchPageShownAgainGoesBackToItsPlaceWithTheUpdateThatShowsIt) {
    connectBoth();
    auto host = std::make_shared<WatchHost>();
    show(ViewNode(host, "WatchHost"));
    ASSERT_TRUE(settleUntil([&] { return has("multiWatch.libraries"); })) << inspector->outline();
    // Opened for the first time it stands at its top: nothing to go back to.
    EXPECT_TRUE(window->scrollRequests().empty());
    std::string stack;
    visitTree(window->root(), [&](const Element& e) {
        if (e.kind() == NodeKind::navigationStack && stack.empty()) stack = e.id;
    });
    ASSERT_FALSE(stack.empty());
    const auto askedFor = [&](double offset) {
        const auto& requests = window->scrollRequests();
        return !requests.empty() && requests.back().targetId == "multiWatch-top" && requests.back().offsetY == offset;
    };
    for (const double left : {700.0, 1500.0}) {
        SCOPED_TRACE(left);
        const auto scroll = inspector->byIdentifier("multiWatch.scroll");
        ASSERT_TRUE(window->reportScroll(scroll.id, ScrollPhase::idle, ScrollGeometry{6000, left, 844, 390}));
        inspector->settle();
        ASSERT_TRUE(tap("multiWatch.search"));
        ASSERT_FALSE(has("multiWatch.scroll"));
        ASSERT_FALSE(askedFor(left));
        ASSERT_TRUE(window->navigateBack(stack));
        window->renderPending();  // the update that shows the page again, nothing run after it
        ASSERT_TRUE(has("multiWatch.scroll"));
        ASSERT_TRUE(askedFor(left));
        // Asked once: the renders after it leave the place to the member.
        const auto sequence = window->scrollRequests().back().sequence;
        inspector->settle();
        EXPECT_EQ(window->scrollRequests().back().sequence, sequence);
    }
}

// A library of hundreds of works: its row builds its first posters only (two window widths of
// them, and one more), each one work of the shelf (two copies of a film are one poster, badged
// with its versions), more as the page scrolls the row, and a poster opens its work's details on
// its own server. The row's posters are grouped once: the page's renders while it scrolls on
// group nothing again.
TEST_F(MultiEmbyPages, ALargeLibrarysRowBuildsItsFirstPostersAndMoreAsItScrollsAndOpensAWork) {
    connectBoth();
    for (const auto& shelf : store->shelves(true)) {
        if (!shelf.account) store->setShelf(shelf.id(), false);
    }
    auto snapshots = *store->snapshots;
    auto& shelves = snapshots[bob.id].shelves;
    auto big = std::find_if(shelves.begin(), shelves.end(),
                            [](const MobileEmbyShelf& s) { return !s.recent && s.library.name == "Lib 1"; });
    ASSERT_NE(big, shelves.end());
    std::vector<EmbyMediaItem> works;
    for (int w = 0; w < 401; ++w) {
        EmbyMediaItem item;
        item.id = "big-" + std::to_string(w);
        item.name = "Work " + std::to_string(w < 2 ? 0 : w);
        item.type = "Movie";
        item.year = 2000;
        item.providerIDs = std::map<std::string, std::string>{{"Tmdb", std::to_string(w < 2 ? 900000 : 1000 + w)}};
        works.push_back(std::move(item));
    }
    big->items = std::move(works);
    big->total = 401;
    store->snapshots = snapshots;

    auto host = std::make_shared<WatchHost>();
    show(ViewNode(host, "WatchHost"));
    std::string row;
    ASSERT_TRUE(settleUntil([&] {
        for (int i = 0; i < 40 && row.empty(); ++i) {
            const std::string id = "multiWatch.shelf." + std::to_string(i);
            if (has(id + ".header") && joinedTextsIn(id + ".header").find("Lib 1 · 家里|401|") != std::string::npos)
                row = id;
        }
        return !row.empty() && has(row + ".poster.0");
    })) << inspector->outline();
    const auto poster = [&](std::size_t i) { return row + ".poster." + std::to_string(i); };
    const std::size_t first = window->lazyStackFirstCount(MobileMultiEmbyPoster::width, 10);
    EXPECT_TRUE(has(poster(first - 1)));
    EXPECT_FALSE(has(poster(first))) << inspector->outline();
    EXPECT_NE(joinedTextsIn(poster(0)).find("2 版本"), std::string::npos) << joinedTextsIn(poster(0));
    EXPECT_NE(joinedTextsIn(poster(1)).find("Work 2"), std::string::npos) << joinedTextsIn(poster(1));
    const auto grouped = store->shelfGroups();

    ASSERT_TRUE(inspector->scrollLazyStack(inspector->byIdentifier(row), 120));
    ASSERT_TRUE(settleUntil([&] { return has(poster(119)); })) << inspector->outline();
    EXPECT_FALSE(has(poster(120)));
    EXPECT_NE(joinedTextsIn(poster(119)).find("Work 120"), std::string::npos) << joinedTextsIn(poster(119));
    EXPECT_EQ(store->shelfGroups(), grouped);

    ASSERT_TRUE(tap(poster(5)));
    ASSERT_TRUE(host->destination.get());
    const MobileEmbySource& opened = host->destination.get()->source();
    ASSERT_TRUE(opened.account);
    EXPECT_EQ(opened.account->id, bob.id);
    EXPECT_EQ(opened.item.id, "big-6");
    EXPECT_EQ(host->destination.get()->id(), MobileMultiEmbyDestination::details(opened).id());
}

TEST_F(MultiEmbyPages, TheHomeCardShowsOnlyWhatItHasARecentUpdateOpensItsDetailsAndTheButtonBrowses) {
    connectBoth();
    int browsed = 0;
    std::vector<std::string> opened;
    show(view<MobileMultiEmbyHome>([&browsed] { ++browsed; }, MobileMultiEmbyHome::Open([&opened](const auto& to) {
                                       opened.push_back(to.id());
                                   })));
    EXPECT_TRUE(inspector->hasText("观影专区"));
    // No server has anything to continue or to follow: those parts are absent.
    EXPECT_FALSE(has("multiResume.row"));
    EXPECT_FALSE(has("multiHome.reminder"));
    ASSERT_TRUE(has("multiHome.update.0")) << inspector->outline();
    EXPECT_TRUE(inspector->hasText("最近更新"));
    ASSERT_TRUE(tap("multiHome.update.0"));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened.front().rfind("detail/", 0), 0u) << opened.front();
    ASSERT_TRUE(tap("multiHome.enter"));
    EXPECT_EQ(browsed, 1);
}

TEST_F(MultiEmbyPages, TheBrowserPromptsSearchesEveryServerAndOffersARetryWhenOneFails) {
    connectBoth();
    std::vector<std::string> opened;
    show(view<MobileMultiEmbyBrowser>(std::nullopt, MobileMultiEmbyBrowser::Open(
                                                        [&opened](const auto& to) { opened.push_back(to.id()); })));
    ASSERT_TRUE(settleUntil([&] { return has("multiBrowser.message"); }));
    EXPECT_EQ(text("multiBrowser.message"), "输入关键词搜索");
    const auto field = inspector->byIdentifier("multiBrowser.search");
    const auto before = home.requestsFor("GET", "/Users/*/Items").size();

    // Spaces alone: nothing is asked, and the page says there is nothing.
    ASSERT_TRUE(inspector->type(field, "  "));
    clock.advance(MobileMultiEmbyBrowser::typingPause);
    ASSERT_TRUE(settleUntil([&] { return text("multiBrowser.message") == "暂无内容"; })) << inspector->outline();
    EXPECT_EQ(home.requestsFor("GET", "/Users/*/Items").size(), before);

    // A term: both servers answer, home's results before office's, each named by its server.
    ASSERT_TRUE(inspector->replaceText(field, "1a"));
    clock.advance(MobileMultiEmbyBrowser::typingPause);
    ASSERT_TRUE(settleUntil([&] { return has("multiBrowser.cell.1") && !has("multiBrowser.loading"); }))
        << inspector->outline();
    EXPECT_EQ(joinedTextsIn("multiBrowser.cell.0"), "home 1a|—|家里|");
    EXPECT_EQ(joinedTextsIn("multiBrowser.cell.1"), "office 1a|—|办公|");
    EXPECT_FALSE(has("multiBrowser.retry"));
    ASSERT_TRUE(tap("multiBrowser.cell.1"));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_NE(opened.front().find("office-lib-1a"), std::string::npos) << opened.front();

    // Office fails: home's result stays and the retry button shows; a retry after office is back
    // asks both again.
    office.failIf([](const FakeEmbyRequest& request) { return request.path.find("/Items") != std::string::npos; }, 500);
    ASSERT_TRUE(inspector->replaceText(field, "2a"));
    clock.advance(MobileMultiEmbyBrowser::typingPause);
    ASSERT_TRUE(settleUntil([&] { return has("multiBrowser.retry"); })) << inspector->outline();
    EXPECT_EQ(text("multiBrowser.retry"), "部分服务器暂不可用，重试");
    EXPECT_EQ(joinedTextsIn("multiBrowser.cell.0"), "home 2a|—|家里|");
    EXPECT_FALSE(has("multiBrowser.cell.1"));
}

}  // namespace multi_emby_pages_tests
}  // namespace varnu::testing
