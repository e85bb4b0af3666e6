#pragma once
// The player screen for the option suites: an EmbyPlayerView whose page is a small stand-in of the
// option row (a button per page, the open page's panel, the external subtitle line, the intro and
// credits buttons, the subtitle importer), on the process's main executor, with an Emby model on a
// ManualClock and scratch settings, and fake engines recorded as the controllers make them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/ManualClock.h"
#include "Platform/Concurrency/SystemClock.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/UI/Inspector.h"
#include "Platform/UI/Window.h"
#include "VarnuIOS/emby/EmbyClient.h"
#include "VarnuIOS/emby/library/EmbyMediaLibraryCache.h"
#include "VarnuIOS/emby/library/EmbyModel.h"
#include "VarnuIOS/player/screen/EmbyPlayerView.h"
#include "tests/VarnuIOS/player/FakePlaybackEngine.h"
#include "tests/support/core/TestEnvironment.h"

namespace varnu::testing {

class OptionsHarnessPlayer : public EmbyPlayerView {
public:
    using EmbyPlayerView::EmbyPlayerView;
    platform::ui::Node body() override {
        using namespace platform::ui;
        auto opener = [this](const std::string& title, PlayerOptionPage page) {
            Node button = Button(title, [this, page] { optionPage = page; });
            button.accessibilityIdentifier("harness.page." + std::string(rawValue(page)));
            return button;
        };
        std::vector<Node> parts{
            HStack({opener("音轨", PlayerOptionPage::audio), opener("字幕", PlayerOptionPage::subtitle),
                    opener("章节", PlayerOptionPage::chapter), opener("选集", PlayerOptionPage::episode)})};
        if (auto page = optionPage.get())
            if (auto panel = optionPanel(*page)) parts.push_back(*panel);
        Node line = Text(externalSubtitleText.get());
        line.accessibilityIdentifier("harness.subtitleLine");
        parts.push_back(line);
        parts.push_back(introCreditsButtons());
        Node page = VStack(HorizontalAlignment::leading, 8, std::move(parts));
        page.frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity, .alignment = Alignment::topLeading()});
        return withSubtitleImporter(page);
    }
};

class OptionsScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        recordFakeEngines(engines);
        EmbyModelServices services;
        services.executor = &platform::mainExecutor();
        services.clock = &modelClock();
        services.defaults = defaults.get();
        services.libraryCache = libraryCache.get();
        model = EmbyModel::make(client, EmbySessionStore{}, nullptr, false, services);
        settle();
    }
    void TearDown() override {
        // What the real page's disappearance does: among the rest, it cancels the screen's waits on
        // the test's clock (a notice's), whose tasks hold the screen and would outlive the test.
        if (player) player->leavePlayerPresentation();
        inspector.reset();
        window.reset();
        player.reset();
        settle();
        model.reset();
        settle();
        HalvexPlaybackController::setEngineFactory(nullptr);
    }

    static EmbyMediaItem film(std::string id = "film-1") {
        EmbyMediaItem item;
        item.id = std::move(id);
        item.name = "The Quiet Harbor";
        item.type = "Movie";
        return item;
    }

    // Shows the screen for `item`; its playback host (and engine) is made as it appears.
    platform::ui::Node screen(const EmbyMediaItem& item) {
        player = std::make_shared<OptionsHarnessPlayer>(item, std::nullopt, false, false);
        player->preferenceStore.defaults = defaults.get();
        platform::ui::Node root = platform::ui::ViewNode(player, "OptionsHarnessPlayer");
        root.environmentObject(model);
        return root;
    }
    void show(const EmbyMediaItem& item = film()) {
        window = std::make_unique<platform::ui::Window>(screen(item), &platform::mainExecutor());
        inspector = std::make_unique<platform::ui::Inspector>(*window, [this] { settle(); });
        inspector->settle();
    }
    void settle() { platform::mainExecutor().runUntilIdle(); }
    // The clock of the model (and so of the screen's waits): virtual time unless a suite needs real.
    virtual platform::Clock& modelClock() { return clock; }

    FakePlaybackEngine& engine() { return *engines.back(); }
    // The engine's tracks, published to the screen's snapshot.
    void publishTracks(std::vector<halvex::TrackInfo> audio, std::vector<halvex::TrackInfo> subtitles) {
        engine().audio = std::move(audio);
        engine().subtitles = std::move(subtitles);
        player->activeController()->refreshSnapshot();
        settle();
    }
    static halvex::TrackInfo track(long id, std::string name, std::string language = {}, std::string codec = "aac") {
        halvex::TrackInfo info;
        info.id = id;
        info.name = std::move(name);
        if (!language.empty()) info.language = std::move(language);
        info.codec = std::move(codec);
        return info;
    }
    EmbyContentPlaybackPreference stored(const std::string& itemID = "film-1") const {
        return EmbyContentPreferenceStore{defaults.get()}.preference(itemID);
    }
    std::vector<std::string> engineCalls(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& call : engines.back()->calls)
            if (call.rfind(prefix, 0) == 0) out.push_back(call);
        return out;
    }

    ScratchDirectory scratch{"player-options"};
    std::unique_ptr<platform::UserDefaults> defaults = std::make_unique<platform::UserDefaults>(scratch.path() /
                                                                                                "settings.json");
    platform::ManualClock clock;
    std::shared_ptr<EmbyClient> client = std::make_shared<EmbyClient>();
    std::unique_ptr<EmbyMediaLibraryCache> libraryCache =
        std::make_unique<EmbyMediaLibraryCache>(scratch.path() / "Varnu" / "emby-direct-media-cache", &clock);
    std::shared_ptr<EmbyModel> model;
    std::vector<FakePlaybackEngine*> engines;
    std::shared_ptr<OptionsHarnessPlayer> player;
    std::unique_ptr<platform::ui::Window> window;
    std::unique_ptr<platform::ui::Inspector> inspector;
};

}  // namespace varnu::testing
