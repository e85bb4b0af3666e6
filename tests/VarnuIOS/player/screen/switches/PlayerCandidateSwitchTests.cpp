// A switch of a running playback on the candidate engine, against the fake Emby server on two
// routes of one server and a scriptable engine: the playable source on the other route, the
// verification with its retries (direct read, server audio transcoding), the track carry-over,
// the commit that leaves one engine, and the failures that leave the old playback alone.
#include <nlohmann/json.hpp>

#include "Platform/Concurrency/ManualClock.h"
#include "Platform/Concurrency/Sleep.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "VarnuIOS/model/emby/ZeroRerid.h"
#include "VarnuIOS/player/HalvexPlaybackHost.h"
#include "VarnuIOS/player/screen/EmbyCandidateSwitch.h"
#include "VarnuIOS/player/screen/EmbyPlayerSessionSupport.h"
#include "tests/VarnuIOS/emby/library/EmbyModelTestSupport.h"
#include "tests/VarnuIOS/player/screen/switches/SwitchTestEngine.h"

namespace varnu::testing {
namespace {

using platform::JSON;

// Shared ground for the scripted switch tests. Each test starts with two routes, a host whose
// active controller holds the engine named old, and a hand-written current source on route 0.
// Nothing is loaded into old here: current only describes what is supposed to be playing. Most
// tests then go through the same chain: routeSwitchSource or versionSwitchSource gives a source,
// verifyEmbyCandidate proves it on a new engine, and commitCandidate or discardCandidate ends it.
class CandidateSwitchTest : public EmbyModelTest {
protected:
    void SetUp() override {
        EmbyModelTest::SetUp();
        // The factory has to be in place before the host is made, because the host's first engine
        // is read back from engines below. It gets the address of script, so a test can assign a
        // new script later and the next candidate follows it.
        installSwitchEngines(&script, engines, journals);
        makeModel();
        signIn();
        model->addRoutes("备用", emby.serverURL(1));
        // Lets the work queued by adding the route finish; the size check and the two copies of
        // the routes depend on it.
        executor.runUntilIdle();
        ASSERT_EQ(model->routes->size(), 2u);
        first = (*model->routes)[0];
        second = (*model->routes)[1];
        // ms-b stands before ms-a while current plays ms-a, so code that simply took the first
        // version would be caught.
        emby.setPlaybackInfo(
            "film-1",
            JSON{{"PlaySessionId", "ps-new"},
                 {"MediaSources",
                  JSON::array(
                      {mediaSource("ms-b", "/videos/film-1/stream.mkv?Static=true&MediaSourceId=ms-b", "jpn"),
                       mediaSource("ms-a", "/videos/film-1/stream.mkv?Static=true&MediaSourceId=ms-a", "jpn")})}});
        item = run(client->item(aliceOn(0), "film-1"));
        // Making the host creates the first engine, so engines.back() is the old playback and
        // index 0 of engines and journals belongs to it.
        host = HalvexPlaybackHost::make(executor, &hostClock);
        old = engines.back();
        current.url = emby.serverURL(0) + "/videos/film-1/stream.mkv?Static=true&MediaSourceId=ms-a";
        current.playSessionID = "ps-old";
        current.mediaSourceID = "ms-a";
        current.method = "DirectPlay";
        // Later compared with the markers of the new source, to show that a switch on the same
        // item keeps them.
        current.markers = {EmbyPlaybackMarker{"IntroEnd", 90'000, ""}};
    }
    void TearDown() override {
        // The host runs on the base fixture's executor, so it is released before the base is torn
        // down. The engine factory is static and refers to members of this fixture, so it is
        // cleared while they still exist.
        host.reset();
        HalvexPlaybackController::setEngineFactory(nullptr);
        EmbyModelTest::TearDown();
    }
    // Drives the executor; the host's waits advance on their own clock (the network's does not move).
    template <class T>
    T drive(platform::Task<T> task) {
        platform::BlockingWaitOptions options;
        options.executor = &executor;
        options.timeLimit = std::chrono::seconds(30);
        // Host time moves only when the executor had nothing to run, so ready work comes before
        // any timeout gets closer. Each idle pass adds 100 ms: a sleep of one second on hostClock
        // needs about ten of them.
        options.whileWaiting = [this] {
            if (executor.runUntilIdle() == 0) hostClock.advance(std::chrono::milliseconds(100));
            clock.fireDueTimers();
        };
        return platform::blockingWait(std::move(task), std::move(options));
    }
    // Drives until a scripted landing has run.
    void driveUntil(std::shared_ptr<bool> done) {
        // The clock and the flag are parameters and not captures, because a coroutine keeps its
        // parameters in its own frame while captures stay in the closure object. If the flag is
        // already set, the loop ends without a wait.
        drive([](platform::ManualClock& clock, std::shared_ptr<bool> done) -> platform::Task<void> {
            while (!*done) co_await platform::sleepFor(clock, std::chrono::milliseconds(100));
        }(hostClock, std::move(done)));
    }
    // Always aims at the second route and resumes at 600'000 ms, which the engine sees as 600.0 s.
    // The audio choice is given twice, as the preferred index 2 and as a description of that
    // stream, so it can be matched against the tracks of the new engine. The item is copied at the
    // call, so a test must change it beforehand.
    EmbyCandidateRequest request(EmbyPlaybackSource source) {
        EmbyCandidateRequest r;
        r.source = std::move(source);
        r.item = item;
        r.route = second;
        r.positionMilliseconds = 600'000;
        r.preference.audioStreamIndex = 2;
        r.preference.playbackRate = 1.25f;
        EmbyPlaybackStream japanese;
        japanese.index = 2;
        japanese.type = "Audio";
        japanese.language = "jpn";
        japanese.codec = "aac";
        japanese.displayTitle = "Japanese";
        r.audio = japanese;
        return r;
    }
    // The callback keeps this, so it must not outlive the fixture. Messages gather in order over
    // several verifications until a test clears them.
    std::function<void(const std::string&)> recordMessage() {
        return [this](const std::string& text) { messages.push_back(text); };
    }
    // Counts over the whole request log of the server since it was last cleared, adding one for
    // each request whose route matches.
    std::size_t playbackInfoRequests(std::size_t route) {
        std::size_t count = 0;
        for (const auto& r : emby.requestsFor("POST", "/Items/*/PlaybackInfo")) count += r.route == route;
        return count;
    }

    // Read through the pointer given to the factory. A script that captures locals of a test by
    // reference relies on those locals living as long as the engines that call it.
    SwitchEngine::Script script;
    // Engines of released controllers are gone: what outlives them is their journal ("stop").
    std::vector<FakePlaybackEngine*> engines;
    // Grows in step with engines, so one index names the same engine in both. The shared pointer
    // keeps a journal readable after its engine has been destroyed.
    std::vector<std::shared_ptr<std::vector<std::string>>> journals;
    // Takes an index and not an engine pointer, so it can be asked about an engine that no longer
    // exists. Any entry in the journal counts as stopped.
    bool stopped(std::size_t engine) const { return !journals[engine]->empty(); }
    platform::ManualClock hostClock;
    std::shared_ptr<HalvexPlaybackHost> host;
    // A borrowed pointer, valid only while the host keeps the old controller. The tests use it
    // before a commit or where no commit happens; after a commit they ask stopped(0) instead.
    FakePlaybackEngine* old = nullptr;
    EmbyRoute first, second;
    EmbyMediaItem item;
    EmbyPlaybackSource current;
    std::vector<std::string> messages;
};

TEST_F(CandidateSwitchTest, OtherRouteIsVerifiedAndCommittedWithOneEngineLeft) {
    // Local precache is off, and the load check below expects the engine to receive source.url
    // unchanged.
    model->preferences.modify([](auto& p) { p.localPrecacheEnabled = false; });
    const std::string statusBefore = *model->discIndexStatus;
    auto source = drive(routeSwitchSource(model, item, current, second));
    // One question to the target route and none to the old one: the switch must not depend on the
    // route it is leaving.
    EXPECT_EQ(playbackInfoRequests(1), 1u);
    EXPECT_EQ(playbackInfoRequests(0), 0u);
    EXPECT_EQ(source.mediaSourceID, "ms-a");  // the same version although the server lists it second
    EXPECT_EQ(source.playSessionID, "ps-new");
    EXPECT_TRUE(source.url.starts_with(emby.serverURL(1))) << source.url;
    EXPECT_EQ(source.markers, current.markers);
    // An ordinary file says nothing about discs: the status line stays as it was.
    EXPECT_EQ(*model->discIndexStatus, statusBefore);

    auto verified = drive(verifyEmbyCandidate(model, host, request(source), recordMessage()));
    auto* candidate = engines.back();
    ASSERT_NE(candidate, old);
    EXPECT_EQ(candidate->loads.back().url, source.url);
    // The request's 600'000 ms arrive at the engine as 600.0 seconds.
    EXPECT_EQ(candidate->loads.back().startPosition, 600.0);
    EXPECT_EQ(candidate->loads.back().audioSourceStreamIndex, 2);
    EXPECT_EQ(candidate->loads.back().options.httpHeaders.at("X-Emby-Token"), "token-alice");
    EXPECT_EQ(candidate->currentVolume, 0.0f);           // never audible before the commit
    EXPECT_EQ(verified.preference.audioStreamIndex, 2);  // the engine's Japanese track
    EXPECT_EQ(verified.preference.playbackRate, 1.25f);
    EXPECT_TRUE(messages.empty());

    // Set just before the commit, so the candidate's volume of 0.6 afterwards can only have been
    // taken over from the old engine at that moment.
    old->currentVolume = 0.6f;
    host->commitCandidate(verified.controller, true);
    EXPECT_EQ(*host->active, verified.controller);
    EXPECT_FALSE(*host->candidate);
    EXPECT_TRUE(stopped(0));  // the old engine
    EXPECT_FLOAT_EQ(candidate->currentVolume, 0.6f);
    EXPECT_EQ(candidate->calls.back(), "play");
    int running = 0;
    // Two engines were made, the old one and the candidate. With the old one stopped the sum is 1;
    // a further engine left running by the verification would make it 2.
    for (std::size_t i = 0; i < journals.size(); ++i) running += !stopped(i);
    EXPECT_EQ(running, 1);  // only the committed engine remains
}

TEST_F(CandidateSwitchTest, SubtitleChoiceCarriesOverAndOffStaysOff) {
    model->preferences.modify([](auto& p) { p.localPrecacheEnabled = false; });
    auto source = drive(routeSwitchSource(model, item, current, second));
    // The script is called with loaded false as well as true; the tracks are offered only once the
    // load is through. The Chinese track is the default one and would be shown if the viewer's
    // choice were lost.
    script = [](SwitchEngine& e, const std::string&, bool loaded) {
        if (!loaded) return;
        auto chinese = engineTrack(7, "简体中文", "chi", true);
        chinese.codec = "ass";
        auto english = engineTrack(8, "English", "eng");
        english.codec = "subrip";
        e.subtitles = {chinese, english};
    };
    auto off = request(source);
    // The stored flag together with index -1 stands for subtitles switched off on purpose, and
    // both must come back unchanged from the verification.
    off.preference.subtitleSelectionStored = true;
    off.preference.subtitleStreamIndex = -1;
    auto verified = drive(verifyEmbyCandidate(model, host, off, recordMessage()));
    EXPECT_EQ(engines.back()->calls.back(), "subtitle off");  // although the new stream has a default one
    EXPECT_EQ(verified.preference.subtitleStreamIndex, -1);
    EXPECT_TRUE(verified.preference.subtitleSelectionStored);

    host->discardCandidate();
    auto chosen = request(source);
    chosen.preference.subtitleSelectionStored = true;
    // Index 4 belongs to the stream list of the old source, while the new engine numbers its
    // tracks 7 and 8. The index therefore matches nothing, and the track has to be found by its
    // description: English leads from 4 to 8, which also becomes the index in the returned
    // preference.
    chosen.preference.subtitleStreamIndex = 4;
    EmbyPlaybackStream english;
    english.index = 4;
    english.type = "Subtitle";
    english.language = "eng";
    english.displayTitle = "English";
    english.title = "English";
    chosen.subtitle = english;
    verified = drive(verifyEmbyCandidate(model, host, chosen, recordMessage()));
    EXPECT_EQ(engines.back()->calls.back(), "subtitle 8");  // the engine's own id of the same track
    EXPECT_EQ(verified.preference.subtitleStreamIndex, 8);
}

TEST_F(CandidateSwitchTest, FailedCandidateIsDiscardedAndTheOldPlaybackGoesOn) {
    model->preferences.modify([](auto& p) { p.localPrecacheEnabled = false; });
    auto source = drive(routeSwitchSource(model, item, current, second));
    // Each case breaks the candidate in its own way and names a piece of the expected error. Two
    // of the texts stop at the opening bracket, so the state printed after it is left open there.
    struct Case {
        SwitchEngine::Script script;
        std::string text;
    } cases[] = {
        {[](SwitchEngine& e, const std::string&, bool) { e.loadFailure = "boom"; }, "boom"},
        {[](SwitchEngine& e, const std::string&, bool) { e.pictureAfterLoad = false; },
         "新线路播放流未能及时就绪（idle）"},
        {[](SwitchEngine& e, const std::string&, bool loaded) {
             // 600.0 - 596.9 = 3.1 s, just outside the tolerance, so the candidate never counts as
             // ready and the wait runs out.
             if (loaded) e.time = 596.9;  // more than 3 s before the resume position
         },
         "新线路播放流未能及时就绪（"},
        // A first picture at 0 whose opening seek never lands: the snapshot's position starts at
        // the resume position, but the engine's clock never gets there.
        {[](SwitchEngine& e, const std::string&, bool loaded) {
             if (loaded) e.time = 0;
         },
         "新线路播放流未能及时就绪（"},
        {[](SwitchEngine& e, const std::string&, bool loaded) {
             // An engine that reports an error after a successful load fails with its own text,
             // not with the general message about not being ready.
             if (loaded) e.stateValue = halvex::PlaybackState::error("解码器崩溃");
         },
         "解码器崩溃"},
    };
    for (const auto& c : cases) {
        script = c.script;
        // The old engine is shared by all cases, so its call count is taken anew for each one.
        const auto callsBefore = old->calls.size();
        try {
            // The verification has to throw; reaching the next line is the failure.
            drive(verifyEmbyCandidate(model, host, request(source), recordMessage()));
            ADD_FAILURE() << c.text;
        } catch (const std::exception& error) {
            EXPECT_NE(std::string(error.what()).find(c.text), std::string::npos) << error.what();
        }
        EXPECT_FALSE(*host->candidate);
        // The newest journal is that of the candidate just made, since every case adds to the end
        // of the list.
        EXPECT_TRUE(stopped(journals.size() - 1));
        EXPECT_EQ(old->calls.size(), callsBefore);  // the old engine was not touched
        EXPECT_EQ((*host->active)->engine.get(), old);
    }
}

TEST_F(CandidateSwitchTest, TheCandidateIsReadyOnlyOnceItsOpeningSeekHasLanded) {
    model->preferences.modify([](auto& p) { p.localPrecacheEnabled = false; });
    auto source = drive(routeSwitchSource(model, item, current, second));
    // The new stream shows its first frame at 0, not seeking, and its seek to the resume position
    // lands a second later on the host's clock.
    auto landed = std::make_shared<bool>(false);
    // The flag is shared between the script, the spawned task and the test, so it stays valid
    // whichever of them ends first. The engine is captured by reference and has to be alive when
    // the landing runs.
    script = [this, landed](SwitchEngine& e, const std::string&, bool loaded) {
        if (!loaded) return;
        e.time = 0;
        e.changed();
        platform::spawn(executor, [this, &e, landed]() -> platform::Task<void> {
            // This wait is on the clock that drive advances while the verification is itself
            // waiting, so the landing comes in the middle of the readiness check.
            co_await platform::sleepFor(hostClock, std::chrono::seconds(1));
            e.time = 600;
            *landed = true;
            e.changed();
        });
    };
    auto verified = drive(verifyEmbyCandidate(model, host, request(source), recordMessage()));
    auto* candidate = engines.back();
    // Both positions are copied before the landing is driven. Afterwards the engine would stand at
    // 600 in any case, and a candidate accepted too early at 0 would go unnoticed.
    const double readyAt = candidate->time;
    const double shownAt = verified.controller->snapshot->position;
    // Whatever the outcome, the landing runs while its engine is still there.
    driveUntil(landed);
    EXPECT_DOUBLE_EQ(readyAt, 600.0);  // not the 0 of the picture before the seek
    EXPECT_DOUBLE_EQ(shownAt, 600.0);
    host->commitCandidate(verified.controller, true);
    EXPECT_EQ((*host->active)->engine.get(), candidate);
    EXPECT_DOUBLE_EQ((*host->active)->snapshot->position, 600.0);
}

TEST_F(CandidateSwitchTest, TheRestoredAudioTrackIsReadyOnlyAtTheResumePosition) {
    model->preferences.modify([](auto& p) { p.localPrecacheEnabled = false; });
    auto source = drive(routeSwitchSource(model, item, current, second));
    // The new stream opens on its English track; taking the Japanese one back rebuilds the session
    // at the resume position. While it rebuilds the clock stands at that position; the rebuilt
    // session shows its first picture near 0, not seeking, and its seek to the resume position lands
    // a second later on the host's clock.
    auto landed = std::make_shared<bool>(false);
    script = [this, landed](SwitchEngine& e, const std::string&, bool loaded) {
        if (!loaded) return;
        // The request wants track 2, so opening on track 1 forces the verification to switch the
        // audio.
        e.audioTrack = 1;
        // Lays two traps for the readiness check. While loading, the clock already says 600 but
        // there is no picture; 500 ms later there is a picture but the clock says 0.085. Only
        // after another second do picture and position agree, so a check of just one of them would
        // accept the candidate too early.
        e.audioSwitch = [this, landed](SwitchEngine& e, int index, double resume) {
            e.audioTrack.reset();
            e.firstFrame = false;
            e.stateValue = halvex::PlaybackState::loading();
            e.time = resume;
            e.changed();
            platform::spawn(executor, [this, &e, index, resume, landed]() -> platform::Task<void> {
                co_await platform::sleepFor(hostClock, std::chrono::milliseconds(500));
                e.audioTrack = index;
                e.stateValue = halvex::PlaybackState::playing();
                e.firstFrame = true;
                e.time = 0.085;
                e.changed();
                co_await platform::sleepFor(hostClock, std::chrono::seconds(1));
                e.time = resume;
                *landed = true;
                e.changed();
            });
        };
    };
    auto verified = drive(verifyEmbyCandidate(model, host, request(source), recordMessage()));
    auto* candidate = engines.back();
    // Without this switch the test would prove nothing, and the landing would never be spawned,
    // leaving driveUntil to wait for its time limit.
    ASSERT_NE(std::find(candidate->calls.begin(), candidate->calls.end(), "audio 2"), candidate->calls.end());
    // Taken before the landing is driven, which would set the clock to 600 whatever the
    // verification had accepted.
    const double readyAt = candidate->time;
    host->commitCandidate(verified.controller, true);
    // Whatever the outcome, the landing runs while its engine is still there.
    driveUntil(landed);
    EXPECT_EQ(verified.preference.audioStreamIndex, 2);
    EXPECT_DOUBLE_EQ(readyAt, 600.0);  // not the rebuilt session's picture before its seek
    EXPECT_EQ((*host->active)->engine.get(), candidate);
}

TEST_F(CandidateSwitchTest, ServerAudioTranscodingRetry) {
    model->preferences.modify([](auto& p) { p.localPrecacheEnabled = false; });
    auto source = drive(routeSwitchSource(model, item, current, second));
    int loadsSeen = 0;
    script = [&](SwitchEngine& e, const std::string&, bool loaded) {
        // The counter moves only on calls after a load, because && skips the increment otherwise.
        // The first loaded engine has no audio pipeline, the second one works.
        if (loaded && ++loadsSeen == 1) e.delivery = halvex::AudioDelivery::droppedNoPipeline;
    };
    // Drops the PlaybackInfo request made by routeSwitchSource, so the single one found below
    // belongs to the retry.
    emby.clearLog();
    source.variants.clear();  // the fake origin is on loopback: no gateway to retry past
    auto verified = drive(verifyEmbyCandidate(model, host, request(source), recordMessage()));
    EXPECT_EQ(loadsSeen, 2);
    EXPECT_EQ(messages, (std::vector<std::string>{"正在验证新线路的服务器音频转码…"}));
    auto infos = emby.requestsFor("POST", "/Items/*/PlaybackInfo");
    ASSERT_EQ(infos.size(), 1u);
    // The retry asks the target route again, and the version and the markers must survive this
    // second answer.
    EXPECT_EQ(infos[0].route, 1u);
    EXPECT_NE(infos[0].body.find("varnu-ios-halvex-v2"), std::string::npos);
    EXPECT_EQ(verified.source.mediaSourceID, "ms-a");
    EXPECT_EQ(verified.source.markers, current.markers);
    EXPECT_EQ(*host->candidate, verified.controller);
    // The journals are now the old engine at 0, the first candidate at 1 and the retry at 2, so
    // size - 2 is 3 - 2 = 1.
    EXPECT_TRUE(stopped(journals.size() - 2));  // the first candidate is gone

    // Twice without a pipeline: the retry's error, no third attempt.
    loadsSeen = 0;
    // The accepted candidate is dropped and the counter starts at zero, so the second half counts
    // its own loads only.
    host->discardCandidate();
    script = [&](SwitchEngine& e, const std::string&, bool loaded) {
        if (!loaded) return;
        ++loadsSeen;
        e.delivery = halvex::AudioDelivery::droppedNoPipeline;
    };
    EXPECT_THROW(drive(verifyEmbyCandidate(model, host, request(source), recordMessage())), ZeroRerid);
    EXPECT_EQ(loadsSeen, 2);
    EXPECT_FALSE(*host->candidate);
}

TEST_F(CandidateSwitchTest, OnlyADiscImageTellsThatItPlaysFromTheServersStream) {
    model->preferences.modify([](auto& p) { p.localPrecacheEnabled = false; });
    EmbyPlaybackVariant version;
    // A version without a media source ID, for which versionSwitchSource takes a version out of
    // the server's answer.
    version.method = "Catalog";
    struct Case {
        std::string itemPath;
        bool disc;
    } cases[] = {{"/media/films/harbor.mkv", false}, {"/media/films/HARBOR.ISO", true}};
    for (const auto& c : cases) {
        model->discIndexStatus = std::string("before");
        item.path = c.itemPath;
        if (c.disc) {
            // The server answers a disc item with its disc image.
            emby.setPlaybackInfo("film-1", JSON{{"PlaySessionId", "ps-disc"},
                                                {"MediaSources", JSON::array({JSON{{"Id", "ms-a"},
                                                                                   {"Path", c.itemPath},
                                                                                   {"Container", "iso"},
                                                                                   {"Name", "disc"},
                                                                                   {"SupportsDirectPlay", true}}})}});
        }
        EXPECT_FALSE(drive(routeSwitchSource(model, item, current, second)).discIndex);
        EXPECT_EQ(*model->discIndexStatus, c.disc ? "原盘使用 Emby 直链" : "before") << c.itemPath;
        // Put back between the two calls; otherwise the status text left by the route switch would
        // satisfy the check on the version switch.
        model->discIndexStatus = std::string("before");
        EXPECT_FALSE(drive(versionSwitchSource(model, version, item, first)).discIndex);
        EXPECT_EQ(*model->discIndexStatus, c.disc ? "原盘使用 Emby 直链" : "before") << c.itemPath;
    }
}

TEST_F(CandidateSwitchTest, GatewayFailureIsRetriedDirectlyOnce) {
    auto source = drive(routeSwitchSource(model, item, current, second));
    EmbyPlaybackSource gateway = source;
    // The script tells the two reads apart by this path: the gateway address contains /media/ and
    // loses its audio pipeline, while the origin under /videos/ does not and passes.
    gateway.url = "http://127.0.0.1:9/media/film-key";
    gateway.variants = source.variants;
    // The variants hold the direct address for the retry. The server audio test clears them to
    // rule this retry out.
    ASSERT_FALSE(gateway.variants.empty());
    script = [&](SwitchEngine& e, const std::string& url, bool loaded) {
        // Fails each load through the gateway, so only a read from another address can succeed.
        if (loaded && url.find("/media/") != std::string::npos) e.delivery = halvex::AudioDelivery::droppedNoPipeline;
    };
    auto verified = drive(verifyEmbyCandidate(model, host, request(gateway), recordMessage()));
    EXPECT_EQ(messages, (std::vector<std::string>{"本次缓存读取未就绪，正在直接验证新线路…"}));
    std::string origin;
    // The gateway address says nothing about the origin, so the expected one is looked up by media
    // source ID among the variants.
    for (const auto& variant : gateway.variants)
        if (variant.mediaSourceID == "ms-a") origin = variant.url;
    EXPECT_EQ(verified.source.url, origin);  // the origin of the same media source
    EXPECT_EQ(engines.back()->loads.back().url, origin);

    // A disc image is never retried.
    host->discardCandidate();
    messages.clear();
    // Only the item's path differs from the run above, with the same source and the same failing
    // script, so the missing retry is due to the disc image alone.
    item.path = "/media/films/harbor.iso";
    EXPECT_THROW(drive(verifyEmbyCandidate(model, host, request(gateway), recordMessage())), ZeroRerid);
    EXPECT_TRUE(messages.empty());
}

TEST_F(CandidateSwitchTest, FailingRouteAndIncompleteAnswers) {
    // A copy of the whole call list, so a changed call would show as well as an added one.
    const auto callsBefore = old->calls;
    emby.setRouteDown(1, true);
    EXPECT_ANY_THROW(drive(routeSwitchSource(model, item, current, second)));
    // The route is up again before the second half, which needs an answer that arrives but is
    // incomplete.
    emby.setRouteDown(1, false);
    EXPECT_FALSE(*host->candidate);
    EXPECT_EQ(old->calls, callsBefore);

    // The only version offered has an empty ID. The request itself succeeds, so the error has to
    // come from reading the answer.
    emby.setPlaybackInfo("film-1",
                         JSON{{"PlaySessionId", "ps-x"},
                              {"MediaSources", JSON::array({mediaSource("", "/videos/film-1/stream.mkv", "jpn")})}});
    try {
        drive(routeSwitchSource(model, item, current, second));
        ADD_FAILURE();
    } catch (const ZeroRerid& error) {
        EXPECT_EQ(error.text(), "Emby 未返回 MKV 原文件 Direct Play 地址");  // the client's error, unchanged
    }
}

TEST_F(CandidateSwitchTest, VersionIsFoundAgainInTheAnswer) {
    model->preferences.modify([](auto& p) { p.localPrecacheEnabled = false; });
    auto answer = drive(routeSwitchSource(model, item, current, first));
    ASSERT_EQ(answer.variants.size(), 2u);
    EmbyPlaybackVariant wanted;
    // The wanted version is taken from a real answer and so carries the method that the server
    // offers for it.
    for (const auto& variant : answer.variants)
        if (variant.mediaSourceID == "ms-b") wanted = variant;
    auto source = drive(versionSwitchSource(model, wanted, item, first));
    EXPECT_EQ(source.mediaSourceID, "ms-b");
    // A catalog entry names no real delivery method. With no ID it leads to the first version,
    // with ms-a as its ID to exactly that one.
    EmbyPlaybackVariant placeholder;
    placeholder.method = "Catalog";
    EXPECT_EQ(drive(versionSwitchSource(model, placeholder, item, first)).mediaSourceID,
              answer.variants[0].mediaSourceID);  // the answer's first version
    placeholder.mediaSourceID = "ms-a";
    EXPECT_EQ(drive(versionSwitchSource(model, placeholder, item, first)).mediaSourceID, "ms-a");
    // ms-b is still offered, but not with this method. For a concrete version both have to match,
    // and a mismatch is an error, not a silent change to another version.
    wanted.method = "Transcode";
    try {
        drive(versionSwitchSource(model, wanted, item, first));
        ADD_FAILURE();
    } catch (const ZeroRerid& error) {
        EXPECT_EQ(error.text(), "所选版本已不可用，请重新选择片源");
    }
}

TEST_F(CandidateSwitchTest, ACatalogVersionKeepsTheWayThePlaybackIsDelivered) {
    model->preferences.modify([](auto& p) { p.localPrecacheEnabled = false; });
    // One version the server plays directly, one it streams: the answer lists the direct one first.
    emby.setPlaybackInfo("film-1",
                         JSON{{"PlaySessionId", "ps-c"},
                              {"MediaSources", JSON::array({JSON{{"Id", "ms-stream"},
                                                                 {"Path", "/media/films/harbor-web.mp4"},
                                                                 {"Container", "mp4"},
                                                                 {"Name", "web"},
                                                                 {"SupportsDirectPlay", false},
                                                                 {"DirectStreamUrl",
                                                                  "/videos/film-1/stream.mp4?MediaSourceId=ms-stream"}},
                                                            JSON{{"Id", "ms-direct"},
                                                                 {"Path", "/media/films/harbor.mp4"},
                                                                 {"Container", "mp4"},
                                                                 {"Name", "file"},
                                                                 {"SupportsDirectPlay", true}}})}});
    item.container = "mp4";
    item.path = "/media/films/harbor.mp4";
    EmbyPlaybackVariant catalog;
    catalog.method = "Catalog";
    // Without a playing method, or with one the answer does not offer, the answer's first version.
    const std::string answersFirst = drive(versionSwitchSource(model, catalog, item, first)).mediaSourceID;
    struct Case {
        // The playing field is the method of the running playback, handed over as the last
        // argument; expected is the version it should lead to.
        std::string playing, expected;
    } cases[] = {{"DirectStream", "ms-stream"},
                 {"DirectPlay", "ms-direct"},
                 {"", answersFirst},
                 {"Transcode", answersFirst}};
    for (const auto& c : cases) {
        const auto source = drive(versionSwitchSource(model, catalog, item, first, c.playing));
        EXPECT_EQ(source.mediaSourceID, c.expected) << c.playing;
        // In the two fallback cases the method is that of the first version, whatever it is, so it
        // is compared only where the answer offers the requested one.
        if (!c.playing.empty() && c.playing != "Transcode") {
            EXPECT_EQ(source.method, c.playing);
        }
    }
}

}  // namespace
}  // namespace varnu::testing
