/*
 * Drives probe readers and SourceProber::probe over in-memory bytes and loopback HTTP servers,
 * with limits, refusals, stalls and cancellation. A ProbeControl holds the limits, the clock and
 * the failure. A reader answers a blocked call with -1 and leaves the cause on the control, where
 * the test looks it up, while SourceProber::probe throws. The plain reader tests move time by hand
 * with a ManualClock; the HTTP tests run on the system clock and so really wait.
 */
#include "HalvexEngine/io/DataIOReader.h"
#include "HalvexEngine/io/ProbeHTTPReader.h"
#include "HalvexEngine/io/ProbeIOReader.h"

#include <gtest/gtest.h>

#include <fstream>

#include "HalvexEngine/io/AVIOReader.h"
#include "HalvexEngine/io/AVIOReaderError.h"
#include "HalvexEngine/io/OriginRequestBudget.h"
#include "HalvexEngine/io/ReaderSizeCache.h"
#include "HalvexEngine/io/SourceProber.h"
#include "Platform/Concurrency/CancellationError.h"
#include "Platform/Concurrency/ManualClock.h"
#include "Platform/Concurrency/SystemClock.h"
#include "tests/HalvexEngine/io/ReaderTestSupport.h"

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace halvex {
namespace {

// Returns one byte more than asked: a reader that breaks the contract.
class OverreadingReader final : public IOReader {
public:
    // Claims one byte too many without touching the buffer, so the caller's array stays intact
    // while the count is wrong.
    std::int32_t read(std::uint8_t*, std::int32_t size) override { return size + 1; }
    std::int64_t seek(std::int64_t, std::int32_t) override { return 0; }
    void close() override {}
    bool discImageProbeEnabled() const override { return false; }
};

// An exception_ptr can be inspected just by rethrowing it, hence the throw and catch. No failure
// and a failure of another type both give nullopt, so a comparison with an expected code fails in
// either case.
std::optional<ProbeError::Code> failureCode(const ProbeControl& control) {
    try {
        if (auto f = control.failure()) std::rethrow_exception(f);
    } catch (const ProbeError& e) {
        return e.code();
    } catch (...) {
    }
    return std::nullopt;
}

TEST(ProbeIOReaderTest, ShortensReadsToTheByteBudgetThenRefuses) {
    platform::ManualClock clock;
    // The first limit is the byte budget. It is 1000 against a source of 5000 bytes, so the budget
    // stops the reads and not the end of the data.
    auto control = ProbeControl::make(ProbeLimits{1000, 10, 10, 60}, nullptr, clock);
    ProbeIOReader reader(std::make_shared<DataIOReader>(std::vector<std::uint8_t>(5000, 7)), control);
    std::vector<std::uint8_t> buffer(600);
    EXPECT_EQ(reader.read(buffer.data(), 600), 600);
    // After 600 bytes, 400 of the 1000 remain, so the request is cut to 400 instead of being
    // refused.
    EXPECT_EQ(reader.read(buffer.data(), 600), 400);
    // With nothing left the answer is -1. A 0 would read as an ordinary end of the source.
    EXPECT_EQ(reader.read(buffer.data(), 600), -1);
    EXPECT_EQ(failureCode(*control), ProbeError::Code::inputLimit);
    // The refused read adds nothing to the count.
    EXPECT_EQ(control->inputBytes(), 1000);
    EXPECT_EQ(reader.seek(0, IOReader::seekSet), -1);  // the control has failed
}

TEST(ProbeIOReaderTest, OverreadingInnerReaderFailsTheProbe) {
    platform::ManualClock clock;
    // No limits are set and the cancellation is never triggered, so the failure can come just from
    // the bad count.
    auto control = ProbeControl::make(std::nullopt, ProbeCancellation::make(), clock);
    ProbeIOReader reader(std::make_shared<OverreadingReader>(), control);
    std::uint8_t buffer[8];
    // The inner reader answers 5 to a request for 4. Passing that on would make the caller believe
    // in a byte that was never asked for.
    EXPECT_EQ(reader.read(buffer, 4), -1);
    EXPECT_EQ(failureCode(*control), ProbeError::Code::invalidReaderResult);
    EXPECT_FALSE(reader.discImageProbeEnabled());
}

TEST(ProbeIOReaderTest, SeeksPassThroughWhileTheControlStands) {
    platform::ManualClock clock;
    // The last limit is a time in seconds on the control's clock. Seeking to 20 is allowed despite
    // the budget of 10 bytes, because a seek delivers none.
    auto control = ProbeControl::make(ProbeLimits{10, 1, 1, 5}, nullptr, clock);
    ProbeIOReader reader(std::make_shared<DataIOReader>(std::vector<std::uint8_t>(50)), control);
    // seekSize asks for the length of the source, not for a move.
    EXPECT_EQ(reader.seek(0, IOReader::seekSize), 50);
    EXPECT_EQ(reader.seek(20, IOReader::seekSet), 20);
    // Reaching the limit exactly is enough: 5 s have passed against a limit of 5 s, and the next
    // seek is refused.
    clock.advance(std::chrono::seconds(5));
    EXPECT_EQ(reader.seek(0, IOReader::seekSet), -1);
    EXPECT_EQ(failureCode(*control), ProbeError::Code::timedOut);
}

using namespace std::chrono_literals;
using namespace halvex::testing;

class ProbeHTTPReaderTest : public ::testing::Test {
protected:
    // Both routes serve the same movie. The .IMG one is open to all, while film.mp4 demands the
    // header, which makes header forwarding visible.
    void SetUp() override {
        content = LoopbackContent::file(mp4Movie(false).string());
        // The handler takes its own share of the content. Members are destroyed in reverse order,
        // so the fixture's pointer goes before the server that still holds the handlers.
        server.route("/Film.IMG", [content = content](const LoopbackRequest& r) {
            return LoopbackResponse::rangedContent(r, content);
        });
        server.route("/film.mp4", [content = content](const LoopbackRequest& r) {
            if (r.header("Authorization") != "Bearer probe-1") return LoopbackResponse::text(401, "who");
            return LoopbackResponse::rangedContent(r, content);
        });
    }
    platform::URL url(const std::string& path) { return *platform::URL::parse(server.url(path)); }
    LoopbackHTTPServer server;
    std::shared_ptr<const LoopbackContent> content;
};

TEST_F(ProbeHTTPReaderTest, ReadsAndSeeksPassThroughAndTheEndIsZero) {
    auto control = ProbeControl::make(std::nullopt, nullptr, platform::systemClock());
    ProbeHTTPReader reader(url("/Film.IMG"), {}, control);
    // Known before open() and from the upper-case extension; film.mp4 below answers false.
    EXPECT_TRUE(reader.discImageProbeEnabled());
    reader.open();
    const auto size = static_cast<std::int64_t>(content->size());
    EXPECT_EQ(reader.seek(0, IOReader::seekSize), size);
    std::vector<std::uint8_t> buffer(100);
    // From 40 bytes before the end, a read of 100 gives 40 and the next gives 0, which keeps the
    // end distinct from a failure.
    ASSERT_EQ(reader.seek(size - 40, IOReader::seekSet), size - 40);
    EXPECT_EQ(reader.read(buffer.data(), 100), 40);
    EXPECT_EQ(reader.read(buffer.data(), 100), 0);
    EXPECT_EQ(reader.read(nullptr, 100), -1);
    reader.close();
    reader.close();
    EXPECT_FALSE(ProbeHTTPReader(url("/film.mp4"), {}, control).discImageProbeEnabled());
}

TEST_F(ProbeHTTPReaderTest, ARemoteMovieIsDescribedThroughTheProbeReaderWithItsHeaders) {
    auto probe = SourceProber::probe(MediaSource::url(url("/film.mp4")), std::nullopt, nullptr, platform::systemClock(),
                                     {{"Authorization", "Bearer probe-1"}});
    EXPECT_EQ(probe.videoCodecID, AV_CODEC_ID_H264);
    EXPECT_EQ(probe.videoWidth, 320);
    EXPECT_NEAR(probe.durationSeconds, 4.0, 0.1);
    ASSERT_EQ(probe.audioTracks.size(), 1u);
    // Checks each request, since a probe may send several and a later one could lose the header or
    // the range.
    for (const auto& r : server.requestsFor("/film.mp4")) {
        EXPECT_EQ(r.header("Authorization"), "Bearer probe-1");
        ASSERT_TRUE(r.header("Range")) << "a probe reads in ranges";
    }
    ReaderSizeCache::shared()->removeAllForTesting();  // nothing remembered of the first probe
    try {
        SourceProber::probe(MediaSource::url(url("/film.mp4")));  // without the header: refused
        FAIL() << "a refused source was probed";
    } catch (const AVIOReaderError& e) {
        // The HTTP refusal arrives as the reader's own typed error, status included, and not as a
        // ProbeError.
        EXPECT_EQ(e, AVIOReaderError::httpStatus(401));
    }
}

TEST_F(ProbeHTTPReaderTest, TheByteBudgetAndTheOriginBudgetBoundARemoteProbe) {
    try {
        SourceProber::probe(MediaSource::url(url("/Film.IMG")), ProbeLimits{20000, 100, 1'000'000, 30}, nullptr,
                            platform::systemClock());
        FAIL() << "the byte budget was not enforced";
    } catch (const ProbeError& e) {
        EXPECT_EQ(e.code(), ProbeError::Code::inputLimit);
    }
    // An origin down to one request, with that request taken: after its 4 s wait for a slot the
    // probe gives up as busy. The budget is the test's own: a slot left taken in the process's
    // budget (a failed assertion before the release) would starve whatever next reads this origin.
    const auto target = url("/Film.IMG");
    auto budget = std::make_shared<OriginRequestBudget>(platform::systemClock());
    budget->configure(target, 1);
    // Holds the single slot under another name, so the probe has to wait for it.
    auto taken = budget->tryAcquire(target, "someone else");
    ASSERT_TRUE(taken);
    try {
        SourceProber::probe(MediaSource::url(target), ProbeLimits{1'000'000, 100, 1'000'000, 30}, nullptr,
                            platform::systemClock(), {}, budget);
        // FAIL would return from the test here and skip the release below; ADD_FAILURE records the
        // failure and goes on.
        ADD_FAILURE() << "a busy origin was probed";
    } catch (const ProbeError& e) {
        EXPECT_EQ(e.code(), ProbeError::Code::sourceBusy);
    }
    budget->release(taken);
    // Zero shows that the probe which gave up left no request counted against the origin.
    EXPECT_EQ(budget->snapshot(target)->inflight, 0);
}

TEST_F(ProbeHTTPReaderTest, ACancelledProbeEndsAsCancellationWhileTheOriginStalls) {
    auto gate = std::make_shared<varnu::testing::LoopbackGate>();
    server.route("/stall.mp4", [content = content, gate](const LoopbackRequest& r) {
        LoopbackRangeOptions options;
        // The body stops after 1000 bytes until the gate opens, which leaves the probe waiting for
        // the rest.
        options.stallAfterBodyBytes = 1000;
        options.stallGate = gate;
        return LoopbackResponse::rangedContent(r, content, options);
    });
    auto cancellation = ProbeCancellation::make();
    // The probe blocks, so it runs on its own thread. The future's destructor waits for that
    // thread, which keeps the locals captured by reference alive long enough.
    auto probing = std::async(std::launch::async, [&] {
        SourceProber::probe(MediaSource::url(url("/stall.mp4")), std::nullopt, cancellation, platform::systemClock());
    });
    // Cancelling before a request has arrived would test a probe that had not yet reached the
    // origin.
    ASSERT_TRUE(server.waitForRequests(1));
    cancellation->cancel();
    // The gate is still closed, so finishing within 5 s must come from the cancellation and not
    // from more data.
    ASSERT_EQ(probing.wait_for(5s), std::future_status::ready);
    EXPECT_THROW(probing.get(), platform::CancellationError);
    gate->open();
}

// A DASH manifest whose one representation is the movie at `address`: what libavformat opens on
// its own once it has read the manifest from the source.
std::string dashManifestNaming(const std::string& address) {
    // The address goes into the XML unescaped, so it must hold no ampersand or angle bracket.
    return "<?xml version=\"1.0\"?>\n"
           "<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" profiles=\"urn:mpeg:dash:profile:isoff-on-demand:2011\" "
           "type=\"static\" mediaPresentationDuration=\"PT4S\" minBufferTime=\"PT1S\">\n"
           "<Period><AdaptationSet mimeType=\"video/mp4\">"
           "<Representation id=\"v\" bandwidth=\"800000\" codecs=\"avc1.64000d\" width=\"320\" height=\"240\">"
           "<BaseURL>" +
           address + "</BaseURL></Representation></AdaptationSet></Period></MPD>\n";
}

// A probe reads what it was pointed at: a remote source cannot make it read a local file by
// naming one, and a custom reader, which supplies every byte itself, cannot make it reach any
// address at all.
TEST_F(ProbeHTTPReaderTest, AManifestInTheSourceOpensNoLocalFileAndACustomReaderNoAddress) {
    const std::string localMovie = platform::URL::fileURL(mp4Movie(false)).absoluteString();
    server.route("/local.mpd", [localMovie](const LoopbackRequest& r) {
        return LoopbackResponse::ranged(r, dashManifestNaming(localMovie), "application/dash+xml");
    });
    try {
        const auto probe = SourceProber::probe(MediaSource::url(url("/local.mpd")));
        // Two outcomes pass: a SourceProbeError, or a probe without video. A width of 320 would
        // mean that the local movie was opened.
        EXPECT_EQ(probe.videoWidth, 0) << "the probe described a local file the source named";
    } catch (const SourceProbeError&) {
    }

    // This server asks for no header, so a request to it would succeed and be counted.
    LoopbackHTTPServer elsewhere;
    elsewhere.route("/film.mp4", [content = content](const LoopbackRequest& r) {
        return LoopbackResponse::rangedContent(r, content);
    });
    const std::string manifest = dashManifestNaming(elsewhere.url("/film.mp4"));
    auto reader = std::make_shared<DataIOReader>(std::vector<std::uint8_t>(manifest.begin(), manifest.end()));
    try {
        const auto probe = SourceProber::probe(MediaSource::custom(reader));
        EXPECT_EQ(probe.videoWidth, 0) << "the probe described a movie a custom reader named";
    } catch (const SourceProbeError&) {
    }
    // The stricter check: a width of 0 could also follow from a fetch that was made and then
    // failed.
    EXPECT_EQ(elsewhere.requestCount(), 0u) << "a custom reader's bytes made the probe reach another address";
}

}  // namespace
}  // namespace halvex
