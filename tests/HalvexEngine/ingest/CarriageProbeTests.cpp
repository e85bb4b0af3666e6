// The HLS carriage probe over a loopback origin: what the playlists settle on their own (and which
// requests that costs), and what the head of the first segment decides, checkpoint by checkpoint,
// within its 128 KiB budget, with the origin's refusals reported as the probe's errors.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "HalvexEngine/ingest/HLSCarriageProbe.h"
#include "HalvexEngine/ingest/HLSIngestError.h"
#include "Platform/Concurrency/BlockingWait.h"
#include "Platform/Concurrency/ManualClock.h"
#include "Platform/Network/URLError.h"
#include "tests/support/core/Eventually.h"
#include "tests/support/engine/EngineLogCapture.h"
#include "tests/support/http/LoopbackHTTPServer.h"

namespace halvex {
namespace carriage_probe_tests {
namespace {

using Evidence = HLSCarriageProbe::PlaylistEvidence;
using Verdict = MPEGTransportStreamCodecProbe::Verdict;
using varnu::testing::LoopbackHTTPServer;
using varnu::testing::LoopbackRequest;
using varnu::testing::LoopbackResponse;

// No key and no initialization section, so this playlist alone cannot say what the segments carry.
const std::string media = "#EXTM3U\n#EXT-X-TARGETDURATION:6\n#EXTINF:6,\nseg0.ts\n#EXT-X-ENDLIST\n";
// AES-128 encrypts whole segments, so their head would show nothing without the key.
const std::string aes =
    "#EXTM3U\n#EXT-X-TARGETDURATION:6\n#EXT-X-KEY:METHOD=AES-128,URI=\"k.bin\"\n"
    "#EXTINF:6,\nseg0.ts\n#EXT-X-ENDLIST\n";

// The handler keeps its own copy of the text, because it runs for requests that arrive after this
// function has returned.
void servePlaylist(LoopbackHTTPServer& server, const std::string& path, std::string text) {
    server.route(path, [text](const LoopbackRequest&) {
        return LoopbackResponse::text(200, text, "application/vnd.apple.mpegurl");
    });
}

// Runs the playlist step alone: the result is either a settled verdict or the address of a segment
// whose head is still needed.
Evidence probe(LoopbackHTTPServer& server, const std::string& path, bool declaredHEVC) {
    const auto url = *platform::URL::parse(server.url(path));
    return platform::blockingWait(HLSCarriageProbe::probe(url, {}, declaredHEVC, HLSCarriageProbe::sharedSession()));
}

TEST(CarriageProbeTest, ThePlaylistsSettleWhatTheyCanWithoutASegmentRequest) {
    struct Case {
        const char* name;
        std::string playlist;
        bool declaredHEVC;
        Evidence expected;
    };
    // The two AES-128 rows use one playlist and differ in the declaration alone: declared HEVC is
    // taken at its word, otherwise the answer stays open. Under sample encryption even the
    // declaration does not settle it.
    const std::vector<Case> cases = {
        {"an initialization section",
         "#EXTM3U\n#EXT-X-TARGETDURATION:6\n#EXT-X-MAP:URI=\"init.mp4\"\n#EXTINF:6,\ns.m4s\n", true,
         Evidence::settled(Verdict::otherCarriage)},
        {"declared HEVC under AES-128", aes, true, Evidence::settled(Verdict::hevcInMPEGTS)},
        {"AES-128 without a declaration", aes, false, Evidence::settled(Verdict::inconclusive)},
        {"declared HEVC under sample encryption",
         "#EXTM3U\n#EXT-X-TARGETDURATION:6\n#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"k\"\n#EXTINF:6,\nseg0.ts\n", true,
         Evidence::settled(Verdict::inconclusive)},
    };
    for (const auto& c : cases) {
        // A new server for each case, so the single request counted is the playlist's own: no key,
        // initialization section or segment was fetched.
        LoopbackHTTPServer server;
        servePlaylist(server, "/p.m3u8", c.playlist);
        EXPECT_EQ(probe(server, "/p.m3u8", c.declaredHEVC), c.expected) << c.name;
        EXPECT_EQ(server.requestCount(), 1u) << c.name;
    }
}

TEST(CarriageProbeTest, FollowsOneMasterToItsBestVariantAndNeedsTheFirstSegmentsHead) {
    LoopbackHTTPServer server;
    // Two variants tie at the highest bandwidth, 5000. The first listed wins, so a/index.m3u8 is
    // read and b/index.m3u8, which has no route, must not be asked for.
    servePlaylist(server, "/master.m3u8",
                  "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=900\nlow/index.m3u8\n"
                  "#EXT-X-STREAM-INF:BANDWIDTH=5000\na/index.m3u8\n#EXT-X-STREAM-INF:BANDWIDTH=5000\nb/index.m3u8\n");
    servePlaylist(server, "/a/index.m3u8", media);
    // The segment's address is resolved against the variant's playlist and not the master's:
    // seg0.ts becomes /a/seg0.ts.
    EXPECT_EQ(probe(server, "/master.m3u8", false),
              Evidence::needsSegmentHead(*platform::URL::parse(server.url("/a/seg0.ts"))));
    EXPECT_TRUE(server.requestsFor("/b/index.m3u8").empty());

    // A master behind a master is not followed further: two requests, inconclusive.
    LoopbackHTTPServer nested;
    servePlaylist(nested, "/m1.m3u8", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nm2.m3u8\n");
    servePlaylist(nested, "/m2.m3u8", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nmedia.m3u8\n");
    servePlaylist(nested, "/media.m3u8", media);
    // Even with HEVC declared, the answer stays inconclusive when no media playlist is reached.
    EXPECT_EQ(probe(nested, "/m1.m3u8", true), Evidence::settled(Verdict::inconclusive));
    // The two requests are m1 and m2. The media playlist has a route, so it would have been served
    // if the probe had gone on.
    EXPECT_EQ(nested.requestCount(), 2u);

    // An unreachable playlist is the probe's error.
    LoopbackHTTPServer empty;
    try {
        probe(empty, "/missing.m3u8", false);
        FAIL();
    } catch (const HLSIngestError& error) {
        // The server has no routes, and the 404 it answers is carried inside the error.
        EXPECT_EQ(error, HLSIngestError::playlistUnreachable(404));
    }
}

// Transport-stream packets: a PAT, null packets, and a PMT listing the given stream types.
std::string tsPacket(bool unitStart, const std::vector<std::uint8_t>& payload) {
    // A transport packet is 188 bytes long; whatever the payload does not cover keeps the 0xFF
    // fill.
    std::string p(188, '\xFF');
    p[0] = 0x47;
    p[1] = static_cast<char>(unitStart ? 0x40 : 0x00);
    // Payload only, without an adaptation field, so the payload starts right after the four header
    // bytes.
    p[3] = 0x10;
    // The payload may hold at most 184 bytes, because the loop writes into the fixed 188 without a
    // check.
    for (std::size_t i = 0; i < payload.size(); ++i) p[4 + i] = static_cast<char>(payload[i]);
    return p;
}

// Builds one section in one packet, with a five-byte entry for each stream type given. Few types
// are expected: the whole section has to fit the packet's payload.
std::string pmtPacket(const std::vector<std::uint8_t>& types) {
    std::vector<std::uint8_t> s = {0x00, 0x02};
    // Counts the bytes after the length field: nine fixed ones, five for each stream and four at
    // the end. Two types give 9 + 10 + 4 = 23.
    const int length = 9 + 5 * static_cast<int>(types.size()) + 4;
    // The length is split over two bytes, its upper bits sharing the first with fixed flag bits.
    // For 23 that gives 0xB0 and 0x17.
    s.push_back(static_cast<std::uint8_t>(0xB0 | (length >> 8)));
    s.push_back(static_cast<std::uint8_t>(length & 0xFF));
    for (std::uint8_t b : {0x00, 0x01, 0xC1, 0x00, 0x00, 0xE1, 0x00, 0xF0, 0x00}) s.push_back(b);
    for (auto t : types) {
        for (std::uint8_t b : {t, std::uint8_t{0xE1}, std::uint8_t{0x00}, std::uint8_t{0xF0}, std::uint8_t{0x00}})
            s.push_back(b);
    }
    // A section ends with a four-byte CRC; zeros fill that place here and are part of the length
    // above.
    for (int i = 0; i < 4; ++i) s.push_back(0);
    return tsPacket(true, s);
}

// Filler that keeps the 188-byte rhythm of sync bytes going without adding a table.
std::string nullPackets(int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += tsPacket(false, {});
    return out;
}

TEST(CarriageProbeTest, TheSegmentHeadDecidesWithinItsBudget) {
    const std::string pat = tsPacket(true,
                                     {0x00, 0x00, 0xB0, 0x0D, 0x00, 0x01, 0xC1, 0x00, 0x00, 0x00, 0x01, 0xF0, 0x00});
    struct Case {
        const char* name;
        std::string body;
        bool ignoreRange;
        Verdict expected;
    };
    // Packets are counted from zero with the PAT as packet 0, so the PMT after 39 fillers is
    // packet 40, at byte 7520. When sync is lost at packet 1, the HEVC listed after it no longer
    // counts. A hundred bytes end before a second sync byte could confirm the first, hence
    // inconclusive. The last body is 6001 packets, 1,128,188 bytes, far beyond the 131,072 of the
    // budget.
    const std::vector<Case> cases = {
        {"PAT then a PMT listing AAC and HEVC", pat + pmtPacket({0x0F, 0x24}) + nullPackets(40), false,
         Verdict::hevcInMPEGTS},
        {"a PMT listing H.264 and AAC", pat + pmtPacket({0x1B, 0x0F}) + nullPackets(40), false, Verdict::otherCarriage},
        {"the PMT only in packet 40", pat + nullPackets(39) + pmtPacket({0x24}) + nullPackets(30), false,
         Verdict::hevcInMPEGTS},
        {"lost sync at packet 1", pat + std::string(188, '\0') + pmtPacket({0x24}), false, Verdict::otherCarriage},
        {"packed audio", "ID3\x04" + std::string(8000, '\0'), false, Verdict::otherCarriage},
        {"100 bytes of sync", "\x47" + std::string(99, '\0'), false, Verdict::inconclusive},
        {"a whole segment without a PMT, range ignored", pat + nullPackets(6000), true, Verdict::inconclusive},
    };
    for (const auto& c : cases) {
        LoopbackHTTPServer server;
        const bool ignoreRange = c.ignoreRange;
        const auto content = varnu::testing::LoopbackContent::bytes(c.body);
        server.route("/seg0.ts", [content, ignoreRange](const LoopbackRequest& request) {
            varnu::testing::LoopbackRangeOptions options;
            // With this set the origin sends the whole body despite the Range header, so the probe
            // itself has to keep to its budget.
            options.ignoreRange = ignoreRange;
            return LoopbackResponse::rangedContent(request, content, options);
        });
        const auto url = *platform::URL::parse(server.url("/seg0.ts"));
        EXPECT_EQ(platform::blockingWait(
                      HLSCarriageProbe::readSegmentHead(url, {}, url, HLSCarriageProbe::sharedSession())),
                  c.expected)
            << c.name;
        const auto requests = server.requestsFor("/seg0.ts");
        // The verdict has to come from a single request, even where the head leaves it open.
        ASSERT_EQ(requests.size(), 1u) << c.name;
        // The end of a byte range is inclusive, so 0 to 131071 is 131,072 bytes, or 128 KiB.
        EXPECT_EQ(requests[0].header("Range"), "bytes=0-131071") << c.name;
    }
}

// The same refusal is taken through both entry points: readSegmentHead throws it, while
// segmentHeadVerdict logs it and returns a verdict.
TEST(CarriageProbeTest, RefusedOrEmptyHeadsAreErrorsThatTheVerdictTurnsInconclusive) {
    varnu::testing::EngineLogCapture log;
    LoopbackHTTPServer server;
    server.route("/416.ts", [](const LoopbackRequest&) { return LoopbackResponse::text(416, ""); });
    server.route("/empty.ts", [](const LoopbackRequest&) { return LoopbackResponse::text(200, ""); });
    const auto refused = *platform::URL::parse(server.url("/416.ts"));
    const auto empty = *platform::URL::parse(server.url("/empty.ts"));
    const auto session = HLSCarriageProbe::sharedSession();
    try {
        platform::blockingWait(HLSCarriageProbe::readSegmentHead(refused, {}, refused, session));
        FAIL();
    } catch (const HLSIngestError& error) {
        // The error keeps its playlist name although a segment was asked for; the status is what
        // tells the cases apart.
        EXPECT_EQ(error, HLSIngestError::playlistUnreachable(416));
    }
    try {
        platform::blockingWait(HLSCarriageProbe::readSegmentHead(empty, {}, empty, session));
        FAIL();
    } catch (const HLSIngestError& error) {
        // A successful answer with no bytes has no status to report, so it counts as a format that
        // cannot be read.
        EXPECT_EQ(error, HLSIngestError::unsupportedSegmentFormat());
    }
    EXPECT_EQ(platform::blockingWait(HLSCarriageProbe::segmentHeadVerdict(refused, {}, refused)),
              Verdict::inconclusive);
    // Exactly one line: the direct read of the same address above threw its error without logging
    // it.
    EXPECT_EQ(log.count("[HLSCarriageProbe] carriage probe inconclusive: playlistUnreachable(416)"), 1);
}

// A hostile origin answers 200 and then trickles its body a byte at a time, each byte well inside the
// session's 10 s between bytes, without end: the first playlist, the variant behind a master, or the
// segment head. Each transfer ends at its whole-transfer limit on the probe's clock: it hangs up,
// the playlists' probe throws timedOut and the head's verdict is an inconclusive one, logged.
TEST(CarriageProbeTest, AnAnswerTrickledWithoutEndEndsAtTheTransferLimit) {
    varnu::testing::EngineLogCapture log;
    struct Case {
        const char* name;
        const char* trickled;  // the path that trickles
        // Each case starts its own probe with the clock it is given, and passes drive on so that
        // the clock can move while the probe waits.
        std::function<void(const platform::URL& base, platform::Clock& clock, const std::function<void()>& drive)> run;
    };
    // Accepts the timedOut code of a URLError alone. Other kinds of exception pass through to the
    // loop below, which reports them under the case's name.
    const auto expectTimedOut = [](const std::function<void()>& body) {
        try {
            body();
            ADD_FAILURE() << "no error";
        } catch (const platform::URLError& error) {
            EXPECT_EQ(error.code(), platform::URLError::timedOut);
        }
    };
    // The ten seconds bound the wait itself, so a transfer that fails to end makes the test fail
    // instead of hanging it.
    const auto options = [](const std::function<void()>& drive) {
        return platform::BlockingWaitOptions{.timeLimit = std::chrono::seconds(10), .whileWaiting = drive};
    };
    const std::vector<Case> cases = {
        {"the playlist", "/p.m3u8",
         [&](const platform::URL& base, platform::Clock& clock, const std::function<void()>& drive) {
             expectTimedOut([&] {
                 platform::blockingWait(HLSCarriageProbe::probe(*base.resolving("/p.m3u8"), {}, false,
                                                                HLSCarriageProbe::sharedSession(), &clock),
                                        options(drive));
             });
         }},
        {"the variant behind a master", "/v.m3u8",
         [&](const platform::URL& base, platform::Clock& clock, const std::function<void()>& drive) {
             expectTimedOut([&] {
                 platform::blockingWait(HLSCarriageProbe::probe(*base.resolving("/master.m3u8"), {}, false,
                                                                HLSCarriageProbe::sharedSession(), &clock),
                                        options(drive));
             });
         }},
        {"the segment head", "/seg0.ts",
         [&](const platform::URL& base, platform::Clock& clock, const std::function<void()>& drive) {
             const auto segment = *base.resolving("/seg0.ts");
             // This entry point returns a verdict instead of throwing, so the time-out shows only
             // as inconclusive here and in the log count at the end.
             EXPECT_EQ(platform::blockingWait(HLSCarriageProbe::segmentHeadVerdict(segment, {}, segment, nullptr,
                                                                                   &clock),
                                              options(drive)),
                       Verdict::inconclusive);
         }},
    };
    for (const auto& c : cases) {
        LoopbackHTTPServer server;
        // The gate and both counters are shared with the server's handlers, which hold them for as
        // long as a response is still being written.
        auto stop = std::make_shared<varnu::testing::LoopbackGate>();
        auto trickling = std::make_shared<std::atomic<int>>(0);
        auto left = std::make_shared<std::atomic<int>>(0);
        // Served in all three cases, though only the one with the variant asks for it.
        servePlaylist(server, "/master.m3u8", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=900\nv.m3u8\n");
        server.route(c.trickled, [stop, trickling, left, path = std::string(c.trickled)](const LoopbackRequest&) {
            LoopbackResponse response;
            // Chunked framing announces no length, so the client cannot tell from the headers that
            // the body will not end.
            response.framing = LoopbackResponse::Framing::chunked;
            response.stream = [stop, trickling, left, path](varnu::testing::LoopbackBodyWriter& w) {
                // Raised before the first byte is written, so that drive can tell a transfer under
                // way from one not yet begun.
                ++*trickling;
                // The first bytes look like the real thing, a sync byte or a playlist's first
                // line, so the content gives no reason to give up early.
                bool stillThere = w.write(path.ends_with(".ts") ? "\x47" : "#EXTM3U\n");
                // A byte each 20 ms of real time stands in for a byte every few seconds: never idle
                // long enough for the session's time-out, never done.
                while (stillThere && !stop->waitOpen(std::chrono::milliseconds(20))) stillThere = w.write("#");
                --*trickling;
                // Counts only endings where a write failed because the client had gone. A loop
                // ended by the gate leaves stillThere true and is not counted.
                if (!stillThere) ++*left;
            };
            return response;
        });
        platform::ManualClock clock;
        std::vector<platform::Clock::Duration> limits;
        // While the origin trickles, the one timer is the limit of its transfer: the clock goes there.
        const std::function<void()> drive = [&] {
            const auto next = clock.nextDeadline();
            // Waits for the trickle to begin, so that the limit on fetching the master is not the
            // one that runs out in the variant's case. Once a limit has been recorded the clock is
            // not moved again.
            if (trickling->load() == 0 || !next || !limits.empty()) return;
            // Measured before the clock moves; afterwards the distance would be zero.
            limits.push_back(*next - clock.continuous());
            clock.advanceTo(*next);
        };
        // Caught here so that the code below still runs and opens the gate, which lets the
        // origin's handler finish.
        try {
            c.run(*platform::URL::parse(server.url("/")), clock, drive);
        } catch (const std::exception& error) {
            ADD_FAILURE() << c.name << ": " << error.what();
        }
        // Checked while the gate is still shut: once it opens, the loop can end by itself and
        // would prove nothing about the client hanging up.
        const bool hungUp = varnu::testing::eventually([&] { return left->load() == 1; });
        stop->open();  // before any assertion can leave the case with the origin still trickling
        EXPECT_TRUE(hungUp) << c.name;
        // Checks two things at once: the clock was moved exactly once, and the distance was the
        // probe's own limit for a transfer.
        EXPECT_EQ(limits, std::vector<platform::Clock::Duration>{HLSCarriageProbe::transferLimit}) << c.name;
    }
    // One line for three cases: the two playlist cases throw, and the segment head alone logs its
    // failure.
    EXPECT_EQ(log.count("[HLSCarriageProbe] carriage probe inconclusive: "), 1);
}

}  // namespace
}  // namespace carriage_probe_tests
}  // namespace halvex
