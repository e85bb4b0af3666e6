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
#include "tests/HalvexEngine/subtitle-session/FakeSubtitleSessionHost.h"
#include "tests/support/core/ByteCorruption.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/core/TestEnvironment.h"
#include "tests/support/engine/EngineLogCapture.h"
#include "tests/support/http/LoopbackHTTPServer.h"
#include "tests/support/media/MediaFixtures.h"
#include "tests/support/subtitles/SubtitleTools.h"

namespace halvex {
namespace {

using namespace std::chrono_literals;
using testing::FakeSubtitleSessionHost;
using varnu::testing::eventually;
using varnu::testing::LoopbackHTTPServer;
using varnu::testing::LoopbackRequest;
using varnu::testing::LoopbackResponse;

// The first cue has the same text and start (1 s) in all three formats, so one set of checks
// serves them all. Only this file has a second cue, which lets a test tell by the cue count which
// file was decoded.
const std::string srtText =
    "1\n00:00:01,000 --> 00:00:02,000\nHello sidecar\n\n2\n00:00:03,000 --> 00:00:04,000\nTwo\n\n";
// The italic tags around Hello must be gone from the cue text when markup is not kept. The script
// header is what the test with kept markup looks for.
const std::string assText =
    "[Script Info]\nScriptType: v4.00+\nPlayResX: 384\nPlayResY: 288\n\n[V4+ Styles]\n"
    "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, "
    "Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, "
    "MarginV, Encoding\nStyle: Default,Arial,20,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,1,0,"
    "2,10,10,10,1\n\n[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
    "Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,{\\i1}Hello{\\i0} sidecar\n";
// The cue setting after the end time belongs to the timing line and must not turn up in the text.
const std::string vttText = "WEBVTT\n\n00:00:01.000 --> 00:00:02.000 line:10%\nHello sidecar\n\n";

// Member order matters: the session is made from the host, so the host has to be declared first.
// Members are destroyed in reverse, so the session also goes before the host. Tests change the
// host's fields after the session exists, and the session sees those changes.
class SubtitleSessionSidecarTest : public ::testing::Test {
protected:
    // Stopping first and then draining the executor lets work that is already queued run while the
    // host and the server still exist.
    void TearDown() override {
        session->stop();
        platform::mainExecutor().runUntilIdle();
    }
    // Waits until neither the published loading flag nor the decode itself is active. The main
    // executor is pumped between polls because results are published through it; without that the
    // wait would run into its 30 s limit and return false.
    bool waitForDecode() {
        return eventually([&] { return !session->isLoadingSubtitles.get() && !session->isSidecarDecoding(); }, 30s,
                          [] { platform::mainExecutor().runUntilIdle(); });
    }
    platform::URL serve(const std::string& path, std::string body) {
        // The handler holds its own copy of the body, so a caller may pass a temporary.
        server.route(path, [body](const LoopbackRequest&) { return LoopbackResponse::text(200, body); });
        return *platform::URL::parse(server.url(path));
    }
    FakeSubtitleSessionHost host;
    std::shared_ptr<SubtitleSession> session = SubtitleSession::make(host);
    LoopbackHTTPServer server;
    varnu::testing::EngineLogCapture logs;
};

// One session takes all three files in turn, so each round also checks that a new choice replaces
// the cues of the previous one.
TEST_F(SubtitleSessionSidecarTest, EachFormatOverHTTPFeedsTheOverlayWithTheLoadHeaders) {
    host.options.httpHeaders = {{"X-Emby-Token", "secret-token"}};
    for (const auto& [name, body] : std::vector<std::pair<std::string, std::string>>{{"/a.srt", srtText},
                                                                                     {"/b.ass", assText},
                                                                                     {"/c.vtt", vttText}}) {
        SCOPED_TRACE(name);
        session->selectSidecarSubtitle(serve(name, body), std::nullopt);
        // These three are read before the executor is pumped: the choice alone must turn the
        // overlay on and mark it as loading. The track index stays empty because a file chosen by
        // URL is not a registered track.
        EXPECT_TRUE(session->isSubtitleActive.get());
        EXPECT_TRUE(session->isLoadingSubtitles.get());
        EXPECT_FALSE(session->activeSubtitleTrackIndex.get());
        ASSERT_TRUE(waitForDecode());
        ASSERT_FALSE(session->subtitleCues.get().empty());
        EXPECT_EQ(session->subtitleCues.get()[0].text(), "Hello sidecar");
        EXPECT_EQ(session->subtitleCues.get()[0].startTime, 1);
        EXPECT_TRUE(session->hostExplicitSubtitleAction());
        ASSERT_FALSE(server.requestsFor(name).empty());
        EXPECT_EQ(server.requestsFor(name)[0].header("X-Emby-Token"), "secret-token");
    }
    // One line for each format. The id is "-" for the same reason that the track index is empty.
    EXPECT_EQ(logs.count("[HalvexEngine] overlay fed by sidecar decode: id=- stream=auto ("), 3);
    EXPECT_TRUE(logs.count("[HalvexEngine] sidecar decode start: id=- stream=auto replacing embedded stream=-1"));
}

// Unlike a file chosen by URL, this one is registered first and chosen by its id, so the active
// index and the log line both carry that id. The first external track gets 100000.
TEST_F(SubtitleSessionSidecarTest, KeptASSMarkupPublishesTheScriptHeader) {
    host.options.preserveASSMarkup = true;
    const auto id = session->addExternalSubtitleTrack(ExternalSubtitleTrack(serve("/kept.ass", assText))).id;
    session->selectSubtitleTrack(id);
    ASSERT_TRUE(waitForDecode());
    ASSERT_TRUE(session->sidecarASSHeader.get());
    EXPECT_NE(session->sidecarASSHeader.get()->find("[Script Info]"), std::string::npos);
    EXPECT_EQ(session->activeSubtitleTrackIndex.get(), id);
    EXPECT_TRUE(logs.count("[HalvexEngine] overlay fed by sidecar decode: id=100000 stream=auto (1 cues)"));
}

// ASCII bytes mean the same in GB18030, so the numbers, the timings and "plain" would come through
// under many encodings. Only the first and third cues prove that the right one was picked. The
// CRLF line ends must be handled as well.
TEST_F(SubtitleSessionSidecarTest, AGB18030SidecarIsReadAsChinese) {
    // "你好世界" and "中文字幕" in GB18030, with a Latin line between them.
    const std::string gb =
        "1\r\n00:00:01,000 --> 00:00:02,000\r\n\xC4\xE3\xBA\xC3\xCA\xC0\xBD\xE7\r\n\r\n"
        "2\r\n00:00:03,000 --> 00:00:04,000\r\nplain\r\n\r\n"
        "3\r\n00:00:05,000 --> 00:00:06,000\r\n\xD6\xD0\xCE\xC4\xD7\xD6\xC4\xBB\r\n\r\n";
    session->selectSidecarSubtitle(serve("/zh.srt", gb), std::nullopt);
    ASSERT_TRUE(waitForDecode());
    const auto& cues = session->subtitleCues.get();
    ASSERT_EQ(cues.size(), 3u);
    EXPECT_EQ(cues[0].text(), "你好世界");
    EXPECT_EQ(cues[1].text(), "plain");
    EXPECT_EQ(cues[2].text(), "中文字幕");
}

TEST_F(SubtitleSessionSidecarTest, ANewerChoiceCancelsTheDecodeInFlight) {
    server.route("/slow.srt", [](const LoopbackRequest&) {
        auto response = LoopbackResponse::text(200, srtText);
        // Holds the answer back for 1.5 s, so that the second choice arrives while the first file
        // is still awaited.
        response.delayBeforeHead = 1500ms;
        return response;
    });
    session->selectSidecarSubtitle(*platform::URL::parse(server.url("/slow.srt")), std::nullopt);
    // Waiting for the decode to start makes sure that the second choice interrupts running work
    // and not merely a queued request.
    ASSERT_TRUE(
        eventually([&] { return session->isSidecarDecoding(); }, 5s, [] { platform::mainExecutor().runUntilIdle(); }));
    session->selectSidecarSubtitle(serve("/fast.vtt", vttText), std::nullopt);
    ASSERT_TRUE(waitForDecode());
    // The 2 s watch outlasts the 1.5 s delay, so a late result of the slow file would show up. It
    // would be noticed by its size: the slow file has two cues, the fast one has one.
    EXPECT_TRUE(varnu::testing::stillTrueAfter([&] { return session->subtitleCues.get().size() == 1; }, 2s,
                                               [] { platform::mainExecutor().runUntilIdle(); }));
    EXPECT_EQ(session->loadedSidecarURL()->lastPathComponent(), "fast.vtt");
}

TEST_F(SubtitleSessionSidecarTest, AFileWithoutSubtitlesLeavesAnEmptyOverlayThatIsNoLongerLoading) {
    server.route("/missing.srt", [](const LoopbackRequest&) { return LoopbackResponse::text(404, "not found"); });
    // A valid media file with audio only: it opens without trouble, so the failure comes from the
    // lack of a subtitle stream and not from the transfer, as with the 404.
    const auto wav = varnu::testing::MediaFixtures::make("session-tone-1.wav",
                                                         {"-f", "lavfi", "-i", "sine=d=1", "-c:a", "pcm_s16le"});
    for (const auto& url : {*platform::URL::parse(server.url("/missing.srt")), platform::URL::fileURL(wav)}) {
        SCOPED_TRACE(url.absoluteString());
        session->selectSidecarSubtitle(url, std::nullopt);
        ASSERT_TRUE(waitForDecode());
        // A failure ends the loading but does not switch the overlay off; it stays active with no
        // cues.
        EXPECT_TRUE(session->isSubtitleActive.get());
        EXPECT_TRUE(session->subtitleCues.get().empty());
    }
    EXPECT_EQ(logs.count("[HalvexEngine] sidecar decode failed: "), 2);
    EXPECT_TRUE(logs.count("[HalvexEngine] sidecar decode failed: SubtitleDecoder: file has no subtitle stream"));
}

TEST_F(SubtitleSessionSidecarTest, AFinishedNativeStoreIsShownWithoutADecode) {
    host.remux = true;
    auto store = std::make_shared<NativeSubtitleCueStore>();
    host.stores = {store};
    {
        // The store is filled under its lock, and the inner scope releases that lock before the
        // session gets to read the store.
        std::lock_guard guard(store->lock);
        // The cues are appended out of order. The overlay must show them by start time, so "first"
        // at 1 s comes before "later" at 5 s.
        store->append({SubtitleCue{7, 5, 6, SubtitleCue::Body::text("later"), std::nullopt},
                       SubtitleCue{8, 1, 2, SubtitleCue::Body::text("first"), std::nullopt}});
        store->finished = true;
    }
    const auto id = session->addExternalSubtitleTrack(ExternalSubtitleTrack(serve("/never.srt", srtText))).id;
    // A table entry and a store belong together by position: entry 0 names the external track
    // whose cues are in stores[0].
    session->nativeSubtitleTrackTable = {NativeSubtitleTrackEntry{std::nullopt, id, "en", false, false}};
    session->selectSubtitleTrack(id);
    // The cues are there right after the choice, with no wait and no pumping, because they are
    // copied from the finished store.
    ASSERT_EQ(session->subtitleCues.get().size(), 2u);
    EXPECT_EQ(session->subtitleCues.get()[0].text(), "first");
    EXPECT_FALSE(session->isLoadingSubtitles.get());
    EXPECT_TRUE(logs.contains("[HalvexEngine] external subtitle backfilled from finished store: id=100000 cues=2"));
    // Any fetch still queued gets its chance to run here, so the zero request count below means
    // that none was planned.
    platform::mainExecutor().runUntilIdle();
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(SubtitleSessionSidecarTest, RemovingTheSecondaryTrackClearsOnlyTheSecondary) {
    const auto first = session->addExternalSubtitleTrack(ExternalSubtitleTrack(serve("/p.srt", srtText))).id;
    const auto second = session->addExternalSubtitleTrack(ExternalSubtitleTrack(serve("/s.vtt", vttText))).id;
    session->selectSubtitleTrack(first);
    session->selectSecondarySubtitleTrack(second);
    // Both overlays must hold cues before the removal; otherwise the checks on what is cleared and
    // what is kept would prove nothing.
    ASSERT_TRUE(eventually(
        [&] { return !session->secondarySubtitleCues.get().empty() && !session->subtitleCues.get().empty(); }, 30s,
        [] { platform::mainExecutor().runUntilIdle(); }));
    session->removeExternalSubtitleTrack(second);
    EXPECT_FALSE(session->isSecondarySubtitleActive.get());
    EXPECT_TRUE(session->secondarySubtitleCues.get().empty());
    EXPECT_TRUE(session->isSubtitleActive.get());
    EXPECT_FALSE(session->subtitleCues.get().empty());
}

TEST_F(SubtitleSessionSidecarTest, ExternalTracksFillTheirNativeStoresOncePerFile) {
    const auto srt2 = varnu::testing::MediaFixtures::text("session-second-1.srt",
                                                          "1\n00:00:01,000 --> 00:00:02,000\nZweite\n\n");
    const auto srt1 = varnu::testing::MediaFixtures::text("session-first-1.srt", srtText);
    // The two inputs are mapped in order, so the file's first subtitle stream is srt1 and its
    // second is srt2. The tracks registered below refer to them as 0 and 1.
    const auto mkv = varnu::testing::MediaFixtures::make("session-two-subs-1.mkv",
                                                         {"-i", srt1.string(), "-i", srt2.string(), "-map", "0", "-map",
                                                          "1", "-c:s", "srt"});
    server.route("/two.mkv", [mkv](const LoopbackRequest& request) {
        return LoopbackResponse::ranged(request, varnu::testing::readTextFile(mkv), "video/x-matroska");
    });
    const auto url = *platform::URL::parse(server.url("/two.mkv"));
    const auto broken = *platform::URL::parse(server.url("/gone.mkv"));
    host.remux = true;
    // One store for each of the four tracks, matched by position with the track table below.
    for (int i = 0; i < 4; ++i) host.stores.push_back(std::make_shared<NativeSubtitleCueStore>());
    session->registerExternalSubtitleTrack(
        ExternalSubtitleTrack(url, "A", "en", false, false, false, std::nullopt, std::nullopt, 0));
    session->registerExternalSubtitleTrack(
        ExternalSubtitleTrack(url, "B", "de", false, false, false, std::nullopt, std::nullopt, 1));
    session->registerExternalSubtitleTrack(ExternalSubtitleTrack(broken, "C"));
    // The same file as track C but with headers of its own. A request with other headers may get
    // another answer, so the two cannot share a job.
    session->registerExternalSubtitleTrack(ExternalSubtitleTrack(broken, "D", std::nullopt, false, false, false,
                                                                 std::map<std::string, std::string>{{"X", "1"}}));
    // The ids follow the order of registration, starting at 100000.
    session->nativeSubtitleTrackTable = {NativeSubtitleTrackEntry{std::nullopt, 100000, "en", false, false},
                                         NativeSubtitleTrackEntry{std::nullopt, 100001, "de", false, false},
                                         NativeSubtitleTrackEntry{std::nullopt, 100002, std::nullopt, false, false},
                                         NativeSubtitleTrackEntry{std::nullopt, 100003, std::nullopt, false, false}};
    const auto jobs = ExternalSubtitleFillJob::externalSubtitleFillJobs(session->nativeSubtitleTrackTable,
                                                                        session->externalSubtitleRegistry(),
                                                                        host.stores, host.options.httpHeaders);
    ASSERT_EQ(jobs.size(), 3u);  // the two streams of one file share a job; other headers make another
    // Tracks A and B are the two targets of the first job; C and D have a job each, which makes
    // three.
    EXPECT_EQ(jobs[0].targets.size(), 2u);

    session->startExternalNativeStoreFill();
    // The flag is read under the store's lock because a fill may be writing to the store at the
    // same time.
    const auto finished = [](const std::shared_ptr<NativeSubtitleCueStore>& store) {
        std::lock_guard guard(store->lock);
        return store->finished;
    };
    ASSERT_TRUE(eventually(
        [&] {
            // Two failures are expected for the one missing file, from the separate jobs of C and
            // D.
            return finished(host.stores[0]) && finished(host.stores[1]) &&
                   logs.count("external native store fill failed: gone.mkv") == 2;
        },
        30s, [] { platform::mainExecutor().runUntilIdle(); }));
    // This guard lasts to the end of the test. finished() locks the store it is given, so it must
    // not be called for stores[1] from here on; the last check asks about stores[2].
    std::lock_guard guard(host.stores[1]->lock);
    // The second store holds only the cue of the second stream, so the shared pass sorted the cues
    // by target.
    ASSERT_EQ(host.stores[1]->cueCount(), 1u);
    EXPECT_EQ(host.stores[1]->storedCues()[0].text(), "Zweite");
    EXPECT_EQ(server.requestsFor("/two.mkv").size() > 0, true);
    // A failed fill leaves its store unfinished, so it cannot be mistaken for a complete track
    // without cues.
    EXPECT_FALSE(finished(host.stores[2]));
}

TEST_F(SubtitleSessionSidecarTest, ASharedPassThatFailsIsRetriedPerTarget) {
    auto a = std::make_shared<NativeSubtitleCueStore>();
    auto b = std::make_shared<NativeSubtitleCueStore>();
    // No route exists for this path, so every attempt fails. Two targets, one with an automatic
    // stream and one with stream 3, are what makes the job begin with a shared pass.
    ExternalSubtitleFillJob job{*platform::URL::parse(server.url("/gone.srt")), {}, {{std::nullopt, a}, {3, b}}};
    // The fill has run to its end when this returns, so the log can be read without polling.
    platform::blockingWait(ExternalSubtitleFillJob::fillExternalNativeStores(job));
    EXPECT_TRUE(
        logs.contains("[HalvexEngine] external native store fill: shared pass over gone.srt failed, retrying 2 "
                      "targets individually"));
    EXPECT_TRUE(logs.contains("[HalvexEngine] external native store fill failed: gone.srt stream=auto"));
    EXPECT_TRUE(logs.contains("[HalvexEngine] external native store fill failed: gone.srt stream=3"));
}

// ---- hostile files --------------------------------------------------------------------------

class HostileSidecarTest : public SubtitleSessionSidecarTest {};

// Builds SRT text until it reaches the byte size or the cue count, whichever comes first; a
// negative count means no limit on cues. The last cue is written whole, so the result can be
// slightly longer than asked.
std::string manyCues(std::size_t bytes, int count = -1) {
    std::string out;
    // With SIZE_MAX the unsigned sum wraps to 199, so only a small reserve is made and the cue
    // count ends the loop.
    out.reserve(bytes + 200);
    for (int i = 0; out.size() < bytes && (count < 0 || i < count); ++i) {
        // Each cue starts one second after the one before it and lasts half a second; after ten
        // hours the times begin again. Cue i = 3661 runs from 01:01:01,000 to 01:01:01,500.
        const int s = i % 36000;
        char cue[160];
        std::snprintf(cue, sizeof cue, "%d\n%02d:%02d:%02d,000 --> %02d:%02d:%02d,500\nline %d\n\n", i + 1, s / 3600,
                      s / 60 % 60, s % 60, s / 3600, s / 60 % 60, s % 60, i);
        out += cue;
    }
    return out;
}

TEST_F(HostileSidecarTest, HugeEndlessAndMalformedFilesEndInBoundedTime) {
    const std::string huge = manyCues(50u * 1024 * 1024);
    const std::string endless = "1\n00:00:01,000 --> 00:00:02,000\n" + std::string(50u * 1024 * 1024, 'x');
    // Large, but still accepted by the size check that refuses the two 50 MB files, so this line
    // does reach the decoder as a single cue.
    const std::string longLine = "1\n00:00:01,000 --> 00:00:02,000\n" + std::string(10u * 1024 * 1024, 'y') + "\n\n";
    // With 120000 cues this is over the limit of 100000, so the decode has to cut the list and not
    // refuse the file.
    const std::string many = manyCues(SIZE_MAX, 120000);
    // Only the first and last blocks are well formed. Between them are a letter in a time, a
    // negative start, a missing end and an end before its start.
    const std::string malformed =
        "0\n00:00:00,100 --> 00:00:00,900\nok\n\n1\n00:00:0x,000 --> 99:99:99,999\nbad\n\n2\n-00:00:01,000 --> "
        "00:00:00,500\nneg\n\n"
        "3\n00:00:03,000 -->\nhalf\n\n4\n00:00:05,000 --> 00:00:04,000\nbackwards\n\n"
        "5\n00:00:06,000 --> 00:00:07,000\nfine\n\n";
    struct Case {
        std::string path;
        // A pointer spares the table copies of the large strings, which have to stay alive while
        // they can be requested.
        const std::string* body;
        std::string statement;  // a line the decode must log
        // An upper bound, not an exact count; 0 means that the file is refused as a whole.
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
        const std::string* body = c.body;
        server.route(c.path,
                     [body](const LoopbackRequest& request) { return LoopbackResponse::ranged(request, *body); });
        const auto started = std::chrono::steady_clock::now();
        session->selectSidecarSubtitle(*platform::URL::parse(server.url(c.path)), std::nullopt);
        ASSERT_TRUE(waitForDecode());
        // Tighter than the 30 s of waitForDecode(), so a decode that ends but takes too long still
        // fails.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
        EXPECT_LE(session->subtitleCues.get().size(), c.maxCues);
        EXPECT_TRUE(logs.count(c.statement)) << c.statement;
        for (const auto& cue : session->subtitleCues.get()) {
            EXPECT_LE(cue.text().value_or("").size(), SubtitleDecoder::maxTextPacketBytes);
        }
    }
    // These cues are the ones left by the last case, so /malformed.srt has to stay at the end of
    // the table.
    const auto& cues = session->subtitleCues.get();
    ASSERT_FALSE(cues.empty());
    // rfind with position 0 can match only at the start, which makes this a prefix test: the text
    // may go on after "ok".
    EXPECT_EQ(cues.front().text().value_or("").rfind("ok", 0), 0u);  // a bad timing line reads as text
    EXPECT_EQ(cues.back().text(), "fine");
}

TEST_F(HostileSidecarTest, CorruptedSidecarsNeverCrashTheDecoder) {
    varnu::testing::ScratchDirectory scratch("sidecar-corruption");
    // The fixed seed gives the same damage on every run, so a failing round can be repeated.
    std::mt19937 random(20261218);
    int decoded = 0;
    for (const auto& [extension, text] :
         std::vector<std::pair<std::string, std::string>>{{"srt", srtText}, {"ass", assText}, {"vtt", vttText}}) {
        const std::vector<std::uint8_t> original(text.begin(), text.end());
        for (int round = 0; round < 150; ++round) {
            // Damage is always applied to the intact text and does not build up from round to
            // round.
            const auto bytes = varnu::testing::corruptBytes(original, random);
            const auto path = scratch / ("case." + extension);
            varnu::testing::writeTextFile(path, std::string(bytes.begin(), bytes.end()));
            try {
                // The flag alternates with the round, so both of its settings meet damaged input
                // in every format.
                const auto results = SubtitleDecoder::decodeBlocking(platform::URL::fileURL(path), {}, round % 2 == 0,
                                                                     std::nullopt, nullptr);
                for (const auto& result : results) {
                    for (const auto& cue : result.cues) EXPECT_LE(cue.startTime, cue.endTime);
                }
                ++decoded;
            } catch (const std::exception&) {
            }
        }
    }
    // Out of 3 x 150 = 450 rounds more than 100 must decode, so a decoder that rejects everything
    // cannot pass.
    EXPECT_GT(decoded, 100);
}

}  // namespace
}  // namespace halvex
