// Sidecar and external subtitles of the session: files over loopback HTTP in each text format, a
// file in GB18030, cancellation by a newer choice, failures, the backfill from a finished native
// store, the native store fill of external tracks, and hostile files (50 MB, one endless line,
// malformed timestamps, a deterministic corruption loop) that must end in bounded time.
#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "HalvexEngine/subtitles/NativeSubtitleCueStore.h"
#include "HalvexEngine/subtitles/SubtitleDecoder.h"
#include "HalvexEngine/subtitles/session/SubtitleSession.h"
#include "Platform/Concurrency/BlockingWait.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "tests/HalvexEngine/subtitles/session/FakeSubtitleSessionHost.h"
#include "tests/support/core/ByteCorruption.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/core/TestEnvironment.h"
#include "tests/support/engine/EngineLogCapture.h"
#include "tests/support/http/LoopbackHTTPServer.h"
#include "tests/support/media/MediaFixtures.h"
#include "tests/support/subtitles/SubtitleTools.h"

namespace halvex {
namespace subtitle_session_sidecar_tests {
namespace {

using namespace std::chrono_literals;
using testing::FakeSubtitleSessionHost;
using varnu::testing::eventually;
using varnu::testing::LoopbackHTTPServer;
using varnu::testing::LoopbackRequest;
using varnu::testing::LoopbackResponse;

// Two cues, at 1–2 s and 3–4 s. Tests below lean on that count: an overlay with two cues came from
// this text, while the ASS and VTT samples hold one cue each. The first cue matches theirs in text
// and start time, so one set of checks fits the three formats.
const std::string srtText =
    "1\n00:00:01,000 --> 00:00:02,000\nHello sidecar\n\n2\n00:00:03,000 --> 00:00:04,000\nTwo\n\n";
// The italic override tags around "Hello" let a test tell plain text from kept markup: without
// preserveASSMarkup the overlay must read "Hello sidecar". The [Script Info] line is what the
// kept-markup test looks for in the published header.
const std::string assText =
    "[Script Info]\nScriptType: v4.00+\nPlayResX: 384\nPlayResY: 288\n\n[V4+ Styles]\n"
    "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, "
    "Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, "
    "MarginV, Encoding\nStyle: Default,Arial,20,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,1,0,"
    "2,10,10,10,1\n\n[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
    "Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,{\\i1}Hello{\\i0} sidecar\n";
// The line:10% setting sits on the timing line and must not leak into the cue text. A single cue
// sets this sample apart from the two of srtText.
const std::string vttText = "WEBVTT\n\n00:00:01.000 --> 00:00:02.000 line:10%\nHello sidecar\n\n";

// Fixture with a real session on a fake host, an HTTP server on loopback and a capture of the
// engine's log. Work queued for the main executor moves on when a test pumps it with runUntilIdle,
// so the waits here pass that call along with their condition.
class SubtitleSessionSidecarTest : public ::testing::Test {
protected:
    // Stop comes first, so that what it queues on the main executor is drained as well, while the
    // host, server and log capture still exist. Work left in the queue could otherwise run during
    // a later test.
    void TearDown() override {
        session->stop();
        platform::mainExecutor().runUntilIdle();
    }
    // True once the primary overlay has stopped loading and no sidecar decode is running; both are
    // needed, since either can outlast the other. It gives up with false after 30 s, so callers
    // wrap it in ASSERT_TRUE. A secondary sidecar has its own loading flag and needs its own wait.
    bool waitForDecode() {
        return eventually([&] { return !session->isLoadingSubtitles.get() && !session->isSidecarDecoding(); }, 30s,
                          [] { platform::mainExecutor().runUntilIdle(); });
    }
    // Routes the body as a plain 200 answer and returns its URL. The handler holds its own copy of
    // the body, so a caller may pass a temporary. Serving the same path again is a matter of
    // routing it again.
    platform::URL serve(const std::string& path, std::string body) {
        server.route(path, [body](const LoopbackRequest&) { return LoopbackResponse::text(200, body); });
        return *platform::URL::parse(server.url(path));
    }
    FakeSubtitleSessionHost host;
    // Built from host, so host has to stay declared above it: members are initialised in
    // declaration order and destroyed in reverse, which also keeps the host alive until the
    // session is gone.
    std::shared_ptr<SubtitleSession> session = SubtitleSession::make(host);
    LoopbackHTTPServer server;
    varnu::testing::EngineLogCapture logs;
};

// Selects the three files one after another on the same session, without a stop in between, so
// each choice also has to replace the overlay left by the one before.
TEST_F(SubtitleSessionSidecarTest, EachFormatOverHTTPFeedsTheOverlayWithTheLoadHeaders) {
    host.sourceURL = platform::URL::parse(server.url("/movie.mkv"));  // the sidecars share the load's origin
    host.options.httpHeaders = {{"X-Emby-Token", "secret-token"}};
    for (const auto& [name, body] : std::vector<std::pair<std::string, std::string>>{{"/a.srt", srtText},
                                                                                     {"/b.ass", assText},
                                                                                     {"/c.vtt", vttText}}) {
        SCOPED_TRACE(name);
        session->selectSidecarSubtitle(serve(name, body), std::nullopt);
        // These flags are read before the executor is pumped: the selection itself must raise
        // them, not the decode that follows.
        EXPECT_TRUE(session->isSubtitleActive.get());
        EXPECT_TRUE(session->isLoadingSubtitles.get());
        // A sidecar chosen by bare URL is not a registered track, so there is no index to report;
        // the log lines below show the same as "id=-".
        EXPECT_FALSE(session->activeSubtitleTrackIndex.get());
        ASSERT_TRUE(waitForDecode());
        ASSERT_FALSE(session->subtitleCues.get().empty());
        EXPECT_EQ(session->subtitleCues.get()[0].text(), "Hello sidecar");
        EXPECT_EQ(session->subtitleCues.get()[0].startTime, 1);
        EXPECT_TRUE(session->hostExplicitSubtitleAction());
        ASSERT_FALSE(server.requestsFor(name).empty());
        // The token comes from the load's options, as the selection passed no headers of its own.
        EXPECT_EQ(server.requestsFor(name)[0].header("X-Emby-Token"), "secret-token");
    }
    // The pattern stops at the open parenthesis because the cue counts differ: 2 for the SRT, 1
    // each for the ASS and the VTT. One line per file makes 3.
    EXPECT_EQ(logs.count("[HalvexEngine] overlay fed by sidecar decode: id=- stream=auto ("), 3);
    EXPECT_TRUE(logs.count("[HalvexEngine] sidecar decode start: id=- stream=auto replacing embedded stream=-1"));
}

TEST_F(SubtitleSessionSidecarTest, KeptASSMarkupPublishesTheScriptHeader) {
    host.options.preserveASSMarkup = true;
    // Unlike a bare URL, an added track gets an id, and the first one is 100000, as the log line
    // at the end of this test spells out.
    const auto id = session->addExternalSubtitleTrack(ExternalSubtitleTrack(serve("/kept.ass", assText))).id;
    session->selectSubtitleTrack(id);
    ASSERT_TRUE(waitForDecode());
    // Checked before it is dereferenced, since the header is optional. The decode has to be over
    // by now, as the header comes out of the file.
    ASSERT_TRUE(session->sidecarASSHeader.get());
    EXPECT_NE(session->sidecarASSHeader.get()->find("[Script Info]"), std::string::npos);
    EXPECT_EQ(session->activeSubtitleTrackIndex.get(), id);
    EXPECT_TRUE(logs.count("[HalvexEngine] overlay fed by sidecar decode: id=100000 stream=auto (1 cues)"));
}

TEST_F(SubtitleSessionSidecarTest, AGB18030SidecarIsReadAsChinese) {
    // "你好世界" and "中文字幕" in GB18030, with a Latin line between them.
    const std::string gb =
        "1\r\n00:00:01,000 --> 00:00:02,000\r\n\xC4\xE3\xBA\xC3\xCA\xC0\xBD\xE7\r\n\r\n"
        "2\r\n00:00:03,000 --> 00:00:04,000\r\nplain\r\n\r\n"
        "3\r\n00:00:05,000 --> 00:00:06,000\r\n\xD6\xD0\xCE\xC4\xD7\xD6\xC4\xBB\r\n\r\n";
    // The bytes carry no byte order mark and are not valid UTF-8: \xC4 would need a continuation
    // byte from 80 to BF after it, but \xE3 follows. The right text therefore proves that another
    // encoding was picked.
    session->selectSidecarSubtitle(serve("/zh.srt", gb), std::nullopt);
    ASSERT_TRUE(waitForDecode());
    const auto& cues = session->subtitleCues.get();
    ASSERT_EQ(cues.size(), 3u);
    // Eight bytes become four characters, two bytes each. The exact comparison also shows that the
    // CRLF line ends left no stray \r in the text.
    EXPECT_EQ(cues[0].text(), "你好世界");
    EXPECT_EQ(cues[1].text(), "plain");
    EXPECT_EQ(cues[2].text(), "中文字幕");
}

TEST_F(SubtitleSessionSidecarTest, ANewerChoiceCancelsTheDecodeInFlight) {
    // Holding back the response head for 1500 ms leaves a window in which the second choice meets
    // a decode that is still waiting for its data.
    server.route("/slow.srt", [](const LoopbackRequest&) {
        auto response = LoopbackResponse::text(200, srtText);
        response.delayBeforeHead = 1500ms;
        return response;
    });
    session->selectSidecarSubtitle(*platform::URL::parse(server.url("/slow.srt")), std::nullopt);
    // Without this wait the second selection might arrive before the first decode had begun, and
    // the test would not exercise a cancellation in flight.
    ASSERT_TRUE(
        eventually([&] { return session->isSidecarDecoding(); }, 5s, [] { platform::mainExecutor().runUntilIdle(); }));
    session->selectSidecarSubtitle(serve("/fast.vtt", vttText), std::nullopt);
    ASSERT_TRUE(waitForDecode());
    // Watches for 2 s, longer than the 1500 ms delay, so a late result of the slow file would fall
    // inside the window. It would be noticed by its size: two cues from the SRT against one from
    // the VTT.
    EXPECT_TRUE(varnu::testing::stillTrueAfter([&] { return session->subtitleCues.get().size() == 1; }, 2s,
                                               [] { platform::mainExecutor().runUntilIdle(); }));
    EXPECT_EQ(session->loadedSidecarURL()->lastPathComponent(), "fast.vtt");
}

// Covers two ways to fail: the server answers 404, and a file opens as media but holds no subtitle
// stream. Both must end the loading state instead of leaving it on.
TEST_F(SubtitleSessionSidecarTest, AFileWithoutSubtitlesLeavesAnEmptyOverlayThatIsNoLongerLoading) {
    server.route("/missing.srt", [](const LoopbackRequest&) { return LoopbackResponse::text(404, "not found"); });
    // One second of a generated sine tone as PCM audio: a readable media file whose one stream is
    // audio.
    const auto wav = varnu::testing::MediaFixtures::make("session-tone-1.wav",
                                                         {"-f", "lavfi", "-i", "sine=d=1", "-c:a", "pcm_s16le"});
    for (const auto& url : {*platform::URL::parse(server.url("/missing.srt")), platform::URL::fileURL(wav)}) {
        SCOPED_TRACE(url.absoluteString());
        session->selectSidecarSubtitle(url, std::nullopt);
        ASSERT_TRUE(waitForDecode());
        // The choice stays active although it has nothing to show; failure clears the loading flag
        // and the cues, not the selection.
        EXPECT_TRUE(session->isSubtitleActive.get());
        EXPECT_TRUE(session->subtitleCues.get().empty());
    }
    // One failure line for each of the two URLs. The next check ties one of them to the WAV file
    // by its reason.
    EXPECT_EQ(logs.count("[HalvexEngine] sidecar decode failed: "), 2);
    EXPECT_TRUE(logs.count("[HalvexEngine] sidecar decode failed: SubtitleDecoder: file has no subtitle stream"));
}

TEST_F(SubtitleSessionSidecarTest, AFinishedNativeStoreIsShownWithoutADecode) {
    // The store at position 0 belongs to row 0 of the native track table set further down; that
    // row carries the external track's id and so links the track to this store.
    host.remux = true;
    auto store = std::make_shared<NativeSubtitleCueStore>();
    host.stores = {store};
    {
        // The store's lock is held while cues and the finished flag are written, and the block
        // ends before the session is asked to show the track, so the lock is free by then.
        std::lock_guard guard(store->lock);
        // Appended out of order, 5–6 s before 1–2 s. The overlay must come out sorted by start
        // time, which is why "first" is expected at index 0 below.
        store->append({SubtitleCue{7, 5, 6, SubtitleCue::Body::text("later"), std::nullopt},
                       SubtitleCue{8, 1, 2, SubtitleCue::Body::text("first"), std::nullopt}});
        store->finished = true;
    }
    const auto id = session->addExternalSubtitleTrack(ExternalSubtitleTrack(serve("/never.srt", srtText))).id;
    session->nativeSubtitleTrackTable = {NativeSubtitleTrackEntry{std::nullopt, id, "en", false, false}};
    session->selectSubtitleTrack(id);
    // No wait and no pumping before this: the backfill has to deliver the cues within the
    // selection call itself.
    ASSERT_EQ(session->subtitleCues.get().size(), 2u);
    EXPECT_EQ(session->subtitleCues.get()[0].text(), "first");
    EXPECT_FALSE(session->isLoadingSubtitles.get());
    EXPECT_TRUE(logs.contains("[HalvexEngine] external subtitle backfilled from finished store: id=100000 cues=2"));
    // Queued work gets its chance to run before the requests are counted, so a decode that had
    // merely been postponed to the main executor would not be missed.
    platform::mainExecutor().runUntilIdle();
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(SubtitleSessionSidecarTest, RemovingTheSecondaryTrackClearsOnlyTheSecondary) {
    const auto first = session->addExternalSubtitleTrack(ExternalSubtitleTrack(serve("/p.srt", srtText))).id;
    const auto second = session->addExternalSubtitleTrack(ExternalSubtitleTrack(serve("/s.vtt", vttText))).id;
    session->selectSubtitleTrack(first);
    session->selectSecondarySubtitleTrack(second);
    // Primary and secondary decode separately and may finish in either order, so the wait asks for
    // cues in both before anything is removed.
    ASSERT_TRUE(eventually(
        [&] { return !session->secondarySubtitleCues.get().empty() && !session->subtitleCues.get().empty(); }, 30s,
        [] { platform::mainExecutor().runUntilIdle(); }));
    // Removing a track that is on screen must also drop its selection and cues. The checks follow
    // without pumping, so this happens inside the call.
    session->removeExternalSubtitleTrack(second);
    EXPECT_FALSE(session->isSecondarySubtitleActive.get());
    EXPECT_TRUE(session->secondarySubtitleCues.get().empty());
    EXPECT_TRUE(session->isSubtitleActive.get());
    EXPECT_FALSE(session->subtitleCues.get().empty());
}

// Four tracks over two URLs. A and B are two streams of one Matroska file and share a read; C and
// D point at one URL that cannot be read but differ in headers. The jobs are inspected first, then
// the session runs its own fill.
TEST_F(SubtitleSessionSidecarTest, ExternalTracksFillTheirNativeStoresOncePerFile) {
    const auto srt2 = varnu::testing::MediaFixtures::text("session-second-1.srt",
                                                          "1\n00:00:01,000 --> 00:00:02,000\nZweite\n\n");
    const auto srt1 = varnu::testing::MediaFixtures::text("session-first-1.srt", srtText);
    // The map order fixes the stream numbers: the English sample becomes subtitle stream 0 and the
    // one-cue "Zweite" text stream 1, matching the last argument of tracks A and B.
    const auto mkv = varnu::testing::MediaFixtures::make("session-two-subs-1.mkv",
                                                         {"-i", srt1.string(), "-i", srt2.string(), "-map", "0", "-map",
                                                          "1", "-c:s", "srt"});
    // Answers byte ranges, so a reader can fetch parts of the container instead of the whole file.
    // The handler reads the fixture from disk on each request.
    server.route("/two.mkv", [mkv](const LoopbackRequest& request) {
        return LoopbackResponse::ranged(request, varnu::testing::readTextFile(mkv), "video/x-matroska");
    });
    const auto url = *platform::URL::parse(server.url("/two.mkv"));
    // Nothing is routed at this path, so reading it fails.
    const auto broken = *platform::URL::parse(server.url("/gone.mkv"));
    host.remux = true;
    // One store per track, in the order of the table rows below.
    for (int i = 0; i < 4; ++i) host.stores.push_back(std::make_shared<NativeSubtitleCueStore>());
    session->registerExternalSubtitleTrack(
        ExternalSubtitleTrack(url, "A", "en", false, false, false, std::nullopt, std::nullopt, 0));
    session->registerExternalSubtitleTrack(
        ExternalSubtitleTrack(url, "B", "de", false, false, false, std::nullopt, std::nullopt, 1));
    session->registerExternalSubtitleTrack(ExternalSubtitleTrack(broken, "C"));
    // Its own header map keeps this track out of C's job although the URL is the same, since a
    // shared read could send just one set of headers.
    session->registerExternalSubtitleTrack(ExternalSubtitleTrack(broken, "D", std::nullopt, false, false, false,
                                                                 std::map<std::string, std::string>{{"X", "1"}}));
    // Ids count up from 100000 in the order of registration, so the rows stand for A, B, C and D.
    // Row and store correspond by position: row 1 fills stores[1].
    session->nativeSubtitleTrackTable = {NativeSubtitleTrackEntry{std::nullopt, 100000, "en", false, false},
                                         NativeSubtitleTrackEntry{std::nullopt, 100001, "de", false, false},
                                         NativeSubtitleTrackEntry{std::nullopt, 100002, std::nullopt, false, false},
                                         NativeSubtitleTrackEntry{std::nullopt, 100003, std::nullopt, false, false}};
    // Grouping goes by file and headers. Here the four rows become {A, B}, {C} and {D}.
    const auto jobs = ExternalSubtitleFillJob::externalSubtitleFillJobs(session->nativeSubtitleTrackTable,
                                                                        session->externalSubtitleRegistry(),
                                                                        host.stores, host.options.httpHeaders,
                                                                        host.sourceURL);
    ASSERT_EQ(jobs.size(), 3u);  // the two streams of one file share a job; other headers make another
    EXPECT_EQ(jobs[0].targets.size(), 2u);

    session->startExternalNativeStoreFill();
    const auto finished = [](const std::shared_ptr<NativeSubtitleCueStore>& store) {
        std::lock_guard guard(store->lock);
        return store->finished;
    };
    // Two failure lines are expected for gone.mkv, one from C's job and one from D's. The other
    // file must still fill both of its stores, so a failing job does not hold up the rest.
    ASSERT_TRUE(eventually(
        [&] {
            return finished(host.stores[0]) && finished(host.stores[1]) &&
                   logs.count("external native store fill failed: gone.mkv") == 2;
        },
        30s, [] { platform::mainExecutor().runUntilIdle(); }));
    // This guard lives to the end of the test. The wait further down takes the locks of stores 2
    // and 3 and leaves this one alone, so it cannot block on it.
    std::lock_guard guard(host.stores[1]->lock);
    ASSERT_EQ(host.stores[1]->cueCount(), 1u);
    // One cue with this text proves that stream 1 went to the second store; stream 0 would have
    // brought two cues, starting with "Hello sidecar".
    EXPECT_EQ(host.stores[1]->storedCues()[0].text(), "Zweite");
    EXPECT_EQ(server.requestsFor("/two.mkv").size() > 0, true);
    // The failed file delivers nothing more: its store is closed empty, so the loopback server's
    // readers answer at once instead of waiting for it.
    ASSERT_TRUE(eventually([&] { return finished(host.stores[2]) && finished(host.stores[3]); }, 10s,
                           [] { platform::mainExecutor().runUntilIdle(); }));
    std::lock_guard failed(host.stores[2]->lock);
    EXPECT_EQ(host.stores[2]->cueCount(), 0u);
}

// Runs a fill job directly, without a session. Two targets on one file force the shared pass
// first; when it fails, each target gets a try of its own, so one bad stream need not cost the
// other its cues.
TEST_F(SubtitleSessionSidecarTest, ASharedPassThatFailsIsRetriedPerTarget) {
    auto a = std::make_shared<NativeSubtitleCueStore>();
    auto b = std::make_shared<NativeSubtitleCueStore>();
    // The fields are URL, headers and targets. A target without a stream number is logged as
    // "stream=auto", the other as "stream=3", which lets the checks tell the two retries apart.
    ExternalSubtitleFillJob job{*platform::URL::parse(server.url("/gone.srt")), {}, {{std::nullopt, a}, {3, b}}};
    platform::blockingWait(ExternalSubtitleFillJob::fillExternalNativeStores(job));
    EXPECT_TRUE(
        logs.contains("[HalvexEngine] external native store fill: shared pass over gone.srt failed, retrying 2 "
                      "targets individually"));
    EXPECT_TRUE(logs.contains("[HalvexEngine] external native store fill failed: gone.srt stream=auto"));
    EXPECT_TRUE(logs.contains("[HalvexEngine] external native store fill failed: gone.srt stream=3"));
    for (const auto& store : {a, b}) {
        std::lock_guard guard(store->lock);
        EXPECT_TRUE(store->finished);  // closed empty: nothing waits for them
        EXPECT_EQ(store->cueCount(), 0u);
    }
}

// The counterpart to the failing fills above: an error closes a store empty, whereas stopping the
// session must leave it open.
TEST_F(SubtitleSessionSidecarTest, ACancelledFillClosesNoStore) {
    server.route("/slow.srt", [](const LoopbackRequest&) {
        auto response = LoopbackResponse::text(200, srtText);
        response.delayBeforeHead = 1500ms;
        return response;
    });
    host.remux = true;
    host.stores = {std::make_shared<NativeSubtitleCueStore>()};
    session->registerExternalSubtitleTrack(ExternalSubtitleTrack(*platform::URL::parse(server.url("/slow.srt"))));
    session->nativeSubtitleTrackTable = {NativeSubtitleTrackEntry{std::nullopt, 100000, std::nullopt, false, false}};
    session->startExternalNativeStoreFill();
    // A request seen by the server shows that the fill is under way, and the 1500 ms delay keeps
    // it waiting there when stop is called.
    ASSERT_TRUE(
        eventually([&] { return server.requestCount() > 0; }, 10s, [] { platform::mainExecutor().runUntilIdle(); }));
    session->stop();
    // A cancelled fill also logs a failure, which serves here as the sign that it has ended.
    // Reading the finished flag earlier would prove nothing, as the fill might still be about to
    // set it.
    ASSERT_TRUE(eventually([&] { return logs.count("[HalvexEngine] external native store fill failed: slow.srt"); },
                           10s, [] { platform::mainExecutor().runUntilIdle(); }));
    std::lock_guard guard(host.stores[0]->lock);
    EXPECT_FALSE(host.stores[0]->finished);  // a fill that replaces it fills the same store
}

// ---- the load's credentials ------------------------------------------------------------------

// Two origins on loopback: the load's own ("home") and another host ("away"). The load's token may
// reach only home; headers the host gives with a sidecar go with that sidecar.
class SidecarCredentialTest : public SubtitleSessionSidecarTest {
protected:
    // Making server the origin of sourceURL is what turns it into "home". /jump.srt starts there
    // and redirects to away, so it tests whether the load's headers are dropped halfway through a
    // request chain.
    void SetUp() override {
        host.sourceURL = platform::URL::parse(server.url("/movie.mkv"));
        host.options.httpHeaders = {{"X-Emby-Token", "secret-token"}, {"Cookie", "session=1"}};
        away.route("/away.srt", [](const LoopbackRequest&) { return LoopbackResponse::text(200, srtText); });
        server.route("/home.srt", [](const LoopbackRequest&) { return LoopbackResponse::text(200, srtText); });
        const std::string landing = away.url("/away.srt");
        server.route("/jump.srt",
                     [landing](const LoopbackRequest&) { return LoopbackResponse::redirect(302, landing); });
    }
    // Whether any request `at` logged carries the load's token (or its cookie).
    static bool sawLoadCredentials(const LoopbackHTTPServer& at) {
        for (const auto& request : at.requests()) {
            if (request.header("X-Emby-Token") || request.header("Cookie")) return true;
        }
        return false;
    }
    // Destroyed before the base's session, which TearDown has already stopped by that time.
    LoopbackHTTPServer away;
};

TEST_F(SidecarCredentialTest, TheLoadsHeadersGoOnlyToTheLoadsOrigin) {
    struct Case {
        std::string name;
        platform::URL url;
        std::optional<SubtitleSession::HTTPHeaders> given;
        bool secondary;
        // What each server's log must show. For the redirect these differ: home gets the token
        // with the first request, away must not get it with the second. Both are false when home
        // is not contacted and away receives no load header.
        bool tokenAtHome, tokenAway;
        std::optional<std::string> givenAway;  // the given header as the away server saw it
        // False for the same-origin case alone, where away must see no request at all.
        bool readsAway = true;
    };
    const auto home = *platform::URL::parse(server.url("/home.srt"));
    const auto jump = *platform::URL::parse(server.url("/jump.srt"));
    const auto other = *platform::URL::parse(away.url("/away.srt"));
    const SubtitleSession::HTTPHeaders given{{"X-Sidecar-Key", "k1"}};
    const std::vector<Case> cases = {
        {"same origin", home, std::nullopt, false, true, false, std::nullopt, false},
        {"other origin", other, std::nullopt, false, false, false, std::nullopt},
        {"secondary, other origin", other, std::nullopt, true, false, false, std::nullopt},
        {"redirect to another origin", jump, std::nullopt, false, true, false, std::nullopt},
        {"given headers stay with the sidecar", other, given, false, false, false, std::string("k1")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both logs are emptied so that a case is judged by its own requests; a token seen at home
        // in an earlier case would otherwise count against a later one.
        server.clearLog();
        away.clearLog();
        if (c.secondary) {
            session->selectSecondarySidecarSubtitle(c.url, c.given);
            // The secondary overlay needs its own wait, because waitForDecode looks at the
            // primary's state.
            ASSERT_TRUE(eventually([&] { return !session->isLoadingSecondarySubtitles.get(); }, 30s,
                                   [] { platform::mainExecutor().runUntilIdle(); }));
            EXPECT_EQ(session->secondarySubtitleCues.get().size(), 2u);
        } else {
            session->selectSidecarSubtitle(c.url, c.given);
            ASSERT_TRUE(waitForDecode());
            EXPECT_EQ(session->subtitleCues.get().size(), 2u);
        }
        EXPECT_EQ(sawLoadCredentials(server), c.tokenAtHome);
        EXPECT_EQ(sawLoadCredentials(away), c.tokenAway);
        // Asserted rather than expected, since the next check takes the first logged request.
        ASSERT_EQ(!away.requests().empty(), c.readsAway);
        if (c.readsAway) {
            // When no header was given, the expected value is empty and the check demands that the
            // header is absent, not that it is blank.
            EXPECT_EQ(away.requests()[0].header("X-Sidecar-Key"), c.givenAway);
        }
    }
}

TEST_F(SidecarCredentialTest, ExternalTracksElsewhereAreFilledWithoutTheLoadsHeaders) {
    host.remux = true;
    host.stores = {std::make_shared<NativeSubtitleCueStore>(), std::make_shared<NativeSubtitleCueStore>()};
    const auto home = *platform::URL::parse(server.url("/home.srt"));
    const auto other = *platform::URL::parse(away.url("/away.srt"));
    session->registerExternalSubtitleTrack(ExternalSubtitleTrack(home, "Home"));
    session->registerExternalSubtitleTrack(ExternalSubtitleTrack(other, "Away"));
    session->nativeSubtitleTrackTable = {NativeSubtitleTrackEntry{std::nullopt, 100000, std::nullopt, false, false},
                                         NativeSubtitleTrackEntry{std::nullopt, 100001, std::nullopt, false, false}};
    const auto jobs = ExternalSubtitleFillJob::externalSubtitleFillJobs(session->nativeSubtitleTrackTable,
                                                                        session->externalSubtitleRegistry(),
                                                                        host.stores, host.options.httpHeaders,
                                                                        host.sourceURL);
    // Two different URLs, so nothing is shared; the jobs keep the order of the table, with home at
    // index 0 and away at index 1.
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0].headers, host.options.httpHeaders);
    EXPECT_TRUE(jobs[1].headers.empty());
    // Without a load URL (a custom source) no track gets the load's headers.
    EXPECT_TRUE(ExternalSubtitleFillJob::externalSubtitleFillJobs(session->nativeSubtitleTrackTable,
                                                                  session->externalSubtitleRegistry(), host.stores,
                                                                  host.options.httpHeaders, std::nullopt)[0]
                    .headers.empty());

    // The jobs above were built for inspection and never run. From here the session builds and
    // runs its own, and the servers' logs show what was really sent.
    session->startExternalNativeStoreFill();
    ASSERT_TRUE(eventually(
        [&] {
            std::lock_guard a(host.stores[0]->lock);
            std::lock_guard b(host.stores[1]->lock);
            return host.stores[0]->finished && host.stores[1]->finished;
        },
        30s, [] { platform::mainExecutor().runUntilIdle(); }));
    // Shows that the load's headers did go out where they belong, so their absence at the other
    // server is not merely the result of sending none anywhere.
    EXPECT_TRUE(sawLoadCredentials(server));
    ASSERT_FALSE(away.requests().empty());
    EXPECT_FALSE(sawLoadCredentials(away));
}

TEST_F(SidecarCredentialTest, ABareSidecarKeepsItsHeadersAcrossAReload) {
    const auto other = *platform::URL::parse(away.url("/away.srt"));
    away.route("/second.srt", [](const LoopbackRequest&) { return LoopbackResponse::text(200, srtText); });
    const auto second = *platform::URL::parse(away.url("/second.srt"));
    // Primary and secondary get different values for the same header, so a mix-up of the two would
    // show in the carryover and in the requests after the reload.
    session->selectSidecarSubtitle(other, SubtitleSession::HTTPHeaders{{"X-Sidecar-Key", "primary"}});
    session->selectSecondarySidecarSubtitle(second, SubtitleSession::HTTPHeaders{{"X-Sidecar-Key", "secondary"}});
    ASSERT_TRUE(waitForDecode());
    // The snapshot has to be taken before resetForLoad, as the restore below works from it.
    const auto carried = session->subtitleSessionCarryover();
    EXPECT_EQ(carried.primarySidecarURL, other);
    EXPECT_EQ(carried.primarySidecarHeaders, (SubtitleSession::HTTPHeaders{{"X-Sidecar-Key", "primary"}}));
    EXPECT_EQ(carried.secondarySidecarHeaders, (SubtitleSession::HTTPHeaders{{"X-Sidecar-Key", "secondary"}}));

    session->resetForLoad();
    // Cleared after the reset, so the requests examined below are those made by the restore and
    // not the first downloads.
    away.clearLog();
    const auto action = session->restoreSubtitleSelection(carried, std::nullopt);
    EXPECT_EQ(action.kind, SubtitleSelectionRestoreAction::Kind::sidecar);
    ASSERT_TRUE(waitForDecode());
    // The restore brings back both overlays, and waitForDecode covers the primary one; the
    // secondary is ready when its two cues are there.
    ASSERT_TRUE(eventually([&] { return session->secondarySubtitleCues.get().size() == 2; }, 30s,
                           [] { platform::mainExecutor().runUntilIdle(); }));
    ASSERT_FALSE(away.requestsFor("/away.srt").empty());
    ASSERT_FALSE(away.requestsFor("/second.srt").empty());
    EXPECT_EQ(away.requestsFor("/away.srt")[0].header("X-Sidecar-Key"), "primary");
    EXPECT_EQ(away.requestsFor("/second.srt")[0].header("X-Sidecar-Key"), "secondary");
    EXPECT_EQ(session->subtitleCues.get().size(), 2u);

    // A sidecar given without headers carries none, and after the reload the load's rule holds again.
    session->selectSidecarSubtitle(other, std::nullopt);
    ASSERT_TRUE(waitForDecode());
    const auto bare = session->subtitleSessionCarryover();
    // Without headers the carryover holds no map at all rather than an empty one. That difference
    // lets the restore apply the load's rule, which for another origin means no load headers.
    EXPECT_FALSE(bare.primarySidecarHeaders);
    away.clearLog();
    session->restoreSubtitleSelection(bare, std::nullopt);
    ASSERT_TRUE(waitForDecode());
    ASSERT_FALSE(away.requests().empty());
    EXPECT_FALSE(sawLoadCredentials(away));
}

// ---- hostile files --------------------------------------------------------------------------

class HostileSidecarTest : public SubtitleSessionSidecarTest {};

// Builds valid SRT text until it reaches the given size or cue count, whichever comes first; a
// negative count means no limit on cues. The size is checked between cues, so the text can
// overshoot by part of a cue but never ends in the middle of one.
std::string manyCues(std::size_t bytes, int count = -1) {
    std::string out;
    // The extra 200 bytes leave room for the last cue, whose buffer holds 160. For bytes =
    // SIZE_MAX the unsigned sum wraps to 199, so little is reserved and the string grows as cues
    // are added.
    out.reserve(bytes + 200);
    for (int i = 0; out.size() < bytes && (count < 0 || i < count); ++i) {
        // Start times wrap after ten hours to keep the hour at two digits: i = 3725 gives
        // 01:02:05, and i = 36000 is back at 00:00:00.
        const int s = i % 36000;
        char cue[160];
        std::snprintf(cue, sizeof cue, "%d\n%02d:%02d:%02d,000 --> %02d:%02d:%02d,500\nline %d\n\n", i + 1, s / 3600,
                      s / 60 % 60, s % 60, s / 3600, s / 60 % 60, s % 60, i);
        out += cue;
    }
    return out;
}

// Each file goes through the whole path of HTTP, decode and overlay, and must end within a time
// limit with a bounded number of cues and bounded text. The first two are refused for their size,
// the next two are read within limits, and the last is read around its errors.
TEST_F(HostileSidecarTest, HugeEndlessAndMalformedFilesEndInBoundedTime) {
    const std::string huge = manyCues(50u * 1024 * 1024);
    // One cue whose text line never ends: 32 bytes of header and 52428800 of 'x', 52428832 in all.
    // The huge file is just as close above 52428800, so both match the logged prefix "52428".
    const std::string endless = "1\n00:00:01,000 --> 00:00:02,000\n" + std::string(50u * 1024 * 1024, 'x');
    // At 10 MiB this file is accepted, unlike the two above, so it reaches the limit on the text
    // of a single cue instead of the one on file size.
    const std::string longLine = "1\n00:00:01,000 --> 00:00:02,000\n" + std::string(10u * 1024 * 1024, 'y') + "\n\n";
    // The count ends this one, 20000 cues above the cut at 100000, while the text stays at a few
    // megabytes and clear of the size refusal.
    const std::string many = manyCues(SIZE_MAX, 120000);
    // Good cues at both ends with four bad ones between: a letter in the seconds, a negative
    // start, a missing end, and an end before its start. The outer two show that reading survives
    // up to the last block.
    const std::string malformed =
        "0\n00:00:00,100 --> 00:00:00,900\nok\n\n1\n00:00:0x,000 --> 99:99:99,999\nbad\n\n2\n-00:00:01,000 --> "
        "00:00:00,500\nneg\n\n"
        "3\n00:00:03,000 -->\nhalf\n\n4\n00:00:05,000 --> 00:00:04,000\nbackwards\n\n"
        "5\n00:00:06,000 --> 00:00:07,000\nfine\n\n";
    struct Case {
        std::string path;
        // A pointer to the strings above, so that a case does not copy 50 MB. Those strings
        // outlive the loop.
        const std::string* body;
        std::string statement;  // a line the decode must log
        // An upper bound, not an exact count. For the refused files it is 0, meaning an empty
        // overlay; for the malformed one it is 6, one for each block in the text.
        std::size_t maxCues;
    };
    const std::vector<Case> cases = {
        {"/huge.srt", &huge, "[HalvexEngine] sidecar decode failed: SubtitleDecoder: subtitle file of 52428", 0},
        {"/endless.srt", &endless, "[HalvexEngine] sidecar decode failed: SubtitleDecoder: subtitle file of 52428", 0},
        {"/long.srt", &longLine, "[HalvexEngine] overlay fed by sidecar decode: id=- stream=auto (1 cues)", 1},
        {"/many.srt", &many, "[SubtitleDecoder] sidecar cut at 100000 cues: many.srt", SubtitleDecoder::maxSidecarCues},
        {"/malformed.srt", &malformed, "[HalvexEngine] overlay fed by sidecar decode: id=- stream=auto", 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The route stays registered after this iteration, so the handler captures the pointer to
        // the long-lived string and not the loop variable.
        const std::string* body = c.body;
        server.route(c.path,
                     [body](const LoopbackRequest& request) { return LoopbackResponse::ranged(request, *body); });
        const auto started = std::chrono::steady_clock::now();
        session->selectSidecarSubtitle(*platform::URL::parse(server.url(c.path)), std::nullopt);
        ASSERT_TRUE(waitForDecode());
        // Tighter than the 30 s that waitForDecode allows, so a decode that ends slowly still
        // fails the test.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
        EXPECT_LE(session->subtitleCues.get().size(), c.maxCues);
        EXPECT_TRUE(logs.count(c.statement)) << c.statement;
        for (const auto& cue : session->subtitleCues.get()) {
            EXPECT_LE(cue.text().value_or("").size(), SubtitleDecoder::maxTextPacketBytes);
        }
    }
    // What the overlay holds here comes from the last case of the list, so the malformed file has
    // to stay last for these checks to make sense.
    const auto& cues = session->subtitleCues.get();
    ASSERT_FALSE(cues.empty());
    EXPECT_EQ(cues.front().text().value_or("").rfind("ok", 0), 0u);  // a bad timing line reads as text
    EXPECT_EQ(cues.back().text(), "fine");
}

// Calls the decoder directly, 150 rounds for each of three formats, on damaged copies of the good
// samples. Decoding may succeed or throw a std::exception; a crash or a cue that ends before it
// starts is a failure.
TEST_F(HostileSidecarTest, CorruptedSidecarsNeverCrashTheDecoder) {
    varnu::testing::ScratchDirectory scratch("sidecar-corruption");
    // The seed is fixed so that a failing round can be reproduced by running the test again.
    std::mt19937 random(20261218);
    int decoded = 0;
    for (const auto& [extension, text] :
         std::vector<std::pair<std::string, std::string>>{{"srt", srtText}, {"ass", assText}, {"vtt", vttText}}) {
        const std::vector<std::uint8_t> original(text.begin(), text.end());
        for (int round = 0; round < 150; ++round) {
            const auto bytes = varnu::testing::corruptBytes(original, random);
            // The extension follows the format under test, and each round overwrites the file of
            // the one before.
            const auto path = scratch / ("case." + extension);
            varnu::testing::writeTextFile(path, std::string(bytes.begin(), bytes.end()));
            try {
                // The third argument alternates with the round, so each format gets 75 rounds with
                // it on and 75 with it off.
                const auto results = SubtitleDecoder::decodeBlocking(platform::URL::fileURL(path), {}, round % 2 == 0,
                                                                     std::nullopt, nullptr);
                for (const auto& result : results) {
                    for (const auto& cue : result.cues) EXPECT_LE(cue.startTime, cue.endTime);
                }
                // Reached when the decoder returned without throwing, even if it found no cues.
                ++decoded;
            } catch (const std::exception&) {
            }
        }
    }
    // More than 100 of the 450 rounds must decode, so the test cannot pass by having the decoder
    // reject everything, which would leave the check on cue times unused.
    EXPECT_GT(decoded, 100);
}

}  // namespace
}  // namespace subtitle_session_sidecar_tests
}  // namespace halvex
