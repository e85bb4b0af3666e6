#pragma once
// What the multi-server screens' suites share: the store suites' three fake Emby servers (the
// community's over http with alice signed in, "home" over https with bob, "office" over https with
// dave) and the fake portal, with both accounts in the member's vault and every snapshot loaded; a
// window on the test's executor with the community's model and the store in its environment and a
// poster cache of its own; a host that presents a screen in a cover, so its dismissal shows; and
// players whose engine loads at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Network/URLSession.h"
#include "Platform/Network/URLSessionConfiguration.h"
#include "Platform/UI/Element.h"
#include "Platform/UI/Inspector.h"
#include "Platform/UI/State.h"
#include "Platform/UI/Window.h"
#include "VarnuIOS/emby/library/EmbyPosterImageCache.h"
#include "VarnuIOS/emby/library/EmbyPosterNetwork.h"
#include "VarnuIOS/player/HalvexPlaybackController.h"
#include "tests/VarnuIOS/multiemby/MultiEmbyTestSupport.h"
#include "tests/VarnuIOS/player/FakePlaybackEngine.h"
#include "tests/support/ui/ElementTree.h"

namespace varnu::testing {

// Presents `content` in a full-screen cover while `shown` is set (a screen's dismiss clears it).
class CoverHost : public platform::ui::View {
public:
    explicit CoverHost(std::function<platform::ui::Node()> content) : content_(std::move(content)) {}
    platform::ui::Node body() override {
        platform::ui::Node page = platform::ui::Text("host").accessibilityIdentifier("host");
        page.fullScreenCover(shown.binding(), content_);
        return page;
    }
    platform::ui::State<bool> shown{this, true};

private:
    std::function<platform::ui::Node()> content_;
};

// A film of `library` on a server, found on others by its name and TMDb id.
inline platform::JSON multiEmbyFilm(const std::string& id, const std::string& name, const std::string& library,
                                    const std::string& tmdb, const std::string& created = "2025-01-01T00:00:00Z") {
    return platform::JSON{{"Id", id},
                          {"Name", name},
                          {"Type", "Movie"},
                          {"ParentId", library},
                          {"ProductionYear", 2019},
                          {"DateCreated", created},
                          {"ProviderIds", {{"Tmdb", tmdb}}},
                          {"MediaSources", platform::JSON::array(
                                               {{{"Id", "ms-" + id},
                                                 {"Path", "/media/" + id + ".mkv"},
                                                 {"Container", "mkv"},
                                                 {"Name", "1080p"},
                                                 {"SupportsDirectPlay", true},
                                                 {"DirectStreamUrl", "/Videos/" + id + "/stream.mkv?Static=true"}}})}};
}

class MultiEmbyScreensTest : public MultiEmbyTest {
protected:
    void SetUp() override {
        MultiEmbyTest::SetUp();
        HalvexPlaybackController::setEngineFactory([] { return std::make_unique<FakePlaybackEngine>(); });
    }
    void TearDown() override {
        HalvexPlaybackController::setEngineFactory({});
        inspector.reset();
        window.reset();
        executor.runUntilIdle();
        posters.reset();
        endPosterDownloads();
        MultiEmbyTest::TearDown();
    }

    // Both accounts in the vault, loaded, and every server's snapshot read.
    void connectBoth() {
        portal.setExternalEmbyVault(7, vaultOf({{bob, bobSession}, {dave, daveSession}}), 1);
        load();
        ASSERT_EQ(store->accounts->size(), 2u);
        run(store->refresh(*nativeModel));
    }

    void show(platform::ui::Node root) {
        window = std::make_unique<platform::ui::Window>(std::move(root), &executor);
        window->environmentObject(nativeModel);
        window->environmentObject(store);
        window->environmentObject(posters);
        inspector = std::make_unique<platform::ui::Inspector>(*window, [this] {
            executor.runUntilIdle();
            clock.fireDueTimers();
        });
        inspector->settle();
    }
    std::shared_ptr<CoverHost> showInCover(std::function<platform::ui::Node()> content) {
        auto host = std::make_shared<CoverHost>(std::move(content));
        show(platform::ui::ViewNode(host, "CoverHost"));
        return host;
    }
    bool settleUntil(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(30)) {
        return until(
            [&] {
                inspector->settle();
                return condition();
            },
            limit);
    }
    bool has(const std::string& identifier) { return inspector->findIdentifier(identifier).has_value(); }
    std::string text(const std::string& identifier) { return inspector->value(inspector->byIdentifier(identifier)); }
    bool tap(const std::string& identifier) { return inspector->tap(inspector->byIdentifier(identifier)); }
    const platform::ui::Element& element(const std::string& identifier) {
        return inspector->element(inspector->byIdentifier(identifier));
    }
    // The texts shown below an element, in tree order.
    std::vector<std::string> textsIn(const std::string& identifier) {
        std::vector<std::string> out;
        visitTree(element(identifier), [&](const platform::ui::Element& e) {
            if ((e.kind() == platform::ui::NodeKind::text || e.kind() == platform::ui::NodeKind::label ||
                 e.kind() == platform::ui::NodeKind::button) &&
                !e.ownText().empty())
                out.push_back(e.ownText());
        });
        return out;
    }
    std::string joinedTextsIn(const std::string& identifier) {
        std::string joined;
        for (const auto& t : textsIn(identifier)) joined += t + "|";
        return joined;
    }

    MobileEmbyAccount bob = accountOn(home, "home-server", "bob", "家里");
    MobileEmbyAccount dave = accountOn(office, "office-server", "dave", "办公");
    EmbySession bobSession = sessionOn(home, "bob", "token-bob");
    EmbySession daveSession = sessionOn(office, "dave", "token-dave");
    // Posters through sessions of this test's own (trusting the suites' certificate). A download
    // the sessions already answered goes on in the shared pool after the test and reads its clock
    // as it records a miss: the system clock, which outlives every test (the test's ManualClock did
    // not, and a late miss called into the destroyed clock).
    std::shared_ptr<EmbyPosterImageCache> makePosters() {
        return multiEmbyPosterCache(scratch.path(), &posterSessions);
    }
    // The poster downloads go on in the shared pool after the cache has gone, holding the
    // sessions. A session left working past the test keeps its engine thread in a transfer (a TLS
    // handshake, or the cancellation of one, in the faults seen) while the process's exit frees
    // OpenSSL's globals under it: the program ended in a segmentation fault after its last test
    // had passed. The sessions are cancelled (what runs ends cancelled, a later download is
    // refused at once), and the test ends once every download has let go of them, which joins
    // their engine threads.
    void endPosterDownloads() {
        for (const auto& held : posterSessions) {
            if (auto session = held.lock()) session->invalidateAndCancel();
        }
        EXPECT_TRUE(until([&] {
            return std::all_of(posterSessions.begin(), posterSessions.end(),
                               [](const auto& held) { return held.expired(); });
        })) << "a poster session outlives the test: something still holds the poster cache";
    }
    std::vector<std::weak_ptr<platform::URLSession>> posterSessions;  // before `posters`, which sets them
    std::shared_ptr<EmbyPosterImageCache> posters = makePosters();
    std::unique_ptr<platform::ui::Window> window;
    std::unique_ptr<platform::ui::Inspector> inspector;
};

}  // namespace varnu::testing
