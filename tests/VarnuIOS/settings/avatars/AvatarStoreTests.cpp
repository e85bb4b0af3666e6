// The avatar store against the fake portal: owner switches, the 30-second sync rule, revisions,
// commits with their refusals and conflicts, and the files it keeps.
#include "tests/VarnuIOS/shell/ShellTestHarness.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "Platform/Foundation/SHA256.h"
#include "VarnuIOS/portal/PortalError.h"
#include "VarnuIOS/settings/avatars/AvatarChoice.h"
#include "VarnuIOS/settings/avatars/AvatarStore.h"

using namespace varnu;
using namespace varnu::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The smallest bytes that read as a PNG picture of `size` × `size` pixels.
std::string png(int size) {
    // Signature and IHDR header only: the header's 13 bytes are width, height and five more. Both
    // sizes are written high byte first, so 64 becomes 00 00 00 40.
    std::string bytes = "\x89PNG\r\n\x1a\n";
    // The explicit length keeps the zero bytes, at which a plain C string would end.
    bytes += std::string("\0\0\0\x0d", 4) + "IHDR";
    for (int shift : {24, 16, 8, 0}) bytes += static_cast<char>((size >> shift) & 0xff);
    for (int shift : {24, 16, 8, 0}) bytes += static_cast<char>((size >> shift) & 0xff);
    bytes += std::string("\x08\x06\0\0\0", 5);
    return bytes;
}

std::string stateReply(int account, int revision, const std::string& avatarID = "v1-bottts-3") {
    return R"({"ok":true,"avatar":{"accountId":)" + std::to_string(account) + R"(,"source":"library","avatarId":")" + avatarID +
           R"(","revision":)" + std::to_string(revision) + "}}";
}

// Gives each test a store on its own scratch folder, driven by the harness clock, and a portal
// that serves a generated picture. Tests add the state and select answers they need.
class AvatarStoreTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        store = std::make_unique<AvatarStore>(scratch.path() / "avatars", &clock);
        // The handler captures the fixture and reads `picture` on each request, so a test can
        // change the size of the next download midway.
        portal.on("/api/portal/avatar", [this](const LoopbackRequest& request) {
            LoopbackResponse r;
            if (request.method == "POST") return FakePortal::json(200, "{}");
            r.status = 200;
            r.headers = {{"Content-Type", "image/png"}};
            r.body = png(picture);
            return r;
        });
    }
    std::unique_ptr<AvatarStore> store;
    int picture = 64;
};

}  // namespace

// Account 0 stands for nobody signed in: sync sends no request, a commit is refused with a
// message, and the avatar folder is not even created.
TEST_F(AvatarStoreTest, NobodyClearsEverythingAndCommitsAreRefused) {
    store->switchOwner(0, portal.baseURL().absoluteString());
    EXPECT_FALSE(store->image.get());
    run(store->sync(0, client));
    EXPECT_TRUE(portal.requestsFor("/api/portal/avatar/state").empty());
    EXPECT_FALSE(run(store->selectAvatar("v1-bottts-3", 0, 0, client)));
    EXPECT_EQ(store->message.get(), std::optional<std::string>(std::string(AvatarStore::refusedMessage)));
    EXPECT_FALSE(fs::exists(scratch.path() / "avatars"));
}

TEST_F(AvatarStoreTest, SyncStoresPictureAndStateAndAskesAtMostEveryThirtySeconds) {
    portal.on("/api/portal/avatar/state", [](const LoopbackRequest&) { return FakePortal::json(200, stateReply(9, 4)); });
    run(store->sync(9, client));
    ASSERT_TRUE(store->image.get());
    EXPECT_EQ(store->image.get()->pixelWidth, 64);
    EXPECT_EQ(store->imageRevision(), 4);
    // The file name is the digest of the portal address, a bar and the account number, which keeps
    // accounts and portals apart. The state lies beside the picture under the same name with
    // ".json" added.
    const fs::path file = scratch.path() / "avatars" /
                          (platform::SHA256::hexDigest(portal.baseURL().absoluteString() + "|9") + ".png");
    ASSERT_TRUE(fs::exists(file));
    // Both the picture and its folder are open to their owner alone, with no group or other
    // access.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(scratch.path() / "avatars").permissions() & fs::perms::all, fs::perms::owner_all);
    std::ifstream stateStream(file.string() + ".json");
    std::string stateText((std::istreambuf_iterator<char>(stateStream)), std::istreambuf_iterator<char>());
    auto stateFile = platform::parseJSON(stateText);
    ASSERT_TRUE(stateFile);
    EXPECT_EQ((*stateFile)["accountID"], 9);
    EXPECT_EQ((*stateFile)["avatarID"], "v1-bottts-3");

    run(store->sync(9, client));  // within 30 s: nothing is asked
    EXPECT_EQ(portal.requestsFor("/api/portal/avatar/state").size(), 1u);
    // Exactly 30 seconds is enough for the next sync to ask again.
    clock.advance(30s);
    run(store->sync(9, client));  // the same state and picture: no download
    EXPECT_EQ(portal.requestsFor("/api/portal/avatar/state").size(), 2u);
    EXPECT_EQ(portal.requestsFor("/api/portal/avatar").size(), 1u);
    // The last argument forces a sync. The clock has not moved since the previous one, so without
    // it nothing would be asked.
    run(store->sync(9, client, true));
    EXPECT_EQ(portal.requestsFor("/api/portal/avatar/state").size(), 3u);

    // Another store on the same folder shows the picture at once, offline.
    AvatarStore again(scratch.path() / "avatars", &clock);
    again.switchOwner(9, portal.baseURL().absoluteString());
    EXPECT_TRUE(again.image.get());
    ASSERT_TRUE(again.state.get());
    EXPECT_EQ(again.state.get()->revision, 4);
    again.switchOwner(9, "https://other.example");  // the same account on another portal has its own files
    EXPECT_FALSE(again.image.get());
}

TEST_F(AvatarStoreTest, AnOlderRevisionNeverReplacesANewerState) {
    // Replies are handed out in order: revision 5, then the older revision 3, then revision 9 for
    // account 8.
    portal.script("/api/portal/avatar/state", {FakePortal::json(200, stateReply(9, 5)), FakePortal::json(200, stateReply(9, 3, "v1-bottts-1")),
                                               FakePortal::json(200, stateReply(8, 9))});
    run(store->sync(9, client));
    // Forced, because the clock stands still and the 30-second rule would otherwise leave the
    // second reply unread.
    run(store->sync(9, client, true));
    EXPECT_EQ(store->state.get()->revision, 5);
    run(store->sync(9, client, true));  // another account's answer changes nothing
    // Revision 9 is higher than the held 5, so comparing revisions alone would let this answer in;
    // the account number has to match too.
    EXPECT_EQ(store->state.get()->accountID, 9);
    EXPECT_EQ(portal.requestsFor("/api/portal/avatar").size(), 1u);
}

TEST_F(AvatarStoreTest, CommitsCheckTheRevisionAndReportConflicts) {
    portal.script("/api/portal/avatar/state", {FakePortal::json(200, stateReply(9, 5))});
    run(store->sync(9, client));
    // The caller expects revision 4 while the store holds 5. The commit ends locally as a
    // conflict, without a select request reaching the portal.
    EXPECT_FALSE(run(store->selectAvatar("v1-bottts-7", 9, 4, client)));
    EXPECT_TRUE(store->conflict.get());
    EXPECT_EQ(store->message.get(), std::optional<std::string>(std::string(AvatarStore::staleMessage)));
    EXPECT_TRUE(portal.requestsFor("/api/portal/avatar/select").empty());

    portal.script("/api/portal/avatar/select", {FakePortal::json(200, stateReply(9, 6, "v1-bottts-7"))});
    // A different width makes the newly downloaded picture distinguishable from the 64-pixel one
    // already shown.
    picture = 32;
    EXPECT_TRUE(run(store->selectAvatar("v1-bottts-7", 9, 5, client)));
    EXPECT_EQ(store->message.get(), std::optional<std::string>(std::string(AvatarStore::savedMessage)));
    EXPECT_EQ(store->state.get()->avatarID, "v1-bottts-7");
    EXPECT_EQ(store->image.get()->pixelWidth, 32);
    EXPECT_FALSE(store->busy.get());
    // The request carries one identifier under two names, along with the revision and the account
    // the choice was based on.
    auto body = platform::JSON::parse(portal.requestsFor("/api/portal/avatar/select")[0].body);
    EXPECT_EQ(body["requestId"], body["requestKey"]);
    EXPECT_EQ(body["expectedRevision"], 5);
    EXPECT_EQ(body["ownerAccountId"], 9);

    portal.script("/api/portal/avatar/select", {FakePortal::failure(500, "服务器忙")});
    // Must be queued before the commit, because selectAvatar itself re-reads the state when the
    // portal reports a failure.
    portal.script("/api/portal/avatar/state", {FakePortal::json(200, stateReply(9, 8, "v1-bottts-2"))});
    // Passes 6, the revision left by the successful commit, so the local check lets the request
    // through to the failing portal.
    EXPECT_FALSE(run(store->selectAvatar("v1-bottts-9", 9, 6, client)));
    // A server error is not a conflict, and the flag raised by the stale attempt above is down
    // again. The portal's own text becomes the message.
    EXPECT_FALSE(store->conflict.get());
    EXPECT_EQ(store->message.get(), std::optional<std::string>("服务器忙"));
    EXPECT_EQ(store->state.get()->revision, 8);  // re-read after the failure
}

// Numbers 1 to 32 pass, while 0 and 33 mark the edges outside the range. A full address must match
// the portal in scheme, host and port, so leaving out 8443 is enough to be dropped.
TEST(AvatarChoiceTest, OnlyLibraryIdsOnThePortalsOwnHttpsOriginQualify) {
    auto base = *platform::URL::parse("https://portal.example:8443/");
    struct Case {
        platform::JSON entry;
        bool kept;
    };
    const std::vector<Case> cases = {
        {{{"id", "v1-bottts-1"}, {"url", "/a/1.png"}}, true},
        {{{"id", "v1-bottts-32"}, {"url", "https://portal.example:8443/a/32.png"}}, true},
        {{{"id", "v1-bottts-0"}, {"url", "/a/0.png"}}, false},
        {{{"id", "v1-bottts-33"}, {"url", "/a/33.png"}}, false},
        {{{"id", "bottts-3"}, {"url", "/a/3.png"}}, false},
        {{{"id", "v1-bottts-3"}, {"url", "http://portal.example:8443/a/3.png"}}, false},
        {{{"id", "v1-bottts-3"}, {"url", "https://evil.example:8443/a/3.png"}}, false},
        {{{"id", "v1-bottts-3"}, {"url", "https://portal.example/a/3.png"}}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(AvatarChoice::fromJSON(c.entry, base).has_value(), c.kept) << c.entry.dump();
    // A relative path is resolved against the portal address, keeping its port.
    EXPECT_EQ(AvatarChoice::fromJSON(cases[0].entry, base)->url.absoluteString(), "https://portal.example:8443/a/1.png");
}
