// The routing of track ids, the automatic choice, clearing, the player's own rendering, external
// track ids, the carry-over and the teletext page, with a recording host and no media.
#include <gtest/gtest.h>

#include "HalvexEngine/subtitles/session/SubtitleSession.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "tests/HalvexEngine/subtitles/session/FakeSubtitleSessionHost.h"
#include "tests/support/engine/EngineLogCapture.h"

namespace halvex {
namespace subtitle_session_selection_tests {
namespace {

using testing::FakeSubtitleSessionHost;

// With only an id and a codec the track has no language and carries neither the default nor the
// forced mark.
TrackInfo track(long id, std::string codec, std::optional<std::string> language = std::nullopt, bool isDefault = false,
                bool isForced = false) {
    TrackInfo info;
    info.id = id;
    info.codec = std::move(codec);
    info.language = std::move(language);
    info.isDefault = isDefault;
    info.isForced = isForced;
    return info;
}

// The parse result is dereferenced unchecked, so the url must be well formed. Left without a name,
// the session numbers the track itself, as in "External 1".
ExternalSubtitleTrack external(const std::string& url, std::optional<std::string> name = std::nullopt) {
    return ExternalSubtitleTrack(*platform::URL::parse(url), std::move(name));
}

// The host must stay declared above the session: the session is made from it, and since members
// are destroyed in reverse order the host outlives the fixture's hold on the session.
class SubtitleSessionSelectionTest : public ::testing::Test {
protected:
    void TearDown() override {
        // Stopping comes first, then the main executor is drained, so work still queued there runs
        // while host, session and log capture exist rather than during a later test.
        session->stop();
        platform::mainExecutor().runUntilIdle();
    }
    FakeSubtitleSessionHost host;
    std::shared_ptr<SubtitleSession> session = SubtitleSession::make(host);
    varnu::testing::EngineLogCapture logs;
};

// A remote id becomes an option number by subtracting 200000, so 299999 asks for option 99999 and
// 300000 already lies outside that range. An id that leads to no source must leave the session
// inactive and the overlay empty.
TEST_F(SubtitleSessionSelectionTest, TrackIdSpacesRouteToTheirSources) {
    host.playerItem = true;
    struct Case {
        long id;
        // The exact text the fake host records for the call, with the option number after the
        // name.
        std::string call;  // empty: nothing routed
        bool active;
    };
    const std::vector<Case> cases = {
        {200000, "selectRemoteLegibleOption 0", true},
        {299999, "selectRemoteLegibleOption 99999", true},
        {300000, "", false},  // no live rendition surfaced
        {300999, "", false},
        {301000, "", false},
        {100000, "", false},  // no external track has that id
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        // Clearing first keeps the active flag of the previous case from leaking into this one.
        // The record is emptied only afterwards, so calls made by the clearing itself don't count.
        session->clearSubtitle();
        host.calls.clear();
        session->selectSubtitleTrack(c.id);
        // rfind with position 0 can match only at the start, so this is a prefix test: it finds
        // whichever select call was made, not one particular source.
        const bool routed = std::any_of(host.calls.begin(), host.calls.end(),
                                        [](const std::string& call) { return call.rfind("select", 0) == 0; });
        if (c.call.empty()) {
            EXPECT_FALSE(routed);
        } else {
            EXPECT_TRUE(host.called(c.call));
        }
        EXPECT_EQ(session->isSubtitleActive.get(), c.active);
        EXPECT_TRUE(session->subtitleCues.get().empty());
    }
    // Without a player item the remote option changes nothing.
    session->clearSubtitle();
    // The item is taken away only after the clearing, so the inactive state checked below comes
    // from the refused selection. With an item, 200001 would have asked for option 1.
    host.playerItem = false;
    host.calls.clear();
    session->selectSubtitleTrack(200001);
    EXPECT_FALSE(host.called("selectRemoteLegibleOption 1"));
    EXPECT_FALSE(session->isSubtitleActive.get());
}

// The id 100000 is also the first one given to external tracks. An entry in the injected names
// sends it to the player instead, with both name and id, and the embedded stream index stays at -1
// although the subtitle counts as active.
TEST_F(SubtitleSessionSelectionTest, InjectedRenditionLeavesTheOverlayEmptyAndAsksThePlayer) {
    host.playerItem = true;
    session->injectedSubtitleRenditionNames[100000] = "English (injected)";
    session->selectSubtitleTrack(100000);
    EXPECT_TRUE(host.called("selectInjectedRendition English (injected) 100000"));
    EXPECT_EQ(session->activeSubtitleTrackIndex.get(), 100000);
    EXPECT_TRUE(session->isSubtitleActive.get());
    EXPECT_EQ(session->activeEmbeddedSubtitleStreamIndex(), -1);
}

// No track is French, so the choice falls through to "zh", which matches both "chi" and "zho".
// Track 3 is forced, so the full track 4 wins.
TEST_F(SubtitleSessionSelectionTest, AutomaticChoiceFollowsLanguagesAndStopsAfterAnExplicitClear) {
    host.options.preferredSubtitleLanguages = {"fr", "zh"};
    session->subtitleTracks = std::vector<TrackInfo>{track(2, "subrip", "eng"), track(3, "subrip", "chi", false, true),
                                                     track(4, "ass", "zho")};
    session->autoSelectPreferredSubtitle(5.0, std::nullopt);
    EXPECT_EQ(session->activeSubtitleTrackIndex.get(), 4);
    EXPECT_TRUE(logs.contains("[HalvexEngine] preferred-subtitle auto-select stream=4 langs=[\"fr\", \"zh\"]"));
    EXPECT_TRUE(host.called("armSubtitleForwardPrefetch 5.000000"));
    // An automatic choice must not count as an action of the host; the clearing below does, and
    // that is what blocks later automatic choices.
    EXPECT_FALSE(session->hostExplicitSubtitleAction());

    session->clearSubtitle();
    EXPECT_TRUE(host.called("cancelSubtitleForwardPrefetch subtitlesCleared"));
    // Tracks and languages are unchanged and would match again, so only the remembered clearing
    // keeps the subtitle off.
    session->autoSelectPreferredSubtitle(0.0, std::nullopt);
    EXPECT_FALSE(session->isSubtitleActive.get());
}

// The automatic choice ranks tracks by the engine's rule: a full track before a hearing-impaired
// one, before a forced one, before a commentary, text before bitmap; a track's default mark plays
// no part. (It used to take the default track, else the first one not forced.)
TEST_F(SubtitleSessionSelectionTest, AutomaticChoiceRanksTracksByTheEnginesRule) {
    // Takes the track by value, so it can wrap a temporary inside the table and set the two marks
    // that track() has no parameter for.
    const auto marked = [](TrackInfo info, bool commentary, bool hearingImpaired) {
        info.isCommentary = commentary;
        info.isHearingImpaired = hearingImpaired;
        return info;
    };
    struct Case {
        // Shown by SCOPED_TRACE when a case fails, since the ids repeat from case to case.
        const char* what;
        std::vector<TrackInfo> tracks;
        long chosen;
    };
    // The sole preferred language is "en", and tracks marked "eng" match it as well. In the last
    // case the full track 2 is French, so the forced English track 3 is still the better answer:
    // language is settled before rank.
    const std::vector<Case> cases{
        {"a default forced track loses to a full one",
         {track(2, "subrip", "eng", true, true), track(3, "subrip", "eng")},
         3},
        {"a default commentary loses to a hearing-impaired track",
         {marked(track(2, "subrip", "en", true), true, false), marked(track(3, "subrip", "en"), false, true)},
         3},
        {"a full bitmap track beats a hearing-impaired text track",
         {track(2, "hdmv_pgs_subtitle", "eng"), marked(track(3, "subrip", "eng"), false, true)},
         2},
        {"a full text track beats a full bitmap track and a forced one",
         {track(2, "subrip", "eng", false, true), track(3, "hdmv_pgs_subtitle", "eng"), track(4, "ass", "eng")},
         4},
        {"among equals the first", {track(2, "subrip", "eng"), track(3, "subrip", "eng", true)}, 2},
        {"a forced track is taken when the language has nothing else",
         {track(2, "subrip", "fre"), track(3, "subrip", "eng", false, true)},
         3},
    };
    host.options.preferredSubtitleLanguages = {"en"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case needs its own session, so that neither a selection nor an explicit action from
        // an earlier one affects the choice.
        auto fresh = SubtitleSession::make(host);
        fresh->subtitleTracks = c.tracks;
        fresh->autoSelectPreferredSubtitle(0.0, std::nullopt);
        EXPECT_EQ(fresh->activeSubtitleTrackIndex.get(), c.chosen);
        // TearDown stops only the fixture's session, so this one has to be stopped here.
        fresh->stop();
    }
}

// The first argument is the playhead and the second its upper limit: 7200 with a limit of 5400
// arms the prefetch at 5400. With neither given, the host's source time of 33 is used.
TEST_F(SubtitleSessionSelectionTest, PlayheadOfTheAutomaticChoiceIsBoundedByTheLimit) {
    host.options.preferredSubtitleLanguages = {"en"};
    host.source = 33;
    session->subtitleTracks = std::vector<TrackInfo>{track(2, "subrip", "en")};
    session->autoSelectPreferredSubtitle(7200.0, 5400.0);
    EXPECT_TRUE(host.called("armSubtitleForwardPrefetch 5400.000000"));
    session->clearSubtitle();
    // The old session remembers the explicit clearing and would refuse another automatic choice,
    // so the second half needs a new one.
    session = SubtitleSession::make(host);
    host.calls.clear();
    session->subtitleTracks = std::vector<TrackInfo>{track(2, "subrip", "en")};
    session->autoSelectPreferredSubtitle(std::nullopt, std::nullopt);
    EXPECT_TRUE(host.called("armSubtitleForwardPrefetch 33.000000"));
}

// The snapshot arrives before the track is selected. The session has to keep it and show it on
// selection, without waiting for another snapshot.
TEST_F(SubtitleSessionSelectionTest, ClosedCaptionTrackShowsTheSnapshotAtOnceWithoutTheDrainer) {
    session->subtitleTracks = std::vector<TrackInfo>{track(2, "subrip"), track(99608, "eia_608")};
    session->armClosedCaptionTap();
    // The number after the cues orders the snapshots, and the last argument names the caption
    // track they belong to.
    session->applyClosedCaptionSnapshot({SubtitleCue{0, 1, 13, SubtitleCue::Body::text("CAPTION"), std::nullopt}}, 1,
                                        99608);
    session->selectSubtitleTrack(99608);
    ASSERT_EQ(session->subtitleCues.get().size(), 1u);
    EXPECT_EQ(session->subtitleCues.get()[0].text(), "CAPTION");
    EXPECT_FALSE(session->isDrainerRunning());
    EXPECT_EQ(session->activeEmbeddedSubtitleStreamIndex(), 99608);
    // An older snapshot arriving late changes nothing; a newer one replaces the overlay.
    session->applyClosedCaptionSnapshot({}, 1, 99608);
    EXPECT_EQ(session->subtitleCues.get().size(), 1u);
    session->applyClosedCaptionSnapshot({}, 2, 99608);
    EXPECT_TRUE(session->subtitleCues.get().empty());
}

// The count of tap routes decides what clearing does. With one route the native stores and the
// rendition flag survive; with none the flag falls, the host is told to drop its stores and the
// cues are emptied.
TEST_F(SubtitleSessionSelectionTest, ClearingLeavesNativeStoresWhileTheSessionTapsSubtitles) {
    host.remux = true;
    auto store = std::make_shared<NativeSubtitleCueStore>();
    store->replace({SubtitleCue{0, 1, 2, SubtitleCue::Body::text("kept"), std::nullopt}});
    // The host shares this store, while the test's own pointer keeps it reachable for the last
    // check even after the host lets go of it.
    host.stores = {store};
    session->nativeSubtitleRenditionAvailable = true;
    host.tapRoutes = 1;
    session->clearSubtitle();
    EXPECT_TRUE(session->nativeSubtitleRenditionAvailable.get());
    EXPECT_EQ(host.stores.size(), 1u);
    host.tapRoutes = 0;
    session->clearSubtitle();
    EXPECT_FALSE(session->nativeSubtitleRenditionAvailable.get());
    EXPECT_TRUE(host.called("dropNativeSubtitleCueStores"));
    // The cue count is read under the store's lock. The guard is declared after the store, so it
    // unlocks before the pointer is released.
    std::lock_guard guard(store->lock);
    EXPECT_EQ(store->cueCount(), 0u);
}

TEST_F(SubtitleSessionSelectionTest, NativeRenderingWaitsForAReloadAndFollowsTheSelectedTrack) {
    host.playerItem = true;
    host.options.preferredSubtitleLanguages = {};
    // The position in this table is the ordinal handed to the player: track 3 has ordinal 0 and
    // track 5 has ordinal 1.
    session->nativeSubtitleTrackTable = {NativeSubtitleTrackEntry{3, std::nullopt, "en", false, false},
                                         NativeSubtitleTrackEntry{5, std::nullopt, "fr", false, false}};
    // While this flag is up, a rendering request is only kept as pending and doesn't reach the
    // player.
    session->sessionPreservingReloadInFlight = true;
    session->setNativeSubtitleRendering(true);
    EXPECT_EQ(session->pendingNativeRenderingRequest(), true);
    EXPECT_FALSE(host.called("applyNativeLegibleSelection 1"));
    session->sessionPreservingReloadInFlight = false;

    session->setNativeSubtitleRendering(true);  // nothing selected: the player shows none
    EXPECT_TRUE(host.called("applyNativeLegibleSelection none"));
    // With native rendering on, a selection is passed on to the player at once. A direct call
    // counts as the host's explicit action, hence the true in the log line.
    session->selectSubtitleTrack(5);
    EXPECT_TRUE(logs.contains("[HalvexEngine] #156 native rendition re-asserted for track 5 (hostExplicit=true)"));
    EXPECT_TRUE(host.called("applyNativeLegibleSelection 1"));
    EXPECT_EQ(session->nativeSubtitleReapplyOrdinal(), 1);
}

// An id is 100000 plus a running ordinal, and the default name shows that ordinal plus one.
// Removing a track doesn't give its ordinal back, so the third track gets 100002 although 100000
// is free.
TEST_F(SubtitleSessionSelectionTest, ExternalTrackIdsAreNeverReusedWithinALoad) {
    const auto first = session->addExternalSubtitleTrack(external("http://127.0.0.1:1/a.srt"));
    const auto second = session->addExternalSubtitleTrack(external("http://127.0.0.1:1/b.srt"));
    EXPECT_EQ(first.id, 100000);
    EXPECT_EQ(second.id, 100001);
    EXPECT_EQ(first.name, "External 1");
    EXPECT_EQ(second.name, "External 2");
    session->removeExternalSubtitleTrack(100000);
    EXPECT_EQ(session->addExternalSubtitleTrack(external("http://127.0.0.1:1/c.srt")).id, 100002);
    ASSERT_EQ(session->subtitleTracks.get().size(), 2u);
    // The removed track was first in the list, so the remaining ones moved up.
    EXPECT_EQ(session->subtitleTracks.get()[0].id, 100001);
    session->removeExternalSubtitleTrack(424242);  // unknown: nothing
    EXPECT_EQ(session->subtitleTracks.get().size(), 2u);
}

// The carry-over is taken before the reset, seeds the new load, and is applied once more to
// restore the selections. Removing the middle track leaves a gap in the ids that has to survive
// all of this.
TEST_F(SubtitleSessionSelectionTest, CarryOverKeepsExternalIdsAndRestoresTheSelections) {
    session->registerExternalSubtitleTrack(external("http://127.0.0.1:1/a.srt"));
    session->registerExternalSubtitleTrack(external("http://127.0.0.1:1/b.srt"));
    session->registerExternalSubtitleTrack(external("http://127.0.0.1:1/c.srt"));
    session->removeExternalSubtitleTrack(100001);
    // The secondary selection is independent of the primary one and survives the clearing on the
    // next line. Index 0 is a valid track, not a sign for none.
    session->selectSecondarySubtitleTrack(0, 0);
    session->clearSubtitle();  // the host turned the primary off
    const auto carried = session->subtitleSessionCarryover();
    ASSERT_EQ(carried.externalTracks.size(), 2u);
    EXPECT_EQ(carried.externalTracks[1].id, 100002);
    // The running ordinal is carried rather than the number of tracks. Two tracks remain, and
    // counting from 2 would hand out 100002 a second time.
    EXPECT_EQ(carried.nextExternalOrdinal, 3);
    EXPECT_TRUE(carried.hostExplicitSubtitleAction);
    EXPECT_EQ(carried.secondaryTrackIndex, 0);
    EXPECT_FALSE(carried.primarySidecarURL);

    // The reload: a new load seeds the carried tracks and ignores the options' own list.
    session->resetForLoad();
    LoadOptions options;
    options.externalSubtitles = {external("http://127.0.0.1:1/ignored.srt")};
    options.subtitleSessionCarryover = carried;
    session->seedExternalSubtitleTracks(options);
    ASSERT_EQ(session->subtitleTracks.get().size(), 2u);
    EXPECT_EQ(session->subtitleTracks.get()[1].id, 100002);
    EXPECT_EQ(session->subtitleTracks.get()[1].name, "External 3");
    EXPECT_TRUE(session->hostExplicitSubtitleAction());
    EXPECT_EQ(session->registerExternalSubtitleTrack(external("http://127.0.0.1:1/d.srt")).id, 100003);

    // A default subtitle came up in the new session: the carried explicit clear wins.
    session->selectSubtitleTrack(2, 0);
    // The playhead of 7200 passed below lies beyond this duration, so the prefetch for the
    // restored secondary track is armed at 5400.
    host.mediaDuration = 5400;
    const auto action = session->restoreSubtitleSelection(carried, 7200.0);
    EXPECT_EQ(action.kind, SubtitleSelectionRestoreAction::Kind::clear);
    EXPECT_FALSE(session->isSubtitleActive.get());
    EXPECT_EQ(session->activeSecondaryEmbeddedSubtitleStreamIndex(), 0);
    EXPECT_TRUE(host.called("armSubtitleForwardPrefetch 5400.000000"));
}

// Track 5 was carried with ordinal 0 but stands second in the new table. As the ordinal is marked
// as belonging to the active track, it is looked up again by track and becomes 1.
TEST_F(SubtitleSessionSelectionTest, CarriedNativeOrdinalIsReappliedUnlessRenderingWasRequestedMeanwhile) {
    host.playerItem = true;
    SubtitleSessionCarryover carried;
    carried.activeSubtitleTrackIndex = 5;
    carried.nativeReapplyOrdinal = 0;
    carried.reapplyOrdinalMatchesActiveTrack = true;
    session->nativeSubtitleTrackTable = {NativeSubtitleTrackEntry{3, std::nullopt, "en", false, false},
                                         NativeSubtitleTrackEntry{5, std::nullopt, "fr", false, false}};
    const auto action = session->restoreSubtitleSelection(carried, std::nullopt);
    EXPECT_EQ(action.kind, SubtitleSelectionRestoreAction::Kind::reselect);
    EXPECT_EQ(action.index, 5);
    EXPECT_TRUE(logs.contains("[HalvexEngine] #170 re-applying native subtitle ordinal=1 after audio-switch reload"));
    EXPECT_EQ(session->nativeSubtitleReapplyOrdinal(), 1);

    auto fresh = SubtitleSession::make(host);
    // The request to turn rendering off is made during the reload and so stays pending. Restoring
    // must honour it over the carried ordinal: the player is told none, and no ordinal is kept.
    fresh->sessionPreservingReloadInFlight = true;
    fresh->setNativeSubtitleRendering(false);
    fresh->sessionPreservingReloadInFlight = false;
    // Both sessions share the host, so the first one's calls are removed before checking the
    // second.
    host.calls.clear();
    fresh->restoreSubtitleSelection(carried, std::nullopt);
    EXPECT_TRUE(host.called("applyNativeLegibleSelection none"));
    EXPECT_FALSE(fresh->nativeSubtitleReapplyOrdinal());
    fresh->stop();
}

// Setting a page re-decodes only channels that show a teletext track. With nothing selected it is
// just noted, and setting the same page again doesn't even add a log line.
TEST_F(SubtitleSessionSelectionTest, TeletextPageReachesTheDecodersOnce) {
    session->subtitleTracks = std::vector<TrackInfo>{track(2, "dvb_teletext"), track(3, "subrip")};
    session->setTeletextPage(801);
    EXPECT_TRUE(logs.contains("[HalvexEngine] #364: teletext page = 801, no active teletext track to re-decode"));
    const auto before = logs.lines().size();
    session->setTeletextPage(801);  // unchanged: nothing
    EXPECT_EQ(logs.lines().size(), before);
    session->selectSubtitleTrack(2, 0);
    session->selectSecondarySubtitleTrack(3, 0);
    // These cues belong to the subrip track on the secondary channel. They must outlast the page
    // change, which concerns only the primary teletext channel; hence the count of 1 in the log.
    session->secondarySubtitleCues = std::vector<SubtitleCue>{
        SubtitleCue{0, 1, 2, SubtitleCue::Body::text("kept"), std::nullopt}};
    // An empty page means automatic choice, which the log calls auto and the host call none.
    session->setTeletextPage(std::nullopt);
    EXPECT_TRUE(logs.contains("[HalvexEngine] #364: teletext page = auto, re-decoding 1 channel(s)"));
    EXPECT_TRUE(host.called("applyTeletextPage none"));
    EXPECT_EQ(session->secondarySubtitleCues.get().size(), 1u);
}

// Restarts that harvested nothing double the delay, s, 2s, 4s, and the fourth gets none, which
// means giving up. With 5 harvested each time the delay stays at s, but the ninth restart is still
// refused.
TEST(SubtitleForwardPrefetcherBudgetTest, RestartsBackOffAndGiveUp) {
    // Both lists need the same length, because the loop runs over the harvests and uses the same
    // index for the delays.
    struct Case {
        std::vector<long> harvests;
        std::vector<std::optional<std::uint64_t>> delays;
    };
    const std::uint64_t s = 1000000000;
    const std::vector<Case> cases = {
        {{0, 0, 0, 0}, {s, 2 * s, 4 * s, std::nullopt}},
        {{5, 5, 5, 5, 5, 5, 5, 5, 5}, {s, s, s, s, s, s, s, s, std::nullopt}},
    };
    for (const auto& c : cases) {
        // The budget remembers earlier restarts, so one object serves a whole case and each case
        // starts with a new one.
        SubtitleForwardPrefetcher::RestartBudget budget;
        for (std::size_t i = 0; i < c.harvests.size(); ++i)
            EXPECT_EQ(budget.nextDelay(c.harvests[i]), c.delays[i]) << i;
    }
    auto reanchor = std::make_shared<SubtitleForwardPrefetcher::SideReaderReanchor>(2, 100);
    reanchor->request(-3, 7);
    reanchor->request(12, 8);  // replaces the one not yet taken
    // Only the latest request is kept, and taking it empties the slot.
    EXPECT_EQ(reanchor->takePending(), (SubtitleForwardPrefetcher::SideReaderReanchor::Anchor{12, 8}));
    EXPECT_FALSE(reanchor->hasPending());
}

}  // namespace
}  // namespace subtitle_session_selection_tests
}  // namespace halvex
