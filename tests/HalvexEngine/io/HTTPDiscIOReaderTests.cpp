// Remote disc images read over HTTP byte ranges: a real ISO recognised through the reader, the
// growing chunks of sequential reads, origins without range support, wrong ranges, redirects and
// cancellation.
#include "HalvexEngine/io/HTTPDiscIOReader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "HalvexEngine/disc/DiscRecognition.h"
#include "HalvexEngine/io/FileIOReader.h"
#include "Platform/Concurrency/ManualClock.h"
#include "tests/HalvexEngine/io/ReaderTestSupport.h"
#include "tests/support/core/AtScopeEnd.h"
#include "tests/support/disc/DiscFixtures.h"

namespace halvex {
namespace {

using namespace std::chrono_literals;
using namespace halvex::testing;

// The chunk starts at 262144 bytes and may grow to 8 MiB; the ranges expected further down rest on
// these two figures. A null result means that the probe made no reader, so callers assert on the
// pointer before they use it.
std::shared_ptr<HTTPDiscIOReader> open(const LoopbackHTTPServer& server, const std::string& path,
                                       std::map<std::string, std::string> headers = {}, std::int64_t retries = 3,
                                       platform::Clock* clock = nullptr) {
    return HTTPDiscIOReader::make(url(server.url(path)), std::move(headers), 262144, 8 * MiB, retries, 30, clock);
}

std::vector<std::string> ranges(const LoopbackHTTPServer& server, const std::string& path) {
    std::vector<std::string> out;
    // A request without a Range header is kept as "-", so it shows up as a mismatch in the
    // compared list instead of vanishing from it.
    for (const auto& r : server.requestsFor(path)) out.push_back(r.header("Range").value_or("-"));
    return out;
}

TEST(HTTPDiscIOReaderTest, AnISOImageOverHTTPIsRecognisedAsFromTheFile) {
    const auto image = varnu::testing::dvdImage();
    LoopbackHTTPServer server;
    auto content = LoopbackContent::file(image.string());
    server.route("/movie.iso",
                 [content](const LoopbackRequest& r) { return LoopbackResponse::rangedContent(r, content); });
    auto remote = open(server, "/movie.iso");
    ASSERT_TRUE(remote);
    // No read has happened yet, so the size can only come from what the reader learnt while it was
    // being made.
    EXPECT_EQ(remote->totalSize(), static_cast<std::int64_t>(std::filesystem::file_size(image)));

    auto local = FileIOReader::open(platform::URL::fileURL(image));
    auto overHTTP = DiscRecognition::recognize(remote, std::nullopt, std::nullopt);
    auto fromFile = DiscRecognition::recognize(local, std::nullopt, std::nullopt);
    // Both results are dereferenced below, so a failed recognition has to end the test here.
    ASSERT_TRUE(overHTTP && fromFile);
    EXPECT_EQ(overHTTP->formatHint, "mpeg");
    EXPECT_EQ(overHTTP->titles, fromFile->titles);
    std::vector<std::uint8_t> a(300000), b(300000);
    // The return values are compared as well as the bytes. Both buffers start zeroed, so if both
    // reads came back equally short the untouched tails would still match.
    ASSERT_EQ(overHTTP->reader->read(a.data(), 300000), fromFile->reader->read(b.data(), 300000));
    EXPECT_EQ(a, b);
    // The counter is static and other tests in the process may add to it, so only a lower bound
    // can be asserted here.
    EXPECT_GT(HTTPDiscIOReader::discFetchedBytes(), 0);
}

TEST(HTTPDiscIOReaderTest, SequentialReadsDoubleTheChunkAndAJumpResetsIt) {
    LoopbackHTTPServer server;
    auto content = LoopbackContent::generated(40 * MiB);
    server.route("/d.iso", [content](const LoopbackRequest& r) { return LoopbackResponse::rangedContent(r, content); });
    auto reader = open(server, "/d.iso");
    ASSERT_TRUE(reader);
    // Drops the size probe's request from the log, so that the list of ranges below starts with
    // the first chunk.
    server.clearLog();
    // As large as the biggest chunk, so the return value of each read shows the chunk's size and
    // not the limit the caller set.
    std::vector<std::uint8_t> buffer(8 * MiB);
    std::int64_t position = 0;
    // Each read asks for 8 MiB but gets only what the freshly fetched chunk holds: 256 KiB, then
    // twice as much every time. The six add up to 15.75 MiB, or 16515072 bytes, which is why the
    // last sequential range ends at 16515071.
    for (std::int64_t expected : {256 * KiB, 512 * KiB, MiB, 2 * MiB, 4 * MiB, 8 * MiB}) {
        ASSERT_EQ(reader->read(buffer.data(), static_cast<std::int32_t>(buffer.size())), expected);
        EXPECT_TRUE(testing::matchesGenerated({buffer.begin(), buffer.begin() + expected}, position));
        position += expected;
    }
    // 30 MiB lies well past the 15.75 MiB fetched so far, so the next read can't be served from
    // the chunk held.
    ASSERT_EQ(reader->seek(30 * MiB, IOReader::seekSet), 30 * MiB);
    ASSERT_EQ(reader->read(buffer.data(), 1000), 1000);
    // The last range shows the reset: the read wanted 1000 bytes at 31457280, yet a full
    // first-size chunk of 262144 bytes was fetched, ending at 31719423. Without the reset it would
    // have been 8 MiB long.
    EXPECT_EQ(ranges(server, "/d.iso"),
              (std::vector<std::string>{"bytes=0-262143", "bytes=262144-786431", "bytes=786432-1835007",
                                        "bytes=1835008-3932159", "bytes=3932160-8126463", "bytes=8126464-16515071",
                                        "bytes=31457280-31719423"}));
    // Ten bytes before the end a read of 4096 is cut to 10, and the next one reports the end with
    // 0, not with the -1 of a failure.
    ASSERT_EQ(reader->seek(-10, IOReader::seekEnd), 40 * MiB - 10);
    EXPECT_EQ(reader->read(buffer.data(), 4096), 10);
    EXPECT_EQ(reader->read(buffer.data(), 4096), 0);
    // A seek before the start is refused and must leave the position alone; the next line still
    // finds it at the end of the image.
    EXPECT_EQ(reader->seek(-5, IOReader::seekSet), -1);
    EXPECT_EQ(reader->seek(0, IOReader::seekCur), 40 * MiB);
    EXPECT_EQ(reader->seek(0, IOReader::seekSize), 40 * MiB);
}

TEST(HTTPDiscIOReaderTest, AnOriginWithoutRangesGivesNoReaderAndIsNotDownloaded) {
    ReaderLog log;
    LoopbackHTTPServer server;
    auto content = LoopbackContent::generated(64 * MiB);
    server.route("/big.iso", [content](const LoopbackRequest& r) {
        LoopbackRangeOptions options;
        // Makes the origin answer 200 with the whole 64 MiB, whatever range was asked for.
        options.ignoreRange = true;
        return LoopbackResponse::rangedContent(r, content, options);
    });
    // The counter is shared by all readers in the process, so the test measures the difference
    // across this one attempt.
    const auto before = HTTPDiscIOReader::discFetchedBytes();
    EXPECT_FALSE(open(server, "/big.iso"));
    EXPECT_TRUE(
        log.contains("[HTTPDiscIOReader] big.iso: server answered 200 without a Content-Range; remote disc images "
                     "need HTTP byte-range support. Falling back to the streaming path."));
    // Three retries were allowed, but a plain 200 settles the matter at once. The next test shows
    // the other case, where the probe is repeated.
    EXPECT_EQ(server.requestsFor("/big.iso").size(), 1u);
    EXPECT_LE(HTTPDiscIOReader::discFetchedBytes() - before, 1);  // one byte kept, the rest never read
}

TEST(HTTPDiscIOReaderTest, AProbeWithoutAUsableTotalRetriesOnTheClock) {
    ReaderLog log;
    LoopbackHTTPServer server;
    server.route("/star.iso", [](const LoopbackRequest&) {
        auto r = LoopbackResponse::text(206, "x");
        // The asterisk is the standard form for an unknown total, so the status is right but the
        // reader still has no size to work with.
        r.header("Content-Range", "bytes 0-0/*");
        return r;
    });
    // Declared before the future and the scope guard, and so destroyed after them. The probe holds
    // a pointer to this clock, and the guard runs first and lets the probe finish.
    platform::ManualClock clock;
    // The probe blocks in its back-offs until the clock moves, so it runs on a thread of its own
    // while the test advances the time.
    auto making = std::async(std::launch::async, [&] { return open(server, "/star.iso", {}, 3, &clock); });
    // The probe's back-offs wait on the clock: also when an assertion ends the body early, the clock
    // moves on until the probe has given up.
    const varnu::testing::AtScopeEnd probeEnds([&] { testing::endOnTheClock(clock, making); });
    // Back-off of 0.25, 0.5 and 0.75 s between four attempts.
    ASSERT_TRUE(eventually([&] { return testing::isReady(making) ? true : (clock.advance(50ms), false); }));
    // At 50 ms a step the 1.5 s of back-off take at least 30 steps of the manual clock, and no
    // reader comes out in the end.
    EXPECT_FALSE(making.get());
    EXPECT_EQ(server.requestsFor("/star.iso").size(), 4u);
    EXPECT_TRUE(
        log.contains("[HTTPDiscIOReader] star.iso: range probe failed after 4 attempt(s) (status=206). Falling back "
                     "to the streaming path."));
}

TEST(HTTPDiscIOReaderTest, BytesFromAnotherOffsetAreNeverTakenForTheOnesAskedFor) {
    LoopbackHTTPServer server;
    auto content = LoopbackContent::generated(4 * MiB);
    // Atomic because the test flips it while the handler may read it on a server thread.
    std::atomic<bool> honest{true};
    server.route("/w.iso", [&, content](const LoopbackRequest& r) {
        if (honest) return LoopbackResponse::rangedContent(r, content);
        LoopbackRangeOptions options;
        options.ignoreRange = true;  // the whole image from byte 0, whatever was asked
        return LoopbackResponse::rangedContent(r, content, options);
    });
    // With 0 retries a single wrong answer fails the read, with no back-off to wait for. The
    // origin is still honest here, so that the probe succeeds.
    auto reader = open(server, "/w.iso", {}, 0);
    ASSERT_TRUE(reader);
    honest = false;
    std::vector<std::uint8_t> buffer(4096);
    ASSERT_EQ(reader->seek(MiB, IOReader::seekSet), MiB);
    // The origin sends the image from byte 0 although byte 1048576 was asked for. Handing over its
    // first 4096 bytes would be silent corruption, so the read has to fail.
    EXPECT_EQ(reader->read(buffer.data(), 4096), -1);
    EXPECT_EQ(reader->seek(0, IOReader::seekCur), MiB);  // the caller may retry
    ASSERT_EQ(reader->seek(0, IOReader::seekSet), 0);
    ASSERT_EQ(reader->read(buffer.data(), 4096), 4096);  // at 0 the answer's first bytes are the right ones
    EXPECT_TRUE(testing::matchesGenerated(buffer, 0));
}

TEST(HTTPDiscIOReaderTest, AnImageReplacedOnTheOriginIsNeverReadAsTheFirst) {
    const auto first = LoopbackContent::generated(4 * MiB);
    // Same length as the first image, so the size can't give the replacement away; the entity tag
    // has to.
    const auto other = LoopbackContent::bytes(std::string(4 * MiB, 'b'));
    // On a tag that no longer matches, an origin that honours If-Range sends the whole new image
    // with 200. One that ignores it sends the asked range of the new image with 206, and there
    // only the tag in the answer tells. The reader must refuse both.
    for (bool ignoresIfRange : {false, true}) {
        SCOPED_TRACE(ignoresIfRange ? "If-Range ignored" : "If-Range honoured");
        LoopbackHTTPServer server;
        std::atomic<bool> replaced{false};
        server.route("/r.iso", [&](const LoopbackRequest& r) {
            LoopbackRangeOptions options;
            options.entityTag = replaced ? "\"b\"" : "\"a\"";
            options.ignoreIfRange = ignoresIfRange;
            return LoopbackResponse::rangedContent(r, replaced ? other : first, options);
        });
        auto reader = open(server, "/r.iso", {}, 1);
        ASSERT_TRUE(reader);
        std::vector<std::uint8_t> buffer(4096);
        // This small read fetches the whole first chunk, which is what the last read of the round
        // is served from.
        ASSERT_EQ(reader->read(buffer.data(), 4096), 4096);
        EXPECT_TRUE(testing::matchesGenerated(buffer, 0));
        replaced = true;
        // 2 MiB is outside the first 256 KiB, so this read has to go back to the origin, which now
        // holds the other image.
        ASSERT_EQ(reader->seek(2 * MiB, IOReader::seekSet), 2 * MiB);
        EXPECT_EQ(reader->read(buffer.data(), 4096), -1);
        // The tag sent is the one of the image the reader was opened on, not the tag of the
        // replacement.
        EXPECT_EQ(server.requestsFor("/r.iso").back().header("If-Range"), "\"a\"");
        // Taken after the failure, so the comparison below counts only new requests, however many
        // tries the failing read itself made.
        const std::size_t asked = server.requestsFor("/r.iso").size();
        // Every later read fails without asking again, wherever it is; the chunk held still serves.
        ASSERT_EQ(reader->seek(3 * MiB, IOReader::seekSet), 3 * MiB);
        EXPECT_EQ(reader->read(buffer.data(), 4096), -1);
        EXPECT_EQ(server.requestsFor("/r.iso").size(), asked);
        ASSERT_EQ(reader->seek(0, IOReader::seekSet), 0);
        EXPECT_EQ(reader->read(buffer.data(), 4096), 4096);
        EXPECT_TRUE(testing::matchesGenerated(buffer, 0));
    }
}

TEST(HTTPDiscIOReaderTest, ARedirectToAnotherOriginKeepsTheRangeAndDropsTheHeaders) {
    // Declared before the redirecting server, whose handler refers to it, so it is also destroyed
    // after that server.
    LoopbackHTTPServer storage;
    LoopbackHTTPServer emby;
    auto content = LoopbackContent::generated(MiB);
    storage.route("/i.iso",
                  [content](const LoopbackRequest& r) { return LoopbackResponse::rangedContent(r, content); });
    emby.route("/i.iso",
               [&](const LoopbackRequest&) { return LoopbackResponse::redirect(302, storage.url("/i.iso")); });
    auto reader = open(emby, "/i.iso", {{"X-Emby-Token", "disc-token-1"}});
    ASSERT_TRUE(reader);
    std::vector<std::uint8_t> buffer(1000);
    // A successful read proves that the redirect was followed to the storage server; without it
    // the loop over the storage requests could pass on an empty list.
    ASSERT_EQ(reader->read(buffer.data(), 1000), 1000);
    EXPECT_TRUE(testing::matchesGenerated(buffer, 0));
    for (const auto& r : emby.requests()) EXPECT_EQ(r.header("X-Emby-Token"), "disc-token-1");
    for (const auto& r : storage.requests()) {
        EXPECT_FALSE(r.header("X-Emby-Token"));
        // Range isn't among the caller's headers but is written by the reader itself, and so it
        // has to survive the change of origin.
        EXPECT_TRUE(r.header("Range"));
    }
}

TEST(HTTPDiscIOReaderTest, CancelStopsFetchesButKeepsTheBufferedChunk) {
    LoopbackHTTPServer server;
    auto content = LoopbackContent::generated(4 * MiB);
    server.route("/c.iso", [content](const LoopbackRequest& r) { return LoopbackResponse::rangedContent(r, content); });
    auto reader = open(server, "/c.iso");
    ASSERT_TRUE(reader);
    std::vector<std::uint8_t> buffer(1000);
    ASSERT_EQ(reader->read(buffer.data(), 1000), 1000);
    reader->cancel();
    ASSERT_EQ(reader->read(buffer.data(), 1000), 1000);  // still inside the first 256 KiB chunk
    ASSERT_EQ(reader->seek(3 * MiB, IOReader::seekSet), 3 * MiB);
    // 3 MiB is outside the chunk held, so the read would need a fetch, and after the cancel that
    // is refused.
    EXPECT_EQ(reader->read(buffer.data(), 1000), -1);
    // The new reader comes from a cancelled one and must still know the size of the image.
    auto independent = reader->makeIndependentReader();
    ASSERT_TRUE(independent);
    EXPECT_EQ(independent->seek(0, IOReader::seekSize), 4 * MiB);
}

// An image gone between the size probe and the read, behind an origin whose error page comes in
// pieces and never ends: each attempt at the chunk ends at the answer's head, and the read fails
// after its retries, without waiting any body out; the origin sees every attempt leave.
TEST(HTTPDiscIOReaderTest, AChunkAnsweredWithAnEndlessErrorBodyFailsWithoutWaitingForTheBody) {
    LoopbackHTTPServer server;
    auto content = LoopbackContent::generated(4 * MiB);
    // Shared with the body writer by value, because a writer on a server thread may still use the
    // gate and the counter after the test body has let go of them.
    auto release = std::make_shared<LoopbackGate>();
    auto left = std::make_shared<std::atomic<int>>(0);
    server.route("/gone.iso", [content, release, left](const LoopbackRequest& r) {
        // The one-byte probe gets an honest answer, so that the reader is made; every chunk
        // request then meets the 404.
        if (r.header("Range") == "bytes=0-0") return LoopbackResponse::rangedContent(r, content);
        LoopbackResponse gone = LoopbackResponse::text(404, "");
        // A chunked body announces no length, so the client can't tell from the head that this one
        // never ends.
        gone.framing = LoopbackResponse::Framing::chunked;
        gone.stream = [release, left](varnu::testing::LoopbackBodyWriter& w) {
            const std::string piece(1024, 'e');
            // Sends 1 KiB about every 50 ms until the client hangs up and the write fails, or
            // until the test opens the gate.
            while (w.write(piece) && !release->waitOpen(50ms)) {
            }
            // With the gate still shut, the loop can only have ended on a failed write, which
            // means that the client left.
            if (!release->isOpen()) *left += 1;
        };
        return gone;
    });
    auto reader = open(server, "/gone.iso", {}, 2);
    ASSERT_TRUE(reader);
    std::vector<std::uint8_t> buffer(1000);
    // Runs on another thread so the test can put a limit on it and cancel it if it hangs.
    auto pending = std::async(std::launch::async, [&] { return reader->read(buffer.data(), 1000); });
    const bool prompt = eventually([&] { return isReady(pending); }, 10s);
    if (!prompt) reader->cancel();  // the waiting read ends now rather than at its time-outs
    EXPECT_TRUE(prompt) << "the read waited for the error's body";
    EXPECT_EQ(pending.get(), -1);
    EXPECT_EQ(server.requestsFor("/gone.iso").size(), 1u + 3u);  // the probe, then the chunk thrice
    // The origin notices a hang-up only at a later write, possibly after the read has returned, so
    // the count has to be waited for.
    EXPECT_TRUE(eventually([&] { return left->load() == 3; })) << "every attempt hung up on the body";
    // Lets any writer still in its loop finish before the server is torn down.
    release->open();
}

}  // namespace
}  // namespace halvex
