// The engine's hold on the system player's legible group, on the scriptable backend (ManualClock):
// the native rendition selection and its option lookup, the deselect pin against the system's
// automatic captions with its burst stand-down, and the subtitles-off clear.
#include <gtest/gtest.h>

#include "HalvexEngine/HalvexEngine.h"
#include "HalvexEngine/native/NativeAVPlayerHost.h"
#include "HalvexEngine/subtitles/NativeSubtitleCueStore.h"
#include "HalvexEngine/subtitles/session/SubtitleSession.h"
#include "Platform/AVFoundation/AVFoundationTypes.h"
#include "Platform/AVFoundation/AVPlayer.h"
#include "Platform/AVFoundation/AVPlayerItem.h"
#include "tests/HalvexEngine/facade/FacadeTestSupport.h"

namespace halvex::testing {
namespace legible_selection_tests {
namespace {

using namespace std::chrono_literals;
using platform::AVMediaSelectionGroup;
using platform::AVMediaSelectionOption;

AVMediaSelectionOption legibleOption(std::string id, std::string name, std::optional<std::string> tag) {
    AVMediaSelectionOption option;
    option.identifier = std::move(id);
    option.displayName = std::move(name);
    option.extendedLanguageTag = std::move(tag);
    option.mediaType = "sbtl";
    option.characteristics = {std::string(platform::AVMediaCharacteristicLegible)};
    return option;
}

class LegibleSelectionTest : public FacadeTest {
protected:
    // A native host whose player holds an item offering `groups` (the asset answers with them).
    std::shared_ptr<platform::AVPlayerItem> currentItemWith(const std::vector<AVMediaSelectionGroup>& groups) {
        host = installNativeHost();
        const auto url = *platform::URL::parse("http://127.0.0.1:9/legible/" + std::to_string(++items) +
                                               "/master.m3u8");
        platform::AVAssetProperties properties;
        properties.isPlayable = true;
        properties.duration = platform::CMTimeMake(60, 1);
        properties.mediaSelectionGroups = groups;
        env.fakes->setAssetProperties(url.absoluteString(), properties);
        auto item = platform::AVPlayerItem::make(url);
        host->avPlayer->replaceCurrentItem(item);
        EXPECT_TRUE(drainUntil([&] { return engine->currentAVPlayerItem.get() == item; }));
        return item;
    }
    // Moves the clock in small steps, letting each woken task run.
    void advance(std::chrono::milliseconds total) {
        for (auto passed = 0ms; passed < total; passed += 10ms) {
            env.clock.advance(10ms);
            runQueuedJobs();  // the tasks whose sleeps came due
        }
    }
    // The log lines from the last mark on that contain `fragment`.
    void markLog() { mark = log.lines().size(); }
    std::vector<std::string> since(const std::string& fragment) const {
        const auto all = log.lines();
        std::vector<std::string> found;
        for (auto i = mark; i < all.size(); ++i) {
            if (all[i].find(fragment) != std::string::npos) found.push_back(all[i]);
        }
        return found;
    }
    std::string lastSelectCommand() const {
        std::string last;
        for (const auto& command : env.fakes->last()->commands()) {
            if (command.rfind("select(", 0) == 0) last = command;
        }
        return last;
    }

    std::shared_ptr<NativeAVPlayerHost> host;
    int items = 0;
    std::size_t mark = 0;
    AVMediaSelectionGroup legible{std::string(platform::AVMediaCharacteristicLegible),
                                  {legibleOption("fr", "Français", "fr-FR"), legibleOption("en1", "English", "en-US"),
                                   legibleOption("en2", "English SDH", "en")},
                                  std::nullopt,
                                  true};
};

TEST_F(LegibleSelectionTest, TheNativeSelectionFindsItsOptionByLanguageRankOrPosition) {
    const std::vector<NativeSubtitleTrack> tracks = {{0, std::string("en"), "English"},
                                                     {1, std::string("en"), "English SDH"},
                                                     {2, std::nullopt, "Commentary"}};
    struct Case {
        std::optional<long> ordinal;
        std::string command;  // the last selection the player was asked for
        std::string line;     // a line the selection logs
    };
    const std::vector<Case> cases = {
        {0, "select(public.legible, en1)", "native subtitle select: item="},
        {1, "select(public.legible, en2)", "opt=English SDH groupOpts=3 criteriaAuto=false itemIsCurrent=true"},
        {2, "select(public.legible, en2)", "opt=English SDH"},  // no language: the option at its position
        {5, "", "native subtitle select: no matching option for ordinal=5 lang=? groupOpts=3"},
        {std::nullopt, "select(public.legible, none)", ""},
    };
    auto item = currentItemWith({legible});
    for (const auto& c : cases) {
        markLog();
        const auto before = env.fakes->last()->commands().size();
        run(engine->applyNativeLegibleSelection(item, c.ordinal, tracks), 100ms);
        const auto commands = env.fakes->last()->commands();
        std::string last;
        for (auto i = before; i < commands.size(); ++i) {
            if (commands[i].rfind("select(", 0) == 0) last = commands[i];
        }
        EXPECT_EQ(last, c.command) << (c.ordinal ? *c.ordinal : -1);
        if (c.ordinal == 0) {
            // The scripted player never applies a selection: the engine retries four times, then gives up.
            EXPECT_EQ(since("native subtitle select done: selected=nil itemIsCurrent=true").size(), 1u);
            EXPECT_EQ(since("native subtitle select retry #4: selected=nil").size(), 1u);
            EXPECT_TRUE(since("retry #5").empty());
        }
        if (!c.line.empty()) {
            EXPECT_FALSE(since(c.line).empty()) << c.line;
        } else {
            EXPECT_TRUE(since("native subtitle select").empty());
        }
    }
    EXPECT_FALSE(engine->currentAVPlayer.get()->appliesMediaSelectionCriteriaAutomatically());
}

TEST_F(LegibleSelectionTest, ThePreFillWaitsOnTheStoresOwnAxis) {
    // A source whose clock starts at 1000 s: the store serves through a shift of 1000, and the
    // published playhead stays on the source's axis (as a live item's does).
    auto store = std::make_shared<NativeSubtitleCueStore>();
    {
        std::lock_guard guard(store->lock);
        store->shiftSeconds = 1000;
        store->append({SubtitleCue{1, 1290, 1300, SubtitleCue::Body::text("ahead"), std::nullopt}});
    }
    engine->subtitleSession().nativeSubtitleReaderParams =
        SubtitleSession::NativeSubtitleReaderParams{*platform::URL::parse("http://127.0.0.1:9/source.mkv"), {store}};
    access->playbackClock().setSourceTime(1010);
    access->playbackClock().setCurrentTime(1010);
    auto item = currentItemWith({legible});
    markLog();
    run(engine->applyNativeLegibleSelection(item, 0, {{0, std::string("en"), "English"}}), 100ms);
    const auto done = since("[HalvexEngine] native subtitle pre-fill done: ");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_NE(done[0].find("readMax=300.0 target=250.0 cues=1 exit=target waited=0ms"), std::string::npos) << done[0];
    EXPECT_FALSE(since("native subtitle select: item=").empty());
}

TEST_F(LegibleSelectionTest, TheDeselectPinUndoesTheSystemsCaptionsAndStandsDownOnTheSixthInABurst) {
    auto item = currentItemWith({legible});
    std::vector<std::optional<std::string>> requests;
    auto token = engine->systemCaptionRequest.publisher().sink(
        [&](const SystemCaptionRequest& request) { requests.push_back(request.language); });

    engine->armNativeLegibleDeselectPinIfUnselected();
    EXPECT_FALSE(engine->currentAVPlayer.get()->appliesMediaSelectionCriteriaAutomatically());
    ASSERT_TRUE(
        drainUntil([&] { return !since("Tarnwick#38 native legible force-deselected (attempt 0)").empty(); }, 10ms));
    // The force phase lasts about a second; the observer is armed after it.
    advance(1500ms);
    EXPECT_EQ(lastSelectCommand(), "select(public.legible, none)");

    // The system selects English by itself: undone and published, five times within a burst (whose
    // window is a second of time passing: the wall clock set forward amid it leaves it open).
    platform::AVMediaSelection chosen;
    chosen.select(legible, legible.options[1]);
    for (int i = 1; i <= 5; ++i) {
        if (i == 3) env.clock.setWallTime(env.clock.now() + 2s);
        env.fakes->last()->setMediaSelectionGroups({legible}, chosen);
        ASSERT_TRUE(drainUntil([&] { return requests.size() == static_cast<std::size_t>(i); }));
        EXPECT_EQ(requests.back(), std::optional<std::string>("en-US"));
    }
    EXPECT_EQ(since("[HalvexEngine] Tarnwick#65: legible option \"English\" was selected from outside the "
                    "engine (iOS automatic captions); deselected again, publishing the request (lang=en-US)")
                  .size(),
              5u);
    // The sixth within the burst window: the engine stands down and the option stays.
    env.fakes->last()->setMediaSelectionGroups({legible}, chosen);
    ASSERT_TRUE(drainUntil([&] {
        return !since(
                    "[HalvexEngine] Tarnwick#65: the system keeps re-selecting legible option \"English\"; "
                    "standing down, the caption box stays")
                    .empty();
    }));
    EXPECT_EQ(requests.size(), 5u);
    // Stood down: a later choice is left alone.
    env.fakes->last()->setMediaSelectionGroups({legible}, chosen);
    runQueuedJobs();
    EXPECT_EQ(requests.size(), 5u);
}

TEST_F(LegibleSelectionTest, TheNativeSelectionOfTheHostDisarmsThePin) {
    auto item = currentItemWith({legible});
    engine->setNativeSubtitleSelected(1);  // the host chose a native subtitle: no pin
    markLog();
    engine->armNativeLegibleDeselectPinIfUnselected();
    advance(1500ms);
    EXPECT_TRUE(since("Tarnwick#38").empty());
}

TEST_F(LegibleSelectionTest, SubtitlesOffClearsTheLegibleSelectionOnlyWhereAGroupExists) {
    auto item = currentItemWith({legible});
    run(engine->clearNativeLegibleSelection(item));
    EXPECT_EQ(lastSelectCommand(), "select(public.legible, none)");
    EXPECT_EQ(since("[HalvexEngine] subtitles off: legible selection cleared").size(), 1u);

    markLog();
    auto bare = currentItemWith({});
    run(engine->clearNativeLegibleSelection(bare));
    EXPECT_TRUE(since("subtitles off").empty());
}

}  // namespace
}  // namespace legible_selection_tests
}  // namespace halvex::testing
