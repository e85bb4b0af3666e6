// The member's library layout against the fake portal: one sync after a burst of edits carrying
// the newest edit, the portal's layout applied when nothing is pending (virtual id mapped back),
// an edit that would hide everything kept and never sent, a layout never written under another
// member's session, an edit merged into the portal's layout (ids of other servers kept), and an
// edit made while a write is in flight sent after it; damaged replies never break the sync.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <random>

#include "Platform/Network/HTTPCookieStorage.h"
#include "VarnuIOS/portal/PortalClient.h"
#include "VarnuIOS/portal/PortalClientOptions.h"
#include "tests/VarnuIOS/emby/library/EmbyModelTestSupport.h"
#include "tests/support/core/JSONCorruption.h"
#include "tests/support/portal/FakePortal.h"

namespace varnu::testing {
namespace {

using namespace std::chrono_literals;
using platform::JSON;

class LibraryOrder : public EmbyModelTest {
protected:
    void SetUp() override {
        EmbyModelTest::SetUp();
        portal.on("/api/portal/session", [this](const LoopbackRequest&) {
            JSON reply = {{"ok", true},
                          {"csrfToken", "csrf"},
                          {"profile", {{"account", {{"id", 1}, {"varnuUid", sessionUID.load()}}}}}};
            return FakePortal::json(200, reply.dump());
        });
        portal.on("/api/portal/media-library-order", [this](const LoopbackRequest& request) {
            std::unique_lock lock(mutex);
            if (request.method == "POST") {
                if (holdWrites) {
                    // The write stays in flight until the test lets it go (or a time limit passes).
                    ++heldWrites;
                    writeHeld.notify_all();
                    writeReleased.wait_for(lock, 20s, [&] { return !holdWrites; });
                }
                auto body = JSON::parse(request.body);
                writes.push_back(body);
                entries = body["entries"];
                ++revision;
                return FakePortal::json(200, R"({"ok":true})");
            }
            if (replyText) return FakePortal::json(200, *replyText);
            return FakePortal::json(200, JSON{{"ok", true}, {"revision", revision}, {"entries", entries}}.dump());
        });
        PortalClientOptions options;
        options.clock = &clock;
        options.locale = "en_US";
        makeModel(std::make_shared<PortalClient>(portal.baseURL(), std::make_shared<platform::HTTPCookieStorage>(),
                                                 KeychainCookieStore{"com.varnu.ios.portal", "portal-cookies"},
                                                 options));
        model->setLibraries({EmbyLibrary{"films", "Films", "movies"}, EmbyLibrary{"shows", "Shows", "tvshows"}});
        model->portalUID = 7;
        model->loadLibraryOrder(7);
    }
    // Lets the pending sync run: its 0.7 s pause, then its requests.
    void settle() {
        ASSERT_TRUE(until([&] {
            return clock.pendingTimerCount() > 0 || !model->libraryOrderTask || model->libraryOrderTask->isFinished();
        }));
        clock.advance(700ms);
        ASSERT_TRUE(until([&] { return model->libraryOrderTask && model->libraryOrderTask->isFinished(); }));
    }
    std::size_t writeCount() {
        std::lock_guard lock(mutex);
        return writes.size();
    }

    // The position of the entry of `id` in a sent list (the list's size when it is not there).
    static std::size_t entryAt(const JSON& list, const std::string& id) {
        for (std::size_t i = 0; i < list.size(); ++i)
            if (list[i].value("id", "") == id) return i;
        ADD_FAILURE() << "no entry " << id << " in " << list.dump();
        return list.size();
    }
    void releaseWrites() {
        {
            std::lock_guard lock(mutex);
            holdWrites = false;
        }
        writeReleased.notify_all();
    }

    FakePortal portal;
    std::atomic<std::int64_t> sessionUID{7};
    std::mutex mutex;
    std::condition_variable writeHeld, writeReleased;
    bool holdWrites = false;
    std::optional<std::string> replyText;  // the portal's GET answer as it stands, when set
    int heldWrites = 0;
    std::int64_t revision = 0;
    JSON entries = JSON::array();
    std::vector<JSON> writes;
};

TEST_F(LibraryOrder, BurstOfEditsSendsTheNewestOnceAndConfirmsIt) {
    settle();  // revision 0, nothing pending: nothing changes
    EXPECT_EQ(writeCount(), 0u);
    model->setLibraryPreferences(EmbyLibraryPreferences{{"shows", "films"}, {}});
    model->saveLibraryOrderEdit();
    model->setLibraryPreferences(
        EmbyLibraryPreferences{{"films", "shows", EmbyModel::recentlyAddedLibraryID}, {"shows"}});
    model->saveLibraryOrderEdit();
    settle();
    ASSERT_EQ(writeCount(), 1u);
    const JSON sent = writes.front()["entries"];
    EXPECT_EQ(sent, (JSON::array({{{"id", "films"}, {"visible", true}},
                                  {{"id", "shows"}, {"visible", false}},
                                  {{"id", "varnu.virtual.recently-added"}, {"visible", true}}})));
    EXPECT_FALSE(defaults->contains(EmbyModel::libraryOrderKey(7, "pending")));
    // The pass after the write applied the portal's layout, virtual id in the model's form.
    EXPECT_EQ(model->libraryPreferences->order,
              (std::vector<std::string>{"films", "shows", EmbyModel::recentlyAddedLibraryID}));
    EXPECT_EQ(model->libraryPreferences->hidden, (std::set<std::string>{"shows"}));
}

TEST_F(LibraryOrder, EditHidingEverythingIsKeptAndNeverSent) {
    settle();
    model->setLibraryPreferences(EmbyLibraryPreferences{{}, {"films", "shows", EmbyModel::recentlyAddedLibraryID}});
    model->saveLibraryOrderEdit();
    settle();
    EXPECT_EQ(writeCount(), 0u);
    EXPECT_EQ(*model->noticeMessage,
              std::optional<std::string>("媒体库布局同步未完成：条目过多或全部隐藏，本机编辑已保留"));
    EXPECT_TRUE(defaults->contains(EmbyModel::libraryOrderKey(7, "pending")));
}

TEST_F(LibraryOrder, SessionOfAnotherMemberNeverReceivesTheLayout) {
    settle();
    sessionUID = 8;
    model->saveLibraryOrderEdit();
    // Every pass fails (the session is another member's): 1, 5 and 15 s apart, then it gives up.
    ASSERT_TRUE(until([&] {
        if (clock.pendingTimerCount() > 0) clock.advance(20s);
        return model->libraryOrderTask->isFinished();
    }));
    EXPECT_EQ(writeCount(), 0u);
    EXPECT_TRUE(portal.requestsFor("/api/portal/media-library-order").size() <= 1u);
    EXPECT_TRUE(defaults->contains(EmbyModel::libraryOrderKey(7, "pending")));
}

TEST_F(LibraryOrder, TheEditMergesIntoThePortalsLayoutAndIdsOfOtherServersTravelThrough) {
    // The portal holds a layout with a library of another server, hidden.
    {
        std::lock_guard lock(mutex);
        revision = 3;
        entries = JSON::array({{{"id", "films"}, {"visible", true}}, {{"id", "other-server-lib"}, {"visible", false}}});
    }
    settle();  // nothing pending: the portal's layout is applied as it stands
    EXPECT_EQ(model->libraryPreferences->order, (std::vector<std::string>{"films", "other-server-lib"}));
    EXPECT_EQ(model->libraryPreferences->hidden, (std::set<std::string>{"other-server-lib"}));

    model->setLibraryPreferences(EmbyLibraryPreferences{{"shows", "films"}, {}});
    model->saveLibraryOrderEdit();
    settle();
    ASSERT_EQ(writeCount(), 1u);
    EXPECT_EQ(writes.front()["revision"], 3);
    const JSON sent = writes.front()["entries"];
    // The edit's entries in its order, then the portal's entries it does not name, as the portal has them.
    ASSERT_GE(sent.size(), 3u);
    EXPECT_LT(entryAt(sent, "shows"), entryAt(sent, "films"));
    EXPECT_EQ(sent[entryAt(sent, "films")]["visible"], true);
    EXPECT_EQ(sent.back(), (JSON{{"id", "other-server-lib"}, {"visible", false}}));
    EXPECT_FALSE(defaults->contains(EmbyModel::libraryOrderKey(7, "pending")));
    EXPECT_EQ(model->libraryPreferences->order.back(), "other-server-lib");
    EXPECT_TRUE(model->libraryPreferences->hidden.contains("other-server-lib"));
}

TEST_F(LibraryOrder, AnEditMadeWhileAWriteIsInFlightIsSentAfterIt) {
    settle();
    {
        std::lock_guard lock(mutex);
        holdWrites = true;
    }
    model->setLibraryPreferences(EmbyLibraryPreferences{{"shows", "films"}, {}});
    model->saveLibraryOrderEdit();
    ASSERT_TRUE(until([&] { return clock.pendingTimerCount() > 0; }));
    clock.advance(700ms);
    ASSERT_TRUE(until([&] {
        std::lock_guard lock(mutex);
        return heldWrites == 1;
    }));
    // The member changes the layout again while the first write waits for its answer.
    model->setLibraryPreferences(EmbyLibraryPreferences{{"films", "shows"}, {"shows"}});
    model->saveLibraryOrderEdit();
    releaseWrites();
    // The portal answers in the order its requests came: the held write is stored before the next
    // sync's read and write reach it (the fake's parked handler could otherwise lose the lock to
    // them and store the first edit last).
    ASSERT_TRUE(until([&] { return writeCount() == 1u; }));
    settle();
    ASSERT_TRUE(until([&] { return writeCount() == 2u; }));
    settle();
    const JSON last = writes.back()["entries"];
    ASSERT_GE(last.size(), 2u);
    EXPECT_LT(entryAt(last, "films"), entryAt(last, "shows"));
    EXPECT_EQ(last[entryAt(last, "shows")]["visible"], false);
    EXPECT_FALSE(defaults->contains(EmbyModel::libraryOrderKey(7, "pending")));
    EXPECT_EQ(model->libraryPreferences->hidden, (std::set<std::string>{"shows"}));
}

// A hostile or broken portal: the layout read back is damaged in every value and in its text. The
// sync never breaks and ends; the layout stays as it was or becomes exactly what the reply's
// entries say, never anything in between.
TEST_F(LibraryOrder, DamagedLayoutRepliesNeverBreakTheSync) {
    settle();
    const JSON good = {{"revision", 5},
                       {"entries",
                        JSON::array({{{"id", "films"}, {"visible", true}}, {{"id", "shows"}, {"visible", false}}})}};
    const EmbyLibraryPreferences sentinel{{"sentinel"}, {}};
    std::size_t applied = 0, variants = 0;
    auto check = [&](const std::string& text) {
        ++variants;
        {
            std::lock_guard lock(mutex);
            replyText = text;
        }
        model->setLibraryPreferences(sentinel);
        model->scheduleLibraryOrderSync();
        ASSERT_TRUE(until([&] {
            if (clock.pendingTimerCount() > 0) clock.advance(20s);
            return model->libraryOrderTask && model->libraryOrderTask->isFinished();
        })) << text;
        if (*model->libraryPreferences == sentinel) return;
        ++applied;
        // Changed: then to exactly the entries of a readable reply.
        const JSON reply = JSON::parse(text, nullptr, false);
        ASSERT_TRUE(reply.is_object()) << text;
        const JSON& list = reply.at("entries");
        EmbyLibraryPreferences expected;
        for (const auto& entry : list) {
            expected.order.push_back(entry.at("id").get<std::string>());
            if (!entry.at("visible").get<bool>()) expected.hidden.insert(entry.at("id").get<std::string>());
        }
        EXPECT_EQ(model->libraryPreferences->order, expected.order) << text;
        EXPECT_EQ(model->libraryPreferences->hidden, expected.hidden) << text;
    };
    forEachValueSwapped(good, [&](const JSON& changed) {
        JSON reply = changed;
        reply["ok"] = true;
        check(reply.dump());
    });
    std::mt19937 random(20270101);
    JSON whole = good;
    whole["ok"] = true;
    for (int round = 0; round < 120; ++round) check(corruptJSONText(whole.dump(), random));
    EXPECT_EQ(writeCount(), 0u);  // nothing pending: nothing is ever written back
    EXPECT_GT(applied, 0u);       // the readable variants were applied
    EXPECT_LT(applied, variants);
}

}  // namespace
}  // namespace varnu::testing
