// The remux session's start on real and broken sources: the errors it throws (and never a crash on
// truncated or corrupted input), its read-outs before start, the playlist it hands out, the start
// position, the resident ranges it publishes on its clock; and the pure pieces of its preparation:
// the audio families, the AAC configuration synthesis, the HEVC record canonicaliser, the framing
// probe and the in-band parameter-set rebuild.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <mutex>

#include "HalvexEngine/model/EngineTestHooks.h"
#include "HalvexEngine/model/PlaybackErrorKind.h"
#include "HalvexEngine/remux/serve/VideoSegmentProvider.h"
#include "HalvexEngine/remux/session/HLSVideoEngine.h"
#include "HalvexEngine/remux/session/HLSVideoEngineError.h"
#include "Platform/Concurrency/ManualClock.h"
#include "tests/HalvexEngine/log/LogCapture.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/core/TestEnvironment.h"
#include "tests/support/http/RawHTTPClient.h"
#include "tests/support/media/MediaFixtures.h"
#include "tests/support/media/RemuxSources.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace halvex {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Builds the session but does not start it, so a test can read it before start() or catch what
// start() throws. The caller ends it with stop() and then waitForTeardown(). The scratch directory
// behind `root` is declared before the session in these tests, so it outlives it.
std::shared_ptr<HLSVideoEngine> sessionOn(const std::string& url, const std::filesystem::path& root,
                                          platform::Clock* clock = nullptr) {
    HLSVideoEngine::Configuration config;
    config.url = url;
    config.segmentRoot = root;
    config.clock = clock;
    return HLSVideoEngine::make(config);
}

// Runs start() to its end: the error's kind and text, or nothing when it started.
std::optional<std::pair<HLSVideoEngineError::Kind, std::string>> startOutcome(HLSVideoEngine& session) {
    // Only the session's own error type is turned into a value. Any other exception leaves this
    // function and fails the test, so a case cannot pass on the wrong kind of error.
    try {
        session.start();
        return std::nullopt;
    } catch (const HLSVideoEngineError& error) {
        return std::make_pair(error.kind(), error.localizedDescription());
    }
}

// Copies at most `bytes` bytes from the start of `from`. The cut takes no notice of container
// structure, so it can fall in the middle of a box or a packet.
void writePrefix(const std::filesystem::path& from, const std::filesystem::path& to, std::size_t bytes) {
    std::ifstream in(from, std::ios::binary);
    Bytes data(bytes);
    in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(bytes));
    std::ofstream out(to, std::ios::binary);
    // gcount() is what the read really delivered. A source shorter than `bytes` is therefore
    // copied whole, without the zero bytes left at the end of the buffer.
    out.write(reinterpret_cast<const char*>(data.data()), in.gcount());
}

// Each case must end in an error of the expected kind and wording, and the session must still go
// through stop() and waitForTeardown() after a start that failed.
TEST(SessionStart, SourcesItCannotServeThrowTheSessionsErrors) {
    varnu::testing::ScratchDirectory scratch("session-start-errors");
    const auto mp4 = varnu::testing::h264GOPSource(12, 25, "mp4");
    writePrefix(mp4, scratch / "truncated.mp4", 4096);
    struct Case {
        std::string name;
        std::string url;
        HLSVideoEngineError::Kind kind;
        // Only the beginning is compared, because the open errors go on after the bracket with a
        // reason that differs from case to case.
        std::string textBegins;
    };
    const std::vector<Case> cases{
        {"missing file", (scratch / "missing.mp4").string(), HLSVideoEngineError::Kind::openFailed,
         "HLSVideoEngine: open failed ("},
        {"audio only", varnu::testing::MediaFixtures::audioOnly().string(), HLSVideoEngineError::Kind::noVideoStream,
         "HLSVideoEngine: source has no video stream"},
        {"a scheme FFmpeg must not open", "ftp://127.0.0.1:1/film.mp4", HLSVideoEngineError::Kind::openFailed,
         "HLSVideoEngine: open failed ("},
        {"FFmpeg's concat protocol", "concat:" + mp4.string() + "|" + mp4.string(),
         HLSVideoEngineError::Kind::openFailed, "HLSVideoEngine: open failed ("},
        {"a truncated MP4", (scratch / "truncated.mp4").string(), HLSVideoEngineError::Kind::openFailed,
         "HLSVideoEngine: open failed ("},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto session = sessionOn(c.url, scratch / "segments");
        const auto outcome = startOutcome(*session);
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->first, c.kind);
        // rfind with position 0 can match only at the very start, so a result of 0 means the text
        // begins with textBegins. A match further in gives npos and fails.
        EXPECT_EQ(outcome->second.rfind(c.textBegins, 0), 0u) << outcome->second;
        session->stop();
        session->waitForTeardown();
    }
}

// A file cut short after its index (its bytes end at 45 % of the 24 s its index names, as a
// download stopped part-way leaves it) starts and serves what it holds; the player's request for a
// segment past the end fails the session with that reason. Before, each restart at that segment met
// the end of the file before a packet and the request (and the player's picture) waited for ever.
// The session's waits run on a ManualClock that never moves: the answer comes from the failure.
TEST(SessionStart, AFileCutShortOfItsIndexFailsTheSessionWhenThePlayerAsksPastItsEnd) {
    varnu::testing::ScratchDirectory scratch("session-start-cut-file");
    const auto whole = varnu::testing::MediaFixtures::h264AACFilm("session-start-h264-aac-24s.mp4", 24, "320x240");
    // The product is taken before the division so that integer arithmetic keeps the fraction:
    // 1,000,000 bytes give 450,000, while 45 / 100 on its own would be 0.
    writePrefix(whole, scratch / "cut.mp4", std::filesystem::file_size(whole) * 45 / 100);
    platform::ManualClock clock;
    // The failure callback may run on one of the session's threads while the test thread polls, so
    // both sides touch `failures` only under this lock.
    std::mutex lock;
    std::vector<std::pair<std::int32_t, std::string>> failures;
    HLSVideoEngine::Configuration config;
    config.url = (scratch / "cut.mp4").string();
    config.segmentRoot = scratch / "segments";
    config.clock = &clock;
    config.onVODSourceFailed = [&](std::int32_t code, const std::string& message, const PlaybackErrorKind& kind) {
        std::lock_guard guard(lock);
        // Message and kind are joined into one string, so the single comparison further down
        // checks both.
        failures.emplace_back(code, message + " / " + kind.rawValue);
    };
    // Returns a copy made under the lock, so the caller can look at it while the callback adds
    // more.
    const auto failed = [&] {
        std::lock_guard guard(lock);
        return failures;
    };
    testing::LogCapture capture;
    auto session = HLSVideoEngine::make(config);
    // A failed ASSERT returns from the test at once, so the shutdown sits in a destructor. It is
    // declared after the clock, the lock and the failures list and so runs before they are
    // destroyed, while the session's callback and clock pointer still refer to them.
    struct Ending {
        std::shared_ptr<HLSVideoEngine>& session;
        ~Ending() {
            session->stop();
            session->waitForTeardown();
        }
    } ending{session};
    session->start();
    const auto media = *session->mediaPlaylistURL();
    const auto port = static_cast<std::uint16_t>(*media.port());
    // Keeps the path up to and including its last slash, "/<token>/media.m3u8" becoming
    // "/<token>/", so that segment names can be appended directly.
    const auto base = media.path().substr(0, media.path().rfind('/') + 1);
    const auto count = static_cast<std::int64_t>(session->segmentPlan().size());
    // With at least five segments the last one begins far beyond the 45 % of the bytes that were
    // kept, so asking for it really is asking past the end.
    ASSERT_GE(count, 5);

    // The first run makes what the bytes hold and ends at the end of the file, which fails nothing.
    const auto provider = session->segmentProvider();
    ASSERT_TRUE(provider);
    // The end of the run is read from the log line that gives eof as its reason. A pump that
    // finished for another reason does not count.
    const auto pumpEnded = [&] {
        for (const auto& line : capture.handled())
            if (line.find("pump finished: reason=eof") != std::string::npos) return true;
        return false;
    };
    // Both conditions are needed. Segment 0 shows that the run produced something, and the eof
    // line shows it has finished, so the checks that follow do not race with a run still writing.
    ASSERT_TRUE(varnu::testing::eventually([&] { return provider->segmentFileExists(0) && pumpEnded(); }, 30s));
    EXPECT_TRUE(failed().empty());
    // The last segment must be absent here, otherwise the request below could be answered from
    // what is already stored and would never reach the end of the source.
    EXPECT_FALSE(provider->segmentFileExists(count - 1));

    // The player asks for the film's last segment: the session fails, and the request is answered.
    auto answer = std::async(std::launch::async, [&] {
        // The fetch blocks until the server answers, so it runs on its own thread while the test
        // thread waits for the failure callback.
        return varnu::testing::fetchOnce(port, base + "seg" + std::to_string(count - 1) + ".mp4");
    });
    ASSERT_TRUE(varnu::testing::eventually([&] { return !failed().empty(); }, 30s));
    EXPECT_EQ(failed().front().first, -5);
    EXPECT_EQ(failed().front().second, "Source ends before its declared duration / vodSourceFailed");
    ASSERT_EQ(answer.wait_for(30s), std::future_status::ready);
    const auto answered = answer.get();
    ASSERT_TRUE(answered);
    // The waiting request gets a 503 once the session has failed. Being answered at all is the
    // point, since the manual clock never moves and no timeout on it can end the wait.
    EXPECT_EQ(answered->status, 503);
    // What the bytes held still plays.
    const auto made = varnu::testing::fetchOnce(port, base + "seg0.mp4");
    ASSERT_TRUE(made);
    EXPECT_EQ(made->status, 200);
}

// Damages one good file in eight repeatable ways. Starting and throwing are both accepted; what is
// tested is that start, stop and teardown all come to an end.
TEST(SessionStart, CorruptedSourcesStartOrFailButNeverCrashOrHang) {
    varnu::testing::ScratchDirectory scratch("session-start-corrupt");
    const auto source = varnu::testing::h264GOPSource(12, 25, "mkv");
    std::ifstream in(source, std::ios::binary);
    const Bytes original((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (std::uint32_t round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        Bytes damaged = original;
        // The damage follows from the round number alone, so a failing round reported by
        // SCOPED_TRACE can be replayed exactly. The arithmetic is unsigned and wraps at 32 bits,
        // which is well defined.
        std::uint32_t state = 2166136261u ^ round;
        for (int flip = 0; flip < 64; ++flip) {
            state = state * 16777619u + 12345u;
            // The flips fall within the first 64, 128, 256 or 512 KiB for rounds 0 to 3, and
            // rounds 4 to 7 use the same spans with other seeds. The limit is capped at the file
            // size, so the index stays inside the buffer.
            const std::size_t at = (state >> 4) % std::min<std::size_t>(damaged.size(), 65536 << (round % 4));
            // The position comes from bits 4 and up of the state and the mask from its top eight
            // bits. A mask of 0 leaves the byte as it was, so a round changes at most 64 bytes.
            damaged[at] = static_cast<std::uint8_t>(damaged[at] ^ (state >> 24));
        }
        const auto file = scratch / ("damaged-" + std::to_string(round) + ".mkv");
        // The stream is a temporary that is flushed and closed at the end of this statement, so
        // the whole file is on disk before the session opens it.
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(damaged.data()), static_cast<std::streamsize>(damaged.size()));
        auto session = sessionOn(file.string(), scratch / "segments");
        // Only platform::Error is swallowed. An exception of any other type escapes and fails the
        // test.
        try {
            session->start();
        } catch (const platform::Error&) {
        }
        session->stop();
        session->waitForTeardown();
    }
}

// The read-outs must be callable before start() and give empty or zero values, not throw. A second
// start() is refused with its own error kind.
TEST(SessionStart, ASessionThatHasNotStartedReadsEmptyAndStartsOnlyOnce) {
    varnu::testing::ScratchDirectory scratch("session-start-once");
    auto session = sessionOn(varnu::testing::h264GOPSource(12, 25, "mp4").string(), scratch / "segments");
    EXPECT_FALSE(session->masterPlaylistURL());
    EXPECT_FALSE(session->mediaPlaylistURL());
    EXPECT_FALSE(session->reducedHDRMasterPlaylistURL());
    EXPECT_FALSE(session->hasServedMediaSegment());
    EXPECT_FALSE(session->sessionDirectory());
    EXPECT_TRUE(session->segmentPlan().empty());
    EXPECT_EQ(session->residentSecondsAhead(3), 0);
    EXPECT_EQ(session->producerRestartCount(), 0);
    EXPECT_EQ(session->diagnosticStats().segmentCacheCount, 0);
    EXPECT_EQ(session->audioDelivery(), AudioDelivery::none);

    session->start();
    EXPECT_EQ(session->audioDelivery(), AudioDelivery::streamCopy);
    EXPECT_EQ(session->audioPipelineDescription(), std::optional<std::string>("Stream-copy (AAC)"));
    // This is the stream's index in the container, not its place among the audio tracks: video is
    // stream 0, so the first audio track is 1.
    EXPECT_EQ(session->activeAudioSourceStreamIndex(), 1);
    const auto second = startOutcome(*session);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->first, HLSVideoEngineError::Kind::alreadyStarted);
    EXPECT_EQ(second->second, "HLSVideoEngine: session already started");
    session->stop();
    session->waitForTeardown();
}

TEST(SessionStart, ThePlayerGetsTheMasterPlaylistOnlyWhenTheDisplayNeedsOne) {
    varnu::testing::ScratchDirectory scratch("session-start-url");
    struct Case {
        std::string name;
        bool dvModeAvailable;
        bool displaySupportsHDR;
        bool master;
    };
    // Both flags must be set for this SDR source to be served through the master playlist. The
    // third case shows that the mode flag without an HDR display still gives the media playlist.
    const std::vector<Case> cases{
        {"SDR source on an SDR display", false, false, false},
        {"SDR source, Dolby Vision display in HDR", true, true, true},
        {"SDR source, Dolby Vision mode but SDR display", true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HLSVideoEngine::Configuration config;
        config.url = varnu::testing::h264GOPSource(12, 25, "mp4").string();
        config.segmentRoot = scratch.path() / "segments";
        config.dvModeAvailable = c.dvModeAvailable;
        config.displaySupportsHDR = c.displaySupportsHDR;
        auto session = HLSVideoEngine::make(config);
        const auto url = session->start().absoluteString();
        EXPECT_EQ(session->servingMasterPlaylist(), c.master);
        // The address returned by start() is checked as well as the flag, so the two cannot
        // disagree about which playlist is handed out.
        EXPECT_NE(url.find(c.master ? "/master.m3u8" : "/media.m3u8"), std::string::npos) << url;
        session->stop();
        session->waitForTeardown();
    }
}

// The switches are static and belong to the process, not to a session, so each case sets both and
// must put them back to false before its checks run.
TEST(SessionStart, TheTestingSwitchesForceTheMasterPlaylistAndAFailedAudioPipeline) {
    varnu::testing::ScratchDirectory scratch("session-start-test-switches");
    struct Case {
        std::string name;
        bool forceMaster;
        bool forceAudioFailure;
        bool master;
        AudioDelivery delivery;
    };
    // An SDR source with AAC on an SDR display: the media playlist and stream copy unless forced.
    const std::vector<Case> cases{
        {"neither", false, false, false, AudioDelivery::streamCopy},
        {"master forced", true, false, true, AudioDelivery::streamCopy},
        {"audio forced to fail", false, true, false, AudioDelivery::droppedNoPipeline},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::LogCapture capture;
        EngineTestHooks::setForceMasterPlaylist(c.forceMaster);
        EngineTestHooks::setForceAudioPipelineFailure(c.forceAudioFailure);
        HLSVideoEngine::Configuration config;
        config.url = varnu::testing::h264WithAudio("aac", 4).string();
        config.segmentRoot = scratch.path() / "segments";
        auto session = HLSVideoEngine::make(config);
        std::string url;
        // If start() throws, the switches are cleared before the exception goes on. Left set, they
        // would change the later tests in the same process.
        try {
            url = session->start().absoluteString();
        } catch (...) {
            EngineTestHooks::setForceMasterPlaylist(false);
            EngineTestHooks::setForceAudioPipelineFailure(false);
            throw;
        }
        // Cleared as soon as start() has returned and before any expectation, so that nothing
        // below can leave them on.
        EngineTestHooks::setForceMasterPlaylist(false);
        EngineTestHooks::setForceAudioPipelineFailure(false);
        EXPECT_EQ(session->servingMasterPlaylist(), c.master);
        EXPECT_NE(url.find(c.master ? "/master.m3u8" : "/media.m3u8"), std::string::npos) << url;
        EXPECT_EQ(session->audioDelivery(), c.delivery);
        const auto lines = capture.handled();
        // Counts lines equal to the whole text, so the forced failure must be reported exactly
        // once, and not at all in the other two cases.
        const auto forcedLines = std::count(lines.begin(), lines.end(),
                                            "[HLSVideoEngine] TEST-ONLY: audio pipeline forced to fail, skipping "
                                            "stream-copy and bridge");
        EXPECT_EQ(forcedLines, c.forceAudioFailure ? 1 : 0);
        session->stop();
        session->waitForTeardown();
    }
}

TEST(SessionStart, TheServedAddressesSessionTokenReachesNoLogLine) {
    testing::LogCapture capture;
    varnu::testing::ScratchDirectory scratch("session-start-token-log");
    auto session = sessionOn(varnu::testing::h264GOPSource(4, 25, "mp4").string(), scratch.path() / "segments");
    const auto url = session->start();
    // The session is shut down before the log is read, so lines written during stop and teardown
    // are searched for the token too.
    session->stop();
    session->waitForTeardown();
    // "/<token>/media.m3u8": whoever holds the token is served as the player.
    const std::string path = url.path();
    // Takes what lies between the first two slashes. For "/abc/media.m3u8" the second slash is at
    // 4, so the length is 4 - 1 = 3 and the result is "abc".
    const std::string token = path.substr(1, path.find('/', 1) - 1);
    // The length is asserted first because the search below depends on it: an empty token would be
    // found at position 0 of every line and the loop would report leaks that are not there.
    ASSERT_EQ(token.size(), 32u) << path;
    bool served = false;
    for (const auto& line : capture.handled()) {
        EXPECT_EQ(line.find(token), std::string::npos) << line;
        // Requires that the line announcing the server was captured. Without it the search could
        // succeed merely because the relevant line was never logged.
        served |= line.starts_with("[HLSVideoEngine] serving on ");
    }
    for (const auto& line : capture.sink().snapshot()) EXPECT_EQ(line.text.find(token), std::string::npos) << line.text;
    EXPECT_TRUE(served);
}

// Starting at 13 s must make the first run begin at the segment that holds that time, so nothing
// before it is produced.
TEST(SessionStart, AStartPositionAnchorsTheFirstProducerAtItsSegment) {
    testing::LogCapture capture;
    varnu::testing::ScratchDirectory scratch("session-start-position");
    HLSVideoEngine::Configuration config;
    config.url = varnu::testing::h264GOPSource(30, 25, "mp4").string();
    config.segmentRoot = scratch.path() / "segments";
    config.initialStartSeconds = 13;
    auto session = HLSVideoEngine::make(config);
    session->start();
    const auto index = session->segmentIndex(13);
    // If 13 s fell in segment 0, the test could not tell an anchored start from an ordinary one.
    EXPECT_GT(index, 0);
    // On disk a segment is "seg-3.m4s", while its served name is "seg3.mp4". The two patterns are
    // not interchangeable.
    const auto file = *session->sessionDirectory() / ("seg-" + std::to_string(index) + ".m4s");
    EXPECT_TRUE(varnu::testing::eventually([&] { return std::filesystem::exists(file); }, 20s));
    // This is checked only after the anchored segment exists. A run that had started from the
    // beginning would have written segment 0 before reaching it.
    EXPECT_FALSE(std::filesystem::exists(*session->sessionDirectory() / "seg-0.m4s"));
    bool anchored = false;
    for (const auto& line : capture.handled()) {
        anchored |= line == "[HLSVideoEngine] initial producer anchored at idx=" + std::to_string(index) +
                                " (startPosition=13.00s)";
    }
    EXPECT_TRUE(anchored);
    session->stop();
    session->waitForTeardown();
}

// The manual clock moves only where this test advances it, so the publishing window can be checked
// to the millisecond while the pump itself works in real time.
TEST(SessionStart, ResidentRangesArePublishedOnceA250msWindowAfterChangesAndNeverAfterStop) {
    varnu::testing::ScratchDirectory scratch("session-start-ranges");
    platform::ManualClock clock;
    std::mutex lock;
    std::vector<std::vector<std::pair<double, double>>> published;
    HLSVideoEngine::Configuration config;
    config.url = varnu::testing::h264GOPSource(30, 25, "mp4").string();
    config.segmentRoot = scratch.path() / "segments";
    config.clock = &clock;
    config.forwardBufferSegments = 4;
    // The observer may be called from another thread, so the list is guarded here and at each
    // place that reads it.
    config.residentRangesObserver = [&](const std::vector<std::pair<double, double>>& ranges) {
        std::lock_guard guard(lock);
        published.push_back(ranges);
    };
    auto session = HLSVideoEngine::make(config);
    session->start();
    const auto plan = session->segmentPlan();
    // The pump fills its forward window and parks: the resident set then stays as it is.
    auto stored = [&] { return session->diagnosticStats().segmentCacheCount; };
    // Waits until at least three segments are stored and the count has held still for 300 ms of
    // real time. A segment stored later would change the set being compared with the published
    // range.
    ASSERT_TRUE(varnu::testing::eventually(
        [&] {
            const auto now = stored();
            return now >= 3 && varnu::testing::stillTrueAfter([&] { return stored() == now; }, 300ms);
        },
        30s));
    // One millisecond short of the window nothing may have been published, although several
    // segments were stored. The next 1 ms completes the 250 ms, and all those changes must arrive
    // as one publication.
    clock.advance(249ms);
    {
        std::lock_guard guard(lock);
        EXPECT_TRUE(published.empty());
    }
    clock.advance(1ms);
    const auto resident = stored();
    {
        std::lock_guard guard(lock);
        ASSERT_EQ(published.size(), 1u);
        ASSERT_EQ(published[0].size(), 1u);
        EXPECT_EQ(published[0][0].first, 0);
        // Segments 0 to resident - 1 are held, so the range ends where segment `resident` starts.
        // With 4 stored it runs from 0 to plan[4].startSeconds.
        EXPECT_DOUBLE_EQ(published[0][0].second, plan[static_cast<std::size_t>(resident)].startSeconds);
    }
    session->stop();
    // Moves the clock well past another window after stop(). A publication still pending at that
    // point would show up as a second entry.
    clock.advance(1s);
    {
        std::lock_guard guard(lock);
        EXPECT_EQ(published.size(), 1u);
    }
    session->waitForTeardown();  // the teardown (which empties the cache) still waits on the clock
    clock.advance(1s);
    std::lock_guard guard(lock);
    EXPECT_EQ(published.size(), 1u);
}

// Two stereo AAC tracks in Matroska, neither marked default; `describedFirst`: the first is an audio
// description (for the visually impaired), else the second is.
std::filesystem::path twoAudioTracks(bool describedFirst) {
    // The -map order fixes the stream indexes the test relies on: 0 is the video, 1 the 440 Hz
    // track and 2 the 660 Hz track.
    std::vector<std::string> arguments{
        "-f",       "lavfi",   "-i",      "testsrc2=size=320x240:rate=25:duration=4",
        "-f",       "lavfi",   "-i",      "sine=frequency=440:sample_rate=48000:duration=4",
        "-f",       "lavfi",   "-i",      "sine=frequency=660:sample_rate=48000:duration=4",
        "-map",     "0:v",     "-map",    "1:a",
        "-map",     "2:a",     "-c:v",    "libx264",
        "-g",       "25",      "-preset", "veryfast",
        "-c:a",     "aac",     "-ac",     "2",
        "-pix_fmt", "yuv420p",
    };
    // These specifiers count audio streams only, so a:0 is container stream 1 and a:1 is stream 2.
    const std::string described = describedFirst ? "a:0" : "a:1";
    const std::string main = describedFirst ? "a:1" : "a:0";
    // The other track's disposition is set to 0 explicitly, which clears its flags, so neither
    // track is preferred for being marked default.
    for (const std::string& argument :
         {"-disposition:" + described, std::string("visual_impaired"), "-disposition:" + main, std::string("0"),
          "-metadata:s:" + described, std::string("title=Audio description")}) {
        arguments.push_back(argument);
    }
    // The order goes into the file name because the two variants differ in content and must not
    // share one fixture.
    const std::string order = describedFirst ? "first" : "second";
    return varnu::testing::MediaFixtures::make("session-audio-description-" + order + ".mkv", arguments);
}

TEST(SessionStart, TheAutomaticAudioIsLibavformatsBestStreamNeverAnAudioDescription) {
    varnu::testing::ScratchDirectory scratch("session-start-audio-choice");
    struct Case {
        std::string name;
        bool describedFirst;
        // A container stream index. An empty value leaves the choice to the session.
        std::optional<std::int32_t> override;
        std::int32_t chosen;
        std::string logged;  // empty: no override line
    };
    // With the description first, the automatic choice skips stream 1 and takes 2. With it second,
    // 1 is chosen. An explicit request overrides this: asking for 1 gets the description, while
    // asking for 0, the video, is rejected and falls back to 2.
    const std::vector<Case> cases{
        {"description first", true, std::nullopt, 2, ""},
        {"description second", false, std::nullopt, 1, ""},
        {"the description asked for", true, 1, 1,
         "[HLSVideoEngine] audio: override accepted, sourceStreamIndex=1 (auto would have picked 2)"},
        {"a video stream asked for", true, 0, 2,
         "[HLSVideoEngine] audio: override sourceStreamIndex=0 invalid (not an audio stream), falling back to auto=2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::LogCapture capture;
        HLSVideoEngine::Configuration config;
        config.url = twoAudioTracks(c.describedFirst).string();
        config.segmentRoot = scratch / "segments";
        config.audioSourceStreamIndexOverride = c.override;
        auto session = HLSVideoEngine::make(config);
        session->start();
        EXPECT_EQ(session->activeAudioSourceStreamIndex(), c.chosen);
        if (!c.logged.empty()) {
            const auto lines = capture.handled();
            EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                    [&](const std::string& line) { return line.find(c.logged) != std::string::npos; }));
        }
        session->stop();
        session->waitForTeardown();
    }
}

TEST(SessionPreparation, AudioFamiliesAndTheirStreamCopyCodecs) {
    // An empty codecs string goes with families that have no stream-copy codec here. Byte order
    // matters for PCM: the little-endian 24-bit form is known as pcm and the big-endian one is
    // unsupported, as is a video codec id.
    const std::vector<std::tuple<int, std::string, std::string>> cases{
        {AV_CODEC_ID_AAC, "aac", "mp4a.40.2"},   {AV_CODEC_ID_AC3, "ac3", "ac-3"},
        {AV_CODEC_ID_EAC3, "eac3", "ec-3"},      {AV_CODEC_ID_FLAC, "flac", "fLaC"},
        {AV_CODEC_ID_ALAC, "alac", "alac"},      {AV_CODEC_ID_TRUEHD, "truehd", ""},
        {AV_CODEC_ID_PCM_S24LE, "pcm", ""},      {AV_CODEC_ID_PCM_S24BE, "unsupported", ""},
        {AV_CODEC_ID_WMAPRO, "wma", ""},         {AV_CODEC_ID_AAC_LATM, "aacLatm", ""},
        {AV_CODEC_ID_ADPCM_SWF, "adpcmSwf", ""}, {AV_CODEC_ID_H264, "unsupported", ""},
    };
    for (const auto& [codec, name, codecs] : cases) {
        const auto family = HLSVideoEngine::audioCodecCompat(codec);
        EXPECT_EQ(HLSVideoEngine::rawValue(family), name) << codec;
        EXPECT_EQ(HLSVideoEngine::hlsCodecsString(family), codecs) << codec;
    }
}

TEST(SessionPreparation, AnAACConfigurationIsSynthesisedOnlyWhereTheStandardHasOne) {
    struct Case {
        int rate;
        int channels;
        int profile;
        bool hasExtradata;
        std::optional<Bytes> config;
    };
    // The two bytes hold 5 bits of object type, 4 of rate index, 4 of channel configuration and 3
    // zero bits. 0x12 0x10 is 00010 0100 0010 000: type 2 (LC), index 4 (44.1 kHz), 2 channels.
    // Nothing is written for 7 channels or 37.8 kHz, which have no code in this form, nor when
    // extradata already exists.
    const std::vector<Case> cases{
        {44100, 2, 1, false, Bytes{0x12, 0x10}},  // AAC LC, 44.1 kHz, stereo
        {48000, 6, 1, false, Bytes{0x11, 0xB0}},
        {48000, 8, 1, false, Bytes{0x11, 0xB8}},  // 8 channels are configuration 7
        {48000, 2, 7, false, Bytes{0x11, 0x90}},  // an unknown profile is written as AAC LC
        {44100, 7, 1, false, std::nullopt},
        {37800, 2, 1, false, std::nullopt},
        {44100, 2, 1, true, std::nullopt},
    };
    for (const auto& c : cases) {
        AVCodecParameters* parameters = avcodec_parameters_alloc();
        parameters->codec_type = AVMEDIA_TYPE_AUDIO;
        parameters->codec_id = AV_CODEC_ID_AAC;
        parameters->sample_rate = c.rate;
        parameters->profile = c.profile;
        av_channel_layout_default(&parameters->ch_layout, c.channels);
        if (c.hasExtradata) {
            // FFmpeg wants extradata from its own allocator with zeroed padding after it. The
            // padding is not counted in extradata_size, and the buffer belongs to the parameters
            // from here on.
            parameters->extradata = static_cast<std::uint8_t*>(av_mallocz(2 + AV_INPUT_BUFFER_PADDING_SIZE));
            parameters->extradata_size = 2;
        }
        const bool wrote = HLSVideoEngine::synthesizeAACAudioSpecificConfig(*parameters);
        EXPECT_EQ(wrote, c.config.has_value()) << c.rate << " Hz, " << c.channels << " ch";
        if (wrote) {
            EXPECT_EQ(Bytes(parameters->extradata, parameters->extradata + parameters->extradata_size), *c.config);
        }
        // Frees the extradata too, whether it was allocated above or by the synthesis.
        avcodec_parameters_free(&parameters);
    }
}

// Makes the 22 fixed bytes of an HEVC configuration record. The low two bits of the last one give
// the NAL length size minus one: 3 makes 0xFF (4-byte lengths), 1 makes 0xFD (2-byte). The caller
// must append the array count next, before any array.
Bytes hvcCHeader(std::uint8_t lengthSizeMinusOne) {
    Bytes header(22, 0);
    header[0] = 1;
    header[21] = static_cast<std::uint8_t>(0xFC | lengthSizeMinusOne);
    return header;
}

// Adds one array holding a single unit: type byte, 16-bit unit count, 16-bit length, then the
// data. A 20-byte SPS (type 33) starts A1 00 01 00 14. The array count in the record is not
// touched, so the caller must have set it to match.
void appendArray(Bytes& record, int type, const Bytes& unit) {
    record.push_back(static_cast<std::uint8_t>(0x80 | type));
    record.insert(record.end(),
                  {0, 1, static_cast<std::uint8_t>(unit.size() >> 8), static_cast<std::uint8_t>(unit.size() & 0xFF)});
    record.insert(record.end(), unit.begin(), unit.end());
}

// Makes a unit with a valid two-byte HEVC header and filler after it; type 33 gives 42 01. `size`
// must be at least 2, because both header bytes are written unconditionally.
Bytes nal(int type, std::size_t size) {
    Bytes unit(size, 0xAB);
    unit[0] = static_cast<std::uint8_t>(type << 1);
    unit[1] = 1;
    return unit;
}

TEST(SessionPreparation, TheHEVCRecordKeepsOnlyItsParameterSetArrays) {
    const Bytes vps = nal(32, 12), sps = nal(33, 20), pps = nal(34, 6), sei = nal(39, 9);
    Bytes withSEI = hvcCHeader(3);
    withSEI.push_back(4);
    for (const auto& [type, unit] : std::vector<std::pair<int, Bytes>>{{32, vps}, {33, sps}, {34, pps}, {39, sei}}) {
        appendArray(withSEI, type, unit);
    }
    Bytes expected = hvcCHeader(3);
    expected.push_back(3);
    appendArray(expected, 32, vps);
    appendArray(expected, 33, sps);
    appendArray(expected, 34, pps);
    // The result must equal a record built without the SEI array, so the array count has to drop
    // from 4 to 3 and the header and parameter sets must stay byte for byte the same.
    EXPECT_EQ(HLSVideoEngine::canonicalHvcC(withSEI), std::optional<Bytes>(expected));
    EXPECT_EQ(HLSVideoEngine::canonicalHvcC(expected), std::nullopt);  // nothing to strip
    // The full record is 23 + 17 + 25 + 11 + 14 = 90 bytes. The cuts run from 23, where four
    // arrays are announced and none follows, to 89, one byte short of the end.
    for (std::size_t cut = 23; cut < withSEI.size(); cut += 3) {       // cut anywhere: malformed, not a crash
        const Bytes truncated(withSEI.begin(), withSEI.begin() + static_cast<std::ptrdiff_t>(cut));
        EXPECT_EQ(HLSVideoEngine::canonicalHvcC(truncated), std::nullopt) << cut;
    }
}

// Plays back a fixed list of packets in place of a demuxer, so the probes can be tested without a
// file.
class ScriptedProbeSource final : public HLSVideoEngine::ProbePacketSource {
public:
    explicit ScriptedProbeSource(std::vector<Packet> packets) : packets_(std::move(packets)) {}
    // The requested time is ignored: every seek goes back to the first packet and succeeds.
    bool seek(double) override {
        next_ = 0;
        return true;
    }
    std::optional<Packet> nextPacket() override {
        // The end of the list is reported as no packet, and keeps being reported until the next
        // seek. Packets are returned as copies, so the list can be replayed.
        if (next_ >= packets_.size()) return std::nullopt;
        return packets_[next_++];
    }

private:
    std::vector<Packet> packets_;
    std::size_t next_ = 0;
};

// Puts a 4-byte big-endian length before each unit, a 10-byte unit getting 00 00 00 0A. The upper
// two bytes are always zero, so units must be shorter than 65,536 bytes.
Bytes lengthPrefixedUnits(const std::vector<Bytes>& units) {
    Bytes payload;
    for (const auto& unit : units) {
        payload.insert(payload.end(), {0, 0, static_cast<std::uint8_t>(unit.size() >> 8),
                                       static_cast<std::uint8_t>(unit.size() & 0xFF)});
        payload.insert(payload.end(), unit.begin(), unit.end());
    }
    return payload;
}

TEST(SessionPreparation, TheFramingProbeNamesOneFramingOrNone) {
    const Bytes prefixed = lengthPrefixedUnits({nal(1, 10), nal(1, 14)});
    const Bytes annexB{0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00, 0x33};
    using Packet = HLSVideoEngine::ProbePacketSource::Packet;
    struct Case {
        std::string name;
        std::vector<Packet> packets;
        std::optional<VideoNALFraming> verdict;
    };
    // The first number of a packet is its stream, and only stream 0 is probed. The Annex-B packet
    // on stream 1 therefore does not disturb the first case, while one on stream 0 spoils the
    // second: mixed framing gives no verdict instead of a majority.
    const std::vector<Case> cases{
        {"four length-prefixed packets",
         {{0, prefixed}, {1, annexB}, {0, prefixed}, {0, prefixed}, {0, prefixed}},
         VideoNALFraming::lengthPrefixed(4)},
        {"one Annex-B packet among them", {{0, prefixed}, {0, annexB}, {0, prefixed}, {0, prefixed}}, std::nullopt},
        {"Annex-B only", {{0, annexB}, {0, annexB}}, VideoNALFraming::annexB()},
        {"no video packet", {{1, prefixed}, {1, prefixed}}, std::nullopt},
    };
    for (const auto& c : cases) {
        ScriptedProbeSource source(c.packets);
        EXPECT_EQ(HLSVideoEngine::probeVideoNALFraming(source, 0, 4, 512), c.verdict) << c.name;
    }
}

TEST(SessionPreparation, AnEmptyHvcCIsRebuiltFromTheFirstInBandParameterSets) {
    const Bytes vps = nal(32, 12), sps = nal(33, 20), pps = nal(34, 6);
    using Packet = HLSVideoEngine::ProbePacketSource::Packet;
    // The parameter sets are spread over two video packets with a packet of another stream between
    // them, so the rebuild must go on past the first packet and skip stream 1 before it has all
    // three.
    const std::vector<Packet> packets{{0, lengthPrefixedUnits({vps, sps})},
                                      {1, Bytes(30, 1)},
                                      {0, lengthPrefixedUnits({pps, nal(19, 40)})}};
    // The rebuilt record keeps the header of the empty one and holds one array each for VPS, SPS
    // and PPS, in that order.
    Bytes expected = hvcCHeader(3);
    expected.push_back(3);
    appendArray(expected, 32, vps);
    appendArray(expected, 33, sps);
    appendArray(expected, 34, pps);
    struct Case {
        std::string name;
        Bytes record;
        std::optional<Bytes> rebuilt;
    };
    Bytes fourByte = hvcCHeader(3);
    fourByte.push_back(0);
    Bytes twoByte = hvcCHeader(1);
    twoByte.push_back(0);
    // Only a record without arrays and with 4-byte lengths is rebuilt. With 2-byte lengths, or
    // with arrays already there, the result is empty even though the packets offer all three sets.
    const std::vector<Case> cases{
        {"no arrays, 4-byte lengths", fourByte, expected},
        {"no arrays, 2-byte lengths", twoByte, std::nullopt},
        {"arrays present", expected, std::nullopt},
    };
    for (const auto& c : cases) {
        AVCodecParameters* parameters = avcodec_parameters_alloc();
        parameters->codec_type = AVMEDIA_TYPE_VIDEO;
        parameters->codec_id = AV_CODEC_ID_HEVC;
        parameters->extradata = static_cast<std::uint8_t*>(av_mallocz(c.record.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        std::copy(c.record.begin(), c.record.end(), parameters->extradata);
        parameters->extradata_size = static_cast<int>(c.record.size());
        // A new source for each case, so the packets read in one case do not shift where the next
        // one begins.
        ScriptedProbeSource source(packets);
        EXPECT_EQ(HLSVideoEngine::hvcCFromInBandParameterSets(source, 0, *parameters, true), c.rebuilt) << c.name;
        avcodec_parameters_free(&parameters);
    }
}

}  // namespace
}  // namespace halvex
