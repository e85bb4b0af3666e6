// The member's shelf layout: the merged and ordered shelves of all servers, the edits with their
// stored form and debounced upload on the injected clock, and the exchange with the portal's
// library-order document (other layouts' entries passed through, remote-only entries adopted, an
// answer overtaken by an edit dropped, failures reported and retried).
#include <algorithm>
#include <chrono>

#include "Platform/Concurrency/ThreadPool.h"
#include "Platform/Foundation/UserDefaults.h"
#include "VarnuIOS/model/emby/EmbyMediaGroup.h"
#include "VarnuIOS/multiemby/MobileEmbyShelfGroups.h"
#include "tests/VarnuIOS/multiemby/MultiEmbyTestSupport.h"

namespace varnu::testing {
namespace mobile_multi_emby_layout_tests {

using namespace std::chrono_literals;
using platform::JSON;

const MobileEmbyAccount first{*platform::UUID::fromString("11111111-1111-1111-1111-111111111111"), "s1", "u",
                              "https://a/emby", "A"};
const MobileEmbyAccount second{*platform::UUID::fromString("22222222-2222-2222-2222-222222222222"), "s2", "u",
                               "https://b/emby", "B"};
const std::string A = "11111111-1111-1111-1111-111111111111";
const std::string B = "22222222-2222-2222-2222-222222222222";

MobileEmbyShelf shelf(std::optional<MobileEmbyAccount> account, std::string library, bool recent = false) {
    return MobileEmbyShelf{std::move(account), EmbyLibrary{library, library, ""}, {}, std::nullopt, recent};
}

class MultiEmbyLayout : public MultiEmbyTest {
protected:
    void SetUp() override {
        MultiEmbyTest::SetUp();
        load();  // member 7
        MobileMultiEmbyStore::Snapshot builtIn;
        builtIn.shelves = {shelf(std::nullopt, "varnu.virtual.recently-added", true), shelf(std::nullopt, "films")};
        store->native = builtIn;
        MobileMultiEmbyStore::Snapshot a, b;
        a.shelves = {shelf(first, "varnu.virtual.recently-added", true), shelf(first, "films"), shelf(first, "shows")};
        b.shelves = {shelf(second, "varnu.virtual.recently-added", true), shelf(second, "films")};
        store->accounts = std::vector<MobileEmbyAccount>{first, second};
        store->snapshots = std::map<platform::UUID, MobileMultiEmbyStore::Snapshot>{{first.id, a}, {second.id, b}};
    }
    std::vector<std::string> arranged(bool includeHidden = false) {
        std::vector<std::string> ids;
        for (const auto& s : store->shelves(includeHidden)) ids.push_back(s.id());
        return ids;
    }
    bool pending() { return defaults->boolForKey(MobileMultiEmbyStore::layoutKey(7, ".pending")); }
    // Lets the upload task run its requests until it waits on the clock again or ends.
    void settle() {
        ASSERT_TRUE(until(
            [&] { return !store->layoutTask || store->layoutTask->isFinished() || clock.pendingTimerCount() > 0; }));
    }
    std::size_t posts() { return portal.mediaLibraryOrderWrites().size(); }
};

TEST_F(MultiEmbyLayout, TheShelvesOfAllServersInTheMembersOrder) {
    const std::string recentV = "varnu/varnu.virtual.recently-added", filmsV = "varnu/films";
    const std::string recentA = A + "/varnu.virtual.recently-added", filmsA = A + "/films", showsA = A + "/shows";
    const std::string recentB = B + "/varnu.virtual.recently-added", filmsB = B + "/films";
    struct Case {
        const char* name;
        std::vector<std::string> order;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases{
        {"nothing placed: every recent shelf first", {}, {recentV, recentA, recentB, filmsV, filmsA, showsA, filmsB}},
        {"a placed recent shelf between library shelves stays there",
         {filmsA, recentA},
         {recentV, recentB, filmsA, recentA, filmsV, showsA, filmsB}},
        {"unplaced recent shelves follow the placed ones at the top",
         {recentA, filmsB},
         {recentA, recentV, recentB, filmsB, filmsV, filmsA, showsA}},
        {"a placed shelf that is not loaded is skipped",
         {"gone/1", filmsB},
         {recentV, recentA, recentB, filmsB, filmsV, filmsA, showsA}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store->order = c.order;
        EXPECT_EQ(arranged(), c.expected);
    }
    store->order = std::vector<std::string>{};
    store->hidden = std::set<std::string>{filmsV};
    EXPECT_EQ(arranged(), (std::vector<std::string>{recentV, recentA, recentB, filmsA, showsA, filmsB}));
    EXPECT_EQ(arranged(true).size(), 7u);

    // A server that lists one library twice: the first when placed, both when not.
    MobileMultiEmbyStore::Snapshot twice;
    twice.shelves = {shelf(second, "films"), shelf(second, "films")};
    twice.shelves[1].items = {EmbyMediaItem{}};
    store->snapshots.modify([&](auto& all) { all[second.id] = twice; });
    store->hidden = std::set<std::string>{};
    auto unplaced = store->shelves(false);
    EXPECT_EQ(std::count_if(unplaced.begin(), unplaced.end(),
                            [&](const MobileEmbyShelf& s) { return s.id() == filmsB; }),
              2);
    store->order = std::vector<std::string>{filmsB};
    auto placed = store->shelves(false);
    EXPECT_EQ(std::count_if(placed.begin(), placed.end(), [&](const MobileEmbyShelf& s) { return s.id() == filmsB; }),
              1);
    auto found = std::find_if(placed.begin(), placed.end(), [&](const MobileEmbyShelf& s) { return s.id() == filmsB; });
    ASSERT_NE(found, placed.end());
    EXPECT_TRUE(found->items.empty());
}

TEST_F(MultiEmbyLayout, TheBuiltShelvesAreSharedUntilWhatTheyAreMadeOfChanges) {
    const auto shown = store->arrangedShelves(false);
    EXPECT_EQ(store->arrangedShelves(false), shown);
    EXPECT_EQ(shown->size(), 7u);
    // An unrelated field leaves the list as it is.
    store->error = std::string("x");
    EXPECT_EQ(store->arrangedShelves(false), shown);

    // The community's server gains items, then an account goes: each shows at the next ask, and a
    // list handed out before stays as it was.
    MobileMultiEmbyStore::Snapshot builtIn = *store->native;
    std::vector<EmbyMediaItem> more = builtIn.shelves[1].items;
    more.push_back(EmbyMediaItem{});
    builtIn.shelves[1].items = std::move(more);
    store->native = builtIn;
    const auto grown = store->arrangedShelves(false);
    ASSERT_NE(grown, shown);
    const auto films = [](const std::vector<MobileEmbyShelf>& list) {
        return std::find_if(list.begin(), list.end(), [](const MobileEmbyShelf& s) { return s.id() == "varnu/films"; });
    };
    EXPECT_EQ(films(*grown)->items.size(), 1u);
    EXPECT_TRUE(films(*shown)->items.empty());
    store->accounts = std::vector<MobileEmbyAccount>{first};
    EXPECT_EQ(arranged(true),
              (std::vector<std::string>{"varnu/varnu.virtual.recently-added", A + "/varnu.virtual.recently-added",
                                        "varnu/films", A + "/films", A + "/shows"}));
    EXPECT_EQ(grown->size(), 7u);
}

// A film known by its tmdb id, found in `copies` versions (one item each).
std::vector<EmbyMediaItem> filmCopies(const std::string& id, const std::string& tmdb, int copies) {
    std::vector<EmbyMediaItem> items;
    for (int i = 0; i < copies; ++i) {
        EmbyMediaItem item;
        item.id = id + "-" + std::to_string(i);
        item.name = "Film " + tmdb;
        item.type = "Movie";
        item.year = 2001;
        item.providerIDs = std::map<std::string, std::string>{{"Tmdb", tmdb}};
        items.push_back(std::move(item));
    }
    return items;
}

// The posters of the visible shelves: each shelf's items grouped as any list of them is, once
// per shelf and list; a rebuilt list keeps the groups of the shelves it holds unchanged, and
// groups the changed ones anew. With the models' worker every shelf is grouped there.
TEST_F(MultiEmbyLayout, EachShelfIsGroupedOnceAndAnUnchangedShelfKeepsItsGroups) {
    MobileMultiEmbyStore::Snapshot builtIn = *store->native;
    std::vector<EmbyMediaItem> copies = filmCopies("a", "1", 2);
    for (auto& item : filmCopies("b", "2", 1)) copies.push_back(item);
    builtIn.shelves[1].items = std::move(copies);
    store->native = builtIn;

    const auto grouped = store->shelfGroups();
    const auto shelves = store->arrangedShelves(false);
    ASSERT_EQ(grouped->shelves(), shelves);
    EXPECT_EQ(store->shelfGroups(), grouped) << "the same object until the list is rebuilt";
    for (std::size_t i = 0; i < shelves->size(); ++i) {
        SCOPED_TRACE((*shelves)[i].id());
        EXPECT_FALSE(grouped->grouped(i)) << "grouped only when asked, without a worker";
        const auto groups = grouped->groups(i);
        EXPECT_EQ(*groups, EmbyMediaGroup::groups((*shelves)[i].items));
        EXPECT_TRUE(grouped->grouped(i));
        EXPECT_EQ(grouped->groups(i), groups) << "grouped once";
    }
    EXPECT_TRUE(grouped->groups(shelves->size())->empty());
    const auto filmsAt = [](const std::vector<MobileEmbyShelf>& list, const std::string& id) {
        return static_cast<std::size_t>(
            std::find_if(list.begin(), list.end(), [&](const MobileEmbyShelf& s) { return s.id() == id; }) -
            list.begin());
    };
    const std::size_t films = filmsAt(*shelves, "varnu/films");
    const auto filmGroups = grouped->groups(films);
    ASSERT_EQ(filmGroups->size(), 2u);
    EXPECT_EQ((*filmGroups)[0].items.size(), 2u);

    // Account B's films gain a film: that shelf is grouped anew, the others keep theirs.
    auto snapshots = *store->snapshots;
    snapshots[second.id].shelves[1].items = filmCopies("c", "3", 3);
    store->snapshots = snapshots;
    const auto rebuilt = store->shelfGroups();
    ASSERT_NE(rebuilt, grouped);
    const auto& now = *rebuilt->shelves();
    EXPECT_EQ(rebuilt->groups(filmsAt(now, "varnu/films")), filmGroups);
    const std::size_t filmsB = filmsAt(now, B + "/films");
    ASSERT_LT(filmsB, now.size());
    EXPECT_FALSE(rebuilt->grouped(filmsB));
    ASSERT_EQ(rebuilt->groups(filmsB)->size(), 1u);
    EXPECT_EQ(rebuilt->groups(filmsB)->front().items.size(), 3u);
    EXPECT_EQ(grouped->groups(filmsAt(*shelves, B + "/films"))->size(), 0u) << "the list before stays as it was";

    // With a worker the store groups every shelf there as soon as the list is asked for.
    platform::ThreadPool worker(1, "shelf-groups");
    MobileMultiEmbyStoreServices services;
    services.executor = &executor;
    services.clock = &clock;
    services.defaults = defaults.get();
    services.modelServices = modelServices();
    services.modelServices.worker = &worker;
    auto withWorker = std::make_shared<MobileMultiEmbyStore>(services);
    withWorker->native = builtIn;
    withWorker->accounts = *store->accounts;
    withWorker->snapshots = snapshots;
    const auto early = withWorker->shelfGroups();
    ASSERT_TRUE(until([&] {
        for (std::size_t i = 0; i < early->shelves()->size(); ++i) {
            if (!early->grouped(i)) return false;
        }
        return true;
    }));
    for (std::size_t i = 0; i < early->shelves()->size(); ++i)
        EXPECT_EQ(*early->groups(i), EmbyMediaGroup::groups((*early->shelves())[i].items));
}

TEST_F(MultiEmbyLayout, AnEditIsStoredAtOnceAndUploadedOnce350msAfterTheLastOfABurst) {
    portal.setMediaLibraryOrder(JSON::array(
                                    {JSON{{"id", "films"}, {"visible", true}},  // the community model's own layout
                                     JSON{{"id", "mac-multi/varnu/old"}, {"visible", false}},
                                     JSON{{"id", "mac-multi/varnu/odd"}, {"visible", "no"}}}),
                                4);
    const auto ids = arranged(true);
    store->setShelfOrder({ids[3], ids[0]});
    clock.advance(100ms);
    store->setShelfOrder({ids[4], ids[3]});
    clock.advance(100ms);
    store->setShelf(ids[4], false);  // the full order on screen becomes the stored one
    EXPECT_TRUE(pending());
    EXPECT_EQ(*defaults->stringArrayForKey(MobileMultiEmbyStore::layoutKey(7, ".order")), *store->order);
    EXPECT_EQ(*defaults->stringArrayForKey(MobileMultiEmbyStore::layoutKey(7, ".hidden")),
              std::vector<std::string>{ids[4]});
    EXPECT_EQ(store->order->size(), 7u);

    settle();
    clock.advance(349ms);
    settle();
    EXPECT_EQ(posts(), 0u);
    clock.advance(1ms);
    ASSERT_TRUE(until([&] { return store->layoutTask->isFinished(); }));
    ASSERT_EQ(posts(), 1u);
    const JSON body = portal.mediaLibraryOrderWrites().front();
    EXPECT_EQ(body["revision"], 4);
    const JSON& entries = body["entries"];
    ASSERT_EQ(entries.size(), 1u + 7u + 1u);
    EXPECT_EQ(entries[0], (JSON{{"id", "films"}, {"visible", true}}));  // foreign entries first, unchanged
    for (std::size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(entries[1 + i]["id"], "mac-multi/" + (*store->order)[i]);
        EXPECT_EQ(entries[1 + i]["visible"], (*store->order)[i] != ids[4]);
    }
    EXPECT_EQ(entries[8], (JSON{{"id", "mac-multi/varnu/old"}, {"visible", false}}));  // remote-only, kept
    // Accepted: the flag goes, the remote-only entry joins the order, hidden.
    EXPECT_FALSE(pending());
    EXPECT_EQ(store->order->back(), "varnu/old");
    EXPECT_TRUE(store->hidden->contains("varnu/old"));
    EXPECT_EQ(portal.mediaLibraryOrderRevision(), 5);
}

TEST_F(MultiEmbyLayout, AnUploadThatKeepsFailingIsTriedThreeTimesAndStaysPending) {
    store->setShelfOrder({arranged().back()});
    settle();
    clock.advance(350ms);
    for (int attempt = 1; attempt <= 3; ++attempt) {
        SCOPED_TRACE(attempt);
        portal.script(FakePortal::mediaLibraryOrderPath, {FakePortal::failure(500, "busy")});
        settle();
        ASSERT_TRUE(until([&] {
            return portal.requestsFor(FakePortal::mediaLibraryOrderPath).size() == static_cast<std::size_t>(attempt);
        }));
        settle();
        EXPECT_EQ(store->error.get(), "媒体库布局暂未同步");
        clock.advance(2s);
    }
    ASSERT_TRUE(until([&] { return store->layoutTask->isFinished(); }));
    EXPECT_EQ(portal.requestsFor(FakePortal::mediaLibraryOrderPath).size(), 3u);
    EXPECT_TRUE(pending());
}

TEST_F(MultiEmbyLayout, TheNextLoadUploadsAPendingLayoutOrAdoptsThePortals) {
    // Nothing pending: the portal's layout is adopted.
    portal.setMediaLibraryOrder(JSON::array({JSON{{"id", "mac-multi/a"}, {"visible", true}},
                                             JSON{{"id", "mac-multi/b"}, {"visible", false}},
                                             JSON{{"id", "other"}, {"visible", false}}}),
                                2);
    run(store->syncLayout(store->generation, false));
    EXPECT_EQ(*store->order, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(*store->hidden, std::set<std::string>{"b"});
    EXPECT_EQ(posts(), 0u);
    // A document of other layouts only leaves the local layout as it is.
    portal.setMediaLibraryOrder(JSON::array({JSON{{"id", "other"}, {"visible", true}}}), 3);
    run(store->syncLayout(store->generation, false));
    EXPECT_EQ(*store->order, (std::vector<std::string>{"a", "b"}));

    // Pending: a load with accounts posts the local layout on the revision just read.
    defaults->setBool(MobileMultiEmbyStore::layoutKey(7, ".pending"), true);
    const MobileEmbyAccount dave = accountOn(office, "office-server", "dave", "办公室");
    portal.setExternalEmbyVault(7, vaultOf({{dave, sessionOn(office, "dave", "token-dave")}}), 1);
    load();
    ASSERT_EQ(posts(), 1u);
    EXPECT_EQ(portal.mediaLibraryOrderWrites()[0]["revision"], 3);
    EXPECT_EQ(portal.mediaLibraryOrderWrites()[0]["entries"][0], (JSON{{"id", "other"}, {"visible", true}}));
    EXPECT_FALSE(pending());
}

TEST_F(MultiEmbyLayout, AnAnswerOvertakenByAnEditOrARefusedRevisionChangesNothing) {
    // The flush's read is on its way when the member edits: that run posts nothing.
    defaults->setBool(MobileMultiEmbyStore::layoutKey(7, ".pending"), true);
    LoopbackResponse slow = FakePortal::json(200,
                                             JSON{{"ok", true}, {"revision", 0}, {"entries", JSON::array()}}.dump());
    slow.delayBeforeHead = 300ms;
    portal.script(FakePortal::mediaLibraryOrderPath, {slow});
    auto flushing = platform::spawn(executor, store->flushPendingLayout(store->generation));
    ASSERT_TRUE(until([&] { return portal.requestsFor(FakePortal::mediaLibraryOrderPath).size() == 1; }));
    store->setShelfOrder({arranged().back()});
    ASSERT_TRUE(until([&] { return flushing.isFinished(); }));
    EXPECT_EQ(posts(), 0u);
    EXPECT_TRUE(pending());

    // The portal refuses a write on an old revision: reported, still pending.
    portal.setMediaLibraryOrder(JSON::array(), 9);
    portal.script(FakePortal::mediaLibraryOrderPath,
                  {FakePortal::json(200, JSON{{"ok", true}, {"revision", 8}, {"entries", JSON::array()}}.dump())});
    store->layoutTask->cancel();
    run(store->syncLayout(store->generation, true));
    EXPECT_EQ(store->error.get(), "媒体库布局暂未同步");
    EXPECT_TRUE(pending());

    // Malformed answers are ignored without a word.
    store->error = std::string();
    for (const std::string reply : {R"({"ok":true,"revision":"1","entries":[]})", R"({"ok":true,"revision":1})",
                                    R"({"ok":true,"revision":1,"entries":[1]})"}) {
        portal.script(FakePortal::mediaLibraryOrderPath, {FakePortal::json(200, reply)});
        run(store->syncLayout(store->generation, true));
        EXPECT_EQ(store->error.get(), "") << reply;
    }
}

TEST_F(MultiEmbyLayout, EachMemberHasALayoutOfTheirOwn) {
    store->setShelfOrder({arranged().back()});
    const auto mine = *store->order;
    load(8);
    EXPECT_TRUE(store->order->empty());
    EXPECT_TRUE(store->hidden->empty());
    load(7);
    EXPECT_EQ(*store->order, mine);
}

}  // namespace mobile_multi_emby_layout_tests
}  // namespace varnu::testing
