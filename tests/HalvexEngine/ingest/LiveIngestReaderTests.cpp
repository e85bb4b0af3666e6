// The live ingest reader against a loopback live origin whose segments are released on a
// ManualClock (the reader's pauses and retries run on the same clock): the join behind the edge, the
// stream it delivers, discontinuities, expired segments, stalls, renumbering, refresh and segment
// failures, AES-128, demuxed and packed audio, and hostile answers (endless playlists, a 2 GB
// segment, a key on another origin).
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "HalvexEngine/ingest/HLSIngestError.h"
#include "HalvexEngine/ingest/HLSLiveIngestReader.h"
#include "Platform/Concurrency/ManualClock.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/core/MovedAtRegistrationClock.h"
#include "tests/support/engine/EngineLogCapture.h"
#include "tests/support/hls/LiveHLSFixtures.h"
#include "tests/support/hls/LiveHLSOrigin.h"

namespace halvex {
namespace {

using namespace std::chrono_literals;
using varnu::testing::eventually;
using varnu::testing::LiveHLSOrigin;
using varnu::testing::LiveHLSSegment;
using varnu::testing::LoopbackRequest;
using varnu::testing::LoopbackResponse;

// Reads a reader to its end on a thread of its own, keeping every byte; closes it when it goes.
class Drain {
public:
    // The thread shares ownership of the reader. read() runs outside the lock, so a test can look
    // at the bytes while a read blocks; the lock covers just the result. A result of 0 or below is
    // kept as the end and stops the thread.
    explicit Drain(std::shared_ptr<IOReader> reader)
        : reader_(reader), thread_([this, reader] {
              std::vector<std::uint8_t> buffer(64 * 1024);
              for (;;) {
                  const auto n = reader->read(buffer.data(), static_cast<std::int32_t>(buffer.size()));
                  std::lock_guard guard(mutex_);
                  if (n <= 0) {
                      end_ = n;
                      return;
                  }
                  bytes_.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(n));
              }
          }) {}
    ~Drain() {
        // Closing comes before joining: the thread may be blocked in read(), and join() would then
        // wait for it without end.
        reader_->close();
        thread_.join();
    }
    std::string bytes() const {
        std::lock_guard guard(mutex_);
        return bytes_;
    }
    std::size_t size() const {
        std::lock_guard guard(mutex_);
        return bytes_.size();
    }
    // Has no value while the thread is still reading. Afterwards it is 0 for a stream that
    // finished and negative for one that failed or was closed.
    std::optional<std::int32_t> end() const {
        std::lock_guard guard(mutex_);
        return end_;
    }

private:
    mutable std::mutex mutex_;
    std::string bytes_;
    std::optional<std::int32_t> end_;
    std::shared_ptr<IOReader> reader_;
    // Has to stay the last member. Members are initialised in the order of their declaration, and
    // the thread starts using the mutex, the bytes and the end as soon as it is constructed.
    std::thread thread_;
};

std::vector<LiveHLSSegment> firstSegments(std::size_t count) {
    const auto& all = varnu::testing::liveMuxedSegments();
    // The range is not checked, so count must not exceed the number of fixture segments.
    return {all.begin(), all.begin() + static_cast<std::ptrdiff_t>(count)};
}

// The bytes of sequence numbers [from, to) of a looping list of `segments`, minus `skipped`.
std::string stream(const std::vector<LiveHLSSegment>& segments, std::int64_t from, std::int64_t to,
                   std::set<std::int64_t> skipped = {}) {
    std::string bytes;
    for (auto s = from; s < to; ++s) {
        // Sequence numbers wrap around the list: with eight segments, number 8 is segment 0 again.
        // Leaving out a skipped number does not shift the ones after it.
        if (!skipped.count(s)) bytes += segments[static_cast<std::size_t>(s) % segments.size()].bytes;
    }
    return bytes;
}

// Holds the one clock that the reader and the origin share, so moving it both ends the reader's
// pauses and releases new segments. It outlives the origins and readers, which are locals of the
// tests.
struct LiveIngest : ::testing::Test {
    platform::ManualClock clock;
    varnu::testing::EngineLogCapture log;

    // Fires the earliest pending timer: time moves only while the reader waits.
    std::function<void()> pumpClock() {
        return [this] {
            // The deadline exists just while a timer is pending, so the count is checked before it
            // is dereferenced. Moving straight to that deadline lets pauses of seconds pass
            // without real waiting.
            if (clock.pendingTimerCount() > 0) clock.advanceTo(*clock.nextDeadline());
        };
    }
    std::shared_ptr<HLSLiveIngestReader> reader(const std::string& url, HTTPHeaderMap headers = {}) {
        return HLSLiveIngestReader::make(*platform::URL::parse(url), std::move(headers),
                                         HLSLiveIngestReader::Role::mainVideo, std::nullopt, &clock);
    }
    LiveHLSOrigin::Options options() {
        LiveHLSOrigin::Options o;
        o.clock = &clock;
        return o;
    }
};

TEST_F(LiveIngest, JoinsBehindTheEdgeAndDeliversEverySegmentInOrder) {
    const auto segments = firstSegments(8);
    auto o = options();
    o.programDateTime = true;
    LiveHLSOrigin origin({{"v", segments}}, o);
    auto source = reader(origin.mediaPlaylistURL("v"));
    {
        // The inner scope destroys the drain, which closes the reader and joins its thread, before
        // the check after it that closing left no terminal error.
        Drain drain(source);
        // Six listed (0...5): the join takes five (never all of a window above three).
        ASSERT_TRUE(eventually([&] { return drain.size() >= stream(segments, 1, 12).size(); }, 20s, pumpClock()));
        // Just the first part is compared, since the stream goes on and more bytes may have
        // arrived after the wait above.
        EXPECT_EQ(drain.bytes().substr(0, stream(segments, 1, 12).size()), stream(segments, 1, 12));
        EXPECT_TRUE(
            log.contains("[HLSIngest] joined 5 segment(s), ~5s behind the live edge pdt=2026-01-01 00:00:01 +0000"))
            << log.lines().front();
        // Sequence 8 wrapped to the first segment after a discontinuity: only logged.
        EXPECT_EQ(log.count("[HLSIngest] discontinuity seam before segment seg8.ts"), 1);
        EXPECT_EQ(source->upstreamTargetDuration(), 1.0);
        EXPECT_NEAR(*source->upstreamSegmentDurationSeconds(), 1.0, 0.05);
        EXPECT_NEAR(*source->closedLiveCadenceSeconds(), 1.0, 1e-6);
        EXPECT_GE(*source->observedLiveCadenceSeconds(), 1.0);
        // 1767225601 is 2026-01-01 00:00:01 UTC, the program time of segment 1. The join left out
        // segment 0, which starts one second earlier.
        EXPECT_EQ(source->joinWallClock(), platform::Date::fromTimeIntervalSince1970(1767225601));
        EXPECT_EQ(source->resolveSegmentFormatHint(), "mpegts");
        // A live stream cannot be repositioned, so even a seek to the start is refused.
        EXPECT_EQ(source->seek(0, IOReader::seekSet), -1);
        source->close();
    }
    EXPECT_FALSE(source->terminalError());
}

// A test that drives the clock can see when the reader waits on it: the pause's end while it
// waits out a pause, nothing while it fetches.
TEST_F(LiveIngest, TellsTheEndOfThePauseItWaitsOutOnItsClock) {
    LiveHLSOrigin origin({{"v", firstSegments(8)}}, options());
    auto source = reader(origin.mediaPlaylistURL("v"));
    // No read has happened yet, and the reader starts its work with the first read, so there is no
    // pause to tell of.
    EXPECT_FALSE(source->pauseDeadline());
    Drain drain(source);
    // Joined, at the edge: a refresh pause of a second (one-second segments) on the unmoved clock.
    ASSERT_TRUE(eventually([&] { return source->pauseDeadline().has_value(); }, 20s));
    const auto first = *source->pauseDeadline();
    // This test gives eventually() no clock pump. Time therefore stands still, and the deadline
    // can be compared exactly with the current time plus the pause.
    EXPECT_EQ(first, clock.continuous() + 1s);
    // What the join fetched goes to the reading thread through the reader's buffer, on that
    // thread's own time.
    EXPECT_TRUE(eventually([&] { return drain.size() > 0; }, 20s));
    // Once it is over the reader refreshes (and fetches what the list gained), then pauses again.
    clock.advanceTo(first);
    // While the reader fetches there is no deadline; value_or(first) then makes the comparison
    // false, so the wait goes on until a later pause is published.
    ASSERT_TRUE(eventually([&] { return source->pauseDeadline().value_or(first) > first; }, 20s));
    EXPECT_EQ(source->pauseDeadline(), first + 1s);
    source->close();
    // Closing ends the pause without the clock being moved, and its deadline goes with it.
    EXPECT_TRUE(eventually([&] { return !source->pauseDeadline().has_value(); }, 20s));
}

// A test's move to the pause's end can land after the reader published the pause but before its
// wait reached the clock: the pause is over all the same, and the reader refreshes and pauses again
// without another move.
TEST_F(LiveIngest, APauseWhoseEndComesWhileItsWaitRegistersIsOverAllTheSame) {
    // Wraps the fixture's clock so that an action can run just as the next timer is being
    // registered, the one moment a test could not otherwise hit reliably.
    varnu::testing::MovedAtRegistrationClock racing(clock);
    LiveHLSOrigin origin({{"v", firstSegments(8)}}, options());
    auto source = HLSLiveIngestReader::make(*platform::URL::parse(origin.mediaPlaylistURL("v")), {},
                                            HLSLiveIngestReader::Role::mainVideo, std::nullopt, &racing);
    const auto start = clock.continuous();
    // The reader's first timer is the pause's.
    racing.beforeNextRegistration([&] {
        // The reader publishes the pause before it registers the wait, so the deadline can be read
        // here. Moving the clock to it makes the timer due before it is in place.
        if (const auto end = source->pauseDeadline()) clock.advanceTo(*end);
    });
    Drain drain(source);
    ASSERT_TRUE(eventually([&] { return racing.actionRan(); }, 20s));
    EXPECT_EQ(clock.continuous(), start + 1s);
    // The first pause ended at start + 1 s, so the next one ends at start + 2 s. The clock still
    // standing at start + 1 s afterwards shows that no second move was needed to get there.
    EXPECT_TRUE(eventually([&] { return source->pauseDeadline() == start + 2s; }, 20s));
    EXPECT_EQ(clock.continuous(), start + 1s);
    source->close();
}

TEST_F(LiveIngest, SkipsAnExpiredSegmentAndEndsWithTheList) {
    const auto segments = firstSegments(8);
    LiveHLSOrigin origin({{"v", segments}}, options());
    origin.expire(7);
    auto source = reader(origin.mediaPlaylistURL("v"));
    Drain drain(source);
    // Waits until the list has gone past segment 7, so that the reader meets the expired segment
    // before the list ends.
    ASSERT_TRUE(eventually([&] { return origin.released() >= 10; }, 20s, pumpClock()));
    origin.endList();
    ASSERT_TRUE(eventually([&] { return drain.end().has_value(); }, 20s, pumpClock()));
    EXPECT_EQ(drain.end(), 0);  // finished and drained
    // Read once the stream is over: the list no longer grows, so the expected bytes run from
    // segment 1 to the last one released, without 7.
    const auto end = origin.released();
    EXPECT_EQ(drain.bytes(), stream(segments, 1, end, {7}));
    EXPECT_FALSE(source->terminalError());
    source->close();
}

TEST_F(LiveIngest, AStalledPlaylistFailsOnTheSeventhRefreshWithoutNews) {
    LiveHLSOrigin origin({{"v", firstSegments(8)}}, options());
    auto source = reader(origin.mediaPlaylistURL("v"));
    Drain drain(source);
    ASSERT_TRUE(eventually([&] { return drain.size() > 0; }, 20s, pumpClock()));
    origin.freeze(true);
    // Counted after the freeze, so that just the refreshes made from here on are measured against
    // the limit.
    const auto before = origin.requestsFor("/v/index.m3u8");
    ASSERT_TRUE(eventually([&] { return drain.end().has_value(); }, 20s, pumpClock()));
    EXPECT_EQ(drain.end(), -1);
    EXPECT_EQ(source->terminalError(), HLSIngestError::ingestStalled());
    EXPECT_TRUE(log.contains("[HLSIngest] terminal: ingestStalled"));
    // At most the refresh in flight at the freeze, then seven without news.
    EXPECT_LE(origin.requestsFor("/v/index.m3u8") - before, 8u);
    source->close();
}

TEST_F(LiveIngest, NumberingThatGoesBackRejoinsAfterThreeRefreshes) {
    const auto segments = firstSegments(8);
    LiveHLSOrigin origin({{"v", segments}}, options());
    auto source = reader(origin.mediaPlaylistURL("v"));
    Drain drain(source);
    // The reader has to have joined under the old numbering first, otherwise the lower numbers
    // would be an ordinary first join and not a step back.
    ASSERT_TRUE(eventually([&] { return origin.released() >= 8 && drain.size() > 0; }, 20s, pumpClock()));
    origin.setSequenceOffset(1000);  // the origin restarted its numbering far below
    // The numbers now lie below zero, for instance 8 - 1000 = -992, so the names of the new
    // segments begin with "seg-". A seam logged before such a name shows that the reader rejoined
    // under the new numbering.
    ASSERT_TRUE(eventually([&] { return log.count("discontinuity seam before segment seg-") > 0; }, 20s, pumpClock()));
    // It keeps following the new numbering.
    const auto size = drain.size();
    ASSERT_TRUE(eventually([&] { return drain.size() > size; }, 20s, pumpClock()));
    EXPECT_FALSE(source->terminalError());
    source->close();
}

TEST_F(LiveIngest, RefreshRefusalsAreRetriedWithinTwelveSecondsAndOtherFailuresEndTheIngest) {
    LiveHLSOrigin origin({{"v", firstSegments(8)}}, options());
    auto source = reader(origin.mediaPlaylistURL("v"));
    Drain drain(source);
    ASSERT_TRUE(eventually([&] { return drain.size() > 0; }, 20s, pumpClock()));
    origin.overridePlaylist("v", [] { return LoopbackResponse::text(503, "busy"); });
    // The pauses double, 1, 2 and 4 seconds. After the third refusal they add up to 7 seconds,
    // still within the twelve that the reader allows for retries.
    ASSERT_TRUE(eventually(
        [&] {
            return log.count(
                       "[HLSIngest] playlist refresh failed (attempt 3): "
                       "playlistUnreachable(503); retrying in 4s") == 1;
        },
        20s, pumpClock()));
    EXPECT_EQ(log.count("(attempt 1): playlistUnreachable(503); retrying in 1s"), 1);
    EXPECT_EQ(log.count("(attempt 2): playlistUnreachable(503); retrying in 2s"), 1);
    origin.overridePlaylist("v", nullptr);  // back before the budget is spent
    // More bytes than at this point prove that delivery went on after the refusals, not just that
    // no error was raised.
    const auto size = drain.size();
    ASSERT_TRUE(eventually([&] { return drain.size() > size; }, 20s, pumpClock()));
    // Unlike the 503 above, a 404 ends the ingest, and the terminal error carries its status.
    origin.overridePlaylist("v", [] { return LoopbackResponse::text(404, "gone"); });
    ASSERT_TRUE(eventually([&] { return drain.end().has_value(); }, 20s, pumpClock()));
    EXPECT_EQ(source->terminalError(), HLSIngestError::playlistUnreachable(404));
    source->close();
}

TEST_F(LiveIngest, SegmentFailuresEndTheIngestWithTheirStatus) {
    struct Case {
        int status;
        std::int64_t reported;
    };
    for (const auto& c : std::vector<Case>{{403, 403}, {503, 503}}) {
        LiveHLSOrigin origin({{"v", firstSegments(8)}}, options());
        origin.failSegments(c.status);
        auto source = reader(origin.mediaPlaylistURL("v"));
        Drain drain(source);
        ASSERT_TRUE(eventually([&] { return drain.end().has_value(); }, 20s, pumpClock())) << c.status;
        // A refused segment is reported through the same error kind as an unreachable playlist,
        // with the status that the segment request got.
        EXPECT_EQ(source->terminalError(), HLSIngestError::playlistUnreachable(c.reported));
        source->close();
    }
}

TEST_F(LiveIngest, DecryptsAES128SegmentsAndFetchesTheKeyOnce) {
    const auto segments = firstSegments(8);
    LiveHLSOrigin::Rendition rendition{"v", segments};
    // The key makes the origin serve encrypted segments and list the key's URI. The expected bytes
    // below are still the plain ones, so a match shows that each segment was decrypted under its
    // own IV.
    rendition.key = std::array<std::uint8_t, 16>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    LiveHLSOrigin origin({rendition}, options());
    auto source = reader(origin.mediaPlaylistURL("v"));
    Drain drain(source);
    const auto expected = stream(segments, 1, 9);
    ASSERT_TRUE(eventually([&] { return drain.size() >= expected.size(); }, 20s, pumpClock()));
    EXPECT_EQ(drain.bytes().substr(0, expected.size()), expected);
    // The join's concurrent downloads may each miss the cache; later segments find the key there.
    const auto keyRequests = origin.requestsFor("/v/key.bin");
    EXPECT_LE(keyRequests, 4u);
    const auto more = stream(segments, 1, 12);
    // Three more segments, 9 to 11, have to arrive first; the unchanged number of key requests
    // then shows that their key came from the reader's cache.
    ASSERT_TRUE(eventually([&] { return drain.size() >= more.size(); }, 20s, pumpClock()));
    EXPECT_EQ(origin.requestsFor("/v/key.bin"), keyRequests);
    EXPECT_EQ(log.count("[HLSIngest] AES-128 clear-key stream: decrypting segments inline (direct play)"), 1);
    source->close();
}

TEST_F(LiveIngest, KeepsTheLoadHeadersOnTheLoadOrigin) {
    // A second server listens on another port, which makes it a different origin from the one the
    // playlist is loaded from.
    varnu::testing::LoopbackHTTPServer keyOrigin;
    const std::array<std::uint8_t, 16> key{9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    keyOrigin.route("/k", [key](const LoopbackRequest&) {
        return LoopbackResponse::text(200, std::string(key.begin(), key.end()));
    });
    const auto segments = firstSegments(8);
    LiveHLSOrigin::Rendition rendition{"v", segments};
    rendition.key = key;
    rendition.keyURI = keyOrigin.url("/k");
    LiveHLSOrigin origin({rendition}, options());
    auto source = reader(origin.mediaPlaylistURL("v"), {{"X-Emby-Token", "secret-token"}, {"X-Client", "ok"}});
    Drain drain(source);
    const auto expected = stream(segments, 1, 6);
    ASSERT_TRUE(eventually([&] { return drain.size() >= expected.size(); }, 20s, pumpClock()));
    EXPECT_EQ(drain.bytes().substr(0, expected.size()), expected);
    // Playlists and segments come from the load origin, so each request there must carry the
    // caller's header.
    for (const auto& request : origin.server().requests()) {
        EXPECT_EQ(request.header("X-Emby-Token"), "secret-token") << request.path;
    }
    // The loop below would pass without any request, so it is first made sure that the key really
    // was fetched from the other origin.
    ASSERT_GE(keyOrigin.requestCount(), 1u);
    for (const auto& request : keyOrigin.requests()) {
        EXPECT_FALSE(request.header("X-Emby-Token"));
        EXPECT_FALSE(request.header("X-Client"));
    }
    source->close();
}

TEST_F(LiveIngest, RefusesWhatWouldHoldMemoryWithoutBound) {
    struct Case {
        const char* name;
        std::function<void(LiveHLSOrigin&)> arrange;
        HLSIngestError error;
    };
    const std::vector<Case> cases = {
        {"a playlist that never ends",
         [](LiveHLSOrigin& origin) {
             origin.overridePlaylist("v", [] {
                 // The body has no declared length and ends when the connection closes, so the
                 // reader has to stop by its own limit. The loop stops when write() returns false,
                 // and its count keeps the test finite in any case.
                 LoopbackResponse endless;
                 endless.framing = LoopbackResponse::Framing::untilClose;
                 endless.stream = [](varnu::testing::LoopbackBodyWriter& out) {
                     std::string lines = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n";
                     for (int i = 0; i < 200000 && out.write(lines); ++i) lines = "#EXTINF:1,\nseg1.ts\n";
                 };
                 return endless;
             });
         },
         HLSIngestError::playlistInvalid("playlist is not bounded UTF-8")},
        {"a segment declaring 2 GB",
         [](LiveHLSOrigin& origin) {
             origin.server().route("/v/seg1.ts", [](const LoopbackRequest&) {
                 LoopbackResponse huge;
                 // The answer declares 2 GiB but sends 4096 bytes. That is far below the limit of
                 // 64 MiB, so the refusal has to come from the declared length.
                 huge.header("Content-Length", "2147483648");
                 huge.stream = [](varnu::testing::LoopbackBodyWriter& out) { out.write(std::string(4096, '\x47')); };
                 return huge;
             });
         },
         HLSIngestError::playlistInvalid("segment exceeds 64 MiB")},
        {"a key of 32 bytes",
         [](LiveHLSOrigin& origin) {
             origin.server().route("/v/key.bin", [](const LoopbackRequest&) {
                 return LoopbackResponse::text(200, std::string(32, 'k'));
             });
         },
         HLSIngestError::segmentDecryptFailed("key length 32 != 16")},
    };
    for (const auto& c : cases) {
        LiveHLSOrigin::Rendition rendition{"v", firstSegments(8)};
        // Picked by the case's name: just the key case needs an encrypted rendition, because the
        // reader asks for the key file when the playlist names one. The route set up by the case
        // then answers with 32 bytes in place of 16.
        if (std::string(c.name).find("key") != std::string::npos) rendition.key = std::array<std::uint8_t, 16>{};
        LiveHLSOrigin origin({rendition}, options());
        // Arranged before the reader exists, so that its first request already meets the changed
        // answer.
        c.arrange(origin);
        auto source = reader(origin.mediaPlaylistURL("v"));
        Drain drain(source);
        ASSERT_TRUE(eventually([&] { return drain.end().has_value(); }, 20s, pumpClock())) << c.name;
        EXPECT_EQ(drain.end(), -1) << c.name;
        EXPECT_EQ(source->terminalError(), c.error)
            << c.name << ": " << (source->terminalError() ? source->terminalError()->description() : "none");
        source->close();
    }
}

TEST_F(LiveIngest, RefusesFragmentedAndSampleEncryptedPlaylists) {
    struct Case {
        std::string playlist;
        HLSIngestError error;
    };
    // The first three texts parse as playlists and are refused by the reader for what they
    // contain: a map of fragmented MP4, sample encryption, and a segment URI that is no valid URL.
    // The last one fails in the parser, whose reason reaches the terminal error unchanged.
    const std::vector<Case> cases = {
        {"#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXT-X-MAP:URI=\"init.mp4\"\n#EXTINF:1,\na.m4s\n",
         HLSIngestError::unsupportedSegmentFormat()},
        {"#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"k\"\n#EXTINF:1,\na.ts\n",
         HLSIngestError::encryptedNotSupported()},
        {"#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nhttp://[::1\n",
         HLSIngestError::playlistInvalid("unresolvable segment URI")},
        {"#EXTM3U\n#EXTINF:1,\na.ts\n", HLSIngestError::playlistInvalid("missing TARGETDURATION")},
    };
    for (const auto& c : cases) {
        varnu::testing::LoopbackHTTPServer server;
        // The route refers to the loop's case instead of copying it; that holds because the server
        // ends with the same pass of the loop.
        server.route("/p.m3u8", [&](const LoopbackRequest&) { return LoopbackResponse::text(200, c.playlist); });
        auto source = reader(server.url("/p.m3u8"));
        Drain drain(source);
        ASSERT_TRUE(eventually([&] { return drain.end().has_value(); }, 20s, pumpClock())) << c.playlist;
        EXPECT_EQ(source->terminalError(), c.error) << c.playlist;
        source->close();
    }
}

TEST_F(LiveIngest, ReadsDemuxedAudioThroughACompanionReader) {
    const auto& demuxed = varnu::testing::liveDemuxedSegments();
    struct Case {
        std::string rendition;
        std::string extension;
        std::vector<LiveHLSSegment> segments;
        std::optional<std::string> format;
    };
    // The same audio is offered in two forms, as transport stream segments and as packed AAC. The
    // format is the hint that the companion has to give for each.
    const std::vector<Case> cases = {
        {"a", "ts", demuxed.audio, "mpegts"},
        {"packed", "aac", demuxed.packedAudio, "aac"},
    };
    for (const auto& c : cases) {
        LiveHLSOrigin origin({{"v", demuxed.video}, {c.rendition, c.segments, c.extension}}, options());
        origin.setMaster("#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"English\",DEFAULT=YES,URI=\"" +
                         c.rendition +
                         "/index.m3u8\"\n#EXT-X-STREAM-INF:BANDWIDTH=500000,AUDIO=\"aud\"\nv/index.m3u8\n");
        auto source = reader(origin.url("/master.m3u8"), {{"X-Emby-Token", "t"}});
        Drain video(source);
        // The companion comes from the master playlist that the main reader loads, so video has to
        // flow before the companion is asked for.
        ASSERT_TRUE(eventually([&] { return video.size() > 0; }, 20s, pumpClock()));
        auto companion = std::dynamic_pointer_cast<HLSLiveIngestReader>(source->companionAudioReader());
        ASSERT_TRUE(companion);
        EXPECT_EQ(companion->role(), HLSLiveIngestReader::Role::companionAudio);
        Drain audio(companion);
        ASSERT_TRUE(eventually([&] { return audio.size() > 0; }, 20s, pumpClock())) << c.rendition;
        EXPECT_EQ(companion->resolveSegmentFormatHint(), c.format);
        // Packed AAC has no timestamps in its own frames, so the offset comes from the ID3 tag
        // before it. Transport stream segments carry their own timestamps and give no offset.
        const auto offset = companion->packedAudioTimestampOffset90k();
        if (c.format == "aac") {
            // The program clock of the first segment the companion joined at.
            ASSERT_TRUE(offset);
            const auto& stamps = demuxed.packedTimestamps90k;
            // Which segment the companion joins at depends on the progress of the clock, so any of
            // the fixture's timestamps is accepted.
            EXPECT_NE(std::find(stamps.begin(), stamps.end(), *offset), stamps.end());
            EXPECT_EQ(log.count("[HLSIngest] packed-audio companion: ADTS AAC with ID3 PRIV timestamp " +
                                std::to_string(*offset) + " (90 kHz, "),
                      1);
        } else {
            EXPECT_FALSE(offset);
        }
        EXPECT_TRUE(
            log.contains("[HLSIngest] demuxed audio rendition (group \"aud\", default=true): starting "
                         "companion reader on index.m3u8"));
        EXPECT_TRUE(log.contains("[HLSIngest] master playlist: picked variant bandwidth=500000"));
        // The companion keeps the main load's origin for the headers: the same origin here.
        for (const auto& request : origin.server().requestsFor("/" + c.rendition + "/index.m3u8")) {
            EXPECT_EQ(request.header("X-Emby-Token"), "t");
        }
        source->close();  // closes the companion too
        // No clock pump is passed here: closing has to end the companion's stream without time
        // moving on.
        EXPECT_TRUE(eventually([&] { return audio.end().has_value(); }));
    }
}

TEST_F(LiveIngest, RefusesPackedAudioWithoutAProgramClock) {
    const auto& demuxed = varnu::testing::liveDemuxedSegments();
    std::vector<LiveHLSSegment> raw;
    for (const auto& s : demuxed.packedAudio) {
        // Just the length of the tag is used, to cut it off the front of the segment; that length
        // is the same for any timestamp, so 0 will do.
        const auto tag = varnu::testing::packedAudioTimestampTag(0).size();
        raw.push_back({s.bytes.substr(tag), s.duration});  // ADTS without its ID3 tag
    }
    LiveHLSOrigin::Rendition rendition{"a", raw};
    rendition.extension = "aac";
    LiveHLSOrigin origin({{"v", demuxed.video}, rendition}, options());
    // The subtitle renditions come after the variant that names their group, so the group can be
    // resolved only once the whole playlist is read. The second one has no language, which the log
    // line shows as "und".
    origin.setMaster(
        "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"x\",URI=\"a/index.m3u8\"\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=1,AUDIO=\"aud\",SUBTITLES=\"subs\"\nv/index.m3u8\n"
        "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"subs\",NAME=\"English\",LANGUAGE=\"en\",URI=\"s/en.m3u8\"\n"
        "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"subs\",NAME=\"Other\",URI=\"s/x.m3u8\"\n");
    auto source = reader(origin.url("/master.m3u8"));
    Drain video(source);
    ASSERT_TRUE(eventually([&] { return video.size() > 0; }, 20s, pumpClock()));
    const auto renditions = source->subtitleRenditions();
    ASSERT_EQ(renditions.size(), 2u);
    // The rendition's relative URI is resolved against the URL of the master playlist.
    EXPECT_EQ(renditions[0].playlistURL.absoluteString(), origin.url("/s/en.m3u8"));
    EXPECT_TRUE(log.contains("[HLSIngest] subtitle renditions in group \"subs\": 2 (en, und)"));
    auto companion = std::dynamic_pointer_cast<HLSLiveIngestReader>(source->companionAudioReader());
    ASSERT_TRUE(companion);
    Drain audio(companion);
    // Without an ID3 timestamp the raw audio cannot be placed on the video's clock, so the
    // companion ends with an error and gives no format hint.
    ASSERT_TRUE(eventually([&] { return audio.end().has_value(); }, 20s, pumpClock()));
    EXPECT_EQ(companion->terminalError(), HLSIngestError::demuxedAudioNotSupported());
    EXPECT_EQ(companion->resolveSegmentFormatHint(), std::nullopt);
    EXPECT_FALSE(source->terminalError());  // the main reader goes on
    source->close();
}

TEST_F(LiveIngest, ClosingBeforeAnyReadStartsNothing) {
    LiveHLSOrigin origin({{"v", firstSegments(8)}}, options());
    auto source = reader(origin.mediaPlaylistURL("v"));
    std::uint8_t byte = 0;
    // A size of zero and a null buffer are refused with -1 before any work begins, so these calls
    // must not start the ingest either.
    EXPECT_EQ(source->read(&byte, 0), -1);
    EXPECT_EQ(source->read(nullptr, 1), -1);
    source->close();
    // The arguments are valid this time; the refusal comes from the reader being closed.
    EXPECT_EQ(source->read(&byte, 1), -1);
    EXPECT_EQ(source->resolveSegmentFormatHint(), std::nullopt);
    // Checked last, so that it covers all the calls above, the format hint after closing included:
    // none of them may reach the origin.
    EXPECT_EQ(origin.server().requestCount(), 0u);
}

}  // namespace
}  // namespace halvex
