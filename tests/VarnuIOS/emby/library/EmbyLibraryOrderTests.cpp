// The member's library layout against the fake portal: one sync after a burst of edits carrying
// the newest edit, the portal's layout applied when nothing is pending (virtual id mapped back),
// an edit that would hide everything kept and never sent, and a layout never written under
// another member's session.
#include <atomic>

#include "Platform/Network/HTTPCookieStorage.h"
#include "VarnuIOS/portal/PortalClient.h"
#include "VarnuIOS/portal/PortalClientOptions.h"
#include "tests/VarnuIOS/emby/library/EmbyModelTestSupport.h"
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
            std::lock_guard lock(mutex);
            if (request.method == "POST") {
                auto body = JSON::parse(request.body);
                writes.push_back(body);
                entries = body["entries"];
                ++revision;
                return FakePortal::json(200, R"({"ok":true})");
            }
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

    FakePortal portal;
    std::atomic<std::int64_t> sessionUID{7};
    std::mutex mutex;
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

}  // namespace
}  // namespace varnu::testing
