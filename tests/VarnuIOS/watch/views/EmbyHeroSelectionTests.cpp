// The hero selection against real files in a scratch folder: the candidate walk (newest works, a
// group's second item, narrow pictures passed over, two per category, twelve groups tried), the
// saved selection restored before any request, the fallback to the previous choice when requests
// fail, superseded runs, sign-out, account switches, and a saved folder with hostile entries. The
// pictures come from a loader that answers from memory, and once through the poster cache from a
// loopback image server.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Platform/Concurrency/Blocking.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Foundation/AtomicFile.h"
#include "Platform/Foundation/JSON.h"
#include "Platform/Foundation/SHA256.h"
#include "VarnuIOS/emby/library/EmbyPosterImageCache.h"
#include "VarnuIOS/model/emby/EmbyMediaGroup.h"
#include "VarnuIOS/watch/views/EmbyHeroSelection.h"
#include "VarnuIOS/watch/views/PosterBitmap.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/core/TestEnvironment.h"
#include "tests/support/http/LoopbackHTTPServer.h"

namespace varnu::testing {
namespace {

using namespace std::chrono_literals;
using Entry = EmbyHeroSelection::Entry;

std::shared_ptr<const PosterImage> picture(int width, int height, std::uint8_t red = 200) {
    auto image = std::make_shared<PosterImage>();
    image->width = width;
    image->height = height;
    image->bytesPerRow = static_cast<std::size_t>(width) * 4;
    image->pixels.reserve(image->bytesPerRow * static_cast<std::size_t>(height));
    for (int i = 0; i < width * height; ++i) {
        for (std::uint8_t c : {red, std::uint8_t(80), std::uint8_t(40), std::uint8_t(255)}) image->pixels.push_back(c);
    }
    return image;
}

EmbyMediaItem film(const std::string& id, const std::string& created) {
    EmbyMediaItem item;
    item.id = id;
    item.name = "Work " + id;
    item.type = "Movie";
    item.year = 2020;
    item.dateCreated = created;
    item.backdropURL = "http://images.test/Items/" + id + "/Images/Backdrop";
    return item;
}

std::vector<EmbyMediaGroup> groupsOf(std::vector<EmbyMediaItem> items) { return EmbyMediaGroup::groups(items); }

// Answers from a table of URLs (a URL not in it fails); counts the requests; may hold them until
// the test opens the gate.
class TableLoader {
public:
    std::map<std::string, std::shared_ptr<const PosterImage>> table;
    std::atomic<int> requests{0};
    std::atomic<int> inFlight{0};
    std::shared_ptr<std::promise<void>> gate;
    std::shared_future<void> gateOpened;

    void hold() {
        gate = std::make_shared<std::promise<void>>();
        gateOpened = gate->get_future().share();
    }
    void open() {
        if (gate) gate->set_value();
        gate.reset();
    }
    EmbyHeroSelection::Loader loader() {
        return [this](platform::URL url) -> platform::Task<std::shared_ptr<const PosterImage>> {
            ++requests;
            ++inFlight;
            if (gate) {
                auto waitFor = gateOpened;
                auto wait = [waitFor] { waitFor.wait(); };
                co_await platform::blocking(wait);
            }
            // Sized addresses carry a query; the table is keyed by the path.
            std::string key = url.absoluteString();
            if (auto q = key.find('?'); q != std::string::npos) key.resize(q);
            auto found = table.find(key);
            std::shared_ptr<const PosterImage> answer = found == table.end() ? nullptr : found->second;
            --inFlight;
            co_return answer;
        };
    }
};

class EmbyHeroSelectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        base = scratch.path() / "hero";
        selection = EmbyHeroSelection::make(base, images.loader());
    }
    void refresh(std::vector<std::vector<EmbyMediaGroup>> candidates, const std::string& owner = account,
                 bool clears = true) {
        auto handle = platform::spawn(executor, selection->refresh(std::move(candidates), owner, clears));
        ASSERT_TRUE(eventually([&] { return handle.isFinished(); }, 20s, [&] { executor.runUntilIdle(); }));
    }
    std::vector<std::string> shownIDs() const {
        std::vector<std::string> ids;
        for (const auto& entry : *selection->entries) ids.push_back(entry.id());
        return ids;
    }
    std::filesystem::path folder(const std::string& owner = account) const {
        return base / EmbyHeroSelection::folderName(owner);
    }
    void wide(const std::string& id) { images.table["http://images.test/Items/" + id + "/Images/Backdrop"] = picture(64, 36); }
    void square(const std::string& id) {
        images.table["http://images.test/Items/" + id + "/Images/Backdrop"] = picture(40, 40);
    }

    void TearDown() override {
        // A held request is let go and its run finished before the objects it uses go away.
        images.open();
        EXPECT_TRUE(eventually([&] { return images.inFlight.load() == 0; }, 20s, [&] { executor.runUntilIdle(); }));
    }

    static inline const std::string account = "https://emby.test:8920|user-1";
    ScratchDirectory scratch;
    platform::MainExecutor executor;
    TableLoader images;
    std::filesystem::path base;
    std::shared_ptr<EmbyHeroSelection> selection;
};

TEST(EmbyHeroSelectionEntryTest, IdsAndFileNames) {
    Entry entry{1, film("abc", ""), {}};
    EXPECT_EQ(entry.id(), "1|abc");
    const std::string name = Entry::fileNameFor(entry.id());
    EXPECT_EQ(name, platform::SHA256::hexDigest(std::string_view("1|abc")) + ".jpg");
    EXPECT_EQ(name.size(), 68u);
    EXPECT_EQ((Entry{2, film("8813", ""), {}}.id()), "2|8813");
    EXPECT_EQ(EmbyHeroSelection::folderName("https://emby.test|u"),
              platform::SHA256::hexDigest(std::string_view("https://emby.test|u")));
    // The stored form round-trips; each of the three keys is required.
    entry.fileName = name;
    EXPECT_EQ(Entry::fromJSON(entry.toJSON()), entry);
    for (const char* key : {"category", "item", "fileName"}) {
        auto object = entry.toJSON();
        object.erase(key);
        EXPECT_FALSE(Entry::fromJSON(object)) << key;
    }
}

TEST_F(EmbyHeroSelectionTest, PicksTheNewestTwoWideWorksPerCategoryAndStoresThem) {
    // Category 0: five works; the newest (e) has only a square picture, d's group has a second item
    // with a wide one; category 2: one work; categories 1 and 3 empty.
    EmbyMediaItem dFirst = film("d1", "2024-05-04"), dSecond = film("d2", "2024-05-04");
    dFirst.name = dSecond.name = "Shared Work";
    for (const char* id : {"a", "b", "c", "d2"}) wide(id);
    square("e");
    square("d1");
    auto category0 = groupsOf({film("e", "2024-05-05"), dFirst, dSecond, film("c", "2024-05-03"),
                               film("b", "2024-05-02"), film("a", "2024-05-01")});
    wide("z");
    refresh({category0, {}, groupsOf({film("z", "2023-01-01")}), {}});

    EXPECT_EQ(shownIDs(), (std::vector<std::string>{"0|d2", "0|c", "2|z"}));
    for (const auto& entry : *selection->entries) {
        EXPECT_TRUE(selection->images->count(entry.id()));
        EXPECT_TRUE(selection->backdrops->count(entry.id()));
        EXPECT_TRUE(selection->tones->count(entry.id()));
        // The JPEG on disk decodes to the same wide picture.
        auto bytes = platform::readFile(folder() / entry.fileName);
        ASSERT_TRUE(bytes) << entry.fileName;
        EXPECT_EQ(std::string(bytes->begin(), bytes->begin() + 2), "\xFF\xD8");
        auto decoded = EmbyPosterImageCache::thumbnail(*bytes);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->width, 64);
        EXPECT_EQ(decoded->height, 36);
    }
    // A backdrop is the small blurred copy: 96 pixels on its long side.
    EXPECT_EQ(selection->backdrops->at("0|c")->width, 96);
    // selection.json lists the entries in order.
    auto saved = platform::parseJSON(*platform::readFile(folder() / "selection.json"));
    ASSERT_TRUE(saved && saved->is_array());
    ASSERT_EQ(saved->size(), 3u);
    EXPECT_EQ((*saved)[0]["item"]["id"], "d2");
    EXPECT_EQ((*saved)[2]["category"], 2);
    // Requests stopped once two entries were found: a and b were never asked for.
    EXPECT_EQ(images.requests.load(), 5);  // e, d1, d2, c (category 0) and z
}

TEST_F(EmbyHeroSelectionTest, TriesTwelveGroupsAtMostAndPassesOverPicturesOfExactly5By4) {
    std::vector<EmbyMediaItem> works;
    for (int i = 0; i < 30; ++i) {
        const std::string id = "w" + std::to_string(100 + i);
        works.push_back(film(id, "2024-01-" + std::to_string(10 + i)));
        // Exactly 1.25 is not wide enough.
        images.table["http://images.test/Items/" + id + "/Images/Backdrop"] = picture(50, 40);
    }
    std::sort(works.begin(), works.end(), [](auto& a, auto& b) { return a.dateCreated > b.dateCreated; });
    auto groups = groupsOf(works);
    groups.resize(12);  // what the model's candidate lists hold
    wide(groups.back().items.front().id);
    refresh({groups, {}, {}, {}});
    EXPECT_EQ(shownIDs(), (std::vector<std::string>{"0|" + groups.back().items.front().id}));
    EXPECT_EQ(images.requests.load(), 12);
}

TEST_F(EmbyHeroSelectionTest, ASavedSelectionShowsBeforeAnyRequestAndHostileEntriesAreDropped) {
    for (const char* id : {"a", "b"}) wide(id);
    refresh({groupsOf({film("b", "2024-02-02"), film("a", "2024-02-01")}), {}, {}, {}});
    ASSERT_EQ(shownIDs().size(), 2u);

    // Hostile additions to the saved list: a name with a separator, a missing file, a narrow file.
    auto saved = *platform::parseJSON(*platform::readFile(folder() / "selection.json"));
    Entry escape{1, film("x", ""), "../../outside.jpg"};
    Entry missing{1, film("y", ""), Entry::fileNameFor("1|y")};
    Entry narrow{3, film("n", ""), Entry::fileNameFor("3|n")};
    ASSERT_TRUE(EmbyHeroSelection::writeArtwork(*picture(30, 40), folder() / narrow.fileName));
    ASSERT_TRUE(EmbyHeroSelection::writeArtwork(*picture(64, 36), base / "outside.jpg"));
    for (const auto& e : {escape, missing, narrow}) saved.push_back(e.toJSON());
    const std::string text = saved.dump();
    platform::writeFileAtomically(folder() / "selection.json", platform::Data(text.begin(), text.end()));

    // A new object (the next launch) with requests held: the saved entries are on screen first.
    auto next = EmbyHeroSelection::make(base, images.loader());
    images.hold();
    const int before = images.requests.load();
    auto handle = platform::spawn(executor, next->refresh({groupsOf({film("b", "2024-02-02")}), {}, {}, {}}, account, true));
    ASSERT_TRUE(eventually([&] { return next->entries->size() == 2; }, 20s, [&] { executor.runUntilIdle(); }));
    EXPECT_EQ(next->entries->at(0).id(), "0|b");
    EXPECT_EQ(next->restoredOwner, account);
    EXPECT_TRUE(next->images->count("0|a") && next->backdrops->count("0|a") && next->tones->count("0|a"));
    images.open();
    ASSERT_TRUE(eventually([&] { return handle.isFinished(); }, 20s, [&] { executor.runUntilIdle(); }));
    EXPECT_GT(images.requests.load(), before);
}

TEST_F(EmbyHeroSelectionTest, EmptyCandidatesClearOnlyWhenAllowed) {
    wide("a");
    refresh({groupsOf({film("a", "2024-02-01")}), {}, {}, {}});
    ASSERT_EQ(shownIDs().size(), 1u);
    const auto file = folder() / "selection.json";
    const auto before = platform::readFile(file);

    refresh({{}, {}, {}, {}}, account, false);  // data not ready: nothing changes
    EXPECT_EQ(shownIDs().size(), 1u);
    EXPECT_EQ(platform::readFile(file), before);

    refresh({}, account, true);  // the account really has nothing
    EXPECT_TRUE(selection->entries->empty());
    EXPECT_TRUE(selection->images->empty() && selection->tones->empty() && selection->backdrops->empty());
    EXPECT_EQ(*platform::parseJSON(*platform::readFile(file)), platform::JSON::array());
}

// The account folder holds the pictures of the saved selection only: those of works a newer
// choice replaced go (a kept previous choice keeps its picture), and so do all of them when the
// account has nothing to show; another account's folder is not touched.
TEST_F(EmbyHeroSelectionTest, PicturesOfWorksNoLongerChosenAreDeleted) {
    auto pictures = [&](const std::string& owner) {
        std::set<std::string> names;
        for (const auto& file : std::filesystem::directory_iterator(folder(owner))) {
            if (file.path().extension() == ".jpg") names.insert(file.path().filename().string());
        }
        return names;
    };
    auto named = [](std::initializer_list<const char*> ids) {
        std::set<std::string> names;
        for (const char* id : ids) names.insert(Entry::fileNameFor(id));
        return names;
    };
    const std::string other = "https://emby.test:8920|user-2";
    for (const char* id : {"a", "b", "c", "d", "e"}) wide(id);
    refresh({groupsOf({film("a", "2024-01-02"), film("b", "2024-01-01")}), {}, {}, {}}, other);
    ASSERT_EQ(pictures(other), named({"0|a", "0|b"}));

    refresh({groupsOf({film("a", "2024-01-02"), film("b", "2024-01-01")}), {}, {}, {}});
    ASSERT_EQ(pictures(account), named({"0|a", "0|b"}));
    // A file the selection does not write is not the selection's to delete.
    platform::writeFileAtomically(folder() / "notes.txt", platform::dataFromString("mine"));

    // Two newer works replace both.
    refresh({groupsOf({film("c", "2024-01-04"), film("d", "2024-01-03"), film("a", "2024-01-02")}), {}, {}, {}});
    EXPECT_EQ(shownIDs(), (std::vector<std::string>{"0|c", "0|d"}));
    EXPECT_EQ(pictures(account), named({"0|c", "0|d"}));

    // A newer work whose picture cannot be had: the previous choice stays, with its pictures.
    images.table.erase("http://images.test/Items/e/Images/Backdrop");
    refresh({groupsOf({film("e", "2024-01-05")}), {}, {}, {}});
    EXPECT_EQ(shownIDs(), (std::vector<std::string>{"0|c", "0|d"}));
    EXPECT_EQ(pictures(account), named({"0|c", "0|d"}));

    // Nothing to show: no picture is left.
    refresh({}, account, true);
    EXPECT_TRUE(pictures(account).empty());
    EXPECT_TRUE(std::filesystem::exists(folder() / "notes.txt"));
    EXPECT_EQ(pictures(other), named({"0|a", "0|b"}));
}

TEST_F(EmbyHeroSelectionTest, FailedRequestsKeepThePreviousChoiceWithoutDuplicatingAWork) {
    for (const char* id : {"a", "b"}) wide(id);
    auto candidates = groupsOf({film("b", "2024-02-02"), film("a", "2024-02-01")});
    refresh({candidates, {}, {}, {}});
    ASSERT_EQ(shownIDs(), (std::vector<std::string>{"0|b", "0|a"}));

    // The image server is gone; the same works are still the candidates.
    images.table.clear();
    refresh({candidates, {}, {}, {}});
    EXPECT_EQ(shownIDs(), (std::vector<std::string>{"0|b", "0|a"}));
    EXPECT_EQ(selection->images->size(), 2u);

    // Only b's picture comes back: b is chosen anew, a is kept from before, b is not added twice.
    wide("b");
    refresh({candidates, {}, {}, {}});
    EXPECT_EQ(shownIDs(), (std::vector<std::string>{"0|b", "0|a"}));

    // Without a previous choice a failing category is simply empty.
    auto fresh = EmbyHeroSelection::make(scratch.path() / "other", images.loader());
    images.table.clear();
    auto handle = platform::spawn(executor, fresh->refresh({candidates, {}, {}, {}}, account, true));
    ASSERT_TRUE(eventually([&] { return handle.isFinished(); }, 20s, [&] { executor.runUntilIdle(); }));
    EXPECT_TRUE(fresh->entries->empty());
}

TEST_F(EmbyHeroSelectionTest, APreviousChoiceOfOneWorkTwiceKeepsOnlyTheFirst) {
    // Two earlier entries of category 0 whose items are one work (same group key).
    EmbyMediaItem one = film("s1", "2024-03-01"), two = film("s2", "2024-03-01");
    one.type = two.type = "Series";
    one.name = two.name = "Same Series";
    wide("s1");
    wide("s2");
    const auto group = [](std::string id, const EmbyMediaItem& item) {
        EmbyMediaGroup made;
        made.id = std::move(id);
        made.items = {item};
        made.representative = item;
        return made;
    };
    refresh({{group(one.groupKey(), one), group(two.groupKey() + "-b", two)}, {}, {}, {}});
    ASSERT_EQ(shownIDs(), (std::vector<std::string>{"0|s1", "0|s2"}));
    images.table.clear();
    refresh({groupsOf({film("q", "2024-04-01")}), {}, {}, {}});
    EXPECT_EQ(shownIDs(), (std::vector<std::string>{"0|s1"}));
}

TEST_F(EmbyHeroSelectionTest, ANewerRefreshSupersedesOneWaitingForAPicture) {
    for (const char* id : {"a", "b"}) wide(id);
    images.hold();
    auto older = platform::spawn(executor, selection->refresh({groupsOf({film("a", "2024-02-01")}), {}, {}, {}}, account, true));
    ASSERT_TRUE(eventually([&] { return images.requests.load() == 1; }, 20s, [&] { executor.runUntilIdle(); }));
    images.open();  // the newer run is not held
    refresh({groupsOf({film("b", "2024-02-02")}), {}, {}, {}});
    ASSERT_TRUE(eventually([&] { return older.isFinished(); }, 20s, [&] { executor.runUntilIdle(); }));
    EXPECT_EQ(shownIDs(), (std::vector<std::string>{"0|b"}));
}

TEST_F(EmbyHeroSelectionTest, SignOutEmptiesEverythingAndAnotherAccountUsesItsOwnFolder) {
    wide("a");
    refresh({groupsOf({film("a", "2024-02-01")}), {}, {}, {}});
    ASSERT_EQ(shownIDs().size(), 1u);

    refresh({groupsOf({film("a", "2024-02-01")}), {}, {}, {}}, "");
    EXPECT_TRUE(selection->entries->empty() && selection->images->empty());
    EXPECT_EQ(selection->owner, "");
    EXPECT_EQ(selection->restoredOwner, "");
    EXPECT_TRUE(std::filesystem::exists(folder() / "selection.json"));  // the files stay

    const std::string other = "https://emby.test:8920|user-2";
    wide("b");
    refresh({groupsOf({film("b", "2024-02-02")}), {}, {}, {}}, other);
    EXPECT_EQ(shownIDs(), (std::vector<std::string>{"0|b"}));
    EXPECT_TRUE(std::filesystem::exists(folder(other) / "selection.json"));
    EXPECT_TRUE(std::filesystem::exists(folder() / "selection.json"));
}

// Whether the entries are known (the home keeps the hero's room until they are): each case a new
// selection with a folder of its own, after one run; some find a selection saved before it.
// `savedNone`: what the selection says of the saved selection before any run has read it (the
// home of such an account draws no room from its first frame).
TEST_F(EmbyHeroSelectionTest, TheEntriesAreKnownOnceARunHasPublishedThem) {
    wide("a");
    EXPECT_FALSE(selection->known.get());  // nothing asked yet
    // A saved list of an entry whose picture is gone: it restores nothing, but says nothing of
    // whether the account has a hero.
    const std::string gone = "[" + Entry{0, film("g", "2024-01-01"), Entry::fileNameFor("0|g")}.toJSON().dump() + "]";
    struct Case {
        const char* name;
        std::string owner;
        std::optional<std::string> saved;  // the selection file found at the start
        std::vector<std::vector<EmbyMediaGroup>> candidates;
        bool clears;
        bool savedNone;
        bool known;
        std::size_t shown;
    } cases[] = {
        {"no account", "", std::nullopt, {groupsOf({film("a", "2024-02-01")})}, true, false, true, 0},
        {"nothing saved, the data not ready", account, std::nullopt, {{}, {}, {}, {}}, false, false, false, 0},
        {"the account has nothing", account, std::nullopt, {{}, {}, {}, {}}, true, false, true, 0},
        {"a wide picture", account, std::nullopt, {groupsOf({film("a", "2024-02-01")})}, true, false, true, 1},
        {"no picture answers", account, std::nullopt, {groupsOf({film("q", "2024-02-01")})}, false, false, true, 0},
        {"saved empty, the data not ready", account, "[]", {{}, {}, {}, {}}, false, true, true, 0},
        {"saved empty, then a wide picture", account, "[]", {groupsOf({film("a", "2024-02-01")})}, true, true, true, 1},
        {"saved, its picture gone, the data not ready", account, gone, {{}, {}, {}, {}}, false, false, false, 0},
        {"a damaged saved list, the data not ready", account, "[", {{}, {}, {}, {}}, false, false, false, 0},
    };
    for (auto& c : cases) {
        selection = EmbyHeroSelection::make(base / c.name, images.loader());
        if (c.saved) {
            const auto saved = base / c.name / EmbyHeroSelection::folderName(c.owner);
            std::filesystem::create_directories(saved);
            platform::writeFileAtomically(saved / "selection.json", platform::Data(c.saved->begin(), c.saved->end()));
        }
        EXPECT_EQ(selection->savedNone(c.owner), c.savedNone) << c.name;
        refresh(c.candidates, c.owner, c.clears);
        EXPECT_EQ(selection->known.get(), c.known) << c.name;
        EXPECT_EQ(selection->entries->size(), c.shown) << c.name;
        // What the selection saved is what it says of the account from then on, and what a
        // selection made anew finds.
        const bool savedNow = EmbyHeroSelection::savedSelectionIsEmpty(base / c.name /
                                                                       EmbyHeroSelection::folderName(c.owner));
        EXPECT_EQ(selection->savedNone(c.owner), !c.owner.empty() && savedNow) << c.name;
        EXPECT_EQ(EmbyHeroSelection::make(base / c.name, images.loader())->savedNone(c.owner),
                  !c.owner.empty() && savedNow)
            << c.name;
    }
    // An account that has nothing is saved as such; one found to have a hero after all, no more.
    const auto savedEmpty = [&](const char* name) {
        return EmbyHeroSelection::savedSelectionIsEmpty(base / name / EmbyHeroSelection::folderName(account));
    };
    EXPECT_TRUE(savedEmpty("the account has nothing"));
    EXPECT_FALSE(savedEmpty("saved empty, then a wide picture"));

    // A saved selection of entries is known as soon as it is read, before any picture answers; so
    // is a saved one without entries (the account's last selection found none), also while the
    // data are not ready.
    auto saved = EmbyHeroSelection::make(base / "a wide picture", images.loader());
    images.hold();
    auto run = platform::spawn(executor, saved->refresh({groupsOf({film("a", "2024-02-01")})}, account, true));
    ASSERT_TRUE(eventually([&] { return saved->known.get(); }, 20s, [&] { executor.runUntilIdle(); }));
    EXPECT_EQ(saved->entries->size(), 1u);
    EXPECT_FALSE(run.isFinished());
    images.open();
    ASSERT_TRUE(eventually([&] { return run.isFinished(); }, 20s, [&] { executor.runUntilIdle(); }));
    auto none = EmbyHeroSelection::make(base / "the account has nothing", images.loader());
    EXPECT_TRUE(none->savedNone(account));
    auto handle = platform::spawn(executor, none->refresh({{}, {}, {}, {}}, account, false));
    ASSERT_TRUE(eventually([&] { return handle.isFinished(); }, 20s, [&] { executor.runUntilIdle(); }));
    EXPECT_TRUE(none->known.get());
    EXPECT_TRUE(none->entries->empty());

    // Another account begun: what was known was of the one before.
    const std::string other = "https://emby.test:8920|user-2";
    refresh({{}, {}, {}, {}}, other, false);
    EXPECT_FALSE(selection->known.get());
    EXPECT_EQ(selection->owner, other);
}

TEST_F(EmbyHeroSelectionTest, CorruptSavedSelectionsRestoreNothing) {
    std::filesystem::create_directories(folder());
    const std::string valid = R"([{"category":0,"item":)" + film("a", "").toJSON().dump() + R"(,"fileName":"x.jpg"}])";
    // Every truncation of a valid list, and a few documents of the wrong shape.
    std::vector<std::string> documents{"", "{}", "[1]", R"([{"category":"0"}])", "null"};
    for (std::size_t cut = 0; cut < valid.size(); cut += 7) documents.push_back(valid.substr(0, cut));
    for (const auto& text : documents) {
        platform::writeFileAtomically(folder() / "selection.json", platform::Data(text.begin(), text.end()));
        EXPECT_TRUE(EmbyHeroSelection::readSavedSelection(folder()).empty()) << text;
    }
}

// A saved list holds what a selection can: two entries of each of the four categories. A longer
// one (every entry naming one wide picture), entries of an unknown category or a second copy of an
// entry are not restored, and a file larger than a selection can be is not read at all: reading
// the saved selection decodes at most eight pictures.
TEST_F(EmbyHeroSelectionTest, ASavedListBeyondWhatASelectionHoldsIsCutToTwoEntriesPerCategory) {
    std::filesystem::create_directories(folder());
    platform::JSON saved = platform::JSON::array();
    for (int category : {0, 1, 2, 3, 4, -1}) {
        for (int n = 0; n < 60; ++n) {
            const Entry entry{category, film("c" + std::to_string(category) + "-" + std::to_string(n), ""), "wide.jpg"};
            saved.push_back(entry.toJSON());
            if (n == 0) saved.push_back(entry.toJSON());  // the same entry twice
        }
    }
    ASSERT_TRUE(EmbyHeroSelection::writeArtwork(*picture(640, 360), folder() / "wide.jpg"));
    const std::string text = saved.dump();
    platform::writeFileAtomically(folder() / "selection.json", platform::Data(text.begin(), text.end()));
    std::vector<std::string> restored;
    for (const auto& one : EmbyHeroSelection::readSavedSelection(folder())) restored.push_back(one.entry.id());
    EXPECT_EQ(restored, (std::vector<std::string>{"0|c0-0", "0|c0-1", "1|c1-0", "1|c1-1", "2|c2-0", "2|c2-1", "3|c3-0",
                                                  "3|c3-1"}));

    // Past the size a selection of eight entries can take, the file is not read.
    platform::JSON padded = platform::JSON::array();
    Entry big{0, film("big", ""), "wide.jpg"};
    big.item.overview = std::string(2 * 1024 * 1024, 'o');
    padded.push_back(big.toJSON());
    const std::string large = padded.dump();
    platform::writeFileAtomically(folder() / "selection.json", platform::Data(large.begin(), large.end()));
    EXPECT_TRUE(EmbyHeroSelection::readSavedSelection(folder()).empty());
}

TEST(EmbyHeroSelectionPosterCacheTest, TheDefaultLoaderFetchesThroughThePosterCache) {
    ScratchDirectory scratch;
    LoopbackHTTPServer server;
    auto wideJPEG = EmbyPosterImageCache::jpegData(*picture(80, 40), 92);
    ASSERT_TRUE(wideJPEG);
    const std::string body(wideJPEG->begin(), wideJPEG->end());
    server.route("/Items/a/Images/Backdrop", [body](const LoopbackRequest&) {
        return LoopbackResponse::text(200, body, "image/jpeg");
    });
    platform::MainExecutor executor;
    auto selection = EmbyHeroSelection::make(scratch.path() / "hero");
    EmbyMediaItem item = film("a", "2024-01-01");
    item.backdropURL = server.url("/Items/a/Images/Backdrop");
    auto handle = platform::spawn(executor, selection->refresh({groupsOf({item}), {}, {}, {}}, "http://x|u", true));
    ASSERT_TRUE(eventually([&] { return handle.isFinished(); }, 30s, [&] { executor.runUntilIdle(); }));
    ASSERT_EQ(selection->entries->size(), 1u);
    EXPECT_EQ(selection->images->at("0|a")->width, 80);
    EXPECT_FALSE(server.requestsFor("/Items/a/Images/Backdrop").empty());
}

}  // namespace
}  // namespace varnu::testing
