// The watch tab in a rendered window through the UI inspector, against the fake Emby server: the
// pages by state (not connected, home, library, search), the header and its menu, the search
// panel and its recent searches, the library's sort and filters with their empty texts, the Home
// page's routes, the continue preparation, the refresh gate of its life cycle, the catalog
// installation overlay and the Home page's watch block.
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "Platform/Foundation/URL.h"
#include "Platform/UI/Element.h"
#include "Platform/UI/Inspector.h"
#include "Platform/UI/State.h"
#include "Platform/UI/Window.h"
#include "VarnuIOS/catalog/DirectoryInstallationState.h"
#include "VarnuIOS/emby/library/EmbyPosterImageCache.h"
#include "VarnuIOS/look/AppTheme.h"
#include "VarnuIOS/watch/screens/DirectoryInstallationOverlay.h"
#include "VarnuIOS/watch/screens/MobileHomeWatchSection.h"
#include "VarnuIOS/watch/screens/WatchView.h"
#include "VarnuIOS/watch/views/EmbyHeroViewport.h"
#include "tests/VarnuIOS/emby/library/EmbyModelTestSupport.h"
#include "tests/VarnuIOS/watch/screens/WatchScreenTest.h"

namespace varnu::testing {
namespace {

using namespace platform::ui;

// Hosts the watch tab with the route binding a main shell would give it.
class WatchHost : public View {
public:
    explicit WatchHost(platform::UserDefaults* settings) : settings_(settings) {}
    Node body() override {
        if (!tabShown.get()) return Text("another tab");
        return view<WatchView>(route.binding(), settings_);
    }
    State<std::optional<MobileHomeWatchRoute>> route{this, std::nullopt};
    State<bool> tabShown{this, true};

private:
    platform::UserDefaults* settings_;
};

class WatchViewTest : public WatchScreenTest {
protected:
    void SetUp() override {
        EmbyModelTest::SetUp();
        makeModel();
    }
    void show() {
        host = std::make_shared<WatchHost>(defaults.get());
        showRoot(ViewNode(host, "WatchHost"));
    }
    std::string text(const std::string& identifier) { return inspector->value(inspector->byIdentifier(identifier)); }
    bool tap(const std::string& identifier) { return inspector->tap(inspector->byIdentifier(identifier)); }
    std::vector<std::string> textsIn(const std::string& identifier) {
        std::vector<std::string> out;
        std::function<void(const Element&)> walk = [&](const Element& e) {
            if ((e.kind() == NodeKind::text || e.kind() == NodeKind::label || e.kind() == NodeKind::button) &&
                !e.ownText().empty())
                out.push_back(e.ownText());
            for (const auto& child : e.children) walk(*child);
        };
        walk(inspector->element(inspector->byIdentifier(identifier)));
        return out;
    }
    bool shows(const std::string& identifier, const std::string& wanted) {
        for (const auto& t : textsIn(identifier)) {
            if (t.find(wanted) != std::string::npos) return true;
        }
        return false;
    }

    // The page signed in, on a model whose lists are grouped on `worker`, showing the libraries'
    // rows.
    void showWithHeldWorker() {
        EmbyModelServices withWorker = services();
        withWorker.worker = &worker;
        model = EmbyModel::make(client, EmbySessionStore{}, nullptr, true, withWorker);
        executor.runUntilIdle();
        signIn();
        model->noticeMessage = std::nullopt;
        show();
        ASSERT_TRUE(settleWithWorker([&] { return has("libraryRow.lib-films.header"); }));
    }
    bool settleWithWorker(const std::function<bool()>& condition) {
        return until([&] {
            inspector->settle();
            worker.runUntilIdle();
            inspector->settle();
            return condition();
        });
    }

    // The grouping worker of showWithHeldWorker(), run only when the test says so. A member, so
    // it outlives the model, which the tear-down runs and resets.
    platform::MainExecutor worker;
    std::shared_ptr<WatchHost> host;
};

TEST_F(WatchViewTest, SignedOutShowsTheCardAndOnlyTheOwnServersMenuItem) {
    show();
    EXPECT_TRUE(has("watch.notConnected"));
    // The token is kept in the keychain and backed up to the member's cloud backup too: the card
    // does not promise it stays on the device.
    EXPECT_TRUE(
        inspector->hasText("登录后可浏览媒体库、搜索、收藏、同步已看状态和播放进度。访问令牌保存在本机钥匙串，"
                           "并随 Emby 云备份保存在你的 Varnu 账号下。"));
    EXPECT_TRUE(has("watch.connect"));
    EXPECT_FALSE(has("watch.routeButton"));
    EXPECT_FALSE(has("watch.searchButton"));
    ASSERT_TRUE(tap("watch.more"));
    EXPECT_TRUE(has("watch.more.external"));
    EXPECT_FALSE(has("watch.more.search"));
    inspector->dismissTopLayer();
    ASSERT_TRUE(tap("watch.connectNow"));
    EXPECT_TRUE(has("emby.login"));
    // The gate follows the tab on screen in the active scene.
    EXPECT_TRUE(model->mobileRefresh.available);
}

// The tab shown again: the home's place goes out with the very update that shows its scroll view.
// Asked for once the view had appeared, it came an update later, after the page had drawn the home
// at its top; a press there met what the late move brought under it (a library's poster for the
// continue card).
TEST_F(WatchViewTest, TheHomeShownAgainGoesBackToItsPlaceWithTheUpdateThatShowsIt) {
    signIn();
    model->noticeMessage = std::nullopt;
    show();
    ASSERT_TRUE(settleUntil([&] { return has("watch.libraryHeading"); }));
    host->tabShown.set(false);
    inspector->settle();
    ASSERT_FALSE(has("watch.scroll"));
    model->watchScrollOffsets["home"] = 640;  // where the member left it
    const auto asked = [&] {
        const auto& requests = window->scrollRequests();
        return !requests.empty() && requests.back().targetId == "watch-top" && requests.back().offsetY == 640.0;
    };
    ASSERT_FALSE(asked());
    host->tabShown.set(true);
    window->renderPending();  // the update that shows the tab again, nothing run after it
    ASSERT_TRUE(has("watch.scroll"));
    EXPECT_TRUE(asked());
    // Asked once: the renders after it leave the place to the member.
    const auto sequence = window->scrollRequests().back().sequence;
    inspector->settle();
    EXPECT_EQ(window->scrollRequests().back().sequence, sequence);
}

TEST_F(WatchViewTest, HomeLibraryAndSearchPagesFollowTheFields) {
    signIn();
    model->noticeMessage = std::nullopt;  // "Emby 已连接" has been read
    show();
    ASSERT_TRUE(settleUntil([&] { return has("watch.libraryHeading"); }));
    std::string routeName = "主线路";
    for (const auto& route : *model->routes) {
        if (route.id == *model->activeRouteID) {
            routeName = route.name;
            break;
        }
    }
    EXPECT_TRUE(shows("watch.routeButton", routeName));
    // The heading counts the rows under it, the recently added one among them.
    const auto rows = model->libraryHomeRows();
    ASSERT_TRUE(std::any_of(rows.begin(), rows.end(),
                            [](const EmbyLibrary& row) { return row.id == EmbyModel::recentlyAddedLibraryID; }));
    EXPECT_TRUE(shows("watch.libraryHeading", std::to_string(rows.size()) + " 个"));
    ASSERT_TRUE(has("libraryRow.lib-films.header"));

    // A library: its title, the back control, its works; the filters narrow them.
    ASSERT_TRUE(tap("libraryRow.lib-films.header"));
    ASSERT_TRUE(settleUntil([&] { return has("watch.grid.cell.0"); }));
    EXPECT_EQ(text("watch.title"), "Films");
    EXPECT_TRUE(has("watch.back"));
    EXPECT_FALSE(has("watch.header"));
    EXPECT_TRUE(shows("watch.grid.heading", "最近更新"));
    ASSERT_TRUE(tap("watch.filter.uhd"));
    ASSERT_TRUE(tap("watch.filter.favorites"));
    inspector->settle();
    if (!has("watch.grid.cell.0")) {
        EXPECT_TRUE(shows("watch.grid.empty", "当前筛选无匹配，试试重置筛选"));
    }
    ASSERT_TRUE(tap("watch.resetFilters"));
    EXPECT_TRUE(has("watch.grid.cell.0"));
    // The home page was left unscrolled: at most its top is remembered for it.
    EXPECT_EQ(model->watchScrollOffsets.count("home") ? model->watchScrollOffsets.at("home") : 0.0, 0.0);

    // The floating search button leaves the library for the search page.
    ASSERT_TRUE(tap("watch.filter.hdr"));
    ASSERT_TRUE(tap("watch.searchButton"));
    EXPECT_FALSE(has("watch.back"));
    EXPECT_TRUE(has("watch.header"));
    EXPECT_TRUE(has("watch.closeSearch"));
    EXPECT_FALSE(has("watch.searchButton"));
    EXPECT_TRUE(shows("watch.grid.empty", "输入关键词后点击搜索"));
    EXPECT_TRUE(shows("watch.grid.heading", "搜索结果"));

    // Typing searches nothing; the return key does, and remembers the text.
    ASSERT_TRUE(inspector->type(inspector->byIdentifier("watch.searchField"), "Harbor"));
    EXPECT_EQ(*model->searchState, "idle");
    ASSERT_TRUE(inspector->submit(inspector->byIdentifier("watch.searchField")));
    ASSERT_TRUE(settleUntil([&] { return *model->searchState == "success" && has("watch.grid.cell.0"); }));
    EXPECT_TRUE(has("watch.recent.0"));
    EXPECT_TRUE(has("watch.searchClear"));

    // "关闭" clears the query and results and returns home.
    ASSERT_TRUE(tap("watch.closeSearch"));
    EXPECT_TRUE(model->searchQuery->empty());
    EXPECT_EQ(*model->searchState, "idle");
    EXPECT_TRUE(has("watch.libraryHeading"));

    // A recent search chip searches again; "清除" empties the list.
    ASSERT_TRUE(tap("watch.more"));
    ASSERT_TRUE(tap("watch.more.search"));
    ASSERT_TRUE(tap("watch.recent.0"));
    ASSERT_TRUE(settleUntil([&] { return *model->searchState == "success"; }));
    EXPECT_EQ(*model->searchQuery, "Harbor");
    ASSERT_TRUE(tap("watch.recentClear"));
    EXPECT_TRUE(model->recentSearches->empty());
    EXPECT_FALSE(defaults->stringArrayForKey(EmbyModel::recentSearchesKey));
}

// A library's grid is the list its home row has: gathered a slice at a time and grouped on the
// worker, never on the main executor. With the worker held, the main executor runs to idle and the
// page shows its progress view; once the worker has grouped the list, the page shows its works.
TEST_F(WatchViewTest, ALibraryGridIsGroupedOffTheMainExecutor) {
    ASSERT_NO_FATAL_FAILURE(showWithHeldWorker());

    // A library larger than one slice, changed so its list must be prepared again.
    EmbyItemLists lists = *model->libraryItemsByID;
    std::vector<EmbyMediaItem> films;
    for (int i = 0; i < 2500; ++i) {
        EmbyMediaItem film;
        film.id = "big-" + std::to_string(i);
        film.name = "Big " + std::to_string(i);
        film.type = "Movie";
        films.push_back(std::move(film));
    }
    lists["lib-films"] = films;
    model->setLibraryItemsByID(lists);
    ASSERT_TRUE(tap("libraryRow.lib-films.header"));
    inspector->settle();
    EXPECT_TRUE(has("watch.grid.preparing"));
    EXPECT_FALSE(has("watch.grid.cell.0"));
    // The main executor is not held: it runs to idle (jobs of other work, such as a poster the
    // sign-in's load fetched ahead coming in, run too) and the grid still waits on the worker.
    executor.runUntilIdle();
    inspector->settle();
    EXPECT_TRUE(has("watch.grid.preparing"));
    EXPECT_FALSE(has("watch.grid.cell.0"));
    EXPECT_GT(worker.pendingJobCount(), 0u);  // the grouping waits on the worker

    ASSERT_TRUE(settleWithWorker([&] { return has("watch.grid.cell.0"); }));
    EXPECT_FALSE(has("watch.grid.preparing"));
    const auto* prepared = model->preparedLibraryItems("lib-films", EmbyMediaSort::recent, false);
    ASSERT_NE(prepared, nullptr);
    EXPECT_TRUE(shows("watch.grid.heading", std::to_string(prepared->size()) + " 部"));
}

// The home measures a row by the list the model holds for it, and a look-up of one never starts
// preparing it: asked only for a look, the model leaves the worker idle and the list unprepared.
// Once prepared (asked for by a row that shows it), the look-up finds the same list, and only in
// the order it was prepared in.
TEST_F(WatchViewTest, AListsLookUpFindsOnlyAPreparedListAndNeverPreparesOne) {
    EmbyModelServices withWorker = services();
    withWorker.worker = &worker;
    model = EmbyModel::make(client, EmbySessionStore{}, nullptr, true, withWorker);
    executor.runUntilIdle();
    signIn();
    for (const std::string& id : {std::string("lib-films"), std::string(EmbyModel::recentlyAddedLibraryID)}) {
        SCOPED_TRACE(id);
        const auto settled = [&] {
            executor.runUntilIdle();
            worker.runUntilIdle();
            executor.runUntilIdle();
        };
        settled();
        const std::uint64_t prepared = *model->preparedLists;
        EXPECT_EQ(model->heldLibraryItems(id, EmbyMediaSort::recent, false), nullptr);
        EXPECT_EQ(worker.pendingJobCount(), 0u);
        settled();
        EXPECT_EQ(*model->preparedLists, prepared);
        EXPECT_EQ(model->heldLibraryItems(id, EmbyMediaSort::recent, false), nullptr);

        EXPECT_EQ(model->preparedLibraryItems(id, EmbyMediaSort::recent, false), nullptr);
        ASSERT_TRUE(until([&] {
            worker.runUntilIdle();
            return model->preparedLibraryItems(id, EmbyMediaSort::recent, false) != nullptr;
        }));
        const auto* held = model->heldLibraryItems(id, EmbyMediaSort::recent, false);
        ASSERT_NE(held, nullptr);
        EXPECT_EQ(held, model->preparedLibraryItems(id, EmbyMediaSort::recent, false));
        EXPECT_FALSE(held->empty());
        EXPECT_EQ(model->heldLibraryItems(id, EmbyMediaSort::recent, true), nullptr);
        EXPECT_EQ(model->heldLibraryItems(id, EmbyMediaSort::name, false), nullptr);
    }
}

// A library's grid on screen keeps its cells while the model's held lists are written again: the
// same lists (a reload that found what the model holds) are neither grouped again nor shown anew,
// and a change of another library, which has every list prepared again, leaves the grid showing
// its list (no progress view in its place) until the new one is there, the same groups in the
// same cells. A cell pressed meanwhile opens its detail page.
TEST_F(WatchViewTest, AGridOnScreenKeepsItsCellsWhileTheHeldListsAreWrittenAgain) {
    ASSERT_NO_FATAL_FAILURE(showWithHeldWorker());
    ASSERT_TRUE(tap("libraryRow.lib-films.header"));
    ASSERT_TRUE(settleWithWorker([&] { return has("watch.grid.cell.1") && !*model->busy; }));
    const std::string cell = inspector->byIdentifier("watch.grid.cell.1").id;
    const std::string heading = text("watch.grid.heading");

    // Held lists equal to the model's, in lists of their own (not the same shared ones).
    auto sameLists = [&] {
        EmbyItemLists lists;
        for (const auto& [id, list] : *model->libraryItemsByID) lists.emplace(id, list.items());
        return lists;
    };
    const EmbyItemLists held = sameLists();
    struct Case {
        const char* name;
        std::function<void()> write;
        bool preparedAgain;
    };
    const std::vector<Case> cases = {
        {"the same lists written again",
         [&] {
             model->setLibraries(std::vector<EmbyLibrary>(*model->libraries));
             model->setLibraryItemsByID(sameLists());
             model->setFavorites(std::vector<EmbyMediaItem>(*model->favorites));
         },
         false},
        {"another library changed",
         [&] {
             EmbyItemLists lists = sameLists();
             std::vector<EmbyMediaItem> shows = lists["lib-shows"];
             EmbyMediaItem added;
             added.id = "series-added";
             added.name = "Added Series";
             added.type = "Series";
             shows.push_back(std::move(added));
             lists["lib-shows"] = std::move(shows);
             model->setLibraryItemsByID(std::move(lists));
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto* before = model->preparedLibraryItems("lib-films", EmbyMediaSort::recent, false);
        ASSERT_NE(before, nullptr);
        c.write();
        inspector->settle();  // drawn before the worker has grouped anything
        EXPECT_EQ(model->preparedLibraryItems("lib-films", EmbyMediaSort::recent, false) == nullptr, c.preparedAgain);
        EXPECT_EQ(worker.pendingJobCount() > 0, c.preparedAgain);
        EXPECT_FALSE(has("watch.grid.preparing"));
        ASSERT_TRUE(has("watch.grid.cell.1"));
        EXPECT_EQ(inspector->byIdentifier("watch.grid.cell.1").id, cell);
        EXPECT_EQ(text("watch.grid.heading"), heading);
        ASSERT_TRUE(settleWithWorker(
            [&] { return model->preparedLibraryItems("lib-films", EmbyMediaSort::recent, false) != nullptr; }));
        EXPECT_EQ(inspector->byIdentifier("watch.grid.cell.1").id, cell);
        EXPECT_EQ(text("watch.grid.heading"), heading);
    }

    // Pressed while its list is prepared again, a cell opens its detail page.
    model->setLibraryItemsByID(held);
    inspector->settle();
    ASSERT_EQ(model->preparedLibraryItems("lib-films", EmbyMediaSort::recent, false), nullptr);
    ASSERT_TRUE(has("watch.grid.cell.1"));
    ASSERT_TRUE(tap("watch.grid.cell.1"));
    EXPECT_TRUE(settleWithWorker([&] { return has("detail.page"); }));
}

// Choosing a library fills the model's items a slice at a time between the main executor's other
// jobs and publishes them whole once gathered: a job queued beside the choice runs again and again
// before they are there, and never sees a part of them. The items are those the library shows.
TEST_F(WatchViewTest, ChoosingALibraryFillsItsItemsASliceAtATime) {
    signIn();
    model->noticeMessage = std::nullopt;
    show();
    ASSERT_TRUE(settleUntil([&] { return has("libraryRow.lib-films.header"); }));
    EmbyItemLists lists = *model->libraryItemsByID;
    std::vector<EmbyMediaItem> films = lists["lib-films"];
    for (int i = 0; i < 4500; ++i) {
        EmbyMediaItem film;
        film.id = "big-" + std::to_string(i);
        film.name = i % 3 == 0 ? "Show S01E0" + std::to_string(i % 9 + 1) : "Big " + std::to_string(i);
        film.type = "Movie";
        films.push_back(std::move(film));
    }
    lists["lib-films"] = std::move(films);
    model->setLibraryItemsByID(lists);
    struct Case {
        const char* name;
        std::string library;
        bool byTap;  // through the row's header, else the model's choice alone
    };
    const std::vector<Case> cases = {
        {"a library's row", "lib-films", true},
        {"the recently added library", EmbyModel::recentlyAddedLibraryID, false},
        {"the classified series", EmbyModel::classifiedSeriesLibraryID, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        inspector->settle();
        model->setItems({});
        const std::vector<EmbyMediaItem> expected = model->libraryItems(c.library);
        ASSERT_FALSE(expected.empty());
        model->setItems({});
        int emptyRuns = 0;
        bool probed = false;  // the probe saw the items and queued itself no more
        std::vector<std::size_t> seen;
        std::function<void()> probe = [&] {
            seen.push_back(model->items->size());
            if (!model->items->empty()) {
                probed = true;
                return;
            }
            ++emptyRuns;
            executor.enqueue(probe);
        };
        executor.enqueue(probe);  // queued before the choice's first job
        if (c.byTap) {
            ASSERT_TRUE(tap("libraryRow." + c.library + ".header"));
        } else {
            platform::spawn(executor, model->selectLibrary(c.library));
        }
        ASSERT_TRUE(until([&] { return probed; }));
        EXPECT_GE(emptyRuns, 3);
        for (std::size_t size : seen) EXPECT_TRUE(size == 0 || size == expected.size()) << size;
        ASSERT_EQ(model->items->size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_EQ((*model->items)[i].id, expected[i].id) << i;
    }
}

TEST_F(WatchViewTest, SortSheetStoresTheChoiceAndOpensTheLibrarySettingsAfterClosing) {
    signIn();
    model->noticeMessage = std::nullopt;  // "Emby 已连接" has been read
    show();
    ASSERT_TRUE(tap("watch.more"));
    ASSERT_TRUE(tap("watch.more.sort"));
    ASSERT_TRUE(has("watch.sortSheet"));
    ASSERT_TRUE(tap("watch.sortSheet.year"));
    EXPECT_EQ(defaults->stringForKey(WatchView::mediaSortKey), std::optional<std::string>("year"));
    EXPECT_TRUE(has("watch.sortSheet"));
    ASSERT_TRUE(tap("watch.sortSheet.done"));
    EXPECT_FALSE(has("watch.sortSheet"));
    EXPECT_FALSE(has("emby.librarySettings"));
    ASSERT_TRUE(tap("watch.more"));
    ASSERT_TRUE(tap("watch.more.sort"));
    ASSERT_TRUE(tap("watch.sortSheet.libraries"));
    inspector->settle();
    EXPECT_FALSE(has("watch.sortSheet"));
    EXPECT_EQ(inspector->layerTitles().size(), 1u);
    // Unknown stored sort texts act as "recent".
    EXPECT_EQ(WatchView::sortFromRaw("rating"), EmbyMediaSort::recent);
    EXPECT_EQ(WatchView::sortDisplayName(WatchView::sortFromRaw("rating")), "最近添加");
}

TEST_F(WatchViewTest, HomeRoutesActOnlyForTheActiveSession) {
    signIn();
    model->noticeMessage = std::nullopt;  // "Emby 已连接" has been read
    show();
    // Another session (another token): consumed, nothing happens.
    EmbySession other = *model->activeSession();
    other.accessToken = "token-old";
    EmbyMediaItem film;
    film.id = "film-1";
    film.name = "The Quiet Harbor";
    film.type = "Movie";
    host->route.set(MobileHomeWatchRoute{platform::UUID(), MobileHomeWatchDestination::details(film), other});
    inspector->settle();
    EXPECT_FALSE(host->route.get());
    EXPECT_FALSE(has("detail.page"));
    // The active session: the detail cover opens.
    host->route.set(
        MobileHomeWatchRoute{platform::UUID(), MobileHomeWatchDestination::details(film), model->activeSession()});
    ASSERT_TRUE(settleUntil([&] { return has("detail.page"); }));
    EXPECT_FALSE(host->route.get());
}

TEST_F(WatchViewTest, AContinuePreparationCancelledOpensNoPlayer) {
    signIn();
    model->noticeMessage = std::nullopt;  // "Emby 已连接" has been read
    show();
    EmbyHistoryEntry entry;
    entry.item.id = "film-1";
    entry.item.name = "The Quiet Harbor";
    entry.item.type = "Episode";
    entry.item.seriesName = "Some Show";
    entry.item.seriesID = "series-1";
    entry.item.parentIndexNumber = 1;
    entry.item.indexNumber = 1;
    entry.positionMilliseconds = 60000;
    entry.durationMilliseconds = 7200000;
    // The preparation's requests (the copies of the work, the item) answer late.
    emby.setRouteDelay(0, std::chrono::milliseconds(1500));
    host->route.set(
        MobileHomeWatchRoute{platform::UUID(), MobileHomeWatchDestination::resume(entry), model->activeSession()});
    inspector->settle();
    ASSERT_TRUE(has("watch.continueOverlay"));
    EXPECT_TRUE(model->mobileRefresh.playing);
    ASSERT_TRUE(tap("watch.continueCancel"));
    EXPECT_FALSE(has("watch.continueOverlay"));
    EXPECT_FALSE(model->mobileRefresh.playing);
    // What the preparation finds later opens nothing.
    settleUntil([&] { return emby.requestCount() > 0 && executor.pendingJobCount() == 0; });
    clock.advance(std::chrono::seconds(1));
    inspector->settle();
    EXPECT_FALSE(has("player.screen"));
}

TEST_F(WatchViewTest, InstallationOverlayCardPillAndClose) {
    signIn();
    model->noticeMessage = std::nullopt;  // "Emby 已连接" has been read
    show();
    auto state = model->hybridCatalog.installation;
    EXPECT_FALSE(has("catalogInstall.card"));
    state->visible = true;  // not active: nothing
    inspector->settle();
    EXPECT_FALSE(has("catalogInstall.card"));
    state->beginChecking(true);
    state->updateProgress(120, 480);
    inspector->settle();
    ASSERT_TRUE(has("catalogInstall.card"));
    EXPECT_TRUE(shows("catalogInstall.card", "首次安装影视数据库"));
    EXPECT_EQ(text("catalogInstall.count"), "已校验 120 / 480 个作品");
    ASSERT_TRUE(tap("catalogInstall.close"));
    ASSERT_TRUE(has("catalogInstall.pill"));
    state->markComplete();
    inspector->settle();
    EXPECT_TRUE(has("catalogInstall.pill"));
    ASSERT_TRUE(tap("catalogInstall.pill"));
    ASSERT_TRUE(tap("catalogInstall.close"));
    EXPECT_FALSE(*state->active);
    EXPECT_FALSE(has("catalogInstall.pill"));
}

TEST_F(WatchViewTest, LeavingTheTabClosesTheGate) {
    signIn();
    model->noticeMessage = std::nullopt;  // "Emby 已连接" has been read
    show();
    EXPECT_TRUE(model->mobileRefresh.available);
    model->mobileRefresh.scrolling = true;
    host->tabShown.set(false);
    inspector->settle();
    EXPECT_FALSE(model->mobileRefresh.available);
    EXPECT_FALSE(model->mobileRefresh.scrolling);
}

TEST_F(WatchViewTest, ALocalFilePickedWithoutSignInReachesThePlayerAndOtherTypesAreRefused) {
    ::setenv("VARNU_HOME", scratch.path().c_str(), 1);
    show();
    auto openImporter = [&] {
        EXPECT_TRUE(tap("watch.localMedia.open"));
        EXPECT_TRUE(has("watch.localMedia.file"));
    };
    auto fileShown = [&]() -> std::string {
        for (const auto& m : inspector->element(inspector->byIdentifier("watch.localPlayer")).node->modifiers) {
            if (m.kind == ModifierKind::attribute && m.name == "file") return m.value;
        }
        return {};
    };
    // What the importer refuses, whatever the browser let through: another type, no extension,
    // a name that tries to leave the folder, a file the window delivered without bytes.
    struct Refused {
        std::string name, bytes, message;
    };
    for (const Refused& c : {Refused{"notes.txt", "text", "本地媒体选择失败：不支持的文件类型"},
                             Refused{"movie", "data", "本地媒体选择失败：不支持的文件类型"},
                             Refused{"../../escape.sh", "#!", "本地媒体选择失败：不支持的文件类型"},
                             Refused{"huge.mkv", "", "本地媒体选择失败：文件为空或过大"}}) {
        openImporter();
        ASSERT_TRUE(inspector->pickFile(inspector->byIdentifier("watch.localMedia.file"), c.bytes, c.name)) << c.name;
        inspector->settle();
        EXPECT_EQ(model->errorMessage.get(), std::optional<std::string>(c.message)) << c.name;
        EXPECT_FALSE(has("watch.localPlayer")) << c.name;
        ASSERT_TRUE(tap("watch.alert.ok"));
        EXPECT_FALSE(model->errorMessage->has_value());
    }
    EXPECT_FALSE(std::filesystem::exists(scratch.path() / "escape.sh"));

    // A media file (upper-case extension too) opens the local player on a copy of its bytes; a
    // second pick replaces the first copy and presents the player anew.
    std::string first;
    for (const std::string& name : {std::string("Harbor.MKV"), std::string("Harbor.mkv")}) {
        openImporter();
        const std::string bytes = "\x1a\x45\xdf\xa3 " + name;
        ASSERT_TRUE(inspector->pickFile(inspector->byIdentifier("watch.localMedia.file"), bytes, name));
        ASSERT_TRUE(settleUntil([&] { return has("watch.localPlayer"); })) << name;
        EXPECT_FALSE(has("watch.localMedia"));
        const std::string url = fileShown();
        ASSERT_EQ(url.rfind("file://", 0), 0u) << url;
        const std::filesystem::path path = platform::URL::parse(url)->path();
        EXPECT_EQ(path.extension(), ".mkv");
        EXPECT_EQ(path.parent_path(), WatchView::localMediaDirectory());
        std::ifstream in(path, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes);
        EXPECT_NE(url, first);
        if (!first.empty()) {
            EXPECT_FALSE(std::filesystem::exists(platform::URL::parse(first)->path()));
        }
        first = url;
        ASSERT_TRUE(tap("watch.localPlayer.close"));
        EXPECT_FALSE(has("watch.localPlayer"));
    }
    EXPECT_FALSE(model->errorMessage->has_value());
    ::unsetenv("VARNU_HOME");
}

// The home page alone, its hero's room open while `pending`, telling the content where it stands.
class HomePageHost : public View {
public:
    explicit HomePageHost(std::shared_ptr<EmbyModel> model) : model_(std::move(model)) {}
    Node body() override {
        EmbyHeroViewport::Inputs in;
        in.model = model_;
        in.isHome = true;
        in.index = index.binding();
        in.atTop = atTop.binding();
        in.rotationPaused = paused.binding();
        in.tone = AppTheme::pageBackground();
        Node rows = Fill(AppTheme::ink());
        rows.frame(std::nullopt, 3000);
        in.content = rows;
        in.onGeometry = [told = told](const ScrollGeometry& geometry) { told->push_back(geometry); };
        in.heroPending = pending.get();
        return ViewNode(std::make_shared<EmbyHeroViewport>(std::move(in)), "EmbyHeroViewport");
    }
    State<bool> pending{this, true};
    State<int> index{this, 0};
    State<bool> atTop{this, true};
    State<bool> paused{this, false};
    std::shared_ptr<std::vector<ScrollGeometry>> told = std::make_shared<std::vector<ScrollGeometry>>();

private:
    std::shared_ptr<EmbyModel> model_;
};

// The rows are built for where the content stands in sight. The hero's room closing (the hero known
// to be none) moves the content up with no scroll, which the scroll view does not report: the
// content hears its new place from the page, as a scroll to the same place would tell it.
TEST_F(WatchViewTest, TheContentHearsItsPlaceWhenTheHerosRoomClosesWithoutAScroll) {
    auto page = std::make_shared<HomePageHost>(model);
    showRoot(ViewNode(page, "HomePageHost"));
    const auto scroll = inspector->byIdentifier("watch.scroll");
    ASSERT_TRUE(window->reportScroll(scroll.id, ScrollPhase::idle, ScrollGeometry{3400, 0, 844, 390}));
    inspector->settle();
    ASSERT_FALSE(page->told->empty());
    const ScrollGeometry underTheRoom = page->told->back();
    EXPECT_LT(underTheRoom.contentOffsetY, -300);  // the content starts below the hero's room

    page->pending.set(false);
    inspector->settle();
    ASSERT_FALSE(page->told->empty());
    const ScrollGeometry closed = page->told->back();
    EXPECT_GT(closed.contentOffsetY, underTheRoom.contentOffsetY);
    EXPECT_EQ(closed.contentHeight, underTheRoom.contentHeight);  // the content itself is as it was
    EXPECT_EQ(closed.containerHeight, 844);

    // What a scroll to the same place tells now: the same place.
    const double room = closed.contentOffsetY - underTheRoom.contentOffsetY;
    ASSERT_TRUE(window->reportScroll(scroll.id, ScrollPhase::idle, ScrollGeometry{3400 - room, 1, 844, 390}));
    ASSERT_TRUE(window->reportScroll(scroll.id, ScrollPhase::idle, ScrollGeometry{3400 - room, 0, 844, 390}));
    inspector->settle();
    EXPECT_EQ(page->told->back(), closed);
}

TEST_F(WatchViewTest, APullReloadsTheLibrariesOnceAtATime) {
    signIn();
    model->noticeMessage = std::nullopt;  // "Emby 已连接" has been read
    show();
    ASSERT_TRUE(settleUntil([&] { return has("watch.libraryHeading"); }));
    const std::size_t before = emby.requestsFor("GET", "/Users/*/Views").size();
    // The reload answers late: a second pull meanwhile starts nothing.
    emby.setRouteDelay(0, std::chrono::milliseconds(600));
    quietBeforeTearDown = std::chrono::milliseconds(1500);
    const std::string inside = inspector->byIdentifier("watch.home").id;
    ASSERT_TRUE(window->refresh(inside));
    EXPECT_FALSE(window->refresh(inside));
    ASSERT_TRUE(settleUntil([&] { return emby.requestsFor("GET", "/Users/*/Views").size() > before; }));
    ASSERT_TRUE(settleUntil([&] { return window->refresh(inspector->byIdentifier("watch.home").id); }));
    EXPECT_TRUE(settleUntil([&] { return emby.requestsFor("GET", "/Users/*/Views").size() >= before + 2; }));
    // The second reload is answered late too: the test ends once it is over, not while it waits.
    EXPECT_TRUE(settleUntil([&] { return !window->isRefreshing(inspector->byIdentifier("watch.home").id); }));
}

TEST(WatchViewLocalMedia, TheImporterOffersVideoAndTheSeventeenExtensions) {
    const auto& types = WatchView::localMediaContentTypes();
    EXPECT_EQ(types.front(), "video/*");
    EXPECT_EQ(types.size(), 18u);
    EXPECT_EQ(WatchView::localMediaExtensions().size(), 17u);
    for (const char* each : {".mkv", ".iso", ".m2ts", ".mpls", ".m3u8"})
        EXPECT_NE(std::find(types.begin(), types.end(), each), types.end()) << each;
}

// --- The Home page's watch block ----------------------------------------------------------------------------

TEST(MobileHomeWatchSectionTexts, RemainingTimeProgressAndEpisodeLabels) {
    EXPECT_EQ(playbackTimeText(59999), "00:59");
    EXPECT_EQ(playbackTimeText(3600000), "01:00:00");
    EXPECT_EQ(playbackTimeText(-5000), "00:00");
    auto entry = [](std::int64_t position, std::int64_t duration) {
        EmbyHistoryEntry e;
        e.positionMilliseconds = position;
        e.durationMilliseconds = duration;
        return e;
    };
    EXPECT_EQ(MobileHomeWatchSection::remainingText(entry(0, 59999)), "剩余 00:59");
    EXPECT_EQ(MobileHomeWatchSection::remainingText(entry(5000, 5000)), "可继续");
    EXPECT_EQ(MobileHomeWatchSection::remainingText(entry(INT64_MIN, INT64_MAX)), "可继续");
    EXPECT_DOUBLE_EQ(MobileHomeWatchSection::progress(entry(0, 0)), 0);
    EXPECT_DOUBLE_EQ(MobileHomeWatchSection::progress(entry(-10, 100)), 0);
    EXPECT_DOUBLE_EQ(MobileHomeWatchSection::progress(entry(150, 100)), 1);
    struct Case {
        std::optional<std::int64_t> season;
        std::int64_t episode;
        std::string label;
    } cases[] = {{2, 5, "第 2 季 · 第 5 集"},
                 {2023, 3, "2023 年 · 第 3 集"},
                 {1899, 3, "第 1899 季 · 第 3 集"},
                 {0, 1, "第 0 季 · 第 1 集"},
                 {1, 0, "Pilot"},
                 {std::nullopt, 4, "Pilot"}};
    for (const auto& c : cases) {
        EmbyMediaItem item;
        item.name = "Pilot";
        item.type = "Episode";
        item.parentIndexNumber = c.season;
        item.indexNumber = c.episode;
        EXPECT_EQ(MobileHomeWatchSection::episodeLabel(item), c.label);
    }
}

class WatchSectionHost : public View {
public:
    WatchSectionHost(std::shared_ptr<MobileHomeWatchFeed> feed, std::vector<MobileHomeWatchDestination>* emitted)
        : feed_(std::move(feed)), emitted_(emitted) {}
    Node body() override {
        auto emitted = emitted_;
        return view<MobileHomeWatchSection>(feed_,
                                            [emitted](const MobileHomeWatchDestination& d) { emitted->push_back(d); });
    }

private:
    std::shared_ptr<MobileHomeWatchFeed> feed_;
    std::vector<MobileHomeWatchDestination>* emitted_;
};

TEST_F(WatchViewTest, HomeBlockInvitesToConnectThenShowsUpdatesAndEmitsDestinations) {
    auto feed = std::make_shared<MobileHomeWatchFeed>();
    std::vector<MobileHomeWatchDestination> emitted;
    auto make = [&] { showRoot(ViewNode(std::make_shared<WatchSectionHost>(feed, &emitted), "WatchSectionHost")); };
    make();
    EXPECT_TRUE(has("homeWatch.invite"));
    ASSERT_TRUE(tap("homeWatch.enter"));
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_EQ(emitted.back().kind, MobileHomeWatchDestination::Kind::connect);
    EXPECT_TRUE(emby.requestsFor("GET", "/Users/*/Items").empty());

    emby.addItem(platform::JSON{{"Id", "up-1"},
                                {"Name", "Episode 5"},
                                {"Type", "Episode"},
                                {"ParentId", "lib-shows"},
                                {"SeriesId", "up-series"},
                                {"SeriesName", "Update Show"},
                                {"ParentIndexNumber", 2},
                                {"IndexNumber", 5}});
    signIn();
    inspector->settle();
    ASSERT_TRUE(settleUntil([&] { return has("homeWatch.update.0"); }));
    bool labelled = false;
    for (int i = 0; i < 8 && has("homeWatch.update." + std::to_string(i)); ++i)
        labelled = labelled || shows("homeWatch.update." + std::to_string(i), "第 2 季 · 第 5 集");
    EXPECT_TRUE(labelled) << ::testing::PrintToString(textsIn("homeWatch"));
    ASSERT_TRUE(tap("homeWatch.update.0"));
    EXPECT_EQ(emitted.back().kind, MobileHomeWatchDestination::Kind::details);
    ASSERT_TRUE(tap("homeWatch.enter"));
    EXPECT_EQ(emitted.back().kind, MobileHomeWatchDestination::Kind::browser);
}

}  // namespace
}  // namespace varnu::testing
